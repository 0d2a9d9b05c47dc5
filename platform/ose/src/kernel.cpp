// The emulated kernel: fibers scheduled by priority on one host thread, signal
// queues and pools, hunts, attaches, environment, clocks and time-outs.
#include "ose/kernel.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "fiber.h"
#include "ose/wire.h"

#if defined(SCP_SANITIZE) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define OSE_ASAN 1
#endif

struct ose::SEMAPHORE {
  OSSEMVAL value = 0;
  std::vector<uint32_t> waiters;  // pids, FIFO
};

namespace ose {
namespace {

using detail::Stack;

constexpr uint32_t kLiveMagic = 0x5160A11C;
constexpr uint32_t kFreeMagic = 0xF4EEB0F4;
constexpr int kLevels = 34;  // 0..31 prioritized, 32 background, 33 the driver inside run()
constexpr int kBackgroundLevel = 32;
constexpr int kRunLastLevel = 33;
constexpr OSPRIORITY kDriverPriority = 31;

// Thrown into a killed process at its suspension point so that its stack unwinds.
struct Killed {};

struct Proc;
struct Pool;
struct Block;
struct Module;

// The magic word sits right before the signal's bytes, where a process that
// writes below its buffer damages it first; an end mark follows the buffer's
// size class.
struct alignas(8) BufHdr {
  uint32_t size;
  uint32_t cls_size;
  Pool* pool;
  Proc* owner;  // null while the kernel holds it (time-outs, attaches, hunts)
  BufHdr* onext;
  BufHdr* oprev;
  BufHdr* qnext;
  BufHdr* qprev;
  PROCESS sender;
  PROCESS addressee;
  uint16_t cls;
  bool queued;
  uint8_t spare;
  uint32_t magic;
};
constexpr size_t kHdr = (sizeof(BufHdr) + 7) & ~size_t{7};
static_assert(offsetof(BufHdr, magic) + 4 == kHdr, "the magic word ends the header");
constexpr uint32_t kEndMark = 0xE4D3A6C5;
constexpr size_t kEndMarkSize = 4;

inline BufHdr* hdr_of(const SIGNAL* s) {
  return reinterpret_cast<BufHdr*>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(s)) - kHdr);
}
inline SIGNAL* sig_of(BufHdr* h) { return reinterpret_cast<SIGNAL*>(reinterpret_cast<uint8_t*>(h) + kHdr); }

struct Pool {
  PROCESS id = 0;
  std::vector<uint32_t> sizes;  // ascending
  uint64_t capacity = 0;
  uint64_t used = 0;
  size_t live = 0;
  bool orphaned = false;  // its block was killed; removed when the last buffer goes
  std::vector<std::vector<BufHdr*>> free_lists;
  std::set<uintptr_t> all;  // every buffer it holds, in use or free, by address
};

using Env = std::map<std::string, std::string, std::less<>>;

struct Module {
  std::string name;
  PROCESS main_bid = 0;
  PROCESS keepalive = 0;
  ModuleMain* main = nullptr;
  Env config;  // the configuration text's lines, as loaded
  void* data = nullptr;
  void (*release)(void*) = nullptr;
  bool loaded = false;
  std::string main_name;
};

struct Block {
  PROCESS id = 0;
  std::string name;
  Module* module = nullptr;
  Pool* pool = nullptr;
  Env env;
  uint32_t env_gen = 0;  // bumped on every change of env
  OSERRH* errh = nullptr;
  std::vector<PROCESS> procs;
  bool stopped = false;
};

enum class Wait : uint8_t { None, Receive, Delay, Sem, Stopped };

struct Proc {
  PROCESS pid = 0;
  std::string name;
  PROCESS_TYPE type = OS_PRI_PROC;
  OSPRIORITY prio = 16;
  Block* block = nullptr;
  Module* module = nullptr;
  OSUSER user = 0;
  OSADDRESS stack_request = 0;
  std::function<void()> body;
  std::vector<OS_REDIR_ENTRY> redir;
  Env env;
  uint32_t env_gen = 0;  // bumped on every change of env
  OSERRH* errh = nullptr;

  // Scheduling.
  bool is_driver = false;
  bool run_last = false;
  bool runnable = true;
  bool stopped = true;
  bool in_rq = false;
  bool started = false;  // its fiber has run
  bool killed = false;
  bool unwinding = false;
  bool dead = false;
  bool exited = false;  // has left its stack for good (dead processes may still be cleaning up)
  Proc* rnext = nullptr;
  Proc* rprev = nullptr;
  Proc* unwind_return = nullptr;

  // Fiber.
  Stack stack;
  void* sp = nullptr;
  alignas(4) unsigned char eh[sizeof(void*) + sizeof(unsigned)] = {};
#ifdef OSE_ASAN
  void* asan_fake = nullptr;
  const void* asan_lo = nullptr;
  size_t asan_size = 0;
#endif

  // Signals.
  BufHdr* qhead = nullptr;
  BufHdr* qtail = nullptr;
  size_t qlen = 0;
  BufHdr* owned = nullptr;

  // Waiting.
  Wait wait = Wait::None;
  const SIGSELECT* wait_sel = nullptr;
  PROCESS wait_from = 0;
  bool wait_from_set = false;
  BufHdr* wake_buf = nullptr;
  uint64_t wait_timer = 0;
  bool woke_by_deadlock = false;
  SEMAPHORE* wait_sem = nullptr;

  std::vector<OSATTREF> watchers;  // attaches on this process
};

struct Timer {
  enum Kind : uint8_t { Wake, Signal } kind;
  PROCESS pid;
  BufHdr* sig;
};

struct Attach {
  PROCESS watcher;
  PROCESS target;
  BufHdr* sig;
};

struct Hunt {
  std::string name;
  PROCESS hunter;
  BufHdr* sig;
};

struct FdWatch {
  int fd;
  short events;
  PROCESS pid;
  BufHdr* sig;
};

inline SIGSELECT hdr_no(const BufHdr* h) { return wire::get32(reinterpret_cast<const uint8_t*>(h) + kHdr, 0); }

}  // namespace

extern "C" void ose_fiber_entry();

struct Kernel::Impl {
  Kernel* owner;
  KernelConfig cfg;
  Kernel* prev_kernel = nullptr;

  std::unordered_map<PROCESS, Proc*> procs;
  std::unordered_map<PROCESS, Block*> blocks;
  std::unordered_map<PROCESS, Pool*> pools;
  std::unordered_set<PROCESS> dead_ids;
  std::vector<Module*> modules;
  Module host_module;
  PROCESS next_id = OS_DRIVER_PID;

  Proc* cur = nullptr;      // whose stack runs
  Proc* running = nullptr;  // the process that holds the processor; null while scheduling
  Proc* switch_from = nullptr;
  Proc* zombie = nullptr;
  Proc* driver = nullptr;
  Pool* sys_pool = nullptr;
  Block* sys_block = nullptr;

  Proc* rq_head[kLevels] = {};
  Proc* rq_tail[kLevels] = {};
  uint64_t rq_mask = 0;

  // Time.
  uint64_t vnow = 0;
  std::chrono::steady_clock::time_point boot = std::chrono::steady_clock::now();
  std::map<std::pair<uint64_t, uint64_t>, Timer> timers;
  std::unordered_map<uint64_t, uint64_t> timer_due;
  uint64_t next_timer = 1;

  std::unordered_map<OSATTREF, Attach> attaches;
  OSATTREF next_attach = 1;
  std::vector<Hunt> hunts;
  std::map<OSADDRESS, FdWatch> fdwatches;
  OSADDRESS next_fdwatch = 1;
  int wake_pipe[2] = {-1, -1};
  volatile sig_atomic_t stop_flag = 0;
  std::set<SEMAPHORE*> sems;

  std::vector<std::string> reports;
  std::function<void(std::string_view)> console_sink;

  struct Bios {
    std::string name;
    std::function<uint32_t(uintptr_t, uintptr_t, uintptr_t)> fn;
  };
  std::vector<Bios> bios;
  std::vector<ShellCommand> shell;

  std::vector<Stack> stack_cache;
  std::vector<std::shared_ptr<void>> kept;  // outlives every process and module

