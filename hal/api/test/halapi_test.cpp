/*
 * Drives the request library on a simulated board, where a worker process makes the calls and an
 * agent peer records, answers or dies. Calls go through Hal::call, which runs them inside the
 * worker, so replies and death notices land in the worker's queue and can be examined there.
 * Expected signals are built byte by byte with expect() and compared whole. The tests cover the
 * wire layout, the ways a wait can end, the search for the agent, the local answers of simulation
 * mode and the effect of requests on the agent's tables. A test calls start() before its first
 * request, and k.run() where a sent signal must first be handled by its receiver.
 */
#include "hal/halapi.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "peers/hal_agent.h"
#include "peers/recorder.h"

using namespace ose;

namespace {

using Bytes = std::vector<uint8_t>;

// Fills a record with seed, seed + 1 and so on, wrapping at 256, so a shifted, shortened or
// swapped record shows up in a byte comparison. T needs a member array called bytes.
template <typename T>
T pattern(uint8_t seed) {
  T t{};
  for (size_t i = 0; i < sizeof t.bytes; ++i) t.bytes[i] = static_cast<uint8_t>(seed + i);
  return t;
}

// The common fixture. The agent is optional because some tests need a board without one; those
// must not touch it.
struct Hal : testmod::Board {
  std::optional<peers::HalAgent> agent;

