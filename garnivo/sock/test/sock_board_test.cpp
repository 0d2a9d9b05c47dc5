// The socket layer on the test board, stacked on a test IP layer whose
// uplink 1 plays the router's: it registers once connected, stays down until
// the answer comes, keeps the addresses its peer announces and nobody else's,
// returns the credits of the packets it is given, asks its peer for source
// addresses, and shows what it knows in its downlink's interfaces row.
#include "bsdsocket/port.h"
#include "netstack/stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ip_vext.h"
#include "layer/if_tables.h"
#include "ose/wire.h"
#include "peers/mgmt_app.h"
#include "peers/recorder.h"
#include "peers/smf_wire.h"
#include "sock/sock.h"
#include "sock/sock_events.h"
#include "testboard/board.h"
#include "utils/sysalloc.h"

namespace {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using peers::smfw::Entry;
using tboard::Board;
using tboard::BoardLayer;

constexpr LayerIfIndex kSockLayer = 0x30000000, kSockDnlink = 0x30001001, kIpUplink = 0x40002001;

struct SockBoard {
  Board b;
  peers::MgmtApp app{b.k, "tester"};
  ose::PROCESS ip = 0, sock = 0;

  // Under a test IP layer, or under the router itself.
  explicit SockBoard(bool router = false) {
    // The broker grants the IP document's tables their operations and keys.
    for (uint32_t i = 0; router && i < ip_vext_document.tableCount; ++i) {
      const em_TableMeta& t = ip_vext_document.tables[i];
      b.broker.set_operations(t.name, t.props->flags & 0x3E);
      b.broker.set_key_count(t.name, t.props->keyCount);
    }
    ip = b.start(router ? "ip" : "tbip");
    if (!router)
      b.run_in(ip, [](BoardLayer& l) {
        l.link = true;
        l.uplinks[1] = sys::make<LayerIf>(l, LIF_UPLINK, 1);
        l.l_updateState(l.l_selfTest());
      });
    sock = b.start("sock");
    b.k.run_for(3000);
    // The router is ready once its configuration is in: it has left uninitialised.
    b.k.run_until(
        [&] {
          auto v = b.layerMgr.layer(0x40000000);
          return v && v->layer.state != LS_UNINIT;
        },
        20000);
  }
  LayerIf* uplink(BoardLayer& l) { return l.uplinks.count(1) ? l.uplinks[1] : nullptr; }
  // A signal of `size` bytes from the IP layer's process to the socket layer.
  void fromIp(std::vector<uint8_t> bytes) {
    b.run_in(ip, [&](BoardLayer&) {
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(bytes.size()), get32(bytes.data(), 0));
      std::copy(bytes.begin(), bytes.end(), ose::bytes(s));
      ose::send(&s, sock);
    });
    b.k.run_for(100);
  }
  uint32_t dnlinkState() const {
    auto v = b.layerMgr.layer(kSockLayer);
    if (!v || !v->interfaces.count(0x1001)) return 0xFF;
    return v->interfaces.at(0x1001).state;
  }
  // What the socket layer shows of itself.
  std::string describe() {
    std::vector<uint8_t> key(4);
    put32(key.data(), 0, kSockDnlink);
    auto a = app.request({peers::smfw::kGet, "if_stat", 0, {{0x100, key}}});
    b.k.run_for(100);
    if (!a || a->error) return "no row";
    const Entry* d = a->find(0x100 + if_statBaseTable::f_descr);
    return d ? std::string(d->value.begin(), std::find(d->value.begin(), d->value.end(), 0)) : "no descr";
  }
  // The signals of that number the IP layer took.
  std::vector<std::vector<uint8_t>> received(ose::SIGSELECT no) {
    std::vector<std::vector<uint8_t>> out;
    b.run_in(ip, [&](BoardLayer& l) {
      for (const auto& r : l.received)
        if (r.no == no) out.push_back(r.bytes);
    });
    return out;
  }
};

