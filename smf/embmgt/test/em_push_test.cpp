#include <gtest/gtest.h>

#include <cstring>

#include "agent_fixture.h"

using namespace emtest;

namespace {

constexpr uint32_t kAppReq = 0x99;
constexpr uint32_t kUnknownTable = 0x77;  // no local table: the final answer always goes out

// Runs f in the agent's process to its end: a push may wait there for returns
// on the virtual clock.
void in_agent_to_end(AgentTest& t, const std::function<void()>& f) {
  bool done = false;
  t.in_agent([&] {
    f();
    done = true;
  });
  EXPECT_TRUE(t.k.run_until([&] { return done; }, 5000));
}

struct PushTest : ScriptedBrokerTest {
  std::unique_ptr<peers::Recorder> mgmt;

  void SetUp() override {
    ScriptedBrokerTest::SetUp();
    mgmt = std::make_unique<peers::Recorder>(k, "cliApp");
  }
  void TearDown() override {
    mgmt.reset();
    ScriptedBrokerTest::TearDown();
  }
  // Opens a conversation for the recorder's requests, in push or response
  // mode, as the request road does or as a table that starts it itself.
  smf_err open(uint16_t flags, ose::PROCESS to = 0, bool byTable = false) {
    smf_err e = SMF_OK;
    if (!to) to = mgmt->pid();
    in_agent([&] {
      // Not through the reserve-pool service, which a test may have refuse.
      smf_Signal_t* req = smf::as_smf(ose::alloc(80, smfh::kGet));
      std::memset(smf::bytes(req) + 4, 0, 76);
      smf_set_flags(req, flags);
      smf_put32(req, smfh::kMgmtApp, to);
      smf_put32(req, smf::kAppRequestId, kAppReq);
      smf_put32(req, smfh::kTableId, kUnknownTable);
      smf_put32(req, smfh::kSubRealm, 0x0102);
      smf_put32(req, smfh::kTableVersion, 3);
      smf_put32(req, smfh::kPayloadLength, 0);
      e = byTable ? lib->initPushMessageCookie(req) : lib->setupPushMessageCookie(req);
      smf_free_buf(&req);
    });
    return e;
  }
  // Pushes from the agent's process, which may wait there for returns on the
  // virtual clock.
  smf_err push(const char* line, uint32_t error = 4, uint32_t messageId = 0, ose::PROCESS to = 0) {
    smf_err e = SMF_OK;
    if (!to) to = mgmt->pid();
    in_agent_to_end(*this, [&, to] { e = lib->appPushMessage(to, line, static_cast<smf_err>(error), messageId); });
    return e;
  }
  std::vector<peers::Reply> received(ose::SIGSELECT no) const {
    std::vector<peers::Reply> out;
    for (const auto& r : mgmt->log())
      if (r.number == no) out.push_back(r);
    return out;
  }
  std::vector<peers::Reply> pushed() const { return received(smfh::kPushMessage); }
  // The application returns a message: an acknowledgement, or the end with byte 73.
  void give_back(bool end) {
    Bytes b(80, 0);
    ose::wire::put32(b.data(), 0, smfh::kPushMessage);
    ose::wire::put32(b.data(), 4, 6);
    b[73] = end ? 1 : 0;
    mgmt->send(agent_pid, b);
    k.run();
  }
};

TEST_F(PushTest, LinesGoToTheApplicationAndTheFinalOneClosesTheConversation) {
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  EXPECT_EQ(push("64 bytes from 10.0.0.1"), SMF_OK);
  EXPECT_EQ(push("64 bytes from 10.0.0.2"), SMF_OK);
  EXPECT_EQ(push("done", 0, 7), SMF_OK);
  auto msgs = pushed();
  ASSERT_EQ(msgs.size(), 3u);
  for (size_t i = 0; i < msgs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(msgs[i].u32(4), 6u);
    EXPECT_EQ(msgs[i].u32(12), kAppReq);
    EXPECT_EQ(msgs[i].u32(32), i < 2 ? 4u : 0u);
    EXPECT_EQ(msgs[i].u8(72), i < 2 ? 0 : 1);
    EXPECT_EQ(msgs[i].u32(80), 16u);
  }
  EXPECT_EQ(msgs[0].str(88), "64 bytes from 10.0.0.1");
  // The final line carries the message id after the padded text.
  EXPECT_EQ(msgs[2].u32(76), 8u + 8u + 12u);
  EXPECT_EQ(msgs[2].u32(96), 2u);
  EXPECT_EQ(msgs[2].u32(104), 7u);
  EXPECT_TRUE(lib->pushCookies().empty());
  EXPECT_EQ(push("late"), static_cast<smf_err>(47));
  for (const auto& r : fake->log()) EXPECT_NE(r.number, smfh::kResponse);
}

TEST_F(PushTest, TenOutstandingDropIntermediateLinesButNotTheFinalOne) {
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(push("probe"), SMF_OK) << i;
  EXPECT_EQ(pushed().size(), 10u);
  EXPECT_EQ(lib->pushCookies().front().outstanding, 10u);
  EXPECT_EQ(push("end", 0), SMF_OK);
  ASSERT_EQ(pushed().size(), 11u);
  EXPECT_EQ(pushed().back().u8(72), 1);
}

TEST_F(PushTest, ReturnedMessagesPaceTheLines) {
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  for (int i = 0; i < 10; ++i) push("probe");
  give_back(false);  // the first return clears the backlog
  EXPECT_EQ(lib->pushCookies().front().outstanding, 0u);
  EXPECT_EQ(push("probe"), SMF_OK);
  EXPECT_EQ(pushed().size(), 11u);
  give_back(false);
  EXPECT_EQ(lib->pushCookies().front().outstanding, 0u);
}

TEST_F(PushTest, TheApplicationEndingTheConversationRefusesFurtherLines) {
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  give_back(true);
  EXPECT_EQ(push("probe"), static_cast<smf_err>(47));
  EXPECT_EQ(push("end", 0), SMF_OK);
  EXPECT_TRUE(lib->pushCookies().empty());
}

TEST_F(PushTest, TheApplicationsEndDropsItsConversation) {
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  ose::PROCESS app = mgmt->pid();
  mgmt.reset();
  k.run();
  EXPECT_TRUE(lib->pushCookies().empty());
  EXPECT_EQ(push("probe", 4, 0, app), static_cast<smf_err>(47));
}

TEST_F(PushTest, ResponseModeAnswersOnceThroughTheBroker) {
  ASSERT_EQ(open(0), static_cast<smf_err>(4));
  EXPECT_EQ(push("probe"), SMF_OK);
  EXPECT_EQ(push("probe"), SMF_OK);
  EXPECT_EQ(push("end", 3 + 2, 9), SMF_OK);
  EXPECT_TRUE(pushed().empty());
  std::vector<peers::Reply> answers;
  for (const auto& r : fake->log())
    if (r.number == smfh::kResponse) answers.push_back(r);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].u32(32), 5u);
  EXPECT_EQ(answers[0].u32(72), 12u);
  EXPECT_EQ(answers[0].u32(76), 2u);
  EXPECT_EQ(answers[0].u32(84), 9u);
  EXPECT_TRUE(lib->pushCookies().empty());
}

