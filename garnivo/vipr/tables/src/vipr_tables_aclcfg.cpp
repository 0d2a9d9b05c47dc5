// The ACL configuration tables: lists, rules and bindings, the answers of
// the requests a download held, the stored rows the list code writes, and
// the tables' making, registration and replay.
#include <cstring>

#include "embmgt/em_smf.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_tables_acl.h"


namespace acl = vipr::acl;

namespace {

using B = ip_acl_rule_cfgBaseTable;

acl::AclTbl* aclTbl(Vipr* r) { return r ? r->aclTable : nullptr; }

// The rule row's fields as the rule operations' row names them.
struct Number {
  acl::RuleRow::Field rf;
  unsigned tf;
  uint32_t acl::RuleRow::*value;
  int B::*asInt;            // an enumeration
  unsigned int B::*asUInt;  // else
};
const Number kNumbers[] = {
    {acl::RuleRow::Action, B::f_IpAclRuleAction, &acl::RuleRow::action, &B::IpAclRuleAction, nullptr},
    {acl::RuleRow::NextHop, B::f_IpAclRuleActionNextHop, &acl::RuleRow::nextHop, nullptr, &B::IpAclRuleActionNextHop},
    {acl::RuleRow::Proto, B::f_IpAclRuleProto, &acl::RuleRow::proto, &B::IpAclRuleProto, nullptr},
    {acl::RuleRow::TcpSrcPort, B::f_IpAclRuleTcpSrcPort, &acl::RuleRow::tcpSrcPort, &B::IpAclRuleTcpSrcPort, nullptr},
    {acl::RuleRow::TcpDstPort, B::f_IpAclRuleTcpDstPort, &acl::RuleRow::tcpDstPort, &B::IpAclRuleTcpDstPort, nullptr},
    {acl::RuleRow::UdpSrcPort, B::f_IpAclRuleUdpSrcPort, &acl::RuleRow::udpSrcPort, &B::IpAclRuleUdpSrcPort, nullptr},
    {acl::RuleRow::UdpDstPort, B::f_IpAclRuleUdpDstPort, &acl::RuleRow::udpDstPort, &B::IpAclRuleUdpDstPort, nullptr},
    {acl::RuleRow::IcmpType, B::f_IpAclRuleIcmpType, &acl::RuleRow::icmpType, &B::IpAclRuleIcmpType, nullptr},
    {acl::RuleRow::Byte1Value, B::f_IpAclRulePayloadByte1Value, &acl::RuleRow::byte1Value, nullptr,
     &B::IpAclRulePayloadByte1Value},
    {acl::RuleRow::Byte1Mask, B::f_IpAclRulePayloadByte1Mask, &acl::RuleRow::byte1Mask, nullptr, &B::IpAclRulePayloadByte1Mask},
    {acl::RuleRow::Byte2Value, B::f_IpAclRulePayloadByte2Value, &acl::RuleRow::byte2Value, nullptr,
     &B::IpAclRulePayloadByte2Value},
    {acl::RuleRow::Byte2Mask, B::f_IpAclRulePayloadByte2Mask, &acl::RuleRow::byte2Mask, nullptr, &B::IpAclRulePayloadByte2Mask},
};
// The texts; the port ranges are the conversion's answer only.
struct Text {
  acl::RuleRow::Field rf;
  unsigned tf;
  std::string acl::RuleRow::*value;
  std::string B::*field;
  bool input;
};
const Text kTexts[] = {
    {acl::RuleRow::SrcAddrs, B::f_IpAclRuleSrcAddrs, &acl::RuleRow::srcAddrs, &B::IpAclRuleSrcAddrs, true},
    {acl::RuleRow::DstAddrs, B::f_IpAclRuleDstAddrs, &acl::RuleRow::dstAddrs, &B::IpAclRuleDstAddrs, true},
    {acl::RuleRow::SrcPorts, B::f_IpAclRuleSrcPorts, &acl::RuleRow::srcPorts, &B::IpAclRuleSrcPorts, false},
    {acl::RuleRow::DstPorts, B::f_IpAclRuleDstPorts, &acl::RuleRow::dstPorts, &B::IpAclRuleDstPorts, false},
};

uint8_t messageOf(const acl::RuleRequest& rq) {
  switch (rq.message) {
    case acl::RuleRequest::TooManyRules: return ACLRULE_TOO_MANY;
    case acl::RuleRequest::DownloadInProgress: return ACLRULE_DOWNLOAD_IN_PROGRESS;
    default: break;
  }
  switch (rq.row.message) {
    case acl::RuleRow::InvalidNextHopAddress: return ACLRULE_BAD_NEXT_HOP;
    case acl::RuleRow::NextHopDoesNotApply: return ACLRULE_NEXT_HOP_NOT_APPLY;
    case acl::RuleRow::ProtoNoModify: return ACLRULE_PROTO_NO_MODIFY;
    case acl::RuleRow::RuleMasks: return ACLRULE_MASKS;
    case acl::RuleRow::RuleMasked: return ACLRULE_MASKED;
    default: return 0;
  }
}

// The protocol a rule was created with, as its row gives it.
uint32_t ownProto(const acl::PolicyRule& r) {
  if (r.matchKind == vipr::acl::kMatchTcp) return 6;
  if (r.matchKind == vipr::acl::kMatchUdp) return 17;
  return r.protoLow;
}

// A held request can be answered through the router's agent; without one it
// is freed.
bool answerable(Vipr& r, smf_Signal_t** rqst) {
  if (!rqst || !*rqst) return false;
  if (r.agent) return true;
  smf_free_buf(rqst);
  return false;
}

// The request a table answers later: its fields again, without the marks of
// the handler that took it.
template <class T>
bool reread(T& t, smf_Signal_t* rqst) {
  const bool keys = t.unmarshall(rqst);
  t.takeRequest();  // the request stays the caller's until it is answered
  if (!keys) t.fresh();
  return keys;
}

template <class T>
void sendHeld(T& t, smf_Signal_t** rqst, bool ok, uint8_t failure) {
  if (!ok) t.setMessage(failure);
  if (t.sendResponse(rqst, ok ? SMF_OK : SMF_NOT_SUPPORTED, 0) != SMF_OK && *rqst) smf_free_buf(rqst);
}

template <class T>
void make(Vipr& r, T*& slot) {
  if (!slot && r.agent) slot = sys::make<T>(r.agent, &r);
  if (slot) slot->registerRows();
}

template <class T>
void destroy(T*& t) {
  if (t) sys::destroy(t);
  t = nullptr;
}

}  // namespace

