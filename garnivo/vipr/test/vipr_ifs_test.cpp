// The router's interfaces and addresses through the IP tables on the test
// board: the lower interfaces it refuses, the address checks as the user
// meets them, addresses moved between interfaces, an interface removed with
// its addresses, and the source address the socket layer asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/recorder.h"
#include "vipr/vipr.h"
#include "vipr/vipr_gated.h"
#include "vipr_board.h"

namespace {

using viprtest::Answer;
using viprtest::ip4;
using viprtest::u32;
using viprtest::ViprBoard;

constexpr uint32_t k24 = 0xFFFFFF00, k16 = 0xFFFF0000, k8 = 0xFF000000, k31 = 0xFFFFFFFE;

struct LowerCase {
  const char* what;
  uint32_t board;
  uint8_t vr;
  LayerIfIndex lower;  // 0: the router's own layer
  uint32_t error, message;
  std::vector<uint32_t> inError;
};

TEST(ViprIfs, LowerInterfacesTheRouterRefusesAnswerWithTheirMessage) {
  const LayerIfIndex otherLoopback = lii_make(lid_make(LT_LOOPBACK, 5), 0);
  const LayerIfIndex ipUplink = lii_make(lid_make(LT_IP, 7), lifid_make(LIF_UPLINK, 1));
  const LowerCase cases[] = {
      {"an eth index of port 0", viprtest::kSimulated, 2, uint32_t{LT_ETH} << 28 | 1u << 24, 35, 0, {0}},
      {"the loopback of another router", viprtest::kSimulated, 2, otherLoopback, 35, 0, {0}},
      {"the router's own layer", viprtest::kSimulated, 2, 0, 35, IPIFADD_OWN_VROUTER, {0}},
      {"an interface of another router", viprtest::kSimulated, 2, ipUplink, 35, 0, {0}},
      {"the management port in router 2 on a hardware board", viprtest::kHardware, 2, 1, 35,
       IPIFADD_MGMT_ONLY_MGMT, {0}},
  };
  for (const LowerCase& c : cases) {
    SCOPED_TRACE(c.what);
    ViprBoard v(c.vr, c.board);
    const LayerIfIndex lower = c.lower == 0 ? v.layerIndex() : c.lower == 1 ? v.mgmtIndex() : c.lower;
    Answer a = v.addIf(lower);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.inError, c.inError);
    EXPECT_TRUE(v.stored("ipIfAdd").empty());
  }
}

TEST(ViprIfs, OnTheSimulatedBoardAnyRouterMayUseTheManagementPort) {
  ViprBoard v(2);
  v.b.start("ethMgmt");
  v.b.k.run_for(2000);
  EXPECT_EQ(v.addIf(v.mgmtIndex()).error, 0u);
}

struct AddrCase {
  const char* what;
  LayerIfIndex lower;
  uint32_t addr, mask;  // mask 0: none given
  uint32_t error, message;
  std::vector<uint32_t> inError;
};

// vlan.10 holds 10.1.1.1/24 and vlan.20 10.2.0.1/16 before each case.
TEST(ViprIfs, AddressChecksAnswerAsTheUserMeetsThem) {
  ViprBoard v(2);
  const LayerIfIndex vlan10 = ViprBoard::vlanIndex(10), vlan20 = ViprBoard::vlanIndex(20);
  for (uint32_t id : {10u, 20u}) {
    ASSERT_EQ(v.makeVlan(id).error, 0u);
    ASSERT_EQ(v.addIf(ViprBoard::vlanIndex(id)).error, 0u);
  }
  ASSERT_EQ(v.addAddr(vlan10, ip4(10, 1, 1, 1), k24).error, 0u);
  ASSERT_EQ(v.addAddr(vlan20, ip4(10, 2, 0, 1), k16).error, 0u);
  const std::vector<uint32_t> addr{1}, both{1, 2}, mask{2};
  const AddrCase cases[] = {
      {"host bits zero", vlan10, ip4(10, 1, 3, 0), k24, 35, IPIFADDR_HOST_ZERO, addr},
      {"the subnet's broadcast", vlan10, ip4(10, 1, 3, 255), k24, 35, IPIFADDR_ADDR_RESERVED, addr},
      {"the all-ones host of a /31", vlan10, ip4(10, 1, 4, 255), k31, 0, 0, {}},
      {"248 past the reserved range", vlan10, ip4(248, 0, 0, 1), k8, 0, 0, {}},
      {"a mask with holes", vlan10, ip4(10, 1, 5, 1), 0xFF00FF00, 35, 0, mask},
      {"multicast without a mask: no class mask", vlan10, ip4(225, 1, 1, 1), 0, 35, 0, mask},
      {"an address in use", vlan20, ip4(10, 1, 1, 1), k24, 35, IPIFADDR_ADDR_IN_USE, addr},
      {"the same subnet on another interface", vlan20, ip4(10, 1, 1, 9), k24, 35, IPIFADDR_DUP_SUBNET, both},
      {"the same subnet on the same interface", vlan10, ip4(10, 1, 1, 9), k24, 0, 0, {}},
      {"a wider subnet on another interface", vlan20, ip4(10, 1, 0, 1), k16, 0, 0, {}},
  };
  for (const AddrCase& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = v.addAddr(c.lower, c.addr, c.mask);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.inError, c.inError);
  }
  // A row without a mask is stored with its class's.
  ASSERT_EQ(v.addAddr(vlan10, ip4(172, 16, 1, 1)).error, 0u);
  bool found = false;
  for (const auto& row : v.stored("ipIfAddr"))
    if (ViprBoard::word(row, 0x101) == ip4(172, 16, 1, 1)) {
      found = true;
      EXPECT_EQ(ViprBoard::word(row, 0x102), std::optional<uint32_t>(k16));
    }
  EXPECT_TRUE(found);
}

