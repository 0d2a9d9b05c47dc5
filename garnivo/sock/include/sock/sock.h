// The socket layer of a virtual router ("sock.%r"): one downlink stacked on
// the router's IP layer that registers UDP and TCP with it, the router's
// addresses with the one given to the network stack, the packets both ways
// between the IP layer and the stack hosted in the layer's block, the
// source-address lookup and the stack's clock. What it knows shows in its
// downlink's row of the interfaces table.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "layer/layer.h"
#include "layer/layer_if.h"
#include "sock/sock_addrs.h"
#include "sock/sock_signals.h"

namespace bsd {
class SockLink;
struct BSD_GVARS;
}  // namespace bsd
namespace sock {
class SockDisp;
class tcpTable;
class tcpConnTable;
class udpTable;
class udpConnTable;
}  // namespace sock

class Sock;

class SockDnlink : public LayerIf {
 public:
  explicit SockDnlink(Sock& sock);
  ~SockDnlink() override = default;

  // Down until the IP layer has answered the registration.
  LayerIfState lif_selfTest() override;
  // Every new connection resets the registration and registers again.
  void lif_connStateChanged() override;
  // The packet token goes back before the packet is looked at.
  int lif_rxPdu(PduSig* p) override;
  int lif_getIfStats(if_statTable& row) override;

  // The registration answer, checked whole against the peer: 1 answered, 2 answered registered.
  void sdl_protoReged(const sock::Notice& n);
  int LOGEVT(int pri, const char* fmt, ...);

  // 0 not registered, 1 registered, 2 registered with the IP layer's flag set.
  uint8_t regState = 0;
  // Packets taken since the last token; the first token goes with the 20th.
  uint32_t unacked = 1;
  uint32_t received = 0, tokensSent = 0;

  Sock& mySock;
};

class Sock : public Layer {
 public:
  Sock(uint8_t vSwitch, uint8_t vRouter);
  ~Sock() override;

  // The layer's own tables, then the stack's TCP and UDP tables.
  void l_initMgt() override;
  void l_handleTmo() override;
  int l_rxDnlinkPdu(LayerIf* from, PduSig* p) override;
  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_rxSig(ose::SIGNAL* sig) override;

  // The stack's packets to the IP layer, its loopback and its lookups (run in
  // whichever process of the block executes the stack): the port reaches
  // them through the bsd::SockLink in "SOCK_OBJ".
  ose::SIGNAL* ipAllocPdu(uint16_t length, uint8_t** data, int flags, uint32_t route);
  void ipSendPdu(ose::SIGNAL* pdu);
  void ipSendLoopbackPdu(ose::SIGNAL* pdu);
  uint32_t ipSaLookup(uint32_t dst);
  uint16_t udpCksum(uint8_t* ip) { return udp_cksum(ip); }

  // The checksums of the segment behind the IPv4 header at ip, whose lengths
  // the caller has checked (UDP's from its length field, TCP's from the IP
  // total length): 0 when a received one holds.
  static uint16_t udp_cksum(const uint8_t* ip);
  static uint16_t tcp_cksum(const uint8_t* ip);

  // Priority 8 passes only with the trace flag, others up to the event
  // level; raised as the layer's info, debug or trace event. 1 when passed.
  int LOGEVT(int pri, const char* fmt, ...);
  int vLOGEVT(int pri, const char* fmt, va_list args);

  ose::PROCESS getRemPid() const;
  LayerIfIndex getRemIf() const;
  uint32_t getIncrId() { return ++lookupId; }

  // What the socket layer knows, in words: registration, addresses, packets.
  std::string sock_describe() const;

  SockDnlink* dnlink = nullptr;
  sock::AddrBook addrs;
  ose::PROCESS ownPid = 0;
  uint32_t lookupId = 0;
  bsd::BSD_GVARS* gvars = nullptr;  // the stack's record; null when it did not start
  bsd::SockLink* link = nullptr;     // what "SOCK_OBJ" holds
  sock::SockDisp* disp = nullptr;    // the socket service's dispatcher; null without memory
  // The stack's tables; null without an agent or memory.
  sock::tcpTable* tcpTbl = nullptr;
  sock::tcpConnTable* tcpConnTbl = nullptr;
  sock::udpTable* udpTbl = nullptr;
  sock::udpConnTable* udpConnTbl = nullptr;

  // Packets given to the stack by protocol, and dropped by reason.
  struct Counts {
    uint32_t udp = 0, tcp = 0, ospf = 0, raw = 0, loopback = 0;
    uint32_t unreadable = 0, badProto = 0, udpLength = 0, udpCksum = 0, tcpCksum = 0, noStack = 0;
    uint32_t loopbackRefused = 0;
  } pkts;
  // Lookups asked, answered with a source, unanswered (none, time-out or a
  // mismatch), and late answers the layer dropped afterwards.
  struct Lookups {
    uint32_t asked = 0, answered = 0, unanswered = 0, late = 0;
  } lookups;
  // Notices refused (size, destination, sender) and addresses refused.
  uint32_t refusedSigs = 0, refusedAddrs = 0;

 private:
  void sock_addAddr(const sock::Notice& n);
  void sock_remAddr(const sock::Notice& n);
  void sock_refuse(sock::Verdict v, const sock::Notice& n, size_t size);
  void udp_rxPdu(const sock::SockHdr& h);
  void tcp_rxPdu(const sock::SockHdr& h);
  void other_rxPdu(const sock::SockHdr& h, const char* fmt, uint32_t& count);
  void sock_rxLoopback(ose::SIGNAL* sig);
  // Gives a checked packet to the stack's input; false without a stack.
  bool toStack(const sock::SockHdr& h);
};

LayerDescr* sockDescr();
// The process entry of class "sock".
int sock_main(int argc, char** argv);

// The stack's start in the socket layer's block, and the address given to it.
void sockInitSockLayer(uint8_t realm, Sock* sock);
void sockShutdownSockLayer(uint8_t realm);
// The socket layer's end: the stack stopped and the block's variables cleared.
void sockStopSockLayer(Sock* sock);
// One tick of the stack's clock, when the stack runs.
void sockSoftclock(Sock* sock);
// Whether the calling block's stack has started.
bool sockStackRunning(const Sock* sock);
void sockAddAddress(uint32_t addr);
void sockRemAddress(uint32_t addr);
