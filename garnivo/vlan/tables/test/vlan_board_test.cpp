// The VLAN tables through the broker on the test board: a VLAN created from
// its row reaches the hardware, a port joins it through a vlanIfAdd row and
// becomes its member once up, and the refusals a user meets.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vlan/vlan.h"
#include "vlan_rows.h"

namespace {

using peers::smfw::Entry;
using vlantest::Answer;
using vlantest::named;
using vlantest::u32;
using tboard::BoardLayer;
using VlanBoard = vlantest::VlanRows;
using Bytes = vlantest::Bytes;

TEST(VlanTables, AVlanCreatedFromItsRowGetsAPortThatBecomesAMemberOnceUp) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  v.b.k.run_for(1000);
  const peers::HalVlan* hw = v.hwVlan(10);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->vlanId, 10u);
  EXPECT_TRUE(hw->members.empty());

  // The answer comes once the interface has replayed its rows.
  Answer add = v.addPort("blue", v.port(5));
  EXPECT_EQ(add.error, 0u);
  EXPECT_EQ(add.message, 0u);
  EXPECT_EQ(v.hwVlan(10)->members.count(v.port(5)), 0u);  // the port is not up
  ASSERT_TRUE(v.b.hal.link_event(5, true));
  v.b.k.run_for(1000);
  hw = v.hwVlan(10);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->members.count(v.port(5)), 1u);

  Answer status = v.request(peers::smfw::kGet, "vlanIfStatus", {{0x100, named("blue")}, {0x101, u32(v.port(5))}});
  EXPECT_EQ(status.error, 0u);
}

TEST(VlanTables, RefusalsNameTheirMessageAndField) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  ASSERT_EQ(v.addPort("blue", v.port(5)).error, 0u);
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    const char* table;
    std::vector<Entry> fields;
    uint32_t error;
    uint32_t message;
    std::vector<uint32_t> inError;
  } cases[] = {
      {"a VLAN id in use", peers::smfw::kCreate, "vlanId", {{0x100, named("red")}, {0x101, u32(10)}}, 35, 7, {1}},
      {"VLAN id 0", peers::smfw::kCreate, "vlanId", {{0x100, named("red")}, {0x101, u32(0)}}, 35, 8, {1}},
      {"VLAN id 4096", peers::smfw::kCreate, "vlanId", {{0x100, named("red")}, {0x101, u32(4096)}}, 35, 8, {1}},
      {"the discard VLAN's id", peers::smfw::kCreate, "vlanId", {{0x100, named("red")}, {0x101, u32(4095)}}, 35, 8,
       {1}},
      {"no VLAN id", peers::smfw::kCreate, "vlanId", {{0x100, named("red")}}, 35, 8, {1}},
      {"a VLAN name in use", peers::smfw::kCreate, "vlanId", {{0x100, named("blue")}, {0x101, u32(11)}}, 35, 6, {0}},
      {"a port that is a member", peers::smfw::kCreate, "vlanIfAdd",
       {{0x100, named("blue")}, {0x101, u32(v.port(5))}}, 38, 0, {}},
      {"port number 0", peers::smfw::kCreate, "vlanIfAdd",
       {{0x100, named("blue")}, {0x101, u32(v.port(0))}}, 35, 0, {1}},
      {"the interface's configuration row", peers::smfw::kDelete, "vlanIfCfg",
       {{0x100, named("blue")}, {0x101, u32(v.port(5))}}, 42, 0, {}},
      {"the VLAN's configuration row", peers::smfw::kDelete, "vlanCfg", {{0x100, u32(10)}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = v.request(c.op, c.table, c.fields);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.inError, c.inError);
  }
  // Nothing of the VLAN changed.
  const peers::HalVlan* hw = v.hwVlan(10);
  ASSERT_NE(hw, nullptr);
  Answer status = v.request(peers::smfw::kGet, "vlanStatus", {{0x100, u32(10)}});
  EXPECT_EQ(status.error, 0u);
  // No VLAN came of the refused rows: VLAN 0 least of all.
  EXPECT_EQ(v.b.hal.state().vlans.size(), 1u);
  EXPECT_EQ(v.request(peers::smfw::kGet, "vlanStatus", {{0x100, u32(0)}}).error, 37u);
}

}  // namespace

