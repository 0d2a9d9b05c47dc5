// The TCP and UDP echo responders of a virtual router: one process each,
// "TcpEchoResponder-%08x" and "UdpEchoResponder-%08x" after the router's IP
// layer process, created by the IP layer while the service is enabled and
// talking to the network only through the socket API of its router. The IP
// layer configures a responder through its environment and reads its
// counter block through the address the responder publishes there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

class Vipr;
class ipStatusTable;
class ipCtrsTable;

namespace vipr::echo {

// Kinds of responder (also the kind argument of the helpers below).
constexpr int kTcp = 1, kUdp = 2;

constexpr char kTcpPrefix[] = "TcpEchoResponder-", kUdpPrefix[] = "UdpEchoResponder-";
// The variables the IP layer sets in a responder's process (pointer-sized words).
constexpr char kEnvAdmin[] = "ViprEchoResponderConfig_adminState";
constexpr char kEnvPort[] = "ViprEchoResponderConfig_port";
constexpr char kEnvParent[] = "ViprEchoResponderConfig_parentPid";
constexpr char kEnvRealm[] = "DIZE_REALM";
// The variables a responder publishes its counter block's address in.
constexpr char kEnvTcpCounters[] = "ViprEchoResponderStats_tcpCounters";
constexpr char kEnvUdpCounters[] = "ViprEchoResponderStats_udpCounters";

constexpr uint32_t kAdminUp = 1, kAdminDown = 2;
constexpr uint32_t kDefaultPort = 7;
constexpr uint32_t kTcpSlots = 100;
constexpr uint32_t kPassBytes = 256;       // echoed per connection or datagram and pass
constexpr uint32_t kConfigPeriodS = 10;    // between configuration checks
constexpr uint32_t kIdleMs = 10000;        // the wait while no socket is open
constexpr uint32_t kSelectS = 10;          // the longest select
constexpr uint32_t kPriority = 20, kStackSize = 8192;

// The attach signal (20 bytes, big-endian words): +8 1, +12 the kind,
// +16 the attached process. Kinds: 1 the IP layer died (to a responder),
// 2 the TCP responder died, 3 the UDP responder died (to the IP layer).
constexpr ose::SIGSELECT kAttachSig = 0x5004;
constexpr size_t kAttachOne = 8, kAttachKind = 12, kAttachPid = 16, kAttachSize = 20;
constexpr uint32_t kAttachParent = 1, kAttachTcp = 2, kAttachUdp = 3;

// The counter blocks, one 32-bit word each.
enum TcpCtr : uint32_t { TCP_LISTENING, TCP_CURRENT, TCP_TOTAL, TCP_RX, TCP_TX, TCP_REJECTED, TCP_ERRORS, TCP_COUNT };
enum UdpCtr : uint32_t { UDP_BOUND, UDP_REQUESTS, UDP_RX, UDP_TX, UDP_ERRORS, UDP_COUNT };
constexpr uint32_t kMaxCounters = TCP_COUNT;

// Operational state as the IP status row shows it.
constexpr int kOperInitializing = 1, kOperUp = 2, kOperDown = 3;

// A responder's counters as the IP layer read them.
struct Snapshot {
  bool found = false;  // the process runs
  bool block = false;  // its counter block could be read
  uint32_t ctr[kMaxCounters] = {};
};

// UDP source ports whose datagrams are never answered: other echo-type
// services, which would answer back for ever.
bool vipr_EchoResponder_LoopingPort(uint32_t port);
// A source address nothing should be sent back to: broadcast or multicast.
bool vipr_EchoResponder_GroupSource(uint32_t address);

}  // namespace vipr::echo

// ---- in the IP layer's process ---------------------------------------------------------------

// The name of the calling IP layer's responder of that kind (2 UDP, otherwise
// TCP) when the buffer holds more than the prefix and nine bytes; else
// nothing is written. The prefix length.
int vipr_EchoResponder_Name(char* buffer, int size, int kind);
// The responder's process, without waiting; 0 when absent.
ose::PROCESS vipr_EchoResponder_Hunt(int kind);
// Creates, attaches to (kind 2 TCP, 3 UDP), configures and starts the
// responder; 0 when it could not be created.
ose::PROCESS vipr_EchoResponder_Create(int kind, int adminEnabled, int port);
// Sets a running responder's configuration; nothing without one.
void vipr_EchoResponder_Modify(int kind, int adminEnabled, int port);
void vipr_EchoResponder_SetConfigEnv(ose::PROCESS pid, int adminEnabled, int port);
// Attaches the caller to pid with the attach signal of that kind: 1, or -1 without a buffer.
int vipr_EchoResponder_AttachToProc(ose::PROCESS pid, uint32_t kind);
// Kills pid when its name starts with the prefix of the kind: 1, else 0.
int vipr_EchoResponder_Delete(ose::PROCESS pid, int kind);
// Hunts the responder and reads its counter block.
vipr::echo::Snapshot vipr_EchoResponder_Read(int kind);
int vipr_EchoResponder_Oper(const vipr::echo::Snapshot& s);

// The router's setting of that kind changed, or its responder died: the
// responder is created while enabled and none runs, else reconfigured.
void vipr_EchoResponder_ConfigUpdate(Vipr& router, int kind, const char* reason);
// The attach signal 0x5004 came back to the IP layer: the responder it names died.
void vipr_EchoResponder_Attach(Vipr& router, ose::SIGNAL* sig);
// The responders' fields of the status and counter rows being answered.
void vipr_EchoResponder_GetOper(ipStatusTable& row);
void vipr_EchoResponder_GetStats(ipCtrsTable& row);

// ---- the responder processes -----------------------------------------------------------------
void vipr_TcpEchoResponder_Task();
void vipr_UdpEchoResponder_Task();
