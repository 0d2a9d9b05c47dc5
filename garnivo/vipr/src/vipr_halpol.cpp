// The HAL policy service's replies and the router's pending ACL operation.
#include "hal/halapi.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"

void Vipr::handle_hal_policyAddRsp(ose::SIGNAL* reply) { vdl_halPolicyAddRsp(*this, reply); }

void Vipr::handle_hal_policyRmRsp(ose::SIGNAL* reply) { vdl_halPolicyRmRsp(*this, reply); }

void Vipr::handle_hal_policyDownloadRsp(ose::SIGNAL*) {}

void Vipr::handle_hal_policyQueryStatsRsp(ose::SIGNAL*) {}

uint32_t Vipr::vipr_policyCbAdd(const PolicyCb& rec) {
  while (vipr_nextPolicyCookie == 0 || vipr_policyCbs.count(vipr_nextPolicyCookie)) ++vipr_nextPolicyCookie;
  const uint32_t cookie = vipr_nextPolicyCookie++;
  vipr_policyCbs[cookie] = rec;
  return cookie;
}

void Vipr::vipr_policyCbDrop(uint32_t cookie) { vipr_policyCbs.erase(cookie); }

void Vipr::vipr_aclAnswer(bool) { vipr_aclOpDone(); }

void Vipr::vipr_aclOpDone() {
  whichRqst = ACLRQ_NONE;
  vipr_aclBusy = false;
  vipr_aclPendingRules = 0;
  if (vipr_aclRqst) smf_free_buf(&vipr_aclRqst);
  vipr_pushPid = 0;
  vipr_downloadId = 0;
  vipr_aclPendAcl = nullptr;
  vipr_aclPendRule = 0;
  vipr_aclPendIf = nullptr;
  vipr_aclPendIn = false;
  vipr_aclPendLoLayer = 0;
  vipr_aclPolls = 0;
  l_restoreRecvSel();
}

void Vipr::vipr_policyGone() {}
