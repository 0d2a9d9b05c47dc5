// POSIX signal emulation: delivery keeps the pending and enabled sets of the
// process, runs the stored handler and acknowledges to the sender that asked.
#include "utils/psignal.h"

#include <cstring>

#include "ose/wire.h"
#include "utils/dispatch.h"
#include "utils/oshelp.h"

namespace sys {

namespace {

constexpr uint32_t kSignalSize = 8;
constexpr uint32_t kAckOffset = 4, kNumberOffset = 4;

bool valid(int n) { return n >= 1 && n <= 31; }
uint32_t bit(int n) { return 1u << ((n - 1) % 32); }
bool has(const psigset_t& s, int n) { return s.word[(n - 1) / 32] & bit(n); }
void add(psigset_t& s, int n) { s.word[(n - 1) / 32] |= bit(n); }
void del(psigset_t& s, int n) { s.word[(n - 1) / 32] &= ~bit(n); }

// n arrives (or was held and is now enabled): the signal is consumed here.
void deliver(PsigState* st, ose::SIGNAL* sig, int n, bool own) {
  PsigRow& row = st->rows[n - 1];
  add(st->pending, n);
  bool ack = ose::wire::get8(sig, kAckOffset) != 0;
  if (!has(st->enabled, n)) {
    if (ack && !row.sender) {
      row.sender = ose::sender(&sig);
      ose::SIGNAL* notice = bnalloc(kSignalSize, kPosixSenderDied);
      if (notice) {
        ose::wire::put32(notice, kNumberOffset, static_cast<uint32_t>(n));
        row.watch = ose::attach(&notice, row.sender);
      }
    }
    ose::free_buf(&sig);
    return;
  }
  ose::PROCESS to = own ? row.sender : ose::sender(&sig);
  if (ack && to)
    ose::send(&sig, to);
  else
    ose::free_buf(&sig);
  del(st->pending, n);
  if (row.action && row.action->handler != kSigDefault)
    reinterpret_cast<void (*)(int)>(row.action->handler)(n);
}

void enable(PsigState* st, int n) {
  add(st->enabled, n);
  if (!has(st->pending, n)) return;
  ose::SIGNAL* sig = balloc(kSignalSize, kPosixSignalBase + static_cast<ose::SIGSELECT>(n));
  ose::wire::put8(sig, kAckOffset, st->rows[n - 1].sender ? 1 : 0);
  deliver(st, sig, n, true);
}

}  // namespace

PsigState* siggetenv() {
  return reinterpret_cast<PsigState*>(static_cast<uintptr_t>(ose::get_envp(ose::current_process(), "SIGNAL_ENV")));
}

uint32_t siggethandle() {
  PsigState* st = siggetenv();
  return st ? st->dispatcher : 0xFFFFFFFF;
}

void sig_Init(uint32_t dispatcher) {
  PsigState* st = siggetenv();
  if (!st) {
    static_assert(sizeof(PsigState) == 424 || sizeof(void*) != 4);
    st = static_cast<PsigState*>(bmalloc(sizeof(PsigState)));
    if (!st) {
      ose::error(kPosixNoMemory);
      ose::kill_proc(ose::current_process());
      return;
    }
    ose::set_envp(ose::current_process(), "SIGNAL_ENV", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(st)));
  }
  st->dispatcher = dispatcher;
  st->pending = {};
  st->enabled = {};
  dispatch_map_s rows[32];
  for (int n = 1; n <= 31; ++n) rows[n - 1] = {kPosixSignalBase + static_cast<uint32_t>(n), siggenact};
  rows[31] = {kPosixSenderDied, sigattach};
  if (uint32_t status = dispatch_Register(dispatcher, rows, 32, &st->registration, 0)) ose::error(status);
}

uint8_t siggenact(ose::SIGNAL* sig, uint32_t) {
  PsigState* st = siggetenv();
  if (!st) return 0;
  deliver(st, sig, static_cast<int>(ose::sig_no(sig) - kPosixSignalBase), false);
  return 1;
}

