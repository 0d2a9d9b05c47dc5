// Members of a VLAN on the test board: registration with the hardware once
// the port is up, tagging, the port's default VLAN, static and learned
// addresses, statistics over the members, and what losing a link purges.
#include <gtest/gtest.h>

#include <array>

#include "layer/layer_if.h"
#include "vlan_board.h"

namespace {

using vlantest::VlanBoard;

// The fixture gives each test a board with VLANs 10 and 20 already created and helpers that look
// at a member from both sides. A test adds a port, moves its link with link(), and then compares
// the VLAN process's own objects, reached inside the process through on_member, with the tables
// the HAL holds, read by hw_member and learned. Link changes reach the process as events, so a
// check made right after one relies on the time link() lets pass.
struct MemberBoard : VlanBoard {
  MemberBoard() {
    EXPECT_EQ(create(10, "v10"), SMF_OK);
    EXPECT_EQ(create(20, "w20"), SMF_OK);
  }
  // Runs the job on the VLAN's member on the port.
  void on_member(uint16_t id, uint32_t port, const std::function<void(Vlan&, VlanDnlink&)>& job) {
    // A failed ASSERT leaves only this lambda: the job is skipped and the test goes on, already
    // marked as failed.
    in_vlan([&](VlanMod& m) {
      Vlan* v = m.get_vlan(id);
      ASSERT_NE(v, nullptr);
      VlanDnlink* d = v->memberOn(port_index(port));
      ASSERT_NE(d, nullptr);
      job(*v, *d);
    });
  }
  const peers::HalVlanMember* hw_member(uint16_t id, uint32_t port) {
    const peers::HalVlan* v = hw_vlan(id);
    if (!v) return nullptr;
    // Null stands for an unknown VLAN as well as for a port that has not registered. The pointer
    // leads into the HAL's own table, so fetch it again after anything that may remove the member.
    auto it = v->members.find(port_index(port));
    return it == v->members.end() ? nullptr : &it->second;
  }
  LayerIfState member_state(uint16_t id, uint32_t port) {
    // This value comes back when on_member finds no member to read.
    LayerIfState s = 0xFF;
    on_member(id, port, [&](Vlan&, VlanDnlink& d) { s = d.lif_state; });
    return s;
  }
  void link(uint32_t port, bool up) {
    ASSERT_TRUE(b.hal.link_event(port, up));
    // Lets the process handle the event, and the HAL the requests that follow, before the caller
    // checks anything.
    b.k.run_for(1000);
  }
  size_t learned(uint32_t vlanId, uint32_t port) {
    size_t n = 0;
    // Static entries sit in the same table, hence the test of the learned flag.
    for (const auto& [key, e] : b.hal.state().unicast)
      n += e.learned && key.vlanId == vlanId && e.port == port_index(port);
    return n;
  }
};

// The lowest bit of the first octet marks a group address: mac(1) is unicast, while mac(9, 0x01)
// gives 01:11:22:33:44:09, a multicast address.
std::array<uint8_t, 6> mac(uint8_t last, uint8_t first = 0x00) { return {first, 0x11, 0x22, 0x33, 0x44, last}; }

TEST(VlanMember, APortJoinsUntaggedOnceItIsUpAndCarriesTheVlanAsItsDefault) {
  MemberBoard e;
  ASSERT_TRUE(lstk_ok(e.add_port(10, 1)));
  // Down: the member waits for its port before it registers.
  EXPECT_EQ(e.hw_member(10, 1), nullptr);
  EXPECT_EQ(e.member_state(10, 1), LS_DOWN);
  e.link(1, true);
  const peers::HalVlanMember* m = e.hw_member(10, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flag, 1u);  // untagged
  EXPECT_EQ(e.member_state(10, 1), LS_UP);
  LayerState vlanState = 0;
  e.in_vlan([&](VlanMod& mod) { vlanState = mod.get_vlan(10)->state; });
  EXPECT_EQ(vlanState, LS_UP);
  // Joining untagged made the VLAN the port's default VLAN; so does every change of the member's row.
  for (bool modified : {false, true}) {
    SCOPED_TRACE(modified);
    if (modified) {
      size_t configs = e.b.hal.count(0x1182);
      // Null brings no tagging value, so the member's configuration is applied again as it stands.
      e.on_member(10, 1, [](Vlan&, VlanDnlink& d) { d.vif_setCfg(nullptr); });
      EXPECT_EQ(e.b.hal.count(0x1182), configs);  // the same VLAN: nothing new for the hardware
    }
    EXPECT_EQ(ose::wire::get32(e.hw_port(1).config.data(), ethcfg::kDefaultVlan), 10u);
    // The mask holds bits for other fields too, so only the default VLAN's bit is compared.
    EXPECT_EQ(ose::wire::get32(e.hw_port(1).config.data(), ethcfg::kMask) & ethcfg::kDefVlan, ethcfg::kDefVlan);
  }
}

TEST(VlanMember, TaggingChangedWhileThePortIsDownWaitsForTheNextRegistration) {
  MemberBoard e;
  ASSERT_TRUE(lstk_ok(e.add_port(10, 2)));
  // Counted before the change, so that an equal count afterwards shows that no registration went
  // out while the port was down.
  size_t adds = e.b.hal.count(0x1164);
  uint32_t defaultVlan = ose::wire::get32(e.hw_port(2).config.data(), ethcfg::kDefaultVlan);
  const uint8_t tagged = 1;
  e.on_member(10, 2, [&](Vlan&, VlanDnlink& d) { d.vif_setCfg(&tagged); });
  EXPECT_EQ(e.b.hal.count(0x1164), adds);
  // A tagged member never moves the port's default VLAN.
  EXPECT_EQ(ose::wire::get32(e.hw_port(2).config.data(), ethcfg::kDefaultVlan), defaultVlan);
  e.link(2, true);
  ASSERT_NE(e.hw_member(10, 2), nullptr);
  // The value stored while the port was down is the one registered: 0 here, against 1 for a member
  // left untagged.
  EXPECT_EQ(e.hw_member(10, 2)->flag, 0u);  // tagged
}

TEST(VlanMember, AnExistingMemberIsNotStackedTwice) {
  MemberBoard e;
  ASSERT_TRUE(lstk_ok(e.add_port(10, 3)));
  struct Case {
    uint16_t vlan;
    bool accepted;
  } cases[] = {{10, false}, {20, true}};
  // The pair of VLAN and port must be unique, not the port alone: port 3 is refused a second time
  // in VLAN 10 but accepted in VLAN 20.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vlan);
    EXPECT_EQ(lstk_ok(e.add_port(c.vlan, 3)), c.accepted);
  }
  size_t members = 0;
  e.in_vlan([&](VlanMod& m) { members = m.get_vlan(10)->l_numIfs(LIF_DNLINK); });
  EXPECT_EQ(members, 1u);
}

