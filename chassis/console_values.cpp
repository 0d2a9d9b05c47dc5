// Text forms of field values, and the words for the answers' error codes.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>

#include "console.h"
#include "peers/if_names.h"
#include "ose/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
// What a read shows of a credential, whatever its length.
const char kMasked[] = "********";

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes be64(uint64_t v) {
  Bytes b = be32(uint32_t(v >> 32)), l = be32(uint32_t(v));
  b.insert(b.end(), l.begin(), l.end());
  return b;
}

// Decimal, or hexadecimal after 0x: a leading zero is no octal.
bool parse_u64(const std::string& s, uint64_t max, uint64_t* out) {
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* digits = s.c_str() + (hex ? 2 : 0);
  if (!(hex ? isxdigit(static_cast<unsigned char>(*digits)) : isdigit(static_cast<unsigned char>(*digits))))
    return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(digits, &end, hex ? 16 : 10);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

bool parse_i32(const std::string& s, int32_t* out) {
  bool minus = !s.empty() && s[0] == '-';
  uint64_t v;
  if (!parse_u64(s.substr(minus ? 1 : 0), minus ? uint64_t{1} << 31 : INT32_MAX, &v)) return false;
  *out = static_cast<int32_t>(minus ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
  return true;
}

void append_escaped(std::string* out, char c) {
  switch (c) {
    case '\t': *out += "\\t"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    default: break;
  }
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u != 0x7f) {
    *out += c;
    return;
  }
  char b[5];
  snprintf(b, sizeof b, "\\x%02x", u);
  *out += b;
}

bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex_bytes(const std::string& s, char sep, Bytes* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    if (i + 1 >= s.size()) return false;
    int h = hexval(s[i]), l = hexval(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out->push_back(static_cast<uint8_t>(h * 16 + l));
    i += 2;
    if (sep && i < s.size()) {
      if (s[i] != sep) return false;
      if (++i == s.size()) return false;
    }
  }
  return true;
}

// Quotes around text that would not read back as one word; control bytes
// escaped, so that a row shown never moves the terminal or breaks a line.
std::string quoted(const std::string& s) {
  bool plain = !s.empty() && s[0] != '#';
  for (char c : s)
    if (isspace(static_cast<unsigned char>(c)) || control(c) || c == '"' || c == '\\' || c == '=') plain = false;
  if (plain) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    append_escaped(&out, c);
  }
  return out + "\"";
}

// The element kind of a list kind; the kind itself otherwise.
em_FieldKind element_kind(em_FieldKind k) {
  switch (k) {
    case em_FieldKind::IntList: return em_FieldKind::Int;
    case em_FieldKind::UIntList: return em_FieldKind::UInt;
    case em_FieldKind::EnumList: return em_FieldKind::Enum;
    case em_FieldKind::TextList: return em_FieldKind::Text;
    case em_FieldKind::NamedIndexList: return em_FieldKind::NamedIndex;
    default: return k;
  }
}

bool parse_pair(const std::string& s, char sep, uint64_t max, uint32_t* a, uint32_t* b) {
  size_t at = s.find(sep);
  uint64_t x, y;
  if (at == std::string::npos || !parse_u64(s.substr(0, at), max, &x) || !parse_u64(s.substr(at + 1), UINT32_MAX, &y))
    return false;
  *a = static_cast<uint32_t>(x);
  *b = static_cast<uint32_t>(y);
  return true;
}

// Four decimal numbers 0..255 of one to three digits between single dots, and
// nothing else (no sign, no blank).
bool parse_ipv4(const std::string& s, uint32_t* out) {
  uint32_t addr = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part && (at >= s.size() || s[at++] != '.')) return false;
    size_t digits = 0;
    uint32_t n = 0;
    while (at < s.size() && isdigit(static_cast<unsigned char>(s[at])) && digits < 3) {
      n = n * 10 + static_cast<uint32_t>(s[at++] - '0');
      ++digits;
    }
    if (!digits || n > 255) return false;
    addr = addr << 8 | n;
  }
  if (at != s.size()) return false;
  *out = addr;
  return true;
}

std::string dotted(uint32_t a) {
  char b[16];
  snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return b;
}

bool mask_field(const em_FieldMeta& f) { return f.schemaType && !strcmp(f.schemaType, "ipMask"); }

