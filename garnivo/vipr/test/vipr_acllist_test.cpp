// The access-control list as tables: what a new list holds, the rule
// operations' refusals and answers, the rule order and its walk, which rules
// shadow which and what their deletion or modification frees, the refusals
// while another list downloads, the bindings and the list's state, and the
// software hits of a list on a management interface.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "vipr/vipr_pdu.h"
#include "vipr_acllist_fixture.h"

namespace {

// What a rule's shadow fields read.
struct Shadow {
  uint32_t by, pending;
  bool operator==(const Shadow&) const = default;
};
void PrintTo(const Shadow& s, std::ostream* os) { *os << "by " << s.by << " pending " << s.pending; }
using Shadows = std::map<uint32_t, Shadow>;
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

// The software filter matches as the policy service does: a payload byte
// under its mask (a byte the mask tests must be there), address ranges,
// ports, and a route rule is a match like any other; first match wins.
TEST(ViprAclList, TheSoftwareFilterMatchesRulesInIndexOrder) {
  const auto set = [](RuleRow::Field f, uint32_t RuleRow::*m, uint32_t value) { return field(f, m, value); };
  const std::vector<Spec> rules{
      {10, {proto(47), set(RuleRow::Byte1Value, &RuleRow::byte1Value, 0x45),
            set(RuleRow::Byte1Mask, &RuleRow::byte1Mask, 0xF0)}},
      {20, {set(RuleRow::Action, &RuleRow::action, kRowRoute), set(RuleRow::NextHop, &RuleRow::nextHop, ip(10, 9, 9, 9)),
            field(RuleRow::DstAddrs, &RuleRow::dstAddrs, std::string("10.2.0.0/16"))}},
      {30, {deny(), proto(17), set(RuleRow::UdpSrcPort, &RuleRow::udpSrcPort, 53)}},
      {40, {field(RuleRow::DstAddrs, &RuleRow::dstAddrs, std::string("10.3.0.1-10.3.0.9"))}},
  };
  const std::vector<uint8_t> dns{0x00, 53, 0x04, 0x00}, other{0x00, 54, 0x04, 0x00};
  const struct {
    const char* what;
    uint32_t dst;
    uint8_t proto;
    std::vector<uint8_t> payload;
    uint32_t rule;
  } cases[] = {
      {"GRE with a first byte 0x4-", ip(10, 5, 5, 5), 47, {0x47, 0}, 10},
      {"GRE with a first byte 0x5-", ip(10, 5, 5, 5), 47, {0x57, 0}, kFinalIndex},
      {"GRE without payload", ip(10, 5, 5, 5), 47, {}, kFinalIndex},
      {"TCP to the routed subnet", ip(10, 2, 3, 4), 6, dns, 20},
      {"UDP from port 53", ip(10, 5, 5, 5), 17, dns, 30},
      {"UDP from port 53 to the routed subnet", ip(10, 2, 0, 1), 17, dns, 20},
      {"UDP into the range", ip(10, 3, 0, 9), 17, other, 40},
      {"UDP past the range", ip(10, 3, 0, 10), 17, other, kFinalIndex},
  };
  ListRouter v;
  v.run([&](Vipr& r) {
    Acl& acl = ListRouter::list(r, "mgmt", true, rules);
    for (const auto& c : cases) {
      const Packet p(ip(10, 0, 0, 1), c.dst, c.proto, c.payload);
      EXPECT_EQ(acl.softFilter(&p.ip, false).index, c.rule) << c.what;
    }
  });
}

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

}  // namespace
