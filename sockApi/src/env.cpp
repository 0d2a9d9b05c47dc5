// The API environment: finding and supervising the socket layer of the
// process's realm, the registration with an application dispatcher, and the
// per-process cells (error number, address text, deaths seen).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ose/wire.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_signals.h"
#include "proc_state.h"
#include "utils/dbgprintf.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/oshelp.h"

namespace {

using namespace ose;

constexpr const char kSockEnv[] = "SOCK_ENV";

SOCK_ENV* current_env() { return reinterpret_cast<SOCK_ENV*>(get_envp(current_process(), kSockEnv)); }
void set_current_env(SOCK_ENV* env) { set_envp(current_process(), kSockEnv, reinterpret_cast<OSADDRESS>(env)); }

// The text of a process variable, else of its block's; null when neither is set.
char* var_of_process_or_block(const char* name) {
  PROCESS me = current_process();
  if (char* v = get_env(me, name)) return v;
  return get_env(get_bid(me), name);
}

uint32_t number_of_process_or_block(const char* name) {
  char* v = var_of_process_or_block(name);
  if (!v) return 0;
  uint32_t n = static_cast<uint32_t>(strtoul(v, nullptr, 0));
  free_env(v);
  return n;
}

void sock_name(const SOCK_ENV* env, char* out, size_t size) {
  snprintf(out, size, "%s.%d", "sock", static_cast<int>(env->realm));
}

const char* own_name(char* buf, uint32_t size) { return get_proc_name(0, buf, size); }

SOCK_ENV* new_env() {
  auto* env = static_cast<SOCK_ENV*>(bmalloc(sizeof(SOCK_ENV)));
  if (env) env->huntLimit = -1;
  return env;
}

void hunt_with_signal(SOCK_ENV* env, const char* name) {
  SIGNAL* s = balloc(kepo::kSizeHunt, kepo::SIG_hunt);
  wire::put32(s, kepo::kOffHuntEnv, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(env)));
  PROCESS found = 0;
  hunt(name, 0, &found, &s);
}

// Hunts once a second within the environment's limit.
void hunt_each_second(SOCK_ENV* env, const char* name) {
  PROCESS found = 0;
  int32_t retries = 0;
  while (!hunt(name, 0, &found, nullptr)) {
    if (env->huntLimit == 0) break;
    if (env->huntLimit != -1 && retries >= env->huntLimit) {
      dbgprintf("sockSockGetEnv: max-time (%d) exceeded (%d)\n", static_cast<int>(env->huntLimit),
                static_cast<int>(retries));
      break;
    }
    delay(1000);
    ++retries;
  }
  env->sockPid = found;
}

void subscribe_cb(const char* path, const char* service, uint32_t user);
void remove_cb(const char* path, const char* service, uint32_t user);

// The socket layer through the name service: subscribe to its service name
// and hand the client's signals to the dispatcher until the registration
// callback has found the process; while the name stands, hunt once a second.
void look_up_by_name(SOCK_ENV* env) {
  char path[48];
  snprintf(path, sizeof path, "%s:%d", "socketService", static_cast<int>(env->realm));
  env->nameWatch = 0;
  if (ezns_SubscribeName(env->nsClient, path, subscribe_cb, remove_cb, reinterpret_cast<uintptr_t>(env)) !=
      EZNS_OK)
    return;
  char name[24];
  sock_name(env, name, sizeof name);
  while (!env->sockPid) {
    SIGNAL* s = receive_w_tmo(1000, eznsSigSel);
    if (!s) {
      PROCESS found = 0;
      if (env->nameWatch && hunt(name, 0, &found, nullptr)) {
        env->sockPid = found;
        sockSockInit(env);
      }
      continue;
    }
    uint8_t taken = 0;
    if (dispatch_DispatchSignal(env->dispatcher, s, &taken) != DISPATCH_OK || !taken) {
      dbgprintf("sockApi: Received unknown signal: (%x) while looking for socket service (discarding it)\n",
                static_cast<unsigned>(sig_no(s)));
      free_buf(&s);
    }
  }
}

void subscribe_cb(const char*, const char*, uint32_t user) {
  auto* env = reinterpret_cast<SOCK_ENV*>(static_cast<uintptr_t>(user));
  env->nameWatch = 1;
  if (env->sockPid) return;
  char name[24];
  sock_name(env, name, sizeof name);
  PROCESS found = 0;
  if (hunt(name, 0, &found, nullptr)) {
    env->sockPid = found;
    sockSockInit(env);
  }
}

void remove_cb(const char*, const char*, uint32_t user) {
  reinterpret_cast<SOCK_ENV*>(static_cast<uintptr_t>(user))->nameWatch = 0;
}

