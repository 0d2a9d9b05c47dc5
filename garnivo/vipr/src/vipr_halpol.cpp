// The policy agent's replies and the end of the router's ACL download: a
// rule reply reaches the completion its cookie names, the end of a download
// gives the tag the agent reports it by, and the statistics that report the
// tag applied or failed answer the held management request. However a
// download fails, one function ends it.
#include "embmgt/em_lib.h"
#include "hal/halapi.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_tables.h"

using ose::wire::get32;
using ose::wire::get8;

namespace {

// The replies' fields: the cookie and status of every one; a rule add's
// handle; a removal's handle and value; a bracket's start byte and the
// download's id; the statistics' last completed and failed ids.
constexpr size_t kCookie = 24, kStatus = 12, kAddHandle = 108, kAddSize = 112, kRmHandle = 32, kRmValue = 40,
                 kRmSize = 44, kDlStart = 32, kDlId = 36, kDlSize = 40, kStatsDone = 96, kStatsFailed = 100,
                 kStatsSize = 104;
// The answer of a failed download, and its message in ipIfAdd.
constexpr smf_err kHalFailure = static_cast<smf_err>(36);
constexpr uint8_t kIfAddHalFailure = 17;
// A push to a session whose user interrupted the command.
constexpr smf_err kInterrupted = static_cast<smf_err>(47);
// The value a refused or lost rule request hands its callback, when the reply names no status.
constexpr uint32_t kRefused = 1;

// The status of a rule reply that cannot be read whole counts as a refusal.
uint32_t refusal(ose::SIGNAL* reply, size_t need) {
  uint32_t st = get8(reply, kStatus);
  return st ? st : lcm::fits(reply, need) ? 0 : kRefused;
}

}  // namespace

// ---- rule replies -----------------------------------------------------------------------

uint32_t Vipr::vipr_policyCbAdd(const PolicyCb& rec) {
  while (vipr_nextPolicyCookie == 0 || vipr_policyCbs.count(vipr_nextPolicyCookie)) ++vipr_nextPolicyCookie;
  const uint32_t cookie = vipr_nextPolicyCookie++;
  vipr_policyCbs[cookie] = rec;
  return cookie;
}

void Vipr::vipr_policyCbDrop(uint32_t cookie) { vipr_policyCbs.erase(cookie); }

namespace {
// The record leaves the set before its callback runs, which may register others.
void runCb(Vipr& r, Vipr::Map<uint32_t, Vipr::PolicyCb>::iterator it, uint32_t handle, uint32_t value) {
  Vipr::PolicyCb rec = it->second;
  r.vipr_policyCbs.erase(it);
  if (rec.cb) rec.cb(&r, rec.arg, handle, value);
}
}  // namespace

void Vipr::handle_hal_policyAddRsp(ose::SIGNAL* reply) {
  if (!lcm::fits(reply, kCookie + 4)) return;
  const uint32_t cookie = get32(reply, kCookie);
  if (cookie == 0) {
    vdl_halPolicyAddRsp(*this, reply);
    return;
  }
  // The cookie is a key of the set, never an address: one not pending is only logged.
  auto it = vipr_policyCbs.find(cookie);
  if (it == vipr_policyCbs.end()) {
    LOGEVT(7, "%s Mismatched policy add response %0x", ifName, cookie);
    return;
  }
  const uint32_t refused = refusal(reply, kAddSize);
  runCb(*this, it, refused ? 0 : get32(reply, kAddHandle), refused);
}

void Vipr::handle_hal_policyRmRsp(ose::SIGNAL* reply) {
  if (!lcm::fits(reply, kCookie + 4)) return;
  const uint32_t cookie = get32(reply, kCookie);
  if (cookie == 0) {
    vdl_halPolicyRmRsp(*this, reply);
    return;
  }
  auto it = vipr_policyCbs.find(cookie);
  if (it == vipr_policyCbs.end()) return;
  const uint32_t refused = refusal(reply, kRmSize);
  runCb(*this, it, refused ? 0 : get32(reply, kRmHandle), refused ? refused : get32(reply, kRmValue));
}

// ---- the download and its statistics -----------------------------------------------------

namespace {

// The end of the running download's bracket gives the tag the statistics
// report it by; a bracket the agent refused to end is a failed download.
void aclDownloadRsp(Vipr& r, ose::SIGNAL* reply) {
  vipr::acl::AclDownload& dl = r.aclDl;
  const bool end = get8(reply, kDlStart) == 0;
  // Only the running download's bracket is its own: a late reply to an
  // ended one would lend the next its tag.
  const bool current = dl.aclDownloading && r.aclTable && get32(reply, kCookie) == r.aclTable->aclBracket;
  if (get8(reply, kStatus) != 0) {
    vipr_raise(r.logLevel, vipr_evt_bad_download_rsp);
    // Refused at its start, nothing is held; at its end, what was held is lost.
    if (current) r.vipr_aclFail(end);
    return;
  }
  if (!end || !current) return;
  dl.aclDownloadTag = get32(reply, kDlId);
  vipr_raise(r.logLevel, vipr_evt_download_rsp, dl.aclDownloadTag);
  if (halapi_policy_get_stats(r.vipr_policyPid) != 0) vipr_raise(r.logLevel, vipr_evt_bad_policy_get_stats);
}

// The statistics: the download is done when the agent applied its tag and
// nothing of it is still out (a binding that waited may have gone on after
// the bracket's end), failed when the agent failed it.
void aclStatsRsp(Vipr& r, ose::SIGNAL* reply) {
  vipr::acl::AclDownload& dl = r.aclDl;
  if (!dl.aclDownloading || dl.aclDownloadTag == 0) return;
  const uint32_t tag = dl.aclDownloadTag;
  if (tag <= get32(reply, kStatsDone) && dl.aclOutstanding == 0 && !dl.aclBracketOpen) {
    dl.aclDownloadTag = 0;
    vipr_raise(r.logLevel, vipr_evt_policy_download_done, tag);
    r.vipr_aclAnswerHeld(true);
  } else if (tag <= get32(reply, kStatsFailed)) {
    dl.aclDownloadTag = 0;
    vipr_raise(r.logLevel, vipr_evt_policy_download_failed, tag);
    r.vipr_aclFail(true);
  } else {
    vipr_raise(r.logLevel, vipr_evt_policy_query_stats_rsp, tag);
  }
}

}  // namespace

