// The management port on the test board: its driver's MAC and link, the
// frames it passes to the IP layer stacked on it under the two token loops,
// the frames it sends out, and its two tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "eth/eth_mgmt.h"
#include "eth/eth_port.h"
#include "layer/layer_if.h"
#include "ose/wire.h"
#include "peers/eth_mgmt_link.h"
#include "peers/mgmt_app.h"
#include "peers/recorder.h"
#include "testboard/board.h"

namespace {

using ose::wire::get32;
using peers::mgmtlink::Mac;
using tboard::Board;
using tboard::BoardLayer;
namespace ml = peers::mgmtlink;

const Mac kBoardMac = {0x00, 0x1a, 0x5c, 0x10, 0x00, 0x00};
const Mac kRemote = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};

std::string mac_text(const uint8_t* m) {
  char t[20];
  snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

struct MgmtBoard {
  Board b;
  ose::PROCESS mgmt = 0, ip = 0;
  uint32_t slot = 0;
  peers::MgmtApp app{b.k, "tester"};

  explicit MgmtBoard(uint32_t type = 1) : b(type) {
    mgmt = b.start("ethMgmt");
    b.k.run_for(3000);
    std::string name = b.k.name_of(mgmt);
    slot = static_cast<uint32_t>(std::stoul(name.substr(8)));
  }
  peers::EthMgmtLink& drv() { return b.mgmtLink; }
  uint32_t index() const { return (7u << 28) | (slot << 24); }
  std::string name() const { return "ethMgmt." + std::to_string(slot); }
  LayerState state() {
    b.layerMgr.request(mgmt, index());
    b.k.run_for(10);
    auto seen = b.layerMgr.layer(index());
    return seen ? seen->layer.state : 0xFF;
  }
  size_t events(uint32_t id) {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == id;
    return n;
  }
  // A test IP layer on the port, and the port's link up.
  uint32_t stackIp() {
    ip = b.start("tbip", 2);
    static uint32_t final;
    final = 0xFFFFFFFF;
    auto cb = [](LayerIf*, uint32_t r, void*) { final = r; };
    uint32_t r = 0;
    b.run_in(ip, [&](BoardLayer& l) { r = l.l_stack("ip.2", name().c_str(), false, false, cb, nullptr); });
    b.k.run_for(1000);
    return lstk_class(r) == 1 && final != 0xFFFFFFFF ? final : r;
  }
  void up() {
    uint32_t r = stackIp();
    ASSERT_TRUE(lstk_ok(r)) << std::hex << r;
    ASSERT_TRUE(drv().set_link(true));
    b.k.run_for(100);
    ASSERT_EQ(state(), LS_UP);
  }
  std::vector<BoardLayer::HandedUp> handedUp() {
    std::vector<BoardLayer::HandedUp> out;
    b.run_in(ip, [&](BoardLayer& l) { out = l.handedUp; });
    return out;
  }
  // The wire gives the port `n` copies of a frame.
  void wire(const std::vector<uint8_t>& frame, size_t n = 1) {
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(drv().receive(frame));
    b.k.run_for(100);
  }
  // The IP layer grants the port tokens.
  void ipGrants(uint32_t tokens) {
    ose::PROCESS to = mgmt;
    b.run_in(ip, [&](BoardLayer&) {
      ose::SIGNAL* t = ose::alloc(12, ethmgmt::kPktToken);
      ose::wire::put32(t, 4, 0);
      ose::wire::put32(t, 8, tokens);
      ose::send(&t, to);
    });
    b.k.run_for(100);
  }
  // The IP layer sends a frame down through its downlink on the port.
  void ipSends(const std::vector<uint8_t>& frame) {
    b.run_in(ip, [&](BoardLayer& l) {
      for (auto& [id, lif] : l.downlinks) {
        PduSig* p = lif->lif_allocPdu(static_cast<uint16_t>(frame.size()), 0);
        memcpy(ose::bytes(p) + lcm::pdu::kData, frame.data(), frame.size());
        if (!lif->lif_txPdu(p)) ose::free_buf(&p);
      }
    });
    b.k.run_for(100);
  }
  std::optional<peers::MgmtAnswer> request(ose::SIGSELECT op, const char* table,
                                           std::vector<peers::smfw::Entry> fields = {}) {
    peers::MgmtRequest r;
    r.op = op;
    r.table = table;
    r.fields = std::move(fields);
    auto a = app.request(r);
    b.k.run_for(100);
    return a;
  }
  uint32_t discards() {
    std::vector<uint8_t> key(4);
    ose::wire::put32(key.data(), 0, index());
    auto a = request(peers::smfw::kGet, "if_stat", {{0x100, key}});
    const peers::smfw::Entry* e = a ? a->find(0x10A) : nullptr;
    return e && e->value.size() == 4 ? get32(e->value.data(), 0) : 0xFFFFFFFF;
  }
};

uint32_t u32(const peers::MgmtAnswer& a, uint32_t tag) {
  const peers::smfw::Entry* e = a.find(tag);
  return e && e->value.size() == 4 ? get32(e->value.data(), 0) : 0xFFFFFFFF;
}

// The board's MAC reaches the driver once the configuration row is in; the
// port follows the link the driver reports, granting it tokens when it comes up.
TEST(EthMgmt, FollowsTheLinkItsDriverReports) {
  MgmtBoard m;
  ASSERT_NE(m.mgmt, 0u);
  EXPECT_EQ(m.drv().state().mac, kBoardMac);
  EXPECT_EQ(m.drv().state().macSets, 1u);
  EXPECT_EQ(m.state(), LS_DOWN);
  ASSERT_TRUE(lstk_ok(m.stackIp()));
  struct Case {
    bool link;
    LayerState state;
    uint32_t event;
  } cases[] = {{true, LS_UP, eth_evt_link_up.id}, {false, LS_DOWN, eth_evt_link_down.id},
               {true, LS_UP, eth_evt_link_up.id}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    size_t events = m.events(c.event), grants = m.drv().state().grants;
    ASSERT_TRUE(m.drv().set_link(c.link));
    m.b.k.run_for(100);
    EXPECT_EQ(m.state(), c.state);
    EXPECT_EQ(m.events(c.event), events + 1);
    EXPECT_EQ(m.drv().state().grants > grants, c.link);
  }
}

// A port that never found its driver stays uninitialised.
TEST(EthMgmt, WithoutItsDriverThePortStaysUninitialised) {
  Board b;
  for (ose::PROCESS p : {b.mgmtLink.control(), b.mgmtLink.transmit()}) ose::kill_proc(p);
  ose::PROCESS mgmt = b.start("ethMgmt");
  b.k.run_for(3000);
  ASSERT_NE(mgmt, 0u);
  uint32_t slot = static_cast<uint32_t>(std::stoul(b.k.name_of(mgmt).substr(8)));
  b.layerMgr.request(mgmt, (7u << 28) | (slot << 24));
  b.k.run_for(10);
  auto seen = b.layerMgr.layer((7u << 28) | (slot << 24));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->layer.state, LS_UNINIT);
}

