// Sleep and wakeup on one sleep queue, and select's shared wait. A sleeping
// process holds no level: the host gives its hold up around the pend.
#include "netstack/stack.h"

namespace netstack {

void Kern::sleepqRemove(proc* p) {
  for (proc** link = &sleepq_; *link; link = &(*link)->p_slpnext)
    if (*link == p) {
      *link = p->p_slpnext;
      break;
    }
  p->p_slpnext = nullptr;
  p->p_wchan = nullptr;
}

void Kern::wake(proc* p) {
  sleepqRemove(p);
  p->p_stat = SRUN;
  callout_stop(&p->p_sleepto);
  st_.host.resume(p);
}

void Kern::endtsleep(void* arg) {
  auto* p = static_cast<proc*>(arg);
  Kern& k = *p->p_kern;
  int s = k.st_.splhigh();
  if (p->p_wchan) {
    p->p_flag |= P_TIMEOUT;
    k.wake(p);
  }
  k.st_.splx(s);
}

int Kern::tsleep(const void* chan, int pri, const char* wmesg, int timo) {
  Host& h = st_.host;
  proc* p = h.curproc();
  if (!p) return err::WOULDBLOCK;
  // Once its application has died every sleep ends at once.
  if (p->p_flag & P_WEXIT) return err::INTR;
  int s = st_.splhigh();
  p->p_kern = this;
  p->p_wchan = chan;
  p->p_wmesg = wmesg;
  p->p_priority = pri;
  p->p_stat = SSLEEP;
  p->p_flag &= ~P_TIMEOUT;
  p->p_slpnext = nullptr;
  proc** link = &sleepq_;
  while (*link) link = &(*link)->p_slpnext;
  *link = p;
  if (timo > 0) callout_reset(&p->p_sleepto, timo, endtsleep, p);

  int saved = h.splSuspend();
  h.pend(p);
  h.splResume(saved);

  if (p->p_wchan) sleepqRemove(p);
  callout_stop(&p->p_sleepto);
  p->p_stat = SRUN;
  int error = 0;
  if (p->p_flag & P_TIMEOUT) {
    p->p_flag &= ~P_TIMEOUT;
    error = err::WOULDBLOCK;
  } else if (p->p_flag & P_WEXIT) {
    error = err::INTR;
  }
  st_.splx(s);
  return error;
}

void Kern::wakeup(const void* chan) {
  int s = st_.splhigh();
  proc* p = sleepq_;
  while (p) {
    proc* next = p->p_slpnext;
    if (p->p_wchan == chan) wake(p);
    p = next;
  }
  st_.splx(s);
}

void Kern::wakeup_one(const void* chan) {
  int s = st_.splhigh();
  for (proc* p = sleepq_; p; p = p->p_slpnext)
    if (p->p_wchan == chan) {
      wake(p);
      break;
    }
  st_.splx(s);
}

void Kern::selwakeup() { wakeup(&selwait); }

}  // namespace netstack
