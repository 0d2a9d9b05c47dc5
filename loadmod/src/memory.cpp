// Module heaps, memory clients, and the management process's side of heap
// growth and of registering the module's processes as heap users.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "heap_block.h"
#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/wire.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"

using ose::PROCESS;
using ose::SIGNAL;
using ose::SIGSELECT;
using ose::wire::get32;
using ose::wire::getptr;
using ose::wire::put32;
using ose::wire::putptr;

namespace {

constexpr SIGSELECT kExtend = 0x180C, kExtendReply = 0x180D, kMgmtGone = 0x180E;
constexpr SIGSELECT kHeapUser = 0x181E, kHeapUserReply = 0x181F, kHeapAttach = 0x1821;
constexpr uint32_t kRegionHead = 16;  // link, region object, a spare word, a zero word
constexpr uint32_t kRegionTail = 16;  // the sentinel and 12 bytes left alone
constexpr uint32_t kMinBlock = 32;
constexpr uint32_t kNoSplit = 32;  // remainders this small stay with the block
constexpr uint32_t kMinGrowth = 16384;
constexpr uint32_t kMaxGrowth = 524288;
constexpr uint32_t kGrowthSlack = 4096;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kDefaultModuleHeap = 65536;
constexpr uint32_t kSentinel = uint32_t{blk::kAllocated} << 24;
constexpr ose::OSTIME kLockPoll = 10;
// Larger requests could not be told in the block's size field: they fail.
constexpr uint32_t kMaxRequest = blk::kMaxBlock - 24;

uint32_t addr32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

bool tracing(const Allocator* a) { return a->mm && a->mm->dize_heap_trace; }

// The heap an address names, when it is one of the module's live heaps.
DizeHeap* live_heap(ModuleMemory* mm, uint32_t address) {
  auto* h = reinterpret_cast<DizeHeap*>(static_cast<uintptr_t>(address));
  return mm && h && mm->heaps.count(h) ? h : nullptr;
}

// "H" of the block of a process.
DizeHeap* block_heap(PROCESS pid) { return live_heap(module_memory(), ose::get_envp(ose::get_bid(pid), "H")); }

// Half the heap, at least 16 KB and at most 512 KB, but always the request and 4 KB.
uint32_t growth_for(uint32_t total, uint32_t size) {
  uint32_t half = (total / 2 + kPage - 1) / kPage * kPage;
  return std::max(std::min(std::max(half, kMinGrowth), kMaxGrowth), size + kGrowthSlack);
}

// How many blocks of a list of mixed sizes are looked at for the best fit:
// enough to keep waste low, few enough that an allocation stays short.
constexpr int kFitLooks = 32;

// Growth through the management process, which owns all memory-server traffic.
void* grow(DizeHeap* heap, MemoryClient* client, uint32_t size, MemoryClient* owner) {
  ModuleContext* ctx = dize_ctx();
  PROCESS me = ose::current_process();
  PROCESS mgmt = ctx ? ctx->dize_pid : 0;
  if (!mgmt) {
    dbgprintf("DIZIVI %x: Cannot extend DIZE heap during load module startup.\n", me);
    return nullptr;
  }
  uint32_t bytes = growth_for(heap->total, size);
  if (me == mgmt)
    return dize_extend_heap_local(me, bytes, heap) == 0 ? heap->internal_allocate(client, size, owner) : nullptr;
  SIGNAL* req = nalloc(24, kExtend);
  if (!req) return nullptr;
  SIGNAL* gone = nalloc(4, kMgmtGone);
  if (!gone) {
    ose::free_buf(&req);
    return nullptr;
  }
  put32(req, 16, addr32(heap));
  put32(req, 20, bytes);
  ose::OSATTREF ref = ose::attach(&gone, mgmt);
  ose::send(&req, mgmt);
  static const SIGSELECT sel[] = {2, kExtendReply, kMgmtGone};
  SIGNAL* r = ose::receive_from(ose::OS_NO_TMO, sel, mgmt);
  void* result = nullptr;
  if (ose::sig_no(r) == kExtendReply) {
    ose::detach(&ref);
    if (ose::sigsize(&r) >= 12 && get32(r, 8) == 0) result = heap->internal_allocate(client, size, owner);
  }
  ose::free_buf(&r);
  return result;
}

}  // namespace

