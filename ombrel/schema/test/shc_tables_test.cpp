// The rows' handlers in an agent's process, asked through the broker as the
// console asks them: the profile records they keep, the tests they queue and
// answer, the statistics they read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "ombrel/schema/shc_tables.h"
#include "peers/smf_wire.h"
#include "shc_row_values.h"
#include "table_requests.h"

using namespace emtest;
namespace smfw = peers::smfw;
using smfw::Entry;

namespace {

using shctest::list_of;
using shctest::named;

// SHCtype values.
enum : uint32_t { kHttp = 5, kRadius = 10, kSmtp = 16, kLdap3 = 20 };

// Runs the handlers in the agent while the test plays the console. Requests go through the broker
// with ask() or app, and the outcome is then read straight from the tables in realm. The tables
// call back into stats and inUse, so a test can change these at any time after SetUp and the next
// request sees it.
struct ShcTablesTest : AgentTest {
  ShcRealmTables realm;
  ShcResultsTables results;
  std::list<ShcRealServiceStats> stats;
  std::set<std::string> inUse;  // the profiles the service groups name

  void SetUp() override {
    AgentTest::SetUp();
    start_broker();
    in_agent([&] {
      realm = shc_registerRealmTables(lib);
      ASSERT_TRUE(realm.config && realm.tests);
      // The built-in profile is added by hand, which is why a single created profile makes the
      // count 2 in the tests below.
      realm.config->AddHealthCheckListEntry(HealthCheckConfigRecord::none());
      realm.config->setProfileInUse([this](const char* p) { return inUse.count(p) > 0; });
      // The written return type matters: without it the lambda would return a copy of the list
      // instead of the fixture's own.
      results = shc_registerResultsTables(lib, [this]() -> const std::list<ShcRealServiceStats>& { return stats; });
      ASSERT_TRUE(results.forRS && results.forSG);
    });
    k.run_for(100);
  }
  // The tables go first, while the agent can still run code and before the fixture's members,
  // which their callbacks use, are destroyed.
  void TearDown() override {
    in_agent([&] {
      shc_releaseRealmTables(realm);
      shc_releaseResultsTables(results);
    });
    AgentTest::TearDown();
  }
  std::optional<peers::MgmtAnswer> ask(ose::SIGSELECT op, const char* table, std::vector<Entry> fields) {
    return app->request({.op = op, .table = table, .fields = std::move(fields), .flags = smfw::kInteractive});
  }
  // Returns the error code of the answer, 0 for success. No answer at all gives 0xFFFFFFFF, so
  // silence is not mistaken for success.
  uint32_t profile(ose::SIGSELECT op, std::vector<Entry> fields) {
    auto a = ask(op, "ServerHealthCheckType", std::move(fields));
    return a ? a->error : 0xFFFFFFFF;
  }
  const HealthCheckConfigRecord* record(const char* name) { return realm.config->SearchForProfile(nullptr, name); }
  // The first entry waiting to be told to others, or null if there is none. Entries stay until
  // ClearList(), so a test that wants to see the effect of one request clears the list before it.
  const HealthCheckConfigRecord* changed() { return realm.config->ServeChangedEntriesList(); }
  // Gives 0 when the answer has no message or one that is not four bytes long. Messages are
  // numbered from one, so 0 in a case means that none is expected.
  static uint32_t message(const peers::MgmtAnswer& a) {
    const Entry* m = a.find(smfw::kMessageTag);
    return m && m->value.size() == 4 ? as_u32(m->value) : 0;
  }
};

TEST_F(ShcTablesTest, ACreatedProfileIsARecordWithItsFieldsAtTheirOffsets) {
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("web")}, {0x101, u32(kHttp)}, {0x102, u32(10)}, {0x105, u32(3)},
                                    {0x107, u32(5)}, {0x108, text("GET /a HTTP/1.0\\r\\n")}, {0x109, text("ok")},
                                    {0x11A, u32(20)}, {0x11B, u32(40)}, {0x11C, u32(30)}, {0x141, u32(2)},
                                    {0x131, u32(0x0A000001)}}),
            0u);
  const HealthCheckConfigRecord* r = record("web");
  ASSERT_NE(r, nullptr);
  // The same pointer: the list of changes offers the record itself, not a copy. Its action is 1
  // after a create, 2 after a modify and 3 after a removal.
  EXPECT_EQ(changed(), r);
  EXPECT_EQ(r->action(), 1u);
  EXPECT_STREQ(r->name(), "web");
  // Offsets into the record's bytes. interval, sent as 10 under 0x102, is at 80, and the 3 sent
  // under 0x105 is at 92; the word at 84 stays 0 as no field sent here fills it. The passive
  // fields change places: 0x11B with 40 lands at 608, behind 0x11C with 30 at 604.
  struct Word {
    size_t at;
    uint32_t value;
  } words[] = {{76, kHttp}, {80, 10}, {84, 0}, {92, 3}, {360, 5},
               // passive: activity threshold, minimum poll cycles, update tolerance in that order
               {600, 20}, {604, 30}, {608, 40},
               // pass-through disabled is 0, not the table's 2
               {616, 0}, {620, 0x0A000001}};
  for (const Word& w : words) EXPECT_EQ(r->word(w.at), w.value) << w.at;
  EXPECT_STREQ(r->text(100), "GET /a HTTP/1.0\r\n");  // escapes translated
  EXPECT_STREQ(r->text(229), "ok");
  // Big-endian on the wire, as the probes read it.
  EXPECT_EQ(r->data()[80], 0);
  // 10 is stored as 00 00 00 0A in bytes 80 to 83, so the first byte is 0 and the last is 10.
  EXPECT_EQ(r->data()[83], 10);
  EXPECT_EQ(realm.config->count_CurrentProfiles(), 2u);  // "none" and web
}

