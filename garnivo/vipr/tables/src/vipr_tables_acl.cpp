// The interface-ACL table: its handlers, its registration with the router's
// policy tables and the answer of a binding that waited for its download.
#include "vipr/vipr_tables_acl.h"

#include "embmgt/em_smf.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_services.h"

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
  if (!rqst || !*rqst) return;
  if (!r.agent) {
    smf_free_buf(rqst);
    return;
  }
  // A table of its own: the router's may be serving a request meanwhile.
  ip_if_acl_cfgTable t(r.agent, &r);
  const bool keys = t.unmarshall(*rqst);
  t.takeRequest();  // the request stays the caller's until it is answered
  if (!keys) t.fresh();
  // A binding whose download failed is not made: the interface keeps no list
  // that the refused row would name.
  if (!ok && keys && smf::sig_no(*rqst) == smfh::kCreate) {
    auto* lif = static_cast<ViprDnlink*>(r.l_findIfConn(static_cast<LayerIfIndex>(t.IpInterface)));
    Acl** slot = !lif ? nullptr : t.IpIfAclDir == IFACL_IN ? &lif->vdl_oldInAcl : &lif->vdl_oldOutAcl;
    if (slot && *slot && r.vipr_aclTbl && *slot == r.vipr_aclTbl->getAcl(t.IpIfAclName.c_str())) *slot = nullptr;
  }
  if (!ok) t.setMessage(IFACL_HAL_FAILURE);
  if (t.sendResponse(rqst, ok ? SMF_OK : SMF_NOT_SUPPORTED, 0) != SMF_OK && *rqst) smf_free_buf(rqst);
}

// ---- the router's side ------------------------------------------------------------------

void Vipr::vipr_registerAclTables() {
  if (!ipIfAclCfg && agent) ipIfAclCfg = sys::make<ip_if_acl_cfgTable>(agent, this);
  if (!ipIfAclCfg) return;
  vipr_aclAnswers[ACLRQ_IF_ACL] = &ip_if_acl_cfgTable::answerPending;
  ipIfAclCfg->registerRows();
  ipIfAclCfg->replay();
}

void Vipr::vipr_destroyAclTables() {
  if (ipIfAclCfg) sys::destroy(ipIfAclCfg);
  ipIfAclCfg = nullptr;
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
