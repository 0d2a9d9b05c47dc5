// The children an aggregate (LIST) profile names: the first five words of its
// profile list, each cut to 64 characters, the longest a profile name has.
#pragma once

#include <cstddef>
#include <cstdint>

class HealthCheckConfigRecord;

constexpr unsigned kShcListChildren = 5;
constexpr size_t kShcChildNameSize = 65;
// The profile list's slot in a LIST record.
constexpr size_t kShcProfileListAt = 100, kShcProfileListSize = 129;

// Copies the index-th (1 to 5) word of the list's first `size` bytes into
// name (kShcChildNameSize bytes): empty when the list has no such word or it
// does not begin with a letter or digit; 1. 0, name untouched, for another index.
uint32_t RetrieveProfileEntry(unsigned index, const char* list, size_t size, char* name);
// The same for the list of a LIST record.
uint32_t RetrieveProfileEntry(unsigned index, const HealthCheckConfigRecord& aggregate, char* name);
