// VRRP in the IP process of router 2 on a hardware board: virtual routers
// made through the configuration table, their advertisements as the
// hardware's port sends them, the interface under them going down and up,
// and the peers' signals, taken only from the peers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "loadmod/events.h"
#include "ose/wire.h"
#include "vipr_board.h"
#include "vrrp_board.h"
#include "vrrp/vrrp.h"
#include "vrrp/vrrp_events.h"
#include "vrrp/vrrp_monitor.h"
#include "vrrp_vext.h"

namespace {

using ose::wire::get16;
using ose::wire::get32;
using viprtest::Answer;
using viprtest::Bytes;
using viprtest::ip4;
using viprtest::u32;
using peers::smfw::Entry;

constexpr uint32_t kMask16 = 0xFFFF0000, kOwn = ip4(10, 5, 0, 1), kVirtual = ip4(10, 5, 0, 100);
constexpr uint32_t kGroup = ip4(224, 0, 0, 18);
constexpr uint8_t kVrid = 7;
// VirtualRouterStatus's state: 1 initialize, 2 backup, 3 master.
constexpr uint32_t kInit = 1, kBackup = 2, kMaster = 3;
constexpr size_t kEth = 14;

// Router 2 of a hardware board with an IP interface 10.5.0.1/16 on port 7,
// the VRRP tables known to the broker, and the frames the port sends.
struct VrrpBoard : viprtest::ViprBoard {
  static constexpr uint32_t kPort = 7;
  LayerIfIndex lower = port(kPort);
  std::vector<Bytes> sent;

  VrrpBoard() : ViprBoard(2, viprtest::kHardware, false) {
    know(vrrp_vext_document);
    startIp();
    EXPECT_EQ(addIf(lower).error, 0u);
    EXPECT_EQ(addAddr(lower, kOwn, kMask16).error, 0u);
    EXPECT_TRUE(b.hal.link_event(kPort, true));
    b.k.run_until([&] { return hwIpIf(lower) != nullptr; }, 5000);
    b.k.run_for(1000);
    b.hal.watch_frames([this](uint32_t p, peers::HalAgent::FrameDir dir, const uint8_t* f, size_t n) {
      if (p == kPort && dir == peers::HalAgent::FrameDir::Sent) sent.emplace_back(f, f + n);
    });
  }

