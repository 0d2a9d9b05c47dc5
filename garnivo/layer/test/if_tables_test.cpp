// The interface and stack tables of two layers, through the broker and a
// management application as an operator reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "board.h"
#include "peers/mgmt_app.h"
#include "peers/name_server.h"
#include "peers/smf_broker.h"

namespace {

using peers::MgmtAnswer;
using peers::smfw::Entry;
using Bytes = std::vector<uint8_t>;

constexpr LayerIfIndex kIp2 = 0x40020000, kIp2Dn1 = 0x40021001, kIp2Dn2 = 0x40021002, kVlan2 = 0x50020000;
constexpr uint32_t kSubRealm = 2;

Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
Bytes pair(uint32_t a, uint32_t b) {
  Bytes x = u32(a), y = u32(b);
  x.insert(x.end(), y.begin(), y.end());
  return x;
}
uint32_t word(const MgmtAnswer& a, uint32_t tag, size_t at = 0) {
  const Entry* e = a.find(tag);
  return e && e->value.size() >= at + 4 ? ose::wire::get32(e->value.data(), at) : 0xDEADBEEF;
}
std::string str(const MgmtAnswer& a, uint32_t tag) {
  const Entry* e = a.find(tag);
  return e ? std::string(reinterpret_cast<const char*>(e->value.data())) : "(absent)";
}
// The message number and the fields in error of an answer.
uint32_t message(const MgmtAnswer& a) { return word(a, 2); }
std::vector<uint32_t> inError(const MgmtAnswer& a) {
  std::vector<uint32_t> out;
  for (const Entry& e : a.entries)
    if (e.tag == 9) out.push_back(ose::wire::get32(e.value.data(), 0));
  return out;
}

struct IfTablesTest : Board {
  std::unique_ptr<peers::SmfBroker> broker;
  std::unique_ptr<peers::MgmtApp> app;
  ose::PROCESS upper = 0, lower = 0;

  void SetUp() override {
    peers::NameServer::start(k);
    broker = std::make_unique<peers::SmfBroker>(k);
    broker->set_key_count("if_stack_cfg", 2);
    Board::SetUp();
    app = std::make_unique<peers::MgmtApp>(k);
  }
  void TearDown() override {
    // The layers end first, so that their tables leave while the broker lives.
    for (ose::PROCESS p : {upper, lower})
      if (p) ose::kill_proc(p);
    k.run();
  }
  void startBoth() {
    upper = start("tupper");
    lower = start("tlower");
    k.run();
  }