  // Boots the module with that configuration file and an agent under `name`
  // (none when empty).
  void start(const std::string& cfg = "", const char* name = peers::HalAgent::kProcessName) {
    // The OTHER line is appended in each case, so even an empty cfg leaves one entry in the file.
    write(cfg + "OTHER \"1\"\n");
    // The agent is set up before the module boots.
    if (*name) agent.emplace(k, peers::boards::talvern(), name);
    boot();
  }
  // What the worker holds in its queue, taken by number.
  std::optional<Bytes> take(SIGSELECT no) {
    // Stays empty when no such signal is queued: the receive has a timeout of 0 and does not wait.
    // With several of the same number, each call takes the next one in queue order.
    std::optional<Bytes> out;
    run_in(worker, [&] {
      // The first element of a selection is the count of numbers that follow it.
      const SIGSELECT sel[] = {1, no};
      if (SIGNAL* s = receive_w_tmo(0, sel)) {
        // Copied out before the signal is freed, so the test can use the bytes outside the worker.
        out = Bytes(bytes(s), bytes(s) + sigsize(&s));
        free_buf(&s);
      }
    });
    return out;
  }
  // Runs f in the worker and passes its result on. The -1 remains if f does not reach its end, and
  // differs from the library's 0 and 1.
  int call(const std::function<int()>& f) {
    int rc = -1;
    run_in(worker, [&] { rc = f(); });
    return rc;
  }
};

// A field of an expected signal.
struct Field {
  // Offset from the start of the signal, with the number itself at 0.
  size_t off;
  int width;  // 1, 2, 4 or 0 for the bytes
  // Used for widths 1, 2 and 4 and cut to that width; a width of 0 takes the bytes below instead.
  uint32_t value;
  Bytes bytes = {};
};
// Builds a whole signal. What no field names is zero, so a comparison also catches bytes a request
// should have left alone. Fields are written in order, and a later one wins where two overlap.
Bytes expect(SIGSELECT no, uint32_t size, const std::vector<Field>& fields) {
  Bytes b(size, 0);
  wire::put32(b.data(), 0, no);
  for (const Field& f : fields) {
    if (f.width == 1) wire::put8(b.data(), f.off, static_cast<uint8_t>(f.value));
    if (f.width == 2) wire::put16(b.data(), f.off, static_cast<uint16_t>(f.value));
    if (f.width == 4) wire::put32(b.data(), f.off, f.value);
    // The block must fit between its offset and the signal's size; nothing here checks that.
    if (f.width == 0) std::copy(f.bytes.begin(), f.bytes.end(), b.begin() + static_cast<long>(f.off));
  }
  return b;
}
// The counterpart of pattern(): the record as bytes, ready for blk().
template <typename T>
Bytes raw(const T& t) {
  return Bytes(t.bytes, t.bytes + sizeof t.bytes);
}
// These helpers keep the tables short; u32(28, 7) stands for a 32-bit 7 at offset 28.
Field u8(size_t off, uint32_t v) { return {off, 1, v}; }
Field u16(size_t off, uint32_t v) { return {off, 2, v}; }
Field u32(size_t off, uint32_t v) { return {off, 4, v}; }
Field blk(size_t off, Bytes b) { return {off, 0, 0, std::move(b)}; }
// The value expected at offset 24 of requests that carry the fixed handle instead of one from the
// caller.
constexpr uint32_t K = 1234;

// Makes each call twice, once with the agent and once with process id 0. The first must deliver
// exactly the expected bytes, the second must return 1 and deliver nothing.
TEST_F(Hal, EveryRequestHasItsExactLayout) {
  start();
  PROCESS hal = agent->pid();
  // Starts true, so the check after the loop can fail if no waiting call clears it.
  bool died = true;
  const SIGSELECT D = 0xD0D;
  auto route = pattern<hal_route_entry_s>(0xA0);
  // The caller's byte 16 is set to 0xFF while the expected copy has 0 there, which shows that the
  // library clears it.
  route.bytes[16] = 0xFF;
  Bytes routeSent = raw(route);
  routeSent[16] = 0;
  auto prefix = pattern<hal_prefix_s>(0x10);
  auto arp = pattern<hal_arp_entry_s>(0x20);
  auto arpKey = pattern<hal_arp_key_s>(0x30);
  auto rule = pattern<hal_policy_rule_s>(0x40);
  auto config = pattern<hal_eth_if_config_s>(0x50);
  auto params = pattern<hal_tm_policer_params_s>(0x60);
  hal_l2am_mac_entry_s macs[2] = {pattern<hal_l2am_mac_entry_s>(0x70), pattern<hal_l2am_mac_entry_s>(0x90)};
  // Expected entries of halapi_umac_add_req: the caller's bytes with the word at 16 replaced by 1.
  // The removal and both mmac changes expect the raw entries instead.
  Bytes umac0 = raw(macs[0]), umac1 = raw(macs[1]);
  wire::put32(umac0.data(), 16, 1);
  wire::put32(umac1.data(), 16, 1);
  // Agents answer the waiting requests; the query's reply needs the route it asks for.
  agent->state().routes[{7, 0xC0A80001, 32}] = {};

  // A call and the signal it must produce. The calls capture hal by reference, which lets the loop
  // switch the agent off for all of them with one assignment.
  struct Case {
    const char* name;
    std::function<int()> call;
    Bytes bytes;
  };
  // Numbers and offsets are written out instead of taken from the library's constants, so a
  // changed constant fails here. The cases share one agent and its state, so order counts: entries
  // that a waiting request removes, such as those of umac and bridge, are added by an earlier
  // case.
  const std::vector<Case> cases = {
      {"vipr_add_if", [&] { return halapi_vipr_add_if(7, 0x1010000, 1, 1500, 0, 0x2020000, hal); },
       expect(0x1140, 56, {u32(24, 0x2020000), u32(28, 7), u32(32, 0x1010000), u32(36, 1), u32(40, 1500), u8(44, 0),
                           u32(48, 0x2020000)})},
      {"vipr_rm_if", [&] { return halapi_vipr_rm_if(7, 0x1010000, hal); },
       expect(0x1142, 36, {u32(24, K), u32(28, 7), u32(32, 0x1010000)})},
      {"vipr_add_fwd", [&] { return halapi_vipr_add_fwd(7, &route, hal, 0x55, D, &died); },
       expect(0x1144, 56, {u32(24, 0x55), u32(28, 7), u16(32, 1), blk(36, routeSent)})},
      {"vipr_rm_fwd", [&] { return halapi_vipr_rm_fwd(7, &prefix, hal, 0x56, D, &died); },
       expect(0x1146, 44, {u32(24, 0x56), u32(28, 7), u16(32, 1), blk(36, raw(prefix))})},
      {"vipr_query_fwd", [&] { return halapi_vipr_query_fwd(7, 0xC0A80001, 32, nullptr, 7, hal, D, &died); },
       expect(0x1148, 80, {u32(24, K), u32(28, 7), u8(32, 1), u32(36, 0xC0A80001), u16(40, 32)})},
      {"vipr_add_arp", [&] { return halapi_vipr_add_arp(7, &arp, hal, D, &died); },
       expect(0x114A, 52, {u32(24, K), u32(28, 7), u16(32, 1), blk(36, raw(arp))})},
      {"vipr_rm_arp", [&] { return halapi_vipr_rm_arp(7, &arpKey, hal, D, &died); },
       expect(0x114C, 44, {u32(24, K), u32(28, 7), u16(32, 1), blk(36, raw(arpKey))})},
      {"vipr_get_ip_global_stats", [&] { return halapi_vipr_get_ip_global_stats(7, 0, 0x99, hal); },
       expect(0x1150, 264, {u32(24, 0x99), u32(28, 7), u8(32, 0)})},
      {"vipr_get_intf_stats", [&] { return halapi_vipr_get_intf_stats(0x3030001, 2, 0x98, hal); },
       expect(0x1152, 120, {u32(24, 0x98), u32(28, 0x3030001), u8(32, 2)})},
      {"vipr_add_realm", [&] { return halapi_vipr_add_realm(0xA, 0xB, 0xC, 0xD, hal); },
       expect(0x1154, 48, {u32(24, K), u32(28, 0xB), u8(32, 0xA), u32(36, 0xC), u8(40, 1), u32(44, 0xD)})},
      {"vipr_rm_realm", [&] { return halapi_vipr_rm_realm(0xA, hal); }, expect(0x1156, 32, {u32(24, K), u32(28, 0xA)})},
      {"vrid_update_state", [&] { return halapi_vrid_update_state(7, 0x1010000, 9, 1, hal, D, &died); },
       expect(0x1158, 40, {u32(24, K), u32(28, 7), u32(32, 0x1010000), u8(36, 1), u8(37, 9)})},
      {"vipr_send_credit", [&] { return halapi_vipr_send_credit(7, 20, hal); },
       expect(0x115D, 36, {u32(24, K), u32(28, 7), u32(32, 20)})},
      {"policy_add_rule", [&] { return halapi_policy_add_rule(3, 7, &rule, hal, 0x77, 4, 0x12345678); },
       expect(0x12E0, 116,
              {u32(24, 0x77), u8(28, 3), u32(32, 7), blk(36, raw(rule)), u8(100, 1), u8(101, 4), u32(104, 0x12345678)})},
      {"policy_rm_rule", [&] { return halapi_policy_rm_rule(3, 7, hal, 0x78, 2); },
       expect(0x12E2, 48, {u32(24, 0x78), u8(28, 3), u32(32, 7), u8(36, 2)})},
      {"policy_manage_download", [&] { return halapi_policy_manage_download(5, 9, 1, hal, 0); },
       expect(0x12E4, 40, {u32(24, 0), u32(28, 9), u8(32, 1)})},
      {"policy_get_stats", [&] { return halapi_policy_get_stats(hal); }, expect(0x12E8, 112, {u32(24, K)})},
      {"policy_set_sub_limits", [&] { return halapi_policy_set_sub_limits(0xAB, 0xCDEF, hal, D, &died); },
       expect(0x12EC, 32, {u32(24, K), u8(28, 0xAB), u16(30, 0xCDEF)})},
      {"eth_query", [&] { return halapi_eth_query(hal); }, expect(0x1180, 44, {})},
      {"eth_reg", [&] { return halapi_eth_reg(3, 0x4030000, hal); },
       expect(0x1182, 36, {u32(24, 0x4030000), u32(28, 3), u32(32, 0x4030000)})},
      {"eth_configure", [&] { return halapi_eth_configure(0x4030000, &config, hal); },
       expect(0x1186, 80, {u32(24, 0x4030000), u32(28, 0x4030000), blk(32, raw(config))})},
      {"eth_enable", [&] { return halapi_eth_enable(0x4030000, hal); },
       expect(0x1188, 32, {u32(24, 0x4030000), u32(28, 0x4030000)})},
      {"eth_disable", [&] { return halapi_eth_disable(0x4030000, hal); },
       expect(0x118A, 32, {u32(24, 0x4030000), u32(28, 0x4030000)})},
      {"eth_query_rx_stats", [&] { return halapi_eth_query_rx_stats(0x4030000, hal, 0x41); },
       expect(0x118C, 116, {u32(24, 0x41), u32(28, 0x4030000)})},
      {"eth_query_tx_stats", [&] { return halapi_eth_query_tx_stats(0x4030000, hal, 0x42); },
       expect(0x118E, 128, {u32(24, 0x42), u32(28, 0x4030000)})},
      {"eth_query_portState", [&] { return halapi_eth_query_portState(0x4030000, hal, 0x43); },
       expect(0x1192, 48, {u32(24, 0x43), u32(28, 0x4030000)})},
      {"eth_dereg", [&] { return halapi_eth_dereg(0x4030000, hal); },
       expect(0x1184, 32, {u32(24, 0x4030000), u32(28, 0x4030000)})},
      {"lag_add", [&] { return halapi_lag_add(0x5010000, hal); }, expect(0x1240, 32, {u32(28, 0x5010000)})},
      {"lag_ena", [&] { return halapi_lag_ena(0x5010000, hal); }, expect(0x1244, 32, {u32(28, 0x5010000)})},
      {"lag_add_if", [&] { return halapi_lag_add_if(0x5010000, 0x4030000, 300, 1, hal); },
       expect(0x1248, 44, {u32(28, 0x5010000), u16(32, 1), u32(36, 0x4030000), u16(40, 300), u8(42, 1)})},
      {"lag_rm_if", [&] { return halapi_lag_rm_if(0x5010000, 0x4030000, hal); },
       expect(0x124A, 44, {u32(28, 0x5010000), u16(32, 1), u32(36, 0x4030000)})},
      {"lag_dis", [&] { return halapi_lag_dis(0x5010000, hal); }, expect(0x1246, 32, {u32(28, 0x5010000)})},
      {"lag_rm", [&] { return halapi_lag_rm(0x5010000, hal); }, expect(0x1242, 32, {u32(28, 0x5010000)})},
      {"tm_policer_add", [&] { return halapi_tm_policer_add(2, 0x4030000, params, hal); },
       expect(0x1264, 56, {u32(24, 0x4030000), u8(28, 2), u32(32, 0x4030000), blk(36, raw(params))})},
      {"tm_policer_rm", [&] { return halapi_tm_policer_rm(2, 0x4030000, hal); },
       expect(0x1266, 36, {u32(24, 0x4030000), u8(28, 2), u32(32, 0x4030000)})},
      {"tm_policer_stats", [&] { return halapi_tm_policer_stats(2, 0x4030000, 0, hal, 0x44); },
       expect(0x126A, 104, {u32(24, 0x44), u8(32, 2), u32(36, 0x4030000), u8(40, 0)})},
      {"vlan_add_req", [&] { return halapi_vlan_add_req(3, 7, 0x6010000, 100, 0x11, 0x22, hal); },
       expect(0x1160, 48,
              {u32(24, 0x6010000), u8(28, 3), u32(32, 7), u32(36, 0x6010000), u32(40, 100), u8(44, 0x11), u8(45, 0x22)})},
      {"vlan_add_if_req", [&] { return halapi_vlan_add_if_req(0x6010000, 0x4030000, 0x6010001, 1, 0, hal); },
       expect(0x1164, 44, {u32(24, 0x6010000), u32(28, 0x6010000), u32(32, 0x4030000), u32(36, 0x6010001), u8(40, 1)})},
      {"vlan_set_if_req blocking", [&] { return halapi_vlan_set_if_req(0x6010000, 0x4030000, 0, 0, hal); },
       expect(0x1168, 40, {u32(24, 0x6010000), u32(28, 0x6010000), u32(32, 0x4030000), u8(36, 0), u8(37, 0)})},
      {"vlan_set_if_req forwarding", [&] { return halapi_vlan_set_if_req(0x6010000, 0x4030000, 1, 1, hal); },
       expect(0x1168, 40, {u32(24, 0x6010000), u32(28, 0x6010000), u32(32, 0x4030000), u8(36, 1), u8(37, 1)})},
      {"vlan_query_if", [&] { return halapi_vlan_query_if(1, 1, 0x6010000, 0x6010001, 0x45, hal); },
       expect(0x116A, 80, {u32(24, 0x45), u8(28, 1), u8(29, 1), u32(32, 0x6010000), u32(36, 0x6010001)})},
      {"vlan_rm_if_req", [&] { return halapi_vlan_rm_if_req(0x6010000, 0x4030000, hal); },
       expect(0x1166, 36, {u32(24, 0x6010000), u32(28, 0x6010000), u32(32, 0x4030000)})},
      {"vlan_rm_req", [&] { return halapi_vlan_rm_req(0x6010000, hal); },
       expect(0x1162, 32, {u32(24, 0x6010000), u32(28, 0x6010000)})},
      {"umac_add_req", [&] { return halapi_umac_add_req(7, 2, macs, hal, D, &died); },
       expect(0x12A0, 92, {u32(24, K), u16(28, 2), blk(32, umac0), blk(52, umac1)})},
      {"umac_remove_req", [&] { return halapi_umac_remove_req(7, 1, macs, hal, D, &died); },
       expect(0x12A2, 72, {u32(24, K), u16(28, 1), blk(32, raw(macs[0]))})},
      {"mmac_add_req", [&] { return halapi_mmac_add_req(7, 2, macs, hal, D, &died); },
       expect(0x12A8, 92, {u32(24, K), u16(28, 2), blk(32, raw(macs[0])), blk(52, raw(macs[1]))})},
      {"mmac_remove_req", [&] { return halapi_mmac_remove_req(7, 1, macs + 1, hal, D, &died); },
       expect(0x12AA, 72, {u32(24, K), u16(28, 1), blk(32, raw(macs[1]))})},
      {"umac_query_req", [&] { return halapi_umac_query_req(7, 0, 1, macs, 0x46, hal, 0x6010000); },
       expect(0x12A4, 56, {u32(24, 0x46), u8(28, 0), u8(29, 1), blk(32, raw(macs[0])), u32(52, 0x6010000)})},
      {"mmac_query_req", [&] { return halapi_mmac_query_req(7, 0, 0, macs + 1, 0x47, hal, 0x6010000); },
       expect(0x12AC, 56, {u32(24, 0x47), u8(28, 0), u8(29, 0), blk(32, raw(macs[1])), u32(52, 0x6010000)})},
      {"umac_purge_req", [&] { return halapi_umac_purge_req(100, 0, hal, D, &died); },
       expect(0x12A6, 36, {u32(24, K), u32(28, 100), u32(32, 0)})},
      {"bridge_add_req", [&] { return halapi_bridge_add_req(7, 0x7010000, hal, D, &died); },
       expect(0x12AE, 32, {u32(24, K), u32(28, 0x7010000)})},
      {"bridge_remove_req", [&] { return halapi_bridge_remove_req(7, 0x7010000, hal, D, &died); },
       expect(0x12B0, 32, {u32(24, K), u32(28, 0x7010000)})},
      {"l2am_send_credit", [&] { return halapi_l2am_send_credit(20, hal); },
       expect(0x12BD, 32, {u32(24, K), u32(28, 20)})},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, as the checks in the loop have the same line for
    // all cases.
    SCOPED_TRACE(c.name);
    size_t before = agent->requests().size();
    EXPECT_EQ(call(c.call), 0);
    // Requests that do not wait have merely been queued when the call returns; this lets the agent
    // receive them.
    k.run();
    // An assertion that stops the test, since back() would otherwise show the signal of an earlier
    // case.
    ASSERT_EQ(agent->requests().size(), before + 1);
    EXPECT_EQ(agent->requests().back().bytes, c.bytes);
    EXPECT_EQ(agent->requests().back().sender, worker);
    // Without an agent nothing is sent.
    hal = 0;
    // The waiting requests are included: with process id 0 they return 1 instead of waiting for a
    // reply that cannot come.
    EXPECT_EQ(call(c.call), 1);
    // Restored for the next case, which uses the same variable.
    hal = agent->pid();
    EXPECT_EQ(agent->requests().size(), before + 1);
  }
  EXPECT_FALSE(died);
  // The prepared packet goes unchanged; without an agent the caller keeps it.
  Bytes packet;
  // The signal is allocated within the call, so the worker is the process that owns and sends it.
  EXPECT_EQ(call([&] {
              SIGNAL* p = alloc(40, 0x2222);
              wire::put32(p, 20, 0xFEEDF00D);
              // Saved beforehand, because the pointer is gone after a successful send.
              packet.assign(bytes(p), bytes(p) + 40);
              // The refused send comes first and must leave p intact, for the second call sends
              // the very same signal.
              EXPECT_EQ(halapi_vipr_send_packet(&p, 0), 1);
              EXPECT_NE(p, nullptr);
              int rc = halapi_vipr_send_packet(&p, hal);
              EXPECT_EQ(p, nullptr);
              return rc;
            }),
            0);
  k.run();
  EXPECT_EQ(agent->requests().back().bytes, packet);
  // Bad records are refused before anything is allocated.
  EXPECT_EQ(call([&] { return halapi_eth_configure(1, nullptr, hal); }), 1);
  // One entry is announced but none given, which mac_entries refuses before it builds a request.
  EXPECT_EQ(call([&] { return halapi_umac_add_req(7, 1, nullptr, hal, D, &died); }), 1);
  // The packet is still the last signal on record, so neither refused call reached the agent.
  EXPECT_EQ(agent->requests().back().bytes, packet);
}

// Takes a wait through its endings in turn: a good reply, a reply with a failure status, a reply
// handed to the caller and the agent's death.
TEST_F(Hal, AWaitingRequestEndsOnItsReplyOrTheAgentsEnd) {
  start();
  const PROCESS hal = agent->pid();
  peers::HalRule rule;
  rule.vRouter = 7;
  rule.counters[0] = 11;
  rule.counters[1] = 22;
  agent->state().rules.add(42, rule);
  // An unrelated signal waits in the caller's queue throughout.
  SIGNAL* other = alloc(8, 0x3333);
  send(&other, worker);
  // Values other than the agent's 11 and 22, so the checks below show that both were written.
  uint32_t counters[2] = {1, 2};
  bool died = true;
  EXPECT_EQ(call([&] { return halapi_policy_query_rule(42, 1, counters, hal, 0xD0D, &died); }), 0);
  EXPECT_EQ(counters[0], 11u);
  EXPECT_EQ(counters[1], 22u);
  EXPECT_FALSE(died);

  // A failed reply: 1, the counters untouched, the reply freed.
  size_t live = k.live_buffers();
  // From here the agent answers this query with status 5; the library reports it as a plain 1.
  agent->set_status(hal::kPolicyQueryRule, 5);
  counters[0] = counters[1] = 9;
  EXPECT_EQ(call([&] { return halapi_policy_query_rule(42, 1, counters, hal, 0xD0D, &died); }), 1);
  EXPECT_EQ(counters[0], 9u);
  // A failure status is not a death, so the two kinds of 1 can be told apart by died.
  EXPECT_FALSE(died);
  EXPECT_EQ(k.live_buffers(), live);

  // The query hands its reply over.
  agent->state().routes[{7, 0x0A000000, 8}][3] = 0x33;
  Bytes reply;
  EXPECT_EQ(call([&] {
              SIGNAL* r = nullptr;
              // Passing &r selects the waiting form. The result then belongs to this lambda, which
              // copies and frees it.
              int rc = halapi_vipr_query_fwd(7, 0x0A000000, 8, &r, 0, hal, 0xD0D, &died);
              if (r) {
                reply.assign(bytes(r), bytes(r) + sigsize(&r));
                free_buf(&r);
              }
              return rc;
            }),
            0);
  // Stops the test on a wrong size, as the lines below index into the reply.
  ASSERT_EQ(reply.size(), 80u);
  // A reply has the request's number plus one: 0x1148 becomes 0x1149.
  EXPECT_EQ(wire::get32(reply.data(), 0), 0x1149u);
  EXPECT_EQ(reply[peers::halw::kFwdFound], 1);
  // The marker 0x33 was put into byte 3 of the stored route, so it shows that this route was
  // returned.
  EXPECT_EQ(reply[peers::halw::kFwdEntry + 3], 0x33);

  // The agent dies while the caller waits: its death notice ends the wait.
  agent->die_on(hal::kUmacAdd);
  auto entry = pattern<hal_l2am_mac_entry_s>(1);
  EXPECT_EQ(call([&] {
              // Here the caller watches the agent itself, with its own notice 0xD0D, the number it
              // also passes as diedSig.
              SIGNAL* notice = alloc(20, 0xD0D);
              attach(&notice, hal);
              return halapi_umac_add_req(7, 1, &entry, hal, 0xD0D, &died);
            }),
            1);
  EXPECT_TRUE(died);
  EXPECT_FALSE(agent->alive());
  // The agent did receive the request before it died, so the 1 does not come from a refusal up
  // front.
  EXPECT_EQ(agent->requests().back().number, hal::kUmacAdd);
  // The wait consumed the caller's death notice, and the unrelated signal is where it was. The
  // library's own watch has left nothing behind.
  EXPECT_EQ(k.queue(worker), std::vector<SIGSELECT>{0x3333});
}

// The agent runs under one name, and halapi_init has to find it there. Then the test checks that
// repeated hunts do not add further death notices.
TEST_F(Hal, TheHuntFindsTheLastNameAndWatchesTheAgent) {
  start("", "halagent:255.2");
  // Starts at a value that is not the agent's, so the comparison shows that init wrote it.
  unsigned pid = 7;
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 0);
  EXPECT_EQ(pid, agent->pid());
  EXPECT_NE(ring.text().find("halapi_init: Expecting real HAL AGENT\n"), std::string::npos);
  // Found once per module: a second hunt in another process arms nothing more.
  EXPECT_EQ(call([] { return halapi_hunt_for_hal() ? 0 : 1; }), 0);
  unsigned one = 0;
  // This hunt tries the given name alone. It returns a truth value, which is turned round so that
  // 0 means success as in the other calls.
  EXPECT_EQ(call([&] { return halapi_name_hunt_for_hal("halagent:255.2", &one) ? 0 : 1; }), 0);
  EXPECT_EQ(one, agent->pid());
  // No process has this name, so the hunt fails and sets the output to 0, replacing the id of the
  // hunt before.
  EXPECT_EQ(call([&] { return halapi_name_hunt_for_hal("halagent", &one) ? 0 : 1; }), 1);
  EXPECT_EQ(one, 0u);

