// The bridge in virtual time: convergence of a loop, a superior foreign root
// with its times, topology changes and their acknowledgement, message-age
// expiry, root selection, received times, the configuration's relations.
#include <gtest/gtest.h>

#include "stp_fixture.h"

namespace stp::test {
namespace {

struct BridgeTest : TwoPortFixture {
  // A foreign bridge sends this configuration on the interface every second
  // for `seconds`.
  void feed(FakeIf& f, const bpdu::Config& c, unsigned seconds) {
    for (unsigned i = 0; i < seconds; ++i) {
      w.deliver(f, configFrame(c));
      w.advance(1000);
    }
  }
};

TEST_F(BridgeTest, TwoCabledPortsEndOneBlockingTheOtherForwardingAfterTwiceTheForwardDelay) {
  World::cable(f1, f2);
  enableStp();
  EXPECT_EQ(v.halBridge, std::vector<bool>{true});
  EXPECT_TRUE(b.isRootBridge());
  EXPECT_EQ(p2.state(), Blocking);  // it heard port 1's BPDU at once
  EXPECT_EQ(p1.state(), Listening);
  w.advance(15000);
  EXPECT_EQ(p1.state(), Learning);
  EXPECT_TRUE(f1.learn);
  EXPECT_FALSE(f1.forward);
  w.advance(14999);
  EXPECT_FALSE(f1.forward);
  w.advance(1);
  EXPECT_EQ(p1.state(), Forwarding);
  EXPECT_TRUE(f1.learn && f1.forward);
  EXPECT_FALSE(f2.learn || f2.forward);
  w.advance(60000);  // it stays so, port 2 hearing port 1 every hello time
  EXPECT_EQ(p1.state(), Forwarding);
  EXPECT_EQ(p2.state(), Blocking);
  EXPECT_EQ(std::string(p1.role()), "designated");
  EXPECT_EQ(std::string(p2.role()), "alternate");
  EXPECT_EQ(p1.forwardTransitions(), 1u);
}

TEST_F(BridgeTest, ASuperiorForeignRootTakesTheRootPortItsTimesTopologyChangeAndAgesOut) {
  enableStp();
  w.advance(31000);  // both designated and forwarding
  ASSERT_EQ(p1.state(), Forwarding);
  ASSERT_EQ(p2.state(), Forwarding);
  BridgeId root = bid(0x1000, 0x01);
  bpdu::Config c = rootConfig(root, 0, nullptr, 0x8001, 1, 10);
  c.hello = 1 * 256;
  c.forwardDelay = 6 * 256;
  v.traps.clear();
  w.deliver(f1, configFrame(c));
  EXPECT_FALSE(b.isRootBridge());
  EXPECT_EQ(b.getRootPort(), &p1);
  EXPECT_EQ(b.designatedRoot(), root);
  EXPECT_EQ(b.rootPathCost(), 4u);
  EXPECT_EQ(b.maxAge(), 10u);
  EXPECT_EQ(b.helloTime(), 1u);
  EXPECT_EQ(b.forwardDelay(), 6u);
  EXPECT_FALSE(b.helloTimer().isActive());
  EXPECT_EQ(std::string(p1.role()), "root");
  EXPECT_EQ(std::string(p2.role()), "designated");
  // Port 2 relays the root's information with our cost and its message age + 1.
  auto relayed = f2.configs();
  ASSERT_FALSE(relayed.empty());
  EXPECT_EQ(relayed.back().root, root);
  EXPECT_EQ(relayed.back().cost, 4u);
  EXPECT_EQ(relayed.back().messageAge, 2 * 256);
  EXPECT_EQ(relayed.back().maxAge, 10 * 256);

  // A port that goes blocking to forwarding again is a topology change: we
  // notify the root on the root port until it acknowledges.
  FakeIf& f3 = w.iface(v, 3, 3);
  SpanningTreePort& p3 = upPort(f3);
  EXPECT_EQ(p3.state(), Listening);
  feed(f1, c, 12);
  EXPECT_EQ(p3.state(), Forwarding);  // after twice the root's forward delay
  EXPECT_TRUE(b.topologyChangeDetected());
  EXPECT_TRUE(b.tcnTimer().isActive());
  EXPECT_GE(f1.tcns(), 1u);
  EXPECT_GE(v.trapCount(Trap::TopologyChange), 1u);
  size_t tcnsBefore = f1.tcns();
  feed(f1, c, 4);
  EXPECT_EQ(f1.tcns(), tcnsBefore + 2);  // repeated every bridge hello time
  int flushes = v.flushes;
  c.flags = bpdu::kFlagTcAck | bpdu::kFlagTc;
  w.deliver(f1, configFrame(c));
  EXPECT_FALSE(b.topologyChangeDetected());
  EXPECT_FALSE(b.tcnTimer().isActive());
  EXPECT_EQ(v.log.count(Evt::TopChangeAck), 1u);
  EXPECT_TRUE(b.topologyChange());  // the root's flag, which flushed the addresses
  EXPECT_EQ(v.flushes, flushes + 1);
  c.flags = 0;
  feed(f1, c, 2);
  EXPECT_FALSE(b.topologyChange());
  EXPECT_EQ(v.flushes, flushes + 2);

  // The root goes silent: max age - message age after its last BPDU we are root.
  v.traps.clear();
  uint64_t last = w.nowMs() - 1000;
  w.advance(7999);
  EXPECT_FALSE(b.isRootBridge());
  w.advance(1);
  EXPECT_TRUE(b.isRootBridge());
  EXPECT_EQ(w.nowMs() - last, 9000u);
  EXPECT_EQ(b.getRootPort(), nullptr);
  EXPECT_EQ(v.trapCount(Trap::NewRoot), 1u);
  EXPECT_EQ(b.maxAge(), 20u);
  EXPECT_EQ(b.forwardDelay(), 15u);
  EXPECT_TRUE(b.helloTimer().isActive());
  EXPECT_TRUE(b.topologyChangeTimer().isActive());
  EXPECT_EQ(std::string(p1.role()), "designated");
  EXPECT_EQ(b.oper().rootPort, 0u);
}

TEST_F(BridgeTest, RootSelectionBreaksTiesInTheStandardsOrder) {
  enableStp();
  BridgeId r1 = bid(0x1000, 1), r2 = bid(0x1000, 2), s1 = bid(0x2000, 1), s2 = bid(0x2000, 2);
  struct Case {
    const char* what;
    bpdu::Config a, b;  // heard on port 1 and port 2
    SpanningTreePort* winner;
  } cases[] = {
      {"lower root", rootConfig(r2), rootConfig(r1), &p2},
      {"lower cost", rootConfig(r1, 10, &s1), rootConfig(r1, 5, &s2), &p2},
      {"lower designated bridge", rootConfig(r1, 5, &s2), rootConfig(r1, 5, &s1), &p2},
      {"lower designated port", rootConfig(r1, 5, &s1, 0x8002), rootConfig(r1, 5, &s1, 0x8001), &p2},
      {"lower own port identifier", rootConfig(r1, 5, &s1, 0x8001), rootConfig(r1, 5, &s1, 0x8001), &p1},
  };
  for (const Case& c : cases) {
    // Each case starts from our own root role.
    w.in([&] {
      p1.disableInterface();
      p2.disableInterface();
      p1.enableInterface();
      p2.enableInterface();
    });
    ASSERT_TRUE(b.isRootBridge()) << c.what;
    w.deliver(f1, configFrame(c.a));
    w.deliver(f2, configFrame(c.b));
    EXPECT_EQ(b.getRootPort(), c.winner) << c.what;
  }
}

TEST_F(BridgeTest, ReceivedTimesOutOfRangeKeepTheOldValue) {
  enableStp();
  struct Case {
    uint16_t maxAge, hello, fwd;  // raw
    uint32_t wantMax, wantHello, wantFwd;
    std::vector<Evt> events;
  } cases[] = {
      {0x2900, 0x0200, 0x0F00, 20, 2, 15, {Evt::BadMaxAge}},
      {0x0500, 0x0000, 0x0300, 20, 2, 15, {Evt::BadMaxAge, Evt::BadHelloTime, Evt::BadFwdDelay}},
      {0x0600, 0x0100, 0x0400, 6, 1, 4, {}},
      {0x2800, 0x0A00, 0x1E00, 40, 10, 30, {}},
      {0x28FF, 0x0B00, 0x1F00, 40, 2, 15, {Evt::BadHelloTime, Evt::BadFwdDelay}},
  };
  BridgeId root = bid(0x1000, 1);
  for (const Case& c : cases) {
    w.in([&] {
      p1.disableInterface();
      p1.enableInterface();
    });
    bpdu::Config cf = rootConfig(root);
    cf.maxAge = c.maxAge;
    cf.hello = c.hello;
    cf.forwardDelay = c.fwd;
    v.log = Log{};
    w.deliver(f1, configFrame(cf));
    ASSERT_EQ(b.getRootPort(), &p1);
    EXPECT_EQ(b.maxAge(), c.wantMax) << c.maxAge;
    EXPECT_EQ(b.helloTime(), c.wantHello) << c.hello;
    EXPECT_EQ(b.forwardDelay(), c.wantFwd) << c.fwd;
    for (Evt e : {Evt::BadMaxAge, Evt::BadHelloTime, Evt::BadFwdDelay})
      EXPECT_EQ(v.log.count(e), std::count(c.events.begin(), c.events.end(), e)) << c.maxAge;
  }
  EXPECT_EQ(v.log.last(Evt::BadMaxAge), "-");
  cases[0].events.clear();
}

TEST_F(BridgeTest, BadMaxAgeCarriesTheRawValue) {
  enableStp();
  bpdu::Config cf = rootConfig(bid(0x1000, 1));
  cf.maxAge = 0x2900;
  w.deliver(f1, configFrame(cf));
  EXPECT_EQ(b.maxAge(), 20u);
  EXPECT_EQ(v.log.last(Evt::BadMaxAge), std::to_string(0x2900));
}

TEST(BridgeConfigCheck, MaxAgeRelations) {
  struct Case {
    const char* what;
    BridgeConfig row;
    uint32_t maxAge, hello, fwd;  // the bridge's
    int result, field;
  } cases[] = {
      {"max age 20 with forward delay 10", {.maxAge = 20, .forwardDelay = 10}, 20, 2, 15, 1, 2},
      {"hello 10 alone on max age 20", {.helloTime = 10}, 20, 2, 15, 2, 3},
      {"max age 6 on hello 2", {.maxAge = 6}, 20, 2, 15, 0, 0},
      {"max age 6 with hello 3", {.maxAge = 6, .helloTime = 3}, 20, 2, 15, 2, 2},
      {"max age 6 on hello 3", {.maxAge = 6}, 20, 3, 15, 2, 2},
      {"forward delay 10 alone on max age 20", {.forwardDelay = 10}, 20, 2, 15, 1, 4},
      {"forward delay 11 alone on max age 20", {.forwardDelay = 11}, 20, 2, 15, 0, 0},
      {"max age 28 on forward delay 15", {.maxAge = 28}, 20, 2, 15, 0, 0},
      {"max age 29 on forward delay 15", {.maxAge = 29}, 20, 2, 15, 1, 2},
      {"forward delay 0 alone", {.forwardDelay = 0}, 20, 2, 15, 1, 4},
      {"priority alone", {.priority = 4096}, 20, 2, 15, 0, 0},
  };
  for (const Case& c : cases) {
    int field = 0;
    EXPECT_EQ(checkBridgeConfig(c.row, c.maxAge, c.hello, c.fwd, &field), c.result) << c.what;
    EXPECT_EQ(field, c.field) << c.what;
  }
}

TEST_F(BridgeTest, ANewVlanIsItsOwnRootAndTakesTheFirstNonZeroMac) {
  World w2;
  FakeVlan& v2 = w2.vlan();
  SpanningTreeBridge& b2 = w2.bridge(v2);
  const uint8_t prio[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(b2.bridgeId(), BridgeId(prio));
  EXPECT_TRUE(b2.isRootBridge());
  FakeIf& z = w2.iface(v2, 1, 0);
  memset(z.mac, 0, 6);
  w2.port(z, b2);
  EXPECT_EQ(b2.bridgeId(), BridgeId(prio));
  FakeIf& m = w2.iface(v2, 2, 9);
  w2.port(m, b2);
  EXPECT_TRUE(b2.bridgeId().macEquals(m.mac));
  EXPECT_TRUE(b2.isRootBridge());
  FakeIf& n = w2.iface(v2, 3, 7);
  w2.port(n, b2);
  EXPECT_TRUE(b2.bridgeId().macEquals(m.mac));  // later interfaces change nothing
}

TEST_F(BridgeTest, DeletingThePortWhoseMacTheIdCarriesMovesTheId) {
  enableStp();
  ASSERT_TRUE(b.bridgeId().macEquals(f1.mac));
  w.destroy(p1);
  EXPECT_TRUE(b.bridgeId().macEquals(f2.mac));
  EXPECT_TRUE(b.isRootBridge());
  EXPECT_TRUE(p2.isDesignatedPort());
  EXPECT_EQ(v.log.count(Evt::NewBridgeId), 1u);
}

TEST_F(BridgeTest, SettingHelloTimeRestartsTheHelloTimerAtOnce) {
  enableStp();
  w.advance(500);
  size_t sent = f1.configs().size();
  w.in([&] { b.setConfig({.helloTime = 5}); });
  EXPECT_EQ(b.helloTime(), 5u);
  w.advance(4999);
  EXPECT_EQ(f1.configs().size(), sent);
  w.advance(1);
  EXPECT_EQ(f1.configs().size(), sent + 1);
}

// The hello timer fires while the process is busy; the restart that the
// busy process then makes leaves that expiry queued, and stale.
TEST_F(BridgeTest, AnExpiryQueuedBeforeItsTimerWasRestartedIsIgnored) {
  enableStp();
  size_t sent = 0;
  w.in([&] {
    ose::delay(2500);
    sent = f1.configs().size();
    b.setConfig({.helloTime = 5});
  });
  w.advance(2500);  // the call returns at 2.5 s
  w.advance(4999);
  EXPECT_EQ(f1.configs().size(), sent);
  w.advance(1);
  EXPECT_EQ(f1.configs().size(), sent + 1);
}

TEST_F(BridgeTest, OnANonRootBridgeTheHelloTimeInEffectStaysTheRoots) {
  enableStp();
  bpdu::Config c = rootConfig(bid(0x1000, 1));
  c.hello = 3 * 256;
  w.deliver(f1, configFrame(c));
  w.in([&] { b.setConfig({.helloTime = 5}); });
  EXPECT_EQ(b.bridgeHelloTime(), 5u);
  EXPECT_EQ(b.helloTime(), 3u);
}

TEST_F(BridgeTest, DisablingSpanningTreeForwardsEveryLivePortAndStopsBpdus) {
  World::cable(f1, f2);
  enableStp();
  w.advance(31000);
  ASSERT_EQ(p2.state(), Blocking);
  w.in([&] { b.setConfig({.adminState = 0}); });
  EXPECT_EQ(p1.state(), Forwarding);
  EXPECT_EQ(p2.state(), Forwarding);
  EXPECT_TRUE(f2.forward);
  EXPECT_EQ(v.halBridge.back(), false);
  size_t sent = f1.sent.size() + f2.sent.size();
  w.advance(20000);
  EXPECT_EQ(f1.sent.size() + f2.sent.size(), sent);
}

// A bridge that runs no spanning tree acts on no BPDU: a peer cannot block
// its ports.
TEST_F(BridgeTest, BpdusAreIgnoredWhileSpanningTreeIsOff) {
  ASSERT_EQ(p1.state(), Forwarding);
  ASSERT_EQ(p2.state(), Forwarding);
  BridgeId root = bid(0x1000, 1);
  w.deliver(f1, configFrame(rootConfig(root, 0, nullptr, 0x8001)));
  w.deliver(f2, configFrame(rootConfig(root, 0, nullptr, 0x8002)));
  w.deliver(f2, tcnFrame());
  EXPECT_EQ(p1.state(), Forwarding);
  EXPECT_EQ(p2.state(), Forwarding);
  EXPECT_TRUE(f2.forward);
  EXPECT_TRUE(b.isRootBridge());
  EXPECT_EQ(v.trapCount(Trap::TopologyChange), 0u);
}

// Turning spanning tree off ends a topology change in progress: no timer of
// it runs on, so nothing is flushed or notified later.
TEST_F(BridgeTest, DisablingSpanningTreeStopsItsTopologyChangeTimers) {
  enableStp();
  w.advance(31000);
  ASSERT_TRUE(b.topologyChangeTimer().isActive());  // the ports' forwarding was a change
  w.in([&] { b.setConfig({.adminState = 0}); });
  int flushes = v.flushes;
  EXPECT_FALSE(b.topologyChangeTimer().isActive());
  EXPECT_FALSE(b.tcnTimer().isActive());
  EXPECT_FALSE(b.topologyChangeDetected());
  w.advance(60000);
  EXPECT_EQ(v.flushes, flushes);
  EXPECT_EQ(v.log.count(Evt::TcTimerExpired), 0u);
}

TEST_F(BridgeTest, DisablingSpanningTreeOnANonRootBridgeEndsItsNotifications) {
  enableStp();
  BridgeId root = bid(0x1000, 1);
  bpdu::Config c = rootConfig(root);
  feed(f1, c, 31);  // port 2 goes forwarding: a change we notify
  ASSERT_TRUE(b.tcnTimer().isActive());
  w.in([&] { b.setConfig({.adminState = 0}); });
  EXPECT_FALSE(b.tcnTimer().isActive());
  size_t before = v.log.count(Evt::TcnTimerExpired);
  w.advance(20000);
  EXPECT_EQ(v.log.count(Evt::TcnTimerExpired), before);
}

TEST_F(BridgeTest, TheTopologyChangeFlagSwitchingOnAndOffFlushesTwice) {
  enableStp();
  bpdu::Config c = rootConfig(bid(0x1000, 1));
  w.deliver(f1, configFrame(c));
  int flushes = v.flushes;
  c.flags = bpdu::kFlagTc;
  w.deliver(f1, configFrame(c));
  c.flags = 0;
  w.deliver(f1, configFrame(c));
  EXPECT_EQ(v.flushes, flushes + 2);
}

TEST_F(BridgeTest, TheOperationalRowNamesTheRootPortsLowerInterface) {
  enableStp();
  EXPECT_EQ(b.oper().rootPort, 0u);
  EXPECT_EQ(b.oper().holdTime, 1u);
  w.deliver(f2, configFrame(rootConfig(bid(0x1000, 1))));
  BridgeOper o = b.oper();
  EXPECT_EQ(o.rootPort, f2.lower);
  EXPECT_EQ(o.designatedRoot, bid(0x1000, 1));
  EXPECT_EQ(o.rootCost, 4u);
}

TEST_F(BridgeTest, APriorityChangeRewritesTheIdentifierOfTheBridgeAndItsDesignatedPorts) {
  enableStp();
  w.deliver(f1, configFrame(rootConfig(bid(0x1000, 1))));
  ASSERT_FALSE(b.isRootBridge());
  w.in([&] { b.setConfig({.priority = 0x0800}); });
  EXPECT_EQ(b.bridgeId().bytes()[0], 0x08);
  EXPECT_TRUE(b.isRootBridge());  // now better than the foreign root
  EXPECT_TRUE(p1.isDesignatedPort());
  EXPECT_EQ(p2.designatedBridge(), b.bridgeId());
}

// The hello sends on a list of designated ports the bridge keeps: after every
// signal, through each way a port gains or loses the designation, the list
// is the ports that are designated, in port order.
TEST_F(BridgeTest, TheHellosDesignatedPortsFollowEveryChangeOfDesignation) {
  FakeIf& f3 = w.iface(v, 3, 3);
  upPort(f3);
  const char* step = "ports made";
  w.afterEach = [&] {
    std::vector<SpanningTreePort*> designated;
    for (SpanningTreePort* p : b.ports())
      if (p->isDesignatedPort()) designated.push_back(p);
    if (b.designatedPorts() != designated) ADD_FAILURE() << "after: " << step;
  };
  step = "spanning tree on";
  enableStp();
  EXPECT_EQ(b.designatedPorts().size(), 3u);
  step = "a better root on port 1";
  w.deliver(f1, configFrame(rootConfig(bid(0x1000, 9))));
  step = "the root itself on port 2";
  w.deliver(f2, configFrame(rootConfig(bid(0x1000, 9))));
  EXPECT_FALSE(p2.isDesignatedPort());
  step = "the foreign information ages out";
  w.advance(25000);
  EXPECT_EQ(b.designatedPorts().size(), 3u);
  step = "port 2 hears its own identifier under the bridge's next one";
  BridgeId next = b.bridgeId();
  next.setPriority(0x1000);
  w.deliver(f2, configFrame(rootConfig(bid(0x1000, 9), 0, &next, p2.portId())));
  EXPECT_FALSE(p2.isDesignatedPort());
  step = "the bridge takes that identifier";
  w.in([&] { b.setConfig({.priority = 0x1000}); });
  EXPECT_TRUE(p2.isDesignatedPort());  // by the forged information
  step = "a fourth port";
  upPort(w.iface(v, 4, 4));
  step = "a port goes";
  w.destroy(*b.ports().back());
  w.afterEach = nullptr;
}

}  // namespace
}  // namespace stp::test
