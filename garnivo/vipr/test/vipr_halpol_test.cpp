// The policy agent's replies and the router's ACL download: rule replies
// and their callback records, bindings and their downloads through the
// simulated agent, and every way a download ends (completed, failed,
// refused, past its deadline, the agent gone), each answering the held
// request once and restoring the process's receive selection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "embmgt/smf_signal.h"
#include "ip_acl_vext.h"
#include "ose/wire.h"
#include "peers/hal_agent.h"
#include "testboard/board.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr_board.h"
#include "vipr_gated_router.h"

namespace {

using viprtest::ip4;
using viprtest::Job;
using List = vipr::acl::Acl;
using vipr::acl::AclIf;
using vipr::acl::AclRule;
using vipr::acl::PolicyRule;
constexpr uint32_t kHeld = SMF_DEFERRED, kNotBound = SMF_NOT_SUPPORTED;

constexpr uint8_t kVr = viprtest::GatedRouterBase::kVr;
constexpr char kPolicy[] = "HALAGENT_POLICY";
LayerIfIndex vlan(uint16_t n) { return lii_make(lid_make(LT_VLAN, n), 0); }
constexpr LayerIfIndex kMgmt = uint32_t{LT_ETHMGMT} << 28;

// The answers the router gave to waiting interface-ACL requests: true succeeded.
std::vector<bool> gAnswers;
void recordAnswer(Vipr&, smf_Signal_t** rqst, bool ok) {
  gAnswers.push_back(ok);
  smf_free_buf(rqst);
}

// A receive selection a binding narrows the process to while it downloads.
const ose::SIGSELECT kNarrowPrio[] = {1, 0xF1B};
const ose::SIGSELECT kNarrowAny[] = {1, 0xF1B};

// The daemon tests' router in a process of its own, the board's agents its
// HAL and policy service, its interface-ACL answers recorded.
struct PolRouter : viprtest::GatedRouterBase {
  PolRouter() {
    gAnswers.clear();
    run([this](Vipr& r) {
      r.vipr_policyPid = b.hal.pid(kPolicy);
      r.logLevel = 7;
      r.vipr_aclAnswers[Vipr::ACLRQ_IF_ACL] = &recordAnswer;
    });
  }
  void run(const Job& job) { ASSERT_TRUE(runJob(job)); }
  template <class T>
  T get(T (*f)(Vipr&)) {
    T out{};
    run([&](Vipr& r) { out = f(r); });
    return out;
  }

  // Interface n stacked on `lower`, connected and up, its HAL index the lower one's.
  static ViprDnlink* addIf(Vipr& r, uint16_t n, LayerIfIndex lower) {
    return GatedRouterBase::addIf(r, n, {}, true, lower);
  }
  static ViprDnlink* dn(Vipr& r, uint16_t n) { return static_cast<ViprDnlink*>(r.downlinks.at(n)); }
  // A list with rules 10, 20, ... (`rules` of them), each for a host of its own.
  static List* makeAcl(Vipr& r, const char* name, uint32_t rules) {
    r.aclTable->addAcl(name, nullptr, true);
    List* a = r.aclTable->getAcl(name);
    for (uint32_t i = 1; a && i <= rules; ++i) {
      PolicyRule p;
      p.srcLow = p.srcHigh = ip4(10, 0, 0, i);
      auto rule = std::make_unique<AclRule>(name, 10 * i, p, nullptr);
      rule->acl = a;
      a->rules.emplace(10 * i, std::move(rule));
      ++a->ruleCount;
    }
    return a;
  }
  // A binding as the interface hook makes it: a pending one leaves its request held.
  static uint32_t bind(Vipr& r, ViprDnlink* lif, List* acl, bool inbound) {
    r.aclDl.whichRqst = vipr::acl::kRqstIfAcl;
    const uint32_t res = acl->addIf(lif, inbound);
    if (res == kHeld || res == SMF_OK) lif->vdl_acl(inbound) = acl;
    if (res == kHeld) {
      r.aclDl.aclPendingRqst = smf_nalloc(100, 0xA02);
      r.l_setRecvSel(kNarrowPrio, kNarrowAny);
    }
    return res;
  }
  static uint32_t state(ViprDnlink* lif, bool inbound) {
    List* a = lif->vdl_acl(inbound);
    AclIf* b = a ? a->findIf(lif, inbound) : nullptr;
    return b ? b->state : 0;
  }