  kill_proc(agent->pid());
  k.run();
  // One notice in all, though init and two successful hunts came before it; a watch armed by each
  // of them would show up as more.
  EXPECT_EQ(k.queue(worker), std::vector<SIGSELECT>{hal::kAgentGone});
  auto gone = take(hal::kAgentGone);
  ASSERT_TRUE(gone);
  // Four bytes hold the signal number and nothing else.
  EXPECT_EQ(gone->size(), 4u);
}

// With neither an agent nor simulation, init returns 1 and sets the id to 0. The last check makes
// sure that simulation is off, as the failure depends on it.
TEST_F(Hal, WithoutAnAgentInitFails) {
  start("", "");
  unsigned pid = 7;
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 1);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(call([] { return halapi_test_fake(); }), 0);
}

// Runs without any agent and passes 0 as its process id. The VLAN and aggregation requests must
// still succeed and leave their replies in the worker's own queue.
TEST_F(Hal, FakeOutHalAnswersVlanAndAggregationRequestsLocally) {
  start("FAKE_OUT_HAL \"1\"\n", "");
  unsigned pid = 7;
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 0);
  // Success with an id of 0: in simulation mode a caller cannot read the id as a sign of failure.
  EXPECT_EQ(pid, 0u);
  EXPECT_NE(ring.text().find("halapi_init: Faking out HAL AGENT\n"), std::string::npos);
  EXPECT_EQ(call([] { return halapi_test_fake(); }), 1);

  struct Case {
    const char* name;
    std::function<int()> call;
    Bytes reply;
  };
  // Each reply has its request's size and a number one higher. Two fields given in the calls are
  // absent from the expected bytes and must be zero: the 0x22 at 45 of vlan_add_req and the member
  // index at 36 of vlan_add_if_req.
  const std::vector<Case> cases = {
      {"vlan_add_req", [] { return halapi_vlan_add_req(3, 7, 0x6010000, 100, 0x11, 0x22, 0); },
       expect(0x1161, 48, {u32(24, 0x6010000), u8(28, 3), u32(32, 7), u32(36, 0x6010000), u32(40, 100), u8(44, 0x11)})},
      {"vlan_add_if_req", [] { return halapi_vlan_add_if_req(0x6010000, 0x4030000, 0x6010001, 1, 0, 0); },
       expect(0x1165, 44, {u32(24, 0x6010000), u32(28, 0x6010000), u32(32, 0x4030000), u8(40, 1)})},
      {"vlan_set_if_req", [] { return halapi_vlan_set_if_req(0x6010000, 0x4030000, 1, 0, 0); },
       expect(0x1169, 40, {u32(24, 0x6010000), u32(28, 0x6010000), u32(32, 0x4030000), u8(36, 1)})},
      {"vlan_rm_if_req", [] { return halapi_vlan_rm_if_req(0x6010000, 0x4030000, 0); },
       expect(0x1167, 36, {u32(24, 0x6010000), u32(28, 0x6010000), u32(32, 0x4030000)})},
      {"vlan_rm_req", [] { return halapi_vlan_rm_req(0x6010000, 0); },
       expect(0x1163, 32, {u32(24, 0x6010000), u32(28, 0x6010000)})},
      {"lag_add_if", [] { return halapi_lag_add_if(0x5010000, 0x4030000, 300, 1, 0); },
       expect(0x1249, 44, {u32(28, 0x5010000), u16(32, 1), u32(36, 0x4030000), u16(40, 300), u8(42, 1)})},
      {"lag_rm_if", [] { return halapi_lag_rm_if(0x5010000, 0x4030000, 0); },
       expect(0x124B, 44, {u32(28, 0x5010000), u16(32, 1), u32(36, 0x4030000)})},
      {"lag_add", [] { return halapi_lag_add(0x5010000, 0); }, expect(0x1241, 32, {u32(28, 0x5010000)})},
      {"lag_ena", [] { return halapi_lag_ena(0x5010000, 0); }, expect(0x1245, 32, {u32(28, 0x5010000)})},
      {"lag_dis", [] { return halapi_lag_dis(0x5010000, 0); }, expect(0x1247, 32, {u32(28, 0x5010000)})},
      {"lag_rm", [] { return halapi_lag_rm(0x5010000, 0); }, expect(0x1243, 32, {u32(28, 0x5010000)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.call), 0);
    // The first word of the expected reply is its number, which is used here to pick it from the
    // queue.
    auto r = take(wire::get32(c.reply.data(), 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.reply);
  }
  // Requests of other families still need an agent.
  EXPECT_EQ(call([] { return halapi_vipr_add_if(7, 1, 1, 1500, 0, 2, 0); }), 1);
  // These families have no local answer, so an id of 0 is refused even though simulation is on.
  EXPECT_EQ(call([] { return halapi_eth_enable(1, 0); }), 1);

  // The query counts on: received, transmitted and discards rise each time;
  // frames over the MTU only for counter set 0.
  k.run_for(0x1234);
  // Counter set 1, so the MTU counter must stay still; the unregistering byte is 1 to show that
  // the reply clears it.
  EXPECT_EQ(call([] { return halapi_vlan_query_if(1, 1, 0x6010000, 0x6010001, 0x45, 0); }), 0);
  auto first = take(hal::HalVlanQueryIfSig);
  // The two comparisons for a rise need both low bytes of the tick count to be nonzero at the
  // second query. Keep that in mind when changing the times.
  k.run_for(0x0101);
  EXPECT_EQ(call([] { return halapi_vlan_query_if(1, 0, 0x6010000, 0x6010001, 0x45, 0); }), 0);
  auto second = take(hal::HalVlanQueryIfSig);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 80u);
  EXPECT_EQ((*first)[29], 0);  // the unregistering byte is not echoed
  // The query echoes the member index, unlike the reply to adding a member, where the same offset
  // is cleared.
  EXPECT_EQ(wire::get32(first->data(), 36), 0x6010001u);
  EXPECT_EQ(wire::get64(first->data(), hal::kVlanRxDiscards), 7u);
  // Discards grow by 7 per query, whatever the clock says: 7, then 14.
  EXPECT_EQ(wire::get64(second->data(), hal::kVlanRxDiscards), 14u);
  EXPECT_GT(wire::get64(second->data(), hal::kVlanTxFrames), wire::get64(first->data(), hal::kVlanTxFrames));
  EXPECT_GT(wire::get64(second->data(), hal::kVlanRxFrames), wire::get64(first->data(), hal::kVlanRxFrames));
  EXPECT_EQ(wire::get64(second->data(), hal::kVlanMtuExceeded), 0u);
  // The first query with counter set 0. Its 27 shows that the two before it added nothing to this
  // counter.
  EXPECT_EQ(call([] { return halapi_vlan_query_if(0, 0, 0x6010000, 0x6010001, 0x45, 0); }), 0);
  auto third = take(hal::HalVlanQueryIfSig);
  ASSERT_TRUE(third);
  EXPECT_EQ(wire::get64(third->data(), hal::kVlanMtuExceeded), 27u);
}

