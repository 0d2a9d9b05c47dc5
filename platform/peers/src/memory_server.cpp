/*
 * Simulates a memory server that hands out page-granular regions over signals, with one address
 * range per module load. The main process runs each request through handle(), which first applies
 * the behaviour set by the test hooks (die, ignore, delay, fail) and then allocates, frees,
 * queries or lists. An optional second process tracks regions registered to an owner and releases
 * them when the owner dies. Both processes and the public object work on the same State. Inside an
 * arena, holes and used regions change together, through take() on allocation and give() on
 * release.
 */
#include "peers/memory_server.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "ose/wire.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Lifts marks that a user of the memory may have left in the address sanitizer; otherwise filling
// or reusing the pages could be reported as an error. Without the sanitizer it only evaluates its
// arguments.
#define MMS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define MMS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace peers {

namespace {

using ose::PROCESS;
using ose::SIGNAL;
using ose::SIGSELECT;
using ose::wire::get32;
using ose::wire::put32;

// What fresh memory holds: whatever the last user left.
constexpr uint8_t kStale = 0xDB;
// Comes back to the cleanup process from an owner of registered regions when
// the owner dies: +4 the owner.
constexpr SIGSELECT kOwnerGone = 0x1C0F;

// Rounds up to whole pages: 1 gives one page, kPage gives one, kPage + 1 gives two. The sum is
// made in 64 bits so that it can't wrap before the division.
uint32_t pages(uint32_t size) {
  return static_cast<uint32_t>((uint64_t{size} + mms::kPage - 1) / mms::kPage * mms::kPage);
}

// One module load's memory: reserved whole, pages made accessible while they
// are handed out.
struct Arena {
  PROCESS key;  // the module's main block; 0 for processes outside any module
  std::string module;
  uint32_t domain;
  uint8_t* base = nullptr;
  uint32_t size;
  // Holes never overlap, and two that touch are merged by give(), so each entry is a maximal free
  // run.
  std::map<uint32_t, uint32_t> holes;  // offset -> length, page-granular
  std::map<uint32_t, MemoryServer::Region> used;  // address -> region

  Arena(PROCESS k, std::string m, uint32_t d, uint32_t bytes) : key(k), module(std::move(m)), domain(d), size(bytes) {
    // Only address space is reserved here; touching a page faults until allocate() opens it. If
    // the mapping fails, base stays null, and then take() refuses and holds() is false for every
    // address.
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    base = static_cast<uint8_t*>(p);
    holes[0] = size;
  }
  ~Arena() {
    if (!base) return;
    // The range can be mapped again for something else after munmap(), so no marks may stay behind
    // on it.
    MMS_UNPOISON(base, size);
    munmap(base, size);
  }
  // A copy would unmap the same range a second time.
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Addresses in the signals are 32 bits wide, so this is the low word of the real address. To
  // reach the memory, go back through the offset and base, as release() does, and don't cast the
  // address to a pointer.
  uint32_t address_of(uint32_t off) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) + off; }
  bool holds(uint32_t address) const {
    uint32_t b = address_of(0);
    return base && address >= b && address - b < size;
  }

  // First fit, or exactly at `fixed` when one is given; the status on failure.
  uint32_t take(uint32_t length, uint32_t fixed, uint32_t* off_out) {
    if (!base) return mms::kNoMemory;
    if (fixed) {
      if (!holds(fixed) || fixed % mms::kPage) return mms::kBadAddress;
      uint32_t off = fixed - address_of(0);
      // Finds the last hole that starts at or before the offset; if there is none, the place is
      // taken.
      auto it = holes.upper_bound(off);
      if (it == holes.begin()) return mms::kOverlap;
      --it;
      // The hole must cover the whole length. The sum is 64-bit so that a large length can't wrap
      // and seem to fit.
      if (off + uint64_t{length} > uint64_t{it->first} + it->second) return mms::kOverlap;
      uint32_t start = it->first, len = it->second;
      holes.erase(it);
      // What is left on either side becomes a hole again. Taking 0x2000 at offset 0x4000 from a
      // hole of 0x10000 at 0 leaves 0x4000 bytes at 0 and 0xA000 bytes at 0x6000.
      if (off > start) holes[start] = off - start;
      if (start + len > off + length) holes[off + length] = start + len - off - length;
      *off_out = off;
      return mms::kOk;
    }
    for (auto it = holes.begin(); it != holes.end(); ++it) {
      if (it->second < length) continue;
      // Both values are read before the erase, which invalidates the iterator.
      uint32_t off = it->first, left = it->second - length;
      holes.erase(it);
      if (left) holes[off + length] = left;
      *off_out = off;
      return mms::kOk;
    }
    return mms::kNoMemory;
  }

  // Puts a range back and joins it with the hole after it, then with the one before. With holes of
  // 0x1000 at 0 and at 0x3000, giving back 0x2000 at 0x1000 leaves one hole of 0x4000 at 0.
  // Without the joining, take() would refuse large requests although enough space is free, since
  // it needs a single hole.
  void give(uint32_t off, uint32_t length) {
    auto it = holes.emplace(off, length).first;
    if (auto next = std::next(it); next != holes.end() && it->first + it->second == next->first) {
      it->second += next->second;
      holes.erase(next);
    }
    if (it != holes.begin()) {
      auto prev = std::prev(it);
      if (prev->first + prev->second == it->first) {
        prev->second += it->second;
        holes.erase(it);
      }
    }
  }

  uint32_t free_bytes() const {
    uint32_t n = 0;
    for (const auto& [off, len] : holes) n += len;
    return n;
  }
};