  // A reply as the policy service would send it.
  void forge(ose::SIGSELECT no, size_t size, std::vector<std::pair<size_t, uint32_t>> words, uint8_t status = 0) {
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(size), no);
    std::memset(ose::bytes(s) + 4, 0, size - 4);
    for (auto [at, v] : words) ose::wire::put32(s, at, v);
    ose::wire::put8(s, 12, status);
    ose::send_w_s(&s, b.hal.pid(kPolicy), pid);
    b.k.run_for(10);
  }
  size_t hwRules() const {
    size_t n = 0;
    for (const auto& [handle, r] : b.hal.state().rules) n += r.vRouter == kVr;
    return n;
  }
  bool answered(size_t n, ose::OSTIME ms = 5000) {
    return b.k.run_until([&] { return gAnswers.size() >= n; }, ms);
  }
};

// The state of the download the tests read.
struct OpState {
  bool busy = false;
  uint32_t kind = 0, pending = 0, downloadId = 0;
  bool defaultSel = false;
  bool rqst = false;
};
OpState opState(Vipr& r) {
  const vipr::acl::AclDownload& dl = r.aclDl;
  return {dl.aclDownloading,  dl.whichRqst, dl.aclOutstanding, dl.aclDownloadTag,
          r.prioSel == Layer::kPrioSel && r.anySel == Layer::kAnySel, dl.aclPendingRqst != nullptr};
}

// ---- rule replies ---------------------------------------------------------------------------

// Callback records: each reply reaches the record its cookie names once,
// whatever the order; a cookie not pending (answered already, or forged)
// reaches nothing.
TEST(ViprHalPolicy, RuleRepliesReachTheirOwnCallbackOnceInAnyOrder) {
  struct Call {
    uintptr_t arg;
    uint32_t handle, value;
  };
  static std::vector<Call> calls;
  auto cb = [](Vipr*, void* arg, uint32_t handle, uint32_t value) {
    calls.push_back({reinterpret_cast<uintptr_t>(arg), handle, value});
  };
  struct Case {
    const char* what;
    bool bFirst;
  } cases[] = {{"in the order sent", false}, {"the other way round", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PolRouter v;
    calls.clear();
    uint32_t ca = 0, cbk = 0;
    v.run([&](Vipr& r) {
      ca = r.vipr_policyCbAdd({cb, reinterpret_cast<void*>(uintptr_t{0xA})});
      cbk = r.vipr_policyCbAdd({cb, reinterpret_cast<void*>(uintptr_t{0xB})});
    });
    ASSERT_NE(ca, 0u);
    ASSERT_NE(ca, cbk);
    auto add = [&](uint32_t cookie, uint32_t handle) { v.forge(0x12E1, 116, {{24, cookie}, {108, handle}}); };
    if (c.bFirst) add(cbk, 200);
    add(ca, 100);
    if (!c.bFirst) add(cbk, 200);
    // Again, and a cookie nobody gave: logged, nothing called.
    add(ca, 101);
    add(0xDEADBEEF, 5);
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& k : calls) {
      EXPECT_EQ(k.handle, k.arg == 0xA ? 100u : 200u);
      EXPECT_EQ(k.value, 0u);
    }
    EXPECT_NE(calls[0].arg, calls[1].arg);
    EXPECT_EQ(v.get<size_t>([](Vipr& r) { return r.vipr_policyCbs.size(); }), 0u);
  }
}