namespace {

// The limits: 512 VLANs a process, 5,632 VLAN interfaces in the module,
// whichever virtual router the next one would be in.
TEST(VlanTables, A513thVlanAndA5633rdInterfaceAreRefused) {
  VlanBoard v(2);  // realms 0 and 1 stand for every realm at the broker
  // A second router, with a VLAN of its own before the first one's rows
  // exist (the simulated broker replays every stored row to each owner).
  ose::PROCESS other = v.b.start("vlanMod", 3);
  ASSERT_NE(other, 0u);
  v.settle(other);
  ASSERT_EQ(v.createVlan("w1", 600, 3).error, 0u);

  ASSERT_EQ(v.createVlans(vlan::kMaxVlans), vlan::kMaxVlans);
  Answer more = v.createVlan("v513", 513);
  EXPECT_EQ(more.error, 35u);
  EXPECT_EQ(more.message, 11u);  // "Only 512 VLANS per vSwitch can be created."
  EXPECT_EQ(more.inError, std::vector<uint32_t>{1});

  ASSERT_EQ(v.addPorts(vlan::kMaxVlans, 11), vlan::kMaxVlanIfs);
  struct Case {
    const char* vlan;
    uint32_t port;
    uint32_t subRealm;
  } cases[] = {{"v1", 12, 2}, {"w1", 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vlan);
    Answer a = v.addPort(c.vlan, v.port(c.port), c.subRealm);
    EXPECT_EQ(a.error, 35u);
    EXPECT_EQ(a.message, 11u);  // "Only 5632 VLAN Interfaces per vSwitch can be created."
    EXPECT_EQ(a.inError, std::vector<uint32_t>{1});
  }
}

}  // namespace

namespace {

Answer ifAdd(VlanBoard& v, ose::SIGSELECT op, const char* vlanName, uint32_t port) {
  return v.request(op, "vlanIfAdd", {{0x100, named(vlanName)}, {0x101, u32(v.port(port))}});
}

// A port whose default VLAN is another VLAN is warned that it changes; one
// whose default is none (the discard VLAN) or this VLAN is not. An untagged
// member makes its VLAN the port's default when its row is written.
TEST(VlanTables, APortWhoseDefaultVlanIsAnotherVlanIsWarned) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("red", 20).error, 0u);
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  struct Step {
    const char* what;
    ose::SIGSELECT op;
    const char* table;
    const char* vlan;
    uint32_t port;
    uint32_t error;
    uint32_t message;
  } steps[] = {
      {"port 5 into red: its default is the discard VLAN", peers::smfw::kCreate, "vlanIfAdd", "red", 5, 0, 0},
      {"red becomes port 5's default", peers::smfw::kModify, "vlanIfCfg", "red", 5, 0, 0},
      {"port 5 into blue: its default is red", peers::smfw::kCreate, "vlanIfAdd", "blue", 5, 0, 13},
      {"port 6 into red", peers::smfw::kCreate, "vlanIfAdd", "red", 6, 0, 0},
      {"red becomes port 6's default", peers::smfw::kModify, "vlanIfCfg", "red", 6, 0, 0},
      {"port 6 out of red", peers::smfw::kDelete, "vlanIfAdd", "red", 6, 0, 0},
      {"port 6 out of red again", peers::smfw::kDelete, "vlanIfAdd", "red", 6, 37, 0},
      {"port 6 into red again: its default is red", peers::smfw::kCreate, "vlanIfAdd", "red", 6, 0, 0},
  };
  // Whether a member's rows of that table are registered, by its port.
  auto registered = [&](const char* table, uint32_t port) {
    for (const auto& r : v.b.broker.registrations())
      if (r.table == table)
        for (const Entry& k : r.keys)
          if (k.tag == 0x101 && k.value == u32(v.port(port))) return true;
    return false;
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::vector<Entry> fields = {{0x100, named(s.vlan)}, {0x101, u32(v.port(s.port))}};
    if (std::string(s.table) == "vlanIfCfg") fields.push_back({0x102, {0}});  // untagged
    Answer a = v.request(s.op, s.table, fields);
    EXPECT_EQ(a.error, s.error);
    EXPECT_EQ(a.message, s.message);
    // A member removed takes its rows with it, though it was disconnected first.
    if (s.op == peers::smfw::kDelete && s.error == 0) {
      for (const char* t : {"vlanIfCfg", "vlanIfStatus", "vlanIfStats"}) EXPECT_FALSE(registered(t, s.port)) << t;
    }
  }
  EXPECT_TRUE(registered("vlanIfStatus", 6));
}

