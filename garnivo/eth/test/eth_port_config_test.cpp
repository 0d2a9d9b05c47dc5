// A port's configuration row on the booted module: what it refuses and with
// which message, what reaches the port's agent, and the data-source
// capabilities walk of the ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eth_board.h"

namespace {

using namespace ethtest;
using peers::smfw::Entry;
namespace smfw = peers::smfw;

// Each tag is 0x100 plus its column number. inError relies on this when it turns a reported column
// 2 into 0x102, which compares equal to kPhySpeed.
constexpr uint32_t kPhyMode = 0x101, kPhySpeed = 0x102, kPhyDuplex = 0x103, kJumbo = 0x104, kAdvSpeed = 0x105,
                   kAdvDuplex = 0x106, kDefVlan = 0x107;
// A request flag, passed to modify to mark a row that comes from stored configuration rather than
// from a user.
constexpr uint16_t kInternalizing = 0x0080;

// Builds a default VLAN value: four bytes of id, the name, and a closing zero byte that the extra
// 1 in the size leaves in place. vlan(100) is 5 bytes long, and with a 65 character name the value
// has 70.
std::vector<uint8_t> vlan(uint32_t id, const std::string& name = "") {
  std::vector<uint8_t> v(4 + name.size() + 1, 0);
  ose::wire::put32(v.data(), 0, id);
  std::copy(name.begin(), name.end(), v.begin() + 4);
  return v;
}

// Returns the number of the message an answer carries. An answer with no message entry, or with
// one that is not four bytes long, gives 0.
uint32_t messageOf(const peers::MgmtAnswer& a) {
  const Entry* m = a.find(smfw::kMessageTag);
  return m && m->value.size() == 4 ? get32(m->value.data(), 0) : 0;
}
std::string messageText(const peers::MgmtAnswer& a) {
  uint32_t n = messageOf(a);
  // Message numbers count from 1, so number 1 reads messages[0]. Number 0 gives an empty text,
  // which is what the cases expecting no message compare with.
  return n ? dot3PortConfig__meta.messages[n - 1].text : "";
}
// Collects the tags of the fields an answer marks as wrong, in the order of its entries. Tests
// compare the whole vector, so an extra, missing or reordered field fails them too.
std::vector<uint32_t> inError(const peers::MgmtAnswer& a) {
  std::vector<uint32_t> tags;
  for (const Entry& e : a.entries)
    if (e.tag == smfw::kFieldErrorTag && e.value.size() == 4) tags.push_back(0x100 + get32(e.value.data(), 0));
  return tags;
}

// A Talvern board: ports 1 to 4 gigabit (1 fiber, 2 copper negotiating),
// the others 10/100; port 5 used by an IP layer (so enabled), port 7 a LAG member.
struct ConfigBoard : EthBoard {
  // The checks here are EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow. The closing run lets the board work through the media changes and
  // the stacking before a test takes its first counts.
  ConfigBoard() {
    EXPECT_TRUE(b.hal.media_change(1, 1));
    EXPECT_TRUE(b.hal.media_change(2, 2, 0));
    stackIp(5);
    EXPECT_TRUE(lstk_ok(stack("tblag", 2, 7)));
    b.k.run_for(100);
  }
  // Changes the port's row with one request. The fields are taken by value, so putting the key in
  // front leaves the caller's case table alone. A test that gives `to` and `tableId` addresses a
  // process itself and needs the table id from an earlier answer.
  peers::MgmtAnswer modify(uint32_t port, std::vector<Entry> fields, uint16_t flags = 0, ose::PROCESS to = 0,
                           uint32_t tableId = 0) {
    fields.insert(fields.begin(), Entry{0x100, key(port)});
    return request(smfw::kModify, "dot3PortConfig", fields, flags, to, tableId);
  }
  // The agent's requests for the port since `from`, by number.
  std::vector<ose::SIGSELECT> portRequests(uint32_t port, size_t from, uint32_t* mask = nullptr) {
    // The result keeps the order of sending, so a test can check that a disable comes before the
    // configuration and an enable after it. The mask is written only when a configure request
    // (0x1186) is found, and the last one wins; callers therefore start it at 0.
    std::vector<ose::SIGSELECT> out;
    const auto& all = b.hal.requests();
    for (size_t i = from; i < all.size(); ++i) {
      const auto& r = all[i];
      // The interface index lies at bytes 28 to 31, so a request shorter than 32 bytes cannot name
      // a port and is skipped before the read. The number range spans configure (0x1186), enable
      // (0x1188) and disable (0x118A).
      if (r.bytes.size() < 32 || get32(r.bytes.data(), 28) != index(port) || r.number < 0x1186 || r.number > 0x118A)
        continue;
      out.push_back(r.number);
      if (r.number == 0x1186 && mask) *mask = get32(r.bytes.data(), 32);
    }
    return out;
  }
};

TEST(PortConfig, RefusedValuesAnswerTheirMessageAndChangeNothing) {
  // All cases run on this one board, so their order counts. Fiber at auto expects no configure
  // request because port 1 still has its starting speed; it has to stay ahead of the 1000M case,
  // which changes that.
  ConfigBoard e;
  struct Case {
    const char* what;
    uint32_t port;
    std::vector<Entry> fields;
    uint32_t error;
    std::string text;
    std::vector<uint32_t> inError;
    // How many configure requests the case sends. With 0 the hardware's configuration must also
    // stay byte for byte the same, even where the row is accepted, as with the LAG member's jumbo
    // frames.
    size_t configures;
  } cases[] = {
      {"gig fiber at 100M", 1, {{kPhySpeed, e.word(1)}}, 35, "Gig ports can only run at 1000M.", {kPhySpeed}, 0},
      {"10/100 at 1000M", 5, {{kPhySpeed, e.word(2)}}, 35, "10/100 ports can only run at 10M or 100M.", {kPhySpeed}, 0},
      {"10/100 advertising 1000M", 5, {{kAdvSpeed, e.word(2)}}, 35, "10/100 ports can only run at 10M or 100M.",
       {kAdvSpeed}, 0},
      {"gig at half duplex", 1, {{kPhyDuplex, e.word(0)}}, 35, "Gig ports only support full duplex.", {kPhyDuplex}, 0},
      {"gig advertising another speed", 1, {{kAdvSpeed, e.word(3)}}, 35,
       "Cannot set advertisement values on gig ports.", {kAdvSpeed}, 0},
      {"gig advertising another duplex", 1, {{kAdvDuplex, e.word(2)}}, 35,
       "Cannot set advertisement values on gig ports.", {kAdvDuplex}, 0},
      {"negotiating copper gig at 1000M", 2, {{kPhySpeed, e.word(2)}}, 35,
       "Speed change not allowed on copper gig ports.", {kPhySpeed}, 0},
      {"phymode 9", 5, {{kPhyMode, e.word(9)}}, 35, "", {kPhyMode}, 0},
      {"physpeed 99", 5, {{kPhySpeed, e.word(99)}}, 35, "", {kPhySpeed}, 0},
      {"physpeed -1", 5, {{kPhySpeed, e.word(0xFFFFFFFF)}}, 35, "", {kPhySpeed}, 0},
      {"phyduplex 5", 5, {{kPhyDuplex, e.word(5)}}, 35, "", {kPhyDuplex}, 0},
      {"advspeed 200", 5, {{kAdvSpeed, e.word(200)}}, 35, "", {kAdvSpeed}, 0},
      {"advduplex 7", 5, {{kAdvDuplex, e.word(7)}}, 35, "", {kAdvDuplex}, 0},
      {"default VLAN 0", 5, {{kDefVlan, vlan(0)}}, 35, "", {kDefVlan}, 0},
      {"default VLAN 4096", 5, {{kDefVlan, vlan(4096)}}, 35, "", {kDefVlan}, 0},
      {"a default VLAN name of 65 characters", 5, {{kDefVlan, vlan(100, std::string(65, 'v'))}}, 35, "", {kDefVlan}, 0},
      {"a good value before a bad one", 5, {{kPhySpeed, e.word(0)}, {kAdvSpeed, e.word(2)}}, 35,
       "10/100 ports can only run at 10M or 100M.", {kAdvSpeed}, 0},
      {"gig fiber at auto", 1, {{kPhySpeed, e.word(3)}}, 0, "", {}, 0},  // already so
      {"gig fiber at 1000M", 1, {{kPhySpeed, e.word(2)}}, 0, "", {}, 1},
      {"LAG member with jumbo frames", 7, {{kJumbo, {1}}}, 0,
       "Values for default VLAN and jumbo frame will not take effect until port is removed from LAG.", {}, 0},
      {"LAG member with a default VLAN", 7, {{kDefVlan, vlan(100)}}, 0,
       "Values for default VLAN and jumbo frame will not take effect until port is removed from LAG.", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of the configuration, taken before the request so that it can be compared afterwards.
    auto before = e.hw(c.port).config;
    // The count runs over the board's whole life and already includes the first configurations, so
    // only the difference belongs to this case.
    size_t configs = e.b.hal.count(0x1186);
    auto a = e.modify(c.port, c.fields);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(messageText(a), c.text);
    EXPECT_EQ(inError(a), c.inError);
    EXPECT_EQ(e.b.hal.count(0x1186) - configs, c.configures);
    if (!c.configures) {
      EXPECT_EQ(e.hw(c.port).config, before);
    }
  }
  // The port's rows stay: removing one is refused.
  EXPECT_EQ(e.request(smfw::kDelete, "dot3PortConfig", {{0x100, e.key(5)}}).error, 42u);
  // The default VLAN -1 is the discard VLAN 4095.
  ASSERT_EQ(e.modify(5, {{kDefVlan, vlan(100)}}).error, 0u);
  // The first configuration already gives a port VLAN 4095. Going through 100 first makes the
  // check after the next request prove a real change.
  ASSERT_EQ(get32(e.hw(5).config.data(), ethcfg::kDefaultVlan), 100u);
  ASSERT_EQ(e.modify(5, {{kDefVlan, vlan(0xFFFFFFFF, "discard")}}).error, 0u);
  EXPECT_EQ(get32(e.hw(5).config.data(), ethcfg::kDefaultVlan), 4095u);
}

// The loopback step of a request runs only once every field holds: a refused
// request leaves the port's link as it was.
TEST(PortConfig, ARefusedModifyChangesNotEvenTheLoopbackMode) {
  ConfigBoard e;
  ASSERT_TRUE(e.hw(5).enabled);
  ASSERT_EQ(e.portState(5), LS_DOWN);
  size_t configs = e.b.hal.count(0x1186);
  // The loopback mode is valid by itself and stands before the bad field, 1000M on a 10/100 port.
  // Were fields applied one at a time, the port would already be up when the speed is refused.
  auto refused = e.modify(5, {{kPhyMode, e.word(1)}, {kPhySpeed, e.word(2)}});
  EXPECT_EQ(refused.error, 35u);
  EXPECT_EQ(e.portState(5), LS_DOWN);
  EXPECT_EQ(e.b.hal.count(0x1186), configs);
  EXPECT_EQ(e.hw(5).config[ethcfg::kPhyMode], 0);
  // Accepted, loopback raises the link; leaving it, the link is the agent's again.
  struct Step {
    uint32_t mode;
    LayerState state;
  } steps[] = {{1, LS_UP}, {0, LS_DOWN}};
  // The second step depends on the first: mode 0 shows the link falling back only because mode 1
  // has just raised it without any link event.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mode);
    EXPECT_EQ(e.modify(5, {{kPhyMode, e.word(s.mode)}}).error, 0u);
    EXPECT_EQ(e.portState(5), s.state);
    EXPECT_EQ(e.hw(5).config[ethcfg::kPhyMode], s.mode);
  }
}

TEST(PortConfig, SpeedDuplexJumboAndModeReachTheAgentAsDisableConfigureEnable) {
  ConfigBoard e;
  using V = std::vector<ose::SIGSELECT>;
  // An enabled port is disabled, configured and enabled again for most changes, while a default
  // VLAN alone goes out as a single configure request. The cases for port 6, which nothing
  // enables, and for LAG member 7 expect no disable or enable either.
  const V bounced = {0x118A, 0x1186, 0x1188}, configured = {0x1186};
  struct Case {
    const char* what;
    uint32_t port;
    std::vector<Entry> fields;
    V requests;
    // The mask in the configure request tells which settings it carries. Speed and jumbo frames on
    // port 7 give 0x0061 without the 0x0010 seen for jumbo frames on port 5, so the jumbo setting
    // was held back.
    uint32_t mask;
  } cases[] = {
      {"speed 10M", 5, {{kPhySpeed, e.word(0)}}, bounced, 0x0061},
      {"full duplex", 5, {{kPhyDuplex, e.word(1)}}, bounced, 0x0061},
      {"advertised 100M", 5, {{kAdvSpeed, e.word(1)}}, bounced, 0x0061},
      {"advertised duplex", 5, {{kAdvDuplex, e.word(1)}}, bounced, 0x0061},
      {"jumbo frames", 5, {{kJumbo, {1}}}, bounced, 0x0010},
      {"loopback", 5, {{kPhyMode, e.word(1)}}, bounced, 0x0080},
      {"default VLAN", 5, {{kDefVlan, vlan(100)}}, configured, 0x4000},
      {"the same again", 5, {{kDefVlan, vlan(100)}, {kJumbo, {1}}}, {}, 0},
      {"speed of a port nothing enables", 6, {{kPhySpeed, e.word(0)}}, configured, 0x0061},
      {"speed and jumbo of a LAG member", 7, {{kPhySpeed, e.word(0)}, {kJumbo, {1}}}, configured, 0x0061},
  };
  // Changes add up from case to case. "The same again" expects no request only because earlier
  // cases have already set VLAN 100 and jumbo frames on port 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t from = e.b.hal.requests().size();
    EXPECT_EQ(e.modify(c.port, c.fields).error, 0u);
    uint32_t mask = 0;
    EXPECT_EQ(e.portRequests(c.port, from, &mask), c.requests);
    EXPECT_EQ(mask, c.mask);
  }
  EXPECT_TRUE(e.hw(5).enabled);
  // Speed 0 was set by the first case and must survive the later ones on port 5, with
  // auto-negotiation off because the speed is fixed.
  EXPECT_EQ(e.hw(5).config[ethcfg::kPhySpeed], 0);
  EXPECT_EQ(e.hw(5).config[ethcfg::kAutoNeg], 0);
  EXPECT_EQ(e.hw(7).config[ethcfg::kJumbo], 0);  // the LAG's setting stays
}

