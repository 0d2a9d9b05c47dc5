// The IP tables through the broker, on the test board: the question before
// mixing interface kinds, a second interface on one lower interface, the
// lower VLAN's or LAG's configuration going away, traceroute's arguments, the
// virtual router's provisioning row and the address MIB. The address and
// lower-interface rules themselves are the router's tests'.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "embmgt/embmgt_events.h"
#include "vipr_board.h"

using namespace viprtest;
using peers::smfw::kCreate;
using peers::smfw::kDelete;
using peers::smfw::kGet;
using peers::smfw::kModify;
using peers::smfw::kNext;

namespace {

constexpr uint32_t kMask8 = 0xFF000000, kMask24 = 0xFFFFFF00;

// A named index: the number and, when given, the name and its NUL.
Bytes namedIndex(uint32_t index, const std::string& name = "") {
  Bytes b(4 + (name.empty() ? 0 : name.size() + 1), 0);
  ose::wire::put32(b.data(), 0, index);
  std::copy(name.begin(), name.end(), b.begin() + 4);
  return b;
}

struct TablesBoard : ViprBoard {
  using ViprBoard::ViprBoard;

  // VLANs v<id> with an IP interface each.
  void ipVlans(std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) {
      ASSERT_EQ(makeVlan(id).error, 0u) << id;
      ASSERT_EQ(addIf(vlanIndex(id)).error, 0u) << id;
    }
    b.k.run_for(1000);
  }
  // The stored ipIfAddr rows of a lower interface: their addresses.
  std::vector<uint32_t> storedAddrs(LayerIfIndex lower) const {
    std::vector<uint32_t> out;
    for (const auto& row : stored("ipIfAddr"))
      if (word(row, 0x100) == lower) out.push_back(word(row, 0x101).value_or(0));
    return out;
  }
  // The router has an interface on lower, as its status row tells.
  bool hasIf(LayerIfIndex lower) { return raw(kGet, "ipIfStatus", {{0x100, u32(lower)}}).error == 0; }
  bool storedIf(LayerIfIndex lower) const {
    for (const auto& row : stored("ipIfAdd"))
      if (word(row, 0x100) == lower) return true;
    return false;
  }
  peers::MgmtRequest make(ose::SIGSELECT op, const char* table, const std::vector<Entry>& fields,
                          uint16_t flags) const {
    peers::MgmtRequest r;
    r.op = op;
    r.table = table;
    r.fields = fields;
    r.sub_realm = realm;
    r.flags = flags;
    return r;
  }
  peers::MgmtAnswer raw(ose::SIGSELECT op, const char* table, const std::vector<Entry>& fields, uint16_t flags = 0) {
    std::optional<peers::MgmtAnswer> a = app.request(make(op, table, fields, flags));
    b.k.run_for(100);
    return a ? *a : peers::MgmtAnswer{0xFFFFFFFF};
  }
  // An interactive request that the user does not answer: its error and the
  // message number of the question put, 0 for none.
  std::pair<uint32_t, uint32_t> unanswered(ose::SIGSELECT op, const char* table, const std::vector<Entry>& fields) {
    uint32_t asked = 0;
    std::optional<peers::MgmtAnswer> got =
        app.dialogue(make(op, table, fields, peers::smfw::kInteractive), [&](const peers::MgmtQuestion& q) {
      asked = q.message_id;
      return std::optional<std::string>{};
    });
    b.k.run_for(100);
    return {got ? got->error : 0xFFFFFFFF, asked};
  }
  // The addresses an ipAddrMib walk gives, until it answers something else
  // than 0; that answer last.
  std::vector<uint32_t> mibWalk() {
    std::vector<uint32_t> out;
    std::vector<Entry> key{{0x100, u32(0)}};
    for (int i = 0; i < 64; ++i) {
      peers::MgmtAnswer a = raw(kNext, "ipAddrMib", key);
      if (a.error != 0) {
        out.push_back(a.error);
        break;
      }
      std::optional<uint32_t> addr = field(a, 0x100);
      if (!addr) break;
      out.push_back(*addr);
      key = {{0x100, u32(*addr)}};
    }
    return out;
  }
  static std::optional<uint32_t> field(const peers::MgmtAnswer& a, uint32_t tag) {
    const Entry* e = a.find(tag);
    if (!e || e->value.size() != 4) return std::nullopt;
    return ose::wire::get32(e->value.data(), 0);
  }
};

