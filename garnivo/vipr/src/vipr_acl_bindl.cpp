// Downloads of a list's bindings to the policy service: a binding's rules go
// in (or out) in batches of at most 10 requests, the next batch started by
// the last answer of the one before; the end of a binding goes on with the
// binding that waits, puts a replacement list in place, or removes the
// binding with its stored row. Also the records the add and removal answers
// leave on a rule, and the management request a download holds.
#include "embmgt/em_lib.h"
#include "embmgt/em_table.h"
#include "hal/halapi.h"
#include "layer/lcm.h"
#include "utils/dbgprintf.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acldl.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"

namespace vipr::acl {

uint32_t ifKey(const ViprDnlink* intf) { return intf->lif_ifIndex; }

namespace {

constexpr uint32_t kBatch = 10;
constexpr uint32_t kSent = 0;
constexpr uint8_t kQueryClear = 1;

const char* dirText(bool inbound) { return inbound ? "inbound" : "outbound"; }
int num(uint32_t v) { return static_cast<int>(v); }

bool inBand(const AclIf& b) { return b.dnlink && b.dnlink->lowerType() != LT_ETHMGMT; }

Acl::Rules::iterator walkStart(Acl::Rules& rules, uint32_t startIndex) {
  return startIndex == 0 ? rules.begin() : rules.lower_bound(startIndex);
}

Acl*& slotOf(ViprDnlink* intf, bool inbound) { return intf->vdl_acl(inbound); }

bool isSig(const smf_Signal_t* rq, ose::SIGSELECT no) { return rq && smf::sig_no(rq) == no; }

}  // namespace

// ---- activation and deactivation of one binding ----------------------------------------

uint32_t Acl::activateNoHal(AclIf& binding) {
  binding.state = AclIf::kActive;
  ViprDnlink* d = binding.dnlink;
  if (d) vipr_raiseAt(d->lif_logLevel, 7, vipr_evt_acl_activated, d->lif_name, dirText(binding.inbound), name.c_str());
  return AclIf::kActive;
}

namespace {

// The binding waits for the running download: the first to wait is the one
// the end of that download's binding resumes.
void waitFor(Acl& acl, AclIf& binding, uint32_t outOp, const char* inboundLine) {
  AclDownload& dl = acl.router().aclDl;
  if (dl.aclCurIf) return;
  if (binding.inbound)
    dbgprintf("%s", inboundLine);
  else
    acl.queuedOutOp = outOp;
  dl.aclCurIf = binding.dnlink;
}

// The walk's start and, for a binding download's first batch, the bracket.
Acl::Rules::iterator startBinding(Acl& acl, AclIf& binding, uint32_t startIndex) {
  Vipr& r = acl.router();
  AclDownload& dl = r.aclDl;
  if (startIndex == 0 && !dl.aclDownloading) {
    r.aclTable->aclDownloadToHalStart();
    dl.aclDownloading = true;
    dl.aclCurInbound = binding.inbound;
  }
  binding.state = AclIf::kPending;
  return walkStart(acl.rules, startIndex);
}

}  // namespace

uint32_t Acl::activate(AclIf& binding, uint32_t startIndex) {
  if (binding.state == AclIf::kActive) return AclIf::kActive;
  if (!inBand(binding)) return activateNoHal(binding);
  Vipr& r = router();
  AclDownload& dl = r.aclDl;
  if (dl.aclOutstanding != 0) {
    waitFor(*this, binding, 1, "Acl::activate: Unexpected Inbound ACL Pending\n");
    return AclIf::kPending;
  }
  ViprDnlink* intf = binding.dnlink;
  auto it = startBinding(*this, binding, startIndex);
  uint32_t sent = 0;
  bool unsent = false;
  for (; it != rules.end() && sent < kBatch; ++it) {
    AclRule& rule = *it->second;
    dbgprintf("Acl::activate: Check Rule %d shadowed by %d pending %d\n", num(rule.index), num(rule.shadowedBy),
              num(rule.pending));
    if (rule.shadowedBy != 0) continue;
    dbgprintf("APPLY\n");
    if (rule.apply(intf, aclAddIntfCB, binding.inbound) != kSent) {
      unsent = true;
      break;
    }
    ++dl.aclOutstanding;
    ++sent;
  }
  // An add that cannot be sent ends the download as failed: the binding
  // would lack a rule of its list.
  if (unsent) {
    r.vipr_aclFail();
    return binding.state;
  }
  dl.aclNextRule = it == rules.end() ? 0 : it->first;
  if (dl.aclNextRule == 0)
    vipr_raiseAt(intf->lif_logLevel, 7, vipr_evt_acl_activated, intf->lif_name, dirText(binding.inbound),
                 name.c_str());
  return binding.state;
}

void Acl::deactivate(AclIf& binding, uint32_t startIndex) {
  if (!inBand(binding)) {
    binding.state = AclIf::kDisabled;
    return;
  }
  Vipr& r = router();
  AclDownload& dl = r.aclDl;
  if (dl.aclOutstanding != 0) {
    waitFor(*this, binding, 2, "Acl::deactivate: Unexpected Inbound ACL Pending\n");
    return;
  }
  ViprDnlink* intf = binding.dnlink;
  const bool inbound = binding.inbound;
  auto it = startBinding(*this, binding, startIndex);
  uint32_t sent = 0;
  for (; it != rules.end() && sent < kBatch; ++it) {
    AclRule& rule = *it->second;
    dbgprintf("Acl::deactivate: Check Rule %d shadowed by %d pending %d\n", num(rule.index), num(rule.shadowedBy),
              num(rule.pending));
    if (rule.shadowedBy != 0) continue;
    dbgprintf("UNAPPLY\n");
    if (rule.unapply(intf, aclDelIntfCB, inbound) == kSent) {
      ++dl.aclOutstanding;
      ++sent;
    } else {
      vipr_raiseAt(intf->lif_logLevel, 4, vipr_evt_bad_acl_deactivate, intf->lif_name, dirText(inbound), name.c_str(),
                   num(rule.index));
    }
  }
  dl.aclNextRule = it == rules.end() ? 0 : it->first;
  vipr_raiseAt(intf->lif_logLevel, 7, vipr_evt_acl_deactivated, intf->lif_name, dirText(inbound), name.c_str());
  // Nothing of the binding was there to take out: the batch is answered at
  // once, or the download would wait for answers that never come.
  if (sent == 0) {
    ++dl.aclOutstanding;
    checkIntfPending(intf, inbound, false);
  }
}

// ---- the end of a batch ----------------------------------------------------------------

namespace {

// The binding after `from` that the end of a binding goes on with: any of
// the list for a list-wide operation, else one on the same interface.
AclIf* nextWaiting(Acl& acl, Acl::Bindings::iterator from, bool listWide) {
  for (auto it = std::next(from); it != acl.aclIfs.end(); ++it)
    if (inBand(*it) && (listWide || it->dnlink == from->dnlink)) return &*it;
  return nullptr;
}

// Stores the list as a configuration row when none is stored under its name.
void saveUnstored(Acl& acl) { acl.save(); }

// The stored binding row of an interface and direction goes, and the
// interface forgets the list.
void dropBinding(Vipr& r, ViprDnlink* intf, bool inbound, const char* line) {
  r.vipr_rmIfAclRow(intf->rowKey(), inbound ? 1 : 2);
  slotOf(intf, inbound) = nullptr;
  dbgprintf(line, inbound ? "vdl_inAcl" : "vdl_outAcl");
}

}  // namespace

int Acl::checkIntfPending(ViprDnlink* intf, bool inbound, bool adding) {
  Vipr& r = router();
  AclDownload& dl = r.aclDl;
  if (dl.aclOutstanding == 0) return 0;
  if (--dl.aclOutstanding != 0) return 0;
  auto b = aclIfs.begin();
  while (b != aclIfs.end() && !(b->dnlink == intf && b->inbound == inbound)) ++b;
  if (b == aclIfs.end()) return 0;
  if (dl.aclNextRule != 0) {
    if (adding)
      activate(*b, dl.aclNextRule);
    else
      deactivate(*b, dl.aclNextRule);
    return 0;
  }
  const bool deleteAclIf = isSig(dl.aclPendingRqst, smf::SIG_DELETE);
  const bool modifyingAclIf =
      !deleteAclIf && isSig(dl.aclPendingRqst, smf::SIG_MODIFY) && dl.whichRqst == kRqstAcl && !deleting;
  dbgprintf("Acl::checkIntfPending: LOOP deleteAclIf %d modifyingAclIf %d whichRqst %d\n", deleteAclIf, modifyingAclIf,
            num(dl.whichRqst));
  const bool listWide = dl.whichRqst == kRqstAcl && (deleteAclIf || modifyingAclIf);
  if (dl.aclCurIf) {
    if (AclIf* next = nextWaiting(*this, b, listWide)) {
      dl.aclCurIf = next->dnlink;
      if (adding)
        activate(*next, 0);
      else
        deactivate(*next, 0);
      return 0;
    }
  }
  if (Acl* replacement = b->newAcl) {
    b->newAcl = nullptr;
    aclIfs.erase(b);
    slotOf(intf, inbound) = nullptr;
    if (replacement->addIf(intf, inbound) != SMF_DEFERRED) {
      saveUnstored(*replacement);
      dl.aclRqstIf = intf;
      dbgprintf("Acl::checkIntfPending: expect whichRqst = 3\n");
      r.aclTable->aclDownloadToHalDone();
      dl.aclNextRule = 0;
    }
    slotOf(intf, inbound) = replacement;
    dbgprintf(inbound ? "Acl::checkIntfPending: vdl_inAcl set\n" : "Acl::checkIntfPending: vdl_outAcl set\n");
    dl.aclCurIf = nullptr;
    return 1;
  }
  if (dl.whichRqst == kRqstIfAcl && isSig(dl.aclPendingRqst, smf::SIG_MODIFY)) saveUnstored(*this);
  if (!deleteAclIf)
    for (AclIf& other : aclIfs)
      if (other.dnlink == intf || modifyingAclIf) other.state = adding ? AclIf::kActive : AclIf::kInactive;
  dl.aclOutstanding = 0;
  if (dl.whichRqst == kRqstIfAdd) {
    aclIfs.erase(b);
    dropBinding(r, intf, inbound, "Acl::checkIntfPending - 1: %s cleared\n");
    dl.aclNextRule = 0;
    if (Acl* out = inbound ? intf->vdl_acl(false) : nullptr) {
      if (out->remIf(intf, false, nullptr) == SMF_DEFERRED) return 0;
      // Unbound at once (none of its rules were there): the removal goes on.
      dropBinding(r, intf, false, "Acl::checkIntfPending - 1: %s cleared\n");
    }
    const LayerIfIndex lower = intf->rowKey();
    if (r.vipr_rmIf(lower, true) == SMF_DEFERRED) return 0;
    dl.aclRqstIfIndex = lower;
    dbgprintf("Acl::checkIntfPending: expect whichRqst = 4\n");
    intf = nullptr;
  } else {
    dbgprintf("Acl::checkIntfPending: expect whichRqst = 3\n");
    if (dl.whichRqst == kRqstIfAcl) dl.aclRqstIf = intf;
  }
  r.aclTable->aclDownloadToHalDone();
  dl.aclNextRule = 0;
  if (!adding && deleteAclIf) {
    if (listWide) {
      for (AclIf& each : aclIfs)
        if (each.dnlink) dropBinding(r, each.dnlink, each.inbound, "Acl::checkIntfPending - 2: %s cleared\n");
      aclIfs.clear();
    } else if (intf) {
      aclIfs.erase(b);
      slotOf(intf, inbound) = nullptr;
      dbgprintf(inbound ? "Acl::checkIntfPending - 3: vdl_inAcl cleared\n"
                        : "Acl::checkIntfPending - 3: vdl_outAcl cleared\n");
    }
  }
  if (inbound && intf && intf->vdl_acl(false)) {
    Acl& out = *intf->vdl_acl(false);
    const uint32_t op = out.queuedOutOp;
    out.queuedOutOp = 0;
    if (AclIf* ob = op ? out.findIf(intf, false) : nullptr) {
      dl.aclCurIf = nullptr;
      if (op == 2)
        out.deactivate(*ob, 0);
      else
        out.activate(*ob, 0);
      return 1;
    }
  }
  dl.aclCurIf = nullptr;
  return 1;
}

// ---- the answers -------------------------------------------------------------------------

void setupHalInfo(AclIntfCBData* data, ViprDnlink* intf, uint32_t handle, Vipr* router, char* text, uint32_t size) {
  AclRule& rule = *data->rule;
  const uint32_t key = ifKey(intf);
  AclRule::IfMap& saved = data->inbound ? rule.savedCountIn : rule.savedCountOut;
  auto s = saved.find(key);
  if (s != saved.end()) {
    saved.erase(s);  // the agent restored the kept count with the add
  } else if (router->vipr_policyPid) {
    uint32_t counters[2] = {0, 0};
    bool died = false;
    halapi_policy_query_rule(handle, kQueryClear, counters, router->vipr_policyPid, lcm::kHalDetach, &died);
    if (died) router->vipr_policyGone();
  }
  (data->inbound ? rule.installedIn : rule.installedOut)[key] = handle;
  router->aclDl.aclAdded.push_back({&rule, intf, data->inbound, router->aclDl.aclBracketOpen});
  if (text && size) {
    const char* dir = dirText(data->inbound);
    uint32_t n = 0;
    for (; dir[n] && n + 1 < size; ++n) text[n] = dir[n];
    text[n] = '\0';
  }
}

void restoreHalPolicyCounters(AclIntfCBData* data, uint32_t count) {
  AclRule& rule = *data->rule;
  const uint32_t key = ifKey(data->intf);
  (data->inbound ? rule.installedIn : rule.installedOut).erase(key);
  AclRule::IfMap& saved = data->inbound ? rule.savedCountIn : rule.savedCountOut;
  auto s = saved.find(key);
  if (s != saved.end()) s->second = count;
}

AclIntfCBData takeData(void* arg) {
  auto* data = static_cast<AclIntfCBData*>(arg);
  const AclIntfCBData out = *data;
  sys::destroy(data);
  return out;
}

void aclAddIntfCB(Vipr* router, void* arg, uint32_t a, uint32_t) {
  AclIntfCBData data = takeData(arg);
  if (!data.intf || !data.rule) return;
  if (refused(a)) {
    router->vipr_aclFail();
    return;
  }
  char dir[10];
  setupHalInfo(&data, data.intf, a, router, dir, sizeof dir);
  vipr_raiseAt(data.intf->lif_logLevel, 7, vipr_evt_acl_rule_hal_add, data.intf->lif_name, dir,
               data.rule->list.c_str(), num(data.rule->index));
  if (data.rule->acl) data.rule->acl->checkIntfPending(data.intf, data.inbound, true);
}

void aclDelIntfCB(Vipr* router, void* arg, uint32_t a, uint32_t b) {
  AclIntfCBData data = takeData(arg);
  if (!data.intf || !data.rule) return;
  // A removal the agent refused finds the rule gone there: it is forgotten
  // all the same, and the deactivation goes on, unless the agent is gone.
  restoreHalPolicyCounters(&data, refused(a) ? 0 : b);
  if (refused(a) && router->vipr_policyPid == 0) {
    router->vipr_aclFail();
    return;
  }
  if (!refused(a))
    vipr_raiseAt(data.intf->lif_logLevel, 7, vipr_evt_acl_rule_hal_rm, data.intf->lif_name, dirText(data.inbound),
                 data.rule->list.c_str(), num(data.rule->index));
  Acl* acl = data.rule->acl;
  if (acl && acl->checkIntfPending(data.intf, data.inbound, false) == 1 && acl->deleting) {
    const std::string name = acl->name;
    router->aclTable->delAcl(name.c_str());
  }
}

// ---- a download that failed ------------------------------------------------------------

namespace {

// A request of a failed download answered late: a removal's handle is
// forgotten, an add (its handle not recorded) is taken out of the agent again.
void lateAnswerCB(Vipr* router, void* arg, uint32_t a, uint32_t) {
  const AclIntfCBData data = takeData(arg);
  if (!data.rule || !data.intf || refused(a)) return;
  AclRule::IfMap& installed = data.inbound ? data.rule->installedIn : data.rule->installedOut;
  auto h = installed.find(ifKey(data.intf));
  if (h != installed.end() && h->second == a) {
    installed.erase(h);
  } else if (router->vipr_policyPid) {
    const uint32_t cookie = router->vipr_policyCbAdd({nullptr, nullptr});
    if (halapi_policy_rm_rule(router->vSwitch, a, router->vipr_policyPid, cookie, 0) != 0)
      router->vipr_policyCbDrop(cookie);
  }
}

// A removal of the clean-up: the handle is forgotten when it is answered.
void cleanupCB(Vipr*, void* arg, uint32_t, uint32_t) {
  const AclIntfCBData data = takeData(arg);
  if (data.rule && data.intf) (data.inbound ? data.rule->installedIn : data.rule->installedOut).erase(ifKey(data.intf));
}

// The binding has none of its rules in the agent any more, and is inactive.
void takeOut(Acl& acl, AclIf& binding) {
  binding.state = AclIf::kInactive;
  binding.newAcl = nullptr;
  if (!binding.dnlink) return;
  const uint32_t key = ifKey(binding.dnlink);
  for (auto& [index, rule] : acl.rules) {
    AclRule::IfMap& installed = binding.inbound ? rule->installedIn : rule->installedOut;
    if (!installed.count(key)) continue;
    if (rule->unapply(binding.dnlink, cleanupCB, binding.inbound) != kSent) installed.erase(key);
    (binding.inbound ? rule->savedCountIn : rule->savedCountOut).erase(key);
  }
}

}  // namespace

void repairAfterFailure(Vipr& r, bool lost) {
  AclDownload& dl = r.aclDl;
  for (auto& [cookie, rec] : r.vipr_policyCbs)
    if (rec.cb && rec.cb != lateAnswerCB && rec.cb != cleanupCB) rec.cb = lateAnswerCB;
  if (!r.aclTable) return;
  // The bindings this download added to; what the agent dropped is not there.
  std::vector<std::pair<Acl*, AclIf*>> touched;
  for (const AclDownload::Added& a : dl.aclAdded) {
    if (lost && a.held) (a.inbound ? a.rule->installedIn : a.rule->installedOut).erase(ifKey(a.intf));
    if (Acl* acl = a.rule->acl)
      if (AclIf* b = acl->findIf(a.intf, a.inbound)) touched.emplace_back(acl, b);
  }
  for (auto& acl : r.aclTable->acls) {
    acl->queuedOutOp = 0;
    acl->deleting = false;
    for (AclIf& b : acl->aclIfs)
      if (inBand(b) && b.state == AclIf::kPending) touched.emplace_back(acl.get(), &b);
  }
  for (auto& [acl, b] : touched) takeOut(*acl, *b);
}

void forgetAgent(Vipr& r) {
  if (!r.aclTable) return;
  for (auto& acl : r.aclTable->acls) {
    for (auto& [index, rule] : acl->rules)
      for (AclRule::IfMap* m : {&rule->installedIn, &rule->installedOut, &rule->savedCountIn, &rule->savedCountOut})
        m->clear();
    for (AclIf& b : acl->aclIfs)
      if (inBand(b) && (b.state == AclIf::kActive || b.state == AclIf::kPending)) b.state = AclIf::kInactive;
  }
}

}  // namespace vipr::acl

// ---- the held request --------------------------------------------------------------------

bool Vipr::vipr_aclHold(uint32_t kind, em_Table& table) {
  vipr::acl::AclDownload& dl = aclDl;
  if (dl.aclPendingRqst || !table.request()) return false;
  em_Lib* lib = table.agent();
  const bool push = lib && lib->initPushMessageCookie(table.request()) == SMF_OK;
  dl.aclPushPid = push ? table.getMgmtAppPid() : 0;
  const bool replayed = table.replayedRow();
  dl.whichRqst = kind;
  dl.aclPendingRqst = table.takeRequest();
  // Rows replayed after a stored binding would find its download running.
  if (replayed && kind == vipr::acl::kRqstIfAcl) l_setRecvSel(kAclPrioSel, kAclAnySel);
  return true;
}
