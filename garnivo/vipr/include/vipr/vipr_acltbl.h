// The ACL table of a virtual router: its lists by name, the download
// bracket to the policy service and the one-second download timer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "embmgt/smf_signal.h"
#include "ose/ose.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_ping.h"

class Vipr;

namespace vipr::acl {

// A list row as the table's create, modify and remove handlers take it,
// and what they answer back onto it.
struct AclCfgRequest {
  std::string name;  // "" without one
  bool hasDescr = false;
  std::string descr;
  bool hasMode = false;
  bool mode = true;
  // Answers.
  bool nameInError = false, descrInError = false;
  enum Message : uint8_t { NoMessage = 0, TooManyAcls = 1, DownloadInProgress = 2 } message = NoMessage;
};

class AclTbl {
 public:
  // Sorted by strcmp of the names.
  using Lists = std::list<std::unique_ptr<Acl>>;
  static constexpr uint32_t kMaxExplicit = 4;
  static constexpr uint32_t kTimerMs = 1000;
  // Statistics polls after a download's end before an agent that never
  // reports it applied counts as gone silent, and the download as failed.
  static constexpr uint32_t kSilentPolls = 30;

  explicit AclTbl(Vipr& r);
  ~AclTbl();
  AclTbl(const AclTbl&) = delete;
  AclTbl& operator=(const AclTbl&) = delete;

  // True on the list of that name; false with `it` on the first list of a
  // greater name (or the end).
  bool findAcl(const char* name, Lists::iterator& it);
  Acl* getAcl(const char* name);
  // The first list of a name greater than `name` ("" gives the first).
  Acl* nextAcl(const char* name);
  // 0, 0x30000 name taken, 0x50000 not created; no limit.
  uint32_t addAcl(const char* name, const char* descr, bool mode);
  // 0x20000 none, 0x50000 active, else destroyed: 0.
  uint32_t delAcl(const char* name);
  // The management rows' work (smf_err values: 0, 3 held, 35, 37, 38, 41, 42).
  smf_err addAcl(AclCfgRequest& rq);
  smf_err setAcl(AclCfgRequest& rq);
  smf_err delAcl(AclCfgRequest& rq);

  void aclDownloadToHalStart();
  void aclDownloadToHalDone();
  // The timer 0xF1B: true when kept (re-armed), false when the caller frees it.
  bool aclTimerExpired(ose::SIGNAL* sig);

  Vipr& myVipr;
  Lists acls;
  uint8_t aclCount = 0;
  // One timer whatever the number of download ends: each end restarts it.
  vipr::ping::RunTimer aclTimer;
  // Polls since the last download end.
  uint32_t aclPolls = 0;
  // The handle of the last bracket, carried by both of its requests.
  uint32_t aclBracket = 0;
};

}  // namespace vipr::acl
