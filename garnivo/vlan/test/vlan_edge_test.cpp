// Edges of the VLAN process: replies shorter than their layout, the agent's
// death inside a waiting request, members on a LAG, BPDUs through the
// spanning-tree port, the module-wide count of members, stack results.
#include <gtest/gtest.h>

#include <cstring>

#include "layer/layer_if.h"
#include "peers/recorder.h"
#include "vlan_board.h"

namespace {

using vlantest::VlanBoard;

struct EdgeBoard : VlanBoard {
  explicit EdgeBoard(uint16_t id = 10) { EXPECT_EQ(create(id, "v10"), SMF_OK); }
  void member(uint32_t port) {
    ASSERT_TRUE(lstk_ok(add_port(10, port)));
    ASSERT_TRUE(b.hal.link_event(port, true));
    b.k.run_for(1000);
  }
};

// The mend: a statistics reply is read only within its size; one cut short
// counts as failed rather than lending the counters behind its end.
TEST(VlanEdges, AStatisticsReplyCutShortCountsAsFailed) {
  EdgeBoard e;
  for (uint32_t port : {1u, 2u}) {
    e.member(port);
    e.b.hal.state().vlans.at(e.vlan_index(10)).members.at(e.port_index(port)).framesIn = 7;
  }
  struct Case {
    uint32_t cut;
    uint64_t in;
  } cases[] = {{0, 14}, {48, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    e.b.hal.set_reply_size(0x116A, c.cut);
    e.mgt.answers.clear();
    uint64_t in, out, discards;
    e.in_vlan([&](VlanMod& m) { m.get_vlan(10)->vlan_getStats(vlantest::request(5), &in, &out, &discards); });
    ASSERT_EQ(e.mgt.answers.size(), 1u);
    EXPECT_EQ(e.mgt.answers[0].counters[0], c.in);
  }
  // One member's query answers 37 when its reply is cut short.
  e.mgt.answers.clear();
  e.in_vlan([&](VlanMod& m) {
    VlanDnlink* d = m.get_vlan(10)->memberOn(e.port_index(1));
    EXPECT_EQ(d->vif_getStats(false, 6, vlantest::request(6)), SMF_DEFERRED);
  });
  ASSERT_EQ(e.mgt.answers.size(), 1u);
  EXPECT_EQ(e.mgt.answers[0].err, SMF_NO_SUCH_ROW);
}

TEST(VlanEdges, TheAgentsDeathInAWaitingRequestEndsTheProcessWhichStartsAgain) {
  EdgeBoard e;
  e.member(3);
  ose::PROCESS before = e.vlan;
  e.b.hal.die_on(0x12A6);  // the purge of a port that goes down
  ASSERT_TRUE(e.b.hal.link_event(3, false));
  e.b.k.run_for(3000);
  ose::PROCESS after = e.b.pid_of("vlan.2");
  EXPECT_NE(after, 0u);
  EXPECT_NE(after, before);
}

TEST(VlanEdges, AMemberOnALagKeepsWhatItLearnedWhenItGoesDown) {
  EdgeBoard e;
  e.member(4);
  ose::PROCESS lag = e.b.start("tblag", 2);
  ASSERT_NE(lag, 0u);
  uint32_t r = 0;
  e.in_vlan([&](VlanMod& m) { r = m.get_vlan(10)->vlan_addMember(0x60020000, false, nullptr, nullptr); });
  ASSERT_TRUE(lstk_ok(r));
  struct Case {
    LayerIfIndex port;
    size_t purges;
  } cases[] = {{0x60020000, 0}, {e.port_index(4), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    size_t before = e.b.hal.count(0x12A6);
    e.in_vlan([&](VlanMod& m) {
      VlanDnlink* d = m.get_vlan(10)->memberOn(c.port);
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(d->purgeLearned());
    });
    EXPECT_EQ(e.b.hal.count(0x12A6) - before, c.purges);
  }
  // The LAG going away takes its member out of the VLAN; another process's word does not.
  LayerIfIndex onLag = 0;
  e.in_vlan([&](VlanMod& m) { onLag = m.get_vlan(10)->memberOn(0x60020000)->lif_ifIndex; });
  ose::PROCESS ip = e.b.start("tbip", 2);
  for (ose::PROCESS from : {ip, lag}) {
    SCOPED_TRACE(from == lag);
    e.b.run_in(from, [&](tboard::BoardLayer&) {
      ose::SIGNAL* s = ose::alloc(vlan::kLagGoneSize, vlan::kLagGone);
      ose::wire::put32(s, vlan::kLagGoneIf, onLag);
      ose::send(&s, e.vlan);
    });
    e.b.k.run_for(1000);
    bool gone = false, portStays = false;
    e.in_vlan([&](VlanMod& m) {
      gone = m.get_vlan(10)->memberOn(0x60020000) == nullptr;
      portStays = m.get_vlan(10)->memberOn(e.port_index(4)) != nullptr;
    });
    EXPECT_EQ(gone, from == lag);
    EXPECT_TRUE(portStays);
  }
}

// A spanning-tree port that records the BPDUs it is given.
struct RecordingPort : VlanPortStp {
  int* received;
  explicit RecordingPort(int* r) : received(r) {}
  int rxPdu(PduSig* p) override {
    ++*received;
    ose::free_buf(&p);
    return 1;
  }
};
struct RecordingStp : VlanStpFactory {
  int received = 0;
  VlanPortStp* newPort(VlanDnlink&) override { return new RecordingPort(&received); }
  void destroy(VlanPortStp* p) override { delete p; }
};

TEST(VlanEdges, BpdusReachTheSpanningTreePortAndLeaveThroughTheAgent) {
  static RecordingStp stp;
  stp.received = 0;
  VlanParts parts;
  parts.stp = &stp;
  parts.makeMgt = [](VlanMod&) -> VlanMgt* { return nullptr; };
  tboard::Board b;
  ose::PROCESS eth = b.start("eth");
  b.k.run_for(3000);
  uint32_t slot = static_cast<uint32_t>(std::stoul(b.k.name_of(eth).substr(4)));
  LayerIfIndex port = (8u << 28) | (slot << 24) | (5u << 16);
  tboard::set_vlan_parts(parts);
  ose::PROCESS vlan = tboard::start_vlan(b, 2);
  tboard::set_vlan_parts({});
  LayerIfIndex member = 0;
  auto job = [&](const tboard::VlanJob& j) {
    ASSERT_TRUE(tboard::run_in_vlan(vlan, j));
    b.k.run_for(1000);
  };
  job([&](VlanMod& m) {
    smf_NamedIndex_t n;
    n.setName("v10");
    EXPECT_EQ(m.vlan_create(n, 10), SMF_OK);
  });
  job([&](VlanMod& m) { m.get_vlan(10)->vlan_addMember(port, false, nullptr, nullptr); });
  ASSERT_TRUE(b.hal.link_event(5, true));
  b.k.run_for(1000);
  job([&](VlanMod& m) { member = m.get_vlan(10)->memberOn(port)->lif_ifIndex; });
  std::vector<uint8_t> bpdu(60, 0);
  const uint8_t group[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
  std::copy(group, group + 6, bpdu.begin());
  ASSERT_TRUE(b.hal.hand_up(vlan, member, port, 0, bpdu));
  b.k.run_for(500);
  EXPECT_EQ(stp.received, 1);
  // Sent: out of the member's port, from the member.
  std::vector<std::vector<uint8_t>> sent;
  size_t watch = b.hal.watch_frames([&](uint32_t p, peers::HalAgent::FrameDir d, const uint8_t* f, size_t n) {
    if (p == 5 && d == peers::HalAgent::FrameDir::Sent) sent.emplace_back(f, f + n);
  });
  bool taken = false;
  job([&](VlanMod& m) {
    VlanDnlink* d = m.get_vlan(10)->memberOn(port);
    PduSig* p = d->lif_allocPdu(60, 0);
    std::copy(bpdu.begin(), bpdu.end(), ose::bytes(p) + lcm::pdu::kData);
    taken = d->lif_txPdu(p);
    if (!taken) ose::free_buf(&p);
  });
  b.hal.unwatch_frames(watch);
  EXPECT_TRUE(taken);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], bpdu);
}

// The mend: a port timer's key is taken as a member only when it names a
// downlink; the uplink's or an unknown key is a bad timer, not a member.
TEST(VlanEdges, APortTimerOfTheUplinkOrAnUnknownKeyIsNoMembers) {
  EdgeBoard e;
  e.member(1);
  LayerIfIndex uplink = 0, member = 0;
  e.in_vlan([&](VlanMod& m) {
    uplink = m.get_vlan(10)->uplink->lif_ifIndex;
    member = m.get_vlan(10)->memberOn(e.port_index(1))->lif_ifIndex;
  });
  for (LayerIfIndex key : {uplink, member, member + 7}) {
    SCOPED_TRACE(key);
    e.in_vlan([&](VlanMod&) {
      ose::SIGNAL* s = ose::alloc(vlan::kTmoSize, vlan::kPortTmoFirst);
      ose::wire::put32(s, vlan::kTmoKey, key);
      ose::wire::put32(s, vlan::kTmoWhich, 0);
      ose::send(&s, ose::current_process());
    });
    EXPECT_EQ(e.b.pid_of("vlan.2"), e.vlan);
  }
}

TEST(VlanEdges, MembersOfEveryVlanProcessCountTogether) {
  EdgeBoard e;
  e.member(6);
  uint32_t count = 0;
  e.in_vlan([&](VlanMod&) { count = vlan::interfaceCount(); });
  EXPECT_EQ(count, 1u);
  // A second virtual router's process counts in the same module.
  ose::PROCESS other = tboard::start_vlan(e.b, 3);
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(tboard::run_in_vlan(other, [&](VlanMod& m) {
    smf_NamedIndex_t n;
    n.setName("r3");
    m.vlan_create(n, 30);
  }));
  e.b.k.run_for(1000);
  ASSERT_TRUE(tboard::run_in_vlan(
      other, [&](VlanMod& m) { m.get_vlan(30)->vlan_addMember(e.port_index(7), false, nullptr, nullptr); }));
  e.b.k.run_for(1000);
  ASSERT_TRUE(tboard::run_in_vlan(other, [&](VlanMod&) { count = vlan::interfaceCount(); }));
  EXPECT_EQ(count, 2u);
  // A member removed with its VLAN leaves the count.
  e.in_vlan([&](VlanMod& m) { m.vlan_markForRm("v10"); });
  e.in_vlan([&](VlanMod&) { count = vlan::interfaceCount(); });
  EXPECT_EQ(count, 1u);
}

TEST(VlanEdges, AStackResultIsTakenOnlyForAPendingRequest) {
  EdgeBoard e;
  struct Case {
    bool pending;
    uint32_t result;
    smf_err answer;
  } cases[] = {{true, LSTK_DONE, SMF_OK}, {true, LSTK_NOT_ALLOWED, SMF_ERROR}, {false, LSTK_DONE, SMF_NO_SUCH_ROW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    smf_err r = SMF_OK;
    size_t pendingAfter = 9;
    e.in_vlan([&](VlanMod& m) {
      Vlan* v = m.get_vlan(10);
      if (c.pending) v->pendingStacks.insert(77);
      r = v->vlan_if_cb(c.result, 77);
      pendingAfter = v->pendingStacks.size();
    });
    EXPECT_EQ(r, c.answer);
    EXPECT_EQ(pendingAfter, 0u);
  }
}

}  // namespace

namespace {

// A process that several VLANs use is watched once; its death reaches each of them.
TEST(VlanEdges, AProcessThatThreeVlansUseIsWatchedOnceAndItsDeathReachesEachOfThem) {
  VlanBoard e;
  for (uint16_t id : {10, 20, 30}) ASSERT_EQ(e.create(id, ("v" + std::to_string(id)).c_str()), SMF_OK);
  ose::PROCESS ip = e.b.start("tbip", 2);
  for (uint16_t id : {10, 20, 30})
    e.b.run_in(ip, [&](tboard::BoardLayer& l) {
      l.l_stack("ip.2", ("vlan." + std::to_string(id)).c_str(), false, false, nullptr, nullptr);
    });
  e.b.k.run_for(2000);
  struct Seen {
    size_t watches = 0;
    uint32_t users = 0;
    int connected = 0;
  };
  auto seen = [&] {
    Seen s;
    e.in_vlan([&](VlanMod& m) {
      s.watches = m.attachments.count(ip);
      s.users = m.attachUsers.count(ip) ? m.attachUsers.at(ip) : 0;
      for (uint16_t id : {10, 20, 30}) s.connected += m.get_vlan(id)->uplink->lif_connState == LCS_CONNECTED;
    });
    return s;
  };
  Seen s = seen();
  EXPECT_EQ(s.watches, 1u);
  EXPECT_EQ(s.users, 3u);
  EXPECT_EQ(s.connected, 3);
  // A forged notice from a live process changes nothing.
  peers::Recorder forger(e.b.k, "forger");
  std::vector<uint8_t> notice(lcm::detach::kSize, 0);
  ose::wire::put32(notice.data(), 0, lcm::kDetach);
  ose::wire::put32(notice.data(), lcm::detach::kOwn, e.vlan_index(10));
  ose::wire::put32(notice.data(), lcm::detach::kWho, uint32_t{lid_make(LT_IP, 2)} << 16);
  ose::wire::put32(notice.data(), lcm::detach::kPid, ip);
  forger.send(e.vlan, notice);
  e.b.k.run_for(500);
  EXPECT_EQ(seen().connected, 3);
  // Nor one the watched process sends itself while it lives.
  e.b.run_in(ip, [&](tboard::BoardLayer&) {
    ose::SIGNAL* sig = ose::alloc(lcm::detach::kSize, lcm::kDetach);
    memcpy(ose::bytes(sig) + 4, notice.data() + 4, notice.size() - 4);
    ose::send(&sig, e.vlan);
  });
  e.b.k.run_for(500);
  EXPECT_EQ(seen().connected, 3);
  ose::kill_proc(ip);
  e.b.k.run_for(2000);
  s = seen();
  EXPECT_EQ(s.watches, 0u);
  EXPECT_EQ(s.users, 0u);
  EXPECT_EQ(s.connected, 0);
}

}  // namespace

namespace {

// A death notice addressed to one VLAN rather than handed round the VLANs
// of the process is freed once it is handled.
TEST(VlanEdges, ADeathNoticeAddressedToAVlanIsFreed) {
  VlanBoard e;
  ASSERT_EQ(e.create(10, "v10"), SMF_OK);
  size_t buffers = e.b.k.live_buffers();
  for (ose::SIGSELECT no : {lcm::kDetach, lcm::kHalDetach}) {
    SCOPED_TRACE(no);
    // The VLAN watches a process with a notice of its own; the process dies.
    peers::Recorder dying(e.b.k, "dying");
    e.in_vlan([&](VlanMod&) {
      ose::SIGNAL* notice = lcm::make_detach(no, e.vlan_index(10), 1, dying.pid());
      ose::attach(&notice, dying.pid());
    });
    ose::kill_proc(dying.pid());
    e.b.k.run_for(500);
  }
  EXPECT_LE(e.b.k.live_buffers(), buffers);
}

// The end of a VLAN process reaches each port it used, and the Ethernet
// process lives on.
TEST(VlanEdges, TheEndOfAVlanProcessReachesEveryPortItUsed) {
  EdgeBoard e;
  e.member(1);
  e.member(2);
  ose::PROCESS eth = e.eth;
  ose::kill_proc(e.vlan);
  e.b.k.run_for(2000);
  EXPECT_EQ(e.b.pid_of(e.b.k.name_of(eth).c_str()), eth);
  for (const std::string& r : e.b.k.error_reports()) EXPECT_EQ(r.find(e.b.k.name_of(eth)), std::string::npos) << r;
}

}  // namespace
