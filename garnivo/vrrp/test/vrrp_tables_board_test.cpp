// The VRRP tables of router 2's IP process on a hardware board, through the
// broker as a management application reaches them: their registration, a
// create the IP layer cannot take, the walks, and the stored configuration
// that rebuilds the routers and protocol settings when the process starts
// again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/redundancy_service.h"
#include "vipr_board.h"
#include "vrrp_addr_list.h"
#include "vrrp_vext.h"

namespace {

using peers::smfw::Entry;
using peers::smfw::kCreate;
using peers::smfw::kGet;
using peers::smfw::kModify;
using peers::smfw::kNext;
using viprtest::Answer;
using viprtest::Bytes;
using viprtest::ip4;
using viprtest::u32;

constexpr uint32_t kMask24 = 0xFFFFFF00, kOwn = ip4(10, 0, 0, 254);
constexpr uint32_t kRealm = 2;
// VirtualRouterStatus's state.
constexpr uint64_t kInit = 1, kMaster = 3;

// Router 2 with 10.0.0.254/24 on port 7, up; port 8 has no IP interface.
struct TablesBoard : viprtest::ViprBoard {
  static constexpr uint32_t kPort = 7;
  LayerIfIndex lower = port(kPort), bare = port(8);

  TablesBoard() : ViprBoard(kRealm, viprtest::kHardware, false) {
    // The system is the active one: the routers work with the boost.
    b.vsrp.set_state(peers::vsrp::kActive);
    startIp();
    EXPECT_EQ(addIf(lower).error, 0u);
    EXPECT_EQ(addAddr(lower, kOwn, kMask24).error, 0u);
    EXPECT_TRUE(b.hal.link_event(kPort, true));
    b.k.run_until([&] { return hwIpIf(lower) != nullptr; }, 5000);
    b.k.run_for(1000);
  }

