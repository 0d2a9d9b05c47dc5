// The ARP tables through the broker on the test board, on the virtual clock:
// the entries of every interface with their kinds, static entries, the
// statistics, the settings and their removal, the flush scopes, and the
// stored rows after a restart. Hosts speak ARP on the VLANs' ports.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "arp_vext.h"
#include "nat_peer.h"
#include "table_requests.h"
#include "vipr/vipr_arp_tbl.h"
#include "ose/wire.h"
#include "peers/if_names.h"
#include "vipr_board.h"

using namespace viprtest;
using peers::smfw::kCreate;
using peers::smfw::kDelete;
using peers::smfw::kGet;
using peers::smfw::kModify;
using peers::smfw::kNext;

namespace {

using Mac = std::array<uint8_t, 6>;
constexpr uint32_t kMask24 = 0xFFFFFF00;
constexpr uint32_t kOwn10 = ip4(10, 1, 1, 1), kOwn20 = ip4(10, 2, 2, 1);
constexpr uint32_t kPort10 = 5, kPort20 = 6;
constexpr Mac kMacA{0x00, 0x11, 0x22, 0x33, 0x44, 0x01}, kMacB{0x00, 0x11, 0x22, 0x33, 0x44, 0x02},
    kMacC{0x00, 0x11, 0x22, 0x33, 0x44, 0x03}, kStaticMac{0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
const LayerIfIndex kV10 = ViprBoard::vlanIndex(10), kV20 = ViprBoard::vlanIndex(20), kV30 = ViprBoard::vlanIndex(30);
constexpr uint16_t kEthArp = 0x0806;

Bytes mac(const Mac& m) { return Bytes(m.begin(), m.end()); }
std::string macOf(const Entry* e) {
  if (!e || e->value.size() != 6) return "?";
  char t[18];
  snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", e->value[0], e->value[1], e->value[2], e->value[3],
           e->value[4], e->value[5]);
  return t;
}

// A frame the router sent, with its ARP fields when it is ARP.
struct Sent {
  uint64_t at;
  uint32_t port;
  Bytes frame;
  size_t net() const { return ose::wire::get16(frame.data(), 12) == 0x8100 ? 18 : 14; }
  bool arp() const { return frame.size() >= net() + 28 && ose::wire::get16(frame.data(), net() - 2) == kEthArp; }
  uint32_t target() const { return ose::wire::get32(frame.data(), net() + 24); }
  Mac sender() const {
    Mac m;
    std::memcpy(m.data(), frame.data() + net() + 8, 6);
    return m;
  }
};

// Router 1 with VLAN 10 on port 5 (10.1.1.1/24) and VLAN 20 on port 6
// (10.2.2.1/24), each with its IP interface, up.
struct ArpTblBoard : ViprBoard {
  std::vector<Sent> sent;

  explicit ArpTblBoard(bool up = true) : ViprBoard(1, kHardware, false) {
    know(arp_vext_document);
    b.hal.watch_frames([this](uint32_t port, peers::HalAgent::FrameDir dir, const uint8_t* f, size_t n) {
      if (dir == peers::HalAgent::FrameDir::Sent) sent.push_back({ose::get_milliseconds(), port, Bytes(f, f + n)});
    });
    if (up) build();
  }
  void build() {
    startIp();
    ASSERT_EQ(makeVlan(10, kPort10).error, 0u);
    ASSERT_EQ(makeVlan(20, kPort20).error, 0u);
    ASSERT_EQ(addIf(kV10).error, 0u);
    ASSERT_EQ(addIf(kV20).error, 0u);
    ASSERT_EQ(addAddr(kV10, kOwn10, kMask24).error, 0u);
    ASSERT_EQ(addAddr(kV20, kOwn20, kMask24).error, 0u);
    ASSERT_TRUE(waitUp());
    b.k.run_for(1000);
  }

