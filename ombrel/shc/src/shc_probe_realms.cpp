// A probe's sockets and realms: one socket-API environment per virtual
// router, selected realm by realm through the process's own variables, and
// the non-blocking connects every protocol probe builds on.
#include <cstring>

#include "ombrel/schema/shc_record.h"
#include "shc/shc_env.h"
#include "shc/shc_probe.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_data.h"
#include "utils/oshelp.h"

namespace {

constexpr uint32_t kAttempts = 10;
constexpr int kRetryMs = 5;

struct Quad {
  unsigned a, b, c, d;
};
Quad quad(uint32_t ip) { return {ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF}; }

ShcTimeVal timeOfDay() {
  return {static_cast<int32_t>(ose::calendar_seconds()), static_cast<int32_t>(ose::calendar_micros())};
}

// The target keeps its addresses as values; the socket layer reads BSD
// addresses, port and address first byte first.
kepo_sockaddr_in bsd(const ShcSockAddrIn& a) {
  kepo_sockaddr_in out{};
  out.sin_len = a.len;
  out.sin_family = a.family;
  auto* port = reinterpret_cast<uint8_t*>(&out.sin_port);
  port[0] = static_cast<uint8_t>(a.port >> 8);
  port[1] = static_cast<uint8_t>(a.port);
  auto* addr = reinterpret_cast<uint8_t*>(&out.sin_addr.s_addr);
  for (int i = 0; i < 4; ++i) addr[i] = static_cast<uint8_t>(a.addr >> (24 - 8 * i));
  return out;
}
const kepo_sockaddr* asAddr(const kepo_sockaddr_in& a) { return reinterpret_cast<const kepo_sockaddr*>(&a); }

}  // namespace

// ---- Sockets --------------------------------------------------------------------------

uint32_t ShcProbe::InitializeSocket(ShcProbeTarget* t) {
  if (!t) return 0;
  const bool datagram = t->probeType == SHC_TYPE_RAW_UDP;
  t->socket = -1;
  for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
    t->socket =
        datagram ? kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 17) : kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0);
    if (t->socket != -1) break;
    shc_debug(SHC_DBG_ERROR, "\nShcProbe::InitializeSocket: problem/retry %u\n", attempt);
    shc_delay(kRetryMs);
  }
  if (t->socket == -1) {
    shc_debug(SHC_DBG_ERROR, "\nShcProbe::InitializeSocket: Failed to initialize; couldn't create a socket.");
    return 0;
  }
  // Exactly the non-blocking flag: the probe wants nothing else of the socket.
  if (kepo_fcntl(t->socket, KEPO_F_GETFL) != -1) kepo_fcntl(t->socket, KEPO_F_SETFL, KEPO_O_NONBLOCK);
  return 1;
}

uint32_t ShcProbe::InitiateConnection(ShcProbeTarget* t) {
  if (!t) return 0;
  const uint32_t made = InitializeSocket(t);
  const Quad q = quad(t->server);
  shc_debug(SHC_DBG_TRACE, "ShcProbe::InitiateConnection: for target: %u.%u.%u.%u, new-sock %d\n", q.a, q.b, q.c, q.d,
            t->socket);
  if (!made) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::InitiateConnection: socket error for target: %u.%u.%u.%u\n", q.a, q.b, q.c,
              q.d);
    return 0;
  }
  if (shc_connect(t) != 1) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::InitiateConnection: connect error for target: %u.%u.%u.%u, sock %d\n", q.a, q.b,
              q.c, q.d, t->socket);
    return 0;
  }
  t->startTime = timeOfDay();
  t->status = 3;
  return 1;
}

uint32_t ShcProbe::shc_connect(ShcProbeTarget* t) {
  if (!t) return 0;
  const Quad s = quad(t->server);
  // Non-blocking: the connect is under way; ValidateConnection sees how it ends.
  if (t->passThruAddress == 0) {
    shc_debug(SHC_DBG_TRACE, "ShcProbe::shc_connect: RS connect to svr:  %u.%u.%u.%u:%u\n", s.a, s.b, s.c, s.d,
              t->serverAddress.port);
    const kepo_sockaddr_in to = bsd(t->serverAddress);
    kepo_connect(t->socket, asAddr(to), sizeof to);
  } else {
    const Quad p = quad(t->passThruAddress);
    shc_debug(SHC_DBG_TRACE,
              "ShcProbe::shc_connect: PassThru/RS connect to svr:  %u.%u.%u.%u:%u  (via nextHop RS: %u.%u.%u.%u)\n",
              p.a, p.b, p.c, p.d, t->passThruSockAddress.port, s.a, s.b, s.c, s.d);
    const kepo_sockaddr_in to = bsd(t->passThruSockAddress);
    kepo_connect_routeto(t->socket, asAddr(to), sizeof to, t->server);
  }
  return 1;
}

