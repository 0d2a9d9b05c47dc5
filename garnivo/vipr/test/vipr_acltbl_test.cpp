// The router's ACL table: its lists in name order and the lookups over
// them, the limit of explicit lists that implicit ones pass, the answers of
// the list rows' create, modify and remove, the bracket around a download
// and the one-second timer that polls the policy service after its end.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "embmgt/smf_signal.h"
#include "ip_acl_vext.h"
#include "peers/hal_agent.h"
#include "testboard/board.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acltbl.h"
#include "vipr_board.h"
#include "vipr_gated_router.h"

namespace {

namespace acl = vipr::acl;
using acl::AclCfgRequest;
using acl::AclIf;
using viprtest::Job;

constexpr char kPolicy[] = "HALAGENT_POLICY";
constexpr LayerIfIndex kMgmt = uint32_t{LT_ETHMGMT} << 28;
constexpr ose::SIGSELECT kBracket = 0x12E4, kStats = 0x12E8, kRuleAdd = 0x12E0;

// The daemon tests' router in a process of its own, the board's policy
// service its agent.
struct TblRouter : viprtest::GatedRouterBase {
  TblRouter() {
    run([this](Vipr& r) {
      r.vipr_policyPid = b.hal.pid(kPolicy);
      r.logLevel = 7;
    });
  }
  void run(const Job& job) { ASSERT_TRUE(runJob(job)); }

  static acl::AclTbl& tbl(Vipr& r) { return *r.aclTable; }
  static AclCfgRequest row(const char* name) {
    AclCfgRequest rq;
    rq.name = name;
    return rq;
  }
  static AclCfgRequest descrRow(const char* name, const char* descr) {
    AclCfgRequest rq = row(name);
    rq.hasDescr = true;
    rq.descr = descr;
    return rq;
  }
  static AclCfgRequest modeRow(const char* name, bool mode) {
    AclCfgRequest rq = row(name);
    rq.hasMode = true;
    rq.mode = mode;
    return rq;
  }
  static std::vector<std::string> names(Vipr& r) {
    std::vector<std::string> out;
    for (auto& a : tbl(r).acls) out.push_back(a->name);
    return out;
  }
  // A management interface bound to the list inbound: active at once.
  static ViprDnlink* bindMgmt(Vipr& r, uint16_t n, acl::Acl* acl) {
    ViprDnlink* d = GatedRouterBase::addIf(r, n, {}, true, kMgmt);
    EXPECT_EQ(acl->addIf(d, true), 0u);
    return d;
  }
};

}  // namespace

// Lists come out in the byte order of their names, whatever the order of
// their creation, and the walks follow it from any name, there or not.
TEST(ViprAclTbl, ListsAreInNameOrderAndTheWalksFollowIt) {
  TblRouter v;
  v.run([](Vipr& r) {
    acl::AclTbl& t = TblRouter::tbl(r);
    for (const char* n : {"b", "a", "c", "B", "ab"}) ASSERT_EQ(t.addAcl(n, nullptr, true), 0u) << n;
    EXPECT_EQ(TblRouter::names(r), (std::vector<std::string>{"B", "a", "ab", "b", "c"}));
    EXPECT_EQ(t.aclCount, 5);
    struct Case {
      const char* from;
      const char* next;  // none: nullptr
    };
    const Case cases[] = {{"", "B"}, {"B", "a"}, {"a", "ab"}, {"aa", "ab"}, {"ab", "b"},
                          {"b", "c"}, {"bz", "c"}, {"c", nullptr}, {"d", nullptr}};
    for (const Case& c : cases) {
      acl::Acl* next = t.nextAcl(c.from);
      if (!c.next)
        EXPECT_EQ(next, nullptr) << c.from;
      else
        EXPECT_EQ(next ? next->name : "(none)", c.next) << c.from;
    }
    // The lookup stops at the insertion point of a name not there.
    acl::AclTbl::Lists::iterator it;
    EXPECT_FALSE(t.findAcl("aa", it));
    ASSERT_NE(it, t.acls.end());
    EXPECT_EQ((*it)->name, "ab");
    EXPECT_TRUE(t.findAcl("c", it));
    EXPECT_EQ(t.getAcl("A"), nullptr);
    EXPECT_EQ(t.addAcl("a", nullptr, false), 0x30000u);
    EXPECT_EQ(t.aclCount, 5);
  });
}

