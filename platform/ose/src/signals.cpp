// Signals and pools: buffers, their owners and queues, send and receive.
#include "impl.h"

namespace ose {

// ---- buffers -------------------------------------------------------------------
Pool* Kernel::Impl::make_pool(std::vector<uint32_t> sizes, uint32_t capacity) {
  auto* pool = new Pool;
  pool->id = new_id();
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  pool->sizes = std::move(sizes);
  pool->capacity = pool->room = capacity;
  pool->free_lists.assign(pool->sizes.size(), nullptr);
  pool->carving.assign(pool->sizes.size(), Pool::Carving{});
  // Entry i serves the sizes 4i-3 to 4i: where a class lies between them
  // (sizes that are not multiples of 4), they are searched instead.
  auto class_for = [&](uint32_t size) {
    return std::lower_bound(pool->sizes.begin(), pool->sizes.end(), std::max(size, 4u)) - pool->sizes.begin();
  };
  for (uint32_t i = 0; i <= Pool::kSmall / 4; ++i) {
    auto c = class_for(i * 4);
    bool one = i == 0 || class_for(i * 4 - 3) == c;
    size_t n = pool->sizes.size();
    pool->small_cls[i] = one && static_cast<size_t>(c) < n && c < Pool::kNoClass ? static_cast<uint8_t>(c) : Pool::kNoClass;
  }
  pools.emplace(pool->id, pool);
  return pool;
}

namespace {
// As on the board, a new buffer is not cleared: past its signal number it
// holds a pattern that no code may take for zeros. Small classes, the common
// case, by straight word stores: a string instruction's start-up costs more.
[[gnu::always_inline]] inline void fill(uint8_t* d, uint32_t cls) {
  constexpr uint32_t v = kFreshByte * 0x01010101u;
  auto* w = reinterpret_cast<uint32_t*>(d);  // buffers are 8-aligned; w[0] takes the signal number
  switch (cls) {
    case 64: w[15] = v; [[fallthrough]];
    case 60: w[14] = v; [[fallthrough]];
    case 56: w[13] = v; [[fallthrough]];
    case 52: w[12] = v; [[fallthrough]];
    case 48: w[11] = v; [[fallthrough]];
    case 44: w[10] = v; [[fallthrough]];
    case 40: w[9] = v; [[fallthrough]];
    case 36: w[8] = v; [[fallthrough]];
    case 32: w[7] = v; [[fallthrough]];
    case 28: w[6] = v; [[fallthrough]];
    case 24: w[5] = v; [[fallthrough]];
    case 20: w[4] = v; [[fallthrough]];
    case 16: w[3] = v; [[fallthrough]];
    case 12: w[2] = v; [[fallthrough]];
    case 8: w[1] = v; [[fallthrough]];
    case 4: break;
    default: memset(d, kFreshByte, cls);
  }
}

// A free buffer keeps its class and pool, and is neither owned nor queued
// (free_hdr and new_buf leave it so): only what differs between uses is
// written; own() and enqueue() set the links.
[[gnu::always_inline]] inline void ready_buf(BufHdr* h, uint32_t cls, OSBUFSIZE size, SIGSELECT no) {
  h->size = size;
  h->sender = 0;
  h->addressee = 0;
  h->magic = kLiveMagic;
  uint8_t* d = reinterpret_cast<uint8_t*>(h) + kHdr;
  fill(d, cls);
  wire::put32(d, 0, no);
  wire::put32(d, cls, kEndMark);
}

// Takes a free buffer of class c off its list and readies it; null when the
// list is empty or the pool has no room for it.
[[gnu::always_inline]] inline BufHdr* take_free(Pool* pool, size_t c, OSBUFSIZE size, SIGSELECT no) {
  BufHdr*& fl = pool->free_lists[c];
  BufHdr* h = fl;
  if (__builtin_expect(h == nullptr, 0)) return nullptr;
  uint32_t cls = h->cls_size;
  // A buffer that exists has a class size far from overflowing with its header.
  if (__builtin_expect(pool->room < cls + kHdr, 0)) return nullptr;
  fl = free_next(h);
#ifdef OSE_ASAN
  ASAN_UNPOISON_MEMORY_REGION(sig_of(h), cls);
#endif
  pool->room -= cls + kHdr;
  ready_buf(h, cls, size, no);
  return h;
}

// take_free, else a new buffer of class c; null when the pool has no room,
// the caller raising the error.
[[gnu::always_inline]] inline BufHdr* take_buf(Kernel::Impl& k, Pool* pool, size_t c, OSBUFSIZE size, SIGSELECT no) {
  if (__builtin_expect(pool->free_lists[c] != nullptr, 1)) return take_free(pool, c, size, no);
  uint32_t cls = pool->sizes[c];
  if (cls > pool->room || pool->room - cls < kHdr) return nullptr;
  BufHdr* h = k.new_buf(pool, c);
  pool->room -= cls + kHdr;
  ready_buf(h, cls, size, no);
  return h;
}

// The class for size; Pool::kNoClass sends the caller to alloc_slow.
[[gnu::always_inline]] inline size_t small_class(const Pool* pool, OSBUFSIZE size) {
  return size <= Pool::kSmall ? pool->small_cls[(size + 3) / 4] : Pool::kNoClass;
}
}  // namespace

BufHdr* Kernel::Impl::alloc_buf(Pool* pool, OSBUFSIZE size, SIGSELECT no) {
  size_t c = small_class(pool, size);
  if (c != Pool::kNoClass)
    if (BufHdr* h = take_buf(*this, pool, c, size, no)) return h;
  return alloc_slow(pool, size, no);
}

// Sizes past the small table, and the errors.
BufHdr* Kernel::Impl::alloc_slow(Pool* pool, OSBUFSIZE size, SIGSELECT no) {
  size_t want = std::max<OSBUFSIZE>(size, 4);
  size_t c = std::lower_bound(pool->sizes.begin(), pool->sizes.end(), want) - pool->sizes.begin();
  if (c == pool->sizes.size()) {
    raise(0, OSE_ETOO_LARGE, size);
    return nullptr;
  }
  if (BufHdr* h = take_buf(*this, pool, c, size, no)) return h;
  raise(0, OSE_ENO_BUFFER, size);
  return nullptr;
}

namespace {
// Buffers start a cache line: a frame of 128 bytes and its header take three
// lines, not four. Under ASan a poisoned gap follows each one's end mark.
constexpr size_t kLine = 64;
#ifdef OSE_ASAN
constexpr size_t kGap = 16;
#else
constexpr size_t kGap = 0;
#endif
constexpr size_t kSlabBytes = 64 * 1024;
size_t stride_of(uint32_t cls) { return (kHdr + cls + kEndMarkSize + kGap + kLine - 1) & ~(kLine - 1); }
}  // namespace

BufHdr* Kernel::Impl::new_buf(Pool* pool, size_t c) {
  uint32_t cls = pool->sizes[c];
  size_t stride = stride_of(cls);
  Pool::Carving& cv = pool->carving[c];
  if (static_cast<size_t>(cv.end - cv.next) < stride) {
    // Slabs double from a few buffers, never past what the pool could hand
    // out of this class at once.
    size_t most = std::max<size_t>(1, pool->capacity / (cls + kHdr));
    size_t n = std::min({std::max<size_t>(4, size_t{cv.slabBuffers} * 2),
                         std::max<size_t>(1, kSlabBytes / stride), most});
    auto* slab = static_cast<uint8_t*>(::operator new(n * stride, std::align_val_t{kLine}));
    pool->slabs.push_back({slab, n * stride});
    cv.next = slab;
    cv.end = slab + n * stride;
    cv.slabBuffers = static_cast<uint32_t>(n);
#ifdef OSE_ASAN
    ASAN_POISON_MEMORY_REGION(slab, n * stride);
#endif
  }
  auto* h = reinterpret_cast<BufHdr*>(cv.next);
  cv.next += stride;
#ifdef OSE_ASAN
  ASAN_UNPOISON_MEMORY_REGION(h, kHdr + cls + kEndMarkSize);
#endif
  *h = BufHdr{0, cls, pool, nullptr, {}, {}, 0, 0, static_cast<uint16_t>(c), false, 0,
              kFreeMagic};
  pool->all.insert(reinterpret_cast<uintptr_t>(h));
  return h;
}

void Kernel::Impl::free_hdr(BufHdr* h) { free_inline(h); }

// The buffer leaves the pool's list; its slab goes with the pool.
void Kernel::Impl::free_orphaned(Pool* pool, BufHdr* h) {
  pool->all.erase(reinterpret_cast<uintptr_t>(h));
#ifdef OSE_ASAN
  ASAN_POISON_MEMORY_REGION(h, kHdr + h->cls_size + kEndMarkSize);
#endif
  if (pool->room == pool->capacity) destroy_pool(pool);
}

void Kernel::Impl::destroy_pool(Pool* pool) {
  for (const Pool::Slab& slab : pool->slabs) {
#ifdef OSE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(slab.at, slab.bytes);
#endif
    ::operator delete(slab.at, std::align_val_t{kLine});
  }
  pools.erase(pool->id);
  delete pool;
}

// The pool a process or block allocates from; null for ids that name neither.
Pool* Kernel::Impl::pool_of_id(PROCESS id) {
  if (Proc* p = proc(id)) return pool_of(p);
  if (Block* b = block(id)) return b->pool ? b->pool : sys_pool;
  return nullptr;
}

// The buffer of any pool whose class-size bytes hold [from, from + n).
BufHdr* Kernel::Impl::buffer_holding(uintptr_t from, size_t n) {
  for (auto& [id, pool] : pools) {
    auto it = pool->all.upper_bound(from - kHdr);
    if (it == pool->all.begin()) continue;
    auto* h = reinterpret_cast<BufHdr*>(*--it);
    uintptr_t d = reinterpret_cast<uintptr_t>(sig_of(h));
    if (from >= d && from - d <= h->cls_size && n <= h->cls_size - (from - d)) return h;
  }
  return nullptr;
}

BufHdr* Kernel::Impl::refuse_buf(SIGNAL* const* s, BufHdr* h) {
  // While the stack unwinds, receive gives null: passing it on is no error.
  if (!h && s && !*s && cur->unwinding) return nullptr;
  // Someone else's, queued, or held by the kernel (a time-out, a hunt, an
  // attach, a watch): refused, so that no buffer is ever in two places.
  raise(0, h ? OSE_ENOT_OWNER : OSE_EBAD_SIGNAL, s ? static_cast<OSERRCODE>(reinterpret_cast<uintptr_t>(*s)) : 0);
  return nullptr;
}

// Puts a buffer into the queue of `to` (after redirection); no preemption.
inline void Kernel::Impl::deliver_inline(BufHdr* h, PROCESS from, PROCESS to_pid) {
  Proc* to = proc(to_pid);
  if (__builtin_expect(!to || to->dead || to->killed, 0)) {
    free_hdr(h);  // signals to processes that are gone vanish
    return;
  }
  Proc* target = redirect(to, hdr_no(h));
  if (!h->owner) h->o.next = h->o.prev = &h->o;  // held by the kernel: in no owner's list
  pass(h, target, from, to_pid);
}

// Moves a buffer out of its owner's list to `target`, which takes it at
// once when it waits for anything, else finds it in its queue.
[[gnu::always_inline]] inline void Kernel::Impl::pass(BufHdr* h, Proc* target, PROCESS from, PROCESS to_pid) {
  unlist(h);
  h->sender = from;
  h->addressee = to_pid;
  own(target, h);
  if (target->wait == Wait::ReceiveAny) {
    target->wake_buf = h;  // its queue is empty: this is the one it takes
    target->runnable = true;
    target->wait = Wait::None;
    // A waiting process is not the running one, nor in the ready queue.
    if (!target->stopped) rq_insert(target, false);
    return;
  }
  enqueue(target, h);
  if (target->wait == Wait::Receive) wake_if_selected(target, h, from);
}

void Kernel::Impl::wake_if_selected(Proc* target, BufHdr* h, PROCESS from) {
  if (!target->wake_buf && sel_match(target->wait_sel, hdr_no(h)) &&
      (!target->wait_from_set || target->wait_from == from)) {
    target->wake_buf = h;
    cancel_wait(target);
    wake(target);
  }
}

void Kernel::Impl::deliver(BufHdr* h, PROCESS from, PROCESS to_pid) { deliver_inline(h, from, to_pid); }

// Any signal from anyone, with no time-out: the wait a send may hand its
// buffer to.
[[gnu::always_inline]] inline void Kernel::Impl::begin_receive_wait(Proc* p, const SIGSELECT* sel, bool from_set,
                                                                    PROCESS from, bool timed) {
  p->wake_buf = nullptr;
  if ((!sel || sel[0] == 0) && !from_set && !timed) {
    p->wait = Wait::ReceiveAny;
    return;
  }
  p->wait = Wait::Receive;
  p->wait_sel = sel;
  p->wait_from_set = from_set;
  p->wait_from = from;
}

// The signal that woke p, if it is still p's: handed over, or queued.
[[gnu::always_inline]] inline SIGNAL* Kernel::Impl::end_receive_wait(Proc* p) {
  BufHdr* h = p->wake_buf;
  p->wake_buf = nullptr;
  if (!h || h->magic != kLiveMagic || h->owner != p) return nullptr;
  if (h->queued) unqueue(h);
  return sig_of(h);
}

[[gnu::always_inline]] inline SIGNAL* Kernel::Impl::receive_impl(const SIGSELECT* sel, uint64_t tmo_us,
                                                             bool from_set, PROCESS from) {
  Proc* p = cur;
  bool can_block = may_block(p);
  if (sel && sel[0] == kBadSelCount) {
    raise(0, OSE_EBAD_PARAMETER, sel[0]);
    return nullptr;
  }
  if (BufHdr* h = find_match(p, sel, from_set, from)) return take(h);
  if (tmo_us == 0 || !can_block) return nullptr;
  begin_receive_wait(p, sel, from_set, from, tmo_us != UINT64_MAX);
  if (tmo_us != UINT64_MAX) p->wait_timer = add_timer(now() + tmo_us, Timer{Timer::Wake, p->pid, nullptr});
  block_current();
  return end_receive_wait(p);
}

SIGSELECT sig_no(const SIGNAL* sig) { return wire::get32(sig, 0); }
void set_sig_no(SIGNAL* sig, SIGSELECT no) { wire::put32(sig, 0, no); }

namespace {
// Every case of alloc and free_buf, the common ones taken before too.
[[gnu::noinline]] SIGNAL* alloc_any(OSBUFSIZE size, SIGSELECT no) {
  Kernel::Impl& k = K();
  Proc* p = k.cur;
  Pool* pool = k.pool_of(p);
  size_t c = small_class(pool, size);
  BufHdr* h = c != Pool::kNoClass ? take_buf(k, pool, c, size, no) : nullptr;
  if (__builtin_expect(!h, 0)) {
    h = k.alloc_slow(pool, size, no);
    if (!h) k.fatal("alloc returned to a process without a buffer");
  }
  k.own(p, h);
  return sig_of(h);
}

[[gnu::noinline]] void free_any(SIGNAL** sig) {
  Kernel::Impl& k = K();
  BufHdr* h = k.need_buf(sig);
  if (!h) return;
  k.free_held(h);
  *sig = nullptr;
}
}  // namespace

// The common case first, with nothing on its way that it does not need: a
// small size whose class has a free buffer and room in the pool.
SIGNAL* alloc(OSBUFSIZE size, SIGSELECT no) {
  Kernel::Impl* k = tls;
  if (__builtin_expect(k != nullptr && size <= Pool::kSmall, 1)) {
    Proc* p = k->cur;
    Pool* pool = p->pool;
    uint8_t c = pool->small_cls[(size + 3) / 4];
    if (__builtin_expect(c != Pool::kNoClass, 1))
      if (BufHdr* h = take_free(pool, c, size, no)) {
        k->own(p, h);
        return sig_of(h);
      }
  }
  return alloc_any(size, no);
}

// A buffer the caller holds, live and not queued: straight back to its pool.
void free_buf(SIGNAL** sig) {
  Kernel::Impl* k = tls;
  SIGNAL* s;
  if (__builtin_expect(k != nullptr && sig != nullptr && (s = *sig) != nullptr, 1)) {
    BufHdr* h = hdr_of(s);
    if (__builtin_expect(h->magic == kLiveMagic && Kernel::Impl::holds(k->cur, h), 1)) {
      k->free_held(h);
      *sig = nullptr;
      return;
    }
  }
  free_any(sig);
}

namespace {
[[gnu::always_inline]] inline void send_from(Kernel::Impl& k, SIGNAL** sig, PROCESS from, PROCESS to) {
  BufHdr* h = k.need_buf(sig);
  if (!h) return;
  *sig = nullptr;
  k.deliver_inline(h, from, to);
  k.preempt_check();
}
}  // namespace

void send_w_s(SIGNAL** sig, PROCESS from, PROCESS to) { send_from(K(), sig, from, to); }

#ifdef OSE_ASAN
void send(SIGNAL** sig, PROCESS to) {
  Kernel::Impl& k = K();
  send_from(k, sig, k.cur->pid, to);
}
SIGNAL* receive(const SIGSELECT* sel) { return K().receive_impl(sel, UINT64_MAX, false, 0); }
#else
// send and receive are the stubs of fiber.cpp that call these halves, their
// arguments in registers, from one place: where a process must give up the
// processor, its half changes stacks where it stands and goes on there once
// the process has the processor again. Each half's return then goes to the
// address the return stack predicts, the one every half returns to, and the
// stub goes back to its own caller by an indirect jump, not by a ret that the
// other process's calls have put out of step.
namespace {
// A change of stacks from a half, and what follows the process's return.
[[gnu::always_inline]] inline void switch_from_half(Kernel::Impl::SwitchArgs a) {
  ose_switch_here(a.save, a.next);
  tls->after_switch_in();  // the kernel that switched here is this thread's
}

// Every case of send, the common ones taken before too.
[[gnu::noinline]] void send_any(SIGNAL** sig, PROCESS to) {
  Kernel::Impl& k = K();
  BufHdr* h = k.need_buf(sig);
  if (!h) return;
  *sig = nullptr;
  k.deliver_inline(h, k.cur->pid, to);
  if (Kernel::Impl::SwitchArgs a = k.preempt_prepare(); a.next) switch_from_half(a);
}

// p has set its wait: gives up the processor until woken.
[[gnu::always_inline]] inline SIGNAL* block_in_receive(Kernel::Impl* k, Proc* p) {
  p->runnable = false;
  if (Kernel::Impl::SwitchArgs a = k->schedule_prepare(); a.next) {
    switch_from_half(a);
    k = tls;
  }
  k->take_kill(p);
  return k->end_receive_wait(p);
}

// Every case of receive, the common one taken before too.
[[gnu::noinline]] SIGNAL* receive_any(const SIGSELECT* sel) {
  Kernel::Impl& k = K();
  Proc* p = k.cur;
  bool can_block = k.may_block(p);
  if (sel && sel[0] == kBadSelCount) {
    k.raise(0, OSE_EBAD_PARAMETER, sel[0]);
    return nullptr;
  }
  if (BufHdr* h = k.find_match(p, sel, false, 0)) return k.take(h);
  if (!can_block) return nullptr;
  k.begin_receive_wait(p, sel, false, 0, false);
  return block_in_receive(&k, p);
}
}  // namespace

// The common case first: the caller's own buffer to a live process, recently
// addressed, that redirects nothing.
extern "C" [[gnu::regparm(2)]] void ose_send_half(SIGNAL** sig, PROCESS to) {
  Kernel::Impl* k = tls;
  SIGNAL* s;
  if (__builtin_expect(k != nullptr && sig != nullptr && (s = *sig) != nullptr, 1)) {
    BufHdr* h = hdr_of(s);
    Proc* me = k->cur;
    Proc* t = k->proc_cache[to & (Kernel::Impl::kProcCache - 1)];
    // The cache holds live processes only: none that is dead.
    if (__builtin_expect(
            h->magic == kLiveMagic && Kernel::Impl::holds(me, h) && t != nullptr && t->pid == to && t->plain, 1)) {
      *sig = nullptr;
      k->pass(h, t, me->pid, to);
      if (Kernel::Impl::SwitchArgs a = k->preempt_prepare(); __builtin_expect(a.next != nullptr, 0))
        switch_from_half(a);
      return;
    }
  }
  send_any(sig, to);
}

// The common case first: any signal, by a process that is not being killed.
extern "C" [[gnu::regparm(1)]] SIGNAL* ose_receive_half(const SIGSELECT* sel) {
  Kernel::Impl* k = tls;
  if (__builtin_expect(k != nullptr && (!sel || sel[0] == 0), 1)) {
    Proc* p = k->cur;
    if (__builtin_expect(!p->killed, 1)) {
      BufLink* first = p->queue.next;
      if (first != &p->queue) return k->take(hdr_of_q(first));
      k->begin_receive_wait(p, nullptr, false, 0, false);
      return block_in_receive(k, p);
    }
  }
  return receive_any(sel);
}
#endif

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
  if (!h || !h->owner || h->queued) {
    k.raise(0, h ? OSE_ENOT_OWNER : OSE_EBAD_SIGNAL, static_cast<OSERRCODE>(reinterpret_cast<uintptr_t>(sig)));
    return;
  }
  k.disown(h);
  k.own(k.cur, h);
}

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