TEST(VlanMember, LosingAPortsLinkPurgesWhatItLearnedInTheVlan) {
  MemberBoard e;
  // Two ports, so that a purge of the whole VLAN would show on port 5.
  for (uint32_t port : {4u, 5u}) {
    ASSERT_TRUE(lstk_ok(e.add_port(10, port)));
    e.link(port, true);
  }
  e.b.hal.learn(mac(1), 10, e.port_index(4));
  e.b.hal.learn(mac(2), 10, e.port_index(4));
  e.b.hal.learn(mac(3), 10, e.port_index(5));
  e.b.hal.learn(mac(4), 20, e.port_index(4));  // another VLAN's
  e.link(4, false);
  EXPECT_EQ(e.member_state(10, 4), LS_DOWN);
  EXPECT_EQ(e.learned(10, 4), 0u);
  EXPECT_EQ(e.learned(10, 5), 1u);
  // The purge goes by VLAN and port together. Of the four entries it takes the two of VLAN 10 on
  // port 4 and leaves one on port 5 and one in VLAN 20.
  EXPECT_EQ(e.learned(20, 4), 1u);
}

TEST(VlanMember, StaticAddressesGoToTheHardwareOnTheirLastPort) {
  MemberBoard e;
  for (uint32_t port : {6u, 7u}) {
    ASSERT_TRUE(lstk_ok(e.add_port(10, port)));
    e.link(port, true);
  }
  struct Case {
    std::array<uint8_t, 6> address;
    uint32_t port;
    smf_err result;
    // The field a refusal blames: 1 is the port and 2 the address, the reverse of the argument
    // order.
    uint32_t badField;
  } cases[] = {
      {mac(1), 6, SMF_OK, 0},
      {mac(1), 7, SMF_OK, 0},                                   // moves to the second port
      {mac(9, 0x01), 7, SMF_OK, 0},                             // a group address
      {mac(2), 8, SMF_ERROR, 1},                                // not a member
      {{0, 0, 0, 0, 0, 0}, 6, SMF_ERROR, 2},                    // zero
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6, SMF_ERROR, 2},  // broadcast
  };
  // The cases run in order on one VLAN: the second is a move only because the first has put the
  // address on port 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    smf_err r = SMF_OK;
    uint32_t bad = 0;
    e.in_vlan([&](VlanMod& m) { r = m.get_vlan(10)->vlan_setStMac(c.address.data(), e.port_index(c.port), &bad); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(bad, c.badField);
  }
  const auto& uc = e.b.hal.state().unicast;
  auto it = uc.find(peers::HalMac{mac(1), 10});
  ASSERT_NE(it, uc.end());
  EXPECT_EQ(it->second.value, lii_layerId(e.port_index(7)));
  // One entry proves two things: the move replaced the old one, and the refused addresses were
  // never written. The group address is in the multicast table.
  EXPECT_EQ(uc.size(), 1u);
  EXPECT_EQ(e.b.hal.state().multicast.count(peers::HalMac{mac(9, 0x01), 10}), 1u);
  smf_err r = SMF_OK;
  e.in_vlan([&](VlanMod& m) { r = m.get_vlan(10)->vlan_rmStMac(mac(1).data()); });
  EXPECT_EQ(r, SMF_OK);
  EXPECT_EQ(e.b.hal.state().unicast.size(), 0u);
  // A second removal finds nothing and says so, rather than passing as a success.
  e.in_vlan([&](VlanMod& m) { r = m.get_vlan(10)->vlan_rmStMac(mac(1).data()); });
  EXPECT_EQ(r, SMF_NO_SUCH_ROW);
}