  // A host on the port asks for the router's address on its VLAN: the
  // router answers and learns it.
  void hostAsks(uint32_t port, const Mac& m, uint32_t ip, uint32_t target) {
    Bytes f(60, 0);
    std::memset(f.data(), 0xFF, 6);
    std::memcpy(f.data() + 6, m.data(), 6);
    ose::wire::put16(f.data(), 12, kEthArp);
    ose::wire::put16(f.data(), 14, 1);
    ose::wire::put16(f.data(), 16, 0x0800);
    f[18] = 6;
    f[19] = 4;
    ose::wire::put16(f.data(), 20, 1);
    std::memcpy(f.data() + 22, m.data(), 6);
    ose::wire::put32(f.data(), 28, ip);
    ose::wire::put32(f.data(), 38, target);
    b.hal.receive(port, f.data(), f.size());
    b.k.run_for(100);
  }
  void learn(const Mac& m, uint32_t ip) {
    if ((ip & kMask24) == (kOwn10 & kMask24))
      hostAsks(kPort10, m, ip, kOwn10);
    else
      hostAsks(kPort20, m, ip, kOwn20);
  }

  // ---- the tables --------------------------------------------------------------------
  static std::vector<Entry> key(LayerIfIndex lower, uint32_t addr) { return {{0x100, u32(lower)}, {0x101, u32(addr)}}; }
  Answer addStatic(LayerIfIndex lower, uint32_t addr, std::optional<Mac> m, ose::SIGSELECT op = kCreate) {
    std::vector<Entry> f = key(lower, addr);
    if (m) f.push_back({0x102, mac(*m)});
    return request(op, "ip_arp_static", f);
  }
  Answer settings(ose::SIGSELECT op, const std::vector<Entry>& f = {}) { return request(op, "ip_arp_settings", f); }
  Answer flush(std::optional<LayerIfIndex> lower, std::optional<uint32_t> addr) {
    std::vector<Entry> f;
    if (lower) f.push_back({0x100, u32(*lower)});
    if (addr) f.push_back({0x101, u32(*addr)});
    return request(kCreate, "arp_flush", f);
  }
  // An ip_arp_dynamic row as text: "vlan.10 10.1.1.2 00:11:22:33:44:01 dynamic/dynamic".
  static std::string rowText(const peers::MgmtAnswer& a) {
    auto word = [&](uint32_t tag) { return number(a, tag).value_or(0xDEAD); };
    const std::string macText = macOf(a.find(0x102));
    const uint32_t ip = static_cast<uint32_t>(word(0x101));
    const char* kinds[] = {"?", "other", "invalid", "dynamic", "static", "application"};
    auto kind = [&](uint32_t tag) { return kinds[word(tag) <= 5 ? word(tag) : 0]; };
    return peers::if_text(static_cast<uint32_t>(word(0x100))) + " " + std::to_string(ip >> 24) + "." +
           std::to_string(ip >> 16 & 0xFF) + "." + std::to_string(ip >> 8 & 0xFF) + "." + std::to_string(ip & 0xFF) +
           " " + macText + " " + kind(0x103) + "/" + kind(0x104);
  }
  // The rows a walk of ip_arp_dynamic gives, and the walk's last answer.
  std::vector<std::string> walk() {
    std::vector<std::string> out;
    // From the lowest keys, as the console walks.
    std::vector<Entry> k = key(0, 0);
    for (int i = 0; i < 64; ++i) {
      std::optional<peers::MgmtAnswer> a = fetch(kNext, "ip_arp_dynamic", k);
      if (!a || a->error != 0) {
        out.push_back("end " + std::to_string(a ? a->error : 0xFFFFFFFF));
        break;
      }
      out.push_back(rowText(*a));
      k = {*a->find(0x100), *a->find(0x101)};
    }
    return out;
  }
  std::optional<std::string> get(LayerIfIndex lower, uint32_t addr) {
    std::optional<peers::MgmtAnswer> a = fetch(kGet, "ip_arp_dynamic", key(lower, addr));
    if (!a || a->error != 0) return std::nullopt;
    return rowText(*a);
  }
  bool has(LayerIfIndex lower, uint32_t addr) { return get(lower, addr).has_value(); }