// The setting is kept in 8 bits, so 0x100 becomes 0 and simulation stays off. Init must then find
// the real agent.
TEST_F(Hal, FakeOutHalKeepsTheLowEightBits) {
  start("FAKE_OUT_HAL \"0x100\"\n");
  EXPECT_EQ(call([] { return halapi_test_fake(); }), 0);
  unsigned pid = 0;
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 0);
  EXPECT_EQ(pid, agent->pid());
  // With simulation off a VLAN request to id 0 is refused instead of answered locally.
  EXPECT_EQ(call([] { return halapi_vlan_rm_req(0x6010000, 0); }), 1);
}

}  // namespace

namespace {

// What the requests leave in the agent is what the board shows as its hardware.
TEST_F(Hal, RequestsProgramTheAgentsHardware) {
  // Sends a consistent set of requests, compares the agent's tables as text, then removes the
  // entries and compares again.
  start();
  PROCESS hal = agent->pid();
  bool died = false;
  // Seed 0 makes each byte equal to its index, so the port MAC 0a:0b:0c:0d:0e:0f in the output
  // below is made of bytes 10 to 15.
  auto config = pattern<hal_eth_if_config_s>(0);
  auto params = pattern<hal_tm_policer_params_s>(1);
  // Two redirect rules, of 10.1.1.1 and of 10.1.1.2: each is a rule of its own.
  hal_policy_rule_s rule{}, rule2{};
  wire::put32(rule.bytes, 4, 0xFFFFFFFF);
  wire::put32(rule.bytes, 8, 0x0A010101);
  wire::put32(rule.bytes, 12, 0x0A010101);
  // Shows up as priority 1 in the rule list, the word at 32 as action 3, and byte 53 as the upper
  // end of the protocol range 0-255.
  wire::put16(rule.bytes, 28, 1);
  wire::put32(rule.bytes, 32, 3);
  rule.bytes[53] = 255;
  // The second rule differs in its destination alone, so the agent must not merge the two.
  rule2 = rule;
  wire::put32(rule2.bytes, 8, 0x0A010102);
  wire::put32(rule2.bytes, 12, 0x0A010102);
  // The entry holds the MAC in its first six bytes, the VLAN id 100 at 8 and the value 0x0BAD at
  // 12.
  hal_l2am_mac_entry_s mac{};
  const uint8_t m[6] = {0, 0x1A, 0x5C, 1, 2, 3};
  memcpy(mac.bytes, m, 6);
  wire::put32(mac.bytes, 8, 100);
  wire::put16(mac.bytes, 12, 0x0BAD);
  hal_route_entry_s route{};
  wire::put32(route.bytes, 0, 0x0A000000);
  wire::put32(route.bytes, 4, 8);
  hal_arp_entry_s arp{};
  wire::put32(arp.bytes, 0, 0x0A000001);
  memcpy(arp.bytes + 8, m, 6);
  // The results are joined with a bitwise or, which does not stop at the first failure: each
  // request is issued, and the sum is 0 only if all return 0.
  EXPECT_EQ(call([&] {
              return halapi_eth_reg(peers::halw::kHandleBase + 3, 0x4030000, hal) | halapi_eth_configure(0x4030000, &config, hal) |
                     halapi_eth_enable(0x4030000, hal) | halapi_vlan_add_req(1, 7, 0x6010000, 100, 0, 0, hal) |
                     halapi_vlan_add_if_req(0x6010000, 0x4030000, 0x6010001, 1, 0, hal) |
                     halapi_vlan_set_if_req(0x6010000, 0x4030000, 1, 0, hal) |
                     halapi_umac_add_req(7, 1, &mac, hal, 0xD0D, &died) | halapi_bridge_add_req(7, 0x7010000, hal, 0xD0D, &died) |
                     halapi_vipr_add_realm(1, 7, 0x8000007, 120, hal) |
                     halapi_vipr_add_if(7, 0x6010000, 1, 1500, 0, 0x8010000, hal) |
                     halapi_vipr_add_fwd(7, &route, hal, 1, 0xD0D, &died) | halapi_vipr_add_arp(7, &arp, hal, 0xD0D, &died) |
                     halapi_lag_add(0x5010000, hal) | halapi_lag_add_if(0x5010000, 0x4030000, 2, 1, hal) |
                     halapi_tm_policer_add(2, 0x4030000, params, hal) |
                     halapi_policy_add_rule(1, 7, &rule, hal, 0, 0, 9) | halapi_policy_add_rule(1, 7, &rule2, hal, 0, 0, 9);
            }),
            0);
  // Many of these requests do not wait, so the agent has to run before its tables are read.
  k.run();
  // The block's mask 0x00010203 names duplex and the port MAC: those settings are applied.
  std::string port3 = agent->show("ports").substr(agent->show("ports").find("port 3 "));
  // Just the first line of port 3 is compared, cut at the line break.
  EXPECT_EQ(port3.substr(0, port3.find('\n')),
            "port 3 np=1 ifIndex=0x04030000 enabled link=down speed=- duplex=- config: autoNeg=off speed=10M "
            "duplex=full advSpeed=0 advDuplex=9 mode=normal jumbo=off brouter=0 vlan=0 mac=0a:0b:0c:0d:0e:0f counters: in=0/0 out=0/0 dropped in=0 out=0");
  EXPECT_EQ(agent->show("vlans"),
            "vlan 100 ifIndex=0x06010000 vSwitch=1 vRouter=7 options=0,0 members=1\n"
            "  member lower=0x04030000 port=3 down ifIndex=0x06010001 untagged learning in=0 out=0 discards=0 tooLong=0\n");
  EXPECT_EQ(agent->show("macs"), "umac 00:1a:5c:01:02:03 vlan=100 value=0x0bad\nbridge ifIndex=0x07010000\n");
  // The realm call's 1, 7 and 0x8000007 appear as vSwitch, vRouter and ifIndex. Its last argument,
  // 120, is not printed and is therefore read from the state below.
  EXPECT_EQ(agent->show("ip"),
            "realm vRouter=7 vSwitch=1 ifIndex=0x08000007\n"
            "ipif vRouter=7 lower=0x06010000 ifIndex=0x08010000 mode=1 mtu=1500\n");
  EXPECT_EQ(agent->state().realms.at(7).value, 120u);
  // Compares a prefix of the line, up to where the dump of the entry begins.
  EXPECT_EQ(agent->show("routes").substr(0, 30), "route vRouter=7 10.0.0.0/8 ent");
  EXPECT_EQ(agent->show("arp"), "arp vRouter=7 10.0.0.1 if=0x00000000 mac=00:1a:5c:01:02:03\n");
  // The group is listed as disabled because no halapi_lag_ena was sent. The 2 and 1 of the member
  // request appear as weight=2 and flood.
  EXPECT_EQ(agent->show("lags"), "lag ifIndex=0x05010000 disabled members=1\n  member ifIndex=0x04030000 port=3 down weight=2 flood\n");
  EXPECT_EQ(agent->show("policers").substr(0, 38), "policer 2 ifIndex=0x04030000 parameter");
  // The agent numbers the rules 1 and 2; the removals below use these numbers as rule handles.
  EXPECT_EQ(agent->show("rules"),
            "rule 1 vRouter=7 vSwitch=1 src=0.0.0.0-255.255.255.255 dst=10.1.1.1-10.1.1.1 proto=0-255 priority=1 "
            "action=3 option=0 value=9\n"
            "rule 2 vRouter=7 vSwitch=1 src=0.0.0.0-255.255.255.255 dst=10.1.1.2-10.1.1.2 proto=0-255 priority=1 "
            "action=3 option=0 value=9\n");
  // A removal names one rule by its handle; the other stays.
  EXPECT_EQ(call([&] { return halapi_policy_rm_rule(1, 2, hal, 0, 0); }), 0);
  k.run();
  // Rule 1 must survive although it differs from the removed one by a single address.
  EXPECT_EQ(agent->show("rules").substr(0, 7), "rule 1 ");
  EXPECT_EQ(agent->show("rules").find("rule 2"), std::string::npos);

  // Removing undoes it; the port list stays.
  EXPECT_EQ(call([&] {
              return halapi_vlan_rm_if_req(0x6010000, 0x4030000, hal) | halapi_vlan_rm_req(0x6010000, hal) |
                     halapi_umac_remove_req(7, 1, &mac, hal, 0xD0D, &died) |
                     halapi_bridge_remove_req(7, 0x7010000, hal, 0xD0D, &died) | halapi_vipr_rm_if(7, 0x6010000, hal) |
                     halapi_vipr_rm_realm(7, hal) | halapi_lag_rm_if(0x5010000, 0x4030000, hal) | halapi_lag_rm(0x5010000, hal) |
                     halapi_tm_policer_rm(2, 0x4030000, hal) | halapi_policy_rm_rule(1, 1, hal, 0, 0) |
                     halapi_eth_dereg(0x4030000, hal);
            }),
            0);
  k.run();
  // Routes and ARP entries are missing from this list because the block above does not remove
  // them.
  for (const char* what : {"vlans", "macs", "ip", "lags", "policers", "rules"}) EXPECT_EQ(agent->show(what), "none\n") << what;
  // Deregistering takes the interface index from the port but leaves the port itself in the list
  // of 44.
  EXPECT_EQ(agent->state().ports.size(), 44u);
  EXPECT_EQ(agent->state().port_of(0x4030000), nullptr);
  // A member for a VLAN the hardware does not hold fails in the reply.
  EXPECT_EQ(call([&] { return halapi_vlan_add_if_req(0x6020000, 0x4030000, 0x6020001, 0, 0, hal); }), 0);
  // Replies are taken in queue order, so this one has to go before the failing request's reply can
  // be reached.
  ASSERT_TRUE(take(hal::kVlanAddIf + 1));  // the earlier member's
  auto r = take(hal::kVlanAddIf + 1);
  ASSERT_TRUE(r);
  // The call itself returned 0, as it merely sent the request; the refusal is found in the reply's
  // status.
  EXPECT_EQ((*r)[hal::kStatus], 1);
}

}  // namespace

