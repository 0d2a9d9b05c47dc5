// The IP interfaces of a virtual router on the test board: their state from
// connection, replay and addresses, their registration and redirect rules in
// the hardware, the management port's stored address, the loopback layer and
// the addresses the socket layer hears of.
#include <gtest/gtest.h>

#include <cstring>

#include "layer/if_tables.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr_board.h"

namespace {

using viprtest::Answer;
using viprtest::ip4;
using viprtest::u32;
using viprtest::ViprBoard;

constexpr uint32_t kMask24 = 0xFFFFFF00;
// The router's first interface is its downlink 1.
constexpr uint16_t kFirstIf = lifid_make(LIF_DNLINK, 1);

LayerIfIndex loopbackIndex(uint8_t vr) { return lii_make(lid_make(LT_LOOPBACK, vr), 0); }

// Router 2 of a hardware board with VLAN 10 ("blue"), port 5 its member
// with its link up.
// The IP process starts at once, unless `start` is false.
struct BlueRouter : ViprBoard {
  const LayerIfIndex vlan = vlanIndex(10);
  explicit BlueRouter(bool start = true) : ViprBoard(2, viprtest::kHardware, false) {
    EXPECT_EQ(createVlan("blue", 10).error, 0u);
    EXPECT_EQ(addPort("blue", port(5)).error, 0u);
    EXPECT_TRUE(b.hal.link_event(5, true));
    b.k.run_for(1000);
    if (start) startIp();
  }
};

// The state a layer of the router's process reports when asked: the layer's
// own (id 0) or an interface's; none without an answer.
std::optional<uint32_t> stateNow(tboard::Board& b, ose::PROCESS ip, LayerIfIndex layer, uint16_t id = 0) {
  b.layerMgr.request(ip, layer | 0xFFFF);
  b.k.run_for(100);
  auto seen = b.layerMgr.layer(layer);
  if (!seen) return std::nullopt;
  if (id == 0) return seen->layer.state;
  auto it = seen->interfaces.find(id);
  if (it == seen->interfaces.end()) return std::nullopt;
  return it->second.state;
}
std::optional<uint32_t> stateNow(ViprBoard& v, LayerIfIndex layer, uint16_t id = 0) {
  return stateNow(v.b, v.ip, layer, id);
}
std::optional<uint32_t> firstIfState(ViprBoard& v) { return stateNow(v, v.layerIndex(), kFirstIf); }

TEST(ViprInterface, OnAVlanIsUpOnlyWhileConnectedToAnUpVlanAndAddressed) {
  BlueRouter v;
  const LayerIfIndex vlan = v.vlan;
  const uint32_t addr = ip4(10, 1, 1, 1);
  ASSERT_EQ(v.addIf(vlan).error, 0u);
  v.b.k.run_for(1000);
  // Connected and replayed, without an address: down, and not in the hardware.
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));
  EXPECT_EQ(v.hwIpIf(vlan), nullptr);

  ASSERT_EQ(v.addAddr(vlan, addr, kMask24).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_UP));
  const peers::HalIpIf* hw = v.hwIpIf(vlan);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->ifIndex, lii_make(v.layerIndex() >> 16, kFirstIf));
  EXPECT_EQ(hw->mtu, 1500u);
  EXPECT_EQ(v.rulesFor(addr), 1u);

  // The VLAN going down takes the interface out of the hardware; back up, in again.
  ASSERT_TRUE(v.b.hal.link_event(5, false));
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));
  EXPECT_EQ(v.hwIpIf(vlan), nullptr);
  ASSERT_TRUE(v.b.hal.link_event(5, true));
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_UP));
  EXPECT_NE(v.hwIpIf(vlan), nullptr);

  // Its last address removed, the interface is down and the address's rule gone.
  ASSERT_EQ(v.rmAddr(vlan, addr).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));
  EXPECT_EQ(v.hwIpIf(vlan), nullptr);
  EXPECT_EQ(v.rulesFor(addr), 0u);
}

TEST(ViprInterface, OnAVlanIsMadeFromTheStoredRowsWhenTheRouterStarts) {
  BlueRouter v(false);
  const uint32_t addr = ip4(10, 1, 1, 1);
  ASSERT_TRUE(v.b.broker.store_row("ipIfAdd", {{0x100, u32(v.vlan)}}, v.realm));
  ASSERT_TRUE(v.b.broker.store_row("ipIfAddr", ViprBoard::addrFields(v.vlan, addr, kMask24), v.realm));
  v.startIp();
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_UP));
  EXPECT_NE(v.hwIpIf(v.vlan), nullptr);
  EXPECT_EQ(v.rulesFor(addr), 1u);
}

