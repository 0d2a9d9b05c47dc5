// Module memory: regions from the memory server, the boundary-tag heaps laid
// over them, the memory clients through which every process allocates, the
// pool allocator of interrupt processes, and the pool diagnostics.
//
// Every block carries a 16-byte prefix in front of its user pointer p, in
// big-endian words: p - 16 tag (bits 31..24: 0xB2 allocated, 0xFE free) and
// size (bits 23..0), p - 12 and p - 8 the ring link of the owner's block list
// (of the heap's free list in a free heap block), p - 4 the owning client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#include "ose/ose.h"
#include "ose/zorl_pool_info.h"

struct ModuleMemory;
struct MemoryClient;

// ---- memory regions ------------------------------------------------------------------

// One region from the memory server. Instances live in 4096-byte pages of the
// module's own, 256 to a page; `new` yields null when no slot can be had, and
// a region without memory has a null address.
struct MMSRegion {
  MMSRegion* link;  // next in the deferred list, or next free slot
  uint32_t pool_id;  // the pool created in the region, 0 if none
  void* address;
  uint32_t size;  // rounded up to 4096

  MMSRegion(const char* name, unsigned int size, bool cached);
  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* slot) noexcept;

  // The only way to discard a region: one that holds a pool is given back
  // once the pool is gone (tick), any other at once.
  static void free(MMSRegion* region);
  static void pre_init();
  static void tick();  // management process, signal 0x1820
  bool pool_valid() const;

  // free() for the module `mm`; null when the module is being torn down, whose
  // memory goes as a whole.
  static void release(ModuleMemory* mm, MMSRegion* region);

 private:
  ~MMSRegion() = default;
  static void destroy(ModuleMemory& mm, MMSRegion* region);
};
static_assert(sizeof(MMSRegion) == 16, "256 regions to a 4096-byte page");

// The management process's start-up call for regions.
void dize_init_mms();
// 0x1820 in the management process: its own time-out ticks; one sent by
// another process that deferred a region starts the time-out.
void dize_region_tick(ose::SIGNAL** sig);

// Memory-server helpers for other code. Flags of allocateMmsMemory: bit 0
// zero-fill, bit 1 domain 0 instead of any, bit 2 uncached.
uint32_t allocateMmsMemory(uint32_t size, uint32_t address, const char* name, ose::PROCESS owner, uint32_t flags);
void freeMmsMemory(uint32_t address, ose::PROCESS owner);
uint32_t get_mms_free();
void updateMmsCodeRegionAccess(uint8_t protect);
// 200 code regions of three words {domain, address, access}, ended by a zero domain.
constexpr uint32_t kCodeRegionEntries = 201;
using CodeRegionList = uint32_t[kCodeRegionEntries * 3];
void changeCodeRegionAccess(bool protect, CodeRegionList* region_lists, uint32_t cpu_count, bool force);
// Ranges are {start, end} pairs with end exclusive, at most 200 of them; null
// arrays are skipped, and so is the text when buf is null.
void dumpDomList(char* buf, uint32_t buf_size, uint32_t* code_ranges, uint32_t* data_ranges, uint32_t* code_regions,
                 ose::PROCESS mms);
// An answer of the memory server that reaches the management process's loop
// after its request timed out; a grant is given back.
void dize_mms_late_answer(ose::SIGNAL** sig);
uint32_t mmsPageSize();
const char* strmmserror(uint32_t code);
extern const char* const access_type[16];

// ---- allocators and memory clients -----------------------------------------------------

// A ring link {next, prev} of two big-endian words, in blocks as in list heads.
struct dblq {
  uint8_t w[8];
};
namespace dblq_word {
// The heap's hottest words: one load or store each.
inline dblq* get(const dblq* e, size_t off) {
  uint32_t v;
  memcpy(&v, e->w + off, 4);
  return reinterpret_cast<dblq*>(static_cast<uintptr_t>(__builtin_bswap32(v)));
}
inline void put(dblq* e, size_t off, const dblq* to) {
  uint32_t v = __builtin_bswap32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to)));
  memcpy(e->w + off, &v, 4);
}
}  // namespace dblq_word
inline dblq* dblnext(const dblq* e) { return dblq_word::get(e, 0); }
inline dblq* dblprev(const dblq* e) { return dblq_word::get(e, 4); }
inline void dblinit(dblq* head) {
  dblq_word::put(head, 0, head);
  dblq_word::put(head, 4, head);
}
// Before head: at the tail.
inline void dblins(dblq* head, dblq* e) {
  dblq* last = dblprev(head);
  dblq_word::put(e, 0, head);
  dblq_word::put(e, 4, last);
  dblq_word::put(last, 0, e);
  dblq_word::put(head, 4, e);
}
inline void dblrm(dblq* e) {
  dblq* next = dblnext(e);
  dblq* prev = dblprev(e);
  dblq_word::put(prev, 0, next);
  dblq_word::put(next, 4, prev);
}