// Stored configuration loaded into a copper port is corrected to what its
// transceiver runs, with the message; typed in, the same value is refused;
// exported, the row leaves the speed out.
TEST(PortConfig, LoadedConfigurationOfACopperPortIsCorrectedNotRefused) {
  ConfigBoard e;
  // This request also supplies the table id that the requests sent straight to the eth process
  // need.
  auto typed = e.modify(2, {{kPhySpeed, e.word(2)}}, smfw::kInteractive);
  ASSERT_EQ(typed.error, 35u);
  // What the agent is given by the broker, but marked as loading a stored configuration.
  auto loaded = e.modify(2, {{kPhySpeed, e.word(2)}}, kInternalizing, e.eth, typed.table_id);
  EXPECT_EQ(loaded.error, 0u);
  EXPECT_EQ(messageText(loaded), "Speed change not allowed on copper gig ports.");
  // Corrected means the port goes on negotiating: the hardware keeps auto-negotiation on and speed
  // 2 (1000M), although the row asked for a fixed 1000M.
  EXPECT_EQ(e.hw(2).config[ethcfg::kAutoNeg], 1);
  EXPECT_EQ(e.hw(2).config[ethcfg::kPhySpeed], 2);
  // A row the broker replays at the module's start is corrected the same way.
  constexpr uint16_t kReplayed = 0x0100;
  auto replayed = e.modify(2, {{kPhySpeed, e.word(2)}}, kReplayed, e.eth, typed.table_id);
  EXPECT_EQ(replayed.error, 0u);
  EXPECT_EQ(messageText(replayed), "Speed change not allowed on copper gig ports.");
  EXPECT_EQ(e.hw(2).config[ethcfg::kAutoNeg], 1);
  // Exported, a copper port's row leaves its speed to the transceiver.
  constexpr ose::SIGSELECT kExternalize = 0xA06;
  // Port 5 is the counterpart: a 10/100 port given the same row must export its speed, which shows
  // that the omission belongs to the copper gigabit port.
  for (uint32_t port : {2u, 5u}) {
    SCOPED_TRACE(port);
    auto a = e.modify(port, {{kPhySpeed, e.word(3)}, {kPhyDuplex, e.word(1)}}, 0, e.eth, typed.table_id);
    ASSERT_EQ(a.error, 0u);
    std::vector<Entry> row = {{0x100, e.key(port)}, {kPhySpeed, e.word(3)}, {kPhyDuplex, e.word(1)}};
    auto out = e.request(kExternalize, "dot3PortConfig", row, 0, e.eth, typed.table_id);
    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(out.find(kPhySpeed) != nullptr, port == 5);
    EXPECT_TRUE(out.find(kPhyDuplex));
  }
}

