// The Ethernet module and its front ports on the test board: registration
// with the port agents, the first configuration, an upper layer's link, the
// death and return of an agent, and the port's control signals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "embmgt/embmgt_events.h"
#include "eth/eth_port.h"
#include "layer/layer_if.h"
#include "ose/wire.h"
#include "testboard/board.h"

namespace {

using ose::wire::get32;
using tboard::Board;
using tboard::BoardLayer;

struct EthBoard {
  Board b;
  ose::PROCESS eth = 0;
  uint32_t slot = 0;

  explicit EthBoard(uint32_t type = 1) : b(type) {
    eth = b.start("eth");
    // The module's events reach the event manager once their formats are registered.
    b.k.run_for(3000);
    std::string name = b.k.name_of(eth);
    slot = static_cast<uint32_t>(std::stoul(name.substr(4)));
  }
  uint32_t index(uint32_t port) const { return (8u << 28) | (slot << 24) | (port << 16); }
  std::string name(uint32_t port) const { return "eth." + std::to_string(slot) + "." + std::to_string(port); }
  const peers::HalPort& hw(uint32_t port) { return b.hal.state().ports.at(port - 1); }
  size_t events(uint32_t id) {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == id;
    return n;
  }
  // Traps of one interface (its index the first argument).
  size_t traps(const EventRecord& rec, uint32_t ifIndex) {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events())
      n += e.u32(peers::evtmgr::kId) == rec.id && e.u32(peers::evtmgr::kArgs) == ifIndex;
    return n;
  }
  // Stacks a test IP layer of realm 2 on the port; its downlink.
  ose::PROCESS stackIp(uint32_t port, uint32_t* result = nullptr) {
    ose::PROCESS ip = b.start("tbip", 2);
    uint32_t r = 0;
    b.run_in(ip, [&](BoardLayer& l) { r = l.l_stack("ip.2", name(port).c_str(), false, false, nullptr, nullptr); });
    b.k.run_for(1000);
    if (result) *result = r;
    return ip;
  }
  struct Down {
    uint32_t connState = 0, remState = 0, speed = 0;
    uint8_t mac[6] = {}, mac3[6] = {};
  };
  Down downlink(ose::PROCESS ip) {
    Down d;
    b.run_in(ip, [&](BoardLayer& l) {
      for (auto& [id, lif] : l.downlinks) {
        d.connState = lif->lif_connState;
        d.remState = lif->lif_remState;
        d.speed = lif->lif_speed;
        memcpy(d.mac, lif->lif_mac, 6);
        memcpy(d.mac3, lif->lif_mac3, 6);
      }
    });
    return d;
  }
};

std::string mac_text(const uint8_t* m) {
  char t[20];
  snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

TEST(EthModule, RegistersEveryPortAndSendsItsFirstFullConfiguration) {
  EthBoard e;
  ASSERT_NE(e.eth, 0u);
  for (const peers::HalPort& p : e.b.hal.state().ports) {
    SCOPED_TRACE(p.number);
    EXPECT_EQ(p.ifIndex, e.index(p.number));
    ASSERT_TRUE(p.configured);
    EXPECT_EQ(get32(p.config.data(), ethcfg::kMask), ethcfg::kUserFields);
    EXPECT_EQ(get32(p.config.data(), ethcfg::kDefaultVlan), 0xFFFu);
    bool fast = p.number >= 5;
    EXPECT_EQ(p.config[ethcfg::kPhySpeed], fast ? 1 : 2);
    EXPECT_EQ(p.config[ethcfg::kPhyDuplex], fast ? 0 : 1);
    EXPECT_FALSE(p.enabled);  // no upper layer yet
  }
  // Each network processor's agent registered its own ports.
  EXPECT_EQ(e.b.hal.agent_of_port(25), "HALAGENT_PORT_NP:3");
  EXPECT_EQ(e.hw(25).owner, e.eth);
}

TEST(EthModule, AnUpperLayerGetsTheLinkTheAgentRaises) {
  EthBoard e;
  uint32_t result = 0;
  ose::PROCESS ip = e.stackIp(5, &result);
  EXPECT_EQ(result >> 16, 1u);
  EXPECT_EQ(e.downlink(ip).connState, LCS_CONNECTED);
  EXPECT_TRUE(e.hw(5).enabled);  // a user enables the port
  EXPECT_EQ(e.downlink(ip).remState, LS_DOWN);
  e.b.evm.clear();
  ASSERT_TRUE(e.b.hal.link_event(5, true, 1, 1));
  e.b.k.run_for(100);
  auto down = e.downlink(ip);
  EXPECT_EQ(down.remState, LS_UP);
  EXPECT_EQ(down.speed, 100u);
  // The port's MAC is the platform's plus one plus the port number; the router MAC the module's.
  EXPECT_EQ(mac_text(down.mac), "00:1a:5c:10:00:06");
  EXPECT_EQ(mac_text(down.mac3), "00:1a:5c:10:00:01");
  EXPECT_EQ(e.traps(rfc_trap_link_up, e.index(5)), 1u);
  EXPECT_EQ(e.events(eth_evt_link_up.id), 1u);
  // The same link again: nothing new.
  ASSERT_TRUE(e.b.hal.link_event(5, true, 1, 1));
  e.b.k.run_for(100);
  EXPECT_EQ(e.traps(rfc_trap_link_up, e.index(5)), 1u);
  EXPECT_EQ(e.events(eth_evt_link_up.id), 1u);
  ASSERT_TRUE(e.b.hal.link_event(5, false));
  e.b.k.run_for(100);
  EXPECT_EQ(e.downlink(ip).remState, LS_DOWN);
  EXPECT_EQ(e.traps(rfc_trap_link_down, e.index(5)), 1u);
  EXPECT_EQ(e.events(eth_evt_link_down.id), 1u);
}

}  // namespace