// The meaning of an offset depends on the type. Offset 100 is the request text of an HTTP profile,
// a number for SMTP and the member names of a LIST. The password, tag 0x10D, goes to 423 for
// RADIUS and to 116 for LDAP. Code that reads a record has to look at its type first.
TEST_F(ShcTablesTest, TypeSpecificFieldsLandInTheirTypesSlots) {
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("mail")}, {0x101, u32(kSmtp)}, {0x12A, u32(3)},
                                    {0x12C, text("probe@mail.example.com")}, {0x12D, text("to@x")},
                                    {0x12E, text("subj")}, {0x12F, text("body")}}),
            0u);
  const HealthCheckConfigRecord* smtp = record("mail");
  ASSERT_NE(smtp, nullptr);
  EXPECT_EQ(smtp->word(100), 3u);
  // One field fills two slots: the part after the @ goes to 108 and the whole address to 141.
  EXPECT_STREQ(smtp->text(108), "mail.example.com");  // the sender's domain
  EXPECT_STREQ(smtp->text(141), "probe@mail.example.com");
  EXPECT_STREQ(smtp->text(174), "to@x");
  EXPECT_STREQ(smtp->text(207), "subj");
  EXPECT_STREQ(smtp->text(240), "body");

  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("aaa")}, {0x101, u32(kRadius)}, {0x10C, text("user")},
                                    {0x10D, text("pw")}, {0x112, u32(2)}, {0x113, text("shh")},
                                    {0x115, text("nas")}}),
            0u);
  const HealthCheckConfigRecord* radius = record("aaa");
  ASSERT_NE(radius, nullptr);
  EXPECT_STREQ(radius->text(358), "user");
  EXPECT_STREQ(radius->text(423), "pw");  // carried as entered: the probe sends it
  EXPECT_STREQ(radius->text(488), "shh");
  EXPECT_STREQ(radius->text(553), "nas");
  EXPECT_EQ(radius->word(588), 2u);
  EXPECT_STREQ(radius->text(108), "");  // not in the FTP slots

  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("dir")}, {0x101, u32(kLdap3)}, {0x10D, text("pw")},
                                    {0x138, text("uid=a")}, {0x13E, u32(2)}, {0x13F, u32(9)}}),
            0u);
  const HealthCheckConfigRecord* ldap = record("dir");
  ASSERT_NE(ldap, nullptr);
  EXPECT_STREQ(ldap->text(116), "pw");
  EXPECT_STREQ(ldap->text(181), "uid=a");
  EXPECT_EQ(ldap->word(472), 2u);
  EXPECT_EQ(ldap->word(476), 9u);
}

