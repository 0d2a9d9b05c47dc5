// Private to the kernel: its records and the one Impl that every part of it
// extends. Each concern lives in a file of its own (sched, signals, hunt,
// time, env, module, bios, kernel).
#pragma once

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
#include "timer_queue.h"
#include "ose/kernel.h"
#include "ose/wire.h"

#if defined(SCP_SANITIZE) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#define OSE_ASAN 1
#endif

struct ose::SEMAPHORE {
  OSSEMVAL value = 0;
  std::vector<uint32_t> waiters;  // pids, FIFO
};

namespace ose {
namespace detail {

constexpr uint32_t kLiveMagic = 0x5160A11C;
constexpr uint32_t kFreeMagic = 0xF4EEB0F4;
// 0 the driver answering a stop request, 1..32 priorities 0..31, 33
// background, 34 the driver inside run().
constexpr int kLevels = 35;
constexpr int kUrgentLevel = 0;
constexpr int kBackgroundLevel = 33;
constexpr int kRunLastLevel = 34;
constexpr OSPRIORITY kDriverPriority = 31;

// Thrown into a killed process at its suspension point so that its stack unwinds.
struct Killed {};

struct Proc;
struct Pool;

// A link of a ready list; each level's list is circular through its head.
struct RqLink {
  RqLink* next;
  RqLink* prev;
  Proc* proc;
};
struct Block;
struct Module;

// A link of a circular list whose head sits in the process: inserting and
// unlinking test for no ends.
struct BufLink {
  BufLink* next;
  BufLink* prev;
};

// The magic word sits right before the signal's bytes, where a process that
// writes below its buffer damages it first; an end mark follows the buffer's
// size class.
struct alignas(8) BufHdr {
  uint32_t size;
  uint32_t cls_size;
  Pool* pool;
  Proc* owner;  // null while the kernel holds it (time-outs, attaches, hunts)
  BufLink o;  // in its owner's list of buffers
  BufLink q;  // in its owner's queue; while free, q.next links the pool's free list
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
// What a new buffer's bytes hold after its signal number.
constexpr uint8_t kFreshByte = 0xA5;
constexpr size_t kEndMarkSize = 4;

inline BufHdr* hdr_of(const SIGNAL* s) {
  return reinterpret_cast<BufHdr*>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(s)) - kHdr);
}
inline BufHdr* hdr_of_o(BufLink* l) { return reinterpret_cast<BufHdr*>(reinterpret_cast<uint8_t*>(l) - offsetof(BufHdr, o)); }
inline BufHdr* hdr_of_q(BufLink* l) { return reinterpret_cast<BufHdr*>(reinterpret_cast<uint8_t*>(l) - offsetof(BufHdr, q)); }
// The pool's free lists run through q.next.
inline BufHdr* free_next(const BufHdr* h) { return reinterpret_cast<BufHdr*>(h->q.next); }
inline void set_free_next(BufHdr* h, BufHdr* next) { h->q.next = reinterpret_cast<BufLink*>(next); }
inline SIGNAL* sig_of(BufHdr* h) { return reinterpret_cast<SIGNAL*>(reinterpret_cast<uint8_t*>(h) + kHdr); }

struct Pool {
  PROCESS id = 0;
  std::vector<uint32_t> sizes;  // ascending
  uint32_t capacity = 0;
  uint32_t room = 0;  // capacity less the buffers in use and their headers
  // No buffer is in use exactly when room is back at capacity.
  bool orphaned = false;  // its block was killed; removed when the last buffer goes
  std::vector<BufHdr*> free_lists;  // per size class, linked by free_next
  std::set<uintptr_t> all;  // every buffer it holds, in use or free, by address
  // A pool is a block of memory carved into buffers, as on the board: each
  // class's new buffers come in turn out of its current slab, so that the
  // buffers a busy process cycles through lie side by side.
  struct Carving {
    uint8_t* next = nullptr;
    uint8_t* end = nullptr;
    uint32_t slabBuffers = 0;  // the last slab's, doubling up to kSlabBytes
  };
  std::vector<Carving> carving;  // per size class
  struct Slab {
    void* at;
    size_t bytes;
  };
  std::vector<Slab> slabs;  // every slab, freed with the pool
  // The class of each size up to kSmall, by (size + 3) / 4; kNoClass where
  // sizes must be searched (or none is large enough).
  static constexpr uint32_t kSmall = 256;
  static constexpr uint8_t kNoClass = 0xFF;
  uint8_t small_cls[kSmall / 4 + 1] = {};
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
  std::vector<OSATTREF> watchers;  // attaches on this block
  std::vector<Proc*> procs;  // members until released, the dying ones too
  bool stopped = false;
  bool dying = false;  // kill_block is ending it
};

// ReceiveAny: in receive for any signal from anyone, without a time-out, so
// with an empty queue: a send hands its buffer over without queueing it.
enum class Wait : uint8_t { None, Receive, ReceiveAny, Delay, Sem, Stopped };

struct Proc {
  PROCESS pid = 0;
  std::string name;
  PROCESS_TYPE type = OS_PRI_PROC;
  OSPRIORITY prio = 16;
  Block* block = nullptr;
  Pool* pool = nullptr;  // its block's, kept by make_proc and create_pool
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
  bool urgent = false;  // the driver, woken by a stop request; cleared when it runs
  uint8_t lvl = 17;     // level() of the fields above and prio, kept by relevel()
  uint32_t above[2] = {(1u << 17) - 1, 0};  // the ready lists' mask bits of the levels that outrank lvl
  bool runnable = true;
  bool stopped = true;
  bool in_rq = false;
  bool started = false;  // its fiber has run
  bool killed = false;
  // Not killed and redirecting nothing: a send's shortest path reaches it.
  bool plain = true;
  void replain() { plain = !killed && redir.empty(); }
  bool unwinding = false;
  bool dead = false;
  bool exited = false;  // has left its stack for good (dead processes may still be cleaning up)
  RqLink r{nullptr, nullptr, this};
  Proc* unwind_return = nullptr;  // suspended in kill() until this process has ended
  Proc* killing = nullptr;        // the process whose end this one waits for in kill()

