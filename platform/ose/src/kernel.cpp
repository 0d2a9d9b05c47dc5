// The Kernel object: boot, the driver's run calls, inspection and teardown.
#include "impl.h"

namespace ose {

// Boots a kernel on the calling thread, lets that thread give time to the simulated processes, and
// takes it all down again. The constructor turns the host thread into the driver process, then
// builds the system block and the "main" block. run(), run_for() and run_until() are how the
// driver steps aside for other processes, and the destructor unwinds those processes before it
// frees what they may still use. Both pointers name the thread's current kernel; a new one
// remembers its predecessor and puts it back at the end, so nested kernels must be destroyed in
// reverse order.
OSE_TLS Kernel::Impl* tls = nullptr;
OSE_TLS Kernel* tls_kernel = nullptr;

void no_kernel() {
  fprintf(stderr, "ose: no kernel runs on this thread\n");
  std::abort();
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
  // Without a pipe both ends are -1, which request_stop() and the destructor test for.
  // Non-blocking mode keeps a write to a full pipe from stalling the caller.
  if (pipe2(k.wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) k.wake_pipe[0] = k.wake_pipe[1] = -1;
  k.install_overflow_handler();
  k.eh = abi::__cxa_get_globals();

  // Driver: the host thread itself.
  auto* d = new Proc;
  d->pid = k.new_id();  // OS_DRIVER_PID
  d->name = "ose_driver";
  d->prio = kDriverPriority;
  k.relevel(d);
  d->is_driver = true;
  // The driver bypasses make_proc() and start_proc(): it already runs on the host's stack, so its
  // state is set by hand and it gets no fiber stack.
  d->started = true;
  d->stopped = false;
  k.procs.emplace(d->pid, d);
  k.driver = d;
  k.cur = k.running = d;
  d->module = &k.host_module;

  std::vector<uint32_t> sys_sizes;
  // Doubles from 32 up to and including 1048576, which gives 16 buffer sizes.
  for (uint32_t s = 32; s <= (1u << 20); s *= 2) sys_sizes.push_back(s);
  k.sys_pool = k.make_pool(sys_sizes, k.cfg.system_pool_size);
  k.sys_block = k.make_block("system", &k.host_module);
  k.sys_block->pool = k.sys_pool;
  // The driver was created before there was a block, so the links that make_proc() sets for other
  // processes are made here, in both directions.
  d->block = k.sys_block;
  d->pool = k.sys_pool;
  k.sys_block->procs.push_back(d);

  // The board's "main" block and process.
  k.boot_gaps.emplace_back(k.next_id, OS_MAIN_BID);
  k.next_id = OS_MAIN_BID;
  Block* mb = k.make_block("main", &k.host_module);
  mb->env["SystemName"] = k.cfg.system_name;
  mb->env["ROOT"] = k.cfg.root;
  mb->env["VERSION"] = k.cfg.version;
  // Receives whatever arrives and frees it, so that signals sent to this process do not pile up.
  Proc* mp = k.make_proc(OS_PRI_PROC, "main", [] {
    for (;;) {
      static const SIGSELECT any[] = {0};
      SIGNAL* s = ose::receive(any);
      ose::free_buf(&s);
    }
  }, 4096, 30, mb->id, nullptr, 0);
  k.start_proc(mp);
  k.boot_gaps.emplace_back(k.next_id, 0x10010);
  k.next_id = 0x10010;
}

Kernel::~Kernel() {
  Impl& k = *impl_;
  tls = impl_.get();
  tls_kernel = this;
  // kill() returns to whichever process is cur, so the driver must be cur for each victim to
  // unwind back into this loop.
  k.cur = k.running = k.driver;
  k.stop_flag = 0;
  // With loaded cleared, finish() does not take a module down along with its keep-alive process.
  // Module data thus stays valid until the last process has unwound.
  for (Module* m : k.modules) m->loaded = false;
  // Kill every process, newest first, so that their stacks unwind.
  for (;;) {
    // The search restarts after each kill because a victim's destructors may end or create other
    // processes, which would upset a running iteration.
    Proc* victim = nullptr;
    for (auto& [pid, p] : k.procs)
      if (!p->is_driver && !p->killed && (!victim || p->pid > victim->pid)) victim = p;
    if (!victim) break;
    k.kill(victim);
  }
  // A process cannot free the stack it is running on, so exit_current() leaves itself here for
  // someone else to release.
  if (k.zombie) {
    k.release(k.zombie);
    k.zombie = nullptr;
  }
  for (Module* m : k.modules) k.release_module_data(m);
  k.release_module_data(&k.host_module);
  // Buffers go back before their pools are destroyed: first the driver's own, then those held for
  // attaches, timers, hunts and descriptor watches.
  Proc* d = k.driver;
  while (d->holds_buffers()) k.free_hdr(d->first_owned());
  for (auto& [ref, a] : k.attaches) k.free_hdr(a.sig);
  k.timers.for_each([&](uint64_t, const Timer& t) {
    if (t.sig) k.free_hdr(t.sig);
  });
  for (auto& h : k.hunts) k.free_hdr(h.sig);
  for (auto& [ref, w] : k.fdwatches) k.free_hdr(w.sig);
  for (SEMAPHORE* s : k.sems) delete s;
  for (auto& [id, b] : k.blocks) delete b;
  // Copied out so that the loop does not depend on k.pools staying unchanged during
  // destroy_pool().
  std::vector<Pool*> pools;
  for (auto& [id, p] : k.pools) pools.push_back(p);
  for (Pool* p : pools) {
    p->orphaned = true;
    k.destroy_pool(p);
  }
  for (Module* m : k.modules) delete m;
  for (Stack& s : k.stack_cache) detail::stack_free(s);
  k.remove_overflow_handler();
  delete d;
  if (k.wake_pipe[0] >= 0) {
    close(k.wake_pipe[0]);
    close(k.wake_pipe[1]);
  }
  tls_kernel = k.prev_kernel;
  tls = k.prev_kernel ? k.prev_kernel->impl_.get() : nullptr;
}

Kernel* Kernel::current() { return tls_kernel; }
// The destructor body does not touch kept, so a resource outlives the unwinding of the processes
// that may use it.
void Kernel::keep(std::shared_ptr<void> resource) { impl_->kept.push_back(std::move(resource)); }
const KernelConfig& Kernel::config() const { return impl_->cfg; }

PROCESS Kernel::spawn(const char* name, std::function<void()> body, OSPRIORITY priority, PROCESS block,
                      bool start, OSADDRESS stack_size, const OS_REDIR_ENTRY* redir) {
  Impl& k = *impl_;
  Proc* p = k.make_proc(OS_PRI_PROC, name, std::move(body), stack_size, priority, block, redir, 0);
  if (!p) return 0;
  PROCESS pid = p->pid;  // p may be gone once it has run
  if (start) k.start_proc(p);
  k.preempt_check();  // it runs first, or a hunter it answered does
  return pid;
}

void Kernel::run() {
  Impl& k = *impl_;
  Proc* d = k.driver;
  if (k.cur != d) throw KernelError("run() is for the driver");
  // Queue order goes by the level and not by this flag, hence a relevel() after each change.
  d->run_last = true;
  k.relevel(d);
  k.rq_push(d, false);
  k.schedule();
  d->run_last = false;
  k.relevel(d);
}

void Kernel::run_for(OSTIME ms) {
  Impl& k = *impl_;
  if (k.cur != k.driver) throw KernelError("run_for() is for the driver");
  // Widened before the product: 5,000,000 ms is 5,000,000,000 us, more than 32 bits hold. The
  // run() that follows serves processes still ready when the delay ends.
  k.delay_impl(uint64_t{ms} * 1000);
  if (!k.stop_flag) run();
}

bool Kernel::run_until(const std::function<bool()>& done, OSTIME max_ms) {
  Impl& k = *impl_;
  uint64_t deadline = k.now() + uint64_t{max_ms} * 1000;
  for (;;) {
    // Running and testing come before the deadline check, so max_ms 0 still gives one pass. After
    // a stop request done() is still asked once.
    if (!k.stop_flag) run();
    if (done()) return true;
    uint64_t t = k.now();
    if (t >= deadline || k.stop_flag) return false;
    uint64_t step = deadline - t;
    if (k.cfg.clock == Clock::Virtual) {
      // Virtual time jumps to the next timer but not past the deadline: at 2000 with a timer due
      // at 5000 and a deadline of 10000 the step is 3000. A timer due right now gives 1, so the
      // clock still moves.
      if (!k.timers.empty()) step = std::min(step, std::max<uint64_t>(k.timers.next_due() - t, 1));
    } else {
      // In real time done() may change without a timer, so each wait is at most 5 ms.
      step = std::min<uint64_t>(step, 5000);
    }
    k.delay_impl(step);
  }
}

void Kernel::request_stop() {
  // Set before the write, so that whoever the pipe wakes finds the flag already up.
  impl_->stop_flag = 1;
  if (impl_->wake_pipe[1] >= 0) {
    char c = 1;
    ssize_t r = ::write(impl_->wake_pipe[1], &c, 1);
    (void)r;
  }
}
bool Kernel::stop_requested() const { return impl_->stop_flag != 0; }

std::vector<ProcessInfo> Kernel::processes() const {
  const Impl& k = *impl_;
  std::vector<ProcessInfo> out;
  for (auto& [pid, p] : k.procs) {
    if (p->dead) continue;
    out.push_back(ProcessInfo{p->pid, p->block ? p->block->id : 0, p->name, p->block ? p->block->name : "",
                              p->module && p->module != &k.host_module ? p->module->name : "", p->type,
                              k.status_of(p), p->prio, p->qlen, p->stack_request, detail::stack_used(p->stack)});
  }
  std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return out;
}

std::vector<SIGSELECT> Kernel::queue(PROCESS pid) const {
  // The queue is a ring closed by the process's own link, so an empty one ends at once; an unknown
  // pid also gives an empty list.
  std::vector<SIGSELECT> out;
  if (Proc* p = impl_->proc(pid))
    for (BufLink* l = p->queue.next; l != &p->queue; l = l->next) out.push_back(hdr_no(hdr_of_q(l)));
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
  // A pool's list can hold headers that are not in use, so only those carrying the live mark
  // count.
  size_t n = 0;
  for (auto& [id, p] : impl_->pools)
    for (uintptr_t h : p->all) n += reinterpret_cast<const BufHdr*>(h)->magic == kLiveMagic;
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


}  // namespace ose