// A domain that exists only in listings. Its regions lie in no arena's used map, so a free request
// can't release them through it.
struct StaticDomain {
  uint32_t id;
  std::string name;
  std::vector<MemoryServer::Region> regions;
};

}  // namespace

struct MemoryServer::State {
  ose::Kernel& kernel;
  MemoryServerConfig config;
  std::vector<std::unique_ptr<Arena>> arenas;
  std::vector<StaticDomain> statics;
  uint32_t next_domain = 0x100;

  // The hooks below are keyed by request number. Those with a count are used up one request at a
  // time and removed when it reaches zero; fatal, access_reply and figure stay until changed.
  std::map<SIGSELECT, std::pair<uint32_t, uint32_t>> failures;  // request -> status, times
  std::map<SIGSELECT, uint32_t> ignored;                         // request -> times
  std::map<SIGSELECT, std::pair<ose::OSTIME, uint32_t>> held;     // request -> delay, times
  std::set<SIGSELECT> fatal;
  std::optional<uint32_t> access_reply, figure;

  std::map<SIGSELECT, uint32_t> counts;
  std::vector<Protection> protections;
  std::vector<Registration> registrations;
  std::map<PROCESS, ose::OSATTREF> watched;  // owners with registrations, by their attach
  std::vector<uint8_t> code_access;

  State(ose::Kernel& k, MemoryServerConfig c) : kernel(k), config(c) {}

  // Arenas of module loads that have ended go back; nothing of theirs runs any more.
  void sweep() {
    std::erase_if(arenas, [](const std::unique_ptr<Arena>& a) {
      // The arena with key 0 is never swept. For the others, erasing the entry unmaps the range
      // together with any regions still in use.
      return a->key && ose::get_ptype(a->key) != ose::OS_BLOCK;
    });
  }

  Arena& arena_of(PROCESS caller) {
    std::string module;
    for (const auto& p : kernel.processes())
      if (p.pid == caller) module = p.module;
    // A caller in no module, or no longer in the process list, shares the arena with key 0.
    PROCESS key = module.empty() ? 0 : kernel.module_block(module);
    // Both key and name must match, so a module loaded again under a new main block gets a fresh
    // arena and domain number. The arenas are held by pointer, so a returned reference survives
    // growth of the vector.
    for (auto& a : arenas)
      if (a->key == key && a->module == module) return *a;
    arenas.push_back(std::make_unique<Arena>(key, module, next_domain++, config.arena_size));
    return *arenas.back();
  }

  Arena* arena_holding(uint32_t address) {
    for (auto& a : arenas)
      if (a->holds(address)) return a.get();
    return nullptr;
  }

  // A failure set for this request, used up by one call.
  std::optional<uint32_t> injected(SIGSELECT no) {
    auto it = failures.find(no);
    if (it == failures.end()) return std::nullopt;
    uint32_t status = it->second.first;
    if (--it->second.second == 0) failures.erase(it);
    return status;
  }
  bool unanswered(SIGSELECT no) {
    auto it = ignored.find(no);
    if (it == ignored.end()) return false;
    if (--it->second == 0) ignored.erase(it);
    return true;
  }

  void answer(SIGSELECT no, PROCESS to, uint32_t status, uint32_t word8 = 0, uint32_t word12 = 0) {
    SIGNAL* r = ose::alloc(16, no);
    put32(r, mms::kStatus, status);
    put32(r, 8, word8);
    put32(r, 12, word12);
    ose::send(&r, to);
  }

