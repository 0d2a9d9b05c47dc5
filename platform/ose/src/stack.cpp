// Process stacks: host sizes, the high-water mark, and stack overflow
// reported as an error of the process that overflowed.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include "impl.h"

namespace ose {

void Kernel::Impl::release(Proc* p) {
  if (p->stack.base) {
    p->stack_base = p->stack.base;
#ifdef OSE_ASAN
    // A process ended from inside its frames (an error while unwinding)
    // leaves their redzones poisoned; the next mapping there must start clean.
    ASAN_UNPOISON_MEMORY_REGION(p->stack.lo(), p->stack.usable());
    __lsan_unregister_root_region(p->stack.lo(), p->stack.usable());
    detail::stack_free(p->stack);
#else
    // A stack used past its paint keeps pages that would falsify the next
    // owner's high-water mark.
    if (stack_cache.size() < 64 && !detail::stack_past_paint(p->stack)) stack_cache.push_back(p->stack);
    else detail::stack_free(p->stack);
    p->stack = Stack{};
#endif
    by_stack.erase(reinterpret_cast<uintptr_t>(p->stack_base));
    if (p == overflowed) overflowed = nullptr;  // the rescue stack is free again
  }
  if (Block* b = p->block) b->procs.erase(std::remove(b->procs.begin(), b->procs.end(), p), b->procs.end());
  delete p;
}

Stack Kernel::Impl::get_stack(size_t bytes) {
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
size_t Kernel::Impl::host_stack_bytes(OSADDRESS requested) {
  size_t want = std::max<size_t>(size_t{requested} * 16, 128 * 1024);
#ifdef OSE_ASAN
  want *= 4;
#endif
  size_t s = 128 * 1024;
  while (s < want) s *= 2;
  return s;
}

// Painted for the high-water mark: twice what the board asked for, so that
// use past the request shows; deeper use is counted by pages.
size_t Kernel::Impl::paint_bytes(OSADDRESS requested) { return std::max<size_t>(size_t{requested} * 2, 16 * 1024); }

void Kernel::Impl::track_stack(Proc* p) {
  detail::stack_paint(p->stack, paint_bytes(p->stack_request));
  by_stack.emplace(reinterpret_cast<uintptr_t>(p->stack.base), p);
}

Proc* Kernel::Impl::proc_by_guard(uintptr_t a) const {
  if (cur && cur->stack.in_guard(a)) return cur;
  auto it = by_stack.upper_bound(a);
  if (it == by_stack.begin()) return nullptr;
  --it;
  return it->second->stack.in_guard(a) ? it->second : nullptr;
}

namespace {

constexpr size_t kRescueBytes = 64 * 1024;
constexpr size_t kAltStackBytes = 64 * 1024;
struct sigaction g_prev_segv, g_prev_bus;

extern "C" void ose_overflow_rescue() {
  Kernel::Impl& k = K();
#ifdef OSE_ASAN
  // The sanitizer learns that this fiber now runs on the rescue stack.
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, k.rescue, kRescueBytes);
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
  k.overflow_exit();
}

void pass_on(int sig, siginfo_t* si, void* uc) {
  struct sigaction& prev = sig == SIGSEGV ? g_prev_segv : g_prev_bus;
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, si, uc);
  } else if (prev.sa_handler != SIG_IGN && prev.sa_handler != SIG_DFL && prev.sa_handler) {
    prev.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);  // returning re-raises the fault, now fatal
  }
}

// On the alternate stack: a fault in a guard page leaves the process's
// stack for the rescue stack, where the process ends with a report.
void on_fault(int sig, siginfo_t* si, void* ucv) {
  Kernel::Impl* k = tls;
  auto a = reinterpret_cast<uintptr_t>(si->si_addr);
  Proc* p = k ? k->proc_by_guard(a) : nullptr;
  if (!p || k->overflowed || !k->rescue) return pass_on(sig, si, ucv);
  k->overflowed = p;
#ifdef OSE_ASAN
  ASAN_UNPOISON_MEMORY_REGION(k->rescue, kRescueBytes);  // frames an earlier rescue left
#endif
  auto* uc = static_cast<ucontext_t*>(ucv);
  uintptr_t top = (reinterpret_cast<uintptr_t>(k->rescue) + kRescueBytes) & ~uintptr_t{15};
  top -= 4;  // as if called: (esp + 4) % 16 == 0 at entry
  *reinterpret_cast<uint32_t*>(top) = 0;
  uc->uc_mcontext.gregs[REG_ESP] = static_cast<greg_t>(top);
  uc->uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&ose_overflow_rescue));
}

// The host thread's alternate signal stack, kept until the thread ends.
struct AltStack {
  void* mem = nullptr;
  AltStack() {
    stack_t old{};
    if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) return;  // one is there already
    mem = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
      mem = nullptr;
      return;
    }
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackBytes;
    sigaltstack(&ss, nullptr);
  }
  ~AltStack() {
    if (!mem) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(mem, kAltStackBytes);
  }
};
thread_local AltStack* t_alt = nullptr;
thread_local struct AltStackOwner {
  ~AltStackOwner() { delete t_alt; }
} t_alt_owner;

}  // namespace

void Kernel::Impl::install_overflow_handler() {
  static const bool installed = [] {
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_prev_segv);
    sigaction(SIGBUS, &sa, &g_prev_bus);
    return true;
  }();
  (void)installed;
  (void)t_alt_owner;
  if (!t_alt) t_alt = new AltStack;
  void* m = mmap(nullptr, kRescueBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  rescue = m == MAP_FAILED ? nullptr : m;
}

void Kernel::Impl::remove_overflow_handler() {
  if (rescue) munmap(rescue, kRescueBytes);
  rescue = nullptr;
}

// Runs on the rescue stack as the process that overflowed; never returns.
void Kernel::Impl::overflow_exit() {
  Proc* p = cur;
  {
    std::ostringstream os;  // gone before exit_current leaves this frame
    os << "process \"" << p->name << "\" (0x" << std::hex << p->pid << std::dec << "): stack overflow (asked for "
       << p->stack_request << " bytes, host stack " << p->stack.usable() << ")";
    report(os.str());
  }
  p->killed = p->unwinding = true;
  p->replain();
  p->runnable = false;
  cancel_wait(p);
  exit_current();
}

}  // namespace ose