// A refused request's callback learns it: handle 0 and the status; a
// removal passes the handle and value the reply carries; a forged removal
// cookie is ignored.
TEST(ViprHalPolicy, RefusedAndRemovalRepliesPassStatusOrValue) {
  PolRouter v;
  static std::vector<std::pair<uint32_t, uint32_t>> got;
  got.clear();
  auto cb = [](Vipr*, void*, uint32_t handle, uint32_t value) { got.emplace_back(handle, value); };
  uint32_t add = 0, rm = 0;
  v.run([&](Vipr& r) {
    add = r.vipr_policyCbAdd({cb, nullptr});
    rm = r.vipr_policyCbAdd({cb, nullptr});
  });
  v.forge(0x12E1, 116, {{24, add}, {108, 77}}, 5);
  v.forge(0x12E3, 48, {{24, 0x12345678}, {32, 9}, {40, 9}});
  v.forge(0x12E3, 48, {{24, rm}, {32, 42}, {40, 1234}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(0u, 5u));
  EXPECT_EQ(got[1], std::make_pair(42u, 1234u));
}

// A cookie-less add reply for an address no interface holds is taken as
// mismatched: the rule it names leaves the hardware.
TEST(ViprHalPolicy, ACookielessAddReplyForAnUnknownAddressIsLoggedAsMismatched) {
  PolRouter v;
  v.forge(0x12E1, 116, {{44, ip4(10, 9, 9, 9)}, {108, 33}});
  ASSERT_TRUE(v.b.k.run_until([&] { return v.b.hal.count(0x12E2) == 1; }, 1000));
  EXPECT_EQ(ose::wire::get32(v.b.hal.requests().back().bytes.data(), 32), 33u);
}

// ---- downloads ------------------------------------------------------------------------------

// With the service's own replies to the bracket held back, the router takes
// the ids and statistics the test gives it.
struct HeldRouter : PolRouter {
  ViprDnlink* lif = nullptr;
  List* acl = nullptr;
  HeldRouter() {
    b.hal.no_reply(0x12E4);
    b.hal.no_reply(0x12E8);
    run([&](Vipr& r) {
      lif = addIf(r, 1, vlan(10));
      acl = makeAcl(r, "web", 2);
      EXPECT_EQ(bind(r, lif, acl, true), kHeld);
    });
    b.k.run_for(100);
  }
  uint32_t seq() { return get<uint32_t>([](Vipr& r) { return r.aclTable->aclBracket; }); }
  void downloadEnd(uint32_t id, uint32_t cookie) { forge(0x12E5, 40, {{24, cookie}, {36, id}}); }
  void stats(uint32_t done, uint32_t failed) { forge(0x12E9, 112, {{96, done}, {100, failed}}); }
};

TEST(ViprHalPolicy, ADownloadCompletedAsItsIdAnswersTheRequestAndTheNextStatisticsChangeNothing) {
  HeldRouter v;
  // Its three rules (two and the last) are in, the bracket ended.
  EXPECT_EQ(v.hwRules(), 3u);
  EXPECT_EQ(v.b.hal.count(0x12E4), 2u);
  OpState s = v.get(opState);
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.pending, 0u);
  v.downloadEnd(7, v.seq());
  EXPECT_EQ(v.get(opState).downloadId, 7u);
  v.stats(7, 0);
  ASSERT_EQ(gAnswers, std::vector<bool>{true});
  s = v.get(opState);
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.downloadId, 0u);
  EXPECT_TRUE(s.defaultSel);
  EXPECT_EQ(v.get<uint32_t>([](Vipr& r) { return PolRouter::state(PolRouter::dn(r, 1), true); }), AclIf::kActive);
  v.stats(7, 0);
  EXPECT_EQ(gAnswers.size(), 1u);
}

TEST(ViprHalPolicy, StatisticsBeforeTheIdOnlyReportTheWaitAndALaterFailureAnswersError) {
  HeldRouter v;
  const uint32_t first = v.seq();
  v.downloadEnd(7, first);
  v.stats(6, 5);
  EXPECT_TRUE(gAnswers.empty());
  EXPECT_TRUE(v.get(opState).busy);
  v.stats(6, 7);
  ASSERT_EQ(gAnswers, std::vector<bool>{false});
  OpState s = v.get(opState);
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(s.defaultSel);
  // The next operation starts; a late end of the first one lends it no id.
  v.run([](Vipr& r) {
    EXPECT_EQ(PolRouter::bind(r, PolRouter::addIf(r, 2, vlan(20)), PolRouter::makeAcl(r, "mail", 1), false),
              kHeld);
  });
  v.b.k.run_for(100);
  v.downloadEnd(99, first);
  EXPECT_EQ(v.get(opState).downloadId, 0u);
  v.downloadEnd(8, v.seq());
  v.stats(8, 7);
  EXPECT_EQ(gAnswers, (std::vector<bool>{false, true}));
}

