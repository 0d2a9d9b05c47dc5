// An IP interface's ACL bindings, one list per direction, made and undone on
// behalf of the interface-ACL table, of the interface's registration with
// the hardware and of its removal. On the management port a binding is the
// software filter's and done at once; on an in-band interface the list's
// download puts its rules in the policy agent, and the router holds the
// request until the agent has applied them.
#include "embmgt/em_smf.h"
#include "utils/dbgprintf.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_tables_acl.h"

using vipr::acl::Acl;
using vipr::acl::AclIf;

const ose::SIGSELECT Vipr::kAclPrioSel[] = {static_cast<ose::SIGSELECT>(-2), lcm::kPdu, smfh::kCreate};
const ose::SIGSELECT Vipr::kAclAnySel[] = {static_cast<ose::SIGSELECT>(-1), smfh::kCreate};

namespace {

constexpr smf_err kHalFailure = static_cast<smf_err>(36);

// The row's request becomes the download's held request when the list
// operation started one (3). The hold follows the operation's result, not
// the new list's state: replacing a list by a disabled one still downloads
// the removal of the old one's rules.
uint32_t settle(Vipr& r, ip_if_acl_cfgTable& row, bool own, uint32_t result) {
  vipr::acl::AclDownload& dl = r.aclDl;
  if (!own) return result == SMF_DEFERRED ? SMF_OK : result;
  if (result == SMF_DEFERRED) return dl.aclDownloading && r.vipr_aclHold(vipr::acl::kRqstIfAcl, row) ? result : SMF_OK;
  if (!dl.aclDownloading) dl.whichRqst = vipr::acl::kRqstNone;
  return result;
}

// The binding's download becomes the router's, when none runs (a running
// one keeps its own kind, interface and direction).
bool own(Vipr& r, ViprDnlink* intf, bool inbound, bool mgmt, const char* fn) {
  if (mgmt || r.aclDl.aclDownloading) return false;
  r.aclDl.whichRqst = vipr::acl::kRqstIfAcl;
  r.aclDl.aclRqstIf = intf;
  r.aclDl.aclCurInbound = inbound;
  dbgprintf("ViprDnlink::%s: myVipr.whichRqst %d\n", fn, static_cast<int>(r.aclDl.whichRqst));
  return true;
}

}  // namespace

uint32_t ViprDnlink::vdl_setIfAcl(ip_if_acl_cfgTable& row, bool isCreate) {
  const bool inbound = row.IpIfAclDir == IFACL_IN;
  Acl*& slot = vdl_acl(inbound);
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
  if (r.aclDl.aclDownloading && !mgmt && !row.replayedRow()) {
    row.setMessage(IFACL_DOWNLOAD_IN_PROGRESS);
    return SMF_IF_CONNECTED;
  }
  vipr::acl::AclTbl* tbl = r.aclTable;
  const char* name = row.IpIfAclName.c_str();
  Acl* list = tbl ? tbl->getAcl(name) : nullptr;
  bool created = false;
  if (!list && tbl && tbl->addAcl(name, nullptr, true) == 0) {
    list = tbl->getAcl(name);
    created = list != nullptr;
  }
  if (!list) return SMF_NO_MEMORY;
  if (slot == list) return SMF_OK;
  const bool mine = own(r, this, inbound, mgmt, "vdl_setIfAcl");
  const uint32_t failures = r.aclDl.aclFailures;
  Acl* const before = slot;
  // The list bound before goes first, with the new one as its replacement:
  // a removal that waits for the agent binds it once the old rules are out.
  uint32_t result = slot ? slot->remIf(this, inbound, list) : SMF_OK;
  if (result == SMF_OK) result = list->addIf(this, inbound);
  if (r.aclDl.aclFailures != failures) {
    // The download failed before it could hold the request (a request that
    // could not be sent): the binding is not made.
    if (const AclIf* b = list->findIf(this, inbound); b && b->state != AclIf::kActive) list->remIf(this, inbound, nullptr);
    slot = before && before->findIf(this, inbound) ? before : nullptr;
    row.setMessage(IFACL_HAL_FAILURE);
    return kHalFailure;
  }
  if (result == SMF_OK || result == SMF_DEFERRED) {
    if (created) list->save();
    slot = list;
  }
  return settle(r, row, mine, result);
}