// A mask dotted or as its prefix length, /0 to /32.
bool parse_mask(const std::string& s, uint32_t* out) {
  if (s.empty() || s[0] != '/') return parse_ipv4(s, out);
  uint64_t bits;
  if (s.size() > 3 || !isdigit(static_cast<unsigned char>(s[1])) || !parse_u64(s.substr(1), 32, &bits)) return false;
  *out = bits ? ~uint32_t{0} << (32 - bits) : 0;
  return true;
}

}  // namespace

bool console_ipv4(const std::string& text, uint32_t* address) { return parse_ipv4(text, address); }
std::string console_dotted(uint32_t address) { return dotted(address); }

bool console_split(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string cur;
  bool in_word = false, in_quote = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_quote) {
      char e = i + 1 < line.size() ? line[i + 1] : '\0';
      int hi = i + 2 < line.size() ? hexval(line[i + 2]) : -1, lo = i + 3 < line.size() ? hexval(line[i + 3]) : -1;
      if (c == '\\' && (e == '"' || e == '\\')) {
        cur += line[++i];
      } else if (c == '\\' && (e == 't' || e == 'n' || e == 'r')) {
        cur += e == 't' ? '\t' : e == 'n' ? '\n' : '\r';
        ++i;
      } else if (c == '\\' && e == 'x' && hi >= 0 && lo >= 0) {
        cur += static_cast<char>(hi * 16 + lo);
        i += 3;
      } else if (c == '"') {
        in_quote = false;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      in_quote = in_word = true;
    } else if (isspace(static_cast<unsigned char>(c))) {
      if (in_word) words->push_back(cur);
      cur.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      break;  // a comment to the end of the line
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_quote) return false;
  if (in_word) words->push_back(cur);
  return true;
}

