#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "peers/recorder.h"

using namespace emtest;
using ::testing::ElementsAre;
using peers::MgmtRequest;
namespace smfw = peers::smfw;

namespace {

std::vector<smfw::Entry> key(const std::string& name) { return {{0x100, text(name)}}; }

std::string field_text(const peers::MgmtAnswer& a, uint32_t tag) {
  const smfw::Entry* e = a.find(tag);
  return e ? std::string(reinterpret_cast<const char*>(e->value.data())) : "(none)";
}

TEST_F(AgentTest, RegistersBeforeTheBrokerExistsAndInKeyOrderOnceItAppears) {
  serve("charlie");
  serve("alpha");
  serve("");
  serve("bravo");
  EXPECT_EQ(lib->state(), em_NotAttached);
  start_broker();
  EXPECT_EQ(lib->state(), em_Attached);
  EXPECT_EQ(lib->brokerPid(), broker->pid());
  // Keyed registrations first, by key; the one for every row last.
  EXPECT_THAT(registered_keys(), ElementsAre("alpha", "bravo", "charlie", "*"));
  for (const auto& r : lib->registrations()) EXPECT_EQ(r.key.state, em_RegRegistered);
}

TEST_F(AgentTest, ABrokerRestartRegistersEverythingAgain) {
  start_broker();
  serve("alpha", {{"alpha", {1, 0, false}}});
  serve("", {{"beta", {2, 0, false}}});
  ASSERT_EQ(test_regs().size(), 2u);
  broker->restart();
  k.run();
  EXPECT_EQ(lib->state(), em_Reattached);
  EXPECT_THAT(registered_keys(), ElementsAre("alpha", "*"));
  for (const auto& r : lib->registrations()) EXPECT_EQ(r.key.state, em_RegReregistered);
  // The new broker's table id reaches the table.
  auto a = app->request({.op = smfw::kGet, .table = "sampleRow", .fields = key("beta")});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(field_text(*a, 0x100), "beta");
}

TEST_F(AgentTest, ATableObjectThatGoesAwayTakesItsRegistrationsWithIt) {
  start_broker();
  serve("alpha");
  sampleRowTable* b = serve("bravo");
  serve("");
  in_agent([&] {
    b->name = "bravo2";
    b->setPresent(sampleRowTable::f_name);
    b->registerRows();  // a second registration of the same object
  });
  ASSERT_EQ(test_regs().size(), 4u);
  in_agent([&] {
    std::erase_if(tables, [&](const std::unique_ptr<em_Table>& t) { return t.get() == b; });
  });
  EXPECT_THAT(registered_keys(), ElementsAre("alpha", "*"));
  EXPECT_EQ(table_regs().size(), 2u);
}

// The broker drops a dead process's registrations: the process that takes
// the agent over registers every table again, the tables answer as before,
// and the rows they hold are not replayed to them.
TEST_F(AgentTest, AProcessThatTakesTheAgentOverRegistersItsTablesAgain) {
  sampleRowTable* t = serve("", {{"alpha", {7, 1, true}}});
  start_broker();
  broker->store_row("sampleRow", {{0x100, text("alpha")}, {0x101, u32(7)}});
  in_agent([&] {
    ose::SIGNAL* done = ose::alloc(4, 0xB301);
    EXPECT_EQ(t->replay(&done), SMF_OK);
  });
  ASSERT_TRUE(lib->replayQueue().empty());
  const size_t regs = broker->registrations().size();
  t->last_op.clear();
  take_over();
  ASSERT_EQ(broker->registrations().size(), regs);
  for (const auto& r : broker->registrations()) EXPECT_EQ(r.pid, agent_pid) << r.table;
  EXPECT_EQ(lib->state(), em_Reattached);
  EXPECT_EQ(t->last_op, "");  // nothing replayed
  auto a = app->request({.op = smfw::kGet, .table = "sampleRow", .fields = {{0x100, text("alpha")}}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(t->last_op, "get alpha");
  a = app->request({.op = smfw::kGet, .table = "embmgt_status", .fields = {{0x100, text("agentProc")}}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
}

// Registrations are found by the object that made them: deregistering one
// object's registrations of a table leaves its others and every other object's.
TEST_F(AgentTest, DeregisteringAnObjectTakesOnlyItsOwnRegistrations) {
  struct Nothing : em_TableCB {
    bool operator()(smf_Signal_t*, smf_Signal_t**) override { return false; }
  };
  in_agent([&] {
    Nothing a, b;
    uint32_t sample = lib->addTable(&sampleRowBaseTable::tableprops_);
    uint32_t other = lib->addTable(&embmgt_regtableBaseTable::tableprops_);
    auto reg = [&](Nothing& cb, uint32_t index, const std::string& name) {
      Bytes e = smfw::encode({{0x100, text(name)}});
      em_TableKeys* k = em_TableKeys::newInstance(lib->tableProps(index), static_cast<uint32_t>(e.size()), e.data(), true);
      EXPECT_EQ(lib->registerRows(index, &cb, k, em_Owner, 0, false), SMF_OK);
    };
    for (const char* name : {"a1", "b1", "a2", "b2"}) reg(name[0] == 'a' ? a : b, sample, name);
    reg(a, other, "a3");
    reg(b, other, "b3");
    auto held = [&] {
      std::vector<std::string> out;
      for (const auto& r : lib->registrations())
        if (r.cb == &a || r.cb == &b) out.push_back(reinterpret_cast<const char*>(r.key.keys->entries() + 8));
      return out;
    };
    lib->deregister(&a, sample);
    EXPECT_THAT(held(), ElementsAre("a3", "b3", "b1", "b2"));  // the agent's own table sorts first
    lib->deregister(&b, 0xFFFFFFFF);
    EXPECT_THAT(held(), ElementsAre("a3"));
    lib->deregister(&a, 0xFFFFFFFF);
    EXPECT_TRUE(held().empty());
  });
}

TEST_F(AgentTest, ARefusedRegistrationHoldsTheWalkAndIsRetriedAfterSixtySeconds) {
  start_broker();
  broker->refuse("sampleRow", 36, 1);
  serve("alpha");
  serve("bravo");
  EXPECT_TRUE(test_regs().empty());
  auto sample_registers = [&] {
    return std::count_if(broker->register_log().begin(), broker->register_log().end(),
                         [](const std::string& l) { return l.starts_with("sampleRow "); });
  };
  EXPECT_EQ(sample_registers(), 1);  // bravo waits behind the refused one
  EXPECT_EQ(lib->counter(9), 1);
  k.run_for(59000);
  EXPECT_TRUE(test_regs().empty());
  k.run_for(2000);
  EXPECT_THAT(registered_keys(), ElementsAre("alpha", "bravo"));
}

struct RequestTest : AgentTest {
  sampleRowTable* alpha = nullptr;
  sampleRowTable* rest = nullptr;
  void SetUp() override {
    AgentTest::SetUp();
    start_broker();
    alpha = serve("alpha", {{"alpha", {7, 1, true}}});
    rest = serve("", {{"beta", {2, 0, false}}, {"delta", {4, 3, true}}});
  }
  std::optional<peers::MgmtAnswer> ask(ose::SIGSELECT op, std::vector<smfw::Entry> fields, uint16_t flags = 0) {
    return app->request({.op = op, .table = "sampleRow", .fields = std::move(fields), .flags = flags});
  }
};

TEST_F(RequestTest, EachOperationReachesTheRegistrationWhoseKeysMatch) {
  k.run_for(10);  // a time stamp of 0 is no time stamp
  auto a = ask(smfw::kGet, key("alpha"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(alpha->last_op, "get alpha");
  EXPECT_EQ(as_u32(a->find(0x101)->value), 7u);
  EXPECT_TRUE(a->find(23) && a->find(24));  // a get carries its time stamp

  a = ask(smfw::kCreate, {{0x100, text("gamma")}, {0x101, u32(5)}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(rest->last_op, "create gamma");
  EXPECT_FALSE(a->find(23));
  EXPECT_EQ(rest->rows.at("gamma").count, 5u);

  a = ask(smfw::kModify, {{0x100, text("alpha")}, {0x101, u32(9)}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(alpha->rows.at("alpha").count, 9u);

  a = ask(smfw::kDelete, key("beta"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_FALSE(rest->rows.count("beta"));
  a = ask(smfw::kDelete, key("beta"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 37u);

  // The broker keeps what was created and changed.
  EXPECT_EQ(broker->rows("sampleRow").size(), 2u);
}

TEST_F(RequestTest, NextGoesOnToTheNextRegistrationWhenOneHasNoFurtherRow) {
  auto a = ask(smfw::kNext, key("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(field_text(*a, 0x100), "alpha");
  a = ask(smfw::kNext, key("alpha"));  // alpha's registration has nothing beyond it
  ASSERT_TRUE(a);
  EXPECT_EQ(field_text(*a, 0x100), "beta");
  a = ask(smfw::kNext, key("beta"));
  ASSERT_TRUE(a);
  EXPECT_EQ(field_text(*a, 0x100), "delta");
  a = ask(smfw::kNext, key("delta"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 37u);
}

TEST_F(RequestTest, RefusalsCarryTheMessageAndTheFieldsInError) {
  auto a = ask(smfw::kCreate, {{0x100, text("big")}, {0x101, u32(1000)}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 35u);
  ASSERT_TRUE(a->find(2));
  EXPECT_EQ(as_u32(a->find(2)->value), 1u);
  ASSERT_TRUE(a->find(9));
  EXPECT_EQ(as_u32(a->find(9)->value), 1u);
  a = ask(smfw::kCreate, key("alpha"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 38u);
}

TEST_F(RequestTest, UnknownTablesAreAnsweredWith33) {
  auto a = app->request({.op = smfw::kGet, .table = "noSuchTable", .fields = key("x")});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 33u);
  // Straight to the agent with a broker table id it never got.
  uint8_t before = lib->counter(2);
  a = app->request({.op = smfw::kGet, .table_id = 999, .fields = key("alpha")}, 1000, agent_pid);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 33u);
  EXPECT_EQ(lib->counter(2), before + 1);
}

// A request turned into its own answer carries none of its reserved byte back.
TEST_F(RequestTest, ARequestAnsweredInItsOwnBufferClearsItsReservedByte) {
  peers::Recorder peer(k, "rawPeer");
  Bytes req(smfw::kPayload + 4, 0);
  ose::wire::put32(req.data(), 0, smfw::kGet);
  ose::wire::put32(req.data(), smfw::kVersion, 6);
  ose::wire::put32(req.data(), smfw::kTableId, 999);
  req[38] = 0xEE;
  peer.send(agent_pid, req);
  k.run();
  ASSERT_EQ(peer.log().size(), 1u);
  EXPECT_EQ(peer.log()[0].u32(smfw::kError), 33u);
  EXPECT_EQ(peer.log()[0].u8(38), 0);
}

TEST_F(RequestTest, ARequestMarkedNoAnswerGetsNone) {
  uint8_t before = lib->counter(10);
  auto a = ask(smfw::kCreate, key("alpha"), 0x0108);  // a replayed row that the table refuses (38)
  EXPECT_FALSE(a);
  EXPECT_EQ(lib->counter(10), before + 1);
  EXPECT_EQ(alpha->last_op, "create alpha");
  uint32_t id = table_id("sampleRow");
  a = app->request({.op = smfw::kGet, .table_id = id, .fields = key("nobody"), .flags = 0x0008}, 1000, agent_pid);
  EXPECT_FALSE(a);
}

TEST_F(RequestTest, AWrongVersionIsDroppedWithoutAnAnswer) {
  uint32_t id = table_id("sampleRow");
  auto a = app->request({.op = smfw::kGet, .table_id = id, .fields = key("alpha"), .version = 5}, 1000, agent_pid);
  EXPECT_FALSE(a);
  EXPECT_EQ(lib->counter(8), 1);
  EXPECT_EQ(alpha->last_op, "");
}

TEST_F(RequestTest, UpgradesReachOneRegistrationAndAnswersCarryTheReplayedFlag) {
  uint32_t id = table_id("sampleRow");
  auto a = app->request({.op = 0xA07, .table_id = id, .fields = key("alpha")}, 1000, agent_pid);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_TRUE(a->flags & 0x0100);
  // No observer registration: the agent's own answer, flagged as well.
  a = app->request({.op = 0xA08, .table_id = id, .fields = key("alpha"), .flags = 0x0001}, 1000, agent_pid);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 37u);
  EXPECT_TRUE(a->flags & 0x0100);
  EXPECT_TRUE(a->entries.empty());
}

TEST_F(RequestTest, ARequestShorterThanItsHeaderIsDroppedUnanswered) {
  peers::Recorder peer(k, "shortPeer");
  Bytes tiny(40, 0);
  ose::wire::put32(tiny.data(), 0, smfw::kGet);
  ose::wire::put32(tiny.data(), smfw::kVersion, 6);
  peer.send(agent_pid, tiny);
  k.run();
  EXPECT_TRUE(peer.log().empty());
  EXPECT_TRUE(k.alive(agent_pid));
  auto a = ask(smfw::kGet, key("alpha"));  // and the agent still serves
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
}

TEST_F(RequestTest, ADeferredAnswerComesWhenTheTableSendsIt) {
  alpha->defer = true;
  uint32_t req = app->send({.op = smfw::kGet, .table = "sampleRow", .fields = key("alpha")});
  k.run_for(100);
  EXPECT_FALSE(app->answer(req, 0));
  ASSERT_NE(alpha->deferred, nullptr);
  in_agent([&] {
    alpha->name = "alpha";
    alpha->count = 42;
    alpha->setPresent(sampleRowTable::f_name);
    alpha->setPresent(sampleRowTable::f_count);
    EXPECT_EQ(alpha->sendResponse(&alpha->deferred, SMF_OK, 0), SMF_OK);
  });
  EXPECT_EQ(alpha->deferred, nullptr);
  auto a = app->answer(req);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(as_u32(a->find(0x101)->value), 42u);
}

TEST_F(RequestTest, AFragmentedRequestIsPutTogetherBeforeItIsServed) {
  broker->set_fragment_size(120);
  std::string name(300, 'x');
  auto a = ask(smfw::kCreate, {{0x100, text(name)}, {0x101, u32(3)}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(rest->rows.count(name), 1u);
}

TEST_F(ScriptedBrokerTest, ResponsesWithAWrongVersionOrRequestIdAreIgnored) {
  sampleRowTable* t = serve("mike");
  auto sent = registers();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(first_request_id, agent_pid);  // the first request id is the process's own id
  // After the agent's own four registrations and the replay of its profiling table.
  EXPECT_EQ(sent[0].first, agent_pid + 5);
  respond(sent[0].first, 7, 0, 5);
  EXPECT_EQ(lib->counter(8), 1);
  respond(sent[0].first + 9, 7);  // another request id, and no table id known yet: silent
  EXPECT_EQ(lib->counter(6), 0);
  respond(sent[0].first, 7);
  EXPECT_EQ(lib->getTableId(t->tableIndex()), 7u);
  serve("november");
  sent = registers();
  ASSERT_EQ(sent.size(), 2u);
  respond(sent[1].first + 1, 7);  // the table's own id with the wrong request id
  EXPECT_EQ(lib->counter(6), 1);
  respond(sent[1].first, 7);
  for (const auto& r : lib->registrations()) EXPECT_EQ(r.key.state, em_RegRegistered);
}

// The retry alarm finds another registration in flight, sent after the
// refused one was withdrawn or to a new broker: its answer still counts.
TEST_F(ScriptedBrokerTest, TheRetryKeepsTheRegistrationInFlight) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "re-registration to a new broker" : "a new registration");
    fake->clear();
    sampleRowTable* a = serve("alpha");
    respond(registers().back().first, 0, 36);  // refused: retried in 60 s
    if (restart) {
      fake->send(agent_pid, Bytes{0, 0, 0x0A, 0x17});
      k.run();
      in_agent([&] { lib->subscribed("SMFBroker-rack"); });
      settle_own_tables();
    } else {
      in_agent([&] { a->deregisterRows(); });
      serve("bravo");
    }
    uint32_t in_flight = registers().back().first;
    k.run_for(61000);
    respond(in_flight, 7);
    EXPECT_EQ(lib->getTableId(a->tableIndex()), 7u);
    for (const auto& r : table_regs()) EXPECT_TRUE(r.key.state == em_RegRegistered || r.key.state == em_RegReregistered);
    in_agent([&] {
      for (auto& t : tables) t->deregisterRows();
      tables.clear();
    });
  }
}

// Withdrawn before its answer: the deregistration waits for the table id the
// answer brings, and the walk goes on behind it.
TEST_F(ScriptedBrokerTest, ARegistrationWithdrawnBeforeItsAnswerIsDeregisteredWithTheAnswersTableId) {
  sampleRowTable* a = serve("alpha");
  uint32_t in_flight = registers().back().first;
  in_agent([&] { a->deregisterRows(); });
  serve("bravo");
  EXPECT_EQ(registers().size(), 1u);  // behind the answer still due
  auto deregisters = [&] {
    std::vector<uint32_t> ids;
    for (const auto& r : fake->log())
      if (r.number == smfw::kDeregister) ids.push_back(r.u32(smfw::kTableId));
    return ids;
  };
  EXPECT_TRUE(deregisters().empty());
  respond(in_flight, 7);
  EXPECT_THAT(deregisters(), ElementsAre(7u));
  ASSERT_EQ(registers().size(), 2u);
  EXPECT_EQ(registers().back().second, "bravo");
  respond(registers().back().first, 7);
  ASSERT_EQ(table_regs().size(), 1u);
  EXPECT_EQ(table_regs()[0].key.state, em_RegRegistered);
}

// A registration withdrawn before its answer goes with the broker: nothing
// holds its keys any longer.
TEST_F(ScriptedBrokerTest, AWithdrawnRegistrationLetsGoOfItsKeysWhenTheBrokerGoes) {
  sampleRowTable* a = serve("alpha");
  em_TableKeys* keys = nullptr;
  in_agent([&] {
    ASSERT_EQ(table_regs().size(), 1u);
    keys = table_regs()[0].key.keys;
    ASSERT_NE(keys, nullptr);
    keys->take();  // the test's own hold
    a->deregisterRows();
  });
  ASSERT_NE(keys, nullptr);
  EXPECT_GT(keys->refs(), 1u);  // the withdrawn registration still in flight
  fake->send(agent_pid, Bytes{0, 0, 0x0A, 0x17});
  k.run();
  EXPECT_EQ(keys->refs(), 1u);
  in_agent([&] { em_TableKeys::drop(keys); });
}

TEST_F(ScriptedBrokerTest, RemovingTheResumePointResumesAtItsSuccessor) {
  serve("zulu");
  respond(registers()[0].first, 7);       // registered: the walk has nothing to send after it
  serve("mike");                          // in flight
  sampleRowTable* c = serve("charlie");   // sorts before it: the resume point
  serve("delta");                         // between the two: reached only from the resume point
  ASSERT_EQ(registers().size(), 2u);
  in_agent([&] { c->deregisterRows(); });
  respond(registers()[1].first, 7);
  auto sent = registers();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].second, "delta");
}

TEST_F(ScriptedBrokerTest, ASecondHuntWhileAttachedIsCountedAndChangesNothing) {
  in_agent([&] { lib->subscribed("SMFBroker-rack"); });
  EXPECT_EQ(lib->counter(5), 1);
  EXPECT_EQ(lib->brokerPid(), fake->pid());
}

}  // namespace
