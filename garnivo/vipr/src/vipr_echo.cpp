// The echo responders as the IP layer sees them: found by name, created
// while enabled and again when one dies, configured through their
// environment, their state and counters read for the status and counter rows.
#include "vipr/vipr_echo.h"

#include <cstdio>
#include <cstring>

#include "ose/wire.h"
#include "utils/oshelp.h"
#include "vipr/vipr.h"
#include "vipr/vipr_tables.h"

using namespace vipr::echo;

namespace {

const char* prefixOf(int kind) { return kind == kUdp ? kUdpPrefix : kTcpPrefix; }
// The value an attach signal carries in kAttachKind, by which vipr_EchoResponder_Attach tells
// whose death it reports.
uint32_t attachKindOf(int kind) { return kind == kUdp ? kAttachUdp : kAttachTcp; }
uint32_t countersOf(int kind) { return kind == kUdp ? uint32_t{UDP_COUNT} : uint32_t{TCP_COUNT}; }
constexpr size_t kNameRoom = 48;

}  // namespace

// The name is the prefix and the calling process's id in eight hex digits, so each router process
// finds only its own responders, and the call must be made from that process. The prefix length is
// returned whether or not the buffer was filled.
int vipr_EchoResponder_Name(char* buffer, int size, int kind) {
  const char* prefix = prefixOf(kind);
  const int length = static_cast<int>(strlen(prefix));
  // Eight digits and the terminator must fit: a prefix of 10 characters needs a size of at least
  // 20. A smaller buffer is left untouched, which is why callers zero theirs and test its first
  // character.
  if (buffer && size > length + 9)
    snprintf(buffer, static_cast<size_t>(size), "%s%08x", prefix, static_cast<unsigned>(ose::current_process()));
  return length;
}

// Looked up on each call instead of remembered, so a responder that died and was created again is
// found under its new id.
ose::PROCESS vipr_EchoResponder_Hunt(int kind) {
  char name[kNameRoom] = {};
  vipr_EchoResponder_Name(name, sizeof name, kind);
  ose::PROCESS pid = 0;
  if (!name[0] || !ose::hunt(name, 0, &pid, nullptr)) return 0;
  return pid;
}

// The responder polls these values, so a change takes effect at its next configuration check, not
// at once.
void vipr_EchoResponder_SetConfigEnv(ose::PROCESS pid, int adminEnabled, int port) {
  ose::set_envp(pid, kEnvAdmin, adminEnabled ? kAdminUp : kAdminDown);
  // The responder's check ignores a port that reads as zero, so the default is written out here.
  ose::set_envp(pid, kEnvPort, port == 0 ? kDefaultPort : static_cast<ose::OSADDRESS>(port));
  // The socket API then addresses the router's own socket layer.
  ose::set_envp(pid, kEnvRealm, ose::get_envp(ose::current_process(), kEnvRealm));
}

// The kernel returns this signal to the caller when `pid` dies, with the kind and id still in it.
// It serves both ways: the router watches its responders, and each responder watches its parent.
int vipr_EchoResponder_AttachToProc(ose::PROCESS pid, uint32_t kind) {
  ose::SIGNAL* s = bnalloc(kAttachSize, kAttachSig);
  if (!s) return -1;
  ose::wire::put32(s, kAttachOne, 1);
  ose::wire::put32(s, kAttachKind, kind);
  ose::wire::put32(s, kAttachPid, pid);
  ose::attach(&s, pid);
  return 1;
}

ose::PROCESS vipr_EchoResponder_Create(int kind, int adminEnabled, int port) {
  char name[kNameRoom] = {};
  vipr_EchoResponder_Name(name, sizeof name, kind);
  if (!name[0]) return 0;
  const ose::PROCESS self = ose::current_process();
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name,
                                         kind == kUdp ? vipr_UdpEchoResponder_Task : vipr_TcpEchoResponder_Task,
                                         kStackSize, kPriority, 0, ose::get_bid(self), nullptr, 0, 0);
  if (!pid) return 0;
  // The new process does not run before the start below. Its constructor reads the realm and the
  // parent from the environment, so both must be set by then.
  vipr_EchoResponder_AttachToProc(pid, attachKindOf(kind));
  vipr_EchoResponder_SetConfigEnv(pid, adminEnabled, port);
  ose::set_envp(pid, kEnvParent, self);
  ose::start(pid);
  return pid;
}

void vipr_EchoResponder_Modify(int kind, int adminEnabled, int port) {
  if (ose::PROCESS pid = vipr_EchoResponder_Hunt(kind)) vipr_EchoResponder_SetConfigEnv(pid, adminEnabled, port);
}

// The name is checked first because an id may by now belong to another process; without the prefix
// nothing is killed. A responder also ends itself through this call.
int vipr_EchoResponder_Delete(ose::PROCESS pid, int kind) {
  char name[kNameRoom] = {};
  get_proc_name(pid, name, sizeof name);
  const char* prefix = prefixOf(kind);
  if (strncmp(name, prefix, strlen(prefix)) != 0) return 0;
  ose::kill_proc(pid);
  return 1;
}