  MgmtAnswer ask(ose::SIGSELECT op, const char* table, std::vector<Entry> fields) {
    peers::MgmtRequest r;
    r.op = op;
    r.table = table;
    r.fields = std::move(fields);
    r.sub_realm = kSubRealm;
    uint32_t id = app->send(r);
    k.run();
    auto a = app->answer(id, 0);
    return a ? *a : MgmtAnswer{0xFFFF};
  }
  // Every row of a table by next from the start: the value of tag 0x100 of each.
  std::vector<Bytes> walk(const char* table, size_t keys = 1) {
    std::vector<Bytes> out;
    std::vector<Entry> key;
    for (uint32_t t = 0x100; t < 0x100 + keys; ++t) key.push_back({t, u32(0)});
    if (std::string(table) == "if_conn_map") key = {{0x100, pair(0, 0)}};
    for (int guard = 0; guard < 50; ++guard) {
      MgmtAnswer a = ask(peers::smfw::kNext, table, key);
      if (a.error) break;
      key.clear();
      for (uint32_t t = 0x100; t < 0x100 + keys; ++t)
        if (const Entry* e = a.find(t)) key.push_back(*e);
      Bytes row;
      for (const Entry& e : key) row.insert(row.end(), e.value.begin(), e.value.end());
      out.push_back(row);
    }
    return out;
  }
  uint32_t connect(const char* hi, const char* lo, MgmtAnswer* out = nullptr) {
    MgmtAnswer a = ask(peers::smfw::kCreate, "if_stack_connect", {{0x100, text(hi)}, {0x101, text(lo)}});
    if (out) *out = a;
    return a.error;
  }
};

TEST_F(IfTablesTest, StatusRowsOfEveryInterfaceAndTheStackWalk) {
  startBoth();
  // The broker's replays of the layers' stored rows ended.
  for (ose::PROCESS p : {upper, lower}) {
    bool inited = false;
    run_in(p, [&](TestLayer& l) { inited = l.ifCfgInited && l.ifStackInited; });
    EXPECT_TRUE(inited);
  }
  MgmtAnswer a;
  EXPECT_EQ(connect("ip.2.1", "vlan.2", &a), 0u);
  EXPECT_EQ(a.find(2), nullptr);  // connected at once: no pending warning
  k.run();

  // if_stat: the IP layer, its downlink, then the VLAN layer; uplinks are never listed.
  EXPECT_EQ(walk("if_stat"), (std::vector<Bytes>{u32(kIp2), u32(kIp2Dn1), u32(kVlan2)}));
  a = ask(peers::smfw::kGet, "if_stat", {{0x100, u32(kIp2Dn1)}});
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(str(a, 0x114), "ip.2.1");
  EXPECT_EQ(word(a, 0x124), kIp2Dn1);
  EXPECT_EQ(word(a, 0x102), 1u);
  EXPECT_EQ(a.find(0x103), nullptr);  // speed 0: absent
  EXPECT_EQ(ask(peers::smfw::kGet, "if_stat", {{0x100, u32(0x40021007)}}).error, 37u);

  // if_stack_status: (L, D), then (D, peer layer).
  EXPECT_EQ(walk("if_stack_status", 2), (std::vector<Bytes>{pair(kIp2, kIp2Dn1), pair(kIp2Dn1, kVlan2),
                                                            pair(kVlan2, 0)}));
  a = ask(peers::smfw::kGet, "if_stack_status", {{0x100, u32(kIp2Dn1)}, {0x101, u32(kVlan2)}});
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(str(a, 0x102), "ip.2.1");
  EXPECT_EQ(word(a, 0x106), 3u);  // connected
  a = ask(peers::smfw::kGet, "if_stack_status", {{0x100, u32(kVlan2)}, {0x101, u32(0)}});
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(str(a, 0x103), " ");          // no downlink
  EXPECT_EQ(a.find(0x106), nullptr);      // and no connection status

  // if_stack_map lists the connected downlink; if_conn_map maps the connection to it.
  a = ask(peers::smfw::kGet, "if_stack_map", {{0x100, u32(kIp2Dn1)}});
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(word(a, 0x101), kIp2);
  EXPECT_EQ(word(a, 0x102), 2u);
  EXPECT_EQ(word(a, 0x103), kVlan2);
  a = ask(peers::smfw::kGet, "if_conn_map", {{0x100, pair(kIp2, kVlan2)}});
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(word(a, 0x101), kIp2Dn1);
  a = ask(peers::smfw::kGet, "if_conn_map", {{0x100, pair(kIp2, 0)}});
  EXPECT_EQ(word(a, 0x101), kIp2);
  // Each layer's own row (L, 0), then one row per connected downlink.
  EXPECT_EQ(walk("if_conn_map"), (std::vector<Bytes>{pair(kIp2, 0), pair(kIp2, kVlan2), pair(kVlan2, 0)}));
}

TEST_F(IfTablesTest, ALayerWithoutTablesMakesItsOwnAndWaitsForTheirReplays) {
  upper = start("ownip");
  bool inited = false, tables = false, agent = false;
  run_in(upper, [&](TestLayer& l) {
    inited = l.ifCfgInited && l.ifStackInited;
    tables = l.mgt != nullptr && l.mgt != &l.tables;
    agent = l.agent != 0;
  });
  EXPECT_TRUE(inited);
  EXPECT_TRUE(tables);
  EXPECT_TRUE(agent);
  // Its own row answers in the interfaces table.
  MgmtAnswer a = ask(peers::smfw::kGet, "if_stat", {{0x100, u32(0x40020000)}});
  EXPECT_EQ(a.error, 0u);
}

TEST_F(IfTablesTest, DownlinkPeersListTheLayerOfEachPeer) {
  startBoth();
  EXPECT_EQ(connect("ip.2.1", "vlan.2"), 0u);
  k.run();
  // The peer uplink shows as its layer's index; one row per layer.
  MgmtAnswer a = ask(peers::smfw::kGet, "if_stack_dnlinks", {{0x100, u32(kIp2)}});
  ASSERT_EQ(a.error, 0u);
  const Entry* list = a.find(0x101);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->value, (Bytes{0, 0, 0, 1, 0, 0, 0, 4, 0x50, 0x02, 0, 0}));
  EXPECT_EQ(walk("if_stack_dnlinks"), (std::vector<Bytes>{u32(kIp2), u32(kVlan2)}));
  EXPECT_EQ(ask(peers::smfw::kGet, "if_stack_dnlinks", {{0x100, u32(kIp2Dn1)}}).error, 37u);
}

