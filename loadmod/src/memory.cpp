#include "loadmod/memory.h"

#include <new>

#include "utils/sysmem.h"

MMSRegion* MMSRegion::create(const char*, uint32_t size, bool) {
  auto* r = new (std::nothrow) MMSRegion;
  if (!r) return nullptr;
  r->size = (size + 4095) & ~uint32_t{4095};
  r->address = sys::malloc(r->size ? r->size : 4096);
  return r;
}

void MMSRegion::free(MMSRegion* region) { delete region; }

bool MMSRegion::pool_valid() const { return pool_id && ose::pool_valid(pool_id); }

MMSRegion::~MMSRegion() { sys::free(address); }

MemoryClient* dize_client_create(DizeHeap* heap) {
  auto* c = new (std::nothrow) MemoryClient(heap);
  if (c && heap) heap->clients++;
  return c;
}

void dize_client_release(MemoryClient* client, DizeHeap** heap) {
  if (!client) return;
  DizeHeap* h = client->heap;
  delete client;
  if (h && --h->clients == 0) {
    delete h;
    if (heap && *heap == h) *heap = nullptr;
  }
}

void dize_init_mms() {}
