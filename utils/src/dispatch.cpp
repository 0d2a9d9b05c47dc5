#include "utils/dispatch.h"

#include <iterator>
#include <list>
#include <map>
#include <new>

#include "ose/wire.h"
#include "utils/handles.h"
#include "utils/sysalloc.h"
#include "utils/sysmem.h"

namespace {

constexpr uint32_t kMagic = 0xFEEDFACE;
constexpr uint32_t kDead = 0xDEADBEEF;
constexpr uint32_t kEventSignal = 0x505;

struct dispatch_entry_s {
  dispatch_handler_t handler;
  uint32_t user;
  uint32_t registration;
  bool removed;  // deregistered while a dispatch walks its list
};

using EntryList = std::list<dispatch_entry_s, sys::StdAllocator<dispatch_entry_s>>;
using Table = std::map<uint32_t, EntryList, std::less<uint32_t>,
                       sys::StdAllocator<std::pair<const uint32_t, EntryList>>>;

// The dispatcher and everything in it live on the owner's memory client.
struct Dispatcher {
  uint32_t magic1 = kMagic;
  uint32_t last_handle = 0;
  Table table;
  uint32_t magic2 = kMagic;
  int32_t yield_after = 10;
  int32_t receive_count = 0;
  int32_t priority_run_limit = 0;
  int32_t priority_run = 0;
  // Handlers may deregister, or clean the dispatcher up, while it dispatches:
  // entries and the object then go once the outermost dispatch is done.
  uint32_t depth = 0;
  bool purge = false;
  bool doomed = false;

  ~Dispatcher() { magic1 = magic2 = kDead; }
};

// Dispatchers of every process of this host thread's kernel.
HandleTable& handles() {
  thread_local HandleTable table;
  return table;
}

Dispatcher* from_handle(uint32_t handle) {
  auto* d = static_cast<Dispatcher*>(handles().find(handle));
  if (!d || d->magic1 != kMagic || d->magic2 != kMagic) return nullptr;
  return d;
}

// Registration checks that memory is there for the entry and its list nodes
// first, so that a table never holds half an entry.
bool memory_available() {
  void* a = sys::malloc(12);
  void* b = sys::malloc(20);
  void* c = sys::malloc(20);
  bool ok = a && b && c;
  sys::free(a);
  sys::free(b);
  sys::free(c);
  return ok;
}

bool has_live(const EntryList& entries) {
  for (const dispatch_entry_s& e : entries)
    if (!e.removed) return true;
  return false;
}

void end_dispatch(Dispatcher* d) {
  if (--d->depth) return;
  if (d->doomed) {
    sys::destroy(d);
    return;
  }
  if (d->purge) {
    for (auto& [no, entries] : d->table) entries.remove_if([](const dispatch_entry_s& e) { return e.removed; });
    d->purge = false;
  }
}

// 0: taken, 1: not taken; -1: no handler list for the number. Handlers
// registered during the walk wait for the next signal; those deregistered
// during it are not called any more.
int dispatch_under(Dispatcher* d, uint32_t key, ose::SIGNAL* sig) {
  auto it = d->table.find(key);
  if (it == d->table.end() || !has_live(it->second)) return -1;
  EntryList& entries = it->second;
  auto last = std::prev(entries.end());
  for (auto e = entries.begin();; ++e) {
    if (!e->removed && e->handler(sig, e->user) == 1) return 0;
    if (d->doomed || e == last) return 1;
  }
}

void yield_rule(Dispatcher* d, bool clear_first) {
  int32_t before = d->receive_count++;
  if (before > d->yield_after) {
    if (clear_first) d->receive_count = 0;
    ose::set_pri(ose::get_pri(ose::current_process()));
    d->receive_count = 0;
  }
}

uint32_t receive_common(uint32_t handle, ose::SIGNAL** out, bool timed, ose::OSTIME tmo,
                        const ose::SIGSELECT* priority_sel, const ose::SIGSELECT* sel) {
  if (!out) return DISPATCH_BAD_ARGUMENT;
  *out = nullptr;
  Dispatcher* d = from_handle(handle);
  if (!d) return DISPATCH_BAD_HANDLE;
  if (timed && tmo == 0xFFFFFFFF) return DISPATCH_BAD_ARGUMENT;
  yield_rule(d, timed);
  if (priority_sel && (d->priority_run_limit == 0 || d->priority_run <= d->priority_run_limit)) {
    if (ose::SIGNAL* s = ose::receive_w_tmo(0, priority_sel)) {
      d->priority_run++;
      *out = s;
      return DISPATCH_OK;
    }
  }
  ose::SIGNAL* s = ose::receive_w_tmo(0, sel);
  if (!s) {
    d->receive_count = 0;
    if (timed) {
      if (tmo != 0) s = ose::receive_w_tmo(tmo, sel);
      if (!s) return DISPATCH_OK;
    } else {
      s = ose::receive(sel);
      if (!s) return DISPATCH_OK;  // only when the process is being killed
    }
  }
  if (priority_sel && d->priority_run_limit != 0) {
    if (ose::sel_match(priority_sel, ose::sig_no(s))) d->priority_run++;
    else d->priority_run = 0;
  }
  *out = s;
  return DISPATCH_OK;
}

}  // namespace