  // Fiber.
  Stack stack;
  void* stack_base = nullptr;  // its key in by_stack
  void* sp = nullptr;
  // Its exception state while another process runs; eh_held: it is not
  // zero (the running process's lives in the thread's globals).
  alignas(4) unsigned char eh[sizeof(void*) + sizeof(unsigned)] = {};
  bool eh_held = false;
#ifdef OSE_ASAN
  void* asan_fake = nullptr;
  const void* asan_lo = nullptr;
  size_t asan_size = 0;
#endif

  // Signals.
  // Heads of circular lists (a Proc never moves): its queue and the buffers
  // it holds, queued ones among them.
  BufLink queue{&queue, &queue};
  size_t qlen = 0;
  BufLink owned{&owned, &owned};
  bool holds_buffers() const { return owned.next != &owned; }
  BufHdr* first_owned() { return hdr_of_o(owned.next); }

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

}  // namespace detail

extern "C" void ose_fiber_entry();

using namespace detail;

struct Kernel::Impl {
  Kernel* owner;
  KernelConfig cfg;
  Kernel* prev_kernel = nullptr;

  std::unordered_map<PROCESS, Proc*> procs;
  std::unordered_map<PROCESS, Block*> blocks;
  std::unordered_map<PROCESS, Pool*> pools;
  // Ids are handed out in order: one below next_id that names nothing now,
  // and was not skipped at boot, belonged to something that is gone.
  std::vector<std::pair<PROCESS, PROCESS>> boot_gaps;  // [from, to) never handed out
  std::vector<Module*> modules;
  Module host_module;
  PROCESS next_id = OS_DRIVER_PID;

  static constexpr size_t kProcCache = 256;
  mutable Proc* proc_cache[kProcCache] = {};  // only processes in procs
  abi::__cxa_eh_globals* eh = nullptr;            // this thread's exception state, swapped per fiber

