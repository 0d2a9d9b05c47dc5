// Fuzz target: a console line as an operator or a script types it. The line
// is split into words and its fields read for every operation, on the board's
// note table and on one with a field of every kind; whatever reads must show
// and read back identical. Completion and the choices at the cursor take every
// prefix of the line, as the terminal hands them over key by key.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chassis_vext.h"
#include "console.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/mgmt_app.h"

namespace {

namespace smfw = peers::smfw;

const em_EnumValue kTokens[] = {{"info", 0, "for information"}, {"warning", 1, ""}, {"alarm", 2, ""}};
const em_EnumMeta kLevel{"level", "", "", 3, kTokens};
const uint32_t kKeyTags[] = {0x100, 0x101};
const em_FieldMeta kFields[] = {
    {"k1", 0x100, "", "", em_FieldKind::Text, nullptr, em_UseKey, ""},
    {"k2", 0x101, "", "", em_FieldKind::NamedIndex, nullptr, em_UseKey, ""},
    {"bo", 0x102, "", "", em_FieldKind::Bool, nullptr, em_UseWrite, ""},
    {"i", 0x103, "", "", em_FieldKind::Int, nullptr, em_UseWrite, ""},
    {"u", 0x104, "", "", em_FieldKind::UInt, nullptr, em_UseWrite, ""},
    {"h", 0x105, "", "", em_FieldKind::Hex, nullptr, em_UseWrite, ""},
    {"e", 0x106, "", "", em_FieldKind::Enum, &kLevel, em_UseWrite, ""},
    {"u64", 0x107, "", "", em_FieldKind::U64, nullptr, em_UseWrite, ""},
    {"d", 0x108, "", "", em_FieldKind::Double, nullptr, em_UseWrite, ""},
    {"t", 0x109, "", "", em_FieldKind::Text, nullptr, em_UseWrite, ""},
    {"b", 0x10A, "", "", em_FieldKind::Bytes, nullptr, em_UseWrite, ""},
    {"w", 0x10B, "", "", em_FieldKind::Words, nullptr, em_UseWrite, ""},
    {"m", 0x10C, "", "", em_FieldKind::Mac, nullptr, em_UseWrite, ""},
    {"ti", 0x10D, "", "", em_FieldKind::Time, nullptr, em_UseWrite, ""},
    {"udp", 0x10E, "", "", em_FieldKind::UdpAddress, nullptr, em_UseWrite, ""},
    {"conn", 0x10F, "", "", em_FieldKind::ConnIfIndex, nullptr, em_UseWrite, ""},
    {"il", 0x110, "", "", em_FieldKind::IntList, nullptr, em_UseWrite, ""},
    {"ul", 0x111, "", "", em_FieldKind::UIntList, nullptr, em_UseWrite, ""},
    {"el", 0x112, "", "", em_FieldKind::EnumList, &kLevel, em_UseWrite, ""},
    {"tl", 0x113, "", "", em_FieldKind::TextList, nullptr, em_UseWrite, ""},
    {"nl", 0x114, "", "", em_FieldKind::NamedIndexList, nullptr, em_UseWrite, ""},
    {"ro", 0x115, "", "", em_FieldKind::Text, nullptr, em_UseRead, ""},
    {"if", 0x116, "ifIndex", "", em_FieldKind::Int, nullptr, em_UseWrite, ""},
    {"r", 0x117, "", "", em_FieldKind::UInt, nullptr, em_UseWrite, "", "1..4094"},
    {"ri", 0x118, "", "", em_FieldKind::Int, nullptr, em_UseWrite, "", "-5..0x10"},
    {"ip", 0x119, "ipAddress", "", em_FieldKind::UInt, nullptr, em_UseWrite, ""},
    {"mk", 0x11A, "ipMask", "", em_FieldKind::UInt, nullptr, em_UseWrite, ""},
};
const em_TableProps_t kProps{"every", 1, 2, kKeyTags, em_OpGet | em_OpNext | em_OpCreate | em_OpModify | em_OpRemove};
const em_TableMeta kTable{"every", "a field of every kind", &kProps, sizeof kFields / sizeof kFields[0], kFields, 0,
                          nullptr};
const em_DocumentMeta kDocument{"every.vext", "Every", "", false, 1, &kLevel, 1, &kTable, 0, ""};

const std::vector<const em_DocumentMeta*>& documents() {
  static const std::vector<const em_DocumentMeta*> docs = {&kDocument, &chassis_vext_document};
  return docs;
}

bool same(const std::vector<smfw::Entry>& a, const std::vector<smfw::Entry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].tag != b[i].tag || a[i].value != b[i].value) return false;
  return true;
}

