// The list: its rules in index order with the shadowing between them, the
// rule operations and their answers, the bindings to interfaces, and the
// list's status and hits.
#include "vipr/vipr_acllist.h"

#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "embmgt/em_table.h"
#include "hal/halapi.h"
#include "layer/lcm.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_tables_acl.h"

namespace vipr::acl {

namespace {

// shadowedBy of a rule whose shadow is being worked out again.
constexpr uint32_t kReevaluating = 0xFFFF;
constexpr uint32_t kPendingNone = 0, kPendingInstall = 1;
constexpr uint8_t kQueryKeep = 0;

AclRule* makeRule(Acl& acl, uint32_t index, const PolicyRule* rec, const char* descr) {
  try {
    AclRule* r = rec ? new AclRule(acl.name.c_str(), index, *rec, descr) : new AclRule(acl.name.c_str(), index);
    r->acl = &acl;
    return r;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// ---- the list -------------------------------------------------------------------------------

Acl::Acl(AclTbl& tbl, const char* n, const char* d, bool m)
    : name(n ? n : ""), mode(m), aclTbl(tbl), descr(d ? d : ""), hasDescr(d != nullptr) {
  rules.emplace(kFinalIndex, makeRule(*this, kFinalIndex, nullptr, nullptr));
  vipr_raiseAt(router().logLevel, 7, vipr_evt_acl_created, name.c_str());
}

Acl::~Acl() {
  for (auto& [index, rule] : rules)
    if (index != kFinalIndex) rule->unsave();
  rules.clear();
  vipr_raiseAt(router().logLevel, 7, vipr_evt_acl_deleted, name.c_str());
}

Vipr& Acl::router() const { return aclTbl.myVipr; }

void Acl::setDescr(const char* d) {
  hasDescr = d != nullptr;
  descr = d ? d : "";
}

smf_err Acl::setMode(bool enable) {
  if (mode == enable) return SMF_OK;
  mode = enable;
  const uint32_t inBand = enable ? activate() : deactivate();
  if (!inBand) return SMF_OK;
  // Answered when the download ends; one that failed as it started (no
  // policy agent) holds nothing, and the request is answered now.
  return router().aclDl.aclDownloading ? SMF_DEFERRED : SMF_NOT_SUPPORTED;
}

uint32_t Acl::getState() const {
  for (const AclIf& b : aclIfs) {
    if (b.state == AclIf::kActive) return mode ? AclIf::kActive : AclIf::kDisabled;
    if (b.state == AclIf::kPending) return AclIf::kPending;
  }
  return mode ? AclIf::kInactive : AclIf::kDisabled;
}

uint32_t Acl::getState(const ViprDnlink* intf, bool inbound) const {
  for (const AclIf& b : aclIfs)
    if (b.dnlink == intf && b.inbound == inbound) return b.state;
  return AclIf::kInactive;
}

bool Acl::activeMgmtIf() const {
  for (const AclIf& b : aclIfs) {
    if (!onMgmt(b)) return false;
    if (b.state == AclIf::kActive) return true;
  }
  return false;
}

smf_err Acl::save() { return aclTables_saveList(router(), name.c_str(), mode, hasDescr ? &descr : nullptr); }

// ---- rules ----------------------------------------------------------------------------------

AclRule* Acl::findRule(uint32_t index) const {
  const auto it = rules.find(index);
  return it == rules.end() ? nullptr : it->second.get();
}

AclRule* Acl::nextRule(uint32_t index) const {
  const auto it = rules.upper_bound(index);
  return it == rules.end() || it->first >= kFinalIndex ? nullptr : it->second.get();
}

namespace {

// The list's rules are in the policy service, or going there: an in-band
// binding is active or being downloaded.
bool inService(const Acl& acl) {
  for (const AclIf& b : acl.aclIfs)
    if (!Acl::onMgmt(b) && (b.state == AclIf::kActive || b.state == AclIf::kPending)) return true;
  return false;
}

// A change that would reach the policy service while a download runs, the
// list's own included, is refused: a rule changed behind the download's
// position would be missed by it.
bool downloadBlocks(const Acl& acl) { return acl.router().aclDl.aclDownloading && inService(acl); }

// A change made at once on a list none of whose rules are in the policy
// service leaves nothing to install or remove: every binding activated later
// installs the unshadowed rules, so no rule may stay marked for a pass.
void settlePending(Acl& acl) {
  if (inService(acl)) return;
  for (auto& [index, rule] : acl.rules) rule->pending = 0;
}

uint32_t refuseDuringDownload(RuleRequest& rq) {
  rq.message = RuleRequest::DownloadInProgress;
  return SMF_IF_CONNECTED;
}

// A configured rule (never the implicit one), or none.
AclRule* configured(const Acl& acl, uint32_t index) { return index < kFinalIndex ? acl.findRule(index) : nullptr; }

// The first in-band binding whose rules are in the policy service, where a
// rule download starts; none when the change needs none.
AclIf* firstActiveInBand(Acl& acl) {
  for (AclIf& b : acl.aclIfs)
    if (!Acl::onMgmt(b) && b.state == AclIf::kActive) return &b;
  return nullptr;
}

// The router's rule download: its state set up for the first in-band
// binding, the request held.
void startRuleDownload(Acl& acl, AclIf& first, RuleRequest& rq, uint32_t resume, AclRule* replacement) {
  Vipr& r = acl.router();
  AclDownload& dl = r.aclDl;
  if (rq.table) r.vipr_aclHold(kRqstRule, *rq.table);
  dl.whichRqst = kRqstRule;
  dl.aclDownloading = true;
  dl.aclRemovePhase = true;
  dl.aclRuleIndex = rq.index;
  dl.aclCurIf = first.dnlink;
  dl.aclCurInbound = first.inbound;
  dl.aclNextRule = resume;
  dl.aclNewRule = replacement;
}

// Which rules the new (or replacing) rule `n` shadows and is shadowed by,
// in index order. Once `n` matches everything and has covered a rule below
// it, every later rule no better rule shadows is marked without comparing.
// A modification (row none) also frees the rules that the old rule of that
// index shadowed and `n` does not.
void markShadows(Acl& acl, AclRule& n, RuleRow* row, bool thisIsNew, bool modifying) {
  uint32_t last = 0;
  for (AclRule* r = acl.nextRule(0); r; r = acl.nextRule(r->index)) {
    if (r->shadowedBy != 0 && r->shadowedBy <= n.index) continue;
    if (last == n.index) {
      if (r->shadowedBy == 0 && r != &n && !modifying) r->pending = AclRule::kPendingShadowed;
      r->shadowedBy = n.index;
      continue;
    }
    last = n.rulesOverlap(*r, row, thisIsNew);
    if (modifying && r->shadowedBy == kReevaluating) {
      r->shadowedBy = 0;
      r->pending = kPendingInstall;
    }
  }
}

}  // namespace

uint32_t Acl::addRule(RuleRequest& rq) {
  const uint32_t index = rq.index;
  if (index == 0 || index >= kFinalIndex) {
    rq.indexInError = true;
    return SMF_ERROR;
  }
  if (ruleCount >= kMaxRules) {
    rq.message = RuleRequest::TooManyRules;
    return SMF_NO_MEMORY;
  }
  if (rules.count(index)) return SMF_ROW_EXISTS;
  if (downloadBlocks(*this)) return refuseDuringDownload(rq);
  PolicyRule rec;
  if (const uint32_t err = fromCreateRow(rq.row, rec); err != kRowOk) return err;
  AclRule* n = makeRule(*this, index, &rec, rq.hasDescr ? rq.descr.c_str() : nullptr);
  if (!n) return SMF_NO_MEMORY;
  rules.emplace(index, n);
  ++ruleCount;
  markShadows(*this, *n, &rq.row, true, false);
  if (AclIf* first = firstActiveInBand(*this); first && n->shadowedBy == 0) {
    for (AclIf& b : aclIfs)
      if (!onMgmt(b) && b.state == AclIf::kActive) b.state = AclIf::kPending;
    startRuleDownload(*this, *first, rq, rules.upper_bound(index)->first, nullptr);
    addModifyRuleDownload(true);
    return SMF_DEFERRED;
  }
  settlePending(*this);
  rq.summary = n->summary;
  return SMF_OK;
}

uint32_t Acl::setRule(RuleRequest& rq) {
  const uint32_t index = rq.index;
  AclRule* old = configured(*this, index);
  if (!old) return SMF_NO_SUCH_ROW;
  if (downloadBlocks(*this)) return refuseDuringDownload(rq);
  PolicyRule rec = old->rule;
  if (const uint32_t err = fromModifyRow(rq.row, rec); err != kRowOk) return err;
  // A row without a description keeps the rule's.
  AclRule* n = makeRule(*this, index, &rec, rq.hasDescr ? rq.descr.c_str() : old->descr.c_str());
  if (!n) return SMF_NO_MEMORY;
  if (AclIf* first = firstActiveInBand(*this)) {
    startRuleDownload(*this, *first, rq, index, n);
    addModifyRuleDownload(true);
    return SMF_DEFERRED;
  }
  completeRuleModify(index, n);
  settlePending(*this);
  rq.summary = n->summary;
  return SMF_OK;
}

uint32_t Acl::delRule(RuleRequest& rq) {
  const uint32_t index = rq.index;
  AclRule* rule = configured(*this, index);
  if (!rule) return SMF_NO_SUCH_ROW;
  // A shadowed rule is installed nowhere: its deletion needs no download.
  if (rule->shadowedBy == 0 && downloadBlocks(*this)) return refuseDuringDownload(rq);
  if (AclIf* first = firstActiveInBand(*this); first && rule->shadowedBy == 0) {
    startRuleDownload(*this, *first, rq, 0, nullptr);
    delRuleDownload(true);
    return SMF_DEFERRED;
  }
  completeRuleDeletion(index);
  settlePending(*this);
  return SMF_OK;
}

void Acl::completeRuleDeletion(uint32_t index) {
  const auto it = rules.find(index);
  if (it == rules.end() || index == kFinalIndex) return;
  const bool wasShadowed = it->second->shadowedBy != 0;
  rules.erase(it);
  // Counted out only now: a deletion the agent refuses keeps the rule.
  --ruleCount;
  if (wasShadowed) return;
  // A rule the deleted one shadowed may be shadowed by a rule between the
  // two; rules above the deleted one would have shadowed it already.
  for (AclRule* r = nextRule(index); r; r = nextRule(r->index)) {
    if (r->shadowedBy != index) continue;
    r->shadowedBy = kReevaluating;
    for (AclRule* q = nextRule(index); q && q->index < r->index; q = nextRule(q->index)) {
      r->rulesOverlap(*q, nullptr, false);
      if (r->shadowedBy != kReevaluating && r->shadowedBy != 0) {
        r->pending = kPendingNone;
        break;
      }
    }
    if (r->shadowedBy == kReevaluating) {
      r->shadowedBy = 0;
      r->pending = kPendingInstall;
    }
  }
}

void Acl::completeRuleModify(uint32_t index, AclRule* replacement) {
  bool wasShadowed = false;
  if (const auto it = rules.find(index); it != rules.end()) {
    wasShadowed = it->second->shadowedBy != 0;
    rules.erase(it);
  }
  rules.emplace(index, replacement);
  AclDownload& dl = router().aclDl;
  if (dl.aclNewRule == replacement) dl.aclNewRule = nullptr;
  for (AclRule* r = nextRule(index); r; r = nextRule(r->index))
    if (r->shadowedBy == index) r->shadowedBy = kReevaluating;
  markShadows(*this, *replacement, nullptr, wasShadowed, true);
}

// ---- bindings -------------------------------------------------------------------------------

bool Acl::onMgmt(const AclIf& b) { return b.dnlink && b.dnlink->lowerType() == LT_ETHMGMT; }

bool Acl::hasInBand() const {
  for (const AclIf& b : aclIfs)
    if (!onMgmt(b)) return true;
  return false;
}

AclIf* Acl::findIf(const ViprDnlink* intf, bool inbound) {
  for (AclIf& b : aclIfs)
    if (b.dnlink == intf && b.inbound == inbound) return &b;
  return nullptr;
}

uint32_t Acl::addIf(ViprDnlink* intf, bool inbound) {
  if (!intf || findIf(intf, inbound)) return SMF_NOT_SUPPORTED;
  const AclIf binding{inbound, intf, AclIf::kInactive, nullptr};
  // Management bindings stand before every in-band one.
  AclIf& b = onMgmt(binding) ? aclIfs.emplace_front(binding) : aclIfs.emplace_back(binding);
  if (mode)
    activate(b, 0);
  else
    b.state = AclIf::kDisabled;
  return b.state == AclIf::kPending ? SMF_DEFERRED : SMF_OK;
}

namespace {

void clearSlot(ViprDnlink* intf, bool inbound) { (inbound ? intf->vdl_inAcl : intf->vdl_outAcl) = nullptr; }

}  // namespace

uint32_t Acl::remIf(ViprDnlink* intf, bool inbound, Acl* replacement) {
  auto it = aclIfs.begin();
  while (it != aclIfs.end() && !(it->dnlink == intf && it->inbound == inbound)) ++it;
  if (it == aclIfs.end()) return SMF_NOT_SUPPORTED;
  if (!onMgmt(*it)) {
    if (it->state == AclIf::kActive) {
      // Unbound once its rules are out, the replacement then bound.
      it->newAcl = replacement;
      deactivate(*it, 0);
      return SMF_DEFERRED;
    }
  } else {
    for (auto& [index, rule] : rules) (inbound ? rule->softHitsIn : rule->softHitsOut) = 0;
  }
  clearSlot(intf, inbound);
  aclIfs.erase(it);
  return SMF_OK;
}

uint32_t Acl::activate(ViprDnlink* intf, bool inbound, uint32_t startIndex) {
  AclIf* b = findIf(intf, inbound);
  if (!b) return AclIf::kInactive;
  if (mode)
    activate(*b, startIndex);
  else
    b->state = AclIf::kDisabled;
  return b->state;
}

void Acl::deactivate(ViprDnlink* intf, bool inbound, uint32_t startIndex) {
  AclIf* b = findIf(intf, inbound);
  if (b && (b->state == AclIf::kActive || b->state == AclIf::kPending)) deactivate(*b, startIndex);
}

namespace {

// The list table's request, taken over by the download the list-wide change
// starts.
void holdListRequest(Vipr& r) {
  if (r.aclTables && r.aclTables->cfg) r.vipr_aclHold(kRqstAcl, *r.aclTables->cfg);
}

}  // namespace

namespace {

// The bindings as they stand before a walk over them: a binding download
// that ends at once (nothing to take out) may remove bindings, the list's
// own included, under the walk.
std::vector<std::pair<ViprDnlink*, bool>> bindingKeys(const Acl& acl) {
  std::vector<std::pair<ViprDnlink*, bool>> keys;
  for (const AclIf& b : acl.aclIfs) keys.emplace_back(b.dnlink, b.inbound);
  return keys;
}

}  // namespace

uint32_t Acl::activate() {
  if (!mode) return 0;
  uint32_t inBand = 0;
  bool held = false;
  for (auto [intf, inbound] : bindingKeys(*this)) {
    AclIf* b = findIf(intf, inbound);
    if (!b || (b->state != AclIf::kInactive && b->state != AclIf::kDisabled)) continue;
    if (!onMgmt(*b)) ++inBand;
    activate(*b, 0);
    b = findIf(intf, inbound);
    if (b && b->state == AclIf::kPending && !held) {
      held = true;
      holdListRequest(router());
    }
  }
  return inBand;
}

uint32_t Acl::deactivate() {
  uint32_t inBand = 0;
  for (auto [intf, inbound] : bindingKeys(*this)) {
    AclIf* b = findIf(intf, inbound);
    if (!b || b->state != AclIf::kActive) continue;
    if (!onMgmt(*b) && inBand++ == 0) holdListRequest(router());
    deactivate(*b, 0);
  }
  return inBand;
}

// ---- status ---------------------------------------------------------------------------------

smf_err Acl::getStatus(uint32_t& state, std::string& ifs) const {
  state = getState();
  ifs.clear();
  for (const AclIf& b : aclIfs) {
    // By its lower interface's name (vlan.10), as the binding row names it.
    if (char* name = b.dnlink ? allocIfName(b.dnlink->lif_remIfIndex()) : nullptr) {
      ifs += name;
      sys::free(name);
    }
    ifs += b.inbound ? "-in " : "-out ";
  }
  return SMF_OK;
}

namespace {

// What the policy service counted for the rule on the interface, without
// clearing it: false when the rule is not installed there, or no count came.
bool agentHits(Vipr& r, const AclRule& rule, const ViprDnlink* intf, bool inbound, uint64_t& hits) {
  const AclRule::IfMap& installed = inbound ? rule.installedIn : rule.installedOut;
  const auto h = installed.find(ifKey(intf));
  if (h == installed.end() || h->second == 0 || !r.vipr_policyPid) return false;
  uint32_t counters[2] = {0, 0};
  bool died = false;
  const int rc = halapi_policy_query_rule(h->second, kQueryKeep, counters, r.vipr_policyPid, lcm::kHalDetach, &died);
  if (died) {
    r.vipr_policyGone();
    return false;
  }
  if (rc != 0) return false;
  hits = uint64_t{counters[0]} << 32 | counters[1];
  return true;
}

// The rule's hits on the binding: the software count when there is one,
// else what the service counted on an enabled list's unshadowed rule.
bool ruleHits(const Acl& acl, const AclRule& rule, const ViprDnlink* intf, bool inbound, uint64_t& hits) {
  const uint32_t soft = inbound ? rule.softHitsIn : rule.softHitsOut;
  if (soft) {
    hits = soft;
    return true;
  }
  return acl.mode && rule.shadowedBy == 0 && agentHits(acl.router(), rule, intf, inbound, hits);
}

}  // namespace

bool Acl::getIfAclStatus(const ViprDnlink* intf, bool inbound, uint64_t& hits, bool& hitsSet, uint32_t& state) {
  const AclIf* b = findIf(intf, inbound);
  if (!b) return false;
  uint64_t total = 0;
  bool counted = false;
  for (auto& [index, rule] : rules) {
    uint64_t h = 0;
    if (!ruleHits(*this, *rule, intf, inbound, h)) continue;
    total += h;
    counted = true;
  }
  hits = total;
  hitsSet = counted || activeMgmtIf();
  state = b->state;
  return true;
}

bool Acl::getIfAclRuleStatus(const ViprDnlink* intf, bool inbound, uint32_t index, uint64_t& hits, bool& hitsSet) {
  const AclIf* b = findIf(intf, inbound);
  const AclRule* rule = findRule(index);
  if (!b || !rule) return false;
  hits = 0;
  hitsSet = ruleHits(*this, *rule, intf, inbound, hits) || (onMgmt(*b) && b->state == AclIf::kActive);
  return true;
}

}  // namespace vipr::acl
