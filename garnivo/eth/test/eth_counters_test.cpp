// What an operator reads of a port after traffic: the interfaces, dot3,
// receive and transmit rows agree with each other and with the hardware, a
// frame too long for the port's settings is neither forwarded nor lost from
// the counters, and the speed and duplex set on a port are what every view
// of it says.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "eth_board.h"
#include "ifTable_vext.h"

namespace {

using namespace ethtest;
using peers::smfw::Entry;
namespace smfw = peers::smfw;
namespace halw = peers::halw;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kA = 5, kB = 6;  // 10/100 ports of network processor 0

Bytes frame(uint8_t first, size_t size, uint8_t srcFirst = 0x02) {
  Bytes f(size, 0x5A);
  std::fill(f.begin(), f.begin() + 6, first == 0xFF ? 0xFF : 0x00);
  f[0] = first;
  std::fill(f.begin() + 6, f.begin() + 12, srcFirst == 0xFF ? 0xFF : 0x00);
  f[6] = srcFirst;
  if (srcFirst != 0xFF && srcFirst) f[11] = 0x01;
  f[12] = 0x88;  // a type the hardware hands nobody
  f[13] = 0xB5;
  return f;
}

struct CounterBoard : EthBoard {
  CounterBoard() {
    for (uint32_t p : {kA, kB}) {
      stackIp(p);
      b.hal.link_event(p, true, 1, 1);
    }
    b.k.run_for(200);
  }
  // The row's 32-bit fields and, under 0x1000 + tag, its 64-bit ones.
  std::map<uint32_t, uint64_t> row(const char* table, uint32_t port) {
    auto a = request(smfw::kGet, table, {{0x100, key(port)}});
    EXPECT_EQ(a.error, 0u) << table;
    std::map<uint32_t, uint64_t> out;
    for (const Entry& e : a.entries) {
      if (e.tag <= 0x100) continue;
      if (e.value.size() == 4) out[e.tag] = get32(e.value.data(), 0);
      if (e.value.size() == 8) out[0x1000 + e.tag] = ose::wire::get64(e.value.data(), 0);
    }
    return out;
  }
  // Ports A and B in one VLAN of the hardware, untagged, forwarding.
  void bridge() {
    peers::HalState& hw = b.hal.state();
    hw.vlan_add(0x500A0000, 10);
    for (uint32_t p : {kA, kB}) {
      peers::HalVlanMember* m = hw.member_add(0x500A0000, index(p));
      m->flag = 1;
      m->learning = m->forwarding = 1;
      ose::wire::put32(hw.ports[p - 1].config.data(), ethcfg::kDefaultVlan, 10);
    }
  }
  void jumbo(uint32_t port, bool on) {
    auto a = request(smfw::kModify, "dot3PortConfig", {{0x100, key(port)}, {0x104, {static_cast<uint8_t>(on)}}});
    EXPECT_EQ(a.error, 0u);
  }
};

using I = if_statBaseTable;
uint32_t tag(unsigned field) { return 0x100 + field; }
uint32_t tag64(unsigned field) { return 0x1100 + field; }

// After frames of every address class, the interfaces row's 32-bit counters
// are the low halves of its 64-bit ones, multicast included; the receive,
// transmit and dot3 rows count the same frames as the hardware does.
TEST(EthCounters, EveryRowOfAPortCountsWhatTheHardwareCounted) {
  CounterBoard e;
  const size_t kUnicast = 7, kMulticast = 13, kBroadcast = 4;
  for (size_t i = 0; i < kUnicast; ++i) e.b.hal.receive(kA, frame(0x02, 100).data(), 100);
  for (size_t i = 0; i < kMulticast; ++i) e.b.hal.receive(kA, frame(0x01, 80).data(), 80);
  for (size_t i = 0; i < kBroadcast; ++i) e.b.hal.receive(kA, frame(0xFF, 60).data(), 60);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(e.b.hal.send_frame(kA, frame(0x01, 70).data(), 70));
  e.b.k.run_for(100);
  const peers::HalPort& hw = e.hw(kA);
  auto ifRow = e.row("if_stat", kA);
  EXPECT_EQ(ifRow[tag64(I::f_inUcastPkts64)], kUnicast);
  EXPECT_EQ(ifRow[tag64(I::f_inMcastPkts64)], kMulticast);
  EXPECT_EQ(ifRow[tag64(I::f_inBcastPkts64)], kBroadcast);
  EXPECT_EQ(ifRow[tag64(I::f_outMcastPkts64)], 3u);
  EXPECT_EQ(ifRow[tag64(I::f_inOctets64)], hw.bytesIn);
  EXPECT_EQ(ifRow[tag64(I::f_outOctets64)], hw.bytesOut);
  const std::pair<unsigned, unsigned> halves[] = {
      {I::f_inOctets, I::f_inOctets64},       {I::f_inUcastPkts, I::f_inUcastPkts64},
      {I::f_inMcastPkts, I::f_inMcastPkts64}, {I::f_inBcastPkts, I::f_inBcastPkts64},
      {I::f_outOctets, I::f_outOctets64},     {I::f_outUcastPkts, I::f_outUcastPkts64}};
  for (auto [narrow, wide] : halves) EXPECT_EQ(ifRow[tag(narrow)], ifRow[tag64(wide)]) << narrow;
  EXPECT_EQ(ifRow[tag(I::f_inNucastPkts)], kMulticast + kBroadcast);
  EXPECT_EQ(ifRow[tag(I::f_outNucastPkts)], 3u);

  using R = etherRXStatsBaseTable;
  auto rx = e.row("etherRXStats", kA);
  EXPECT_EQ(rx[tag(R::f_r_unicast)], kUnicast);
  EXPECT_EQ(rx[tag(R::f_r_multicast)], kMulticast);
  EXPECT_EQ(rx[tag(R::f_r_broadcast)], kBroadcast);
  EXPECT_EQ(rx[tag(R::f_r_total)], hw.framesIn);
  using T = etherTXStatsBaseTable;
  auto tx = e.row("etherTXStats", kA);
  EXPECT_EQ(tx[tag(T::f_x_multicast)], hw.framesOut);
  EXPECT_EQ(tx[tag(T::f_x_octet)], hw.bytesOut + 4 * hw.framesOut);  // with the FCS
  using D = dot3StatsBaseTable;
  auto dot3 = e.row("dot3Stats", kA);
  EXPECT_EQ(dot3[tag(D::f_RXframes)], hw.framesIn);
  EXPECT_EQ(dot3[tag(D::f_TXframes)], hw.framesOut);
  EXPECT_EQ(dot3[tag(D::f_duplexstatus)], 1u);  // the link negotiated full duplex
}

// A mirror's observer sends the copies: its transmit row counts them.
TEST(EthCounters, AMirrorsObserverCountsTheCopiesItSends) {
  CounterBoard e;
  Entry mode{0x102, {1}};
  ASSERT_EQ(e.request(smfw::kCreate, "PortMirrorConfig", {{0x100, e.key(kA)}, {0x101, e.key(1)}, mode}).error, 0u);
  e.b.k.run_for(100);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(e.b.hal.send_frame(kA, frame(0x02, 100).data(), 100));
  using T = etherTXStatsBaseTable;
  auto tx = e.row("etherTXStats", 1);
  EXPECT_EQ(tx[tag(T::f_x_unicast)], 50u);
  EXPECT_EQ(tx[tag(T::f_x_s127)], 50u);
  EXPECT_EQ(tx[tag(T::f_x_octet)], 50u * 104);
  EXPECT_EQ(e.hw(1).framesOut, 50u);
}

// One size rule, as each port's jumbo setting says, for forwarding and for
// counting: what is not forwarded is counted where the operator reads it.
TEST(EthCounters, FramesPassOrAreCountedAsTheirPortsSizeRuleSays) {
  using R = etherRXStatsBaseTable;
  using T = etherTXStatsBaseTable;
  using D = dot3StatsBaseTable;
  struct Case {
    const char* what;
    bool jumboA, jumboB;
    Bytes f;
    bool passes;
    uint32_t longInA, longOutB, discardsInA;
  } cases[] = {
      {"1514 bytes", false, false, frame(0x02, 1514), true, 0, 0, 0},
      {"1515 bytes, jumbo off", false, false, frame(0x02, 1515), false, 1, 0, 1},
      {"1522 bytes, jumbo off", false, false, frame(0x02, 1522), false, 1, 0, 1},
      {"1600 bytes, jumbo on", true, true, frame(0x02, 1600), true, 0, 0, 0},
      {"4000 bytes, jumbo on", true, true, frame(0x02, 4000), true, 0, 0, 0},
      {"9000 bytes, jumbo on", true, true, frame(0x02, 9000), true, 0, 0, 0},
      {"4000 bytes, jumbo off where it leaves", true, false, frame(0x02, 4000), false, 0, 1, 0},
      {"broadcast source", false, false, frame(0x02, 100, 0xFF), false, 0, 0, 1},
      {"multicast source", false, false, frame(0x02, 100, 0x01), false, 0, 0, 1},
      {"all-zero source", false, false, frame(0x02, 100, 0x00), false, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CounterBoard e;
    e.bridge();
    e.jumbo(kA, c.jumboA);
    e.jumbo(kB, c.jumboB);
    EXPECT_EQ(e.hw(kA).config[ethcfg::kJumbo], c.jumboA);
    size_t onWire = 0;
    e.b.hal.set_wire(kB, [&](const uint8_t*, size_t) { ++onWire; });
    e.b.hal.receive(kA, c.f.data(), c.f.size());
    e.b.k.run_for(100);
    EXPECT_EQ(onWire, c.passes ? 1u : 0u);
    bool jumbo = c.f.size() > 1514 && c.passes;
    auto rx = e.row("etherRXStats", kA);
    EXPECT_EQ(rx[tag(R::f_r_long)], c.longInA);
    EXPECT_EQ(rx[tag(R::f_r_jumbo)], c.jumboA && !c.longInA && c.f.size() > 1514 ? 1u : 0u);
    auto dot3 = e.row("dot3Stats", kA);
    EXPECT_EQ(dot3[tag(D::f_frametoolongs)], c.longInA);
    auto ifA = e.row("if_stat", kA);
    EXPECT_EQ(ifA[tag(I::f_inDiscards)], c.discardsInA);
    EXPECT_EQ(ifA[tag(I::f_inErrors)], c.longInA);
    auto tx = e.row("etherTXStats", kB);
    EXPECT_EQ(tx[tag(T::f_x_long)], c.longOutB);
    EXPECT_EQ(tx[tag(T::f_x_jumbo)], jumbo ? 1u : 0u);
    EXPECT_EQ(e.row("if_stat", kB)[tag(I::f_outDiscards)], c.longOutB);
    EXPECT_EQ(e.hw(kA).dropsIn, c.discardsInA);
    EXPECT_EQ(e.hw(kB).dropsOut, c.longOutB);
  }
}

// A port set to 10M full duplex runs so in the hardware, and every view of
// it says so: the hardware's ports, the interfaces, dot3 and state rows, and
// the link state its upper layer hears.
TEST(EthCounters, ASetSpeedAndDuplexIsWhatEveryViewSays) {
  CounterBoard e;
  ose::PROCESS ip = e.b.pid_of("ip.2");
  ASSERT_EQ(e.downlink(ip, kA).speed, 100u);
  auto a = e.request(smfw::kModify, "dot3PortConfig", {{0x100, e.key(kA)}, {0x102, e.word(0)}, {0x103, e.word(1)}});
  ASSERT_EQ(a.error, 0u);
  e.b.k.run_for(500);
  EXPECT_EQ(e.hw(kA).speed, 0);
  EXPECT_EQ(e.hw(kA).duplex, 1);
  std::string ports = e.b.hal.show("ports");
  std::string line = ports.substr(ports.find("port 5 "), ports.find('\n', ports.find("port 5 ")) - ports.find("port 5 "));
  EXPECT_NE(line.find("link=up speed=10M duplex=full"), std::string::npos) << line;
  EXPECT_EQ(e.row("if_stat", kA)[tag(I::f_speed)], 10000u);
  EXPECT_EQ(e.row("dot3Stats", kA)[tag(dot3StatsBaseTable::f_duplexstatus)], 1u);
  auto oper = e.row("portConfigOper", kA);
  EXPECT_EQ(oper[tag(portConfigOperBaseTable::f_linkStatus)], 1u);
  EXPECT_EQ(oper[tag(portConfigOperBaseTable::f_aNegStatus)], 2u);  // disabled: the speed is set
  EXPECT_EQ(e.portState(kA), LS_UP);
  EthBoard::Down d = e.downlink(ip, kA);
  EXPECT_EQ(d.remState, LS_UP);
  EXPECT_EQ(d.speed, 10u);
}

}  // namespace