void Vipr::handle_hal_policyDownloadRsp(ose::SIGNAL* reply) {
  if (lcm::fits(reply, kDlSize)) aclDownloadRsp(*this, reply);
}

void Vipr::handle_hal_policyQueryStatsRsp(ose::SIGNAL* reply) {
  if (!lcm::fits(reply, kStatsSize)) return;
  if (get8(reply, kStatus) != 0) {
    vipr_raise(logLevel, vipr_evt_bad_policy_get_stats_rsp);
    return;
  }
  aclStatsRsp(*this, reply);
}

// ---- the agent gone ---------------------------------------------------------------------

void Vipr::vipr_policyGone() {
  vipr_policyPid = 0;
  LOGEVT(6, "%s policy service gone", ifName);
  vipr::acl::forgetAgent(*this);
  vipr_aclFail(true);
  // No reply will come for the records left: each callback learns it once.
  Map<uint32_t, PolicyCb> left;
  left.swap(vipr_policyCbs);
  for (auto it = left.begin(); it != left.end(); it = left.erase(it))
    if (it->second.cb) it->second.cb(this, it->second.arg, 0, kRefused);
}

// ---- the held request's answer, and the end of a failed download ----------------------------

namespace {

em_Lib* libOf(Vipr& r) { return reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(r.agent)); }

}  // namespace

smf_err Vipr::vipr_aclPushHeld(const char* text, smf_err err) {
  em_Lib* lib = libOf(*this);
  if (!aclDl.aclPushPid || !lib) return SMF_OK;
  const smf_err rc = em_appPushMessage(lib, aclDl.aclPushPid, text, err, 0);
  // The session whose user interrupted the command takes nothing more: the
  // download ends failed rather than run on for nobody.
  if (rc == kInterrupted) {
    aclDl.aclPushPid = 0;
    vipr_aclFail();
  }
  return rc;
}

void Vipr::vipr_aclAnswerHeld(bool ok) {
  vipr::acl::AclDownload& dl = aclDl;
  const smf_err code = ok ? SMF_OK : kHalFailure;
  em_Lib* lib = libOf(*this);
  if (dl.aclPushPid && lib) em_appPushMessage(lib, dl.aclPushPid, "\n", code, 0);
  smf_Signal_t* rqst = dl.aclPendingRqst;
  dl.aclPendingRqst = nullptr;
  if (rqst && dl.whichRqst == vipr::acl::kRqstIfAdd && ipIfAdd) {
    ipIfAdd->fresh();
    ipIfAdd->loLayer = static_cast<int>(dl.aclRqstIfIndex);
    ipIfAdd->setPresent(ipIfAddBaseTable::f_loLayer);
    if (!ok) ipIfAdd->setMessage(kIfAddHalFailure);
    else if (vipr_rmIfAclMsg) ipIfAdd->setMessage(vipr_rmIfAclMsg);
    ipIfAdd->sendResponse(&rqst, code, 0);
    ipIfAdd->fresh();
  } else if (rqst && dl.whichRqst > vipr::acl::kRqstNone && dl.whichRqst < vipr::acl::kRqstIfAdd &&
             vipr_aclAnswers[dl.whichRqst]) {
    vipr_aclAnswers[dl.whichRqst](*this, &rqst, ok);
  }
  if (rqst) smf_free_buf(&rqst);
  const bool held = dl.whichRqst == vipr::acl::kRqstIfAcl;
  dl.aclDownloading = false;
  dl.aclOutstanding = 0;
  dl.aclPushPid = 0;
  dl.whichRqst = vipr::acl::kRqstNone;
  dl.aclAdded.clear();
  if (held) l_restoreRecvSel();
}

void Vipr::vipr_aclFail(bool lost) {
  vipr::acl::AclDownload& dl = aclDl;
  if (dl.aclFailing) return;
  if (!dl.aclDownloading && !dl.aclPendingRqst && dl.aclOutstanding == 0 && !dl.aclBracketOpen) return;
  dl.aclFailing = true;
  LOGEVT(6, "%s ACL download failed", ifName);
  // The agent applies what it holds, and the lists then say what that is.
  if (dl.aclBracketOpen && aclTable) aclTable->aclDownloadToHalDone();
  dl.aclBracketOpen = false;
  vipr::acl::repairAfterFailure(*this, lost);
  // A modification's replacement never put in place: the rule stays as it was.
  delete dl.aclNewRule;
  dl.aclNewRule = nullptr;
  vipr_aclAnswerHeld(false);
  const uint32_t failures = dl.aclFailures + 1;
  dl = vipr::acl::AclDownload{};
  dl.aclFailures = failures;
  l_restoreRecvSel();
}
