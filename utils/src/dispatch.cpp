#include "utils/dispatch.h"

#include <list>
#include <map>
#include <new>

#include "ose/wire.h"
#include "utils/sysmem.h"

namespace {

constexpr uint32_t kMagic = 0xFEEDFACE;
constexpr uint32_t kDead = 0xDEADBEEF;
constexpr uint32_t kEventSignal = 0x505;

struct dispatch_entry_s {
  dispatch_handler_t handler;
  uint32_t user;
  uint32_t registration;
};

struct Dispatcher {
  uint32_t magic1 = kMagic;
  uint32_t last_handle = 0;
  std::map<uint32_t, std::list<dispatch_entry_s*>> table;
  uint32_t magic2 = kMagic;
  int32_t yield_after = 10;
  int32_t receive_count = 0;
  int32_t priority_run_limit = 0;
  int32_t priority_run = 0;

  ~Dispatcher() {
    for (auto& [no, entries] : table)
      for (dispatch_entry_s* e : entries) delete e;
    magic1 = magic2 = kDead;
  }
};

Dispatcher* from_handle(uint32_t handle) {
  auto* d = reinterpret_cast<Dispatcher*>(static_cast<uintptr_t>(handle));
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

// 0: taken, 1: not taken; -1: no handler list for the number.
int dispatch_under(Dispatcher* d, uint32_t key, ose::SIGNAL* sig) {
  auto it = d->table.find(key);
  if (it == d->table.end() || it->second.empty()) return -1;
  // A handler may deregister while it runs: walk a snapshot.
  std::list<dispatch_entry_s> snapshot;
  for (dispatch_entry_s* e : it->second) snapshot.push_back(*e);
  for (const dispatch_entry_s& e : snapshot)
    if (e.handler(sig, e.user) == 1) return 0;
  return 1;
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
  void* mem = ::operator new(sizeof(Dispatcher), std::nothrow);
  if (!mem) return DISPATCH_NO_MEMORY;
  auto* d = new (mem) Dispatcher;
  *handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d));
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
    auto* e = new (std::nothrow) dispatch_entry_s{rows[i].handler, user, reg};
    if (!e) return DISPATCH_NO_MEMORY;
    d->table[rows[i].signal].push_back(e);
  }
  *registration = reg;
  return DISPATCH_OK;
}

uint32_t dispatch_Deregister(uint32_t handle, uint32_t registration) {
  Dispatcher* d = from_handle(handle);
  if (!d) return DISPATCH_BAD_HANDLE;
  for (auto& [no, entries] : d->table) {
    for (auto it = entries.begin(); it != entries.end();) {
      if ((*it)->registration == registration) {
        delete *it;
        it = entries.erase(it);
      } else {
        ++it;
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
  if (no == kEventSignal) {
    int r = dispatch_under(d, ose::wire::get32(sig, 12), sig);
    if (r >= 0) {
      *taken = r == 0;
      return DISPATCH_OK;
    }
  }
  int r = dispatch_under(d, no, sig);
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
  // The object stays as a tombstone so that a stale handle is still refused
  // instead of being read after it was freed.
  d->~Dispatcher();
  return DISPATCH_OK;
}

}  // extern "C"