// Every way a download ends answers the waiting request once, clears the
// operation and restores the process's default receive selection, so that
// the next operation can start; a binding that failed is undone.
TEST(ViprHalPolicy, EveryEndingAnswersOnceAndRestoresTheReceiveSelection) {
  struct Case {
    const char* what;
    void (*setUp)(peers::HalAgent&);
    bool ok;
    ose::OSTIME within;   // the answer comes by then
    bool serviceGone;     // the test ends the service once the download is under way
  } cases[] = {
      {"completed at the first poll", [](peers::HalAgent&) {}, true, 3000, false},
      {"completed at the third poll", [](peers::HalAgent& h) { h.set_download_polls(3); }, true, 4000, false},
      {"reported failed", [](peers::HalAgent& h) { h.fail_downloads(1); }, false, 3000, false},
      {"a refused bracket", [](peers::HalAgent& h) { h.set_status(0x12E4, 1); }, false, 3000, false},
      {"a refused rule", [](peers::HalAgent& h) { h.set_status_times(0x12E0, 3, 1); }, false, 3000, false},
      {"statistics never answered", [](peers::HalAgent& h) { h.no_reply(0x12E8); }, false,
       (vipr::acl::AclTbl::kSilentPolls + 2) * 1000, false},
      {"the service dying at the statistics", [](peers::HalAgent& h) { h.die_on(0x12E8); }, false, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PolRouter v;
    c.setUp(v.b.hal);
    v.run([](Vipr& r) {
      EXPECT_EQ(PolRouter::bind(r, PolRouter::addIf(r, 1, vlan(10)), PolRouter::makeAcl(r, "web", 2), true),
                kHeld);
    });
    if (c.serviceGone) {
      // The name service's removal of the dead service reaches the router as this.
      ASSERT_TRUE(v.b.k.run_until([&] { return v.b.hal.pid(kPolicy) == 0; }, 3000));
      EXPECT_TRUE(gAnswers.empty());
      v.run([](Vipr& r) { r.vipr_policyGone(); });
    }
    ASSERT_TRUE(v.answered(1, c.within));
    v.b.k.run_for(3000);
    EXPECT_EQ(gAnswers, std::vector<bool>{c.ok});
    const OpState s = v.get(opState);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.kind, 0u);
    EXPECT_FALSE(s.rqst);
    EXPECT_TRUE(s.defaultSel);
    EXPECT_EQ(v.get<size_t>([](Vipr& r) { return r.vipr_policyCbs.size(); }), 0u);
    // A failed binding is inactive, with none of its rules in the hardware.
    EXPECT_EQ(v.get<uint32_t>([](Vipr& r) { return PolRouter::state(PolRouter::dn(r, 1), true); }),
              c.ok ? AclIf::kActive : AclIf::kInactive);
    if (c.serviceGone) continue;
    EXPECT_EQ(v.hwRules(), c.ok ? 3u : 0u);
    // The bracket is closed, and the next operation can start.
    EXPECT_TRUE(v.b.hal.state().downloading.empty());
    v.b.hal.set_status(0x12E4, 0);
    v.b.hal.no_reply(0x12E8, false);
    v.run([](Vipr& r) {
      EXPECT_EQ(PolRouter::bind(r, PolRouter::addIf(r, 2, vlan(20)), PolRouter::makeAcl(r, "mail", 1), false),
                kHeld);
    });
    ASSERT_TRUE(v.answered(2));
    EXPECT_TRUE(gAnswers.back());
  }
}

// The deadline: a download whose statistics never report it is answered as
// failed only once its polls are spent.
TEST(ViprHalPolicy, ADownloadNeverReportedFailsAtItsDeadlineNotBefore) {
  PolRouter v;
  v.b.hal.set_download_polls(1000);
  v.run([](Vipr& r) {
    EXPECT_EQ(PolRouter::bind(r, PolRouter::addIf(r, 1, vlan(10)), PolRouter::makeAcl(r, "web", 1), true),
              kHeld);
  });
  v.b.k.run_for((vipr::acl::AclTbl::kSilentPolls - 1) * 1000);
  EXPECT_TRUE(gAnswers.empty());
  EXPECT_GE(v.b.hal.count(0x12E8), vipr::acl::AclTbl::kSilentPolls - 1);
  ASSERT_TRUE(v.answered(1, 3000));
  EXPECT_EQ(gAnswers, std::vector<bool>{false});
}

// Bindings: on the management port at once and without the hardware, also
// while a download runs; a replacement comes in once the old rules are
// out, in one download.
TEST(ViprHalPolicy, BindingsOnTheManagementPortAreAtOnceAndAReplacementFollowsTheOldRulesOut) {
  PolRouter v;
  List* web = nullptr;
  List* mail = nullptr;
  v.run([&](Vipr& r) {
    web = PolRouter::makeAcl(r, "web", 2);
    mail = PolRouter::makeAcl(r, "mail", 1);
    ViprDnlink* in = PolRouter::addIf(r, 1, vlan(10));
    ViprDnlink* mgmt = PolRouter::addIf(r, 2, kMgmt);
    EXPECT_EQ(PolRouter::bind(r, in, web, true), kHeld);
    // The management port's binding is done at once.
    EXPECT_EQ(PolRouter::bind(r, mgmt, mail, false), uint32_t{SMF_OK});
    EXPECT_EQ(PolRouter::state(mgmt, false), AclIf::kActive);
    EXPECT_EQ(mail->remIf(mgmt, false, nullptr), uint32_t{SMF_OK});
    EXPECT_EQ(mgmt->vdl_outAcl, nullptr);
    EXPECT_EQ(mail->remIf(mgmt, false, nullptr), kNotBound);
  });
  ASSERT_TRUE(v.answered(1));
  EXPECT_EQ(v.hwRules(), 3u);
  const size_t brackets = v.b.hal.count(0x12E4);
  v.run([&](Vipr& r) {
    r.aclDl.whichRqst = vipr::acl::kRqstIfAcl;
    EXPECT_EQ(web->remIf(PolRouter::dn(r, 1), true, mail), kHeld);
    r.aclDl.aclPendingRqst = smf_nalloc(100, 0xA03);
  });
  ASSERT_TRUE(v.answered(2));
  EXPECT_EQ(gAnswers, (std::vector<bool>{true, true}));
  EXPECT_EQ(v.b.hal.count(0x12E4), brackets + 2);  // one download
  EXPECT_EQ(v.hwRules(), 2u);                     // mail's rule and the last
  v.run([&](Vipr& r) {
    EXPECT_EQ(PolRouter::dn(r, 1)->vdl_inAcl, mail);
    for (auto& [index, rule] : web->rules) EXPECT_TRUE(rule->installedIn.empty());
    EXPECT_EQ(mail->findRule(vipr::acl::kFinalIndex)->installedIn.size(), 1u);
  });
}

