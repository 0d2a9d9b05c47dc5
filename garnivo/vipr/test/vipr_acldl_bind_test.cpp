// Binding downloads against the simulated policy agent: a binding's rules go
// in and out in batches of at most 10 requests, each batch started by the
// last answer of the one before; a binding that waits for the running one
// goes next; a list replaced or deleted answers its request once, when the
// agent has applied the end; and a download that cannot complete, however it
// fails, answers 36 and leaves the lists as the agent holds them, so that the
// next change succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embmgt/smf_signal.h"
#include "peers/hal_agent.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acldl.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr_gated_router.h"

namespace {

using List = vipr::acl::Acl;
using vipr::acl::AclIf;
using vipr::acl::AclRule;
using vipr::acl::PolicyRule;

constexpr char kPolicy[] = "HALAGENT_POLICY";
constexpr ose::SIGSELECT kAdd = 0x12E0, kRemove = 0x12E2;
// The add request's policy record, and its inbound interface in it.
constexpr size_t kRecord = 36, kRecordInIf = 16;
// Every policy answer takes this long, so that the test sees each step.
constexpr ose::OSTIME kStep = 5;

// The held requests the router answered: kind and success.
struct Answered {
  uint32_t kind;
  bool ok;
};
std::vector<Answered> gAnswers;
template <uint32_t Kind>
void recordAnswer(Vipr&, smf_Signal_t** rqst, bool ok) {
  gAnswers.push_back({Kind, ok});
  smf_free_buf(rqst);
}

// What the test sees of a binding download between two of the router's steps.
struct Sample {
  uint32_t outstanding = 0;
  uint32_t state = 0;
  size_t installed = 0;
  size_t answers = 0;
};

struct DlRouter : viprtest::GatedRouterBase {
  Vipr* router = nullptr;  // read only between the router's steps

  DlRouter() {
    gAnswers.clear();
    run([this](Vipr& r) {
      router = &r;
      r.vipr_policyPid = b.hal.pid(kPolicy);
      r.logLevel = 7;
      r.vipr_aclAnswers[vipr::acl::kRqstRule] = &recordAnswer<vipr::acl::kRqstRule>;
      r.vipr_aclAnswers[vipr::acl::kRqstAcl] = &recordAnswer<vipr::acl::kRqstAcl>;
      r.vipr_aclAnswers[vipr::acl::kRqstIfAcl] = &recordAnswer<vipr::acl::kRqstIfAcl>;
    });
    for (ose::SIGSELECT no : {kAdd, kRemove}) b.hal.delay(no, kStep);
  }
  void run(const Job& job) { ASSERT_TRUE(runJob(job)); }

  // In-band interface n on VLAN n, up, with ACL events.
  ViprDnlink* intf(uint16_t n) {
    ViprDnlink* d = nullptr;
    run([&](Vipr& r) {
      d = addIf(r, n, {}, true, vlan(n));
      d->lif_logLevel = 7;
    });
    return d;
  }
  // List `name` with a host rule per index (no two overlap), and 4096.
  List* list(const char* name, const std::vector<uint32_t>& indexes) {
    List* a = nullptr;
    run([&](Vipr& r) {
      r.aclTable->addAcl(name, nullptr, true);
      a = r.aclTable->getAcl(name);
      for (uint32_t index : indexes) {
        PolicyRule p;
        p.srcLow = p.srcHigh = 0x0A000000u + index;
        auto rule = std::make_unique<AclRule>(name, index, p, nullptr);
        rule->acl = a;
        a->rules.emplace(index, std::move(rule));
        ++a->ruleCount;
      }
    });
    return a;
  }
  static std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  }
  // The management request of that kind and operation, held as a binding
  // hook or a list operation holds it.
  void hold(uint32_t kind, ose::SIGSELECT op) {
    run([&](Vipr& r) {
      r.aclDl.whichRqst = kind;
      r.aclDl.aclPendingRqst = smf_nalloc(64, op);
    });
  }
  // Binds as the interface hook does: the list becomes the interface's.
  uint32_t bind(List* a, ViprDnlink* d, bool inbound) {
    uint32_t res = 0;
    run([&](Vipr&) {
      res = a->addIf(d, inbound);
      d->vdl_acl(inbound) = a;
    });
    return res;
  }
  // A binding made and answered before the case starts.
  void bound(List* a, ViprDnlink* d, bool inbound) {
    hold(vipr::acl::kRqstIfAcl, smf::SIG_CREATE);
    const size_t before = gAnswers.size();
    bind(a, d, inbound);
    ASSERT_TRUE(b.k.run_until([&] { return gAnswers.size() > before; }, 20000));
    ASSERT_TRUE(gAnswers.back().ok);
  }