bool console_encode(const em_FieldMeta& f, const std::string& text, Bytes* value) {
  uint64_t u;
  int32_t i;
  if (console_address_field(f)) {
    uint32_t a;
    if (!(mask_field(f) ? parse_mask(text, &a) : parse_ipv4(text, &a))) return false;
    *value = be32(a);
    return true;
  }
  switch (f.kind) {
    case em_FieldKind::Bool:
      if (text == "true" || text == "yes" || text == "on" || text == "1") *value = {1};
      else if (text == "false" || text == "no" || text == "off" || text == "0") *value = {0};
      else return false;
      return true;
    case em_FieldKind::Int:
      if (!parse_i32(text, &i)) return false;
      *value = be32(static_cast<uint32_t>(i));
      return true;
    case em_FieldKind::UInt:
    case em_FieldKind::Hex:
      if (!parse_u64(text, UINT32_MAX, &u)) return false;
      *value = be32(static_cast<uint32_t>(u));
      return true;
    case em_FieldKind::Enum:
      // A token, or the number of one.
      if (!f.enumeration) return false;
      for (uint32_t n = 0; n < f.enumeration->count; ++n)
        if (text == f.enumeration->values[n].token ||
            (parse_i32(text, &i) && i == f.enumeration->values[n].value)) {
          *value = be32(static_cast<uint32_t>(f.enumeration->values[n].value));
          return true;
        }
      return false;
    case em_FieldKind::U64:
      if (!parse_u64(text, UINT64_MAX, &u)) return false;
      *value = be64(u);
      return true;
    case em_FieldKind::Double: {
      if (text.empty()) return false;
      errno = 0;
      char* end = nullptr;
      double d = strtod(text.c_str(), &end);
      if (errno || *end || std::isnan(d)) return false;
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      *value = be64(bits);
      return true;
    }
    case em_FieldKind::Text:
      if (text.find('\0') != std::string::npos) return false;  // it would end the text
      value->assign(text.begin(), text.end());
      value->push_back(0);
      return true;
    case em_FieldKind::Bytes:
      return parse_hex_bytes(text, 0, value);
    case em_FieldKind::Mac:
      return parse_hex_bytes(text, ':', value) && value->size() == 6;
    case em_FieldKind::Words: {
      value->clear();
      size_t at = 0;
      while (at <= text.size() && !text.empty()) {
        size_t comma = text.find(',', at);
        std::string w = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!parse_u64(w, UINT32_MAX, &u)) return false;
        Bytes b = be32(static_cast<uint32_t>(u));
        value->insert(value->end(), b.begin(), b.end());
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      return true;
    }
    case em_FieldKind::Time: {
      tm t{};
      char tail;
      if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                 &t.tm_sec, &tail) != 6)
        return false;
      t.tm_year -= 1900;
      t.tm_mon -= 1;
      tm check = t;
      time_t when = timegm(&check);
      if (when == static_cast<time_t>(-1) || check.tm_mday != t.tm_mday || check.tm_mon != t.tm_mon ||
          check.tm_hour != t.tm_hour || check.tm_min != t.tm_min || check.tm_sec != t.tm_sec)
        return false;  // no such day or time
      value->clear();
      for (int x : {check.tm_sec, check.tm_min, check.tm_hour, check.tm_mday, check.tm_mon, check.tm_year, check.tm_wday,
                    check.tm_yday, 0}) {
        Bytes w = be32(static_cast<uint32_t>(x));
        value->insert(value->end(), w.begin(), w.end());
      }
      return true;
    }
    case em_FieldKind::UdpAddress: {
      size_t colon = text.rfind(':');
      uint32_t addr;
      if (colon == std::string::npos || !parse_ipv4(text.substr(0, colon), &addr) ||
          !parse_u64(text.substr(colon + 1), 65535, &u))
        return false;
      *value = be32(addr);
      Bytes p = be32(static_cast<uint32_t>(u));
      value->insert(value->end(), p.begin(), p.end());
      return true;
    }
    case em_FieldKind::ConnIfIndex: {
      uint32_t a, b;
      if (!parse_pair(text, ':', UINT32_MAX, &a, &b)) return false;
      *value = be32(a);
      Bytes w = be32(b);
      value->insert(value->end(), w.begin(), w.end());
      return true;
    }
    case em_FieldKind::IntList:
    case em_FieldKind::UIntList:
    case em_FieldKind::EnumList:
    case em_FieldKind::TextList:
    case em_FieldKind::NamedIndexList: {
      em_FieldMeta element = f;
      element.kind = element_kind(f.kind);
      std::vector<Bytes> items;
      for (size_t at = 0; !text.empty() && at <= text.size();) {
        size_t comma = text.find(',', at);
        Bytes item;
        if (!console_encode(element, text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &item))
          return false;
        items.push_back(item);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      *value = be32(static_cast<uint32_t>(items.size()));
      for (const Bytes& item : items) {
        Bytes len = be32(static_cast<uint32_t>(item.size()));
        value->insert(value->end(), len.begin(), len.end());
        value->insert(value->end(), item.begin(), item.end());
        value->resize((value->size() + 3) & ~size_t{3}, 0);
      }
      return true;
    }
    case em_FieldKind::NamedIndex: {
      // "5", "name" or both as "name#5".
      std::string name = text;
      uint32_t number = 0xFFFFFFFF;
      size_t hash = text.rfind('#');
      if (parse_u64(text, UINT32_MAX - 1, &u)) {
        number = static_cast<uint32_t>(u);
        name.clear();
      } else if (hash != std::string::npos && hash > 0 && parse_u64(text.substr(hash + 1), UINT32_MAX - 1, &u)) {
        number = static_cast<uint32_t>(u);
        name = text.substr(0, hash);
      }
      if (name.find('\0') != std::string::npos || (name.empty() && number == 0xFFFFFFFF)) return false;
      *value = be32(number);
      value->insert(value->end(), name.begin(), name.end());
      value->push_back(0);
      return true;
    }
  }
  return false;
}

bool console_layer_index(const std::string& name, uint32_t* index) { return peers::if_index(name, index); }

