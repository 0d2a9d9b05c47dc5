// Reads one schema document (.vext) and writes the generated table classes
// (<stem>_vext.h, <stem>_vext.cpp): per table the BaseTable class with its
// fields, properties, key tags, encoder and decoder, and the metadata a
// management application needs to name tables, fields, enumerations and
// messages. Usage: vextgen <document> <output dir> [<import dir>...]; an
// imported document is looked up in the import directories, in their order,
// and must lie inside one of them.
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Failure {
  std::string what;
};

[[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

std::string cstr(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': break;
      default:
        if (c < 0x20) {
          char b[8];
          snprintf(b, sizeof b, "\\%03o", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool identifier(const std::string& s) {
  if (s.empty() || !(isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (unsigned char c : s)
    if (!isalnum(c) && c != '_') return false;
  return true;
}

std::string text_of(const pugi::xml_node& n) {
  std::string t = n.child_value();
  size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : t.substr(b, e - b + 1);
}

struct EnumValue {
  std::string token, description;
  long value;
};
struct Enum {
  std::string name, description, display, owner;  // owner: stem of the defining document
  std::vector<EnumValue> values;
};
struct Field {
  std::string name, schema, member, description, kind;
  int use;  // 0 key, 1 read, 2 write
  const Enum* enumeration = nullptr;
  // The bounds of a `range`, as the C++ tests the decoder makes ("" when a
  // bound needs no test: the member's type cannot pass it).
  std::string low, high;
  std::string range;  // as the document writes it
  bool secret = false;
};
struct Message {
  std::string name, text;
};
struct Table {
  std::string name, description;
  unsigned version;
  unsigned flags;
  std::vector<Field> fields;
  unsigned keys = 0;
  std::vector<Message> messages;
};
struct Document {
  std::string file, stem, application, description;
  bool served = true;
  std::vector<std::string> imports;
  std::vector<Enum> enums;
  std::vector<Table> tables;
  std::string text;
};

std::string stem_of(const std::string& file) {
  std::string base = file.substr(file.find_last_of('/') + 1);
  size_t dot = base.find('.');
  std::string s = base.substr(0, dot);
  for (char& c : s)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

// Documents are small: anything larger (or endless, like a device) is refused.
constexpr size_t kMaxDocument = 1 << 20;

std::string read_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) fail("cannot read " + path + ": not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::string text(kMaxDocument + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxDocument) fail(path + " is larger than " + std::to_string(kMaxDocument) + " bytes");
  return text;
}

// The imported document of that name: a relative path without "..", found
// in the first import directory that holds it, and inside that directory.
std::string import_path(const std::string& name, const std::vector<std::string>& dirs, const std::string& doc) {
  namespace fs = std::filesystem;
  fs::path rel(name);
  bool plain = !rel.is_absolute() && !rel.has_root_name() && !rel.empty();
  for (const fs::path& part : rel) plain = plain && part != "..";
  if (!plain) fail(doc + ": import " + name + " is not a document name inside the import directories");
  for (const std::string& dir : dirs) {
    std::error_code ec;
    fs::path base = fs::weakly_canonical(dir, ec);
    if (ec) continue;
    fs::path full = fs::weakly_canonical(base / rel, ec);
    if (ec || !fs::exists(full, ec)) continue;
    auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    if (b != base.end()) fail(doc + ": import " + name + " leads outside " + dir);
    return full.string();
  }
  fail(doc + ": import " + name + " is in none of the import directories");
}

unsigned operations(const std::string& list, const std::string& table) {
  static const std::map<std::string, unsigned> ops = {
      {"get", 0x20}, {"next", 0x10}, {"create", 0x08}, {"modify", 0x04}, {"remove", 0x02}};
  unsigned flags = 0;
  std::istringstream in(list);
  for (std::string w; in >> w;) {
    auto it = ops.find(w);
    if (it == ops.end()) fail("table " + table + ": unknown operation '" + w + "'");
    flags |= it->second;
  }
  return flags;
}

unsigned scope(const std::string& s, const std::string& table) {
  if (s.empty() || s == "system") return 0;
  if (s == "subscriber") return 1;
  if (s == "realm") return 2;
  if (s == "both") return 3;
  fail("table " + table + ": unknown scope '" + s + "'");
}

// The member types a field may have, and how each travels.
std::string kind_of(const Field& f) {
  const std::string& m = f.member;
  if (m == "bool") return "Bool";
  if (m == "int") return f.enumeration ? "Enum" : "Int";
  if (m == "unsigned int" || m == "unsigned long") return f.schema == "hexUInt" ? "Hex" : "UInt";
  if (m == "unsigned long long") return "U64";
  if (m == "double") return "Double";
  if (m == "std::string") return "Text";
  if (m == "smf_NamedIndex_t") return "NamedIndex";
  if (m == "smf_MacAddress_t") return "Mac";
  if (m == "std::vector<unsigned char>") return "Bytes";
  if (m == "std::vector<unsigned int>") return "Words";
  if (m == "tm") return "Time";
  if (m == "smf_UdpAddress_t") return "UdpAddress";
  if (m == "smf_ConnIfIndex_t") return "ConnIfIndex";
  if (m == "std::list<int>") return f.enumeration ? "EnumList" : "IntList";
  if (m == "std::list<unsigned int>") return "UIntList";
  if (m == "std::list<std::string>") return "TextList";
  if (m == "std::list<smf_NamedIndex_t>") return "NamedIndexList";
  return "";
}

// A range "lo..hi" of a numeric field: its bounds, checked against the
// member's type, as C++ conditions on `v`.
void parse_range(Field& f, const std::string& range, const std::string& where) {
  struct Limits {
    long double min, max;
    const char* suffix;
  };
  static const std::map<std::string, Limits> kinds = {
      {"Int", {-2147483648.0L, 2147483647.0L, ""}},   {"UInt", {0, 4294967295.0L, "u"}},
      {"Hex", {0, 4294967295.0L, "u"}},               {"U64", {0, 18446744073709551615.0L, "ull"}},
      {"Double", {-1.0e300L, 1.0e300L, ""}},
  };
  auto k = kinds.find(f.kind);
  if (k == kinds.end()) fail(where + ": a range needs a numeric member, not '" + f.member + "'");
  size_t dots = range.find("..");
  auto number = [&](const std::string& t) {
    size_t used = 0;
    long double v = 0;
    try {
      if (f.kind == "Double")
        v = std::stold(t, &used);
      else if (t[0] == '-')
        v = static_cast<long double>(std::stoll(t, &used, 0));
      else
        v = static_cast<long double>(std::stoull(t, &used, 0));
    } catch (const std::exception&) {
      used = 0;
    }
    if (t.empty() || used != t.size()) fail(where + ": range '" + range + "' is not low..high");
    if (v < k->second.min || v > k->second.max) fail(where + ": range '" + range + "' does not fit " + f.member);
    return v;
  };
  if (dots == std::string::npos) fail(where + ": range '" + range + "' is not low..high");
  std::string lo = range.substr(0, dots), hi = range.substr(dots + 2);
  long double l = number(lo), h = number(hi);
  if (l > h) fail(where + ": range '" + range + "' is empty");
  auto literal = [&](const std::string& t, long double v) {
    if (f.kind == "Int" && v == k->second.min) return std::string("(-2147483647 - 1)");
    return f.kind == "Double" ? t : t + k->second.suffix;
  };
  if (l > k->second.min) f.low = literal(lo, l);
  if (h < k->second.max) f.high = literal(hi, h);
}

void parse_enums(const pugi::xml_node& root, const std::string& owner, std::vector<Enum>& out) {
  for (pugi::xml_node e : root.children("enumeration")) {
    Enum en{e.attribute("name").value(), e.attribute("description").value(), e.attribute("displayName").value(),
            owner, {}};
    if (!identifier(en.name)) fail("enumeration without a valid name");
    std::set<std::string> tokens;
    for (pugi::xml_node v : e.children("value")) {
      EnumValue ev{v.attribute("token").value(), v.attribute("description").value(), 0};
      if (ev.token.empty() || !tokens.insert(ev.token).second)
        fail("enumeration " + en.name + ": missing or repeated token");
      if (v.attribute("value").empty()) fail("enumeration " + en.name + ": token " + ev.token + " has no value");
      ev.value = v.attribute("value").as_int();
      en.values.push_back(ev);
    }
    out.push_back(en);
  }
}

Document load(const std::string& path, const std::vector<std::string>& import_dirs, std::vector<Enum>& imported) {
  Document d;
  d.file = path.substr(path.find_last_of('/') + 1);
  d.stem = stem_of(d.file);
  d.text = read_file(path);
  pugi::xml_document xml;
  pugi::xml_parse_result r = xml.load_buffer(d.text.data(), d.text.size());
  if (!r) fail(d.file + ": " + r.description() + " at byte " + std::to_string(r.offset));
  pugi::xml_node root = xml.child("application");
  if (!root) fail(d.file + ": no <application> element");
  d.application = root.attribute("name").value();
  d.description = root.attribute("description").value();
  d.served = root.attribute("served").empty() || root.attribute("served").as_bool();
  for (pugi::xml_node v : root.child("imports").children("vext")) {
    std::string f = v.attribute("file").value();
    if (f.empty()) continue;
    d.imports.push_back(f);
    if (import_dirs.empty()) fail(d.file + ": imports " + f + " but no import directory is given");
    std::string itext = read_file(import_path(f, import_dirs, d.file));
    pugi::xml_document ix;
    if (!ix.load_buffer(itext.data(), itext.size())) fail(f + ": does not parse");
    parse_enums(ix.child("application"), stem_of(f), imported);
  }
  parse_enums(root, d.stem, d.enums);
  auto find_enum = [&](const std::string& name) -> const Enum* {
    for (const Enum& e : d.enums)
      if (e.name == name) return &e;
    for (const Enum& e : imported)
      if (e.name == name) return &e;
    return nullptr;
  };
  std::set<std::string> table_names;
  for (pugi::xml_node t : root.children("table")) {
    Table tb;
    tb.name = t.attribute("name").value();
    if (!identifier(tb.name) || !table_names.insert(tb.name).second)
      fail(d.file + ": table without a valid, unique name");
    tb.description = t.attribute("description").value();
    tb.version = t.attribute("version").as_uint(1);
    tb.flags = operations(t.attribute("operations").value(), tb.name) |
               (scope(t.attribute("scope").value(), tb.name) << 6);
    std::set<std::string> names;
    bool keys_done = false;
    for (pugi::xml_node f : t.children("field")) {
      Field fd;
      fd.name = f.attribute("name").value();
      fd.schema = f.attribute("type").value();
      fd.member = f.attribute("member").value();
      fd.description = f.attribute("description").value();
      std::string use = f.attribute("use").value();
      // A create field is written once, with the row: to the agent a write field.
      fd.use = use == "key" ? 0 : use == "read" ? 1 : use == "write" || use == "create" ? 2 : -1;
      if (!identifier(fd.name) || !names.insert(fd.name).second)
        fail(tb.name + ": field without a valid, unique name");
      if (fd.use < 0) fail(tb.name + "." + fd.name + ": use must be key, read, write or create");
      if (fd.use == 0 && keys_done) fail(tb.name + "." + fd.name + ": key fields come first");
      if (fd.use != 0) keys_done = true;
      fd.enumeration = find_enum(fd.schema);
      fd.kind = kind_of(fd);
      if (fd.kind.empty()) fail(tb.name + "." + fd.name + ": unknown member type '" + fd.member + "'");
      if (!f.attribute("range").empty()) {
        parse_range(fd, f.attribute("range").value(), tb.name + "." + fd.name);
        fd.range = f.attribute("range").value();
      }
      fd.secret = f.attribute("secret").as_bool();
      if (fd.use == 0) ++tb.keys;
      tb.fields.push_back(fd);
    }
    if (tb.fields.empty()) fail(tb.name + ": no fields");
    if (tb.fields.size() > 255) fail(tb.name + ": more than 255 fields");
    if (tb.keys > 5) fail(tb.name + ": more than 5 key fields");
    for (pugi::xml_node m : t.children("message")) tb.messages.push_back({m.attribute("name").value(), text_of(m)});
    d.tables.push_back(tb);
  }
  return d;
}

const char* handler_of(unsigned flag) {
  switch (flag) {
    case 0x20: return "get_imp";
    case 0x10: return "next_imp";
    case 0x08: return "create_imp";
    case 0x04: return "modify_imp";
    default: return "remove_imp";
  }
}

std::string tag_hex(size_t n) {
  char b[16];
  snprintf(b, sizeof b, "0x%zX", 0x100 + n);
  return b;
}

std::string header(const Document& d) {
  std::ostringstream o;
  o << "// Generated by vextgen from " << d.file << "; do not edit.\n#pragma once\n\n"
    << "#include <ctime>\n#include <list>\n#include <string>\n#include <vector>\n\n#include \"embmgt/em_meta.h\"\n#include \"embmgt/em_table.h\"\n";
  for (const std::string& i : d.imports) o << "#include \"" << stem_of(i) << "_vext.h\"\n";
  o << "\nextern const em_DocumentMeta " << d.stem << "_vext_document;\n";
  for (const Enum& e : d.enums) o << "extern const em_EnumMeta " << e.name << "__enum;\n";
  for (const Table& t : d.tables) {
    o << "\nextern const uint32_t " << t.name << "__keyTags[];\n";
    o << "extern const em_TableMeta " << t.name << "__meta;\n\n";
    o << "class " << t.name << "BaseTable : public em_Table {\n public:\n";
    o << "  static const em_TableProps_t tableprops_;\n\n";
    o << "  explicit " << t.name << "BaseTable(unsigned emh, em_RegType_t regType = em_Owner, unsigned subRealm = 0xFF00)\n"
      << "      : em_Table(emh, &tableprops_, regType, subRealm) {}\n";
    o << "  ~" << t.name << "BaseTable() override;\n\n";
    for (size_t n = 0; n < t.fields.size(); ++n) {
      const Field& f = t.fields[n];
      o << "  " << f.member << " " << f.name << "{};  // " << tag_hex(n) << (f.use == 0 ? " key" : "") << "\n";
    }
    o << "\n  // Field numbers, for the present and error marks.\n  enum : unsigned {";
    for (size_t n = 0; n < t.fields.size(); ++n) o << (n ? ", " : " ") << "f_" << t.fields[n].name << " = " << n;
    o << " };\n\n";
    o << " protected:\n  bool toSignal_(smf_SignalBuffer& buf) override;\n  bool fromSignal_(smf_SignalBuffer& buf) override;\n"
      << "  uint32_t encodedSize_() const override;\n";
    for (unsigned flag : {0x08u, 0x02u, 0x04u, 0x20u, 0x10u})
      if (t.flags & flag) o << "  smf_err " << handler_of(flag) << "() override = 0;\n";
    o << "};\n";
  }
  return o.str();
}

std::string source(const Document& d) {
  std::ostringstream o;
  o << "// Generated by vextgen from " << d.file << "; do not edit.\n#include \"" << d.stem << "_vext.h\"\n\n";
  for (const Enum& e : d.enums) {
    o << "static const em_EnumValue " << e.name << "__values[] = {\n";
    for (const EnumValue& v : e.values)
      o << "    {" << cstr(v.token) << ", " << v.value << ", " << cstr(v.description) << "},\n";
    if (e.values.empty()) o << "    {nullptr, 0, nullptr},\n";
    o << "};\nconst em_EnumMeta " << e.name << "__enum = {" << cstr(e.name) << ", " << cstr(e.description) << ", "
      << cstr(e.display) << ", " << e.values.size() << ", " << e.name << "__values};\n\n";
  }
  for (const Table& t : d.tables) {
    const std::string cls = t.name + "BaseTable";
    o << "const uint32_t " << t.name << "__keyTags[] = {";
    for (unsigned k = 0; k < t.keys; ++k) o << (k ? ", " : "") << tag_hex(k);
    if (!t.keys) o << "0";
    o << "};\n";
    char flags[8];
    snprintf(flags, sizeof flags, "0x%02X", t.flags);
    o << "const em_TableProps_t " << cls << "::tableprops_ = {" << cstr(t.name) << ", " << t.version << ", "
      << t.keys << ", " << t.name << "__keyTags, " << flags << "};\n\n";
    o << cls << "::~" << cls << "() = default;\n\n";
    o << "bool " << cls << "::toSignal_(smf_SignalBuffer& buf) {\n";
    for (size_t n = 0; n < t.fields.size(); ++n)
      o << "  if (present_[" << n << "] && !(buf.putTag(" << tag_hex(n) << ") && toSignal(" << t.fields[n].name
        << ", buf))) return false;\n";
    o << "  return true;\n}\n\n";
    o << "uint32_t " << cls << "::encodedSize_() const {\n  uint32_t n = 0;\n";
    for (size_t n = 0; n < t.fields.size(); ++n)
      o << "  if (present_[" << n << "]) n += smf::fieldSize(" << t.fields[n].name << ");\n";
    o << "  return n;\n}\n\n";
    o << "bool " << cls << "::fromSignal_(smf_SignalBuffer& buf) {\n";
    for (size_t n = 0; n < t.fields.size(); ++n) {
      const Field& f = t.fields[n];
      // A value outside the field's range decodes, marked, so that the table's
      // own checks can name it before the request is refused.
      std::string outside;
      if (!f.low.empty()) outside = f.name + " < " + f.low;
      if (!f.high.empty()) outside += (outside.empty() ? "" : " || ") + f.name + " > " + f.high;
      o << "  if (buf.seek(" << tag_hex(n) << ")) {\n    if (!fromSignal(" << f.name << ", buf)) {\n      error_.set("
        << n << ");\n      return false;\n    }\n    present_.set(" << n << ");\n";
      if (!outside.empty()) o << "    if (" << outside << ") outOfRange_.set(" << n << ");\n";
      o << "  }";
      if (f.use == 0) o << " else {\n    error_.set(" << n << ");\n    return false;\n  }";
      o << "\n";
    }
    o << "  return true;\n}\n\n";
    o << "static const em_FieldMeta " << t.name << "__fields[] = {\n";
    for (size_t n = 0; n < t.fields.size(); ++n) {
      const Field& f = t.fields[n];
      o << "    {" << cstr(f.name) << ", " << tag_hex(n) << ", " << cstr(f.schema) << ", " << cstr(f.member)
        << ", em_FieldKind::" << f.kind << ", " << (f.enumeration ? "&" + f.enumeration->name + "__enum" : "nullptr")
        << ", " << f.use << ", " << cstr(f.description) << ", " << (f.range.empty() ? "nullptr" : cstr(f.range))
        << (f.secret ? ", true" : "") << "},\n";
    }
    o << "};\n";
    o << "static const em_MessageMeta " << t.name << "__messages[] = {\n";
    for (const Message& m : t.messages) o << "    {" << cstr(m.name) << ", " << cstr(m.text) << "},\n";
    if (t.messages.empty()) o << "    {nullptr, nullptr},\n";
    o << "};\n";
    o << "const em_TableMeta " << t.name << "__meta = {" << cstr(t.name) << ", " << cstr(t.description) << ", &" << cls
      << "::tableprops_, " << t.fields.size() << ", " << t.name << "__fields, " << t.messages.size() << ", " << t.name
      << "__messages};\n\n";
  }
  o << "static const em_EnumMeta " << d.stem << "__enums[] = {";
  for (const Enum& e : d.enums) o << e.name << "__enum, ";
  if (d.enums.empty()) o << "{nullptr, nullptr, nullptr, 0, nullptr}";
  o << "};\nstatic const em_TableMeta " << d.stem << "__tables[] = {";
  for (const Table& t : d.tables) o << t.name << "__meta, ";
  if (d.tables.empty()) o << "{nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr}";
  o << "};\nstatic const char " << d.stem << "__text[] =";
  // A string literal past 64 KiB is beyond what compilers must take; a long
  // document's text is written as its bytes instead.
  constexpr size_t kLiteralMax = 65535;
  if (d.text.size() >= kLiteralMax) {
    o << " {";
    size_t n = 0;
    static const char hex[] = "0123456789abcdef";
    for (char c : d.text) {
      const auto b = static_cast<unsigned char>(c);
      o << (n++ % 16 == 0 ? "\n    " : "") << "'\\x" << hex[b >> 4] << hex[b & 15] << "',";
    }
    o << "\n    0};\n";
  } else {
    o << "\n";
    std::string line;
    for (char c : d.text) {
      line += c;
      if (c == '\n') {
        o << "    " << cstr(line) << "\n";
        line.clear();
      }
    }
    if (!line.empty()) o << "    " << cstr(line) << "\n";
    o << "    \"\";\n";
  }
  o << "const em_DocumentMeta " << d.stem << "_vext_document = {" << cstr(d.file) << ", " << cstr(d.application)
    << ", " << cstr(d.description) << ", " << (d.served ? "true" : "false") << ", " << d.enums.size() << ", "
    << d.stem << "__enums, " << d.tables.size() << ", " << d.stem << "__tables, " << d.text.size() << ", " << d.stem
    << "__text};\n";
  return o.str();
}

void write_if_changed(const std::string& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str() == content) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: vextgen <document.vext> <output dir> [<import dir>...]\n");
    return 2;
  }
  try {
    std::vector<Enum> imported;
    Document d = load(argv[1], std::vector<std::string>(argv + 3, argv + argc), imported);
    std::string out = argv[2];
    write_if_changed(out + "/" + d.stem + "_vext.h", header(d));
    write_if_changed(out + "/" + d.stem + "_vext.cpp", source(d));
  } catch (const Failure& f) {
    fprintf(stderr, "vextgen: %s\n", f.what.c_str());
    return 1;
  }
  return 0;
}
