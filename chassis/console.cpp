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
constexpr uint32_t kPushFollows = 4, kPushElsewhere = 5;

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

using Entries = std::vector<smfw::Entry>;

std::string question_text(const em_TableMeta& t, const peers::MgmtQuestion& q) {
  if (!q.prompt.empty()) return q.prompt;
  bool yesNo = (q.flags & peers::MgmtQuestion::kYes) && (q.flags & peers::MgmtQuestion::kNo);
  return console_message(t, q.message_id) + (yesNo ? " (yes/no)" : "");
}

// A done operation, with the table's message when it gave one.
std::string done_text(const em_TableMeta& t, const peers::MgmtAnswer& a, const Entries& asked = {}) {
  if (const smfw::Entry* m = a.find(smfw::kMessageTag); m && m->value.size() == 4) {
    uint32_t n = ose::wire::get32(m->value.data(), 0);
    if (n >= 1 && n <= t.messageCount) return "ok: " + console_message(t, n, a.entries, asked) + "\n";
  }
  return "ok\n";
}

std::string error_text(const em_TableMeta& t, const peers::MgmtAnswer& a, const Entries& asked = {}) {
  std::ostringstream o;
  o << "error " << a.error << ": " << console_error_text(a.error);
  // The row that is not there, by its key.
  if (a.error == 37) {
    Entries key;
    for (const smfw::Entry& e : asked)
      if (e.tag >= smfw::kFieldTag && e.tag < smfw::kFieldTag + t.props->keyCount) key.push_back(e);
    if (!key.empty()) o << ": " << console_row(t, key);
  }
  std::string fields;
  for (const smfw::Entry& e : a.entries) {
    if (e.tag == smfw::kMessageTag && e.value.size() == 4) {
      o << ": " << console_message(t, ose::wire::get32(e.value.data(), 0), a.entries, asked);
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
    o << f.name << "  " << uses[f.use < 3 ? f.use : 1] << "  " << console_kind(f);
    if (f.description && *f.description) o << "  " << f.description;
    o << "\n";
  }
  return o.str();
}

std::string console_fields(const em_TableMeta& t, ose::SIGSELECT op, const std::vector<std::string>& args,
                           size_t first, std::vector<peers::smfw::Entry>* out, bool stored) {
  bool keysOnly = op == smfw::kGet || op == smfw::kNext || op == smfw::kDelete;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> fields;
  for (size_t i = first; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) return "expected <field>=<value>, not '" + console_escape(args[i]) + "'\n";
    std::string name = args[i].substr(0, eq), value = args[i].substr(eq + 1);
    const em_FieldMeta* f = field(t, name);
    if (!f) return "unknown field '" + console_escape(name) + "' in table " + t.name + "\n";
    if (keysOnly && f->use != em_UseKey) return "'" + name + "' is not a key field of " + t.name + "\n";
    if (!keysOnly && !stored && f->use == em_UseRead) return "'" + name + "' is read-only in " + t.name + "\n";
    // At the console an interface index also takes its layer's name; the row carries the number.
    uint32_t index;
    if (!stored && f->schemaType && (!strcmp(f->schemaType, "ifIndex") || !strcmp(f->schemaType, "vRouterIfIndex")) &&
        console_layer_index(value, &index))
      value = f->kind == em_FieldKind::Int ? std::to_string(static_cast<int32_t>(index)) : std::to_string(index);
    std::vector<uint8_t> v;
    // A stored row goes to its table as it was written: the table says what is wrong with it.
    if (!console_encode(*f, value, &v) || (!stored && !console_in_range(*f, v)))
      return "bad value '" + console_escape(value) + "' for " + name + " (" + console_kind(*f) + ")\n";
    if (op == smfw::kCreate && f->use == em_UseKey && value.empty())
      return "'" + name + "' is a key of " + t.name + ": it cannot be empty\n";
    if (std::any_of(fields.begin(), fields.end(), [&](const auto& g) { return g.first == f->tag; }))
      return "'" + name + "' is given twice\n";
    fields.push_back({f->tag, v});
  }
  // Every key travels; a next without one starts below the lowest row.
  for (uint32_t k = 0; k < t.props->keyCount; ++k) {
    if (std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == t.fields[k].tag; })) continue;
    if (op != smfw::kNext) return "missing key field '" + std::string(t.fields[k].name) + "'\n";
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
    *why = words.empty() ? "no table" : "unknown table '" + console_escape(words[0]) + "'";
    return false;
  }
  row->clear();
  *why = console_fields(*t, smfw::kCreate, words, 1, row, true);
  while (!why->empty() && why->back() == '\n') why->pop_back();
  *table = t->name;
  return why->empty();
}