extern "C" {

uint32_t dispatch_Init(uint32_t* handle) {
  if (!handle) return DISPATCH_BAD_ARGUMENT;
  auto* d = sys::make<Dispatcher>();
  if (!d) return DISPATCH_NO_MEMORY;
  uint32_t h = handles().add(d);
  if (!h) {
    sys::destroy(d);
    return DISPATCH_NO_MEMORY;
  }
  *handle = h;
  return DISPATCH_OK;
}

uint32_t dispatch_Register(uint32_t handle, const dispatch_map_s* rows, uint32_t count, uint32_t* registration,
                           uint32_t user) {
  if (!registration) return DISPATCH_BAD_ARGUMENT;
  Dispatcher* d = from_handle(handle);
  if (!d) return DISPATCH_BAD_HANDLE;
  if (!rows && count) return DISPATCH_BAD_ARGUMENT;
  uint32_t reg = ++d->last_handle;
  for (uint32_t i = 0; i < count; ++i) {
    if (!memory_available()) return DISPATCH_NO_MEMORY;
    try {
      d->table[rows[i].signal].push_back(dispatch_entry_s{rows[i].handler, user, reg, false});
    } catch (const std::bad_alloc&) {
      return DISPATCH_NO_MEMORY;
    }
  }
  *registration = reg;
  return DISPATCH_OK;
}

uint32_t dispatch_Deregister(uint32_t handle, uint32_t registration) {
  Dispatcher* d = from_handle(handle);
  if (!d) return DISPATCH_BAD_HANDLE;
  auto mine = [registration](const dispatch_entry_s& e) { return e.registration == registration; };
  for (auto& [no, entries] : d->table) {
    if (!d->depth) {
      entries.remove_if(mine);
      continue;
    }
    for (dispatch_entry_s& e : entries) {
      if (mine(e)) {
        e.removed = true;
        d->purge = true;
      }
    }
  }
  return DISPATCH_OK;
}

uint32_t dispatch_DispatchSignal(uint32_t handle, ose::SIGNAL* sig, uint8_t* taken) {
  if (!sig || !taken) return DISPATCH_BAD_ARGUMENT;
  *taken = 0;
  Dispatcher* d = from_handle(handle);
  if (!d) return DISPATCH_BAD_HANDLE;
  ose::SIGSELECT no = ose::sig_no(sig);
  ++d->depth;
  int r = -1;
  // An event signal too short to hold its id goes by its number only.
  if (no == kEventSignal && ose::sigsize(&sig) >= 16) r = dispatch_under(d, ose::wire::get32(sig, 12), sig);
  if (r < 0 && !d->doomed) r = dispatch_under(d, no, sig);
  end_dispatch(d);
  if (r < 0) return DISPATCH_NO_HANDLER;
  *taken = r == 0;
  return DISPATCH_OK;
}

uint32_t dispatch_GenerateSigSelectList(uint32_t handle, ose::SIGSELECT** out) {
  if (!out) return DISPATCH_BAD_ARGUMENT;
  Dispatcher* d = from_handle(handle);
  if (!d) return DISPATCH_BAD_HANDLE;
  *out = nullptr;
  if (d->table.empty()) return DISPATCH_OK;
  auto* list = static_cast<ose::SIGSELECT*>(sys::malloc((d->table.size() + 1) * sizeof(ose::SIGSELECT)));
  if (!list) return DISPATCH_OK;
  list[0] = static_cast<ose::SIGSELECT>(d->table.size());
  size_t i = 1;
  for (auto& [no, entries] : d->table) list[i++] = no;
  *out = list;
  return DISPATCH_OK;
}

uint32_t dispatch_InitReceive(uint32_t handle, int32_t yield_after, int32_t priority_run_limit) {
  if (!handle) return DISPATCH_BAD_ARGUMENT;
  Dispatcher* d = from_handle(handle);
  if (!d) return DISPATCH_BAD_HANDLE;
  d->yield_after = yield_after;
  d->priority_run_limit = priority_run_limit;
  d->receive_count = 0;
  d->priority_run = 0;
  return DISPATCH_OK;
}

uint32_t dispatch_receive(uint32_t handle, ose::SIGNAL** out, const ose::SIGSELECT* priority_sel,
                          const ose::SIGSELECT* sel) {
  return receive_common(handle, out, false, 0, priority_sel, sel);
}

uint32_t dispatch_receive_w_tmo(uint32_t handle, ose::SIGNAL** out, ose::OSTIME tmo,
                                const ose::SIGSELECT* priority_sel, const ose::SIGSELECT* sel) {
  return receive_common(handle, out, true, tmo, priority_sel, sel);
}

uint32_t dispatch_Cleanup(uint32_t handle) {
  Dispatcher* d = from_handle(handle);
  if (!d) return DISPATCH_BAD_HANDLE;
  handles().remove(handle);
  if (d->depth) d->doomed = true;
  else sys::destroy(d);
  return DISPATCH_OK;
}

}  // extern "C"