// A walk of the learned addresses: unicast, then multicast, then the VLAN whose name follows.
TEST(VlanMember, ALearnedAddressWalkGoesOnThroughMulticastAndTheNextVlan) {
  MemberBoard e;
  ASSERT_TRUE(lstk_ok(e.add_port(10, 9)));
  e.link(9, true);
  e.b.hal.learn(mac(2), 10, e.port_index(9));
  // Learned after mac(2) but expected before it: the walk follows address order, not the order of
  // learning.
  e.b.hal.learn(mac(1), 10, e.port_index(9));
  e.b.hal.learn(mac(7), 20, e.port_index(9));
  e.in_vlan([&](VlanMod& m) { m.get_vlan(10)->vlan_setStMac(mac(3, 0x01).data(), e.port_index(9)); });
  std::vector<uint8_t> key(6, 0);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> walk;
  // Four addresses and the closing refusal take five steps. The sixth leaves room for a walk that
  // repeats itself to show as a surplus entry instead of running on without end.
  for (int step = 0; step < 6; ++step) {
    // Cleared before a step and not after it, so the refusal that ends the loop is still there for
    // the checks below.
    e.mgt.answers.clear();
    smf_err r = SMF_OK;
    e.in_vlan([&](VlanMod& m) {
      // The answer may come from a later VLAN than the one asked, so the next step starts from the
      // VLAN named in the last answer.
      Vlan* v = walk.empty() ? m.get_vlan(10) : m.get_vlan(walk.back().first.c_str());
      r = v->vlan_nextAddr(vlantest::request(100 + step), key.data());
    });
    if (r != SMF_DEFERRED || e.mgt.answers.size() != 1 || e.mgt.answers[0].err != SMF_OK) break;
    walk.emplace_back(e.mgt.answers[0].vlan, e.mgt.answers[0].mac);
    key = e.mgt.answers[0].mac;
  }
  auto m = [](std::array<uint8_t, 6> a) { return std::vector<uint8_t>(a.begin(), a.end()); };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> expected = {
      {"v10", m(mac(1))}, {"v10", m(mac(2))}, {"v10", m(mac(3, 0x01))}, {"w20", m(mac(7))}};
  EXPECT_EQ(walk, expected);
  ASSERT_EQ(e.mgt.answers.size(), 1u);
  EXPECT_EQ(e.mgt.answers[0].err, SMF_NO_SUCH_ROW);  // after the last VLAN
  // An exact query for an absent unicast address ends without the multicast table.
  e.mgt.answers.clear();
  // The walk above has already queried this table, so the count is compared with its present value
  // and not with zero.
  size_t multicastQueries = e.b.hal.count(0x12AC);
  e.in_vlan([&](VlanMod& mod) { mod.get_vlan(10)->vlan_getAddr(vlantest::request(300), mac(5).data()); });
  ASSERT_EQ(e.mgt.answers.size(), 1u);
  EXPECT_EQ(e.mgt.answers[0].err, SMF_NO_SUCH_ROW);
  EXPECT_EQ(e.b.hal.count(0x12AC), multicastQueries);
}