// ---- ip_acl_rule_cfg -----------------------------------------------------------------------

acl::Acl* ip_acl_rule_cfgTable::list() {
  acl::AclTbl* t = aclTbl(router());
  return t && IpAclName.named() ? t->getAcl(IpAclName.name()) : nullptr;
}

void ip_acl_rule_cfgTable::toRequest(acl::RuleRequest& rq) {
  rq.index = IpAclRuleIndex;
  for (const Number& n : kNumbers) {
    if (!isPresent(n.tf)) continue;
    rq.row.mark(n.rf);
    rq.row.*n.value = n.asInt ? static_cast<uint32_t>(this->*n.asInt) : this->*n.asUInt;
  }
  for (const Text& t : kTexts) {
    if (!t.input || !isPresent(t.tf)) continue;
    rq.row.mark(t.rf);
    rq.row.*t.value = this->*t.field;
  }
  if (isPresent(f_IpAclRuleTcpEstablished)) {
    rq.row.mark(acl::RuleRow::TcpEstablished);
    rq.row.tcpEstablished = IpAclRuleTcpEstablished;
  }
  rq.hasDescr = isPresent(f_IpAclRuleDescr);
  rq.descr = IpAclRuleDescr;
  rq.table = this;
}

void ip_acl_rule_cfgTable::fromRequest(const acl::RuleRequest& rq) {
  for (const Number& n : kNumbers) {
    if (rq.row.inError(n.rf)) setError(n.tf);
    if (!rq.row.has(n.rf)) continue;
    if (n.asInt)
      this->*n.asInt = static_cast<int>(rq.row.*n.value);
    else
      this->*n.asUInt = rq.row.*n.value;
    setPresent(n.tf);
  }
  for (const Text& t : kTexts) {
    if (rq.row.inError(t.rf)) setError(t.tf);
    if (!rq.row.has(t.rf)) continue;
    this->*t.field = rq.row.*t.value;
    setPresent(t.tf);
  }
  if (rq.row.inError(acl::RuleRow::TcpEstablished)) setError(f_IpAclRuleTcpEstablished);
  if (rq.indexInError) setError(f_IpAclRuleIndex);
  if (const uint8_t m = messageOf(rq)) setMessage(m);
  if (!rq.summary.empty()) {
    IpAclRuleSummary = rq.summary;
    setPresent(f_IpAclRuleSummary);
  }
}