  std::vector<Entry> keys() const { return {{0x100, u32(lower)}, {0x101, u32(kVrid)}}; }
  // A virtual router of kVrid on the port's interface, its admin state up.
  Answer create(uint32_t priority, const std::vector<uint32_t>& addrs) {
    std::vector<Entry> f = keys();
    f.push_back({0x102, vrrptest::addrList(addrs)});
    f.push_back({0x103, u32(1)});
    f.push_back({0x104, u32(priority)});
    return request(peers::smfw::kCreate, "VirtualRouterConfig", f);
  }
  // The router's state as its status row shows it; none without a row.
  std::optional<uint64_t> state() {
    auto a = fetch(peers::smfw::kGet, "VirtualRouterStatus", keys());
    if (!a || a->error != 0) return std::nullopt;
    return number(*a, 0x103);
  }
  std::optional<uint64_t> redundancyState() { return vrrptest::redundancyState(*this); }
  bool waitRouter(uint64_t want, ose::OSTIME maxMs) {
    return b.k.run_until([&] { return state() == want; }, maxMs);
  }
  // The advertisements among the frames the port sent from `from` on.
  std::vector<Bytes> adverts(size_t from = 0) const {
    std::vector<Bytes> out;
    for (size_t i = from; i < sent.size(); ++i) {
      const Bytes& f = sent[i];
      if (f.size() >= kEth + 20 && get16(f.data(), 12) == 0x0800 && f[kEth + 9] == vrrp::adv::kProto)
        out.push_back(f);
    }
    return out;
  }
};

// The Internet checksum of a sound header or message is 0.
uint16_t sum(const uint8_t* b, size_t n) { return vrrp::inetChecksum(b, n); }

// A backup of priority 100 becomes master when no master speaks for its
// master-down interval (3609 ms); then it advertises every second, from the
// virtual MAC to the VRRP group, TTL 255, checksums right.
TEST(VrrpBoard, ARouterBecomesMasterAndAdvertisesFromTheVirtualMac) {
  VrrpBoard v;
  ASSERT_EQ(v.create(100, {kVirtual}).error, 0u);
  EXPECT_EQ(v.state(), kBackup);
  EXPECT_TRUE(v.adverts().empty()) << "a backup is silent";
  ASSERT_TRUE(v.waitRouter(kMaster, 5000));
  const size_t from = v.sent.size();
  v.b.k.run_for(3000);
  const std::vector<Bytes> ads = v.adverts(from);
  EXPECT_GE(ads.size(), 2u);
  EXPECT_LE(ads.size(), 4u);
  ASSERT_FALSE(ads.empty());
  const Bytes& f = ads.front();
  ASSERT_EQ(f.size(), kEth + 20 + 20u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0x01, 0x00, 0x5E, 0x00, 0x00, 0x12}));
  EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), (Bytes{0x00, 0x00, 0x5E, 0x00, 0x01, kVrid}));
  const uint8_t* ip = f.data() + kEth;
  EXPECT_EQ(ip[0], 0x45);
  EXPECT_EQ(get16(ip, 2), 40u);
  EXPECT_EQ(ip[8], 255) << "TTL";
  EXPECT_EQ(ip[9], 112);
  EXPECT_EQ(get32(ip, 12), kOwn);
  EXPECT_EQ(get32(ip, 16), kGroup);
  EXPECT_EQ(sum(ip, 20), 0u) << "IP header checksum";
  const uint8_t* a = ip + 20;
  EXPECT_EQ(a[0], 0x21);
  EXPECT_EQ(a[1], kVrid);
  EXPECT_EQ(a[2], 100);
  EXPECT_EQ(a[3], 1);
  EXPECT_EQ(a[4], 0) << "no authentication";
  EXPECT_EQ(a[5], 1) << "interval";
  EXPECT_EQ(get32(a, 8), kVirtual);
  EXPECT_EQ(sum(a, 20), 0u) << "VRRP checksum";
}

// A master taken down by management gives mastership up from the virtual
// MAC too, although it has stopped forwarding by then.
TEST(VrrpBoard, AStoppedMastersPriorityZeroAdvertisementLeavesFromTheVirtualMac) {
  VrrpBoard v;
  ASSERT_EQ(v.create(255, {kVirtual}).error, 0u);
  ASSERT_EQ(v.state(), kMaster);
  const size_t from = v.sent.size();
  std::vector<Entry> f = v.keys();
  f.push_back({0x103, u32(2)});
  ASSERT_EQ(v.request(peers::smfw::kModify, "VirtualRouterConfig", f).error, 0u);
  ASSERT_TRUE(v.waitRouter(kInit, 3000));
  ASSERT_TRUE(v.b.k.run_until([&] { return !v.adverts(from).empty(); }, 3000));
  const Bytes last = v.adverts(from).back();
  EXPECT_EQ(last[kEth + 20 + 2], 0) << "priority 0";
  EXPECT_EQ(Bytes(last.begin() + 6, last.begin() + 12), (Bytes{0x00, 0x00, 0x5E, 0x00, 0x01, kVrid}));
}

// The interface going down stops the router (an owner, master at once); up
// again, it starts and advertises again.
TEST(VrrpBoard, TheInterfaceGoingDownAndUpStopsAndStartsTheRouter) {
  VrrpBoard v;
  ASSERT_EQ(v.create(255, {kVirtual}).error, 0u);
  EXPECT_EQ(v.state(), kMaster);
  EXPECT_TRUE(v.b.hal.link_event(VrrpBoard::kPort, false));
  ASSERT_TRUE(v.waitRouter(kInit, 3000));
  size_t from = v.sent.size();
  v.b.k.run_for(3000);
  EXPECT_TRUE(v.adverts(from).empty()) << "nothing leaves a port that is down";
  EXPECT_TRUE(v.b.hal.link_event(VrrpBoard::kPort, true));
  ASSERT_TRUE(v.waitRouter(kMaster, 5000));
  from = v.sent.size();
  v.b.k.run_for(2500);
  EXPECT_GE(v.adverts(from).size(), 2u);
}