TEST(EthMgmt, PassesIpAndArpFramesUpAndDropsTheRest) {
  MgmtBoard m;
  m.up();
  const Mac multicast = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, other = {0x00, 0x1a, 0x5c, 0x10, 0x00, 0x01};
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    bool up;
    uint32_t flags;
  } cases[] = {
      {"broadcast ARP", ml::ether_frame(ml::kBroadcast, kRemote, 0x0806), true, ethmgmt::kBroadcast | ethmgmt::kArp},
      {"multicast IP", ml::ether_frame(multicast, kRemote, 0x0800), true, ethmgmt::kMulticast | ethmgmt::kIp},
      {"unicast IP to the port", ml::ether_frame(kBoardMac, kRemote, 0x0800), true, ethmgmt::kIp},
      {"unicast IP to another MAC", ml::ether_frame(other, kRemote, 0x0800), false, 0},
      {"802.1Q IP", ml::vlan_frame(kBoardMac, kRemote, 5, 0x0800), true, ethmgmt::kIp},
      {"802.1Q with a length", ml::vlan_frame(kBoardMac, kRemote, 5, 46), false, 0},
      {"LLC/SNAP ARP", ml::snap_frame(ml::kBroadcast, kRemote, 0x0806), true, ethmgmt::kBroadcast | ethmgmt::kArp},
      {"IPv6", ml::ether_frame(kBoardMac, kRemote, 0x86DD), false, 0},
      {"a runt", ml::runt(13), false, 0},
      {"an empty frame", ml::runt(0), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = m.handedUp().size();
    m.wire(c.frame);
    auto up = m.handedUp();
    ASSERT_EQ(up.size() - before, c.up ? 1u : 0u);
    if (!c.up) continue;
    EXPECT_EQ(up.back().frame, c.frame);  // passed on as it came
    EXPECT_EQ(up.back().flags, c.flags);
    EXPECT_EQ(up.back().port, 0x2001u);  // from the port's uplink
  }
  EXPECT_EQ(m.discards(), 0u);
}

