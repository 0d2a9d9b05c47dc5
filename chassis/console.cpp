#include "console.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "ose/wire.h"

namespace {

namespace smfw = peers::smfw;
constexpr ose::OSTIME kAnswerWait = 5000;
// A long operation may take a while between two lines.
constexpr ose::OSTIME kPushWait = 30000;
constexpr int kWalkLimit = 10000;
constexpr uint32_t kPushFollows = 4, kPushElsewhere = 5;

const char* kind_name(em_FieldKind k) {
  switch (k) {
    case em_FieldKind::Bool: return "true/false";
    case em_FieldKind::Int: return "integer";
    case em_FieldKind::UInt: return "unsigned integer";
    case em_FieldKind::Hex: return "unsigned integer (0x...)";
    case em_FieldKind::Enum: return "enumeration";
    case em_FieldKind::U64: return "64-bit unsigned integer";
    case em_FieldKind::Double: return "number";
    case em_FieldKind::Text: return "text";
    case em_FieldKind::Bytes: return "hexadecimal bytes";
    case em_FieldKind::Words: return "comma-separated words";
    case em_FieldKind::Mac: return "MAC address";
    case em_FieldKind::NamedIndex: return "name, index or name#index";
    case em_FieldKind::Time: return "YYYY-MM-DDTHH:MM:SS";
    case em_FieldKind::UdpAddress: return "a.b.c.d:port";
    case em_FieldKind::ConnIfIndex: return "interface:connection";
    case em_FieldKind::IntList: return "comma-separated integers";
    case em_FieldKind::UIntList: return "comma-separated unsigned integers";
    case em_FieldKind::EnumList: return "comma-separated enumeration tokens";
    case em_FieldKind::TextList: return "comma-separated texts";
    case em_FieldKind::NamedIndexList: return "comma-separated names or indexes";
  }
  return "?";
}

std::string ops_of(uint8_t flags) {
  std::string out;
  const std::pair<uint8_t, const char*> ops[] = {
      {em_OpGet, "get"}, {em_OpNext, "next"}, {em_OpCreate, "create"}, {em_OpModify, "modify"}, {em_OpRemove, "remove"}};
  for (const auto& [bit, name] : ops)
    if (flags & bit) out += (out.empty() ? "" : " ") + std::string(name);
  return out.empty() ? "-" : out;
}

const em_FieldMeta* field(const em_TableMeta& t, const std::string& name) {
  for (uint32_t i = 0; i < t.fieldCount; ++i)
    if (name == t.fields[i].name) return &t.fields[i];
  return nullptr;
}

std::string row_text(const em_TableMeta& t, const peers::MgmtAnswer& a) { return console_row(t, a.entries) + "\n"; }

std::vector<uint8_t> word(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

std::string message_text(const em_TableMeta& t, uint32_t n) {
  return n >= 1 && n <= t.messageCount ? std::string(t.messages[n - 1].text) : "message " + std::to_string(n);
}

std::string question_text(const em_TableMeta& t, const peers::MgmtQuestion& q) {
  if (!q.prompt.empty()) return q.prompt;
  bool yesNo = (q.flags & peers::MgmtQuestion::kYes) && (q.flags & peers::MgmtQuestion::kNo);
  return message_text(t, q.message_id) + (yesNo ? " (yes/no)" : "");
}

// A done operation, with the table's message when it gave one.
std::string done_text(const em_TableMeta& t, const peers::MgmtAnswer& a) {
  if (const smfw::Entry* m = a.find(smfw::kMessageTag); m && m->value.size() == 4) {
    uint32_t n = ose::wire::get32(m->value.data(), 0);
    if (n >= 1 && n <= t.messageCount) return std::string("ok: ") + t.messages[n - 1].text + "\n";
  }
  return "ok\n";
}

std::string error_text(const em_TableMeta& t, const peers::MgmtAnswer& a) {
  std::ostringstream o;
  o << "error " << a.error << ": " << console_error_text(a.error);
  std::string fields;
  for (const smfw::Entry& e : a.entries) {
    if (e.tag == smfw::kMessageTag && e.value.size() == 4) {
      o << ": " << message_text(t, ose::wire::get32(e.value.data(), 0));
    } else if (e.tag == smfw::kFieldErrorTag && e.value.size() == 4) {
      uint32_t n = ose::wire::get32(e.value.data(), 0);
      fields += (fields.empty() ? "" : ", ") + (n < t.fieldCount ? std::string(t.fields[n].name) : std::to_string(n));
    }
  }
  if (!fields.empty()) o << " (in " << fields << ")";
  o << "\n";
  return o.str();
}

const char kHelp[] =
    "tables                           list the tables\n"
    "fields <table>                   list a table's fields\n"
    "get <table> <key>=<value>...     show one row\n"
    "next <table> [<key>=<value>...]  show the row after the key (the first without one)\n"
    "walk <table>                     show every row\n"
    "create <table> <field>=<value>...\n"
    "modify <table> <field>=<value>...\n"
    "remove <table> <key>=<value>...\n"
    "quit                             end the console\n";

}  // namespace

Console::Console(peers::MgmtApp& app, std::vector<const em_DocumentMeta*> documents)
    : app_(app), docs_(std::move(documents)) {}

void Console::add_command(const std::string& name, const std::string& help, Command run) {
  commands_[name] = {help, std::move(run)};
}

const em_TableMeta* Console::table(const std::string& name) const {
  for (const em_DocumentMeta* d : docs_)
    for (uint32_t i = 0; i < d->tableCount; ++i)
      if (name == d->tables[i].name) return &d->tables[i];
  return nullptr;
}

std::string Console::listTables() const {
  std::ostringstream o;
  for (const em_DocumentMeta* d : docs_)
    for (uint32_t i = 0; i < d->tableCount; ++i) {
      const em_TableMeta& t = d->tables[i];
      o << t.name << "  (" << ops_of(t.props->flags) << ")  " << t.description << "\n";
    }
  return o.str();
}

std::string Console::listFields(const em_TableMeta& t) const {
  std::ostringstream o;
  static const char* uses[] = {"key", "read", "write"};
  for (uint32_t i = 0; i < t.fieldCount; ++i) {
    const em_FieldMeta& f = t.fields[i];
    o << f.name << "  " << uses[f.use < 3 ? f.use : 1] << "  " << kind_name(f.kind);
    if (f.enumeration) {
      o << ":";
      for (uint32_t n = 0; n < f.enumeration->count; ++n) o << " " << f.enumeration->values[n].token;
    }
    if (f.description && *f.description) o << "  " << f.description;
    o << "\n";
  }
  return o.str();
}

std::string console_row(const em_TableMeta& t, const std::vector<peers::smfw::Entry>& entries) {
  std::string out = t.name;
  for (const smfw::Entry& e : entries)
    if (e.tag >= smfw::kFieldTag && e.tag < smfw::kFieldTag + t.fieldCount) {
      const em_FieldMeta& f = t.fields[e.tag - smfw::kFieldTag];
      out += " " + std::string(f.name) + "=" + console_format(f, e.value);
    }
  return out;
}

std::string console_fields(const em_TableMeta& t, const std::vector<std::string>& args, size_t first, bool keysOnly,
                           bool allKeys, std::vector<peers::smfw::Entry>* out) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> fields;
  for (size_t i = first; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) return "expected <field>=<value>, not '" + args[i] + "'\n";
    std::string name = args[i].substr(0, eq), value = args[i].substr(eq + 1);
    const em_FieldMeta* f = field(t, name);
    if (!f) return "unknown field '" + name + "' in table " + t.name + "\n";
    if (keysOnly && f->use != em_UseKey) return "'" + name + "' is not a key field of " + t.name + "\n";
    std::vector<uint8_t> v;
    if (!console_encode(*f, value, &v))
      return "bad value '" + value + "' for " + name + " (" + kind_name(f->kind) + ")\n";
    bool replaced = false;
    for (auto& [tag, bytes] : fields)
      if (tag == f->tag) {
        bytes = v;
        replaced = true;
      }
    if (!replaced) fields.push_back({f->tag, v});
  }
  // Every key travels; a next without one starts below the lowest row.
  for (uint32_t k = 0; k < t.props->keyCount; ++k) {
    if (std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == t.fields[k].tag; })) continue;
    if (allKeys) return "missing key field '" + std::string(t.fields[k].name) + "'\n";
    fields.push_back({t.fields[k].tag, console_lowest(t.fields[k])});
  }
  std::sort(fields.begin(), fields.end());
  // Receivers read the fields in ascending tag order.
  for (auto& [tag, v] : fields) out->push_back({tag, v});
  return "";
}