// Fills the environment from the process's variables and finds its socket layer.
void look_up(SOCK_ENV* env) {
  env->owner = current_process();
  env->subscriber = number_of_process_or_block("DIZE_SUBSCRIBER");
  env->realm = number_of_process_or_block("DIZE_REALM");
  char* local = var_of_process_or_block("USE_LOCAL");
  env->localHunt = !(local && strcmp(local, "0") == 0);
  free_env(local);
  if (!env->localHunt && env->nsClient) {
    look_up_by_name(env);
    return;
  }
  char name[24];
  sock_name(env, name, sizeof name);
  if (env->foundCallback) {
    hunt_with_signal(env, name);
    env->sockPid = 0;
    return;
  }
  hunt_each_second(env, name);
  if (env->sockPid) {
    sockSockInit(env);
  } else {
    char own[64];
    dbgprintf("%s: sockSockGetEnv: Hunt Failed\n", own_name(own, sizeof own));
  }
}

const dispatch_map_s kHandlers[] = {
    {kepo::SIG_died, sockSockAttachSock},
    {kepo::SIG_hunt, sockSockHuntSock},
};

int init_common(SOCK_ENV* env, uint32_t dispatcher, int setRealm, uint32_t realm, uint8_t burst,
                kepo_callback_t diedCallback, uint32_t diedArgument, int32_t huntLimit,
                kepo_callback_t foundCallback, uint32_t foundArgument, const SIGSELECT* selectList) {
  if (setRealm) set_envp(current_process(), "DIZE_REALM", realm);
  if (!env->nsClient && ezns_Init(&env->nsClient, dispatcher) != EZNS_OK) return 3;
  if (!env->registration) {
    if (dispatch_Register(dispatcher, kHandlers, 2, &env->registration, reinterpret_cast<uintptr_t>(env)) !=
        DISPATCH_OK)
      return 4;
    env->dispatcher = dispatcher;
  }
  if (diedCallback) {
    env->diedCallback = diedCallback;
    env->diedArgument = diedArgument;
  }
  if (foundCallback) {
    env->foundCallback = foundCallback;
    env->foundArgument = foundArgument;
  }
  bfree(env->appSelect);
  env->appSelect = nullptr;
  if (selectList) {
    uint32_t n = selectList[0];
    env->appSelect = static_cast<SIGSELECT*>(bmalloc((n + 3) * sizeof(SIGSELECT)));
    if (env->appSelect) {
      env->appSelect[0] = n + 2;
      memcpy(env->appSelect + 3, selectList + 1, n * sizeof(SIGSELECT));
      env->appDispatcher = dispatcher;
    }
  }
  env->huntLimit = huntLimit;
  look_up(env);
  if (!env->sockPid && !env->foundCallback) return 5;
  env->burstMode = burst;
  return 0;
}

int cleanup(SOCK_ENV* env, uint32_t dispatcher) {
  if (env->nsClient) {
    if (ezns_Cleanup(env->nsClient) != EZNS_OK) return 3;
    env->nsClient = 0;
  }
  if (env->registration) {
    if (dispatch_Deregister(env->dispatcher ? env->dispatcher : dispatcher, env->registration) != DISPATCH_OK)
      return 4;
    env->registration = 0;
  }
  bfree(env->appSelect);
  env->appSelect = nullptr;
  env->appDispatcher = 0;
  if (env->sockPid && env->attachRef) detach(&env->attachRef);
  set_current_env(nullptr);
  bfree(env);
  return 0;
}

}  // namespace

