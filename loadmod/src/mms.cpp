// Memory regions from the memory server "ose_mms", and the helpers other code
// uses to allocate, free, list and protect regions.
#include <algorithm>
#include <cstring>
#include <new>

#include "heap_block.h"
#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/wire.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"
#include "utils/platform.h"
#include "utils/strutil.h"

using ose::PROCESS;
using ose::SIGNAL;
using ose::SIGSELECT;
using ose::wire::get32;
using ose::wire::put32;

namespace {

constexpr char kServer[] = "ose_mms";
constexpr char kCleanup[] = "mms_cleanup";
constexpr SIGSELECT kAlloc = 0x77EE, kAllocReply = 0x77EF, kFree = 0x77F6, kFreeReply = 0x77F7;
constexpr SIGSELECT kQuery = 0x77FA, kQueryReply = 0x77FB, kList = 0x77FE, kDomain = 0x77FF;
constexpr SIGSELECT kProtect = 0x7815, kUnprotect = 0x7817;
constexpr SIGSELECT kRegister = 0x1C01, kWithdraw = 0x1C02, kCodeAccess = 0x1C03, kCodeAccessReply = 0x1C04;
constexpr SIGSELECT kTick = 0x1820;
// Comes back from a server that dies while a request waits for its answer.
constexpr SIGSELECT kServerGone = 0x77ED;

constexpr uint32_t kPage = 4096;
constexpr uint32_t kModuleLimit = kDizeModuleLimit;
constexpr uint32_t kSlotsPerPage = kPage / sizeof(MMSRegion);
constexpr uint32_t kAnyDomain = 0xFFFFFFFF;
constexpr uint32_t kReadWrite = 15;
constexpr ose::OSTIME kReplyWait = 2000;
constexpr ose::OSTIME kTickPeriod = 1000;
constexpr ose::OSTIME kLookPause = 1000;
constexpr uint32_t kMaxRanges = 200;
constexpr uint32_t kMaxEntries = 256;
constexpr uint32_t kEntrySize = 56;

PROCESS find(const char* name) {
  PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

uint32_t addr32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The server answers in order, so an answer that comes after its caller
// stopped waiting is still owed to that caller: each process counts what a
// server owes it (in its own environment, by server and answer number) and
// passes over that many answers before it takes one as its own.
struct Owed {
  PROCESS server;
  SIGSELECT reply;
  char name[40];
  Owed(PROCESS s, SIGSELECT r) : server(s), reply(r) { sys::snprintf(name, sizeof name, "DIZE_MMS_LATE_%X_%X", s, r); }
  uint32_t get() const { return ose::get_envp(ose::current_process(), name); }
  void set(uint32_t n) const {
    if (n != get()) ose::set_envp(ose::current_process(), name, n);
  }
};

// The server never grants a region twice, so a grant naming a region that the
// module still holds for a live owner is forged and must not take it away.
bool held_live(uint32_t address) {
  ModuleMemory* mm = module_memory();
  if (!mm) return false;
  auto at = mm->held.find(address);
  if (at == mm->held.end()) return false;
  PROCESS owner = at->second;
  if (!owner || !(ose::get_ptype(owner) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL))) return true;
  // The owner died and the cleanup process took the region back.
  mm->held.erase(at);
  return false;
}

void hold(uint32_t address, PROCESS owner) {
  if (ModuleMemory* mm = module_memory()) mm->held[address] = owner;
}

void unhold(uint32_t address) {
  if (ModuleMemory* mm = module_memory()) mm->held.erase(address);
}

// A late answer: a grant nobody waits for any more goes back at once, and the
// answer to that is owed in turn. False for a forged grant, which leaves the
// answer owed.
bool pass_over(PROCESS server, SIGNAL** s) {
  bool taken = true;
  if (ose::sig_no(*s) == kAllocReply && ose::sigsize(s) >= 12 && get32(*s, 4) == 0 && get32(*s, 8)) {
    uint32_t address = get32(*s, 8);
    if (held_live(address)) {
      taken = false;
    } else {
      SIGNAL* back = ose::alloc(8, kFree);
      put32(back, 4, address);
      ose::send(&back, server);
      Owed freed(server, kFreeReply);
      freed.set(freed.get() + 1);
    }
  }
  ose::free_buf(s);
  return taken;
}

// Sends the request and waits at most `wait` for its own answer from `to`;
// null on time-out or when the server died meanwhile.
SIGNAL* ask(PROCESS to, SIGNAL* request, SIGSELECT reply, ose::OSTIME wait) {
  Owed owed(to, reply);
  uint32_t late = owed.get();
  // What came before the request was sent cannot answer it.
  const SIGSELECT queued[] = {1, reply};
  while (SIGNAL* s = ose::receive_from(0, queued, to)) {
    if (!late) ose::free_buf(&s);  // owed to no one
    else if (pass_over(to, &s)) --late;
  }
  SIGNAL* gone = ose::alloc(4, kServerGone);
  ose::OSATTREF ref = ose::attach(&gone, to);
  ose::send(&request, to);
  const SIGSELECT sel[] = {2, reply, kServerGone};
  uint64_t since = ose::get_milliseconds();
  for (;;) {
    ose::OSTIME left = wait;
    if (wait != ose::OS_NO_TMO) {
      uint64_t spent = ose::get_milliseconds() - since;
      left = spent >= wait ? 0 : static_cast<ose::OSTIME>(wait - spent);
    }
    SIGNAL* r = ose::receive_from(left, sel, to);
    if (!r) {
      owed.set(late + 1);
      ose::detach(&ref);
      return nullptr;
    }
    if (ose::sig_no(r) == kServerGone) {
      ose::free_buf(&r);
      owed.set(0);
      return nullptr;
    }
    if (late) {
      if (pass_over(to, &r)) --late;
      continue;
    }
    owed.set(0);
    ose::detach(&ref);
    return r;
  }
}

// Status word of an answer, or a non-zero status when it is too short to hold one.
uint32_t status_of(SIGNAL* r, uint32_t need) { return ose::sigsize(&r) >= need ? get32(r, 4) : 0x18; }

SIGNAL* alloc_request(uint32_t domain, uint32_t address, uint32_t size, bool uncached, const char* name) {
  SIGNAL* s = ose::alloc(68, kAlloc);
  put32(s, 4, domain);
  put32(s, 8, address ? 1 : 0);
  put32(s, 12, address);
  put32(s, 16, size);
  put32(s, 20, kReadWrite);
  put32(s, 24, 0);
  put32(s, 28, 1);
  put32(s, 32, uncached ? 2 : 0);
  ose::wire::putstr(s, 36, 32, name);
  return s;
}

// A region of `size` bytes from the server; 0 when refused or not answered
// in time, so that the management process never waits for good.
uint32_t server_region(const char* name, uint32_t size, bool cached) {
  PROCESS server = find(kServer);
  if (!server) return 0;
  SIGNAL* r = ask(server, alloc_request(kAnyDomain, 0, size, !cached, name), kAllocReply, kReplyWait);
  if (!r) return 0;
  uint32_t address = status_of(r, 12) == 0 ? get32(r, 8) : 0;
  ose::free_buf(&r);
  if (address) hold(address, 0);
  return address;
}

void server_free(uint32_t address) {
  PROCESS server = find(kServer);
  if (!server) return;
  unhold(address);
  SIGNAL* s = ose::alloc(8, kFree);
  put32(s, 4, address);
  if (SIGNAL* r = ask(server, s, kFreeReply, kReplyWait)) ose::free_buf(&r);
}

bool add_instance_page(ModuleMemory& mm) {
  char name[32];
  sys::snprintf(name, sizeof name, "DIZE:MMSRegion-%u", ++mm.region_number);
  auto* page = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(server_region(name, kPage, true)));
  if (!page) return false;
  // From the top down, so that the lowest slot is handed out first.
  for (uint32_t i = kSlotsPerPage; i-- > 0;) {
    void* slot = page + i * sizeof(MMSRegion);
    memcpy(slot, &mm.free_instances, sizeof(MMSRegion*));
    mm.free_instances = static_cast<MMSRegion*>(slot);
  }
  return true;
}