// A LAG's interface index by its own name, as its status row gives it: the
// rows are walked, as a name alone is no key of them.
std::optional<uint32_t> Console::lagByName(const std::string& name) {
  const em_TableMeta* status = table("lagStatus");
  const em_FieldMeta* index = status ? field(*status, "lagIfIndex") : nullptr;
  if (!index || !status->fieldCount || status->fields[0].kind != em_FieldKind::NamedIndex) return std::nullopt;
  const em_FieldMeta& key = status->fields[0];
  peers::MgmtRequest r{.op = smfw::kNext, .table = status->name};
  r.fields.push_back({key.tag, console_lowest(key)});
  for (size_t rows = 0; rows < 4096; ++rows) {
    auto a = app_.request(r, kAnswerWait);
    if (!a || a->error) return std::nullopt;
    const smfw::Entry* k = a->find(key.tag);
    const smfw::Entry* e = a->find(index->tag);
    if (!k || k->value.size() < 5 || k->value == r.fields[0].value) return std::nullopt;
    std::string text(k->value.begin() + 4, std::find(k->value.begin() + 4, k->value.end(), uint8_t{0}));
    if (text == name && e && e->value.size() == 4) return ose::wire::get32(e->value.data(), 0);
    r.fields = {*k};
  }
  return std::nullopt;
}

