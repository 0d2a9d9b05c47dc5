// A generated document's table by its name, and its messages, for the tests of the documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "embmgt/em_meta.h"

namespace emtest {

// Null when the document has no such table.
inline const em_TableMeta* find_table(const em_DocumentMeta& d, const std::string& name) {
  for (uint32_t i = 0; i < d.tableCount; ++i)
    if (name == d.tables[i].name) return &d.tables[i];
  return nullptr;
}

// A table's message by its number from one, as the handlers answer it; a
// null text is not looked at.
struct MessageCase {
  const char* table;
  uint32_t number;
  const char* name;
  const char* text = nullptr;
};
template <class Cases>
void expect_messages(const em_DocumentMeta& d, const Cases& cases) {
  for (const MessageCase& c : cases) {
    const em_TableMeta* t = find_table(d, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    ASSERT_GE(c.number, 1u) << c.table;
    ASSERT_LE(c.number, t->messageCount) << c.table;
    EXPECT_STREQ(t->messages[c.number - 1].name, c.name) << c.table << " " << c.number;
    if (c.text) {
      EXPECT_STREQ(t->messages[c.number - 1].text, c.text) << c.table << " " << c.number;
    }
  }
}

}  // namespace emtest
