// The ACL status tables and their walks: lists by name, their rules by
// index, and the bindings of the interfaces in ascending order of their
// lower interface, inbound before outbound. The implicit last rule of a
// list is never a row of its own.
#include "embmgt/em_smf.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_arp_tbl.h"
#include "vipr/vipr_tables_acl.h"


namespace acl = vipr::acl;

namespace {

acl::AclTbl* aclTbl(Vipr* r) { return r ? r->aclTable : nullptr; }

// Rows name the configured rules only.
bool configured(uint32_t index) { return index >= 1 && index < vipr::acl::kFinalIndex; }

// The interface a key names: an IP layer's key stands for its interface.
ViprDnlink* keyedIf(Vipr& r, bool present, int key) {
  return present ? static_cast<ViprDnlink*>(r.l_findIfConn(static_cast<LayerIfIndex>(key))) : nullptr;
}

ViprDnlink* nextIf(Vipr& r, LayerIfIndex after) { return static_cast<ViprDnlink*>(r.l_nextIfConn(after)); }

bool setListName(smf_NamedIndex_t& field, const acl::Acl& list) {
  field = smf_NamedIndex_t();
  return field.setName(list.name.c_str());
}

}  // namespace

// ---- ip_acl_rule_status --------------------------------------------------------------------

smf_err ip_acl_rule_statusTable::fill(Vipr& r, const acl::Acl& list, acl::AclRule& rule) {
  if (!setListName(IpAclName, list)) return SMF_NO_MEMORY;
  IpAclRuleIndex = rule.index;
  IpAclRuleSummary = rule.summary;
  IpAclRuleOverlappedBy = rule.shadowedBy;
  for (unsigned f : {f_IpAclName, f_IpAclRuleIndex, f_IpAclRuleSummary, f_IpAclRuleOverlappedBy}) setPresent(f);
  uint64_t hits = 0;
  bool hitsSet = false;
  const smf_err e = rule.getStatus(r, hits, hitsSet);
  if (hitsSet) {
    IpAclRuleHits = hits;
    setPresent(f_IpAclRuleHits);
  }
  return e;
}

smf_err ip_acl_rule_statusTable::get_imp() {
  Vipr* r = router();
  acl::AclTbl* t = aclTbl(r);
  acl::Acl* list = t && IpAclName.named() ? t->getAcl(IpAclName.name()) : nullptr;
  acl::AclRule* rule = list && configured(IpAclRuleIndex) ? list->getRule(IpAclRuleIndex) : nullptr;
  return rule ? fill(*r, *list, *rule) : SMF_NO_SUCH_ROW;
}

smf_err ip_acl_rule_statusTable::next_imp() {
  Vipr* r = router();
  acl::AclTbl* t = aclTbl(r);
  if (!t) return SMF_NO_SUCH_ROW;
  const std::string from = isPresent(f_IpAclName) && IpAclName.named() ? IpAclName.name() : "";
  uint32_t after = isPresent(f_IpAclRuleIndex) ? IpAclRuleIndex : 0;
  acl::Acl* list = t->getAcl(from.c_str());
  if (!list) {
    list = t->nextAcl(from.c_str());
    after = 0;
  }
  for (; list; list = t->nextAcl(list->name.c_str()), after = 0)
    if (acl::AclRule* rule = list->nextRule(after)) return fill(*r, *list, *rule);
  return SMF_NO_SUCH_ROW;
}

// ---- ip_acl_status -------------------------------------------------------------------------

smf_err ip_acl_statusTable::fill(const acl::Acl& list) {
  if (!setListName(IpAclName, list)) return SMF_NO_MEMORY;
  setPresent(f_IpAclName);
  uint32_t state = 0;
  std::string ifs;
  const smf_err e = list.getStatus(state, ifs);
  IpAclState = static_cast<int>(state);
  setPresent(f_IpAclState);
  IpAclIfs = ifs;
  setPresent(f_IpAclIfs);
  return e;
}

smf_err ip_acl_statusTable::get_imp() {
  acl::AclTbl* t = aclTbl(router());
  acl::Acl* list = t && IpAclName.named() ? t->getAcl(IpAclName.name()) : nullptr;
  return list ? fill(*list) : SMF_NO_SUCH_ROW;
}

smf_err ip_acl_statusTable::next_imp() {
  acl::AclTbl* t = aclTbl(router());
  if (!t) return SMF_NO_SUCH_ROW;
  const std::string from = isPresent(f_IpAclName) && IpAclName.named() ? IpAclName.name() : "";
  acl::Acl* list = t->nextAcl(from.c_str());
  return list ? fill(*list) : SMF_NO_SUCH_ROW;
}

// ---- ip_if_acl_status ----------------------------------------------------------------------

