// The access-control list as tables: what a new list holds, the rule
// operations' refusals and answers, the rule order and its walk, which rules
// shadow which and what their deletion or modification frees, the refusals
// while another list downloads, the bindings and the list's state, and the
// software hits of a list on a management interface.
#include "vipr/vipr_acllist.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "embmgt/smf_signal.h"
#include "peers/hal_agent.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_pdu.h"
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
RowEdit proto(uint32_t p) { return field(RuleRow::Proto, &RuleRow::proto, p); }
RowEdit tcpDst(uint32_t port) { return field(RuleRow::TcpDstPort, &RuleRow::tcpDstPort, port); }
RowEdit src(const char* text) { return field(RuleRow::SrcAddrs, &RuleRow::srcAddrs, std::string(text)); }
RowEdit deny() { return field(RuleRow::Action, &RuleRow::action, uint32_t{kRowDeny}); }

// The protocol a modify row carries: the rule's own.
uint32_t ownProto(const PolicyRule& r) {
  return r.matchKind == kMatchTcp ? 6 : r.matchKind == kMatchUdp ? 17 : r.protoLow;
}

RuleRequest request(uint32_t index, const std::vector<RowEdit>& edits = {}) {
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
// What a rule's shadow fields read.
struct Shadow {
  uint32_t by, pending;
  bool operator==(const Shadow&) const = default;
};
void PrintTo(const Shadow& s, std::ostream* os) { *os << "by " << s.by << " pending " << s.pending; }
using Shadows = std::map<uint32_t, Shadow>;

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

std::vector<uint32_t> indexes(const Acl& acl) {
  std::vector<uint32_t> out;
  for (const auto& [index, rule] : acl.rules) out.push_back(index);
  return out;
}
using ShadowedBy = std::map<uint32_t, uint32_t>;
ShadowedBy shadowedBy(const Acl& acl) {
  ShadowedBy out;
  for (const auto& [index, rule] : acl.rules) out[index] = rule->shadowedBy;
  return out;
}
// Rules marked for an installation or removal pass.
size_t pendingRules(const Acl& acl) {
  size_t n = 0;
  for (const auto& [index, rule] : acl.rules) n += rule->pending != 0;
  return n;
}
Shadows shadows(const Acl& acl) {
  Shadows out;
  for (const auto& [index, rule] : acl.rules) out[index] = {rule->shadowedBy, rule->pending};
  return out;
}

TEST(ViprAclList, ANewListHoldsOnlyItsImplicitRule) {
  const struct {
    bool mode;
    const char* descr;
    uint32_t state;
  } cases[] = {{true, nullptr, kInactive}, {false, "web servers", kDisabled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ListRouter v;
    v.run([&](Vipr& r) {
      ASSERT_EQ(r.aclTable->addAcl("web", c.descr, c.mode), 0u);
      Acl& acl = *r.aclTable->getAcl("web");
      EXPECT_EQ(indexes(acl), std::vector<uint32_t>{kFinalIndex});
      EXPECT_EQ(acl.ruleCount, 0u);
      EXPECT_EQ(acl.nextRule(0), nullptr);
      ASSERT_NE(acl.findRule(kFinalIndex), nullptr);
      EXPECT_EQ(acl.findRule(kFinalIndex)->summary, "web.4096 deny any ");
      EXPECT_EQ(acl.hasDescr, c.descr != nullptr);
      uint32_t state = 0;
      std::string ifs = "x";
      EXPECT_EQ(acl.getStatus(state, ifs), SMF_OK);
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(ifs, "");
    });
  }
}

// A refused rule leaves the list as it was: the answer, the field in error
// and the message say why.
TEST(ViprAclList, RefusedRuleCreatesLeaveTheListUnchanged) {
  std::vector<Spec> full;
  for (uint32_t i = 1; i <= Acl::kMaxRules; ++i) full.push_back({i * 10, {}});
  const struct {
    const char* name;
    std::vector<Spec> before;
    Spec added;
    uint32_t answer;
    bool indexInError;
    RuleRequest::Message message;
    uint32_t rowError;  // fields of the row in error
  } cases[] = {
      {"index 4096", {{10, {}}}, {kFinalIndex, {}}, SMF_ERROR, true, RuleRequest::NoMessage, 0},
      {"index past 4096", {{10, {}}}, {5000, {}}, SMF_ERROR, true, RuleRequest::NoMessage, 0},
      {"index 0", {}, {0, {}}, SMF_ERROR, true, RuleRequest::NoMessage, 0},
      {"the 257th rule", full, {5, {}}, SMF_NO_MEMORY, false, RuleRequest::TooManyRules, 0},
      {"a second rule 10", {{10, {}}}, {10, {proto(6)}}, SMF_ROW_EXISTS, false, RuleRequest::NoMessage, 0},
      {"a source the rule cannot read", {{10, {}}}, {20, {src("10.0.0.1/8")}}, SMF_ERROR, false,
       RuleRequest::NoMessage, 1u << RuleRow::SrcAddrs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListRouter v;
    v.run([&](Vipr& r) {
      Acl& acl = ListRouter::list(r, "web", true, c.before);
      const std::vector<uint32_t> before = indexes(acl);
      const uint16_t count = acl.ruleCount;
      const Shadows shadowsBefore = shadows(acl);
      RuleRequest rq = request(c.added.index, c.added.row);
      EXPECT_EQ(acl.addRule(rq), c.answer);
      EXPECT_EQ(rq.indexInError, c.indexInError);
      EXPECT_EQ(rq.message, c.message);
      EXPECT_EQ(rq.row.error, c.rowError);
      EXPECT_EQ(rq.summary, "");
      EXPECT_EQ(indexes(acl), before);
      EXPECT_EQ(acl.ruleCount, count);
      EXPECT_EQ(shadows(acl), shadowsBefore);
    });
  }
}

// Rules stand in index order with 4096 last, wherever they were added; the
// walk visits the configured rules only.
TEST(ViprAclList, RulesStandInIndexOrderAndTheWalkSkipsTheImplicitRule) {
  ListRouter v;
  v.run([](Vipr& r) {
    Acl& acl = ListRouter::list(r, "web", true, {{20, {proto(17)}}, {10, {proto(6)}}});
    RuleRequest rq = request(15, {proto(1)});
    EXPECT_EQ(acl.addRule(rq), SMF_OK);
    EXPECT_EQ(rq.summary, "web.15 permit icmp ");
    EXPECT_EQ(indexes(acl), (std::vector<uint32_t>{10, 15, 20, kFinalIndex}));
    EXPECT_EQ(acl.ruleCount, 3u);
    const struct {
      uint32_t from, next;  // 0: none
    } walk[] = {{0, 10}, {9, 10}, {10, 15}, {15, 20}, {16, 20}, {20, 0}, {4095, 0}, {kFinalIndex, 0}};
    for (const auto& w : walk) {
      const AclRule* n = acl.nextRule(w.from);
      EXPECT_EQ(n ? n->index : 0u, w.next) << "after " << w.from;
    }
    for (uint32_t index : {10u, 15u, 20u, kFinalIndex}) {
      ASSERT_NE(acl.findRule(index), nullptr) << index;
      EXPECT_EQ(acl.findRule(index)->index, index);
      EXPECT_EQ(acl.findRule(index)->acl, &acl);
    }
    EXPECT_EQ(acl.findRule(11), nullptr);
  });
}

// Which rules a new rule shadows or is shadowed by, with the row's message,
// and what deleting it frees: the marks the download's passes work by (the
// deletion as the download completes it), and on a list none of whose rules
// are in the policy service the same shadows with nothing left pending.
TEST(ViprAclList, ShadowingOfAnAddedRuleAndWhatItsDeletionFrees) {
  const std::vector<RowEdit> tcp80{proto(6), tcpDst(80)}, tcpAny{proto(6)}, udp{proto(17)};
  const struct {
    const char* name;
    std::vector<Spec> before;
    Spec added;
    ShadowedBy afterAdd;
    RuleRow::Message message;
    Shadows afterDelete;  // of the added rule
  } cases[] = {
      {"5 permitting everything shadows 10 and 20",
       {{10, tcp80}, {20, udp}},
       {5, {}},
       {{5, 0}, {10, 5}, {20, 5}, {kFinalIndex, 0}},
       RuleRow::RuleMasks,
       {{10, {0, 1}}, {20, {0, 1}}, {kFinalIndex, {0, 0}}}},
      {"what 5 shadowed and 10 covers stays shadowed by 10",
       {{10, tcpAny}, {20, tcp80}},
       {5, {}},
       {{5, 0}, {10, 5}, {20, 5}, {kFinalIndex, 0}},
       RuleRow::RuleMasks,
       {{10, {0, 1}}, {20, {10, 0}}, {kFinalIndex, {0, 0}}}},
      {"a new rule under one that covers it",
       {{10, tcpAny}},
       {20, tcp80},
       {{10, 0}, {20, 10}, {kFinalIndex, 0}},
       RuleRow::RuleMasked,
       {{10, {0, 0}}, {kFinalIndex, {0, 0}}}},
      {"a rule covering a lower one only",
       {{10, tcp80}},
       {5, tcpAny},
       {{5, 0}, {10, 5}, {kFinalIndex, 0}},
       RuleRow::RuleMasks,
       {{10, {0, 1}}, {kFinalIndex, {0, 0}}}},
      {"disjoint rules",
       {{10, udp}},
       {20, tcpAny},
       {{10, 0}, {20, 0}, {kFinalIndex, 0}},
       RuleRow::NoMessage,
       {{10, {0, 0}}, {kFinalIndex, {0, 0}}}},
      {"a deny of 10.0.0.0/8 after a narrower permit",
       {{10, {src("10.1.0.0/16")}}},
       {20, {deny(), src("10.0.0.0/8")}},
       {{10, 0}, {20, 0}, {kFinalIndex, 0}},
       RuleRow::NoMessage,
       {{10, {0, 0}}, {kFinalIndex, {0, 0}}}},
  };
  for (const auto& c : cases) {
    for (bool byDownload : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (byDownload ? ", deleted by the download" : ", deleted at once"));
      ListRouter v;
      v.run([&](Vipr& r) {
        Acl& acl = ListRouter::list(r, "web", true, c.before);
        RuleRequest rq = request(c.added.index, c.added.row);
        EXPECT_EQ(acl.addRule(rq), SMF_OK);
        EXPECT_EQ(shadowedBy(acl), c.afterAdd);
        EXPECT_EQ(pendingRules(acl), 0u);
        EXPECT_EQ(rq.row.message, c.message);
        if (byDownload) {
          acl.completeRuleDeletion(c.added.index);
          EXPECT_EQ(shadows(acl), c.afterDelete);
          return;
        }
        RuleRequest del = request(c.added.index);
        EXPECT_EQ(acl.delRule(del), SMF_OK);
        ShadowedBy by;
        for (const auto& [index, s] : c.afterDelete) by[index] = s.by;
        EXPECT_EQ(shadowedBy(acl), by);
        EXPECT_EQ(pendingRules(acl), 0u);
        EXPECT_EQ(acl.ruleCount, c.before.size());
      });
    }
  }
}

// A modification replaces the rule object, frees the rules the old rule
// shadowed and the new one does not cover, and shadows what the new covers;
// as the download completes it, the rules it frees are marked for
// installation and those it newly shadows for removal.
TEST(ViprAclList, AModifiedRuleIsReplacedAndShadowsAgain) {
  const std::vector<RowEdit> tcp80{proto(6), tcpDst(80)}, tcp22{proto(6), tcpDst(22)};
  const struct {
    const char* name;
    std::vector<Spec> before;
    Spec changed;
    Shadows after;  // as the download completes it
    std::string summary;
  } cases[] = {
      {"the shadowing rule narrowed",
       {{5, {}}, {10, tcp80}, {20, {proto(17)}}},
       {5, {src("10.0.0.0/8")}},
       {{5, {0, 0}}, {10, {0, 1}}, {20, {0, 1}}, {kFinalIndex, {0, 0}}},
       "web.5 permit any 10.0.0.0-10.255.255.255 "},
      {"a rule widened over a lower one",
       {{10, tcp22}, {20, tcp80}},
       {10, {tcpDst(0)}},
       {{10, {0, 0}}, {20, {10, 2}}, {kFinalIndex, {0, 0}}},
       "web.10 permit tcp "},
      {"a shadowed rule changed stays shadowed",
       {{5, {}}, {10, tcp80}},
       {10, {tcpDst(443)}},
       {{5, {0, 0}}, {10, {5, 0}}, {kFinalIndex, {0, 0}}},
       "web.10 permit tcp any any any https "},
  };
  for (const auto& c : cases) {
    for (bool byDownload : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (byDownload ? ", by the download" : ", at once"));
      ListRouter v;
      v.run([&](Vipr& r) {
        Acl& acl = ListRouter::list(r, "web", true, c.before);
        const AclRule* old = acl.findRule(c.changed.index);
        RuleRequest rq = request(c.changed.index, c.changed.row);
        rq.row.proto = ownProto(old->rule);
        if (byDownload) {
          PolicyRule rec = old->rule;
          ASSERT_EQ(fromModifyRow(rq.row, rec), kRowOk);
          auto* n = new AclRule("web", c.changed.index, rec, nullptr);
          n->acl = &acl;
          acl.completeRuleModify(c.changed.index, n);
          EXPECT_EQ(acl.findRule(c.changed.index), n);
          EXPECT_EQ(shadows(acl), c.after);
        } else {
          EXPECT_EQ(acl.setRule(rq), SMF_OK);
          EXPECT_EQ(rq.summary, c.summary);
          ShadowedBy by;
          for (const auto& [index, s] : c.after) by[index] = s.by;
          EXPECT_EQ(shadowedBy(acl), by);
          EXPECT_EQ(pendingRules(acl), 0u);
        }
        EXPECT_EQ(acl.findRule(c.changed.index)->summary, c.summary);
        EXPECT_EQ(acl.ruleCount, c.before.size());
        EXPECT_EQ(r.aclDl.aclNewRule, nullptr);
      });
    }
  }
}

// A modification replaces the description only when its row carries one.
TEST(ViprAclList, AModifiedRuleKeepsItsDescriptionUnlessTheRowGivesOne) {
  const struct {
    bool hasDescr;
    const char* descr;
    const char* result;
  } cases[] = {{false, "", "web servers"}, {true, "mail", "mail"}, {true, "", ""}};
  for (const auto& c : cases) {
    ListRouter v;
    v.run([&](Vipr& r) {
      Acl& acl = ListRouter::list(r, "web");
      RuleRequest add = request(10, {proto(6)});
      add.hasDescr = true;
      add.descr = "web servers";
      ASSERT_EQ(acl.addRule(add), SMF_OK);
      RuleRequest set = request(10, {tcpDst(80)});
      set.row.proto = 6;
      set.hasDescr = c.hasDescr;
      set.descr = c.descr;
      ASSERT_EQ(acl.setRule(set), SMF_OK);
      EXPECT_EQ(acl.findRule(10)->descr, c.result) << c.hasDescr << " " << c.descr;
    });
  }
}

TEST(ViprAclList, ModifyAndDeleteOfARuleThatIsNotThereAnswer37) {
  ListRouter v;
  v.run([](Vipr& r) {
    Acl& acl = ListRouter::list(r, "web", true, {{10, {}}});
    for (uint32_t index : {11u, kFinalIndex, 5000u}) {
      RuleRequest set = request(index, {src("10.0.0.0/8")}), del = request(index);
      EXPECT_EQ(acl.setRule(set), SMF_NO_SUCH_ROW) << index;
      EXPECT_EQ(acl.delRule(del), SMF_NO_SUCH_ROW) << index;
    }
    EXPECT_EQ(indexes(acl), (std::vector<uint32_t>{10, kFinalIndex}));
    EXPECT_EQ(acl.ruleCount, 1u);
  });
}

// While a download runs, a change is refused only when it would reach the
// policy service: an in-band binding of the list is active, or is being
// downloaded itself, and the rule concerned is installed there.
TEST(ViprAclList, ChangesWaitForADownloadOnlyWhenTheyReachTheHardware) {
  const uint32_t kBusy = SMF_IF_CONNECTED;
  const struct {
    const char* name;
    bool mode;
    std::vector<std::pair<bool, uint32_t>> bindings;  // {on the management interface, state}
    uint32_t add, modify, remove10, remove20;         // rule 20 is shadowed by 10
  } cases[] = {
      {"active in-band", true, {{false, kActive}}, kBusy, kBusy, kBusy, SMF_OK},
      {"in-band, its own download running", true, {{false, kPending}}, kBusy, kBusy, kBusy, SMF_OK},
      {"inactive in-band", true, {{false, kInactive}}, SMF_OK, SMF_OK, SMF_OK, SMF_OK},
      {"disabled in-band", false, {{false, kDisabled}}, SMF_OK, SMF_OK, SMF_OK, SMF_OK},
      {"active on a management interface only", true, {{true, kActive}}, SMF_OK, SMF_OK, SMF_OK, SMF_OK},
      {"active on a management interface, inactive in-band", true, {{true, kActive}, {false, kInactive}}, SMF_OK,
       SMF_OK, SMF_OK, SMF_OK},
      {"not bound", true, {}, SMF_OK, SMF_OK, SMF_OK, SMF_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListRouter v;
    v.run([&](Vipr& r) {
      Acl& acl = ListRouter::list(r, "web", c.mode, {{10, {proto(6)}}, {20, {proto(6), tcpDst(80)}}});
      for (auto [onMgmt, state] : c.bindings) acl.aclIfs.push_back(AclIf{true, onMgmt ? v.mgmt : v.if1, state, nullptr});
      r.aclDl.aclDownloading = true;
      const auto refused = [](uint32_t answer) {
        return answer == SMF_IF_CONNECTED ? RuleRequest::DownloadInProgress : RuleRequest::NoMessage;
      };
      RuleRequest add = request(30, {proto(17)});
      EXPECT_EQ(acl.addRule(add), c.add);
      EXPECT_EQ(add.message, refused(c.add));
      RuleRequest modify = request(10, {src("10.0.0.0/8")});
      modify.row.proto = 6;  // the rule's own
      EXPECT_EQ(acl.setRule(modify), c.modify);
      EXPECT_EQ(modify.message, refused(c.modify));
      RuleRequest remove20 = request(20), remove10 = request(10);
      EXPECT_EQ(acl.delRule(remove20), c.remove20);
      EXPECT_EQ(acl.delRule(remove10), c.remove10);
      EXPECT_EQ(remove10.message, refused(c.remove10));
      const bool refusedAll = c.add != SMF_OK;
      EXPECT_EQ(indexes(acl), refusedAll ? (std::vector<uint32_t>{10, kFinalIndex})
                                         : (std::vector<uint32_t>{30, kFinalIndex}));
      EXPECT_EQ(acl.ruleCount, 1u);
    });
  }
}

// The list's state from its bindings in list order.
TEST(ViprAclList, TheListsStateIsItsFirstActiveOrPendingBinding) {
  const struct {
    bool mode;
    std::vector<uint32_t> states;
    uint32_t state;
  } cases[] = {
      {true, {}, kInactive},
      {false, {}, kDisabled},
      {true, {kPending, kActive}, kPending},
      {true, {kActive, kPending}, kActive},
      {true, {kInactive, kPending}, kPending},
      {true, {kInactive, kInactive}, kInactive},
      {false, {kActive}, kDisabled},
      {false, {kDisabled, kDisabled}, kDisabled},
  };
  for (const auto& c : cases) {
    ListRouter v;
    v.run([&](Vipr& r) {
      Acl& acl = ListRouter::list(r, "web", c.mode);
      ViprDnlink* ifs[] = {v.if1, v.if2};
      for (size_t i = 0; i < c.states.size(); ++i) acl.aclIfs.push_back(AclIf{i == 0, ifs[i], c.states[i], nullptr});
      EXPECT_EQ(acl.getState(), c.state) << ::testing::PrintToString(c.states) << " mode " << c.mode;
      for (size_t i = 0; i < c.states.size(); ++i) {
        EXPECT_EQ(acl.getState(ifs[i], i == 0), c.states[i]);
        EXPECT_EQ(acl.getState(ifs[i], i != 0), kInactive);  // no binding that way
      }
    });
  }
}

// Binding twice, or unbinding what is not bound, answers 36; management
// bindings stand first and are active at once; a disabled list's bindings
// are in 3 until it is enabled.
TEST(ViprAclList, BindingsAndTheirAnswers) {
  ListRouter v;
  v.run([&](Vipr& r) {
    Acl& acl = ListRouter::list(r, "web", false);
    EXPECT_EQ(acl.addIf(v.if1, true), SMF_OK);
    EXPECT_EQ(acl.addIf(v.mgmt, true), SMF_OK);
    EXPECT_EQ(acl.addIf(v.mgmt, false), SMF_OK);
    const struct {
      ViprDnlink* intf;
      bool inbound;
      uint32_t state;
    } order[] = {{v.mgmt, false, kDisabled}, {v.mgmt, true, kDisabled}, {v.if1, true, kDisabled}};
    ASSERT_EQ(acl.aclIfs.size(), std::size(order));
    auto b = acl.aclIfs.begin();
    for (const auto& o : order) {
      EXPECT_EQ(b->dnlink, o.intf);
      EXPECT_EQ(b->inbound, o.inbound);
      EXPECT_EQ(b->state, o.state);
      ++b;
    }
    uint32_t state = 0;
    std::string ifs;
    acl.getStatus(state, ifs);
    EXPECT_EQ(state, kDisabled);
    EXPECT_EQ(ifs, "ethMgmt.0.1-out ethMgmt.0.1-in vlan.2-in ");  // by their lower interfaces' names
    // Twice, and what is not bound.
    EXPECT_EQ(acl.addIf(v.if1, true), SMF_NOT_SUPPORTED);
    EXPECT_EQ(acl.addIf(v.mgmt, false), SMF_NOT_SUPPORTED);
    EXPECT_EQ(acl.remIf(v.if1, false, nullptr), SMF_NOT_SUPPORTED);
    EXPECT_EQ(acl.remIf(v.if2, true, nullptr), SMF_NOT_SUPPORTED);
    EXPECT_EQ(acl.aclIfs.size(), 3u);
    // The disabled list's in-band binding goes at once, with the interface's list.
    v.if1->vdl_inAcl = &acl;
    EXPECT_EQ(acl.remIf(v.if1, true, nullptr), SMF_OK);
    EXPECT_EQ(v.if1->vdl_inAcl, nullptr);
    EXPECT_EQ(acl.findIf(v.if1, true), nullptr);
    // Enabled: the management bindings are active at once, nothing is held.
    EXPECT_EQ(acl.setMode(true), SMF_OK);
    EXPECT_EQ(acl.setMode(true), SMF_OK);
    EXPECT_EQ(acl.getState(v.mgmt, true), kActive);
    EXPECT_EQ(acl.getState(v.mgmt, false), kActive);
    EXPECT_EQ(acl.getState(), kActive);
    EXPECT_TRUE(acl.activeMgmtIf());
    EXPECT_EQ(r.aclDl.aclPendingRqst, nullptr);
    // And disabled again.
    EXPECT_EQ(acl.setMode(false), SMF_OK);
    EXPECT_EQ(acl.getState(v.mgmt, true), kDisabled);
    EXPECT_FALSE(acl.activeMgmtIf());
  });
}

// An IPv4 packet in a buffer as the IP layer reads it.
struct Packet {
  std::vector<uint8_t> bytes;
  ViprIp ip;
  Packet(uint32_t s, uint32_t d, uint8_t protocol, std::vector<uint8_t> payload) : bytes(20 + payload.size()) {
    bytes[0] = 0x45;
    ose::wire::put16(bytes.data(), 2, static_cast<uint16_t>(bytes.size()));
    bytes[9] = protocol;
    ose::wire::put32(bytes.data(), 12, s);
    ose::wire::put32(bytes.data(), 16, d);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 20);
    ip.hdr = bytes.data();
    ip.avail = ip.total = static_cast<uint32_t>(bytes.size());
    ip.hl = 20;
  }
};

// On a management interface a list's hits are its software counts: 0 while
// no packet was seen, then what the filter counted per rule and direction;
// unbinding a direction clears that direction's counts.
TEST(ViprAclList, ManagementBindingsCountTheirHitsInSoftware) {
  ListRouter v;
  v.run([&](Vipr& r) {
    Acl& acl = ListRouter::list(r, "mgmt", true, {{10, {proto(6), tcpDst(22)}}, {20, {proto(1)}}});
    ASSERT_EQ(acl.addIf(v.mgmt, true), SMF_OK);
    ASSERT_EQ(acl.addIf(v.mgmt, false), SMF_OK);
    uint64_t hits = 99;
    bool shown = false;
    uint32_t state = 0;
    ASSERT_TRUE(acl.getIfAclStatus(v.mgmt, true, hits, shown, state));
    EXPECT_EQ(hits, 0u);
    EXPECT_TRUE(shown);
    EXPECT_EQ(state, kActive);
    EXPECT_FALSE(acl.getIfAclStatus(v.if1, true, hits, shown, state));

    const std::vector<uint8_t> ssh{0x04, 0x00, 0x00, 22};
    const struct {
      Packet p;
      bool inbound;
      uint32_t rule;
    } packets[] = {
        {{ip(10, 1, 1, 2), ip(10, 1, 1, 1), 6, ssh}, true, 10},
        {{ip(10, 1, 1, 2), ip(10, 1, 1, 1), 6, ssh}, true, 10},
        {{ip(10, 1, 1, 2), ip(10, 1, 1, 1), 1, {8, 0}}, true, 20},
        {{ip(10, 1, 1, 2), ip(10, 1, 1, 1), 17, ssh}, true, kFinalIndex},
        {{ip(10, 1, 1, 1), ip(10, 1, 1, 2), 1, {0, 0}}, false, 20},
        {{ip(10, 1, 1, 1), ip(10, 1, 1, 2), 6, {0x04, 0x00}}, false, kFinalIndex},  // ports cut off
    };
    for (const auto& p : packets) EXPECT_EQ(acl.softFilter(&p.p.ip, p.inbound).index, p.rule);
    EXPECT_EQ(acl.softFilter(nullptr, true).index, kFinalIndex);  // unreadable
    const struct {
      uint32_t rule;
      bool inbound;
      uint64_t hits;
    } counts[] = {{10, true, 2}, {20, true, 1}, {kFinalIndex, true, 2}, {10, false, 0}, {20, false, 1},
                  {kFinalIndex, false, 1}};
    for (const auto& c : counts) {
      hits = 99;
      shown = false;
      ASSERT_TRUE(acl.getIfAclRuleStatus(v.mgmt, c.inbound, c.rule, hits, shown));
      EXPECT_EQ(hits, c.hits) << c.rule << " " << c.inbound;
      EXPECT_TRUE(shown);
    }
    EXPECT_FALSE(acl.getIfAclRuleStatus(v.mgmt, true, 15, hits, shown));
    ASSERT_TRUE(acl.getIfAclStatus(v.mgmt, true, hits, shown, state));
    EXPECT_EQ(hits, 5u);
    ASSERT_TRUE(acl.getIfAclStatus(v.mgmt, false, hits, shown, state));
    EXPECT_EQ(hits, 2u);
    // Unbound inbound: the inbound counts are gone, the outbound stay.
    EXPECT_EQ(acl.remIf(v.mgmt, true, nullptr), SMF_OK);
    for (auto& [index, rule] : acl.rules) EXPECT_EQ(rule->softHitsIn, 0u) << index;
    ASSERT_TRUE(acl.getIfAclStatus(v.mgmt, false, hits, shown, state));
    EXPECT_EQ(hits, 2u);
    // Disabled, a binding without counts shows no hits.
    EXPECT_EQ(acl.remIf(v.mgmt, false, nullptr), SMF_OK);
    acl.mode = false;
    ASSERT_EQ(acl.addIf(v.mgmt, true), SMF_OK);
    ASSERT_TRUE(acl.getIfAclStatus(v.mgmt, true, hits, shown, state));
    EXPECT_FALSE(shown);
    EXPECT_EQ(state, kDisabled);
  });
}

// ---- in-band bindings against the simulated policy agent ----------------------------------

constexpr char kPolicy[] = "HALAGENT_POLICY";
constexpr ose::SIGSELECT kAdd = 0x12E0;

// The held requests the router answered: kind and success.
std::vector<std::pair<uint32_t, bool>> gAnswers;
template <uint32_t Kind>
void recordAnswer(Vipr&, smf_Signal_t** rqst, bool ok) {
  gAnswers.emplace_back(Kind, ok);
  smf_free_buf(rqst);
}

struct AgentListRouter : ListRouter {
  Vipr* router = nullptr;  // read only between the router's steps
  AgentListRouter() {
    gAnswers.clear();
    run([this](Vipr& r) {
      router = &r;
      r.vipr_policyPid = b.hal.pid(kPolicy);
      r.vipr_aclAnswers[kRqstRule] = &recordAnswer<kRqstRule>;
      r.vipr_aclAnswers[kRqstAcl] = &recordAnswer<kRqstAcl>;
      r.vipr_aclAnswers[kRqstIfAcl] = &recordAnswer<kRqstIfAcl>;
    });
    // Every add takes a while, so that a download spans several steps.
    b.hal.delay(kAdd, 5);
  }
  // The management request the change takes over, of that kind.
  static void hold(Vipr& r, uint32_t kind, ose::SIGSELECT op) {
    r.aclDl.whichRqst = kind;
    r.aclDl.aclPendingRqst = smf_nalloc(64, op);
  }
  bool idle() const {
    const AclDownload& dl = router->aclDl;
    return !dl.aclDownloading && dl.aclOutstanding == 0 && !dl.aclPendingRqst && router->vipr_policyCbs.empty();
  }
  void waitIdle() { ASSERT_TRUE(b.k.run_until([&] { return idle(); }, 30000)); }
  size_t hwRules(const ViprDnlink* d) const { return b.hal.state().policy_table(d->lif_ifIndex, true).size(); }
  // Every unshadowed rule of the list is installed inbound on the interface.
  static bool allInstalled(const Acl& acl, const ViprDnlink* d) {
    for (const auto& [index, rule] : acl.rules)
      if (rule->shadowedBy == 0 && !rule->installedIn.count(d->lif_ifIndex)) return false;
    return true;
  }
};

// A disabled list's in-band binding waits in 3; enabling the list downloads
// its rules and answers when the agent has applied them, disabling takes
// them out again.
TEST(ViprAclListAgent, EnablingAndDisablingAListDownloadsItsInBandBindings) {
  AgentListRouter v;
  Acl* acl = nullptr;
  v.run([&](Vipr& r) {
    acl = &ListRouter::list(r, "web", false, {{10, {proto(6)}}, {20, {proto(17)}}});
    EXPECT_EQ(acl->addIf(v.if1, true), SMF_OK);
    v.if1->vdl_inAcl = acl;
    EXPECT_EQ(acl->getState(v.if1, true), kDisabled);
  });
  EXPECT_EQ(v.hwRules(v.if1), 0u);
  const struct {
    bool mode;
    uint32_t during, after;
    size_t hwRules;
  } steps[] = {{true, kPending, kActive, 3}, {false, kPending, kInactive, 0}, {true, kPending, kActive, 3}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.mode);
    const size_t answers = gAnswers.size();
    v.run([&](Vipr& r) {
      AgentListRouter::hold(r, kRqstAcl, smf::SIG_MODIFY);
      EXPECT_EQ(acl->setMode(s.mode), SMF_DEFERRED);
      EXPECT_EQ(acl->getState(v.if1, true), s.during);
    });
    v.waitIdle();
    ASSERT_EQ(gAnswers.size(), answers + 1);
    EXPECT_EQ(gAnswers.back(), std::make_pair(uint32_t{kRqstAcl}, true));
    v.run([&](Vipr&) {
      EXPECT_EQ(acl->getState(v.if1, true), s.after);
      EXPECT_EQ(acl->getState(), s.mode ? kActive : kDisabled);
    });
    EXPECT_EQ(v.hwRules(v.if1), s.hwRules);
  }
}