// The interface's rows, its MTU in the hardware, and its removal.
TEST(ViprInterface, OnAVlanShowsItsRowsTakesItsMtuToTheHardwareAndGoesWithItsRow) {
  BlueRouter v;
  ASSERT_EQ(v.addAddr(v.vlan, ip4(10, 1, 1, 1), kMask24).error, 0u);
  v.b.k.run_for(1000);
  const LayerIfIndex own = lii_make(v.layerIndex() >> 16, kFirstIf);

  std::optional<peers::MgmtAnswer> status = v.fetch(peers::smfw::kGet, "ipIfStatus", {{0x100, u32(v.vlan)}});
  ASSERT_TRUE(status && status->error == 0);
  EXPECT_EQ(ViprBoard::number(*status, 0x101), std::optional<uint64_t>(own));
  std::optional<peers::MgmtAnswer> stat = v.fetch(peers::smfw::kGet, "if_stat", {{0x100, u32(own)}});
  ASSERT_TRUE(stat && stat->error == 0);
  EXPECT_EQ(ViprBoard::number(*stat, 0x100 + if_statBaseTable::f_type), std::optional<uint64_t>(126));
  EXPECT_EQ(ViprBoard::number(*stat, 0x100 + if_statBaseTable::f_connPresent), std::optional<uint64_t>(2));

  ASSERT_EQ(v.request(peers::smfw::kModify, "if_cfg", {{0x100, u32(own)}, {0x106, u32(1400)}}).error, 0u);
  v.b.k.run_for(1000);
  ASSERT_NE(v.hwIpIf(v.vlan), nullptr);
  EXPECT_EQ(v.hwIpIf(v.vlan)->mtu, 1400u);

  ASSERT_EQ(v.rmIf(v.vlan).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(v.hwIpIf(v.vlan), nullptr);
  EXPECT_EQ(v.rulesFor(ip4(10, 1, 1, 1)), 0u);
  status = v.fetch(peers::smfw::kGet, "ipIfStatus", {{0x100, u32(v.vlan)}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->error, 37u);
}

// An address's redirect rule leaves the hardware with the address, also
// when the address goes (and comes again) before the rule's answer is in.
TEST(ViprInterface, AnAddressTakesItsRedirectRuleAlongWhateverTheOrderOfTheAnswers) {
  BlueRouter v;
  const LayerIfIndex vlan = v.vlan;
  const uint32_t addr = ip4(10, 1, 1, 1);
  ASSERT_EQ(v.addIf(vlan).error, 0u);
  v.b.hal.delay(0x12E0, 1000);  // the rules' answers come late
  struct Case {
    const char* what;
    bool again;  // the address is added again before the answers
  } cases[] = {{"removed", false}, {"removed and added again", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(v.addAddr(vlan, addr, kMask24).error, 0u);
    ASSERT_EQ(v.rmAddr(vlan, addr).error, 0u);
    if (c.again) {
      ASSERT_EQ(v.addAddr(vlan, addr, kMask24).error, 0u);
    }
    v.b.k.run_for(3000);
    EXPECT_EQ(v.rulesFor(addr), c.again ? 1u : 0u);
    if (c.again) {
      ASSERT_EQ(v.rmAddr(vlan, addr).error, 0u);
    }
    v.b.k.run_for(3000);
    EXPECT_EQ(v.rulesFor(addr), 0u);
  }
}

// A link state at the loopback layer's uplink, as if from `from`.
void linkStateToLoopback(ViprBoard& v, LayerIfIndex from, uint32_t state) {
  namespace ls = lcm::linkState;
  ose::SIGNAL* s = ose::alloc(ls::kSize, lcm::kLinkState);
  std::memset(ose::bytes(s) + 4, 0, ls::kSize - 4);
  ose::wire::put32(s, ls::kDest, loopbackIndex(v.vr) | lifid_make(LIF_UPLINK, 1));
  ose::wire::put32(s, ls::kSender, from);
  ose::wire::put32(s, ls::kState, state);
  ose::send(&s, v.ip);
  v.b.k.run_for(100);
}

TEST(ViprInterface, OnTheLoopbackIsUpWithOneAddressAndTheLoopbackLayerFollowsIt) {
  ViprBoard v(2);
  const LayerIfIndex lo = loopbackIndex(v.vr);
  const uint32_t addr = ip4(10, 9, 9, 1);
  ASSERT_EQ(v.addIf(lo).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));
  EXPECT_EQ(stateNow(v, lo), std::optional<uint32_t>(LS_DOWN));

  ASSERT_EQ(v.addAddr(lo, addr, kMask24).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_UP));
  EXPECT_EQ(stateNow(v, lo), std::optional<uint32_t>(LS_UP));
  EXPECT_EQ(stateNow(v, lo, lifid_make(LIF_UPLINK, 1)), std::optional<uint32_t>(LS_UP));
  EXPECT_NE(v.hwIpIf(lo), nullptr);

  // Only the interface stacked on it moves the loopback layer: a link state
  // from any other index changes nothing.
  for (LayerIfIndex other : {lii_make(v.layerIndex() >> 16, lifid_make(LIF_DNLINK, 7)), ViprBoard::vlanIndex(10)}) {
    linkStateToLoopback(v, other, LS_DOWN);
    EXPECT_EQ(stateNow(v, lo), std::optional<uint32_t>(LS_UP));
    EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_UP));
  }

  ASSERT_EQ(v.rmAddr(lo, addr).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));
  EXPECT_EQ(stateNow(v, lo), std::optional<uint32_t>(LS_DOWN));
}