// The interface tables' walk: every interface of the first VLAN by name,
// then the next VLAN's, then no row.
TEST(VlanTables, AWalkOverTheInterfacesGoesThroughTheVlansByName) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("red", 20).error, 0u);
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  for (auto [vlan, port] : {std::pair{"red", 7u}, {"blue", 6u}, {"blue", 5u}})
    ASSERT_EQ(ifAdd(v, peers::smfw::kCreate, vlan, port).error, 0u);
  struct Row {
    std::string vlan;
    uint32_t port;
  };
  for (const char* table : {"vlanIfStatus", "vlanIfStats"}) {
    SCOPED_TRACE(table);
    std::vector<Row> walked;
    std::vector<Entry> key = {{0x100, {}}, {0x101, u32(0)}};
    for (int i = 0; i < 10; ++i) {
      peers::MgmtRequest r;
      r.op = peers::smfw::kNext;
      r.table = table;
      r.fields = key;
      auto a = v.app.request(r);
      ASSERT_TRUE(a);
      if (a->error != 0) {
        EXPECT_EQ(a->error, 37u);
        break;
      }
      const Entry* name = a->find(0x100);
      const Entry* port = a->find(0x101);
      ASSERT_TRUE(name && port && name->value.size() > 4 && port->value.size() == 4);
      walked.push_back({std::string(name->value.begin() + 4, name->value.end() - 1),
                        ose::wire::get32(port->value.data(), 0)});
      key = {{0x100, name->value}, {0x101, port->value}};
      if (std::string(table) == "vlanIfStats") {
        // A member that is not up is counted at zero, at once.
        const Entry* in = a->find(0x102);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->value, Bytes(8, 0));
      }
    }
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[0].vlan, "blue");
    EXPECT_EQ(walked[0].port, v.port(5));
    EXPECT_EQ(walked[1].vlan, "blue");
    EXPECT_EQ(walked[1].port, v.port(6));
    EXPECT_EQ(walked[2].vlan, "red");
    EXPECT_EQ(walked[2].port, v.port(7));
  }
}

// A VLAN that an IP interface uses is not removed; once the IP interface
// has gone it is, when its removal comes back to the process.
TEST(VlanTables, AVlanUnderAnIpInterfaceStays) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  ose::PROCESS ip = v.b.start("tbip", 0);
  ASSERT_NE(ip, 0u);
  v.b.k.run_for(3000);
  static uint32_t final;
  final = 0xFFFFFFFF;
  uint32_t r = 0;
  v.b.run_in(ip, [&](BoardLayer& l) {
    r = l.l_stack("ip.0", "vlan.10", false, false, [](LayerIf*, uint32_t res, void*) { final = res; }, nullptr);
  });
  v.b.k.run_for(3000);
  ASSERT_TRUE(lstk_ok(r)) << std::hex << r;
  ASSERT_EQ(final, 0u) << std::hex << final;

  Answer stays = v.request(peers::smfw::kDelete, "vlanId", {{0x100, named("blue")}});
  EXPECT_EQ(stays.error, 36u);
  EXPECT_EQ(stays.message, 12u);  // "VLAN '$vlanName' is in use as an IP interface."
  EXPECT_EQ(v.request(peers::smfw::kGet, "vlanStatus", {{0x100, u32(10)}}).error, 0u);

  v.b.run_in(ip, [&](BoardLayer& l) {
    ASSERT_EQ(l.downlinks.size(), 1u);
    LayerIf* lif = l.downlinks.begin()->second;
    r = l.l_unstack(lif->lif_ifIndex, lif->lif_remIfIndex(), true, true);
  });
  EXPECT_EQ(r, 0u) << std::hex << r;
  v.b.k.run_for(3000);
  EXPECT_EQ(v.request(peers::smfw::kDelete, "vlanId", {{0x100, named("blue")}}).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(v.request(peers::smfw::kGet, "vlanStatus", {{0x100, u32(10)}}).error, 37u);
  EXPECT_EQ(v.hwVlan(10), nullptr);
}

}  // namespace