void check_fields(const em_TableMeta& t, const std::vector<std::string>& words, size_t first) {
  for (ose::SIGSELECT op : {smfw::kGet, smfw::kNext, smfw::kCreate, smfw::kModify, smfw::kDelete}) {
    std::vector<smfw::Entry> row;
    if (!console_fields(t, op, words, first, &row).empty()) continue;
    // Each value the words gave shows as a text that reads back as itself.
    for (const smfw::Entry& e : row) {
      const em_FieldMeta& f = t.fields[e.tag - smfw::kFieldTag];
      std::vector<uint8_t> back;
      std::string shown = console_format(f, e.value);
      bool given = op != smfw::kNext || std::any_of(words.begin() + static_cast<std::ptrdiff_t>(first), words.end(), [&](const std::string& w) {
                     return w.rfind(std::string(f.name) + "=", 0) == 0;
                   });
      std::vector<std::string> split;
      if (given && (!console_split("x=" + shown, &split) || split.size() != 1 ||
                    !console_encode(f, split[0].substr(2), &back) || back != e.value))
        abort();
      // A value read lies in its field's range.
      if (!console_in_range(f, e.value)) abort();
      // An answer's words (an interface by its name) read back as the value.
      std::string answered = console_answer_value(f, e.value);
      uint32_t index = 0;
      if (answered != shown && (!console_layer_index(answered, &index) || e.value.size() != 4 ||
                                index != ose::wire::get32(e.value.data(), 0)))
        abort();
    }
    // A created row shows as a line that reads back as the same row.
    if (op == smfw::kCreate) {
      std::string table, why;
      std::vector<smfw::Entry> back;
      if (!console_parse_row(documents(), console_row(t, row), &table, &back, &why) || table != t.name ||
          !same(back, row))
        abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A line ends at its newline.
  std::string line(reinterpret_cast<const char*>(data), size);
  line.resize(std::min(line.size(), line.find('\n')));
  static ose::Kernel kernel{ose::KernelConfig{.echo_errors = false}};
  static peers::MgmtApp app(kernel, "console");
  static Console console = [] {
    Console c(app, documents());
    c.set_interfaces([] { return std::vector<Console::Interface>{{"eth.2.5", 0x82050000}, {"lag.1", 0x60010000}}; });
    return c;
  }();

  std::string escaped = console_escape(line);
  for (char c : escaped)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) abort();
  // Some cursor positions, the end among them.
  for (size_t step = line.size() / 16 + 1, cut = line.size() % step; cut <= line.size(); cut += step) {
    size_t start = line.find_last_of(" \t", cut == 0 ? 0 : cut - 1);
    start = start == std::string::npos || start >= cut ? 0 : start + 1;
    console.complete(line.substr(0, start), line.substr(start, cut - start));
    console.choices(line.substr(0, start), line.substr(start, cut - start));
  }
  std::vector<std::string> words;
  if (!console_split(line, &words) || words.empty()) return 0;
  // "<table> <field>=<value>..." or a command before the table.
  for (size_t at = 0; at < 2 && at < words.size(); ++at)
    for (const em_DocumentMeta* d : documents())
      for (uint32_t i = 0; i < d->tableCount; ++i)
        if (words[at] == d->tables[i].name) check_fields(d->tables[i], words, at + 1);
  return 0;
}