TEST_F(IfTablesTest, DisconnectAndConnectAnswers) {
  startBoth();
  MgmtAnswer a;
  // Not connected: ERR_NOT_CONNECTED, with or without a lower name.
  a = ask(peers::smfw::kCreate, "if_stack_disconnect", {{0x100, text("ip.2.4")}});
  EXPECT_EQ(a.error, 35u);
  EXPECT_EQ(message(a), 2u);
  EXPECT_EQ(connect("ip.2.1", "vlan.2"), 0u);
  EXPECT_EQ(ask(peers::smfw::kCreate, "if_stack_disconnect", {{0x100, text("ip.2.1")}}).error, 0u);
  k.run();
  a = ask(peers::smfw::kCreate, "if_stack_disconnect", {{0x100, text("ip.2.1")}});
  EXPECT_EQ(a.error, 35u);
  EXPECT_EQ(message(a), 2u);
  EXPECT_EQ(inError(a), std::vector<uint32_t>{0});
  // An interface that exists but was never connected is not connected either.
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_stack_cfg", {{0x100, u32(kIp2)}, {0x101, u32(kIp2 | 0x1003)}}).error, 0u);
  a = ask(peers::smfw::kCreate, "if_stack_disconnect", {{0x100, text("ip.2.3")}});
  EXPECT_EQ(a.error, 35u);
  EXPECT_EQ(message(a), 2u);
  // A name that no layer has answers no such row; a bad lower name marks it in error.
  EXPECT_EQ(connect("sock.2.1", "ip.2"), 37u);
  EXPECT_EQ(connect("ip.2.1", "nonsense", &a), 35u);
  EXPECT_EQ(inError(a), std::vector<uint32_t>{1});
}

TEST_F(IfTablesTest, StoredPairAnswersDeferredAtTheFirstTimerExpiry) {
  upper = start("tupper");  // the lower layer is absent
  // A connect on an absent peer answers at once: no such row.
  EXPECT_EQ(connect("ip.2.1", "vlan.2"), 37u);
  // The stored pair (layer, downlink) makes the downlink at once.
  EXPECT_EQ(ask(peers::smfw::kCreate, "if_stack_cfg", {{0x100, u32(kIp2)}, {0x101, u32(kIp2Dn2)}}).error, 0u);
  // A stored pair that is a replay waits for its peer: the answer comes at the
  // first expiry of the connect timer, as success, and only once.
  peers::MgmtRequest r;
  r.op = peers::smfw::kCreate;
  r.table = "if_stack_cfg";
  r.fields = {{0x100, u32(kIp2Dn2)}, {0x101, u32(kVlan2)}};
  r.sub_realm = kSubRealm;
  r.flags = 0x0100;  // replayed
  // The broker marks no application's request as replayed: the row goes to
  // its owner straight, by the broker's table id.
  ose::PROCESS owner = 0;
  for (const auto& reg : broker->registrations())
    if (reg.table == r.table && !reg.observer && peers::smfw::keys_match(reg.keys, r.fields)) {
      r.table_id = reg.table_id;
      owner = reg.pid;
    }
  ASSERT_NE(owner, 0u);
  r.table.clear();
  uint32_t id = app->send(r, owner);
  k.run_for(1500);
  EXPECT_FALSE(app->answer(id, 0));
  k.run_for(600);
  auto a = app->answer(id, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  lower = start("tlower");
  k.run_for(5000);
  EXPECT_FALSE(app->answer(id, 0));
  // The stacking went on and connected once the peer appeared.
  MgmtAnswer m = ask(peers::smfw::kGet, "if_stack_map", {{0x100, u32(kIp2Dn2)}});
  EXPECT_EQ(m.error, 0u);
  EXPECT_EQ(word(m, 0x103), kVlan2);
}

}  // namespace