  Proc* cur = nullptr;      // whose stack runs
  Proc* running = nullptr;  // the process that holds the processor; null while scheduling
  Proc* switch_from = nullptr;
  Proc* zombie = nullptr;
  Proc* driver = nullptr;
  Pool* sys_pool = nullptr;
  Block* sys_block = nullptr;

  RqLink rq[kLevels];  // heads of the ready lists
  uint32_t rq_mask[2] = {};  // 32-bit words: no library call for the lowest bit

  // Time.
  uint64_t vnow = 0;
  std::chrono::steady_clock::time_point boot = std::chrono::steady_clock::now();
  TimerQueue<Timer> timers;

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
  std::map<uintptr_t, Proc*> by_stack;  // by the stack's lowest address: who owns a guard page
  void* rescue = nullptr;               // where a process that overflowed its stack ends
  Proc* overflowed = nullptr;           // the process on the rescue stack
  std::vector<std::shared_ptr<void>> kept;  // outlives every process and module

  // ---- lookups (kernel.cpp) ----------------------------------------------------
  PROCESS new_id() { return next_id++; }
  bool was_used(PROCESS id) const {
    if (id < OS_DRIVER_PID || id >= next_id || procs.count(id) || blocks.count(id) || pools.count(id)) return false;
    for (const auto& [from, to] : boot_gaps)
      if (id >= from && id < to) return false;
    return true;
  }
  // Live processes by id, through a direct-mapped cache of recent ones.
  Proc* proc(PROCESS pid) const {
    Proc* c = proc_cache[pid & (kProcCache - 1)];
    if (c && c->pid == pid) return c;
    auto it = procs.find(pid);
    if (it == procs.end()) return nullptr;
    proc_cache[pid & (kProcCache - 1)] = it->second;
    return it->second;
  }
  void forget_proc(Proc* p) {
    if (proc_cache[p->pid & (kProcCache - 1)] == p) proc_cache[p->pid & (kProcCache - 1)] = nullptr;
  }
  Block* block(PROCESS bid) const {
    auto it = blocks.find(bid);
    return it == blocks.end() ? nullptr : it->second;
  }

