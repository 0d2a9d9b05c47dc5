// The ACL stand-in: ACLs by name, their bindings to the router's interfaces
// and, on an in-band interface, the download of their rules to the policy
// service as the router's pending ACL operation. A binding's rules go in
// (or out) as one bracketed download, one request per rule with a callback
// record as its cookie; when every request is answered the binding changes,
// the bracket ends, and the policy statistics answer the waiting request
// (vipr_halpol.cpp). The 1000 ms timer polls them and keeps the deadline.
#include <cstring>

#include "hal/halapi.h"
#include "ose/wire.h"
#include "utils/oshelp.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"

using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

namespace {

constexpr uint32_t kHalFailure = 36;
constexpr uint32_t kTimerMs = 1000;
// Actions of the stand-in's rules.
constexpr uint32_t kPermit = 1, kDeny = 2;

// One rule request of a download, the argument of its callback record.
struct RuleReq {
  Acl* acl;
  uint32_t index;
  LayerIfIndex lif;
  bool inbound, adding;
  uint32_t seq;
};

// The stand-in's policy rule of an ACL rule on an interface's HAL index:
// source and destination ranges, the interface and direction, the rule's
// index as its priority, the action, and the protocol range.
hal_policy_rule_s policyRule(const AclRule& r, uint32_t halIf, bool inbound) {
  hal_policy_rule_s p{};
  put32(p.bytes, 0, r.srcLow);
  put32(p.bytes, 4, r.srcLow ? r.srcHigh : 0xFFFFFFFF);
  put32(p.bytes, 8, r.dstLow);
  put32(p.bytes, 12, r.dstLow ? r.dstHigh : 0xFFFFFFFF);
  put32(p.bytes, 16, halIf);
  put8(p.bytes, 24, inbound ? 1 : 2);
  put16(p.bytes, 28, static_cast<uint16_t>(r.index));
  put32(p.bytes, 32, r.deny ? kDeny : kPermit);
  const bool oneProto = r.protoClass != 0;
  const uint8_t proto = static_cast<uint8_t>(r.protoClass == AclRule::Tcp   ? 6
                                             : r.protoClass == AclRule::Udp ? 17
                                                                            : r.protocol);
  put8(p.bytes, 52, oneProto ? proto : 0);
  put8(p.bytes, 53, oneProto ? proto : 0xFF);
  return p;
}

AclRule* ruleOf(Acl& acl, uint32_t index) {
  if (index == Acl::kFinalRule) return &acl.finalRule;
  auto it = acl.rules.find(index);
  return it == acl.rules.end() ? nullptr : &it->second;
}

bool enabled(const Acl* acl) { return acl && acl->getState() != Acl::kDisabled; }

}  // namespace

// ---- the table ---------------------------------------------------------------------------

AclTbl::~AclTbl() {
  for (auto it = router.vipr_policyCbs.begin(); it != router.vipr_policyCbs.end();) {
    if (it->second.cb != &AclTbl::ruleDone) {
      ++it;
      continue;
    }
    sys::destroy(static_cast<RuleReq*>(it->second.arg));
    it = router.vipr_policyCbs.erase(it);
  }
}

Acl* AclTbl::getAcl(const char* name) {
  if (!name) return nullptr;
  for (Acl& a : acls_)
    if (std::strcmp(a.name, name) == 0) return &a;
  return nullptr;
}

Acl* AclTbl::addAcl(const char* name, const char* description, bool enabled) {
  if (!name || !*name || std::strlen(name) >= sizeof(Acl::name) || getAcl(name)) return nullptr;
  Acl& a = acls_.emplace_back();
  std::strcpy(a.name, name);
  if (description) std::strncpy(a.description, description, sizeof a.description - 1);
  a.state = enabled ? 1 : Acl::kDisabled;
  return &a;
}

// ---- bindings ----------------------------------------------------------------------------

uint32_t Acl::addIf(ViprDnlink* lif, bool inbound) {
  if (!lif) return kNotBound;
  Acl*& slot = inbound ? lif->vdl_oldInAcl : lif->vdl_oldOutAcl;
  // The management port filters in software; a disabled ACL puts no rules in.
  if (lif->lowerType() == LT_ETHMGMT || state == kDisabled) {
    slot = this;
    return kDone;
  }
  Vipr& r = lif->myVipr;
  if (r.vipr_aclBusy || !r.vipr_aclTbl) return kBusy;
  const uint32_t res = r.vipr_aclTbl->start(*this, *lif, inbound, true, nullptr);
  if (res == kPending) slot = this;
  return res;
}

uint32_t Acl::remIf(ViprDnlink* lif, bool inbound, Acl* replacement) {
  if (!lif) return kNotBound;
  Acl*& slot = inbound ? lif->vdl_oldInAcl : lif->vdl_oldOutAcl;
  if (slot != this) return kNotBound;
  uint32_t res = kDone;
  if (lif->lowerType() != LT_ETHMGMT && enabled(this)) {
    Vipr& r = lif->myVipr;
    if (r.vipr_aclBusy || !r.vipr_aclTbl) return kBusy;
    res = r.vipr_aclTbl->start(*this, *lif, inbound, false, replacement);
  }
  if (res != kDone) return res;
  // Nothing of it was in the hardware: gone at once, the replacement bound in its place.
  slot = nullptr;
  return replacement ? replacement->addIf(lif, inbound) : kDone;
}

