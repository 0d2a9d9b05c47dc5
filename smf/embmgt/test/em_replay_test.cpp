#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_fixture.h"

using namespace emtest;
using ::testing::ElementsAre;

namespace {

constexpr ose::SIGSELECT kDoneA = 0xB101, kDoneB = 0xB102, kDoneC = 0xB103;

std::vector<smfw::Entry> row(const std::string& name, uint32_t count) {
  return {{0x100, text(name)}, {0x101, u32(count)}};
}

ose::SIGNAL* done_sig(ose::SIGSELECT no) { return ose::alloc(4, no); }

// Queues a replay of the table's rows named `name` (every row when empty).
void queue(sampleRowTable* t, const std::string& name, ose::SIGSELECT done) {
  t->present_reset();
  if (!name.empty()) t->select(name);
  ose::SIGNAL* d = done ? done_sig(done) : nullptr;
  EXPECT_EQ(t->replay(done ? &d : nullptr), SMF_OK);
  EXPECT_EQ(d, nullptr);
}

using ReplayTest = AgentTest;

TEST_F(ReplayTest, StoredRowsReplayInQueueOrderWithTheirDoneSignalsAlsoAfterABrokerRestart) {
  sampleRowTable* t = serve("");
  start_broker();
  broker->store_row("sampleRow", row("alpha", 1));
  broker->store_row("sampleRow", row("bravo", 2));
  broker->store_row("sampleRow", row("charlie", 3));
  broker->kill();
  k.run();
  // Queued while the broker is away: they wait for the registration.
  in_agent([&] {
    queue(t, "bravo", kDoneA);
    queue(t, "", kDoneB);
    EXPECT_EQ(lib->replayQueue().front().state, em_Lib::ReplayWaiting);
  });
  broker->restart();
  k.run();
  EXPECT_THAT(unhandled, ElementsAre(kDoneA, kDoneB));
  EXPECT_EQ(t->rows.size(), 3u);
  EXPECT_EQ(t->rows["charlie"].count, 3u);
  EXPECT_TRUE(lib->replayQueue().empty());

  // The stored rows outlive the broker; a new replay finds them again.
  broker->restart();
  k.run();
  t->rows.clear();
  in_agent([&] { queue(t, "", kDoneC); });
  EXPECT_EQ(t->rows.size(), 3u);
  EXPECT_THAT(unhandled, ElementsAre(kDoneA, kDoneB, kDoneC));
}

// Every agent has registrations (its own tables): the done signal goes with
// the last of the replays and comes once all of them are in.
TEST_F(ReplayTest, ReplayAllReplaysEveryRegistrationAndSendsTheDoneSignalAfterTheLast) {
  sampleRowTable* t = serve("");
  start_broker();
  broker->store_row("sampleRow", row("alpha", 1));
  broker->store_row("sampleRow", row("bravo", 2));
  broker->kill();
  k.run();
  in_agent([&] {
    ose::SIGNAL* d = done_sig(kDoneA);
    EXPECT_EQ(em_replayTables(lib, &d), SMF_OK);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(lib->replayQueue().size(), lib->registrations().size());
    EXPECT_NE(lib->replayQueue().back().done, nullptr);
  });
  EXPECT_TRUE(unhandled.empty());
  broker->restart();
  k.run();
  EXPECT_THAT(unhandled, ElementsAre(kDoneA));
  EXPECT_EQ(t->rows.size(), 2u);
  EXPECT_TRUE(lib->replayQueue().empty());
}

struct ScriptedReplayTest : ScriptedBrokerTest {
  sampleRowTable* t = nullptr;
  uint32_t table_id = 7;
  void SetUp() override {
    ScriptedBrokerTest::SetUp();
    t = serve("");
    respond(registers()[0].first, table_id);
  }
  size_t replays_sent() const {
    size_t n = 0;
    for (const auto& r : fake->log()) n += r.number == 0xA0E;
    return n;
  }
};

TEST_F(ScriptedReplayTest, DuplicatesCompleteWithTheFirstReplayOrAreDroppedWithoutADoneSignal) {
  in_agent([&] {
    queue(t, "", 0);         // running
    queue(t, "bravo", kDoneA);
    queue(t, "bravo", kDoneB);  // duplicate with a done signal: queued
    queue(t, "bravo", 0);       // duplicate without: dropped
    queue(t, "", 0);            // no query: never a duplicate
  });
  std::vector<uint32_t> states;
  for (const auto& r : lib->replayQueue()) states.push_back(r.state);
  EXPECT_THAT(states, ElementsAre(em_Lib::ReplaySent, em_Lib::ReplayReady, em_Lib::ReplayDuplicate,
                                  em_Lib::ReplayReady));
  EXPECT_EQ(replays_sent(), 1u);
  replay_done(table_id, 5);  // wrong version: the queue does not move
  EXPECT_EQ(lib->counter(8), 1);
  replay_done(99);           // unknown table: neither
  EXPECT_EQ(lib->counter(7), 1);
  EXPECT_EQ(lib->replayQueue().size(), 4u);
  // The first done completes the head; the next request is sent; its done
  // completes it and its duplicate together.
  replay_done(table_id);
  EXPECT_EQ(replays_sent(), 2u);
  EXPECT_TRUE(unhandled.empty());
  replay_done(table_id);
  EXPECT_THAT(unhandled, ElementsAre(kDoneA, kDoneB));
  EXPECT_EQ(lib->replayQueue().size(), 1u);
  replay_done(table_id);
  EXPECT_TRUE(lib->replayQueue().empty());
}

// Registration answers and replay-done signals count only whole and from the
// broker the agent found: a stranger's, or one cut short after its fields
// were written (the bytes past its size still hold them), changes nothing.
TEST_F(ScriptedReplayTest, RegistrationAnswersAndReplayDoneSignalsCountOnlyWholeAndFromTheBroker) {
  peers::Recorder stranger(k, "stranger");
  auto signal = [](ose::SIGSELECT no, uint32_t req_id, uint32_t id) {
    Bytes b = smfw::make_signal(no, {});
    ose::wire::put32(b.data(), smfw::kReqId, req_id);
    ose::wire::put32(b.data(), smfw::kTableId, id);
    return b;
  };
  auto cut_short = [&](const Bytes& b) {
    in_agent([&] {
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), ose::wire::get32(b.data(), 0));
      std::copy(b.begin(), b.end(), ose::bytes(s));
      ose::set_sigsize(&s, 8);
      ose::send_w_s(&s, fake->pid(), agent_pid);
    });
  };
  serve("mike");
  uint32_t in_flight = registers().back().first;
  stranger.send(agent_pid, signal(smfw::kRegResp, in_flight, 55));
  k.run();
  cut_short(signal(smfw::kRegResp, in_flight, 55));
  EXPECT_EQ(lib->getTableId(t->tableIndex()), table_id);
  EXPECT_EQ(table_regs().front().key.state, em_RegSent);  // keyed sorts first
  respond(in_flight, table_id);
  EXPECT_EQ(table_regs().front().key.state, em_RegRegistered);

  in_agent([&] { queue(t, "", kDoneA); });
  stranger.send(agent_pid, signal(smfw::kReplayDone, 0, table_id));
  k.run();
  cut_short(signal(smfw::kReplayDone, 0, table_id));
  EXPECT_EQ(lib->replayQueue().size(), 1u);
  replay_done(table_id);
  EXPECT_THAT(unhandled, ElementsAre(kDoneA));
}

// The mend: a replay that was running when the broker went is sent again once
// the table is registered anew, and the queue goes on behind it.
TEST_F(ScriptedReplayTest, AReplayInFlightWhenTheBrokerIsLostIsSentAgainWhenItReturns) {
  in_agent([&] {
    queue(t, "", kDoneA);
    queue(t, "alpha", kDoneB);
  });
  ASSERT_EQ(replays_sent(), 1u);
  fake->send(agent_pid, Bytes{0, 0, 0x0A, 0x17});  // the broker's end
  k.run();
  ASSERT_EQ(lib->state(), em_BrokerLost);
  in_agent([&] { lib->subscribed("SMFBroker-rack"); });
  ASSERT_EQ(lib->state(), em_Reattached);
  settle_own_tables();  // the agent's own tables go first, as at every attachment
  auto regs = registers();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(replays_sent(), 1u);  // not before the table's registration
  respond(regs[1].first, table_id);
  EXPECT_EQ(replays_sent(), 2u);
  replay_done(table_id);
  replay_done(table_id);
  EXPECT_THAT(unhandled, ElementsAre(kDoneA, kDoneB));
  EXPECT_TRUE(lib->replayQueue().empty());
}

}  // namespace
