// The management console: a line-oriented grammar over the broker, spoken by
// an operator at a terminal or by a script on standard input.
//
//   tables                         the tables and what they allow
//   fields <table>                 their fields, kinds and enumerations
//   get <table> <key>=<value>...   one row
//   next <table> [<key>=<value>...] the row after the given keys (the first without)
//   walk <table>                   every row, in order
//   create|modify <table> <field>=<value>...
//   remove <table> <key>=<value>...
//   help, quit
//   and the board's own commands (add_command)
//
// A table may answer with lines as it goes (push messages), which the console
// shows as they come, or ask a question, whose answer is the next line.
//
// Rows are printed in the same words, "<table> <field>=<value> ...", so that a
// row read back can be written again; values use the fields' text forms
// (enumeration tokens, true/false, 0x... for hexadecimal fields, quotes around
// text with spaces).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "embmgt/em_meta.h"
#include "peers/layer_mgr.h"
#include "peers/mgmt_app.h"

class Console {
 public:
  Console(peers::MgmtApp& app, std::vector<const em_DocumentMeta*> documents);

  // Runs one command line; the answer in words, each line ending in '\n'.
  // While a question is open, the line is its answer (an empty one leaves
  // the operation undone).
  std::string execute(const std::string& line);
  // Whether the last line was refused or its operation not done (a question
  // asked is no failure: its answer decides).
  bool failed() const { return failed_; }
  bool done() const { return done_; }
  // A question is open: the next line is its answer.
  bool asking() const { return pending_.has_value(); }
  // What to show before the next line: the command prompt, or the answer's.
  const char* prompt() const { return pending_ ? "answer> " : "smf> "; }
  // The open question asks for a secret (the export password): its answer is
  // neither echoed nor kept in the history.
  bool secret() const { return pending_ && !pending_->question.prompt.empty(); }
  // Where lines that a table pushes go as they come; without one they are
  // part of the command's answer.
  void set_printer(std::function<void(const std::string&)> print) { print_ = std::move(print); }
  // The sub-realm the table commands address (bits 15-8 the virtual switch):
  // a virtual switch's tables answer only there. 0 at start.
  void set_sub_realm(uint32_t sub_realm) { subRealm_ = sub_realm; }
  uint32_t sub_realm() const { return subRealm_; }

  // What a command of the board answers, and whether it did what was asked.
  struct Reply {
    Reply(std::string t, bool good = true) : text(std::move(t)), ok(good) {}
    Reply(const char* t, bool good = true) : text(t), ok(good) {}
    std::string text;
    bool ok;
  };
  // A command of the board outside the tables: its words after the name give
  // its answer. `help` is its line of the help text.
  using Command = std::function<Reply(const std::vector<std::string>& args)>;
  void add_command(const std::string& name, const std::string& help, Command run);

  // The board's interfaces by name (its ports and the layers that reported),
  // which Tab offers for an interface field and against which a port's name
  // is checked.
  struct Interface {
    std::string name;
    uint32_t index;
  };
  void set_interfaces(std::function<std::vector<Interface>()> list) { interfaces_ = std::move(list); }

  // Completion: the words that may follow `before` and begin with `prefix`.
  std::vector<std::string> complete(const std::string& before, const std::string& prefix) const;
  // What may come at that position, one line each with what it is; "<Enter>"
  // when the command may end there.
  std::string choices(const std::string& before, const std::string& prefix) const;

 private:
  const em_TableMeta* table(const std::string& name) const;
  std::string request(ose::SIGSELECT op, const em_TableMeta& t, const std::vector<std::string>& args, size_t first);
  std::string perform(const em_TableMeta& t, const peers::MgmtRequest& r);
  // The lines a table pushes, then its result; `asked` the request's fields.
  std::string pushed(const em_TableMeta& t, const std::vector<peers::smfw::Entry>& asked);
  std::string answerQuestion(const std::string& line);
  std::string walk(const em_TableMeta& t);
  // The interface fields' names in words[first...] as their indexes; the
  // fault when one names no interface of the board.
  std::string resolveNames(const em_TableMeta& t, std::vector<std::string>& words, size_t first);
  std::optional<uint32_t> lagByName(const std::string& name);
  std::string listTables() const;
  std::string listFields(const em_TableMeta& t) const;
  std::string fail(std::string text) {
    failed_ = true;
    return text;
  }
  // The fields a table command may still take after `words` (the command,
  // the table and fields given); whether it may end there.
  std::vector<const em_FieldMeta*> fieldsAfter(const std::vector<std::string>& words, bool* canEnd) const;