namespace {

TEST_F(IfTablesTest, ConfigurationAndItsMtuRules) {
  startBoth();
  ASSERT_EQ(connect("ip.2.1", "vlan.2"), 0u);
  struct Case {
    LayerIfIndex row;
    uint32_t mtu;
    uint32_t error, message;
  } cases[] = {
      {kIp2Dn1, 500, 35, 3},  // ERR_MTU_TOO_SMALL, below the document's range 576..9000
      {kIp2Dn1, 575, 35, 3},
      {kIp2Dn1, 9001, 35, 0},  // above it: refused with the field marked
      {kIp2Dn1, 100000, 35, 0},
      {kIp2Dn1, 576, 0, 0},
      {kIp2Dn1, 9000, 0, 0},
      {kIp2, 1501, 35, 1},    // the layer row takes only 1500
      {kIp2, 1500, 0, 0},
      {kVlan2, 1400, 35, 1},  // not an IP layer
      {0x40021009, 1500, 37, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " mtu " + std::to_string(c.mtu));
    MgmtAnswer a = ask(peers::smfw::kModify, "if_cfg", {{0x100, u32(c.row)}, {0x106, u32(c.mtu)}});
    EXPECT_EQ(a.error, c.error);
    if (c.error == 35) {
      EXPECT_EQ(message(a), c.message ? c.message : 0xDEADBEEF);  // none for a plain range refusal
      EXPECT_EQ(inError(a), std::vector<uint32_t>{6});
    }
    if (c.row == kIp2 && !c.error) {
      EXPECT_EQ(a.find(0x106), nullptr);  // passed on, not shown
    }
  }
  uint32_t mtu = 0;
  run_in(upper, [&](TestLayer& l) { mtu = l.l_findIfByIndex(kIp2Dn1)->lif_mtu; });
  EXPECT_EQ(mtu, 9000u);
  // A refused MTU applies nothing else of its request.
  MgmtAnswer a = ask(peers::smfw::kModify, "if_cfg", {{0x100, u32(kIp2Dn1)}, {0x102, u32(2)}, {0x106, u32(100)}});
  EXPECT_EQ(a.error, 35u);
  int32_t level = 0;
  run_in(upper, [&](TestLayer& l) { level = l.l_findIfByIndex(kIp2Dn1)->lif_logLevel; });
  EXPECT_NE(level, 2);
}

TEST_F(IfTablesTest, RemovedConfigurationReturnsToTheDefaultsOfANewRow) {
  startBoth();
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_cfg", {{0x100, u32(kIp2)}, {0x102, u32(7)}, {0x107, {1}}}).error, 0u);
  bool trace = false;
  uint32_t perYield = 0;
  int32_t level = 0;
  run_in(upper, [&](TestLayer& l) {
    trace = l.pktTrace;
    level = l.logLevel;
    l.pdusPerYield = 3;
  });
  EXPECT_TRUE(trace);
  EXPECT_EQ(level, 7);
  ASSERT_EQ(ask(peers::smfw::kDelete, "if_cfg", {{0x100, u32(kIp2)}}).error, 0u);
  run_in(upper, [&](TestLayer& l) {
    trace = l.pktTrace;
    level = l.logLevel;
    perYield = l.pdusPerYield;
  });
  EXPECT_FALSE(trace);
  EXPECT_EQ(perYield, 10u);
  EXPECT_EQ(level, 6);
}

}  // namespace

