// Fuzz target: a stored configuration file as an operator or a crash may
// leave it. It is loaded, written as the store writes it, loaded again, and
// both loads must hold the same rows and the same damaged lines; every
// written row is one line. Values of a row from the input's bytes read back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "chassis_vext.h"
#include "config_store.h"
#include "stored_values_vext.h"

namespace {

using peers::smfw::Entry;
const std::vector<const em_DocumentMeta*> kDocs = {&chassis_vext_document, &stored_values_vext_document};

const em_TableMeta* table_of(const std::string& name) {
  for (const em_DocumentMeta* d : kDocs)
    for (uint32_t i = 0; i < d->tableCount; ++i)
      if (name == d->tables[i].name) return &d->tables[i];
  return nullptr;
}

struct Loaded {
  std::map<std::pair<std::string, std::vector<uint8_t>>, std::vector<Entry>> rows;
  std::vector<std::string> damaged;
};

// The rows as the broker takes them in: by table and key fields, a row read
// again merged over the one before.
Loaded load(const std::string& text) {
  peers::BrokerStore st = config_store("", kDocs);
  st.defaults = text;
  st.report = nullptr;
  Loaded out;
  peers::StoredFile f(st);
  std::string why;
  f.open(
      [&](const std::string& table, const std::vector<Entry>& row, bool) {
        const em_TableMeta* t = table_of(table);
        if (!t) abort();
        std::vector<Entry> keys;
        for (const Entry& e : row)
          if (e.tag < peers::smfw::kFieldTag + t->props->keyCount) keys.push_back(e);
        std::vector<uint8_t> key = peers::smfw::encode(keys);
        std::vector<Entry>& held = out.rows[{table, key}];
        for (const Entry& e : row) {
          bool replaced = false;
          for (Entry& h : held)
            if (h.tag == e.tag) {
              h.value = e.value;
              replaced = true;
            }
          if (!replaced) held.push_back(e);
        }
        std::sort(held.begin(), held.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        return key;
      },
      &why);
  for (const auto& d : f.damaged()) out.damaged.push_back(d.text);
  return out;
}

bool same(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].tag != b[i].tag || a[i].value != b[i].value) return false;
  return true;
}


// Every value a table can hold reads back as it was: the input's first bytes
// as the values of the fixed-size fields of a row (an enumeration's number
// that is no token among them), written and read again.
void values_read_back(const uint8_t* data, size_t size) {
  const em_TableMeta* t = table_of("storedKinds");
  std::vector<Entry> row = {{t->fields[0].tag, {'k', 0}}};
  size_t at = 0;
  for (uint32_t i = 1; i < t->fieldCount; ++i) {
    const em_FieldMeta& f = t->fields[i];
    size_t n = f.kind == em_FieldKind::Int || f.kind == em_FieldKind::UInt || f.kind == em_FieldKind::Hex ||
                       f.kind == em_FieldKind::Enum
                   ? 4
               : f.kind == em_FieldKind::U64 ? 8
               : f.kind == em_FieldKind::Mac ? 6
                                             : 0;
    if (!n || at + n > size) continue;
    row.push_back({f.tag, std::vector<uint8_t>(data + at, data + at + n)});
    at += n;
  }
  std::string table, why;
  std::vector<Entry> back;
  if (!config_parse_row(kDocs, config_row(*t, row), &table, &back, &why) || !same(back, row)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  values_read_back(data, size);
  Loaded first = load(std::string(reinterpret_cast<const char*>(data), size));
  std::string written;
  for (const auto& [id, row] : first.rows) {
    std::string line = config_row(*table_of(id.first), row);
    if (line.find('\n') != std::string::npos) abort();
    written += line + "\n";
  }
  for (const std::string& d : first.damaged) written += d + "\n";
  Loaded second = load(written);
  if (second.rows.size() != first.rows.size() || second.damaged != first.damaged) abort();
  for (const auto& [id, row] : first.rows) {
    auto it = second.rows.find(id);
    if (it == second.rows.end() || !same(it->second, row)) abort();
  }
  return 0;
}