std::string console_kind(const em_FieldMeta& f) {
  if (console_address_field(f)) return mask_field(f) ? "IP mask: a.b.c.d or /0../32" : "IP address: a.b.c.d";
  if (console_interface_field(f) && (f.kind == em_FieldKind::Int || f.kind == em_FieldKind::UInt))
    return "interface: its name (eth.2.5, vlan.10.2, lag.1, a LAG's own name) or its index";
  if (f.range && *f.range) {
    switch (f.kind) {
      case em_FieldKind::Int: return std::string("integer ") + f.range;
      case em_FieldKind::UInt:
      case em_FieldKind::Hex: return std::string("unsigned integer ") + f.range;
      case em_FieldKind::U64: return std::string("64-bit unsigned integer ") + f.range;
      case em_FieldKind::Double: return std::string("number ") + f.range;
      default: break;
    }
  }
  std::string tokens;
  if (f.enumeration)
    for (uint32_t n = 0; n < f.enumeration->count; ++n) tokens += std::string(" ") + f.enumeration->values[n].token;
  switch (f.kind) {
    case em_FieldKind::Bool: return "true/false";
    case em_FieldKind::Int: return "integer -2147483648..2147483647";
    case em_FieldKind::UInt: return "unsigned integer 0..4294967295";
    case em_FieldKind::Hex: return "unsigned integer 0..0xffffffff";
    case em_FieldKind::Enum: return "enumeration:" + tokens;
    case em_FieldKind::U64: return "64-bit unsigned integer 0..18446744073709551615";
    case em_FieldKind::Double: return "number";
    case em_FieldKind::Text: return "text";
    case em_FieldKind::Bytes: return "hexadecimal bytes";
    case em_FieldKind::Words: return "comma-separated unsigned integers";
    case em_FieldKind::Mac: return "MAC address";
    case em_FieldKind::NamedIndex: return "name, index or name#index";
    case em_FieldKind::Time: return "YYYY-MM-DDTHH:MM:SS";
    case em_FieldKind::UdpAddress: return "a.b.c.d:port";
    case em_FieldKind::ConnIfIndex: return "interface:connection";
    case em_FieldKind::IntList: return "comma-separated integers";
    case em_FieldKind::UIntList: return "comma-separated unsigned integers";
    case em_FieldKind::EnumList: return "comma-separated enumeration tokens:" + tokens;
    case em_FieldKind::TextList: return "comma-separated texts";
    case em_FieldKind::NamedIndexList: return "comma-separated names or indexes";
  }
  return "?";
}

std::string console_escape(const std::string& text) {
  std::string out;
  for (char c : text) append_escaped(&out, c);
  return out;
}

Bytes console_lowest(const em_FieldMeta& f) {
  // An interface index is a number without sign even where a table holds it
  // in an int: the lowest is 0, below every layer type, not the int's lowest.
  if (console_interface_field(f) && f.kind == em_FieldKind::Int) return be32(0);
  switch (f.kind) {
    case em_FieldKind::Bool: return {0};
    case em_FieldKind::Int:
    case em_FieldKind::Enum: return be32(0x80000000u);
    case em_FieldKind::UInt:
    case em_FieldKind::Hex: return be32(0);
    case em_FieldKind::U64: return be64(0);
    case em_FieldKind::Double: return be64(0xFFF0000000000000ull);  // minus infinity
    case em_FieldKind::Text: return {0};
    case em_FieldKind::Mac: return Bytes(6, 0);
    case em_FieldKind::NamedIndex: return {0, 0, 0, 0, 0};
    case em_FieldKind::Time: return Bytes(36, 0);
    case em_FieldKind::UdpAddress:
    case em_FieldKind::ConnIfIndex: return Bytes(8, 0);
    case em_FieldKind::IntList:
    case em_FieldKind::UIntList:
    case em_FieldKind::EnumList:
    case em_FieldKind::TextList:
    case em_FieldKind::NamedIndexList: return be32(0);
    case em_FieldKind::Bytes:
    case em_FieldKind::Words: return {};
  }
  return {};
}