TEST(ViprInterface, AHardwareRegistrationThatCouldNotBeSentIsSentOnceTheAgentIsBack) {
  ViprBoard v(2, viprtest::kHardware);
  // Without its agent the router starts again and waits for one.
  for (const char* agent : {"halagent", "HALAGENT_L2L3"}) v.b.hal.kill(agent);
  v.b.k.run_for(5000);
  v.ip = v.b.pid_of("ip.2");
  ASSERT_NE(v.ip, 0u);
  const LayerIfIndex lo = loopbackIndex(v.vr);
  ASSERT_EQ(v.addIf(lo).error, 0u);
  ASSERT_EQ(v.addAddr(lo, ip4(10, 9, 9, 1), kMask24).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_GE(v.events(vipr_evt_bad_add_if), 1u);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));

  for (const char* agent : {"halagent", "HALAGENT_L2L3"}) v.b.hal.restart(agent);
  v.b.k.run_for(5000);
  EXPECT_NE(v.hwIpIf(lo), nullptr);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_UP));
  EXPECT_EQ(v.rulesFor(ip4(10, 9, 9, 1)), 1u);  // asked for again once the policy service is known
}

// The rows of ipIfAdd whose loLayer is `lower`.
size_t addRowsOn(ViprBoard& v, LayerIfIndex lower) {
  size_t n = 0;
  for (const auto& row : v.b.broker.rows("ipIfAdd")) n += ViprBoard::word(row, 0x100) == lower;
  return n;
}

// A disconnect at router 3's interface, as if from router 2's.
void disconnectAtRouter3(ViprBoard& v, ose::PROCESS ip3) {
  namespace dc = lcm::disconnect;
  ose::SIGNAL* s = ose::alloc(dc::kSize, lcm::kDisconnect);
  std::memset(ose::bytes(s) + 4, 0, dc::kSize - 4);
  ose::wire::put32(s, dc::kDest, lii_make(lid_make(LT_IP, 3), kFirstIf));
  ose::wire::put32(s, dc::kSender, lii_make(lid_make(LT_IP, 2), kFirstIf));
  ose::send(&s, ip3);
  v.b.k.run_for(500);
}

TEST(ViprInterface, ToAnotherRouterStandsInBothRoutersAndGoesFromBoth) {
  ViprBoard v(2, viprtest::kHardware);
  ose::PROCESS ip3 = v.b.start("ip", 3);
  v.b.k.run_for(3000);
  const LayerIfIndex router2 = v.layerIndex(), router3 = lii_make(lid_make(LT_IP, 3), 0);
  ASSERT_EQ(v.addIf(router3).error, 0u);
  v.b.k.run_for(2000);
  EXPECT_EQ(addRowsOn(v, router3), 1u);
  EXPECT_EQ(addRowsOn(v, router2), 1u);  // router 3's own row of the pair
  const auto& ifs = v.b.hal.state().ipIfs;
  EXPECT_EQ(ifs.count({3, lii_make(router2 >> 16, kFirstIf)}), 1u);
  EXPECT_EQ(ifs.count({2, lii_make(router3 >> 16, kFirstIf)}), 1u);

  // Only router 2's interface takes router 3's row away.
  disconnectAtRouter3(v, ip3);
  EXPECT_EQ(addRowsOn(v, router2), 1u);

  ASSERT_EQ(v.rmIf(router3).error, 0u);
  v.b.k.run_for(2000);
  EXPECT_EQ(addRowsOn(v, router3), 0u);
  EXPECT_EQ(addRowsOn(v, router2), 0u);
  EXPECT_EQ(ifs.count({3, lii_make(router2 >> 16, kFirstIf)}), 0u);
}