std::vector<uint8_t> lcm(uint32_t no, size_t size, LayerIfIndex dest = kSockDnlink, LayerIfIndex source = kIpUplink) {
  std::vector<uint8_t> b(size, 0);
  put32(b.data(), 0, no);
  put32(b.data(), 12, dest);
  put32(b.data(), 16, source);
  return b;
}
std::vector<uint8_t> reged(uint8_t flag) {
  std::vector<uint8_t> b = lcm(sock::kProtoReged, 24);
  b[20] = flag;
  return b;
}
std::vector<uint8_t> addr(uint32_t no, uint32_t a, LayerIfIndex dest = kSockDnlink, LayerIfIndex source = kIpUplink) {
  std::vector<uint8_t> b = lcm(no, 28, dest, source);
  put16(b.data(), 20, 1);
  put32(b.data(), 24, a);
  return b;
}

std::vector<uint8_t> addrs(uint32_t no, const std::vector<uint32_t>& list, LayerIfIndex dest = kSockDnlink) {
  std::vector<uint8_t> b = lcm(no, 24 + 4 * list.size(), dest);
  put16(b.data(), 20, static_cast<uint16_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) put32(b.data(), 24 + 4 * i, list[i]);
  return b;
}

// The events of a record the event manager took.
std::vector<peers::Reply> eventsOf(const Board& b, const EventRecord& rec) {
  std::vector<peers::Reply> out;
  for (const peers::Reply& e : b.evm.events())
    if (e.u32(peers::evtmgr::kId) == rec.id) out.push_back(e);
  return out;
}

TEST(SockBoard, ItRegistersWhenConnectedAndIsUpOnlyOnceAnswered) {
  SockBoard s;
  ASSERT_TRUE(s.sock);
  auto regs = s.received(sock::kProtoReg);
  ASSERT_EQ(regs.size(), 1u);
  const std::vector<uint8_t>& r = regs[0];
  ASSERT_EQ(r.size(), sock::kProtoRegSize);
  EXPECT_EQ(get32(r.data(), 12), kIpUplink);
  EXPECT_EQ(get32(r.data(), 16), kSockDnlink);
  EXPECT_EQ(get16(r.data(), 20), 2u);
  EXPECT_EQ(get16(r.data(), 32), 17u);
  EXPECT_EQ(get16(r.data(), 48), 6u);
  // Connected, and its peer up: only the answer is missing.
  uint32_t peerState = 0;
  s.b.run_in(s.ip, [&](BoardLayer& l) {
    if (LayerIf* u = s.uplink(l)) peerState = u->lif_connState == LCS_CONNECTED ? u->lif_state : 0xFF;
  });
  EXPECT_EQ(peerState, LS_UP);
  EXPECT_EQ(s.dnlinkState(), LS_DOWN);
  EXPECT_NE(s.describe().find("IP registration waiting"), std::string::npos) << s.describe();
  s.fromIp(reged(1));
  EXPECT_EQ(s.dnlinkState(), LS_UP);
  EXPECT_NE(s.describe().find("IP registration done"), std::string::npos) << s.describe();
}

TEST(SockBoard, ItKeepsTheAddressesItsPeerAnnouncesAndNobodyElses) {
  SockBoard s;
  s.fromIp(reged(1));
  peers::Recorder stranger(s.b.k, "stranger");
  s.fromIp(addr(sock::kAddAddr, 0x0A010101));
  s.fromIp(addr(sock::kAddAddr, 0x0A010201));
  s.fromIp(addr(sock::kAddAddr, 0x0A010101));  // held already
  s.fromIp(addr(sock::kRemAddr, 0x0A010101));
  s.fromIp(addr(sock::kRemAddr, 0x0A0A0A0A));  // never held
  // Refused whole: for another interface, from another one, cut short, from
  // another process.
  s.fromIp(addr(sock::kAddAddr, 0x0B000001, kSockDnlink + 1));
  s.fromIp(addr(sock::kAddAddr, 0x0B000002, kSockDnlink, kIpUplink + 1));
  std::vector<uint8_t> cut = addr(sock::kAddAddr, 0x0B000003);
  cut.resize(27);
  s.fromIp(cut);
  stranger.send(s.sock, addr(sock::kAddAddr, 0x0B000004));
  s.b.k.run_for(100);
  const std::string d = s.describe();
  EXPECT_NE(d.find("; addresses 10.1.2.1 (active);"), std::string::npos) << d;
  EXPECT_NE(d.find("; notices refused 5"), std::string::npos) << d;
}