// ---- Allocator -------------------------------------------------------------------------------

Allocator::Allocator(uint32_t kind) : magic(kind), mm(module_memory()) {}

void Allocator::register_client() { ++clients; }

void Allocator::deregister_client(MemoryClient* client) {
  unlock(client);
  if (clients) --clients;
  if (!clients && delete_on_last_client) delete this;
}

void Allocator::shutdown() {
  delete_on_last_client = 1;
  if (!clients) delete this;
}

// ---- DizeHeap ----------------------------------------------------------------------------------

DizeHeap::DizeHeap() : Allocator(kHeapMagic) {
  for (dblq& b : bins) dblinit(&b);
  if (mm) mm->heaps.insert(this);
}

// On and off list i, which the caller knows to be the block's.
[[gnu::always_inline]] inline void DizeHeap::bin_insert(uint8_t* b, uint32_t i) {
  dblins(&bins[i], blk::link(b));
  nonempty[i / 32] |= 1u << (i % 32);
}

[[gnu::always_inline]] inline void DizeHeap::bin_remove(uint8_t* b, uint32_t i) {
  dblrm(blk::link(b));
  if (dblnext(&bins[i]) == &bins[i]) nonempty[i / 32] &= ~(1u << (i % 32));
}

[[gnu::always_inline]] inline void DizeHeap::bin_insert(uint8_t* b) { bin_insert(b, bin_of(blk::size(b))); }
[[gnu::always_inline]] inline void DizeHeap::bin_remove(uint8_t* b) { bin_remove(b, bin_of(blk::size(b))); }

// A free block's tag, size and trailer; it goes on no list.
[[gnu::always_inline]] inline void DizeHeap::make_free(uint8_t* b, uint32_t n) {
  blk::set_header(b, blk::kFree, n);
  putptr(b + n - blk::kTrailer, 0, b);
  blk::poison(b + blk::kPrefix, n - blk::kPrefix - blk::kTrailer);
}

// The free block to allocate `need` bytes from when need's own list of one
// size is empty (the caller takes those), or null: the best of the newest few
// that fit in need's own list of mixed sizes; else the block the last free
// left, if it fits, or the newest of the first later list that holds any.
[[gnu::always_inline]] inline uint8_t* DizeHeap::find_free(uint32_t need) {
  uint32_t i = bin_of(need);
  if (i >= kExactBins) {
    uint8_t* best = nullptr;
    int looks = kFitLooks;
    for (dblq* e = dblprev(&bins[i]); e != &bins[i] && looks--; e = dblprev(e)) {
      uint8_t* b = blk::of_link(e);
      uint32_t n = blk::size(b);
      if (n >= need && (!best || n < blk::size(best))) {
        best = b;
        if (n == need) break;
      }
    }
    if (best) return best;
    ++i;
  }
  // Every block of a later list fits; memory just freed is still in the cache.
  if (recent && blk::size(recent) >= need) return recent;
  for (uint32_t w = i / 32; i < kBins && w < std::size(nonempty); ++w, i = w * 32) {
    uint32_t bits = nonempty[w] & (~0u << (i % 32));
    if (!bits) continue;
    uint32_t j = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
    return blk::of_link(dblprev(&bins[j]));
  }
  return nullptr;
}

DizeHeap::~DizeHeap() {
  if (mm) mm->heaps.erase(this);
  ModuleMemory* owner = mm && !mm->closing ? mm : nullptr;
  for (uint8_t* r = regions; r;) {
    auto* prev = static_cast<uint8_t*>(getptr(r, 0));
    auto* region = static_cast<MMSRegion*>(getptr(r, 4));
    blk::unpoison(r, region->size);
    MMSRegion::release(owner, region);
    r = prev;
  }
}