namespace {

// Static addresses go only to a member's port and only as unicast
// addresses; the VLAN's counters and flush answer at once while it is down.
TEST(VlanTables, StaticAddressesCountersAndTheFlushOfAVlan) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  ASSERT_EQ(ifAdd(v, peers::smfw::kCreate, "blue", 5).error, 0u);
  const Bytes mac = {0x02, 0, 0, 0, 0, 9};
  auto staticRow = [&](const Bytes& address, uint32_t port) {
    std::vector<Entry> f = {{0x100, named("blue")}, {0x101, address}};
    if (port) f.push_back({0x102, u32(v.port(port))});
    return f;
  };
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    const char* table;
    std::vector<Entry> fields;
    uint32_t error;
    std::vector<uint32_t> inError;
  } cases[] = {
      {"an address on a port that is no member", peers::smfw::kCreate, "vlanStaticAddrs", staticRow(mac, 6), 35, {2}},
      {"the zero address", peers::smfw::kCreate, "vlanStaticAddrs", staticRow(Bytes(6, 0), 5), 35, {1}},
      {"the broadcast address", peers::smfw::kCreate, "vlanStaticAddrs", staticRow(Bytes(6, 0xFF), 5), 35, {1}},
      {"an address without its port", peers::smfw::kCreate, "vlanStaticAddrs", staticRow(mac, 0), 35, {2}},
      {"an address on a member's port", peers::smfw::kCreate, "vlanStaticAddrs", staticRow(mac, 5), 0, {}},
      {"that address removed", peers::smfw::kDelete, "vlanStaticAddrs", staticRow(mac, 0), 0, {}},
      {"removed again", peers::smfw::kDelete, "vlanStaticAddrs", staticRow(mac, 0), 37, {}},
      {"the counters of a VLAN that is down", peers::smfw::kGet, "vlanStats", {{0x100, named("blue")}}, 0, {}},
      {"the counters of a VLAN that is not there", peers::smfw::kGet, "vlanStats", {{0x100, named("red")}}, 37, {}},
      {"the flush of a VLAN", peers::smfw::kCreate, "vlanAddressFlush", {{0x100, named("blue")}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = v.request(c.op, c.table, c.fields);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.inError, c.inError);
  }
}

}  // namespace

namespace {

// A member on a LAG observes the LAG's interface row: when that row is
// deleted the member and its vlanIfAdd row go, after the deletion is answered.
TEST(VlanTables, AVlanMemberOnALagGoesWithTheLagsInterfaceRow) {
  VlanBoard v(4);  // the LAG's virtual router
  ose::PROCESS lag = v.b.start("tblag", 4);
  ASSERT_NE(lag, 0u);
  v.b.k.run_for(3000);
  const uint32_t lagIndex = uint32_t{LT_LAG} << 28 | 4u << 16;
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  Answer add = v.request(peers::smfw::kCreate, "vlanIfAdd", {{0x100, named("blue")}, {0x101, u32(lagIndex)}});
  ASSERT_EQ(add.error, 0u);
  // Asked again: the member exists.
  EXPECT_EQ(v.request(peers::smfw::kCreate, "vlanIfAdd", {{0x100, named("blue")}, {0x101, u32(lagIndex)}}).error,
            38u);
  auto observed = [&] {
    for (const auto& r : v.b.broker.registrations())
      if (r.table == "if_cfg" && r.pid == v.vlan && r.observer) return true;
    return false;
  };
  EXPECT_TRUE(observed());
  const std::vector<Entry> member = {{0x100, named("blue")}, {0x101, u32(lagIndex)}};
  EXPECT_EQ(v.request(peers::smfw::kGet, "vlanIfStatus", member).error, 0u);

  EXPECT_EQ(v.request(peers::smfw::kDelete, "if_cfg", {{0x100, u32(lagIndex)}}).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(v.request(peers::smfw::kGet, "vlanIfStatus", member).error, 37u);
  EXPECT_FALSE(observed());
  EXPECT_TRUE(v.b.broker.rows("vlanIfAdd").empty());
}

}  // namespace

namespace {

// A walk over the learnt addresses: a VLAN's, then the next VLAN's by name,
// then no row; a get finds one address of its VLAN only.
TEST(VlanTables, AWalkOverTheAddressesGoesThroughTheVlansByName) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("red", 20).error, 0u);
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  using Mac = std::array<uint8_t, 6>;
  const Mac one = {0x02, 0, 0, 0, 0, 1}, two = {0x02, 0, 0, 0, 0, 2}, three = {0x02, 0, 0, 0, 0, 3};
  v.b.hal.learn(two, 10, v.port(5));
  v.b.hal.learn(one, 10, v.port(5));
  v.b.hal.learn(three, 20, v.port(7));
  // A walk starts below every name: with no name at all, or with the empty
  // name numbered 0, as the console starts it.
  for (const Bytes& start : {Bytes{}, Bytes(5, 0)}) {
    SCOPED_TRACE(start.size());
    std::vector<std::pair<std::string, Mac>> walked;
    std::vector<Entry> key = {{0x100, start}, {0x101, Bytes(6, 0)}};
    uint32_t last = 0;
    for (int i = 0; i < 10; ++i) {
      peers::MgmtRequest r;
      r.op = peers::smfw::kNext;
      r.table = "vlanAddrs";
      r.fields = key;
      auto a = v.app.request(r);
      ASSERT_TRUE(a);
      last = a->error;
      if (a->error != 0) break;
      const Entry* name = a->find(0x100);
      const Entry* mac = a->find(0x101);
      ASSERT_TRUE(name && mac && name->value.size() > 4 && mac->value.size() == 6);
      Mac m;
      std::copy(mac->value.begin(), mac->value.end(), m.begin());
      walked.push_back({std::string(name->value.begin() + 4, name->value.end() - 1), m});
      key = {{0x100, name->value}, {0x101, mac->value}};
    }
    EXPECT_EQ(last, 37u);
    std::vector<std::pair<std::string, Mac>> expected = {{"blue", one}, {"blue", two}, {"red", three}};
    EXPECT_EQ(walked, expected);
  }