std::string console_format(const em_FieldMeta& f, const Bytes& v) {
  char b[64];
  auto u32at = [&](size_t off) { return ose::wire::get32(v.data(), off); };
  if (console_address_field(f)) return v.size() == 4 ? dotted(u32at(0)) : "?";
  switch (f.kind) {
    case em_FieldKind::Bool:
      return v.size() == 1 ? (v[0] ? "true" : "false") : "?";
    case em_FieldKind::Int:
      if (v.size() != 4) return "?";
      return std::to_string(static_cast<int32_t>(u32at(0)));
    case em_FieldKind::UInt:
      return v.size() == 4 ? std::to_string(u32at(0)) : "?";
    case em_FieldKind::Hex:
      if (v.size() != 4) return "?";
      snprintf(b, sizeof b, "0x%x", u32at(0));
      return b;
    case em_FieldKind::Enum: {
      if (v.size() != 4) return "?";
      int32_t n = static_cast<int32_t>(u32at(0));
      if (f.enumeration)
        for (uint32_t i = 0; i < f.enumeration->count; ++i)
          if (f.enumeration->values[i].value == n) return f.enumeration->values[i].token;
      return std::to_string(n);
    }
    case em_FieldKind::U64:
      return v.size() == 8 ? std::to_string(ose::wire::get64(v.data(), 0)) : "?";
    case em_FieldKind::Double: {
      if (v.size() != 8) return "?";
      uint64_t bits = ose::wire::get64(v.data(), 0);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // The shortest form that reads back as the same number.
      for (int digits = 6; digits <= 17; ++digits) {
        snprintf(b, sizeof b, "%.*g", digits, d);
        if (strtod(b, nullptr) == d) break;
      }
      return b;
    }
    case em_FieldKind::Text:
      return quoted(std::string(reinterpret_cast<const char*>(v.data()), strnlen(reinterpret_cast<const char*>(v.data()), v.size())));
    case em_FieldKind::Bytes:
    case em_FieldKind::Mac: {
      std::string out;
      for (size_t i = 0; i < v.size(); ++i) {
        snprintf(b, sizeof b, f.kind == em_FieldKind::Mac && i ? ":%02x" : "%02x", v[i]);
        out += b;
      }
      return out.empty() ? "\"\"" : out;
    }
    case em_FieldKind::Words: {
      std::string out;
      for (size_t i = 0; i + 4 <= v.size(); i += 4) out += (i ? "," : "") + std::to_string(u32at(i));
      return out.empty() ? "\"\"" : out;
    }
    case em_FieldKind::Time: {
      if (v.size() != 36) return "?";
      snprintf(b, sizeof b, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(u32at(20)) + 1900, u32at(16) + 1,
               u32at(12), u32at(8), u32at(4), u32at(0));
      return b;
    }
    case em_FieldKind::UdpAddress: {
      if (v.size() != 8) return "?";
      return dotted(u32at(0)) + ":" + std::to_string(u32at(4));
    }
    case em_FieldKind::ConnIfIndex:
      if (v.size() != 8) return "?";
      snprintf(b, sizeof b, "0x%x:%u", u32at(0), u32at(4));
      return b;
    case em_FieldKind::IntList:
    case em_FieldKind::UIntList:
    case em_FieldKind::EnumList:
    case em_FieldKind::TextList:
    case em_FieldKind::NamedIndexList: {
      if (v.size() < 4) return "?";
      em_FieldMeta element = f;
      element.kind = element_kind(f.kind);
      std::string out;
      uint32_t count = u32at(0);
      size_t at = 4;
      for (uint32_t i = 0; i < count && at + 4 <= v.size(); ++i) {
        uint32_t len = u32at(at);
        if (len > v.size() - at - 4) return "?";
        Bytes item(v.begin() + static_cast<std::ptrdiff_t>(at + 4), v.begin() + static_cast<std::ptrdiff_t>(at + 4 + len));
        out += (i ? "," : "") + console_format(element, item);
        at += 4 + ((size_t{len} + 3) & ~size_t{3});
      }
      return out.empty() ? "\"\"" : out;
    }
    case em_FieldKind::NamedIndex: {
      if (v.size() < 4) return "?";
      std::string name(reinterpret_cast<const char*>(v.data() + 4), strnlen(reinterpret_cast<const char*>(v.data() + 4), v.size() - 4));
      if (name.empty()) return std::to_string(u32at(0));
      return quoted(u32at(0) == 0xFFFFFFFF ? name : name + "#" + std::to_string(u32at(0)));
    }
  }
  return "?";
}

bool console_in_range(const em_FieldMeta& f, const Bytes& v) {
  if (!f.range) return true;
  std::string range = f.range;
  size_t dots = range.find("..");
  if (dots == std::string::npos) return true;
  auto bound = [&](const std::string& t) {
    return f.kind == em_FieldKind::Double ? strtold(t.c_str(), nullptr)
           : t[0] == '-'                 ? static_cast<long double>(strtoll(t.c_str(), nullptr, 0))
                                         : static_cast<long double>(strtoull(t.c_str(), nullptr, 0));
  };
  long double value;
  if (f.kind == em_FieldKind::Int && v.size() == 4) {
    value = static_cast<int32_t>(ose::wire::get32(v.data(), 0));
  } else if ((f.kind == em_FieldKind::UInt || f.kind == em_FieldKind::Hex) && v.size() == 4) {
    value = ose::wire::get32(v.data(), 0);
  } else if (f.kind == em_FieldKind::U64 && v.size() == 8) {
    value = static_cast<long double>(ose::wire::get64(v.data(), 0));
  } else if (f.kind == em_FieldKind::Double && v.size() == 8) {
    uint64_t bits = ose::wire::get64(v.data(), 0);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    value = d;
  } else {
    return true;
  }
  return value >= bound(range.substr(0, dots)) && value <= bound(range.substr(dots + 2));
}