uint32_t ShcProbe::ValidateConnection(ShcProbeTarget* t, unsigned int timeoutSeconds, unsigned int closeWhenDone) {
  if (!t) return 0;
  ShcTimeVal deadline = timeOfDay();
  deadline.seconds += static_cast<int32_t>(timeoutSeconds);
  const kepo_sockaddr_in to = bsd(t->serverAddress);
  const Quad q = quad(t->server);
  for (;;) {
    kepo_connect(t->socket, asAddr(to), sizeof to);
    if (*kepo_errno() == KEPO_EISCONN) {
      const ShcTimeVal now = timeOfDay();
      const int64_t us = (int64_t{now.seconds} - t->startTime.seconds) * 1000000 + (now.micros - t->startTime.micros);
      t->latency = us > 0 ? static_cast<uint32_t>(us) : 0;
      t->status = 2;
      if (closeWhenDone) shc_closeSocket(t);
      return 1;
    }
    shc_debug(SHC_DBG_ERROR, "ShcProbe:: Connect to dest %u.%u.%u.%u sd %d failed errno %u.\n", q.a, q.b, q.c, q.d,
              t->socket, *kepo_errno());
    const ShcTimeVal now = timeOfDay();
    if (now.seconds > deadline.seconds || (now.seconds == deadline.seconds && now.micros >= deadline.micros)) {
      t->status = 0;
      if (closeWhenDone) shc_closeSocket(t);
      return 0;
    }
    shc_delay(kRetryMs);
  }
}

int ShcProbe::shc_send(ShcProbeTarget* t, const void* data, int length, int flags) {
  if (!t || !data) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_send: NULL ptr, target %p, data %p\n", static_cast<void*>(t), data);
    return 0;
  }
  const Quad s = quad(t->server);
  if (t->passThruAddress == 0) {
    shc_debug(SHC_DBG_TRACE, "ShcProbe::shc_send: RS send to svr: %u.%u.%u.%u:%u\n", s.a, s.b, s.c, s.d,
              t->serverAddress.port);
    return kepo_send(t->socket, data, length, flags);
  }
  const Quad p = quad(t->passThruAddress);
  shc_debug(SHC_DBG_TRACE, "ShcProbe::shc_send: PassThru/RS send to svr: %u.%u.%u.%u:%u (via fw: %u.%u.%u.%u)\n", p.a,
            p.b, p.c, p.d, t->passThruSockAddress.port, s.a, s.b, s.c, s.d);
  return kepo_send_routeto(t->socket, data, length, flags, t->server);
}

int ShcProbe::shc_sendto(ShcProbeTarget* t, const void* data, int length, int flags) {
  if (!t || !data) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_sendto: NULL ptr, target %p, data %p\n", static_cast<void*>(t), data);
    return 0;
  }
  const Quad s = quad(t->server);
  int rv;
  if (t->passThruAddress == 0) {
    shc_debug(SHC_DBG_TRACE, "ShcProbe::shc_sendto: RS send to svr: %u.%u.%u.%u:%u\n", s.a, s.b, s.c, s.d,
              t->serverAddress.port);
    const kepo_sockaddr_in to = bsd(t->serverAddress);
    rv = kepo_sendto(t->socket, data, length, flags, asAddr(to), sizeof to);
  } else {
    const Quad p = quad(t->passThruAddress);
    shc_debug(SHC_DBG_TRACE, "ShcProbe::shc_sendto: PassThru/RS send to svr: %u.%u.%u.%u:%u (via fw: %u.%u.%u.%u)\n",
              p.a, p.b, p.c, p.d, t->passThruSockAddress.port, s.a, s.b, s.c, s.d);
    const kepo_sockaddr_in to = bsd(t->passThruSockAddress);
    rv = kepo_sendto_routeto(t->socket, data, length, flags, asAddr(to), sizeof to, t->server);
  }
  if (rv != length)
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_sendto: Error! len %d, rv %d errno %u\n", length, rv, *kepo_errno());
  return rv;
}

// The environment a target's socket was made in: the current one when it
// serves the target's realm, else that realm's slot.
SOCK_ENV* ShcProbe::shc_envForRealm(uint32_t realm) const {
  SOCK_ENV* cur = kepo_env_Current();
  if (cur && cur->realm == realm) return cur;
  return sockEnv(realm);
}

void ShcProbe::shc_closeSocket(ShcProbeTarget* t) {
  if (t->socket == -1) return;
  if (SOCK_ENV* env = shc_envForRealm(t->realm)) kepo_env_close(env, t->socket);
  t->socket = -1;
}