std::string Console::resolveNames(const em_TableMeta& t, std::vector<std::string>& args, size_t first) {
  constexpr uint32_t kEth = 8, kLag = 6, kLags = 256;
  for (size_t i = first; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    const em_FieldMeta* f = eq == std::string::npos ? nullptr : field(t, args[i].substr(0, eq));
    if (!f || !console_interface_field(*f) || (f->kind != em_FieldKind::Int && f->kind != em_FieldKind::UInt))
      continue;
    std::string value = args[i].substr(eq + 1);
    std::vector<uint8_t> number;
    if (value.empty() || console_encode(*f, value, &number)) continue;  // an index as it is
    std::optional<uint32_t> index;
    uint32_t named = 0;
    if (console_layer_index(value, &named)) {
      // A port is one of the board's; the other layers may be made later.
      bool port = named >> 28 == kEth && (named & 0x00FF0000);
      if (port && interfaces_) {
        std::vector<Interface> known = interfaces_();
        if (std::none_of(known.begin(), known.end(), [&](const Interface& k) { return k.index == named; }))
          return "no such port '" + console_escape(value) + "' for " + f->name + "\n";
      }
      index = named;
    } else if (size_t hash = value.rfind('#'); hash != std::string::npos && hash > 0) {
      // A LAG's own name with its number: the LAG of that id.
      uint32_t id = 0;
      std::string digits = value.substr(hash + 1);
      if (!digits.empty() && digits.size() <= 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        id = static_cast<uint32_t>(std::stoul(digits));
      if (id >= 1 && id <= kLags) index = kLag << 28 | id << 16;
    } else {
      index = lagByName(value);
    }
    if (!index)
      return "no such interface '" + console_escape(value) + "' for " + f->name + " (" + console_kind(*f) + ")\n";
    args[i] = args[i].substr(0, eq + 1) +
              (f->kind == em_FieldKind::Int ? std::to_string(static_cast<int32_t>(*index)) : std::to_string(*index));
  }
  return "";
}

std::string Console::request(ose::SIGSELECT op, const em_TableMeta& t, const std::vector<std::string>& given,
                             size_t first) {
  peers::MgmtRequest r;
  r.op = op;
  r.table = t.name;
  r.sub_realm = subRealm_;
  // A person is at the console: tables may ask and may report as they go.
  r.flags = smfw::kInteractive | smfw::kPushWanted;
  std::vector<std::string> args = given;
  std::string bad = resolveNames(t, args, first);
  if (bad.empty()) bad = console_fields(t, op, args, first, &r.fields);
  if (!bad.empty()) return fail(bad);
  return perform(t, r);
}

std::string Console::perform(const em_TableMeta& t, const peers::MgmtRequest& r) {
  auto a = app_.request(r, kAnswerWait);
  if (!a) return fail("no answer from the broker\n");
  if (a->error == kPushFollows || a->error == kPushElsewhere) return pushed(t, r.fields);
  if (std::optional<peers::MgmtQuestion> q = a->question()) {
    if (q->rejected())
      return fail("rejected: " + console_message(t, q->message_id, a->entries, r.fields) + " (reason " +
                  std::to_string(q->reason) + ")\n");
    if (q->answered()) return fail("not done: the answer was not taken\n");
    std::string text = question_text(t, *q);
    pending_ = Pending{&t, r, std::move(*q)};
    return "question: " + text + "\n";
  }
  if (a->error != 0) return fail(error_text(t, *a, r.fields));
  if (r.op == smfw::kGet || r.op == smfw::kNext) return row_text(t, *a);
  return done_text(t, *a, r.fields);
}

// The lines as they come, then the final result.
std::string Console::pushed(const em_TableMeta& t, const std::vector<smfw::Entry>& asked) {
  std::string out;
  for (;;) {
    std::optional<peers::PushLine> line = app_.take_push(kPushWait);
    if (!line) return out + fail("the pushed lines stopped before the end\n");
    std::string text = line->text.empty() ? "" : line->text + "\n";
    if (line->final) {
      peers::MgmtAnswer result;
      result.error = line->error;
      if (line->message_id) result.entries.push_back({smfw::kMessageTag, word(line->message_id)});
      return out + text + (result.error ? fail(error_text(t, result, asked)) : done_text(t, result, asked));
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
  if (line.empty()) return fail("not done: no answer\n");
  peers::MgmtApp::answer_question(p.request, p.question, line);
  std::string out = perform(*p.table, p.request);
  for (smfw::Entry& e : p.request.fields)  // the answer may be a password
    if (e.tag == peers::MgmtQuestion::kTag) std::fill(e.value.begin(), e.value.end(), 0);
  return out;
}

// Each row as it comes, however many there are.
std::string Console::walk(const em_TableMeta& t) {
  std::string out;
  bool any = false;
  peers::MgmtRequest r{.op = smfw::kNext, .table = t.name, .sub_realm = subRealm_};
  for (uint32_t k = 0; k < t.props->keyCount; ++k) r.fields.push_back({t.fields[k].tag, console_lowest(t.fields[k])});
  for (;;) {
    auto a = app_.request(r, kAnswerWait);
    if (!a) return out + fail("no answer from the broker\n");
    if (a->error == 37) return any ? out : "no rows\n";
    if (a->error != 0) return out + fail(error_text(t, *a));
    any = true;
    if (print_)
      print_(row_text(t, *a));
    else
      out += row_text(t, *a);
    // The next step starts after this row's keys.
    std::vector<smfw::Entry> keys;
    for (const smfw::Entry& e : a->entries)
      if (e.tag >= smfw::kFieldTag && e.tag < smfw::kFieldTag + t.props->keyCount) keys.push_back(e);
    if (keys.empty()) return out;  // a table without keys has one row
    auto same = [](const smfw::Entry& x, const smfw::Entry& y) { return x.tag == y.tag && x.value == y.value; };
    if (std::equal(keys.begin(), keys.end(), r.fields.begin(), r.fields.end(), same))
      return out + fail("the table answered the same row again; the walk stops\n");
    r.fields = std::move(keys);
  }
}

namespace {

// The table commands and what they do with the words after the table.
struct TableCommand {
  const char* name;
  ose::SIGSELECT op;  // 0: the command takes the table alone
};
constexpr TableCommand kTableCommands[] = {{"fields", 0},          {"walk", 0},
                                           {"get", smfw::kGet},     {"next", smfw::kNext},
                                           {"create", smfw::kCreate}, {"modify", smfw::kModify},
                                           {"remove", smfw::kDelete}};
// The commands that take no words.
constexpr const char* kBareCommands[] = {"tables", "help", "quit", "exit"};

const TableCommand* table_command(const std::string& name) {
  for (const TableCommand& c : kTableCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

std::string Console::execute(const std::string& line) {
  failed_ = false;
  if (pending_) return answerQuestion(line);
  std::vector<std::string> w;
  if (!console_split(line, &w)) return fail("unbalanced quotes\n");
  if (w.empty()) return "";
  const std::string& cmd = w[0];
  if (std::find(std::begin(kBareCommands), std::end(kBareCommands), cmd) != std::end(kBareCommands) && w.size() > 1)
    return fail(cmd + " takes no arguments\n");
  if (cmd == "quit" || cmd == "exit") {
    done_ = true;
    return "";
  }
  if (cmd == "help" || cmd == "?") {
    std::string help = kHelp;
    for (const auto& [name, c] : commands_) help += c.first + "\n";
    return help;
  }
  if (auto c = commands_.find(cmd); c != commands_.end()) {
    Reply reply = c->second.second(std::vector<std::string>(w.begin() + 1, w.end()));
    return reply.ok ? reply.text : fail(reply.text);
  }
  if (cmd == "tables") return listTables();
  const TableCommand* tc = table_command(cmd);
  if (!tc) return fail("unknown command '" + console_escape(cmd) + "' (try help)\n");
  if (w.size() < 2) return fail(cmd + ": which table?\n");
  const em_TableMeta* t = table(w[1]);
  if (!t) return fail("unknown table '" + console_escape(w[1]) + "'\n");
  if (!tc->op && w.size() > 2) return fail(cmd + " takes only a table\n");
  if (cmd == "fields") return listFields(*t);
  if (cmd == "walk") return walk(*t);
  return request(tc->op, *t, w, 2);
}

std::vector<const em_FieldMeta*> Console::fieldsAfter(const std::vector<std::string>& w, bool* canEnd) const {
  std::vector<const em_FieldMeta*> out;
  *canEnd = false;
  const TableCommand* tc = w.size() >= 2 ? table_command(w[0]) : nullptr;
  const em_TableMeta* t = tc ? table(w[1]) : nullptr;
  if (!t) return out;
  *canEnd = true;
  if (!tc->op) return out;
  bool keysOnly = tc->op == smfw::kGet || tc->op == smfw::kNext || tc->op == smfw::kDelete;
  for (uint32_t i = 0; i < t->fieldCount; ++i) {
    const em_FieldMeta& f = t->fields[i];
    std::string given = std::string(f.name) + "=";
    bool there = std::any_of(w.begin() + 2, w.end(), [&](const std::string& x) { return x.rfind(given, 0) == 0; });
    if (!there && f.use == em_UseKey && tc->op != smfw::kNext) *canEnd = false;
    if (there || (keysOnly && f.use != em_UseKey) || (!keysOnly && f.use == em_UseRead)) continue;
    out.push_back(&f);
  }
  return out;
}

std::vector<std::string> Console::complete(const std::string& before, const std::string& prefix) const {
  std::vector<std::string> w, out;
  console_split(before, &w);
  auto add = [&](const std::string& s) {
    if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
  };
  if (w.empty()) {
    for (const TableCommand& c : kTableCommands) add(c.name);
    for (const char* c : kBareCommands) add(c);
    for (const auto& [name, c] : commands_) add(name);
  } else if (w.size() == 1) {
    if (table_command(w[0]))
      for (const em_DocumentMeta* d : docs_)
        for (uint32_t i = 0; i < d->tableCount; ++i) add(d->tables[i].name);
  } else {
    bool canEnd;
    std::vector<const em_FieldMeta*> fields = fieldsAfter(w, &canEnd);
    size_t eq = prefix.find('=');
    if (eq == std::string::npos) {
      for (const em_FieldMeta* f : fields) add(std::string(f->name) + "=");
    } else {
      std::string name = prefix.substr(0, eq + 1);
      for (const em_FieldMeta* f : fields) {
        if (name != std::string(f->name) + "=") continue;
        if (f->enumeration && f->kind == em_FieldKind::Enum)
          for (uint32_t n = 0; n < f->enumeration->count; ++n) add(name + f->enumeration->values[n].token);
        if (f->kind == em_FieldKind::Bool) {
          add(name + "true");
          add(name + "false");
        }
        if (console_interface_field(*f) && interfaces_)
          for (const Interface& i : interfaces_()) add(name + i.name);
      }
    }
  }
  return out;
}

std::string Console::choices(const std::string& before, const std::string& prefix) const {
  std::vector<std::string> w;
  console_split(before, &w);
  std::string out;
  auto line = [&](const std::string& word, const std::string& what) {
    if (word.compare(0, prefix.size(), prefix) == 0) out += word + (what.empty() ? "" : "  " + what) + "\n";
  };
  if (w.empty()) {
    // The command's line of the help text, without its name.
    std::string help = kHelp;
    for (const auto& [name, c] : commands_) help += c.first + "\n";
    for (const std::string& c : complete(before, prefix)) {
      std::string what;
      for (size_t at = 0; at < help.size();) {
        size_t end = help.find('\n', at);
        std::string l = help.substr(at, end - at);
        if (l.rfind(c + " ", 0) == 0 || l == c) {
          what = l.substr(c.size());
          what.erase(0, what.find_first_not_of(' '));
          break;
        }
        at = end + 1;
      }
      line(c, what);
    }
    return out;
  }
  if (w.size() == 1) {
    if (table_command(w[0])) {
      for (const em_DocumentMeta* d : docs_)
        for (uint32_t i = 0; i < d->tableCount; ++i) line(d->tables[i].name, d->tables[i].description);
    } else if (prefix.empty()) {
      out = "<Enter>\n";
    }
    return out;
  }
  bool canEnd;
  std::vector<const em_FieldMeta*> fields = fieldsAfter(w, &canEnd);
  size_t eq = prefix.find('=');
  for (const em_FieldMeta* f : fields) {
    std::string name = std::string(f->name) + "=";
    if (eq == std::string::npos) {
      line(name, console_kind(*f) + (f->description && *f->description ? "  " + std::string(f->description) : ""));
    } else if (prefix.compare(0, eq + 1, name) == 0) {
      if (f->enumeration && f->kind == em_FieldKind::Enum) {
        for (uint32_t n = 0; n < f->enumeration->count; ++n) {
          const em_EnumValue& v = f->enumeration->values[n];
          line(name + v.token, v.description ? v.description : "");
        }
      } else if (f->kind == em_FieldKind::Bool) {
        line(name + "true", "");
        line(name + "false", "");
      } else {
        out += name + "<" + console_kind(*f) + ">\n";
      }
    }
  }
  if (canEnd && prefix.empty()) out += "<Enter>\n";
  return out;
}

Console::Reply console_layers(const peers::LayerMgr& mgr, const std::vector<std::string>& args) {
  if (!args.empty()) return {"layers takes no arguments\n", false};
  std::string view = mgr.show();
  return view.empty() ? "no layer has reported its state\n" : view;
}