// The addresses stay: the IP layer announces them again when it connects,
// and the stack keeps its interface meanwhile.
// Each refused control signal raises its event and leaves the downlink
// down; only the registration answer for the downlink, from its peer, brings
// it up.
TEST(SockBoard, ControlSignalsThatAreNotTheAnswerRaiseTheirEventsAndLeaveItDown) {
  SockBoard s;
  struct Case {
    const char* what;
    std::vector<uint8_t> sig;
    const EventRecord* event;
  } cases[] = {
      {"an answer for another interface", [] {
         std::vector<uint8_t> b = lcm(sock::kProtoReged, 24, kSockDnlink + 1);
         b[20] = 1;
         return b;
       }(), &sock_evt_bad_protoreg_lcm},
      {"an answer from another interface", [] {
         std::vector<uint8_t> b = lcm(sock::kProtoReged, 24, kSockDnlink, kIpUplink + 1);
         b[20] = 1;
         return b;
       }(), &sock_evt_bad_protoreg},
      {"an answer for another layer", lcm(sock::kProtoReged, 24, 0x30011001), &sock_evt_bad_lcm},
      {"another IP-layer signal", lcm(0xF0B, 24), &sock_evt_unknown_lcm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = eventsOf(s.b, *c.event).size();
    s.fromIp(c.sig);
    EXPECT_EQ(eventsOf(s.b, *c.event).size(), before + 1);
    EXPECT_EQ(s.dnlinkState(), LS_DOWN);
  }
  s.fromIp(reged(0));
  EXPECT_EQ(s.dnlinkState(), LS_UP);
  EXPECT_NE(s.describe().find("IP registration answered, not registered;"), std::string::npos) << s.describe();
}

// An address notice for another interface is refused whole with its event;
// the list takes 500 addresses and refuses the 501st with the list's text.
TEST(SockBoard, ANoticeForAnotherInterfaceIsRefusedWholeAndThe501stAddressIsRefused) {
  SockBoard s;
  s.fromIp(reged(1));
  s.fromIp(addrs(sock::kAddAddr, {0x0B000001, 0x0B000002}, kSockDnlink + 1));
  EXPECT_NE(s.describe().find("; addresses none;"), std::string::npos) << s.describe();
  std::vector<peers::Reply> bad = eventsOf(s.b, sock_evt_bad_add_addr_lcm);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].u32(92), kSockDnlink + 1);
  EXPECT_EQ(bad[0].u32(96), kIpUplink);
  s.fromIp(addrs(sock::kRemAddr, {0x0B000001}, kSockDnlink + 1));
  EXPECT_EQ(eventsOf(s.b, sock_evt_bad_rm_addr_lcm).size(), 1u);

  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < sock::kMaxAddrs; ++i) many.push_back(0x0C000001 + i);
  s.fromIp(addrs(sock::kAddAddr, many));
  EXPECT_NE(s.describe().find("; addresses 12.0.0.1 (active), 12.0.0.2,"), std::string::npos) << s.describe();
  EXPECT_NE(s.describe().find(" and 492 more;"), std::string::npos) << s.describe();
  EXPECT_TRUE(eventsOf(s.b, sock_evt_add_addr_failed).empty());
  s.fromIp(addrs(sock::kAddAddr, {0x0D000001}));
  std::vector<peers::Reply> full = eventsOf(s.b, sock_evt_add_addr_failed);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].u32(92), 0x0D000001u);
  EXPECT_EQ(full[0].str(96, 20), std::string("List Add Operation failed - List Full").substr(0, 19));
  EXPECT_NE(s.describe().find(" and 492 more;"), std::string::npos) << s.describe();
  // Room again once one goes.
  s.fromIp(addrs(sock::kRemAddr, {0x0C000005}));
  s.fromIp(addrs(sock::kAddAddr, {0x0D000001}));
  EXPECT_EQ(eventsOf(s.b, sock_evt_add_addr_failed).size(), 1u);
  EXPECT_NE(s.describe().find(" and 492 more;"), std::string::npos) << s.describe();
}