// An address on a VLAN that does not exist: the address's own table answers,
// naming the lower layer.
TEST(ViprIfs, AnAddressOnAVlanThatDoesNotExistIsRefusedAsLowerLayerFirst) {
  ViprBoard v(2);
  const LayerIfIndex vlan99 = ViprBoard::vlanIndex(99);
  Answer add = v.addIf(vlan99);
  EXPECT_EQ(add.error, 35u);
  EXPECT_EQ(add.inError, std::vector<uint32_t>{0});
  Answer addr = v.addAddr(vlan99, ip4(10, 9, 9, 1), k24);
  EXPECT_EQ(addr.error, 35u);
  EXPECT_EQ(addr.message, uint32_t{IPIFADDR_LOLAYER_FIRST});
  EXPECT_EQ(addr.inError, std::vector<uint32_t>{0});
  EXPECT_TRUE(v.stored("ipIfAdd").empty());
  EXPECT_TRUE(v.stored("ipIfAddr").empty());
}

// The router finds an address on the interface that holds it now.
TEST(ViprIfs, AnAddressMovedToAnotherInterfaceIsThatInterfacesToChange) {
  ViprBoard v(2);
  const LayerIfIndex vlan10 = ViprBoard::vlanIndex(10), vlan20 = ViprBoard::vlanIndex(20);
  for (uint32_t id : {10u, 20u}) {
    ASSERT_EQ(v.makeVlan(id).error, 0u);
    ASSERT_EQ(v.addIf(ViprBoard::vlanIndex(id)).error, 0u);
  }
  const uint32_t a = ip4(10, 1, 1, 1);
  ASSERT_EQ(v.addAddr(vlan10, a, k24).error, 0u);
  ASSERT_EQ(v.rmAddr(vlan10, a).error, 0u);
  ASSERT_EQ(v.addAddr(vlan20, a, k24).error, 0u);
  Answer here = v.request(peers::smfw::kModify, "ipIfAddr", ViprBoard::addrFields(vlan20, a, k16));
  EXPECT_EQ(here.error, 0u);
  Answer there = v.request(peers::smfw::kModify, "ipIfAddr", ViprBoard::addrFields(vlan10, a, k16));
  EXPECT_EQ(there.error, 35u);
  EXPECT_EQ(there.message, uint32_t{IPIFADDR_ADDR_IN_USE});
  // Taken off, it is no longer known.
  ASSERT_EQ(v.rmAddr(vlan20, a).error, 0u);
  Answer gone = v.request(peers::smfw::kModify, "ipIfAddr", ViprBoard::addrFields(vlan20, a, k24));
  EXPECT_EQ(gone.message, uint32_t{IPIFADDR_ADDR_UNKNOWN});
}

TEST(ViprIfs, RemovingAnInterfaceWithTwoAddressesWarnsAndDeletesTheirRows) {
  ViprBoard v(2, viprtest::kHardware);
  const LayerIfIndex vlan10 = ViprBoard::vlanIndex(10);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(v.addIf(vlan10).error, 0u);
  ASSERT_EQ(v.addAddr(vlan10, ip4(10, 1, 1, 1), k24).error, 0u);
  ASSERT_EQ(v.addAddr(vlan10, ip4(10, 1, 2, 1), k24).error, 0u);
  v.b.k.run_for(1000);
  ASSERT_NE(v.hwIpIf(vlan10), nullptr);
  ASSERT_EQ(v.stored("ipIfAddr").size(), 2u);
  Answer rm = v.rmIf(vlan10);
  EXPECT_EQ(rm.error, 0u);
  EXPECT_EQ(rm.message, uint32_t{IPIFADD_ADDR_DELETE});
  v.b.k.run_for(1000);
  EXPECT_TRUE(v.stored("ipIfAddr").empty());
  EXPECT_TRUE(v.stored("ipIfAdd").empty());
  EXPECT_EQ(v.hwIpIf(vlan10), nullptr);
  // Gone for good: removing it again finds nothing.
  EXPECT_EQ(v.rmIf(vlan10).error, 37u);
}