bool console_address_field(const em_FieldMeta& f) {
  return f.schemaType && (f.kind == em_FieldKind::UInt || f.kind == em_FieldKind::Int) &&
         (!strcmp(f.schemaType, "ipAddress") || mask_field(f));
}

bool console_interface_field(const em_FieldMeta& f) {
  return f.schemaType && (!strcmp(f.schemaType, "ifIndex") || !strcmp(f.schemaType, "vRouterIfIndex") ||
                          !strcmp(f.schemaType, "list(ifIndex)"));
}

std::string console_answer_value(const em_FieldMeta& f, const Bytes& v) {
  if (f.secret) return kMasked;
  if (!console_interface_field(f)) return console_format(f, v);
  auto named = [](const Bytes& item, std::string number) {
    std::string name = item.size() == 4 ? peers::if_name(ose::wire::get32(item.data(), 0)) : "";
    return name.empty() ? number : name;
  };
  if (f.kind == em_FieldKind::Int || f.kind == em_FieldKind::UInt) return named(v, console_format(f, v));
  if (f.kind != em_FieldKind::IntList && f.kind != em_FieldKind::UIntList) return console_format(f, v);
  em_FieldMeta element = f;
  element.kind = element_kind(f.kind);
  std::string out;
  uint32_t count = v.size() >= 4 ? ose::wire::get32(v.data(), 0) : 0;
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 8 > v.size() || ose::wire::get32(v.data(), at) != 4) return console_format(f, v);
    Bytes item(v.begin() + static_cast<std::ptrdiff_t>(at + 4), v.begin() + static_cast<std::ptrdiff_t>(at + 8));
    out += (i ? "," : "") + named(item, console_format(element, item));
    at += 8;
  }
  return out.empty() ? console_format(f, v) : out;
}

std::string console_row(const em_TableMeta& t, const std::vector<peers::smfw::Entry>& entries) {
  std::string out = t.name;
  for (const peers::smfw::Entry& e : entries)
    if (e.tag >= peers::smfw::kFieldTag && e.tag < peers::smfw::kFieldTag + t.fieldCount) {
      const em_FieldMeta& f = t.fields[e.tag - peers::smfw::kFieldTag];
      out += " " + std::string(f.name) + "=" + console_answer_value(f, e.value);
    }
  return out;
}

const char* console_error_text(uint32_t error) {
  switch (error) {
    case 0: return "done";
    case 1: return "a question for the user";
    case 3: return "answer deferred";
    case 4: return "push messages follow";
    case 5: return "push messages come from another process";
    case 6: return "busy";
    case 33: return "the table is not registered";
    case 35: return "refused";
    case 36: return "not supported by the table";
    case 37: return "no such row";
    case 38: return "the row already exists";
    case 40: return "the row is read-only";
    case 41: return "out of memory";
    case 42: return "cannot be removed while its interface is connected";
    case 43: return "the change could not be stored";
    case 44: return "the broker was lost";
    case 45: return "not attached to the broker";
    case 47: return "no push-message context";
    default: return "error";
  }
}

std::string console_message(const em_TableMeta& t, uint32_t n, const std::vector<peers::smfw::Entry>& answer,
                            const std::vector<peers::smfw::Entry>& asked) {
  if (n < 1 || n > t.messageCount) return "message " + std::to_string(n);
  std::string text = t.messages[n - 1].text, out;
  for (size_t i = 0; i < text.size();) {
    size_t end = i + 1;
    while (end < text.size() && isalnum(static_cast<unsigned char>(text[end]))) ++end;
    const em_FieldMeta* f = nullptr;
    for (uint32_t k = 0; k < t.fieldCount && text[i] == '$' && !f; ++k)
      if (text.compare(i + 1, end - i - 1, t.fields[k].name) == 0) f = &t.fields[k];
    const peers::smfw::Entry* value = nullptr;
    for (const std::vector<peers::smfw::Entry>* from : {&answer, &asked})
      for (const peers::smfw::Entry& e : *from)
        if (f && !value && e.tag == f->tag) value = &e;
    if (value) {
      out += console_format(*f, value->value);
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}