// A lookup goes to the IP layer with the next id and takes the source of
// the answer that matches it; unanswered for 500 ms it yields 0, and the
// answer that comes after is dropped by the socket layer.
TEST(SockBoard, ALookupTakesItsAnswerAndOneAnsweredLateYieldsNothing) {
  SockBoard s;
  s.fromIp(reged(1));
  const ose::PROCESS block = ose::get_bid(s.sock);
  auto* link = reinterpret_cast<bsd::SockLink*>(static_cast<uintptr_t>(ose::get_envp(block, "SOCK_OBJ")));
  ASSERT_NE(link, nullptr);
  // A process of the socket layer's block asks, as a proxy running the stack does.
  struct Ask {
    bool done = false;
    uint32_t source = 0xFFFFFFFF;
  };
  auto ask = [&](uint32_t dst, Ask& a) {
    s.b.k.spawn("asker", [link, dst, &a] {
      a.source = link->ipSaLookup(dst);
      a.done = true;
    }, 16, block);
  };
  auto asked = [&] { return s.received(sock::kSaLookup); };
  Ask first;
  ask(0x14000001, first);
  ASSERT_TRUE(s.b.k.run_until([&] { return asked().size() == 1; }, 1000));
  std::vector<uint8_t> q = asked()[0];
  ASSERT_EQ(q.size(), sock::kSaSize);
  EXPECT_EQ(get32(q.data(), 12), 0x14000001u);
  EXPECT_EQ(get32(q.data(), 20), 1u);
  // A wrong id, then the answer.
  std::vector<uint8_t> answer = q;
  put32(answer.data(), 0, sock::kSaReply);
  put32(answer.data(), 16, 0x0A000009);
  s.b.run_in(s.ip, [&](BoardLayer&) {
    ose::PROCESS asker = 0;
    for (const ose::ProcessInfo& p : s.b.k.processes())
      if (p.name == "asker") asker = p.pid;
    ose::SIGNAL* sig = ose::alloc(sock::kSaSize, sock::kSaReply);
    std::copy(answer.begin(), answer.end(), ose::bytes(sig));
    ose::send(&sig, asker);
  });
  ASSERT_TRUE(s.b.k.run_until([&] { return first.done; }, 1000));
  EXPECT_EQ(first.source, 0x0A000009u);

  Ask second;
  ask(0x14000002, second);
  ASSERT_TRUE(s.b.k.run_until([&] { return second.done; }, 2000));
  EXPECT_EQ(second.source, 0u);
  ASSERT_EQ(asked().size(), 2u);
  EXPECT_EQ(get32(asked()[1].data(), 20), 2u);
  std::vector<uint8_t> late = asked()[1];
  put32(late.data(), 0, sock::kSaReply);
  put32(late.data(), 16, 0x0A000009);
  s.fromIp(late);
  const std::string d = s.describe();
  EXPECT_NE(d.find("; lookups 2, answered 1, unanswered 1, late answers dropped 1;"), std::string::npos) << d;
  EXPECT_EQ(s.dnlinkState(), LS_UP);
}

