// The out-of-band management port: the process "ethMgmt" with its one layer
// (EthMgmt), which trades frames and control signals with the port's driver
// "ethMgmtLink" and passes IP and ARP frames to the one IP layer stacked on
// its uplink, under two token loops (driver to port, port to IP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "eth/eth_mac.h"
#include "ether_vext.h"
#include "layer/layer.h"
#include "layer/layer_if.h"

class EthMgmt;

// The signals between the port, its driver and the IP layer, big-endian; +8
// (16 bits) of a control signal to the driver names the port's layer.
namespace ethmgmt {
constexpr ose::SIGSELECT kSetMac = 0xE03, kSetPhy = 0xE08, kOper = 0xE0A, kPktToken = 0xE0B;
constexpr size_t kSetMacSize = 16, kSetPhySize = 16, kOperSize = 120, kTokenSize = 12;
// The watch of the driver, returned when it ends: +8 u32 the driver's process.
constexpr ose::SIGSELECT kDriverGone = 0xE0C;
constexpr size_t kGoneSize = 12, kGonePid = 8;
// 0xE03: +8 the MAC. 0xE08: +8 auto-negotiation, +9 speed, +10 duplex, +11
// advertised duplex, +12 advertised speed.
constexpr size_t kMac = 8, kAutoNeg = 8, kSpeed = 9, kDuplex = 10, kAdvDuplex = 11, kAdvSpeed = 12;
// 0xE0A: a query names the port at +8 and +12 and carries the request id at
// +32; the answer fills the rest. Request id 0: a link change, its link in
// the low byte of the link word (+31).
constexpr size_t kLayerA = 8, kLayerB = 12, kANegDone = 16, kANegDuplex = 20, kANegSpeed = 24, kLink = 28,
                 kLinkByte = 31, kRequestId = 32, kRxFrames = 60, kTxFrames = 64, kTxDeferred = 68,
                 kSingleColl = 72, kMultiColl = 76, kExcessColl = 80, kLostCarrier = 84, kFcsErrors = 88,
                 kAlignErrors = 92, kLateColl = 100;
// 0xE0B: +8 the tokens granted.
constexpr size_t kTokens = 8;
constexpr uint32_t kGrant = 20;        // tokens of every grant, either loop
constexpr int32_t kFirstCredit = 21;   // up credits on every connect of the uplink

// A packet's fields the port reads and writes.
constexpr size_t kLinkOffset = 31, kFlags = 32, kIfIndex = 36;
constexpr uint32_t kFromDriver = 0x00AA;  // upper half of the source word of a frame from the driver
constexpr uint32_t kBroadcast = 0x10000000, kMulticast = 0x20000000, kIp = 0x40000000, kArp = 0x80000000;
constexpr uint16_t kEtherIp = 0x0800, kEtherArp = 0x0806, kEtherVlan = 0x8100;
constexpr size_t kEtherHeader = 14;

// What a received frame is: its destination's flags, its protocol, and
// whether the port takes it at all.
struct Classified {
  bool runt = false;      // shorter than an Ethernet header: nothing of it was read
  bool forUs = false;     // broadcast, multicast or the port's own MAC
  uint32_t flags = 0;     // kBroadcast or kMulticast
  uint16_t protocol = 0;  // 0: none the port knows how to read
};
// Reads only bytes within `length`: a field past the end counts as absent.
Classified classify(const uint8_t* frame, size_t length, const uint8_t* ownMac);

// Where the frame of a packet signal of `size` bytes lies: from its
// link-header offset to its data end, as the offset of its first byte in the
// signal and its length; false when the header or the frame does not lie
// inside the signal.
bool frameBounds(const uint8_t* sig, size_t size, size_t* start, size_t* length);
bool frameOf(ose::SIGNAL* pdu, uint8_t** frame, size_t* length);
}  // namespace ethmgmt

// The port's configuration row: its MAC and its speed and duplex, taken to
// the driver at once.
class ethMgmtConfigTable : public ethMgmtConfigBaseTable {
 public:
  ethMgmtConfigTable(unsigned emh, EthMgmt& port);

