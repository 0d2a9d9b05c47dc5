// Handle-addressed lists: keys compared as unsigned bytes (memcmp order);
// duplicates are allowed and the first from the head wins.
#include "utils/sllhdl.h"

#include <cstring>

#include "utils/dbgprintf.h"
#include "utils/oshelp.h"
#include "utils/strutil.h"

struct SllHdlNode {
  void* entry;
  SllHdlNode* next;
};

namespace {

int compare(const SllHdlList* list, const void* entry, const void* key) { return memcmp(entry, key, list->indexSize); }

void trace(SllHdlList* list, uint32_t flag) {
  if (list->debugFlags & flag) sllHdlDump(list);
}

}  // namespace

SllHdlList* sllHdlInit(uint32_t maxListSize, uint32_t indexSize, uint32_t debugFlags) {
  auto* list = static_cast<SllHdlList*>(bmalloc(sizeof(SllHdlList)));
  if (!list) return nullptr;
  list->maxListSize = maxListSize;
  list->indexSize = indexSize;
  list->debugFlags = debugFlags;
  return list;
}

uint32_t sllHdlDestroy(SllHdlList* list) {
  if (!list) return SLL_HDL_NULL_LIST;
  bfree(list);
  return SLL_HDL_OK;
}

uint32_t sllHdlAdd(SllHdlList* list, void* entry) {
  if (!list) return SLL_HDL_NULL_LIST;
  trace(list, SLL_HDL_DBG_ADD);
  ++list->adds;
  if (list->curListSize >= list->maxListSize) {
    ++list->addFailures;
    trace(list, SLL_HDL_DBG_FAILURE);
    return SLL_HDL_FULL;
  }
  auto* node = static_cast<SllHdlNode*>(bmalloc(sizeof(SllHdlNode)));
  if (!node) return SLL_HDL_NO_MEMORY;
  node->entry = entry;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  ++list->curListSize;
  trace(list, SLL_HDL_DBG_ADD);
  return SLL_HDL_OK;
}

uint32_t sllHdlRemove(SllHdlList* list, const void* key, void** entry) {
  if (!list) return SLL_HDL_NULL_LIST;
  trace(list, SLL_HDL_DBG_REMOVE);
  ++list->removes;
  if (entry) *entry = nullptr;
  SllHdlNode* prev = nullptr;
  SllHdlNode* node = list->head;
  while (node && compare(list, node->entry, key) != 0) {
    prev = node;
    node = node->next;
  }
  if (!node) {
    ++list->removeFailures;
    trace(list, SLL_HDL_DBG_FAILURE);
    return SLL_HDL_NOT_FOUND;
  }
  (prev ? prev->next : list->head) = node->next;
  if (list->tail == node) list->tail = prev;
  if (entry) *entry = node->entry;
  bfree(node);
  --list->curListSize;
  trace(list, SLL_HDL_DBG_REMOVE);
  return SLL_HDL_OK;
}

void* sllHdlLookup(SllHdlList* list, const void* key) {
  if (!list) return nullptr;
  ++list->lookups;
  for (SllHdlNode* n = list->head; n; n = n->next) {
    if (compare(list, n->entry, key) == 0) {
      trace(list, SLL_HDL_DBG_LOOKUP);
      return n->entry;
    }
  }
  return nullptr;
}

void* sllHdlLookupNext(SllHdlList* list, const void* key) {
  if (!list) return nullptr;
  ++list->lookups;
  void* best = nullptr;
  for (SllHdlNode* n = list->head; n; n = n->next) {
    if (compare(list, n->entry, key) > 0 && (!best || compare(list, n->entry, best) < 0)) best = n->entry;
  }
  if (best) trace(list, SLL_HDL_DBG_LOOKUP);
  return best;
}

void* sllHdlFirst(SllHdlList* list) { return list && list->head ? list->head->entry : nullptr; }

void sllHdlForEach(SllHdlList* list, void (*fn)(void* entry, void* arg), void* arg) {
  if (!list) return;
  for (SllHdlNode* n = list->head; n;) {
    SllHdlNode* next = n->next;
    fn(n->entry, arg);
    n = next;
  }
}

const char* sllHdlError(uint32_t code) {
  static const char* const texts[] = {
      "List Operation Succeded",
      "List Add Operation failed - List Full",
      "List Table Remove Operation failed - Could not find entry",
      "List Add Operation failed - Malloc Failure",
      "List is NULL - Error",
  };
  return code < sizeof texts / sizeof texts[0] ? texts[code] : "";
}

void sllHdlDump(SllHdlList* list) {
  if (!list) return;
  constexpr size_t kSize = 1000;
  char buf[kSize];
  size_t room = kSize;
  auto addr = [](const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); };
  room = sys::snrprintf(buf, room, "List Info.\n");
  room = sys::snrprintf(buf + kSize - room, room, "---------\n");
  room = sys::snrprintf(buf + kSize - room, room, "list                 = 0x%x.\n", addr(list));
  room = sys::snrprintf(buf + kSize - room, room, "head                 = 0x%x.\n", addr(list->head));
  room = sys::snrprintf(buf + kSize - room, room, "tail                 = 0x%x.\n", addr(list->tail));
  room = sys::snrprintf(buf + kSize - room, room, "index size           = %d.\n", list->indexSize);
  room = sys::snrprintf(buf + kSize - room, room, "max list size        = %d.\n", list->maxListSize);
  room = sys::snrprintf(buf + kSize - room, room, "current list size    = %d.\n", list->curListSize);
  room = sys::snrprintf(buf + kSize - room, room, "lookups              = %d.\n", list->lookups);
  room = sys::snrprintf(buf + kSize - room, room, "adds                 = %d.\n", list->adds);
  room = sys::snrprintf(buf + kSize - room, room, "removes              = %d.\n", list->removes);
  room = sys::snrprintf(buf + kSize - room, room, "remove failures      = %d.\n", list->removeFailures);
  room = sys::snrprintf(buf + kSize - room, room, "add failures         = %d.\n\n", list->addFailures);
  room = sys::snrprintf(buf + kSize - room, room, "List Dump\n");
  room = sys::snrprintf(buf + kSize - room, room, "---------\n");
  uint32_t count = 0;
  const SllHdlNode* last = nullptr;
  for (const SllHdlNode* n = list->head; n; n = n->next) {
    if (room < 80) {
      dbgprintf("%s", buf);
      room = kSize;
      buf[0] = '\0';
    }
    room = sys::snrprintf(buf + kSize - room, room, "Entry [%d] 0x", count);
    const auto* key = static_cast<const unsigned char*>(n->entry);
    for (uint32_t i = 0; i < list->indexSize; ++i) room = sys::snrprintf(buf + kSize - room, room, "%2.2x", key[i]);
    room = sys::snrprintf(buf + kSize - room, room, "\n");
    ++count;
    last = n;
  }
  dbgprintf("%s", buf);
  if (count != list->curListSize || last != list->tail) dbgprintf("List corrupted!!!");
}
