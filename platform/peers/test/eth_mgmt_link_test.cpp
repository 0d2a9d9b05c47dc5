// The management port's simulated driver, driven by a recorder standing in
// for the port.
#include "peers/eth_mgmt_link.h"

#include <gtest/gtest.h>

#include <vector>

#include "ose/wire.h"
#include "peers/recorder.h"

using namespace peers;

namespace {

struct LinkFixture {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  EthMgmtLink link{k};
  Recorder port{k, "ethMgmt.1"};

  std::vector<uint8_t> sig(ose::SIGSELECT no, size_t size) {
    std::vector<uint8_t> s(size, 0);
    ose::wire::put32(s.data(), 0, no);
    return s;
  }
  void grant(uint32_t tokens) {
    auto t = sig(mgmtlink::kToken, 12);
    ose::wire::put32(t.data(), 8, tokens);
    port.send(link.control(), t);
    k.run();
  }
  size_t frames() {
    size_t n = 0;
    for (const Reply& r : port.log()) n += r.number == mgmtlink::kPdu;
    return n;
  }
};

TEST(EthMgmtLink, ItsTwoProcessesAreFoundUnderOneNameControlFirst) {
  LinkFixture f;
  ose::PROCESS first = 0, second = 0, none = 0;
  ASSERT_TRUE(ose::hunt(EthMgmtLink::kProcessName, 0, &first, nullptr));
  ASSERT_TRUE(ose::hunt_after(EthMgmtLink::kProcessName, first, &second));
  EXPECT_EQ(first, f.link.control());
  EXPECT_EQ(second, f.link.transmit());
  EXPECT_FALSE(ose::hunt_after(EthMgmtLink::kProcessName, second, &none));
}

TEST(EthMgmtLink, TakesSettingsAndAnswersQueriesWithTheSameSignal) {
  LinkFixture f;
  auto mac = f.sig(mgmtlink::kSetMac, 16);
  for (int i = 0; i < 6; ++i) mac[8 + i] = static_cast<uint8_t>(0x10 + i);
  f.port.send(f.link.control(), mac);
  auto phy = f.sig(mgmtlink::kSetPhy, 16);
  phy[8] = 0, phy[9] = 1, phy[10] = 1, phy[11] = 2, phy[12] = 3;
  f.port.send(f.link.control(), phy);
  f.port.send(f.link.control(), f.sig(mgmtlink::kSetPhy, 12));  // short: refused
  f.k.run();
  const MgmtLinkState& st = f.link.state();
  EXPECT_EQ(st.mac, (mgmtlink::Mac{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
  EXPECT_EQ(st.phySets, 1u);
  EXPECT_EQ(st.refused, 1u);
  EXPECT_EQ(st.autoNeg, 0);
  EXPECT_EQ(st.duplex, 1);
  f.link.state().link = true;
  f.link.state().errors[mgmtlink::kFcsErrors] = 7;
  auto q = f.sig(mgmtlink::kOper, mgmtlink::kOperSize);
  ose::wire::put32(q.data(), mgmtlink::kRequestId, 0x51);
  f.port.send(f.link.control(), q);
  auto a = f.port.wait_for(mgmtlink::kOper);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->u32(mgmtlink::kRequestId), 0x51u);
  EXPECT_EQ(a->u32(28), 1u);  // link
  EXPECT_EQ(a->u32(16), 0u);  // no auto-negotiation configured
  EXPECT_EQ(a->u32(20), 1u);  // the configured full duplex
  EXPECT_EQ(a->u32(mgmtlink::kFcsErrors), 7u);
  // A link change goes to the port unasked, with request id 0.
  ASSERT_TRUE(f.link.set_link(false));
  auto report = f.port.wait_for(mgmtlink::kOper);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->u32(mgmtlink::kRequestId), 0u);
  EXPECT_EQ(report->u8(31), 0u);
}

// Frames wait for the first grant; then the driver runs one frame ahead of
// its grants, the one the port answers with the next grant.
TEST(EthMgmtLink, HandsFramesUpAsItsGrantsAllow) {
  LinkFixture f;
  f.link.state().link = true;
  f.link.state().port = f.port.pid();
  const mgmtlink::Mac own = {0x02, 0, 0, 0, 0, 1};
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(f.link.receive(mgmtlink::ether_frame(mgmtlink::kBroadcast, own, 0x0800)));
  f.k.run();
  EXPECT_EQ(f.frames(), 0u);
  f.grant(20);
  EXPECT_EQ(f.frames(), 21u);
  EXPECT_EQ(f.link.state().waiting.size(), 4u);
  f.grant(20);
  EXPECT_EQ(f.frames(), 25u);
  // A handed-up frame: the driver's marker, its end, its bytes and the guard after them.
  const Reply& r = f.port.log().back();
  EXPECT_EQ(r.u32(20) >> 16, 0x00AAu);
  EXPECT_EQ(r.u32(52), 60u);
  EXPECT_EQ(r.u32(56 + 60), 0xEEEEEEEEu);
  EXPECT_EQ(r.u32(56 + 12) >> 16, 0x0800u);
  f.link.state().link = false;
  EXPECT_FALSE(f.link.receive(mgmtlink::runt(8)));
}

// A cable plugged in before the port started: the port hears of the link
// when it first speaks, once.
TEST(EthMgmtLink, ALinkAlreadyUpIsReportedToAPortWhenItFirstSpeaks) {
  LinkFixture f;
  f.link.state().link = true;
  for (int i = 0; i < 2; ++i) f.port.send(f.link.control(), f.sig(mgmtlink::kSetMac, 16));
  f.k.run();
  size_t reports = 0;
  for (const Reply& r : f.port.log()) reports += r.number == mgmtlink::kOper && r.u8(31) == 1;
  EXPECT_EQ(reports, 1u);
}

TEST(EthMgmtLink, TheTransmitProcessKeepsTheFramesSentOut) {
  LinkFixture f;
  struct Case {
    const char* what;
    uint32_t end;
    uint8_t offset;
    size_t kept;
  } cases[] = {{"a frame", 60, 0, 1}, {"past its signal", 200, 0, 0}, {"offset past its end", 10, 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = f.sig(mgmtlink::kPdu, 56 + 64);
    ose::wire::put32(p.data(), 52, c.end);
    p[31] = c.offset;
    size_t before = f.link.state().sent.size();
    f.port.send(f.link.transmit(), p);
    f.k.run();
    EXPECT_EQ(f.link.state().sent.size() - before, c.kept);
  }
  EXPECT_EQ(f.link.state().sent.at(0).size(), 60u);
  EXPECT_EQ(f.link.state().txFrames, 1u);
  EXPECT_EQ(f.link.state().refused, 2u);
}

}  // namespace