// 0x1820 reaches the management process after a second; a region freed
// elsewhere asks the management process to start that second.
void arm_tick(ModuleMemory& mm) {
  ModuleContext* ctx = dize_ctx();
  if (!ctx || !ctx->dize_pid || mm.cancelInfo) return;
  SIGNAL* s = ose::alloc(4, kTick);
  if (ose::current_process() == ctx->dize_pid) {
    mm.cancelInfo = ose::request_tmo(kTickPeriod, &s);
  } else {
    ose::send(&s, ctx->dize_pid);
  }
}

}  // namespace

// ---- MMSRegion --------------------------------------------------------------------------

void* MMSRegion::operator new(std::size_t) noexcept {
  ModuleMemory* mm = module_memory();
  if (!mm) return nullptr;
  if (!mm->free_instances && !add_instance_page(*mm)) {
    dbgprintf("DIZE_MMS: Cannot allocate memory for MMSRegions\n");
    return nullptr;
  }
  MMSRegion* slot = mm->free_instances;
  // The free slot's first bytes hold the next free slot.
  memcpy(&mm->free_instances, static_cast<const void*>(slot), sizeof(MMSRegion*));
  return slot;
}

void MMSRegion::operator delete(void* slot) noexcept {
  ModuleMemory* mm = module_memory();
  if (!slot || !mm) return;
  memcpy(slot, &mm->free_instances, sizeof(MMSRegion*));
  mm->free_instances = static_cast<MMSRegion*>(slot);
}