TEST_F(ShcTablesTest, AModifyKeepsWhatItDoesNotCarry) {
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("web")}, {0x101, u32(kHttp)}, {0x102, u32(10)},
                                    {0x108, text("GET / HTTP/1.0")}}),
            0u);
  // Drops the notice of the create, so the entry found below can only come from the modify.
  in_agent([&] { realm.config->ClearList(); });
  ASSERT_EQ(profile(smfw::kModify, {{0x100, named("web")}, {0x102, u32(20)}}), 0u);
  const HealthCheckConfigRecord* r = record("web");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(changed(), r);
  EXPECT_EQ(r->action(), 2u);
  EXPECT_EQ(r->word(80), 20u);
  EXPECT_EQ(r->word(76), kHttp);
  EXPECT_STREQ(r->text(100), "GET / HTTP/1.0");
}

// Each refusal must leave the records, their count and the list of changes as they were. The field
// is the position of the offending field, and 0xFFFF stands for errors about the whole row, where
// no position is checked. Error 35 is a bad value or a missing field, 37 a profile that is not
// there and 38 one that already is.
TEST_F(ShcTablesTest, RefusedRequestsChangeNothing) {
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("web")}, {0x101, u32(kHttp)}}), 0u);
  // Without this the create above would still be listed and changed() could not be null after the
  // refusals.
  in_agent([&] { realm.config->ClearList(); });
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    std::vector<Entry> fields;
    uint32_t error, message, field;
  } cases[] = {
      {"the built-in name", smfw::kCreate, {{0x100, named("none")}, {0x101, u32(kHttp)}}, 35, 20, 0},
      {"a name of 65 characters", smfw::kCreate, {{0x100, named(std::string(65, 'n'))}, {0x101, u32(4)}}, 35, 15, 0},
      {"no type", smfw::kCreate, {{0x100, named("tcp")}}, 35, 0, 1},
      {"another type", smfw::kModify, {{0x100, named("web")}, {0x101, u32(4)}}, 35, 4, 1},
      {"an interval out of range", smfw::kModify, {{0x100, named("web")}, {0x102, u32(1)}}, 35, 0, 2},
      {"a profile that is not there", smfw::kModify, {{0x100, named("gone")}, {0x102, u32(9)}}, 37, 0, 0xFFFF},
      {"a name already there", smfw::kCreate, {{0x100, named("web")}, {0x101, u32(4)}}, 38, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    auto a = ask(c.op, "ServerHealthCheckType", c.fields);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->error, c.error) << c.what;
    EXPECT_EQ(message(*a), c.message) << c.what;
    const Entry* bad = a->find(smfw::kFieldErrorTag);
    if (c.field != 0xFFFF) {
      ASSERT_TRUE(bad) << c.what;
      EXPECT_EQ(as_u32(bad->value), c.field) << c.what;
    }
    EXPECT_EQ(changed(), nullptr) << c.what;
    EXPECT_EQ(realm.config->count_CurrentProfiles(), 2u) << c.what;
    // The name is taken by an HTTP profile, and two of the requests try to give it type 4; the old
    // type has to survive both.
    EXPECT_EQ(record("web")->word(76), kHttp) << c.what;
  }
}

TEST_F(ShcTablesTest, ARemovedProfileLeavesADeletionNotice) {
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("web")}, {0x101, u32(kHttp)}}), 0u);
  ASSERT_EQ(profile(smfw::kDelete, {{0x100, named("web")}}), 0u);
  EXPECT_EQ(record("web"), nullptr);
  // The create was not cleared, yet the first entry is the removal. The notice carries the name
  // and the type although the record can no longer be found.
  ASSERT_NE(changed(), nullptr);
  EXPECT_STREQ(changed()->name(), "web");
  EXPECT_EQ(changed()->action(), 3u);
  EXPECT_EQ(changed()->type(), kHttp);
  in_agent([&] { realm.config->ClearList(); });
  // A name without a profile: nothing to tell; the built-in profile stays.
  for (const char* name : {"web", "none"}) {
    // Both deletions are answered with 0, so success does not mean that a record was removed; the
    // empty list of changes shows that nothing was.
    EXPECT_EQ(profile(smfw::kDelete, {{0x100, named(name)}}), 0u) << name;
    EXPECT_EQ(changed(), nullptr) << name;
  }
  EXPECT_NE(record("none"), nullptr);
}