// Four explicit lists at most; a rule or binding that names a fifth still
// creates it (the table's own create, without limit), and explicit creates
// stay refused past it.
TEST(ViprAclTbl, TheFifthExplicitListIsRefusedWhileImplicitOnesAreCreated) {
  TblRouter v;
  v.run([](Vipr& r) {
    acl::AclTbl& t = TblRouter::tbl(r);
    for (const char* n : {"l1", "l2", "l3", "l4"}) {
      AclCfgRequest rq = TblRouter::row(n);
      ASSERT_EQ(t.addAcl(rq), SMF_OK) << n;
    }
    AclCfgRequest fifth = TblRouter::row("l5");
    EXPECT_EQ(t.addAcl(fifth), SMF_NO_MEMORY);
    EXPECT_EQ(fifth.message, AclCfgRequest::TooManyAcls);
    EXPECT_EQ(t.getAcl("l5"), nullptr);
    EXPECT_EQ(t.addAcl("l5", nullptr, true), 0u);
    EXPECT_EQ(t.aclCount, 5);
    AclCfgRequest sixth = TblRouter::row("l6");
    EXPECT_EQ(t.addAcl(sixth), SMF_NO_MEMORY);
    EXPECT_EQ(sixth.message, AclCfgRequest::TooManyAcls);
    EXPECT_EQ(t.addAcl("l6", nullptr, true), 0u);
    EXPECT_EQ(t.aclCount, 6);
    // Deleting brings the count down until explicit creates fit again.
    for (const char* n : {"l1", "l2", "l3"}) EXPECT_EQ(t.delAcl(n), 0u) << n;
    AclCfgRequest again = TblRouter::row("l7");
    EXPECT_EQ(t.addAcl(again), SMF_OK);
    EXPECT_EQ(TblRouter::names(r), (std::vector<std::string>{"l4", "l5", "l6", "l7"}));
  });
}

// What a create answers, with the field in error, and what it makes.
TEST(ViprAclTbl, CreateAnswersAndTheListItMakes) {
  TblRouter v;
  v.run([](Vipr& r) {
    acl::AclTbl& t = TblRouter::tbl(r);
    ASSERT_EQ(t.addAcl("taken", nullptr, true), 0u);
    struct Case {
      const char* what;
      AclCfgRequest rq;
      smf_err answer;
      bool nameInError, descrInError;
    };
    const Case cases[] = {
        {"no name", TblRouter::row(""), SMF_ERROR, true, false},
        {"an empty description", TblRouter::descrRow("d", ""), SMF_ERROR, false, true},
        {"a name taken", TblRouter::row("taken"), SMF_ROW_EXISTS, false, false},
    };
    for (Case c : cases) {
      EXPECT_EQ(t.addAcl(c.rq), c.answer) << c.what;
      EXPECT_EQ(c.rq.nameInError, c.nameInError) << c.what;
      EXPECT_EQ(c.rq.descrInError, c.descrInError) << c.what;
      EXPECT_EQ(t.aclCount, 1) << c.what;
    }
    AclCfgRequest plain = TblRouter::row("plain");
    AclCfgRequest full = TblRouter::modeRow("full", false);
    full.hasDescr = true;
    full.descr = "web servers";
    ASSERT_EQ(t.addAcl(plain), SMF_OK);
    ASSERT_EQ(t.addAcl(full), SMF_OK);
    acl::Acl* p = t.getAcl("plain");
    acl::Acl* f = t.getAcl("full");
    ASSERT_TRUE(p && f);
    EXPECT_TRUE(p->mode);
    EXPECT_FALSE(p->hasDescr);
    EXPECT_FALSE(f->mode);
    EXPECT_TRUE(f->hasDescr);
    EXPECT_EQ(f->descr, "web servers");
    // A new list holds only the implicit last rule.
    EXPECT_EQ(p->ruleCount, 0);
    EXPECT_EQ(p->nextRule(0), nullptr);
  });
}

