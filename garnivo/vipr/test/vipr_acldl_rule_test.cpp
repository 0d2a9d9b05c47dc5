// Rule changes on an active list bound inbound to two in-band interfaces,
// downloaded to the simulated policy agent: the exact order of removals and
// adds that keeps each interface's table in the list's order, the hit
// counts kept for the rules only taken out, batches of at most 10 requests,
// and every way such a download fails ending it, with the next change taken
// and, through the management tables, the rule table's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "embmgt/smf_signal.h"
#include "ip_acl_vext.h"
#include "meta_lookup.h"
#include "ose/wire.h"
#include "peers/hal_agent.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acldl.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_tables_acl.h"
#include "vipr_board.h"
#include "vipr_gated_router.h"

namespace {

using vipr::acl::Acl;
using vipr::acl::AclDownload;
using vipr::acl::AclIf;
using vipr::acl::AclRule;
using vipr::acl::RuleRequest;
using vipr::acl::RuleRow;

constexpr char kPolicy[] = "HALAGENT_POLICY";
constexpr ose::SIGSELECT kAdd = 0x12E0, kRm = 0x12E2, kBracket = 0x12E4;
constexpr uint32_t kFinal = vipr::acl::kFinalIndex;

// A rule: its index and the texts of its addresses.
struct RuleText {
  uint32_t index;
  const char* src;
  const char* dst = nullptr;
};
RuleRequest request(const RuleText& t) {
  RuleRequest rq;
  rq.index = t.index;
  rq.row.mark(RuleRow::Action);
  rq.row.action = vipr::acl::kRowPermit;
  if (t.src) {
    rq.row.mark(RuleRow::SrcAddrs);
    rq.row.srcAddrs = t.src;
  }
  if (t.dst) {
    rq.row.mark(RuleRow::DstAddrs);
    rq.row.dstAddrs = t.dst;
  }
  return rq;
}

// The answers the router gave to held rule requests: true succeeded.
std::vector<bool> gAnswers;
void recordAnswer(Vipr&, smf_Signal_t** rqst, bool ok) {
  gAnswers.push_back(ok);
  smf_free_buf(rqst);
}

uint32_t addRule(Acl& a, RuleRequest& rq) { return a.addRule(rq); }
uint32_t setRule(Acl& a, RuleRequest& rq) { return a.setRule(rq); }
uint32_t delRule(Acl& a, RuleRequest& rq) { return a.delRule(rq); }

// A record without its interface fields, by which a request names its rule.
using Record = std::array<uint8_t, 64>;
Record recordOf(const uint8_t* bytes) {
  Record r;
  std::memcpy(r.data(), bytes, r.size());
  std::memset(r.data() + vipr::acl::kPrInIf, 0, 8);
  return r;
}

// List "web" of the rules given, bound inbound on interfaces 1 and 2 of the
// daemon tests' router, its rules in the agent; each installed rule counted
// index * 10 + interface hits there.
struct RuleDlRouter : viprtest::GatedRouterBase {
  Vipr* r = nullptr;
  ViprDnlink* ifs[2] = {};
  Acl* acl = nullptr;
  std::map<Record, uint32_t> ids;                             // record -> rule index
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> before;  // handle -> {index, interface 1 or 2}
  size_t mark = 0;                                             // requests before the change

