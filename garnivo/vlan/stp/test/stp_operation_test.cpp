// The spanning tree under real operation: link reports that change nothing,
// ports management took out, stale, forged and out-of-range BPDUs, dead
// links, err-disabled ports and timers without a signal.
#include <gtest/gtest.h>

#include <functional>

#include "stp_fixture.h"

namespace stp::test {
namespace {

struct OperationTest : TwoPortFixture {
  void SetUp() override { enableStp(); }
  void set(SpanningTreePort& p, PortConfig row) {
    w.in([&] { p.setConfig(row); });
  }
  // A foreign root on f1, heard every second until port 1 is the forwarding root port.
  BridgeId root = bid(0x1000, 1);
  void foreignRoot() {
    for (int i = 0; i < 31; ++i) {
      w.deliver(f1, configFrame(rootConfig(root)));
      w.advance(1000);
    }
    ASSERT_EQ(b.getRootPort(), &p1);
    ASSERT_EQ(p1.state(), Forwarding);
  }
  bool invariantsHold() const {
    SpanningTreePort* r = b.getRootPort();
    if (!r) return b.isRootBridge() && b.rootPathCost() == 0;
    return !r->silent() && b.rootPathCost() == r->designatedCost() + r->pathCost();
  }
};

// Reports that keep a port up: a LAG member's link, a port MAC's change, a
// new speed. Each leaves the forwarding root port forwarding; a new speed
// moves its cost and the root path cost with it.
TEST_F(OperationTest, ALinkReportThatKeepsAPortUpLeavesItsStateAlone) {
  foreignRoot();
  struct Case {
    const char* what;
    uint32_t speed;
    uint8_t macLast;
    uint32_t cost;
  } cases[] = {{"the same report", 1000, 1, 4}, {"a new MAC", 1000, 0x77, 4}, {"a new speed", 100, 0x77, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t changes = b.topChanges(), transitions = p1.forwardTransitions();
    size_t traps = v.trapCount(Trap::TopologyChange);
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x0A, c.macLast};
    for (int i = 0; i < 3; ++i) w.in([&] { p1.linkState(true, c.speed, false, mac); });
    EXPECT_EQ(p1.state(), Forwarding);
    EXPECT_TRUE(f1.forward);
    EXPECT_EQ(b.topChanges(), changes);
    EXPECT_EQ(p1.forwardTransitions(), transitions);
    EXPECT_EQ(v.trapCount(Trap::TopologyChange), traps);
    EXPECT_EQ(p1.pathCost(), c.cost);
    EXPECT_EQ(b.rootPathCost(), c.cost);
    EXPECT_TRUE(invariantsHold());
  }
}

// A member's first link-up reaches its port three ways: its state change,
// its registration with the hardware and its link report. One enabling.
TEST_F(OperationTest, APortFastPortsFirstLinkUpIsOneTransitionAndOneTopologyChange) {
  FakeIf& f3 = w.iface(v, 3, 3);
  f3.up = false;
  SpanningTreePort& p3 = w.port(f3, b);
  w.in([&] { p3.defaultRow(); });
  set(p3, {.portFast = 1});
  ASSERT_EQ(p3.state(), Disabled);
  uint32_t changes = b.topChanges();
  size_t traps = v.trapCount(Trap::TopologyChange);
  f3.up = true;
  w.in([&] {
    p3.interfaceChanged();
    p3.reprogram();
    p3.linkState(true, 1000, false, f3.mac);
  });
  EXPECT_EQ(p3.state(), Forwarding);
  EXPECT_TRUE(f3.forward);
  EXPECT_EQ(p3.forwardTransitions(), 1u);
  EXPECT_EQ(b.topChanges(), changes + 1);
  EXPECT_EQ(v.trapCount(Trap::TopologyChange), traps + 1);
}

// Taken out of spanning tree, a port is disabled whatever follows while
// the bridge runs spanning tree.
TEST_F(OperationTest, APortManagementTookOutStaysDisabled) {
  set(p1, {.adminState = 0});
  ASSERT_EQ(p1.state(), Disabled);
  struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"a link report", [&] { w.in([&] { p1.linkState(true, 1000, false, f1.mac); }); }},
      {"the interface down and up",
       [&] {
         f1.up = false;
         w.in([&] { p1.interfaceChanged(); });
         f1.up = true;
         w.in([&] { p1.interfaceChanged(); });
       }},
      {"the bridge off and on",
       [&] {
         w.in([&] { b.setConfig({.adminState = 0}); });
         w.in([&] { b.setConfig({.adminState = 1}); });
       }},
      {"a BPDU", [&] { w.deliver(f1, configFrame(rootConfig(root))); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.run();
    w.advance(31000);
    EXPECT_EQ(p1.state(), Disabled);
    EXPECT_FALSE(f1.forward || f1.learn);
    EXPECT_NE(b.getRootPort(), &p1);
  }
}

// Information as old as its max age, forged or stale: the bridge stays root
// and nothing changes, however often it comes.
TEST_F(OperationTest, AConfigurationBpduAsOldAsItsMaxAgeIsDropped) {
  w.advance(31000);
  ASSERT_TRUE(b.isRootBridge());
  struct Case {
    uint16_t messageAge, maxAge;
  } cases[] = {{20, 20}, {25, 20}, {6, 6}, {0, 0}};
  uint32_t changes = b.topChanges();
  int flushes = v.flushes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageAge);
    for (int i = 0; i < 5; ++i) {
      w.deliver(f1, configFrame(rootConfig(root, 0, nullptr, 0x8001, c.messageAge, c.maxAge)));
      w.advance(1000);
    }
    EXPECT_TRUE(b.isRootBridge());
    EXPECT_EQ(p1.state(), Forwarding);
  }
  EXPECT_EQ(b.topChanges(), changes);
  EXPECT_EQ(v.flushes, flushes);
  EXPECT_EQ(v.trapCount(Trap::NewRoot), 0u);
  // One second short of its max age, it is information.
  w.deliver(f1, configFrame(rootConfig(root, 0, nullptr, 0x8001, 19, 20)));
  EXPECT_EQ(b.getRootPort(), &p1);
}