  // ---------------------------------------------------------------------------
  uint64_t now() const {
    if (cfg.clock == Clock::Virtual) return vnow;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - boot).count());
  }

  void report(const std::string& text) {
    reports.push_back(text);
    if (cfg.echo_errors) fprintf(stderr, "ose: %s\n", text.c_str());
  }

  PROCESS new_id() { return next_id++; }

  Proc* proc(PROCESS pid) const {
    auto it = procs.find(pid);
    return it == procs.end() ? nullptr : it->second;
  }
  Block* block(PROCESS bid) const {
    auto it = blocks.find(bid);
    return it == blocks.end() ? nullptr : it->second;
  }
  Env* env_of(PROCESS id) {
    if (Proc* p = proc(id)) return &p->env;
    if (Block* b = block(id)) return &b->env;
    return nullptr;
  }
  // The environment that a write to id changes, with its change count bumped.
  Env* env_for_write(PROCESS id) {
    if (Proc* p = proc(id)) {
      ++p->env_gen;
      return &p->env;
    }
    if (Block* b = block(id)) {
      ++b->env_gen;
      return &b->env;
    }
    return nullptr;
  }
  // Reading: a module block falls back to the module's configuration text.
  const std::string* env_lookup(PROCESS id, const char* name) {
    if (Env* env = env_of(id)) {
      auto it = env->find(name);
      if (it != env->end()) return &it->second;
    }
    Block* b = block(id);
    if (b && b->module) {
      auto it = b->module->config.find(name);
      if (it != b->module->config.end()) return &it->second;
    }
    return nullptr;
  }
  void release_module_data(Module* m) {
    if (m->release && m->data) {
      void* d = m->data;
      m->data = nullptr;
      m->release(d);
    }
  }

  // ---- ready queue -----------------------------------------------------------
  static int level(const Proc* p) {
    if (p->run_last) return kRunLastLevel;
    if (p->type == OS_BG_PROC) return kBackgroundLevel;
    return p->prio;
  }
  void rq_push(Proc* p, bool front) {
    if (p->in_rq) return;
    int l = level(p);
    p->in_rq = true;
    if (front) {
      p->rprev = nullptr;
      p->rnext = rq_head[l];
      if (rq_head[l]) rq_head[l]->rprev = p; else rq_tail[l] = p;
      rq_head[l] = p;
    } else {
      p->rnext = nullptr;
      p->rprev = rq_tail[l];
      if (rq_tail[l]) rq_tail[l]->rnext = p; else rq_head[l] = p;
      rq_tail[l] = p;
    }
    rq_mask |= uint64_t{1} << l;
  }
  void rq_remove(Proc* p) {
    if (!p->in_rq) return;
    int l = level(p);
    if (p->rprev) p->rprev->rnext = p->rnext; else rq_head[l] = p->rnext;
    if (p->rnext) p->rnext->rprev = p->rprev; else rq_tail[l] = p->rprev;
    if (!rq_head[l]) rq_mask &= ~(uint64_t{1} << l);
    p->in_rq = false;
    p->rnext = p->rprev = nullptr;
  }
  Proc* rq_best() const { return rq_mask ? rq_head[__builtin_ctzll(rq_mask)] : nullptr; }

  void wake(Proc* p) {
    p->runnable = true;
    p->wait = Wait::None;
    if (!p->stopped && !p->dead && p != running) rq_push(p, false);
  }

  // ---- switching ----------------------------------------------------------------
  void switch_to(Proc* to) {
    Proc* from = cur;
    if (to == from) return;
    auto* g = abi::__cxa_get_globals();
    memcpy(from->eh, g, sizeof from->eh);
    memcpy(g, to->eh, sizeof to->eh);
    switch_from = from;
    cur = to;
    to->started = true;
#ifdef OSE_ASAN
    __sanitizer_start_switch_fiber(from->dead ? nullptr : &from->asan_fake, to->asan_lo, to->asan_size);
#endif
    ose_ctx_switch(&from->sp, to->sp);
    after_switch_in();
    if (from->killed && !from->unwinding) {
      from->unwinding = true;
      throw Killed{};
    }
  }

  void after_switch_in() {
#ifdef OSE_ASAN
    Proc* prev = switch_from;
    const void* lo = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(cur->asan_fake, &lo, &size);
    if (prev && !prev->dead && !prev->asan_lo) {
      prev->asan_lo = lo;
      prev->asan_size = size;
    }
#endif
    if (zombie && zombie != cur) {
      Proc* z = zombie;
      zombie = nullptr;
      release(z);
    }
  }

  void release(Proc* p) {
    if (p->stack.base) {
#ifdef OSE_ASAN
      detail::stack_free(p->stack);
#else
      if (stack_cache.size() < 64) stack_cache.push_back(p->stack); else detail::stack_free(p->stack);
      p->stack = Stack{};
#endif
    }
    delete p;
  }

  Stack get_stack(size_t bytes) {
    for (size_t i = 0; i < stack_cache.size(); ++i) {
      if (stack_cache[i].usable() == bytes) {
        Stack s = stack_cache[i];
        stack_cache[i] = stack_cache.back();
        stack_cache.pop_back();
        return s;
      }
    }
    return detail::stack_alloc(bytes);
  }

  // Host code needs far more stack than the board's sizes: C++ frames,
  // formatting and the sanitizer's redzones. Pages are only touched on use.
  static size_t host_stack_bytes(OSADDRESS requested) {
    size_t want = std::max<size_t>(size_t{requested} * 16, 128 * 1024);
#ifdef OSE_ASAN
    want *= 4;
#endif
    size_t s = 128 * 1024;
    while (s < want) s *= 2;
    return s;
  }

  // Gives the processor to the best ready process; returns when the caller
  // holds it again. The caller has set its own wait state.
  void schedule() {
    running = nullptr;
    for (;;) {
      Proc* next = rq_best();
      if (next) {
        rq_remove(next);
        running = next;
        switch_to(next);
        return;
      }
      idle();
    }
  }

  // After an action that may have readied a process of higher priority.
  void preempt_check() {
    Proc* p = cur;
    if (p->unwinding || p->dead || running != p) return;
    Proc* best = rq_best();
    if (best && level(best) < level(p)) {
      rq_push(p, true);
      schedule();
    }
  }

  void yield_equal() {
    Proc* p = cur;
    if (p->unwinding || running != p) return;
    Proc* best = rq_best();
    if (best && level(best) <= level(p)) {
      rq_push(p, false);
      schedule();
    }
  }

  // Blocks the current process until woken (its wait state is set).
  void block_current() {
    Proc* p = cur;
    p->runnable = false;
    schedule();
  }

  // ---- idle: time and host descriptors -------------------------------------------
  void fire_due(uint64_t t) {
    while (!timers.empty() && timers.begin()->first.first <= t) {
      auto it = timers.begin();
      uint64_t id = it->first.second;
      Timer tm = it->second;
      timers.erase(it);
      timer_due.erase(id);
      if (tm.kind == Timer::Wake) {
        Proc* p = proc(tm.pid);
        if (p && p->wait_timer == id) {
          p->wait_timer = 0;
          if (p->wait == Wait::Sem && p->wait_sem) {
            auto& w = p->wait_sem->waiters;
            w.erase(std::remove(w.begin(), w.end(), p->pid), w.end());
          }
          wake(p);
        }
      } else {
        deliver(tm.sig, tm.pid, tm.pid);
      }
    }
  }

  bool poll_fds(int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<OSADDRESS> refs;
    for (auto& [ref, w] : fdwatches) {
      fds.push_back(pollfd{w.fd, w.events, 0});
      refs.push_back(ref);
    }
    if (wake_pipe[0] >= 0) fds.push_back(pollfd{wake_pipe[0], POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n <= 0) return false;
    bool any = false;
    for (size_t i = 0; i < refs.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = fdwatches.find(refs[i]);
      if (it == fdwatches.end()) continue;
      FdWatch w = it->second;
      fdwatches.erase(it);
      deliver(w.sig, w.pid, w.pid);
      any = true;
    }
    if (wake_pipe[0] >= 0 && fds.back().revents) {
      char buf[64];
      while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
      }
      any = true;
    }
    return any;
  }

  void wake_driver_for_stop() {
    if (driver->wait == Wait::Delay || driver->wait == Wait::Receive || driver->wait == Wait::Sem) {
      cancel_wait(driver);
      driver->woke_by_deadlock = true;
      wake(driver);
    }
  }

  void idle() {
    if (stop_flag) {
      wake_driver_for_stop();
      if (rq_mask) return;
    }
    if (cfg.clock == Clock::Virtual) {
      if (!fdwatches.empty() && poll_fds(0)) return;
      if (stop_flag) {
        wake_driver_for_stop();
        if (rq_mask) return;
      }
      if (!timers.empty()) {
        vnow = std::max(vnow, timers.begin()->first.first);
        fire_due(vnow);
        return;
      }
      if (!fdwatches.empty()) {
        poll_fds(-1);
        return;
      }
      // Every process waits for something that cannot come.
      if (!driver->dead && driver->wait != Wait::None) {
        cancel_wait(driver);
        driver->woke_by_deadlock = true;
        wake(driver);
        return;
      }
      report("deadlock: every process waits and no time-out is pending");
      std::abort();
    }
    int timeout = -1;
    if (!timers.empty()) {
      uint64_t due = timers.begin()->first.first, t = now();
      timeout = due <= t ? 0 : static_cast<int>(std::min<uint64_t>((due - t + 999) / 1000, 1000000));
    }
    poll_fds(timeout);
    fire_due(now());
    if (stop_flag) wake_driver_for_stop();
  }

  uint64_t add_timer(uint64_t due, Timer t) {
    uint64_t id = next_timer++;
    timers.emplace(std::make_pair(due, id), t);
    timer_due.emplace(id, due);
    return id;
  }
  bool remove_timer(uint64_t id, Timer* out = nullptr) {
    auto it = timer_due.find(id);
    if (it == timer_due.end()) return false;
    auto t = timers.find({it->second, id});
    if (out) *out = t->second;
    timers.erase(t);
    timer_due.erase(it);
    return true;
  }

  void cancel_wait(Proc* p) {
    if (p->wait_timer) {
      remove_timer(p->wait_timer);
      p->wait_timer = 0;
    }
    if (p->wait == Wait::Sem && p->wait_sem) {
      auto& w = p->wait_sem->waiters;
      w.erase(std::remove(w.begin(), w.end(), p->pid), w.end());
      p->wait_sem = nullptr;
    }
  }

  // ---- buffers -------------------------------------------------------------------
  Pool* make_pool(std::vector<uint32_t> sizes, uint64_t capacity) {
    auto* pool = new Pool;
    pool->id = new_id();
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    pool->sizes = std::move(sizes);
    pool->capacity = capacity;
    pool->free_lists.resize(pool->sizes.size());
    pools.emplace(pool->id, pool);
    return pool;
  }

  Pool* pool_of(Proc* p) { return p && p->block && p->block->pool ? p->block->pool : sys_pool; }

  void own(Proc* p, BufHdr* h) {
    h->owner = p;
    h->oprev = nullptr;
    h->onext = p->owned;
    if (p->owned) p->owned->oprev = h;
    p->owned = h;
  }
  void disown(BufHdr* h) {
    Proc* p = h->owner;
    if (!p) return;
    if (h->oprev) h->oprev->onext = h->onext; else p->owned = h->onext;
    if (h->onext) h->onext->oprev = h->oprev;
    h->owner = nullptr;
    h->onext = h->oprev = nullptr;
  }

  BufHdr* alloc_buf(Pool* pool, OSBUFSIZE size, SIGSELECT no) {
    size_t want = std::max<OSBUFSIZE>(size, 4);
    size_t c = 0;
    while (c < pool->sizes.size() && pool->sizes[c] < want) ++c;
    if (c == pool->sizes.size()) {
      raise(0, OSE_ETOO_LARGE, size);
      return nullptr;
    }
    uint32_t cls = pool->sizes[c];
    if (pool->used + cls + kHdr > pool->capacity) {
      raise(0, OSE_ENO_BUFFER, size);
      return nullptr;
    }
    BufHdr* h;
    auto& fl = pool->free_lists[c];
    uint8_t* d;
    if (!fl.empty()) {
      h = fl.back();
      fl.pop_back();
      d = reinterpret_cast<uint8_t*>(h) + kHdr;
#ifdef OSE_ASAN
      ASAN_UNPOISON_MEMORY_REGION(d, cls);
#endif
    } else {
      h = static_cast<BufHdr*>(::operator new(kHdr + cls + kEndMarkSize, std::align_val_t{8}));
      pool->all.insert(reinterpret_cast<uintptr_t>(h));
      d = reinterpret_cast<uint8_t*>(h) + kHdr;
    }
    pool->used += cls + kHdr;
    pool->live++;
    *h = BufHdr{size, cls, pool, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, static_cast<uint16_t>(c), false,
                0, kLiveMagic};
    memset(d, 0, cls);
    wire::put32(d, 0, no);
    wire::put32(d, cls, kEndMark);
    return h;
  }

  void free_hdr(BufHdr* h) {
    if (h->queued) unqueue(h);
    disown(h);
    Pool* pool = h->pool;
    h->magic = kFreeMagic;
    pool->used -= h->cls_size + kHdr;
    pool->live--;
    if (pool->orphaned) {
      pool->all.erase(reinterpret_cast<uintptr_t>(h));
      ::operator delete(h, std::align_val_t{8});
    } else {
      // A free buffer stays in its pool, as on the board; its bytes are off
      // limits until it is handed out again.
#ifdef OSE_ASAN
      ASAN_POISON_MEMORY_REGION(sig_of(h), h->cls_size);
#endif
      pool->free_lists[h->cls].push_back(h);
    }
    if (pool->orphaned && pool->live == 0) destroy_pool(pool);
  }

  void destroy_pool(Pool* pool) {
    for (auto& fl : pool->free_lists)
      for (BufHdr* h : fl) {
#ifdef OSE_ASAN
        ASAN_UNPOISON_MEMORY_REGION(sig_of(h), h->cls_size);
#endif
        ::operator delete(h, std::align_val_t{8});
      }
    pools.erase(pool->id);
    dead_ids.insert(pool->id);
    delete pool;
  }

  // The pool a process or block allocates from; null for ids that name neither.
  Pool* pool_of_id(PROCESS id) {
    if (Proc* p = proc(id)) return pool_of(p);
    if (Block* b = block(id)) return b->pool ? b->pool : sys_pool;
    return nullptr;
  }

  // The buffer of any pool whose class-size bytes hold [from, from + n).
  BufHdr* buffer_holding(uintptr_t from, size_t n) {
    for (auto& [id, pool] : pools) {
      auto it = pool->all.upper_bound(from - kHdr);
      if (it == pool->all.begin()) continue;
      auto* h = reinterpret_cast<BufHdr*>(*--it);
      uintptr_t d = reinterpret_cast<uintptr_t>(sig_of(h));
      if (from >= d && from - d <= h->cls_size && n <= h->cls_size - (from - d)) return h;
    }
    return nullptr;
  }

  BufHdr* check_buf(const SIGNAL* s) {
    if (!s) return nullptr;
    BufHdr* h = hdr_of(s);
    if (h->magic != kLiveMagic) return nullptr;
    return h;
  }
  BufHdr* need_buf(SIGNAL* const* s) {
    BufHdr* h = s ? check_buf(*s) : nullptr;
    if (!h) raise(0, OSE_EBAD_SIGNAL, s ? static_cast<OSERRCODE>(reinterpret_cast<uintptr_t>(*s)) : 0);
    return h;
  }

  void enqueue(Proc* p, BufHdr* h) {
    h->queued = true;
    h->qnext = nullptr;
    h->qprev = p->qtail;
    if (p->qtail) p->qtail->qnext = h; else p->qhead = h;
    p->qtail = h;
    p->qlen++;
  }
  void unqueue(BufHdr* h) {
    Proc* p = h->owner;
    if (h->qprev) h->qprev->qnext = h->qnext; else p->qhead = h->qnext;
    if (h->qnext) h->qnext->qprev = h->qprev; else p->qtail = h->qprev;
    h->qnext = h->qprev = nullptr;
    h->queued = false;
    p->qlen--;
  }

  Proc* redirect(Proc* to, SIGSELECT no) {
    for (int hops = 0; hops < 8 && !to->redir.empty(); ++hops) {
      Proc* next = nullptr;
      for (const auto& r : to->redir)
        if (r.sig == no) next = proc(r.pid);
      if (!next || next == to) break;
      to = next;
    }
    return to;
  }

  // Puts a buffer into the queue of `to` (after redirection); no preemption.
  void deliver(BufHdr* h, PROCESS from, PROCESS to_pid) {
    Proc* to = proc(to_pid);
    if (!to || to->dead || to->killed) {
      free_hdr(h);  // signals to processes that are gone vanish
      return;
    }
    SIGSELECT no = hdr_no(h);
    Proc* target = redirect(to, no);
    disown(h);
    h->sender = from;
    h->addressee = to_pid;
    own(target, h);
    enqueue(target, h);
    if (target->wait == Wait::Receive && !target->wake_buf && sel_match(target->wait_sel, no) &&
        (!target->wait_from_set || target->wait_from == from)) {
      target->wake_buf = h;
      cancel_wait(target);
      wake(target);
    }
  }

  BufHdr* find_match(Proc* p, const SIGSELECT* sel, bool from_set, PROCESS from) {
    for (BufHdr* h = p->qhead; h; h = h->qnext)
      if (sel_match(sel, hdr_no(h)) && (!from_set || h->sender == from)) return h;
    return nullptr;
  }

  SIGNAL* take(BufHdr* h) {
    unqueue(h);
    return sig_of(h);
  }

  bool blocking_allowed(Proc* p) {
    if (!p->unwinding) return true;
    if (std::uncaught_exceptions() == 0) throw Killed{};  // someone swallowed the kill
    return false;
  }

  SIGNAL* receive_impl(const SIGSELECT* sel, uint64_t tmo_us, bool from_set, PROCESS from) {
    Proc* p = cur;
    if (BufHdr* h = find_match(p, sel, from_set, from)) return take(h);
    if (tmo_us == 0 || !blocking_allowed(p)) return nullptr;
    p->wait = Wait::Receive;
    p->wait_sel = sel;
    p->wait_from_set = from_set;
    p->wait_from = from;
    p->wake_buf = nullptr;
    p->woke_by_deadlock = false;
    if (tmo_us != UINT64_MAX) p->wait_timer = add_timer(now() + tmo_us, Timer{Timer::Wake, p->pid, nullptr});
    block_current();
    BufHdr* h = p->wake_buf;
    p->wake_buf = nullptr;
    p->wait_sel = nullptr;
    p->wait_from_set = false;
    if (h && h->magic == kLiveMagic && h->owner == p && h->queued) return take(h);
    return nullptr;
  }

  void delay_impl(uint64_t us) {
    Proc* p = cur;
    if (!blocking_allowed(p)) return;
    if (us == 0) {
      yield_equal();
      return;
    }
    p->wait = Wait::Delay;
    p->woke_by_deadlock = false;
    p->wait_timer = add_timer(now() + us, Timer{Timer::Wake, p->pid, nullptr});
    block_current();
  }

  // ---- errors --------------------------------------------------------------------
  void raise(OSBOOLEAN user_called, OSERRCODE code, OSERRCODE extra) {
    Proc* p = cur;
    if (p->errh && p->errh(user_called, code, extra)) return;
    if (p->block && p->block->errh && p->block->errh(user_called, code, extra)) return;
    std::ostringstream os;
    os << "process \"" << p->name << "\" (0x" << std::hex << p->pid << "): unhandled error 0x" << code
       << ", extra 0x" << extra;
    fatal(os.str());
  }

  [[noreturn]] void fatal(const std::string& text) {
    Proc* p = cur;
    report(text);
    if (p->is_driver) throw KernelError(text);
    kill(p);
    throw Killed{};  // not reached: kill of the running process throws
  }

  // ---- processes -------------------------------------------------------------------
  Proc* make_proc(PROCESS_TYPE type, const char* name, std::function<void()> body, OSADDRESS stack,
                  OSPRIORITY prio, PROCESS bid, const OS_REDIR_ENTRY* redir, OSUSER user) {
    Block* b = bid ? block(bid) : (cur && cur->block ? cur->block : sys_block);
    if (!b) {
      raise(0, OSE_EBAD_PROCESS, bid);
      return nullptr;
    }
    auto* p = new Proc;
    p->pid = new_id();
    p->name = name ? name : "";
    p->type = type;
    p->prio = std::min<OSPRIORITY>(prio, 31);
    p->block = b;
    p->module = b->module;
    p->user = user;
    p->stack_request = stack;
    p->body = std::move(body);
    if (redir) {
      uint32_t n = redir[0].sig;
      for (uint32_t i = 1; i < n; ++i) p->redir.push_back(redir[i]);
    }
    p->stack = get_stack(host_stack_bytes(stack));
    p->sp = detail::stack_init(p->stack, &ose_fiber_entry);
#ifdef OSE_ASAN
    p->asan_lo = p->stack.lo();
    p->asan_size = p->stack.usable();
#endif
    procs.emplace(p->pid, p);
    b->procs.push_back(p->pid);
    if (b->stopped) p->stopped = true;
    // Pending hunts for this name are answered by the new process.
    for (size_t i = 0; i < hunts.size();) {
      if (hunts[i].name == p->name) {
        Hunt h = hunts[i];
        hunts.erase(hunts.begin() + static_cast<std::ptrdiff_t>(i));
        deliver(h.sig, p->pid, h.hunter);
      } else {
        ++i;
      }
    }
    return p;
  }

  void start_proc(Proc* p) {
    if (p->dead || p->killed || !p->stopped) return;
    p->stopped = false;
    if (p->wait == Wait::Stopped) p->wait = Wait::None;
    if (p->runnable && p != running) rq_push(p, false);
  }

  void stop_proc(Proc* p) {
    if (p->dead || p->stopped) return;
    p->stopped = true;
    rq_remove(p);
    if (p == running && !p->unwinding) {
      p->runnable = true;
      p->wait = Wait::Stopped;
      schedule();
    }
  }

  Block* make_block(const char* name, Module* module) {
    auto* b = new Block;
    b->id = new_id();
    b->name = name ? name : "";
    b->module = module;
    blocks.emplace(b->id, b);
    return b;
  }

  // Ends a process: at once when it never ran, else by unwinding its stack.
  void kill(Proc* v) {
    if (!v || v->dead || v->killed) return;
    if (v->is_driver) {
      report("the driver process cannot be killed");
      return;
    }
    v->killed = true;
    rq_remove(v);
    cancel_wait(v);
    v->runnable = false;
    if (v == cur) {
      v->unwinding = true;
      throw Killed{};
    }
    if (v->started) {
      v->unwind_return = cur;
      Proc* held = running;
      running = v;
      switch_to(v);
      running = held;
    } else {
      // finish() may end the caller too (a module's teardown): v goes either way.
      try {
        finish(v);
      } catch (Killed&) {
        release(v);
        throw;
      }
      release(v);
    }
  }

  void kill_block(Block* b) {
    std::vector<PROCESS> ids = b->procs;
    bool self = false;
    for (PROCESS id : ids) {
      Proc* p = proc(id);
      if (p == cur) self = true;
      else kill(p);
    }
    blocks.erase(b->id);
    dead_ids.insert(b->id);
    if (b->pool) {
      b->pool->orphaned = true;
      if (b->pool->live == 0) destroy_pool(b->pool);
    }
    if (self) cur->block = nullptr;
    delete b;
    if (self) kill(cur);
  }

  // Clean-up of a dead process; runs on its own stack or, when it never ran,
  // on the killer's.
  void finish(Proc* v) {
    v->dead = true;
    procs.erase(v->pid);
    dead_ids.insert(v->pid);
    if (Block* b = v->block) b->procs.erase(std::remove(b->procs.begin(), b->procs.end(), v->pid), b->procs.end());
    while (v->owned) free_hdr(v->owned);
    // What the kernel holds for it.
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->second.pid == v->pid) {
        if (it->second.sig) free_hdr(it->second.sig);
        timer_due.erase(it->first.second);
        it = timers.erase(it);
      } else {
        ++it;
      }
    }
    for (size_t i = 0; i < hunts.size();) {
      if (hunts[i].hunter == v->pid) {
        free_hdr(hunts[i].sig);
        hunts.erase(hunts.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    for (auto it = fdwatches.begin(); it != fdwatches.end();) {
      if (it->second.pid == v->pid) {
        free_hdr(it->second.sig);
        it = fdwatches.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = attaches.begin(); it != attaches.end();) {
      if (it->second.watcher == v->pid) {
        if (Proc* t = proc(it->second.target)) {
          auto& w = t->watchers;
          w.erase(std::remove(w.begin(), w.end(), it->first), w.end());
        }
        free_hdr(it->second.sig);
        it = attaches.erase(it);
      } else {
        ++it;
      }
    }
    for (OSATTREF ref : v->watchers) {
      auto it = attaches.find(ref);
      if (it == attaches.end()) continue;
      Attach a = it->second;
      attaches.erase(it);
      deliver(a.sig, v->pid, a.watcher);
    }
    v->watchers.clear();
    // The keep-alive process carries its load module with it.
    if (v->module && v->module->keepalive == v->pid && v->module->loaded) {
      Module* m = v->module;
      m->loaded = false;
      std::vector<Block*> mine;
      for (auto& [id, b] : blocks)
        if (b->module == m) mine.push_back(b);
      std::sort(mine.begin(), mine.end(), [](Block* a, Block* b) { return a->id < b->id; });
      for (Block* b : mine) kill_block(b);
      release_module_data(m);
    }
  }

  // The running process has ended: clean up and never come back.
  [[noreturn]] void exit_current() {
    Proc* p = cur;
    if (!p->dead) finish(p);
    zombie = p;
    p->exited = true;
    // The killer may itself be dead and still cleaning up (a keep-alive
    // process ending its module): it resumes all the same.
    Proc* back = p->unwind_return;
    if (back && !back->exited) {
      running = back;
      switch_to(back);
    } else {
      running = nullptr;
      for (;;) {
        Proc* next = rq_best();
        if (next) {
          rq_remove(next);
          running = next;
          switch_to(next);
        }
        idle();
      }
    }
    std::abort();
  }

  void run_body() {
    Proc* p = cur;
    try {
      p->body();
    } catch (Killed&) {
    } catch (KernelError&) {
    } catch (std::exception& e) {
      report("process \"" + p->name + "\" ended by an exception: " + e.what());
    }
    exit_current();
  }

  // ---- modules ---------------------------------------------------------------------
  PROCESS load_module(const void* blk, uint32_t len, ModuleMain* mainfn) {
    const auto* b = static_cast<const uint8_t*>(blk);
    if (!b || len < 68 || wire::get32(b, 0) != 0x2BAD4ADA) return 0;
    uint32_t area = wire::get32(b, 4), textlen = wire::get32(b, 8);
    if (68 + uint64_t{area} > len || textlen > area) return 0;
    std::string text(reinterpret_cast<const char*>(b + 68), strnlen(reinterpret_cast<const char*>(b + 68), textlen));
    Env env;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    auto get = [&](const char* k, const char* d) {
      auto it = env.find(k);
      return it == env.end() ? std::string(d) : it->second;
    };
    auto* m = new Module;
    m->name = get("OSE_LM_IDENTITY", "module");
    m->main = mainfn;
    m->main_name = get("OSE_LM_MAIN_NAME", m->name.c_str());
    modules.push_back(m);
    Block* mb = make_block(m->name.c_str(), m);
    m->config = env;
    mb->env = std::move(env);
    m->main_bid = mb->id;
    uint32_t stack = static_cast<uint32_t>(strtoul(get("OSE_LM_MAIN_STACK_SIZE", "4096").c_str(), nullptr, 0));
    auto prio = static_cast<OSPRIORITY>(strtoul(get("OSE_LM_MAIN_PRIORITY", "20").c_str(), nullptr, 0));
    Proc* ka = make_proc(OS_PRI_PROC, m->main_name.c_str(), [m] {
      std::string argv0 = m->main_name;
      char* argv[2] = {argv0.data(), nullptr};
      m->main(1, argv);
    }, stack, prio, mb->id, nullptr, 0);
    m->keepalive = ka->pid;
    m->loaded = true;
    start_proc(ka);
    return ka->pid;
  }

  uint32_t status_of(const Proc* p) const {
    if (!p || p->dead) return 0;
    uint32_t s = 0;
    if (p == running) s |= OS_RUNNING;
    else if (p->in_rq) s |= OS_READY;
    switch (p->wait) {
      case Wait::Receive: s |= OS_RECEIVE; break;
      case Wait::Delay: s |= OS_DELAY; break;
      case Wait::Sem: s |= OS_SEMAPHORE; break;
      default: break;
    }
    if (p->stopped) s |= OS_STOPPED;
    if (p->killed) s |= OS_KILLED;
    return s;
  }
};

namespace {
thread_local Kernel::Impl* tls = nullptr;
thread_local Kernel* tls_kernel = nullptr;

Kernel::Impl& K() {
  if (!tls) {
    fprintf(stderr, "ose: no kernel runs on this thread\n");
    std::abort();
  }
  return *tls;
}
}  // namespace

extern "C" void ose_fiber_entry() {
  Kernel::Impl& k = K();
  k.after_switch_in();
  k.run_body();
}

// ---- Kernel ----------------------------------------------------------------------------

Kernel::Kernel(KernelConfig config) : impl_(std::make_unique<Impl>()) {
  Impl& k = *impl_;
  k.owner = this;
  k.cfg = std::move(config);
  if (k.cfg.tick_us == 0) k.cfg.tick_us = 1000;
  k.prev_kernel = tls_kernel;
  tls = impl_.get();
  tls_kernel = this;
  if (pipe2(k.wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) k.wake_pipe[0] = k.wake_pipe[1] = -1;

  // Driver: the host thread itself.
  auto* d = new Proc;
  d->pid = k.new_id();  // OS_DRIVER_PID
  d->name = "ose_driver";
  d->prio = kDriverPriority;
  d->is_driver = true;
  d->started = true;
  d->stopped = false;
  k.procs.emplace(d->pid, d);
  k.driver = d;
  k.cur = k.running = d;
  d->module = &k.host_module;

  std::vector<uint32_t> sys_sizes;
  for (uint32_t s = 32; s <= (1u << 20); s *= 2) sys_sizes.push_back(s);
  k.sys_pool = k.make_pool(sys_sizes, k.cfg.system_pool_size);
  k.sys_block = k.make_block("system", &k.host_module);
  k.sys_block->pool = k.sys_pool;
  d->block = k.sys_block;
  k.sys_block->procs.push_back(d->pid);

  // The board's "main" block and process.
  k.next_id = OS_MAIN_BID;
  Block* mb = k.make_block("main", &k.host_module);
  mb->env["SystemName"] = k.cfg.system_name;
  mb->env["ROOT"] = k.cfg.root;
  mb->env["VERSION"] = k.cfg.version;
  Proc* mp = k.make_proc(OS_PRI_PROC, "main", [] {
    for (;;) {
      static const SIGSELECT any[] = {0};
      SIGNAL* s = ose::receive(any);
      ose::free_buf(&s);
    }
  }, 4096, 30, mb->id, nullptr, 0);
  k.start_proc(mp);
  k.next_id = 0x10010;
}

Kernel::~Kernel() {
  Impl& k = *impl_;
  tls = impl_.get();
  tls_kernel = this;
  k.cur = k.running = k.driver;
  k.stop_flag = 0;
  for (Module* m : k.modules) m->loaded = false;
  // Kill every process, newest first, so that their stacks unwind.
  for (;;) {
    Proc* victim = nullptr;
    for (auto& [pid, p] : k.procs)
      if (!p->is_driver && !p->dead && (!victim || p->pid > victim->pid)) victim = p;
    if (!victim) break;
    k.kill(victim);
  }
  if (k.zombie) {
    k.release(k.zombie);
    k.zombie = nullptr;
  }
  for (Module* m : k.modules) k.release_module_data(m);
  k.release_module_data(&k.host_module);
  Proc* d = k.driver;
  while (d->owned) k.free_hdr(d->owned);
  for (auto& [ref, a] : k.attaches) k.free_hdr(a.sig);
  for (auto& [key, t] : k.timers)
    if (t.sig) k.free_hdr(t.sig);
  for (auto& h : k.hunts) k.free_hdr(h.sig);
  for (auto& [ref, w] : k.fdwatches) k.free_hdr(w.sig);
  for (SEMAPHORE* s : k.sems) delete s;
  for (auto& [id, b] : k.blocks) delete b;
  std::vector<Pool*> pools;
  for (auto& [id, p] : k.pools) pools.push_back(p);
  for (Pool* p : pools) {
    p->orphaned = true;
    k.destroy_pool(p);
  }
  for (Module* m : k.modules) delete m;
  for (Stack& s : k.stack_cache) detail::stack_free(s);
  delete d;
  if (k.wake_pipe[0] >= 0) {
    close(k.wake_pipe[0]);
    close(k.wake_pipe[1]);
  }
  tls_kernel = k.prev_kernel;
  tls = k.prev_kernel ? k.prev_kernel->impl_.get() : nullptr;
}

Kernel* Kernel::current() { return tls_kernel; }
void Kernel::keep(std::shared_ptr<void> resource) { impl_->kept.push_back(std::move(resource)); }
const KernelConfig& Kernel::config() const { return impl_->cfg; }

PROCESS Kernel::spawn(const char* name, std::function<void()> body, OSPRIORITY priority, PROCESS block,
                      bool start, OSADDRESS stack_size, const OS_REDIR_ENTRY* redir) {
  Impl& k = *impl_;
  Proc* p = k.make_proc(OS_PRI_PROC, name, std::move(body), stack_size, priority, block, redir, 0);
  if (!p) return 0;
  PROCESS pid = p->pid;  // p may be gone once it has run
  if (start) {
    k.start_proc(p);
    k.preempt_check();
  }
  return pid;
}

void Kernel::run() {
  Impl& k = *impl_;
  Proc* d = k.driver;
  if (k.cur != d) throw KernelError("run() is for the driver");
  d->run_last = true;
  k.rq_push(d, false);
  k.schedule();
  d->run_last = false;
}

void Kernel::run_for(OSTIME ms) {
  Impl& k = *impl_;
  if (k.cur != k.driver) throw KernelError("run_for() is for the driver");
  k.delay_impl(uint64_t{ms} * 1000);
  run();
}

bool Kernel::run_until(const std::function<bool()>& done, OSTIME max_ms) {
  Impl& k = *impl_;
  uint64_t deadline = k.now() + uint64_t{max_ms} * 1000;
  for (;;) {
    run();
    if (done()) return true;
    uint64_t t = k.now();
    if (t >= deadline || k.stop_flag) return false;
    uint64_t step = deadline - t;
    if (k.cfg.clock == Clock::Virtual) {
      if (!k.timers.empty()) step = std::min(step, std::max<uint64_t>(k.timers.begin()->first.first - t, 1));
    } else {
      step = std::min<uint64_t>(step, 5000);
    }
    k.delay_impl(step);
  }
}

void Kernel::request_stop() {
  impl_->stop_flag = 1;
  if (impl_->wake_pipe[1] >= 0) {
    char c = 1;
    ssize_t r = ::write(impl_->wake_pipe[1], &c, 1);
    (void)r;
  }
}
bool Kernel::stop_requested() const { return impl_->stop_flag != 0; }

PROCESS Kernel::load_module(const void* block, uint32_t length, ModuleMain* main) {
  Impl& k = *impl_;
  PROCESS pid = k.load_module(block, length, main);
  if (pid) k.preempt_check();
  return pid;
}

bool Kernel::module_loaded(std::string_view identity) const {
  for (Module* m : impl_->modules)
    if (m->name == identity && m->loaded) return true;
  return false;
}
PROCESS Kernel::module_block(std::string_view identity) const {
  for (Module* m : impl_->modules)
    if (m->name == identity && m->loaded) return m->main_bid;
  return 0;
}

void* Kernel::module_data(std::string_view identity) const {
  for (Module* m : impl_->modules)
    if (m->name == identity && m->loaded) return m->data;
  return nullptr;
}

std::vector<ProcessInfo> Kernel::processes() const {
  const Impl& k = *impl_;
  std::vector<ProcessInfo> out;
  for (auto& [pid, p] : k.procs) {
    if (p->dead) continue;
    out.push_back(ProcessInfo{p->pid, p->block ? p->block->id : 0, p->name, p->block ? p->block->name : "",
                              p->module && p->module != &k.host_module ? p->module->name : "", p->type,
                              k.status_of(p), p->prio, p->qlen});
  }
  std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return out;
}

std::vector<SIGSELECT> Kernel::queue(PROCESS pid) const {
  std::vector<SIGSELECT> out;
  if (Proc* p = impl_->proc(pid))
    for (BufHdr* h = p->qhead; h; h = h->qnext) out.push_back(hdr_no(h));
  return out;
}
bool Kernel::alive(PROCESS pid) const {
  Proc* p = impl_->proc(pid);
  return p && !p->dead;
}
uint32_t Kernel::status(PROCESS pid) const { return impl_->status_of(impl_->proc(pid)); }
std::string Kernel::name_of(PROCESS pid) const {
  Proc* p = impl_->proc(pid);
  return p ? p->name : std::string();
}
const std::vector<std::string>& Kernel::error_reports() const { return impl_->reports; }
uint64_t Kernel::now_us() const { return impl_->now(); }
size_t Kernel::live_buffers() const {
  size_t n = 0;
  for (auto& [id, p] : impl_->pools) n += p->live;
  return n;
}

void Kernel::set_console(std::function<void(std::string_view)> sink) { impl_->console_sink = std::move(sink); }
void Kernel::console(std::string_view text) {
  if (impl_->console_sink) impl_->console_sink(text);
  else fwrite(text.data(), 1, text.size(), stdout);
}
void console_write(const char* text, size_t length) {
  if (tls_kernel) tls_kernel->console(std::string_view(text, length));
  else fwrite(text, 1, length, stdout);
}

void Kernel::bios_install(const std::string& name, std::function<uint32_t(uintptr_t, uintptr_t, uintptr_t)> fn) {
  for (auto& b : impl_->bios)
    if (b.name == name) {
      b.fn = std::move(fn);
      return;
    }
  impl_->bios.push_back({name, std::move(fn)});
}
void Kernel::bios_remove(const std::string& name) {
  for (auto& b : impl_->bios)
    if (b.name == name) b.fn = nullptr;
}

std::vector<ShellCommand> Kernel::shell_commands() const { return impl_->shell; }

int Kernel::shell_exec(const std::string& line) {
  Impl& k = *impl_;
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return -1;
  const ShellCommand* cmd = nullptr;
  for (auto& c : k.shell)
    if (c.name == words[0]) cmd = &c;
  if (!cmd) return -1;
  int result = -1;
  ShellHandler* handler = cmd->handler;
  PROCESS pid = spawn(("shell:" + cmd->name).c_str(), [&result, words, handler] {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (auto& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    result = handler(static_cast<int>(copy.size()), argv.data());
  }, cmd->priority ? cmd->priority : 20, 0, false, cmd->stack_size ? cmd->stack_size : 8192);
  static const SIGSELECT sel[] = {1, 0x5E11};
  SIGNAL* note = ose::alloc(4, 0x5E11);
  ose::attach(&note, pid);
  ose::start(pid);
  SIGNAL* back = ose::receive_from(OS_NO_TMO, sel, pid);
  if (back) ose::free_buf(&back);
  return result;
}

// ---- the operating-system calls ------------------------------------------------------------

SIGSELECT sig_no(const SIGNAL* sig) { return wire::get32(sig, 0); }
void set_sig_no(SIGNAL* sig, SIGSELECT no) { wire::put32(sig, 0, no); }

SIGNAL* alloc(OSBUFSIZE size, SIGSELECT no) {
  Kernel::Impl& k = K();
  BufHdr* h = k.alloc_buf(k.pool_of(k.cur), size, no);
  if (!h) k.fatal("alloc returned to a process without a buffer");
  k.own(k.cur, h);
  return sig_of(h);
}

void free_buf(SIGNAL** sig) {
  Kernel::Impl& k = K();
  BufHdr* h = k.need_buf(sig);
  if (!h) return;
  k.free_hdr(h);
  *sig = nullptr;
}

void send_w_s(SIGNAL** sig, PROCESS from, PROCESS to) {
  Kernel::Impl& k = K();
  BufHdr* h = k.need_buf(sig);
  if (!h) return;
  if (h->queued) k.unqueue(h);
  *sig = nullptr;
  k.deliver(h, from, to);
  k.preempt_check();
}

void send(SIGNAL** sig, PROCESS to) { send_w_s(sig, K().cur->pid, to); }

PROCESS sender(SIGNAL* const* sig) {
  BufHdr* h = K().need_buf(sig);
  return h ? h->sender : 0;
}
PROCESS addressee(SIGNAL* const* sig) {
  BufHdr* h = K().need_buf(sig);
  return h ? h->addressee : 0;
}
OSBUFSIZE sigsize(SIGNAL* const* sig) {
  BufHdr* h = K().need_buf(sig);
  return h ? h->size : 0;
}
OSBOOLEAN set_sigsize(SIGNAL** sig, OSBUFSIZE newsize) {
  BufHdr* h = K().need_buf(sig);
  if (!h || newsize > h->cls_size) return 0;
  if (newsize > h->size) memset(bytes(*sig) + h->size, 0, newsize - h->size);
  h->size = newsize;
  return 1;
}
void restore(SIGNAL* sig) {
  Kernel::Impl& k = K();
  BufHdr* h = k.check_buf(sig);
  if (!h) {
    k.raise(0, OSE_EBAD_SIGNAL, 0);
    return;
  }
  if (h->queued) k.unqueue(h);
  k.disown(h);
  k.own(k.cur, h);
}

SIGNAL* receive(const SIGSELECT* sel) { return K().receive_impl(sel, UINT64_MAX, false, 0); }
SIGNAL* receive_w_tmo(OSTIME ms, const SIGSELECT* sel) {
  return K().receive_impl(sel, ms == OS_NO_TMO ? UINT64_MAX : uint64_t{ms} * 1000, false, 0);
}
SIGNAL* receive_from(OSTIME ms, const SIGSELECT* sel, PROCESS from) {
  return K().receive_impl(sel, ms == OS_NO_TMO ? UINT64_MAX : uint64_t{ms} * 1000, true, from);
}

int get_sig_info(const SIGNAL* sig, SigInfo* info) {
  Kernel::Impl& k = K();
  BufHdr* h = k.check_buf(sig);
  if (!h) return 1;
  if (info)
    *info = SigInfo{hdr_no(h), h->owner ? h->owner->pid : 0, h->sender, h->addressee, h->size, h->cls_size,
                    h->pool->id};
  return 0;
}
OSBOOLEAN pool_valid(PROCESS pool) { return K().pools.count(pool) ? 1 : 0; }

int get_pool_sig_info(PROCESS pid, const SIGNAL* sig, SigInfo* info, SIGNAL** next) {
  Kernel::Impl& k = K();
  if (next) *next = nullptr;
  Pool* pool = k.pool_of_id(pid);
  if (!pool) return 5;
  auto buffer_after = [&](uintptr_t h) -> SIGNAL* {
    auto it = pool->all.upper_bound(h);
    return it == pool->all.end() ? nullptr : sig_of(reinterpret_cast<BufHdr*>(*it));
  };
  if (!sig) {
    if (next) *next = pool->all.empty() ? nullptr : sig_of(reinterpret_cast<BufHdr*>(*pool->all.begin()));
    return 5;
  }
  uintptr_t addr = reinterpret_cast<uintptr_t>(sig);
  uintptr_t at = addr - kHdr;
  if (!pool->all.count(at)) {
    auto it = pool->all.upper_bound(addr);
    if (it == pool->all.begin()) return 5;
    uintptr_t below = *--it;
    return addr < below + kHdr + reinterpret_cast<BufHdr*>(below)->cls_size + kEndMarkSize ? 4 : 5;
  }
  auto* h = reinterpret_cast<BufHdr*>(at);
  if (next) *next = buffer_after(at);
  if (h->magic != kLiveMagic && h->magic != kFreeMagic) return 3;
  bool in_use = h->magic == kLiveMagic;
  if (info)
    *info = in_use ? SigInfo{hdr_no(h), h->owner ? h->owner->pid : 0, h->sender, h->addressee, h->size,
                             h->cls_size, pool->id}
                   : SigInfo{0, 0, 0, pool->id, 0, h->cls_size, pool->id};
  return wire::get32(sig, h->cls_size) == kEndMark ? 1 : 2;
}

OSBOOLEAN read_memory(PROCESS, const void* from, void* to, OSADDRESS n) {
  Kernel::Impl& k = K();
  BufHdr* h = k.buffer_holding(reinterpret_cast<uintptr_t>(from), n);
  if (!h || h->magic != kLiveMagic) return 0;
  if (n) memcpy(to, from, n);
  return 1;
}

PROCESS create_process(PROCESS_TYPE type, const char* name, OSENTRYPOINT* entry, OSADDRESS stack_size,
                       OSPRIORITY priority, OSTIME, PROCESS block, const OS_REDIR_ENTRY* redir, OSVECTOR,
                       OSUSER user) {
  Kernel::Impl& k = K();
  Proc* p = k.make_proc(type, name, [entry] { entry(); }, stack_size, priority, block, redir, user);
  return p ? p->pid : 0;
}

PROCESS create_block(const char* name) {
  Kernel::Impl& k = K();
  return k.make_block(name, k.cur->module)->id;
}

PROCESS create_pool(PROCESS bid, OSADDRESS, OSADDRESS size, const uint32_t* sig_sizes, const uint32_t*) {
  Kernel::Impl& k = K();
  Block* b = k.block(bid);
  if (!b || !sig_sizes || sig_sizes[0] == 0) return 0;
  std::vector<uint32_t> sizes(sig_sizes + 1, sig_sizes + 1 + sig_sizes[0]);
  Pool* pool = k.make_pool(std::move(sizes), size);
  if (b->pool && b->pool != k.sys_pool) {
    b->pool->orphaned = true;
    if (b->pool->live == 0) k.destroy_pool(b->pool);
  }
  b->pool = pool;
  return pool->id;
}

void start(PROCESS id) {
  Kernel::Impl& k = K();
  if (Proc* p = k.proc(id)) {
    k.start_proc(p);
  } else if (Block* b = k.block(id)) {
    b->stopped = false;
    for (PROCESS pid : b->procs)
      if (Proc* q = k.proc(pid)) k.start_proc(q);
  } else {
    return;
  }
  k.preempt_check();
}

void stop(PROCESS id) {
  Kernel::Impl& k = K();
  if (Proc* p = k.proc(id)) {
    k.stop_proc(p);
  } else if (Block* b = k.block(id)) {
    b->stopped = true;
    bool self = false;
    for (PROCESS pid : b->procs)
      if (Proc* q = k.proc(pid)) {
        if (q == k.cur) self = true;
        else k.stop_proc(q);
      }
    if (self) k.stop_proc(k.cur);
  }
}

void kill_proc(PROCESS id) {
  Kernel::Impl& k = K();
  if (Proc* p = k.proc(id)) k.kill(p);
  else if (Block* b = k.block(id)) k.kill_block(b);
  else return;
  k.preempt_check();
}

PROCESS current_process() { return K().cur->pid; }

PROCESS get_bid(PROCESS pid) {
  Kernel::Impl& k = K();
  Proc* p = k.proc(pid);
  if (p) return p->block ? p->block->id : 0;
  if (k.block(pid)) return pid;
  return 0;
}

PROCESS_TYPE get_ptype(PROCESS pid) {
  Kernel::Impl& k = K();
  if (Proc* p = k.proc(pid)) return p->type;
  if (k.block(pid)) return OS_BLOCK;
  if (k.dead_ids.count(pid)) return OS_ZOOMBIE;
  return OS_ILLEGAL;
}

OSPRIORITY get_pri(PROCESS pid) {
  Proc* p = K().proc(pid);
  return p ? p->prio : 0;
}

OSPRIORITY set_pri_for(PROCESS pid, OSPRIORITY newpri) {
  Kernel::Impl& k = K();
  Proc* p = k.proc(pid);
  if (!p) return 0;
  OSPRIORITY old = p->prio;
  bool was = p->in_rq;
  k.rq_remove(p);
  p->prio = std::min<OSPRIORITY>(newpri, 31);
  if (p == k.cur) {
    k.yield_equal();
    k.preempt_check();
  } else {
    if (was) k.rq_push(p, false);
    k.preempt_check();
  }
  return old;
}
OSPRIORITY set_pri(OSPRIORITY newpri) { return set_pri_for(K().cur->pid, newpri); }

PCB* get_pcb(PROCESS pid) {
  Kernel::Impl& k = K();
  Proc* p = k.proc(pid);
  if (!p) return nullptr;
  char regs[160];
  snprintf(regs, sizeof regs, "R0=%08x R1=%08x PC=%08x MSR=%08x", 0u,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(p->sp)), 0u, 0x2000u);
  size_t nlen = p->name.size() + 1, rlen = strlen(regs) + 1;
  SIGNAL* s = alloc(static_cast<OSBUFSIZE>(sizeof(PCB) + nlen + rlen), 0);
  auto* pcb = reinterpret_cast<PCB*>(s);
  char* name = reinterpret_cast<char*>(pcb + 1);
  memcpy(name, p->name.c_str(), nlen);
  memcpy(name + nlen, regs, rlen);
  *pcb = PCB{p->pid, p->block ? p->block->id : 0, p->type, k.status_of(p), p->prio, p->stack_request, p->user,
             name, name + nlen};
  return pcb;
}

OSBOOLEAN hunt(const char* name, OSUSER, PROCESS* pid_out, SIGNAL** hunt_sig) {
  Kernel::Impl& k = K();
  if (!name) return 0;
  Proc* found = nullptr;
  for (auto& [pid, p] : k.procs)
    if (!p->dead && !p->killed && p->name == name && (!found || p->pid < found->pid)) found = p;
  if (found && pid_out) *pid_out = found->pid;
  if (hunt_sig && *hunt_sig) {
    BufHdr* h = k.need_buf(hunt_sig);
    if (!h) return 0;
    *hunt_sig = nullptr;
    if (h->queued) k.unqueue(h);
    k.disown(h);
    if (found) {
      k.deliver(h, found->pid, k.cur->pid);
      k.preempt_check();
    } else {
      k.hunts.push_back(Hunt{name, k.cur->pid, h});
    }
  }
  return found ? 1 : 0;
}

OSATTREF attach(SIGNAL** sig, PROCESS pid) {
  Kernel::Impl& k = K();
  BufHdr* h;
  if (sig && *sig) {
    h = k.need_buf(sig);
    if (!h) return 0;
    *sig = nullptr;
    if (h->queued) k.unqueue(h);
    k.disown(h);
  } else {
    h = k.alloc_buf(k.pool_of(k.cur), 4, OS_ATTACH_SIG);
    if (!h) return 0;
  }
  OSATTREF ref = k.next_attach++;
  Proc* t = k.proc(pid);
  if (!t || t->dead) {
    k.deliver(h, pid, k.cur->pid);
    return ref;
  }
  k.attaches.emplace(ref, Attach{k.cur->pid, pid, h});
  t->watchers.push_back(ref);
  return ref;
}

void detach(OSATTREF* ref) {
  Kernel::Impl& k = K();
  if (!ref) return;
  auto it = k.attaches.find(*ref);
  if (it != k.attaches.end()) {
    if (Proc* t = k.proc(it->second.target)) {
      auto& w = t->watchers;
      w.erase(std::remove(w.begin(), w.end(), *ref), w.end());
    }
    k.free_hdr(it->second.sig);
    k.attaches.erase(it);
  }
  *ref = 0;
}

char* get_env(PROCESS id, const char* name) {
  const std::string* v = name ? K().env_lookup(id, name) : nullptr;
  if (!v) return nullptr;
  SIGNAL* s = alloc(static_cast<OSBUFSIZE>(v->size() + 1), 0);
  memcpy(s, v->c_str(), v->size() + 1);
  return reinterpret_cast<char*>(s);
}

OSBOOLEAN set_env(PROCESS id, const char* name, const char* value) {
  Env* env = name ? K().env_for_write(id) : nullptr;
  if (!env) return 0;
  if (value) (*env)[name] = value;
  else env->erase(std::string(name));
  return 1;
}

OSADDRESS get_envp(PROCESS id, const char* name) {
  const std::string* v = name ? K().env_lookup(id, name) : nullptr;
  return v ? static_cast<OSADDRESS>(strtoul(v->c_str(), nullptr, 0)) : 0;
}

OSBOOLEAN set_envp(PROCESS id, const char* name, OSADDRESS value) {
  Env* env = name ? K().env_for_write(id) : nullptr;
  if (!env) return 0;
  (*env)[name] = std::to_string(value);
  return 1;
}

uint32_t env_version(PROCESS id) {
  Kernel::Impl& k = K();
  if (Proc* p = k.proc(id)) return p->env_gen + (p->block ? p->block->env_gen : 0);
  if (Block* b = k.block(id)) return b->env_gen;
  return 0;
}

OSTICK get_ticks() {
  Kernel::Impl& k = K();
  return static_cast<OSTICK>(k.now() / k.cfg.tick_us);
}
OSTICK system_tick() { return K().cfg.tick_us; }
OSTICK get_systime(OSTICK* micros) {
  Kernel::Impl& k = K();
  uint64_t t = k.now();
  if (micros) *micros = static_cast<OSTICK>(t % k.cfg.tick_us);
  return static_cast<OSTICK>(t / k.cfg.tick_us);
}
uint64_t get_milliseconds() { return K().now() / 1000; }
uint64_t get_microseconds() { return K().now(); }
void delay(OSTIME ms) { K().delay_impl(uint64_t{ms} * 1000); }

uint32_t calendar_seconds() {
  Kernel::Impl& k = K();
  if (k.cfg.clock == Clock::Real) return static_cast<uint32_t>(::time(nullptr));
  return k.cfg.calendar_start + static_cast<uint32_t>(k.vnow / 1000000);
}
uint32_t calendar_micros() {
  Kernel::Impl& k = K();
  if (k.cfg.clock == Clock::Real) {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t).count() % 1000000);
  }
  return static_cast<uint32_t>(k.vnow % 1000000);
}

namespace {
OSADDRESS arm(uint64_t due, SIGNAL** sig) {
  Kernel::Impl& k = K();
  BufHdr* h = k.need_buf(sig);
  if (!h) return 0;
  *sig = nullptr;
  if (h->queued) k.unqueue(h);
  k.disown(h);
  return static_cast<OSADDRESS>(k.add_timer(due, Timer{Timer::Signal, k.cur->pid, h}));
}
SIGNAL* disarm(OSADDRESS* ref) {
  Kernel::Impl& k = K();
  if (!ref || !*ref) return nullptr;
  Timer t{};
  bool had = k.remove_timer(*ref, &t);
  *ref = 0;
  if (!had || !t.sig) return nullptr;
  k.own(k.cur, t.sig);
  return sig_of(t.sig);
}
}  // namespace

OSADDRESS request_tmo(OSTIME ms, SIGNAL** sig) { return arm(K().now() + uint64_t{ms} * 1000, sig); }
SIGNAL* cancel_tmo(OSADDRESS* ref) { return disarm(ref); }

OSADDRESS rtc_alarm(uint32_t when, SIGNAL** sig) {
  Kernel::Impl& k = K();
  uint32_t now_s = calendar_seconds();
  uint64_t in_us = when > now_s ? uint64_t{when - now_s} * 1000000 - calendar_micros() : 0;
  return arm(k.now() + in_us, sig);
}
SIGNAL* cancel_rtc_alarm(OSADDRESS* ref) { return disarm(ref); }

SEMAPHORE* create_sem(OSSEMVAL initial) {
  auto* s = new SEMAPHORE;
  s->value = initial;
  K().sems.insert(s);
  return s;
}
void kill_sem(SEMAPHORE* sem) {
  Kernel::Impl& k = K();
  if (!k.sems.erase(sem)) return;
  for (PROCESS pid : sem->waiters)
    if (Proc* p = k.proc(pid)) {
      p->wait_sem = nullptr;
      k.wake(p);
    }
  delete sem;
  k.preempt_check();
}
void wait_sem(SEMAPHORE* sem) {
  Kernel::Impl& k = K();
  if (!k.sems.count(sem)) {
    k.raise(0, OSE_EBAD_PARAMETER, 0);
    return;
  }
  if (--sem->value >= 0) return;
  Proc* p = k.cur;
  if (!k.blocking_allowed(p)) {
    ++sem->value;
    return;
  }
  p->wait = Wait::Sem;
  p->wait_sem = sem;
  p->woke_by_deadlock = false;
  sem->waiters.push_back(p->pid);
  try {
    k.block_current();
  } catch (Killed&) {
    if (k.sems.count(sem)) ++sem->value;
    throw;
  }
  if (p->woke_by_deadlock && k.sems.count(sem)) ++sem->value;  // the driver gave up waiting
  p->wait_sem = nullptr;
}
void signal_sem(SEMAPHORE* sem) {
  Kernel::Impl& k = K();
  if (!k.sems.count(sem)) {
    k.raise(0, OSE_EBAD_PARAMETER, 0);
    return;
  }
  if (sem->value++ < 0 && !sem->waiters.empty()) {
    PROCESS pid = sem->waiters.front();
    sem->waiters.erase(sem->waiters.begin());
    if (Proc* p = k.proc(pid)) {
      p->wait_sem = nullptr;
      k.wake(p);
    }
    k.preempt_check();
  }
}
OSSEMVAL get_sem(SEMAPHORE* sem) { return sem ? sem->value : 0; }

OSERRH* create_error_handler(PROCESS id, OSERRH* handler, OSADDRESS) {
  Kernel::Impl& k = K();
  OSERRH* old = nullptr;
  if (Proc* p = k.proc(id)) {
    old = p->errh;
    p->errh = handler;
  } else if (Block* b = k.block(id)) {
    old = b->errh;
    b->errh = handler;
  }
  return old;
}
void error(OSERRCODE code) { K().raise(1, code, 0); }
void error2(OSERRCODE code, OSERRCODE extra) { K().raise(1, code, extra); }

void assertion_failed(const char* expr, const char* file, int line) {
  Kernel::Impl& k = K();
  std::ostringstream os;
  os << "process \"" << k.cur->name << "\" (0x" << std::hex << k.cur->pid << std::dec << "): assertion failed: "
     << expr << " at " << file << ":" << line;
  k.fatal(os.str());
}

OSADDRESS fd_watch(int fd, short events, SIGNAL** sig) {
  Kernel::Impl& k = K();
  BufHdr* h = k.need_buf(sig);
  if (!h) return 0;
  *sig = nullptr;
  if (h->queued) k.unqueue(h);
  k.disown(h);
  OSADDRESS ref = k.next_fdwatch++;
  k.fdwatches.emplace(ref, FdWatch{fd, events, k.cur->pid, h});
  return ref;
}
SIGNAL* cancel_fd_watch(OSADDRESS* ref) {
  Kernel::Impl& k = K();
  if (!ref) return nullptr;
  auto it = k.fdwatches.find(*ref);
  *ref = 0;
  if (it == k.fdwatches.end()) return nullptr;
  BufHdr* h = it->second.sig;
  k.fdwatches.erase(it);
  k.own(k.cur, h);
  return sig_of(h);
}

void* get_module_data() {
  Module* m = K().cur->module;
  return m ? m->data : nullptr;
}
void set_module_data(void* data, void (*release)(void*)) {
  if (Module* m = K().cur->module) {
    m->data = data;
    m->release = release;
  }
}
const char* get_module_name() {
  Kernel::Impl& k = K();
  Module* m = k.cur->module;
  return m && m != &k.host_module ? m->name.c_str() : nullptr;
}

uint32_t biosOpen(const char* name) {
  Kernel::Impl& k = K();
  if (!name) return 0;
  for (size_t i = 0; i < k.bios.size(); ++i)
    if (k.bios[i].name == name && k.bios[i].fn) return static_cast<uint32_t>(i + 1);
  return 0;
}
uint32_t biosCall(uint32_t handle, uintptr_t a0, uintptr_t a1, uintptr_t a2, uint32_t* result) {
  Kernel::Impl& k = K();
  if (handle == 0 || handle > k.bios.size() || !k.bios[handle - 1].fn) return 1;
  uint32_t r = k.bios[handle - 1].fn(a0, a1, a2);
  if (result) *result = r;
  return 0;
}

int shell_add_cmd_attrs(const char* name, const char* usage, const char* description, ShellHandler* handler,
                        uint32_t type, OSPRIORITY priority, OSADDRESS stack_size) {
  Kernel::Impl& k = K();
  if (!name || !handler) return -1;
  for (auto& c : k.shell)
    if (c.name == name) {
      c = ShellCommand{name, usage ? usage : "", description ? description : "", handler, type, priority, stack_size};
      return 0;
    }
  k.shell.push_back(ShellCommand{name, usage ? usage : "", description ? description : "", handler, type, priority,
                                 stack_size});
  return 0;
}
int shell_add_cmd(const char* name, const char* usage, const char* description, ShellHandler* handler) {
  return shell_add_cmd_attrs(name, usage, description, handler, 0, 20, 0);
}

namespace {
// "/ftl0/a/b" -> "<flash_root>/a/b"; empty for other volumes or paths that climb out.
std::string flash_path(const char* path) {
  Kernel::Impl& k = K();
  if (!path || k.cfg.flash_root.empty()) return {};
  std::string_view p(path);
  constexpr std::string_view vol = "/ftl0";
  if (p.substr(0, vol.size()) != vol || (p.size() > vol.size() && p[vol.size()] != '/')) return {};
  std::string_view rest = p.substr(vol.size());
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') ++i;
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    if (rest.substr(i, j - i) == "..") return {};
    i = j;
  }
  return k.cfg.flash_root + std::string(rest);
}
}  // namespace

bool efs_volume_exists(const char* volume) {
  Kernel::Impl& k = K();
  if (!volume || std::string_view(volume) != "/ftl0" || k.cfg.flash_root.empty()) return false;
  struct stat st;
  return ::stat(k.cfg.flash_root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
int efs_open(const char* path, int flags, int mode) {
  std::string host = flash_path(path);
  if (host.empty()) {
    errno = ENOENT;
    return -1;
  }
  return ::open(host.c_str(), flags | O_CLOEXEC, mode);
}
int efs_stat(const char* path, void* host_stat) {
  std::string host = flash_path(path);
  if (host.empty()) {
    errno = ENOENT;
    return -1;
  }
  return ::stat(host.c_str(), static_cast<struct stat*>(host_stat));
}

}  // namespace ose