TEST(VlanMember, StatisticsOfAVlanAddUpItsMembers) {
  MemberBoard e;
  // A VLAN that is down answers at once with zero counters.
  smf_err r = SMF_DEFERRED;
  // Starting at 1 shows that zeros were really written.
  uint64_t in = 1, out = 1, discards = 1;
  e.in_vlan([&](VlanMod& m) {
    smf_Signal_t* q = vlantest::request(1);
    r = m.get_vlan(10)->vlan_getStats(q, &in, &out, &discards);
    // An immediate answer leaves the request with the caller, who frees it. The deferred call
    // further down does not free its own.
    smf_free_buf(&q);
  });
  EXPECT_EQ(r, SMF_OK);
  EXPECT_EQ(in + out + discards, 0u);
  for (uint32_t port : {10u, 11u, 12u}) {
    ASSERT_TRUE(lstk_ok(e.add_port(10, port)));
    e.link(port, true);
    // at() needs the member in the hardware, so the link has to come up first.
    auto& m = e.b.hal.state().vlans.at(e.vlan_index(10)).members.at(e.port_index(port));
    m.framesIn = port, m.framesOut = 100 * port, m.discards = 1;
  }
  e.in_vlan([&](VlanMod& m) { r = m.get_vlan(10)->vlan_getStats(vlantest::request(2), &in, &out, &discards); });
  EXPECT_EQ(r, SMF_DEFERRED);
  ASSERT_EQ(e.mgt.answers.size(), 1u);
  EXPECT_EQ(e.mgt.answers[0].requestId, 2u);
  // The members add up: 10 + 11 + 12 = 33 frames in, a hundred times that out, and one discard for
  // each of three ports.
  EXPECT_EQ(e.mgt.answers[0].counters[0], 33u);
  EXPECT_EQ(e.mgt.answers[0].counters[1], 3300u);
  EXPECT_EQ(e.mgt.answers[0].counters[2], 3u);
}

}  // namespace
