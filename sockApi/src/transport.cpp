// The road of every call: the request built, sent to the socket layer, the
// reply or the socket layer's death awaited, the reply read within its size.
#include <cstring>

#include "ose/wire.h"
#include "proc_state.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_signals.h"
#include "utils/dbgprintf.h"
#include "utils/dispatch.h"
#include "utils/oshelp.h"

namespace kepo {

using namespace ose;

namespace {

void print_failure(const char* name, const char* what, unsigned number = 0) {
  char own[64];
  get_proc_name(0, own, sizeof own);
  dbgprintf(what, own, name, number);
}

// The death of a socket layer that env does not use: another environment of
// the process watches it (its attach came back here). The application's
// dispatcher gets it first when it has one.
void hand_on_death(const SOCK_ENV* env, SIGNAL* s) {
  if (env->appDispatcher) {
    uint8_t taken = 0;
    if (dispatch_DispatchSignal(env->appDispatcher, s, &taken) == DISPATCH_OK && taken) return;
  }
  noteDeath(sender(&s));
  free_buf(&s);
}

// Receives the reply `no` or the death, polling when `tmo` is 0.
SIGNAL* next_signal(SOCK_ENV* env, const SIGSELECT* wanted, ose::OSTIME tmo) {
  if (tmo == 0) return env->receiveFrom ? receive_from(0, wanted, env->sockPid) : receive_w_tmo(0, wanted);
  if (env->appDispatcher) return kepo_dispatch(env->appDispatcher, env->appSelect, wanted);
  if (env->receiveFrom) return receive_from(ose::OS_NO_TMO, wanted, env->sockPid);
  return receive(wanted);
}

// The reply, or null: *died tells a death (handled) from nothing received.
SIGNAL* wait_for(SOCK_ENV* env, SIGSELECT no, uint32_t sentSize, const char* name, ose::OSTIME tmo, bool* died) {
  const SIGSELECT wanted[] = {2, SIG_died, no};
  *died = false;
  for (;;) {
    SIGNAL* s = next_signal(env, wanted, tmo);
    if (!s) {
      if (tmo == 0) return nullptr;
      *died = true;
      print_failure(name, "%s: %s: unknown signal 0x%x.\n", 0);
      fail(KEPO_EINTR);
      return nullptr;
    }
    SIGSELECT got = sig_no(s);
    if (got == SIG_died && !hasEnded(sender(&s))) {
      free_buf(&s);  // only the kernel sends a death, once its sender has ended
      continue;
    }
    if (got == SIG_died && sender(&s) != env->sockPid) {
      hand_on_death(env, s);
      continue;
    }
    if (got == no && sender(&s) != env->sockPid) {
      free_buf(&s);  // not from the socket layer: no answer to this request
      continue;
    }
    *died = true;
    if (got == SIG_died) {
      print_failure(name, "%s: %s: socket layer died.\n");
      free_buf(&s);
      fail(KEPO_EINTR);
      sockSockCleanup(env);
      return nullptr;
    }
    if (got != no) {
      print_failure(name, "%s: %s: unknown signal 0x%x.\n", got);
      free_buf(&s);
      fail(KEPO_EINTR);
      return nullptr;
    }
    if (sigsize(&s) < sentSize) {
      refuse(s, name);
      return nullptr;
    }
    *died = false;
    return s;
  }
}

}  // namespace

SIGNAL* newRequest(uint32_t size, SIGSELECT no) {
  SIGNAL* s = balloc(size, no);
  wire::putptr(s, kOffOwnAddress, s);
  return s;
}

void putArg(SIGNAL* request, size_t slotOffset, uint32_t value) { wire::put32(request, slotOffset, value); }

void putRef(SIGNAL* request, size_t slotOffset, size_t target) {
  wire::putptr(request, slotOffset, bytes(request) + target);
}

bool replyHolds(const SIGNAL* reply, uint32_t size) {
  SIGNAL* r = const_cast<SIGNAL*>(reply);
  return sigsize(&r) >= size;
}

uint8_t* replyRef(SIGNAL* reply, size_t slotOffset, uint32_t need) {
  uint32_t size = sigsize(&reply);
  if (slotOffset + 4 > size) return nullptr;
  uint32_t value = wire::get32(reply, slotOffset);
  if (value == 0) return nullptr;
  // Relocated, value + (the buffer's address - own address), as an offset
  // from the buffer's address.
  uint32_t offset = value - wire::get32(reply, kOffOwnAddress);
  if (offset > size || need > size - offset) return nullptr;
  return bytes(reply) + offset;
}

bool hasEnded(ose::PROCESS pid) {
  const ose::PROCESS_TYPE t = get_ptype(pid);
  return t == ose::OS_ZOOMBIE || t == ose::OS_ILLEGAL;
}

int fail(int err) {
  *errnoCell() = static_cast<uint32_t>(err);
  return -1;
}

bool usable(SOCK_ENV* env) {
  if (!env || !env->sockPid) {
    fail(KEPO_EINTR);
    return false;
  }
  if (takeDeath(env->sockPid)) {
    fail(KEPO_EINTR);
    sockSockCleanup(env);
    return false;
  }
  return true;
}

SIGNAL* call(SOCK_ENV* env, SIGNAL* request, const char* name) {
  const SIGSELECT no = sig_no(request);
  const uint32_t size = sigsize(&request);
  send(&request, env->sockPid);
  return awaitReply(env, no, size, name);
}

SIGNAL* awaitReply(SOCK_ENV* env, SIGSELECT no, uint32_t sentSize, const char* name) {
  bool died = false;
  return wait_for(env, no, sentSize, name, ose::OS_NO_TMO, &died);
}

void sendOnly(SOCK_ENV* env, SIGNAL* request) { send(&request, env->sockPid); }

SIGNAL* pollReply(SOCK_ENV* env, SIGSELECT no, const char* name, bool* died) {
  return wait_for(env, no, kOffArgs, name, 0, died);
}

int finish(SIGNAL* reply) {
  const int32_t result = static_cast<int32_t>(wire::get32(reply, kOffResult));
  *errnoCell() = wire::get32(reply, kOffErrno);
  free_buf(&reply);
  return result;
}

int refuse(SIGNAL* reply, const char* name) {
  print_failure(name, "%s: %s: reply does not fit (%u bytes).\n", sigsize(&reply));
  free_buf(&reply);
  return fail(KEPO_EINTR);
}

}  // namespace kepo