  std::vector<uint8_t> mac(two.begin(), two.end());
  EXPECT_EQ(v.request(peers::smfw::kGet, "vlanAddrs", {{0x100, named("blue")}, {0x101, mac}}).error, 0u);
  EXPECT_EQ(v.request(peers::smfw::kGet, "vlanAddrs", {{0x100, named("red")}, {0x101, mac}}).error, 37u);
}

}  // namespace

namespace {

// An address learned from the traffic is dynamic, one configured on a
// member's port static, each with its port.
TEST(VlanTables, AnAddressShowsWhetherItWasLearnedOrConfiguredAndItsPort) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  ASSERT_EQ(ifAdd(v, peers::smfw::kCreate, "blue", 6).error, 0u);
  const Bytes learned = {0x02, 0, 0, 0, 0, 1}, configured = {0x02, 0, 0, 0, 0, 2};
  v.b.hal.learn({0x02, 0, 0, 0, 0, 1}, 10, v.port(5));
  ASSERT_EQ(v.request(peers::smfw::kCreate, "vlanStaticAddrs",
                      {{0x100, named("blue")}, {0x101, configured}, {0x102, u32(v.port(6))}})
                .error,
            0u);
  struct Case {
    const Bytes& mac;
    uint32_t type, port;
  } cases[] = {{learned, 0, v.port(5)}, {configured, 1, v.port(6)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    peers::MgmtRequest r;
    r.op = peers::smfw::kGet;
    r.table = "vlanAddrs";
    r.fields = {{0x100, named("blue")}, {0x101, c.mac}};
    auto a = v.app.request(r);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->error, 0u);
    const Entry* port = a->find(0x102);
    const Entry* type = a->find(0x103);
    ASSERT_TRUE(port && type);
    EXPECT_EQ(port->value, u32(c.port));
    EXPECT_EQ(type->value, u32(c.type));
  }
}

}  // namespace