struct Allocator {
  static constexpr uint32_t kHeapMagic = 0x48454150;  // "HEAP"
  static constexpr uint32_t kPoolMagic = 0x504F4F4C;  // "POOL"

  uint32_t magic;
  uint32_t clients = 0;
  uint8_t delete_on_last_client = 1;
  ModuleMemory* mm;  // the module it serves; null outside one

  virtual ~Allocator() = default;
  virtual void* allocate(MemoryClient* client, unsigned int size) = 0;
  virtual void free(MemoryClient* client, void* p) = 0;
  virtual void sanity_check() = 0;
  virtual void lock(MemoryClient*) {}
  virtual void unlock(MemoryClient*) {}

  void register_client();
  void deregister_client(MemoryClient* client);  // the last one may destroy the allocator
  void shutdown();

  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

 protected:
  explicit Allocator(uint32_t kind);
};

// A boundary-tag heap over memory regions, grown through the management
// process. Blocks are multiples of 16 bytes: the prefix, the user area and a
// trailer word (0 in an allocated block, the block's own address in a free
// one), so that freeing merges with both neighbours at once.
//
// Free blocks are kept on segregated lists, so that no allocation walks the
// heap: one list for each size up to 1024 bytes, then one for each power of
// two; a bit per list tells which hold blocks.
struct DizeHeap final : Allocator {
  static constexpr uint32_t kExactLimit = 1024;  // largest size with a list of its own
  static constexpr uint32_t kExactBins = kExactLimit / 16 - 1;  // sizes 32, 48, ... 1024
  static constexpr uint32_t kBins = kExactBins + 14;  // then [2^k, 2^(k+1)) for k = 10 .. 23
  // The list of a block size.
  static uint32_t bin_of(uint32_t size) {
    if (size <= kExactLimit) return size / 16 - 2;
    return kExactBins + (31 - static_cast<uint32_t>(__builtin_clz(size))) - 10;
  }

  uint8_t* regions = nullptr;  // newest region; each region's first word links the one before
  uint8_t extendable = 1;
  dblq bins[kBins];  // free blocks, smallest sizes first
  uint32_t nonempty[(kBins + 31) / 32] = {};
  uint8_t* recent = nullptr;  // the block the last free left, while it is free
  uint32_t allocated = 0;  // block bytes, headers included
  uint32_t total = 0;      // usable bytes of all regions
  MemoryClient* lock_owner = nullptr;

  DizeHeap();
  ~DizeHeap() override;
  void* allocate(MemoryClient* client, unsigned int size) override;
  void free(MemoryClient* client, void* p) override;
  void sanity_check() override {}
  void lock(MemoryClient* client) override;  // waits in 10 ms steps
  void unlock(MemoryClient* client) override;
  void add_region(MMSRegion* region);
  // No growth; a block for `owner` goes on its list under the same lock.
  void* internal_allocate(MemoryClient* client, unsigned int size, MemoryClient* owner = nullptr);

 private:
  friend struct MemoryClient;
  // allocate and free of a client's own blocks, its list kept under the heap's one lock.
  void* allocate_owned(MemoryClient* owner, unsigned int size);
  void free_owned(MemoryClient* owner, void* p);
  void release_block(uint8_t* h);
  uint8_t* find_free(uint32_t need);
  void bin_insert(uint8_t* block);
  void bin_remove(uint8_t* block);
  void bin_insert(uint8_t* block, uint32_t bin);
  void bin_remove(uint8_t* block, uint32_t bin);
  void make_free(uint8_t* block, uint32_t size);
};

// Signal buffers of the caller's pool (or of the reserve-pool service) for
// processes that must never wait for a heap lock.
struct DizePool : Allocator {
  DizePool();
  void* allocate(MemoryClient* client, unsigned int size) override;
  void free(MemoryClient* client, void* p) override;
  void sanity_check() override {}
};

// A process's account: every block it holds, on one allocator.
struct MemoryClient {
  Allocator* allocator;
  dblq blocks;
  uint32_t bytes = 0;  // sum of the blocks' size fields
  uint8_t return_on_release = 1;
  uint8_t released = 0;  // released while it still owned blocks: kept until the last goes

  explicit MemoryClient(Allocator* a);
  MemoryClient(const MemoryClient&) = delete;
  MemoryClient& operator=(const MemoryClient&) = delete;
  void* allocate(unsigned int size);
  void free(void* p);
  void release();
  bool empty() const { return dblnext(&blocks) == &blocks; }
};