void ShcProbe::CloseNetworkInterface(ShcProbeTargetMasterListEntry* entry) {
  if (!entry) return;
  // Descriptor 0 is a socket like any other; only -1 means none.
  for (ShcProbeTarget* t = entry->shcProbeTargetListHead; t; t = t->next) shc_closeSocket(t);
}

// ---- Realms ---------------------------------------------------------------------------

namespace {
// Realm of the index-th run (from 1) of the targets in list order; the
// number of runs when index is 0.
uint32_t walkRuns(const ShcProbeTargetMasterListEntry* e, uint32_t index) {
  uint32_t runs = 0, prev = 0xFFFFFFFF;
  for (const ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) {
    if (t->realm == prev) continue;
    prev = t->realm;
    if (++runs == index) return prev;
  }
  return index ? 0 : runs;
}
}  // namespace

uint32_t ShcProbe::shc_CountRealms(unsigned int serviceGroup) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_CountRealms: bad ptr for sg %u\n", serviceGroup);
    return 0;
  }
  if (e->numRsRealms) return e->numRsRealms;
  e->numRsRealms = walkRuns(e, 0);
  shc_debug(SHC_DBG_TRACE, "ShcProbe::shc_CountRealms: numRsRealms counted %u\n", e->numRsRealms);
  return e->numRsRealms;
}

uint32_t ShcProbe::shc_GetRealmIdForIndex(unsigned int serviceGroup, unsigned int index) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e || index > e->numRsRealms) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_GetRealmIdForIndex: bad params, sg: %u, idx %u\n", serviceGroup, index);
    return 0;
  }
  const uint32_t realm = index ? walkRuns(e, index) : 0;
  shc_debug(SHC_DBG_TRACE, "ShcProbe::shc_GetRealmIdForIndex: got ID for idx: %u, realm: %u\n", index, realm);
  return realm;
}

uint32_t ShcProbe::shc_SetRealmIndex(unsigned int serviceGroup, unsigned int index) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e || index > e->numRsRealms) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_SetRealmIndex: bad params, sg: %u, sg-ptr %08x, idx %u\n", serviceGroup,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)), index);
    return 0;
  }
  return shc_SetRealmInfo(serviceGroup, shc_GetRealmIdForIndex(serviceGroup, index), index);
}

uint32_t ShcProbe::shc_SetRealmInfo(unsigned int serviceGroup, unsigned int realm, unsigned int index) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e || index < 1 || index > 254 || index > e->numRsRealms || realm < 1 || realm > 254) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_SetRealmInfo: refused, sg: %u, realm %u, idx %u\n", serviceGroup, realm,
              index);
    return 0;
  }
  // Keep the current environment in its realm's slot.
  if (SOCK_ENV* cur = kepo_env_Current()) {
    if (cur->realm > 255) {
      shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_SetRealmInfo: p_env has unexpecte realmID of %u, clearing it\n",
                cur->realm);
      kepo_env_Free(cur);
    } else if (!sockEnv(cur->realm)) {
      // Without the table the environment would be lost at the switch below.
      if (!setSockEnv(cur->realm, cur)) kepo_env_Free(cur);
    } else if (sockEnv(cur->realm) != cur) {
      shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_SetRealmInfo: conflicting env ptr free old, save new, realm %u\n",
                cur->realm);
      kepo_env_Free(sockEnv(cur->realm));
      setSockEnv(cur->realm, cur);
    }
  }
  e->currentRealmIndex = index;
  e->currentRealm = realm;
  // The process's own variable: its block's is shared by the realm master,
  // the results process and every probe of the module.
  ose::set_envp(ose::current_process(), kShcRealmVar, realm);
  SOCK_ENV* env = sockEnv(realm);
  if (!env) {
    // The library's own environment would hunt without limit, stopping the
    // whole probe process for one realm without a socket layer.
    env = kepo_env_New(realm, kRealmHuntLimit);
    if (env && !setSockEnv(realm, env)) {
      kepo_env_Free(env);
      env = nullptr;
    }
  }
  kepo_env_SetCurrent(env);
  return realm;
}

void ShcProbe::shc_ReleaseSocketEnvs() {
  SOCK_ENV* cur = kepo_env_Current();
  for (uint32_t realm = 0; realm < kRealms; ++realm) {
    SOCK_ENV* env = sockEnv(realm);
    if (!env) continue;
    if (env == cur) cur = nullptr;
    kepo_env_Free(env);
    setSockEnv(realm, nullptr);
  }
  // Freeing the current environment takes it out of SOCK_ENV.
  if (cur) kepo_env_Free(cur);
}

ShcProbeTarget* ShcProbe::shc_GetRealmTarget(ShcProbeTarget* from, unsigned int realm) {
  if (!from || realm < 1 || realm > 255) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_GetRealmTarget: '%s', bad params p_targ %08x, realmID %u\n",
              debugProcessName, static_cast<unsigned>(reinterpret_cast<uintptr_t>(from)), realm);
    return nullptr;
  }
  for (ShcProbeTarget* t = from; t; t = t->next)
    if (t->realm == realm) return t;
  return nullptr;
}