  // ---- scheduling and fibers (sched.cpp) ------------------------------------------
  static int level(const Proc* p) {
    if (p->urgent) return kUrgentLevel;
    if (p->run_last) return kRunLastLevel;
    if (p->type == OS_BG_PROC) return kBackgroundLevel;
    return p->prio + 1;
  }
  // After a change of urgent, run_last, type or prio; the process is not in
  // the ready queue then.
  static void relevel(Proc* p) {
    unsigned l = static_cast<unsigned>(level(p));
    p->lvl = static_cast<uint8_t>(l);
    p->above[0] = l < 32 ? (1u << l) - 1 : ~0u;
    p->above[1] = l < 32 ? 0 : (1u << (l - 32)) - 1;
  }
  Impl() {
    for (RqLink& head : rq) head.next = head.prev = &head;
  }
  void rq_push(Proc* p, bool front) {
    if (!p->in_rq) rq_insert(p, front);
  }
  // rq_push of a process known to be in no ready list.
  void rq_insert(Proc* p, bool front) {
    int l = p->lvl;
    p->in_rq = true;
    RqLink* before = front ? rq[l].next : &rq[l];
    RqLink* after = before->prev;
    p->r.next = before;
    p->r.prev = after;
    after->next = &p->r;
    before->prev = &p->r;
    rq_mask[l >> 5] |= 1u << (l & 31);
  }
  void rq_remove(Proc* p) {
    if (!p->in_rq) return;
    int l = p->lvl;
    RqLink* next = p->r.next;
    RqLink* prev = p->r.prev;
    prev->next = next;
    next->prev = prev;
    // Alone in its list, both its neighbours are the head.
    if (next == prev) rq_mask[l >> 5] &= ~(1u << (l & 31));
    p->in_rq = false;
  }
  bool rq_any() const { return rq_mask[0] | rq_mask[1]; }
  // Whether a ready process outranks p.
  bool outranked(const Proc* p) const { return (rq_mask[0] & p->above[0]) | (rq_mask[1] & p->above[1]); }
  Proc* rq_best() const {
    if (rq_mask[0]) return rq[__builtin_ctz(rq_mask[0])].next->proc;
    return rq_mask[1] ? rq[32 + __builtin_ctz(rq_mask[1])].next->proc : nullptr;
  }
  // Takes the best ready process off the ready queue; null when none is.
  Proc* rq_take_best() {
    if (__builtin_expect(rq_mask[0] != 0, 1)) return rq_take_first(0);
    return rq_mask[1] ? rq_take_first(1) : nullptr;
  }
  // The first process of the best level that word w of the mask has.
  [[gnu::always_inline]] Proc* rq_take_first(unsigned w) {
    uint32_t m = rq_mask[w];
    RqLink* head = &rq[w * 32 + __builtin_ctz(m)];
    RqLink* first = head->next;
    RqLink* after = first->next;
    head->next = after;
    after->prev = head;
    if (after == head) rq_mask[w] = m & (m - 1);
    Proc* p = first->proc;
    p->in_rq = false;
    return p;
  }
  void wake(Proc* p) {
    p->runnable = true;
    p->wait = Wait::None;
    if (!p->stopped && !p->dead && p != running) rq_push(p, false);
  }
  void switch_to(Proc* to);
  // A change of stacks: where to save the stack pointer, and the stack to go
  // on with; none when next is null.
  struct SwitchArgs {
    void** save;
    void* next;
  };
  // The change of stacks that switch_prepare answered: the kernel's one call
  // of the switch.
  void switch_now(SwitchArgs a);
  // Everything of a switch to `to` but the change of stacks, which it
  // answers; none when `to` is the caller itself.
  [[gnu::always_inline]] SwitchArgs switch_prepare(Proc* to) {
    Proc* from = cur;
    if (to == from) return SwitchArgs{nullptr, nullptr};
    // Most switches are between processes with no exception in flight:
    // both states are zero then, and nothing is copied.
    static_assert(sizeof from->eh == 8);
    uint32_t g0, g1;
    memcpy(&g0, eh, 4);
    memcpy(&g1, reinterpret_cast<const unsigned char*>(eh) + 4, 4);
    if (__builtin_expect((g0 | g1) != 0 || to->eh_held, 0)) swap_eh(from, to, (g0 | g1) != 0);
#ifdef OSE_ASAN
    switch_from = from;
#endif
    cur = to;
    if (__builtin_expect(to->urgent, 0)) {
      to->urgent = false;
      relevel(to);
    }
#ifdef OSE_ASAN
    __sanitizer_start_switch_fiber(from->exited ? nullptr : &from->asan_fake, to->asan_lo, to->asan_size);
#endif
    return SwitchArgs{&from->sp, to->sp};
  }
  // from_held: the thread's state, from's now, is not zero.
  [[gnu::noinline]] void swap_eh(Proc* from, Proc* to, bool from_held) {
    memcpy(from->eh, eh, sizeof from->eh);
    from->eh_held = from_held;
    if (to->eh_held)
      memcpy(eh, to->eh, sizeof to->eh);
    else
      memset(eh, 0, sizeof to->eh);
    to->eh_held = false;
  }
  // schedule() up to the change of stacks: none when the caller goes on.
  [[gnu::always_inline]] inline SwitchArgs schedule_prepare();
  void after_switch_in() {
#ifdef OSE_ASAN
    finish_fiber_switch();
#endif
    if (zombie && zombie != cur) release_zombie();
  }
  void finish_fiber_switch();
  void release_zombie();
  void release(Proc* p);
  Stack get_stack(size_t bytes);
  // Host code needs far more stack than the board's sizes: C++ frames,
  // formatting and the sanitizer's redzones. Pages are only touched on use.
  static size_t host_stack_bytes(OSADDRESS requested);
  static size_t paint_bytes(OSADDRESS requested);
  void track_stack(Proc* p);
  Proc* proc_by_guard(uintptr_t addr) const;
  void install_overflow_handler();
  void remove_overflow_handler();
  [[noreturn]] void overflow_exit();
  // Gives the processor to the best ready process; returns when the caller
  // holds it again. The caller has set its own wait state.
  void schedule();
  // After an action that may have readied a process of higher priority.
  [[gnu::always_inline]] void preempt_check() {
    if (SwitchArgs a = preempt_prepare(); __builtin_expect(a.next != nullptr, 0)) switch_now(a);
  }
  // preempt_check up to the change of stacks, which it answers: none when
  // the caller keeps the processor. The best ready process gets it straight
  // when it outranks the caller.
  [[gnu::always_inline]] SwitchArgs preempt_prepare() {
    Proc* p = cur;
    // A killed process keeps the processor until it ends.
    if (p->killed || running != p) return SwitchArgs{nullptr, nullptr};
    service();
    if (__builtin_expect(!outranked(p), 1)) return SwitchArgs{nullptr, nullptr};
    Proc* best = rq_take_best();
    rq_push(p, true);
    running = best;
    return switch_prepare(best);
  }
  void yield_equal();
  // Blocks the current process until woken (its wait state is set).
  void block_current();
  void cancel_wait(Proc* p) {
    if (p->wait_timer || p->wait == Wait::Sem) cancel_timer_and_sem(p);
  }
  void cancel_timer_and_sem(Proc* p);
  // At a blocking call: a pending kill takes effect (throws); false while the
  // stack unwinds, when nothing may block.
  bool may_block(Proc* p) { return !p->killed || unwinding_may_block(p); }
  bool unwinding_may_block(Proc* p);
  // At a blocking call's switch-in: a kill that came meanwhile takes effect.
  void take_kill(Proc* p) {
    if (p->killed && !p->unwinding) {
      p->unwinding = true;
      throw Killed{};
    }
  }
  void report(const std::string& text);
  void raise(OSBOOLEAN user_called, OSERRCODE code, OSERRCODE extra);
  [[noreturn]] void fatal(const std::string& text);
  Proc* make_proc(PROCESS_TYPE type, const char* name, std::function<void()> body, OSADDRESS stack,
                  OSPRIORITY prio, PROCESS bid, const OS_REDIR_ENTRY* redir, OSUSER user);
  void start_proc(Proc* p);
  void stop_proc(Proc* p);
  // Ends a process: at once when it never ran, else by unwinding its stack
  // before kill returns. Never throws: killing the caller only marks it, and
  // the kill takes effect at its next blocking call.
  void kill(Proc* v);
  // Ends the current process when it dropped its kill.
  [[noreturn]] void swallowed(Proc* p);
  // Clean-up of a dead process; runs on its own stack or, when it never ran,
  // on the killer's.
  void finish(Proc* v);
  // The running process has ended: clean up and never come back.
  [[noreturn]] void exit_current();
  void run_body();
  uint32_t status_of(const Proc* p) const;