// A rule added while the list's own binding is being downloaded is refused,
// so that no rule is left out behind the download's position.
TEST(ViprAclListAgent, ARuleAddedDuringTheListsOwnDownloadWaitsForIt) {
  AgentListRouter v;
  std::vector<Spec> hosts;
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (uint32_t i = 1; i <= 24; ++i) t.push_back("10.0.0." + std::to_string(i));
    return t;
  }();
  for (uint32_t i = 1; i <= 24; ++i) hosts.push_back({i * 10, {src(texts[i - 1].c_str())}});
  Acl* acl = nullptr;
  v.run([&](Vipr& r) {
    acl = &ListRouter::list(r, "web", true, hosts);
    AgentListRouter::hold(r, kRqstIfAcl, smf::SIG_CREATE);
    EXPECT_EQ(acl->addIf(v.if1, true), SMF_DEFERRED);
    v.if1->vdl_inAcl = acl;
    RuleRequest rq = request(5, {deny(), src("10.0.0.99")});
    EXPECT_EQ(acl->addRule(rq), SMF_IF_CONNECTED);
    EXPECT_EQ(rq.message, RuleRequest::DownloadInProgress);
  });
  v.waitIdle();
  v.run([&](Vipr&) {
    EXPECT_EQ(acl->getState(v.if1, true), kActive);
    EXPECT_TRUE(AgentListRouter::allInstalled(*acl, v.if1));
    RuleRequest rq = request(5, {deny(), src("10.0.0.99")});
    EXPECT_EQ(acl->addRule(rq), SMF_DEFERRED);  // now it goes in with its download
  });
  v.waitIdle();
  v.run([&](Vipr&) { EXPECT_TRUE(AgentListRouter::allInstalled(*acl, v.if1)); });
  EXPECT_EQ(v.hwRules(v.if1), 26u);
}