MMSRegion::MMSRegion(const char* name, unsigned int want, bool cached)
    : link(nullptr), pool_id(0), address(nullptr), size(0) {
  uint64_t rounded = (uint64_t{want} + kPage - 1) / kPage * kPage;
  size = rounded > UINT32_MAX ? UINT32_MAX & ~(kPage - 1) : static_cast<uint32_t>(rounded);
  ModuleMemory* mm = module_memory();
  if (!mm || uint64_t{mm->total_allocated_} + rounded > kModuleLimit) return;
  char cut[32];
  sys::strlcpy(cut, name ? name : "", sizeof cut);
  address = reinterpret_cast<void*>(static_cast<uintptr_t>(server_region(cut, size, cached)));
  if (address) mm->total_allocated_ += size;
}

void MMSRegion::free(MMSRegion* region) { release(module_memory(), region); }

void MMSRegion::release(ModuleMemory* mm, MMSRegion* region) {
  if (!region || !mm || mm->closing) return;
  if (!region->pool_id) return destroy(*mm, region);
  region->link = nullptr;
  MMSRegion** tail = &mm->pending;
  while (*tail) tail = &(*tail)->link;
  *tail = region;
  if (tail == &mm->pending) arm_tick(*mm);
}

void MMSRegion::destroy(ModuleMemory& mm, MMSRegion* region) {
  if (region->address) {
    mm.total_allocated_ -= region->size;
    server_free(addr32(region->address));
  }
  region->~MMSRegion();
  memcpy(static_cast<void*>(region), &mm.free_instances, sizeof(MMSRegion*));
  mm.free_instances = region;
}

void MMSRegion::pre_init() {
  ModuleMemory* mm = module_memory();
  if (!mm) return;
  mm->pending = nullptr;
  mm->cancelInfo = 0;
  if (!mm->free_instances) add_instance_page(*mm);
}

void MMSRegion::tick() {
  ModuleMemory* mm = module_memory();
  if (!mm) return;
  mm->cancelInfo = 0;
  for (MMSRegion** at = &mm->pending; *at;) {
    MMSRegion* r = *at;
    if (r->pool_valid()) {
      at = &r->link;
      continue;
    }
    *at = r->link;
    destroy(*mm, r);
  }
  if (mm->pending) arm_tick(*mm);
}

void dize_region_tick(SIGNAL** sig) {
  ModuleMemory* mm = module_memory();
  if (!mm) return;
  // Only the time-out comes from the management process itself.
  if (ose::sender(sig) != ose::current_process()) {
    if (mm->pending) arm_tick(*mm);
    return;
  }
  MMSRegion::tick();
}

bool MMSRegion::pool_valid() const { return pool_id && ose::pool_valid(pool_id); }

// A new management process takes over the deferred regions: the time-out of
// the one before died with it.
void dize_init_mms() {
  ModuleMemory* mm = module_memory();
  if (!mm) return;
  mm->cancelInfo = 0;
  if (mm->pending) arm_tick(*mm);
}

// ---- helpers ------------------------------------------------------------------------------