  peers::MgmtApp& app_;
  std::vector<const em_DocumentMeta*> docs_;
  bool done_ = false;
  bool failed_ = false;
  uint32_t subRealm_ = 0;
  std::map<std::string, std::pair<std::string, Command>> commands_;
  struct Pending {
    const em_TableMeta* table;
    peers::MgmtRequest request;  // sent again with the answer
    peers::MgmtQuestion question;
  };
  std::optional<Pending> pending_;
  std::function<void(const std::string&)> print_;
  std::function<std::vector<Interface>()> interfaces_;
};

// Splits a line into words; double quotes group, and inside them \" \\ \t \n
// \r and \xNN escape. False when a quote is left open.
bool console_split(const std::string& line, std::vector<std::string>* words);
// A field's value between its text form and its TLV value: numbers are
// decimal unless written 0x..., an enumeration takes its tokens (or their
// numbers), a text holds no NUL.
bool console_encode(const em_FieldMeta& f, const std::string& text, std::vector<uint8_t>* value);
// A layer's or interface's name as the layers write it (eth.2.5, vlan.10,
// vlan.10.2 for its downlink 2, ethMgmt.2, loopback) to its interface index;
// false for any other text.
bool console_layer_index(const std::string& name, uint32_t* index);
// A field's kind in words with what it allows: the tokens or the range.
std::string console_kind(const em_FieldMeta& f);
// Text for a terminal: control bytes as \t \n \r or \xNN.
std::string console_escape(const std::string& text);
// The lowest value of a field's kind, from which a walk starts.
std::vector<uint8_t> console_lowest(const em_FieldMeta& f);
std::string console_format(const em_FieldMeta& f, const std::vector<uint8_t>& value);
// Whether a value lies in its field's schema range (true for a field without one).
bool console_in_range(const em_FieldMeta& f, const std::vector<uint8_t>& value);
// An IPv4 address dotted (a.b.c.d, nothing else), read and written.
bool console_ipv4(const std::string& text, uint32_t* address);
std::string console_dotted(uint32_t address);
// Whether a field holds an IPv4 address or mask (schema types ipAddress and
// ipMask), taken and shown dotted; a mask is also taken as /n.
bool console_address_field(const em_FieldMeta& f);
// Whether a field holds interface indexes (one or a list).
bool console_interface_field(const em_FieldMeta& f);
// A value as an answer shows it: console_format's words, but an interface
// index by its layer's name (eth.2.5, vlan.10.2, lag.1) where it has one, and
// a secret field (a credential) masked.
std::string console_answer_value(const em_FieldMeta& f, const std::vector<uint8_t>& value);
const char* console_error_text(uint32_t error);
// The board's `layers` command: each layer's and interface's state as the
// layer manager last heard it.
Console::Reply console_layers(const peers::LayerMgr& mgr, const std::vector<std::string>& args);
// The table's message n with each "$field" of its text given the field's value,
// from `answer` first, then from `asked`; a field in neither stays as written.
std::string console_message(const em_TableMeta& t, uint32_t n, const std::vector<peers::smfw::Entry>& answer = {},
                            const std::vector<peers::smfw::Entry>& asked = {});
// A row in the console's words, "<table> <field>=<value> ..." (no newline).
std::string console_row(const em_TableMeta& t, const std::vector<peers::smfw::Entry>& entries);
// The fields of words[first...] ("<field>=<value>") for operation `op`, in
// tag order; the text of the fault when one does not read or the operation
// does not take it (empty when all do): get, next and remove take keys only,
// create and modify no read-only field (but a stored row, which holds what its
// table made of it), a create no empty key. Missing keys are a fault but for
// next, where they start from their lowest value.
std::string console_fields(const em_TableMeta& t, ose::SIGSELECT op, const std::vector<std::string>& words,
                           size_t first, std::vector<peers::smfw::Entry>* out, bool stored = false);
// A line written by console_row read back; false with the reason when it is none.
bool console_parse_row(const std::vector<const em_DocumentMeta*>& docs, const std::string& line, std::string* table,
                       std::vector<peers::smfw::Entry>* row, std::string* why);