void DizeHeap::add_region(MMSRegion* region) {
  auto* base = static_cast<uint8_t*>(region->address);
  blk::unpoison(base, region->size);
  putptr(base, 0, regions);
  putptr(base, 4, region);
  put32(base, 12, 0);  // the first block has an allocated predecessor
  regions = base;
  uint8_t* b = base + kRegionHead;
  uint32_t left = region->size - kRegionHead - kRegionTail;
  // A region beyond the size field's reach is laid out as several blocks.
  while (left >= kMinBlock) {
    uint32_t n = std::min(left, blk::kMaxBlock);
    make_free(b, n);
    bin_insert(b);
    total += n;
    b += n;
    left -= n;
  }
  put32(b, 0, kSentinel);
}

void* DizeHeap::internal_allocate(MemoryClient* client, unsigned int size, MemoryClient* owner) {
  if (size > kMaxRequest) return nullptr;
  lock(client);
  sanity_check();
  uint32_t need = (size + 39) & ~15u;
  uint32_t i = bin_of(need);
  uint8_t* a;
  if (i < kExactBins && (nonempty[i / 32] & (1u << (i % 32)))) {
    // A block of the very size: no split, and its list is known.
    a = blk::of_link(dblprev(&bins[i]));
    bin_remove(a, i);
    if (a == recent) recent = nullptr;
  } else {
    uint8_t* found = find_free(need);
    if (!found) {
      sanity_check();
      unlock(client);
      return nullptr;
    }
    uint32_t have = blk::size(found);
    uint32_t remainder = (have - need) & ~15u;
    a = found;
    if (remainder <= kNoSplit) {
      need = have;
      bin_remove(found);
      if (found == recent) recent = nullptr;
    } else {
      // The low part stays where it is, on the list of its new size; the high part goes.
      a = found + remainder;
      blk::unpoison(a - blk::kTrailer, blk::kTrailer);
      uint32_t from = bin_of(have), to = bin_of(remainder);
      if (from != to) bin_remove(found, from);
      blk::set_header(found, blk::kFree, remainder);
      putptr(a - blk::kTrailer, 0, found);
      if (from != to) bin_insert(found, to);
    }
  }
  blk::unpoison(a, need);
  blk::set_header(a, blk::kAllocated, need);
  put32(a + need - blk::kTrailer, 0, 0);
  allocated += need;
  if (owner) {
    blk::set_owner(a, owner);
    owner->bytes += need;
    dblins(&owner->blocks, blk::link(a));
  }
  unlock(client);
  return a + blk::kPrefix;
}

void* DizeHeap::allocate(MemoryClient* client, unsigned int size) {
  void* r = internal_allocate(client, size);
  if (!r && extendable && size <= kMaxRequest) r = grow(this, client, size, nullptr);
  if (tracing(this))
    dbgprintf("0x%x = DizeHeap::allocate(mc = 0x%x, size = 0x%x) process %s\n", addr32(r), addr32(client), size,
              process_name(ose::current_process()).value_or("").c_str());
  return r;
}

[[gnu::always_inline]] inline void* DizeHeap::allocate_owned(MemoryClient* owner, unsigned int size) {
  void* r = internal_allocate(owner, size, owner);
  if (!r && extendable && size <= kMaxRequest) r = grow(this, owner, size, owner);
  if (tracing(this)) [[unlikely]]
    dbgprintf("0x%x = DizeHeap::allocate(mc = 0x%x, size = 0x%x) process %s\n", addr32(r), addr32(owner), size,
              process_name(ose::current_process()).value_or("").c_str());
  return r;
}

