// An IP interface's ACL bindings, one ACL per direction, made and undone on
// behalf of the interface-ACL table and of the interface's removal. On the
// management port a binding is the software filter's and done at once; on an
// in-band interface the ACL code downloads the rules to the policy service
// and the router's pending ACL operation answers the request at its end.
#include "embmgt/em_smf.h"
#include "utils/dbgprintf.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr/vipr_tables_acl.h"

const ose::SIGSELECT Vipr::kAclPrioSel[] = {static_cast<ose::SIGSELECT>(-2), lcm::kPdu, smfh::kCreate};
const ose::SIGSELECT Vipr::kAclAnySel[] = {static_cast<ose::SIGSELECT>(-1), smfh::kCreate};

namespace {

bool enabled(const Acl* acl) { return acl && acl->getState() != Acl::kDisabled; }

// The management application of a request that gets the download's
// progress, when the agent takes up a conversation for it; none otherwise.
ose::PROCESS pushApp(Vipr& r, const smf_Signal_t* rqst, ose::PROCESS app) {
  auto* lib = reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(r.agent));
  return rqst && lib && lib->initPushMessageCookie(rqst) == SMF_OK ? app : 0;
}

// The binding becomes the router's pending ACL operation, in `fn`.
void ownOperation(Vipr& r, ViprDnlink* lif, bool inbound, const char* fn) {
  r.whichRqst = Vipr::ACLRQ_IF_ACL;
  r.vipr_aclPendIf = lif;
  r.vipr_aclPendIn = inbound;
  dbgprintf("ViprDnlink::%s: myVipr.whichRqst %d\n", fn, static_cast<int>(r.whichRqst));
}

// After the ACL code answered: a download of the binding's own makes the
// row's request wait for its end, and a replayed row holds the rows replayed
// after it back until then; a binding done without one leaves no operation.
void settle(Vipr& r, ip_if_acl_cfgTable& row, bool own, uint32_t result) {
  if (!own) return;
  if (result != Acl::kPending || !r.vipr_aclBusy) {
    if (!r.vipr_aclBusy) r.whichRqst = Vipr::ACLRQ_NONE;
    r.vipr_aclPendIf = nullptr;
    return;
  }
  r.vipr_pushPid = pushApp(r, row.request(), row.getMgmtAppPid());
  const bool replayed = row.replayedRow();
  r.vipr_aclRqst = row.takeRequest();
  if (replayed) r.l_setRecvSel(Vipr::kAclPrioSel, Vipr::kAclAnySel);
}

}  // namespace

uint32_t ViprDnlink::vdl_setIfAcl(ip_if_acl_cfgTable& row, bool isCreate) {
  const bool inbound = row.IpIfAclDir == IFACL_IN;
  Acl*& slot = inbound ? vdl_oldInAcl : vdl_oldOutAcl;
  if (slot && isCreate) {
    row.setMessage(IFACL_SET);
    return SMF_ROW_EXISTS;
  }
  const LayerType lower = lowerType();
  if (lower == LT_VSA || lower == LT_LOOPBACK) {
    row.setMessage(IFACL_BAD_INTF);
    row.setError(ip_if_acl_cfgBaseTable::f_IpInterface);
    return SMF_ERROR;
  }
  if (!row.isPresent(ip_if_acl_cfgBaseTable::f_IpIfAclName) || row.IpIfAclName.empty()) {
    row.setError(ip_if_acl_cfgBaseTable::f_IpIfAclName);
    return SMF_ERROR;
  }
  const bool mgmt = lower == LT_ETHMGMT;
  Vipr& r = myVipr;
  if (r.vipr_aclBusy && !mgmt && !row.replayedRow()) {
    row.setMessage(IFACL_DOWNLOAD_IN_PROGRESS);
    return SMF_IF_CONNECTED;
  }
  AclTbl* tbl = r.vipr_aclTbl;
  const char* name = row.IpIfAclName.c_str();
  Acl* acl = tbl ? tbl->getAcl(name) : nullptr;
  bool created = false;
  if (!acl && tbl) {
    tbl->addAcl(name, nullptr, true);
    acl = tbl->getAcl(name);
    created = acl != nullptr;
  }
  if (!acl) return SMF_NO_MEMORY;
  if (slot == acl) return SMF_OK;  // the same ACL, found by its whole name
  // Only a binding that starts a download of its own becomes the router's
  // pending operation: one made at once, or while another runs, leaves that
  // operation as it is.
  const bool own = !r.vipr_aclBusy && !mgmt && enabled(acl);
  if (own) ownOperation(r, this, inbound, "vdl_setIfAcl");
  // The ACL bound before goes first, with the new one as its replacement: a
  // removal still pending in the policy service binds it when it is out.
  uint32_t result = slot ? slot->remIf(this, inbound, acl) : Acl::kDone;
  if (result == Acl::kDone) {
    if (slot != acl) result = acl->addIf(this, inbound);
    if (result == Acl::kDone || result == Acl::kPending) {
      if (created) acl->save();
      slot = acl;
    }
  }
  settle(r, row, own, result);
  return result;
}