smf_err ip_if_acl_statusTable::fill(ViprDnlink& intf, bool inbound) {
  uint64_t hits = 0;
  bool hitsSet = false;
  uint32_t state = 0;
  acl::Acl* list = intf.vdl_acl(inbound);
  if (!list || !list->getIfAclStatus(&intf, inbound, hits, hitsSet, state)) return SMF_NO_SUCH_ROW;
  IpIfAclState = static_cast<int>(state);
  setPresent(f_IpIfAclState);
  if (hitsSet) {
    IpIfAclHits = hits;
    setPresent(f_IpIfAclHits);
  }
  return SMF_OK;
}

smf_err ip_if_acl_statusTable::get_imp() {
  Vipr* r = router();
  ViprDnlink* d = r ? keyedIf(*r, true, IpInterface) : nullptr;
  if (!d || (IpIfAclDir != IFACL_IN && IpIfAclDir != IFACL_OUT)) return SMF_NO_SUCH_ROW;
  return fill(*d, IpIfAclDir == IFACL_IN);
}

smf_err ip_if_acl_statusTable::next_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  const LayerIfIndex from = isPresent(f_IpInterface) ? static_cast<LayerIfIndex>(IpInterface) : 0;
  int done = isPresent(f_IpIfAclDir) ? IpIfAclDir : 0;
  ViprDnlink* d = keyedIf(*r, isPresent(f_IpInterface), IpInterface);
  if (!d) {
    d = nextIf(*r, from);
    done = 0;
  }
  for (; d; d = nextIf(*r, d->lif_remIfIndex()), done = 0) {
    for (int dir : {IFACL_IN, IFACL_OUT}) {
      if (dir <= done || !d->vdl_acl(dir == IFACL_IN)) continue;
      IpInterface = static_cast<int>(arpTbl_key(d->lif_remIfIndex()));
      IpIfAclDir = dir;
      setPresent(f_IpInterface);
      setPresent(f_IpIfAclDir);
      return fill(*d, dir == IFACL_IN);
    }
  }
  return SMF_NO_SUCH_ROW;
}

// ---- ip_if_acl_rule_status -----------------------------------------------------------------

smf_err ip_if_acl_rule_statusTable::fill(ViprDnlink& intf, bool inbound, uint32_t index) {
  acl::Acl* list = intf.vdl_acl(inbound);
  uint64_t hits = 0;
  bool hitsSet = false;
  if (!list || !configured(index) || !list->getIfAclRuleStatus(&intf, inbound, index, hits, hitsSet))
    return SMF_NO_SUCH_ROW;
  if (hitsSet) {
    IpIfAclRuleHits = hits;
    setPresent(f_IpIfAclRuleHits);
  }
  if (!setListName(IpIfAclName, *list)) return SMF_NO_MEMORY;
  setPresent(f_IpIfAclName);
  return SMF_OK;
}

smf_err ip_if_acl_rule_statusTable::get_imp() {
  Vipr* r = router();
  ViprDnlink* d = r ? keyedIf(*r, true, IpInterface) : nullptr;
  if (!d || (IpIfAclDir != IFACL_IN && IpIfAclDir != IFACL_OUT)) return SMF_NO_SUCH_ROW;
  return fill(*d, IpIfAclDir == IFACL_IN, IpIfAclRuleIndex);
}

smf_err ip_if_acl_rule_statusTable::next_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  const LayerIfIndex from = isPresent(f_IpInterface) ? static_cast<LayerIfIndex>(IpInterface) : 0;
  int dir = isPresent(f_IpIfAclDir) ? IpIfAclDir : 0;
  uint32_t after = isPresent(f_IpIfAclRuleIndex) ? IpIfAclRuleIndex : 0;
  ViprDnlink* d = keyedIf(*r, isPresent(f_IpInterface), IpInterface);
  if (!d) {
    d = nextIf(*r, from);
    dir = 0;
    after = 0;
  }
  for (; d; d = nextIf(*r, d->lif_remIfIndex()), dir = 0, after = 0) {
    const acl::AclRule* rule = nullptr;
    bool inbound = false;
    if (dir != IFACL_OUT && d->vdl_inAcl) {
      rule = d->vdl_inAcl->nextRule(after);
      inbound = rule != nullptr;
      after = 0;  // the outbound list from its first rule
    } else if (dir != IFACL_OUT) {
      after = 0;
    }
    if (!rule && d->vdl_outAcl) rule = d->vdl_outAcl->nextRule(after);
    if (!rule) continue;
    IpInterface = static_cast<int>(arpTbl_key(d->lif_remIfIndex()));
    IpIfAclDir = inbound ? IFACL_IN : IFACL_OUT;
    IpIfAclRuleIndex = rule->index;
    for (unsigned f : {f_IpInterface, f_IpIfAclDir, f_IpIfAclRuleIndex}) setPresent(f);
    return fill(*d, inbound, rule->index);
  }
  return SMF_NO_SUCH_ROW;
}
