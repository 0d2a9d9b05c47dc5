#include "config_store.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "peers/smf_broker.h"
#include "ose/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace words = peers::store_words;

constexpr uint32_t kUnnumbered = 0xFFFFFFFF;

// The stored rows the board starts from when no configuration file is given.
const char kDefaultConfig[] = "chassisNote name=board text=\"built-in default configuration\" level=info pinned=true\n";

bool is_list(em_FieldKind k) {
  return k == em_FieldKind::IntList || k == em_FieldKind::UIntList || k == em_FieldKind::EnumList ||
         k == em_FieldKind::TextList || k == em_FieldKind::NamedIndexList;
}

em_FieldKind element_of(em_FieldKind k) {
  switch (k) {
    case em_FieldKind::IntList: return em_FieldKind::Int;
    case em_FieldKind::UIntList: return em_FieldKind::UInt;
    case em_FieldKind::EnumList: return em_FieldKind::Enum;
    case em_FieldKind::TextList: return em_FieldKind::Text;
    default: return em_FieldKind::NamedIndex;
  }
}

// A text's bytes without the NUL that ends it; a NUL inside stays.
std::string text_of(const uint8_t* p, size_t n) {
  if (n && p[n - 1] == 0) --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool digits(const std::string& s) {
  return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A named index as "<name>#<number>", the number alone when it has no name,
// the name alone when it has no number; an unnumbered name that would read as
// a number or as a name with one ends in '#' ("42#", "a#7#", "#" for neither).
std::string named_word(const Bytes& v) {
  if (v.size() < 4) return "?";
  uint32_t n = ose::wire::get32(v.data(), 0);
  std::string name = text_of(v.data() + 4, v.size() - 4);
  if (name.empty() && n != kUnnumbered) return std::to_string(n);
  if (n != kUnnumbered) return words::quote(name + "#" + std::to_string(n));
  bool plain = !name.empty() && !digits(name) && name.find('#') == std::string::npos;
  return words::quote(plain ? name : name + "#");
}

bool named_value(const std::string& text, Bytes* v) {
  std::string name = text;
  uint64_t n = kUnnumbered;
  size_t hash = text.rfind('#');
  if (hash == std::string::npos && digits(text)) {
    n = std::stoull(text);
    name.clear();
  } else if (hash != std::string::npos && (hash + 1 == text.size() || digits(text.substr(hash + 1)))) {
    if (hash + 1 < text.size()) n = std::stoull(text.substr(hash + 1));
    name = text.substr(0, hash);
  }
  if (n > kUnnumbered) return false;
  v->assign(4, 0);
  ose::wire::put32(v->data(), 0, static_cast<uint32_t>(n));
  v->insert(v->end(), name.begin(), name.end());
  v->push_back(0);
  return true;
}

// One value (or list element) as a word part of the file.
std::string value_word(const em_FieldMeta& f, const Bytes& v) {
  switch (f.kind) {
    case em_FieldKind::Text: return words::quote(text_of(v.data(), v.size()));
    case em_FieldKind::NamedIndex: return named_word(v);
    case em_FieldKind::Double: {
      if (v.size() != 8) return "?";
      uint64_t bits = ose::wire::get64(v.data(), 0);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      char b[40];
      snprintf(b, sizeof b, "%.17g", d);  // every bit of the number back
      return b;
    }
    default: return console_format(f, v);  // numbers, tokens and the like: nothing to quote
  }
}

bool element_value(const em_FieldMeta& f, const std::string& text, Bytes* v) {
  switch (f.kind) {
    case em_FieldKind::Text:
      v->assign(text.begin(), text.end());
      v->push_back(0);
      return true;
    case em_FieldKind::NamedIndex: return named_value(text, v);
    case em_FieldKind::Enum: {
      // A table may hold a number that is no token; it is written as that number.
      if (console_encode(f, text, v)) return true;
      em_FieldMeta number = f;
      number.kind = em_FieldKind::Int;
      return console_encode(number, text, v);
    }
    default: return console_encode(f, text, v);
  }
}

std::string list_word(const em_FieldMeta& f, const Bytes& v) {
  if (v.size() < 4) return "?";
  em_FieldMeta element = f;
  element.kind = element_of(f.kind);
  std::string out;
  uint32_t count = ose::wire::get32(v.data(), 0);
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 4 > v.size()) return "?";
    uint32_t len = ose::wire::get32(v.data(), at);
    if (len > v.size() - at - 4) return "?";
    Bytes item(v.begin() + static_cast<std::ptrdiff_t>(at + 4), v.begin() + static_cast<std::ptrdiff_t>(at + 4 + len));
    std::string w = value_word(element, item);
    // An empty element is written "" so that it is told from no element at all.
    out += (i ? "," : "") + (w.empty() ? std::string("\"\"") : w);
    at += 4 + ((size_t{len} + 3) & ~size_t{3});
  }
  return out;
}

bool list_value(const em_FieldMeta& f, const std::string& raw, Bytes* v) {
  std::vector<std::string> parts;
  if (!words::elements(raw, &parts)) return false;
  em_FieldMeta element = f;
  element.kind = element_of(f.kind);
  v->assign(4, 0);
  ose::wire::put32(v->data(), 0, static_cast<uint32_t>(parts.size()));
  for (const std::string& p : parts) {
    Bytes item;
    if (!element_value(element, p, &item)) return false;
    Bytes len(4, 0);
    ose::wire::put32(len.data(), 0, static_cast<uint32_t>(item.size()));
    v->insert(v->end(), len.begin(), len.end());
    v->insert(v->end(), item.begin(), item.end());
    v->resize((v->size() + 3) & ~size_t{3}, 0);
  }
  return true;
}

}  // namespace