// Rules freed while the list was installed nowhere are installed once, by
// the activation, and not again by a later rule download.
TEST(ViprAclListAgent, RulesFreedWhileTheListWasNotInstalledGoInOnce) {
  AgentListRouter v;
  Acl* acl = nullptr;
  v.run([&](Vipr& r) {
    acl = &ListRouter::list(r, "web", false, {{5, {}}, {10, {proto(6)}}, {20, {proto(17)}}});
    EXPECT_EQ(acl->addIf(v.if1, true), SMF_OK);
    v.if1->vdl_inAcl = acl;
    RuleRequest del = request(5);
    EXPECT_EQ(acl->delRule(del), SMF_OK);
    AgentListRouter::hold(r, kRqstAcl, smf::SIG_MODIFY);
    EXPECT_EQ(acl->setMode(true), SMF_DEFERRED);
  });
  v.waitIdle();
  EXPECT_EQ(v.hwRules(v.if1), 3u);  // 10, 20 and 4096
  v.run([&](Vipr& r) {
    AgentListRouter::hold(r, kRqstRule, smf::SIG_DELETE);
    RuleRequest del = request(20);
    EXPECT_EQ(acl->delRule(del), SMF_DEFERRED);
  });
  v.waitIdle();
  EXPECT_EQ(v.hwRules(v.if1), 2u);  // 10 and 4096
  EXPECT_EQ(v.b.hal.count(kAdd), 3u);
  ASSERT_FALSE(gAnswers.empty());
  EXPECT_EQ(gAnswers.back(), std::make_pair(uint32_t{kRqstRule}, true));
}