// The stack's packets: one for the IP layer carries its flags and route
// word and goes with its TCP checksum zeroed; one looped back comes to the
// socket layer itself and into the stack's loopback input. A loopback
// packet from a process outside the socket layer's block is dropped.
TEST(SockBoard, TheStacksPacketsGoToTheIpLayerOrLoopBackFromTheBlockOnly) {
  SockBoard s;
  s.fromIp(reged(1));
  const ose::PROCESS block = ose::get_bid(s.sock);
  auto* link = reinterpret_cast<bsd::SockLink*>(static_cast<uintptr_t>(ose::get_envp(block, "SOCK_OBJ")));
  ASSERT_NE(link, nullptr);
  const uint8_t hdr[20] = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, 0, 0, 0, 10, 1, 0, 1, 10, 1, 0, 7};
  struct Sent {
    uint32_t flags = 0, route = 0;
    ptrdiff_t dataAt = 0;
  } out, back;
  bool done = false;
  s.b.k.spawn("stack", [&] {
    auto build = [&](uint8_t proto, uint16_t len, int flags, uint32_t route, Sent& seen) {
      uint8_t* data = nullptr;
      ose::SIGNAL* p = link->ipAllocPdu(len, &data, flags, route);
      if (!p) return p;
      seen = {get32(p, 44), get32(p, 16), data - ose::bytes(p)};
      std::copy(std::begin(hdr), std::end(hdr), data);
      put16(data, 2, len);
      data[9] = proto;
      put16(data, 20 + (proto == 6 ? 16 : 6), 0xBEEF);
      if (proto == 17) put16(data, 24, static_cast<uint16_t>(len - 20));
      return p;
    };
    if (ose::SIGNAL* p = build(6, 40, 0x2000, 0x0A0000FE, out)) link->ipSendPdu(p);
    if (ose::SIGNAL* p = build(17, 33, 0, 0, back)) link->ipSendLoopbackPdu(p);
    done = true;
  }, 16, block);
  ASSERT_TRUE(s.b.k.run_until([&] { return done; }, 1000));
  s.b.k.run_for(100);
  EXPECT_EQ(out.flags, 0x3000000u);
  EXPECT_EQ(out.route, 0x0A0000FEu);
  EXPECT_EQ(out.dataAt, 96);
  EXPECT_EQ(back.flags, 0u);
  EXPECT_EQ(back.route, 0u);
  std::vector<std::vector<uint8_t>> handed;
  s.b.run_in(s.ip, [&](BoardLayer& l) {
    for (const auto& h : l.handedUp) handed.push_back(h.frame);
  });
  ASSERT_EQ(handed.size(), 1u);
  ASSERT_EQ(handed[0].size(), 80u);
  EXPECT_EQ(handed[0][40 + 9], 6);
  EXPECT_EQ(get16(handed[0].data(), 40 + 20 + 16), 0u);
  // The same loopback packet from the IP layer's process.
  std::vector<uint8_t> foreign(56 + 40 + 33 + 4, 0);
  put32(foreign.data(), 0, sock::kLoopbackPdu);
  foreign[40] = 40;
  put32(foreign.data(), 52, 40 + 33);
  std::copy(std::begin(hdr), std::end(hdr), foreign.begin() + 96);
  put16(foreign.data(), 96 + 2, 33);
  foreign[96 + 9] = 17;
  s.fromIp(foreign);
  const std::string d = s.describe();
  EXPECT_NE(d.find(", loopback 1;"), std::string::npos) << d;
  EXPECT_NE(d.find(", foreign loopback 1;"), std::string::npos) << d;
}

// The layer's 100 ms timer is the stack's clock: a second of the board's
// clock is ten of the stack's ticks.
TEST(SockBoard, TheStacksClockTicksEveryHundredMilliseconds) {
  SockBoard s;
  const ose::PROCESS block = ose::get_bid(s.sock);
  auto ticks = [&] {
    uint32_t t = 0xFFFFFFFF;
    bool done = false;
    s.b.k.spawn("clock", [&] {
      if (netstack::Stack* st = bsd::bsdStack()) t = st->kern.ticks;
      done = true;
    }, 16, block);
    s.b.k.run_until([&] { return done; }, 100);
    return t;
  };
  const uint32_t before = ticks();
  ASSERT_NE(before, 0xFFFFFFFFu) << "no stack in the socket layer's block";
  s.b.k.run_for(1000);
  const uint32_t after = ticks();
  EXPECT_GE(after - before, 9u);
  EXPECT_LE(after - before, 11u);
}

TEST(SockBoard, ADisconnectForgetsTheRegistrationButNotTheAddresses) {
  SockBoard s;
  s.fromIp(reged(1));
  s.fromIp(addr(sock::kAddAddr, 0x0A010101));
  ASSERT_NE(s.describe().find("addresses 10.1.1.1 (active);"), std::string::npos) << s.describe();
  s.b.run_in(s.ip, [&](BoardLayer& l) {
    if (LayerIf* u = s.uplink(l)) u->lif_disconnect(false);
  });
  s.b.k.run_for(500);
  EXPECT_NE(s.describe().find("IP registration waiting; addresses 10.1.1.1 (active);"), std::string::npos)
      << s.describe();
  EXPECT_EQ(s.dnlinkState(), LS_DOWN);
}

Entry u32Entry(uint32_t tag, uint32_t v) {
  std::vector<uint8_t> b(4);
  put32(b.data(), 0, v);
  return {tag, b};
}