uint32_t allocateMmsMemory(uint32_t size, uint32_t address, const char* name, PROCESS owner, uint32_t flags) {
  PROCESS server = find(kServer);
  if (!server) {
    dbgprintf("allocateMmsMemory: Couldn't find MMS.\n");
    return 0;
  }
  char rname[32];
  if (name) sys::strlcpy(rname, name, sizeof rname);
  else sys::snprintf(rname, sizeof rname, "unnamed region@%x", owner);
  SIGNAL* r = ask(server, alloc_request(flags & 2 ? 0 : kAnyDomain, address, size, flags & 4, rname), kAllocReply,
                  kReplyWait);
  if (!r) {
    dbgprintf("allocateMmsMemory: timeout while waiting for MMS.\n");
    return 0;
  }
  uint32_t status = status_of(r, 16);
  uint32_t result = status == 0 && get32(r, 12) == kReadWrite ? get32(r, 8) : 0;
  // A region granted with other access is not used, and not kept either.
  if (status == 0 && !result && get32(r, 8)) {
    SIGNAL* back = ose::alloc(8, kFree);
    put32(back, 4, get32(r, 8));
    if (SIGNAL* done = ask(server, back, kFreeReply, kReplyWait)) ose::free_buf(&done);
  }
  ose::free_buf(&r);
  if (!result) {
    dbgprintf("allocateMmsMemory: 0x%x couldn't allocate %d bytes.  MMS Error (0x%x): %s\n", ose::current_process(),
              size, status, strmmserror(status));
    return 0;
  }
  hold(result, owner);
  if (owner) {
    if (PROCESS cleanup = find(kCleanup)) {
      SIGNAL* s = ose::alloc(12, kRegister);
      put32(s, 4, result);
      put32(s, 8, owner);
      ose::send(&s, cleanup);
    } else {
      dbgprintf("allocateMmsMemory: Couldn't find MMS Cleanup Process.\n");
    }
  }
  // Zero-filled whenever asked, owned or not.
  if (flags & 1) memset(reinterpret_cast<void*>(static_cast<uintptr_t>(result)), 0, size);
  return result;
}

void freeMmsMemory(uint32_t address, PROCESS owner) {
  PROCESS server = find(kServer);
  if (!server) {
    dbgprintf("freeMmsMemory: Couldn't find MMS.\n");
    return;
  }
  unhold(address);
  SIGNAL* s = ose::alloc(8, kFree);
  put32(s, 4, address);
  SIGNAL* r = ask(server, s, kFreeReply, kReplyWait);
  if (!r) dbgprintf("freeMmsMemory: timeout while waiting for MMS.\n");
  else if (status_of(r, 8) != 0) dbgprintf("freeMmsMemory: couldn't free address 0x%x.\n", address);
  if (r) ose::free_buf(&r);
  if (!owner) return;
  if (PROCESS cleanup = find(kCleanup)) {
    SIGNAL* w = ose::alloc(12, kWithdraw);
    put32(w, 4, address);
    put32(w, 8, owner);
    ose::send(&w, cleanup);
  } else {
    dbgprintf("freeMmsMemory: Couldn't find MMS Cleanup Process.\n");
  }
}

uint32_t get_mms_free() {
  ModuleMemory* mm = module_memory();
  PROCESS server = mm ? mm->mms_ : 0;
  while (!server) {
    server = find(kServer);
    if (!server) ose::delay(kLookPause);
  }
  if (mm) mm->mms_ = server;
  SIGNAL* r = ask(server, ose::alloc(4, kQuery), kQueryReply, ose::OS_NO_TMO);
  if (!r) {
    // Gone: the next call looks for its successor.
    if (mm) mm->mms_ = 0;
    return 0;
  }
  uint32_t figure = status_of(r, 16) == 0 ? get32(r, 12) : 0;
  ose::free_buf(&r);
  if (figure & 0x80000000) ose::stop(ose::current_process());
  return figure;
}

void updateMmsCodeRegionAccess(uint8_t protect) {
  if (dize_slot() != 0) return;
  PROCESS cleanup = find(kCleanup);
  if (!cleanup) return;
  SIGNAL* s = ose::alloc(8, kCodeAccess);
  ose::wire::put8(s, 4, protect);
  if (SIGNAL* r = ask(cleanup, s, kCodeAccessReply, ose::OS_NO_TMO)) ose::free_buf(&r);
}

