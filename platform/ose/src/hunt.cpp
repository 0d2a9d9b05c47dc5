// Hunt, attach and redirection.
#include "impl.h"

namespace ose {

std::vector<OSATTREF>* Kernel::Impl::watchers_of(PROCESS id) {
  // A dead process may still be in the process table; answering null for it makes attach deliver
  // at once instead of joining its list.
  if (Proc* p = proc(id)) return p->dead ? nullptr : &p->watchers;
  if (Block* b = block(id)) return &b->watchers;
  return nullptr;
}

void Kernel::Impl::fire_attaches(std::vector<OSATTREF>& watchers, PROCESS from) {
  std::vector<OSATTREF> refs;
  // Emptying the list first keeps the loop independent of it while deliveries run.
  refs.swap(watchers);
  for (OSATTREF ref : refs) {
    auto it = attaches.find(ref);
    if (it == attaches.end()) continue;
    // Copied because the erase below invalidates the iterator; the record goes before its buffer
    // is handed on.
    Attach a = it->second;
    attaches.erase(it);
    deliver(a.sig, from, a.watcher);
  }
}

void Kernel::Impl::drop_attaches_of(PROCESS watcher) {
  for (auto it = attaches.begin(); it != attaches.end();) {
    if (it->second.watcher == watcher) {
      // The reference leaves the target's list while the record still names that target; a target
      // already gone has no list to edit.
      if (auto* w = watchers_of(it->second.target)) w->erase(std::remove(w->begin(), w->end(), it->first), w->end());
      free_hdr(it->second.sig);
      it = attaches.erase(it);
    } else {
      ++it;
    }
  }
}

Proc* Kernel::Impl::redirect_slow(Proc* to, SIGSELECT no) {
  // The hop limit ends cycles: if A and B redirect to each other, a signal for A stops at A after
  // eight hops. Where entries repeat a signal number, the last one decides.
  for (int hops = 0; hops < 8 && !to->redir.empty(); ++hops) {
    Proc* next = nullptr;
    for (const auto& r : to->redir)
      if (r.sig == no) next = proc(r.pid);
    if (!next || next == to) break;
    to = next;
  }
  return to;
}

OSBOOLEAN hunt(const char* name, OSUSER, PROCESS* pid_out, SIGNAL** hunt_sig) {
  Kernel::Impl& k = K();
  if (!name) return 0;
  Proc* found = nullptr;
  // The table is unordered, so the lowest matching pid is picked to make the answer definite.
  for (auto& [pid, p] : k.procs)
    if (!p->dead && !p->killed && p->name == name && (!found || p->pid < found->pid)) found = p;
  if (found && pid_out) *pid_out = found->pid;
  if (hunt_sig && *hunt_sig) {
    BufHdr* h = k.need_buf(hunt_sig);
    if (!h) return 0;
    *hunt_sig = nullptr;
    k.disown(h);
    if (found) {
      // The caller gets its own signal back with the found process as sender.
      k.deliver(h, found->pid, k.cur->pid);
      k.preempt_check();
    } else {
      // The kernel holds the buffer, without an owner, while the hunt is pending.
      k.hunts.push_back(Hunt{name, k.cur->pid, h});
    }
  }
  return found ? 1 : 0;
}

OSBOOLEAN hunt_after(const char* name, PROCESS after, PROCESS* pid_out) {
  Kernel::Impl& k = K();
  if (!name) return 0;
  Proc* found = nullptr;
  // Passing each answer back as `after` walks namesakes in ascending order: with pids 4 and 9, 0
  // gives 4, 4 gives 9, and 9 gives none.
  for (auto& [pid, p] : k.procs)
    if (!p->dead && !p->killed && p->pid > after && p->name == name && (!found || p->pid < found->pid)) found = p;
  if (found && pid_out) *pid_out = found->pid;
  return found ? 1 : 0;
}

OSATTREF attach(SIGNAL** sig, PROCESS pid) {
  Kernel::Impl& k = K();
  BufHdr* h;
  if (sig && *sig) {
    h = k.need_buf(sig);
    if (!h) return 0;
    *sig = nullptr;
    k.disown(h);
  } else {
    h = k.alloc_buf(k.pool_of(k.cur), 4, OS_ATTACH_SIG);
    if (!h) return 0;
  }
  OSATTREF ref = k.next_attach++;
  std::vector<OSATTREF>* watchers = k.watchers_of(pid);  // a process's, or a block's until it is killed
  // Nothing is recorded here, so the returned reference matches no attach and detach merely zeroes
  // it.
  if (!watchers) {
    k.deliver(h, pid, k.cur->pid);
    return ref;
  }
  k.attaches.emplace(ref, Attach{k.cur->pid, pid, h});
  watchers->push_back(ref);
  return ref;
}

OSBOOLEAN set_redirection(PROCESS pid, const OS_REDIR_ENTRY* redir) {
  Kernel::Impl& k = K();
  Proc* p = k.proc(pid);
  if (!p || p->dead || p->killed) return 0;
  p->redir.clear();
  // Entry 0 holds the table's length including itself: 3 copies entries 1 and 2. Null leaves
  // redirection off.
  if (redir)
    for (uint32_t i = 1; i < redir[0].sig; ++i) p->redir.push_back(redir[i]);
  // Sends take their shortest path by this flag, so it must follow every change of the table.
  p->replain();
  return 1;
}

void detach(OSATTREF* ref) {
  Kernel::Impl& k = K();
  if (!ref) return;
  auto it = k.attaches.find(*ref);
  // An attach that has fired has no record left, and its delivered signal stays untouched.
  if (it != k.attaches.end()) {
    if (auto* w = k.watchers_of(it->second.target)) w->erase(std::remove(w->begin(), w->end(), *ref), w->end());
    k.free_hdr(it->second.sig);
    k.attaches.erase(it);
  }
  *ref = 0;
}


}  // namespace ose