  size_t installed(const List* a, const ViprDnlink* d, bool inbound) const {
    size_t n = 0;
    for (const auto& [index, rule] : a->rules) n += (inbound ? rule->installedIn : rule->installedOut).count(d->lif_ifIndex);
    return n;
  }
  uint32_t state(List* a, const ViprDnlink* d, bool inbound) const {
    AclIf* b = a->findIf(d, inbound);
    return b ? b->state : 0;
  }
  // The agent's table of the interface and direction, and whether all of it is applied.
  size_t hwRules(const ViprDnlink* d, bool inbound) const {
    return b.hal.state().policy_table(d->lif_ifIndex, inbound).size();
  }
  bool hwApplied(const ViprDnlink* d, bool inbound) const {
    for (uint32_t h : b.hal.state().policy_table(d->lif_ifIndex, inbound))
      if (b.hal.state().rules.at(h).download != 0) return false;
    return true;
  }
  bool idle() const {
    const vipr::acl::AclDownload& dl = router->aclDl;
    return !dl.aclDownloading && dl.aclOutstanding == 0 && !dl.aclPendingRqst && router->vipr_policyCbs.empty();
  }
  Sample sample(List* a, const ViprDnlink* d, bool inbound) const {
    return {router->aclDl.aclOutstanding, state(a, d, inbound), installed(a, d, inbound), gAnswers.size()};
  }
  // Runs `start`, then until the router is idle, sampling the binding
  // before it and after every step.
  std::vector<Sample> watch(List* a, const ViprDnlink* d, bool inbound, const Job& start) {
    std::vector<Sample> out{sample(a, d, inbound)};
    run(start);
    b.k.run_until(
        [&] {
          out.push_back(sample(a, d, inbound));
          return idle();
        },
        30000);
    return out;
  }
  // The batches: what a step sent is what it left outstanding beyond what
  // it had, plus what it had answered (each answer adds or removes a record).
  static std::vector<uint32_t> batches(const std::vector<Sample>& s) {
    std::vector<uint32_t> out;
    for (size_t i = 1; i < s.size(); ++i) {
      const auto answered = static_cast<int64_t>(s[i].installed > s[i - 1].installed ? s[i].installed - s[i - 1].installed
                                                                                    : s[i - 1].installed - s[i].installed);
      const int64_t sent = int64_t{s[i].outstanding} - int64_t{s[i - 1].outstanding} + answered;
      if (sent > 0) out.push_back(static_cast<uint32_t>(sent));
    }
    return out;
  }
  // Whether each add the agent took was inbound, in order.
  std::vector<bool> addDirections() const {
    std::vector<bool> out;
    for (const auto& q : b.hal.requests())
      if (q.number == kAdd && q.bytes.size() >= kRecord + 24)
        out.push_back(ose::wire::get32(q.bytes.data(), kRecord + kRecordInIf) != 0);
    return out;
  }
  // The rules' sources in the agent's requests of that number, in order.
  std::vector<uint32_t> requestedSources(ose::SIGSELECT no) const {
    std::vector<uint32_t> out;
    for (const auto& q : b.hal.requests())
      if (q.number == no && q.bytes.size() >= 40) out.push_back(ose::wire::get32(q.bytes.data(), kRecord));
    return out;
  }
};

}  // namespace

