// VrrpStats, VrrpProtocolStatus, VrrpProtocolConfig and AssoIpAddr: the
// engine's counters, the protocol's state and settings, and the running
// routers' addresses one by one.
#include "vrrp/vrrp_tables.h"

namespace vrrp {

namespace {

constexpr int kVersion = 2;

}  // namespace

smf_err VrrpStats::get_imp() {
  checksumErrors = vrrp_->checksumErrors;
  versionErrors = vrrp_->versionErrors;
  vrIdErrors = vrrp_->vrIdErrors;
  for (unsigned f : {f_checksumErrors, f_versionErrors, f_vrIdErrors}) setPresent(f);
  return SMF_OK;
}

smf_err VrrpProtocolStatus::get_imp() {
  version = kVersion;
  redundancyState = static_cast<int>(vrrp_->monitor.redundancyState);
  setPresent(f_version);
  setPresent(f_redundancyState);
  return SMF_OK;
}

// The boost acts through each router's actual priority.
smf_err VrrpProtocolConfig::modify_imp() {
  if (isPresent(f_notificationCntl)) vrrp_->notificationCntl = notificationCntl;
  if (isPresent(f_priorityBoost)) vrrp_->monitor.boost = static_cast<uint8_t>(priorityBoost);
  return SMF_OK;
}

// ---- AssoIpAddr ---------------------------------------------------------------------------

smf_err VrrpAssoIpAddr::get_imp() {
  VrrpVirtRouter* r = routerAt(*vrrp_, ifIndex, vrId);
  return r && r->ipAddrInList(ipAddr) ? SMF_OK : SMF_NO_SUCH_ROW;
}

smf_err VrrpAssoIpAddr::next_imp() {
  const int32_t lower = isPresent(f_ifIndex) ? ifIndex : 0;
  const uint32_t id = isPresent(f_vrId) ? vrId : 0;
  VrrpVirtRouter* r = routerAt(*vrrp_, lower, id);
  uint32_t addr = r ? r->findNextIpAddr(isPresent(f_ipAddr) ? ipAddr : 0) : 0;
  if (!addr) {
    // The next router in map order that has addresses, from its first.
    r = routerAfter(*vrrp_, lower, id);
    while (r && r->ipAddrs.empty()) r = routerAfter(*vrrp_, static_cast<int32_t>(r->ifIndex), r->vrId);
    if (!r) return SMF_NO_SUCH_ROW;
    addr = r->ipAddrs.front();
  }
  ifIndex = static_cast<int>(r->ifIndex);
  vrId = r->vrId;
  ipAddr = addr;
  for (unsigned f : {f_ifIndex, f_vrId, f_ipAddr}) setPresent(f);
  return SMF_OK;
}

smf_err VrrpAssoIpAddr::create_imp() {
  VrrpVirtRouter* r = routerAt(*vrrp_, ifIndex, vrId);
  if (!r) return SMF_NOT_SUPPORTED;
  if (r->ipAddrInList(ipAddr)) return SMF_OK;
  // An advertisement counts its addresses in one byte.
  if (r->ipAddrs.size() >= VrrpVirtRouter::kMaxAddrs) {
    setMessage(kMsgTooManyAddrs);
    setError(f_ipAddr);
    return SMF_ERROR;
  }
  r->addIpAddr(ipAddr);
  return SMF_OK;
}

smf_err VrrpAssoIpAddr::remove_imp() {
  if (VrrpVirtRouter* r = routerAt(*vrrp_, ifIndex, vrId)) r->removeIpAddr(ipAddr);
  return SMF_OK;
}

}  // namespace vrrp