// While a download runs, a mode change is refused and changes nothing; a
// description alone still changes.
TEST(ViprAclTbl, DuringADownloadTheModeStaysAndTheDescriptionChanges) {
  TblRouter v;
  v.run([](Vipr& r) {
    acl::AclTbl& t = TblRouter::tbl(r);
    ASSERT_EQ(t.addAcl("web", "old", true), 0u);
    acl::Acl* web = t.getAcl("web");
    r.aclDl.aclDownloading = true;
    struct Case {
      const char* what;
      AclCfgRequest rq;
      smf_err answer;
      AclCfgRequest::Message message;
      bool descrInError;
      const char* descr;
    };
    AclCfgRequest both = TblRouter::modeRow("web", false);
    both.hasDescr = true;
    both.descr = "both";
    const Case cases[] = {
        {"disable", TblRouter::modeRow("web", false), SMF_IF_CONNECTED, AclCfgRequest::DownloadInProgress, false,
         "old"},
        {"the same mode", TblRouter::modeRow("web", true), SMF_IF_CONNECTED, AclCfgRequest::DownloadInProgress, false,
         "old"},
        {"mode and description", both, SMF_IF_CONNECTED, AclCfgRequest::DownloadInProgress, false, "old"},
        {"an empty description", TblRouter::descrRow("web", ""), SMF_ERROR, AclCfgRequest::NoMessage, true, "old"},
        {"a description", TblRouter::descrRow("web", "new"), SMF_OK, AclCfgRequest::NoMessage, false, "new"},
        {"no such list", TblRouter::descrRow("mail", "x"), SMF_NO_SUCH_ROW, AclCfgRequest::NoMessage, false, "new"},
    };
    for (Case c : cases) {
      EXPECT_EQ(t.setAcl(c.rq), c.answer) << c.what;
      EXPECT_EQ(c.rq.message, c.message) << c.what;
      EXPECT_EQ(c.rq.descrInError, c.descrInError) << c.what;
      EXPECT_TRUE(web->mode) << c.what;
      EXPECT_EQ(web->descr, c.descr) << c.what;
    }
    r.aclDl.aclDownloading = false;
  });
}

// A list bound only to a management interface is active but needs no
// download: a delete of its row dissolves the binding at once, while the
// table's own delete refuses an active list.
TEST(ViprAclTbl, AManagementInterfaceListIsDeletedAtOnce) {
  TblRouter v;
  v.run([](Vipr& r) {
    acl::AclTbl& t = TblRouter::tbl(r);
    ASSERT_EQ(t.addAcl("mgmt", nullptr, true), 0u);
    ViprDnlink* d = TblRouter::bindMgmt(r, 1, t.getAcl("mgmt"));
    ASSERT_EQ(t.getAcl("mgmt")->getState(), AclIf::kActive);
    EXPECT_EQ(t.delAcl("mgmt"), 0x50000u);
    EXPECT_EQ(t.delAcl("none"), 0x20000u);
    AclCfgRequest none = TblRouter::row("none");
    EXPECT_EQ(t.delAcl(none), SMF_NO_SUCH_ROW);
    AclCfgRequest rq = TblRouter::row("mgmt");
    EXPECT_EQ(t.delAcl(rq), SMF_OK);
    EXPECT_EQ(t.getAcl("mgmt"), nullptr);
    EXPECT_EQ(t.aclCount, 0);
    EXPECT_EQ(d->vdl_inAcl, nullptr);
    EXPECT_EQ(r.aclDl.aclCurIf, nullptr);
  });
}