bool console_parse_row(const std::vector<const em_DocumentMeta*>& docs, const std::string& line, std::string* table,
                       std::vector<peers::smfw::Entry>* row, std::string* why) {
  std::vector<std::string> words;
  if (!console_split(line, &words)) {
    *why = "a quote is left open";
    return false;
  }
  const em_TableMeta* t = nullptr;
  for (const em_DocumentMeta* d : docs)
    for (uint32_t i = 0; i < d->tableCount && !t && !words.empty(); ++i)
      if (words[0] == d->tables[i].name) t = &d->tables[i];
  if (!t) {
    *why = words.empty() ? "no table" : "unknown table '" + words[0] + "'";
    return false;
  }
  row->clear();
  *why = console_fields(*t, words, 1, false, true, row);
  while (!why->empty() && why->back() == '\n') why->pop_back();
  *table = t->name;
  return why->empty();
}

std::string Console::request(ose::SIGSELECT op, const em_TableMeta& t, const std::vector<std::string>& args,
                             size_t first, bool keysOnly) {
  peers::MgmtRequest r;
  r.op = op;
  r.table = t.name;
  // A person is at the console: tables may ask and may report as they go.
  r.flags = smfw::kInteractive | smfw::kPushWanted;
  std::string bad = console_fields(t, args, first, keysOnly, op != smfw::kNext, &r.fields);
  if (!bad.empty()) return bad;
  return perform(t, r);
}

