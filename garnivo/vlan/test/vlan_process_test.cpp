// The VLAN process on the test board: the vlanId replay that holds connect
// requests, creation and removal of VLANs with their refusals, the VLAN in
// the hardware, layer-2 credits, shutdown and pre-shutdown.
#include <gtest/gtest.h>

#include "layer/layer_if.h"
#include "peers/app_manager.h"
#include "peers/recorder.h"
#include "vlan_board.h"

namespace {

using tboard::BoardLayer;
using vlantest::VlanBoard;

// Stacks the test IP layer of realm 2 on the VLAN's uplink; the final result.
uint32_t stackIp(VlanBoard& e, ose::PROCESS ip, uint16_t id) {
  // Static, because the callback can come after this function has returned, as it does when the
  // connect request is held back during the replay.
  static uint32_t final;
  // Reset on each call, since the variable outlives it; this value means that no callback has come
  // yet.
  final = 0xFFFFFFFF;
  auto cb = [](LayerIf*, uint32_t r, void*) { final = r; };
  uint32_t r = 0;
  e.b.run_in(ip, [&](BoardLayer& l) {
    r = l.l_stack("ip.2", ("vlan." + std::to_string(id)).c_str(), false, false, cb, nullptr);
  });
  e.b.k.run_for(1000);
  // With a first result of class 1 the callback's result counts, provided it has come. Otherwise
  // the caller gets the first result itself.
  return lstk_class(r) == 1 && final != 0xFFFFFFFF ? final : r;
}

uint32_t connectedDownlinks(VlanBoard& e, ose::PROCESS ip) {
  uint32_t n = 0;
  // Only connected downlinks count, so one that is stacked but still waiting for its answer gives
  // 0.
  e.b.run_in(ip, [&](BoardLayer& l) { n = l.l_numIfs(LIF_DNLINK, LCS_CONNECTED); });
  return n;
}

TEST(VlanProcess, AConnectRequestWaitsForTheEndOfTheVlanIdReplay) {
  VlanBoard e(0x4444);
  ASSERT_NE(e.vlan, 0u);
  EXPECT_EQ(e.b.pid_of("vlan.2"), e.vlan);
  // The replay's closing signal is held by the board, which keeps the process in its replay until
  // the test sends it.
  ASSERT_NE(e.mgt.heldReplay, nullptr);
  // A row of the replay creates the VLAN, which is not managed yet.
  EXPECT_EQ(e.create(10, "v10"), SMF_OK);
  bool managed = true;
  e.in_vlan([&](VlanMod& m) { managed = m.get_vlan(10)->mgtStarted; });
  EXPECT_FALSE(managed);
  ose::PROCESS ip = e.b.start("tbip", 2);
  ASSERT_NE(ip, 0u);
  // The result is not checked here: the request is still waiting, and the count of connected
  // downlinks tells the state.
  stackIp(e, ip, 10);
  EXPECT_EQ(connectedDownlinks(e, ip), 0u);
  EXPECT_EQ(e.mgt.replayedCalls, 0);
  // The end of the replay lets the request in, and the VLAN answers it.
  e.in_vlan([&](VlanMod&) {
    ose::SIGNAL* done = e.mgt.heldReplay;
    // Sending hands the buffer over, so the board must not keep a pointer to it.
    e.mgt.heldReplay = nullptr;
    ose::send(&done, ose::current_process());
  });
  e.b.k.run_for(2000);
  EXPECT_EQ(connectedDownlinks(e, ip), 1u);
  EXPECT_EQ(e.mgt.replayedCalls, 1);
  e.in_vlan([&](VlanMod& m) { managed = m.get_vlan(10)->mgtStarted; });
  EXPECT_TRUE(managed);
}

TEST(VlanProcess, AConnectRequestToAVlanThatDoesNotExistIsAnsweredAtOnce) {
  VlanBoard e;
  ose::PROCESS ip = e.b.start("tbip", 2);
  // No replay is held here, so the refusal arrives within the time stackIp waits.
  EXPECT_EQ(stackIp(e, ip, 33), LSTK_NO_PEER_DESCR);
  EXPECT_EQ(connectedDownlinks(e, ip), 0u);
}

TEST(VlanProcess, CreationIsRefusedForADuplicateIdAndBeyond512Vlans) {
  VlanBoard e;
  for (uint16_t id = 1; id <= vlan::kMaxVlans; ++id)
    ASSERT_EQ(e.create(id, ("v" + std::to_string(id)).c_str()), SMF_OK);
  struct Case {
    uint16_t id;
    const char* name;
    smf_err result;
    uint32_t message;
  } cases[] = {
      {5, "other", SMF_ERROR, vlan::kMsgIdInUse},   // the id decides, whatever the name
      {600, "v600", SMF_ERROR, vlan::kMsgTooMany},  // the 513th
  };
  // Both cases meet a full module. Id 5 is still refused as in use, so the check for a duplicate
  // comes before the limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    uint32_t message = 0;
    EXPECT_EQ(e.create(c.id, c.name, &message), c.result);
    EXPECT_EQ(message, c.message);
  }
  uint32_t count = 0;
  e.in_vlan([&](VlanMod& m) { count = m.vlanCount(); });
  EXPECT_EQ(count, vlan::kMaxVlans);
  // The refused creations left nothing behind, either in the process or in the hardware.
  EXPECT_EQ(e.b.hal.state().vlans.size(), vlan::kMaxVlans);
}