// A delete whose removal ends at once (nothing of the list in the agent)
// leaves no list behind: the name can be created again.
TEST(ViprAclTbl, ADeleteWhoseRemovalEndsAtOnceLeavesNoList) {
  TblRouter v;
  v.run([](Vipr& r) {
    acl::AclTbl& t = TblRouter::tbl(r);
    ASSERT_EQ(t.addAcl("web", nullptr, true), 0u);
    acl::Acl* web = t.getAcl("web");
    ViprDnlink* d = viprtest::GatedRouterBase::addIf(r, 1, {}, true, viprtest::GatedRouterBase::vlan(1));
    web->aclIfs.push_back(AclIf{true, d, AclIf::kActive, nullptr});
    d->vdl_inAcl = web;
    // The delete request as the list table hands it over.
    r.aclDl.whichRqst = acl::kRqstAcl;
    r.aclDl.aclPendingRqst = smf_nalloc(64, smf::SIG_DELETE);
    AclCfgRequest rq = TblRouter::row("web");
    EXPECT_EQ(t.delAcl(rq), SMF_DEFERRED);
    EXPECT_EQ(t.getAcl("web"), nullptr);
    EXPECT_EQ(t.aclCount, 0);
    EXPECT_EQ(d->vdl_inAcl, nullptr);
  });
  ASSERT_TRUE(v.b.k.run_until([&] {
    bool idle = false;
    v.run([&](Vipr& r) { idle = !r.aclDl.aclDownloading; });
    return idle;
  }, 5000));
  v.run([](Vipr& r) {
    AclCfgRequest again = TblRouter::row("web");
    EXPECT_EQ(TblRouter::tbl(r).addAcl(again), SMF_OK);
  });
}

// ---- the bracket and the timer -------------------------------------------------------------

namespace {

// The hold flags of the router's bracket requests, in order.
std::vector<uint8_t> bracketFlags(const peers::HalAgent& hal) {
  std::vector<uint8_t> out;
  for (const auto& rq : hal.requests())
    if (rq.number == kBracket && rq.bytes.size() > peers::halw::kDownloadStart)
      out.push_back(rq.bytes[peers::halw::kDownloadStart]);
  return out;
}

}  // namespace

// Each bracket holds the agent's changes and then applies them; from a
// download's end the agent is polled once a second, however many brackets
// the download ended, until the download is over.
TEST(ViprAclTbl, ADownloadsEndPollsOnceASecondUntilTheDownloadIsOver) {
  TblRouter v;
  v.b.hal.set_download_polls(1000);
  v.run([](Vipr& r) {
    r.aclDl.aclDownloading = true;
    for (int i = 0; i < 2; ++i) {
      TblRouter::tbl(r).aclDownloadToHalStart();
      EXPECT_TRUE(r.aclDl.aclBracketOpen);
      TblRouter::tbl(r).aclDownloadToHalDone();
      EXPECT_FALSE(r.aclDl.aclBracketOpen);
    }
  });
  v.b.k.run_for(10);
  EXPECT_EQ(bracketFlags(v.b.hal), (std::vector<uint8_t>{1, 0, 1, 0}));
  const size_t polls = v.b.hal.count(kStats);
  for (size_t s = 1; s <= 3; ++s) {
    v.b.k.run_for(1000);
    EXPECT_EQ(v.b.hal.count(kStats), polls + s) << s << " s";
  }
  v.run([](Vipr& r) { r.aclDl.aclDownloading = false; });
  v.b.k.run_for(3000);
  EXPECT_EQ(v.b.hal.count(kStats), polls + 3);
}

// An agent that never reports a download applied or failed ends it as
// failed once the polls are spent, not before.
TEST(ViprAclTbl, ADownloadNeverReportedEndsAfterItsPolls) {
  TblRouter v;
  v.b.hal.set_download_polls(1000);
  v.run([](Vipr& r) {
    r.aclDl.aclDownloading = true;
    TblRouter::tbl(r).aclDownloadToHalStart();
    TblRouter::tbl(r).aclDownloadToHalDone();
  });
  v.b.k.run_for(acl::AclTbl::kSilentPolls * 1000 - 500);
  bool downloading = false;
  v.run([&](Vipr& r) { downloading = r.aclDl.aclDownloading; });
  EXPECT_TRUE(downloading);
  ASSERT_TRUE(v.b.k.run_until(
      [&] {
        v.run([&](Vipr& r) { downloading = r.aclDl.aclDownloading; });
        return !downloading;
      },
      3000));
}

// ---- the list rows through the broker ------------------------------------------------------