TEST_F(ShcTablesTest, AProfileInUseIsRemovedOnlyWhenTheOperatorConfirms) {
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("page")}, {0x101, u32(kHttp)}}), 0u);
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("other")}, {0x101, u32(kHttp)}}), 0u);
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("pages")}, {0x101, u32(7)}, {0x10E, list_of({"other", "page"})}}),
            0u);
  // The member names are kept as one text, in the order sent, with a space between them. The cases
  // below rely on this record: a profile counts as in use when the LIST that names it is in use.
  EXPECT_STREQ(record("pages")->text(100), "other page");
  struct Case {
    const char* what;
    const char* group;  // the profile a service group names
    const char* removed;
    // Three states: no value means that no question may come, "" that it comes and is left
    // unanswered, and other text is the reply. Both "yes" and "Y" confirm.
    std::optional<std::string> answer;  // none: no question expected
    bool gone;
  } cases[] = {
      {"named directly, confirmed", "page", "page", "yes", true},
      {"named directly, refused", "page", "page", "no", false},
      {"inside a LIST that is named, confirmed", "pages", "page", "Y", true},
      {"inside a LIST that is named, left unanswered", "pages", "page", "", false},
      {"not named at all", "elsewhere", "page", std::nullopt, true},
  };
  for (const Case& c : cases) {
    // An earlier case may have removed the profile. The LIST is not created again, so its record
    // must still name the profile after such a removal.
    if (!record("page")) {
      ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("page")}, {0x101, u32(kHttp)}}), 0u) << c.what;
    }
    inUse = {c.group};
    bool asked = false;
    auto a = app->dialogue({.op = smfw::kDelete, .table = "ServerHealthCheckType", .fields = {{0x100, named(c.removed)}},
                            .flags = smfw::kInteractive},
                           [&](const peers::MgmtQuestion& q) -> std::optional<std::string> {
                             asked = true;
                             // Number 22 is CONFIRM_ACTIVE_DELETE in the schema, the question for
                             // a profile in use, not the plain CONFIRM_DELETE with number 8.
                             EXPECT_EQ(q.message_id, 22u) << c.what;
                             if (c.answer && c.answer->empty()) return std::nullopt;
                             return c.answer;
                           });
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(asked, c.answer.has_value()) << c.what;
    EXPECT_EQ(record(c.removed) == nullptr, c.gone) << c.what;
    // A refused or unanswered question ends the request with error 1 and the record stays.
    EXPECT_EQ(a->error, c.gone ? 0u : 1u) << c.what;
  }
}

// A web test gets its answer late: the request is queued, ServeChangedEntriesList() hands it out,
// and TestDone() with the test's group number releases the answer. The checks with a wait of 0
// show that nothing is sent before that.
TEST_F(ShcTablesTest, AWebTestIsAnsweredWhenItIsDoneWithItsReportAndStatus) {
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("web")}, {0x101, u32(kHttp)}}), 0u);
  // A profile that does not exist is queued too: the realm master answers it.
  uint32_t nope = app->send({.op = smfw::kCreate, .table = "WebShcTest",
                             .fields = {{0x100, named("nope")}, {0x101, u32(0x0A000005)}}});
  k.run_for(100);
  EXPECT_FALSE(app->answer(nope, 0));
  ASSERT_NE(realm.tests->ServeChangedEntriesList(), nullptr);
  EXPECT_EQ(realm.tests->ServeChangedEntriesList()->profile, "nope");
  in_agent([&] {
    std::string vRouter;
    realm.tests->ClearList();
    // The queued test has the number that nextTestGroup() returns until the group is advanced.
    // With status 0 and no text the answer still carries the extended status 46.
    realm.tests->TestDone(realm.tests->nextTestGroup(), 0, vRouter, nullptr);
  });
  auto none = app->answer(nope);
  ASSERT_TRUE(none && none->find(0x105));
  EXPECT_EQ(as_u32(none->find(0x105)->value), 46u);
  EXPECT_TRUE(realm.tests->pending().empty());

  struct Case {
    uint32_t status;
    const char* text;
    int extended;
  } cases[] = {{1, "Health check test succeeded", 0}, {0, "no answer from 10.0.0.5:80", 46}};
  for (const Case& c : cases) {
    uint32_t id = app->send({.op = smfw::kCreate, .table = "WebShcTest",
                             .fields = {{0x100, named("web")}, {0x101, u32(0x0A000005)}, {0x103, named("vs1:vr2")}}});
    k.run_for(100);
    EXPECT_FALSE(app->answer(id, 0));  // not before the test is done
    HealthCheckTest* queued = realm.tests->ServeChangedEntriesList();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->profile, "web");
    EXPECT_EQ(queued->address, 0x0A000005u);
    EXPECT_EQ(queued->port, 80u);  // the default
    EXPECT_EQ(queued->vRouter, "vs1:vr2");
    // Read before advanceTestGroup(), because afterwards it would name the next group and no
    // longer this test.
    const uint32_t group = realm.tests->nextTestGroup();
    EXPECT_GE(group, 0x40000000u);
    EXPECT_EQ(queued->serviceGroup, group);
    std::string vRouter;
    unsigned last = 2;
    in_agent([&] {
      realm.tests->ClearList();
      realm.tests->advanceTestGroup();
      // An unknown group must leave the waiting test alone. That the answer below carries the text
      // of the second call, and not "x", shows that it did.
      EXPECT_EQ(realm.tests->TestDone(group + 1, 1, vRouter, "x"), 1u);  // no such test
      last = realm.tests->TestDone(group, c.status, vRouter, c.text);
    });
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(vRouter, "vs1:vr2");
    auto a = app->answer(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    ASSERT_TRUE(a->find(0x104) && a->find(0x105));
    EXPECT_EQ(a->find(0x104)->value, text(c.text));
    EXPECT_EQ(as_u32(a->find(0x105)->value), static_cast<uint32_t>(c.extended));
    EXPECT_TRUE(realm.tests->pending().empty());
  }
}