// The module's memory state.
struct ModuleMemory {
  // Regions.
  MMSRegion* free_instances = nullptr;
  uint32_t region_number = 0;
  uint32_t total_allocated_ = 0;  // bytes of the regions that have memory
  MMSRegion* pending = nullptr;  // regions waiting for their pool to go
  ose::OSADDRESS cancelInfo = 0;  // the time-out that brings 0x1820
  ose::PROCESS mms_ = 0;  // the memory server, as get_mms_free found it
  // Every region the server granted the module and that is not given back yet,
  // by address, with its owner block (0: the module itself).
  std::map<uint32_t, ose::PROCESS> held;

  // Heaps and clients.
  DizeHeap* dize_heap = nullptr;  // the module heap of the keep-alive and management processes
  alignas(DizeHeap) unsigned char dize_heap_space[sizeof(DizeHeap)];
  MemoryClient dizivi_mi{nullptr};
  MemoryClient dize_mi{nullptr};
  uint32_t dize_heap_trace = 0;
  bool closing = false;             // the module is being torn down
  std::set<DizeHeap*> heaps;        // every live heap of the module
  std::set<MemoryClient*> users;    // clients of processes registered through 0x181E
  std::set<MemoryClient*> kept;     // released clients whose blocks are still in use
  // What malloc looked up in the environment for a process, valid while the
  // environments it came from are unchanged.
  struct CallerCache {
    ose::PROCESS pid = 0;
    uint32_t version = 0;         // of the process and its block
    uint32_t driver_version = 0;  // of the operating-system process 0x10001
    MemoryClient* client = nullptr;
    bool debug = false;
  };
  CallerCache callers[64];  // by process id

  ModuleMemory() = default;
  ~ModuleMemory();
  ModuleMemory(const ModuleMemory&) = delete;
  ModuleMemory& operator=(const ModuleMemory&) = delete;
};

// The module heap, built by the keep-alive process before anything else runs.
void init_system_zorl_heap();
// The calling process's client, registered on first use; null when it has none.
MemoryClient* getmc();
MemoryClient* dize_register_for_heap();
// Releases a dead process's client, deregisters and deletes it; a client that
// keeps its blocks on release stays until its last block is freed.
void dize_release_client(MemoryClient* client);

// Management-process handlers of 0x180C, 0x181E and 0x1821.
void dize_extend_heap(ose::SIGNAL** sig);
uint32_t dize_extend_heap_local(ose::PROCESS pid, uint32_t bytes, DizeHeap* heap);  // 0 done, 1 failed
void dize_register_heap_user(ose::SIGNAL** sig);
void dize_handle_heap_attach(ose::SIGNAL** sig);

void dize_set_heap_return(int flag);
// The memory-server regions a module may hold in all: its heaps never grow beyond.
constexpr uint32_t kDizeModuleLimit = 0x4000000;  // 64 MB
int dize_heap_status(uint32_t* total, uint32_t* free);
int dize_set_heap_extend(int on);
// The free lists are the heap's `bins`: *freelist gets the first of *other
// ring heads, in order of block size.
void dize_get_heap_info(DizeHeap* heap, dblq** freelist, uint32_t* allocated, uint32_t* total, uint32_t* other);

// The module heap behind sys::malloc, sys::realloc and sys::free
// (utils/sysmem.h); host blocks outside a module.
void* dize_malloc(size_t size, void* caller);
void* dize_realloc(void* p, size_t size, void* caller);
void dize_free(void* p);

// The rest of the system's allocation family (sys::malloc and its kin are in
// utils/sysmem.h).
namespace sys {
void* malloc_secure(size_t size);  // no debug prefix, no stop when out of memory
void* zzmalloc(size_t size, const char* file, int line);
void* zzcalloc(size_t count, size_t size, const char* file, int line);
void* zzrealloc(void* p, size_t size, const char* file, int line);
}  // namespace sys

// ---- pool blocks and pool diagnostics ---------------------------------------------------

// malloc, then the block is wiped with '*' when it is freed (pool clients only).
void* dize_malloc_secure_pool(uint32_t size);
void zzmalloc_failed(ZORL_POOL_INFO* request);
// The smallest size of a count-first buffer-size list above size, or 0.
uint32_t round_in_pool(const uint32_t* poolcb, uint32_t size);

using DumpPrint = int (*)(const char* fmt, ...);
void dumpPool(DumpPrint print, ose::PROCESS pid);
int corruptPool(ose::PROCESS pid);
void vHexDump(DumpPrint print, void* spare, const void* data, uint32_t count, uint32_t offset, const char* title,
              char type);
void vDumpAscii(DumpPrint print, ose::PROCESS pid, const void* address, uint32_t count);
void vDumpListPidRef(DumpPrint print, ose::PROCESS pid, ose::PROCESS owner);
void vDumpPidNameRef(DumpPrint print, ose::PROCESS pid, int kind);
