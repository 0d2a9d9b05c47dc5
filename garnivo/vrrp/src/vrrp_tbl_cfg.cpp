// VirtualRouterConfig: a create builds a virtual router on an IP interface,
// a modify changes it, a remove stops and deletes it.
#include <list>
#include <memory>
#include <new>

#include "vrrp/vrrp_tables.h"

namespace vrrp {

namespace {

// What a create without the field builds; the document's defaults.
constexpr uint8_t kDefaultPriority = 100;
constexpr uint16_t kDefaultInterval = 1;
constexpr int kDefaultAdminState = 2;
constexpr int kUp = 1, kDown = 2;

// The addresses once each: an advertisement lists and counts every entry, and
// a repeated one would not match the peers' lists.
std::list<uint32_t> distinct(std::list<uint32_t> addrs) {
  addrs.sort();
  addrs.unique();
  return addrs;
}

}  // namespace

smf_err VirtualRouterCfg::checkFields() {
  const auto lower = static_cast<LayerIfIndex>(ifIndex);
  if (isPresent(f_ipAddresses) && ipAddresses.size() > VrrpVirtRouter::kMaxAddrs) {
    setMessage(kMsgTooManyAddrs);
    setError(f_ipAddresses);
    return SMF_ERROR;
  }
  if (isPresent(f_primaryIpAddr) && primaryIpAddr != 0 && !vrrp_->primaryIpOk(primaryIpAddr, lower)) {
    setMessage(kMsgBadPrimary);
    setError(f_primaryIpAddr);
    return SMF_ERROR;
  }
  return SMF_OK;
}

smf_err VirtualRouterCfg::create_imp() {
  Vrrp& v = *vrrp_;
  const auto lower = static_cast<LayerIfIndex>(ifIndex);
  const auto id = static_cast<uint8_t>(vrId);
  if (!v.findInterface(lower)) {
    setMessage(kMsgNoIpIf);
    setError(f_ifIndex);
    return SMF_ERROR;
  }
  if (v.findVirtualRouter(lower, id)) return SMF_ROW_EXISTS;
  if (smf_err e = checkFields()) return e;
  if (isPresent(f_ipAddresses) && !v.virtualRouterIpsOk(lower, ipAddresses)) {
    setMessage(kMsgAddrNotOnIf);
    setError(f_ipAddresses);
    return SMF_ERROR;
  }
  const bool icmp = isPresent(f_icmpEnabled) && icmpEnabled;
  std::unique_ptr<VrrpVirtRouter> made;
  try {
    const std::list<uint32_t> addrs = isPresent(f_ipAddresses) ? distinct(ipAddresses) : std::list<uint32_t>{};
    made.reset(new (std::nothrow) VrrpVirtRouter(
        v, lower, id, addrs, isPresent(f_primaryIpAddr) ? primaryIpAddr : 0,
        isPresent(f_priority) ? static_cast<uint8_t>(priority) : kDefaultPriority,
        isPresent(f_advertisementInterval) ? static_cast<uint16_t>(advertisementInterval) : kDefaultInterval,
        isPresent(f_preemptMode) ? static_cast<uint32_t>(preemptMode) : uint32_t{kTrue}, icmp));
  } catch (const std::bad_alloc&) {
    made.reset();
  }
  if (!made) {
    setMessage(kMsgNoMemory);
    return SMF_NO_MEMORY;
  }
  VrrpVirtRouter* r = made.get();
  v.addVirtualRouter(std::move(made));
  if (icmp) v.host().icmpState(id, lower, true);
  const int admin = isPresent(f_adminState) ? adminState : kDefaultAdminState;
  if (admin == kUp) v.startVirtualRouter(r);
  // The stored row holds what the router was built with.
  ipAddresses = r->ipAddrs;
  adminState = admin;
  priority = r->priority;
  advertisementInterval = r->advInterval;
  preemptMode = static_cast<int>(r->preemptMode);
  primaryIpAddr = r->primaryIpAddr;
  icmpEnabled = r->icmpEnabled;
  for (unsigned f : {f_ipAddresses, f_adminState, f_priority, f_advertisementInterval, f_preemptMode, f_primaryIpAddr,
                     f_icmpEnabled})
    setPresent(f);
  return SMF_OK;
}

smf_err VirtualRouterCfg::modify_imp() {
  Vrrp& v = *vrrp_;
  const auto lower = static_cast<LayerIfIndex>(ifIndex);
  VrrpVirtRouter* r = v.findVirtualRouter(lower, static_cast<uint8_t>(vrId));
  if (!r) return SMF_NO_SUCH_ROW;
  if (smf_err e = checkFields()) return e;
  if (isPresent(f_ipAddresses)) {
    std::list<uint32_t> added;
    for (uint32_t a : ipAddresses)
      if (!r->ipAddrInList(a)) added.push_back(a);
    if (!v.virtualRouterIpsOk(lower, added)) {
      setMessage(kMsgAddrNotOnIf);
      setError(f_ipAddresses);
      return SMF_ERROR;
    }
  }
  // Nothing has changed up to here.
  if (isPresent(f_adminState) && adminState == kDown && r->adminState == kUp) v.stopVirtualRouter(*r);
  if (isPresent(f_priority)) r->setPriority(static_cast<uint8_t>(priority));
  if (isPresent(f_advertisementInterval)) r->setAdvInterval(static_cast<uint16_t>(advertisementInterval));
  if (isPresent(f_preemptMode)) r->preemptMode = static_cast<uint32_t>(preemptMode);
  if (isPresent(f_icmpEnabled) && icmpEnabled != r->icmpEnabled) {
    v.host().icmpState(r->vrId, lower, icmpEnabled);
    r->icmpEnabled = icmpEnabled;
  }
  if (isPresent(f_primaryIpAddr) && primaryIpAddr != r->primaryIpAddr) {
    if (r->state == kMaster) {
      if (primaryIpAddr == 0)
        r->masterIpAddr = v.choosePrimaryIp(*r);
      else if (primaryIpAddr != r->masterIpAddr)
        r->masterIpAddr = primaryIpAddr;
    }
    r->primaryIpAddr = primaryIpAddr;
  }
  if (isPresent(f_ipAddresses)) r->modifyIpAddresses(distinct(ipAddresses));
  if (isPresent(f_adminState) && adminState == kUp && r->adminState != kUp) v.startVirtualRouter(r);
  return SMF_OK;
}

smf_err VirtualRouterCfg::remove_imp() {
  const auto lower = static_cast<LayerIfIndex>(ifIndex);
  const auto id = static_cast<uint8_t>(vrId);
  vrrp_->stopVirtualRouter(lower, id);
  vrrp_->deleteVirtualRouter(lower, id);
  return SMF_OK;
}

}  // namespace vrrp
