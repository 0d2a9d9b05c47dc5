// A port's statistics rows on the test board: read through the broker,
// answered from the simulated agent's counters when its replies come, in
// whichever order; failed and "try again" replies; and the policers that
// bandwidth and subscriber rows make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "eth/eth_port.h"
#include "ifTable_vext.h"
#include "ose/wire.h"
#include "peers/mgmt_app.h"
#include "testboard/board.h"

namespace {

using ose::wire::get32;
using peers::smfw::Entry;
using tboard::Board;
using tboard::BoardLayer;

constexpr uint32_t kPort = 5;  // a 10/100 port of network processor 0

std::vector<uint8_t> u32(uint32_t v) {
  std::vector<uint8_t> b(4);
  ose::wire::put32(b.data(), 0, v);
  return b;
}

struct StatsBoard {
  Board b{1};
  ose::PROCESS eth = 0, ip = 0;
  uint32_t slot = 0;
  peers::MgmtApp app{b.k, "tester"};

  StatsBoard() {
    // As the schema tells: one row per virtual switch on a port.
    b.broker.set_scope("portBandwidthResource", 1);
    eth = b.start("eth");
    b.k.run_for(3000);
    slot = static_cast<uint32_t>(std::stoul(b.k.name_of(eth).substr(4)));
    ip = stack("tbip", 2, kPort);
  }
  uint32_t index(uint32_t port) const { return (8u << 28) | (slot << 24) | (port << 16); }
  peers::HalPort& hw(uint32_t port) { return b.hal.state().ports.at(port - 1); }
  ose::PROCESS stack(const char* cls, uint8_t realm, uint32_t port) {
    std::string upper = std::string(cls + 2) + "." + std::to_string(realm);
    ose::PROCESS p = b.pid_of(upper.c_str());
    if (!p) p = b.start(cls, realm);
    b.run_in(p, [&](BoardLayer& l) {
      l.l_stack(upper.c_str(), ("eth." + std::to_string(slot) + "." + std::to_string(port)).c_str(), false, false,
                nullptr, nullptr);
    });
    b.k.run_for(1000);
    return p;
  }
  uint32_t send(ose::SIGSELECT op, const char* table, std::vector<Entry> fields, uint32_t subRealm = 0) {
    peers::MgmtRequest r;
    r.op = op;
    r.table = table;
    r.fields = std::move(fields);
    r.sub_realm = subRealm;
    return app.send(r);
  }
  std::optional<peers::MgmtAnswer> request(ose::SIGSELECT op, const char* table, std::vector<Entry> fields,
                                           uint32_t subRealm = 0) {
    return app.answer(send(op, table, std::move(fields), subRealm), 1000);
  }
  // Answers the last held query of that number as the agent would, from its
  // counters, optionally as failed.
  void answerHeld(ose::SIGSELECT no, uint8_t status = 0) {
    const peers::HalAgent::Request* held = nullptr;
    for (const auto& r : b.hal.requests())
      if (r.number == no) held = &r;
    ASSERT_NE(held, nullptr);
    std::vector<uint8_t> bytes = held->bytes;
    peers::hal_answer_stats(b.hal.state(), no, held->bytes.data(), static_cast<uint32_t>(held->bytes.size()),
                            bytes.data());
    bytes[12] = status;
    ose::PROCESS agent = b.hal.pid(b.hal.agent_of_port(kPort));
    b.run_in(ip, [&](BoardLayer&) {
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(bytes.size()), no + 1);
      std::memcpy(ose::bytes(s) + 4, bytes.data() + 4, bytes.size() - 4);
      ose::send_w_s(&s, agent, eth);
    });
    b.k.run_for(50);
  }
  size_t events(uint32_t id) {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == id;
    return n;
  }
};