TEST_F(PushTest, SetupRefusesReplayedRowsAndPushNeedsAConversation) {
  EXPECT_EQ(open(smfh::kPushWanted | smfh::kReplayed), static_cast<smf_err>(36));
  EXPECT_EQ(push("probe"), static_cast<smf_err>(47));
  smf_err e = SMF_OK;
  in_agent([&] { e = lib->appPushMessage(0, "probe", static_cast<smf_err>(4), 0); });  // returns at once
  EXPECT_EQ(e, static_cast<smf_err>(47));
}

TEST_F(PushTest, ASecondRequestStartsTheConversationOver) {
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  push("probe");
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  EXPECT_EQ(lib->pushCookies().size(), 1u);
  EXPECT_EQ(lib->pushCookies().front().outstanding, 0u);
  EXPECT_EQ(push("end", 0), SMF_OK);
  EXPECT_TRUE(lib->pushCookies().empty());
}

TEST_F(PushTest, AConversationTheTableStartsTellsTheApplicationWhoPushes) {
  struct Case {
    const char* label;
    uint16_t flags;
    bool told;
  };
  const Case cases[] = {
      {"push mode", smfh::kPushWanted, true},
      {"push mode without answers", smfh::kPushWanted | smfh::kNoAnswer, false},
      {"response mode", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    mgmt->clear();
    ASSERT_EQ(open(c.flags, 0, true), SMF_OK);
    EXPECT_EQ(lib->pushCookies().size(), 1u);
    auto told = received(smfh::kResponse);
    ASSERT_EQ(told.size(), c.told ? 1u : 0u);
    if (c.told) {
      const peers::Reply& a = told[0];
      EXPECT_EQ(a.bytes.size(), 80u);
      EXPECT_EQ(a.sender, agent_pid);
      EXPECT_EQ(a.u32(4), 6u);
      EXPECT_EQ(a.u32(8), 0x0102u);
      EXPECT_EQ(a.u32(12), kAppReq);
      EXPECT_EQ(a.u32(16), agent_pid);
      EXPECT_EQ(a.u32(24), kUnknownTable);
      EXPECT_EQ(a.u32(28), 3u);
      EXPECT_EQ(a.u32(32), 5u);
      EXPECT_EQ(a.u32(72), 0u);
    }
    EXPECT_EQ(push("end", 0), SMF_OK);
    EXPECT_TRUE(lib->pushCookies().empty());
  }
  smf_err e = SMF_OK;
  in_agent([&] { e = lib->initPushMessageCookie(nullptr); });
  EXPECT_EQ(e, static_cast<smf_err>(36));
}

TEST_F(PushTest, WithoutMemoryNothingIsKeptAndTheFinalLineGoesThroughTheReserve) {
  const size_t live = k.live_buffers();
  // A refused set-up keeps nothing: no reserve, no attachment, no cookie.
  struct Refusal {
    const char* label;
    uint32_t grants;  // allocations granted before the refusals
    uint16_t flags;
    bool byTable;
  };
  const Refusal refusals[] = {
      {"the reserve", 0, smfh::kPushWanted, false},
      {"the attachment", 1, smfh::kPushWanted, false},
      {"the start answer", 2, smfh::kPushWanted, true},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    pool.refuse_after(r.grants);
    EXPECT_EQ(open(r.flags, 0, r.byTable), static_cast<smf_err>(41));
    pool.refuse(false);
    EXPECT_TRUE(lib->pushCookies().empty());
    EXPECT_TRUE(mgmt->log().empty());
    EXPECT_EQ(k.live_buffers(), live);
  }

  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  pool.refuse(true);
  const uint8_t limits = lib->counter(4);
  EXPECT_EQ(push("probe"), static_cast<smf_err>(41));
  EXPECT_TRUE(pushed().empty());
  EXPECT_EQ(lib->pushCookies().size(), 1u);
  // The final result still reaches the application, its text cut to fit.
  const std::string text(100, 'x');
  EXPECT_EQ(push(text.c_str(), 35, 9), SMF_OK);
  pool.refuse(false);
  EXPECT_EQ(lib->counter(4), limits + 2);
  auto msgs = pushed();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].bytes.size(), 172u);
  EXPECT_EQ(msgs[0].u32(32), 35u);
  EXPECT_EQ(msgs[0].u8(72), 1);
  EXPECT_EQ(msgs[0].u32(84), 79u);
  EXPECT_EQ(msgs[0].str(88), std::string(78, 'x'));
  EXPECT_EQ(msgs[0].u32(76), 8u + 80u);  // no room left for the message id
  EXPECT_TRUE(lib->pushCookies().empty());
  EXPECT_EQ(k.live_buffers(), live);
}

