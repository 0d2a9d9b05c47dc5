#include "peers/hal_agent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

TEST(HalAgentBoards, PortsAndNamesFollowTheBoardType) {
  struct Case {
    BoardRecord board;
    uint32_t ports;
    std::vector<uint32_t> np;  // of ports 1, 3, 5, 9 where they exist
    std::vector<std::string> names;
  };
  for (const Case& c : {
           Case{boards::talvern(), 44, {0, 1, 0, 0}, {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:2", "HALAGENT_PORT_NP:3"}},
           Case{boards::mirrox(), 12, {0, 0, 1, 2},
                {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:2", "HALAGENT_PORT_NP:3", "HALAGENT_PORT_NP:4"}},
           Case{boards::vorsk(), 18, {0, 0, 0, 0}, {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:3"}},
           Case{boards::quellan(), 4, {0, 0}, {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:1"}},
           Case{boards::simulated(), 21, {0, 0, 0, 0}, {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_SERVICE:0"}},
       }) {
    SCOPED_TRACE(c.board.platform_type);
    EXPECT_EQ(hal_board_ports(c.board.platform_type), c.ports);
    const uint32_t ports[] = {1, 3, 5, 9};
    for (size_t i = 0; i < c.np.size(); ++i) EXPECT_EQ(hal_port_np(c.board.platform_type, ports[i]), c.np[i]);
    EXPECT_EQ(hal_agent_names(c.board), c.names);
  }
  BoardRecord other = boards::talvern();
  other.platform_type = 99;
  EXPECT_EQ(hal_board_ports(99), 0u);
  EXPECT_EQ(hal_agent_names(other), (std::vector<std::string>{"HALAGENT_L2L3", "HALAGENT_POLICY"}));
}

// The layers find the agent through the name service under the card's suffix.
TEST(HalAgentBoards, TheAgentPublishesItsNames) {
  Kernel k{KernelConfig{.system_name = "rack_1", .echo_errors = false}};
  PROCESS server = NameServer::start(k);
  Recorder watcher(k, "watcher");
  for (const char* path : {"HALAGENT_L2L3-rack", "HALAGENT_PORT_NP:3-rack"}) {
    std::vector<uint8_t> sub(ns::kPath + strlen(path) + 4, 0);
    wire::put32(sub.data(), 0, ns::kSubscribe);
    memcpy(sub.data() + ns::kPath, path, strlen(path));
    watcher.send(server, sub);
  }
  HalAgent agent(k, boards::talvern());
  k.run();
  std::vector<std::string> added;
  for (const Reply& r : watcher.log())
    if (r.number == ns::kAdded) added.push_back(r.str(ns::kStrings + r.u32(ns::kNameOffset)));
  EXPECT_EQ(added, (std::vector<std::string>{"HALAGENT_L2L3-rack", "HALAGENT_PORT_NP:3-rack"}));
  EXPECT_TRUE(agent.alive());
  EXPECT_EQ(agent.state().ports.size(), 44u);
}

}  // namespace