// What the socket layer of the router knows, in words.
std::string sockKnows(ViprBoard& v) {
  const LayerIfIndex sockDnlink = lii_make(lid_make(LT_SOCK, v.vr), lifid_make(LIF_DNLINK, 1));
  auto a = v.fetch(peers::smfw::kGet, "if_stat", {{0x100, u32(sockDnlink)}});
  if (!a || a->error) return "no row";
  const peers::smfw::Entry* d = a->find(0x100 + if_statBaseTable::f_descr);
  return d ? std::string(d->value.begin(), std::find(d->value.begin(), d->value.end(), 0)) : "no descr";
}

TEST(ViprInterface, TheSocketLayerLearnsTheAddressesAddedBeforeItConnectedAndAfter) {
  BlueRouter v;
  const LayerIfIndex vlan = v.vlan;
  ASSERT_EQ(v.addAddr(vlan, ip4(10, 1, 1, 1), kMask24).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_GE(v.events(vipr_evt_uplink_not_connected), 1u);

  ASSERT_NE(v.b.start("sock", v.vr), 0u);
  v.b.k.run_for(3000);
  EXPECT_NE(sockKnows(v).find("registration done; addresses 10.1.1.1 (active);"), std::string::npos) << sockKnows(v);

  ASSERT_EQ(v.addAddr(vlan, ip4(10, 1, 2, 1), kMask24).error, 0u);
  ASSERT_EQ(v.rmAddr(vlan, ip4(10, 1, 1, 1)).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_NE(sockKnows(v).find("addresses 10.1.2.1 (active);"), std::string::npos) << sockKnows(v);

  // A registration is answered only from the connected socket layer: one
  // naming another source, or from another process, is dropped.
  const LayerIfIndex sockDnlink = lii_make(lid_make(LT_SOCK, v.vr), lifid_make(LIF_DNLINK, 1));
  for (LayerIfIndex source : {sockDnlink + 1, sockDnlink}) {
    size_t before = v.events(vipr_evt_rcvd_bad_protoreg_lcm);
    ose::SIGNAL* reg = ose::alloc(24, vipr::kProtoReg);
    std::memset(ose::bytes(reg) + 4, 0, 20);
    ose::wire::put32(reg, vipr::kLcmDest, lii_make(v.layerIndex() >> 16, lifid_make(LIF_UPLINK, 1)));
    ose::wire::put32(reg, vipr::kLcmSource, source);
    ose::send(&reg, v.ip);
    v.b.k.run_for(100);
    EXPECT_EQ(v.events(vipr_evt_rcvd_bad_protoreg_lcm), before + 1) << std::hex << source;
  }
}

// Virtual router 0 of a board whose record the test chose, with the
// management port and no VLANs: the router stacks its default interface on
// the management port of its slot.
struct MgmtPortBoard {
  tboard::Board b;
  peers::MgmtApp app{b.k, "tester"};
  LayerIfIndex mgmt = 0;

  explicit MgmtPortBoard(const peers::BoardRecord& record, int32_t ifLogLevel = 6) : b(record) {
    ViprBoard::knowDocument(b, ip_vext_document);
    b.start("eth");
    b.start("vlanMod", 0);
    b.k.run_for(3000);
    b.start("ethMgmt");
    b.k.run_for(2000);
    b.mgmtLink.set_link(true);
    b.k.run_for(1000);
    // The layers number slots from 1.
    mgmt = (uint32_t{LT_ETHMGMT} << 28) | (uint32_t{record.slot + 1u} << 24);
    // The router's first interface starts at this log level.
    b.broker.store_row("if_cfg", {{0x100, u32(lii_make(lid_make(LT_IP, 0), kFirstIf))},
                                  {0x102, u32(static_cast<uint32_t>(ifLogLevel))}});
    b.start("ip", 0);
    b.k.run_for(5000);
  }
  size_t events(const EventRecord& rec) const {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == rec.id;
    return n;
  }
};

// The management port's interface of router 0 takes the board's stored
// address on a hardware board only, and only an address the board has.
TEST(ViprInterface, OnTheManagementPortTakesTheBoardsStoredAddressOnAHardwareBoard) {
  struct Case {
    uint32_t boardType, addr;
    bool takesIt;
  } cases[] = {
      {viprtest::kHardware, ip4(192, 168, 7, 20), true},
      {viprtest::kHardware, 0, false},  // no address stored
      {viprtest::kSimulated, ip4(192, 168, 7, 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.boardType << " address " << std::hex << c.addr);
    peers::BoardRecord board = tboard::Board::record(c.boardType);
    board.ip_address = c.addr;
    board.ip_mask = c.addr ? kMask24 : 0;
    MgmtPortBoard m(board, 7);
    std::vector<std::vector<peers::smfw::Entry>> rows = m.b.broker.rows("ipIfAddr", 0);
    std::optional<uint32_t> state = stateNow(m.b, m.b.pid_of("ip.0"), lii_make(lid_make(LT_IP, 0), 0), kFirstIf);
    if (c.takesIt) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(ViprBoard::word(rows[0], 0x100), std::optional<uint32_t>(m.mgmt));
      EXPECT_EQ(ViprBoard::word(rows[0], 0x101), std::optional<uint32_t>(c.addr));
      EXPECT_EQ(ViprBoard::word(rows[0], 0x102), std::optional<uint32_t>(kMask24));
      EXPECT_EQ(state, std::optional<uint32_t>(LS_UP));
    } else {
      EXPECT_TRUE(rows.empty());
      EXPECT_GE(m.events(vipr_evt_down_no_addr), 1u);
      EXPECT_EQ(state, std::optional<uint32_t>(LS_DOWN));
    }
  }
}

// A router of its own inside a test layer's process, with interfaces that
// stand as if stacked: for the decisions an interface makes from its
// addresses alone.
struct RouterInJob {
  Vipr router{0, 5};
  ViprDnlink* add(uint16_t id, LayerIfIndex lower, const std::vector<std::pair<uint32_t, uint32_t>>& addrs) {
    auto* d = static_cast<ViprDnlink*>(router.l_addIf(lifid_make(LIF_DNLINK, id)));
    d->lif_remIf = lower;
    for (auto [a, m] : addrs) {
      IpIfAddr rec;
      rec.address = a;
      rec.mask = m;
      d->vdl_addIfAddr(rec, false, false);
    }
    return d;
  }
};

TEST(ViprInterface, AnswersAnArpRequestForItsOwnTheRoutersAndItsNeighboursAddresses) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS host = b.start("tbip", 4);
  ASSERT_NE(host, 0u);
  ASSERT_TRUE(b.run_in(host, [](tboard::BoardLayer&) {
    RouterInJob r;
    ViprDnlink* wide = r.add(1, ViprBoard::vlanIndex(10), {{ip4(10, 1, 0, 1), 0xFFFF0000}});
    r.add(2, ViprBoard::vlanIndex(20), {{ip4(10, 1, 1, 1), kMask24}, {ip4(10, 2, 2, 1), 0xFFFFFFFE}});
    IpRtrAddr rtr;
    rtr.address = ip4(10, 1, 9, 9);
    EXPECT_EQ(r.router.vipr_addRtrAddr(rtr), 0u);
    struct Case {
      uint32_t target;
      uint32_t answer;
    } cases[] = {
        {ip4(10, 1, 0, 1), 1},   // its own
        {ip4(10, 1, 9, 9), 1},   // the router's, in its subnet
        {ip4(10, 1, 1, 1), 1},   // another interface's, in its subnet
        {ip4(10, 1, 7, 7), 0},   // in its subnet, nobody's
        {ip4(10, 2, 2, 1), 0},   // another interface's, outside its subnets
        {ip4(192, 168, 1, 1), 0},
    };
    for (const Case& c : cases) {
      const uint8_t* mac = reinterpret_cast<const uint8_t*>(1);
      EXPECT_EQ(wide->vdl_arpReply(c.target, ip4(10, 1, 3, 3), &mac), c.answer) << std::hex << c.target;
      EXPECT_EQ(mac, nullptr);  // always its own MAC
    }
    // A /31 and a /32 have no directed broadcast; a /24 has its all-ones host.
    auto* narrow = static_cast<ViprDnlink*>(r.router.l_findIf(lifid_make(LIF_DNLINK, 2)));
    EXPECT_NE(narrow->vdl_locDirBcast(ip4(10, 1, 1, 255)), nullptr);
    EXPECT_EQ(narrow->vdl_locDirBcast(ip4(10, 2, 2, 1)), nullptr);
    EXPECT_EQ(wide->vdl_locDirBcast(ip4(10, 1, 255, 255))->address, ip4(10, 1, 0, 1));
  }));
}

}  // namespace
