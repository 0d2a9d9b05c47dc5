// The access-control list tables of a virtual router: the lists, their
// rules and the bindings of lists to IP interfaces per direction, and the
// status of each with its hits. The handlers find the list, rule or
// interface and leave the work to it; a request the policy service must
// take first is held by the router's download and answered through the
// table of its kind when the download ends.
#pragma once

#include <cstdint>
#include <string>

#include "ip_acl_vext.h"
#include "vipr/vipr_tables.h"

namespace vipr::acl {
class Acl;
class AclRule;
struct AclCfgRequest;
struct RuleRequest;
}  // namespace vipr::acl

// The messages of ip_acl_rule_cfg.
enum : uint8_t {
  ACLRULE_TOO_MANY = 1,
  ACLRULE_PROTO_NO_MODIFY = 2,
  ACLRULE_DOWNLOAD_IN_PROGRESS = 3,
  ACLRULE_HAL_FAILURE = 4,
  ACLRULE_MASKED = 5,
  ACLRULE_MASKS = 6,
  ACLRULE_BAD_NEXT_HOP = 7,
  ACLRULE_NEXT_HOP_NOT_APPLY = 8,
};
// The messages of ip_acl_cfg.
enum : uint8_t { ACLCFG_TOO_MANY = 1, ACLCFG_DOWNLOAD_IN_PROGRESS = 2, ACLCFG_HAL_FAILURE = 3 };
// The messages of ip_if_acl_cfg.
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

// ---- configuration ------------------------------------------------------------------------

class ip_acl_rule_cfgTable : public ViprTable<ip_acl_rule_cfgBaseTable> {
 public:
  using ViprTable::ViprTable;

  // The row as the list's rule operations take it, and what they answered
  // (fields in error, message, summary, defaults) back onto the row.
  void toRequest(vipr::acl::RuleRequest& rq);
  void fromRequest(const vipr::acl::RuleRequest& rq);
  // Answers a rule request the download held: list and index again from
  // the request and the rule's summary; failed, 36 with HAL_FAILURE.
  static void answerPending(Vipr& router, smf_Signal_t** rqst, bool ok);

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  vipr::acl::Acl* list();
};

class ip_acl_cfgTable : public ViprTable<ip_acl_cfgBaseTable> {
 public:
  using ViprTable::ViprTable;

  // The list's name as the row carries it; "" without one.
  const char* name() const { return IpAclName.named() ? IpAclName.name() : ""; }
  // Answers a list request the download held; failed, 36 with HAL_FAILURE.
  static void answerPending(Vipr& router, smf_Signal_t** rqst, bool ok);

 protected:
  vipr::acl::AclCfgRequest toRequest() const;
  // The table's answer e with the request's marks and message on the row.
  smf_err answer(const vipr::acl::AclCfgRequest& rq, smf_err e);

  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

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

// ---- status -------------------------------------------------------------------------------

class ip_acl_rule_statusTable : public ViprTable<ip_acl_rule_statusBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err fill(Vipr& r, const vipr::acl::Acl& list, vipr::acl::AclRule& rule);
};

class ip_acl_statusTable : public ViprTable<ip_acl_statusBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err fill(const vipr::acl::Acl& list);
};

class ip_if_acl_statusTable : public ViprTable<ip_if_acl_statusBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err fill(ViprDnlink& intf, bool inbound);
};

class ip_if_acl_rule_statusTable : public ViprTable<ip_if_acl_rule_statusBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err fill(ViprDnlink& intf, bool inbound, uint32_t index);
};

// The router's table objects.
struct ViprAclTables {
  ip_acl_rule_cfgTable* ruleCfg = nullptr;
  ip_acl_rule_statusTable* ruleStatus = nullptr;
  ip_acl_cfgTable* cfg = nullptr;
  ip_acl_statusTable* status = nullptr;
  ip_if_acl_cfgTable* ifCfg = nullptr;
  ip_if_acl_statusTable* ifStatus = nullptr;
  ip_if_acl_rule_statusTable* ifRuleStatus = nullptr;
};

// ---- stored rows the list and rule code writes --------------------------------------------

// Stores list `name` as an ip_acl_cfg row (its description when it has
// one): 37 without the table, 41 when the row cannot be made, else the
// create's answer.
smf_err aclTables_saveList(Vipr& r, const char* name, bool mode, const std::string* descr);
// Deletes the stored ip_acl_rule_cfg row of rule `index` of list `name`: 37
// without the table, else the remove's answer.
smf_err aclTables_unsaveRule(Vipr& r, const char* name, uint32_t index);
