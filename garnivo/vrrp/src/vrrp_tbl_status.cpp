// VirtualRouterStatus, VirtualRouterStats and sysVirtualRouterStatus: the
// running routers' state and counters, read by their keys or walked in map
// order.
#include <algorithm>

#include "ose/ose.h"
#include "vrrp/vrrp_tables.h"

namespace vrrp {

namespace {

constexpr uint32_t kMaxVrId = 255;

}  // namespace

VrrpVirtRouter* routerAfter(Vrrp& v, int32_t ifIndex, uint32_t vrId) {
  // After (lower, 255) comes the next interface's first router.
  return v.findNextVirtualRouter(static_cast<LayerIfIndex>(ifIndex), static_cast<uint8_t>(std::min(vrId, kMaxVrId)));
}

VrrpVirtRouter* routerAt(Vrrp& v, int32_t ifIndex, uint32_t vrId) {
  if (vrId > kMaxVrId) return nullptr;
  return v.findVirtualRouter(static_cast<LayerIfIndex>(ifIndex), static_cast<uint8_t>(vrId));
}

// ---- VirtualRouterStatus ------------------------------------------------------------------

void VirtualRouterStatus::fill(const VrrpVirtRouter& r) {
  ifIndex = static_cast<int>(r.ifIndex);
  vrId = r.vrId;
  r.getMacAddr(virtualMacAddr.addr);
  state = static_cast<int>(r.state + 1);
  ipAddrCount = static_cast<int>(r.ipAddrs.size());
  masterIpAddr = r.masterIpAddr;
  upTime = r.upTime;
  actualPriority = r.getActualPriority();
  for (unsigned f = f_ifIndex; f <= f_actualPriority; ++f) setPresent(f);
}

smf_err VirtualRouterStatus::get_imp() {
  VrrpVirtRouter* r = routerAt(*vrrp_, ifIndex, vrId);
  if (!r) return SMF_NO_SUCH_ROW;
  fill(*r);
  return SMF_OK;
}

smf_err VirtualRouterStatus::next_imp() {
  VrrpVirtRouter* r = routerAfter(*vrrp_, isPresent(f_ifIndex) ? ifIndex : 0, isPresent(f_vrId) ? vrId : 0);
  if (!r) return SMF_NO_SUCH_ROW;
  fill(*r);
  return SMF_OK;
}

// ---- VirtualRouterStats -------------------------------------------------------------------

void VirtualRouterStats::fill(const VrrpVirtRouter& r) {
  ifIndex = static_cast<int>(r.ifIndex);
  vrId = r.vrId;
  becomeMaster = r.becomeMaster;
  advertiseRcvd = r.advertiseRcvd;
  advIntervalErrors = r.advIntervalErrors;
  authFailures = r.authFailures;
  ipTtlErrors = r.ipTtlErrors;
  priorityZeroRcvd = r.priorityZeroRcvd;
  priorityZeroSent = r.priorityZeroSent;
  invalidTypeRcvd = r.invalidTypeRcvd;
  addressListErrors = r.addressListErrors;
  invalidAuthType = r.invalidAuthType;
  authTypeMismatch = r.authTypeMismatch;
  packetLengthErrors = r.packetLengthErrors;
  for (unsigned f = f_ifIndex; f <= f_packetLengthErrors; ++f) setPresent(f);
}

smf_err VirtualRouterStats::get_imp() {
  VrrpVirtRouter* r = routerAt(*vrrp_, ifIndex, vrId);
  if (!r) return SMF_NO_SUCH_ROW;
  fill(*r);
  return SMF_OK;
}

smf_err VirtualRouterStats::next_imp() {
  VrrpVirtRouter* r = routerAfter(*vrrp_, isPresent(f_ifIndex) ? ifIndex : 0, isPresent(f_vrId) ? vrId : 0);
  if (!r) return SMF_NO_SUCH_ROW;
  fill(*r);
  return SMF_OK;
}

// ---- sysVirtualRouterStatus ---------------------------------------------------------------

uint8_t sysVirtualRouterStatus::ownRealm() {
  return static_cast<uint8_t>(ose::get_envp(ose::current_process(), "DIZE_REALM") & 0xFF);
}

void sysVirtualRouterStatus::keyRealm() {
  realm_ = ownRealm();
  realm = realm_;
  setPresent(f_realm);
}

void sysVirtualRouterStatus::fill(const VrrpVirtRouter& r) {
  realm = realm_;
  ifIndex = static_cast<int>(r.ifIndex);
  vrId = r.vrId;
  vRouter.cleanup();
  vRouter.index = realm_;
  priority = r.priority;
  actualPriority = r.getActualPriority();
  adminState = static_cast<int>(r.adminState);
  state = static_cast<int>(r.state + 1);
  ipAddresses = r.ipAddrs;
  for (unsigned f = f_realm; f <= f_ipAddresses; ++f) setPresent(f);
}

smf_err sysVirtualRouterStatus::get_imp() {
  VrrpVirtRouter* r = isPresent(f_realm) && realm == realm_ ? routerAt(*vrrp_, ifIndex, vrId) : nullptr;
  if (!r) return SMF_NO_SUCH_ROW;
  fill(*r);
  return SMF_OK;
}

smf_err sysVirtualRouterStatus::next_imp() {
  const uint32_t from = isPresent(f_realm) ? realm : 0;
  VrrpVirtRouter* r = nullptr;
  if (from < realm_)
    r = vrrp_->routers.empty() ? nullptr : vrrp_->routers.begin()->second.get();
  else if (from == realm_)
    r = routerAfter(*vrrp_, isPresent(f_ifIndex) ? ifIndex : 0, isPresent(f_vrId) ? vrId : 0);
  if (!r) return SMF_NO_SUCH_ROW;
  fill(*r);
  return SMF_OK;
}

}  // namespace vrrp
