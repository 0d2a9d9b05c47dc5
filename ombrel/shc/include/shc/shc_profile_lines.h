// The type-specific lines of a profile in a debug dump: each dump keeps its
// own table of texts; one printer reads the record and never shows a
// password's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

class HealthCheckConfigRecord;

enum class ShcShown { Word, Text, Password };
// One line: a printf format of one value, how the value is read, its offset in the record.
struct ShcProfileLine {
  const char* format;
  ShcShown shown;
  size_t offset;
};
// The lines of the types first to last, each printed after the prefix.
struct ShcTypeLines {
  uint32_t first, last;
  const char* prefix;
  std::initializer_list<ShcProfileLine> lines;
};

// Prints the lines of the profile's type, passwords as asterisks; for a type
// the table does not hold, a line saying so, and false.
bool shc_printTypeLines(const HealthCheckConfigRecord& profile, std::span<const ShcTypeLines> table);
