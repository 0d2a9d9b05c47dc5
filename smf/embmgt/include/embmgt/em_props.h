// The static properties of a management table, one record per generated class.
#pragma once

#include <cstdint>

// Operation flags and the scope bits of em_TableProps_t::flags.
enum : uint8_t {
  em_OpGet = 0x20,
  em_OpNext = 0x10,
  em_OpCreate = 0x08,
  em_OpModify = 0x04,
  em_OpRemove = 0x02,
  em_ScopeShift = 6,
};

// Scopes: which part of a sub-realm identifies a table's rows.
enum : uint8_t { em_ScopeSystem = 0, em_ScopeSubscriber = 1, em_ScopeRealm = 2, em_ScopeBoth = 3 };

struct em_TableProps_t {
  const char* name;
  uint32_t version;
  uint8_t keyCount;
  const uint32_t* keyTags;
  uint8_t flags;
};

inline uint8_t em_scope(const em_TableProps_t* p) { return static_cast<uint8_t>(p->flags >> em_ScopeShift); }
