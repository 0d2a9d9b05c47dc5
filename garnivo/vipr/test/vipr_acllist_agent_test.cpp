// The access-control list against the simulated policy agent: enabling and
// disabling a list downloads its in-band bindings, a change waits for any
// download that would miss it, rules freed while nothing was installed go in
// once, the hits the agent counted, a list deleted with nothing installed, a
// refused deletion, and enabling without the agent.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "embmgt/smf_signal.h"
#include "peers/hal_agent.h"
#include "vipr_acllist_fixture.h"

namespace {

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
  // A list of those rules bound inbound to the interface, its download done.
  Acl* activeOn(ViprDnlink* d, const char* name, const std::vector<Spec>& rules) {
    Acl* acl = nullptr;
    run([&](Vipr& r) {
      acl = &ListRouter::list(r, name, true, rules);
      hold(r, kRqstIfAcl, smf::SIG_CREATE);
      EXPECT_EQ(acl->addIf(d, true), SMF_DEFERRED);
      d->vdl_inAcl = acl;
    });
    waitIdle();
    return acl;
  }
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
    Acl* acl = v.activeOn(v.if1, "web", {{10, {proto(6)}}, {20, {proto(17)}}});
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
    Acl* acl = v.activeOn(v.if1, "web", {{10, {proto(6)}}, {20, {proto(17)}}});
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
  Acl* active = v.activeOn(v.if1, "a", {{10, {proto(6)}}});
  Acl *mgmtOnly = nullptr, *unbound = nullptr, *other = nullptr;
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