namespace {

TEST_F(IfTablesTest, ConnectToASlowPeerAnswersAtTheFirstExpiryWithItsWarning) {
  upper = start("tupper");
  // A process by the peer's name that never answers a connect request.
  ose::PROCESS silent = k.spawn(
      "vlan.2",
      [] {
        static const ose::SIGSELECT any[] = {0};
        for (;;) {
          ose::SIGNAL* s = ose::receive(any);
          ose::free_buf(&s);
        }
      },
      16, 0, true, 16384);
  k.run();
  peers::MgmtRequest r;
  r.op = peers::smfw::kCreate;
  r.table = "if_stack_connect";
  r.fields = {{0x100, text("ip.2.1")}, {0x101, text("vlan.2")}};
  r.sub_realm = kSubRealm;
  uint32_t id = app->send(r);
  k.run_for(1900);
  EXPECT_FALSE(app->answer(id, 0));
  k.run_for(200);
  auto a = app->answer(id, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(message(*a), 9u);
  k.run_for(4000);
  EXPECT_FALSE(app->answer(id, 0));  // answered once
  // Still hunting: listed by the status table, not by the map; its peer is listed already.
  MgmtAnswer s = ask(peers::smfw::kGet, "if_stack_status", {{0x100, u32(kIp2Dn1)}, {0x101, u32(kVlan2)}});
  ASSERT_EQ(s.error, 0u);
  EXPECT_NE(word(s, 0x106), 3u);
  EXPECT_EQ(ask(peers::smfw::kGet, "if_stack_map", {{0x100, u32(kIp2Dn1)}}).error, 37u);
  MgmtAnswer d = ask(peers::smfw::kGet, "if_stack_dnlinks", {{0x100, u32(kIp2)}});
  EXPECT_EQ(d.find(0x101)->value, (Bytes{0, 0, 0, 1, 0, 0, 0, 4, 0x50, 0x02, 0, 0}));
  ose::kill_proc(silent);
}

}  // namespace

namespace {

TEST_F(IfTablesTest, ReceiveAddressRowOnceTheLinkIsUpWithAnAddress) {
  startBoth();
  ASSERT_EQ(connect("ip.2.1", "vlan.2"), 0u);
  k.run();
  EXPECT_NE(ask(peers::smfw::kGet, "ifRcvAddress", {{0x100, u32(kIp2Dn1)}, {0x101, Bytes(6, 0)}}).error, 0u);
  run_in(lower, [](TestLayer& l) {
    LayerIf* up = l.l_findIf(lifid_make(LIF_UPLINK, 1));
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x07}, third[6] = {0x02, 0, 0, 0, 0, 0x33};
    memcpy(up->lif_mac, mac, 6);
    memcpy(up->lif_mac3, third, 6);
    up->lif_speed = 100;
    up->lif_state = LS_UP;  // as a VLAN with a member port up would be
    up->lif_sendLinkState();
  });
  k.run();
  const Bytes mac = {0x02, 0, 0, 0, 0, 0x07};
  MgmtAnswer a = ask(peers::smfw::kGet, "ifRcvAddress", {{0x100, u32(kIp2Dn1)}, {0x101, mac}});
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(a.find(0x101)->value, mac);
  EXPECT_EQ(word(a, 0x102), 1u);
  // An IP interface over a VLAN shows the third address; speed in bits per second.
  a = ask(peers::smfw::kGet, "if_stat", {{0x100, u32(kIp2Dn1)}});
  EXPECT_EQ(a.find(0x104)->value, (Bytes{0x02, 0, 0, 0, 0, 0x33}));
  EXPECT_EQ(word(a, 0x103), 100000000u);
}

}  // namespace

namespace {

TEST_F(IfTablesTest, ARestartedLayerTakesBackItsStoredRows) {
  startBoth();
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_stack_cfg", {{0x100, u32(kIp2)}, {0x101, u32(kIp2Dn2)}}).error, 0u);
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_stack_cfg", {{0x100, u32(kIp2Dn2)}, {0x101, u32(kVlan2)}}).error, 0u);
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_cfg", {{0x100, u32(kIp2)}, {0x102, u32(7)}}).error, 0u);
  k.run();
  ose::kill_proc(upper);  // its module starts it again
  k.run_for(3000);
  upper = pid_of("ip.2");
  ASSERT_NE(upper, 0u);
  int32_t level = 0;
  run_in(upper, [&](TestLayer& l) { level = l.logLevel; });
  EXPECT_EQ(level, 7);
  MgmtAnswer m = ask(peers::smfw::kGet, "if_stack_map", {{0x100, u32(kIp2Dn2)}});
  EXPECT_EQ(m.error, 0u);
  EXPECT_EQ(word(m, 0x103), kVlan2);
}

}  // namespace

namespace {

// The (IfHigherLayer, IfLowerLayer) pairs the broker holds.
std::vector<std::pair<uint32_t, uint32_t>> storedPairs(const peers::SmfBroker& b) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& row : b.rows("if_stack_cfg")) {
    uint32_t hi = 0, lo = 0;
    for (const Entry& e : row) {
      if (e.tag == 0x100) hi = ose::wire::get32(e.value.data(), 0);
      if (e.tag == 0x101) lo = ose::wire::get32(e.value.data(), 0);
    }
    out.emplace_back(hi, lo);
  }
  return out;
}