  explicit RuleDlRouter(const std::vector<RuleText>& rules) {
    gAnswers.clear();
    run([&](Vipr& v) {
      r = &v;
      v.vipr_policyPid = b.hal.pid(kPolicy);
      v.vipr_aclAnswers[vipr::acl::kRqstRule] = &recordAnswer;
      for (uint16_t n = 1; n <= 2; ++n) ifs[n - 1] = addIf(v, n, {}, true, vlan(n));
      ASSERT_EQ(v.aclTable->addAcl("web", nullptr, true), 0u);
      acl = v.aclTable->getAcl("web");
      for (const RuleText& t : rules) {
        RuleRequest rq = request(t);
        ASSERT_EQ(acl->addRule(rq), 0u) << t.index;
      }
    });
    for (ViprDnlink* d : ifs) {
      run([&](Vipr&) { acl->addIf(d, true); });
      EXPECT_TRUE(idle());
    }
    countHits();
  }
  void run(const Job& job) { ASSERT_TRUE(runJob(job)); }
  // The download ended and its answer given.
  bool idle() {
    return b.k.run_until([&] { return !r->aclDl.aclDownloading && r->aclDl.aclOutstanding == 0; }, 60000);
  }
  uint32_t ifNo(uint32_t ifIndex) const {
    for (uint32_t i = 0; i < 2; ++i)
      if (ifs[i]->lif_ifIndex == ifIndex) return i + 1;
    return 0;
  }
  void learn() {
    for (auto& [index, rule] : acl->rules) {
      hal_policy_rule_s rec;
      vipr::acl::encode(rule->rule, rec);
      ids[recordOf(rec.bytes)] = index;
    }
  }
  uint32_t idOf(const uint8_t* rec) {
    auto it = ids.find(recordOf(rec));
    return it == ids.end() ? 0 : it->second;
  }
  void countHits() {
    learn();
    before.clear();
    for (auto& [handle, rule] : b.hal.state().rules) {
      if (rule.vRouter != kVr) continue;
      const uint32_t id = idOf(rule.rule.data()), n = ifNo(rule.in_if());
      before[handle] = {id, n};
      rule.set_hits(id * 10 + n);
    }
    mark = b.hal.requests().size();
  }
  // The change, its management request (signal `sig`) held as the table's
  // would be when it answers 3; 0 done at once.
  uint32_t change(uint32_t (*op)(Acl&, RuleRequest&), RuleRequest rq) {
    uint32_t res = 0;
    run([&](Vipr& v) {
      v.aclDl.aclPendingRqst = smf_nalloc(100, op == delRule ? smf::SIG_DELETE : op == setRule ? smf::SIG_MODIFY
                                                                                               : smf::SIG_CREATE);
      res = op(*acl, rq);
      if (res != SMF_DEFERRED) smf_free_buf(&v.aclDl.aclPendingRqst);
    });
    return res;
  }
  // The adds (+) and removals (-) since the change began: "index@interface".
  std::vector<std::string> steps() {
    learn();
    std::vector<std::string> out;
    const auto& all = b.hal.requests();
    for (size_t i = mark; i < all.size(); ++i) {
      const auto& rq = all[i].bytes;
      if (all[i].number == kAdd && rq.size() >= 100) {
        out.push_back("+" + std::to_string(idOf(rq.data() + 36)) + "@" +
                      std::to_string(ifNo(ose::wire::get32(rq.data(), 36 + vipr::acl::kPrInIf))));
      } else if (all[i].number == kRm && rq.size() >= 36) {
        auto [id, n] = before[ose::wire::get32(rq.data(), 32)];
        out.push_back("-" + std::to_string(id) + "@" + std::to_string(n));
      }
    }
    return out;
  }
  // An interface's table in the agent: {rule, hits} in order.
  std::vector<std::pair<uint32_t, uint64_t>> table(uint32_t n) {
    learn();
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (uint32_t h : b.hal.state().policy_table(ifs[n - 1]->lif_ifIndex, true)) {
      const peers::HalRule& rule = b.hal.state().rules.at(h);
      out.emplace_back(idOf(rule.rule.data()), rule.hits());
    }
    return out;
  }
  // The unshadowed rules of the list, which an active binding has in the agent.
  std::vector<uint32_t> unshadowed() {
    std::vector<uint32_t> out;
    for (auto& [index, rule] : acl->rules)
      if (rule->shadowedBy == 0) out.push_back(index);
    return out;
  }
};

// Steps on both interfaces: the same list of indexes with this sign, on 1 then 2.
std::vector<std::string> onBoth(char sign, std::vector<uint32_t> ids) {
  std::vector<std::string> out;
  for (int n = 1; n <= 2; ++n)
    for (uint32_t id : ids) out.push_back(sign + std::to_string(id) + "@" + std::to_string(n));
  return out;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each change takes out every installed rule after the place it touches,
// interface after interface, then puts the changed part back in order;
// the rules only taken out keep their hits, a new or replacing rule starts
// at 0. Kept: true for a rule whose hits before the change are its hits after.
TEST(ViprAclRuleDownload, ChangesKeepEveryInterfacesTableInOrder) {
  const std::vector<RuleText> plain = {{10, "10.0.0.10"}, {20, "10.0.0.20"}, {30, "10.0.0.30"}};
  const std::vector<RuleText> shadowing = {{10, "10.1.0.0/16"}, {20, "10.0.0.20"}, {30, "10.1.2.3"}};
  const struct {
    const char* name;
    std::vector<RuleText> rules;
    uint32_t (*op)(Acl&, RuleRequest&);
    RuleText rule;
    std::vector<std::string> steps;
    std::vector<std::pair<uint32_t, bool>> table;  // {rule, hits kept} on each interface
  } cases[] = {
      {"insert 15", plain, addRule, {15, "10.0.0.15"},
       onBoth('-', {20, 30, kFinal}) + onBoth('+', {15, 20, 30, kFinal}),
       {{10, true}, {15, false}, {20, true}, {30, true}, {kFinal, true}}},
      {"modify 20", plain, setRule, {20, nullptr, "10.9.9.9"},
       onBoth('-', {20, 30, kFinal}) + onBoth('+', {20, 30, kFinal}),
       {{10, true}, {20, false}, {30, true}, {kFinal, true}}},
      {"insert 25 that shadows 30", plain, addRule, {25, "10.0.0.0/24"},
       onBoth('-', {30, kFinal}) + onBoth('+', {25, kFinal}),
       {{10, true}, {20, true}, {25, false}, {kFinal, true}}},
      {"delete 10 that shadows 30", shadowing, delRule, {10, nullptr},
       onBoth('-', {10}) + onBoth('-', {kFinal}) + onBoth('+', {30, kFinal}),
       {{20, true}, {30, false}, {kFinal, true}}},
      {"modify 10 to shadow 30 no more", shadowing, setRule, {10, "10.2.0.0/16"},
       onBoth('-', {10, 20, kFinal}) + onBoth('+', {10, 20, 30, kFinal}),
       {{10, false}, {20, true}, {30, false}, {kFinal, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuleDlRouter v(c.rules);
    ASSERT_EQ(v.change(c.op, request(c.rule)), SMF_DEFERRED);
    ASSERT_TRUE(v.idle());
    EXPECT_EQ(gAnswers, std::vector<bool>{true});
    EXPECT_EQ(v.steps(), c.steps);
    for (uint32_t n = 1; n <= 2; ++n) {
      std::vector<std::pair<uint32_t, uint64_t>> want;
      for (auto [id, kept] : c.table) want.emplace_back(id, kept ? id * 10 + n : 0);
      EXPECT_EQ(v.table(n), want) << "interface " << n;
    }
    for (const AclIf& b : v.acl->aclIfs) EXPECT_EQ(b.state, AclIf::kActive);
    // One bracket around the change: its start before the first request, its end after the last.
    const auto& all = v.b.hal.requests();
    std::vector<int> brackets;
    for (size_t i = v.mark; i < all.size(); ++i)
      if (all[i].number == kBracket) brackets.push_back(all[i].bytes.size() > 32 ? all[i].bytes[32] : -1);
    EXPECT_EQ(brackets, (std::vector<int>{1, 0}));
  }
}

// A rule a modification frees is installed by that modification once: the
// installation of pending rules after a later deletion does not put it in
// a second time.
TEST(ViprAclRuleDownload, ARuleFreedByAModificationIsInstalledOnce) {
  RuleDlRouter v({{10, "10.1.0.0/16"}, {20, "10.0.0.20"}, {30, "10.1.2.3"}});
  ASSERT_EQ(v.change(setRule, request({10, "10.2.0.0/16"})), SMF_DEFERRED);
  ASSERT_TRUE(v.idle());
  ASSERT_EQ(v.change(delRule, request({20, nullptr})), SMF_DEFERRED);
  ASSERT_TRUE(v.idle());
  EXPECT_EQ(gAnswers, (std::vector<bool>{true, true}));
  for (uint32_t n = 1; n <= 2; ++n) {
    std::vector<uint32_t> have;
    for (auto [id, hits] : v.table(n)) have.push_back(id);
    EXPECT_EQ(have, (std::vector<uint32_t>{10, 30, kFinal})) << "interface " << n;
  }
}

// At most 10 requests are outstanding: with the agent's answers held back
// and given by the test one wave at a time, each wave the router sends is a
// batch, sent by the last answer of the one before. Inserting 15 before 12
// more rules on two interfaces takes out 13 rules twice (26) and puts 14
// back twice (28).
TEST(ViprAclRuleDownload, BatchesOfAtMostTen) {
  std::vector<RuleText> rules = {{10, "10.0.0.10"}};
  std::vector<std::string> texts;
  for (uint32_t i = 2; i <= 13; ++i) texts.push_back("10.0.0." + std::to_string(10 * i));
  for (uint32_t i = 2; i <= 13; ++i) rules.push_back({10 * i, texts[i - 2].c_str()});
  RuleDlRouter v(rules);
  v.b.hal.no_reply(kAdd);
  v.b.hal.no_reply(kRm);
  ASSERT_EQ(v.change(addRule, request({15, "10.0.0.15"})), SMF_DEFERRED);
  const ose::PROCESS agent = v.b.hal.pid(kPolicy);
  std::vector<size_t> waves;
  size_t next = v.mark;
  uint32_t handle = 1000;
  const auto requests = [&] { return v.b.hal.count(kAdd) + v.b.hal.count(kRm); };
  for (size_t before = requests(); waves.size() < 10;) {
    std::vector<peers::HalAgent::Request> wave;
    for (const auto& all = v.b.hal.requests(); next < all.size(); ++next)
      if (all[next].number == kAdd || all[next].number == kRm) wave.push_back(all[next]);
    if (wave.empty()) break;
    waves.push_back(wave.size());
    EXPECT_EQ(v.r->aclDl.aclOutstanding, wave.size());
    // The answers as the agent gives them: the request's bytes, status 0,
    // an add's new handle.
    for (const auto& rq : wave) {
      ose::SIGNAL* reply = ose::alloc(rq.number == kAdd ? 112 : 44, rq.number + 1);
      std::memcpy(ose::bytes(reply) + 4, rq.bytes.data() + 4, std::min<size_t>(rq.bytes.size(), 44) - 4);
      ose::wire::put8(reply, 12, 0);
      if (rq.number == kAdd) ose::wire::put32(reply, 108, ++handle);
      ose::send_w_s(&reply, agent, v.pid);
    }
    before += wave.size();
    v.b.k.run_until([&] { return requests() > before || !v.r->aclDl.aclDownloading; }, 5000);
  }
  EXPECT_EQ(waves, (std::vector<size_t>{10, 10, 6, 10, 10, 8}));
  EXPECT_TRUE(v.idle());
  EXPECT_EQ(gAnswers, std::vector<bool>{true});
}

// However a rule download fails, it ends (also when the agent dies in the
// middle): the held request is answered 36 once, what the list says is in
// the agent is there (an active binding has the unshadowed rules in order,
// an inactive one none), the list counts the rules it holds, and the next
// change is taken, not refused as if a download still ran.
TEST(ViprAclRuleDownload, AFailedDownloadEndsAndTheNextChangeIsTaken) {
  const std::vector<RuleText> plain = {{10, "10.0.0.10"}, {20, "10.0.0.20"}, {30, "10.0.0.30"}};
  const struct {
    const char* name;
    std::function<void(peers::HalAgent&)> fault;
    uint32_t (*op)(Acl&, RuleRequest&);
    RuleText rule;
    bool agentGone = false;  // its tables went with it
  } cases[] = {
      {"insert, the agent fails the download", [](peers::HalAgent& a) { a.fail_downloads(1); }, addRule,
       {15, "10.0.0.15"}},
      {"insert, an add refused", [](peers::HalAgent& a) { a.set_status_times(kAdd, 1, 1); }, addRule,
       {15, "10.0.0.15"}},
      {"insert, a removal refused", [](peers::HalAgent& a) { a.set_status_times(kRm, 1, 1); }, addRule,
       {15, "10.0.0.15"}},
      {"modify, a removal refused", [](peers::HalAgent& a) { a.set_status_times(kRm, 1, 1); }, setRule,
       {20, nullptr, "10.9.9.9"}},
      {"modify, an add refused", [](peers::HalAgent& a) { a.set_status_times(kAdd, 1, 1); }, setRule,
       {20, nullptr, "10.9.9.9"}},
      {"modify, the agent fails the download", [](peers::HalAgent& a) { a.fail_downloads(1); }, setRule,
       {20, nullptr, "10.9.9.9"}},
      {"delete, a removal refused", [](peers::HalAgent& a) { a.set_status_times(kRm, 1, 1); }, delRule, {20}},
      {"delete, the agent fails the download", [](peers::HalAgent& a) { a.fail_downloads(1); }, delRule, {20}},
      {"insert, the agent dies in the middle", [](peers::HalAgent& a) { a.die_on(kAdd, 2); }, addRule,
       {15, "10.0.0.15"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuleDlRouter v(plain);
    c.fault(v.b.hal);
    ASSERT_EQ(v.change(c.op, request(c.rule)), SMF_DEFERRED);
    ASSERT_TRUE(v.idle());
    EXPECT_EQ(gAnswers, std::vector<bool>{false});
    v.run([](Vipr& r) { EXPECT_EQ(r.aclDl.aclPendingRqst, nullptr); });
    // A rule the failed change left in the list counts against its limit.
    EXPECT_EQ(v.acl->ruleCount + 1u, v.acl->rules.size());
    const uint32_t next = v.change(addRule, request({25, "10.0.0.25"}));
    EXPECT_TRUE(next == SMF_OK || next == SMF_DEFERRED) << next;
    ASSERT_TRUE(v.idle());
    if (next == SMF_DEFERRED) {
      EXPECT_EQ(gAnswers.back(), true);
    }
    for (uint32_t n = 1; n <= 2 && !c.agentGone; ++n) {
      const AclIf* b = v.acl->findIf(v.ifs[n - 1], true);
      ASSERT_NE(b, nullptr);
      std::vector<uint32_t> have;
      for (auto [id, hits] : v.table(n)) have.push_back(id);
      if (b->state == AclIf::kActive)
        EXPECT_EQ(have, v.unshadowed()) << "interface " << n;
      else
        EXPECT_TRUE(have.empty()) << "interface " << n << " in state " << b->state;
    }
  }
}

// Through the management tables: a rule create whose download the agent
// fails is answered 36 with the rule table's message, and the next rule
// create is answered.
TEST(ViprAclRuleDownload, AFailedDownloadAnswersTheRuleTablesMessage) {
  using peers::smfw::kCreate;
  using viprtest::u32;
  viprtest::ViprBoard t(0, viprtest::kHardware, false);
  t.know(ip_acl_vext_document);
  t.b.hal.set_download_polls(0);
  t.b.start("ethMgmt");
  t.startIp();
  t.b.k.run_for(2000);
  const LayerIfIndex v10 = viprtest::ViprBoard::vlanIndex(10);
  ASSERT_EQ(t.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(t.addIf(v10).error, 0u);
  t.b.k.run_for(1000);
  const auto text = [](const std::string& s) {
    viprtest::Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
  };
  const auto rule = [&](uint32_t index) {
    return t.request(kCreate, "ip_acl_rule_cfg",
                     {{0x100, viprtest::named("web")},
                      {0x101, u32(index)},
                      {0x102, u32(vipr::acl::kRowPermit)},
                      {0x104, text("10.0.0." + std::to_string(index))}});
  };
  ASSERT_EQ(rule(10).error, 0u);
  ASSERT_EQ(t.request(kCreate, "ip_if_acl_cfg", {{0x100, u32(v10)}, {0x101, u32(1)}, {0x102, text("web")}}).error, 0u);
  t.b.hal.fail_downloads(1);
  const viprtest::Answer failed = rule(20);
  EXPECT_EQ(failed.error, 36u);
  ASSERT_EQ(failed.message, ACLRULE_HAL_FAILURE);
  EXPECT_STREQ(emtest::find_table(ip_acl_vext_document, "ip_acl_rule_cfg")->messages[failed.message - 1].text,
               "Number or complexity of rules too great.");
  EXPECT_EQ(rule(30).error, 0u);
}

}  // namespace