// A max age no bridge may use keeps the information for the max age in
// effect here, not for 255 s nor for one.
TEST_F(OperationTest, AnOutOfRangeMaxAgeKeepsInformationForTheMaxAgeInEffect) {
  for (uint16_t maxAge : {255, 41, 5, 1}) {
    SCOPED_TRACE(maxAge);
    w.deliver(f1, configFrame(rootConfig(root, 0, nullptr, 0x8001, 0, maxAge)));
    ASSERT_EQ(b.getRootPort(), &p1);
    EXPECT_EQ(b.maxAge(), 20u);
    w.advance(19999);
    EXPECT_EQ(b.getRootPort(), &p1);
    w.advance(1);
    EXPECT_TRUE(b.isRootBridge());
  }
}

// Root path costs that would not fit 32 bits lead nowhere; those that fit count in full.
TEST_F(OperationTest, ARootPathCostIsItsDesignatedCostPlusItsPathCostOrNoRootPort) {
  struct Case {
    uint32_t cost;
    bool root;
  } cases[] = {{0xFFFFFFFF, false}, {0xFFFFFFFC, false}, {0xFFFFFFFB, true}, {100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cost);
    w.in([&] { p1.disableInterface(); });
    w.in([&] { p1.enableInterface(); });
    w.deliver(f1, configFrame(rootConfig(root, c.cost)));
    EXPECT_EQ(b.getRootPort() == &p1, c.root);
    EXPECT_TRUE(invariantsHold());
    if (c.root) {
      EXPECT_EQ(b.rootPathCost(), c.cost + 4);
    }
    // What the bridge advertises on its other port: its own root path cost.
    w.advance(2000);
    ASSERT_FALSE(f2.configs().empty());
    EXPECT_EQ(f2.configs().back().cost, b.rootPathCost());
  }
}

