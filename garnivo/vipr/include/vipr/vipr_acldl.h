// The router's ACL download state: what the one download of its lists to
// the policy service is doing, the management request it holds, and the
// completion data of each policy request.
#pragma once

#include <cstdint>
#include <vector>

#include "embmgt/smf_signal.h"
#include "ose/ose.h"

class Vipr;
class ViprDnlink;

namespace vipr::acl {

class Acl;
class AclRule;

// The kinds of held request.
enum AclRqstKind : uint32_t { kRqstNone = 0, kRqstRule = 1, kRqstAcl = 2, kRqstIfAcl = 3, kRqstIfAdd = 4 };

struct AclDownload {
  uint32_t whichRqst = kRqstNone;
  bool aclDownloading = false;
  uint32_t aclOutstanding = 0;
  bool aclRemovePhase = false;
  ViprDnlink* aclCurIf = nullptr;
  bool aclCurInbound = false;
  uint32_t aclNextRule = 0;
  uint32_t aclRuleIndex = 0;
  smf_Signal_t* aclPendingRqst = nullptr;
  AclRule* aclNewRule = nullptr;
  uint32_t aclDownloadTag = 0;
  ose::PROCESS aclPushPid = 0;
  uint32_t aclRqstIfIndex = 0;
  Acl* aclRqstAcl = nullptr;
  ViprDnlink* aclRqstIf = nullptr;
  // The bracket is open: set by AclTbl::aclDownloadToHalStart, cleared by
  // aclDownloadToHalDone, so that a download that fails closes it once.
  bool aclBracketOpen = false;
  // Every add this download had answered, and whether the bracket held it:
  // a download the agent fails loses the held ones.
  struct Added {
    AclRule* rule;
    ViprDnlink* intf;
    bool inbound;
    bool held;
  };
  std::vector<Added> aclAdded;
  bool aclFailing = false;  // the failed download's end is running
  uint32_t aclFailures = 0;  // downloads ended failed, kept across downloads
};

// The key of an interface in a rule's installed and saved-count maps.
uint32_t ifKey(const ViprDnlink* intf);
// True when a completion's (a, b) are a refusal: the request was not done
// (a failure status, or the agent gone).
inline bool refused(uint32_t a) { return a == 0; }

// The data each policy request carries to its completion handler, which
// releases it.
struct AclIntfCBData {
  AclRule* rule = nullptr;
  ViprDnlink* intf = nullptr;
  bool inbound = false;
};

// A completion handler: for an add, a = the new rule's handle, b = 0; for a
// removal, a = the removed handle, b = its hit count.
using AclCompletion = void (*)(Vipr* router, void* data, uint32_t a, uint32_t b);

// A handler's completion data, released.
AclIntfCBData takeData(void* arg);

// Binding downloads.
void aclAddIntfCB(Vipr* router, void* data, uint32_t a, uint32_t b);
void aclDelIntfCB(Vipr* router, void* data, uint32_t a, uint32_t b);
// Rule downloads.
void aclAddRuleCB(Vipr* router, void* data, uint32_t a, uint32_t b);
void aclDelMultipleRuleCB(Vipr* router, void* data, uint32_t a, uint32_t b);
void aclDelSingleRuleCB(Vipr* router, void* data, uint32_t a, uint32_t b);
void activateRulesAddCB(Vipr* router, void* data, uint32_t a, uint32_t b);
void activateRulesDeleteCB(Vipr* router, void* data, uint32_t a, uint32_t b);

// Records an added rule's handle on its interface (and starts a fresh rule
// at 0 hits); `text` gets the direction's name for the event.
void setupHalInfo(AclIntfCBData* data, ViprDnlink* intf, uint32_t handle, Vipr* router, char* text, uint32_t size);
// Forgets a removed rule's handle, keeping its count when the removal asked to.
void restoreHalPolicyCounters(AclIntfCBData* data, uint32_t count);

// The lists' side of a download that failed: the requests still out no
// longer drive a download (an add answered late is taken out again), the
// held adds the agent lost (`lost`) are forgotten, and every binding the
// download added to or left pending is inactive with its rules taken out.
void repairAfterFailure(Vipr& router, bool lost);
// The policy agent is gone: no rule is installed anywhere any more, and no
// in-band binding is active.
void forgetAgent(Vipr& router);

}  // namespace vipr::acl