// ---- the download ------------------------------------------------------------------------

uint32_t AclTbl::start(Acl& acl, ViprDnlink& lif, bool inbound, bool adding, Acl* replacement) {
  op = Op{};
  Vipr& r = router;
  r.vipr_downloadId = 0;
  r.vipr_aclPolls = 0;
  r.vipr_aclPendingRules = 0;
  const uint32_t res = send(acl, lif, inbound, adding, replacement);
  if (res != Acl::kPending) {
    op = Op{};
    return res;
  }
  r.vipr_aclBusy = true;
  r.vipr_aclPendIf = &lif;
  r.vipr_aclPendIn = inbound;
  if (r.whichRqst == Vipr::ACLRQ_IF_ADD) r.vipr_aclPendLoLayer = lif.rowKey();
  return res;
}

uint32_t AclTbl::send(Acl& acl, ViprDnlink& lif, bool inbound, bool adding, Acl* replacement) {
  Vipr& r = router;
  const size_t dir = inbound ? 0 : 1;
  // What goes in is every rule and the final one; what goes out, what is in.
  auto each = [&](auto fn) {
    for (auto& [index, rule] : acl.rules)
      if (index < Acl::kFinalRule && (adding || rule.installed[dir].count(lif.lif_ifIndex))) fn(rule);
    if (adding || acl.finalRule.installed[dir].count(lif.lif_ifIndex)) fn(acl.finalRule);
  };
  size_t n = 0;
  each([&n](AclRule&) { ++n; });
  if (n == 0) return Acl::kDone;
  if (!r.vipr_policyPid) return kHalFailure;
  op.acl = &acl;
  op.lif = lif.lif_ifIndex;
  op.inbound = inbound;
  op.adding = adding;
  op.replacement = replacement;
  if (!op.bracket) {
    if (halapi_policy_manage_download(r.vSwitch, r.vRouter, 1, r.vipr_policyPid, r.vipr_aclOpSeq) != 0)
      return kHalFailure;
    op.bracket = true;
    vipr_raise(r.logLevel, vipr_evt_acl_start_download);
    armTimer();
  }
  uint32_t sent = 0;
  each([&](AclRule& rule) {
    auto* q = sys::make<RuleReq>(RuleReq{&acl, rule.index, lif.lif_ifIndex, inbound, adding, r.vipr_aclOpSeq});
    if (!q) {
      op.failed = true;
      return;
    }
    const uint32_t cookie = r.vipr_policyCbAdd({&AclTbl::ruleDone, q});
    int err = 0;
    if (adding) {
      hal_policy_rule_s p = policyRule(rule, lif.vdl_halIfIndex, inbound);
      err = halapi_policy_add_rule(r.vSwitch, r.vRouter, &p, r.vipr_policyPid, cookie, 0, 0);
    } else {
      err = halapi_policy_rm_rule(r.vSwitch, rule.installed[dir][lif.lif_ifIndex], r.vipr_policyPid, cookie, 0);
    }
    if (err != 0) {
      r.vipr_policyCbDrop(cookie);
      sys::destroy(q);
      op.failed = true;
      return;
    }
    ++sent;
  });
  r.vipr_aclPendingRules += sent;
  if (sent) return Acl::kPending;
  endBracket(r.vipr_aclOpSeq);
  return kHalFailure;
}

void AclTbl::ruleDone(Vipr* router, void* arg, uint32_t handle, uint32_t) {
  auto* q = static_cast<RuleReq*>(arg);
  const RuleReq req = *q;
  sys::destroy(q);
  // The hardware holds what it answered, whichever operation asked.
  if (AclRule* rule = ruleOf(*req.acl, req.index)) {
    auto& in = rule->installed[req.inbound ? 0 : 1];
    if (!req.adding)
      in.erase(req.lif);
    else if (handle)
      in[req.lif] = handle;
  }
  AclTbl* t = router->vipr_aclTbl;
  const bool current = t && router->vipr_aclBusy && req.seq == router->vipr_aclOpSeq;
  // A rule that came in after its binding failed goes out again.
  if (!current && req.adding && handle) {
    auto* lif = static_cast<ViprDnlink*>(router->l_findIf(req.lif));
    Acl* bound = lif && lif->isDownlink() ? (req.inbound ? lif->vdl_oldInAcl : lif->vdl_oldOutAcl) : nullptr;
    if (bound != req.acl) AclTbl::takeOut(*router, *req.acl, req.index, req.lif, req.inbound);
  }
  if (!current) return;
  if (!handle) t->op.failed = true;
  if (router->vipr_aclPendingRules && --router->vipr_aclPendingRules == 0) t->bindingDone();
}

