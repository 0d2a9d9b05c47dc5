// POSIX signals 1 to 31 carried as operating-system signals 0x2F00 + n and
// delivered by the receiving process's dispatcher. The calls keep the POSIX
// names and argument order; they live in namespace sys beside the C
// library's own.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace sys {

constexpr ose::SIGSELECT kPosixSignalBase = 0x2F00;
constexpr ose::SIGSELECT kPosixSenderDied = 0x2F20;
constexpr ose::OSERRCODE kPosixUnsupported = 0x5300000;
constexpr ose::OSERRCODE kPosixNoMemory = 0x5300002;

// Signal n is bit (n - 1) % 32 of word (n - 1) / 32.
struct psigset_t {
  uint32_t word[4];
};

// Handler word: 0 default, 1 ignore, otherwise a function taking the signal
// number. The rest is kept and given back as it came.
struct psigaction_t {
  uintptr_t handler;
  uint8_t rest[24 - sizeof(uintptr_t)];
};
constexpr uintptr_t kSigDefault = 0, kSigIgnore = 1;

struct PsigRow {
  psigaction_t* action;
  ose::PROCESS sender;  // recorded sender that asked for an acknowledgement
  ose::OSATTREF watch;
};

// The calling process's state, found through its "SIGNAL_ENV".
struct PsigState {
  uint32_t dispatcher;
  psigset_t pending;
  psigset_t enabled;  // a signal whose bit is clear is held pending
  uint32_t registration;
  PsigRow rows[32];
};

constexpr int kSigBlock = 1, kSigUnblock = 2, kSigSetMask = 3;

void sig_Init(uint32_t dispatcher);
int sigaction(int n, const psigaction_t* act, psigaction_t* old);
int sigaddset(psigset_t* set, int n);
int sigdelset(psigset_t* set, int n);
int sigemptyset(psigset_t* set);
int sigfillset(psigset_t* set);
int sigismember(const psigset_t* set, int n);
int sigpending(psigset_t* set);
int sigprocmask(int how, const psigset_t* set, psigset_t* old);
int sigsuspend(const psigset_t* set);
int sigwait(const psigset_t* set, int* n);
int sigsend(ose::PROCESS pid, int n, ose::PROCESS pretended_sender, int ack);
int kill(ose::PROCESS pid, int n);
PsigState* siggetenv();
uint32_t siggethandle();
// Dispatcher handlers of 0x2F01..0x2F1F and of 0x2F20.
uint8_t siggenact(ose::SIGNAL* sig, uint32_t user);
uint8_t sigattach(ose::SIGNAL* sig, uint32_t user);

}  // namespace sys
