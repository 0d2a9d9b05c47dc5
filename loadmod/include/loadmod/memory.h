// Module memory as the process runtime uses it: regions from the memory
// server, the module heap of a block and the memory clients of processes.
#pragma once

#include <cstdint>

#include "ose/ose.h"

// One region of memory; address is null when none could be had.
struct MMSRegion {
  MMSRegion* link = nullptr;
  uint32_t pool_id = 0;
  void* address = nullptr;
  uint32_t size = 0;

  // Only through create() and free(): a region that holds a pool is given back
  // once the pool is gone.
  static MMSRegion* create(const char* name, uint32_t size, bool cached);
  static void free(MMSRegion* region);
  bool pool_valid() const;

 private:
  MMSRegion() = default;
  ~MMSRegion();
};

// The heap of one block (grown through the management process).
struct DizeHeap {
  uint32_t clients = 0;
};

// A process's allocation account on its block's heap.
struct MemoryClient {
  DizeHeap* heap;
  explicit MemoryClient(DizeHeap* h) : heap(h) {}
};

MemoryClient* dize_client_create(DizeHeap* heap);
// Releases the client's blocks and, for the heap's last client, the heap.
void dize_client_release(MemoryClient* client, DizeHeap** heap);
void dize_init_mms();