OSBOOLEAN get_pool_info(PROCESS pid, PoolInfo* info) {
  Pool* pool = K().pool_of_id(pid);
  if (!pool || !info) return 0;
  *info = PoolInfo{};
  info->pool = pool->id;
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(pool->sizes.size(), 31));
  info->sizes[0] = n;
  std::copy_n(pool->sizes.begin(), n, info->sizes + 1);
  info->room = pool->room;
  info->overhead = static_cast<OSADDRESS>(kHdr);
  return 1;
}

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

PROCESS create_pool(PROCESS bid, OSADDRESS, OSADDRESS size, const uint32_t* sig_sizes, const uint32_t*) {
  Kernel::Impl& k = K();
  Block* b = k.block(bid);
  if (!b || !sig_sizes || sig_sizes[0] == 0) return 0;
  std::vector<uint32_t> sizes(sig_sizes + 1, sig_sizes + 1 + sig_sizes[0]);
  Pool* pool = k.make_pool(std::move(sizes), size);
  if (b->pool && b->pool != k.sys_pool) {
    b->pool->orphaned = true;
    if (b->pool->room == b->pool->capacity) k.destroy_pool(b->pool);
  }
  b->pool = pool;
  for (Proc* q : b->procs) q->pool = pool;
  return pool->id;
}


}  // namespace ose