std::string config_row(const em_TableMeta& t, const std::vector<peers::smfw::Entry>& row) {
  std::string out = t.name;
  for (const peers::smfw::Entry& e : row)
    if (e.tag >= peers::smfw::kFieldTag && e.tag < peers::smfw::kFieldTag + t.fieldCount) {
      const em_FieldMeta& f = t.fields[e.tag - peers::smfw::kFieldTag];
      out += " " + std::string(f.name) + "=" + (is_list(f.kind) ? list_word(f, e.value) : value_word(f, e.value));
    }
  return out;
}

bool config_parse_row(const std::vector<const em_DocumentMeta*>& docs, const std::string& line, std::string* table,
                      std::vector<peers::smfw::Entry>* row, std::string* why) {
  std::vector<std::string> ws;
  if (!words::split(line, &ws, why)) return false;
  const em_TableMeta* t = nullptr;
  for (const em_DocumentMeta* d : docs)
    for (uint32_t i = 0; i < d->tableCount && !t && !ws.empty(); ++i)
      if (ws[0] == d->tables[i].name) t = &d->tables[i];
  if (!t) {
    *why = ws.empty() ? "no table" : "unknown table '" + ws[0] + "'";
    return false;
  }
  row->clear();
  for (size_t i = 1; i < ws.size(); ++i) {
    size_t eq = ws[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      *why = "expected <field>=<value>, not '" + ws[i] + "'";
      return false;
    }
    std::string name = ws[i].substr(0, eq), raw = ws[i].substr(eq + 1), text;
    const em_FieldMeta* f = nullptr;
    for (uint32_t k = 0; k < t->fieldCount && !f; ++k)
      if (name == t->fields[k].name) f = &t->fields[k];
    if (!f) {
      *why = "unknown field '" + name + "' in table " + t->name;
      return false;
    }
    Bytes v;
    bool ok = is_list(f->kind) ? list_value(*f, raw, &v) : words::unquote(raw, &text) && element_value(*f, text, &v);
    if (!ok) {
      *why = "bad value '" + raw + "' for " + name;
      return false;
    }
    auto same = std::find_if(row->begin(), row->end(), [&](const peers::smfw::Entry& e) { return e.tag == f->tag; });
    if (same != row->end())
      same->value = std::move(v);
    else
      row->push_back({f->tag, std::move(v)});
  }
  for (uint32_t k = 0; k < t->props->keyCount && k < t->fieldCount; ++k)
    if (std::none_of(row->begin(), row->end(), [&](const peers::smfw::Entry& e) { return e.tag == t->fields[k].tag; })) {
      *why = "missing key field '" + std::string(t->fields[k].name) + "'";
      return false;
    }
  std::sort(row->begin(), row->end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  *table = t->name;
  return true;
}

// The broker keeps its rows in the console's words, so that a row the console
// printed can be written into the file and the file read by an operator.
peers::BrokerStore config_store(const std::string& path, const std::vector<const em_DocumentMeta*>& docs) {
  peers::BrokerStore st;
  st.path = path;
  st.defaults = kDefaultConfig;
  st.format = [docs](const std::string& table, const std::vector<peers::smfw::Entry>& row) {
    for (const em_DocumentMeta* d : docs)
      for (uint32_t i = 0; i < d->tableCount; ++i)
        if (table == d->tables[i].name) return config_row(d->tables[i], row);
    return std::string();  // no words for its rows: the change cannot be stored
  };
  st.parse = [docs](const std::string& line, std::string* table, std::vector<peers::smfw::Entry>* row,
                    std::string* why) { return config_parse_row(docs, line, table, row, why); };
  st.report = [path](unsigned line, const std::string& why) {
    if (line)
      fprintf(stderr, "chassis: configuration %s line %u %s\n", path.c_str(), line, why.c_str());
    else
      fprintf(stderr, "chassis: configuration: %s\n", why.c_str());
  };
  return st;
}

std::string config_report(const peers::SmfBroker& broker, const std::vector<const em_DocumentMeta*>& docs) {
  std::string out;
  for (const peers::StoredFile::Damaged& d : broker.damaged_lines())
    out += (d.line ? "line " + std::to_string(d.line) : std::string("journal")) + " skipped: " + d.why + ": " +
           words::quote(d.text) + "\n";
  for (const peers::SmfBroker::RefusedRow& r : broker.refused_rows()) {
    std::string why = console_error_text(r.error), table, unread;
    // The row's own values fill its message.
    std::vector<peers::smfw::Entry> row;
    // A virtual switch's row begins with the store's sub-realm word.
    std::string scope, body = r.text;
    if (body.rfind("subRealm=", 0) == 0) {
      size_t end = body.find(' ');
      scope = end == std::string::npos ? body : body.substr(0, end + 1);
      body = end == std::string::npos ? "" : body.substr(end + 1);
    }
    bool parsed = config_parse_row(docs, body, &table, &row, &unread);
    std::string shown = r.text;
    for (const em_DocumentMeta* d : docs)
      for (uint32_t i = 0; i < d->tableCount; ++i) {
        if (r.table != d->tables[i].name) continue;
        if (r.message >= 1 && r.message <= d->tables[i].messageCount)
          why = console_message(d->tables[i], r.message, row);
        // In the answers' words, so that a credential shows masked.
        if (parsed) shown = scope + console_row(d->tables[i], row);
      }
    out += "line " + std::to_string(r.line) + " refused by " + r.table + " (error " + std::to_string(r.error) + ": " +
           why + "): " + shown + "\n";
  }
  return out.empty() ? "every stored line loaded\n" : out;
}