std::string Console::perform(const em_TableMeta& t, const peers::MgmtRequest& r) {
  auto a = app_.request(r, kAnswerWait);
  if (!a) return "no answer from the broker\n";
  if (a->error == kPushFollows || a->error == kPushElsewhere) return pushed(t);
  if (std::optional<peers::MgmtQuestion> q = a->question()) {
    if (q->rejected()) return "rejected: " + message_text(t, q->message_id) + " (reason " + std::to_string(q->reason) + ")\n";
    if (q->answered()) return "not done: the answer was not taken\n";
    std::string text = question_text(t, *q);
    pending_ = Pending{&t, r, std::move(*q)};
    return "question: " + text + "\n";
  }
  if (a->error != 0) return error_text(t, *a);
  if (r.op == smfw::kGet || r.op == smfw::kNext) return row_text(t, *a);
  return done_text(t, *a);
}

// The lines as they come, then the final result.
std::string Console::pushed(const em_TableMeta& t) {
  std::string out;
  for (;;) {
    std::optional<peers::PushLine> line = app_.take_push(kPushWait);
    if (!line) return out + "the pushed lines stopped before the end\n";
    std::string text = line->text.empty() ? "" : line->text + "\n";
    if (line->final) {
      peers::MgmtAnswer result;
      result.error = line->error;
      if (line->message_id) result.entries.push_back({smfw::kMessageTag, word(line->message_id)});
      return out + text + (result.error ? error_text(t, result) : done_text(t, result));
    }
    if (print_)
      print_(text);
    else
      out += text;
  }
}

std::string Console::answerQuestion(const std::string& line) {
  Pending p = std::move(*pending_);
  pending_.reset();
  if (line.empty()) return "not done: no answer\n";
  peers::MgmtApp::answer_question(p.request, p.question, line);
  std::string out = perform(*p.table, p.request);
  for (smfw::Entry& e : p.request.fields)  // the answer may be a password
    if (e.tag == peers::MgmtQuestion::kTag) std::fill(e.value.begin(), e.value.end(), 0);
  return out;
}