void AclTbl::bindingDone() {
  Vipr& r = router;
  auto* lif = static_cast<ViprDnlink*>(r.l_findIf(op.lif));
  if (!op.failed && lif && lif->isDownlink()) {
    Acl*& slot = op.inbound ? lif->vdl_oldInAcl : lif->vdl_oldOutAcl;
    if (op.adding) {
      slot = op.acl;
    } else {
      if (slot == op.acl) slot = nullptr;
      if (Acl* next = op.replacement) {
        op.replacement = nullptr;
        if (!enabled(next)) {
          slot = next;
        } else {
          const uint32_t res = send(*next, *lif, op.inbound, true, nullptr);
          if (res == Acl::kPending) return;
          op.failed = true;
        }
      }
      if (!op.failed && r.whichRqst == Vipr::ACLRQ_IF_ADD && removingIf(*lif) == Acl::kPending) return;
    }
  }
  const bool failed = op.failed;
  endBracket(r.vipr_aclOpSeq);
  if (failed) r.vipr_aclAnswer(false);
}

uint32_t AclTbl::removingIf(ViprDnlink& lif) {
  Vipr& r = router;
  if (Acl* out = lif.vdl_oldOutAcl) {
    const uint32_t res = enabled(out) ? send(*out, lif, false, false, nullptr) : Acl::kDone;
    if (res == Acl::kPending) return res;
    if (res != Acl::kDone) {
      op.failed = true;
      return res;
    }
    lif.vdl_oldOutAcl = nullptr;
  }
  // The interface goes now; the answer follows the download's end.
  r.vipr_aclPendIf = nullptr;
  r.vipr_rmIf(lif.rowKey(), true);
  return Acl::kDone;
}

void AclTbl::endBracket(uint32_t cookie) {
  if (!op.bracket) return;
  op.bracket = false;
  Vipr& r = router;
  vipr_raise(r.logLevel, vipr_evt_acl_stop_download);
  const bool sent = halapi_policy_manage_download(r.vSwitch, r.vRouter, 0, r.vipr_policyPid, cookie) == 0;
  if (!sent && r.vipr_aclBusy && !op.failed) r.vipr_aclAnswer(false);
}

void AclTbl::takeOut(Vipr& r, Acl& acl, uint32_t index, LayerIfIndex lif, bool inbound) {
  AclRule* rule = ruleOf(acl, index);
  if (!rule) return;
  auto& in = rule->installed[inbound ? 0 : 1];
  auto it = in.find(lif);
  if (it == in.end()) return;
  // Its reply, without a cookie, is only logged.
  halapi_policy_rm_rule(r.vSwitch, it->second, r.vipr_policyPid, 0, 0);
  in.erase(it);
}

void AclTbl::opFailed() {
  // A binding that failed is not there: the interface keeps none, and the
  // rules that made it in go out again.
  if (!op.adding || !op.acl) return;
  auto* lif = static_cast<ViprDnlink*>(router.l_findIf(op.lif));
  if (!lif || !lif->isDownlink()) return;
  Acl*& slot = op.inbound ? lif->vdl_oldInAcl : lif->vdl_oldOutAcl;
  if (slot == op.acl) slot = nullptr;
  for (auto& [index, rule] : op.acl->rules) takeOut(router, *op.acl, index, op.lif, op.inbound);
  takeOut(router, *op.acl, Acl::kFinalRule, op.lif, op.inbound);
}

void AclTbl::opEnded() {
  // A bracket left open (the operation ended before its rules were
  // answered) is closed, so that the service applies what it holds; its
  // reply names no operation.
  endBracket(0);
  op = Op{};
}

// ---- the timer ---------------------------------------------------------------------------

void AclTbl::armTimer() {
  if (timerArmed) return;
  ose::SIGNAL* sig = bnalloc(vipr::kLcmBody, vipr::kAclTmo);
  if (!sig) return;
  put32(sig, vipr::kLcmDest, router.ifIndex);
  put32(sig, vipr::kLcmSource, router.ifIndex);
  ose::request_tmo(kTimerMs, &sig);
  timerArmed = sig == nullptr;
  if (sig) ose::free_buf(&sig);
}

int AclTbl::aclTimerExpired(LCM_SIGNAL* sig) {
  timerArmed = false;
  Vipr& r = router;
  if (!r.vipr_aclBusy) return 0;
  if (++r.vipr_aclPolls > Vipr::kAclDeadlinePolls) {
    r.LOGEVT(6, "%s ACL download %d past its deadline: failed", r.ifName, r.vipr_downloadId);
    r.vipr_aclAnswer(false);
    return 0;
  }
  vipr_raise(r.logLevel, vipr_evt_acl_tmo);
  r.vipr_aclPush(".", SMF_PUSH_FOLLOWS);
  if (halapi_policy_get_stats(r.vipr_policyPid) != 0) vipr_raise(r.logLevel, vipr_evt_bad_policy_get_stats);
  ose::request_tmo(kTimerMs, &sig);
  timerArmed = sig == nullptr;
  return timerArmed ? 1 : 0;
}