// Encodes an object identifier as four bytes for each arc. The ten arcs of the prefix take 40
// bytes and a row's key 44; an empty list gives an empty value, as the first walk case needs.
std::vector<uint8_t> oid(const std::vector<uint32_t>& arcs) {
  std::vector<uint8_t> v(4 * arcs.size());
  for (size_t i = 0; i < arcs.size(); ++i) ose::wire::put32(v.data(), 4 * i, arcs[i]);
  return v;
}

// One row per front port under the interfaces table's index column.
TEST(PortConfig, TheDataSourceCapabilitiesWalkThePortsInOrder) {
  EthBoard e;
  const std::vector<uint32_t> prefix = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
  // Appends arcs to a copy of the prefix, so the prefix itself stays the same for every case.
  auto with = [&](std::vector<uint32_t> arcs) {
    std::vector<uint32_t> k = prefix;
    k.insert(k.end(), arcs.begin(), arcs.end());
    return k;
  };
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    std::vector<uint32_t> key;
    uint32_t port;  // answered; 0: 37
  } cases[] = {
      {"next of an empty key", smfw::kNext, {}, 1},
      {"next of a part of the prefix", smfw::kNext, {1, 3, 6}, 1},
      {"next of a key before it", smfw::kNext, {1, 3, 5, 9, 9}, 1},
      {"next of the prefix", smfw::kNext, prefix, 1},
      {"next of a key after it", smfw::kNext, {1, 3, 6, 1, 2, 1, 2, 2, 1, 2}, 0},
      {"next after port 1", smfw::kNext, with({e.index(1)}), 2},
      {"next after port 1, further arcs dropped", smfw::kNext, with({e.index(1), 7}), 2},
      {"next after the last port", smfw::kNext, with({e.index(44)}), 0},
      {"get of port 5", smfw::kGet, with({e.index(5)}), 5},
      {"get of the prefix alone", smfw::kGet, prefix, 0},
      {"get of a port the board lacks", smfw::kGet, with({e.index(50)}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = e.request(c.op, "dataSourceCaps", {{0x100, oid(c.key)}});
    // Port 0 in a case stands for no row, answered with error 37. Keys compare arc by arc:
    // 1.3.5.9.9 sorts before the prefix because 5 is less than 6, so its next row is port 1, while
    // a key ending in 2 instead of 1 lies past every row.
    EXPECT_EQ(a.error, c.port ? 0u : 37u);
    if (!c.port) continue;
    const Entry* k = a.find(0x100);
    ASSERT_TRUE(k);
    // The answer carries the full key of the row found, not the key asked for, so a walk can
    // continue from it. After port 1 with a further arc 7, the key is that of port 2 with nothing
    // behind it.
    EXPECT_EQ(k->value, oid(with({e.index(c.port)})));
    ASSERT_TRUE(a.find(0x101) && a.find(0x102) && a.find(0x103));
    EXPECT_EQ(a.find(0x101)->value, std::vector<uint8_t>{0x00});
    EXPECT_EQ(a.find(0x102)->value, std::vector<uint8_t>{0xF7});
    EXPECT_EQ(a.find(0x103)->value, e.key(c.port));
  }
}

}  // namespace