  // The order of the hooks matters: a request is counted even if it kills the server or goes
  // unanswered, and an unanswered one uses up neither a delay nor a failure. The caller's loop
  // frees the signal, so the cases may return at any point.
  void handle(SIGNAL* s) {
    SIGSELECT no = ose::sig_no(s);
    PROCESS from = ose::sender(&s);
    ++counts[no];
    if (fatal.count(no)) ose::kill_proc(ose::current_process());
    if (unanswered(no)) return;
    if (auto it = held.find(no); it != held.end()) {
      ose::OSTIME ms = it->second.first;
      if (--it->second.second == 0) held.erase(it);
      // The delay stops the whole process, so requests behind this one wait too.
      ose::delay(ms);
    }
    uint32_t size = ose::sigsize(&s);
    std::optional<uint32_t> fail = injected(no);
    switch (no) {
      case mms::kAlloc: {
        if (fail) return answer(mms::kAllocReply, from, *fail);
        if (size < mms::kAllocSize) return answer(mms::kAllocReply, from, mms::kBadParameter);
        uint32_t address = 0, access = get32(s, mms::kAccess);
        uint32_t status = allocate(s, from, &address);
        // The override changes only the access word of a successful answer; the region keeps the
        // access that was asked for.
        return answer(mms::kAllocReply, from, status, address, status ? 0 : access_reply.value_or(access));
      }
      case mms::kFree:
        if (fail) return answer(mms::kFreeReply, from, *fail);
        if (size < 8) return answer(mms::kFreeReply, from, mms::kBadParameter);
        return answer(mms::kFreeReply, from, release(get32(s, mms::kRegion)) ? mms::kOk : mms::kBadRegion);
      case mms::kQuery:
        if (fail) return answer(mms::kQueryReply, from, *fail);
        // The lookup runs even when a fixed figure is set, and it creates the caller's arena if
        // there is none yet.
        return answer(mms::kQueryReply, from, mms::kOk, 0, figure.value_or(arena_of(from).free_bytes()));
      case mms::kListDomains:
        return list(from, fail);
      case mms::kProtect:
      case mms::kUnprotect:
        // Protection requests are only recorded, even when a failure is set for them; page access
        // doesn't change.
        if (size >= 12) protections.push_back({no, get32(s, mms::kProtectDomain), get32(s, mms::kProtectAddress)});
        return answer(no + 1, from, fail.value_or(size >= 12 ? mms::kOk : mms::kBadParameter));
      default:
        // An unknown request is answered under the next signal number, as the protection requests
        // are. One shorter than 8 bytes gets no answer.
        if (size >= 8) answer(no + 1, from, mms::kUnknownSignal);
    }
  }

  uint32_t allocate(SIGNAL* s, PROCESS from, uint32_t* address) {
    // Sweeping first drops the arenas of ended loads before a new one may be reserved.
    sweep();
    uint32_t domain = get32(s, mms::kDomainSelector);
    if (domain != 0 && domain != mms::kAnyDomain) return mms::kBadDomain;
    uint32_t want = get32(s, mms::kSize), access = get32(s, mms::kAccess);
    if (access > 15) return mms::kBadParameter;
    Arena& a = arena_of(from);
    if (want == 0 || want > a.size) return mms::kBadSize;
    // The address counts only when the flag word is set. A flagged address of 0 is the same as no
    // fixed address.
    uint32_t fixed = get32(s, mms::kFixedAddress) ? get32(s, mms::kAddress) : 0;
    if (fixed && !a.holds(fixed)) return mms::kBadAddress;
    uint32_t length = pages(want), off = 0;
    // Any nonzero status is a failure, so this relies on mms::kOk being 0.
    if (uint32_t st = a.take(length, fixed, &off)) return st;
    uint8_t* mem = a.base + off;
    // The pages must be opened before the fill, which covers the whole rounded length and not just
    // the size asked for.
    mprotect(mem, length, PROT_READ | PROT_WRITE);
    MMS_UNPOISON(mem, length);
    memset(mem, kStale, length);
    *address = a.address_of(off);
    Region r;
    r.address = *address;
    // The exact size is kept for listings; release() rounds it again with pages() and so arrives
    // at the same length that was taken.
    r.size = want;
    const char* name = reinterpret_cast<const char*>(ose::bytes(s) + mms::kName);
    // A name that fills its field has no closing zero, so the length is bounded by the width.
    r.name.assign(name, strnlen(name, mms::kNameWidth));
    r.module = a.module;
    r.requester = from;
    r.access = access;
    r.cache = get32(s, mms::kCacheType) == 2 ? 2 : 0;
    a.used.emplace(*address, std::move(r));
    return mms::kOk;
  }