// Here the request is answered at once with error 4, and the outcome follows as pushed lines. Both
// runs pass "refused" to TestDone(), but it is shown only after a failure, as a second line; a
// success has just the one.
TEST_F(ShcTablesTest, ACommandLineTestPushesItsOutcome) {
  ASSERT_EQ(profile(smfw::kCreate, {{0x100, named("web")}, {0x101, u32(kHttp)}}), 0u);
  struct Case {
    uint32_t status;
    std::vector<std::string> lines;
  } cases[] = {{1, {"Health check test succeeded\n"}}, {0, {"Error! Health check test failed\n", "refused"}}};
  for (const Case& c : cases) {
    uint32_t id = app->send({.op = smfw::kCreate, .table = "ShcTest", .fields = {{0x100, named("web")},
                             {0x101, u32(0x0A000005)}}, .flags = smfw::kPushWanted});
    auto a = app->answer(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 4u);  // the lines follow
    const uint32_t group = realm.tests->nextTestGroup();
    bool done = false;
    in_agent([&] {
      std::string vRouter;
      realm.tests->advanceTestGroup();
      realm.tests->TestDone(group, c.status, vRouter, "refused");
      done = true;
    });
    ASSERT_TRUE(k.run_until([&] { return done; }, 5000));
    for (size_t i = 0; i < c.lines.size(); ++i) {
      auto line = app->take_push();
      ASSERT_TRUE(line) << i;
      EXPECT_EQ(line->text, c.lines[i]);
      // Only the last line is marked final, which tells the receiver when to stop waiting: the
      // first of one line, the second of two.
      EXPECT_EQ(line->final, i + 1 == c.lines.size());
    }
  }
}