namespace {

using viprtest::Answer;
using viprtest::Bytes;
using viprtest::Entry;
using viprtest::named;
using viprtest::u32;
using viprtest::ViprBoard;
using peers::smfw::kCreate;
using peers::smfw::kDelete;
using peers::smfw::kGet;
constexpr uint32_t kIn = 1;
constexpr uint32_t kMsgTooMany = 1, kMsgInProgress = 2;

Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

struct TblBoard : ViprBoard {
  TblBoard() : ViprBoard(0, viprtest::kHardware, false) {
    know(ip_acl_vext_document);
    b.start("ethMgmt");
    startIp();
    b.k.run_for(2000);
  }
  LayerIfIndex vlanIf(uint32_t id, uint32_t portNumber) {
    EXPECT_EQ(makeVlan(id, portNumber).error, 0u) << id;
    EXPECT_EQ(addIf(vlanIndex(id)).error, 0u) << id;
    b.k.run_for(1000);
    return vlanIndex(id);
  }
  Answer list(ose::SIGSELECT op, const std::string& name) { return request(op, "ip_acl_cfg", {{0x100, named(name)}}); }
  bool listThere(const std::string& name) {
    auto a = fetch(kGet, "ip_acl_status", {{0x100, named(name)}});
    return a && a->error == 0;
  }
  static std::vector<Entry> ruleFields(const std::string& list, uint32_t index, uint32_t i) {
    return {{0x100, named(list)},
            {0x101, u32(index)},
            {0x102, u32(2)},
            {0x104, text("10.0." + std::to_string(i) + ".0/24")}};
  }
  Answer rule(const std::string& list, uint32_t index, uint32_t i = 0) {
    return request(kCreate, "ip_acl_rule_cfg", ruleFields(list, index, i));
  }
  static std::vector<Entry> bindFields(LayerIfIndex lower, const std::string& name) {
    return {{0x100, u32(lower)}, {0x101, u32(kIn)}, {0x102, text(name)}};
  }
  Answer bind(LayerIfIndex lower, const std::string& name) {
    Answer a = request(kCreate, "ip_if_acl_cfg", bindFields(lower, name));
    b.k.run_for(1000);
    return a;
  }
  uint32_t sendBind(LayerIfIndex lower, const std::string& name, uint16_t flags) {
    peers::MgmtRequest r;
    r.op = kCreate;
    r.table = "ip_if_acl_cfg";
    r.fields = bindFields(lower, name);
    r.sub_realm = realm;
    r.flags = flags;
    return app.send(r);
  }
  bool boundRowStored(LayerIfIndex lower) const {
    for (const auto& r : stored("ip_if_acl_cfg"))
      if (word(r, 0x100) == lower) return true;
    return false;
  }
};

}  // namespace

// Through the rows: the fifth explicit list is refused with its message,
// while a rule and a binding that name lists not there create them, and an
// explicit create stays refused with six lists.
TEST(ViprAclTblRows, RulesAndBindingsCreateListsPastTheExplicitLimit) {
  TblBoard v;
  const LayerIfIndex vlan10 = v.vlanIf(10, 5);
  for (const char* n : {"l1", "l2", "l3", "l4"}) ASSERT_EQ(v.list(kCreate, n).error, 0u) << n;
  struct Case {
    const char* what;
    Answer (*make)(TblBoard&);
    const char* list;
    uint32_t error, message;
  };
  const Case cases[] = {
      {"a fifth explicit list", [](TblBoard& t) { return t.list(kCreate, "l5"); }, "l5", 41, kMsgTooMany},
      {"a rule of a fifth list", [](TblBoard& t) { return t.rule("l5", 10); }, "l5", 0, 0},
      {"a binding of a sixth list", [](TblBoard& t) { return t.bind(TblBoard::vlanIndex(10), "l6"); }, "l6", 0, 0},
      {"a seventh explicit list", [](TblBoard& t) { return t.list(kCreate, "l7"); }, "l7", 41, kMsgTooMany},
  };
  for (const Case& c : cases) {
    Answer a = c.make(v);
    EXPECT_EQ(a.error, c.error) << c.what;
    EXPECT_EQ(a.message, c.message) << c.what;
    EXPECT_EQ(v.listThere(c.list), c.error == 0) << c.what;
  }
  EXPECT_TRUE(v.boundRowStored(vlan10));
}