extern "C" {

SOCK_ENV* sockSockGetEnv() {
  SOCK_ENV* env = current_env();
  if (env && env->sockPid) return env;
  if (!env) {
    env = new_env();
    if (!env) return nullptr;
    set_current_env(env);
  }
  look_up(env);
  return env;
}

void sockSockInit(SOCK_ENV* env) {
  char own[64], name[24];
  sock_name(env, name, sizeof name);
  dbgprintf("%s: sockSockInit: Found %s process with pid 0x%x locally.\n", own_name(own, sizeof own), name,
            static_cast<unsigned>(env->sockPid));
  SIGNAL* s = balloc(kepo::kSizeDied, kepo::SIG_died);
  env->attachRef = attach(&s, env->sockPid);
  if (env->foundCallback) env->foundCallback(env->foundArgument);
}

void sockSockCleanup(SOCK_ENV* env) {
  env->sockPid = 0;
  env->attachRef = 0;  // its signal has come back
  if (env->foundCallback) sockSockGetEnv();
  if (env->diedCallback) env->diedCallback(env->diedArgument);
}

uint8_t sockSockAttachSock(SIGNAL* sig, uint32_t user) {
  auto* env = reinterpret_cast<SOCK_ENV*>(static_cast<uintptr_t>(user));
  if (!sig || sig_no(sig) != kepo::SIG_died) {
    dbgprintf("Calling sockSockAttachSock with bad signal.\n");
    return 0;
  }
  if (!env) {
    dbgprintf("Received Socket Attach signal but no environment.\n");
    return 0;
  }
  // An older socket layer's, or no death at all while its sender runs.
  if (!env->sockPid || sender(&sig) != env->sockPid || !kepo::hasEnded(env->sockPid)) return 0;
  sockSockCleanup(env);
  free_buf(&sig);
  return 1;
}

uint8_t sockSockHuntSock(SIGNAL* sig, uint32_t user) {
  auto* env = reinterpret_cast<SOCK_ENV*>(static_cast<uintptr_t>(user));
  if (!sig || sig_no(sig) != kepo::SIG_hunt) {
    dbgprintf("Calling sockSockHuntSock with bad signal.\n");
    return 0;
  }
  if (!env) {
    dbgprintf("Received Socket Hunt signal but no environment.\n");
    return 0;
  }
  if (sigsize(&sig) < kepo::kSizeHunt || wire::get32(sig, kepo::kOffHuntEnv) != reinterpret_cast<uintptr_t>(env))
    return 0;
  env->sockPid = sender(&sig);
  sockSockInit(env);
  free_buf(&sig);
  return 1;
}

uint8_t sockSockGetBurstMode() {
  SOCK_ENV* env = current_env();
  if (!env) {
    dbgprintf("Get application's burst mode was called but no environment.\n");
    return 0;
  }
  return env->burstMode;
}

void sockSockSetBurstMode(uint8_t on) {
  if (SOCK_ENV* env = current_env()) env->burstMode = on;
}

int kepo_Init(uint32_t dispatcher, int setRealm, uint32_t realm, uint8_t burst, kepo_callback_t diedCallback,
              uint32_t diedArgument, int32_t huntLimit, kepo_callback_t foundCallback, uint32_t foundArgument,
              const SIGSELECT* selectList) {
  if (!dispatcher) return 1;
  SOCK_ENV* env = current_env();
  if (!env) {
    env = new_env();
    if (!env) return 3;
    set_current_env(env);
  }
  env->receiveFrom = 0;
  return init_common(env, dispatcher, setRealm, realm, burst, diedCallback, diedArgument, huntLimit,
                     foundCallback, foundArgument, selectList);
}

int kepo_env_Init(uint32_t dispatcher, int setRealm, uint32_t realm, uint8_t burst, kepo_callback_t diedCallback,
                  uint32_t diedArgument, int32_t huntLimit, SOCK_ENV** envOut, kepo_callback_t foundCallback,
                  uint32_t foundArgument, const SIGSELECT* selectList) {
  if (!envOut) return 2;
  if (*envOut) return 0;
  if (!dispatcher) return 3;
  SOCK_ENV* env = new_env();
  if (!env) return 3;
  set_current_env(env);
  env->receiveFrom = 1;
  int rc = init_common(env, dispatcher, setRealm, realm, burst, diedCallback, diedArgument, huntLimit,
                       foundCallback, foundArgument, selectList);
  *envOut = env;
  return rc;
}

int kepo_Cleanup(uint32_t dispatcher) {
  if (!dispatcher) return 1;
  SOCK_ENV* env = current_env();
  if (!env) return 6;
  return cleanup(env, dispatcher);
}

int kepo_env_Cleanup(SOCK_ENV* env, uint32_t dispatcher) {
  if (!dispatcher) return 1;
  if (!env) return 2;
  return cleanup(env, dispatcher);
}

SOCK_ENV* kepo_env_Current() { return current_env(); }
void kepo_env_SetCurrent(SOCK_ENV* env) { set_current_env(env); }

SOCK_ENV* kepo_env_New(uint32_t realm, int32_t huntLimit) {
  SOCK_ENV* env = new_env();
  if (!env) return nullptr;
  env->realm = realm;
  env->huntLimit = huntLimit;
  return env;
}

void kepo_env_Free(SOCK_ENV* env) {
  if (!env) return;
  if (env->sockPid && env->attachRef) detach(&env->attachRef);
  if (current_env() == env) set_current_env(nullptr);
  bfree(env->appSelect);
  bfree(env);
}

SIGNAL* kepo_dispatch(uint32_t dispatcher, SIGSELECT* selectList, const SIGSELECT* wanted) {
  char own[64];
  if (!wanted || wanted[0] != 2) {
    dbgprintf("%s: kepo_dispatch: wrong number of signals 0x%x.\n", own_name(own, sizeof own),
              static_cast<unsigned>(wanted ? wanted[0] : 0));
    return nullptr;
  }
  selectList[1] = wanted[1];
  selectList[2] = wanted[2];
  for (;;) {
    SIGNAL* s = receive(selectList);
    SIGSELECT no = sig_no(s);
    if (no == wanted[1] || no == wanted[2]) return s;
    uint8_t taken = 0;
    if (dispatch_DispatchSignal(dispatcher, s, &taken) != DISPATCH_OK) {
      dbgprintf("%s: kepo_dispatch: unknown signal 0x%x.\n", own_name(own, sizeof own), static_cast<unsigned>(no));
      free_buf(&s);
    } else if (!taken) {
      free_buf(&s);
    }
  }
}

uint32_t* kepo_errno() { return kepo::errnoCell(); }

const char* kepo_ntoa(kepo_in_addr in) {
  kepo::ProcState* st = kepo::procState();
  const auto* b = reinterpret_cast<const uint8_t*>(&in.s_addr);
  snprintf(st->ntoa, sizeof st->ntoa, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  *kepo_errno() = 0;
  return st->ntoa;
}

uint32_t kepo_inet_addr(const char* text) {
  *kepo_errno() = 0;
  return charToIpAddr(text);
}

}  // extern "C"
