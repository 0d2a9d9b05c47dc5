// The interface-ACL table of the router: a row binds an ACL, by its name, to
// an IP interface (by its lower interface) in one direction. The handlers
// find the interface and leave the binding to it; a binding the policy
// service must take is answered when its download ends.
#pragma once

#include "ip_acl_vext.h"
#include "vipr/vipr_tables.h"

// The table's messages.
enum : uint8_t {
  IFACL_SET = 1,
  IFACL_MGMT = 2,
  IFACL_BAD_INTF = 3,
  IFACL_NO_IF = 4,
  IFACL_DOWNLOAD_IN_PROGRESS = 5,
  IFACL_HAL_FAILURE = 6,
};
// The directions of IpIfAclDir.
enum : int { IFACL_IN = 1, IFACL_OUT = 2 };

class ip_if_acl_cfgTable : public ViprTable<ip_if_acl_cfgBaseTable> {
 public:
  using ViprTable::ViprTable;

  // Answers a binding that waited for the policy service: the keys again
  // from the request, and on failure the HAL_FAILURE message with 36.
  static void answerPending(Vipr& router, smf_Signal_t** rqst, bool ok);

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  ViprDnlink* boundIf();
  // A direction other than in and out is refused, marked in error.
  bool badDir();
};
