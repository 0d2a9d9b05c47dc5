// The port in virtual time: port-fast, root guard, BPDU guard, the
// aggregation group's single sender, the hold timer, the configuration's
// checks and settings, the path cost from the link.
#include <gtest/gtest.h>

#include "stp_fixture.h"

namespace stp::test {
namespace {

// Brings a two-port bridge up with spanning tree on, then feeds its ports configuration rows, link
// reports and BPDUs and steps virtual time to the millisecond around each deadline. A case starts
// with p1 and p2 listening and can read the outcome from port state, the interface's forward and
// learn flags, its event log and the frames it sent. The set helper puts a row through checkConfig
// before setConfig and refuses results 1 and 2, so port-fast has to be on, or in the same row,
// before BPDU guard is turned on. HoldTest reuses the setup at two log levels.
struct PortTest : TwoPortFixture {
  void SetUp() override { enableStp(); }
  void set(SpanningTreePort& p, PortConfig row) {
    w.in([&] {
      int field = 0;
      // A failed assertion here returns from the lambda only: the refused row is not applied, and
      // the test body carries on with the port as it was.
      ASSERT_NE(p.checkConfig(row, &field), 1);
      ASSERT_NE(p.checkConfig(row, &field), 2);
      p.setConfig(row);
    });
  }
};

TEST_F(PortTest, APortFastPortGoesFromBlockingStraightToForwarding) {
  // The port has been listening since SetUp, so it is taken down first; the enabling below then
  // runs with port-fast already set.
  w.in([&] { p1.disableInterface(); });
  set(p1, {.portFast = 1});
  w.in([&] { p1.enableInterface(); });
  EXPECT_EQ(p1.state(), Forwarding);
  EXPECT_TRUE(f1.forward);
  EXPECT_EQ(p1.forwardTransitions(), 1u);
}

TEST_F(PortTest, TurningPortFastOnWhileListeningForwardsAtOnce) {
  ASSERT_EQ(p1.state(), Listening);
  set(p1, {.portFast = 1});
  EXPECT_EQ(p1.state(), Forwarding);
  // Left running, the forward delay would expire on a port that is already past listening and
  // learning.
  EXPECT_FALSE(p1.forwardDelayTimer().isActive());
  EXPECT_EQ(p1.forwardTransitions(), 1u);
}

TEST_F(PortTest, ASuperiorBpduOnARootGuardedPortMakesItRootInconsistentUntilItAgesOut) {
  set(p1, {.rootGuard = 1});
  // The lower identifier wins, so 0x1000 beats 0x2000: port 1 hears the better root, but guarded
  // it may not become the root port.
  BridgeId best = bid(0x1000, 1), worse = bid(0x2000, 1);
  w.deliver(f2, configFrame(rootConfig(worse)));
  ASSERT_EQ(b.getRootPort(), &p2);
  // Message age 0 and max age 10 give the information 10 s to live, which the 9999 ms and 1 ms
  // steps below bracket.
  w.deliver(f1, configFrame(rootConfig(best, 0, nullptr, 0x8001, 0, 10)));
  EXPECT_EQ(p1.state(), RootInconsistent);
  EXPECT_FALSE(f1.forward || f1.learn);
  EXPECT_EQ(b.getRootPort(), &p2);  // chosen among the other ports
  EXPECT_EQ(b.designatedRoot(), worse);
  EXPECT_EQ(f1.log.count(Evt::RootInconsistent), 1u);
  w.deliver(f2, configFrame(rootConfig(worse)));  // keep port 2's root alive
  w.advance(9999);
  EXPECT_EQ(p1.state(), RootInconsistent);
  w.deliver(f2, configFrame(rootConfig(worse)));
  w.advance(1);
  EXPECT_EQ(f1.log.count(Evt::RootConsistent), 1u);
  EXPECT_EQ(p1.state(), Listening);  // designated again, on its way to forwarding
}

TEST_F(PortTest, AnInferiorBpduEndsRootInconsistency) {
  set(p1, {.rootGuard = 1});
  w.deliver(f1, configFrame(rootConfig(bid(0x1000, 1))));
  ASSERT_EQ(p1.state(), RootInconsistent);
  // 0x9000 is worse than what the bridge itself offers, so the port is released at once instead of
  // waiting for the refused root's information to age out.
  w.deliver(f1, configFrame(rootConfig(bid(0x9000, 1))));
  EXPECT_EQ(f1.log.count(Evt::RootConsistent), 1u);
  EXPECT_EQ(p1.state(), Listening);
  EXPECT_TRUE(b.isRootBridge());
}

TEST_F(PortTest, RootGuardTurnedOnOnTheRootPortMakesTheBridgeRoot) {
  w.deliver(f1, configFrame(rootConfig(bid(0x1000, 1))));
  ASSERT_EQ(b.getRootPort(), &p1);
  set(p1, {.rootGuard = 1});
  EXPECT_EQ(p1.state(), RootInconsistent);
  EXPECT_TRUE(b.isRootBridge());
  // A bridge that follows another root relays that root's BPDUs; having become root, it must time
  // its own hellos.
  EXPECT_TRUE(b.helloTimer().isActive());
  w.deliver(f1, configFrame(rootConfig(bid(0x1000, 1))));
  // An inferior BPDU releases only the port that hears it, so this one on port 2 leaves port 1
  // inconsistent.
  w.deliver(f2, configFrame(rootConfig(bid(0x9000, 1))));
  EXPECT_EQ(p1.state(), RootInconsistent);  // held by the root's BPDUs
  set(p1, {.rootGuard = 0});
  EXPECT_EQ(p1.state(), Listening);
}

// The port-fast port with BPDU guard goes err-disable on any BPDU and stays so
// until it has heard none for the sender's max age less its message age, or
// the bridge's own max age when the frame does not carry those times.
TEST_F(PortTest, BpduGuardErrDisablesAndReleasesAfterTheAgeTheBpduAllows) {
  std::vector<uint8_t> cut = configFrame(rootConfig(bid(0x1000, 1), 0, nullptr, 0x8001, 1, 10));
  // The BPDU starts at byte 17, after 14 bytes of Ethernet header and 3 of LLC. Keeping 30 of its
  // bytes leaves the message age whole but cuts the max age, at bytes 29 and 30, in half, so the
  // bridge's own 20 s applies.
  cut.resize(17 + 30);
  std::vector<uint8_t> badType = tcnFrame();
  badType[17 + 3] = 0x02;
  // Max age 10 less message age 4 leaves 6 s, the 6000 ms expected below.
  bpdu::Config aged = rootConfig(bid(0x1000, 1), 0, nullptr, 0x8001, 4, 10);
  aged.flags = 0x02;  // refused by the flag test, heard by the guard all the same
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    uint32_t heldMs;
  } cases[] = {
      {"configuration BPDU, max age 10, age 4", configFrame(rootConfig(bid(0x1000, 1), 0, nullptr, 0x8001, 4, 10)), 6000},
      {"configuration BPDU with reserved flags", configFrame(aged), 6000},
      {"TCN, whose padding holds no times", tcnFrame(), 20000},
      {"configuration BPDU cut before its max age", cut, 20000},
      {"unknown type", badType, 20000},
  };
  set(p1, {.portFast = 1});
  set(p1, {.bpduGuard = 1});
  for (const Case& c : cases) {
    // Nothing resets the port between cases: each relies on the previous release having brought it
    // back to forwarding.
    ASSERT_EQ(p1.state(), Forwarding) << c.what;
    w.deliver(f1, c.frame);
    EXPECT_EQ(p1.state(), ErrDisable) << c.what;
    EXPECT_FALSE(f1.forward || f1.learn) << c.what;
    EXPECT_TRUE(b.isRootBridge()) << c.what;  // nothing was recorded
    w.advance(c.heldMs - 1);
    EXPECT_EQ(p1.state(), ErrDisable) << c.what;
    w.advance(1);
    EXPECT_EQ(p1.state(), Forwarding) << c.what;  // designated and port-fast
    EXPECT_TRUE(f1.forward) << c.what;
  }
  EXPECT_EQ(f1.log.count(Evt::BpduGuard), std::size(cases));
}

// The second frame comes at 8 s and counts a fresh 10 s, so the release falls at 18 s, not at 10
// s. The event is logged on entering err-disable, not for the repeated BPDU.
TEST_F(PortTest, ABpduWhileErrDisabledRestartsTheRelease) {
  set(p1, {.portFast = 1});
  set(p1, {.bpduGuard = 1});
  auto frame = configFrame(rootConfig(bid(0x1000, 1), 0, nullptr, 0x8001, 0, 10));
  w.deliver(f1, frame);
  w.advance(8000);
  w.deliver(f1, frame);
  w.advance(9999);
  EXPECT_EQ(p1.state(), ErrDisable);
  w.advance(1);
  EXPECT_EQ(p1.state(), Forwarding);
  EXPECT_EQ(f1.log.count(Evt::BpduGuard), 1u);
}

TEST_F(PortTest, BpduGuardOnAPortFastRootPortErrDisablesItAtOnceAndOffReleasesIt) {
  set(p1, {.portFast = 1});
  w.deliver(f1, configFrame(rootConfig(bid(0x1000, 1))));
  ASSERT_EQ(b.getRootPort(), &p1);
  set(p1, {.bpduGuard = 1});
  // No further BPDU is needed: the port is the root port because it heard one, and turning the
  // guard on acts on that.
  EXPECT_EQ(p1.state(), ErrDisable);
  EXPECT_TRUE(b.isRootBridge());
  set(p1, {.bpduGuard = 0});
  EXPECT_EQ(p1.state(), Forwarding);
}

// Results 1 and 2 name the refused field, 6 for the guard and 5 for port-fast; 0 and 3 leave field
// at 0. A value missing from the row is taken from the port, so guard alone passes over port-fast,
// while a port-fast value in the row overrides the port's.
TEST_F(PortTest, PortFastAndBpduGuardChecks) {
  struct Case {
    const char* what;
    bool fast, guard;  // the port's
    PortConfig row;
    int result, field;
  } cases[] = {
      {"guard on alone without port-fast", false, false, {.bpduGuard = 1}, 1, 6},
      {"guard on with port-fast in the row", false, false, {.portFast = 1, .bpduGuard = 1}, 0, 0},
      {"guard on over port-fast", true, false, {.bpduGuard = 1}, 0, 0},
      {"port-fast off under guard", true, true, {.portFast = 0}, 2, 5},
      {"both off", true, true, {.portFast = 0, .bpduGuard = 0}, 0, 0},
      {"guard off, port-fast stays", true, true, {.bpduGuard = 0}, 3, 0},
      {"guard on with port-fast off in the row", true, false, {.portFast = 0, .bpduGuard = 1}, 1, 6},
      {"unchanged guard", true, true, {.bpduGuard = 1}, 0, 0},
  };
  for (const Case& c : cases) {
    // Going through port-fast on and guard off gives each case the same start, whatever the
    // previous one left. The case's own row is only checked, never applied.
    w.in([&] { p2.setConfig({.portFast = 1, .bpduGuard = 0}); });
    w.in([&] { p2.setConfig({.portFast = uint32_t{c.fast}, .bpduGuard = uint32_t{c.guard}}); });
    int field = 0;
    EXPECT_EQ(p2.checkConfig(c.row, &field), c.result) << c.what;
    EXPECT_EQ(field, c.field) << c.what;
  }
}

TEST_F(PortTest, AnAggregationGroupHearsOneSenderOnly) {
  FakeIf& lagIf = w.iface(v, 5, 5);
  lagIf.lag = true;
  SpanningTreePort& lp = upPort(lagIf);
  BridgeId other = bid(0x1000, 1), third = bid(0x1000, 3);
  struct Case {
    const char* what;
    std::vector<uint8_t> first, second;
    Evt event;
  } cases[] = {
      {"a second bridge", configFrame(rootConfig(other, 0, nullptr, 0x8001)),
       configFrame(rootConfig(third, 0, nullptr, 0x8001)), Evt::LagBadConfig},
      {"a second port of the same bridge", configFrame(rootConfig(other, 0, nullptr, 0x8001)),
       configFrame(rootConfig(other, 0, nullptr, 0x8002)), Evt::LagBadConfig},
  };
  for (const Case& c : cases) {
    lagIf.log = Log{};
    // Disabling and enabling ends the blocking left by the previous case, so that the first sender
    // can make this the root port again.
    w.in([&] {
      lp.disableInterface();
      lp.enableInterface();
    });
    w.deliver(lagIf, c.first);
    ASSERT_EQ(b.getRootPort(), &lp) << c.what;
    w.deliver(lagIf, c.second);
    EXPECT_EQ(lp.state(), Blocking) << c.what;
    EXPECT_EQ(lagIf.log.count(c.event), 1u) << c.what;
  }
  // Our own BPDU coming back on the group is a loop.
  lagIf.log = Log{};
  w.in([&] {
    lp.disableInterface();
    lp.enableInterface();
  });
  // Two forward delays of 15 s, listening and learning, take 30 s; 31 s leaves the port
  // forwarding.
  w.advance(31000);
  ASSERT_EQ(lp.state(), Forwarding);
  // Both the bridge identifier and the port identifier are this port's own, which tells a loop
  // from a second sender.
  bpdu::Config own = rootConfig(b.bridgeId(), 0, nullptr, lp.portId());
  w.deliver(lagIf, configFrame(own));
  EXPECT_EQ(lp.state(), Blocking);
  EXPECT_EQ(lagIf.log.count(Evt::LagLoopback), 1u);
}

// The hold timer at log level 7, where its events are wanted and every BPDU
// sent asks the time-out server, and at lower levels, where the server is
// asked only when a BPDU comes to wait for the hold's end.
struct HoldTest : PortTest, ::testing::WithParamInterface<unsigned> {
  void SetUp() override {
    // The levels are set before spanning tree is turned on, so the first BPDUs already go out the
    // way the level asks for.
    v.level = f1.level = f2.level = GetParam();
    PortTest::SetUp();
  }
};

TEST_P(HoldTest, ASecondBpduWithinTheHoldTimeIsSentAtItsEndWithTheValuesThen) {
  w.advance(500);
  size_t n = f1.configs().size();
  ASSERT_TRUE(p1.holdTimer().isActive() || n > 0);
  w.advance(1600);  // the hello at 2 s: hold timer running for 1 s
  ASSERT_EQ(f1.configs().size(), n + 1);
  EXPECT_TRUE(p1.holdTimer().isActive());
  // A TCN asks for an acknowledgement within that second: deferred.
  w.advance(200);
  w.deliver(f1, tcnFrame());
  EXPECT_EQ(f1.configs().size(), n + 1);
  EXPECT_TRUE(p1.configPending());
  // 500 + 1600 + 200 + 699 ms is 2999 ms, one short of the hold that the hello at 2000 ms began.
  w.advance(699);
  EXPECT_EQ(f1.configs().size(), n + 1);
  w.advance(1);
  ASSERT_EQ(f1.configs().size(), n + 2);
  // The flags come from the TCN that arrived during the hold, so the BPDU is built when it is
  // sent, not when it was asked for.
  EXPECT_EQ(f1.configs().back().flags, bpdu::kFlagTc | bpdu::kFlagTcAck);
  EXPECT_EQ(f1.sentAt.back(), 3000000u);
  EXPECT_FALSE(p1.configPending());
  EXPECT_TRUE(p1.holdTimer().isActive());  // that BPDU's own hold
}

// The expected times are the same for both levels: how the hold is kept must not show in what is
// sent.
INSTANTIATE_TEST_SUITE_P(LogLevels, HoldTest, ::testing::Values(7u, 0u),
                         [](const auto& i) { return "level" + std::to_string(i.param); });

TEST_F(PortTest, ABpduThatFindsNoSignalToWaitForTheHoldWithGoesAtOnce) {
  v.level = f1.level = f2.level = 4;  // no-resource events wanted, timer events not
  w.advance(2100);                    // the hello at 2 s: a hold to 3 s
  size_t n = f1.configs().size();
  ASSERT_GT(n, 0u);
  // Starved only after the hello went out, so the acknowledgement is what fails to get a signal.
  // It leaves at 2.1 s, inside the hold, since no timer would send it later.
  f1.starved = true;
  w.deliver(f1, tcnFrame());
  ASSERT_EQ(f1.configs().size(), n + 1);
  EXPECT_EQ(f1.sentAt.back(), 2100000u);
  EXPECT_FALSE(p1.configPending());
  EXPECT_EQ(f1.log.last(Evt::IfTimerNoResource), "eth.2.1,hold");
}

TEST_F(PortTest, ANonRootBridgeSendsNoBpduOnceTheRootsInformationIsMaxAgeOld) {
  bpdu::Config c = rootConfig(bid(0x1000, 1), 0, nullptr, 0x8001, 0, 10);
  w.deliver(f1, configFrame(c));
  ASSERT_EQ(b.getRootPort(), &p1);
  size_t n = f2.configs().size();
  ASSERT_GT(n, 0u);
  w.advance(8100);  // age 8 s: 9 in the BPDU, below 10
  w.in([&] { p2.setConfig({.pathCost = 7}); });  // any reason to send
  // Same root at cost 50, worse than the cost of 4 this bridge offers, so port 2, being
  // designated, answers with its own information.
  w.deliver(f2, configFrame(rootConfig(bid(0x1000, 1), 50, &c.bridge, 0x8009)));
  size_t m = f2.configs().size();
  EXPECT_GT(m, n);
  // Message age is carried in units of 1/256 s: 8 whole seconds held plus 1 for this bridge.
  EXPECT_EQ(f2.configs().back().messageAge, 9 * 256);
  w.advance(1000);  // age 9 s: 10 would be sent, which is max age
  w.deliver(f2, configFrame(rootConfig(bid(0x1000, 1), 50, &c.bridge, 0x8009)));
  EXPECT_EQ(f2.configs().size(), m);
  EXPECT_GT(f2.log.count(Evt::CbpduNoSend), 0u);
}

TEST_F(PortTest, ThePathCostFollowsTheLinkUntilManagementSetsIt) {
  EXPECT_EQ(p1.pathCost(), 4u);
  w.in([&] { p1.linkState(true, 100, false, f1.mac); });
  EXPECT_EQ(p1.pathCost(), 18u);
  w.in([&] { p1.setConfig({.pathCost = 200}); });
  // Speed and duplex both change here, yet the configured 200 stands.
  w.in([&] { p1.linkState(true, 10, true, f1.mac); });
  EXPECT_EQ(p1.pathCost(), 200u);
}

TEST_F(PortTest, ADefaultRowWithoutALinkCarriesCostOne) {
  FakeIf& f = w.iface(v, 7, 7);
  // The port is made without upPort, so no link report has given it a speed to derive a cost from.
  SpanningTreePort& p = w.port(f, b);
  uint32_t cost = 0;
  w.in([&] { cost = p.defaultRow(); });
  EXPECT_EQ(cost, 1u);
  EXPECT_EQ(f.log.count(Evt::InvalidPathCost), 1u);
}

TEST_F(PortTest, PortPriorityMakesThePortIdentifier) {
  FakeIf& f3 = w.iface(v, 3, 3);
  FakeIf& f259 = w.iface(v, 259, 4);
  SpanningTreePort& p3 = upPort(f3);
  SpanningTreePort& p259 = upPort(f259);
  EXPECT_EQ(p3.portId(), 0x8003);
  // The identifier holds the priority in its high byte and the low byte of the port number: 259 is
  // 0x103, so it shares 0x8003 with port 3. Priority 16 makes both 0x1003.
  EXPECT_EQ(p259.portId(), 0x8003);
  EXPECT_EQ(p259.portNumber(), 259);
  set(p3, {.priority = 16});
  set(p259, {.priority = 16});
  EXPECT_EQ(p3.portId(), 0x1003);
  EXPECT_EQ(p259.portId(), 0x1003);
  EXPECT_TRUE(p3.isDesignatedPort());
  // A designated port advertises its own identifier, so the recorded designated port has to move
  // with the priority.
  EXPECT_EQ(p3.designatedPort(), 0x1003);
}

TEST_F(PortTest, MalformedBpdusAreDroppedWithTheirEvents) {
  std::vector<uint8_t> proto = tcnFrame(), ver = tcnFrame(), type = tcnFrame();
  proto[17 + 1] = 0x01;
  ver[17 + 2] = 0x03;
  type[17 + 3] = 0x40;
  bpdu::Config flags = rootConfig(bid(0x1000, 1));
  flags.flags = 0x02;
  struct Case {
    std::vector<uint8_t> frame;
    Evt event;
  } cases[] = {{proto, Evt::BadProtId}, {ver, Evt::BadVer}, {type, Evt::BadBpduType}, {configFrame(flags), Evt::BadCbpduFlags}};
  for (const Case& c : cases) {
    w.deliver(f1, c.frame);
    // Each case has an event of its own, so the log need not be cleared between them.
    EXPECT_EQ(f1.log.count(c.event), 1u) << static_cast<int>(c.event);
  }
  EXPECT_TRUE(b.isRootBridge());
  w.deliver(f1, std::vector<uint8_t>(20, 0));  // ends before its fourth BPDU byte
  w.deliver(f1, configFrame(rootConfig(bid(0x1000, 1)), true));  // tagged LLC
  EXPECT_EQ(b.getRootPort(), &p1);
}

TEST_F(PortTest, ATaggedInterfaceSendsTaggedBpdus) {
  FakeIf& t = w.iface(v, 4, 4);
  t.tagged = true;
  upPort(t);
  w.advance(2000);
  ASSERT_FALSE(t.sent.empty());
  const auto& f = t.sent.back();
  ASSERT_EQ(f.size(), 60u);
  EXPECT_EQ(f[12], 0x81);
  EXPECT_EQ(f[15], 10);
  // The 4-byte tag moves the length field to bytes 16 and 17: 3 bytes of LLC and 35 of BPDU make
  // 38. The BPDU then starts at 12 + 4 + 2 + 3 = 21, and padding fills the frame from 56 to 60
  // bytes.
  EXPECT_EQ(f[17], 38);
  EXPECT_EQ(bpdu::parse(f.data(), f.size()).offset, 21u);
}

}  // namespace
}  // namespace stp::test
