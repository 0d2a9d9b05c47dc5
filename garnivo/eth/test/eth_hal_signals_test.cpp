// The signals the Ethernet module takes from the port agents come from
// outside: each counts only from the process that may send it and only when
// it holds what is read of it. Forged senders and short signals change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eth_board.h"
#include "peers/recorder.h"

namespace {

using namespace ethtest;
using tboard::BoardLayer;

// Port 5 under an IP layer with its link up; a process of the test's own
// that forges signals.
struct ForgeBoard : EthBoard {
  ose::PROCESS ip = 0;
  peers::Recorder forger{b.k, "forger"};

  ForgeBoard() {
    ip = stackIp(5);
    EXPECT_TRUE(b.hal.link_event(5, true));
    b.k.run_for(100);
    EXPECT_EQ(portState(5), LS_UP);
  }
  ose::PROCESS agent() { return b.hal.pid(b.hal.agent_of_port(5)); }
  // A signal to the module as `from` sent it: `size` bytes, the words and
  // bytes filled from +4 as given; `room` bytes were written before it was
  // cut to `size` (what lies past the end stays in the buffer).
  void forge(ose::PROCESS from, ose::SIGSELECT no, uint32_t size, const std::function<void(ose::SIGNAL*)>& fill,
             uint32_t room = 0) {
    b.run_in(ip, [&](BoardLayer&) {
      ose::SIGNAL* s = ose::alloc(room ? room : size, no);
      memset(ose::bytes(s) + 4, 0, (room ? room : size) - 4);
      fill(s);
      if (room) ose::set_sigsize(&s, size);
      ose::send_w_s(&s, from, eth);
    });
    b.k.run_for(200);
  }
};

// Each case forges one signal and says what would have changed had it counted.
TEST(EthHalSignals, ForgedOrShortAgentSignalsChangeNothing) {
  using ose::wire::put32;
  using ose::wire::put8;
  struct Case {
    const char* what;
    std::function<void(ForgeBoard&)> forge;
    std::function<void(ForgeBoard&)> check;
  } cases[] = {
      {"a link report from another process",
       [](ForgeBoard& e) {
         e.forge(e.forger.pid(), 0x1196, 36, [&](ose::SIGNAL* s) {
           put32(s, 24, e.index(5));
           put8(s, 32, 0);
         });
       },
       [](ForgeBoard& e) { EXPECT_EQ(e.portState(5), LS_UP); }},
      {"a hunt answer from a process not registered as the agent",
       [](ForgeBoard& e) { e.forge(e.forger.pid(), ethhal::kHunt, 32, [](ose::SIGNAL* s) { put32(s, 28, 0); }); },
       [](ForgeBoard& e) { EXPECT_FALSE(e.forger.wait_for(0x1180, 0)); }},
      {"a transceiver change from another process",
       [](ForgeBoard& e) {
         e.forge(e.forger.pid(), ethhal::kMedia, 36, [&](ose::SIGNAL* s) {
           put32(s, 28, e.index(5));
           put8(s, 32, 1);
         });
       },
       [](ForgeBoard& e) { EXPECT_EQ(e.events(eth_evt_transceiver_insert.id), 0u); }},
      {"a transceiver change too short for its flag",
       [](ForgeBoard& e) {
         e.forge(
             e.agent(), ethhal::kMedia, 33,
             [&](ose::SIGNAL* s) {
               put32(s, 28, e.index(5));
               put8(s, 32, 1);
             },
             36);
       },
       [](ForgeBoard& e) { EXPECT_EQ(e.events(eth_evt_transceiver_insert.id), 0u); }},
      {"a register-again from another process",
       [](ForgeBoard& e) {
         e.forge(e.forger.pid(), ethhal::kRegAgain, 32, [](ose::SIGNAL* s) { put32(s, 28, peers::halw::kHandleBase + 5); });
       },
       [](ForgeBoard& e) {
         EXPECT_FALSE(e.forger.wait_for(0x1182, 0));
         EXPECT_EQ(e.portState(5), LS_UP);
       }},
      {"a register-again too short for its handle",
       [](ForgeBoard& e) {
         e.forge(
             e.agent(), ethhal::kRegAgain, 28, [](ose::SIGNAL* s) { put32(s, 28, peers::halw::kHandleBase + 5); }, 32);
       },
       [](ForgeBoard& e) { EXPECT_EQ(e.b.hal.count(0x1182), 22u * 2); }},
      {"an agent's death notice from the living agent",
       [](ForgeBoard& e) {
         ose::PROCESS agent = e.agent();
         e.forge(agent, ethlcm::kHalAttach, 12, [&](ose::SIGNAL* s) { put32(s, 8, agent); });
       },
       [](ForgeBoard& e) {
         EXPECT_EQ(e.portState(5), LS_UP);
         EXPECT_EQ(e.downlink(e.ip, 5).remState, LS_UP);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgeBoard e;
    e.b.evm.clear();
    c.forge(e);
    c.check(e);
    // The port still runs on its agent: a link change from it counts.
    ASSERT_TRUE(e.b.hal.link_event(5, false));
    e.b.k.run_for(100);
    EXPECT_EQ(e.portState(5), LS_DOWN);
  }
}

// A port list cut short of its count registers the ports it holds and no
// more, whatever lies past its end.
TEST(EthHalSignals, APortListCutShortRegistersOnlyWhatItHolds) {
  EthBoard e(1, [](tboard::Board& b) { b.hal.set_reply_size(0x1180, peers::halw::kPorts + 3 * peers::halw::kPortEntry); });
  size_t all = 0;
  for (const peers::HalPort& p : e.b.hal.state().ports) all += p.ifIndex != 0;
  EXPECT_EQ(all, 2u * 3);  // three of each agent's list
  EXPECT_NE(e.hw(5).ifIndex, 0u);  // 1, 2, then 5
  EXPECT_EQ(e.hw(6).ifIndex, 0u);
}

}  // namespace