TEST_F(IfTablesTest, ARemovedDownlinkTakesItsStoredConfigurationAlong) {
  startBoth();
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_stack_cfg", {{0x100, u32(kIp2)}, {0x101, u32(kIp2Dn2)}}).error, 0u);
  ASSERT_EQ(ask(peers::smfw::kModify, "if_cfg", {{0x100, u32(kIp2Dn2)}, {0x102, u32(7)}}).error, 0u);
  k.run();
  auto stored = [&] {
    size_t n = 0;
    for (const auto& row : broker->rows("if_cfg"))
      for (const Entry& e : row) n += e.tag == 0x100 && ose::wire::get32(e.value.data(), 0) == kIp2Dn2;
    return n;
  };
  ASSERT_EQ(stored(), 1u);
  ASSERT_EQ(ask(peers::smfw::kDelete, "if_stack_cfg", {{0x100, u32(kIp2)}, {0x101, u32(kIp2Dn2)}}).error, 0u);
  k.run();
  EXPECT_EQ(stored(), 0u);
  // The next interface of that number starts from the defaults.
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_stack_cfg", {{0x100, u32(kIp2)}, {0x101, u32(kIp2Dn2)}}).error, 0u);
  k.run();
  int32_t level = 0;
  run_in(upper, [&](TestLayer& l) { level = l.l_findIf(kIp2Dn2)->lif_logLevel; });
  EXPECT_EQ(level, 6);
}

TEST_F(IfTablesTest, AnInterfacesOwnHandlerThatRemovesItStillAnswers) {
  startBoth();
  run_in(upper, [&](TestLayer& l) { l.selfRemoving = true; });
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_stack_cfg", {{0x100, u32(kIp2)}, {0x101, u32(kIp2Dn2)}}).error, 0u);
  // The downlink's own configuration object serves the request that removes it.
  EXPECT_EQ(ask(peers::smfw::kModify, "if_cfg", {{0x100, u32(kIp2Dn2)}, {0x102, u32(0)}}).error, 0u);
  uint32_t downlinks = 9;
  run_in(upper, [&](TestLayer& l) { downlinks = l.l_numIfs(LIF_DNLINK); });
  EXPECT_EQ(downlinks, 0u);
  // The next interface of that number takes the objects over.
  run_in(upper, [&](TestLayer& l) {
    l.selfRemoving = false;
    l.l_addIf(lii_ifId(kIp2Dn2));
  });
  k.run();
  EXPECT_EQ(ask(peers::smfw::kGet, "if_stat", {{0x100, u32(kIp2Dn2)}}).error, 0u);
}

TEST_F(IfTablesTest, AConnectStoresItsPairsWhichARestartedLayerReplays) {
  startBoth();
  ASSERT_EQ(connect("ip.2.1", "vlan.2"), 0u);
  k.run();
  MgmtAnswer m = ask(peers::smfw::kGet, "if_stack_map", {{0x100, u32(kIp2Dn1)}});
  ASSERT_EQ(m.error, 0u);
  uint32_t peer = word(m, 0x103);
  using P = std::pair<uint32_t, uint32_t>;
  auto pairs = storedPairs(*broker);
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), P{kIp2, kIp2Dn1}), pairs.end());
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), P{kIp2Dn1, peer}), pairs.end());

  ose::kill_proc(upper);  // its module starts it again
  k.run_for(3000);
  upper = pid_of("ip.2");
  ASSERT_NE(upper, 0u);
  m = ask(peers::smfw::kGet, "if_stack_map", {{0x100, u32(kIp2Dn1)}});
  EXPECT_EQ(m.error, 0u);
  EXPECT_EQ(word(m, 0x103), peer);

  // A disconnect forgets the interface's pair.
  ASSERT_EQ(ask(peers::smfw::kCreate, "if_stack_disconnect", {{0x100, text("ip.2.1")}}).error, 0u);
  k.run();
  pairs = storedPairs(*broker);
  EXPECT_EQ(std::find(pairs.begin(), pairs.end(), P{kIp2Dn1, peer}), pairs.end());
}

TEST_F(IfTablesTest, EachLayerStoresItsConfigurationRowOnceReplayed) {
  startBoth();
  std::map<uint32_t, std::vector<Entry>> byIndex;
  for (const auto& row : broker->rows("if_cfg"))
    for (const Entry& e : row)
      if (e.tag == 0x100) byIndex[ose::wire::get32(e.value.data(), 0)] = row;
  for (uint32_t idx : {kIp2, kVlan2}) {
    SCOPED_TRACE(idx);
    ASSERT_EQ(byIndex.count(idx), 1u);
    MgmtAnswer a{0};
    a.entries = byIndex[idx];
    EXPECT_EQ(word(a, 0x102), 6u);  // eventFilter: the layer's level
    EXPECT_NE(word(a, 0x103), 0xDEADBEEFu);  // link traps
    EXPECT_EQ(word(a, 0x104), 2u);           // not promiscuous
    EXPECT_EQ(a.find(0x105), nullptr);       // no alias
    EXPECT_EQ(a.find(0x106), nullptr);       // no mtu but for Ethernet and management ports
  }
}

}  // namespace