// A port whose link is down takes no BPDU; a root port that loses its link
// leaves the root role to the bridge or another port.
TEST_F(OperationTest, APortWhoseLinkIsDownTakesNoBpduAndIsNoRootPort) {
  f2.up = false;
  w.in([&] { p2.linkState(false, 1000, false, f2.mac); });
  w.deliver(f2, configFrame(rootConfig(root)));
  EXPECT_EQ(p2.state(), Disabled);
  EXPECT_TRUE(b.isRootBridge());
  EXPECT_TRUE(invariantsHold());

  w.deliver(f1, configFrame(rootConfig(root)));
  ASSERT_EQ(b.getRootPort(), &p1);
  f1.up = false;
  w.in([&] { p1.linkState(false, 1000, false, f1.mac); });
  w.deliver(f1, configFrame(rootConfig(root)));
  EXPECT_EQ(p1.state(), Disabled);
  EXPECT_TRUE(b.isRootBridge());
  EXPECT_TRUE(invariantsHold());
  w.advance(31000);
  EXPECT_EQ(p1.state(), Disabled);
  EXPECT_FALSE(f1.forward);
}

// BPDU guard err-disables a port that drops all data; on it the board says
// nothing, or a peer could take it as its way to the root.
TEST_F(OperationTest, AnErrDisabledPortSendsNoBpdu) {
  set(p1, {.portFast = 1, .bpduGuard = 1});
  w.advance(5000);
  w.deliver(f1, configFrame(rootConfig(bid(0xF000, 9))));  // inferior: the board is the better root
  ASSERT_EQ(p1.state(), ErrDisable);
  size_t sent = f1.sent.size();
  for (int i = 0; i < 10; ++i) {
    w.deliver(f1, configFrame(rootConfig(bid(0xF000, 9))));
    w.deliver(f1, tcnFrame());
    w.advance(1000);
  }
  EXPECT_EQ(p1.state(), ErrDisable);
  EXPECT_EQ(f1.sent.size(), sent);
  EXPECT_FALSE(f2.configs().empty());
}

// A timer that gets no signal stays idle with its event; the process lives.
TEST_F(OperationTest, ATimerWithoutASignalStaysIdleWithItsEvent) {
  w.in([&] { b.setConfig({.adminState = 0}); });
  v.starved = true;
  f1.starved = true;
  w.in([&] { b.setConfig({.adminState = 1}); });
  EXPECT_FALSE(b.helloTimer().isActive());
  EXPECT_EQ(v.log.last(Evt::TimerNoResource), "hello");
  EXPECT_EQ(p1.state(), Listening);
  EXPECT_FALSE(p1.forwardDelayTimer().isActive());
  EXPECT_NE(std::find(f1.log.args.begin(), f1.log.args.end(), "eth.2.1,forwardDelay"), f1.log.args.end());
  v.starved = false;
  f1.starved = false;
  w.in([&] { b.setConfig({.helloTime = 1}); });  // something restarts it
  EXPECT_TRUE(b.helloTimer().isActive());
}

// A port timer's expiry that the server had sent before the timer was
// restarted is stale: the port keeps listening for its new time.
TEST_F(OperationTest, AStalePortTimerExpiryIsIgnored) {
  w.in([&] { p1.disableInterface(); });
  w.in([&] { p1.enableInterface(); });
  ASSERT_EQ(p1.state(), Listening);
  w.in([&] {
    ose::delay(15500);  // the forward delay fires while the process is busy
    p1.disableInterface();
    p1.enableInterface();  // listening again, a new forward delay
  });
  w.advance(15500);
  w.advance(14999);
  EXPECT_EQ(p1.state(), Listening);
  w.advance(1);
  EXPECT_EQ(p1.state(), Learning);
}

// Root guard turned on on the root port refuses the root's information for
// as long as it would have been kept: selections set off meanwhile leave the
// port root-inconsistent.
TEST_F(OperationTest, RootGuardOnTheRootPortHoldsItForAMaxAge) {
  w.deliver(f1, configFrame(rootConfig(root)));
  ASSERT_EQ(b.getRootPort(), &p1);
  w.advance(15000);  // the root's information has 5 s left
  set(p1, {.rootGuard = 1});
  ASSERT_EQ(p1.state(), RootInconsistent);
  w.advance(10000);
  w.in([&] { p2.disableInterface(); });
  w.in([&] { p2.enableInterface(); });
  EXPECT_EQ(p1.state(), RootInconsistent);
  w.advance(10000);
  EXPECT_NE(p1.state(), RootInconsistent);
}

}  // namespace
}  // namespace stp::test
