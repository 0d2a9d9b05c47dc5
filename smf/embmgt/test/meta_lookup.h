// A generated document's table by its name, for the tests of the documents.
#pragma once

#include <string>

#include "embmgt/em_meta.h"

namespace emtest {

// Null when the document has no such table.
inline const em_TableMeta* find_table(const em_DocumentMeta& d, const std::string& name) {
  for (uint32_t i = 0; i < d.tableCount; ++i)
    if (name == d.tables[i].name) return &d.tables[i];
  return nullptr;
}

}  // namespace emtest
