// Time: clocks, time-outs, the idle loop and host descriptors.
#include "impl.h"

namespace ose {

// ---- idle: time and host descriptors -------------------------------------------
void Kernel::Impl::fire_due(uint64_t t) {
  uint64_t id;
  Timer tm;
  // Handles both timer kinds. A Wake timer ends a process's wait, while any other carries a buffer
  // that the kernel has held since arm().
  while (timers.pop_due(t, &id, &tm)) {
    if (tm.kind == Timer::Wake) {
      Proc* p = proc(tm.pid);
      // A process that is gone, or whose wait now hangs on another timer, must not be woken by
      // this old one.
      if (p && p->wait_timer == id) {
        p->wait_timer = 0;
        // The semaphore's list must not go on naming a process that has stopped waiting.
        if (p->wait == Wait::Sem && p->wait_sem) {
          auto& w = p->wait_sem->waiters;
          w.erase(std::remove(w.begin(), w.end(), p->pid), w.end());
        }
        // No wake_buf was set, so a receive that timed out returns null from end_receive_wait.
        wake(p);
      }
    } else {
      // The process that armed the timer is both sender and addressee; deliver frees the buffer if
      // that process is gone.
      deliver(tm.sig, tm.pid, tm.pid);
    }
  }
}

// True when a signal was delivered or the wake pipe had something; false on a time-out or a failed
// poll. A watch fires once and is then gone.
bool Kernel::Impl::poll_fds(int timeout_ms) {
  std::vector<pollfd> fds;
  // refs[i] belongs to fds[i]. The wake pipe, added last, has no ref, so it is read through
  // fds.back().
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
    // poll also reports errors and hang-ups nobody asked for, and these fire the watch too.
    if (!fds[i].revents) continue;
    auto it = fdwatches.find(refs[i]);
    if (it == fdwatches.end()) continue;
    // Copied because erase destroys the entry, which goes first so that the buffer is never both
    // watched and delivered.
    FdWatch w = it->second;
    fdwatches.erase(it);
    deliver(w.sig, w.pid, w.pid);
    any = true;
  }
  if (wake_pipe[0] >= 0 && fds.back().revents) {
    char buf[64];
    // Emptied, or the next poll would return at once. The loop ends when read finds nothing, which
    // needs a non-blocking read end.
    while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
    any = true;
  }
  return any;
}

// The driver gets the processor next, ahead of every busy process.
void Kernel::Impl::wake_driver_for_stop() {
  Proc* d = driver;
  // A driver that waits, or that a process preempted; run() itself still
  // runs until every other process is blocked.
  if (d == running || d->urgent) return;
  // These waits are cut short, and woke_by_deadlock records it. Otherwise the driver is moved
  // ahead only if it is in the ready queue and not marked run_last.
  if (d->wait == Wait::Delay || d->wait == Wait::Receive || d->wait == Wait::ReceiveAny || d->wait == Wait::Sem) {
    cancel_wait(d);
    d->woke_by_deadlock = true;
  } else if (!d->in_rq || d->run_last) {
    return;
  }
  rq_remove(d);
  d->urgent = true;
  relevel(d);
  wake(d);
}

// Never sleeps: fires what is due and polls the descriptors with a zero time-out.
void Kernel::Impl::service_real() {
  if (!timers.empty()) {
    uint64_t t = now();
    if (timers.next_due() <= t) fire_due(t);
  }
  if (!fdwatches.empty()) poll_fds(0);
}

// With the virtual clock, time jumps to the next time-out; with the real one, the host thread
// sleeps in poll.
void Kernel::Impl::idle() {
  if (stop_flag) {
    wake_driver_for_stop();
    if (rq_any()) return;
  }
  if (cfg.clock == Clock::Virtual) {
    // Host input that is ready goes before any jump in virtual time.
    if (!fdwatches.empty() && poll_fds(0)) return;
    if (stop_flag) {
      wake_driver_for_stop();
      if (rq_any()) return;
    }
    if (!timers.empty()) {
      // From 5000, a time-out due at 8000 moves the clock to 8000; one due at 3000 leaves it at
      // 5000, so time never runs backwards.
      vnow = std::max(vnow, timers.next_due());
      fire_due(vnow);
      return;
    }
    // With no time-out pending only a descriptor can bring work, so the wait has no limit.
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
    uint64_t due = timers.next_due(), t = now();
    // Rounded up, so that poll does not return just short of the due time: 1500 us left gives 2
    // ms. The cap keeps the value within an int; a longer wait takes several rounds.
    timeout = due <= t ? 0 : static_cast<int>(std::min<uint64_t>((due - t + 999) / 1000, 1000000));
  }
  poll_fds(timeout);
  // poll may have returned early for a descriptor, so only timers due by now fire.
  fire_due(now());
  if (stop_flag) wake_driver_for_stop();
}

