// What VRRP sees of the router it runs in: its IP interfaces by their lower
// index, their addresses, packets out of the interface that owns their
// source, the forwarding state and virtual addresses VRRP reports, the
// peers the router watches, and the end of the process.
#include <limits>

#include "ose/ose.h"
#include "ose/wire.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"

namespace {
// The IP-layer flag that sends a packet out of the interface owning its source.
constexpr uint32_t kViaSrcIf = 0x01000000;
}  // namespace

class ViprVrrpHost final : public vrrp::VrrpHost {
 public:
  explicit ViprVrrpHost(Vipr& r) : r_(r) {}

  bool ifExists(LayerIfIndex lower) override { return ipIf(lower) != nullptr; }
  bool ifUp(LayerIfIndex lower) override { return r_.vipr_vrrpIsIfUp(lower); }
  // One of the interface's subnets holds it: a backup's virtual addresses
  // are not its own.
  bool addrValidForIf(uint32_t addr, LayerIfIndex lower) override {
    ViprDnlink* d = ipIf(lower);
    return addr != 0 && d && d->vdl_locSubnet(addr) != 0;
  }
  uint32_t nextIfAddr(LayerIfIndex lower, uint32_t addr) override { return r_.vipr_getNextIfAddr(lower, addr); }
  PduSig* allocPdu(uint32_t len, uint32_t headroom) override {
    // The PDU header keeps the headroom in one byte.
    if (len > std::numeric_limits<uint16_t>::max() || headroom > std::numeric_limits<uint8_t>::max()) return nullptr;
    return r_.l_allocPdu(static_cast<uint16_t>(len), static_cast<uint16_t>(headroom));
  }
  bool sendPdu(PduSig* p) override {
    if (!p) return false;
    ose::wire::put32(p, vipr::pdu::kIpFlags, ose::wire::get32(p, vipr::pdu::kIpFlags) | kViaSrcIf);
    return r_.vipr_sendPdu(p) != 0;
  }
  void routerState(uint8_t vrid, LayerIfIndex lower, VrrpFwdState st) override {
    r_.vipr_vrrpRouterState(vrid, lower, st);
  }
  void icmpState(uint8_t vrid, LayerIfIndex lower, bool on) override { r_.vipr_vrrpIcmpState(vrid, lower, on); }
  void addressUpdate(LayerIfIndex lower, const uint8_t mac[6], const std::vector<uint32_t>& added,
                     const std::vector<uint32_t>& removed) override {
    r_.vipr_vrrpAddressUpdate(lower, mac, added.data(), added.size(), removed.data(), removed.size());
  }
  ose::PROCESS evtMgrPid() override { return r_.evtMgrPid; }
  ose::PROCESS vsrpPid() override { return r_.vsrpPid; }
  uint8_t vSwitch() override { return r_.vSwitch; }
  uint32_t instance() override { return r_.layerId & 0x0FFF; }
  uint32_t agent() override { return r_.agent; }
  uint32_t logLevel() override { return r_.logLevel < 0 ? 0 : static_cast<uint32_t>(r_.logLevel); }
  // The load module starts the process again.
  void endProcess() override { ose::kill_proc(ose::current_process()); }

 private:
  ViprDnlink* ipIf(LayerIfIndex lower) {
    LayerIf* lif = r_.l_findIfConn(lower);
    return lif && lif->isDownlink() ? static_cast<ViprDnlink*>(lif) : nullptr;
  }
  Vipr& r_;
};

void Vipr::vipr_createVrrp() {
  vrrpHost = sys::make<ViprVrrpHost>(*this);
  OSE_ASSERT(vrrpHost != nullptr);
  vrrp = vrrp_create(vrrpHost);
  OSE_ASSERT(vrrp != nullptr);
}

void Vipr::vipr_destroyVrrp() {
  if (vrrp) vrrp_destroy(vrrp);
  vrrp = nullptr;
  if (vrrpHost) sys::destroy(vrrpHost);
  vrrpHost = nullptr;
}