// ---- interfaces --------------------------------------------------------------------------------

// Forwarding routers ask before they mix management-port and in-band
// interfaces, and only then.
TEST(ViprTablesBoard, ConfirmationOnlyWhenKindsAreMixed) {
  TablesBoard t(1);
  t.b.start("ethMgmt");
  t.b.k.run_for(2000);
  t.ipVlans({10});
  ASSERT_EQ(t.makeVlan(20).error, 0u);
  EXPECT_EQ(t.unanswered(kCreate, "ipIfAdd", {{0x100, u32(ViprBoard::vlanIndex(20))}}),
            std::pair(0u, 0u)) << "in-band only";

  auto [error, asked] = t.unanswered(kCreate, "ipIfAdd", {{0x100, u32(t.mgmtIndex())}});
  EXPECT_EQ(error, 1u);
  EXPECT_EQ(asked, 12u);
  EXPECT_FALSE(t.storedIf(t.mgmtIndex()));
  EXPECT_EQ(t.ask(kCreate, "ipIfAdd", {{0x100, u32(t.mgmtIndex())}}, "y").error, 0u);
  EXPECT_TRUE(t.storedIf(t.mgmtIndex()));
}

// The status rows walk the interfaces in the order of their lower interfaces.
TEST(ViprTablesBoard, InterfaceStatusGetAndNext) {
  TablesBoard t(1);
  t.ipVlans({20, 10});
  const LayerIfIndex v10 = ViprBoard::vlanIndex(10), v20 = ViprBoard::vlanIndex(20);
  std::vector<std::pair<uint32_t, uint32_t>> walk;  // lower, own index
  std::vector<Entry> key{{0x100, u32(0)}};
  for (int i = 0; i < 8; ++i) {
    peers::MgmtAnswer a = t.raw(kNext, "ipIfStatus", key);
    if (a.error != 0) {
      EXPECT_EQ(a.error, 37u);
      break;
    }
    walk.push_back({TablesBoard::field(a, 0x100).value_or(0), TablesBoard::field(a, 0x101).value_or(0)});
    key = {{0x100, u32(walk.back().first)}};
  }
  ASSERT_EQ(walk.size(), 2u);
  EXPECT_EQ(walk[0].first, v10);
  EXPECT_EQ(walk[1].first, v20);
  EXPECT_NE(walk[0].second, walk[1].second);
  for (const auto& [lower, own] : walk) {
    peers::MgmtAnswer a = t.raw(kGet, "ipIfStatus", {{0x100, u32(lower)}});
    EXPECT_EQ(a.error, 0u);
    EXPECT_EQ(TablesBoard::field(a, 0x101), own);
  }
  EXPECT_EQ(t.raw(kGet, "ipIfStatus", {{0x100, u32(ViprBoard::vlanIndex(30))}}).error, 37u);
}

TEST(ViprTablesBoard, ASecondInterfaceOnTheSameLowerInterfaceExists) {
  TablesBoard t(1);
  t.ipVlans({10});
  EXPECT_EQ(t.addIf(ViprBoard::vlanIndex(10)).error, 38u);
  EXPECT_EQ(t.stored("ipIfAdd").size(), 1u);
  EXPECT_TRUE(t.hasIf(ViprBoard::vlanIndex(10)));
}

// ---- the lower VLAN's or LAG's configuration ---------------------------------------------------

