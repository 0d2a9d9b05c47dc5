// Bounded singly linked lists of caller-owned entries, each found by the key
// of fixed length at its start.
#pragma once

#include <cstdint>

struct SllHdlNode;

struct SllHdlList {
  SllHdlNode* head;
  SllHdlNode* tail;
  uint32_t indexSize;
  uint32_t maxListSize;
  uint32_t curListSize;
  uint32_t lookups;
  uint32_t adds;
  uint32_t removes;
  uint32_t addFailures;
  uint32_t removeFailures;
  uint32_t debugFlags;
};

enum : uint32_t {
  SLL_HDL_OK = 0,
  SLL_HDL_FULL = 1,
  SLL_HDL_NOT_FOUND = 2,
  SLL_HDL_NO_MEMORY = 3,
  SLL_HDL_NULL_LIST = 4,
};

// Debug flags: what is printed to the debug ring.
enum : uint32_t {
  SLL_HDL_DBG_LOOKUP = 0x1,
  SLL_HDL_DBG_ADD = 0x2,
  SLL_HDL_DBG_REMOVE = 0x4,
  SLL_HDL_DBG_FAILURE = 0x8,
};

SllHdlList* sllHdlInit(uint32_t maxListSize, uint32_t indexSize, uint32_t debugFlags);
// Frees the header only: the caller removes the entries first.
uint32_t sllHdlDestroy(SllHdlList* list);
uint32_t sllHdlAdd(SllHdlList* list, void* entry);
uint32_t sllHdlRemove(SllHdlList* list, const void* key, void** entry);
void* sllHdlLookup(SllHdlList* list, const void* key);
// The entry with the smallest key greater than key.
void* sllHdlLookupNext(SllHdlList* list, const void* key);
void* sllHdlFirst(SllHdlList* list);
// fn may remove the entry it is given.
void sllHdlForEach(SllHdlList* list, void (*fn)(void* entry, void* arg), void* arg);
const char* sllHdlError(uint32_t code);
void sllHdlDump(SllHdlList* list);
