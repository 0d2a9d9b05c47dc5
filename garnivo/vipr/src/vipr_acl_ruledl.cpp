// Downloads of rule changes on active lists. Every interface's policy table
// keeps the list's order: a rule entering or coming back in the middle is
// preceded by the removal of every installed rule after it and followed by
// their re-addition, binding after binding, in batches of at most 10
// requests, each batch started by the last answer of the one before. The
// rules only taken out keep their counts. A deleted rule goes from every
// binding, then the rules it shadowed are installed the same way.
#include <cstdint>

#include "utils/dbgprintf.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acldl.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"

namespace vipr::acl {

namespace {

constexpr uint32_t kBatch = 10;
constexpr uint32_t kSent = 0, kNotInstalled = 0x20000;
constexpr uint32_t kToEnd = UINT32_MAX;

int num(uint32_t v) { return static_cast<int>(v); }

// The bindings a rule download works on: in-band, and active or being
// activated. An inactive binding has none of the list's rules in the
// policy table and gets all of them when it is activated.
bool downloads(const AclIf& b) {
  return b.dnlink && b.dnlink->lowerType() != LT_ETHMGMT &&
         (b.state == AclIf::kActive || b.state == AclIf::kPending);
}

Acl::Bindings::iterator nextBinding(Acl& acl, Acl::Bindings::iterator it) {
  while (it != acl.aclIfs.end() && !downloads(*it)) ++it;
  return it;
}

// The binding the download's position names.
Acl::Bindings::iterator currentBinding(Acl& acl) {
  const AclDownload& dl = acl.router().aclDl;
  auto it = acl.aclIfs.begin();
  while (it != acl.aclIfs.end() && !(downloads(*it) && it->dnlink == dl.aclCurIf && it->inbound == dl.aclCurInbound))
    ++it;
  return it;
}

// The position: the binding and the index the pass resumes at there.
void setPosition(Acl& acl, Acl::Bindings::iterator b, uint32_t index) {
  AclDownload& dl = acl.router().aclDl;
  const bool any = b != acl.aclIfs.end();
  dl.aclCurIf = any ? b->dnlink : nullptr;
  dl.aclCurInbound = any && b->inbound;
  dl.aclNextRule = index;
}
void startAtFirstBinding(Acl& acl, uint32_t index) { setPosition(acl, nextBinding(acl, acl.aclIfs.begin()), index); }

// One answer of the running batch: true when it was its last. Answers of a
// download that ended (failed) meanwhile find nothing outstanding.
bool lastAnswer(AclDownload& dl) {
  if (dl.aclOutstanding == 0) return false;
  return --dl.aclOutstanding == 0;
}

enum class Batch { Full, Done, Failed };

// One batch of a pass: from the position, every rule of index `from` up to
// (not including) `to` on each later binding, `send(rule, binding)`
// answering kSent (one more answer to wait for), kNotInstalled (nothing to
// do for it) or a failure. A full batch remembers where the pass goes on;
// at the end of the last binding the position is none.
template <typename Send>
Batch runBatch(Acl& acl, uint32_t from, uint32_t to, Send&& send) {
  AclDownload& dl = acl.router().aclDl;
  uint32_t sent = 0;
  uint32_t start = dl.aclNextRule;
  for (auto b = currentBinding(acl); b != acl.aclIfs.end(); b = nextBinding(acl, std::next(b)), start = from) {
    for (auto it = acl.rules.lower_bound(start); it != acl.rules.end() && it->first < to; ++it) {
      if (sent == kBatch) {
        setPosition(acl, b, it->first);
        return Batch::Full;
      }
      const uint32_t res = send(*it->second, *b);
      if (res == kSent) {
        ++dl.aclOutstanding;
        ++sent;
      } else if (res != kNotInstalled) {
        return Batch::Failed;
      }
    }
  }
  setPosition(acl, acl.aclIfs.end(), 0);
  return Batch::Done;
}

// The rule operation is complete: the bindings it held are active again,
// the bracket ends, and the held request is answered with the rule when the
// agent has applied the table.
void finish(Acl& acl, const char* line) {
  Vipr& r = acl.router();
  AclDownload& dl = r.aclDl;
  for (AclIf& b : acl.aclIfs)
    if (b.state == AclIf::kPending) b.state = AclIf::kActive;
  dl.aclRemovePhase = false;
  setPosition(acl, acl.aclIfs.end(), 0);
  dl.aclRqstAcl = &acl;
  dbgprintf("%s", line);
  r.aclTable->aclDownloadToHalDone();
}

// A rule download that cannot go on: the bindings it works on are left
// with none of the list's rules in the agent and inactive (the failure's
// end takes them out), a modification keeps the rule it would have
// replaced, and the download ends as failed.
void failDownload(Acl& acl) {
  Vipr& r = acl.router();
  AclDownload& dl = r.aclDl;
  if (!dl.aclDownloading && dl.aclOutstanding == 0) return;
  for (AclIf& b : acl.aclIfs)
    if (downloads(b)) b.state = AclIf::kPending;
  AclRule* replacement = dl.aclNewRule;
  dl.aclNewRule = nullptr;
  delete replacement;
  r.vipr_aclFail();
}

uint32_t unapplyChecked(AclRule& rule, AclIf& b, AclCompletion done, const char* line) {
  dbgprintf(line, num(rule.index), num(rule.shadowedBy), num(rule.pending));
  dbgprintf("UNAPPLY\n");
  return rule.unapply(b.dnlink, done, b.inbound);
}
uint32_t applyChecked(AclRule& rule, AclIf& b, AclCompletion done, const char* line) {
  dbgprintf(line, num(rule.index), num(rule.shadowedBy), num(rule.pending));
  dbgprintf("APPLY\n");
  return rule.apply(b.dnlink, done, b.inbound);
}

}  // namespace

// ---- insertion and modification ----------------------------------------------------------

smf_err Acl::addModifyRuleDownload(bool first) {
  Vipr& r = router();
  AclDownload& dl = r.aclDl;
  constexpr const char* kCheck = "Acl::addModifyRuleDownload: Check Rule %d shadowed by %d pending %d\n";
  // An insertion takes out what follows the new rule, a modification the
  // old rule too.
  const uint32_t removeFrom = dl.aclNewRule ? dl.aclRuleIndex : dl.aclRuleIndex + 1;
  if (first) {
    r.aclTable->aclDownloadToHalStart();
    dl.aclDownloading = true;
    dl.aclRemovePhase = true;
    startAtFirstBinding(*this, removeFrom);
  } else if (!lastAnswer(dl)) {
    return SMF_OK;
  }
  if (dl.aclRemovePhase) {
    const Batch res = runBatch(*this, removeFrom, kToEnd, [&](AclRule& rule, AclIf& b) {
      if (rule.shadowedBy != 0 && rule.pending != AclRule::kPendingShadowed) return kNotInstalled;
      return unapplyChecked(rule, b, aclDelMultipleRuleCB, kCheck);
    });
    if (res == Batch::Failed) {
      failDownload(*this);
      return SMF_DEFERRED;
    }
    if (res == Batch::Full) return SMF_DEFERRED;
    dl.aclRemovePhase = false;
    for (auto& [index, rule] : rules) {
      rule->pending = 0;
      dbgprintf("Acl::addModifyRuleDownload: Rule %d pending %d\n", num(index), 0);
    }
    startAtFirstBinding(*this, dl.aclRuleIndex);
    if (dl.aclOutstanding != 0) return SMF_DEFERRED;
  }
  if (AclRule* replacement = dl.aclNewRule) {
    dl.aclNewRule = nullptr;
    completeRuleModify(dl.aclRuleIndex, replacement);
  }
  if (dl.aclCurIf) {
    const Batch res = runBatch(*this, dl.aclRuleIndex, kToEnd, [&](AclRule& rule, AclIf& b) {
      if (rule.shadowedBy != 0) return kNotInstalled;
      const uint32_t sent = applyChecked(rule, b, aclAddRuleCB, kCheck);
      // A rule the replaced one no longer shadows is installed here, not
      // again by the next deletion's installation of pending rules.
      if (sent == kSent) rule.pending = 0;
      return sent;
    });
    if (res == Batch::Failed) {
      failDownload(*this);
      return SMF_DEFERRED;
    }
  }
  if (dl.aclOutstanding == 0 && dl.aclCurIf == nullptr)
    finish(*this, "Acl::addModifyRuleDownload: expect whichRqst = 1\n");
  return SMF_DEFERRED;
}

// ---- deletion ------------------------------------------------------------------------------

smf_err Acl::delRuleDownload(bool first) {
  Vipr& r = router();
  AclDownload& dl = r.aclDl;
  if (first) {
    r.aclTable->aclDownloadToHalStart();
    dl.aclDownloading = true;
    startAtFirstBinding(*this, dl.aclRuleIndex);
  } else if (!lastAnswer(dl)) {
    return SMF_OK;
  }
  if (dl.aclCurIf) {
    const Batch res = runBatch(*this, dl.aclRuleIndex, dl.aclRuleIndex + 1, [&](AclRule& rule, AclIf& b) {
      dbgprintf("Acl::delRuleDownload: UNAPPLY Rule %d shadowed by %d pending %d\n", num(rule.index),
                num(rule.shadowedBy), num(rule.pending));
      return rule.unapply(b.dnlink, aclDelSingleRuleCB, b.inbound);
    });
    if (res == Batch::Failed) {
      failDownload(*this);
      return SMF_DEFERRED;
    }
  }
  if (dl.aclOutstanding != 0 || dl.aclCurIf) return SMF_DEFERRED;
  dl.aclRqstAcl = this;
  dbgprintf("Acl::delRuleDownload: expect whichRqst = 1\n");
  if (findRule(dl.aclRuleIndex)) completeRuleDeletion(dl.aclRuleIndex);
  activatePendingRules(true);
  return SMF_DEFERRED;
}

// ---- rules no longer shadowed --------------------------------------------------------------

namespace {

// Starts the installation of a rule no longer shadowed: false when the
// list has no active in-band binding to install it on.
bool startRule(Acl& acl, Acl::Rules::iterator rule) {
  AclDownload& dl = acl.router().aclDl;
  const uint32_t state = acl.getState();
  if (state != AclIf::kActive && state != AclIf::kPending) return false;
  auto first = nextBinding(acl, acl.aclIfs.begin());
  if (first == acl.aclIfs.end()) return false;
  for (AclIf& b : acl.aclIfs)
    if (downloads(b) && b.state == AclIf::kActive) b.state = AclIf::kPending;
  dl.whichRqst = kRqstRule;
  dl.aclDownloading = true;
  dl.aclRemovePhase = true;
  dl.aclRuleIndex = rule->first;
  setPosition(acl, first, rule->first + 1);
  dl.aclNewRule = nullptr;
  dbgprintf("Acl::activateRule: aclTbl.vipr.whichRqst %d\n", num(dl.whichRqst));
  acl.activateRuleDownload(true);
  return true;
}

}  // namespace

void Acl::activatePendingRules(bool first) {
  AclDownload& dl = router().aclDl;
  if (!first && !lastAnswer(dl)) return;
  for (auto it = rules.begin(); it != rules.end(); ++it)
    if (it->second->pending == 1) {
      // Without a binding to install it on it stays pending, and the
      // download ends all the same.
      if (startRule(*this, it)) return;
      break;
    }
  finish(*this, "Acl::activatePendingRules: expect whichRqst = 1\n");
}

void Acl::activateRule(Rules::iterator rule) { startRule(*this, rule); }

smf_err Acl::activateRuleDownload(bool first) {
  Vipr& r = router();
  AclDownload& dl = r.aclDl;
  if (!first && !lastAnswer(dl)) return SMF_OK;
  if (dl.aclRemovePhase) {
    tempDeleteRules(activateRulesDeleteCB);
    if (dl.aclRemovePhase || dl.aclOutstanding != 0 || !dl.aclDownloading) return SMF_DEFERRED;
  }
  const smf_err res = downloadRules(activateRulesAddCB);
  if (!dl.aclDownloading) return SMF_DEFERRED;  // failed
  if (res == SMF_DEFERRED) dl.aclCurIf = nullptr;
  if (dl.aclOutstanding == 0) finish(*this, "Acl::activateRuleDownload: expect whichRqst = 1\n");
  return SMF_DEFERRED;
}

void Acl::tempDeleteRules(AclCompletion handler) {
  Vipr& r = router();
  AclDownload& dl = r.aclDl;
  const Batch res = runBatch(*this, dl.aclRuleIndex + 1, kToEnd, [&](AclRule& rule, AclIf& b) {
    if (rule.shadowedBy != 0 || rule.pending != 0) return kNotInstalled;
    return unapplyChecked(rule, b, handler, "Acl::tempDeleteRules: Check Rule %d shadowed by %d pending %d\n");
  });
  if (res == Batch::Failed) {
    failDownload(*this);
    return;
  }
  if (res == Batch::Done) {
    dl.aclRemovePhase = false;
    startAtFirstBinding(*this, dl.aclRuleIndex);
  }
}

smf_err Acl::downloadRules(AclCompletion handler) {
  Vipr& r = router();
  AclDownload& dl = r.aclDl;
  const Batch res = runBatch(*this, dl.aclRuleIndex, kToEnd, [&](AclRule& rule, AclIf& b) {
    dbgprintf("Acl::downloadRules: Check Rule %d shadowed by %d pending %d\n", num(rule.index), num(rule.shadowedBy),
              num(rule.pending));
    if (rule.shadowedBy != 0) return kNotInstalled;
    dbgprintf("APPLY\n");
    const uint32_t sent = rule.apply(b.dnlink, handler, b.inbound);
    if (sent == kSent && rule.pending == 1) {
      rule.pending = 0;
      dbgprintf("Acl::downloadRules: Rule %d pending %d\n", num(rule.index), 0);
    }
    return sent;
  });
  if (res == Batch::Failed) {
    failDownload(*this);
    return SMF_DEFERRED;
  }
  return res == Batch::Full ? SMF_NO_MEMORY : SMF_DEFERRED;
}

bool Acl::isMoreToDownload() const { return router().aclDl.aclCurIf != nullptr; }

// ---- completion handlers -------------------------------------------------------------------

namespace {

AclIntfCBData take(void* arg) {
  auto* data = static_cast<AclIntfCBData*>(arg);
  const AclIntfCBData out = *data;
  sys::destroy(data);
  return out;
}

// An add answered: its handle recorded and the event raised. False when
// the driver is not to go on: no interface or list, or the add refused,
// which fails the download (the interface would lack the rule).
bool added(Vipr* router, void* arg, uint32_t handle) {
  AclIntfCBData data = take(arg);
  if (!data.intf || !data.rule || !data.rule->acl) return false;
  if (refused(handle)) {
    failDownload(*data.rule->acl);
    return false;
  }
  char dir[10];
  setupHalInfo(&data, data.intf, handle, router, dir, sizeof dir);
  vipr_raiseAt(data.intf->lif_logLevel, 7, vipr_evt_acl_rule_hal_add, data.intf->lif_name, dir,
               data.rule->list.c_str(), num(data.rule->index));
  return true;
}

// A removal answered: the handle forgotten, a count the removal asked to
// keep stored. A refused removal leaves the rule where it was, and the rules
// to follow it could not keep the list's order: the download fails.
bool removed(void* arg, uint32_t handle, uint32_t count, bool keepCount) {
  AclIntfCBData data = take(arg);
  if (!data.intf || !data.rule || !data.rule->acl) return false;
  if (refused(handle)) {
    failDownload(*data.rule->acl);
    return false;
  }
  if (keepCount)
    restoreHalPolicyCounters(&data, count);
  else
    (data.inbound ? data.rule->installedIn : data.rule->installedOut).erase(ifKey(data.intf));
  return true;
}

Acl* listOf(void* arg) {
  const AclRule* rule = static_cast<AclIntfCBData*>(arg)->rule;
  return rule ? rule->acl : nullptr;
}

}  // namespace

void aclAddRuleCB(Vipr* router, void* arg, uint32_t a, uint32_t) {
  Acl* acl = listOf(arg);
  if (added(router, arg, a)) acl->addModifyRuleDownload(false);
}

void aclDelMultipleRuleCB(Vipr*, void* arg, uint32_t a, uint32_t b) {
  Acl* acl = listOf(arg);
  if (removed(arg, a, b, true)) acl->addModifyRuleDownload(false);
}

void aclDelSingleRuleCB(Vipr*, void* arg, uint32_t a, uint32_t b) {
  Acl* acl = listOf(arg);
  if (removed(arg, a, b, false)) acl->delRuleDownload(false);
}

void activateRulesAddCB(Vipr* router, void* arg, uint32_t a, uint32_t) {
  Acl* acl = listOf(arg);
  if (!added(router, arg, a)) return;
  if (acl->isMoreToDownload())
    acl->activateRuleDownload(false);
  else
    acl->activatePendingRules(false);
}

void activateRulesDeleteCB(Vipr*, void* arg, uint32_t a, uint32_t b) {
  Acl* acl = listOf(arg);
  if (removed(arg, a, b, true)) acl->activateRuleDownload(false);
}

}  // namespace vipr::acl
