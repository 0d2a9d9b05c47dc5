// The router's ACL table: its lists in name order, created and deleted for
// the management rows, for a rule or binding that names a list not there
// yet, and when a deleted list's last binding is gone; the bracket around
// every download to the policy service, and the one-second timer that
// feeds the waiting session dots and polls the service until the download
// is seen applied.
#include "vipr/vipr_acltbl.h"

#include <cstring>
#include <new>

#include "hal/halapi.h"
#include "utils/dbgprintf.h"
#include "vipr/vipr.h"
#include "vipr/vipr_events.h"

namespace vipr::acl {

namespace {

constexpr uint32_t kDone = 0, kNoSuch = 0x20000, kExists = 0x30000, kRefused = 0x50000;
constexpr smf_err kDeferred = SMF_DEFERRED, kBadField = SMF_ERROR, kNoRow = SMF_NO_SUCH_ROW, kRowExists = SMF_ROW_EXISTS,
                  kNoRoom = SMF_NO_MEMORY, kBusy = SMF_IF_CONNECTED;
constexpr int32_t kTableLevel = 6, kDownloadLevel = 7;
constexpr uint8_t kHold = 1, kApply = 0;

const char* routerName(const Vipr& r) { return r.ifName ? r.ifName : ""; }
bool inBand(const AclIf& b) { return b.dnlink && b.dnlink->lowerType() != LT_ETHMGMT; }

}  // namespace

AclTbl::AclTbl(Vipr& r) : myVipr(r) {
  vipr_raiseAt(r.logLevel, kTableLevel, vipr_evt_acl_table_create, routerName(r));
}

AclTbl::~AclTbl() {
  aclTimer.cancel();
  // The router's interfaces go before its table: the lists drop their
  // bindings without reaching back to them.
  for (auto& acl : acls) acl->aclIfs.clear();
  acls.clear();
  aclCount = 0;
  vipr_raiseAt(myVipr.logLevel, kTableLevel, vipr_evt_acl_table_rm, routerName(myVipr));
}

// ---- lookups ---------------------------------------------------------------------------

bool AclTbl::findAcl(const char* name, Lists::iterator& it) {
  for (it = acls.begin(); it != acls.end(); ++it) {
    const int c = std::strcmp((*it)->name.c_str(), name);
    if (c == 0) return true;
    if (c > 0) return false;
  }
  return false;
}

Acl* AclTbl::getAcl(const char* name) {
  Lists::iterator it;
  return name && findAcl(name, it) ? it->get() : nullptr;
}

Acl* AclTbl::nextAcl(const char* name) {
  Lists::iterator it;
  if (findAcl(name ? name : "", it)) ++it;
  return it == acls.end() ? nullptr : it->get();
}

// ---- lists by name ---------------------------------------------------------------------

uint32_t AclTbl::addAcl(const char* name, const char* descr, bool mode) {
  Lists::iterator at;
  if (findAcl(name, at)) return kExists;
  try {
    std::unique_ptr<Acl> acl(new (std::nothrow) Acl(*this, name, descr, mode));
    if (!acl) return kRefused;
    acls.insert(at, std::move(acl));
  } catch (const std::bad_alloc&) {
    return kRefused;
  }
  ++aclCount;
  return kDone;
}

uint32_t AclTbl::delAcl(const char* name) {
  Lists::iterator it;
  if (!name || !findAcl(name, it)) return kNoSuch;
  if ((*it)->getState() == AclIf::kActive) return kRefused;
  acls.erase(it);
  --aclCount;
  return kDone;
}

// ---- the management rows --------------------------------------------------------------

smf_err AclTbl::addAcl(AclCfgRequest& rq) {
  if (rq.name.empty()) {
    rq.nameInError = true;
    return kBadField;
  }
  if (rq.hasDescr && rq.descr.empty()) {
    rq.descrInError = true;
    return kBadField;
  }
  // Only an explicit create counts against the limit: a rule or binding
  // that names a list creates it whatever the count.
  if (aclCount >= kMaxExplicit) {
    rq.message = AclCfgRequest::TooManyAcls;
    return kNoRoom;
  }
  const uint32_t res = addAcl(rq.name.c_str(), rq.hasDescr ? rq.descr.c_str() : nullptr, rq.hasMode ? rq.mode : true);
  return res == kDone ? SMF_OK : res == kExists ? kRowExists : kNoRoom;
}

smf_err AclTbl::setAcl(AclCfgRequest& rq) {
  Acl* acl = getAcl(rq.name.c_str());
  if (!acl) return kNoRow;
  if (myVipr.aclDl.aclDownloading && rq.hasMode) {
    rq.message = AclCfgRequest::DownloadInProgress;
    return kBusy;
  }
  if (rq.hasDescr) {
    if (rq.descr.empty()) {
      rq.descrInError = true;
      return kBadField;
    }
    acl->setDescr(rq.descr.c_str());
  }
  if (!rq.hasMode || rq.mode == acl->mode) return SMF_OK;
  myVipr.aclDl.whichRqst = kRqstAcl;
  dbgprintf("AclTbl::setAcl: myVipr.whichRqst %d\n", static_cast<int>(myVipr.aclDl.whichRqst));
  return acl->setMode(rq.mode);
}

smf_err AclTbl::delAcl(AclCfgRequest& rq) {
  Lists::iterator it;
  if (!findAcl(rq.name.c_str(), it)) return kNoRow;
  Acl& acl = **it;
  AclDownload& dl = myVipr.aclDl;
  // While a download runs, a list whose rules are in the agent or on their
  // way there stays: its removal could not be held, and its rules would go
  // under the download's outstanding requests.
  if (dl.aclDownloading)
    for (const AclIf& b : acl.aclIfs)
      if (inBand(b) && (b.state == AclIf::kActive || b.state == AclIf::kPending)) {
        rq.message = AclCfgRequest::DownloadInProgress;
        return kBusy;
      }
  if (!acl.aclIfs.empty()) {
    acl.deleting = true;
    dl.aclCurIf = acl.aclIfs.front().dnlink;
    dl.whichRqst = kRqstAcl;
    dbgprintf("AclTbl::delAcl: myVipr.whichRqst %d\n", static_cast<int>(dl.whichRqst));
    // The removal goes on over every binding and destroys the list at its
    // end. One with nothing in the agent ends at once, its bindings gone:
    // the list goes now (unless that end destroyed it already).
    const std::string name = acl.name;
    if (acl.deactivate() > 0) {
      Lists::iterator left;
      if (findAcl(name.c_str(), left) && (*left)->aclIfs.empty()) {
        acls.erase(left);
        --aclCount;
      }
      return kDeferred;
    }
    dl.aclCurIf = nullptr;
    for (AclIf& b : acl.aclIfs) {
      if (!b.dnlink) continue;
      myVipr.vipr_rmIfAclRow(b.dnlink->rowKey(), b.inbound ? 1 : 2);
      (b.inbound ? b.dnlink->vdl_inAcl : b.dnlink->vdl_outAcl) = nullptr;
    }
    acl.aclIfs.clear();
  }
  acls.erase(it);
  --aclCount;
  return SMF_OK;
}

// ---- the download bracket and timer ----------------------------------------------------

void AclTbl::aclDownloadToHalStart() {
  Vipr& r = myVipr;
  ++aclBracket;
  if (halapi_policy_manage_download(r.vSwitch, r.vRouter, kHold, r.vipr_policyPid, aclBracket) != 0)
    vipr_raise(r.logLevel, vipr_evt_bad_download_rsp);
  r.aclDl.aclBracketOpen = true;
  vipr_raiseAt(r.logLevel, kDownloadLevel, vipr_evt_acl_start_download);
}

void AclTbl::aclDownloadToHalDone() {
  Vipr& r = myVipr;
  if (halapi_policy_manage_download(r.vSwitch, r.vRouter, kApply, r.vipr_policyPid, aclBracket) != 0)
    vipr_raise(r.logLevel, vipr_evt_bad_download_rsp);
  r.aclDl.aclBracketOpen = false;
  vipr_raiseAt(r.logLevel, kDownloadLevel, vipr_evt_acl_stop_download);
  aclPolls = 0;
  if (ose::SIGNAL* sig = aclTimer.take(vipr::kAclTmo, r.ifIndex)) aclTimer.arm(kTimerMs, sig);
}

bool AclTbl::aclTimerExpired(ose::SIGNAL* sig) {
  aclTimer.expired();
  Vipr& r = myVipr;
  vipr_raiseAt(r.logLevel, kDownloadLevel, vipr_evt_acl_tmo);
  AclDownload& dl = r.aclDl;
  if (!dl.aclDownloading) return false;
  // An agent that never reports the download applied or failed has gone
  // silent: the download ends as failed rather than holding the router.
  if (++aclPolls > kSilentPolls) {
    r.vipr_aclFail();
    return false;
  }
  if (dl.aclPushPid) r.vipr_aclPushHeld(".", SMF_PUSH_FOLLOWS);
  // A session gone ends the download there.
  if (!dl.aclDownloading) return false;
  if (halapi_policy_get_stats(r.vipr_policyPid) != 0) vipr_raise(r.logLevel, vipr_evt_bad_policy_get_stats);
  aclTimer.arm(kTimerMs, sig);
  return true;
}

}  // namespace vipr::acl