TEST(VlanProcess, AVlanIsProgrammedAndFoundByIdNameAndIndex) {
  VlanBoard e;
  // The higher id is created first and has the lower name, so the order of creation, of ids and of
  // names can be told apart.
  ASSERT_EQ(e.create(20, "blue"), SMF_OK);
  ASSERT_EQ(e.create(10, "red"), SMF_OK);
  const peers::HalVlan* hw = e.hw_vlan(20);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->vlanId, 20u);
  EXPECT_EQ(hw->option1, 1u);  // learning
  e.in_vlan([&](VlanMod& m) {
    Vlan* blue = m.get_vlan(20);
    ASSERT_NE(blue, nullptr);
    EXPECT_TRUE(blue->halVlanAdded);
    EXPECT_EQ(m.get_vlan("blue"), blue);
    EXPECT_EQ(m.find_vlan(blue->ifIndex), blue);
    EXPECT_EQ(m.find_vlan(blue->layerId), blue);
    // By id 20 follows 10, which is "blue" after "red"; by name the order is the other way round.
    EXPECT_EQ(m.get_nextVlan(static_cast<unsigned short>(10)), blue);
    EXPECT_EQ(m.get_nextVlan("blue"), m.get_vlan(10));  // "red" follows "blue"
    EXPECT_EQ(m.get_nextVlan("red"), nullptr);
    EXPECT_EQ(m.get_vlan("green"), nullptr);
  });
}

TEST(VlanProcess, AVlanUnderAnIpInterfaceStaysUntilTheInterfaceGoes) {
  VlanBoard e;
  ASSERT_EQ(e.create(10, "v10"), SMF_OK);
  ose::PROCESS ip = e.b.start("tbip", 2);
  ASSERT_TRUE(lstk_ok(stackIp(e, ip, 10)));
  ASSERT_EQ(connectedDownlinks(e, ip), 1u);
  uint32_t message = 0;
  smf_err r = SMF_OK;
  // The refusal must also leave the VLAN in place, which the next look at it checks.
  e.in_vlan([&](VlanMod& m) { r = m.vlan_markForRm("v10", &message); });
  EXPECT_EQ(r, SMF_NOT_SUPPORTED);
  EXPECT_EQ(message, vlan::kMsgUsedByIp);
  bool present = false;
  e.in_vlan([&](VlanMod& m) { present = m.get_vlan(10) != nullptr; });
  EXPECT_TRUE(present);
  e.b.run_in(ip, [&](BoardLayer& l) { l.l_unstack("ip.2.1", "vlan.10", true); });
  // The VLAN has to learn that its uplink is gone before the removal is tried again.
  e.b.k.run_for(2000);
  e.in_vlan([&](VlanMod& m) { r = m.vlan_markForRm("v10", &message); });
  EXPECT_EQ(r, SMF_OK);
  e.in_vlan([&](VlanMod& m) { present = m.get_vlan(10) != nullptr; });
  EXPECT_FALSE(present);
  EXPECT_EQ(e.hw_vlan(10), nullptr);
}