// The interface removed takes its routers with it: the status row, the
// stored configuration row, and a last report to the redundancy service.
TEST(VrrpBoard, TheInterfaceRemovedTakesItsRoutersAndTheirStoredRows) {
  VrrpBoard v;
  ASSERT_EQ(v.create(255, {kVirtual}).error, 0u);
  ASSERT_EQ(v.state(), kMaster);
  ASSERT_EQ(v.stored("VirtualRouterConfig").size(), 1u);
  ASSERT_EQ(v.rmIf(v.lower).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(v.state(), std::nullopt);
  EXPECT_TRUE(v.stored("VirtualRouterConfig").empty());
  const std::vector<peers::VsrpReport>& reports = v.b.vsrp.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().ifIndex, v.lower);
  EXPECT_EQ(reports.back().vrid, kVrid);
  EXPECT_EQ(reports.back().state, uint32_t{vrrp::kRouterDeleted});
}

// The board's event manager and redundancy service are found, registered
// with and asked: the redundancy service's standby is the state. Signals of
// the peers' numbers from another process are not taken: taken, each would
// move the monitor on or report an unexpected event, and claim the state
// active. The event manager's event does.
TEST(VrrpBoard, ThePeersSignalsAreTakenOnlyFromThePeers) {
  VrrpBoard v;
  ASSERT_EQ(v.create(100, {kVirtual}).error, 0u);
  EXPECT_EQ(v.redundancyState(), uint64_t{vrrp::kRedStandby});
  std::vector<uint32_t> registered;
  for (const peers::EventRegistration& r : v.b.evm.registrations())
    if (r.process == v.ip) registered.push_back(r.id);
  EXPECT_EQ(registered, (std::vector<uint32_t>{0x4C000D, 0x4C000F, 0x4C000E, 0x4C0010}));
  EXPECT_GE(v.b.vsrp.requests(), 1u);
  const size_t unexpected = v.events(vrrpevt_unexpected_state_transition);
  struct Sig {
    ose::SIGSELECT no;
    size_t at;
    uint32_t value;
  } sigs[] = {
      {vrrp::sig::kEvtRegAck, vrrp::mon::kAckId, vrrp::mon::kSysActive},
      {vrrp::sig::kEvtRegNak, vrrp::mon::kAckId, vrrp::mon::kSysActive},
      {vrrp::sig::kEvent, vrrp::mon::kEventId, vrrp::mon::kSysActive},
      {vrrp::sig::kVsrpStateRsp, vrrp::mon::kStateRspState, uint32_t{vrrp::mon::kStateActive} << 16},
  };
  const ose::PROCESS ip = v.ip;
  v.b.k.spawn("stranger", [&] {
    for (const Sig& s : sigs) {
      ose::SIGNAL* out = ose::alloc(160, s.no);
      std::memset(ose::bytes(out) + 4, 0, 156);
      ose::wire::put32(out, s.at, s.value);
      ose::send(&out, ip);
    }
  });
  v.b.k.run_for(500);
  EXPECT_EQ(v.events(vrrpevt_unexpected_state_transition), unexpected);
  EXPECT_EQ(v.redundancyState(), uint64_t{vrrp::kRedStandby});
  EXPECT_EQ(v.b.evm.send_event(vrrp::mon::kSysActive), 1u);
  v.b.k.run_for(500);
  EXPECT_EQ(v.redundancyState(), uint64_t{vrrp::kRedActive});
}