  // Only the start address of a region in use is accepted. An address inside a region, or one
  // already released, gives false and changes nothing.
  bool release(uint32_t address) {
    Arena* a = arena_holding(address);
    if (!a) return false;
    auto it = a->used.find(address);
    if (it == a->used.end()) return false;
    uint32_t length = pages(it->second.size), off = address - a->address_of(0);
    uint8_t* mem = a->base + off;
    MMS_UNPOISON(mem, length);
    // The contents are dropped and the pages closed, so a late access through an old pointer
    // faults until the pages are handed out again.
    madvise(mem, length, MADV_DONTNEED);
    mprotect(mem, length, PROT_NONE);
    a->give(off, length);
    a->used.erase(it);
    return true;
  }

  void send_domain(PROCESS to, uint32_t id, const std::string& name, const std::vector<const Region*>& regions) {
    auto bytes = static_cast<ose::OSBUFSIZE>(mms::kEntries + mms::kEntrySize * regions.size());
    SIGNAL* r = ose::alloc(bytes, mms::kDomain);
    put32(r, mms::kStatus, mms::kListMore);
    put32(r, mms::kDomainId, id);
    ose::wire::putstr(r, mms::kDomainName, mms::kDomainNameWidth, name.c_str());
    put32(r, mms::kInUse, 1);
    put32(r, mms::kLockCount, 0);
    put32(r, mms::kEntryCount, static_cast<uint32_t>(regions.size()));
    size_t at = mms::kEntries;
    for (const Region* g : regions) {
      put32(r, at + mms::kEntryAddress, g->address);
      put32(r, at + mms::kEntrySizeField, g->size);
      ose::wire::putstr(r, at + mms::kEntryName, 32, g->name.c_str());
      put32(r, at + mms::kEntryResident, g->resident);
      put32(r, at + mms::kEntryAccess, g->access);
      put32(r, at + mms::kEntryType, g->ram ? 1 : 2);
      put32(r, at + mms::kEntryCache, g->cache);
      at += mms::kEntrySize;
    }
    ose::send(&r, to);
  }

  // Sends one signal per domain, static ones first, then an end marker under the same signal
  // number. Two static domains and three arenas make six signals, and the receiver must read the
  // status to know when to stop. A set failure is sent as the only signal.
  void list(PROCESS to, std::optional<uint32_t> fail) {
    if (fail) return answer(mms::kDomain, to, *fail);
    sweep();
    for (const StaticDomain& d : statics) {
      std::vector<const Region*> rs;
      for (const Region& g : d.regions) rs.push_back(&g);
      send_domain(to, d.id, d.name, rs);
    }
    for (const auto& a : arenas) {
      std::vector<const Region*> rs;
      for (const auto& [addr, g] : a->used) rs.push_back(&g);
      send_domain(to, a->domain, a->module.empty() ? "system" : a->module, rs);
    }
    answer(mms::kDomain, to, mms::kListEnd);
  }

  void cleanup(SIGNAL* s) {
    SIGSELECT no = ose::sig_no(s);
    ++counts[no];
    uint32_t size = ose::sigsize(&s);
    if ((no == mms::kRegister || no == mms::kWithdraw) && size >= 12) {
      Registration reg{get32(s, mms::kRegion), get32(s, mms::kOwner)};
      auto same = [&](const Registration& r) { return r.address == reg.address && r.owner == reg.owner; };
      // An equal pair is removed first in both cases, so registering twice leaves one entry.
      // Withdrawing removes the entry but doesn't release the region.
      std::erase_if(registrations, same);
      if (no == mms::kRegister) {
        registrations.push_back(reg);
        watch(reg.owner);
      } else if (std::none_of(registrations.begin(), registrations.end(),
                              [&](const Registration& r) { return r.owner == reg.owner; })) {
        unwatch(reg.owner);
      }
    } else if (no == kOwnerGone && size >= 8) {
      PROCESS owner = get32(s, 4);
      // The attach was used up by the signal that just arrived, so it is forgotten here without a
      // detach.
      watched.erase(owner);
      reap(owner);
    } else if (no == mms::kCodeAccess && size >= 5) {
      code_access.push_back(ose::wire::get8(s, 4));
      SIGNAL* r = ose::alloc(8, mms::kCodeAccessReply);
      ose::wire::put8(r, 4, ose::wire::get8(s, 4));
      ose::send(&r, ose::sender(&s));
    }
  }