smf_err ip_acl_rule_cfgTable::create_imp() {
  acl::AclTbl* t = aclTbl(router());
  if (!t) return SMF_NO_SUCH_ROW;
  // A list is known by its name: one without could not be named again.
  const std::string name = IpAclName.named() ? IpAclName.name() : "";
  if (name.empty()) {
    setError(f_IpAclName);
    return SMF_ERROR;
  }
  acl::Acl* acl = t->getAcl(name.c_str());
  const bool implicit = !acl;
  if (implicit) {
    t->addAcl(name.c_str(), nullptr, true);
    acl = t->getAcl(name.c_str());
    if (!acl) return SMF_NO_SUCH_ROW;
  }
  acl::RuleRequest rq;
  toRequest(rq);
  const auto answer = static_cast<smf_err>(acl->addRule(rq));
  fromRequest(rq);
  if (implicit) {
    // The list lives on with its first rule, or not at all.
    if (answer == SMF_OK || answer == SMF_DEFERRED)
      acl->save();
    else
      t->delAcl(name.c_str());
  }
  return answer;
}

smf_err ip_acl_rule_cfgTable::modify_imp() {
  acl::Acl* acl = list();
  if (!acl) return SMF_NO_SUCH_ROW;
  // The protocol is the rule's for good: the conversion reads it from the row.
  if (const acl::AclRule* rule = IpAclRuleIndex < vipr::acl::kFinalIndex ? acl->findRule(IpAclRuleIndex) : nullptr) {
    const uint32_t own = ownProto(rule->rule);
    if (isPresent(f_IpAclRuleProto) && static_cast<uint32_t>(IpAclRuleProto) != own) {
      setError(f_IpAclRuleProto);
      setMessage(ACLRULE_PROTO_NO_MODIFY);
      return SMF_ERROR;
    }
    IpAclRuleProto = static_cast<int>(own);
    setPresent(f_IpAclRuleProto);
  }
  acl::RuleRequest rq;
  toRequest(rq);
  const auto answer = static_cast<smf_err>(acl->setRule(rq));
  fromRequest(rq);
  return answer;
}

smf_err ip_acl_rule_cfgTable::remove_imp() {
  acl::Acl* acl = list();
  if (!acl) return SMF_NO_SUCH_ROW;
  acl::RuleRequest rq;
  toRequest(rq);
  const auto answer = static_cast<smf_err>(acl->delRule(rq));
  fromRequest(rq);
  return answer;
}

void ip_acl_rule_cfgTable::answerPending(Vipr& r, smf_Signal_t** rqst, bool ok) {
  if (!answerable(r, rqst)) return;
  ip_acl_rule_cfgTable t(r.agent, &r);
  const bool keys = reread(t, *rqst);
  if (ok && keys && smf::sig_no(*rqst) != smfh::kDelete) {
    // The row as the handler would have answered it: a create's defaults,
    // and the rule's summary.
    acl::RuleRequest rq;
    t.toRequest(rq);
    acl::PolicyRule scratch;
    if (smf::sig_no(*rqst) == smfh::kCreate) vipr::acl::fromCreateRow(rq.row, scratch);
    rq.row.error = 0;
    rq.row.message = acl::RuleRow::NoMessage;
    acl::Acl* acl = t.list();
    if (const acl::AclRule* rule = acl ? acl->findRule(t.IpAclRuleIndex) : nullptr) rq.summary = rule->summary;
    t.fromRequest(rq);
  }
  sendHeld(t, rqst, ok, ACLRULE_HAL_FAILURE);
}

// ---- ip_acl_cfg ----------------------------------------------------------------------------