uint32_t ViprDnlink::vdl_rmIfAcl(ip_if_acl_cfgTable& row) {
  const bool inbound = row.IpIfAclDir == IFACL_IN;
  Acl* bound = vdl_acl(inbound);
  if (!bound) return SMF_NO_SUCH_ROW;
  const bool mgmt = lowerType() == LT_ETHMGMT;
  Vipr& r = myVipr;
  if (!mgmt && r.aclDl.aclDownloading) {
    row.setMessage(IFACL_DOWNLOAD_IN_PROGRESS);
    return SMF_IF_CONNECTED;
  }
  if (row.isPresent(ip_if_acl_cfgBaseTable::f_IpIfAclName) &&
      (!r.aclTable || r.aclTable->getAcl(row.IpIfAclName.c_str()) != bound)) {
    row.setError(ip_if_acl_cfgBaseTable::f_IpIfAclName);
    return SMF_ERROR;
  }
  const bool mine = own(r, this, inbound, mgmt || !bound->mode, "vdl_rmIfAcl");
  const uint32_t result = bound->remIf(this, inbound, nullptr);
  if (result == SMF_OK) vdl_acl(inbound) = nullptr;
  return settle(r, row, mine, result);
}

uint32_t ViprDnlink::vdl_rmAclGroups(bool force) {
  if (!vdl_inAcl && !vdl_outAcl) return 0;
  Vipr& r = myVipr;
  const LayerIfIndex key = rowKey();
  if (lowerType() == LT_ETHMGMT) {
    for (bool inbound : {true, false}) {
      Acl*& slot = vdl_acl(inbound);
      if (!slot) continue;
      slot->remIf(this, inbound, nullptr);
      slot = nullptr;
      r.vipr_rmIfAclRow(key, inbound ? IFACL_IN : IFACL_OUT);
    }
    return 1;
  }
  if (!force && r.aclDl.aclDownloading) return 3;
  r.aclDl.whichRqst = vipr::acl::kRqstIfAdd;
  dbgprintf("ViprDnlink::AclRmStatus: myVipr.whichRqst %d\n", static_cast<int>(r.aclDl.whichRqst));
  for (bool inbound : {true, false}) {
    Acl*& slot = vdl_acl(inbound);
    if (!slot) continue;
    // A disabled list is unbound too: its binding must not outlive the interface.
    if (slot->remIf(this, inbound, nullptr) == SMF_DEFERRED) return 2;
    slot = nullptr;
    r.vipr_rmIfAclRow(key, inbound ? IFACL_IN : IFACL_OUT);
    dbgprintf(inbound ? "ViprDnlink::AclRmStatus: vdl_inAcl cleared\n" : "ViprDnlink::AclRmStatus: vdl_outAcl cleared\n");
  }
  if (!r.aclDl.aclDownloading) r.aclDl.whichRqst = vipr::acl::kRqstNone;
  return 1;
}

void ViprDnlink::vdl_aclRegistered(bool registered) {
  Vipr& r = myVipr;
  for (bool inbound : {true, false}) {
    Acl* list = vdl_acl(inbound);
    if (!list) continue;
    if (!r.aclDl.aclDownloading) r.aclDl.whichRqst = vipr::acl::kRqstIfAcl;
    if (registered)
      list->activate(this, inbound, 0);
    else
      list->deactivate(this, inbound, 0);
  }
  if (!r.aclDl.aclDownloading) r.aclDl.whichRqst = vipr::acl::kRqstNone;
}

void ViprDnlink::vdl_aclForget() {
  Vipr& r = myVipr;
  for (bool inbound : {true, false}) {
    Acl*& slot = vdl_acl(inbound);
    if (!slot) continue;
    slot->aclIfs.remove_if([this, inbound](const AclIf& b) { return b.dnlink == this && b.inbound == inbound; });
    for (auto& [index, rule] : slot->rules) {
      (inbound ? rule->installedIn : rule->installedOut).erase(lif_ifIndex);
      (inbound ? rule->savedCountIn : rule->savedCountOut).erase(lif_ifIndex);
    }
    slot = nullptr;
  }
  if (r.aclDl.aclCurIf == this) r.aclDl.aclCurIf = nullptr;
  if (r.aclDl.aclRqstIf == this) r.aclDl.aclRqstIf = nullptr;
}