  static Bytes list(const std::vector<uint32_t>& addrs) { return vrrp::test::addrList(addrs); }
  std::vector<Entry> keys(uint32_t vrid, LayerIfIndex on = 0) const {
    return {{0x100, u32(on ? on : lower)}, {0x101, u32(vrid)}};
  }
  Answer create(uint32_t vrid, std::vector<Entry> more, LayerIfIndex on = 0) {
    std::vector<Entry> f = keys(vrid, on);
    f.insert(f.end(), more.begin(), more.end());
    return request(kCreate, "VirtualRouterConfig", f);
  }
  std::optional<uint64_t> status(uint32_t vrid, uint32_t tag) {
    auto a = fetch(kGet, "VirtualRouterStatus", keys(vrid));
    if (!a || a->error != 0) return std::nullopt;
    return number(*a, tag);
  }
  std::optional<uint64_t> redundancyState() {
    auto a = fetch(kGet, "VrrpProtocolStatus");
    if (!a || a->error != 0) return std::nullopt;
    return number(*a, 0x101);
  }
  // The key words of every row a walk of the table gives, from `from`.
  std::vector<std::vector<uint32_t>> walk(const char* table, std::vector<uint32_t> from) {
    std::vector<std::vector<uint32_t>> out;
    const size_t n = from.size();
    for (int guard = 0; guard < 20; ++guard) {
      std::vector<Entry> f;
      for (size_t i = 0; i < n; ++i) f.push_back({0x100 + static_cast<uint32_t>(i), u32(from[i])});
      auto a = fetch(kNext, table, f);
      if (!a || a->error != 0) {
        EXPECT_TRUE(a && a->error == 37) << table << " walk ended with " << (a ? a->error : 0xFFFFFFFF);
        break;
      }
      for (size_t i = 0; i < n; ++i)
        from[i] = static_cast<uint32_t>(number(*a, 0x100 + static_cast<uint32_t>(i)).value_or(0xDEAD));
      out.push_back(from);
    }
    return out;
  }
  // The stored rows of a table as tags and values, to compare.
  std::vector<std::vector<std::pair<uint32_t, Bytes>>> storedRows(const char* table) const {
    std::vector<std::vector<std::pair<uint32_t, Bytes>>> out;
    for (const auto& row : stored(table)) {
      out.emplace_back();
      for (const Entry& e : row) out.back().emplace_back(e.tag, e.value);
    }
    return out;
  }
  // The ip process killed; its restart found and run until its tables are in.
  void restartIp() {
    ose::kill_proc(ip);
    b.k.run_for(1000);
    ip = b.pid_of("ip.2");
    ASSERT_NE(ip, 0u);
    ASSERT_TRUE(waitUp());
    b.k.run_for(1000);
  }
};

const char* const kOrder[] = {"VirtualRouterConfig", "VirtualRouterStatus", "sysVirtualRouterStatus",
                              "VirtualRouterStats",  "VrrpStats",           "VrrpProtocolConfig",
                              "VrrpProtocolStatus",  "AssoIpAddr"};

// The IP process registers the eight tables once, in the engine's order, the
// system view keyed by its own realm.
TEST(VrrpTablesBoard, TheEightTablesRegisterInOrder) {
  TablesBoard t;
  std::vector<std::string> got;
  for (const std::string& line : t.b.broker.register_log())
    for (const char* name : kOrder)
      if (line.rfind(std::string(name) + " from ", 0) == 0) got.push_back(name);
  EXPECT_EQ(got, std::vector<std::string>(std::begin(kOrder), std::end(kOrder)));
  bool keyed = false;
  for (const peers::BrokerRegistration& r : t.b.broker.registrations())
    if (r.table == "sysVirtualRouterStatus" && r.pid == t.ip) {
      ASSERT_FALSE(r.keys.empty());
      EXPECT_EQ(r.keys[0].tag, 0x100u);
      EXPECT_EQ(r.keys[0].value, u32(kRealm));
      keyed = true;
    }
  EXPECT_TRUE(keyed);
}

// A router on an interface without its IP interface: message 4 with field
// 1 marked reaches the application, and nothing is stored.
TEST(VrrpTablesBoard, ACreateWithoutAnIpInterfaceIsRefusedAndNotStored) {
  TablesBoard t;
  Answer a = t.create(7, {{0x103, u32(1)}}, t.bare);
  EXPECT_EQ(a.error, 35u);
  EXPECT_EQ(a.message, 4u);
  EXPECT_EQ(a.inError, std::vector<uint32_t>{0});
  EXPECT_TRUE(t.stored("VirtualRouterConfig").empty());
  EXPECT_EQ(t.fetch(kGet, "VirtualRouterStatus", t.keys(7, t.bare))->error, 37u);
}

// The status walk by interface index, then VRID; the system view from realm
// 0 meets this process's routers under realm 2.
TEST(VrrpTablesBoard, TheWalksThroughTheBroker) {
  TablesBoard t;
  ASSERT_EQ(t.create(9, {}).error, 0u);
  ASSERT_EQ(t.create(3, {}).error, 0u);
  EXPECT_EQ(t.walk("VirtualRouterStatus", {0, 0}), (std::vector<std::vector<uint32_t>>{{t.lower, 3}, {t.lower, 9}}));
  EXPECT_EQ(t.walk("sysVirtualRouterStatus", {0, 0, 0}),
            (std::vector<std::vector<uint32_t>>{{kRealm, t.lower, 3}, {kRealm, t.lower, 9}}));
}

// Two routers and the protocol settings, stored; an address added through
// AssoIpAddr, not stored. The process starts again: the routers come back
// from their rows (the running one master again, with its configured list
// alone), and so does the boost, which the actual priority shows while the
// system is active.
TEST(VrrpTablesBoard, TheRoutersAndProtocolSettingsComeBackAfterARestart) {
  TablesBoard t;
  ASSERT_EQ(t.create(7, {{0x102, t.list({ip4(10, 0, 0, 1)})}, {0x103, u32(1)}, {0x104, u32(120)}}).error, 0u);
  ASSERT_EQ(t.create(3, {{0x102, t.list({ip4(10, 0, 0, 2)})}}).error, 0u);
  ASSERT_EQ(t.request(kModify, "VrrpProtocolConfig", {{0x101, u32(10)}}).error, 0u);
  ASSERT_TRUE(t.b.k.run_until([&] { return t.status(7, 0x103) == kMaster; }, 5000));
  ASSERT_EQ(t.request(kCreate, "AssoIpAddr", {{0x100, u32(t.lower)}, {0x101, u32(7)}, {0x102, u32(ip4(10, 0, 0, 5))}})
                .error,
            0u);
  EXPECT_EQ(t.status(7, 0x104), 2u);
  const auto rows = t.storedRows("VirtualRouterConfig");
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(t.redundancyState(), 3u);
  EXPECT_EQ(t.status(7, 0x107), 130u) << "120 boosted by 10";

  t.restartIp();
  for (const auto& r : t.b.broker.refused_rows()) ADD_FAILURE() << r.table << " refused " << r.error;
  EXPECT_EQ(t.walk("VirtualRouterStatus", {0, 0}), (std::vector<std::vector<uint32_t>>{{t.lower, 3}, {t.lower, 7}}));
  EXPECT_EQ(t.status(3, 0x103), kInit) << "admin state down, as stored";
  ASSERT_TRUE(t.b.k.run_until([&] { return t.status(7, 0x103) == kMaster; }, 5000));
  EXPECT_EQ(t.status(7, 0x104), 1u) << "the configured list alone";
  EXPECT_EQ(t.storedRows("VirtualRouterConfig"), rows);
  ASSERT_TRUE(t.b.k.run_until([&] { return t.redundancyState() == 3u; }, 5000));
  EXPECT_EQ(t.status(7, 0x107), 130u) << "the boost replayed";
}

// An IP interface removed takes its routers with it, and their stored rows,
// which would otherwise build them again on a later interface there.
TEST(VrrpTablesBoard, ARoutersStoredRowGoesWithItsInterface) {
  TablesBoard t;
  ASSERT_EQ(t.create(7, {{0x103, u32(1)}}).error, 0u);
  ASSERT_EQ(t.create(3, {}).error, 0u);
  ASSERT_EQ(t.stored("VirtualRouterConfig").size(), 2u);
  ASSERT_EQ(t.rmIf(t.lower).error, 0u);
  t.b.k.run_for(1000);
  EXPECT_TRUE(t.stored("VirtualRouterConfig").empty());
  EXPECT_TRUE(t.walk("VirtualRouterStatus", {0, 0}).empty());
}

// With a second router's IP process (realm 3), the system view's walk from
// realm 0 meets realm 2's routers, then realm 3's.
TEST(VrrpTablesBoard, TheSystemWalkGoesRealmByRealm) {
  TablesBoard t;
  constexpr uint32_t kOther = 3;
  // Below realm 2's interface: the walk does not go on from realm 2's keys.
  const LayerIfIndex otherPort = t.port(5);
  ASSERT_EQ(t.create(9, {}).error, 0u);
  ASSERT_NE(t.b.start("ip", kOther), 0u);
  t.b.k.run_for(2000);
  ASSERT_EQ(t.request(kCreate, "ipIfAdd", {{0x100, u32(otherPort)}}, kOther).error, 0u);
  const auto addr = viprtest::ViprBoard::addrFields(otherPort, ip4(10, 3, 0, 1), kMask24);
  ASSERT_EQ(t.request(kCreate, "ipIfAddr", addr, kOther).error, 0u);
  ASSERT_EQ(t.request(kCreate, "VirtualRouterConfig", t.keys(4, otherPort), kOther).error, 0u);
  EXPECT_EQ(t.walk("sysVirtualRouterStatus", {0, 0, 0}),
            (std::vector<std::vector<uint32_t>>{{kRealm, t.lower, 9}, {kOther, otherPort, 4}}));
}

}  // namespace