namespace {

// A reply too short for the outputs it should carry fails instead of being
// read past its end; one too short to carry the request's tag is not its
// answer and stays for the caller's loop.
TEST_F(Hal, AShortReplyIsAFailure) {
  start();
  peers::Recorder silent(k, "silentHal");  // takes the request and never answers
  uint32_t counters[2] = {5, 6};
  bool died = true;
  // Handle, rule id and the zero flag match the query made below, so the tag fits. At 40 bytes,
  // however, the reply ends before the counters at 40 and 44, and the query asks for 48.
  Bytes tagged = expect(hal::kPolicyQueryRule + 1, 40, {u32(24, K), u32(28, 42)});
  // Queued before the request is made. It is accepted as the answer because it comes from the
  // process the query addresses, which will not send one of its own.
  silent.send(worker, tagged);
  k.run();
  EXPECT_EQ(call([&] { return halapi_policy_query_rule(42, 0, counters, silent.pid(), 0xD0D, &died); }), 1);
  EXPECT_EQ(counters[0], 5u);
  // The short reply ends the wait as a failure, not as a death.
  EXPECT_FALSE(died);
  // Eight bytes cannot reach the handle at 24, so this is no answer to any tagged request. The
  // full reply behind it must be found nevertheless.
  silent.send(worker, expect(hal::kBridgeAdd + 1, 8, {}));
  silent.send(worker, expect(hal::kBridgeAdd + 1, 32, {u32(24, K), u32(28, 1)}));
  k.run();
  // Succeeds on the 32-byte reply, whose handle and interface index 1 match the request.
  EXPECT_EQ(call([&] { return halapi_bridge_add_req(7, 1, silent.pid(), 0xD0D, &died); }), 0);
  EXPECT_EQ(k.queue(worker), std::vector<SIGSELECT>{hal::kBridgeAdd + 1});
  auto left = take(hal::kBridgeAdd + 1);
  ASSERT_TRUE(left);
  // The size tells which of the two signals with the same number was left: the 8-byte one.
  EXPECT_EQ(left->size(), 8u);
}

// A waiting request takes its own reply from its own agent: an earlier
// request's reply still queued, and replies or death notices forged by
// another process, stay for the caller's loop.
TEST_F(Hal, AWaitingRequestTakesOnlyItsOwnReplyFromItsAgent) {
  start();
  const PROCESS hal = agent->pid();
  // Distinct markers in the two routes show later which of them a reply describes.
  agent->state().routes[{7, 0x0A000001, 32}][3] = 0xAA;
  agent->state().routes[{7, 0x0B000002, 32}][3] = 0xBB;
  peers::Recorder forger(k, "forger");
  // Right number and right tag for the second query, but the wrong sender. Its entry is zero, so
  // it could not be mistaken for the agent's reply with 0xBB.
  forger.send(worker, expect(hal::kViprQueryFwd + 1, 80, {u32(24, K), u32(28, 7), u32(36, 0x0B000002), u16(40, 32)}));
  // Carries the number the caller gives as diedSig and names the agent at 16, yet it comes from
  // the forger and must not end the wait.
  forger.send(worker, expect(0xD0D, 20, {u32(16, hal)}));
  k.run();
  bool died = true;
  Bytes reply;
  EXPECT_EQ(call([&] {
              // Called without a reply pointer, it does not wait. The agent's answer therefore
              // arrives in the queue later and is the stale one that the next query must pass
              // over.
              EXPECT_EQ(halapi_vipr_query_fwd(7, 0x0A000001, 32, nullptr, 0, hal, 0xD0D, &died), 0);
              SIGNAL* r = nullptr;
              int rc = halapi_vipr_query_fwd(7, 0x0B000002, 32, &r, 0, hal, 0xD0D, &died);
              if (r) {
                reply.assign(bytes(r), bytes(r) + sigsize(&r));
                free_buf(&r);
              }
              return rc;
            }),
            0);
  EXPECT_FALSE(died);
  ASSERT_EQ(reply.size(), 80u);
  // The address is part of the tag; the stale reply has 0x0A000001 here.
  EXPECT_EQ(wire::get32(reply.data(), 36), 0x0B000002u);
  EXPECT_EQ(reply[peers::halw::kFwdEntry + 3], 0xBB);
  // The forged signals have kept their places. The stale reply was set aside during the wait and
  // returned to the queue, which puts it last.
  EXPECT_EQ(k.queue(worker), (std::vector<SIGSELECT>{hal::kViprQueryFwd + 1, 0xD0D, hal::kViprQueryFwd + 1}));
  // The earlier request's reply, from the agent, is last.
  run_in(worker, [&] {
    const SIGSELECT sel[] = {1, hal::kViprQueryFwd + 1};
    // Same number twice, so the first receive gets the forged signal and the second the stale one.
    SIGNAL* forged = receive_w_tmo(0, sel);
    SIGNAL* stale = receive_w_tmo(0, sel);
    ASSERT_TRUE(forged && stale);
    // The sender is what separates the two kinds: a forged reply can copy the bytes, but not the
    // process it came from.
    EXPECT_EQ(sender(&forged), forger.pid());
    EXPECT_EQ(sender(&stale), hal);
    EXPECT_EQ(wire::get32(stale, 36), 0x0A000001u);
    free_buf(&forged);
    free_buf(&stale);
  });
}

// The library watches the agent during a wait: an agent that dies unwatched,
// or is gone already, ends the wait as its death; the module forgets it.
TEST_F(Hal, AWaitingRequestEndsWhenTheAgentDiesUnwatched) {
  start();
  unsigned pid = 0;
  // Init makes the module find the agent and set its own watch on it, which accounts for the one
  // notice expected in the queue below.
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 0);
  ASSERT_EQ(pid, agent->pid());
  // Drops such a notice should one be queued, so the later check counts those from this point on;
  // the result does not matter.
  take(hal::kAgentGone);
  agent->die_on(hal::kBridgeAdd);
  bool died = false;
  // Nobody has attached to the agent with 0xD0D here, so the end of the wait must come from the
  // library's own watch.
  EXPECT_EQ(call([&] { return halapi_bridge_add_req(7, 1, pid, 0xD0D, &died); }), 1);
  EXPECT_TRUE(died);
  // Reset, so that the next call has to report the death itself.
  died = false;
  // The agent is already gone when this request starts. The wait must end at once instead of
  // hanging on a process that cannot answer.
  EXPECT_EQ(call([&] { return halapi_vrid_update_state(7, 1, 2, 1, pid, 0xD0D, &died); }), 1);
  EXPECT_TRUE(died);
  EXPECT_EQ(k.queue(worker), std::vector<SIGSELECT>{hal::kAgentGone});  // the module's own watch, nothing else
  // A new agent under the name is the one the module uses now.
  agent->restart(peers::HalAgent::kProcessName);
  unsigned again = 0;
  EXPECT_EQ(call([&] { return halapi_init(&again); }), 0);
  EXPECT_EQ(again, agent->pid());
  // A different id proves that init searched again and did not return the one it had remembered.
  EXPECT_NE(again, pid);
}

}  // namespace