void dize_mms_late_answer(SIGNAL** sig) {
  PROCESS server = ose::sender(sig);
  Owed owed(server, ose::sig_no(*sig));
  if (uint32_t n = owed.get(); n && pass_over(server, sig)) owed.set(n - 1);
}

const char* const access_type[16] = {"s_na/u_na", "s_na/u_wo", "s_na/u_ro", "s_na/u_rw", "s_wo/u_na", "s_wo/u_wo",
                                     "s_wo/u_ro", "s_wo/u_rw", "s_ro/u_na", "s_ro/u_wo", "s_ro/u_ro", "s_ro/u_rw",
                                     "s_rw/u_na", "s_rw/u_wo", "s_rw/u_ro", "s_rw/u_rw"};

namespace {

bool is_code_region(const char* name) {
  return !strcmp(name, "ro") || !strcmp(name, "dram-code") || !strcmp(name, "exception-area");
}
bool is_data_region(const char* name) {
  return !strcmp(name, "rw") || !strcmp(name, "dram-data") || !strcmp(name, "Kernel Pool Extension") ||
         !strncmp(name, "pool", 4);
}

// A text field of at most `width` bytes, terminated whether or not the signal's was.
void field_text(SIGNAL* s, size_t off, size_t width, char* out) {
  const char* p = reinterpret_cast<const char*>(ose::bytes(s) + off);
  size_t n = strnlen(p, width);
  memcpy(out, p, n);
  out[n] = '\0';
}

}  // namespace

void dumpDomList(char* buf, uint32_t buf_size, uint32_t* code_ranges, uint32_t* data_ranges, uint32_t* code_regions,
                 PROCESS mms) {
  size_t size = buf ? buf_size : 0;
  size_t room = size;
  auto at = [&] { return buf + (size - room); };
  uint32_t ncode = 0, ndata = 0, nregions = 0;
  room = sys::snrprintf(at(), room, "\nDomain and Region List\n");
  SIGNAL* gone = ose::alloc(4, kServerGone);
  ose::OSATTREF ref = ose::attach(&gone, mms);
  SIGNAL* req = ose::alloc(4, kList);
  ose::send(&req, mms);
  const SIGSELECT sel[] = {2, kDomain, kServerGone};
  for (;;) {
    SIGNAL* r = ose::receive_from(ose::OS_NO_TMO, sel, mms);
    if (ose::sig_no(r) == kServerGone) {
      ose::free_buf(&r);
      return;
    }
    uint32_t bytes = ose::sigsize(&r);
    uint32_t status = status_of(r, 8);
    if (status == 0 && bytes < 56) status = 0x18;
    if (status != 0) {
      if (status != 1) room = sys::snrprintf(at(), room, "MMS list segments failed, error code %lu.\n",
                                             static_cast<unsigned long>(status));
      ose::free_buf(&r);
      break;
    }
    uint32_t domain = get32(r, 8);
    char name[33];
    field_text(r, 12, 32, name);
    room = sys::snrprintf(at(), room, "domain   used lock name\n");
    room = sys::snrprintf(at(), room, "%08lx %-4.4s  %3u %s\n", static_cast<unsigned long>(domain),
                          get32(r, 44) ? "used" : "", get32(r, 48), name);
    room = sys::snrprintf(at(), room, "    address      size res access    type ca name\n");
    // No more entries than the signal holds, whatever its count says.
    uint32_t count = std::min({get32(r, 52), kMaxEntries, (bytes - 56) / kEntrySize});
    for (uint32_t i = 0; i < count; ++i) {
      size_t e = 56 + i * kEntrySize;
      uint32_t address = get32(r, e), length = get32(r, e + 4), access = get32(r, e + 44);
      uint32_t cache = get32(r, e + 52);
      char rname[33];
      field_text(r, e + 8, 32, rname);
      room = sys::snrprintf(at(), room, "    %08lx %8lx %-3.3s %-9.9s %-3.3s  %-2.2s %s\n",
                            static_cast<unsigned long>(address), static_cast<unsigned long>(length),
                            get32(r, e + 40) ? "res" : "", access < 16 ? access_type[access] : "?",
                            get32(r, e + 48) == 1 ? "ram" : "io", cache == 0 ? "cb" : cache == 1 ? "wt" : "in",
                            rname);
      if (is_code_region(rname)) {
        if (code_ranges && ncode < kMaxRanges) {
          code_ranges[2 * ncode] = address;
          code_ranges[2 * ncode + 1] = address + length;
          ++ncode;
        }
        if (code_regions && nregions < kMaxRanges) {
          code_regions[3 * nregions] = domain;
          code_regions[3 * nregions + 1] = address;
          code_regions[3 * nregions + 2] = access;
          ++nregions;
        }
      } else if (is_data_region(rname) && data_ranges && ndata < kMaxRanges) {
        data_ranges[2 * ndata] = address;
        data_ranges[2 * ndata + 1] = address + length;
        ++ndata;
      }
    }
    ose::free_buf(&r);
  }
  ose::detach(&ref);
}