// A binding's rules go in, and out again, in batches of at most 10 that skip
// the shadowed rules; the binding is pending until the last answer, active
// (or inactive) after it, and its activation is reported once, with the
// last batch.
TEST(ViprAclDlBind, BatchesOfTenSkipShadowedRulesAndEndTheBindingAtTheLastAnswer) {
  struct Case {
    const char* what;
    uint32_t rules;                 // 1..rules, and 4096
    uint32_t shadowFrom, shadowTo;  // shadowed by rule 1 (none when 0)
    std::vector<uint32_t> adds, removals;
  };
  const Case cases[] = {
      {"25 rules with 4096", 24, 0, 0, {10, 10, 5}, {10, 10, 5}},
      {"rules 2 to 11 shadowed by rule 1", 30, 2, 11, {10, 10, 1}, {10, 10, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DlRouter v;
    ViprDnlink* d = v.intf(1);
    List* a = v.list("blocklist", DlRouter::range(1, c.rules));
    const size_t unshadowed = c.rules + 1 - (c.shadowFrom ? c.shadowTo - c.shadowFrom + 1 : 0);
    v.run([&](Vipr&) {
      for (uint32_t i = c.shadowFrom; c.shadowFrom && i <= c.shadowTo; ++i) a->findRule(i)->shadowedBy = 1;
    });
    v.hold(vipr::acl::kRqstIfAcl, smf::SIG_CREATE);
    std::vector<Sample> in = v.watch(a, d, true, [&](Vipr&) {
      EXPECT_EQ(a->addIf(d, true), uint32_t{SMF_DEFERRED});
      d->vdl_inAcl = a;
    });
    EXPECT_EQ(DlRouter::batches(in), c.adds);
    for (size_t i = 1; i < in.size(); ++i)
      if (in[i].installed < unshadowed) {
        EXPECT_EQ(in[i].state, AclIf::kPending) << in[i].installed;
      }
    ASSERT_TRUE(v.idle());
    EXPECT_EQ(v.state(a, d, true), AclIf::kActive);
    EXPECT_EQ(v.hwRules(d, true), unshadowed);
    EXPECT_TRUE(v.hwApplied(d, true));
    ASSERT_EQ(gAnswers.size(), 1u);
    EXPECT_TRUE(gAnswers[0].ok);
    // No shadowed rule went to the agent.
    for (uint32_t src : v.requestedSources(kAdd))
      EXPECT_FALSE(c.shadowFrom && src >= 0x0A000000u + c.shadowFrom && src <= 0x0A000000u + c.shadowTo) << src;

    v.hold(vipr::acl::kRqstIfAcl, smf::SIG_MODIFY);
    std::vector<Sample> out = v.watch(a, d, true, [&](Vipr&) { a->deactivate(*a->findIf(d, true), 0); });
    EXPECT_EQ(DlRouter::batches(out), c.removals);
    EXPECT_EQ(v.state(a, d, true), AclIf::kInactive);
    EXPECT_EQ(v.installed(a, d, true), 0u);
    EXPECT_EQ(v.hwRules(d, true), 0u);
    ASSERT_EQ(gAnswers.size(), 2u);
    EXPECT_TRUE(gAnswers[1].ok);
  }
}

// An inbound and an outbound list of one interface activated together go one
// after the other: the outbound one waits, marked, and starts from the
// inbound one's last answer; the request is answered once, after both.
TEST(ViprAclDlBind, InboundAndOutboundListsActivatedTogetherGoOneAfterTheOther) {
  DlRouter v;
  ViprDnlink* d = v.intf(1);
  List* in = v.list("inlist", DlRouter::range(1, 12));
  List* out = v.list("outlist", DlRouter::range(101, 112));
  v.hold(vipr::acl::kRqstIfAcl, smf::SIG_CREATE);
  EXPECT_EQ(v.bind(in, d, true), uint32_t{SMF_DEFERRED});
  v.bind(out, d, false);
  EXPECT_EQ(out->queuedOutOp, 1u);
  EXPECT_EQ(v.state(out, d, false), AclIf::kInactive);
  bool bothAtAnswer = false;
  ASSERT_TRUE(v.b.k.run_until(
      [&] {
        if (gAnswers.empty()) return false;
        bothAtAnswer = v.hwRules(d, true) == 13 && v.hwRules(d, false) == 13 && v.hwApplied(d, false);
        return v.idle();
      },
      30000));
  EXPECT_TRUE(bothAtAnswer);
  ASSERT_EQ(gAnswers.size(), 1u);
  EXPECT_TRUE(gAnswers[0].ok);
  EXPECT_EQ(out->queuedOutOp, 0u);
  EXPECT_EQ(v.state(in, d, true), AclIf::kActive);
  EXPECT_EQ(v.state(out, d, false), AclIf::kActive);
  // Every inbound add went before the first outbound one.
  std::vector<bool> inbound = v.addDirections();
  ASSERT_EQ(inbound.size(), 26u);
  EXPECT_EQ(std::vector<bool>(inbound.begin(), inbound.begin() + 13), std::vector<bool>(13, true));
  EXPECT_EQ(std::vector<bool>(inbound.begin() + 13, inbound.end()), std::vector<bool>(13, false));
}

// A list replaced on an interface: the old rules out, the new list bound,
// and the request answered only once the agent has the new rules applied.
TEST(ViprAclDlBind, ReplacingAListAnswersAfterTheNewRulesAreApplied) {
  DlRouter v;
  ViprDnlink* d = v.intf(1);
  List* old = v.list("oldlist", DlRouter::range(1, 14));
  List* repl = v.list("newlist", DlRouter::range(201, 206));
  v.bound(old, d, true);
  ASSERT_EQ(v.hwRules(d, true), 15u);
  v.hold(vipr::acl::kRqstIfAcl, smf::SIG_MODIFY);
  uint32_t res = 0;
  v.run([&](Vipr&) { res = old->remIf(d, true, repl); });
  EXPECT_EQ(res, uint32_t{SMF_DEFERRED});
  size_t hwAtAnswer = 0;
  bool appliedAtAnswer = false;
  ASSERT_TRUE(v.b.k.run_until(
      [&] {
        if (gAnswers.size() < 2) return false;
        if (hwAtAnswer == 0) {
          hwAtAnswer = v.hwRules(d, true);
          appliedAtAnswer = v.hwApplied(d, true);
        }
        return v.idle();
      },
      30000));
  EXPECT_EQ(hwAtAnswer, 7u);
  EXPECT_TRUE(appliedAtAnswer);
  ASSERT_EQ(gAnswers.size(), 2u);
  EXPECT_TRUE(gAnswers[1].ok);
  EXPECT_EQ(d->vdl_inAcl, repl);
  EXPECT_EQ(old->findIf(d, true), nullptr);
  EXPECT_EQ(v.state(repl, d, true), AclIf::kActive);
  EXPECT_EQ(v.installed(old, d, true), 0u);
}

// A list bound to three interfaces and deleted: its rules leave interface by
// interface, the interfaces forget it, the list goes, and the request is
// answered once, at the end.
TEST(ViprAclDlBind, DeletingAListBoundToThreeInterfacesAnswersOnceAtTheEnd) {
  DlRouter v;
  std::vector<ViprDnlink*> ifs = {v.intf(1), v.intf(2), v.intf(3)};
  List* a = v.list("blocklist", DlRouter::range(1, 4));
  for (ViprDnlink* d : ifs) v.bound(a, d, true);
  const size_t before = gAnswers.size();
  v.hold(vipr::acl::kRqstAcl, smf::SIG_DELETE);
  v.run([&](Vipr&) {
    a->deleting = true;
    a->deactivate();
  });
  bool emptyAtAnswer = false;
  ASSERT_TRUE(v.b.k.run_until(
      [&] {
        if (gAnswers.size() == before) return false;
        emptyAtAnswer = v.hwRules(ifs[0], true) + v.hwRules(ifs[1], true) + v.hwRules(ifs[2], true) == 0;
        return v.idle();
      },
      30000));
  v.b.k.run_for(3000);
  EXPECT_TRUE(emptyAtAnswer);
  ASSERT_EQ(gAnswers.size(), before + 1);
  EXPECT_EQ(gAnswers.back().kind, vipr::acl::kRqstAcl);
  EXPECT_TRUE(gAnswers.back().ok);
  List* left = nullptr;
  v.run([&](Vipr& r) { left = r.aclTable->getAcl("blocklist"); });
  EXPECT_EQ(left, nullptr);
  for (ViprDnlink* d : ifs) EXPECT_EQ(d->vdl_inAcl, nullptr);
}

// However a download fails (the agent fails it, refuses a request, or dies
// in the middle), the request is answered 36 once, the binding is inactive
// with no rule recorded that the agent does not hold, and the next change
// is downloaded and answered.
TEST(ViprAclDlBind, AFailedDownloadAnswers36AndTheNextChangeSucceeds) {
  struct Case {
    const char* what;
    std::function<void(peers::HalAgent&)> fault;
    bool dies;
  };
  const Case cases[] = {
      {"the agent fails the download", [](peers::HalAgent& h) { h.fail_downloads(1); }, false},
      {"the agent refuses an add", [](peers::HalAgent& h) { h.set_status_times(kAdd, 1, 1); }, false},
      {"the agent dies in the middle", [](peers::HalAgent& h) { h.die_on(kAdd, 15); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DlRouter v;
    ViprDnlink* d = v.intf(1);
    List* a = v.list("blocklist", DlRouter::range(1, 24));
    c.fault(v.b.hal);
    v.hold(vipr::acl::kRqstIfAcl, smf::SIG_CREATE);
    v.bind(a, d, true);
    if (c.dies) {
      ASSERT_TRUE(v.b.k.run_until([&] { return v.b.hal.pid(kPolicy) == 0; }, 20000));
      v.run([](Vipr& r) { r.vipr_policyGone(); });
    }
    ASSERT_TRUE(v.b.k.run_until([&] { return v.idle(); }, 30000));
    v.b.k.run_for(2000);
    ASSERT_EQ(gAnswers.size(), 1u);
    EXPECT_FALSE(gAnswers[0].ok);
    EXPECT_EQ(v.state(a, d, true), AclIf::kInactive);
    EXPECT_EQ(v.installed(a, d, true), 0u);
    if (!c.dies) {
      EXPECT_EQ(v.hwRules(d, true), 0u);
    }
    EXPECT_EQ(v.router->aclDl.aclDownloadTag, 0u);

    if (c.dies) {
      v.b.hal.restart(kPolicy);
      v.run([&](Vipr& r) { r.vipr_policyPid = v.b.hal.pid(kPolicy); });
    }
    v.b.hal.set_status(kAdd, 0);
    v.hold(vipr::acl::kRqstIfAcl, smf::SIG_MODIFY);
    v.run([&](Vipr&) { a->activate(*a->findIf(d, true), 0); });
    ASSERT_TRUE(v.b.k.run_until([&] { return v.idle() && gAnswers.size() == 2; }, 30000));
    EXPECT_TRUE(gAnswers[1].ok);
    EXPECT_EQ(v.state(a, d, true), AclIf::kActive);
    EXPECT_EQ(v.installed(a, d, true), 25u);
    EXPECT_EQ(v.hwRules(d, true), 25u);
  }
}