// Frees an allocated block, merged with its free neighbours; under the lock.
[[gnu::always_inline]] inline void DizeHeap::release_block(uint8_t* h) {
  uint32_t size = blk::size(h);
  allocated -= size;
  uint8_t* next = h + size;
  if (blk::tag(next) == blk::kFree && size + blk::size(next) <= blk::kMaxBlock) {
    bin_remove(next);
    size += blk::size(next);
  }
  auto* prev = static_cast<uint8_t*>(getptr(h - blk::kTrailer, 0));
  if (prev && size + blk::size(prev) <= blk::kMaxBlock) {
    blk::set_header(h, blk::kFree, 0);
    uint32_t merged = size + blk::size(prev);
    // The block before keeps its place unless its list changes.
    uint32_t from = bin_of(blk::size(prev)), to = bin_of(merged);
    if (from != to) bin_remove(prev, from);
    make_free(prev, merged);
    if (from != to) bin_insert(prev, to);
    recent = prev;
  } else {
    make_free(h, size);
    bin_insert(h);
    recent = h;
  }
}

void DizeHeap::free(MemoryClient* client, void* p) {
  if (tracing(this))
    dbgprintf("DizeHeap::free(mc = 0x%x, blk = 0x%x) process %s\n", addr32(client), addr32(p),
              process_name(ose::current_process()).value_or("").c_str());
  if (!p) return;
  lock(client);
  sanity_check();
  release_block(blk::hdr(p));
  sanity_check();
  unlock(client);
}

[[gnu::always_inline]] inline void DizeHeap::free_owned(MemoryClient* owner, void* p) {
  if (tracing(this)) [[unlikely]]
    dbgprintf("DizeHeap::free(mc = 0x%x, blk = 0x%x) process %s\n", addr32(owner), addr32(p),
              process_name(ose::current_process()).value_or("").c_str());
  lock(owner);
  sanity_check();
  uint8_t* h = blk::hdr(p);
  owner->bytes -= blk::size(h);
  dblrm(blk::link(h));
  release_block(h);
  sanity_check();
  unlock(owner);
}

void DizeHeap::lock(MemoryClient* client) {
  // A module being torn down has no one left to wait for.
  while (lock_owner && !(mm && mm->closing)) ose::delay(kLockPoll);
  lock_owner = client ? client : reinterpret_cast<MemoryClient*>(this);
}

void DizeHeap::unlock(MemoryClient* client) {
  if (client && client != lock_owner) return;
  lock_owner = nullptr;
}

// ---- MemoryClient -------------------------------------------------------------------------------

MemoryClient::MemoryClient(Allocator* a) : allocator(a) { dblinit(&blocks); }

void* MemoryClient::allocate(unsigned int size) {
  if (allocator->magic == Allocator::kHeapMagic) return static_cast<DizeHeap*>(allocator)->allocate_owned(this, size);
  void* p = allocator->allocate(this, size);
  if (!p) return nullptr;
  uint8_t* h = blk::hdr(p);
  allocator->lock(this);
  blk::set_owner(h, this);
  bytes += blk::size(h);
  dblins(&blocks, blk::link(h));
  allocator->unlock(this);
  return p;
}

void MemoryClient::free(void* p) {
  if (!p) return;
  Allocator* a = allocator;
  if (a->magic == Allocator::kHeapMagic) {
    static_cast<DizeHeap*>(a)->free_owned(this, p);
  } else {
    uint8_t* h = blk::hdr(p);
    a->lock(this);
    bytes -= blk::size(h);
    dblrm(blk::link(h));
    a->unlock(this);
    a->free(this, p);
  }
  if (released && empty()) {
    if (a->mm) a->mm->kept.erase(this);
    a->deregister_client(this);
    delete this;
  }
}

void MemoryClient::release() {
  allocator->unlock(this);
  if (!return_on_release || !allocator->clients) return;
  if (allocator->magic == Allocator::kPoolMagic) {
    // Pool blocks are the dead process's signal buffers: the kernel has taken
    // them back with it.
    dblinit(&blocks);
    bytes = 0;
    return;
  }
  while (!empty()) free(blk::of_link(dblnext(&blocks)) + blk::kPrefix);
}