  // The router's ARP requests for target, as sent on the wire.
  std::vector<Sent> requestsFor(uint32_t target) const {
    std::vector<Sent> out;
    for (const Sent& s : sent)
      if (s.arp() && ose::wire::get16(s.frame.data(), s.net() + 6) == 1 && s.target() == target) out.push_back(s);
    return out;
  }
};

// ---- ip_arp_dynamic ----------------------------------------------------------------------

// Learned, static and an application's unresolved entries all show, each
// interface in the order of its lower interface, addresses ascending.
TEST(ViprArpTbl, TheDynamicTableShowsEveryKindAndWalksEveryInterfaceInAddressOrder) {
  ArpTblBoard t;
  t.learn(kMacB, ip4(10, 2, 2, 7));
  t.learn(kMacA, ip4(10, 1, 1, 3));
  t.learn(kMacC, ip4(10, 1, 1, 2));
  ASSERT_EQ(t.addStatic(kV20, ip4(10, 2, 2, 5), kStaticMac).error, 0u);
  ArpApp app(t.b.k, "arpapp", t.layerIndex());
  ASSERT_TRUE(app.request(t.ip, {{true, ip4(10, 1, 1, 9)}}));
  t.b.k.run_for(100);
  EXPECT_EQ(t.walk(), (std::vector<std::string>{
                          "vlan.10 10.1.1.2 00:11:22:33:44:03 dynamic/dynamic",
                          "vlan.10 10.1.1.3 00:11:22:33:44:01 dynamic/dynamic",
                          "vlan.10 10.1.1.9 00:00:00:00:00:00 dynamic/application",
                          "vlan.20 10.2.2.5 00:aa:bb:cc:dd:ee static/static",
                          "vlan.20 10.2.2.7 00:11:22:33:44:02 dynamic/dynamic",
                          "end 37",
                      }));
  struct Case {
    LayerIfIndex lower;
    uint32_t addr;
    std::optional<std::string> row;
  } cases[] = {
      {kV10, ip4(10, 1, 1, 3), "vlan.10 10.1.1.3 00:11:22:33:44:01 dynamic/dynamic"},
      {kV20, ip4(10, 2, 2, 5), "vlan.20 10.2.2.5 00:aa:bb:cc:dd:ee static/static"},
      {kV10, ip4(10, 2, 2, 5), std::nullopt},  // on the other interface
      {kV10, ip4(10, 1, 1, 4), std::nullopt},
      {kV30, ip4(10, 1, 1, 3), std::nullopt},  // no such interface
  };
  for (const Case& c : cases) EXPECT_EQ(t.get(c.lower, c.addr), c.row) << std::hex << c.lower << " " << c.addr;
  // A walk resumed inside an interface, and after an interface the router does not have.
  std::optional<peers::MgmtAnswer> a = t.fetch(kNext, "ip_arp_dynamic", ArpTblBoard::key(kV10, ip4(10, 1, 1, 3)));
  ASSERT_TRUE(a && a->error == 0);
  EXPECT_EQ(ArpTblBoard::rowText(*a), "vlan.10 10.1.1.9 00:00:00:00:00:00 dynamic/application");
  a = t.fetch(kNext, "ip_arp_dynamic", ArpTblBoard::key(ViprBoard::vlanIndex(15), ip4(10, 9, 9, 9)));
  ASSERT_TRUE(a && a->error == 0);
  EXPECT_EQ(ArpTblBoard::rowText(*a), "vlan.20 10.2.2.5 00:aa:bb:cc:dd:ee static/static");
}

// An interface to another router is keyed by that router's layer, its
// interface number cleared, in both walks; a lookup by that key finds it.
TEST(ViprArpTbl, AnInterfaceToAnotherRouterIsKeyedByThatRoutersLayer) {
  ArpTblBoard t;
  ASSERT_NE(t.b.start("ip", 3), 0u);
  t.b.k.run_for(3000);
  const LayerIfIndex router3 = lii_make(lid_make(LT_IP, 3), 0);
  ASSERT_EQ(t.addIf(router3).error, 0u);
  ASSERT_EQ(t.addAddr(router3, ip4(10, 3, 3, 1), kMask24).error, 0u);
  t.b.k.run_for(2000);
  ASSERT_EQ(t.addStatic(router3, ip4(10, 3, 3, 7), kStaticMac).error, 0u);
  t.learn(kMacA, ip4(10, 1, 1, 3));
  std::vector<std::string> walk = t.walk();
  ASSERT_EQ(walk.size(), 3u);
  EXPECT_EQ(walk[1], "vlan.10 10.1.1.3 00:11:22:33:44:01 dynamic/dynamic");
  std::optional<peers::MgmtAnswer> a = t.fetch(kNext, "ip_arp_dynamic", ArpTblBoard::key(0, 0));
  ASSERT_TRUE(a && a->error == 0);
  EXPECT_EQ(ViprBoard::number(*a, 0x100), router3);
  EXPECT_EQ(ViprBoard::number(*a, 0x101), ip4(10, 3, 3, 7));
  EXPECT_TRUE(t.get(router3, ip4(10, 3, 3, 7)).has_value());
  std::vector<uint64_t> stats;
  std::vector<Entry> k{{0x100, u32(0)}};
  for (int i = 0; i < 4; ++i) {
    a = t.fetch(kNext, "ip_arp_stats", k);
    if (!a || a->error != 0) break;
    stats.push_back(ViprBoard::number(*a, 0x100).value_or(0));
    k = {*a->find(0x100)};
  }
  EXPECT_EQ(stats, (std::vector<uint64_t>{router3, kV10, kV20}));
}

// ---- ip_arp_static -----------------------------------------------------------------------

TEST(ViprArpTbl, StaticEntriesOverEveryKindTheirRefusalsAndRemoval) {
  constexpr uint32_t kLearned = ip4(10, 1, 1, 3), kApp = ip4(10, 1, 1, 9), kFree = ip4(10, 1, 1, 20);
  enum Before { None, Learned, Application, Static, AppStatic };
  struct Case {
    const char* what;
    Before before;
    LayerIfIndex lower;
    uint32_t addr;
    std::optional<Mac> mac;
    ose::SIGSELECT op;
    uint32_t error, message;
    std::optional<std::string> after;  // the entry's row afterwards
    std::optional<std::string> stored;  // the stored row's MAC, when one is stored
  } cases[] = {
      {"a new entry", None, kV10, kFree, kStaticMac, kCreate, 0, 0,
       "vlan.10 10.1.1.20 00:aa:bb:cc:dd:ee static/static", "00:aa:bb:cc:dd:ee"},
      {"over a learned entry", Learned, kV10, kLearned, kStaticMac, kCreate, 0, 0,
       "vlan.10 10.1.1.3 00:aa:bb:cc:dd:ee static/static", "00:aa:bb:cc:dd:ee"},
      {"over a learned entry, keeping its MAC", Learned, kV10, kLearned, std::nullopt, kCreate, 0, 0,
       "vlan.10 10.1.1.3 00:11:22:33:44:01 static/static", "00:11:22:33:44:01"},
      {"over an application's entry, which it still holds", Application, kV10, kApp, kStaticMac, kCreate, 0, 0,
       "vlan.10 10.1.1.9 00:aa:bb:cc:dd:ee static/static", "00:aa:bb:cc:dd:ee"},
      {"a static entry modified", Static, kV10, kFree, kMacC, kModify, 0, 0,
       "vlan.10 10.1.1.20 00:11:22:33:44:03 static/static", "00:11:22:33:44:03"},
      {"a static entry an application holds, modified", AppStatic, kV10, kApp, kMacC, kModify, 0, 0,
       "vlan.10 10.1.1.9 00:11:22:33:44:03 static/static", "00:11:22:33:44:03"},
      {"on an interface the router does not have", None, kV30, kFree, kStaticMac, kCreate, 35, 1, std::nullopt,
       std::nullopt},
      {"a new entry without its MAC", None, kV10, kFree, std::nullopt, kCreate, 35, 2, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArpTblBoard t;
    ArpApp app(t.b.k, "arpapp", t.layerIndex());
    if (c.before == Learned) t.learn(kMacA, kLearned);
    if (c.before == Application || c.before == AppStatic) {
      ASSERT_TRUE(app.request(t.ip, {{true, kApp}}));
    }
    if (c.before == AppStatic) {
      ASSERT_EQ(t.addStatic(kV10, kApp, kStaticMac).error, 0u);
    }
    if (c.before == Static) {
      ASSERT_EQ(t.addStatic(kV10, kFree, kStaticMac).error, 0u);
    }
    const Answer a = t.addStatic(c.lower, c.addr, c.mac, c.op);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(t.get(c.lower, c.addr), c.after);
    std::optional<std::string> stored;
    for (const auto& row : t.stored("ip_arp_static")) {
      if (ViprBoard::word(row, 0x101) != c.addr) continue;
      const Entry* m = nullptr;
      for (const Entry& e : row)
        if (e.tag == 0x102) m = &e;
      stored = macOf(m);
    }
    EXPECT_EQ(stored, c.stored);
  }
}

// Removing a row takes whatever entry the address has; an application's
// entry that was made static, and modified, stays the application's.
TEST(ViprArpTbl, AStaticRemoveTakesADynamicEntryAndLeavesAnApplicationsEntryResolving) {
  ArpTblBoard t;
  ArpApp app(t.b.k, "arpapp", t.layerIndex());
  t.learn(kMacA, ip4(10, 1, 1, 3));
  ASSERT_TRUE(app.request(t.ip, {{true, ip4(10, 1, 1, 9)}}));
  ASSERT_EQ(t.addStatic(kV10, ip4(10, 1, 1, 9), kStaticMac).error, 0u);
  ASSERT_EQ(t.addStatic(kV10, ip4(10, 1, 1, 9), kMacC, kModify).error, 0u);  // still the application's
  struct Case {
    uint32_t addr;
    uint32_t error;
    std::optional<std::string> after;
  } cases[] = {
      {ip4(10, 1, 1, 3), 0, std::nullopt},
      {ip4(10, 1, 1, 3), 37, std::nullopt},
      {ip4(10, 1, 1, 9), 0, "vlan.10 10.1.1.9 00:00:00:00:00:00 dynamic/application"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.request(kDelete, "ip_arp_static", ArpTblBoard::key(kV10, c.addr)).error, c.error) << std::hex << c.addr;
    EXPECT_EQ(t.get(kV10, c.addr), c.after) << std::hex << c.addr;
  }
  EXPECT_EQ(t.request(kDelete, "ip_arp_static", ArpTblBoard::key(kV30, ip4(10, 1, 1, 9))).error, 37u);
}

// ---- ip_arp_stats ------------------------------------------------------------------------

TEST(ViprArpTbl, StatisticsOfEveryInterfaceInTheirOrder) {
  ArpTblBoard t;
  t.learn(kMacA, ip4(10, 1, 1, 3));
  t.learn(kMacC, ip4(10, 1, 1, 2));
  t.hostAsks(kPort10, kMacA, ip4(10, 1, 1, 3), ip4(10, 1, 1, 77));  // for another address: learned from, not answered
  t.learn(kMacB, ip4(10, 2, 2, 7));
  std::vector<std::string> rows;
  std::vector<Entry> k{{0x100, u32(0)}};
  for (int i = 0; i < 4; ++i) {
    std::optional<peers::MgmtAnswer> a = t.fetch(kNext, "ip_arp_stats", k);
    if (!a || a->error != 0) {
      rows.push_back("end " + std::to_string(a ? a->error : 0xFFFFFFFF));
      break;
    }
    std::string r = peers::if_text(static_cast<uint32_t>(ViprBoard::number(*a, 0x100).value_or(0)));
    for (uint32_t tag = 0x101; tag <= 0x109; ++tag) r += " " + std::to_string(ViprBoard::number(*a, tag).value_or(999));
    rows.push_back(r);
    k = {*a->find(0x100)};
  }
  // entries agedOut outRequests inTotal inRequests inReplies inDiscards inLearned queOverflow
  EXPECT_EQ(rows, (std::vector<std::string>{"vlan.10 2 0 0 3 3 0 0 2 0", "vlan.20 1 0 0 1 1 0 0 1 0", "end 37"}));
  EXPECT_EQ(t.fetch(kGet, "ip_arp_stats", {{0x100, u32(kV20)}})->error, 0u);
  EXPECT_EQ(t.fetch(kGet, "ip_arp_stats", {{0x100, u32(kV30)}})->error, 37u);
}

// ---- ip_arp_settings ---------------------------------------------------------------------

// A resolved entry ages unless agingTimeout is 0, which stops the aging of
// the entries already running at once.
TEST(ViprArpTbl, AgingTimeoutZeroStopsTheAgingOfRunningEntries) {
  struct Case {
    const char* what;
    std::optional<uint32_t> aging;
    bool kept;
  } cases[] = {
      {"the default 300 s", std::nullopt, false},
      {"60 s", 60, false},
      {"0, never", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArpTblBoard t;
    t.learn(kMacA, ip4(10, 1, 1, 3));
    t.b.k.run_for(30000);
    if (c.aging) {
      ASSERT_EQ(t.settings(kModify, {{0x100, u32(*c.aging)}}).error, 0u);
    }
    // Well past the default's aging and its unanswered re-verification.
    t.b.k.run_for(400000);
    EXPECT_EQ(t.has(kV10, ip4(10, 1, 1, 3)), c.kept);
  }
}

// A zero requestTimeout is refused and changes nothing; the other fields of
// a refused request are not taken either.
TEST(ViprArpTbl, ARequestTimeoutOfZeroIsRefused) {
  ArpTblBoard t;
  const Answer a = t.settings(kModify, {{0x101, u32(7)}, {0x102, u32(0)}});
  EXPECT_EQ(a.error, 35u);
  EXPECT_TRUE(t.stored("ip_arp_settings").empty());
  // Requests still go at 0, 2 and 4 s, and the entry goes at 6 s.
  ArpApp app(t.b.k, "arpapp", t.layerIndex());
  t.sent.clear();
  const uint64_t start = ose::get_milliseconds();
  ASSERT_TRUE(app.request(t.ip, {{true, ip4(10, 1, 1, 9)}}));
  ASSERT_TRUE(t.b.k.run_until([&] { return t.requestsFor(ip4(10, 1, 1, 9)).size() >= 3; }, 20000));
  t.b.k.run_for(1000);
  std::vector<uint64_t> at;
  for (const Sent& s : t.requestsFor(ip4(10, 1, 1, 9))) at.push_back((s.at - start + 500) / 1000);
  EXPECT_EQ(at, (std::vector<uint64_t>{0, 2, 4}));
}

// Removing the row gives back 2, 2 and 300 and keeps the duplicate-MAC
// check as it was set.
TEST(ViprArpTbl, RemovingTheSettingsRowRestoresTheTimersButNotTheDuplicateMacCheck) {
  ArpTblBoard t;
  ASSERT_EQ(t.settings(kModify, {{0x100, u32(1000)}, {0x101, u32(5)}, {0x102, u32(7)}, {0x103, Bytes{0}}}).error, 0u);
  ASSERT_EQ(t.stored("ip_arp_settings").size(), 1u);
  ASSERT_EQ(t.settings(kDelete).error, 0u);
  EXPECT_TRUE(t.stored("ip_arp_settings").empty());

  // The requests of an unanswered address: at 0, 2 and 4 s, gone at 6 s.
  ArpApp app(t.b.k, "arpapp", t.layerIndex());
  t.learn(kMacA, ip4(10, 1, 1, 3));
  t.sent.clear();
  const uint64_t start = ose::get_milliseconds();
  ASSERT_TRUE(app.request(t.ip, {{true, ip4(10, 1, 1, 9)}}));
  ASSERT_TRUE(t.b.k.run_until([&] { return t.requestsFor(ip4(10, 1, 1, 9)).size() >= 3; }, 20000));
  std::vector<uint64_t> at;
  for (const Sent& s : t.requestsFor(ip4(10, 1, 1, 9))) at.push_back((s.at - start + 500) / 1000);
  EXPECT_EQ(at, (std::vector<uint64_t>{0, 2, 4}));

  // Aging at 300 s again: the learned host goes then, not at 1000 s.
  t.b.k.run_for(280000);
  EXPECT_TRUE(t.has(kV10, ip4(10, 1, 1, 3)));
  t.b.k.run_for(60000);
  EXPECT_FALSE(t.has(kV10, ip4(10, 1, 1, 3)));

  // Still off: a sender claiming the router's MAC of VLAN 10 is learned on VLAN 20.
  const Mac routerMac = t.requestsFor(ip4(10, 1, 1, 9))[0].sender();
  t.hostAsks(kPort20, routerMac, ip4(10, 2, 2, 8), kOwn20);
  EXPECT_TRUE(t.has(kV20, ip4(10, 2, 2, 8)));
}

// ---- arp_flush ---------------------------------------------------------------------------

TEST(ViprArpTbl, FlushScopes) {
  constexpr uint32_t a10 = ip4(10, 1, 1, 2), b10 = ip4(10, 1, 1, 3), s10 = ip4(10, 1, 1, 5), a20 = ip4(10, 2, 2, 2);
  struct Case {
    const char* what;
    std::optional<LayerIfIndex> lower;
    std::optional<uint32_t> addr;
    uint32_t error;
    std::vector<uint32_t> left;
  } cases[] = {
      {"neither field: every dynamic entry of every interface", std::nullopt, std::nullopt, 0, {s10}},
      {"both zero: the same", 0, 0, 0, {s10}},
      {"an interface", kV10, std::nullopt, 0, {s10, a20}},
      {"an address on every interface", std::nullopt, b10, 0, {a10, s10, a20}},
      {"an address on its interface", kV20, a20, 0, {a10, b10, s10}},
      {"an address on another interface", kV10, a20, 0, {a10, b10, s10, a20}},
      {"a static entry stays", kV10, s10, 0, {a10, b10, s10, a20}},
      {"an interface the router does not have", kV30, std::nullopt, 37, {a10, b10, s10, a20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArpTblBoard t;
    t.learn(kMacA, a10);
    t.learn(kMacB, b10);
    t.learn(kMacC, a20);
    ASSERT_EQ(t.addStatic(kV10, s10, kStaticMac).error, 0u);
    EXPECT_EQ(t.flush(c.lower, c.addr).error, c.error);
    std::vector<uint32_t> left;
    for (uint32_t a : {a10, b10, s10, a20})
      if (t.has((a & kMask24) == (kOwn10 & kMask24) ? kV10 : kV20, a)) left.push_back(a);
    EXPECT_EQ(left, c.left);
  }
}

// ---- stored rows -------------------------------------------------------------------------

// The process ends and starts again: the static entries and the settings
// come back from their stored rows.
TEST(ViprArpTbl, StoredStaticEntriesAndSettingsComeBackAfterARestart) {
  ArpTblBoard t;
  ASSERT_EQ(t.addStatic(kV20, ip4(10, 2, 2, 5), kStaticMac).error, 0u);
  ASSERT_EQ(t.settings(kModify, {{0x100, u32(0)}}).error, 0u);
  ose::kill_proc(t.ip);
  t.b.k.run_for(1000);
  t.ip = t.b.pid_of("ip.1");
  ASSERT_NE(t.ip, 0u);
  ASSERT_TRUE(t.waitUp());
  t.b.k.run_for(2000);
  for (const auto& r : t.b.broker.refused_rows()) ADD_FAILURE() << r.table << " refused " << r.error;
  EXPECT_EQ(t.get(kV20, ip4(10, 2, 2, 5)), "vlan.20 10.2.2.5 00:aa:bb:cc:dd:ee static/static");
  // Aging stays off: a host learned now is still there long after.
  t.learn(kMacA, ip4(10, 1, 1, 3));
  t.b.k.run_for(400000);
  EXPECT_TRUE(t.has(kV10, ip4(10, 1, 1, 3)));
}

// ---- without a router ----------------------------------------------------------------------

unsigned emh(em_Lib* lib) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)); }

// A process whose tables serve no IP router finds no row in any of them; a
// keyed request without all its keys does not decode.
using emtest::AgentTest;

TEST_F(AgentTest, WithoutAnIpRouterEveryArpHandlerFindsNoRow) {
  in_agent([&] {
    const Bytes lower = u32(kV10), addr = u32(ip4(10, 1, 1, 3));
    ip_arp_dynamicTable dynamic(emh(lib), nullptr);
    ip_arp_staticTable statics(emh(lib), nullptr);
    ip_arp_statsTable stats(emh(lib), nullptr);
    ip_arp_settingsTable settings(emh(lib), nullptr);
    arp_flushTable flush(emh(lib), nullptr);
    struct Case {
      const char* what;
      em_Table* table;
      uint32_t no;
      std::vector<Entry> entries;
      uint32_t error;
    } cases[] = {
        {"ip_arp_dynamic get", &dynamic, smf::SIG_GET, {{0x100, lower}, {0x101, addr}}, 37},
        {"ip_arp_dynamic next", &dynamic, smf::SIG_NEXT, {{0x100, u32(0)}, {0x101, u32(0)}}, 37},
        {"ip_arp_static create", &statics, smf::SIG_CREATE, {{0x100, lower}, {0x101, addr}, {0x102, mac(kMacA)}}, 37},
        {"ip_arp_static modify", &statics, smf::SIG_MODIFY, {{0x100, lower}, {0x101, addr}}, 37},
        {"ip_arp_static remove", &statics, smf::SIG_DELETE, {{0x100, lower}, {0x101, addr}}, 37},
        {"ip_arp_stats get", &stats, smf::SIG_GET, {{0x100, lower}}, 37},
        {"ip_arp_stats next", &stats, smf::SIG_NEXT, {{0x100, u32(0)}}, 37},
        {"ip_arp_settings modify", &settings, smf::SIG_MODIFY, {{0x102, u32(5)}}, 37},
        {"ip_arp_settings create", &settings, smf::SIG_CREATE, {{0x100, u32(0)}}, 37},
        {"ip_arp_settings remove", &settings, smf::SIG_DELETE, {}, 37},
        {"arp_flush create", &flush, smf::SIG_CREATE, {}, 37},
        {"arp_flush create on an interface", &flush, smf::SIG_CREATE, {{0x100, lower}, {0x101, addr}}, 37},
        {"ip_arp_dynamic get without netAddr", &dynamic, smf::SIG_GET, {{0x100, lower}}, 35},
        {"ip_arp_static remove without loLayer", &statics, smf::SIG_DELETE, {{0x101, addr}}, 35},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(ethtest::answer(*c.table, c.no, c.entries).error, c.error) << c.what;
    }
  });
}

}  // namespace
