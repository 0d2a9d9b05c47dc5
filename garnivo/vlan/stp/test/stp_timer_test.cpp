// The spanning-tree timers on the kernel's time-out server, in virtual time.
#include <gtest/gtest.h>

#include "stp_world.h"

namespace stp::test {
namespace {

struct TimerTest : ::testing::Test {
  World w;
  FakeVlan& owner = w.vlan();
  std::vector<std::pair<uint64_t, uint8_t>> expiries;  // {ms, type}
  std::unique_ptr<SpanningTreeTimer> t;

  void SetUp() override {
    w.onTimer = [this](ose::SIGNAL* s) {
      EXPECT_EQ(ose::wire::get32(s, kTimerKey), owner.key);
      if (t && t->expired()) {
        expiries.emplace_back(w.nowMs(), ose::wire::get8(s, kTimerType));
        t->stop();
      }
    };
  }
  void TearDown() override {
    w.in([this] { t.reset(); });
  }
  void make(TimerType type, bool tracks) {
    w.in([&] { t = std::make_unique<SpanningTreeTimer>(1, type, owner, tracks); });
  }
};

TEST_F(TimerTest, ARestartWhileActiveExpiresOnceAfterTheNewDurationAndSaysReset) {
  make(Hello, false);
  w.in([&] { EXPECT_TRUE(t->start(2)); });
  EXPECT_EQ(owner.log.last(Evt::TimerStart), "hello,SET,2");
  w.advance(1000);
  w.in([&] { EXPECT_TRUE(t->start(5)); });
  EXPECT_EQ(owner.log.last(Evt::TimerStart), "hello,RESET,5");
  w.advance(10000);
  ASSERT_EQ(expiries.size(), 1u);
  EXPECT_EQ(expiries[0].first, 6000u);
  EXPECT_EQ(expiries[0].second, Hello);
  ASSERT_EQ(owner.log.count(Evt::TimerStart), 2u);
  EXPECT_EQ(owner.log.count(Evt::TimerStop), 1u);  // by the expiry handling
}

TEST_F(TimerTest, AnExpiryAlreadyQueuedWhenTheTimerIsRestartedIsStale) {
  make(Hold, false);
  w.in([&] {
    t->start(1);
    ose::delay(2000);  // the process is busy while the server fires
    t->start(5);
  });
  w.advance(10000);
  ASSERT_EQ(expiries.size(), 1u);
  EXPECT_EQ(expiries[0].first, 7000u);
}

TEST_F(TimerTest, AStoppedTimerWhoseExpiryIsQueuedDoesNotExpire) {
  make(Tcn, false);
  w.in([&] {
    t->start(1);
    ose::delay(2000);
    t->stop();
  });
  w.advance(5000);
  EXPECT_TRUE(expiries.empty());
  EXPECT_FALSE(t->isActive());
}

TEST_F(TimerTest, MessageAgeCountsFromTheReceivedAgeAndExpiresAtMaxAge) {
  make(MessageAge, true);
  w.in([&] {
    t->start(20, 3);
    EXPECT_EQ(t->value(), 3u);
  });
  w.advance(5000);
  EXPECT_EQ(t->value(), 8u);
  w.advance(20000);
  ASSERT_EQ(expiries.size(), 1u);
  EXPECT_EQ(expiries[0].first, 17000u);
  EXPECT_EQ(t->value(), 0u);  // idle
}

TEST_F(TimerTest, AMessageAgeAtOrAboveMaxAgeExpiresAtOnce) {
  for (unsigned age : {20u, 25u}) {
    expiries.clear();
    make(MessageAge, true);
    uint64_t at = w.nowMs();
    w.in([&] { t->start(20, age); });
    w.advance(1);
    ASSERT_EQ(expiries.size(), 1u) << age;
    EXPECT_EQ(expiries[0].first, at) << age;
  }
}

TEST_F(TimerTest, OnlyAnActiveValueTrackingTimerHasAValue) {
  make(ForwardDelay, false);
  w.in([&] { t->start(15); });
  w.advance(3000);
  EXPECT_EQ(t->value(), 0u);
}

// A deferred run (the hold timer's while its events are filtered) asks the
// server nothing unless something waits for its end.
TEST_F(TimerTest, ADeferredRunIsActiveUntilItsEndAndExpiresOnlyWhenWaitedFor) {
  make(Hold, false);
  owner.starved = true;  // a run that is not waited for needs no signal
  w.in([&] { EXPECT_TRUE(t->startDeferred(1)); });
  EXPECT_EQ(owner.log.last(Evt::TimerStart), "hold,SET,1");
  w.advance(999);
  EXPECT_TRUE(t->isActive());
  w.advance(1);
  EXPECT_FALSE(t->isActive());
  w.in([&] { EXPECT_FALSE(t->wait()); });
  w.advance(5000);
  EXPECT_TRUE(expiries.empty());
  EXPECT_EQ(owner.log.count(Evt::TimerNoResource), 0u);

  // Waited for: it expires at its end, through the server.
  owner.starved = false;
  uint64_t at = w.nowMs();
  w.in([&] { t->startDeferred(1); });
  w.advance(400);
  w.in([&] { EXPECT_TRUE(t->wait()); });
  w.in([&] { EXPECT_TRUE(t->wait()); });  // once is enough
  w.advance(1000);
  ASSERT_EQ(expiries.size(), 1u);
  EXPECT_EQ(expiries[0].first, at + 1000);

  // Waited for without a signal to be had: idle.
  owner.starved = true;
  w.in([&] { t->startDeferred(1); });
  w.in([&] { EXPECT_FALSE(t->wait()); });
  EXPECT_FALSE(t->isActive());
  EXPECT_EQ(owner.log.last(Evt::TimerNoResource), "hold");

  // Stopped, or restarted as a plain run, a deferred run is gone.
  owner.starved = false;
  w.in([&] {
    t->startDeferred(1);
    t->stop();
  });
  EXPECT_FALSE(t->isActive());
  EXPECT_EQ(owner.log.count(Evt::TimerStop), 2u);  // the expiry's and this one
  at = w.nowMs();
  w.in([&] {
    t->startDeferred(1);
    t->start(3);
  });
  EXPECT_EQ(owner.log.last(Evt::TimerStart), "hold,RESET,3");
  w.advance(5000);
  ASSERT_EQ(expiries.size(), 2u);
  EXPECT_EQ(expiries[1].first, at + 3000);
}

TEST_F(TimerTest, StopOnAnIdleTimerRaisesNothing) {
  make(TopChange, false);
  w.in([&] { t->stop(); });
  EXPECT_EQ(owner.log.count(Evt::TimerStop), 0u);
  EXPECT_FALSE(t->isActive());
}

TEST(TimerNames, TypesNamesAndSignals) {
  struct Case {
    uint32_t type;
    const char* name;
    ose::SIGSELECT sig;
  } cases[] = {{1, "hello", 0x1004}, {2, "tcn", 0x1005}, {3, "topChange", 0x1006}, {4, "hold", 0x1007},
               {5, "forwardDelay", 0x1008}, {6, "messageAge", 0x1009}, {0, nullptr, 0}, {7, nullptr, 0}};
  for (const Case& c : cases) {
    if (c.name)
      EXPECT_STREQ(timerName(c.type), c.name);
    else
      EXPECT_EQ(timerName(c.type), nullptr);
    EXPECT_EQ(timerSig(c.type), c.sig) << c.type;
  }
}

TEST(TimerClock, SecondsKeepCountingPastTheThirtyTwoBitMicrosecondWrap) {
  World w;
  w.advance(4300u * 1000);
  uint32_t s = 0, cs = 0;
  w.in([&] {
    s = clockSeconds();
    cs = clockCentiseconds();
  });
  EXPECT_EQ(s, 4300u);
  EXPECT_EQ(cs, 430000u);
}

}  // namespace
}  // namespace stp::test