void dize_release_client(MemoryClient* client) {
  if (!client) return;
  client->release();
  Allocator* a = client->allocator;
  if (!client->empty()) {
    // Its blocks outlive it: it stays registered, and so its heap stays too.
    client->released = 1;
    if (a->mm) a->mm->kept.insert(client);
    return;
  }
  a->deregister_client(client);
  delete client;
}

ModuleMemory::~ModuleMemory() {
  closing = true;
  for (auto* set : {&users, &kept}) {
    std::vector<MemoryClient*> clients(set->begin(), set->end());
    set->clear();
    for (MemoryClient* c : clients) {
      c->allocator->deregister_client(c);
      delete c;
    }
  }
  std::vector<DizeHeap*> left(heaps.begin(), heaps.end());
  for (DizeHeap* h : left)
    if (h != dize_heap) delete h;
  if (dize_heap) dize_heap->~DizeHeap();
}

// ---- heap users ----------------------------------------------------------------------------------

MemoryClient* getmc() {
  PROCESS me = ose::current_process();
  if (ose::OSADDRESS a = ose::get_envp(me, "A")) return reinterpret_cast<MemoryClient*>(static_cast<uintptr_t>(a));
  dize_register_for_heap();
  return reinterpret_cast<MemoryClient*>(static_cast<uintptr_t>(ose::get_envp(me, "A")));
}

MemoryClient* dize_register_for_heap() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx) return nullptr;
  PROCESS me = ose::current_process();
  if (me == ctx->dize_pid) {
    DizeHeap* heap = block_heap(me);
    if (!heap) return nullptr;
    MemoryClient& mi = ctx->mem.dize_mi;
    if (mi.allocator == heap) {
      // A re-created management process takes the client over with the
      // blocks of the one before, and a lock that one died holding.
      heap->unlock(&mi);
    } else {
      mi.allocator = heap;
      dblinit(&mi.blocks);
      mi.bytes = 0;
      mi.return_on_release = 1;
      heap->register_client();
    }
    ose::set_envp(me, "A", addr32(&mi));
    return &mi;
  }
  PROCESS mgmt = ctx->dize_pid;
  if (!mgmt) return nullptr;
  SIGNAL* req = nalloc(4, kHeapUser);
  if (!req) return nullptr;
  SIGNAL* gone = nalloc(4, kMgmtGone);
  if (!gone) {
    ose::free_buf(&req);
    return nullptr;
  }
  ose::OSATTREF ref = ose::attach(&gone, mgmt);
  ose::send(&req, mgmt);
  static const SIGSELECT sel[] = {2, kHeapUserReply, kMgmtGone};
  SIGNAL* r = ose::receive_from(ose::OS_NO_TMO, sel, mgmt);
  if (ose::sig_no(r) == kHeapUserReply) ose::detach(&ref);
  ose::free_buf(&r);
  return reinterpret_cast<MemoryClient*>(static_cast<uintptr_t>(ose::get_envp(me, "A")));
}

void dize_register_heap_user(SIGNAL** sig) {
  ModuleMemory& mm = dize_ctx()->mem;
  PROCESS user = ose::sender(sig);
  if (!ose::get_envp(user, "A")) {
    Allocator* a = nullptr;
    if (ose::get_ptype(user) == ose::OS_INT_PROC) a = new (std::nothrow) DizePool;
    else a = block_heap(user);
    MemoryClient* client = a ? new (std::nothrow) MemoryClient(a) : nullptr;
    // Interrupt processes are watched too, so that their pool client goes with them.
    if (client && dize_watch(user, kHeapAttach, client)) {
      a->register_client();
      mm.users.insert(client);
      ose::set_envp(user, "A", addr32(client));
    } else {
      delete client;
      if (a && !a->clients && a->magic == Allocator::kPoolMagic) delete a;
    }
  }
  dize_send_response(sig);
}