  // ---- signals and pools (signals.cpp) ----------------------------------------------
  Pool* make_pool(std::vector<uint32_t> sizes, uint32_t capacity);
  Pool* pool_of(Proc* p) { return p && p->pool ? p->pool : sys_pool; }
  void own(Proc* p, BufHdr* h) {
    h->owner = p;
    BufLink* first = p->owned.next;
    h->o.next = first;
    h->o.prev = &p->owned;
    first->prev = &h->o;
    p->owned.next = &h->o;
  }
  void disown(BufHdr* h) {
    if (h->owner) unlink_owned(h);
  }
  void unlink_owned(BufHdr* h) {
    unlist(h);
    h->owner = nullptr;
  }
  // Out of its owner's list of buffers; the owner field stays.
  static void unlist(BufHdr* h) {
    h->o.prev->next = h->o.next;
    h->o.next->prev = h->o.prev;
  }
  BufHdr* alloc_buf(Pool* pool, OSBUFSIZE size, SIGSELECT no);
  void free_hdr(BufHdr* h);
  [[gnu::always_inline]] void free_inline(BufHdr* h) {
    if (h->queued) unqueue(h);
    disown(h);
    to_pool(h);
  }
  // A buffer that need_buf passed: owned by the caller, not queued.
  [[gnu::always_inline]] void free_held(BufHdr* h) {
    unlink_owned(h);
    to_pool(h);
  }
  [[gnu::always_inline]] void to_pool(BufHdr* h) {
    Pool* pool = h->pool;
    h->magic = kFreeMagic;
    pool->room += h->cls_size + kHdr;
    if (__builtin_expect(pool->orphaned, 0)) return free_orphaned(pool, h);
    // A free buffer stays in its pool, as on the board; its bytes are off
    // limits until it is handed out again.
#ifdef OSE_ASAN
    ASAN_POISON_MEMORY_REGION(sig_of(h), h->cls_size);
#endif
    set_free_next(h, pool->free_lists[h->cls]);
    pool->free_lists[h->cls] = h;
  }
  // The rare paths of alloc_buf and free_hdr, kept out of their way.
  [[gnu::noinline, gnu::cold]] BufHdr* new_buf(Pool* pool, size_t c);
  [[gnu::noinline, gnu::cold]] BufHdr* alloc_slow(Pool* pool, OSBUFSIZE size, SIGSELECT no);
  [[gnu::noinline, gnu::cold]] void free_orphaned(Pool* pool, BufHdr* h);
  void destroy_pool(Pool* pool);
  // The pool a process or block allocates from; null for ids that name neither.
  Pool* pool_of_id(PROCESS id);
  // The buffer of any pool whose class-size bytes hold [from, from + n).
  BufHdr* buffer_holding(uintptr_t from, size_t n);
  // Whether p holds h: its own, and not in a queue (h is live).
  static bool holds(const Proc* p, const BufHdr* h) { return h->owner == p && !h->queued; }
  BufHdr* check_buf(const SIGNAL* s) {
    if (!s) return nullptr;
    BufHdr* h = hdr_of(s);
    if (h->magic != kLiveMagic) return nullptr;
    return h;
  }
  // A buffer the calling process holds: live, its own, not in a queue.
  BufHdr* need_buf(SIGNAL* const* s) {
    BufHdr* h = s ? check_buf(*s) : nullptr;
    if (h && holds(cur, h)) return h;
    return refuse_buf(s, h);
  }
  BufHdr* refuse_buf(SIGNAL* const* s, BufHdr* h);
  void enqueue(Proc* p, BufHdr* h) {
    h->queued = true;
    BufLink* last = p->queue.prev;
    h->q.next = &p->queue;
    h->q.prev = last;
    last->next = &h->q;
    p->queue.prev = &h->q;
    p->qlen++;
  }
  void unqueue(BufHdr* h) {
    h->q.prev->next = h->q.next;
    h->q.next->prev = h->q.prev;
    h->queued = false;
    h->owner->qlen--;
  }
  // Puts a buffer into the queue of `to` (after redirection); no preemption.
  void deliver(BufHdr* h, PROCESS from, PROCESS to_pid);
  [[gnu::always_inline]] inline void deliver_inline(BufHdr* h, PROCESS from, PROCESS to_pid);  // signals.cpp
  [[gnu::always_inline]] inline void pass(BufHdr* h, Proc* target, PROCESS from, PROCESS to_pid);
  void wake_if_selected(Proc* target, BufHdr* h, PROCESS from);
  BufHdr* find_match(Proc* p, const SIGSELECT* sel, bool from_set, PROCESS from) {
    // Any signal from anyone: the first in the queue, if there is one.
    if ((!sel || sel[0] == 0) && !from_set) return p->queue.next != &p->queue ? hdr_of_q(p->queue.next) : nullptr;
    for (BufLink* l = p->queue.next; l != &p->queue; l = l->next) {
      BufHdr* h = hdr_of_q(l);
      if (sel_match(sel, hdr_no(h)) && (!from_set || h->sender == from)) return h;
    }
    return nullptr;
  }
  SIGNAL* take(BufHdr* h) {
    unqueue(h);
    return sig_of(h);
  }
  SIGNAL* receive_impl(const SIGSELECT* sel, uint64_t tmo_us, bool from_set, PROCESS from);
  void begin_receive_wait(Proc* p, const SIGSELECT* sel, bool from_set, PROCESS from, bool timed);
  SIGNAL* end_receive_wait(Proc* p);

