// The socket layer "sock.1" on the default board above the real IP layer
// "ip.1": it stacks on the router, registers and is up once answered; the
// router's ipIfAddr rows make and take its addresses; and packets the router
// hands up for its own addresses are checked before the stack gets them and
// reach a receiver bound to any address.
#include "bsdsocket/port_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "sock/sock.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_rttbl.h"
#include "vipr_board.h"

namespace {

using ose::wire::put16;
using ose::wire::put32;
using viprtest::ip4;
using viprtest::ViprBoard;

constexpr uint8_t kRealm = 1;
constexpr LayerIfIndex kSockDnlink = 0x30011001;
constexpr uint32_t kA = ip4(10, 1, 0, 1), kB = ip4(10, 1, 0, 2), kC = ip4(10, 1, 0, 3), kPeer = ip4(10, 1, 0, 7);
constexpr uint32_t kMask16 = 0xFFFF0000;

struct SockRouter : ViprBoard {
  ose::PROCESS sock = 0;
  LayerIfIndex vlan10 = vlanIndex(10);

  SockRouter() : ViprBoard(kRealm, viprtest::kHardware) {
    EXPECT_EQ(makeVlan(10, 5).error, 0u);
    EXPECT_EQ(addIf(vlan10).error, 0u);
    sock = b.start("sock", kRealm);
    b.k.run_until([&] { return describe().find("IP registration done;") != std::string::npos; }, 20000);
  }
  // The router up with its first address, and the socket layer's downlink
  // on it up: what a packet for that address needs.
  bool up() {
    if (addAddr(vlan10, kA, kMask16).error != 0) return false;
    return waitUp() && b.k.run_until([&] { return dnlinkState() == LS_UP; }, 20000);
  }
  uint32_t dnlinkState() const {
    auto v = b.layerMgr.layer(lii_make(lid_make(LT_SOCK, kRealm), 0));
    if (!v || !v->interfaces.count(0x1001)) return 0xFF;
    return v->interfaces.at(0x1001).state;
  }
  std::string describe() {
    auto a = fetch(peers::smfw::kGet, "if_stat", {{0x100, viprtest::u32(kSockDnlink)}});
    if (!a || a->error) return "no row";
    const peers::smfw::Entry* d = a->find(0x100 + if_statBaseTable::f_descr);
    return d ? std::string(d->value.begin(), std::find(d->value.begin(), d->value.end(), 0)) : "no descr";
  }
  uint32_t activeAddr() const { return ose::get_envp(ose::get_bid(sock), "ACTIVE_ADDR"); }
  // An IPv4 packet handed up by the hardware to the router's interface on vlan.10.
  bool handUp(const std::vector<uint8_t>& packet) {
    const peers::HalIpIf* hw = hwIpIf(vlan10);
    if (!hw) return false;
    bool ok = b.hal.hand_up_frame(ip, hw->ifIndex, 5, 11, packet, 0, vipr::pdu::kIpFrame);
    b.k.run_for(200);
    return ok;
  }
};

// Stacked on "ip.1" and registered with it: connected to the router's
// uplink, down while the router is, up with it.
TEST(SockRouter, StacksOnTheRoutersIpLayerAndIsUpOnceRegistered) {
  SockRouter s;
  ASSERT_EQ(s.b.pid_of("sock.1"), s.sock);
  EXPECT_NE(s.dnlinkState(), LS_UP);
  ASSERT_TRUE(s.up());
  auto v = s.b.layerMgr.layer(lii_make(lid_make(LT_SOCK, kRealm), 0));
  ASSERT_TRUE(v.has_value());
  const peers::LayerIfReport& d = v->interfaces.at(0x1001);
  EXPECT_EQ(d.peerPid, s.ip);
  EXPECT_EQ(lii_layerId(d.peerIf), lid_make(LT_IP, kRealm));
  EXPECT_NE(s.describe().find("IP registration done;"), std::string::npos) << s.describe();
}

// The rows of the router's addresses: three new ones with none active make
// the first active; removing the active one makes the oldest remaining
// active; removing the last leaves none.
TEST(SockRouter, TheRoutersAddressRowsMakeAndTakeItsAddresses) {
  SockRouter s;
  struct Step {
    const char* what;
    bool add;
    uint32_t addr;
    const char* listed;
    uint32_t active;
  } steps[] = {
      {"the first", true, kA, "addresses 10.1.0.1 (active);", kA},
      {"the second", true, kB, "addresses 10.1.0.1 (active), 10.1.0.2;", kA},
      {"the third", true, kC, "addresses 10.1.0.1 (active), 10.1.0.2, 10.1.0.3;", kA},
      {"the active one", false, kA, "addresses 10.1.0.2 (active), 10.1.0.3;", kB},
      {"one not active", false, kC, "addresses 10.1.0.2 (active);", kB},
      {"the last", false, kB, "addresses none;", 0},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    ASSERT_EQ((st.add ? s.addAddr(s.vlan10, st.addr, kMask16) : s.rmAddr(s.vlan10, st.addr)).error, 0u);
    s.b.k.run_for(200);
    EXPECT_NE(s.describe().find(st.listed), std::string::npos) << s.describe();
    EXPECT_EQ(s.activeAddr(), st.active);
  }
}

// The stack's source lookups answered by the router: a destination on the
// interface's subnet gets the interface's address, one the router has no
// road to gets none. A process whose earlier lookup gave up waiting may find
// that one's answer queued first: it drops it and takes its own.
TEST(SockRouter, TheRouterAnswersTheStacksSourceLookups) {
  SockRouter s;
  ASSERT_TRUE(s.up());
  const ose::PROCESS block = ose::get_bid(s.sock);
  auto* link = reinterpret_cast<bsd::SockLink*>(static_cast<uintptr_t>(ose::get_envp(block, "SOCK_OBJ")));
  ASSERT_NE(link, nullptr);
  constexpr ose::SIGSELECT kGo = 0x7E0201;
  struct Case {
    uint32_t dst, source;
    bool lateAnswerFirst;
  } cases[] = {{kPeer, kA, false}, {ip4(10, 9, 9, 9), 0, false}, {kPeer, kA, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dst);
    bool done = false;
    uint32_t got = 0xFFFFFFFF;
    const ose::PROCESS asker = s.b.k.spawn("asker", [&] {
      static const ose::SIGSELECT go[] = {1, kGo};
      ose::SIGNAL* g = ose::receive(go);
      ose::free_buf(&g);
      got = link->ipSaLookup(c.dst);
      done = true;
    }, 16, block);
    if (c.lateAnswerFirst) {
      // The IP layer's answer to a lookup the asker made before.
      ose::SIGNAL* late = ose::alloc(sock::kSaSize, sock::kSaReply);
      sock::writeSaLookup(ose::bytes(late), c.dst, 0x7777);
      put32(ose::bytes(late), 0, sock::kSaReply);
      put32(ose::bytes(late), sock::kSaSource, ip4(10, 1, 0, 99));
      ose::send_w_s(&late, s.ip, asker);
    }
    ose::SIGNAL* go = ose::alloc(4, kGo);
    ose::send(&go, asker);
    ASSERT_TRUE(s.b.k.run_until([&] { return done; }, 2000));
    EXPECT_EQ(got, c.source);
  }
  EXPECT_NE(s.describe().find("; lookups 3, answered 2, unanswered 1, late answers dropped 1;"), std::string::npos)
      << s.describe();
}

// ---- packets ----------------------------------------------------------------------------

// An IPv4 packet from kPeer to kA: `proto`, `len` bytes of segment (a UDP
// datagram's length field `udpLen`), its header checksum right, its
// transport checksum `cksum` (or the right one when `right`).
std::vector<uint8_t> packet(uint8_t proto, uint16_t len, bool right, uint16_t cksum = 0, int udpLen = -1,
                            uint32_t dst = kA) {
  std::vector<uint8_t> p(20 + len, 0);
  const uint8_t hdr[20] = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, proto, 0, 0, 10, 1, 0, 7};
  std::copy(std::begin(hdr), std::end(hdr), p.begin());
  put32(p.data(), 16, dst);
  put16(p.data(), 2, static_cast<uint16_t>(20 + len));
  for (uint16_t i = 4; i < len; ++i) p[20 + i] = static_cast<uint8_t>(7 * i + 3);
  put16(p.data(), 20, 5000);
  put16(p.data(), 22, 53);
  const size_t field = proto == 17 ? 6 : 16;
  if (proto == 17) put16(p.data(), 24, static_cast<uint16_t>(udpLen < 0 ? len : udpLen));
  if (len >= field + 2) {
    put16(p.data(), 20 + field, 0);
    put16(p.data(), 20 + field, right ? (proto == 17 ? Sock::udp_cksum(p.data()) : Sock::tcp_cksum(p.data())) : cksum);
  }
  put16(p.data(), 10, Vipr::vipr_cksum(p.data(), 10));
  return p;
}