// Under the router: it answers the registration and announces its
// addresses; when the router's process starts again the socket layer
// registers again and holds each address once.
TEST(SockBoard, UnderTheRouterItRegistersAgainAfterTheRoutersRestart) {
  SockBoard s(true);
  constexpr uint32_t kLoopback = 0xA0000000;
  auto create = [&](const char* table, std::vector<Entry> fields) {
    auto a = s.app.request({peers::smfw::kCreate, table, 0, std::move(fields)});
    s.b.k.run_for(500);
    return a ? a->error : 0xFFFFFFFF;
  };
  ASSERT_EQ(create("ipIfAdd", {u32Entry(0x100, kLoopback)}), 0u);
  ASSERT_EQ(create("ipIfAddr", {u32Entry(0x100, kLoopback), u32Entry(0x101, 0x0A090909), u32Entry(0x102, 0xFFFFFF00)}),
            0u);
  EXPECT_NE(s.describe().find("IP registration done; addresses 10.9.9.9 (active);"), std::string::npos)
      << s.describe();
  EXPECT_EQ(s.dnlinkState(), LS_UP);
  ose::kill_proc(s.ip);
  s.b.k.run_for(5000);
  ose::PROCESS again = s.b.pid_of("ip.0");
  ASSERT_TRUE(again);
  EXPECT_NE(again, s.ip);
  EXPECT_NE(s.describe().find("IP registration done; addresses 10.9.9.9 (active);"), std::string::npos)
      << s.describe();
  EXPECT_EQ(s.dnlinkState(), LS_UP);
}

// An application's socket request comes back to it from the socket layer,
// answered by its proxy (a connect without its name: bad arguments); one
// too short for the header gets nothing, and the socket layer goes on.
TEST(SockBoard, ItAnswersSocketRequestsThroughTheApplicationsProxy) {
  SockBoard s;
  s.fromIp(reged(1));
  peers::Recorder probe(s.b.k, "probe");
  std::vector<uint8_t> connect(76, 0);
  put32(connect.data(), 0, 0x1706);
  put32(connect.data(), 28, 3);
  put32(connect.data(), 44, 16);
  std::vector<uint8_t> cut(20, 0);
  put32(cut.data(), 0, 0x1702);
  probe.send(s.sock, cut);
  probe.send(s.sock, connect);
  auto reply = probe.wait_for(0x1706);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->sender, s.sock);
  ASSERT_EQ(reply->bytes.size(), 76u);
  EXPECT_EQ(reply->u32(12), 0xFFFFFFFFu);
  EXPECT_EQ(reply->u32(16), 22u);
  EXPECT_EQ(reply->u32(28), 3u);
  EXPECT_EQ(reply->u32(44), 16u);
  EXPECT_FALSE(probe.wait_for(0x1702, 0).has_value());
  EXPECT_EQ(s.dnlinkState(), LS_UP);
  EXPECT_NE(s.describe().find("IP registration done"), std::string::npos) << s.describe();
}

// Every 20 packets taken give one token of 20 back to the IP layer.
TEST(SockBoard, PacketsTakenGiveTheirCreditsBackTwentyAtATime) {
  SockBoard s;
  s.fromIp(reged(1));
  auto send = [&](int n) {
    s.b.run_in(s.ip, [&](BoardLayer& l) {
      LayerIf* u = s.uplink(l);
      for (int i = 0; i < n && u; ++i) {
        PduSig* p = l.l_allocPdu(40, 16);
        if (p && !u->lif_txPdu(p)) ose::free_buf(&p);
      }
    });
    s.b.k.run_for(200);
  };
  send(19);
  EXPECT_TRUE(s.received(sock::kPktToken).empty());
  send(1);
  send(25);
  auto tokens = s.received(sock::kPktToken);
  ASSERT_EQ(tokens.size(), 2u);
  for (const auto& t : tokens) {
    ASSERT_EQ(t.size(), sock::kPktTokenSize);
    EXPECT_EQ(get32(t.data(), 12), 20u);
  }
  EXPECT_NE(s.describe().find("unreadable 45,"), std::string::npos) << s.describe();
  EXPECT_NE(s.describe().find("tokens sent 2;"), std::string::npos) << s.describe();
}

}  // namespace