// The IP layer's credits: 21 on connecting, then 20 with each of its grants;
// a frame without credit is dropped and counted.
TEST(EthMgmt, TheIpLayersCreditsPaceTheFramesPassedUp) {
  MgmtBoard m;
  m.up();
  const auto ip = ml::ether_frame(kBoardMac, kRemote, 0x0800), arp = ml::ether_frame(ml::kBroadcast, kRemote, 0x0806);
  struct Step {
    const char* what;
    uint32_t grant;  // by the IP layer first
    size_t ipFrames, arpFrames;
    size_t up, discards;  // in all, after the step
  } steps[] = {
      {"the first credit", 0, 11, 10, 21, 0},
      {"none left", 0, 1, 1, 21, 2},
      {"a grant", 20, 10, 10, 41, 2},
      {"none left again", 0, 0, 1, 41, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.grant) m.ipGrants(s.grant);
    m.wire(ip, s.ipFrames);
    m.wire(arp, s.arpFrames);
    EXPECT_EQ(m.handedUp().size(), s.up);
    EXPECT_EQ(m.discards(), s.discards);
  }
  // A grant from a process other than the IP layer's gives nothing.
  peers::Recorder stranger(m.b.k, "stranger");
  std::vector<uint8_t> token(12, 0);
  ose::wire::put32(token.data(), 0, ethmgmt::kPktToken);
  ose::wire::put32(token.data(), 8, 20);
  stranger.send(m.mgmt, token);
  m.wire(ip);
  EXPECT_EQ(m.handedUp().size(), 41u);
  EXPECT_EQ(m.discards(), 4u);
  // Grants past what the credits hold leave them at their most, not wrapped below zero.
  m.ipGrants(0xFFFFFFFF);
  m.ipGrants(0xFFFFFFFF);
  m.wire(ip, 3);
  EXPECT_EQ(m.handedUp().size(), 44u);
  EXPECT_EQ(m.discards(), 4u);
}

// The port's link is what the driver's control process reports: a report
// from any other process, even the driver's transmit process, changes nothing.
TEST(EthMgmt, OnlyTheDriversControlProcessReportsTheLink) {
  MgmtBoard m;
  m.up();
  peers::Recorder stranger(m.b.k, "stranger");
  for (ose::PROCESS from : {stranger.pid(), m.drv().transmit()}) {
    SCOPED_TRACE(from);
    m.b.run_in(m.ip, [&](BoardLayer&) {
      ose::SIGNAL* s = ose::alloc(ml::kOperSize, ml::kOper);
      memset(ose::bytes(s) + 4, 0, ml::kOperSize - 4);  // request id 0, link down
      ose::send_w_s(&s, from, m.mgmt);
    });
    m.b.k.run_for(100);
    EXPECT_EQ(m.state(), LS_UP);
  }
  ASSERT_TRUE(m.drv().set_link(false));
  m.b.k.run_for(100);
  EXPECT_EQ(m.state(), LS_DOWN);
}