// An in-band binding's hits are what the agent counted for each installed
// rule, asked without clearing; a software count comes first, and a
// shadowed rule or a disabled list is not asked.
TEST(ViprAclListAgent, InBandHitsAreTheAgentsCountsOfTheInstalledRules) {
  constexpr ose::SIGSELECT kQueryRule = 0x12E6;
  const std::map<uint32_t, uint64_t> agentHits{{10, 5}, {20, (uint64_t{1} << 32) + 7}, {kFinalIndex, 1}};
  const struct {
    const char* name;
    uint32_t soft20, shadow20;
    bool mode, agentDies;
    uint64_t total;
    bool shown;
    uint64_t hits20;
    bool shown20;
  } cases[] = {
      {"the agent's counts", 0, 0, true, false, (uint64_t{1} << 32) + 13, true, (uint64_t{1} << 32) + 7, true},
      {"a software count first", 2, 0, true, false, 8, true, 2, true},
      {"a shadowed rule is not asked", 0, 10, true, false, 6, true, 0, false},
      {"a disabled list is not asked", 0, 0, false, false, 0, false, 0, false},
      {"the agent dies on the first query", 0, 0, true, true, 0, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentListRouter v;
    Acl* acl = nullptr;
    v.run([&](Vipr& r) {
      acl = &ListRouter::list(r, "web", true, {{10, {proto(6)}}, {20, {proto(17)}}});
      AgentListRouter::hold(r, kRqstIfAcl, smf::SIG_CREATE);
      EXPECT_EQ(acl->addIf(v.if1, true), SMF_DEFERRED);
      v.if1->vdl_inAcl = acl;
    });
    v.waitIdle();
    std::map<uint32_t, uint32_t> handles;
    v.run([&](Vipr&) {
      for (auto& [index, rule] : acl->rules) handles[index] = rule->installedIn.at(v.if1->lif_ifIndex);
      acl->findRule(20)->softHitsIn = c.soft20;
      acl->findRule(20)->shadowedBy = c.shadow20;
      acl->mode = c.mode;
    });
    for (auto [index, hits] : agentHits) v.b.hal.state().rules.at(handles.at(index)).set_hits(hits);
    if (c.agentDies) v.b.hal.die_on(kQueryRule, 1);
    v.run([&](Vipr& r) {
      uint64_t total = 99, hits20 = 99;
      bool shown = !c.shown, shown20 = !c.shown20;
      uint32_t state = 0;
      ASSERT_TRUE(acl->getIfAclStatus(v.if1, true, total, shown, state));
      EXPECT_EQ(total, c.total);
      EXPECT_EQ(shown, c.shown);
      EXPECT_EQ(state, c.agentDies ? kInactive : kActive);  // the agent gone, nothing of the list is installed
      if (c.agentDies) {
        EXPECT_EQ(r.vipr_policyPid, 0u);
        return;
      }
      ASSERT_TRUE(acl->getIfAclRuleStatus(v.if1, true, 20, hits20, shown20));
      EXPECT_EQ(hits20, c.hits20);
      EXPECT_EQ(shown20, c.shown20);
      EXPECT_FALSE(acl->getIfAclStatus(v.if1, false, total, shown, state));  // no outbound binding
      acl->findRule(20)->shadowedBy = 0;
    });
    if (c.agentDies) continue;
    for (auto [index, hits] : agentHits)  // asked without clearing
      EXPECT_EQ(v.b.hal.state().rules.at(handles.at(index)).hits(), hits) << index;
  }
}

// Deleting a list whose active in-band bindings have nothing installed
// (the agent lost them) ends every binding at once, under the walk that
// disables them.
TEST(ViprAclListAgent, DeletingAListWithNothingInstalledEndsEveryBindingAtOnce) {
  AgentListRouter v;
  v.run([&](Vipr& r) {
    Acl& acl = ListRouter::list(r, "web", true, {{10, {proto(6)}}});
    for (ViprDnlink* d : {v.if1, v.if2}) {
      acl.aclIfs.push_back(AclIf{true, d, kActive, nullptr});
      d->vdl_inAcl = &acl;
    }
    AgentListRouter::hold(r, kRqstAcl, smf::SIG_DELETE);
    AclCfgRequest rq;
    rq.name = "web";
    EXPECT_EQ(r.aclTable->delAcl(rq), SMF_DEFERRED);
    for (ViprDnlink* d : {v.if1, v.if2}) EXPECT_EQ(d->vdl_inAcl, nullptr);
    const Acl* left = r.aclTable->getAcl("web");
    EXPECT_TRUE(!left || left->aclIfs.empty());
  });
  v.waitIdle();
  EXPECT_EQ(v.b.hal.count(kAdd), 0u);
  ASSERT_EQ(gAnswers.size(), 1u);
  EXPECT_TRUE(gAnswers.back().second);
}

// A deletion the agent refuses answers 36; the list's count of rules stays
// the number of rules it holds, so that the limit and the walks agree.
TEST(ViprAclListAgent, ARefusedDeletionLeavesTheRuleCounted) {
  constexpr ose::SIGSELECT kRemove = 0x12E2;
  const struct {
    const char* name;
    bool refuseRemoval, failDownload;
  } cases[] = {{"the removal refused", true, false}, {"the download failed", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentListRouter v;
    Acl* acl = nullptr;
    v.run([&](Vipr& r) {
      acl = &ListRouter::list(r, "web", true, {{10, {proto(6)}}, {20, {proto(17)}}});
      AgentListRouter::hold(r, kRqstIfAcl, smf::SIG_CREATE);
      EXPECT_EQ(acl->addIf(v.if1, true), SMF_DEFERRED);
      v.if1->vdl_inAcl = acl;
    });
    v.waitIdle();
    if (c.refuseRemoval) v.b.hal.set_status_times(kRemove, 1, 1);
    if (c.failDownload) v.b.hal.fail_downloads(1);
    v.run([&](Vipr& r) {
      AgentListRouter::hold(r, kRqstRule, smf::SIG_DELETE);
      RuleRequest del = request(10);
      EXPECT_EQ(acl->delRule(del), SMF_DEFERRED);
    });
    v.waitIdle();
    ASSERT_FALSE(gAnswers.empty());
    EXPECT_EQ(gAnswers.back(), std::make_pair(uint32_t{kRqstRule}, false));
    v.run([&](Vipr&) {
      EXPECT_EQ(acl->ruleCount, acl->rules.size() - 1) << "rule 10 " << (acl->findRule(10) ? "kept" : "gone");
    });
  }
}

// Enabling a list whose in-band download cannot start (no policy agent)
// answers the failure at once instead of leaving the request unanswered.
TEST(ViprAclListAgent, EnablingWithoutThePolicyAgentFailsAtOnce) {
  AgentListRouter v;
  v.run([&](Vipr& r) {
    Acl& acl = ListRouter::list(r, "web", false, {{10, {proto(6)}}});
    EXPECT_EQ(acl.addIf(v.if1, true), SMF_OK);
    v.if1->vdl_inAcl = &acl;
    r.vipr_policyPid = 0;
    EXPECT_EQ(acl.setMode(true), SMF_NOT_SUPPORTED);
    EXPECT_FALSE(r.aclDl.aclDownloading);
    EXPECT_EQ(r.aclDl.aclPendingRqst, nullptr);
    EXPECT_NE(acl.getState(v.if1, true), kPending);
  });
  v.waitIdle();
  EXPECT_EQ(v.b.hal.count(kAdd), 0u);
}

// While another list's binding downloads, only the lists whose rules are in
// the hardware wait; one bound only to the management interface, or not
// bound, takes its rule at once.
TEST(ViprAclListAgent, AnotherListsDownloadHoldsBackOnlyListsInTheHardware) {
  AgentListRouter v;
  Acl *active = nullptr, *mgmtOnly = nullptr, *unbound = nullptr, *other = nullptr;
  v.run([&](Vipr& r) {
    active = &ListRouter::list(r, "a", true, {{10, {proto(6)}}});
    AgentListRouter::hold(r, kRqstIfAcl, smf::SIG_CREATE);
    EXPECT_EQ(active->addIf(v.if1, true), SMF_DEFERRED);
    v.if1->vdl_inAcl = active;
  });
  v.waitIdle();
  v.run([&](Vipr& r) {
    mgmtOnly = &ListRouter::list(r, "m", true, {{10, {proto(6)}}});
    EXPECT_EQ(mgmtOnly->addIf(v.mgmt, true), SMF_OK);
    v.mgmt->vdl_inAcl = mgmtOnly;
    unbound = &ListRouter::list(r, "u", true, {{10, {proto(6)}}});
    other = &ListRouter::list(r, "o", true, {{10, {proto(17)}}});
    AgentListRouter::hold(r, kRqstIfAcl, smf::SIG_CREATE);
    EXPECT_EQ(other->addIf(v.if2, true), SMF_DEFERRED);
    v.if2->vdl_inAcl = other;
    const struct {
      Acl* acl;
      uint32_t answer;
    } cases[] = {{active, SMF_IF_CONNECTED}, {mgmtOnly, SMF_OK}, {unbound, SMF_OK}};
    for (const auto& c : cases) {
      RuleRequest rq = request(20, {proto(1)});
      EXPECT_EQ(c.acl->addRule(rq), c.answer) << c.acl->name;
      EXPECT_EQ(c.acl->findRule(20) != nullptr, c.answer == SMF_OK) << c.acl->name;
    }
  });
  v.waitIdle();
  v.run([&](Vipr& r) {
    AgentListRouter::hold(r, kRqstRule, smf::SIG_CREATE);
    RuleRequest rq = request(20, {proto(1)});
    EXPECT_EQ(active->addRule(rq), SMF_DEFERRED);  // taken once the other download ended
  });
  v.waitIdle();
  EXPECT_EQ(v.hwRules(v.if1), 3u);
}

}  // namespace
