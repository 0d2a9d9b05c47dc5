// A HAL-using layer with the board's simulated hardware: it finds the L2L3
// agent by its service name, and follows the agent's death and return.
#include <gtest/gtest.h>

#include "board.h"
#include "hal/halapi.h"
#include "peers/hal_agent.h"
#include "peers/name_server.h"

namespace {

struct HalLayer : Board {
  // A layer of the class for realm 4 with its replays ended.
  ose::PROCESS startLayer() {
    ose::PROCESS port = start("halport", 4);
    run_in(port, [](TestLayer& l) { l.tables.release(); });
    k.run();
    return port;
  }
  template <typename T>
  T in(ose::PROCESS pid, T (*f)(TestLayer&)) {
    T v{};
    run_in(pid, [&](TestLayer& l) { v = f(l); });
    return v;
  }
};

TEST_F(HalLayer, FindsTheL2L3AgentByItsServiceName) {
  peers::NameServer::start(k);
  ose::PROCESS port = startLayer();
  EXPECT_EQ(in<LayerState>(port, [](TestLayer& l) { return l.state; }), LS_UNINIT);
  peers::HalAgent hal(k, peers::boards::talvern());
  k.run();
  EXPECT_EQ(in<ose::PROCESS>(port, [](TestLayer& l) { return l.halPid; }), hal.pid("HALAGENT_L2L3"));
  EXPECT_EQ(in<LayerState>(port, [](TestLayer& l) { return l.state; }), LS_UP);
}

// The agent dies while the layer waits for a reply: the wait ends, the layer
// forgets the agent and is uninitialised; a new agent is programmed again.
TEST_F(HalLayer, AnAgentDyingDuringAWaitingRequestIsTheAgentsDeath) {
  peers::NameServer::start(k);
  peers::HalAgent hal(k, peers::boards::talvern());
  ose::PROCESS port = startLayer();
  k.run();
  ose::PROCESS first = hal.pid("HALAGENT_L2L3");
  EXPECT_EQ(in<ose::PROCESS>(port, [](TestLayer& l) { return l.halPid; }), first);
  EXPECT_EQ(in<uint32_t>(port, [](TestLayer& l) { return l.halInits; }), 1u);
  hal.die_on(hal::kBridgeAdd);
  int rc = -1;
  run_in(port, [&](TestLayer& l) {
    l.keepOnHalDeath = true;
    rc = l.l_halWait([](ose::PROCESS agent, ose::SIGSELECT diedSig, bool* died) {
      return halapi_bridge_add_req(0, 0x50040000, agent, diedSig, died);
    });
  });
  k.run();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(count(layer_evt_rxd_hal_detach), 1u);
  EXPECT_EQ(in<uint32_t>(port, [](TestLayer& l) { return l.halDeaths; }), 1u);
  EXPECT_EQ(in<ose::PROCESS>(port, [](TestLayer& l) { return l.halPid; }), 0u);
  EXPECT_EQ(in<LayerState>(port, [](TestLayer& l) { return l.state; }), LS_UNINIT);
  // Without an agent a waiting request fails at once.
  run_in(port, [&](TestLayer& l) {
    rc = l.l_halWait([](ose::PROCESS agent, ose::SIGSELECT diedSig, bool* died) {
      return halapi_bridge_add_req(0, 0x50040000, agent, diedSig, died);
    });
  });
  EXPECT_EQ(rc, 1);

  hal.restart("HALAGENT_L2L3");
  k.run();
  EXPECT_NE(hal.pid("HALAGENT_L2L3"), first);
  EXPECT_EQ(in<ose::PROCESS>(port, [](TestLayer& l) { return l.halPid; }), hal.pid("HALAGENT_L2L3"));
  EXPECT_EQ(in<uint32_t>(port, [](TestLayer& l) { return l.halInits; }), 2u);
  EXPECT_EQ(in<LayerState>(port, [](TestLayer& l) { return l.state; }), LS_UP);
  EXPECT_EQ(count(layer_evt_rxd_hal_detach), 1u);  // the consumed notice is not taken twice
  EXPECT_EQ(k.queue(port), std::vector<ose::SIGSELECT>{});
}

// The agent's death notice in the main loop is the same death: a layer that
// lives on forgets the agent until the next one registers.
TEST_F(HalLayer, ALayerThatLivesOnAfterTheAgentsDeathWaitsForTheNext) {
  peers::NameServer::start(k);
  peers::HalAgent hal(k, peers::boards::talvern());
  ose::PROCESS port = startLayer();
  run_in(port, [](TestLayer& l) { l.keepOnHalDeath = true; });
  hal.kill("HALAGENT_L2L3");
  k.run();
  EXPECT_EQ(in<uint32_t>(port, [](TestLayer& l) { return l.halDeaths; }), 1u);
  EXPECT_EQ(in<ose::PROCESS>(port, [](TestLayer& l) { return l.halPid; }), 0u);
  EXPECT_EQ(in<LayerState>(port, [](TestLayer& l) { return l.state; }), LS_UNINIT);
  hal.restart("HALAGENT_L2L3");
  k.run();
  EXPECT_EQ(in<ose::PROCESS>(port, [](TestLayer& l) { return l.halPid; }), hal.pid("HALAGENT_L2L3"));
  EXPECT_EQ(in<uint32_t>(port, [](TestLayer& l) { return l.halInits; }), 2u);
  EXPECT_EQ(in<LayerState>(port, [](TestLayer& l) { return l.state; }), LS_UP);
}

}  // namespace