// The driver's tokens: the 21st frame after a grant brings a new grant of 20
// before the port handles it; frames from a process that is not the driver
// are not taken as the driver's, nor a driver's packet that lies about its end.
TEST(EthMgmt, TheTwentyFirstFrameAfterAGrantWaitsForANewGrant) {
  MgmtBoard m;
  m.up();
  m.ipGrants(100);
  const uint32_t g0 = m.drv().state().grants;
  const auto frame = ml::ether_frame(ml::kBroadcast, kRemote, 0x0806);
  struct Step {
    size_t frames, grants;
  } steps[] = {{20, 0}, {1, 1}, {19, 1}, {1, 2}};
  size_t sent = 0;
  for (const Step& s : steps) {
    sent += s.frames;
    SCOPED_TRACE(sent);
    m.wire(frame, s.frames);
    EXPECT_EQ(m.drv().state().grants - g0, s.grants);
    EXPECT_EQ(m.handedUp().size(), sent);
  }
  peers::Recorder stranger(m.b.k, "stranger");
  std::vector<uint8_t> pdu(56 + frame.size() + 4, 0);
  ose::wire::put32(pdu.data(), 0, lcm::kPdu);
  ose::wire::put32(pdu.data(), 20, ml::kSourceMarker);
  ose::wire::put32(pdu.data(), 52, static_cast<uint32_t>(frame.size()));
  std::copy(frame.begin(), frame.end(), pdu.begin() + 56);
  ose::wire::put32(pdu.data(), 56 + frame.size(), 0xEEEEEEEE);
  stranger.send(m.mgmt, pdu);
  m.b.k.run_for(100);
  EXPECT_EQ(m.handedUp().size(), sent);
  // From the driver, a packet whose end lies past its signal is not read.
  ose::SIGNAL* forged = ose::alloc(static_cast<ose::OSBUFSIZE>(pdu.size()), lcm::kPdu);
  memcpy(ose::bytes(forged) + 4, pdu.data() + 4, pdu.size() - 4);
  ose::wire::put32(forged, 52, 4000);
  ose::send_w_s(&forged, m.drv().control(), m.mgmt);
  m.b.k.run_for(100);
  EXPECT_EQ(m.handedUp().size(), sent);
  EXPECT_TRUE(m.b.k.alive(m.mgmt));
}