uint64_t Kernel::Impl::add_timer(uint64_t due, Timer t) { return timers.add(due, t); }

bool Kernel::Impl::remove_timer(uint64_t id, Timer* out) { return timers.remove(id, out); }

void Kernel::Impl::delay_impl(uint64_t us) {
  Proc* p = cur;
  if (!may_block(p)) return;
  if (us == 0) {
    yield_equal();
    return;
  }
  p->wait = Wait::Delay;
  // Cleared before blocking, so that afterwards it speaks of this delay alone.
  p->woke_by_deadlock = false;
  p->wait_timer = add_timer(now() + us, Timer{Timer::Wake, p->pid, nullptr});
  block_current();
}

OSTICK get_ticks() {
  Kernel::Impl& k = K();
  return static_cast<OSTICK>(k.now() / k.cfg.tick_us);
}
OSTICK system_tick() { return K().cfg.tick_us; }
OSTICK get_systime(OSTICK* micros) {
  Kernel::Impl& k = K();
  uint64_t t = k.now();
  // The part of the current tick already gone: with ticks of 4000 us, 10500 us is 2 ticks and 2500
  // us.
  if (micros) *micros = static_cast<OSTICK>(t % k.cfg.tick_us);
  return static_cast<OSTICK>(t / k.cfg.tick_us);
}
uint64_t get_milliseconds() { return K().now() / 1000; }
uint64_t get_microseconds() { return K().now(); }
void delay(OSTIME ms) { K().delay_impl(uint64_t{ms} * 1000); }

uint32_t calendar_seconds() {
  Kernel::Impl& k = K();
  if (k.cfg.clock == Clock::Real) return static_cast<uint32_t>(::time(nullptr));
  // Virtual time counts from calendar_start: at 2500000 us this gives the start plus 2, and
  // calendar_micros gives 500000.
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
// Takes the caller's buffer and returns the timer's id for disarm; if need_buf refuses the buffer,
// returns 0 and leaves *sig as it was.
OSADDRESS arm(uint64_t due, SIGNAL** sig) {
  Kernel::Impl& k = K();
  BufHdr* h = k.need_buf(sig);
  if (!h) return 0;
  *sig = nullptr;
  // From here the kernel holds the buffer, in no owner's list, until the timer fires or is
  // cancelled.
  k.disown(h);
  return static_cast<OSADDRESS>(k.add_timer(due, Timer{Timer::Signal, k.cur->pid, h}));
}
// Null once the timer has fired, its signal then having been delivered. The reference is cleared
// either way, so cancelling twice does nothing.
SIGNAL* disarm(OSADDRESS* ref) {
  Kernel::Impl& k = K();
  if (!ref || !*ref) return nullptr;
  Timer t{};
  bool had = k.remove_timer(*ref, &t);
  *ref = 0;
  if (!had || !t.sig) return nullptr;
  // The buffer goes to the process that cancels, whichever one armed the timer.
  k.own(k.cur, t.sig);
  return sig_of(t.sig);
}
}  // namespace

OSADDRESS request_tmo(OSTIME ms, SIGNAL** sig) { return arm(K().now() + uint64_t{ms} * 1000, sig); }
SIGNAL* cancel_tmo(OSADDRESS* ref) { return disarm(ref); }

OSADDRESS rtc_alarm(uint32_t when, SIGNAL** sig) {
  Kernel::Impl& k = K();
  uint32_t now_s = calendar_seconds();
  // Aims at the start of second `when`: at 100.25 s, an alarm for 103 is 3000000 - 250000 =
  // 2750000 us away. A time not in the future is due at once.
  uint64_t in_us = when > now_s ? uint64_t{when - now_s} * 1000000 - calendar_micros() : 0;
  return arm(k.now() + in_us, sig);
}
SIGNAL* cancel_rtc_alarm(OSADDRESS* ref) { return disarm(ref); }

// The signal comes once, from the caller to itself; for another event the descriptor must be
// watched again.
OSADDRESS fd_watch(int fd, short events, SIGNAL** sig) {
  Kernel::Impl& k = K();
  BufHdr* h = k.need_buf(sig);
  if (!h) return 0;
  *sig = nullptr;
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
  // Already fired, as poll_fds erases a watch before delivering its signal, or never a valid
  // reference.
  if (it == k.fdwatches.end()) return nullptr;
  BufHdr* h = it->second.sig;
  k.fdwatches.erase(it);
  k.own(k.cur, h);
  return sig_of(h);
}


}  // namespace ose
