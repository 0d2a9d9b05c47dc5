// What the state table's transitions do; the router is already in its new
// state when one runs.
#include <ctime>

#include "embmgt/embmgt_events.h"
#include "vrrp/vrrp.h"
#include "vrrp/vrrp_events.h"

namespace vrrp {

namespace {

std::tm nowUtc() {
  const std::time_t t = static_cast<std::time_t>(ose::calendar_seconds());
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::list<uint32_t> none() { return {}; }

}  // namespace

void Vrrp::initAction(VrrpVirtRouter& r) {
  if (!host().ifUp(r.ifIndex) || r.adminState != 1) return;
  if (r.getActualPriority() < 255) {
    armTimer(r, sig::kMasterDown, r.masterDownInterval);  // without a signal: no timer and no event
    VrrpStt::executeTransition(r, VrrpStt::kBecomeBackup);
  } else {
    VrrpStt::executeTransition(r, VrrpStt::kBecomeMaster);
  }
  // An owner's report 4 has gone out above, before this one.
  r.upTime = nowUtc();
  sendVsrpStateSignal(r, kLeftInitialize);
}

void Vrrp::backupDown(VrrpVirtRouter& r) {
  cancelTimer(r);
  r.upTime = std::tm{};
  r.masterIpAddr = 0;
  notifyIpLayer(r, VRRP_STATE_NONE);
  sendVsrpStateSignal(r, kBackupStopped);
}

void Vrrp::masterDown(VrrpVirtRouter& r) {
  notifyIpLayer(r, VRRP_STATE_NONE);
  ipAddressUpdate(r, none(), r.ipAddrs);
  cancelTimer(r);
  r.upTime = std::tm{};
  r.masterIpAddr = 0;
  ++r.priorityZeroSent;
  sendAdvertisement(r, true);
  sendVsrpStateSignal(r, kMasterStopped);
}

void Vrrp::becomingMaster(VrrpVirtRouter& r) {
  r.masterIpAddr = r.primaryIpAddr ? r.primaryIpAddr : choosePrimaryIp(r);
  sendAdvertisement(r, false);
  notifyIpLayer(r, VRRP_STATE_MASTER);
  ipAddressUpdate(r, r.ipAddrs, none());
  if (!armTimer(r, sig::kAdvert, uint32_t{r.advInterval} * 1000u))
    genevent(&vrrpevt_generic_debug, "Resource failure. Advertisment timer not setup.");
  if (notificationCntl == 1) genevent(&rfc_trap_vrrp_new_master, r.masterIpAddr);
  ++r.becomeMaster;
  sendVsrpStateSignal(r, kBecameMaster);
}

void Vrrp::masterToBackup(VrrpVirtRouter& r) {
  // Re-arming cancels the advertisement timer and takes over its signal.
  if (!armTimer(r, sig::kMasterDown, r.masterDownInterval))
    genevent(&vrrpevt_generic_debug, "Signal allocation failed in handleAdvertisement() with state = MASTER.");
  notifyIpLayer(r, VRRP_STATE_BACKUP);
  sendVsrpStateSignal(r, kMasterToBackup);
  ipAddressUpdate(r, none(), r.ipAddrs);
}

}  // namespace vrrp