  // ---- hunt, attach and redirection (hunt.cpp) -------------------------------------
  Proc* redirect(Proc* to, SIGSELECT no) { return to->redir.empty() ? to : redirect_slow(to, no); }
  Proc* redirect_slow(Proc* to, SIGSELECT no);
  // The attaches on a live process or block; null for other ids.
  std::vector<OSATTREF>* watchers_of(PROCESS id);
  // Sends each attach's signal, from `from`, which has died.
  void fire_attaches(std::vector<OSATTREF>& watchers, PROCESS from);
  void drop_attaches_of(PROCESS watcher);

  // ---- time and time-outs (time.cpp) ------------------------------------------------
  uint64_t now() const {
    if (cfg.clock == Clock::Virtual) return vnow;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - boot).count());
  }
  // At every scheduling point: the stop request and, on the real clock, due
  // time-outs and ready descriptors, so that a busy process delays them by
  // one scheduling step at most.
  void service() {
    if (stop_flag) wake_driver_for_stop();
    if (cfg.clock == Clock::Real) service_real();
  }
  void service_real();
  void fire_due(uint64_t t);
  bool poll_fds(int timeout_ms);
  void wake_driver_for_stop();
  void idle();
  uint64_t add_timer(uint64_t due, Timer t);
  bool remove_timer(uint64_t id, Timer* out = nullptr);
  void delay_impl(uint64_t us);

  // ---- environment and blocks (env.cpp) ---------------------------------------------
  Env* env_of(PROCESS id);
  // The environment that a write to id changes, with its change count bumped.
  Env* env_for_write(PROCESS id);
  // Reading: a module block falls back to the module's configuration text.
  const std::string* env_lookup(PROCESS id, const char* name);
  Block* make_block(const char* name, Module* module);
  void kill_block(Block* b);

  // ---- load modules (module.cpp) ----------------------------------------------------
  PROCESS load_module(const void* blk, uint32_t len, ModuleMain* mainfn);
  void release_module_data(Module* m);
};

// The paths to a switch, inline: every switch leaves from switch_to, and few
// frames above it are left to return through on the other side.
// Gives the processor to the best ready process; returns when the caller
// holds it again. The caller has set its own wait state.
inline void Kernel::Impl::schedule() {
  SwitchArgs a = schedule_prepare();
  if (a.next) switch_now(a);
}

inline Kernel::Impl::SwitchArgs Kernel::Impl::schedule_prepare() {
  running = nullptr;
  service();
  for (;;) {
    if (Proc* next = rq_take_best()) {
      running = next;
      return switch_prepare(next);
    }
    idle();
  }
}

// Blocks the current process until woken (its wait state is set).
inline void Kernel::Impl::block_current() {
  Proc* p = cur;
  p->runnable = false;
  schedule();
  take_kill(p);
}

// The kernel is linked into executables only: the thread's slot is reached
// at a fixed offset, without the global offset table.
#define OSE_TLS constinit thread_local __attribute__((tls_model("local-exec")))
extern OSE_TLS Kernel::Impl* tls;
extern OSE_TLS Kernel* tls_kernel;

[[noreturn]] void no_kernel();
inline Kernel::Impl& K() {
  if (!tls) no_kernel();
  return *tls;
}

}  // namespace ose
