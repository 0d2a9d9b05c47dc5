// The interfaces "eth" and "lo": made on first use, packets out as one PDU
// of the socket layer and in straight to IP input, the hooks the stack asks
// of the layer below, the default route.
#include "stack_board.h"

#include "netstack/inet.h"

namespace bsdtest {
namespace {

constexpr uint32_t kAddr = 0x0A000001, kAddr2 = 0x0A000002;

struct Interfaces : StackBoard {
  Interfaces() { EXPECT_TRUE(start()); }
  // A UDP socket of p bound to addr:port; -1 when refused.
  int bound(Proxy& p, uint32_t addr, uint16_t port) {
    int fd = -1, e = -1;
    post(*p.actor, [&] {
      e = stack().so.sys_socket(&p.rec, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fd);
      netstack::sockaddr name = inetName(addr, port);
      // The bind runs only on a socket that was made, so e keeps the first error.
      if (!e) e = stack().so.sys_bind(&p.rec, fd, &name, sizeof name);
    });
    return e ? -1 : fd;
  }
  // An mbuf held right above the free one input takes next for its header,
  // its bytes kept: a packet copied past its header mbuf shows there.
  struct Neighbour {
    // Stays null when no two of the mbufs taken lie side by side; the caller has to check that
    // before using it.
    netstack::mbuf* held = nullptr;
    std::vector<uint8_t> bytes;
  };
  // Takes up to 8 mbufs and looks for a pair x, y with y exactly MSIZE bytes above x. It keeps y
  // with known contents and frees x last, so that x is the next one handed out. Any mbuf taken or
  // freed between this and the input under test would spoil the arrangement.
  Neighbour holdNeighbourOfNextMbuf() {
    Neighbour nb;
    post(sock, [&] {
      netstack::Stack& st = stack();
      // The level is held from the first m_get to the last m_free, so no other process of the
      // block can change the free list in between.
      int s = st.splnet();
      std::vector<netstack::mbuf*> got;
      for (int i = 0; i < 8; ++i)
        if (netstack::mbuf* m = st.mb.m_get(netstack::M_DONTWAIT, netstack::MT_DATA)) got.push_back(m);
      netstack::mbuf* next = nullptr;
      // The search does not stop at the first pair. A later pair replaces both pointers together,
      // so next and held always belong to each other.
      for (netstack::mbuf* x : got)
        for (netstack::mbuf* y : got)
          if (reinterpret_cast<uint8_t*>(x) + netstack::MSIZE == reinterpret_cast<uint8_t*>(y)) {
            next = x;
            nb.held = y;
          }
      // Everything outside the pair goes back first; next has to follow them to end up at the
      // front of the free list.
      for (netstack::mbuf* m : got)
        if (m != next && m != nb.held) st.mb.m_free(m);
      if (nb.held) {
        // The data is filled before the copy is taken, and the copy covers the whole mbuf with its
        // header, so a stray write to either part shows.
        std::memset(nb.held->m_data, 0xA5, netstack::MLEN);
        nb.bytes.assign(reinterpret_cast<uint8_t*>(nb.held), reinterpret_cast<uint8_t*>(nb.held) + netstack::MSIZE);
      }
      if (next) st.mb.m_free(next);  // now the first free one
      st.splx(s);
    });
    return nb;
  }
  // The comparison comes before the free, which may itself change the mbuf. Each held mbuf can be
  // checked only once, because it is given back here.
  bool untouched(const Neighbour& nb) {
    bool same = std::memcmp(nb.held, nb.bytes.data(), netstack::MSIZE) == 0;
    post(sock, [&] { stack().mb.m_free(nb.held); });
    return same;
  }
  // What a read of p's fd that does not wait finds: its length, or -error.
  int readNow(Proxy& p, int fd) {
    int got = 0, e = -1;
    // MSG_DONTWAIT makes an empty socket return an error at once instead of leaving the actor
    // asleep. The buffer has 64 bytes, so this suits only the short datagrams of these tests.
    post(*p.actor, [&] {
      uint8_t buf[64];
      int fromlen = 0;
      e = stack().so.sys_recvfrom(&p.rec, fd, buf, sizeof buf, netstack::MSG_DONTWAIT, nullptr, &fromlen, &got);
    });
    return e ? -e : got;
  }
  // Null until the first bsdIfCreate for "eth". The lookup is posted to the socket-layer process,
  // whose block holds the port.
  netstack::ifnet* eth() {
    netstack::ifnet* ifp = nullptr;
    post(sock, [&] { ifp = bsd::bsdIfGet(bsd::kIfEth); });
    return ifp;
  }
};

TEST_F(Interfaces, TheFirstAddressMakesEthAndAnotherReusesIt) {
  EXPECT_EQ(eth(), nullptr);
  post(sock, [] { bsd::bsdIfCreate(kAddr, "eth"); });
  netstack::ifnet* ifp = eth();
  ASSERT_NE(ifp, nullptr);
  EXPECT_STREQ(ifp->if_name, "eth");
  EXPECT_EQ(ifp->if_unit, 1);
  EXPECT_EQ(ifp->if_mtu, 1500u);
  EXPECT_EQ(ifp->if_flags, 0x8802);
  EXPECT_EQ(ifp->if_snd_maxlen, 50);
  EXPECT_EQ(std::vector<uint8_t>(ifp->if_hwaddr, ifp->if_hwaddr + 6),
            (std::vector<uint8_t>{0x00, 0xBD, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(ifp->if_output, &bsd::bsdIfOutput);
  post(sock, [] { bsd::bsdIfCreate(kAddr2, "eth"); });
  // The second address must join the same interface record; the pointer is compared, not just the
  // name.
  EXPECT_EQ(eth(), ifp);
  netstack::ifaddr* ia = stack().in.ifa_ifwithaddr(kAddr2);
  ASSERT_NE(ia, nullptr);
  EXPECT_EQ(ia->ifa_ifp, ifp);
  // The mask has all bits set, so the address stands for one host and brings no subnet with it.
  EXPECT_EQ(ia->ia_netmask, 0xFFFFFFFFu);
  // Deleting one address must leave the other and the interface in place.
  post(sock, [] { bsd::bsdIfDelete(kAddr2, "eth"); });
  EXPECT_EQ(stack().in.ifa_ifwithaddr(kAddr2), nullptr);
  EXPECT_NE(stack().in.ifa_ifwithaddr(kAddr), nullptr);
  EXPECT_EQ(eth(), ifp) << "the interface stays";
}

TEST_F(Interfaces, BadNamesAndAMissingInterfaceStopTheCaller) {
  struct Case {
    const char* name;
    std::function<void()> call;
    ose::OSERRCODE stop;
  } cases[] = {
      {"delete from eth before any address", [] { bsd::bsdIfDelete(kAddr, "eth"); }, bsd::kStopNoInterface},
      {"create on another name", [] { bsd::bsdIfCreate(kAddr, "tap"); }, bsd::kStopBadIfName},
      {"delete on another name", [] { bsd::bsdIfDelete(kAddr, "eth1"); }, bsd::kStopBadIfName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every call here ends its process, so each case needs an actor of its own.
    Actor& a = actor("caller");
    post(a, c.call);
    EXPECT_FALSE(k.alive(a.pid));
    EXPECT_TRUE(stopped(c.stop));
  }
  // The refused calls must not have made the interface on their way to the stop.
  EXPECT_EQ(eth(), nullptr);
}

// A chain of 20, 1000 and 480 bytes as the stack hands it to "eth".
TEST_F(Interfaces, OutputSendsTheChainAsOnePduOrDropsIt) {
  post(sock, [] { bsd::bsdIfCreate(kAddr, "eth"); });
  netstack::ifnet* ifp = eth();
  struct Case {
    const char* name;
    bool noLink, noPdu, secondPacket;
    size_t pdus;
    const char* message;
  } cases[] = {
      {"one PDU, the bytes in chain order", false, false, false, 1, nullptr},
      {"no PDU: dropped without a message", false, true, false, 0, nullptr},
      {"no socket layer: dropped with a message", true, false, false, 0,
       "sock.1: bsdIfOutput: Socket could not be found 0x"},
      {"a second packet behind the first: only the first goes", false, false, true, 1,
       "sock.1: bsdIfOutput: multi buffer mbuf not handled\n"},
  };
  // 1500 bytes fill the interface's MTU exactly. The pattern starts the three pieces with
  // different values, 3 at offset 0, 143 at 20 and 231 at 1020, so pieces in the wrong order do
  // not compare equal.
  std::vector<uint8_t> want(1500);
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.sent.clear();
    link.noPdu = c.noPdu;
    // With SOCK_OBJ at 0 the output finds no socket layer. The variable is set in every case, so
    // the case after the one without a link has it back.
    ose::set_envp(block, "SOCK_OBJ", c.noLink ? 0 : static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(&link)));
    post(sock, [&] {
      netstack::Stack& st = stack();
      int s = st.splnet();
      netstack::mbuf* m = st.mb.m_gethdr(netstack::M_DONTWAIT, netstack::MT_HEADER);
      netstack::mbuf* m2 = st.mb.m_get(netstack::M_DONTWAIT, netstack::MT_DATA);
      netstack::mbuf* m3 = st.mb.m_get(netstack::M_DONTWAIT, netstack::MT_DATA);
      std::memcpy(m->m_data, want.data(), 20);
      std::memcpy(m2->m_data, want.data() + 20, 1000);
      std::memcpy(m3->m_data, want.data() + 1020, 480);
      m->m_len = 20;
      m2->m_len = 1000;
      m3->m_len = 480;
      m->m_next = m2;
      m2->m_next = m3;
      // The header's length has to agree with the chain: 20 + 1000 + 480 = 1500.
      m->MH.MH_pkthdr.len = 1500;
      // The flag and the route word are set on the first mbuf only and must both turn up on the
      // PDU.
      m->m_flags |= netstack::M_SRCIF;
      m->m_route = 0x12345678;
      // m_nextpkt links a separate packet, unlike m_next, which continues the same one. Its bytes
      // must not appear in the PDU.
      if (c.secondPacket) m->m_nextpkt = st.mb.m_gethdr(netstack::M_DONTWAIT, netstack::MT_HEADER);
      // The result is 0 even for a dropped packet, so the number of PDUs and the printed message
      // are what tell the cases apart. The test does not touch the chain after this call.
      EXPECT_EQ(bsd::bsdIfOutput(st, ifp, m, 0), 0);
      st.splx(s);
    });
    ASSERT_EQ(link.sent.size(), c.pdus);
    if (c.pdus) {
      EXPECT_EQ(link.sent[0].bytes, want);
      EXPECT_NE(link.sent[0].flags & netstack::M_SRCIF, 0);
      EXPECT_EQ(link.sent[0].route, 0x12345678u);
    }
    if (c.message) {
      EXPECT_TRUE(printed(c.message)) << ring.text();
    }
  }
}

// An IPv4 + UDP datagram to dst:port with `payload` bytes, no checksum.
std::vector<uint8_t> datagram(size_t payload, uint32_t dst = kAddr, uint16_t port = 7000) {
  // 20 bytes of IPv4 header and 8 of UDP header stand before the payload.
  std::vector<uint8_t> p(28 + payload);
  size_t total = p.size();
  p[0] = 0x45;
  // Lengths are big-endian: a payload of 2500 makes 2528 bytes in all, stored as 0x09 and 0xE0.
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  p[8] = 64;
  p[9] = 17;
  ose::wire::put32(p.data(), 12, 0x0A000063);
  ose::wire::put32(p.data(), 16, dst);
  uint32_t sum = 0;
  // The header checksum adds the ten 16-bit words with its own field still 0, folds the carries
  // back in and stores the complement. A header field changed after this point would make the
  // checksum wrong.
  for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  p[10] = static_cast<uint8_t>(~sum >> 8);
  p[11] = static_cast<uint8_t>(~sum);
  ose::wire::put16(p.data(), 20, 4000);
  ose::wire::put16(p.data(), 22, port);
  // The UDP length counts its own 8 header bytes but not the IP header.
  ose::wire::put16(p.data(), 24, static_cast<uint16_t>(8 + payload));
  // The pattern repeats every 251 bytes, out of step with power-of-two buffer sizes: offsets 0 and
  // 256 hold 0 and 5, so a block copied to the wrong place is noticed.
  for (size_t i = 0; i < payload; ++i) p[28 + i] = static_cast<uint8_t>(i % 251);
  return p;
}

TEST_F(Interfaces, InputReachesIpOnlyThroughAnExistingEthAndTakesLongPacketsAsAChain) {
  std::vector<uint8_t> small = datagram(100), large = datagram(2500);
  // Noted before the first input, so that an unchanged count shows the packet never got to IP
  // input.
  uint32_t total = stack().in.ipstat_.ips_total;
  post(sock, [&] { bsd::bsdIfInput(small.data(), static_cast<int>(small.size())); });
  EXPECT_EQ(stack().in.ipstat_.ips_total, total) << "no eth: freed before IP input";

  post(sock, [] { bsd::bsdIfCreate(kAddr, "eth"); });
  Proxy& p = proxy("proxy");
  int fd = -1, e = -1;
  post(*p.actor, [&] {
    e = stack().so.sys_socket(&p.rec, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fd);
    netstack::sockaddr name = inetName(kAddr, 7000);
    if (!e) e = stack().so.sys_bind(&p.rec, fd, &name, sizeof name);
  });
  ASSERT_EQ(e, 0);
  for (const std::vector<uint8_t>* packet : {&small, &large}) {
    size_t payload = packet->size() - 28;
    SCOPED_TRACE(payload);
    // This comes after the socket is made and bound, as those calls may take mbufs themselves, and
    // directly before the input it watches.
    Neighbour nb = holdNeighbourOfNextMbuf();
    ASSERT_NE(nb.held, nullptr);
    post(sock, [&] { bsd::bsdIfInput(packet->data(), static_cast<int>(packet->size())); });
    EXPECT_TRUE(untouched(nb)) << "nothing is written past the header mbuf";
    // Larger than the longest payload, so a datagram that came out too long would show in the
    // length.
    std::vector<uint8_t> buf(3000);
    int got = -1;
    post(*p.actor, [&] {
      int fromlen = 0;
      e = stack().so.sys_recvfrom(&p.rec, fd, buf.data(), static_cast<int>(buf.size()), 0, nullptr, &fromlen, &got);
    });
    // The read may wait, so a datagram that never arrived leaves the actor busy. Checking that
    // first keeps the results below from being taken from a call that has not returned.
    ASSERT_TRUE(p.actor->idle()) << "the datagram was there";
    EXPECT_EQ(e, 0);
    ASSERT_EQ(got, static_cast<int>(payload));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, packet->begin() + 28));
  }
}

// The IP layer hands "eth" only what is for one of the router's addresses,
// of which the stack knows the active one: a datagram for another of them
// reaches a receiver bound to any address, by its port.
TEST_F(Interfaces, PacketsForTheRoutersOtherAddressesReachReceiversBoundToAnyAddress) {
  constexpr uint32_t kOther = 0x0A000009;  // the router's, not the active one
  post(sock, [] { bsd::bsdIfCreate(kAddr, "eth"); });
  Proxy& p = proxy("proxy");
  // The two receivers use different ports, so the port alone decides which of them a packet could
  // reach.
  int any = bound(p, netstack::INADDR_ANY, 7000), own = bound(p, kAddr, 7001);
  ASSERT_GE(any, 0);
  ASSERT_GE(own, 0);
  struct Case {
    const char* what;
    uint32_t dst;
    uint16_t port;
    int fd;
    bool delivered;
  } cases[] = {
      {"the active address, a receiver on any", kAddr, 7000, any, true},
      {"another address, a receiver on any", kOther, 7000, any, true},
      {"another address, a receiver on the active one only", kOther, 7001, own, false},
      {"the active address, its own receiver", kAddr, 7001, own, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> packet = datagram(10, c.dst, c.port);
    // Read anew in each case, because the refused packet raises it for those that follow.
    uint32_t noport = stack().in.udpstat_.udps_noport;
    post(sock, [&] { bsd::bsdIfInput(packet.data(), static_cast<int>(packet.size())); });
    // readNow gives the 10 payload bytes as a length, or the error as a negative number when
    // nothing was delivered.
    EXPECT_EQ(readNow(p, c.fd), c.delivered ? 10 : -netstack::err::WOULDBLOCK);
    // A packet without a receiver must be counted once as having no port, which also shows that it
    // got as far as UDP.
    EXPECT_EQ(stack().in.udpstat_.udps_noport, noport + (c.delivered ? 0 : 1));
  }
  // The datagrams for the other address must have been taken as the router's own, not as traffic
  // to pass on.
  EXPECT_EQ(stack().in.ipstat_.ips_cantforward, 0u);
}

// The IP layer may take up to 500 ms to answer a source lookup: the caller
// waits with the lock given up, so the socket layer's input and another
// proxy's calls go on meanwhile, and the caller goes on once answered.
TEST_F(Interfaces, ALookupThatWaitsBlocksNoOtherStackCall) {
  post(sock, [] {
    bsd::bsdIfCreate(kAddr, "eth");
    bsd::bsdRtAddDf(kAddr);
  });
  link.source = kAddr;
  link.slowLookups = true;
  Proxy& a = proxy("proxyA");
  Proxy& b = proxy("proxyB");
  int fa = -1, connected = -1;
  post(*a.actor, [&] { stack().so.sys_socket(&a.rec, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fa); });
  // The connect is queued and not posted like the other calls, since it cannot finish before the
  // answer is sent further down.
  enqueue(*a.actor, [&] {
    netstack::sockaddr to = inetName(0x0B000001, 7);
    connected = stack().so.sys_connect(&a.rec, fa, &to, sizeof to, 0);
  });
  k.run();
  ASSERT_FALSE(a.actor->idle()) << "waiting for the answer";
  EXPECT_EQ(link.lookups, 1);
  // An owner of 0 means the block's lock is free. Were it still held, both steps below would wait
  // for proxyA.
  EXPECT_EQ(g->owner, 0u) << "a waiting lookup holds no level";

  int fb = -1;
  std::vector<uint8_t> packet = datagram(10, kAddr, 7002);
  // These steps run while proxyA sleeps. The first must come before the second, because the
  // datagram needs the socket bound to port 7002.
  struct Step {
    const char* what;
    Actor* by;
    std::function<void()> call;
  } steps[] = {
      {"another proxy opens and binds a socket", b.actor, [&] { fb = bound(b, netstack::INADDR_ANY, 7002); }},
      {"the socket layer takes a datagram in", &sock,
       [&] { post(sock, [&] { bsd::bsdIfInput(packet.data(), static_cast<int>(packet.size())); }); }},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    st.call();
    EXPECT_TRUE(st.by->idle());
    // Had proxyA gone on by now, the step would prove nothing about calls made during the wait.
    EXPECT_FALSE(a.actor->idle());
  }
  EXPECT_EQ(readNow(b, fb), 10) << "the other proxy reads it";
  EXPECT_FALSE(a.actor->idle());

  // The 4 bytes hold the signal number alone; the address itself comes from link.source.
  ose::SIGNAL* answer = ose::alloc(4, FakeLink::kLookupAnswer);
  ose::send(&answer, a.actor->pid);
  ASSERT_TRUE(k.run_until([&] { return a.actor->idle(); }, 1000));
  EXPECT_EQ(connected, 0);
  netstack::sockaddr name{};
  int len = sizeof name;
  post(*a.actor, [&] { stack().so.sys_getsockname(&a.rec, fa, &name, &len); });
  netstack::sockaddr_in sin;
  // The generic address is copied into a sockaddr_in instead of being read through a cast pointer,
  // which the aliasing rules would not allow.
  std::memcpy(&sin, &name, sizeof sin);
  EXPECT_EQ(netstack::sin_addr_of(sin), kAddr) << "the answer is its source";
  // The lock taken again after the wait must also have been released by the end of the connect.
  EXPECT_EQ(g->owner, 0u);
}

// Each socket's route word, stored by its latest connect or sendto and kept
// by write, leaves with each UDP and raw packet in its PDU.
TEST_F(Interfaces, EveryPacketCarriesItsSocketsLatestRouteWord) {
  constexpr uint32_t kPeer = 0x0B000001;
  post(sock, [] {
    bsd::bsdIfCreate(kAddr, "eth");
    bsd::bsdRtAddDf(kAddr);
  });
  link.source = kAddr;
  Proxy& p = proxy("proxy");
  int udp = -1, raw = -1;
  post(*p.actor, [&] {
    stack().so.sys_socket(&p.rec, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &udp);
    stack().so.sys_socket(&p.rec, netstack::AF_INET, netstack::SOCK_RAW, 1, &raw);
  });
  ASSERT_GE(udp, 0);
  ASSERT_GE(raw, 0);
  const uint8_t data[8] = {8, 0, 0, 0, 0, 0, 0, 0};
  netstack::sockaddr peer = inetName(kPeer, 7);
  // A null address leaves the destination to the earlier connect. Only the UDP socket is
  // connected, so the raw one must be given the peer each time.
  auto sendto = [&](int fd, const netstack::sockaddr* to, uint32_t route) {
    int sent = 0;
    return stack().so.sys_sendto(&p.rec, fd, data, sizeof data, 0, to, to ? sizeof *to : 0, route, &sent);
  };
  auto write = [&] {
    int sent = 0;
    return stack().so.sys_write(&p.rec, udp, data, sizeof data, &sent);
  };
  // The steps build on each other and their order matters: the second write expects 0x0A0000C9
  // only because the sendto before it stored that word.
  struct Step {
    const char* what;
    std::function<int()> call;
    size_t pdus;
    uint32_t route;
  } steps[] = {
      {"connect stores its word", [&] { return stack().so.sys_connect(&p.rec, udp, &peer, sizeof peer, 0x0A0000C8); },
       0, 0},
      {"write sends with it", write, 1, 0x0A0000C8},
      {"sendto stores its own", [&] { return sendto(udp, nullptr, 0x0A0000C9); }, 1, 0x0A0000C9},
      {"write keeps it", write, 1, 0x0A0000C9},
      {"sendto without one sends none", [&] { return sendto(udp, nullptr, 0); }, 1, 0},
      {"a raw sendto with one", [&] { return sendto(raw, &peer, 0x0A0000CA); }, 1, 0x0A0000CA},
      {"a raw sendto without", [&] { return sendto(raw, &peer, 0); }, 1, 0},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    // Cleared for each step, so that the first PDU in the list is the one this step sent.
    link.sent.clear();
    int e = -1;
    post(*p.actor, [&] { e = st.call(); });
    EXPECT_EQ(e, 0);
    ASSERT_EQ(link.sent.size(), st.pdus);
    // connect sends nothing, so its row has no route to compare.
    if (st.pdus) {
      EXPECT_EQ(link.sent[0].route, st.route);
    }
  }
}

TEST_F(Interfaces, OutOfMbufsOnInputSaysSoOnce) {
  post(sock, [] { bsd::bsdIfCreate(kAddr, "eth"); });
  std::vector<uint8_t> packet = datagram(10);
  std::vector<netstack::mbuf*> held;
  post(sock, [&] {
    netstack::Stack& st = stack();
    int s = st.splnet();
    // The limit is lowered to the mbufs that exist already, so the pool cannot grow and the loop
    // below ends once the free ones are used up.
    st.mb.nmbufs = st.mb.stat.m_mbufs;
    while (netstack::mbuf* m = st.mb.m_get(netstack::M_DONTWAIT, netstack::MT_DATA)) held.push_back(m);
    st.splx(s);
  });
  uint32_t total = stack().in.ipstat_.ips_total;
  // Two packets are dropped but the message must appear once. outOfMbufs in the block's record
  // remembers that it was printed; bsdInit sets it back to 0.
  for (int i = 0; i < 2; ++i) post(sock, [&] { bsd::bsdIfInput(packet.data(), static_cast<int>(packet.size())); });
  EXPECT_EQ(printedTimes("sock.1: bsdIfInput: Out of mbufs dropping packet.\n"), 1u) << ring.text();
  EXPECT_EQ(g->outOfMbufs, 1u);
  EXPECT_EQ(stack().in.ipstat_.ips_total, total);
  // The held mbufs go back to the pool, which the test had emptied for the whole block.
  post(sock, [&] {
    for (netstack::mbuf* m : held) stack().mb.m_free(m);
  });
}

TEST_F(Interfaces, SourceLookupAndUdpChecksumAskTheSocketLayer) {
  link.source = 0x0A000005;
  ose::set_envp(block, "ACTIVE_ADDR", kAddr);
  // The values that should become 0 start at 1, so a call that did nothing cannot pass.
  uint32_t toLoopback = 0, toOther = 0, withoutLink = 1;
  uint16_t sum = 0, sumWithoutLink = 1;
  // The low half of 0x46 gives a header of 6 words, 24 bytes. The checksum call must rewrite this
  // byte in place to 0x45, a header of 5 words or 20 bytes.
  uint8_t ip[28] = {0x46};  // a header length the checksum must not be given
  post(sock, [&] {
    toLoopback = bsd::bsdLookupSrc(netstack::INADDR_LOOPBACK);
    toOther = bsd::bsdLookupSrc(0x0B000001);
    sum = bsd::bsdUdpCksum(ip);
  });
  EXPECT_EQ(toLoopback, kAddr);
  EXPECT_EQ(toOther, 0x0A000005u);
  EXPECT_EQ(link.lookups, 1) << "127.0.0.1 is answered in the block";
  EXPECT_EQ(ip[0], 0x45);
  EXPECT_EQ(link.cksums, 1);
  EXPECT_NE(sum, 0);
  // Without a socket layer both calls must return 0 rather than fail or stop the process.
  ose::set_envp(block, "SOCK_OBJ", 0);
  post(sock, [&] {
    withoutLink = bsd::bsdLookupSrc(0x0B000001);
    sumWithoutLink = bsd::bsdUdpCksum(ip);
  });
  EXPECT_EQ(withoutLink, 0u);
  EXPECT_EQ(sumWithoutLink, 0);
}

TEST_F(Interfaces, TheDefaultRouteGoesThroughEthAndAFailureIsPrinted) {
  post(sock, [] { bsd::bsdIfCreate(kAddr, "eth"); });
  int added = -1, removed = -1, again = -1;
  post(sock, [&] { added = bsd::bsdRtAddDf(kAddr); });
  EXPECT_EQ(added, 0);
  netstack::rtentry* rt = stack().in.rtalloc1(0x08080808);
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->rt_ifp, eth());
  // The lookup's reference is given back before the route is removed.
  stack().in.rtfree(rt);
  post(sock, [&] {
    removed = bsd::bsdRtRemDf(kAddr);
    // The first call took the route away, so this one finds none; its error must be returned as
    // well as printed.
    again = bsd::bsdRtRemDf(kAddr);
  });
  EXPECT_EQ(removed, 0);
  EXPECT_NE(again, 0);
  EXPECT_TRUE(printed("Couldn't remove default route nh 10.0.0.1.\n")) << ring.text();
}

}  // namespace
}  // namespace bsdtest
