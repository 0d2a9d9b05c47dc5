// The ACL table of a virtual router: its lists by name, the download
// bracket to the policy service and the one-second download timer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "embmgt/smf_signal.h"
#include "ose/ose.h"
#include "vipr/vipr_acllist.h"

class Vipr;
class ip_acl_cfgTable;

namespace vipr::acl {

class AclTbl {
 public:
  // Sorted by strcmp of the names.
  using Lists = std::list<std::unique_ptr<Acl>>;
  static constexpr uint32_t kMaxExplicit = 4;

  explicit AclTbl(Vipr& r);
  ~AclTbl();
  AclTbl(const AclTbl&) = delete;
  AclTbl& operator=(const AclTbl&) = delete;

  bool findAcl(const char* name, Lists::iterator& it);
  Acl* getAcl(const char* name);
  Acl* nextAcl(const char* name);
  // 0, 0x30000 name taken, 0x50000 not created; no limit.
  uint32_t addAcl(const char* name, const char* descr, bool mode);
  // 0x20000 none, 0x50000 active, else destroyed: 0.
  uint32_t delAcl(const char* name);
  // The management rows' work.
  smf_err addAcl(ip_acl_cfgTable& row);
  smf_err setAcl(ip_acl_cfgTable& row);
  smf_err delAcl(ip_acl_cfgTable& row);

  void aclDownloadToHalStart();
  void aclDownloadToHalDone();
  // The timer 0xF1B: true when kept (re-armed).
  bool aclTimerExpired(ose::SIGNAL* sig);

  Vipr& myVipr;
  Lists acls;
  uint8_t aclCount = 0;
  uint8_t aclTimer[16] = {};
};

}  // namespace vipr::acl