void changeCodeRegionAccess(bool protect, CodeRegionList* region_lists, uint32_t cpu_count, bool force) {
  for (uint32_t i = 0; i < cpu_count; ++i) {
    char name[30];
    if (i == 0) {
      sys::strlcpy(name, kServer, sizeof name);
    } else {
      const char* sysname = platGetLocalSystemName();
      if (!sysname) continue;
      char prefix[20];
      sys::snprintf(prefix, sizeof prefix, "%s_%u/", sysname, i);
      sys::snprintf(name, sizeof name, "%s%s", prefix, kServer);
    }
    PROCESS server = find(name);
    if (!server) continue;
    CodeRegionList list = {};
    dumpDomList(nullptr, 0, nullptr, nullptr, list, server);
    if (!force && !memcmp(list, region_lists[i], sizeof list)) continue;
    memcpy(region_lists[i], list, sizeof list);
    SIGNAL* gone = ose::alloc(4, kServerGone);
    ose::OSATTREF ref = ose::attach(&gone, server);
    SIGSELECT number = protect ? kProtect : kUnprotect;
    const SIGSELECT sel[] = {2, number + 1, kServerGone};
    // The first two code regions are left alone.
    for (uint32_t e = 2; e < kCodeRegionEntries && list[3 * e] != 0; ++e) {
      SIGNAL* s = ose::alloc(12, number);
      put32(s, 4, list[3 * e]);
      put32(s, 8, list[3 * e + 1]);
      ose::send(&s, server);
      SIGNAL* r = ose::receive_from(ose::OS_NO_TMO, sel, server);
      bool died = ose::sig_no(r) == kServerGone;
      ose::free_buf(&r);
      if (died) {
        dbgprintf("mms_cleanup(0x%x) received attach from %s(0x%x) in changeCodeRegionAccess()\n",
                  ose::current_process(), name, server);
        ref = 0;
        break;
      }
    }
    if (ref) ose::detach(&ref);
  }
}

uint32_t mmsPageSize() { return kPage; }

const char* strmmserror(uint32_t code) {
  switch (code) {
    case 0x10: return "Parameter specified invalid (nonexisting) memory domain.";
    case 0x12: return "Parameter (address) specified invalid (nonexisting) region.";
    case 0x14: return "Parameter (address) specified invalid address - address outside valid memory areas.";
    case 0x16: return "Parameter specified invalid size (outside valid areas).";
    case 0x18: return "Parameter invalid.";
    case 0x20:
      return "Parameter (address) specified invalid,overlapping address - overlapping data memory, or invalid size.";
    case 0x23:
      return "Cannot mix supervisor and user regions in the same memory domain.  NOTE: This error code is "
             "implementation dependent.";
    case 0x30: return "Cannot delete or reassociate memory domain that is in use.";
    case 0x32: return "Cannot delete a static memory domain.";
    case 0x34: return "The domain was locked, and the delete command is made pending until unlocked.";
    case 0x36: return "Cannot free a static memory region.";
    case 0x38: return "An illegal protect/unprotect request.";
    case 0x39: return "An illegal copy request, regions in unprotected state?.";
    case 0x40: return "MMS server received invalid (unknown) signal.";
    case 0x41: return "The memory needed for the requested operation was not available.";
    case 0x42: return "An invalid/unknown tag in tag list.";
    default: return "";
  }
}