namespace {

// Whether a stored row holds the number, or a name, in one of its fields.
bool holds(const std::vector<Entry>& row, const Bytes& number, const std::string& name) {
  for (const Entry& e : row) {
    if (e.value == number) return true;
    if (e.value.size() > 4 && std::string(e.value.begin() + 4, e.value.end() - 1) == name) return true;
  }
  return false;
}

// A VLAN's stored rows after a restart are the same and none is refused; a
// member removed takes every row of it with it, a VLAN removed every row of
// its own and of its members.
TEST(VlanTables, TheStoredRowsComeBackWholeAndGoWithWhatTheyBelongTo) {
  VlanBoard v;
  const uint32_t vlanIf = v.hwVlanIndex(10);
  const char* const tables[] = {"vlanId", "vlanCfg", "vlanIfAdd", "vlanIfCfg", "vlanStaticAddrs",
                                "VLANStpConfig", "VLANStpInterfaceConfig", "if_stack_cfg", "if_cfg", "dot3PortConfig"};
  // Every stored row of those tables, as its tags and bytes.
  auto stored = [&] {
    std::vector<std::string> all;
    for (const char* t : tables)
      for (const auto& row : v.b.broker.rows(t)) {
        std::string text = t;
        for (const Entry& e : row)
          text += " " + std::to_string(e.tag) + "=" + std::string(e.value.begin(), e.value.end());
        all.push_back(text);
      }
    return all;
  };
  // The rows of a table that name the VLAN (its name, id or layer) or the port.
  auto naming = [&](const char* table, const Bytes& number, const std::string& name = "\x01") {
    size_t n = 0;
    for (const auto& row : v.b.broker.rows(table)) n += holds(row, number, name);
    return n;
  };
  auto defaultVlanOf = [&](uint32_t port) {
    for (const auto& row : v.b.broker.rows("dot3PortConfig"))
      if (!row.empty() && row[0].value == u32(v.port(port)))
        for (const Entry& e : row)
          if (e.tag == 0x100 + dot3PortConfigBaseTable::f_defVlan && e.value.size() >= 4)
            return ose::wire::get32(e.value.data(), 0) & 0xFFFF;
    return 0u;
  };

  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  ASSERT_EQ(ifAdd(v, peers::smfw::kCreate, "blue", 5).error, 0u);
  ASSERT_EQ(ifAdd(v, peers::smfw::kCreate, "blue", 6).error, 0u);
  ASSERT_EQ(v.request(peers::smfw::kModify, "vlanCfg", {{0x100, u32(10)}, {0x101, {0}}}).error, 0u);
  ASSERT_EQ(v.request(peers::smfw::kCreate, "vlanStaticAddrs",
                      {{0x100, named("blue")}, {0x101, {0x02, 0, 0, 0, 0, 9}}, {0x102, u32(v.port(6))}})
                .error,
            0u);
  v.b.k.run_for(5000);
  EXPECT_EQ(defaultVlanOf(6), 10u);
  EXPECT_EQ(naming("VLANStpInterfaceConfig", u32(v.port(6))), 1u);
  auto before = stored();

  // The process ends and starts again: its rows rebuild it and are all taken.
  ose::kill_proc(v.vlan);
  v.b.k.run_for(1000);
  v.vlan = v.b.pid_of("vlan.0");
  ASSERT_NE(v.vlan, 0u);
  v.settle(v.vlan);
  v.b.k.run_for(5000);
  for (const auto& r : v.b.broker.refused_rows()) ADD_FAILURE() << r.table << " refused " << r.error;
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(v.hwVlan(10)->members.size(), 0u);  // no port has a link
  EXPECT_EQ(v.request(peers::smfw::kGet, "vlanIfStatus", {{0x100, named("blue")}, {0x101, u32(v.port(6))}}).error,
            0u);

  // One member removed: nothing of it stays.
  ASSERT_EQ(ifAdd(v, peers::smfw::kDelete, "blue", 6).error, 0u);
  v.b.k.run_for(1000);
  for (const char* t : {"vlanIfAdd", "vlanIfCfg", "vlanStaticAddrs", "VLANStpInterfaceConfig", "if_stack_cfg"})
    EXPECT_EQ(naming(t, u32(v.port(6))), 0u) << t;
  EXPECT_EQ(naming("if_stack_cfg", u32(vlanIf)), 1u);  // the other member's pair
  EXPECT_NE(defaultVlanOf(6), 10u);
  EXPECT_EQ(defaultVlanOf(5), 10u);

  // The VLAN removed: nothing of it or of its member stays.
  ASSERT_EQ(v.request(peers::smfw::kDelete, "vlanId", {{0x100, named("blue")}}).error, 0u);
  v.b.k.run_for(1000);
  for (const char* t : tables) {
    if (std::string(t) == "dot3PortConfig" || std::string(t) == "if_cfg") continue;  // the ports' own
    EXPECT_EQ(naming(t, u32(10), "blue"), 0u) << t;
    EXPECT_EQ(naming(t, u32(v.port(5))), 0u) << t;
  }
  EXPECT_TRUE(v.b.broker.rows("if_stack_cfg").empty());
  for (const auto& row : v.b.broker.rows("if_cfg"))
    EXPECT_NE(lii_type(ose::wire::get32(row[0].value.data(), 0)), LT_VLAN) << "a VLAN interface row is left";
  EXPECT_NE(defaultVlanOf(5), 10u);
}

}  // namespace