acl::AclCfgRequest ip_acl_cfgTable::toRequest() const {
  acl::AclCfgRequest rq;
  rq.name = name();
  rq.hasDescr = isPresent(f_IpAclDescr);
  rq.descr = IpAclDescr;
  rq.hasMode = isPresent(f_IpAclMode);
  rq.mode = IpAclMode;
  return rq;
}

smf_err ip_acl_cfgTable::answer(const acl::AclCfgRequest& rq, smf_err e) {
  if (rq.nameInError) setError(f_IpAclName);
  if (rq.descrInError) setError(f_IpAclDescr);
  if (rq.message == acl::AclCfgRequest::TooManyAcls) setMessage(ACLCFG_TOO_MANY);
  if (rq.message == acl::AclCfgRequest::DownloadInProgress) setMessage(ACLCFG_DOWNLOAD_IN_PROGRESS);
  return e;
}

smf_err ip_acl_cfgTable::create_imp() {
  acl::AclTbl* t = aclTbl(router());
  if (!t) return SMF_NO_SUCH_ROW;
  acl::AclCfgRequest rq = toRequest();
  return answer(rq, t->addAcl(rq));
}

smf_err ip_acl_cfgTable::modify_imp() {
  acl::AclTbl* t = aclTbl(router());
  if (!t) return SMF_NO_SUCH_ROW;
  acl::AclCfgRequest rq = toRequest();
  return answer(rq, t->setAcl(rq));
}

smf_err ip_acl_cfgTable::remove_imp() {
  acl::AclTbl* t = aclTbl(router());
  if (!t) return SMF_NO_SUCH_ROW;
  acl::AclCfgRequest rq = toRequest();
  return answer(rq, t->delAcl(rq));
}

void ip_acl_cfgTable::answerPending(Vipr& r, smf_Signal_t** rqst, bool ok) {
  if (!answerable(r, rqst)) return;
  ip_acl_cfgTable t(r.agent, &r);
  reread(t, *rqst);
  sendHeld(t, rqst, ok, ACLCFG_HAL_FAILURE);
}

// ---- ip_if_acl_cfg -------------------------------------------------------------------------

ViprDnlink* ip_if_acl_cfgTable::boundIf() {
  Vipr* r = router();
  return r ? static_cast<ViprDnlink*>(r->l_findIfConn(static_cast<LayerIfIndex>(IpInterface))) : nullptr;
}

bool ip_if_acl_cfgTable::badDir() {
  if (IpIfAclDir == IFACL_IN || IpIfAclDir == IFACL_OUT) return false;
  setError(f_IpIfAclDir);
  return true;
}

smf_err ip_if_acl_cfgTable::create_imp() {
  if (!router()) return SMF_NO_SUCH_ROW;
  if (badDir()) return SMF_ERROR;
  ViprDnlink* lif = boundIf();
  if (!lif) {
    setMessage(IFACL_NO_IF);
    return SMF_NO_SUCH_ROW;
  }
  return static_cast<smf_err>(lif->vdl_setIfAcl(*this, true));
}

smf_err ip_if_acl_cfgTable::modify_imp() {
  if (router() && badDir()) return SMF_ERROR;
  ViprDnlink* lif = boundIf();
  return lif ? static_cast<smf_err>(lif->vdl_setIfAcl(*this, false)) : SMF_NO_SUCH_ROW;
}

smf_err ip_if_acl_cfgTable::remove_imp() {
  if (router() && badDir()) return SMF_ERROR;
  ViprDnlink* lif = boundIf();
  return lif ? static_cast<smf_err>(lif->vdl_rmIfAcl(*this)) : SMF_NO_SUCH_ROW;
}

void ip_if_acl_cfgTable::answerPending(Vipr& r, smf_Signal_t** rqst, bool ok) {
  if (!answerable(r, rqst)) return;
  // A table of its own: the router's may be serving a request meanwhile.
  ip_if_acl_cfgTable t(r.agent, &r);
  const bool keys = reread(t, *rqst);
  // A binding whose download failed is not made: the refused row leaves the
  // interface without it, as a restart would.
  if (!ok && keys && smf::sig_no(*rqst) == smfh::kCreate) {
    const bool inbound = t.IpIfAclDir == IFACL_IN;
    ViprDnlink* lif = t.boundIf();
    acl::Acl* list = lif ? lif->vdl_acl(inbound) : nullptr;
    const acl::AclIf* b = list && list->name == t.IpIfAclName ? list->findIf(lif, inbound) : nullptr;
    if (b && b->state != acl::AclIf::kActive && b->state != acl::AclIf::kPending) list->remIf(lif, inbound, nullptr);
  }
  sendHeld(t, rqst, ok, IFACL_HAL_FAILURE);
}

