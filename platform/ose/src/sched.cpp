// Scheduling and fibers: the ready queue, the switch, processes from their
// creation to their end, semaphores and errors.
#include "impl.h"

namespace ose {

// ---- switching ----------------------------------------------------------------
void Kernel::Impl::switch_to(Proc* to) {
  SwitchArgs a = switch_prepare(to);
  if (a.next) switch_now(a);
}

void Kernel::Impl::switch_now(SwitchArgs a) {
  ose_ctx_switch(a.save, a.next);
  after_switch_in();
}

#ifdef OSE_ASAN
void Kernel::Impl::finish_fiber_switch() {
  Proc* prev = switch_from;
  const void* lo = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(cur->asan_fake, &lo, &size);
  if (prev && !prev->exited && !prev->asan_lo) {
    prev->asan_lo = lo;
    prev->asan_size = size;
  }
}
#endif

void Kernel::Impl::release_zombie() {
  Proc* z = zombie;
  zombie = nullptr;
  release(z);
}

void Kernel::Impl::yield_equal() {
  Proc* p = cur;
  if (p->killed || running != p) return;
  service();
  Proc* best = rq_best();
  if (best && best->lvl <= p->lvl) {
    rq_push(p, false);
    schedule();
  }
}

void Kernel::Impl::cancel_timer_and_sem(Proc* p) {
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

bool Kernel::Impl::unwinding_may_block(Proc* p) {
  take_kill(p);
  // Unwinding, or handling the kill in a catch block: go on without blocking.
  if (std::uncaught_exceptions() > 0 || std::current_exception()) return false;
  swallowed(p);
}

void Kernel::Impl::swallowed(Proc* p) {
  {
    std::ostringstream os;  // gone before exit_current leaves this frame
    os << "process \"" << p->name << "\" (0x" << std::hex << p->pid << "): caught its kill and went on; ended";
    report(os.str());
  }
  exit_current();
}

void Kernel::Impl::report(const std::string& text) {
  reports.push_back(text);
  if (cfg.echo_errors) fprintf(stderr, "ose: %s\n", text.c_str());
}

// ---- errors --------------------------------------------------------------------
void Kernel::Impl::raise(OSBOOLEAN user_called, OSERRCODE code, OSERRCODE extra) {
  Proc* p = cur;
  if (p->errh && p->errh(user_called, code, extra)) return;
  if (p->block && p->block->errh && p->block->errh(user_called, code, extra)) return;
  std::ostringstream os;
  os << "process \"" << p->name << "\" (0x" << std::hex << p->pid << "): unhandled error 0x" << code
     << ", extra 0x" << extra;
  // While the stack unwinds the process is ending anyway: the call that
  // failed returns without effect so that its destructors still run.
  if (p->unwinding) return report(os.str() + " while being killed");
  fatal(os.str());
}

void Kernel::Impl::fatal(const std::string& text) {
  Proc* p = cur;
  report(text);
  if (p->is_driver) throw KernelError(text);
  kill(p);
  // A failure that cannot return while the stack unwinds: the process ends
  // here, leaving its remaining frames.
  if (p->unwinding) exit_current();
  p->unwinding = true;
  throw Killed{};
}

// ---- processes -------------------------------------------------------------------
Proc* Kernel::Impl::make_proc(PROCESS_TYPE type, const char* name, std::function<void()> body, OSADDRESS stack,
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
  relevel(p);
  p->block = b;
  p->pool = b->pool ? b->pool : sys_pool;
  p->module = b->module;
  p->user = user;
  p->stack_request = stack;
  p->body = std::move(body);
  if (redir) {
    uint32_t n = redir[0].sig;
    for (uint32_t i = 1; i < n; ++i) p->redir.push_back(redir[i]);
  }
  p->replain();
  p->stack = get_stack(host_stack_bytes(stack));
  track_stack(p);
  p->sp = detail::stack_init(p->stack, &ose_fiber_entry);
#ifdef OSE_ASAN
  p->asan_lo = p->stack.lo();
  p->asan_size = p->stack.usable();
  // What a process keeps in its frames is reachable: the leak check looks there.
  __lsan_register_root_region(p->asan_lo, p->asan_size);
#endif
  procs.emplace(p->pid, p);
  b->procs.push_back(p);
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

void Kernel::Impl::start_proc(Proc* p) {
  if (p->dead || p->killed || !p->stopped) return;
  p->stopped = false;
  if (p->wait == Wait::Stopped) p->wait = Wait::None;
  if (p->runnable && p != running) rq_push(p, false);
}

void Kernel::Impl::stop_proc(Proc* p) {
  if (p->dead || p->stopped) return;
  p->stopped = true;
  rq_remove(p);
  if (p == running && may_block(p)) {
    p->runnable = true;
    p->wait = Wait::Stopped;
    schedule();
    take_kill(p);
  }
}

// Ends a process: at once when it never ran, else by unwinding its stack.
void Kernel::Impl::kill(Proc* v) {
  if (!v || v->dead || v->killed) return;
  if (v->is_driver) {
    report("the driver process cannot be killed");
    return;
  }
  v->killed = true;
  v->replain();
  rq_remove(v);
  cancel_wait(v);
  v->runnable = false;
  if (v == cur) return;
  if (!v->started) {
    finish(v);
    release(v);
    return;
  }
  Proc* self = cur;
  v->unwind_return = self;
  self->killing = v;
  running = v;
  switch_to(v);
  running = self;
  // v has ended (and unlinked itself), or its clean-up killed us and waits for
  // our end: it must not come back to us then.
  if (self->killing) {
    self->killing->unwind_return = nullptr;
    self->killing = nullptr;
  }
}

// Clean-up of a dead process; runs on its own stack or, when it never ran,
// on the killer's.
void Kernel::Impl::finish(Proc* v) {
  v->dead = true;
  procs.erase(v->pid);
  forget_proc(v);
  while (v->holds_buffers()) free_hdr(v->first_owned());
  // What the kernel holds for it.
  timers.remove_if([&](const Timer& t) { return t.pid == v->pid; },
                   [&](const Timer& t) {
                     if (t.sig) free_hdr(t.sig);
                   });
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
  drop_attaches_of(v->pid);
  fire_attaches(v->watchers, v->pid);
  // The keep-alive process carries its load module with it.
  if (v->module && v->module->keepalive == v->pid && v->module->loaded) {
    Module* m = v->module;
    m->loaded = false;
    std::vector<PROCESS> mine;
    for (auto& [id, b] : blocks)
      if (b->module == m) mine.push_back(id);
    std::sort(mine.begin(), mine.end());
    for (PROCESS id : mine)
      if (Block* b = block(id)) kill_block(b);  // an earlier one's processes may have killed it
    release_module_data(m);
  }
}

// The running process has ended: clean up and never come back.
void Kernel::Impl::exit_current() {
  Proc* p = cur;
  if (!p->dead) finish(p);
  zombie = p;
  p->exited = true;
  // The killer waits in kill(); it may itself be dead and still cleaning up
  // (a keep-alive process ending its module): it resumes all the same.
  Proc* back = p->unwind_return;
  if (back) {
    back->killing = nullptr;
    rq_remove(back);  // it may have been readied meanwhile: it runs now
    running = back;
    switch_to(back);
  } else {
    schedule();  // never returns: nothing switches back to an exited process
  }
  std::abort();
}

void Kernel::Impl::run_body() {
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

uint32_t Kernel::Impl::status_of(const Proc* p) const {
  if (!p || p->dead) return 0;
  uint32_t s = 0;
  if (p == running) s |= OS_RUNNING;
  else if (p->in_rq) s |= OS_READY;
  switch (p->wait) {
    case Wait::Receive:
    case Wait::ReceiveAny: s |= OS_RECEIVE; break;
    case Wait::Delay: s |= OS_DELAY; break;
    case Wait::Sem: s |= OS_SEMAPHORE; break;
    default: break;
  }
  if (p->stopped) s |= OS_STOPPED;
  if (p->killed) s |= OS_KILLED;
  return s;
}

extern "C" void ose_fiber_entry() {
  Kernel::Impl& k = K();
  k.cur->started = true;
  k.after_switch_in();
  k.run_body();
}

PROCESS create_process(PROCESS_TYPE type, const char* name, OSENTRYPOINT* entry, OSADDRESS stack_size,
                       OSPRIORITY priority, OSTIME, PROCESS block, const OS_REDIR_ENTRY* redir, OSVECTOR,
                       OSUSER user) {
  Kernel::Impl& k = K();
  Proc* p = k.make_proc(type, name, [entry] { entry(); }, stack_size, priority, block, redir, user);
  if (!p) return 0;
  PROCESS pid = p->pid;
  k.preempt_check();  // a higher-priority hunter of its name runs first
  return pid;
}

void start(PROCESS id) {
  Kernel::Impl& k = K();
  if (Proc* p = k.proc(id)) {
    k.start_proc(p);
  } else if (Block* b = k.block(id)) {
    b->stopped = false;
    for (Proc* q : b->procs) k.start_proc(q);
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
    for (Proc* q : b->procs) {
      if (q == k.cur) self = true;
      else k.stop_proc(q);
    }
    if (self) k.stop_proc(k.cur);
  }
}

void kill_proc(PROCESS id) {
  Kernel::Impl& k = K();
  Proc* self = k.cur;
  bool mine = id == self->pid || (self->block && self->block->id == id);
  if (Proc* p = k.proc(id)) k.kill(p);
  else if (Block* b = k.block(id)) k.kill_block(b);
  else return;
  // Killing oneself does not return (a kill from elsewhere waits for a
  // blocking call instead).
  if (mine) k.take_kill(self);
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
  if (k.was_used(pid)) return OS_ZOOMBIE;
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
  k.relevel(p);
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
  Proc* p = k.cur;
  bool can_block = k.may_block(p);
  if (--sem->value >= 0) return;
  if (!can_block) {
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


}  // namespace ose
