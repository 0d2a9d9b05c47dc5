// Layers of many interfaces on the test board, whose agents, heap and
// reserve pool are the module's.
#include <gtest/gtest.h>

#include "layer/layer_if.h"
#include "testboard/board.h"

namespace {

using tboard::Board;
using tboard::BoardLayer;

constexpr LayerIfIndex kIp2 = 0x40020000, kIp3AnyDownlink = 0x40031000;

struct ScaleBoard : ::testing::Test {
  Board b;
  // A test IP layer of the realm that its module does not start again.
  ose::PROCESS startOnce(uint8_t realm) {
    b.am.start(b.testMgmt, peers::StartRequest{"tbip", false, 0, 0, realm});
    auto r = b.am.wait_for(peers::am::kStartReply);
    b.k.run();
    return r && r->u32(peers::am::kStatus) == 0 ? r->u32(peers::am::kPid) : 0;
  }
  uint32_t downlinks(ose::PROCESS pid, std::optional<LayerConnState> state = std::nullopt) {
    uint32_t n = 0;
    b.run_in(pid, [&](BoardLayer& l) { n = state ? l.l_numIfs(LIF_DNLINK, *state) : l.l_numIfs(LIF_DNLINK); });
    return n;
  }
  // Stacks downlinks first..last of ip.2 onto downlinks of ip.3, each onto
  // the one of its number or onto any the peer makes.
  void stack(BoardLayer& l, uint32_t first, uint32_t last, bool save = false, bool sameNumber = false) {
    for (uint32_t i = first; i <= last; ++i) {
      LayerIfIndex hi = kIp2 | 0x1000 | i;
      l.l_stack(hi, kIp3AnyDownlink | (sameNumber ? i : 0), true, save, nullptr, nullptr);
    }
  }
};

// A thousand downlinks, some connected and the rest still connecting when
// their peer is killed: the peer started again gets a thousand connect
// requests before its agent has found the broker, keeps room in its pool for
// its agent, and lives; all thousand are connected within the hunt interval.
TEST_F(ScaleBoard, AThousandDownlinksConnectOnceTheirKilledPeerIsBack) {
  ose::PROCESS peer = startOnce(3);
  ose::PROCESS ip2 = b.start("tbip", 2);
  ASSERT_NE(peer, 0u);
  ASSERT_NE(ip2, 0u);
  for (uint32_t first = 1; first <= 600; first += 100) {
    b.run_in(ip2, [&](BoardLayer& l) { stack(l, first, first + 99, false, true); });
    b.k.run();
  }
  ASSERT_EQ(downlinks(ip2, LCS_CONNECTED), 600u);
  b.run_in(ip2, [&](BoardLayer& l) {
    stack(l, 601, 1000, false, true);
    ose::kill_proc(peer);  // before it answers the last four hundred
  });
  b.k.run_for(5 * Layer::kRetryMs);
  EXPECT_EQ(downlinks(ip2, LCS_HUNTING), 1000u);
  peer = startOnce(3);
  ASSERT_NE(peer, 0u);
  b.k.run_for(kConnTmoMs);
  EXPECT_EQ(b.pid_of("ip.3"), peer);
  EXPECT_EQ(b.pid_of("ip.2"), ip2);
  EXPECT_EQ(downlinks(ip2, LCS_CONNECTED), 1000u);
  for (auto& e : b.k.error_reports()) ADD_FAILURE() << e;
}

// Restarted, a layer stacks its four hundred stored connections again.
TEST_F(ScaleBoard, ALayerRestartedWithFourHundredStoredConnectionsHasThemAllBack) {
  ASSERT_NE(b.start("tbip", 3), 0u);
  ose::PROCESS ip2 = b.start("tbip", 2);
  ASSERT_NE(ip2, 0u);
  for (uint32_t first = 1; first <= 400; first += 100) {
    b.run_in(ip2, [&](BoardLayer& l) { stack(l, first, first + 99, true); });
    b.k.run();
  }
  ASSERT_EQ(downlinks(ip2, LCS_CONNECTED), 400u);
  b.k.run_for(2 * Layer::kRetryMs);
  EXPECT_EQ(b.broker.rows("if_stack_cfg").size(), 800u);  // the layer's rows and the pairs
  ose::kill_proc(ip2);  // its module starts it again
  b.k.run_for(5 * kConnTmoMs);
  ose::PROCESS again = b.pid_of("ip.2");
  ASSERT_NE(again, 0u);
  EXPECT_NE(again, ip2);
  EXPECT_EQ(downlinks(again, LCS_CONNECTED), 400u);
  b.k.run_for(5 * kConnTmoMs);
  EXPECT_EQ(b.pid_of("ip.2"), again);  // and it stays
  for (auto& e : b.k.error_reports()) ADD_FAILURE() << e;
}

}  // namespace