// The row's fields beyond the key, by tag.
std::map<uint32_t, uint32_t> fieldsOf(const peers::MgmtAnswer& a) {
  std::map<uint32_t, uint32_t> out;
  for (const Entry& e : a.entries)
    if (e.tag > 0x100 && e.value.size() == 4) out[e.tag] = get32(e.value.data(), 0);
  return out;
}
uint64_t field64(const peers::MgmtAnswer& a, unsigned field) {
  const Entry* e = a.find(0x100 + field);
  return e && e->value.size() == 8 ? ose::wire::get64(e->value.data(), 0) : ~0ull;
}

void setCounters(peers::HalPort& p) {
  for (uint32_t i = 0; i < p.rxStats.size(); ++i) p.rxStats[i] = 100 + i;
  for (uint32_t i = 0; i < p.txStats.size(); ++i) p.txStats[i] = 200 + i;
}

// Each statistics row takes its counters from the agent's replies; a dot3
// row waits for both, in whichever order they come.
TEST(EthStats, RowsComeFromTheAgentsCountersInEitherReplyOrder) {
  using D = dot3StatsBaseTable;
  using R = etherRXStatsBaseTable;
  using T = etherTXStatsBaseTable;
  struct Case {
    const char* what;
    const char* table;
    std::vector<ose::SIGSELECT> order;  // held queries, answered in this order
    uint8_t rxStatus;
    std::map<uint32_t, uint32_t> want;  // tag -> value (a sample of the fields)
    size_t fields;                      // beyond the key
  } cases[] = {
      {"dot3, transmit first", "dot3Stats", {0x118E, 0x118C}, 0,
       {{0x100 + D::f_alignmenterrors, 110}, {0x100 + D::f_fcserrors, 216}, {0x100 + D::f_deferredtransmissions, 214},
        {0x100 + D::f_shortframes, 300}, {0x100 + D::f_RXframes, 114},
        {0x100 + D::f_TXframes, 202 + 203 + 204 + 205 + 206 + 207}, {0x100 + D::f_jumbo, 120 + 222},
        {0x100 + D::f_duplexstatus, 3}},  // unknown: no link to negotiate with
       17},
      {"dot3, receive first", "dot3Stats", {0x118C, 0x118E}, 0,
       {{0x100 + D::f_alignmenterrors, 110}, {0x100 + D::f_shortframes, 300}, {0x100 + D::f_jumbo, 120 + 222}}, 17},
      {"dot3, receive failed", "dot3Stats", {0x118C, 0x118E}, 1,
       {{0x100 + D::f_alignmenterrors, 0}, {0x100 + D::f_fcserrors, 216}, {0x100 + D::f_shortframes, 200},
        {0x100 + D::f_RXframes, 0}},
       17},
      {"receive", "etherRXStats", {0x118C}, 0,
       {{0x100 + R::f_r_short, 100}, {0x100 + R::f_r_error, 115}, {0x100 + R::f_r_octet, 118},
        {0x100 + R::f_r_jumbo, 120}},
       19},
      {"receive failed: the key alone", "etherRXStats", {0x118C}, 1, {}, 0},
      {"transmit", "etherTXStats", {0x118E}, 0, {{0x100 + T::f_x_short, 200}, {0x100 + T::f_x_abort, 223}}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatsBoard e;
    setCounters(e.hw(kPort));
    for (ose::SIGSELECT q : c.order) e.b.hal.no_reply(q);
    uint32_t id = e.send(peers::smfw::kGet, c.table, {{0x100, u32(e.index(kPort))}});
    e.b.k.run_for(50);
    for (size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_FALSE(e.app.answer(id, 0)) << "answered before reply " << i;
      e.answerHeld(c.order[i], c.order[i] == 0x118C ? c.rxStatus : 0);
    }
    auto a = e.app.answer(id, 100);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    auto got = fieldsOf(*a);
    EXPECT_EQ(got.size(), c.fields);
    for (auto [tag, value] : c.want) EXPECT_EQ(got[tag], value) << std::hex << tag;
  }
}

// A reply nobody waits for is dropped with an event: a second reply to a
// receive request, or one whose request id is unknown.
TEST(EthStats, AReplyWithoutItsRequestIsDroppedAndReported) {
  StatsBoard e;
  e.b.hal.no_reply(0x118C);
  uint32_t id = e.send(peers::smfw::kGet, "etherRXStats", {{0x100, u32(e.index(kPort))}});
  e.b.k.run_for(50);
  e.answerHeld(0x118C);
  ASSERT_TRUE(e.app.answer(id, 100));
  EXPECT_EQ(e.events(eth_evt_bad_hal_rqstid.id), 0u);
  e.answerHeld(0x118C);
  EXPECT_EQ(e.events(eth_evt_bad_hal_rqstid.id), 1u);
  // A reply of another kind under a waiting request's id is no answer to it:
  // reported, and the request waits on for its own.
  id = e.send(peers::smfw::kGet, "etherRXStats", {{0x100, u32(e.index(kPort))}});
  e.b.k.run_for(50);
  const peers::HalAgent::Request& held = e.b.hal.requests().back();
  ASSERT_EQ(held.number, 0x118C);
  std::vector<uint8_t> wrong = held.bytes;
  wrong.resize(32 + 4 * ethstats::kTxCounters, 0x77);
  wrong[12] = 0;
  ose::PROCESS agent = e.b.hal.pid(e.b.hal.agent_of_port(kPort));
  e.b.run_in(e.ip, [&](BoardLayer&) {
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(wrong.size()), 0x118F);
    std::memcpy(ose::bytes(s) + 4, wrong.data() + 4, wrong.size() - 4);
    ose::send_w_s(&s, agent, e.eth);
  });
  e.b.k.run_for(50);
  EXPECT_FALSE(e.app.answer(id, 0));
  EXPECT_EQ(e.events(eth_evt_bad_hal_rqstid.id), 2u);
  e.answerHeld(0x118C);
  auto a = e.app.answer(id, 100);
  ASSERT_TRUE(a);
  EXPECT_EQ(fieldsOf(*a)[0x100 + etherRXStatsBaseTable::f_r_total], 0u);
}