  // An owner's death (at once when it is gone already) reaps its regions.
  void watch(PROCESS owner) {
    // One attach serves all of an owner's registrations; a second would bring a second death
    // signal.
    if (watched.count(owner)) return;
    SIGNAL* s = ose::alloc(8, kOwnerGone);
    put32(s, 4, owner);
    watched[owner] = ose::attach(&s, owner);
  }
  void unwatch(PROCESS owner) {
    auto it = watched.find(owner);
    if (it == watched.end()) return;
    // Without this, the owner's death would still send kOwnerGone after its last registration was
    // withdrawn.
    ose::detach(&it->second);
    watched.erase(it);
  }

  // The regions of an owner that died go back to the server.
  void reap(PROCESS owner) {
    std::erase_if(registrations, [&](const Registration& r) {
      if (r.owner != owner) return false;
      // The result is ignored because the region may have been freed already. release() doesn't
      // touch registrations, so calling it during the erase is allowed.
      release(r.address);
      return true;
    });
  }
};

MemoryServer::MemoryServer(ose::Kernel& kernel, MemoryServerConfig config)
    : kernel_(kernel), state_(std::make_shared<State>(kernel, config)) {
  kernel_.keep(state_);
  pid_ = kernel_.spawn(kProcessName, [st = state_] {
    static const SIGSELECT any[] = {0};
    for (;;) {
      SIGNAL* s = ose::receive(any);
      st->handle(s);
      ose::free_buf(&s);
    }
  }, config.priority);
  if (!config.cleanup) return;
  // Both processes change the same State, which has no lock. Keep anything that can block out of
  // the middle of an update to the arenas or maps.
  cleanup_ = kernel_.spawn(kCleanupName, [st = state_] {
    static const SIGSELECT any[] = {0};
    for (;;) {
      SIGNAL* s = ose::receive(any);
      st->cleanup(s);
      ose::free_buf(&s);
    }
  }, config.priority);
}

MemoryServer::~MemoryServer() {
  if (ose::Kernel::current() != &kernel_) return;
  for (PROCESS p : {pid_, cleanup_})
    if (p && kernel_.alive(p)) ose::kill_proc(p);
}

// Zero times leaves an earlier setting as it is and doesn't cancel it. A stored zero would wrap
// when injected() counts it down. A new nonzero call replaces the old status and count.
void MemoryServer::fail(SIGSELECT request, uint32_t status, uint32_t times) {
  if (times) state_->failures[request] = {status, times};
}
void MemoryServer::ignore(SIGSELECT request, uint32_t times) {
  if (times) state_->ignored[request] = times;
}
void MemoryServer::hold(SIGSELECT request, ose::OSTIME ms, uint32_t times) {
  if (times) state_->held[request] = {ms, times};
}
void MemoryServer::die_on(SIGSELECT request) { state_->fatal.insert(request); }
void MemoryServer::reply_access(std::optional<uint32_t> code) { state_->access_reply = code; }
void MemoryServer::free_figure(std::optional<uint32_t> figure) { state_->figure = figure; }

// If the domain number exists already, the region joins it and the name given here is ignored.
void MemoryServer::add_static(uint32_t domain, std::string_view domain_name, Region region) {
  for (StaticDomain& d : state_->statics)
    if (d.id == domain) return d.regions.push_back(std::move(region));
  state_->statics.push_back({domain, std::string(domain_name), {std::move(region)}});
}

// Returns copies of the arena regions; static ones aren't included. The sort is needed because
// arenas are kept in order of creation, not of address.
std::vector<MemoryServer::Region> MemoryServer::regions() const {
  std::vector<Region> out;
  for (const auto& a : state_->arenas)
    for (const auto& [addr, r] : a->used) out.push_back(r);
  std::sort(out.begin(), out.end(), [](const Region& a, const Region& b) { return a.address < b.address; });
  return out;
}

// Counts whole pages, so a one-byte region adds mms::kPage. Every load of that name is summed,
// including an ended one that hasn't been swept yet.
uint32_t MemoryServer::in_use(std::string_view module) const {
  uint32_t n = 0;
  for (const auto& a : state_->arenas)
    if (a->module == module) n += a->size - a->free_bytes();
  return n;
}

// Counts what arrived at either process, including requests that were ignored or failed.
uint32_t MemoryServer::received(SIGSELECT request) const {
  auto it = state_->counts.find(request);
  return it == state_->counts.end() ? 0 : it->second;
}

const std::vector<MemoryServer::Protection>& MemoryServer::protections() const { return state_->protections; }
std::vector<MemoryServer::Registration> MemoryServer::registrations() const { return state_->registrations; }
const std::vector<uint8_t>& MemoryServer::code_access() const { return state_->code_access; }

}  // namespace peers