// A conversation set up again in the other mode takes that mode's signal: the
// final line without memory goes out through a push reserve, not through the
// response mode's prepared answer.
TEST_F(PushTest, PushModeAfterResponseModeHasItsOwnReserve) {
  ASSERT_EQ(open(0), static_cast<smf_err>(4));
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  pool.refuse(true);
  EXPECT_EQ(push(std::string(100, 'x').c_str(), 35), SMF_OK);
  pool.refuse(false);
  auto msgs = pushed();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].bytes.size(), 172u);
  EXPECT_EQ(msgs[0].str(88), std::string(78, 'x'));
  EXPECT_TRUE(received(smfh::kResponse).empty());

  // And back: the answer goes through the broker once, as an 0xA05.
  ASSERT_EQ(open(smfh::kPushWanted), static_cast<smf_err>(4));
  ASSERT_EQ(open(0), static_cast<smf_err>(4));
  EXPECT_EQ(push("end", 0), SMF_OK);
  size_t answers = 0;
  for (const auto& r : fake->log()) answers += r.number == smfh::kResponse && r.bytes.size() == 92;
  EXPECT_EQ(answers, 1u);
  EXPECT_TRUE(lib->pushCookies().empty());
}

// The management-application simulator takes the lines and returns each one.
TEST_F(PushTest, TheSimulatorTakesTheLinesAndItsReturnsClearTheBacklog) {
  ose::PROCESS to = app->pid();
  ASSERT_EQ(open(smfh::kPushWanted, to), static_cast<smf_err>(4));
  EXPECT_EQ(push("line 1", 4, 0, to), SMF_OK);
  EXPECT_EQ(push("line 2", 4, 0, to), SMF_OK);
  auto a = app->take_push(), b = app->take_push();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text, "line 1");
  EXPECT_EQ(b->text, "line 2");
  EXPECT_EQ(a->request_id, kAppReq);
  EXPECT_FALSE(a->final);
  k.run();
  EXPECT_EQ(lib->pushCookies().front().outstanding, 0u);
  EXPECT_EQ(push("finished", 0, 3, to), SMF_OK);
  auto c = app->take_push();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->final);
  EXPECT_EQ(c->error, 0u);
  EXPECT_EQ(c->message_id, 3u);
  EXPECT_TRUE(lib->pushCookies().empty());
}

}  // namespace

