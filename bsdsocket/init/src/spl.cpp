// The level lock of a socket-layer block. It is a lock, not a priority: the
// stack's data is shared by every process of the block, so only one may be
// inside at a time, whatever level another asks for. A release hands the
// lock straight to the woken waiter, so a process that arrives meanwhile
// cannot slip in beside it.
#include <cstdint>

#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"
#include "trace.h"
#include "utils/dbgprintf.h"

namespace bsd {

namespace {

constexpr uint32_t kHandedOver = 0xFFFFFFFF;  // owner while a woken waiter has yet to run
constexpr int kLevels = 8;

int clampLevel(int level) { return level < 1 ? 1 : level > kLevels ? kLevels : level; }

// The guard held: frees the lock or hands it to the highest waiter.
void release(BSD_GVARS* g) {
  g->owner = 0;
  g->level = 0;
  g->depth = 0;
  for (int l = kLevels; l >= 1; --l)
    if (g->waiters[l]) {
      --g->waiters[l];
      g->owner = kHandedOver;
      g->level = static_cast<uint32_t>(l);
      ose::signal_sem(g->semaphores[l]);
      return;
    }
}

// Takes the lock for the caller, who does not hold it, at level with depth.
void take(BSD_GVARS* g, int level, uint32_t depth) {
  ose::PROCESS me = ose::current_process();
  ose::wait_sem(g->guard);
  if (g->owner == me) {
    // Already inside (a resume without a suspend): deeper, never a wait on itself.
    g->depth += depth;
    ose::signal_sem(g->guard);
    return;
  }
  if (g->owner != 0) {
    ++g->waiters[level];
    ose::signal_sem(g->guard);
    ose::wait_sem(g->semaphores[level]);
    ose::wait_sem(g->guard);
  }
  g->owner = me;
  g->level = static_cast<uint32_t>(level);
  g->depth = depth;
  ose::signal_sem(g->guard);
}

BSD_GVARS* gvarsOrStop() {
  BSD_GVARS* g = blockGvars();
  if (!g || !g->guard) portStop(kStopNoStack);
  return g;
}

}  // namespace

void splinit(BSD_GVARS* g) {
  for (int l = 1; l <= kLevels; ++l) {
    if (g->semaphores[l]) ose::kill_sem(g->semaphores[l]);
    g->semaphores[l] = ose::create_sem(0);
    g->waiters[l] = 0;
  }
  g->waiters[0] = 0;
  g->semaphores[0] = nullptr;
  if (g->guard) ose::kill_sem(g->guard);
  g->guard = ose::create_sem(1);
  g->owner = 0;
  g->level = 0;
  g->depth = 0;
}

int splLock(BSD_GVARS* g, int level) {
  level = clampLevel(level);
  ose::wait_sem(g->guard);
  if (g->owner == ose::current_process()) {
    // Nested: the level stays; the matching splx gives it back.
    int held = static_cast<int>(g->level);
    ++g->depth;
    ose::signal_sem(g->guard);
    return held;
  }
  ose::signal_sem(g->guard);
  take(g, level, 1);
  return 0;
}

void splUnlock(BSD_GVARS* g, int s) {
  ose::wait_sem(g->guard);
  if (g->owner == ose::current_process()) {
    if (g->depth > 1) {
      --g->depth;
      if (s >= 1 && s <= kLevels) g->level = static_cast<uint32_t>(s);
    } else {
      release(g);
    }
  }
  ose::signal_sem(g->guard);
}

int splSuspend(BSD_GVARS* g) {
  ose::wait_sem(g->guard);
  int saved = 0;
  if (g->owner == ose::current_process()) {
    saved = static_cast<int>(g->depth << 4 | g->level);
    release(g);
  }
  ose::signal_sem(g->guard);
  return saved;
}

void splResume(BSD_GVARS* g, int saved) {
  if (saved <= 0) return;
  take(g, clampLevel(saved & 0xF), static_cast<uint32_t>(saved) >> 4);
}

int spl0() { return splLock(gvarsOrStop(), 1); }
int splsoftclock() { return splLock(gvarsOrStop(), 2); }
int splnet() { return splLock(gvarsOrStop(), 3); }
int spltty() { return splLock(gvarsOrStop(), 4); }
int splbio() { return splLock(gvarsOrStop(), 5); }
int splimp() { return splLock(gvarsOrStop(), 6); }
int splclock() { return splLock(gvarsOrStop(), 7); }
int splhigh() { return splLock(gvarsOrStop(), 8); }
void splx(int s) { splUnlock(gvarsOrStop(), s); }

int splvm() {
  DBGPRINTF(4, "ERROR: calling splvm()");
  portStop(kStopUnsupportedLevel);
}

int splstatclock() {
  DBGPRINTF(4, "ERROR: calling splstatclock()");
  portStop(kStopUnsupportedLevel);
}

}  // namespace bsd