TEST(EthMgmt, FramesFromIpLeaveThroughTheDriversTransmitProcess) {
  MgmtBoard m;
  m.up();
  const Mac zero{};
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    bool sent;
    Mac source;
  } cases[] = {
      {"no source address", ml::ether_frame(kRemote, zero, 0x0800), true, kBoardMac},
      {"its own source address", ml::ether_frame(kRemote, kRemote, 0x0806), true, kRemote},
      {"a runt", ml::runt(10), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = m.drv().state().sent.size();
    m.ipSends(c.frame);
    const auto& sent = m.drv().state().sent;
    ASSERT_EQ(sent.size() - before, c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(mac_text(sent.back().data() + 6), mac_text(c.source.data()));
    EXPECT_EQ(sent.back().size(), c.frame.size());
  }
}

// The configuration row: a group MAC is refused and changes nothing; a
// unicast one reaches the driver and bounces the port; all zeros restores
// the board's; speed and duplex reach the driver.
TEST(EthMgmt, ItsConfigurationRowReachesTheDriver) {
  MgmtBoard m;
  m.up();
  using peers::smfw::kModify;
  const std::vector<uint8_t> own = {0x02, 0, 0, 0, 0, 7};
  struct Case {
    const char* what;
    std::vector<peers::smfw::Entry> fields;
    uint32_t error, message;
    std::vector<uint32_t> inError;  // field numbers
    Mac mac;
    size_t macSets, phySets;  // sent by the request
    uint8_t autoNeg, speed, duplex;
  } cases[] = {
      {"a broadcast MAC", {{0x100, std::vector<uint8_t>(6, 0xFF)}, {0x101, {0, 0, 0, 0}}}, 35, 1, {0},
       kBoardMac, 0, 0, 1, 1, 0},
      {"a unicast MAC", {{0x100, own}}, 0, 0, {}, {0x02, 0, 0, 0, 0, 7}, 1, 0, 1, 1, 0},
      {"10M full", {{0x101, {0, 0, 0, 0}}, {0x102, {0, 0, 0, 1}}}, 0, 0, {}, {0x02, 0, 0, 0, 0, 7}, 0, 1, 0, 0, 1},
      {"auto", {{0x101, {0, 0, 0, 3}}}, 0, 0, {}, {0x02, 0, 0, 0, 0, 7}, 0, 1, 1, 0, 1},
      {"all zeros", {{0x100, std::vector<uint8_t>(6, 0)}}, 0, 0, {}, kBoardMac, 1, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const peers::MgmtLinkState& st = m.drv().state();
    size_t macSets = st.macSets, phySets = st.phySets, reports = m.b.layerMgr.reports().size();
    auto a = m.request(kModify, "ethMgmtConfig", c.fields);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, c.error);
    EXPECT_EQ(u32(*a, peers::smfw::kMessageTag), c.message ? c.message : 0xFFFFFFFF);
    for (uint32_t field : c.inError) {
      bool marked = false;
      for (const auto& e : a->entries)
        marked |= e.tag == peers::smfw::kFieldErrorTag && e.value.size() == 4 && get32(e.value.data(), 0) == field;
      EXPECT_TRUE(marked) << field;
    }
    EXPECT_EQ(st.mac, c.mac);
    EXPECT_EQ(st.macSets - macSets, c.macSets);
    EXPECT_EQ(st.phySets - phySets, c.phySets);
    EXPECT_EQ(st.autoNeg, c.autoNeg);
    EXPECT_EQ(st.speed, c.speed);
    EXPECT_EQ(st.duplex, c.duplex);
    // A new MAC bounces the port: down, then up again.
    bool wentDown = false;
    for (size_t i = reports; i < m.b.layerMgr.reports().size(); ++i)
      wentDown |= m.b.layerMgr.reports()[i].ifIndex == m.index() && m.b.layerMgr.reports()[i].state == LS_DOWN;
    EXPECT_EQ(wentDown, c.macSets != 0);
    EXPECT_EQ(m.state(), LS_UP);
  }
}

// The state row is the driver's answer to the port's query.
TEST(EthMgmt, ItsStateRowIsTheDriversAnswer) {
  MgmtBoard m;
  m.up();
  peers::MgmtLinkState& st = m.drv().state();
  st.errors[ml::kFcsErrors] = 3;
  st.errors[ml::kLateColl] = 2;
  struct Case {
    const char* what;
    bool negotiated, link;
    uint32_t aNegStatus, aNegSpeed, linkStatus;
  } cases[] = {{"negotiated", true, true, 0, 1, 1}, {"negotiating", false, true, 1, 0xFFFFFFFF, 1},
               {"no link", true, false, 1, 0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st.negotiated = c.negotiated;
    st.link = c.link;
    size_t queries = st.queries.size();
    auto a = m.request(peers::smfw::kGet, "ethMgmtOper");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    EXPECT_EQ(st.queries.size(), queries + 1);
    EXPECT_EQ(u32(*a, 0x100), m.index());
    EXPECT_EQ(u32(*a, 0x101), m.index());
    EXPECT_EQ(u32(*a, 0x105), c.aNegStatus);
    EXPECT_EQ(u32(*a, 0x107), c.aNegSpeed);
    EXPECT_EQ(u32(*a, 0x108), c.linkStatus);
    EXPECT_EQ(u32(*a, 0x102), 1u);  // fastEthernet
    const peers::smfw::Entry* mac = a->find(0x104);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac_text(mac->value.data()), mac_text(kBoardMac.data()));
    EXPECT_EQ(u32(*a, 0x111), 3u);
    EXPECT_EQ(u32(*a, 0x10C), 2u);
  }
}

// A query the driver never answers is answered "no such row" when the port
// goes; an answer nobody waits for is dropped.
TEST(EthMgmt, APendingQueryIsAnsweredWhenThePortGoes) {
  MgmtBoard m;
  m.up();
  // An answer with a request id the port did not ask.
  ose::SIGNAL* s = ose::alloc(ml::kOperSize, ml::kOper);
  memset(ose::bytes(s) + 4, 0, ml::kOperSize - 4);
  ose::wire::put32(s, ml::kRequestId, 0x777);
  ose::send_w_s(&s, m.drv().control(), m.mgmt);
  m.b.k.run_for(100);
  EXPECT_TRUE(m.b.k.alive(m.mgmt));
  // The driver holds the query (stopped), then the port goes.
  ose::stop(m.drv().control());
  peers::MgmtRequest r;
  r.op = peers::smfw::kGet;
  r.table = "ethMgmtOper";
  uint32_t id = m.app.send(r);
  m.b.k.run_for(100);
  EXPECT_FALSE(m.app.answer(id, 0));
  ose::kill_proc(m.mgmt);
  auto a = m.app.answer(id, 1000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 37u);
}

// A query the driver holds when it dies is answered that the driver is gone;
// the port has no driver then, and a death notice that only claims to be the
// kernel's changes nothing.
TEST(EthMgmt, APendingQueryIsAnsweredWhenTheDriverDies) {
  MgmtBoard m;
  m.up();
  ose::PROCESS control = m.drv().control();
  // A forged notice naming the live driver, from another process.
  m.b.run_in(m.ip, [&](BoardLayer&) {
    ose::SIGNAL* s = ose::alloc(ethmgmt::kGoneSize, ethmgmt::kDriverGone);
    ose::wire::put32(s, 4, 0);
    ose::wire::put32(s, ethmgmt::kGonePid, control);
    ose::send_w_s(&s, control, m.mgmt);
  });
  m.b.k.run_for(100);
  EXPECT_EQ(m.state(), LS_UP);
  ose::stop(control);
  peers::MgmtRequest r;
  r.op = peers::smfw::kGet;
  r.table = "ethMgmtOper";
  uint32_t id = m.app.send(r);
  m.b.k.run_for(100);
  ASSERT_FALSE(m.app.answer(id, 0));
  ose::kill_proc(control);
  auto a = m.app.answer(id, 1000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, uint32_t{SMF_NOT_ATTACHED});
  EXPECT_TRUE(m.b.k.alive(m.mgmt));
  EXPECT_EQ(m.state(), LS_UNINIT);
}

// On the simulated board the row is made up at once: the link is up exactly
// when "ethMgmt.1" is set in the process.
TEST(EthMgmt, OnTheSimulatedBoardTheStateRowFollowsTheEnvironment) {
  MgmtBoard m(3);
  for (bool set : {false, true}) {
    SCOPED_TRACE(set);
    if (set) ose::set_env(m.mgmt, "ethMgmt.1", "1");
    size_t queries = m.drv().state().queries.size();
    auto a = m.request(peers::smfw::kGet, "ethMgmtOper");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    EXPECT_EQ(u32(*a, 0x108), set ? 1u : 0u);
    EXPECT_EQ(u32(*a, 0x105), set ? 0u : 1u);
    EXPECT_EQ(m.drv().state().queries.size(), queries);  // the driver is not asked
  }
  // Nor is a speed change sent to it.
  size_t phySets = m.drv().state().phySets;
  auto a = m.request(peers::smfw::kModify, "ethMgmtConfig", {{0x101, {0, 0, 0, 1}}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(m.drv().state().phySets, phySets);
}

}  // namespace

namespace {
// The port's process keeps within the stack its class asks for, through its
// start, its link, its rows, its frames and its driver's answers.
TEST(EthMgmt, ItsProcessKeepsWithinItsStack) {
#if defined(SCP_SANITIZE) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' frames are larger than the stack a process asks for";
#endif
  MgmtBoard m;
  m.up();
  m.request(peers::smfw::kGet, "ethMgmtOper");
  m.request(peers::smfw::kModify, "ethMgmtConfig", {{0x102, {0, 0, 0, 0}}});
  m.request(peers::smfw::kGet, "if_stat", {{0x100, {0x70, static_cast<uint8_t>(m.slot), 0, 0}}});
  std::vector<uint8_t> arp(60, 0xFF);
  arp[12] = 0x08;
  arp[13] = 0x06;
  m.wire(arp, 25);
  bool found = false;
  for (const ose::ProcessInfo& p : m.b.k.processes())
    if (p.pid == m.mgmt) {
      found = true;
      EXPECT_GT(p.stack_size, 0u);
      EXPECT_LE(p.stack_used, p.stack_size) << p.name;
    }
  EXPECT_TRUE(found);
}
}  // namespace
