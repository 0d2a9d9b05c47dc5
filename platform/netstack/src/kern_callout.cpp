// The callout wheel and the soft clock. The soft tick count is the stack's
// clock: callouts, round-trip and idle times all move with it.
#include "netstack/stack.h"

#include <algorithm>


namespace netstack {

namespace {
constexpr int MAX_SOFTCLOCK_STEPS = 100;
bool due(uint32_t when, uint32_t now) { return static_cast<int32_t>(when - now) <= 0; }
}  // namespace

void Kern::softclock(int n) {
  for (int i = 0; i < n; ++i) {
    ++ticks;
    callout** bucket = &wheel_[ticks % NCALLOUT_BUCKETS];
    int s = st_.splhigh();
    int steps = 0;
    callout** link = bucket;
    while (callout* c = *link) {
      if (!due(c->c_time, ticks)) {
        link = &c->c_next;
        if (++steps >= MAX_SOFTCLOCK_STEPS) {
          // Let higher levels in during a long walk.
          st_.splx(s);
          s = st_.splhigh();
          steps = 0;
        }
        continue;
      }
      *link = c->c_next;
      c->c_next = nullptr;
      c->c_flags &= ~CALLOUT_PENDING;
      void (*fn)(void*) = c->c_func;
      void* arg = c->c_arg;
      st_.splx(s);
      fn(arg);
      s = st_.splhigh();
      // The handler may have changed the bucket: look again from its head.
      link = bucket;
      steps = 0;
    }
    st_.splx(s);
  }
}

void Kern::callout_reset(callout* c, int t, void (*fn)(void*), void* arg) {
  int s = st_.splhigh();
  if (c->c_flags & CALLOUT_PENDING) callout_stop(c);
  c->c_time = ticks + static_cast<uint32_t>(std::max(t, 1));
  c->c_func = fn;
  c->c_arg = arg;
  c->c_flags |= CALLOUT_PENDING | CALLOUT_ACTIVE;
  c->c_next = nullptr;
  // Behind the others of its bucket: callouts of one tick run in order.
  callout** link = &wheel_[c->c_time % NCALLOUT_BUCKETS];
  while (*link) link = &(*link)->c_next;
  *link = c;
  st_.splx(s);
}

int Kern::callout_stop(callout* c) {
  int s = st_.splhigh();
  if (!(c->c_flags & CALLOUT_PENDING)) {
    c->c_flags &= ~CALLOUT_ACTIVE;
    st_.splx(s);
    return 0;
  }
  for (callout** link = &wheel_[c->c_time % NCALLOUT_BUCKETS]; *link; link = &(*link)->c_next)
    if (*link == c) {
      *link = c->c_next;
      break;
    }
  c->c_next = nullptr;
  c->c_flags &= ~(CALLOUT_PENDING | CALLOUT_ACTIVE);
  st_.splx(s);
  return 1;
}

int Kern::tvtohz(int64_t sec, int64_t usec) {
  // Far past either bound the answer is the same; the clamp keeps the sum
  // from overflowing.
  constexpr int64_t kFar = int64_t{1} << 40;
  sec = std::clamp(sec, -kFar, kFar);
  usec = std::clamp(usec, -kFar, kFar);
  int64_t us = sec * 1000000 + usec;
  if (us < 0) return 1;
  if (us / 1000000 > 2147) return 0x7FFFFFFF;
  int64_t ms = us / 1000;
  int64_t t = (ms + tick_bsd - 1) / tick_bsd;
  if (t == 0 && us != 0) t = 1;
  return static_cast<int>(t);
}

}  // namespace netstack