TEST(ViprTablesBoard, RemovingTheLowerVlansOrLagsConfigurationRemovesTheInterface) {
  TablesBoard t(1);
  t.ipVlans({10});
  ASSERT_EQ(t.raw(kCreate, "lagId", {{0x100, namedIndex(1, "foo")}}).error, 0u);
  t.b.k.run_for(2000);
  const LayerIfIndex v10 = ViprBoard::vlanIndex(10), lag = lii_make(lid_make(LT_LAG, 1), 0);
  ASSERT_EQ(t.addIf(lag).error, 0u);
  t.b.k.run_for(1000);
  ASSERT_EQ(t.addAddr(v10, ip4(10, 1, 1, 1), kMask24).error, 0u);
  ASSERT_EQ(t.addAddr(lag, ip4(10, 2, 1, 1), kMask24).error, 0u);
  for (LayerIfIndex lower : {v10, lag}) {
    ASSERT_TRUE(t.storedIf(lower)) << std::hex << lower;
    ASSERT_TRUE(t.hasIf(lower)) << std::hex << lower;
    t.b.broker.owner_change("if_cfg", kDelete, {{0x100, u32(lower)}});
    t.b.k.run_for(1000);
    EXPECT_FALSE(t.storedIf(lower)) << std::hex << lower;
    EXPECT_TRUE(t.storedAddrs(lower).empty()) << std::hex << lower;
    EXPECT_FALSE(t.hasIf(lower)) << std::hex << lower;
  }
}

// ---- traceroute --------------------------------------------------------------------------------

TEST(ViprTablesBoard, TracerouteArgumentChecks) {
  TablesBoard t(1);
  t.ipVlans({10});
  const LayerIfIndex v10 = ViprBoard::vlanIndex(10);
  const uint32_t own = ip4(10, 1, 1, 1);
  ASSERT_EQ(t.addAddr(v10, own, kMask24).error, 0u);
  const Entry host{0x100, u32(ip4(10, 1, 1, 9))};
  // Fields by number: host 0, srcAddr 1, minTTL 4, maxTTL 5.
  struct Case {
    const char* what;
    std::vector<Entry> fields;
    uint32_t message;
    std::vector<uint32_t> inError;
  } refused[] = {
      {"the loopback host", {{0x100, u32(ip4(127, 0, 0, 1))}}, 2, {0}},
      {"host 0", {{0x100, u32(0)}}, 2, {0}},
      {"a multicast host", {{0x100, u32(ip4(224, 0, 0, 5))}}, 2, {0}},
      {"minTTL above maxTTL", {host, {0x104, u32(10)}, {0x105, u32(5)}}, 3, {4}},
      {"a source of net 0", {host, {0x101, u32(ip4(0, 1, 1, 1))}}, 5, {1}},
      {"a loopback source", {host, {0x101, u32(ip4(127, 0, 0, 1))}}, 5, {1}},
      {"a multicast source", {host, {0x101, u32(ip4(224, 0, 0, 1))}}, 5, {1}},
      {"a source not the router's", {host, {0x101, u32(ip4(10, 1, 1, 2))}}, 5, {1}},
  };
  for (const char* table : {"ipTraceRt", "webIpTraceRt"})
    for (const Case& c : refused) {
      Answer a = t.request(kCreate, table, c.fields);
      EXPECT_EQ(a.error, 35u) << table << ": " << c.what;
      EXPECT_EQ(a.message, c.message) << table << ": " << c.what;
      EXPECT_EQ(a.inError, c.inError) << table << ": " << c.what;
    }

  // Valid arguments start the run: one probe of 100 ms that nothing answers.
  // The command line hears the final result 36, the web gets its answer
  // with status 46.
  const Entry fast{0x102, u32(100)}, oneHop{0x105, u32(1)};
  EXPECT_EQ(t.request(kCreate, "ipTraceRt", {host, {0x101, u32(own)}, fast, oneHop}).error, 36u);
  EXPECT_EQ(t.request(kCreate, "webIpTraceRt", {host, {0x101, u32(own)}, fast, oneHop}).error, 0u);
  // A problem size runs, with its warning on the answer that results follow.
  peers::MgmtAnswer warned =
      t.raw(kCreate, "ipTraceRt", {host, fast, oneHop, {0x107, u32(484)}}, peers::smfw::kPushWanted);
  EXPECT_EQ(warned.error, 4u);
  EXPECT_EQ(TablesBoard::field(warned, peers::smfw::kMessageTag), 4u);
  std::optional<peers::PushLine> line;
  while ((line = t.app.take_push(2000)) && !line->final) {
  }
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->error, 36u);
  EXPECT_EQ(line->message_id, 6u);  // ERR_NO_REPLIES of ipTraceRt
  // Answered once: the agent holds no second conversation with the requester.
  EXPECT_EQ(t.events(embmgtevt_unexpected_pushmsg_state), 0u);
  EXPECT_FALSE(TablesBoard::field(t.raw(kCreate, "ipTraceRt", {host, fast, oneHop, {0x107, u32(485)}},
                                        peers::smfw::kPushWanted),
                                  peers::smfw::kMessageTag).has_value());
  while ((line = t.app.take_push(2000)) && !line->final) {
  }

  // The web form asks before a long search, and only an interactive requester.
  EXPECT_EQ(t.unanswered(kCreate, "webIpTraceRt", {host, {0x105, u32(30)}}), std::pair(1u, 6u));
  EXPECT_EQ(t.ask(kCreate, "webIpTraceRt", {host, fast, {0x105, u32(30)}}, "y").error, 0u);
  EXPECT_EQ(t.request(kCreate, "webIpTraceRt", {host, fast, {0x105, u32(30)}}).error, 0u);
  EXPECT_EQ(t.unanswered(kCreate, "webIpTraceRt", {host, fast, {0x105, u32(10)}}), std::pair(0u, 0u));
  // Without maxTTL the web form searches its default 10 hops: nothing to ask.
  EXPECT_EQ(t.unanswered(kCreate, "webIpTraceRt", {host, fast}), std::pair(0u, 0u));
  EXPECT_EQ(t.request(kCreate, "webIpTraceRt", {host, {0x104, u32(12)}}).message, 3u);
}

