// The module-wide limit of VLAN interfaces, reached with real members.
#include <gtest/gtest.h>

#include "layer/layer_if.h"
#include "vlan_board.h"

namespace {

using vlantest::VlanBoard;

// Fills 128 VLANs with 44 members each, all added inside the process, and reads the module's count
// and room there too. After 127 VLANs 5588 interfaces exist and there must still be room; the last
// 44 bring the count to exactly kMaxVlanIfs, and the room is gone.
TEST(VlanScale, The5632ndInterfaceFillsTheModuleAndTheNextFindsNoRoom) {
  VlanBoard e;
  constexpr uint16_t kVlans = 128;
  constexpr uint32_t kPorts = 44;  // 128 x 44 = 5632
  for (uint16_t id = 1; id <= kVlans; ++id) ASSERT_EQ(e.create(id, ("v" + std::to_string(id)).c_str()), SMF_OK);
  uint32_t count = 0;
  bool room = false;
  for (uint16_t id = 1; id <= kVlans; ++id) {
    e.in_vlan([&](VlanMod& m) {
      Vlan* v = m.get_vlan(id);
      for (uint32_t port = 1; port <= kPorts; ++port) v->vlan_addMember(e.port_index(port), false, nullptr, nullptr);
    });
    if (id == kVlans - 1) e.in_vlan([&](VlanMod&) { room = vlan::interfaceRoom(); });
  }
  EXPECT_TRUE(room);
  e.in_vlan([&](VlanMod&) {
    count = vlan::interfaceCount();
    room = vlan::interfaceRoom();
  });
  EXPECT_EQ(count, vlan::kMaxVlanIfs);
  EXPECT_FALSE(room);
}

}  // namespace