uint32_t ShcProbe::shc_Init_ProbeTarget_PassThru(ShcProbeTarget* t, HealthCheckConfigRecord* profile) {
  if (!t || !profile) return 0;
  uint32_t address = 0;
  uint16_t port = 0;
  if (profile->word(HealthCheckConfigRecord::kPassThruMode) == 1) {
    address = profile->word(HealthCheckConfigRecord::kDstAddress);
    if (address == 0) address = t->server;
    port = static_cast<uint16_t>(profile->word(HealthCheckConfigRecord::kDstPort));
  }
  t->passThruAddress = address;
  t->passThruSockAddress.family = 2;
  t->passThruSockAddress.port = port;
  t->passThruSockAddress.addr = address;
  return 1;
}

// ---- Address sharing ------------------------------------------------------------------

namespace {

bool shares(const ShcProbeTarget* a, const ShcProbeTarget* b) {
  return a->server == b->server && a->passThruAddress == b->passThruAddress;
}

void copyTx(ShcProbeTarget* to, const ShcProbeTarget* from) {
  to->onTheWire = from->onTheWire;
  to->issueTime = from->issueTime;
  to->issueSequence = from->issueSequence;
  to->sendTime = from->sendTime;
}

void copyRx(ShcProbeTarget* to, const ShcProbeTarget* from) {
  copyTx(to, from);
  to->status = from->status;
  to->latency = from->latency;
  to->receiveTime = from->receiveTime;
}

int propagate(int operation, ShcProbeDuplicateIpAddressInfo* info, ShcProbeTarget* head, ShcProbeTarget* entry) {
  const bool tx = operation == SHC_DUP_PROP_TX;
  if (!info->initialized) {
    shc_debug(SHC_DBG_ERROR, "shc_DuplicateIpAddressInfo: %s NOT --initialized--\n",
              tx ? "--propTxInfo--" : "--propRxInfo--");
    return -1;
  }
  if (!info->duplicates) {
    shc_debug(SHC_DBG_TRACE, "shc_DuplicateIpAddressInfo: %s\n",
              tx ? "--propTxInfo--NoDuplicates " : "--propRxInfo--NoDuplicates ");
    return -1;
  }
  if (!head || !entry) {
    shc_debug(SHC_DBG_ERROR, "shc_DuplicateIpAddressInfo: %s NULL ptrs!\n", tx ? "--propTxInfo--" : "--propRxInfo--");
    return -1;
  }
  int copied = 0;
  for (ShcProbeTarget* t = head; t; t = t->next) {
    if (t == entry || !shares(t, entry)) continue;
    tx ? copyTx(t, entry) : copyRx(t, entry);
    ++copied;
  }
  return copied;
}

}  // namespace

int shc_DuplicateIpAddressInfo(int operation, ShcProbeDuplicateIpAddressInfo* info, ShcProbeTarget* head,
                               ShcProbeTarget* entry, int* count) {
  if (count) *count = 0;
  if (!info) {
    shc_debug(SHC_DBG_ERROR, "shc_DuplicateIpAddressInfo: NULL p_info ptr\n");
    return 0;
  }
  switch (operation) {
    case SHC_DUP_RESET:
      info->initialized = 0;
      info->duplicates = 0;
      return 1;
    case SHC_DUP_INITIALIZE: {
      if (info->initialized) {
        shc_debug(SHC_DBG_TRACE, "shc_DuplicateIpAddressInfo: --initialize--  has already been done\n");
        return 0;
      }
      if (!head) {
        shc_debug(SHC_DBG_ERROR, "shc_DuplicateIpAddressInfo: --initialize--  Head Ptr is NULL\n");
        return 0;
      }
      ++info->initialized;
      uint32_t found = 0;
      for (const ShcProbeTarget* a = head; a; a = a->next)
        for (const ShcProbeTarget* b = a->next; b; b = b->next)
          if (shares(a, b)) ++found;
      info->duplicates = found;
      shc_debug(SHC_DBG_TRACE, "shc_DuplicateIpAddressInfo: --initialize--  found count %u\n", found);
      if (count) *count = static_cast<int>(found);
      return 1;
    }
    case SHC_DUP_PROP_TX:
    case SHC_DUP_PROP_RX: {
      const int copied = propagate(operation, info, head, entry);
      if (copied < 0) return 0;
      if (count) *count = copied;
      return 1;
    }
    default:
      shc_debug(SHC_DBG_ERROR, "shc_DuplicateIpAddressInfo: unexpected DEFAULT oper hit %d\n", operation);
      return 0;
  }
}