// The frame path counts what a port takes in: by size, by address and in bytes.
TEST(EthStats, TheAgentCountsTheFramesAPortTakesIn) {
  StatsBoard e;
  std::vector<uint8_t> bcast(60, 0), ucast(200, 0);
  std::fill(bcast.begin(), bcast.begin() + 6, 0xFF);
  ucast[0] = 0x02;
  e.b.hal.receive(kPort, bcast.data(), bcast.size());  // counted, though not handed up
  e.b.hal.receive(kPort, ucast.data(), ucast.size());
  e.b.k.run_for(50);
  auto a = e.request(peers::smfw::kGet, "etherRXStats", {{0x100, u32(e.index(kPort))}});
  ASSERT_TRUE(a);
  using R = etherRXStatsBaseTable;
  auto got = fieldsOf(*a);
  EXPECT_EQ(got[0x100 + R::f_r_s64], 1u);
  EXPECT_EQ(got[0x100 + R::f_r_s255], 1u);
  EXPECT_EQ(got[0x100 + R::f_r_broadcast], 1u);
  EXPECT_EQ(got[0x100 + R::f_r_unicast], 1u);
  EXPECT_EQ(got[0x100 + R::f_r_total], 2u);
  EXPECT_EQ(got[0x100 + R::f_r_octet], 64u + 204u);
}