// Only the process's own 0x100A for a VLAN marked for removal removes it.
TEST(VlanProcess, ARemoveSignalRemovesOnlyAMarkedVlanOfItsOwnProcess) {
  VlanBoard e;
  ASSERT_EQ(e.create(10, "v10"), SMF_OK);
  struct Case {
    bool mark;
    bool ownIndex;
    bool removed;
  } cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    // Names the case by its two conditions: 1 for the right owner only, 2 for the mark only, 3 for
    // both.
    SCOPED_TRACE(c.mark * 2 + c.ownIndex);
    bool present = false;
    e.in_vlan([&](VlanMod& m) {
      // Set by hand, since vlan_markForRm would start the removal itself.
      if (c.mark) m.get_vlan(10)->markedForRm = 1;
      ose::SIGNAL* s = ose::alloc(vlan::kRmSize, vlan::kRemoveVlan);
      ose::wire::put32(s, vlan::kRmOwner, c.ownIndex ? m.ifIndex : m.ifIndex + 1);
      ose::wire::put16(s, vlan::kRmVlanId, 10);
      ose::send(&s, ose::current_process());
    });
    // A second entry into the process, so that the signal it sent to itself has been handled by
    // then.
    e.in_vlan([&](VlanMod& m) { present = m.get_vlan(10) != nullptr; });
    EXPECT_EQ(present, !c.removed);
  }
}

TEST(VlanProcess, HalPacketsAreCreditedBackTwentyAtATime) {
  VlanBoard e;
  ASSERT_EQ(e.create(10, "v10"), SMF_OK);
  struct Case {
    int packets;
    uint32_t credits;
  } cases[] = {{19, 0}, {1, 20}, {19, 20}, {1, 40}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.packets; ++i)
      e.b.hal.hand_up(e.vlan, e.vlan_index(10) | 0x1001, e.port_index(1), 0, std::vector<uint8_t>(64, 0));
    e.b.k.run_for(500);
    EXPECT_EQ(e.b.hal.state().l2Credits, c.credits);
  }
}

// The application manager's pre-shutdown is answered in the same buffer, also
// without VLANs; a bare one from any other process removes nothing.
TEST(VlanProcess, PreShutdownIsTakenOnlyFromTheApplicationManager) {
  VlanBoard e;
  std::vector<uint8_t> notice(16, 0);
  ose::wire::put32(notice.data(), 0, kSpaPreShutdown);
  // A value for the reply to carry back unchanged, which together with the equal size shows that
  // the notice's own buffer returns.
  ose::wire::put32(notice.data(), 8, 0x5A5A);
  e.b.am.send(e.vlan, notice);
  auto reply = e.b.am.wait_for(kSpaPreShutdownReply, 1000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->bytes.size(), notice.size());
  EXPECT_EQ(reply->u32(8), 0x5A5Au);

  // Created only now, so the exchange above ran without VLANs and the one below has something to
  // lose.
  ASSERT_EQ(e.create(10, "v10"), SMF_OK);
  ASSERT_NE(e.hw_vlan(10), nullptr);
  peers::Recorder stranger(e.b.k, "stranger");
  // Just the signal number, without the rest of the notice.
  stranger.send(e.vlan, std::vector<uint8_t>(notice.begin(), notice.begin() + 4));
  EXPECT_FALSE(stranger.wait_for(kSpaPreShutdownReply, 500).has_value());
  EXPECT_NE(e.hw_vlan(10), nullptr);
}

TEST(VlanProcess, ShutdownRemovesTheVlansFromTheHardwareAndEndsTheProcess) {
  VlanBoard e;
  ASSERT_EQ(e.create(10, "v10"), SMF_OK);
  ASSERT_NE(e.hw_vlan(10), nullptr);
  // From any process but the application manager it is ignored.
  peers::Recorder other(e.b.k, "other");
  std::vector<uint8_t> shutdown(12, 0);
  ose::wire::put32(shutdown.data(), 0, vlan::kAppShutdown);
  other.send(e.vlan, shutdown);
  EXPECT_FALSE(other.wait_for(vlan::kAppShutdownAck, 500).has_value());
  EXPECT_NE(e.hw_vlan(10), nullptr);
  // The same VLAN that outlived the stranger's request is now removed, so the sender makes the
  // difference.
  e.b.am.shutdown(e.vlan);
  auto reply = e.b.am.wait_for(peers::am::kShutdownReply);
  ASSERT_TRUE(reply.has_value());
  e.b.k.run_for(500);
  EXPECT_EQ(e.hw_vlan(10), nullptr);
}

}  // namespace