Snapshot vipr_EchoResponder_Read(int kind) {
  Snapshot s;
  const ose::PROCESS pid = vipr_EchoResponder_Hunt(kind);
  if (!pid) return s;
  s.found = true;
  // A responder that got no buffer counts in a private array and publishes no address; then
  // nothing is read.
  const ose::OSADDRESS at = ose::get_envp(pid, kind == kUdp ? kEnvUdpCounters : kEnvTcpCounters);
  // The address comes from another process: read only what lies in a live buffer.
  if (at) s.block = ose::read_memory(pid, reinterpret_cast<const void*>(static_cast<uintptr_t>(at)), s.ctr,
                                     4 * countersOf(kind)) != 0;
  return s;
}

int vipr_EchoResponder_Oper(const Snapshot& s) {
  // Down also covers a process that runs but whose counters cannot be read.
  if (!s.found || !s.block) return kOperDown;
  return s.ctr[0] == 0 ? kOperInitializing : kOperUp;
}

// A disabled responder is not killed here: it reads the new admin state at its next check and ends
// itself. Its death signal leads back here, where it is no longer enabled and so is not created
// again.
void vipr_EchoResponder_ConfigUpdate(Vipr& router, int kind, const char*) {
  const bool enabled = kind == kUdp ? router.udpEchoAdmin : router.tcpEchoAdmin;
  const int port = static_cast<int>(kind == kUdp ? router.udpEchoPort : router.tcpEchoPort);
  if (!vipr_EchoResponder_Hunt(kind) && enabled)
    vipr_EchoResponder_Create(kind, 1, port);
  else
    vipr_EchoResponder_Modify(kind, enabled ? 1 : 0, port);
}

// A dead responder is no longer found by name, so the update creates it anew with the router's
// present settings, if still enabled. The signal is not freed here.
void vipr_EchoResponder_Attach(Vipr& router, ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kAttachSize) return;
  switch (ose::wire::get32(sig, kAttachKind)) {
    case kAttachTcp: vipr_EchoResponder_ConfigUpdate(router, kTcp, "Received-Tcp-Attach"); break;
    case kAttachUdp: vipr_EchoResponder_ConfigUpdate(router, kUdp, "Received-Udp-Attach"); break;
    default: break;
  }
}

void vipr_EchoResponder_GetOper(ipStatusTable& row) {
  row.tcpEchoResponderOperState = vipr_EchoResponder_Oper(vipr_EchoResponder_Read(kTcp));
  row.setPresent(ipStatusBaseTable::f_tcpEchoResponderOperState);
  row.udpEchoResponderOperState = vipr_EchoResponder_Oper(vipr_EchoResponder_Read(kUdp));
  row.setPresent(ipStatusBaseTable::f_udpEchoResponderOperState);
}

void vipr_EchoResponder_GetStats(ipCtrsTable& row) {
  using T = ipCtrsBaseTable;
  const Snapshot tcp = vipr_EchoResponder_Read(kTcp);
  // Without a readable block the fields are not marked present, instead of being reported as
  // zeros.
  if (tcp.block) {
    row.tcpEchoResponderCurrentConnections = tcp.ctr[TCP_CURRENT];
    row.tcpEchoResponderTotalConnections = tcp.ctr[TCP_TOTAL];
    row.tcpEchoResponderRxBytes = tcp.ctr[TCP_RX];
    row.tcpEchoResponderTxBytes = tcp.ctr[TCP_TX];
    for (unsigned f : {T::f_tcpEchoResponderCurrentConnections, T::f_tcpEchoResponderTotalConnections,
                       T::f_tcpEchoResponderRxBytes, T::f_tcpEchoResponderTxBytes})
      row.setPresent(f);
    // Two counters share one field: 2 rejected and 3 errors show as 5. A sum of zero leaves the
    // field unmarked.
    const uint32_t errors = tcp.ctr[TCP_REJECTED] + tcp.ctr[TCP_ERRORS];
    if (errors > 0) {
      row.tcpEchoResponderErrors = errors;
      row.setPresent(T::f_tcpEchoResponderErrors);
    }
  }
  // Read separately, so a missing TCP responder does not hide the UDP figures.
  const Snapshot udp = vipr_EchoResponder_Read(kUdp);
  if (udp.block) {
    row.udpEchoResponderTotalRequests = udp.ctr[UDP_REQUESTS];
    row.udpEchoResponderRxBytes = udp.ctr[UDP_RX];
    row.udpEchoResponderTxBytes = udp.ctr[UDP_TX];
    for (unsigned f : {T::f_udpEchoResponderTotalRequests, T::f_udpEchoResponderRxBytes, T::f_udpEchoResponderTxBytes})
      row.setPresent(f);
    if (udp.ctr[UDP_ERRORS] > 0) {
      row.udpEchoResponderErrors = udp.ctr[UDP_ERRORS];
      row.setPresent(T::f_udpEchoResponderErrors);
    }
  }
}