// The port's state row: what the port knows, then the link and its
// negotiation from the agent, or at once where the link needs no agent.
TEST(EthStats, ThePortStateRowTakesTheLinkFromTheAgent) {
  using O = portConfigOperBaseTable;
  struct Case {
    const char* what;
    uint32_t port;
    std::function<void(StatsBoard&)> setup;
    bool queried;
    std::map<uint32_t, uint32_t> want;
  } cases[] = {
      {"link up", kPort, [](StatsBoard& e) { e.b.hal.link_event(kPort, true, 1, 1); }, true,
       {{0x100 + O::f_portType, 1}, {0x100 + O::f_operStatus, 1}, {0x100 + O::f_linkStatus, 1},
        {0x100 + O::f_aNegStatus, 0}, {0x100 + O::f_aNegDuplex, 1}, {0x100 + O::f_aNegSpeed, 1}}},
      {"link down", kPort, [](StatsBoard&) {}, true,
       {{0x100 + O::f_operStatus, 0}, {0x100 + O::f_linkStatus, 0}, {0x100 + O::f_aNegStatus, 1}}},
      {"a fiber gigabit port without users", 1, [](StatsBoard& e) { e.b.hal.media_change(1, 1); }, true,
       {{0x100 + O::f_portType, 0}, {0x100 + O::f_linkStatus, 2}, {0x100 + O::f_operStatus, 0}}},
      {"loopback", kPort,
       [](StatsBoard& e) {
         e.request(peers::smfw::kModify, "dot3PortConfig", {{0x100, u32(e.index(kPort))}, {0x101, u32(1)}});
       },
       false, {{0x100 + O::f_linkStatus, 1}, {0x100 + O::f_aNegStatus, 0}, {0x100 + O::f_aNegSpeed, 1}}},
      {"no agent: the port's own fields alone", kPort,
       [](StatsBoard& e) { e.b.hal.kill(e.b.hal.agent_of_port(kPort)); }, false,
       {{0x100 + O::f_portType, 1}, {0x100 + O::f_operStatus, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatsBoard e;
    c.setup(e);
    e.b.k.run_for(100);
    size_t before = e.b.hal.count(0x1192);
    auto a = e.request(peers::smfw::kGet, "portConfigOper", {{0x100, u32(e.index(c.port))}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    EXPECT_EQ(e.b.hal.count(0x1192) - before, c.queried ? 1u : 0u);
    auto got = fieldsOf(*a);
    EXPECT_EQ(got[0x100 + O::f_ifindexNum], e.index(c.port));
    for (auto [tag, value] : c.want) {
      ASSERT_TRUE(got.count(tag)) << std::hex << tag;
      EXPECT_EQ(got[tag], value) << std::hex << tag;
    }
    if (!c.queried && c.port == kPort && c.what[0] == 'n') {
      EXPECT_EQ(got.count(0x100 + O::f_linkStatus), 0u);
    }
  }
}

// Without its agent a port answers its statistics rows at once, with the key
// alone; a walk visits every port in order.
TEST(EthStats, RowsWithoutAnAgentAndAWalkOverThePorts) {
  StatsBoard e;
  e.b.hal.kill("HALAGENT_PORT_NP:3");  // ports 3, 4 and 25 to 44
  e.b.k.run_for(100);
  size_t queries = e.b.hal.count(0x118E);
  std::vector<uint32_t> seen;
  std::vector<Entry> key = {{0x100, u32(0)}};
  for (;;) {
    auto a = e.request(peers::smfw::kNext, "etherTXStats", key);
    ASSERT_TRUE(a);
    if (a->error != 0) {
      EXPECT_EQ(a->error, 37u) << seen.size();
      break;
    }
    const Entry* k = a->find(0x100);
    ASSERT_TRUE(k && k->value.size() == 4);
    uint32_t port = (get32(k->value.data(), 0) >> 16) & 0xFF;
    seen.push_back(port);
    EXPECT_EQ(fieldsOf(*a).size(), port == 3 || port == 4 || port >= 25 ? 0u : 24u) << port;
    key = {{0x100, k->value}};
    ASSERT_LT(seen.size(), 50u);
  }
  ASSERT_EQ(seen.size(), 44u);
  for (uint32_t i = 0; i < 44; ++i) EXPECT_EQ(seen[i], i + 1);
  EXPECT_EQ(e.b.hal.count(0x118E) - queries, 22u);
  // The interfaces row of a port without its agent: what the port knows, the counters 0.
  auto a = e.request(peers::smfw::kGet, "if_stat", {{0x100, u32(e.index(25))}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  auto got = fieldsOf(*a);
  EXPECT_EQ(got[0x100 + if_statBaseTable::f_type], 62u);
  EXPECT_EQ(got[0x100 + if_statBaseTable::f_speed], 100000u);
  EXPECT_EQ(field64(*a, if_statBaseTable::f_inOctets64), 0u);
  EXPECT_EQ(e.b.hal.count(0x1152), 0u);
}

// A request still waiting when the port goes is answered "no such row"; one
// whose agent dies is answered that the agent is gone. Every kind of row.
TEST(EthStats, WaitingRequestsAreAnsweredWhenThePortOrItsAgentGoes) {
  struct Case {
    const char* table;
    ose::SIGSELECT query;
  } tables[] = {{"etherRXStats", 0x118C}, {"dot3Stats", 0x118C}, {"portConfigOper", 0x1192}, {"if_stat", 0x1152}};
  for (const Case& c : tables)
    for (bool agent : {false, true}) {
      SCOPED_TRACE(std::string(c.table) + (agent ? ", agent dies" : ", port goes"));
      StatsBoard e;
      e.b.hal.no_reply(c.query);
      uint32_t id = e.send(peers::smfw::kGet, c.table, {{0x100, u32(e.index(kPort))}});
      e.b.k.run_for(50);
      ASSERT_FALSE(e.app.answer(id, 0));
      if (agent)
        e.b.hal.kill(e.b.hal.agent_of_port(kPort));
      else
        ose::kill_proc(e.eth);
      auto a = e.app.answer(id, 1000);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->error, agent ? uint32_t{SMF_NOT_ATTACHED} : 37u);
      EXPECT_TRUE(e.b.k.alive(e.eth) == agent);
    }
}

// Policer and interface counters: a "try again" reply sends the query again
// under the same id; an agent that keeps saying so gets the failure answer.
TEST(EthStats, TryAgainRepliesAreAskedAgainUnderTheSameId) {
  using I = if_statBaseTable;
  struct Case {
    const char* what;
    const char* table;
    ose::SIGSELECT query;
    unsigned failures;  // replies that say "try again"
    uint32_t error;
    size_t queries;
    bool counted;
  } cases[] = {
      {"policer, once", "portBandwidthDynamic", 0x126A, 1, 0, 2, true},
      {"policer, always", "portBandwidthDynamic", 0x126A, 100, 0, 1 + ethstats::kMaxRetries, false},
      {"interface, once", "if_stat", 0x1152, 1, 0, 2, true},
      {"interface, always", "if_stat", 0x1152, 100, 37, 1 + ethstats::kMaxRetries, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatsBoard e;
    setCounters(e.hw(kPort));
    e.hw(kPort).bytesIn = 0x100000000ull;
    e.b.hal.state().policerCounters[{e.index(kPort), 0}] = {3, 4, 5};
    e.b.hal.set_status_times(c.query, 1, c.failures);
    e.b.hal.set_try_again(c.query, 1);
    size_t before = e.b.hal.count(c.query);
    auto a = e.request(peers::smfw::kGet, c.table, {{0x100, u32(e.index(kPort))}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, c.error);
    EXPECT_EQ(e.b.hal.count(c.query) - before, c.queries);
    std::set<uint32_t> ids;
    for (const auto& r : e.b.hal.requests())
      if (r.number == c.query) ids.insert(get32(r.bytes.data(), 24));
    EXPECT_EQ(ids.size(), 1u);
    if (c.query == 0x126A) {
      auto got = fieldsOf(*a);
      EXPECT_EQ(got.count(0x101) ? got[0x101] : 0u, c.counted ? 5u : 0u);  // passed
      EXPECT_EQ(got.count(0x102) ? got[0x102] : 0u, c.counted ? 7u : 0u);  // dropped
      EXPECT_EQ(got.size(), c.counted ? 2u : 0u);
    } else if (c.counted) {
      EXPECT_EQ(field64(*a, I::f_inOctets64), 0x100000000ull);
      EXPECT_EQ(field64(*a, I::f_inUcastPkts64), 111u);
      EXPECT_EQ(field64(*a, I::f_outBcastPkts64), 219u);
      auto got = fieldsOf(*a);
      EXPECT_EQ(got[0x100 + I::f_type], 62u);
      EXPECT_EQ(got[0x100 + I::f_speed], 100000u);
    }
  }
}

// The policer a port holds for a virtual switch: its committed and peak
// rates, or none.
std::optional<std::pair<uint32_t, uint32_t>> policer(StatsBoard& e, uint32_t port, uint8_t vs) {
  const auto& all = e.b.hal.state().policers;
  auto it = all.find({e.index(port), vs});
  if (it == all.end()) return std::nullopt;
  return std::make_pair(get32(it->second.data(), 4), get32(it->second.data(), 8));
}

// A bandwidth row installs its policer with the rates in percent of the
// port's speed.
TEST(EthBandwidth, ARowsPolicerHasItsPercentOfThePortSpeed) {
  StatsBoard e;
  struct Case {
    uint32_t port;
    uint32_t minRate, maxRate;
    std::pair<uint32_t, uint32_t> rates;
  } cases[] = {
      {1, 50, 100, {380000, 988000}},  // a gigabit port
      {6, 50, 100, {38000, 98800}},
      {7, 1, 1, {760, 988}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    auto a = e.request(peers::smfw::kCreate, "portBandwidthResource",
                       {{0x100, u32(e.index(c.port))}, {0x101, u32(c.minRate)}, {0x102, u32(c.maxRate)},
                        {0x103, u32(1)}, {0x104, u32(2)}},
                       4 << 8);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    EXPECT_EQ(policer(e, c.port, 4), c.rates);
  }
  auto refused = e.request(peers::smfw::kCreate, "portBandwidthResource",
                           {{0x100, u32(e.index(8))}, {0x101, u32(50)}, {0x102, u32(101)}, {0x103, u32(1)},
                            {0x104, u32(2)}},
                           4 << 8);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, 35u);
  EXPECT_FALSE(policer(e, 8, 4));
}

// Every configured virtual switch gets its share of the ports that have an
// uplink of virtual switch 0: created and removed with its subscriberConfig
// row, given to a port whose first such uplink connects, and gone with the
// port's last one.
TEST(EthBandwidth, SubscriberRowsShareTheUplinksOfVirtualSwitchZero) {
  StatsBoard e;
  const std::pair<uint32_t, uint32_t> full{76000, 98800};
  ASSERT_EQ(policer(e, kPort, 0), full);  // the IP layer's own
  ASSERT_EQ(e.b.broker.rows("portBandwidthResource").size(), 1u);
  std::vector<uint8_t> key = u32(7);
  for (char ch : std::string("green")) key.push_back(static_cast<uint8_t>(ch));
  key.push_back(0);
  auto subscriber = [&](ose::SIGSELECT op) {
    peers::MgmtRequest r;
    r.op = op;
    r.table = "subscriberConfig";
    r.fields = {{0x100, key}};
    if (op != peers::smfw::kDelete) r.fields.push_back({0x101, u32(7)});
    r.flags = peers::smfw::kObserver;
    auto a = e.app.request(r, 1000);
    e.b.k.run_for(100);
    return a ? a->error : 0xFFFFFFFFu;
  };
  // Each share is written as the port's row, and removed with it.
  auto rows = [&] {
    return std::make_pair(e.events(eth_evt_create_portBandwidth.id), e.events(eth_evt_remove_portBandwidth.id));
  };
  // The ports whose row the broker stores for a virtual switch.
  auto stored = [&](uint32_t vs) {
    std::vector<uint32_t> ports;
    for (const auto& r : e.b.broker.rows("portBandwidthResource", vs << 8))
      ports.push_back((get32(r.at(0).value.data(), 0) >> 16) & 0xFF);
    return ports;
  };
  e.b.evm.clear();
  ASSERT_EQ(subscriber(peers::smfw::kCreate), 0u);
  EXPECT_EQ(policer(e, kPort, 7), full);
  EXPECT_FALSE(policer(e, 6, 7));  // no uplink of virtual switch 0 there
  EXPECT_EQ(rows(), std::make_pair(size_t{1}, size_t{0}));
  EXPECT_EQ(stored(7), std::vector<uint32_t>{kPort});
  EXPECT_EQ(stored(0), std::vector<uint32_t>{kPort});
  e.stack("tbip", 3, 6);
  EXPECT_EQ(policer(e, 6, 7), full);  // its first uplink of 0 replays the rows
  EXPECT_EQ(rows(), std::make_pair(size_t{3}, size_t{0}));
  EXPECT_EQ(stored(7), (std::vector<uint32_t>{kPort, 6}));
  EXPECT_EQ(stored(0), (std::vector<uint32_t>{kPort, 6}));
  ASSERT_EQ(subscriber(peers::smfw::kDelete), 0u);
  EXPECT_FALSE(policer(e, kPort, 7));
  EXPECT_FALSE(policer(e, 6, 7));
  EXPECT_EQ(rows(), std::make_pair(size_t{3}, size_t{2}));
  // Virtual switch 0's rows of the same ports stay.
  EXPECT_EQ(stored(7), std::vector<uint32_t>{});
  EXPECT_EQ(stored(0), (std::vector<uint32_t>{kPort, 6}));
  ASSERT_EQ(subscriber(peers::smfw::kCreate), 0u);
  ASSERT_TRUE(policer(e, 6, 7));
  // The last uplink of 0 goes: so do the shares it carried.
  uint32_t r = 1;
  e.b.run_in(e.b.pid_of("ip.3"), [&](BoardLayer& l) {
    ASSERT_EQ(l.downlinks.size(), 1u);
    LayerIf* down = l.downlinks.begin()->second;
    r = l.l_unstack(l.ifIndex, down->lif_ifIndex, false, true);
  });
  ASSERT_EQ(r, 0u);
  e.b.k.run_for(1000);
  EXPECT_FALSE(policer(e, 6, 0));
  EXPECT_FALSE(policer(e, 6, 7));
  EXPECT_EQ(policer(e, kPort, 7), full);
}

// The module's view of every port's policers: get names the virtual switch,
// next answers the port's following one; the port's own view follows the
// request's virtual switch.
TEST(EthBandwidth, PolicerCountersOfEveryVirtualSwitchOfAPort) {
  StatsBoard e;
  auto a = e.request(peers::smfw::kCreate, "portBandwidthResource",
                     {{0x100, u32(e.index(kPort))}, {0x101, u32(10)}, {0x102, u32(20)}, {0x103, u32(1)}, {0x104, u32(2)}},
                     4 << 8);
  ASSERT_TRUE(a && a->error == 0);
  e.b.hal.state().policerCounters[{e.index(kPort), 0}] = {1, 2, 3};
  e.b.hal.state().policerCounters[{e.index(kPort), 4}] = {10, 20, 30};
  struct Case {
    const char* what;
    const char* table;
    ose::SIGSELECT op;
    uint32_t vs;  // subscriberId, or the request's virtual switch
    uint32_t error;
    uint32_t answeredVs, passed, dropped;
  } cases[] = {
      {"system get", "systemPortBandwidthDynamic", peers::smfw::kGet, 4, 0, 4, 30, 30},
      {"system get of 0", "systemPortBandwidthDynamic", peers::smfw::kGet, 0, 0, 0, 3, 3},
      {"system next after 0", "systemPortBandwidthDynamic", peers::smfw::kNext, 0, 0, 4, 30, 30},
      {"system next after 4", "systemPortBandwidthDynamic", peers::smfw::kNext, 4, 37, 0, 0, 0},
      {"system get without one", "systemPortBandwidthDynamic", peers::smfw::kGet, 9, 37, 0, 0, 0},
      {"port get", "portBandwidthDynamic", peers::smfw::kGet, 4, 0, 4, 30, 30},
      {"port next", "portBandwidthDynamic", peers::smfw::kNext, 0, 0, 4, 30, 30},
      {"port get without one", "portBandwidthDynamic", peers::smfw::kGet, 9, 37, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool system = c.table[0] == 's';
    std::vector<Entry> key = system ? std::vector<Entry>{{0x100, u32(c.vs)}, {0x101, u32(e.index(kPort))}}
                                    : std::vector<Entry>{{0x100, u32(e.index(kPort))}};
    size_t queries = e.b.hal.count(0x126A);
    auto r = e.request(c.op, c.table, key, system ? 0 : c.vs << 8);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, c.error);
    if (c.error) continue;
    ASSERT_EQ(e.b.hal.count(0x126A) - queries, 1u);
    EXPECT_EQ(e.b.hal.requests().back().bytes[32], c.answeredVs);  // the policer asked for
    auto got = fieldsOf(*r);
    uint32_t passed = system ? 0x102 : 0x101;
    EXPECT_EQ(got[passed], c.passed);
    EXPECT_EQ(got[passed + 1], c.dropped);
    if (system) {
      const Entry* id = r->find(0x100);
      ASSERT_TRUE(id && id->value.size() == 4);
      EXPECT_EQ(get32(id->value.data(), 0), c.answeredVs);
    }
  }
}

// Bandwidth requests of a LAG member (0xE05): 1 and 3 make a resource once,
// 2 removes it while an uplink of its virtual switch remains, another
// action only when none does.
TEST(EthBandwidth, ALagsBandwidthRequestsMakeAndRemoveItsResource) {
  StatsBoard e;
  ose::PROCESS lag = e.stack("tblag", 2, 7);
  auto request = [&](uint8_t action, uint8_t vs) {
    e.b.run_in(lag, [&](BoardLayer& l) {
      ASSERT_FALSE(l.downlinks.empty());
      LayerIf* down = l.downlinks.begin()->second;
      ose::SIGNAL* s = ose::alloc(ethlcm::kPbwSize, ethlcm::kSetPbw);
      ose::wire::put32(s, 4, 0);
      ose::wire::put32(s, 8, down->lif_remIf);
      ose::wire::put32(s, 12, down->lif_ifIndex);
      ose::wire::put8(s, ethlcm::kPbwAction, action);
      ose::wire::put8(s, ethlcm::kPbwVSwitch, vs);
      ose::send(&s, e.eth);
    });
    e.b.k.run_for(100);
  };
  struct Step {
    uint8_t action, vs;
    bool has0, has5;
    size_t adds;  // policer adds so far
  } steps[] = {
      {1, 0, true, false, 1},   // for the LAG
      {1, 0, true, false, 1},   // once only
      {3, 5, true, true, 2},    // shared
      {0, 0, true, true, 2},    // the LAG's uplink of 0 remains
      {0, 5, true, false, 2},   // no uplink of 5
      {2, 0, false, false, 2},  // removed all the same
  };
  size_t adds = e.b.hal.count(0x1264);
  for (const Step& s : steps) {
    SCOPED_TRACE(int{s.action} * 10 + s.vs);
    request(s.action, s.vs);
    EXPECT_EQ(policer(e, 7, 0).has_value(), s.has0);
    EXPECT_EQ(policer(e, 7, 5).has_value(), s.has5);
    EXPECT_EQ(e.b.hal.count(0x1264) - adds, s.adds);
  }
}

}  // namespace