uint32_t ViprDnlink::vdl_rmIfAcl(ip_if_acl_cfgTable& row) {
  const bool inbound = row.IpIfAclDir == IFACL_IN;
  Acl* bound = inbound ? vdl_oldInAcl : vdl_oldOutAcl;
  if (!bound) return SMF_NO_SUCH_ROW;
  const bool mgmt = lowerType() == LT_ETHMGMT;
  Vipr& r = myVipr;
  if (!mgmt && r.vipr_aclBusy) {
    row.setMessage(IFACL_DOWNLOAD_IN_PROGRESS);
    return SMF_IF_CONNECTED;
  }
  if (row.isPresent(ip_if_acl_cfgBaseTable::f_IpIfAclName) &&
      (!r.vipr_aclTbl || r.vipr_aclTbl->getAcl(row.IpIfAclName.c_str()) != bound)) {
    row.setError(ip_if_acl_cfgBaseTable::f_IpIfAclName);
    return SMF_ERROR;
  }
  const bool own = !mgmt && enabled(bound);
  if (own) ownOperation(r, this, inbound, "vdl_rmIfAcl");
  const uint32_t result = bound->remIf(this, inbound, nullptr);
  settle(r, row, own, result);
  return result;
}

uint32_t ViprDnlink::vdl_rmAclGroups(bool force) {
  if (!vdl_oldInAcl && !vdl_oldOutAcl) return 0;
  Vipr& r = myVipr;
  const LayerIfIndex key = rowKey();
  if (lowerType() == LT_ETHMGMT) {
    for (int dir : {IFACL_IN, IFACL_OUT}) {
      Acl*& slot = dir == IFACL_IN ? vdl_oldInAcl : vdl_oldOutAcl;
      if (!slot) continue;
      slot->remIf(this, dir == IFACL_IN, nullptr);
      slot = nullptr;
      r.vipr_rmIfAclRow(key, dir);
    }
    return 1;
  }
  if (!force && r.vipr_aclBusy) return 3;
  r.whichRqst = Vipr::ACLRQ_IF_ADD;
  dbgprintf("ViprDnlink::AclRmStatus: myVipr.whichRqst %d\n", static_cast<int>(r.whichRqst));
  r.vipr_pushPid = 0;
  // The stored rows go with the bindings, however their removal ends: an
  // unbinding that waits for the hardware takes the rest with it.
  for (int dir : {IFACL_IN, IFACL_OUT})
    if (dir == IFACL_IN ? vdl_oldInAcl : vdl_oldOutAcl) r.vipr_rmIfAclRow(key, dir);
  for (int dir : {IFACL_IN, IFACL_OUT}) {
    const bool inbound = dir == IFACL_IN;
    Acl*& slot = inbound ? vdl_oldInAcl : vdl_oldOutAcl;
    if (!slot) continue;
    if (!r.vipr_pushPid && enabled(slot) && r.vipr_aclRqst)
      r.vipr_pushPid = pushApp(r, r.vipr_aclRqst, smf_get32(r.vipr_aclRqst, smfh::kMgmtApp));
    if (slot->remIf(this, inbound, nullptr) == Acl::kPending) return 2;
    slot = nullptr;
    dbgprintf(inbound ? "ViprDnlink::AclRmStatus: vdl_oldInAcl cleared\n"
                      : "ViprDnlink::AclRmStatus: vdl_oldOutAcl cleared\n");
  }
  if (!r.vipr_aclBusy) r.whichRqst = Vipr::ACLRQ_NONE;
  return 1;
}