uint8_t sigattach(ose::SIGNAL* sig, uint32_t) {
  PsigState* st = siggetenv();
  if (!st) return 0;
  int n = ose::sigsize(&sig) >= kSignalSize ? static_cast<int>(ose::wire::get32(sig, kNumberOffset)) : 0;
  // The kernel's watch comes from the recorded sender once it is dead; any
  // other process may send this number, but never make a live sender dead.
  ose::PROCESS from = ose::sender(&sig);
  ose::PROCESS_TYPE t = from ? ose::get_ptype(from) : ose::OS_ILLEGAL;
  bool dead = t == ose::OS_ZOOMBIE || t == ose::OS_ILLEGAL;
  if (valid(n) && from == st->rows[n - 1].sender && dead) st->rows[n - 1] = {st->rows[n - 1].action, 0, 0};
  ose::free_buf(&sig);
  return 1;
}

int sigaction(int n, const psigaction_t* act, psigaction_t* old) {
  PsigState* st = siggetenv();
  if (!valid(n) || !act || !st) return -1;
  PsigRow& row = st->rows[n - 1];
  if (row.action) {
    if (old) *old = *row.action;
    bfree(row.action);
    row.action = nullptr;
  }
  if (act->handler == kSigIgnore) return 0;
  auto* copy = static_cast<psigaction_t*>(bmalloc(sizeof(psigaction_t)));
  if (!copy) return -1;
  if (act->handler != kSigDefault) *copy = *act;
  row.action = copy;
  return 0;
}

int sigaddset(psigset_t* set, int n) {
  PsigState* st = siggetenv();
  if (!valid(n) || !st) return -1;
  add(*set, n);
  enable(st, n);
  return 0;
}

int sigdelset(psigset_t* set, int n) {
  PsigState* st = siggetenv();
  if (!valid(n) || !st) return -1;
  del(*set, n);
  del(st->enabled, n);
  return 0;
}

int sigemptyset(psigset_t* set) {
  for (int n = 1; n <= 31; ++n) sigdelset(set, n);
  return 0;
}

int sigfillset(psigset_t* set) {
  for (int n = 1; n <= 31; ++n) sigaddset(set, n);
  return 0;
}

int sigismember(const psigset_t* set, int n) {
  if (!valid(n)) return -1;
  return has(*set, n) ? 1 : 0;
}

int sigpending(psigset_t* set) {
  PsigState* st = siggetenv();
  if (!st) return -1;
  *set = st->pending;
  return 0;
}

int sigprocmask(int how, const psigset_t* set, psigset_t* old) {
  PsigState* st = siggetenv();
  if (!st) return -1;
  if (old) {
    for (int n = 1; n <= 31; ++n) has(st->enabled, n) ? del(*old, n) : add(*old, n);
  }
  if (how < kSigBlock || how > kSigSetMask) {
    ose::error(kPosixUnsupported);
    return -1;
  }
  for (int n = 1; n <= 31; ++n) {
    bool in = has(*set, n), on = has(st->enabled, n);
    if (how == kSigBlock && in && on) del(st->enabled, n);
    if (how == kSigUnblock && in && !on) enable(st, n);
    if (how == kSigSetMask && in && on) del(st->enabled, n);
    if (how == kSigSetMask && !in && !on) enable(st, n);
  }
  return 0;
}

int sigsuspend(const psigset_t*) {
  ose::error(kPosixUnsupported);
  return -1;
}

int sigwait(const psigset_t*, int*) {
  ose::error(kPosixUnsupported);
  return -1;
}

int sigsend(ose::PROCESS pid, int n, ose::PROCESS pretended_sender, int ack) {
  if (!valid(n)) return -1;
  ose::SIGNAL* sig = balloc(kSignalSize, kPosixSignalBase + static_cast<ose::SIGSELECT>(n));
  ose::wire::put8(sig, kAckOffset, static_cast<uint8_t>(ack));
  if (pretended_sender)
    ose::send_w_s(&sig, pretended_sender, pid);
  else
    ose::send(&sig, pid);
  return 0;
}

int kill(ose::PROCESS pid, int n) { return sigsend(pid, n, 0, 0); }

}  // namespace sys