std::string Console::walk(const em_TableMeta& t) {
  std::string out;
  peers::MgmtRequest r{.op = smfw::kNext, .table = t.name};
  for (uint32_t k = 0; k < t.props->keyCount; ++k) r.fields.push_back({t.fields[k].tag, console_lowest(t.fields[k])});
  for (int n = 0; n < kWalkLimit; ++n) {
    auto a = app_.request(r, kAnswerWait);
    if (!a) return out + "no answer from the broker\n";
    if (a->error == 37) return out.empty() ? "no rows\n" : out;
    if (a->error != 0) return out + error_text(t, *a);
    out += row_text(t, *a);
    // The next step starts after this row's keys.
    r.fields.clear();
    for (const smfw::Entry& e : a->entries)
      if (e.tag >= smfw::kFieldTag && e.tag < smfw::kFieldTag + t.props->keyCount) r.fields.push_back(e);
    if (r.fields.empty()) return out;  // a table without keys has one row
  }
  return out;
}

std::string Console::execute(const std::string& line) {
  if (pending_) return answerQuestion(line);
  std::vector<std::string> w;
  if (!console_split(line, &w)) return "unbalanced quotes\n";
  if (w.empty()) return "";
  const std::string& cmd = w[0];
  if (cmd == "quit" || cmd == "exit") {
    done_ = true;
    return "";
  }
  if (cmd == "help" || cmd == "?") {
    std::string help = kHelp;
    for (const auto& [name, c] : commands_) help += c.first + "\n";
    return help;
  }
  if (auto c = commands_.find(cmd); c != commands_.end())
    return c->second.second(std::vector<std::string>(w.begin() + 1, w.end()));
  if (cmd == "tables") return listTables();
  static const std::pair<const char*, ose::SIGSELECT> ops[] = {
      {"get", smfw::kGet}, {"next", smfw::kNext}, {"create", smfw::kCreate},
      {"modify", smfw::kModify}, {"remove", smfw::kDelete}};
  bool known = cmd == "fields" || cmd == "walk";
  for (const auto& [name, op] : ops) known |= cmd == name;
  if (!known) return "unknown command '" + cmd + "' (try help)\n";
  if (w.size() < 2) return cmd + ": which table?\n";
  const em_TableMeta* t = table(w[1]);
  if (!t) return "unknown table '" + w[1] + "'\n";
  if (cmd == "fields") return listFields(*t);
  if (cmd == "walk") return w.size() > 2 ? "walk takes only a table\n" : walk(*t);
  for (const auto& [name, op] : ops)
    if (cmd == name) return request(op, *t, w, 2, op == smfw::kGet || op == smfw::kNext || op == smfw::kDelete);
  return "";
}

std::vector<std::string> Console::complete(const std::string& before, const std::string& prefix) const {
  std::vector<std::string> w, out;
  console_split(before, &w);
  auto add = [&](const std::string& s) {
    if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
  };
  if (w.empty()) {
    for (const char* c : {"tables", "fields", "get", "next", "walk", "create", "modify", "remove", "help", "quit"}) add(c);
    for (const auto& [name, c] : commands_) add(name);
  } else if (w.size() == 1) {
    for (const em_DocumentMeta* d : docs_)
      for (uint32_t i = 0; i < d->tableCount; ++i) add(d->tables[i].name);
  } else if (const em_TableMeta* t = table(w[1])) {
    size_t eq = prefix.find('=');
    if (eq == std::string::npos) {
      for (uint32_t i = 0; i < t->fieldCount; ++i) add(std::string(t->fields[i].name) + "=");
    } else if (const em_FieldMeta* f = field(*t, prefix.substr(0, eq)); f && f->enumeration) {
      for (uint32_t n = 0; n < f->enumeration->count; ++n)
        add(prefix.substr(0, eq + 1) + f->enumeration->values[n].token);
    } else if (f && f->kind == em_FieldKind::Bool) {
      add(prefix.substr(0, eq + 1) + "true");
      add(prefix.substr(0, eq + 1) + "false");
    }
  }
  return out;
}

std::string console_layers(const peers::LayerMgr& mgr, const std::vector<std::string>& args) {
  if (!args.empty()) return "layers takes no arguments\n";
  std::string view = mgr.show();
  return view.empty() ? "no layer has reported its state\n" : view;
}
