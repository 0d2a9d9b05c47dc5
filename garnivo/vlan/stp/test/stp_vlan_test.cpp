// Spanning tree in the VLAN process on the test board: the VLAN's bridge and
// its members' ports, their BPDUs on the simulated hardware's wires and their
// states in the hardware's member flags.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "own_namespace.h"
#include "peers/frame_io.h"

#include "peers/foreign_bridge.h"
#include "peers/mgmt_app.h"
#include "stp/bridge.h"
#include "stp/port.h"
#include "stp/stp_vlan.h"
#include "testboard/board.h"
#include "testboard/vlan_board.h"
#include "vlan/vlan.h"

namespace {

// The VLAN process of virtual router 0, to which the hardware hands BPDUs
// up, with spanning tree and no tables.
struct StpBoard {
  tboard::Board b{1};
  ose::PROCESS eth = 0, vlan = 0;
  uint32_t slot = 0;

  StpBoard() {
    eth = b.start("eth");
    b.k.run_for(3000);
    slot = static_cast<uint32_t>(std::stoul(b.k.name_of(eth).substr(4)));
    VlanParts parts;
    parts.stp = stp::vlanStpFactory();
    tboard::set_vlan_parts(parts);
    vlan = tboard::start_vlan(b, 0);
    in_vlan([](VlanMod&) {});
  }
  ~StpBoard() { tboard::set_vlan_parts({}); }
  void in_vlan(const tboard::VlanJob& job) {
    ASSERT_TRUE(tboard::run_in_vlan(vlan, job));
    b.k.run_for(1000);
  }
  void create(uint16_t id) {
    in_vlan([&](VlanMod& m) {
      smf_NamedIndex_t n;
      n.setName(("v" + std::to_string(id)).c_str());
      ASSERT_EQ(m.vlan_create(n, id), SMF_OK);
    });
  }
  void add_port(uint16_t id, uint32_t port) {
    in_vlan([&](VlanMod& m) {
      std::string name = "eth." + std::to_string(slot) + "." + std::to_string(port);
      m.get_vlan(id)->l_stack(("vlan." + std::to_string(id)).c_str(), name.c_str(), false, false, nullptr, nullptr);
    });
    b.k.run_for(1000);
  }
  // The bridge of the VLAN, for a job in the VLAN process.
  void bridge(uint16_t id, const std::function<void(stp::SpanningTreeBridge&)>& job) {
    in_vlan([&](VlanMod& m) {
      Vlan* v = m.get_vlan(id);
      ASSERT_NE(v, nullptr);
      ASSERT_NE(stp::bridgeOf(*v), nullptr);
      job(*stp::bridgeOf(*v));
    });
  }
  const peers::HalVlan& hw_vlan(uint16_t id) {
    return b.hal.state().vlans.at(uint32_t{lid_make(LT_VLAN, id)} << 16);
  }
};

// Ports 5 and 6 in VLAN 10, their links up; spanning tree on from `at`.
struct TwoPorts : ::testing::Test {
  StpBoard e;
  void SetUp() override {
    e.create(10);
    e.add_port(10, 5);
    e.add_port(10, 6);
    // Tagged members: the ports' default VLAN is not this one.
    e.in_vlan([](VlanMod& m) {
      Vlan* v = m.get_vlan(10);
      for (VlanDnlink* d = v->nextIf(nullptr); d; d = v->nextIf(d)) d->vif_setCfg(&kTagged);
    });
  }
  static constexpr uint8_t kTagged = 1;
  // The members go while the process runs: its end would unstack them without a broker to answer.
  void TearDown() override {
    e.in_vlan([](VlanMod& m) { m.get_vlan(10)->removeDownlinks(); });
  }
  void linksUp() {
    ASSERT_TRUE(e.b.hal.link_event(5, true, 1, 1));
    ASSERT_TRUE(e.b.hal.link_event(6, true, 1, 1));
    e.b.k.run_for(1000);
  }
  void stpOn() {
    e.bridge(10, [](stp::SpanningTreeBridge& b) { b.setConfig({.adminState = 1}); });
  }
  // The states of the VLAN's ports, in its interface order.
  std::vector<uint32_t> states() {
    std::vector<uint32_t> out;
    e.bridge(10, [&](stp::SpanningTreeBridge& b) {
      for (auto* p : b.ports()) out.push_back(p->state());
    });
    return out;
  }
  const peers::HalVlanMember& member(uint32_t port) {
    return e.hw_vlan(10).members.at((8u << 28) | (e.slot << 24) | (port << 16));
  }
};

TEST_F(TwoPorts, ACableBetweenThemLeavesOneBlockingInTheHardware) {
  std::string path = ::testing::TempDir() + "/stpvlan" + std::to_string(getpid()) + ".pcap";
  auto pcap = std::make_unique<peers::PcapFile>(e.b.hal, path);
  peers::HalAgent::cable(e.b.hal, 5, e.b.hal, 6);
  linksUp();
  stpOn();
  EXPECT_EQ(states(), (std::vector<uint32_t>{stp::Listening, stp::Blocking}));
  EXPECT_FALSE(member(6).learning || member(6).forwarding);
  e.b.k.run_for(29000);  // 30 s after spanning tree went on: one second went to the calls
  EXPECT_EQ(states(), (std::vector<uint32_t>{stp::Forwarding, stp::Blocking}));
  EXPECT_TRUE(member(5).learning && member(5).forwarding);
  EXPECT_FALSE(member(6).learning || member(6).forwarding);
  pcap.reset();
  // What the ports sent and took in, each a tagged 802.1D BPDU as tshark reads it.
  if (peers_test::have_tshark()) {
    std::string s = peers_test::tshark_protocols(path);
    size_t lines = 0;
    for (size_t at = 0; at < s.size(); at = s.find('\n', at) + 1, ++lines)
      EXPECT_EQ(s.compare(at, 27, "eth:ethertype:vlan:llc:stp\t"), 0) << s;
    EXPECT_GE(lines, 30u);
  }
  std::remove(path.c_str());
}

TEST_F(TwoPorts, ASuperiorForeignBridgeMakesItsPortTheRootPortAndHearsOurNotifications) {
  peers::ForeignBridge fb(e.b.k, e.b.hal, 6, 10), quiet(e.b.k, e.b.hal, 5, 10);
  peers::ForeignBpdu root;
  root.root = root.bridge = peers::foreign_bridge_id(0x1000, 1);
  root.hello = 1 * 256;
  root.forwardDelay = 4 * 256;
  fb.set(root);
  linksUp();
  stpOn();
  fb.start();
  e.b.k.run_for(20000);
  stp::SpanningTreePort* rootPort = nullptr;
  e.bridge(10, [&](stp::SpanningTreeBridge& b) {
    EXPECT_FALSE(b.isRootBridge());
    EXPECT_EQ(b.forwardDelay(), 4u);
    rootPort = b.getRootPort();
    ASSERT_NE(rootPort, nullptr);
    EXPECT_EQ(rootPort->vif().stpLowerIfIndex(), (8u << 28) | (e.slot << 24) | (6u << 16));
  });
  EXPECT_EQ(states(), (std::vector<uint32_t>{stp::Forwarding, stp::Forwarding}));
  // Port 5's forwarding was a topology change, notified on the root port
  // every hello time while the root does not acknowledge.
  size_t tcns = 0;
  for (const auto& h : fb.heard()) tcns += h.tcn;
  EXPECT_GE(tcns, 2u);
  EXPECT_FALSE(quiet.heard().empty());  // port 5 is designated: it relays the root
  EXPECT_EQ(quiet.heard().back().root, root.root);
  root.flags = 0x80;
  fb.set(root);
  e.b.k.run_for(3000);
  size_t after = 0;
  for (const auto& h : fb.heard()) after += h.tcn;
  e.b.k.run_for(5000);
  size_t later = 0;
  for (const auto& h : fb.heard()) later += h.tcn;
  EXPECT_EQ(later, after);
  // The root goes silent: max age later we are root again.
  fb.stop();
  e.b.k.run_for(21000);
  e.bridge(10, [&](stp::SpanningTreeBridge& b) { EXPECT_TRUE(b.isRootBridge()); });
}


// VLAN 10 on lag.1 of ports 5 and 6, a foreign root beyond both: the LAG's
// interface is the root port. A member's link going keeps the LAG up, and
// the root port forwarding: no new start, no topology change.
TEST(LagRootPort, LosingOneMemberLeavesItForwardingWithoutATopologyChange) {
  StpBoard e;
  peers::MgmtApp app(e.b.k, "tester");
  auto named = [](uint32_t index, const std::string& name) {
    std::vector<uint8_t> b(4);
    ose::wire::put32(b.data(), 0, index);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return peers::smfw::Entry{0x100, b};
  };
  auto ask = [&](const char* table, std::vector<peers::smfw::Entry> fields) {
    auto a = app.request({peers::smfw::kCreate, table, 0, std::move(fields)});
    e.b.k.run_for(200);
    return a ? a->error : 0xFFFFFFFFu;
  };
  ASSERT_EQ(ask("lagId", {named(1, "po")}), 0u);
  for (uint32_t n : {5u, 6u}) {
    std::vector<uint8_t> port(4);
    ose::wire::put32(port.data(), 0, (8u << 28) | (e.slot << 24) | (n << 16));
    ASSERT_EQ(ask("lagAddPort", {named(1, "po"), {0x101, port}}), 0u);
  }
  peers::ForeignBridge fb5(e.b.k, e.b.hal, 5, 10), fb6(e.b.k, e.b.hal, 6, 10);
  ASSERT_TRUE(e.b.hal.link_event(5, true, 1, 2));
  ASSERT_TRUE(e.b.hal.link_event(6, true, 1, 2));
  e.b.k.run_for(1000);
  e.create(10);
  e.in_vlan([](VlanMod& m) {
    m.get_vlan(10)->l_stack("vlan.10", "lag.1", false, false, nullptr, nullptr);
  });
  e.b.k.run_for(1000);
  e.in_vlan([](VlanMod& m) {
    static constexpr uint8_t tagged = 1;
    Vlan* v = m.get_vlan(10);
    for (VlanDnlink* d = v->nextIf(nullptr); d; d = v->nextIf(d)) d->vif_setCfg(&tagged);
  });
  // The far bridge's LAG: the same BPDU on either wire.
  peers::ForeignBpdu root;
  root.root = root.bridge = peers::foreign_bridge_id(0x1000, 1);
  root.hello = 1 * 256;
  root.forwardDelay = 4 * 256;
  fb5.set(root);
  fb6.set(root);
  e.bridge(10, [](stp::SpanningTreeBridge& b) { b.setConfig({.adminState = 1}); });
  fb5.start();
  fb6.start();
  e.b.k.run_for(30000);
  uint32_t changes = 0, transitions = 0;
  auto look = [&](uint32_t* c, uint32_t* t) {
    e.bridge(10, [&](stp::SpanningTreeBridge& b) {
      stp::SpanningTreePort* r = b.getRootPort();
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->state(), stp::Forwarding);
      EXPECT_EQ(r->vif().stpLowerIfIndex(), 0x60010000u);
      *c = b.topChanges();
      *t = r->forwardTransitions();
    });
  };
  look(&changes, &transitions);
  ASSERT_EQ(transitions, 1u);
  fb5.stop();
  ASSERT_TRUE(e.b.hal.link_event(5, false));
  e.b.k.run_for(10000);
  uint32_t after = 0, transitionsAfter = 0;
  look(&after, &transitionsAfter);
  EXPECT_EQ(after, changes);
  EXPECT_EQ(transitionsAfter, transitions);
  ASSERT_TRUE(e.b.hal.link_event(5, true, 1, 2));
  fb5.start();
  e.b.k.run_for(10000);
  look(&after, &transitionsAfter);
  EXPECT_EQ(after, changes);
  EXPECT_EQ(transitionsAfter, transitions);
  e.in_vlan([](VlanMod& m) { m.get_vlan(10)->removeDownlinks(); });
}

}  // namespace