// The routing daemon's routes of the router's own addresses, which deliver
// them locally.
void ownRoutes(SockRouter& s, std::initializer_list<uint32_t> addrs) {
  std::vector<peers::GatedRoute> routes;
  for (uint32_t a : addrs) {
    peers::GatedRoute own;
    own.destination = a;
    own.mask = 0xFFFFFFFF;
    own.ifIndex = s.vlan10;
    own.type = viprrt::kInternal;
    routes.push_back(own);
  }
  s.startGated().pushRoutes(s.ip, routes, true);
  s.b.k.run_for(500);
}

// Each packet through the real router to the router's address: what the
// socket layer gives the stack and what it drops, each counted where the
// operator looks.
TEST(SockRouter, PacketsForTheRoutersAddressAreCheckedBeforeTheStackGetsThem) {
  SockRouter s;
  ASSERT_TRUE(s.up());
  ownRoutes(s, {kA});
  struct Case {
    const char* what;
    std::vector<uint8_t> pkt;
    const char* counted;
  } cases[] = {
      {"UDP without a checksum", packet(17, 28, false, 0), "taken udp 1,"},
      {"UDP of odd length", packet(17, 13, true), "taken udp 2,"},
      {"UDP with a bad checksum", packet(17, 28, false, 0x1234), "dropped udp checksum 1,"},
      {"UDP whose length runs past the payload", packet(17, 28, false, 0, 30), "udp length 1,"},
      {"UDP whose length is short of its header", packet(17, 28, false, 0, 7), "udp length 2,"},
      {"UDP too short for its header", packet(17, 6, false), "udp length 3,"},
      {"TCP of odd length", packet(6, 41, true), "tcp 1,"},
      {"TCP with a bad checksum", packet(6, 40, false, 0x4321), "tcp checksum 1,"},
      {"TCP of odd length, its last byte changed", [] {
         std::vector<uint8_t> p = packet(6, 41, true);
         p.back() ^= 1;
         return p;
       }(), "tcp checksum 2,"},
      {"UDP of even length", packet(17, 40, true), "taken udp 3,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(s.handUp(c.pkt));
    EXPECT_NE(s.describe().find(c.counted), std::string::npos) << s.describe();
  }
  const std::string d = s.describe();
  EXPECT_NE(d.find("taken udp 3, tcp 1,"), std::string::npos) << d;
  EXPECT_NE(d.find("dropped udp checksum 1, udp length 3, tcp checksum 2, protocol 0, unreadable 0, no stack 0,"),
            std::string::npos)
      << d;
}

// The router hands the socket layer packets for each of its addresses, of
// which the stack knows the active one: a receiver bound to any address
// gets the datagrams for both.
TEST(SockRouter, AReceiverOnAnyAddressGetsTheDatagramsForEachOfTheRoutersAddresses) {
  SockRouter s;
  ASSERT_TRUE(s.up());
  ASSERT_EQ(s.addAddr(s.vlan10, kB, kMask16).error, 0u);
  ownRoutes(s, {kA, kB});
  ASSERT_EQ(s.activeAddr(), kA);
  bool bound = false;
  std::vector<int> got;
  s.b.k.spawn("proxy", [&] {
    // A process of the block set up as a proxy is.
    bsd::ProxyGvars* gvars = bsd::proxyGvarsNew();
    ose::set_envp(ose::current_process(), "PROXY_GVARS", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(gvars)));
    netstack::proc rec{};
    bsd::proc0_init(&rec);
    netstack::Stack& st = *bsd::bsdStack();
    int fd = -1;
    st.so.sys_socket(&rec, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fd);
    netstack::sockaddr_in sin = netstack::make_sin(netstack::INADDR_ANY, 53);
    netstack::sockaddr name;
    std::memcpy(&name, &sin, sizeof name);
    bound = st.so.sys_bind(&rec, fd, &name, sizeof name) == 0;
    for (int i = 0; bound && i < 2; ++i) {
      uint8_t buf[64];
      int fromlen = 0, n = -1;
      got.push_back(st.so.sys_recvfrom(&rec, fd, buf, sizeof buf, 0, nullptr, &fromlen, &n) ? -1 : n);
    }
    st.so.sys_close(&rec, fd);
    bsd::proc0_delete(&rec);
    bsd::proxyGvarsFree(gvars);
  }, 20, ose::get_bid(s.sock), true, 65536);
  ASSERT_TRUE(s.b.k.run_until([&] { return bound; }, 2000));
  ASSERT_TRUE(s.handUp(packet(17, 28, true)));
  ASSERT_TRUE(s.handUp(packet(17, 40, true, 0, -1, kB)));
  ASSERT_TRUE(s.b.k.run_until([&] { return got.size() == 2; }, 2000)) << s.describe();
  EXPECT_EQ(got, (std::vector<int>{20, 32}));
}

}  // namespace