void dize_handle_heap_attach(SIGNAL** sig) {
  if (ose::sigsize(sig) < 20) return;
  auto* client = reinterpret_cast<MemoryClient*>(static_cast<uintptr_t>(get32(*sig, 16)));
  dize_unwatch(ose::sender(sig), kHeapAttach, client);
  ModuleMemory& mm = dize_ctx()->mem;
  if (mm.users.erase(client)) dize_release_client(client);
}

// ---- growth ----------------------------------------------------------------------------------------

void dize_extend_heap(SIGNAL** sig) {
  if (ose::sigsize(sig) < 24) return;
  DizeHeap* heap = live_heap(module_memory(), get32(*sig, 16));
  uint32_t status = heap ? dize_extend_heap_local(ose::sender(sig), get32(*sig, 20), heap) : 1;
  put32(*sig, 8, status);
  dize_send_response(sig);
}

uint32_t dize_extend_heap_local(PROCESS pid, uint32_t bytes, DizeHeap* heap) {
  char name[32];
  sys::snprintf(name, sizeof name, "heap_ext@%x", pid);
  auto* region = new MMSRegion(name, bytes, true);
  if (!region || !region->address) {
    MMSRegion::free(region);
    return 1;
  }
  ModuleMemory* mm = module_memory();
  MemoryClient* token = mm ? &mm->dize_mi : nullptr;
  heap->lock(token);
  heap->add_region(region);
  heap->unlock(token);
  return 0;
}

// ---- the module heap -----------------------------------------------------------------------------------

void init_system_zorl_heap() {
  ModuleMemory* mm = module_memory();
  if (!mm) return;
  PROCESS me = ose::current_process();
  PROCESS bid = ose::get_bid(me);
  MMSRegion::pre_init();
  auto* heap = new (mm->dize_heap_space) DizeHeap;
  heap->delete_on_last_client = 0;  // it lives in the module's state
  mm->dize_heap = heap;
  uint32_t size = kDefaultModuleHeap;
  if (char* v = ose::get_env(bid, "DIZE_HEAP_SIZE")) {
    char* end = nullptr;
    unsigned long n = strtoul(v, &end, 10);
    if (n && end != v) size = static_cast<uint32_t>(n);
    dize_freeenv(v);
  }
  auto* region = new MMSRegion("dize_heap", size, true);
  if (!region || !region->address) {
    dbgprintf("DIZIVI: Cannot allocate region for DIZIVI heap - fatal\n");
    MMSRegion::free(region);
    ose::assertion_failed("region->address", "../../src/dize_heap", __LINE__);
  }
  heap->add_region(region);
  ose::set_envp(bid, "H", addr32(heap));
  mm->dizivi_mi.allocator = heap;
  heap->register_client();
  ose::set_envp(me, "A", addr32(&mm->dizivi_mi));
}

// ---- heap queries ----------------------------------------------------------------------------------------

void dize_set_heap_return(int flag) {
  if (MemoryClient* c = getmc()) c->return_on_release = flag != 0;
}

int dize_heap_status(uint32_t* total, uint32_t* free) {
  DizeHeap* heap = block_heap(ose::current_process());
  if (!heap) return 0;
  if (total) *total = heap->total;
  if (free) *free = heap->total - heap->allocated;
  return 1;
}

int dize_set_heap_extend(int on) {
  DizeHeap* heap = block_heap(ose::current_process());
  if (!heap) return -1;
  int previous = heap->extendable;
  heap->extendable = on != 0;
  return previous;
}

void dize_get_heap_info(DizeHeap* heap, dblq** freelist, uint32_t* allocated, uint32_t* total, uint32_t* other) {
  if (!heap) return;
  if (freelist) *freelist = heap->bins;
  if (allocated) *allocated = heap->allocated;
  if (total) *total = heap->total;
  if (other) *other = DizeHeap::kBins;
}