// Routers 2 and 3 of one hardware board, each with a VLAN on a port (VLAN
// 10 on port 7, VLAN 20 on port 8) and an IP interface on it in
// 10.5.0.0/16, the two ports joined by a cable: one LAN.
struct TwoRouters : viprtest::ViprBoard {
  static constexpr uint8_t kOther = 3;
  ose::PROCESS ip3 = 0;
  const LayerIfIndex on2 = vlanIndex(10), on3 = vlanIndex(20);

  TwoRouters() : ViprBoard(2, viprtest::kHardware, false) {
    know(vrrp_vext_document);
    startIp();
    const ose::PROCESS vlan3 = b.start("vlanMod", kOther);
    settle(vlan3);
    ip3 = b.start("ip", kOther);
    b.k.run_for(3000);
    peers::HalAgent::cable(b.hal, 7, b.hal, 8);
    EXPECT_EQ(makeVlan(10, 7).error, 0u);
    EXPECT_EQ(createVlan("v20", 20, kOther).error, 0u);
    EXPECT_EQ(addPort("v20", port(8), kOther).error, 0u);
    b.hal.link_event(8, true);
    b.k.run_for(1000);
    EXPECT_EQ(addIf(on2).error, 0u);
    EXPECT_EQ(addAddr(on2, kOwn, kMask16).error, 0u);
    EXPECT_EQ(request(peers::smfw::kCreate, "ipIfAdd", {{0x100, u32(on3)}}, kOther).error, 0u);
    EXPECT_EQ(request(peers::smfw::kCreate, "ipIfAddr", addrFields(on3, kOwn3, kMask16), kOther).error, 0u);
    b.k.run_for(2000);
  }
  static constexpr uint32_t kOwn3 = ip4(10, 5, 0, 2);

  // Router kVrid of that router's interface, its admin state up.
  Answer create(uint8_t vr, uint32_t priority) {
    const LayerIfIndex lower = vr == kOther ? on3 : on2;
    return request(peers::smfw::kCreate, "VirtualRouterConfig",
                   {{0x100, u32(lower)}, {0x101, u32(kVrid)}, {0x102, vrrptest::addrList({kVirtual})}, {0x103, u32(1)},
                    {0x104, u32(priority)}},
                   vr);
  }
  Answer adminDown(uint8_t vr) {
    const LayerIfIndex lower = vr == kOther ? on3 : on2;
    return request(peers::smfw::kModify, "VirtualRouterConfig",
                   {{0x100, u32(lower)}, {0x101, u32(kVrid)}, {0x103, u32(2)}}, vr);
  }
  std::optional<uint64_t> state(uint8_t vr) {
    peers::MgmtRequest r;
    r.op = peers::smfw::kGet;
    r.table = "VirtualRouterStatus";
    r.fields = {{0x100, u32(vr == kOther ? on3 : on2)}, {0x101, u32(kVrid)}};
    r.sub_realm = vr;
    auto a = app.request(r);
    b.k.run_for(100);
    if (!a || a->error != 0) return std::nullopt;
    return number(*a, 0x103);
  }
};

// Two routers of one VRID on one LAN: the higher priority is master, the
// other backup, whichever started first; the master stopped, the backup
// takes over.
TEST(VrrpBoard, TwoRoutersOnOneLanElectTheHigherPriority) {
  TwoRouters t;
  ASSERT_EQ(t.create(2, 100).error, 0u);
  t.b.k.run_for(5000);
  ASSERT_EQ(t.state(2), kMaster) << "alone on the LAN";
  ASSERT_EQ(t.create(TwoRouters::kOther, 200).error, 0u);
  t.b.k.run_for(5000);
  EXPECT_EQ(t.state(TwoRouters::kOther), kMaster);
  EXPECT_EQ(t.state(2), kBackup);
  ASSERT_EQ(t.adminDown(TwoRouters::kOther).error, 0u);
  t.b.k.run_for(2000);
  EXPECT_EQ(t.state(TwoRouters::kOther), kInit);
  EXPECT_EQ(t.state(2), kMaster);
}

}  // namespace
