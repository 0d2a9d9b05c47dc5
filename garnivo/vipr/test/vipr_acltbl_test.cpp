// The router's ACL table: its lists in name order and the lookups over
// them, the limit of explicit lists that implicit ones pass, the answers of
// the list rows' create, modify and remove, the bracket around a download
// and the one-second timer that polls the policy service after its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/hal_agent.h"
#include "testboard/board.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acltbl.h"
#include "vipr_gated_router.h"

namespace {

namespace acl = vipr::acl;
using acl::AclCfgRequest;
using acl::AclIf;
using viprtest::Job;

constexpr char kPolicy[] = "HALAGENT_POLICY";
constexpr LayerIfIndex kMgmt = uint32_t{LT_ETHMGMT} << 28;
constexpr ose::SIGSELECT kBracket = 0x12E4, kStats = 0x12E8;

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
