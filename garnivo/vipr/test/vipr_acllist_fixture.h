// The list tests' router: a management interface and two in-band ones, the
// lists of its ACL table made from rule rows, and the jobs run in its process.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "embmgt/smf_signal.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr_gated_router.h"

namespace {

using namespace vipr::acl;
using vipr::acl::Acl;
using vipr::acl::AclRule;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kActive = AclIf::kActive, kInactive = AclIf::kInactive, kDisabled = AclIf::kDisabled,
                   kPending = AclIf::kPending;

using RowEdit = std::function<void(RuleRow&)>;
template <typename T>
RowEdit field(RuleRow::Field f, T RuleRow::*m, T v) {
  return [=](RuleRow& r) {
    r.*m = v;
    r.mark(f);
  };
}
inline RowEdit proto(uint32_t p) { return field(RuleRow::Proto, &RuleRow::proto, p); }
inline RowEdit tcpDst(uint32_t port) { return field(RuleRow::TcpDstPort, &RuleRow::tcpDstPort, port); }
inline RowEdit src(const char* text) { return field(RuleRow::SrcAddrs, &RuleRow::srcAddrs, std::string(text)); }
inline RowEdit deny() { return field(RuleRow::Action, &RuleRow::action, uint32_t{kRowDeny}); }

// The protocol a modify row carries: the rule's own.
inline uint32_t ownProto(const PolicyRule& r) {
  return r.matchKind == kMatchTcp ? 6 : r.matchKind == kMatchUdp ? 17 : r.protoLow;
}

inline RuleRequest request(uint32_t index, const std::vector<RowEdit>& edits = {}) {
  RuleRequest rq;
  rq.index = index;
  for (const RowEdit& e : edits) e(rq.row);
  return rq;
}

// A rule of a case: its index and its row.
struct Spec {
  uint32_t index;
  std::vector<RowEdit> row;
};

// A router with a management interface and two in-band ones, and the lists
// of its ACL table; the jobs run in its process.
struct ListRouter : viprtest::GatedRouterBase {
  ViprDnlink *mgmt = nullptr, *if1 = nullptr, *if2 = nullptr;
  ListRouter() {
    run([this](Vipr& r) {
      mgmt = addIf(r, 1, {}, true, lii_make(lid_make(LT_ETHMGMT, 1), 0));
      if1 = addIf(r, 2, {}, true, vlan(2));
      if2 = addIf(r, 3, {}, true, vlan(3));
    });
  }
  ~ListRouter() {
    // Bindings made by hand go before the lists.
    run([](Vipr& r) {
      r.aclDl.aclDownloading = false;
      for (auto& l : r.aclTable->acls) l->aclIfs.clear();
      for (ViprDnlink* d = r.firstIf(); d; d = r.nextIf(d)) d->vdl_inAcl = d->vdl_outAcl = nullptr;
    });
  }
  void run(const Job& job) { ASSERT_TRUE(runJob(job)); }
  static Acl& list(Vipr& r, const char* name, bool mode = true, const std::vector<Spec>& rules = {}) {
    EXPECT_EQ(r.aclTable->addAcl(name, nullptr, mode), 0u) << name;
    Acl& acl = *r.aclTable->getAcl(name);
    for (const Spec& s : rules) {
      RuleRequest rq = request(s.index, s.row);
      EXPECT_EQ(acl.addRule(rq), SMF_OK) << s.index;
    }
    return acl;
  }
};

inline std::vector<uint32_t> indexes(const Acl& acl) {
  std::vector<uint32_t> out;
  for (const auto& [index, rule] : acl.rules) out.push_back(index);
  return out;
}

}  // namespace