namespace {

// A create of "ping" goes on as push messages, which the test then sends.
class PingTable : public sampleRowTable {
 public:
  using sampleRowTable::sampleRowTable;
  ose::PROCESS asker = 0;

 protected:
  smf_err create_imp() override {
    if (name != "ping") return sampleRowTable::create_imp();
    asker = getMgmtAppPid();
    return static_cast<smf_err>(4);
  }
};

// With 0x0020 the error-4 answer tells the application, through the broker,
// that the lines follow; without it nothing is said until the end.
TEST_F(AgentTest, AnAnswerThatPushMessagesFollowReachesOnlyAnApplicationThatWantsThem) {
  start_broker();
  PingTable* t = nullptr;
  in_agent([&] {
    auto owned = std::make_unique<PingTable>(lib);
    t = owned.get();
    tables.push_back(std::move(owned));
    t->registerRows();
  });
  k.run_for(100);
  auto push = [&](const char* line, uint32_t error) {
    smf_err e = SMF_OK;
    in_agent_to_end(*this, [&] { e = em_appPushMessage(lib, t->asker, line, static_cast<smf_err>(error), 0); });
    return e;
  };
  peers::MgmtRequest ping{.op = smfw::kCreate, .table = "sampleRow", .fields = {{0x100, text("ping")}},
                          .flags = smfw::kPushWanted};
  uint32_t id = app->send(ping);
  auto a = app->answer(id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 4u);
  EXPECT_EQ(t->asker, app->pid());
  EXPECT_EQ(push("reply 1", 4), SMF_OK);
  EXPECT_EQ(push("done", 0), SMF_OK);
  auto first = app->take_push(0), last = app->take_push(0);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->text, "reply 1");
  EXPECT_EQ(first->request_id, id);
  EXPECT_FALSE(first->final);
  EXPECT_TRUE(last->final);
  EXPECT_TRUE(lib->pushCookies().empty());

  // Response mode: the lines are only counted, and a table that grants
  // modify or remove sends no final answer either.
  ping.flags = 0;
  id = app->send(ping);
  EXPECT_FALSE(app->answer(id, 100));
  EXPECT_EQ(lib->pushCookies().size(), 1u);
  EXPECT_EQ(push("reply 1", 4), SMF_OK);
  EXPECT_EQ(push("done", 0), SMF_OK);
  EXPECT_FALSE(app->take_push(0));
  EXPECT_FALSE(app->answer(id, 100));
  EXPECT_TRUE(lib->pushCookies().empty());
}

}  // namespace

namespace {

// A table that kept its request answers later that push messages follow: the
// request stays with it for the conversation.
TEST_F(AgentTest, ADeferredAnswerThatPushMessagesFollowKeepsTheRequest) {
  start_broker();
  sampleRowTable* t = serve("", {{"alpha", {}}});
  k.run_for(100);
  struct Case {
    const char* label;
    uint16_t flags;
    bool withResponse;
  };
  const Case cases[] = {
      {"error only, push wanted", smfw::kPushWanted, false},
      {"error only, response mode", 0, false},
      {"response, push wanted", smfw::kPushWanted, true},
      {"response, response mode", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    t->defer = true;
    uint32_t id = app->send({.op = smfw::kGet, .table = "sampleRow", .fields = {{0x100, text("alpha")}}, .flags = c.flags});
    k.run_for(100);
    ASSERT_NE(t->deferred, nullptr);
    in_agent([&] {
      smf_err e;
      if (c.withResponse) {
        smf_Signal_t* response = smf_nalloc(80, smfh::kResponse);
        em_Lib::initHeader(response, t->deferred, static_cast<smf_err>(4));
        e = lib->sendResponse(&t->deferred, &response);
        EXPECT_EQ(response, nullptr);
      } else {
        e = lib->sendResponse(&t->deferred, static_cast<smf_err>(4));
      }
      EXPECT_EQ(e, SMF_OK);
    });
    ASSERT_NE(t->deferred, nullptr);
    EXPECT_EQ(lib->pushCookies().size(), 1u);
    auto a = app->answer(id, 100);
    EXPECT_EQ(a.has_value(), c.flags != 0);
    if (a) {
      EXPECT_EQ(a->error, 4u);
    }
    in_agent_to_end(*this, [&] {
      EXPECT_EQ(lib->appPushMessage(app->pid(), "end", SMF_OK, 0), SMF_OK);
      smf_free_buf(&t->deferred);
    });
    EXPECT_TRUE(lib->pushCookies().empty());
    app->take_push(0);
  }
}

}  // namespace
