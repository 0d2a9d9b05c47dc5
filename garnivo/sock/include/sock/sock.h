// The socket layer of a virtual router ("sock.%r"), as a stand-in: one
// downlink stacked on the IP layer's uplink that registers for UDP and TCP,
// records the registration answer and the router's addresses as the IP layer
// announces them, and returns the receive credits of the packets it is given
// (it has no network stack: the packets are dropped). What it knows shows in
// its downlink's row of the interfaces table.
#pragma once

#include <cstdint>
#include <string>

#include "layer/layer.h"
#include "layer/layer_if.h"
#include "sock/sock_signals.h"

class Sock;

class SockDnlink : public LayerIf {
 public:
  explicit SockDnlink(Sock& sock);
  ~SockDnlink() override = default;

  // Down until the IP layer has answered the registration.
  LayerIfState lif_selfTest() override;
  // Each new connection registers again and learns the addresses anew.
  void lif_connStateChanged() override;
  int lif_getIfStats(if_statTable& row) override;

  // The registration answer: 0 none yet, 1 answered, 2 answered registered.
  uint8_t regState = 0;
  // Packets taken since the last token; the first token goes with the 20th.
  uint32_t unacked = 1;

  Sock& mySock;
};

class Sock : public Layer {
 public:
  Sock(uint8_t vSwitch, uint8_t vRouter);
  ~Sock() override;

  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_rxDnlinkPdu(LayerIf* from, PduSig* p) override;

  // What the socket layer knows, in words: its registration and addresses.
  std::string sock_describe() const;

  SockDnlink* dnlink = nullptr;
  sock::AddrList addrs;
  uint32_t pktsTaken = 0;
  // The packets taken by protocol (TCP, UDP, other, unreadable) and the last readable one.
  uint32_t tcpPkts = 0, udpPkts = 0, otherPkts = 0, badPkts = 0;
  sock::Packet lastPkt;
  // Notices refused (size, destination, sender) and addresses that could not
  // be added or removed.
  uint32_t refusedSigs = 0;
  uint32_t refusedAddrs = 0;
};

LayerDescr* sockDescr();
// The process entry of class "sock".
int sock_main(int argc, char** argv);