 protected:
  smf_err modify_imp() override;

 private:
  EthMgmt& port_;
};

// The port's state and counters, asked of the driver (answered later) or,
// on the simulated board, made up at once.
class ethMgmtOperTable : public ethMgmtOperBaseTable {
 public:
  ethMgmtOperTable(unsigned emh, EthMgmt& port);

 protected:
  smf_err get_imp() override;

 private:
  EthMgmt& port_;
};

class EthMgmtUplink : public LayerIf {
 public:
  explicit EthMgmtUplink(EthMgmt& port);
  ~EthMgmtUplink() override;

  EthMgmt& port;
};

class EthMgmt : public Layer {
 public:
  static constexpr uint32_t kSimulatedBoard = 3;
  static constexpr char kDriverName[] = "ethMgmtLink";

  EthMgmt(LayerId id, unsigned char vSwitch, unsigned char vRouter, const unsigned char* mac);
  ~EthMgmt() override;

  void l_initMgt() override;
  int l_getIfStats(if_statTable& row) override;
  LayerState l_selfTest() override;
  void l_connStateChanged(LayerIf* lif) override;
  int l_rxPdu(PduSig* p) override;
  int l_rxUplinkPdu(LayerIf* from, PduSig* p) override;
  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_smfInited(LCM_smfInited* m) override;

  // Classifies a frame from the driver and passes it up or drops it; always
  // consumes it.
  int rxPduFromDrv(PduSig* p);
  void sendEthMgmtPktToken();
  void handleLinkChange(ose::SIGNAL* sig);
  void linkUp();
  void linkDown();
  // The driver's answer to a pending operational query; consumes nothing.
  void fillInPortConfigOper(ose::SIGNAL* sig);
  // The simulated board's link: up exactly when "ethMgmt.1" is set in the process.
  void dorvikLinkTesting(ethMgmtOperTable& row);
  // A new MAC for the port (all zeros: the default one), at the driver and
  // on the uplink once management is ready; the port bounces.
  void setMac(const unsigned char* mac);
  void sendMac();
  void sendPhy();
  bool isSimulated() const { return platType == kSimulatedBoard; }
  // The row's common fields: the interface index twice, type, state and MAC.
  void fillOperRow(ethMgmtOperTable& row, bool link) const;

  ose::PROCESS drvCtlPid = 0;
  ose::PROCESS drvTxPid = 0;
  ose::OSATTREF drvAttach = 0;  // the watch of the driver's control process
  int32_t upCredits = 0;
  int32_t framesSinceGrant = 0;
  uint32_t dropped = 0;
  EthMac mac, defaultMac;
  EthMgmtUplink* uplink = nullptr;
  uint8_t link = 0;
  uint8_t autoNeg = 1;
  uint8_t speed = 1;
  uint8_t duplex = 0;
  uint8_t advDuplex = 2;
  uint8_t advSpeed = 3;
  uint8_t mgmtReady = 0;
  uint32_t platType = 0;
  std::map<uint32_t, smf_Signal_t*, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, smf_Signal_t*>>>
      pendingOper;
  ethMgmtConfigTable* cfgTable = nullptr;
  ethMgmtOperTable* operTable = nullptr;

 private:
  // A control signal to the driver's control process, the port's layer id at
  // +8 where the layout has room; nothing without a driver or a buffer.
  void toDriver(ose::SIGNAL* sig);
  // Up credits added, without wrapping.
  void addCredits(uint32_t tokens);
  // With one credit left: the IP layer, at the same priority, runs first, and
  // one token grant it sent meanwhile is taken.
  void pollCredit();
  bool fromDriver(ose::PROCESS pid) const { return pid && (pid == drvCtlPid || pid == drvTxPid); }
  // The kernel's notice that the driver's control process ended: its
  // pending queries are answered that it is gone, and the port has no driver.
  void driverLost(ose::SIGNAL* sig);
  bool fromIp(ose::PROCESS pid) const;
};

int ethMgmt_main(int argc, char** argv);
LayerDescr* ethMgmtDescr();