// An interface's removal takes its inbound then its outbound rules out in
// one download, removes the interface, and answers once the download ends.
TEST(ViprHalPolicy, AnInterfaceRemovalTakesBothDirectionsOutThenTheInterface) {
  PolRouter v;
  v.run([](Vipr& r) {
    ViprDnlink* lif = PolRouter::addIf(r, 1, vlan(10));
    EXPECT_EQ(PolRouter::bind(r, lif, PolRouter::makeAcl(r, "web", 2), true), kHeld);
  });
  ASSERT_TRUE(v.answered(1));
  v.run([](Vipr& r) {
    EXPECT_EQ(PolRouter::bind(r, PolRouter::dn(r, 1), PolRouter::makeAcl(r, "mail", 1), false), kHeld);
  });
  ASSERT_TRUE(v.answered(2));
  EXPECT_EQ(v.hwRules(), 5u);
  const size_t brackets = v.b.hal.count(0x12E4);
  v.run([](Vipr& r) {
    EXPECT_EQ(r.vipr_rmIf(vlan(10), false), SMF_DEFERRED);
    r.aclDl.aclPendingRqst = smf_nalloc(100, 0xA04);
    EXPECT_EQ(r.aclDl.whichRqst, vipr::acl::kRqstIfAdd);
  });
  ASSERT_TRUE(v.b.k.run_until([&] { return !v.get(opState).busy; }, 5000));
  EXPECT_EQ(v.hwRules(), 0u);
  EXPECT_EQ(v.b.hal.count(0x12E4), brackets + 2);
  v.run([](Vipr& r) {
    EXPECT_EQ(r.firstIf(), nullptr);
    EXPECT_EQ(r.aclDl.aclPendingRqst, nullptr);
  });
}

// On the board the router learns of the policy service's death from the
// name service: the binding that waits is answered as failed at once, and
// once the service is back the next binding downloads.
TEST(ViprHalPolicy, OnTheBoardTheServicesDeathFailsTheWaitingBindingAtOnce) {
  viprtest::ViprBoard v(0, viprtest::kSimulated, false);
  v.know(ip_acl_vext_document);
  v.b.start("ethMgmt");
  v.startIp();
  v.b.k.run_for(2000);
  const LayerIfIndex vlan10 = viprtest::ViprBoard::vlanIndex(10);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(v.addIf(vlan10).error, 0u);
  v.b.k.run_for(1000);
  const std::string name = "web";
  auto bind = [&](uint32_t dir) {
    peers::MgmtRequest r;
    r.op = peers::smfw::kCreate;
    r.table = "ip_if_acl_cfg";
    viprtest::Bytes text(name.begin(), name.end());
    text.push_back(0);
    r.fields = {{0x100, viprtest::u32(vlan10)}, {0x101, viprtest::u32(dir)}, {0x102, text}};
    r.sub_realm = v.realm;
    return v.app.send(r);
  };
  v.b.hal.set_download_polls(1000);
  const uint32_t id = bind(1);
  v.b.k.run_for(1500);
  ASSERT_FALSE(v.app.answer(id, 0));
  v.b.hal.kill(kPolicy);
  auto failed = v.app.answer(id, 3000);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, 36u);
  v.b.hal.set_download_polls(1);
  v.b.hal.restart(kPolicy);
  v.b.k.run_for(1000);
  auto done = v.app.answer(bind(2), 5000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, 0u);
}

}  // namespace