// A list bound only to the management port goes at once with its binding
// and the binding's stored row; the port then takes another list.
TEST(ViprAclTblRows, AManagementPortListIsDeletedAtOnceWithItsBindingRow) {
  TblBoard v;
  const LayerIfIndex port = v.mgmtIndex();
  ASSERT_EQ(v.list(kCreate, "mgmt").error, 0u);
  ASSERT_EQ(v.bind(port, "mgmt").error, 0u);
  ASSERT_TRUE(v.boundRowStored(port));
  const size_t requests = v.b.hal.requests().size();
  Answer del = v.list(kDelete, "mgmt");
  EXPECT_EQ(del.error, 0u);
  EXPECT_FALSE(v.listThere("mgmt"));
  EXPECT_FALSE(v.boundRowStored(port));
  EXPECT_EQ(v.b.hal.requests().size(), requests);
  EXPECT_EQ(v.bind(port, "other").error, 0u);
  EXPECT_TRUE(v.boundRowStored(port));
}

// The session that asked for a download gets one dot a second from the
// download's end until the agent has applied it, then the final line.
TEST(ViprAclTblRows, TheRequesterGetsADotASecondThenTheEnd) {
  TblBoard v;
  const LayerIfIndex vlan10 = v.vlanIf(10, 5);
  ASSERT_EQ(v.rule("web", 10).error, 0u);
  v.b.hal.set_download_polls(4);
  v.sendBind(vlan10, "web", peers::smfw::kPushWanted);
  std::vector<std::pair<std::string, uint64_t>> lines;
  std::optional<peers::PushLine> last;
  while (std::optional<peers::PushLine> p = v.app.take_push(5000)) {
    lines.emplace_back(p->text, v.b.k.now_us() / 1000);
    last = p;
    if (p->final) break;
  }
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].first, ".") << i;
  EXPECT_EQ(lines[3].first, "\n");
  ASSERT_TRUE(last && last->final);
  EXPECT_EQ(last->error, 0u);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(lines[i].second - lines[i - 1].second, 1000u) << i;
}

// While a list's binding downloads, deleting a list whose rules are in the
// hardware or on their way there, and enabling or disabling any list, are
// refused with the download's message; a description changes, and an
// unbound list goes. The download then ends as it would.
TEST(ViprAclTblRows, DuringADownloadListsInTheHardwareStayAndModesDoNotChange) {
  TblBoard v;
  const LayerIfIndex vlan10 = v.vlanIf(10, 5);
  const LayerIfIndex vlan20 = v.vlanIf(20, 6);
  for (uint32_t i = 1; i <= 25; ++i) ASSERT_EQ(v.rule("web", 10 * i, i).error, 0u) << i;
  ASSERT_EQ(v.bind(vlan20, "mail").error, 0u);
  ASSERT_EQ(v.list(kCreate, "idle").error, 0u);
  // The first request comes while the adds are out, the others while the
  // agent has yet to apply them.
  v.b.hal.delay(kRuleAdd, 50);
  v.b.hal.set_download_polls(8);
  const uint32_t id = v.sendBind(vlan10, "web", 0);
  v.b.k.run_for(200);
  ASSERT_FALSE(v.app.answer(id, 0));
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    const char* list;
    std::vector<Entry> more;
    uint32_t error, message;
    bool there;
  };
  const Case cases[] = {
      {"delete the list downloading", kDelete, "web", {}, 42, kMsgInProgress, true},
      {"delete a list in the hardware", kDelete, "mail", {}, 42, kMsgInProgress, true},
      {"disable a list", peers::smfw::kModify, "mail", {{0x101, Bytes{0}}}, 42, kMsgInProgress, true},
      {"describe a list", peers::smfw::kModify, "mail", {{0x102, text("mail servers")}}, 0, 0, true},
      {"delete an unbound list", kDelete, "idle", {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<Entry> f{{0x100, named(c.list)}};
    f.insert(f.end(), c.more.begin(), c.more.end());
    Answer a = v.request(c.op, "ip_acl_cfg", f);
    EXPECT_EQ(a.error, c.error) << c.what;
    EXPECT_EQ(a.message, c.message) << c.what;
    EXPECT_EQ(v.listThere(c.list), c.there) << c.what;
  }
  auto done = v.app.answer(id, 20000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, 0u);
  // web's 25 rules and its last one, and mail's last one, all enabled.
  size_t inbound = 0;
  for (const auto& [handle, r] : v.b.hal.state().rules) inbound += r.in_if() != 0;
  EXPECT_EQ(inbound, 27u);
}