namespace {

// Three agents run under different names, and the test follows which one init picks as they come
// and go.
TEST_F(Hal, TheHuntTakesTheFirstNameInItsOrder) {
  peers::HalAgent plain(k, peers::boards::talvern(), "halagent");
  peers::HalAgent np0(k, peers::boards::talvern(), "halagent:0.0");
  start("", "halagent:255.0");
  unsigned pid = 0;
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 0);
  // The agent named halagent:0.0 is preferred while all three run, though it was not the first to
  // be created.
  EXPECT_EQ(pid, np0.pid());
  // Once found, the module keeps its agent while it runs; when it has ended
  // the hunt starts again from the first name.
  unsigned first = pid;
  // Asking again gives the same agent, as the one in use is still alive.
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 0);
  EXPECT_EQ(pid, first);
  np0.kill("halagent:0.0");
  k.run();
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 0);
  // With halagent:0.0 gone, plain halagent is found although halagent:255.0 is running too, so it
  // stands earlier in the order.
  EXPECT_EQ(pid, plain.pid());
  np0.restart("halagent:0.0");
  EXPECT_EQ(call([&] { return halapi_init(&pid); }), 0);
  // The preferred name is back, but the module stays with the agent it has. A better name counts
  // only when a new search begins.
  EXPECT_EQ(pid, plain.pid());
}

}  // namespace
