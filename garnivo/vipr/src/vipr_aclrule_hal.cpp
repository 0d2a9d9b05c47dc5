// A rule in the policy service's tables: its add and removal requests on one
// interface and direction, each with the completion data its handler
// releases, and its hits as the service counts them.
#include <vector>

#include "embmgt/smf_signal.h"
#include "hal/halapi.h"
#include "layer/lcm.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acldl.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_aclrule.h"
#include "vipr/vipr_tables_acl.h"

namespace vipr::acl {

namespace {

constexpr uint32_t kSent = 0, kNotInstalled = 0x20000, kNotSent = 0x50000;
constexpr uint8_t kQueryKeep = 0;

const char* dirText(bool inbound) { return inbound ? "inbound" : "outbound"; }

// The completion data and its cookie in the router's set of outstanding
// requests; none when either cannot be had.
struct Request {
  AclIntfCBData* data = nullptr;
  uint32_t cookie = 0;
};
Request makeRequest(Vipr& r, AclRule* rule, ViprDnlink* intf, bool inbound, AclCompletion done) {
  Request q;
  q.data = sys::make<AclIntfCBData>(AclIntfCBData{rule, intf, inbound});
  if (q.data) q.cookie = r.vipr_policyCbAdd({done, q.data});
  return q;
}
void dropRequest(Vipr& r, Request& q) {
  r.vipr_policyCbDrop(q.cookie);
  sys::destroy(q.data);
  q = {};
}

}  // namespace

uint32_t AclRule::apply(ViprDnlink* intf, AclCompletion done, bool inbound) {
  Vipr& r = intf->myVipr;
  PolicyRule p = rule;
  p.inIfIndex = inbound ? intf->lif_ifIndex : 0;
  p.outIfIndex = inbound ? 0 : intf->lif_ifIndex;
  p.priority = 0;
  Request q = makeRequest(r, this, intf, inbound, done);
  if (!q.data) return kNotSent;
  // A rule only taken out and put back gets the count its removal kept.
  const IfMap& saved = inbound ? savedCountIn : savedCountOut;
  const auto s = saved.find(ifKey(intf));
  const uint8_t restore = s != saved.end() ? 1 : 0;
  const uint32_t count = restore ? s->second : 0;
  hal_policy_rule_s rec;
  encode(p, rec);
  if (halapi_policy_add_rule(r.vSwitch, r.vRouter, &rec, r.vipr_policyPid, q.cookie, restore, count) != 0) {
    dropRequest(r, q);
    return kNotSent;
  }
  vipr_raiseAt(intf->lif_logLevel, 7, vipr_evt_acl_rule_add, intf->lif_name, dirText(inbound), list.c_str(),
               static_cast<int>(index));
  return kSent;
}

namespace {

// A removal keeps the rule's count when the running download only takes the
// rule out to put it back: not the replacement of this very rule by a
// modified one, and no deletion, except that the deletion of a rule puts
// back the rules after those it shadowed without their counts lost.
bool keepsCount(const Vipr& r, const AclRule& rule) {
  const AclDownload& dl = r.aclDl;
  if (!dl.aclDownloading) return false;
  if (dl.aclPendingRqst && smf::sig_no(dl.aclPendingRqst) == smf::SIG_DELETE)
    return dl.whichRqst == kRqstRule && rule.index != dl.aclRuleIndex;
  return !dl.aclNewRule || dl.aclNewRule->index != rule.index;
}

}  // namespace

uint32_t AclRule::unapply(ViprDnlink* intf, AclCompletion done, bool inbound) {
  const IfMap& installed = inbound ? installedIn : installedOut;
  const auto h = installed.find(ifKey(intf));
  if (h == installed.end()) return kNotInstalled;
  Vipr& r = intf->myVipr;
  Request q = makeRequest(r, this, intf, inbound, done);
  if (!q.data) return kNotSent;
  uint8_t keep = 0;
  if (keepsCount(r, *this)) {
    (inbound ? savedCountIn : savedCountOut)[ifKey(intf)] = 0;
    keep = 1;
  }
  if (halapi_policy_rm_rule(r.vSwitch, h->second, r.vipr_policyPid, q.cookie, keep) != 0) {
    vipr_raiseAt(r.logLevel, 4, vipr_evt_acl_rule_hal_rm_fail, intf->lif_name, dirText(inbound), list.c_str(),
                 static_cast<int>(index));
    dropRequest(r, q);
    return kNotSent;
  }
  vipr_raiseAt(intf->lif_logLevel, 7, vipr_evt_acl_rule_rm, intf->lif_name, dirText(inbound), list.c_str(),
               static_cast<int>(index));
  return kSent;
}

smf_err AclRule::getStatus(Vipr& r, uint64_t& hits, bool& hitsSet) {
  hits = uint32_t{softHitsIn + softHitsOut};
  // The handles first: the agent's death, handled in the middle of the
  // queries, forgets every handle the maps hold.
  std::vector<uint32_t, sys::StdAllocator<uint32_t>> handles;
  for (const IfMap* m : {&installedIn, &installedOut})
    for (const auto& [intf, handle] : *m)
      if (handle) handles.push_back(handle);
  bool answered = false;
  for (uint32_t handle : handles) {
    if (!r.vipr_policyPid) break;
    uint32_t counters[2] = {0, 0};
    bool died = false;
    const int rc = halapi_policy_query_rule(handle, kQueryKeep, counters, r.vipr_policyPid, lcm::kHalDetach, &died);
    if (died) {
      r.vipr_policyGone();
      continue;
    }
    if (rc != 0) continue;
    hits += uint64_t{counters[0]} << 32 | counters[1];
    answered = true;
  }
  hitsSet = answered || hits != 0 || (acl && acl->activeMgmtIf());
  return SMF_OK;
}

smf_err AclRule::unsave() { return acl ? aclTables_unsaveRule(acl->router(), list.c_str(), index) : SMF_NO_SUCH_ROW; }

}  // namespace vipr::acl