TEST_F(ShcTablesTest, StatisticsAreReadByTheirNamesAndWalkedInKeyOrder) {
  in_agent([&] {
    // Listed out of key order on purpose: the sorted walks below cannot come from the order of
    // this list. Each row starts with the group and then the real service.
    stats = {{"sg2", "rs1", 2, 3, 4, 5}, {"sg1", "rs2", 0, 1, 1, 1}, {"sg1", "rs1", 2, 7, 8, 9}};
  });
  auto a = ask(smfw::kGet, "ServerHealthCheckStatsForRS", {{0x100, text("rs1")}, {0x101, text("sg2")}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(as_u32(a->find(0x102)->value), 2u);
  EXPECT_EQ(as_u32(a->find(0x105)->value), 5u);
  a = ask(smfw::kGet, "ServerHealthCheckStatsForRS", {{0x100, text("rs3")}, {0x101, text("sg2")}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 37u);
  // A walk from the lowest keys: by real service, then group; by group, then real service.
  auto walk = [&](const char* table, std::vector<Entry> keys, bool namedKeys) {
    std::vector<std::string> order;
    for (;;) {
      // Asks for the row after the given keys. The walk ends when the answer is an error, which is
      // how the table says that no row follows.
      auto r = ask(smfw::kNext, table, keys);
      if (!r || r->error) break;
      const Entry* k1 = r->find(0x100);
      const Entry* k2 = r->find(0x101);
      if (!k1 || !k2) break;
      auto str = [&](const Entry* e) {
        const Bytes& v = e->value;
        // A named key starts with the four bytes of its index, which are skipped; the name is then
        // read up to its ending zero.
        return std::string(reinterpret_cast<const char*>(v.data()) + (namedKeys ? 4 : 0));
      };
      order.push_back(str(k1) + "/" + str(k2));
      // Copies the keys out of the answer before it goes away. The row just read becomes the
      // starting point of the next step.
      keys = {*k1, *k2};
    }
    return order;
  };
  // Empty names sort before any real one, so the walk starts at the first row. The same three rows
  // come in a different order from the other table, as that one compares the group first.
  EXPECT_EQ(walk("ServerHealthCheckStatsForRS", {{0x100, text("")}, {0x101, text("")}}, false),
            (std::vector<std::string>{"rs1/sg1", "rs1/sg2", "rs2/sg1"}));
  EXPECT_EQ(walk("ServerHealthCheckStatsForSG", {{0x100, named("")}, {0x101, named("")}}, true),
            (std::vector<std::string>{"sg1/rs1", "sg1/rs2", "sg2/rs1"}));
}

// The replacement needs a row version below 2, the RADIUS type and the old name in the text; if
// one is missing, the field comes back as sent. In the case that is cut, the new word and a space
// take 9 of the 32 characters, so 23 of the 30 digits remain.
TEST_F(ShcTablesTest, AnUpgradeRenamesTheOldProductInAnOldRadiusNasId) {
  struct Case {
    const char* what;
    uint32_t version, type;
    const char* nas;
    const char* upgraded;  // null: the field is left as it came
  } cases[] = {
      {"the view's default under version 1", 1, kRadius, "Quentaval Probe", "Ostravel Probe"},
      {"words before it kept", 0, kRadius, "lab Quentaval Probe", "lab Ostravel Probe"},
      {"the first occurrence only", 1, kRadius, "Quentaval Quentaval", "Ostravel Quentaval"},
      {"cut to 32 characters", 1, kRadius, "Quentaval 012345678901234567890123456789", "Ostravel 01234567890123456789012"},
      {"without the old name", 1, kRadius, "edge probe", nullptr},
      {"a version 2 row", 2, kRadius, "Quentaval Probe", nullptr},
      {"not a RADIUS row", 1, kHttp, "Quentaval Probe", nullptr},
  };
  for (const Case& c : cases) {
    ethtest::Answer a;
    in_agent([&] {
      smf_Signal_t* req = ethtest::request(smf::SIG_UPGRADE, {{0x100, named("aaa")}, {0x101, u32(c.type)},
                                                               {0x115, text(c.nas)}});
      // The version goes into the request by itself, since it belongs to the stored row and is not
      // one of its fields.
      smf::put32(req, smf::kTableVersion, c.version);
      smf_Signal_t* resp = nullptr;
      (*realm.config)(req, &resp);
      ASSERT_NE(resp, nullptr) << c.what;
      a.error = smf::error(resp);
      EXPECT_TRUE(smfw::decode(smf::payload(resp), smf::payload_length(resp), &a.entries));
      // The handler may answer in the request's own buffer. Freeing both without this test would
      // then free it twice. The decoded entries hold their own bytes and can be used after the
      // buffers are gone.
      if (resp != req) smf_free_buf(&resp);
      smf_free_buf(&req);
    });
    EXPECT_EQ(a.error, 0u) << c.what;
    const Entry* nas = a.find(0x115);
    ASSERT_TRUE(nas) << c.what;
    EXPECT_EQ(nas->value, text(c.upgraded ? c.upgraded : c.nas)) << c.what;
    EXPECT_EQ(record("aaa"), nullptr) << c.what;  // an upgrade only rewrites the stored row
  }
}

}  // namespace