// ---- rows the list code stores ------------------------------------------------------------

smf_err aclTables_saveList(Vipr& r, const char* name, bool mode, const std::string* descr) {
  ip_acl_cfgTable* t = r.aclTables ? r.aclTables->cfg : nullptr;
  if (!t) return SMF_NO_SUCH_ROW;
  t->fresh();
  if (!t->IpAclName.setName(name)) return SMF_NO_MEMORY;
  t->IpAclMode = mode;
  t->setPresent(ip_acl_cfgBaseTable::f_IpAclName);
  t->setPresent(ip_acl_cfgBaseTable::f_IpAclMode);
  if (descr) {
    t->IpAclDescr = *descr;
    t->setPresent(ip_acl_cfgBaseTable::f_IpAclDescr);
  }
  const smf_err e = t->create(0xFF00);
  t->fresh();
  return e;
}

smf_err aclTables_unsaveRule(Vipr& r, const char* name, uint32_t index) {
  ip_acl_rule_cfgTable* t = r.aclTables ? r.aclTables->ruleCfg : nullptr;
  if (!t) return SMF_NO_SUCH_ROW;
  t->fresh();
  if (!t->IpAclName.setName(name)) return SMF_NO_MEMORY;
  t->IpAclRuleIndex = index;
  t->setPresent(ip_acl_rule_cfgBaseTable::f_IpAclName);
  t->setPresent(ip_acl_rule_cfgBaseTable::f_IpAclRuleIndex);
  const smf_err e = t->remove(0xFF00);
  t->fresh();
  return e;
}

// ---- the router's side ---------------------------------------------------------------------

void Vipr::vipr_registerAclTables() {
  if (!aclTables) aclTables = sys::make<ViprAclTables>();
  if (!aclTables) return;
  make(*this, aclTables->ruleCfg);
  make(*this, aclTables->ruleStatus);
  make(*this, aclTables->cfg);
  make(*this, aclTables->status);
  make(*this, aclTables->ifCfg);
  make(*this, aclTables->ifStatus);
  make(*this, aclTables->ifRuleStatus);
  ipIfAclCfg = aclTables->ifCfg;
  vipr_aclAnswers[ACLRQ_RULE] = &ip_acl_rule_cfgTable::answerPending;
  vipr_aclAnswers[ACLRQ_ACL] = &ip_acl_cfgTable::answerPending;
  vipr_aclAnswers[ACLRQ_IF_ACL] = &ip_if_acl_cfgTable::answerPending;
  // Lists, then their rules, then the bindings, whose downloads find the
  // rules in place.
  if (aclTables->cfg) aclTables->cfg->replay();
  if (aclTables->ruleCfg) aclTables->ruleCfg->replay();
  if (aclTables->ifCfg) aclTables->ifCfg->replay();
}

void Vipr::vipr_destroyAclTables() {
  ipIfAclCfg = nullptr;
  if (!aclTables) return;
  destroy(aclTables->ruleCfg);
  destroy(aclTables->ruleStatus);
  destroy(aclTables->cfg);
  destroy(aclTables->status);
  destroy(aclTables->ifCfg);
  destroy(aclTables->ifStatus);
  destroy(aclTables->ifRuleStatus);
  destroy(aclTables);
}

void Vipr::vipr_rmIfAclRow(LayerIfIndex key, int dir) {
  if (!ipIfAclCfg) return;
  ipIfAclCfg->fresh();
  ipIfAclCfg->IpInterface = static_cast<int>(key);
  ipIfAclCfg->IpIfAclDir = dir;
  ipIfAclCfg->setPresent(ip_if_acl_cfgBaseTable::f_IpInterface);
  ipIfAclCfg->setPresent(ip_if_acl_cfgBaseTable::f_IpIfAclDir);
  ipIfAclCfg->remove(0xFF00);
  ipIfAclCfg->fresh();
}