// A ping reaches the router's runs: one request of 100 ms that nothing
// answers. The command line hears the final result 36, the web gets its
// answer with status 46.
TEST(ViprTablesBoard, PingStartsTheRoutersRun) {
  TablesBoard t(1);
  const std::vector<Entry> once{{0x100, u32(ip4(10, 1, 1, 9))}, {0x101, u32(1)}, {0x104, u32(100)}};
  EXPECT_EQ(t.request(kCreate, "ipPing", once).error, 36u);
  std::optional<peers::MgmtAnswer> web = t.fetch(kCreate, "webIpPing", once);
  ASSERT_TRUE(web.has_value());
  EXPECT_EQ(web->error, 0u);
  EXPECT_EQ(ViprBoard::number(*web, 0x10C), 46u);
}

// ---- the virtual router's and switch's rows --------------------------------------------------

// The virtual router's and the virtual switch's rows alike.
TEST(ViprTablesBoard, OnlyTheOwnRoutersOrSwitchsAdminStateMovesTheRouter) {
  TablesBoard t(1, kHardware);  // whose ports come up
  ASSERT_EQ(t.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(t.addIf(ViprBoard::vlanIndex(10)).error, 0u);
  ASSERT_EQ(t.addAddr(ViprBoard::vlanIndex(10), ip4(10, 1, 1, 1), kMask24).error, 0u);
  ASSERT_TRUE(t.waitUp(5000));
  struct Row {
    const char* table;
    Bytes own, other;
  } rows[] = {
      {"realmConfig", namedIndex(1, "vr1"), namedIndex(2, "vr2")},
      {"subscriberConfig", namedIndex(0, "vs0"), namedIndex(3, "vs3")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.table);
    auto change = [&](const Bytes& key, std::optional<uint32_t> admin) {
      std::vector<Entry> f{{0x100, key}};
      if (admin) f.push_back({0x103, u32(*admin)});
      t.b.broker.owner_change(r.table, kModify, f);
      t.b.k.run_for(1000);
    };
    change(r.other, 2);
    EXPECT_EQ(t.layerState(), LS_UP) << "another's row";
    change(r.own, std::nullopt);
    EXPECT_EQ(t.layerState(), LS_UP) << "no admin state";
    change(r.own, 2);
    EXPECT_EQ(t.layerState(), LS_DOWN) << "disabled";
    change(r.own, 1);
    EXPECT_TRUE(t.waitUp(5000)) << "enabled again";
  }
}

// ---- the address MIB ---------------------------------------------------------------------------

TEST(ViprTablesBoard, AddressMibGetAndNext) {
  TablesBoard t(1);
  t.ipVlans({10, 20});
  const LayerIfIndex v10 = ViprBoard::vlanIndex(10), v20 = ViprBoard::vlanIndex(20);
  ASSERT_EQ(t.addAddr(v10, ip4(10, 1, 1, 1), kMask24).error, 0u);
  ASSERT_EQ(t.addAddr(v20, ip4(10, 1, 2, 1), kMask24).error, 0u);
  ASSERT_EQ(t.addAddr(v20, ip4(10, 0, 0, 5), kMask8).error, 0u);

  peers::MgmtAnswer a = t.raw(kGet, "ipAddrMib", {{0x100, u32(ip4(10, 1, 1, 1))}});
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(TablesBoard::field(a, 0x102), kMask24);
  EXPECT_EQ(TablesBoard::field(a, 0x103), 1u);
  EXPECT_EQ(TablesBoard::field(a, 0x104), 1500u);
  const std::optional<uint32_t> if10 = TablesBoard::field(a, 0x101);
  EXPECT_EQ(t.raw(kGet, "ipAddrMib", {{0x100, u32(ip4(10, 1, 1, 9))}}).error, 37u);

  EXPECT_EQ(t.mibWalk(), (std::vector<uint32_t>{ip4(10, 0, 0, 5), ip4(10, 1, 1, 1), ip4(10, 1, 2, 1), 37}));
  peers::MgmtAnswer n = t.raw(kNext, "ipAddrMib", {{0x100, u32(ip4(10, 0, 0, 5))}});
  EXPECT_EQ(TablesBoard::field(n, 0x100), ip4(10, 1, 1, 1));
  EXPECT_EQ(TablesBoard::field(n, 0x101), if10);
  EXPECT_NE(TablesBoard::field(t.raw(kGet, "ipAddrMib", {{0x100, u32(ip4(10, 1, 2, 1))}}), 0x101), if10);
}

// The management router shows SNMP only the addresses not given to manage
// another router, wherever they are.
TEST(ViprTablesBoard, TheManagementRoutersMibHidesAddressesOfOtherRouters) {
  TablesBoard t(0);
  t.ipVlans({10});
  const LayerIfIndex v10 = ViprBoard::vlanIndex(10);
  if (!t.storedIf(t.mgmtIndex())) {
    ASSERT_EQ(t.ask(kCreate, "ipIfAdd", {{0x100, u32(t.mgmtIndex())}}, "y").error, 0u);
  }
  t.b.k.run_for(1000);
  const uint32_t mine = ip4(192, 168, 6, 5), other = ip4(192, 168, 5, 5), inBand = ip4(10, 1, 1, 1);
  ASSERT_EQ(t.addAddr(v10, inBand, kMask24).error, 0u);
  auto mgmtAddr = [&](uint32_t addr, const std::string& managed) {
    std::vector<Entry> f = ViprBoard::addrFields(t.mgmtIndex(), addr, kMask24);
    f.push_back({0x104, namedIndex(managed == "vr2" ? 2 : 0, managed)});
    return t.request(kCreate, "ipIfAddr", f).error;
  };
  ASSERT_EQ(mgmtAddr(other, "vr2"), 0u);
  ASSERT_EQ(mgmtAddr(mine, "system:management"), 0u);

  EXPECT_EQ(t.raw(kGet, "ipAddrMib", {{0x100, u32(other)}}).error, 37u);
  EXPECT_EQ(t.raw(kGet, "ipAddrMib", {{0x100, u32(mine)}}).error, 0u);
  EXPECT_EQ(t.raw(kGet, "ipAddrMib", {{0x100, u32(inBand)}}).error, 0u);
  std::vector<uint32_t> walk = t.mibWalk();
  ASSERT_FALSE(walk.empty());
  EXPECT_EQ(walk.back(), 37u);
  auto seen = [&](uint32_t addr) { return std::find(walk.begin(), walk.end(), addr) != walk.end(); };
  EXPECT_TRUE(seen(inBand));
  EXPECT_TRUE(seen(mine));
  EXPECT_FALSE(seen(other));
}

}  // namespace
