// The VRRP engine of one IP process: its virtual routers by interface and
// VRID, the receive checks, advertisements, timers, the IP layer told of
// forwarding state and virtual addresses, and the redundancy reports.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "layer/layer.h"
#include "ose/ose.h"
#include "vrrp/vrrp_host.h"
#include "vrrp/vrrp_monitor.h"
#include "vrrp/vrrp_router.h"
#include "vrrp/vrrp_types.h"

namespace vrrp {

// The Internet checksum of n bytes.
uint16_t inetChecksum(const uint8_t* b, size_t n);
// The IP header in a PDU, with the bytes from it to the data's end in
// `present`; null when the PDU is too short for its own header fields or
// its data's end lies outside it.
uint8_t* pduIp(PduSig* p, uint32_t& present);

struct VrrpTables;  // the eight management tables
void freeTables(VrrpTables* t);
// Deletes the stored configuration row of a router whose interface is gone.
void deleteStoredConfig(Vrrp& v, LayerIfIndex lower, uint8_t vrId);

class Vrrp {
 public:
  using Key = std::pair<LayerIfIndex, uint8_t>;
  using Routers = std::map<Key, std::unique_ptr<VrrpVirtRouter>>;

  explicit Vrrp(VrrpHost& host);
  ~Vrrp();
  Vrrp(const Vrrp&) = delete;
  Vrrp& operator=(const Vrrp&) = delete;

  VrrpHost& host() { return host_; }

  bool findInterface(LayerIfIndex lower);
  VrrpVirtRouter* findVirtualRouter(LayerIfIndex lower, uint8_t vrId);
  VrrpVirtRouter* findNextVirtualRouter(LayerIfIndex lower, uint8_t vrId);
  void addVirtualRouter(std::unique_ptr<VrrpVirtRouter> r);
  void deleteVirtualRouter(LayerIfIndex lower, uint8_t vrId);
  void startVirtualRouter(VrrpVirtRouter* r);
  void stopVirtualRouter(LayerIfIndex lower, uint8_t vrId);
  void stopVirtualRouter(VrrpVirtRouter& r);
  // Whether the IP layer took it.
  bool sendAdvertisement(VrrpVirtRouter& r, bool giveUp);
  bool primaryIpOk(uint32_t addr, LayerIfIndex lower);
  bool virtualRouterIpsOk(LayerIfIndex lower, const std::list<uint32_t>& addrs);
  uint32_t choosePrimaryIp(VrrpVirtRouter& r);
  void notifyIpLayer(VrrpVirtRouter& r, VrrpFwdState fwdState);
  void ipAddressUpdate(VrrpVirtRouter& r, const std::list<uint32_t>& added, const std::list<uint32_t>& removed);
  void sendVsrpStateSignal(VrrpVirtRouter& r, VsrpVrrpState st);

  // Timers: one slot per router; re-arming cancels first.
  bool armTimer(VrrpVirtRouter& r, sig::TimerKind kind, uint32_t ms);
  void cancelTimer(VrrpVirtRouter& r);

  // The state table's actions.
  void initAction(VrrpVirtRouter& r);
  void backupDown(VrrpVirtRouter& r);
  void masterDown(VrrpVirtRouter& r);
  void becomingMaster(VrrpVirtRouter& r);
  void masterToBackup(VrrpVirtRouter& r);

  // Receiving; the PDU stays the caller's.
  void rxPdu(PduSig* p, LayerIfIndex lower);
  void handleAdvertisement(VrrpVirtRouter& r, const uint8_t* ip, const uint8_t* vrrp);
  // True when the signal was armed again and stays with the timer.
  bool handleTimeout(ose::SIGNAL* s);

  // Interface events and the ICMP question of the IP layer.
  void ifUp(LayerIfIndex lower);
  void ifDown(LayerIfIndex lower);
  void ifDeleted(LayerIfIndex lower);
  bool ipAddressActive(uint32_t addr);
  std::vector<VrrpVirtRouter*> routersOf(LayerIfIndex lower);
  // Keeps the address index in step with a router of the map whose list
  // gained or lost these addresses.
  void indexAddrs(const VrrpVirtRouter& r, const std::list<uint32_t>& addrs, bool added);

  VrrpHost& host_;
  VsrpMonitor monitor;
  VrrpTables* tables = nullptr;
  Routers routers;
  // The routers holding each virtual address: the IP layer asks per packet.
  std::map<uint32_t, std::set<Key>> byAddr;
  int32_t notificationCntl = 2;
  uint32_t versionErrors = 0, checksumErrors = 0, vrIdErrors = 0;
};

}  // namespace vrrp

// The IP layer's entry points.
vrrp::Vrrp* vrrp_create(vrrp::VrrpHost* host);
void vrrp_destroy(vrrp::Vrrp* v);
void vrrp_initialize(vrrp::Vrrp* v, uint32_t agent);
bool vrrp_rxPdu(vrrp::Vrrp* v, PduSig* p, LayerIfIndex lower);
bool vrrp_handleTimeout(vrrp::Vrrp* v, void* signal);
void vrrp_handleIfUp(vrrp::Vrrp* v, LayerIfIndex lower);
void vrrp_handleIfDown(vrrp::Vrrp* v, LayerIfIndex lower);
void vrrp_handleIfDeleted(vrrp::Vrrp* v, LayerIfIndex lower);
void vrrp_handleEvtMgrAttached(vrrp::Vrrp* v);
void vrrp_handleEvtMgrDied(vrrp::Vrrp* v);
void vrrp_handleVsrpAttached(vrrp::Vrrp* v);
void vrrp_handleVsrpDied(vrrp::Vrrp* v);
bool vrrp_handleEvtMgrAck(vrrp::Vrrp* v, void* signal);
bool vrrp_handleEvent(vrrp::Vrrp* v, void* signal);
bool vrrp_handleVsrpRsp(vrrp::Vrrp* v, void* signal);
bool vrrp_ipAddressActive(vrrp::Vrrp* v, uint32_t addr);
