// An IP access-control list of a virtual router: its rules in index order
// ending in the implicit deny-everything rule 4096, and its bindings to
// interfaces and directions. In-band bindings are enforced by the policy
// service through the router's download; management bindings in software.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "embmgt/smf_signal.h"
#include "vipr/vipr_acldl.h"
#include "vipr/vipr_aclrule.h"

class Vipr;
class ViprDnlink;
class em_Table;
struct ViprIp;

namespace vipr::acl {

class AclTbl;

// One binding of a list to an interface and direction.
struct AclIf {
  enum State : uint32_t { kActive = 1, kInactive = 2, kDisabled = 3, kPending = 4 };
  bool inbound = false;
  ViprDnlink* dnlink = nullptr;
  uint32_t state = kInactive;
  Acl* newAcl = nullptr;  // bound in this one's place once its rules are out
};

// A rule operation's request: the rule row and the list-level fields the
// management table reads and writes.
struct RuleRequest {
  RuleRow row;
  uint32_t index = 0;
  bool hasDescr = false;
  std::string descr;
  bool indexInError = false;
  enum Message : uint32_t { NoMessage, TooManyRules, DownloadInProgress } message = NoMessage;
  std::string summary;  // set on success
  // The table object handling the request, which the router takes the
  // request over from when a download starts.
  em_Table* table = nullptr;
};

class Acl {
 public:
  // Rules by index; 4096 always present and last.
  using Rules = std::map<uint32_t, std::unique_ptr<AclRule>>;
  using Bindings = std::list<AclIf>;
  static constexpr uint32_t kMaxRules = 256;

  Acl(AclTbl& tbl, const char* name, const char* descr, bool mode);
  ~Acl();
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;

  void setDescr(const char* descr);
  // 0, or 3 when in-band bindings download (answered at the download's
  // end); 36 when that download could not start.
  smf_err setMode(bool enable);
  uint32_t getState() const;
  uint32_t getState(const ViprDnlink* intf, bool inbound) const;
  bool activeMgmtIf() const;

  // Rule operations (answers as smf_err values: 0, 3 held, 35, 37, 38, 41, 42).
  // A change that would reach the policy service while any download runs
  // (an in-band binding active or being downloaded) answers 42. On a list
  // with an active in-band binding, a change that reaches the service
  // starts the router's rule download with the request held (3):
  // aclRuleIndex the rule, aclCurIf/aclCurInbound the first active in-band
  // binding, aclNextRule the index of the first rule the passes handle (the
  // rule after an inserted one, the modified rule itself, 0 for a
  // deletion), aclNewRule a modification's replacement. A change made at
  // once on a list none of whose rules are installed leaves none pending.
  uint32_t addRule(RuleRequest& rq);
  uint32_t setRule(RuleRequest& rq);
  uint32_t delRule(RuleRequest& rq);
  // Take the rule out (or put the replacement in, owning it) and work out
  // again which rules the change shadows or frees: a rule no longer
  // shadowed gets pending 1.
  void completeRuleDeletion(uint32_t index);
  void completeRuleModify(uint32_t index, AclRule* replacement);

  // Bindings: 0, 3 held, 36.
  uint32_t addIf(ViprDnlink* intf, bool inbound);
  uint32_t remIf(ViprDnlink* intf, bool inbound, Acl* replacement);
  // The interface's binding when it joins (leaves) the hardware: an
  // enabled list activates it, a disabled one leaves it in 3; the state.
  uint32_t activate(ViprDnlink* intf, bool inbound, uint32_t startIndex);
  void deactivate(ViprDnlink* intf, bool inbound, uint32_t startIndex);
  // Every binding enabled (disabled): the in-band bindings it touched.
  uint32_t activate();
  uint32_t deactivate();

  // Status rows, through the table adapters.
  smf_err getStatus(uint32_t& state, std::string& ifs) const;
  // Hits of the binding (false when it does not exist: 37).
  bool getIfAclStatus(const ViprDnlink* intf, bool inbound, uint64_t& hits, bool& hitsSet, uint32_t& state);
  bool getIfAclRuleStatus(const ViprDnlink* intf, bool inbound, uint32_t index, uint64_t& hits, bool& hitsSet);
  // Stores the list as a configuration row (37 without the table, 41).
  smf_err save();

  AclRule* findRule(uint32_t index) const;
  // The first configured rule above `index` (never 4096), or none.
  AclRule* nextRule(uint32_t index) const;
  AclRule* getRule(uint32_t index) const { return findRule(index); }
  AclIf* findIf(const ViprDnlink* intf, bool inbound);
  // A binding of the list to a management interface: filtered in software.
  static bool onMgmt(const AclIf& b);
  bool hasInBand() const;

  // The software filter of a management interface: the first unshadowed
  // rule in index order that the packet (its lengths checked) meets, the
  // implicit last rule when no other does; that rule's software hit in the
  // direction is counted. A packet that cannot be read meets only the last.
  const AclRule& softFilter(const ViprIp* ip, bool inbound);

  // ---- the download of the list's bindings and rules ----
  uint32_t activate(AclIf& binding, uint32_t startIndex);
  uint32_t activateNoHal(AclIf& binding);
  void deactivate(AclIf& binding, uint32_t startIndex);
  int checkIntfPending(ViprDnlink* intf, bool inbound, bool adding);
  smf_err addModifyRuleDownload(bool first);
  smf_err delRuleDownload(bool first);
  void activatePendingRules(bool first);
  void activateRule(Rules::iterator rule);
  smf_err activateRuleDownload(bool first);
  void tempDeleteRules(AclCompletion handler);
  smf_err downloadRules(AclCompletion handler);
  bool isMoreToDownload() const;

  Vipr& router() const;

  std::string name;
  bool deleting = false;
  bool mode = true;
  AclTbl& aclTbl;
  std::string descr;
  bool hasDescr = false;
  uint16_t ruleCount = 0;
  Rules rules;
  Bindings aclIfs;
  uint32_t queuedOutOp = 0;
};

}  // namespace vipr::acl