// An interface to another router names that router's layer; the router finds
// it by that name although it is connected to one of the other's interfaces.
TEST(ViprIfs, AnInterfaceToAnotherRouterIsFoundByThatRoutersLayer) {
  ViprBoard v(2);
  ASSERT_NE(v.b.start("ip", 3), 0u);
  v.b.k.run_for(3000);
  const LayerIfIndex ip3 = lii_make(lid_make(LT_IP, 3), 0);
  ASSERT_EQ(v.addIf(ip3).error, 0u);
  EXPECT_EQ(v.addAddr(ip3, ip4(10, 3, 3, 1), k24).error, 0u);
  // Another instance's layer is not it.
  EXPECT_EQ(v.rmIf(lii_make(lid_make(LT_IP, 4), 0)).error, 37u);
  Answer rm = v.rmIf(ip3);
  EXPECT_EQ(rm.error, 0u);
  EXPECT_EQ(rm.message, uint32_t{IPIFADD_ADDR_DELETE});
}

// The socket layer's source-address question for `dest` with id `id`, sent
// to the router.
void askSource(peers::Recorder& sock, ose::PROCESS ip, uint32_t dest, uint32_t id) {
  std::vector<uint8_t> q(vipr::kSaSize, 0);
  ose::wire::put32(q.data(), 0, vipr::kSaLookup);
  ose::wire::put32(q.data(), vipr::kSaDest, dest);
  ose::wire::put32(q.data(), vipr::kSaId, id);
  sock.send(ip, q);
}

// The socket layer's source-address question: the address of the interface
// on the destination's subnet, 0 without one; the request id comes back.
TEST(ViprIfs, SourceAddressLookupAnswersWithTheAddressOnTheDestinationsSubnet) {
  ViprBoard v(2);
  const LayerIfIndex vlan10 = ViprBoard::vlanIndex(10);
  ASSERT_EQ(v.makeVlan(10).error, 0u);
  ASSERT_EQ(v.addIf(vlan10).error, 0u);
  ASSERT_EQ(v.addAddr(vlan10, ip4(10, 1, 1, 1), k24).error, 0u);
  peers::Recorder sock(v.b.k, "sockAsker");
  for (auto [dest, want] : {std::pair{ip4(10, 1, 1, 7), ip4(10, 1, 1, 1)}, std::pair{ip4(10, 9, 9, 9), 0u}}) {
    askSource(sock, v.ip, dest, 77);
    auto r = sock.wait_for(vipr::kSaReply, 1000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->u32(vipr::kSaDest), dest);
    EXPECT_EQ(r->u32(vipr::kSaSource), want);
    EXPECT_EQ(r->u32(vipr::kSaId), 77u);
  }
  // A question cut short is dropped unanswered.
  sock.send(v.ip, {0, 0, 0x50, 0x01, 0, 0, 0, 0});
  EXPECT_FALSE(sock.wait_for(vipr::kSaReply, 500).has_value());
}

// With forwarding off and a routing daemon that does not answer, the
// router's own subnets and addresses still have their source at once: the
// daemon is asked only for the rest. Its silence would cost as long as the
// socket layer waits for the answer, and the answer would come too late.
TEST(ViprIfs, SourceAddressLookupOfTheRoutersOwnSubnetsAsksNoDaemon) {
  ViprBoard v(1, viprtest::kHardware);
  const LayerIfIndex vlan10 = ViprBoard::vlanIndex(10);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(v.addIf(vlan10).error, 0u);
  ASSERT_EQ(v.addAddr(vlan10, ip4(10, 1, 1, 1), k24).error, 0u);
  ASSERT_TRUE(v.waitUp());
  ASSERT_EQ(v.request(peers::smfw::kModify, "ipCfg", {{0x100, viprtest::Bytes{0}}}).error, 0u);
  const peers::GatedCore& gated = v.startGated();
  peers::Recorder sock(v.b.k, "sockAsker");
  struct Case {
    uint32_t dest, want;
    bool daemonAsked;
  } cases[] = {
      {ip4(10, 1, 1, 7), ip4(10, 1, 1, 1), false},  // a host on the interface's subnet
      {ip4(10, 1, 1, 1), ip4(10, 1, 1, 1), false},  // the router's own address
      {ip4(10, 9, 9, 9), 0u, true},                 // no route of the router's own
  };
  uint32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    const size_t asked = gated.queries().size();
    askSource(sock, v.ip, c.dest, ++id);
    auto r = sock.wait_for(vipr::kSaReply, 2 * vipr::gated::kRtQueryMs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->u32(vipr::kSaSource), c.want);
    EXPECT_EQ(r->u32(vipr::kSaId), id);
    EXPECT_EQ(gated.queries().size() > asked, c.daemonAsked);
  }
}

}  // namespace
