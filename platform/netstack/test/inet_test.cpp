// The checksum, IPv4 input's checks, output's source, route and fragments,
// reassembly, routes and interface addresses.
// The stack's headers first: some of their names are the C library's macros.
#include "inet_fixture.h"

#include <gtest/gtest.h>

namespace netstack::test {
namespace {

// Runs IPv4 input, output, reassembly and routing against real packets on the fake host. Most
// tests build a good packet, change one thing in it, push it through ip_input or ip_output, and
// then read three places: the stack's counters, the packets captured in sent, and what a UDP
// socket on kPort receives. Tables of rows share one stack within a test, so a row must undo
// whatever it changes before the next row runs. The checksum tests need no stack, and the teardown
// test builds its own so that it can look at the host after the stack is gone.
class Inet4 : public Net {};

constexpr uint16_t kPort = 7000;

// Each result is the complement of a 16-bit sum with the carries folded back in. In the first row
// the words add up to 0x2DDF0, and folding the 2 gives 0xDDF2. An odd last byte counts as the high
// half of a word, so 01 02 03 is 0x0102 + 0x0300 = 0x0402. No data at all sums to 0, hence 0xFFFF.
TEST(Cksum, SumsAsATable) {
  struct Row {
    Bytes data;
    uint16_t sum;
  } rows[] = {
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, static_cast<uint16_t>(~0xDDF2)},
      {{0x01, 0x02, 0x03}, static_cast<uint16_t>(~0x0402)},
      {{0xFF, 0xFF}, 0x0000},
      {{}, 0xFFFF},
  };
  for (const Row& r : rows) EXPECT_EQ(in_cksum(r.data.data(), static_cast<int>(r.data.size())), r.sum);
}

// The pad of an odd end is arithmetic: the byte behind the data is neither
// summed nor written.
TEST(Cksum, OddEndIsPaddedWithoutTouchingTheByteBehind) {
  // 0xEE is a sentinel: were it summed as the low half of the last word, the sum would be 0x04F0
  // instead of 0x0402.
  uint8_t buf[4] = {0x01, 0x02, 0x03, 0xEE};
  EXPECT_EQ(in_cksum(buf, 3), static_cast<uint16_t>(~0x0402));
  EXPECT_EQ(buf[3], 0xEE);
}

TEST_F(Inet4, ChainSumEqualsContiguousSumWhateverTheSplit) {
  Bytes data = pattern(301);
  // The range is bytes 5 to 295 of 301, so bytes on both sides have to be left out. 0x1234 is a
  // starting sum, passed the way udpSum passes its pseudo header.
  uint16_t want = in_cksum(data.data() + 5, 291, 0x1234);
  // Split 1 puts the whole range in the second mbuf. Splits 6, 100 and 150 leave an odd number of
  // summed bytes (1, 95, 145) in the first, so a 16-bit word straddles the two mbufs; 7 and 151
  // leave an even number.
  for (int split : {1, 6, 7, 100, 150, 151}) {
    SCOPED_TRACE(split);
    mbuf* a = st.mb.m_get(M_DONTWAIT, MT_DATA);
    mbuf* b = st.mb.m_get(M_DONTWAIT, MT_DATA);
    ASSERT_TRUE(a && b);
    std::memcpy(Mbufs::mtod(a), data.data(), static_cast<size_t>(split));
    a->m_len = split;
    std::memcpy(Mbufs::mtod(b), data.data() + split, data.size() - static_cast<size_t>(split));
    b->m_len = static_cast<int>(data.size()) - split;
    a->m_next = b;
    EXPECT_EQ(in_cksum_m(a, 5, 291, 0x1234), want);
    st.mb.m_freem(a);
  }
}

// One change to a good datagram and the single counter, besides ips_total, that may move because
// of it. toLo has the packet arrive on lo instead of eth.
struct InputRow {
  const char* name;
  void (*edit)(Bytes&);
  uint32_t ipstat::*counter;
  bool toLo;
  bool delivered;
};

void keep(Bytes&) {}
void tiny(Bytes& b) { b.resize(19); }
// The header is summed again after the change, here and in most edits below, so that the checksum
// cannot be the reason for the refusal.
void version6(Bytes& b) {
  b[IP_VHL] = 0x65;
  ipSum(b);
}
// A length field of 4 words claims a 16-byte header, and the checksum is made good over just those
// 16 bytes.
void hlenBelow20(Bytes& b) {
  b[IP_VHL] = 0x44;
  put16(&b[IP_SUM], 0);
  put16(&b[IP_SUM], in_cksum(b.data(), 16));
}
// The length field claims 15 words, 60 bytes, in a packet of 40. ipSum is not called because it
// would read 60 bytes from the 40-byte vector; the row still expects ips_badhlen, so the length
// has to be checked before the sum.
void hlenPastPacket(Bytes& b) {
  b.resize(40);
  b[IP_VHL] = 0x4F;
  put16(&b[IP_LEN], 40);
}
// The TTL changes and the old checksum stays, which is the whole point of this edit.
void corruptSum(Bytes& b) { b[IP_TTL] ^= 1; }
void totalBelowHeader(Bytes& b) {
  put16(&b[IP_LEN], 19);
  ipSum(b);
}
// The test's packet is 20 + 8 + 9 = 37 bytes, so the header claims 38.
void totalPastPacket(Bytes& b) {
  put16(&b[IP_LEN], static_cast<uint32_t>(b.size() + 1));
  ipSum(b);
}
// IP_LEN keeps the old length, so the 6 bytes behind it must not reach the socket.
void padded(Bytes& b) { b.insert(b.end(), 6, 0xAA); }
void notOurs(Bytes& b) {
  put32(&b[IP_DST], 0x0A090909);
  ipSum(b);
}
void loopNet(Bytes& b) {
  put32(&b[IP_DST], 0x7F000005);
  ipSum(b);
}
void unknownProto(Bytes& b) {
  b[IP_P] = 99;
  ipSum(b);
}
void broadcast(Bytes& b) {
  put32(&b[IP_DST], INADDR_BROADCAST);
  ipSum(b);
}
void withOptions(Bytes& b) {
  // Four no-operation options behind the 20 bytes.
  b.insert(b.begin() + IP_HDRLEN, 4, 0x01);
  // Six words make a 24-byte header, so the UDP header now starts at 24 and is found only if input
  // goes by the length field.
  b[IP_VHL] = 0x46;
  put16(&b[IP_LEN], static_cast<uint32_t>(b.size()));
  ipSum(b);
}

TEST_F(Inet4, InputChecksAsATable) {
  const InputRow rows[] = {
      {"good", keep, &ipstat::ips_delivered, false, true},
      {"shorter than a header", tiny, &ipstat::ips_toosmall, false, false},
      {"version 6", version6, &ipstat::ips_badvers, false, false},
      {"header length below 20", hlenBelow20, &ipstat::ips_badhlen, false, false},
      {"header length past the packet", hlenPastPacket, &ipstat::ips_badhlen, false, false},
      {"header checksum", corruptSum, &ipstat::ips_badsum, false, false},
      {"total length below the header", totalBelowHeader, &ipstat::ips_badlen, false, false},
      {"total length past the packet", totalPastPacket, &ipstat::ips_tooshort, false, false},
      {"link padding is trimmed", padded, &ipstat::ips_delivered, false, true},
      {"header options are skipped", withOptions, &ipstat::ips_delivered, false, true},
      {"not ours: nothing is forwarded", notOurs, &ipstat::ips_cantforward, false, false},
      {"127/8 arriving on eth", loopNet, &ipstat::ips_cantforward, false, false},
      {"127/8 on lo is ours", loopNet, &ipstat::ips_delivered, true, true},
      {"no such protocol", unknownProto, &ipstat::ips_noproto, false, false},
      {"limited broadcast", broadcast, &ipstat::ips_delivered, false, true},
  };
  int fd = udpSocket(INADDR_ANY, kPort);
  for (const InputRow& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b = udpPacket(kPeer, 53, kEthAddr, kPort, pattern(9));
    // A zero UDP checksum means none was made. Without this, the edits that rewrite the
    // destination would break the pseudo-header sum, and the rows for 127/8 on lo and for
    // broadcast could not be delivered.
    put16(&b[IP_HDRLEN + UDP_SUM], 0);
    r.edit(b);
    // The expected counters are the present ones with two steps added, and the whole structure is
    // compared, so a packet counted under a second heading fails the row too. ips_total moves for
    // refused packets as well.
    ipstat want = st.in.ipstat_;
    ++want.ips_total;
    ++(want.*r.counter);
    input(b, r.toLo ? lo : &eth);
    EXPECT_EQ(std::memcmp(&st.in.ipstat_, &want, sizeof want), 0);
    Bytes got;
    // Reading after each row also empties the socket, so a datagram cannot be mistaken for the
    // next row's.
    EXPECT_EQ(recv(fd, &got), r.delivered ? 0 : kEwouldblock);
    if (r.delivered) {
      EXPECT_EQ(got, pattern(9));
    }
  }
}

// hostSrc is what the host answers when asked for a source, with 0 for none. wantSrc is read only
// in rows where expect is 0.
struct OutRow {
  const char* name;
  uint32_t src, dst, hostSrc;
  bool withRoute;
  int expect;
  uint32_t wantSrc;
  uint32_t ipstat::*counter;
};

TEST_F(Inet4, OutputSourceAndRouteAsATable) {
  const OutRow rows[] = {
      {"source given", 0x0A000001, kPeer, 0, true, 0, 0x0A000001, &ipstat::ips_localout},
      {"zero source from the host", 0, kPeer, 0x0A000002, true, 0, 0x0A000002, &ipstat::ips_localout},
      {"the host has no source", 0, kPeer, 0, true, kEnetunreach, 0, &ipstat::ips_localout},
      {"a group's source is not looked up", 0, 0xE0000005, 0, true, 0, kEthAddr, &ipstat::ips_localout},
      {"no route", 0x0A000001, kPeer, 0, false, kEhostunreach, 0, &ipstat::ips_noroute},
  };
  for (const OutRow& r : rows) {
    SCOPED_TRACE(r.name);
    sent.clear();
    h.src = r.hostSrc;
    // The default route is the only one that covers kPeer, so deleting it leaves no way out. It is
    // put back at the end of the row.
    if (!r.withRoute) {
      ASSERT_EQ(st.in.rtrequest(RTM_DELETE, 0, 0, 0, 0, nullptr), 0);
    }
    int lookups = h.lookups;
    Bytes b = udpPacket(r.src, 1, r.dst, 2, pattern(10));
    mbuf* m = st.mb.m_devget(b.data(), static_cast<int>(b.size()), nullptr);
    ASSERT_NE(m, nullptr);
    ipstat before = st.in.ipstat_;
    EXPECT_EQ(st.in.ip_output(m, nullptr, 0), r.expect);
    // ips_localout rises even in the row that fails for want of a source, so it counts datagrams
    // handed to output, not those sent.
    EXPECT_EQ(st.in.ipstat_.*r.counter, before.*r.counter + 1);
    // The host is asked once, and only for a zero source with a destination that is no group. A
    // group destination takes the address of the outgoing interface instead.
    EXPECT_EQ(h.lookups - lookups, r.src || IN_MULTICAST(r.dst) ? 0 : 1);
    ASSERT_EQ(sent.size(), r.expect ? 0u : 1u);
    if (!r.expect) {
      EXPECT_EQ(get32(&sent[0].bytes[IP_SRC]), r.wantSrc);
      EXPECT_EQ(in_cksum(sent[0].bytes.data(), IP_HDRLEN), 0);
      // The identification is the value ips_localout had before this datagram was counted.
      EXPECT_EQ(get16(&sent[0].bytes[IP_ID]), before.ips_localout);
    }
    if (!r.withRoute) {
      ASSERT_EQ(st.in.rtrequest(RTM_ADD, 0, 0, kEthAddr, RTF_STATIC, nullptr), 0);
    }
  }
}

// A raw sender's header stays as it gave it, options and identification
// included; only the checksum is IP's.
TEST_F(Inet4, RawOutputKeepsTheCallersHeader) {
  Bytes b = ipPacket(kEthAddr, kPeer, 99, pattern(12));
  b.insert(b.begin() + IP_HDRLEN, 4, 0x01);
  b[IP_VHL] = 0x46;
  put16(&b[IP_LEN], static_cast<uint32_t>(b.size()));
  // A recognisable identification: output that numbered this packet as it does the others would
  // overwrite it.
  put16(&b[IP_ID], 0x4242);
  put16(&b[IP_SUM], 0);
  mbuf* m = st.mb.m_devget(b.data(), static_cast<int>(b.size()), nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(st.in.ip_output(m, nullptr, IP_RAWOUTPUT), 0);
  ASSERT_EQ(sent.size(), 1u);
  Bytes& out = sent[0].bytes;
  EXPECT_EQ(in_cksum(out.data(), 24), 0);
  // b was built with a zero checksum, so the one field IP fills in is cleared before the two are
  // compared byte for byte.
  put16(&out[IP_SUM], 0);
  EXPECT_EQ(out, b);
  EXPECT_EQ(st.in.ipstat_.ips_rawout, 1u);
  EXPECT_EQ(st.in.ipstat_.ips_localout, 0u);
}

TEST_F(Inet4, DontFragmentLargerThanTheMtuIsRefused) {
  // 1600 bytes of data make a packet of 1628, over the 1500 of eth.
  Bytes b = udpPacket(kEthAddr, 1, kPeer, 2, pattern(1600));
  put16(&b[IP_OFF], IP_DF);
  mbuf* m = st.mb.m_devget(b.data(), static_cast<int>(b.size()), nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(st.in.ip_output(m, nullptr, 0), kEmsgsize);
  EXPECT_EQ(st.in.ipstat_.ips_cantfrag, 1u);
  EXPECT_TRUE(sent.empty());
}

// A 3000-byte datagram leaves a 1500-byte interface in three fragments and
// is whole again however its fragments come back.
TEST_F(Inet4, FragmentAndReassembleOverA1500ByteInterface) {
  int rx = udpSocket(INADDR_ANY, kPort);
  int tx = udpSocket();
  // The address is eth's own, yet its host route leads to eth, whose output only records packets.
  // The fragments therefore wait in sent until the test feeds them back.
  ASSERT_EQ(sendto(tx, pattern(3000), kEthAddr, kPort, 0x77), 0);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(st.in.ipstat_.ips_fragmented, 1u);
  EXPECT_EQ(st.in.ipstat_.ips_ofragments, 3u);
  // UDP carries 3000 + 8 = 3008 bytes and each full fragment takes 1500 - 20 = 1480 of them,
  // leaving 48 for the last, a 68-byte packet.
  const int sizes[] = {1500, 1500, 20 + 3008 - 2 * 1480};
  for (int i = 0; i < 3; ++i) {
    const Bytes& f = sent[static_cast<size_t>(i)].bytes;
    ASSERT_EQ(static_cast<int>(f.size()), sizes[i]);
    EXPECT_EQ(get16(&f[IP_LEN]), sizes[i]);
    // Offsets are in 8-byte units: 0, 185 and 370. All but the last fragment carry IP_MF.
    EXPECT_EQ(get16(&f[IP_OFF]), (i * 1480 / 8) | (i < 2 ? IP_MF : 0));
    EXPECT_EQ(get16(&f[IP_ID]), get16(&sent[0].bytes[IP_ID]));
    EXPECT_EQ(in_cksum(f.data(), IP_HDRLEN), 0);
    // The route word given to sendto must be carried over to each fragment, not just the first.
    EXPECT_EQ(sent[static_cast<size_t>(i)].route, 0x77u);
  }
  std::vector<Bytes> frags;
  for (const Sent& s : sent) frags.push_back(s.bytes);
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0] * 100 + order[1] * 10 + order[2]);
    // The rounds reuse one identification, which works because each leaves no queue behind.
    for (int i : order) {
      input(frags[static_cast<size_t>(i)]);
    }
    Bytes got;
    ASSERT_EQ(recv(rx, &got), 0);
    EXPECT_EQ(got, pattern(3000));
    EXPECT_EQ(st.in.ip_nfragq(), 0);
  }
  EXPECT_EQ(st.in.ipstat_.ips_fragments, 9u);
  EXPECT_EQ(st.in.ipstat_.ips_reassembled, 3u);
  EXPECT_EQ(st.in.udpstat_.udps_badsum, 0u);
}

// Fragments of a datagram: 8-byte units, offsets in units.
Bytes fragment(uint16_t id, int off, const Bytes& data, bool more) {
  Bytes b = ipPacket(kPeer, kEthAddr, IPPROTO_UDP, data);
  put16(&b[IP_ID], id);
  // The offset shares its 16 bits with the flags, so off must be a multiple of 8: 16 becomes 2,
  // with IP_MF set beside it.
  put16(&b[IP_OFF], static_cast<uint32_t>(off / 8) | (more ? IP_MF : 0));
  ipSum(b);
  return b;
}

TEST_F(Inet4, ReassemblyTrimsOverlapsAndDropsDuplicates) {
  int rx = udpSocket(INADDR_ANY, kPort);
  // A 48-byte datagram (8 of header, 40 of data) in overlapping pieces.
  Bytes whole = udpPacket(kPeer, 53, kEthAddr, kPort, pattern(40));
  // Without the IP header, offsets into dgram are the same as fragment offsets. The UDP checksum
  // stays in, so bytes joined wrongly would also fail it.
  Bytes dgram(whole.begin() + IP_HDRLEN, whole.end());
  auto part = [&](int from, int to) { return Bytes(dgram.begin() + from, dgram.begin() + to); };
  input(fragment(5, 16, part(16, 32), true));
  input(fragment(5, 16, part(16, 32), true));  // a duplicate
  EXPECT_EQ(st.in.ipstat_.ips_fragdropped, 1u);
  input(fragment(5, 8, part(8, 40), true));  // covers the first, runs on
  input(fragment(5, 0, part(0, 16), true));  // overlaps the front of the last
  Bytes got;
  // Bytes 0 to 39 are now held, but the piece without IP_MF that sets the end at 48 has not come.
  EXPECT_EQ(recv(rx, &got), kEwouldblock);
  input(fragment(5, 40, part(40, 48), false));
  ASSERT_EQ(recv(rx, &got), 0);
  EXPECT_EQ(got, pattern(40));
  EXPECT_EQ(st.in.ipstat_.ips_reassembled, 1u);
  EXPECT_EQ(st.in.ip_nfragq(), 0);
}

TEST_F(Inet4, BadFragmentsAreCounted) {
  struct Row {
    const char* name;
    int off;
    size_t len;
    bool more;
    uint32_t ipstat::*counter;
  } rows[] = {
      {"not a multiple of 8 before the end", 0, 12, true, &ipstat::ips_toosmall},
      {"empty before the end", 8, 0, true, &ipstat::ips_toosmall},
      {"past the largest datagram", 65528, 16, false, &ipstat::ips_toolong},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t before = st.in.ipstat_.*r.counter;
    // The last row ends at 65528 + 16 = 65544, past the 65535 a length field can hold. A refused
    // fragment must not open a queue either, which the check of ip_nfragq shows.
    input(fragment(9, r.off, pattern(r.len), r.more));
    EXPECT_EQ(st.in.ipstat_.*r.counter, before + 1);
    EXPECT_EQ(st.in.ip_nfragq(), 0);
  }
}

// A datagram that never becomes whole goes after IPFRAGTTL half seconds on
// the stack's clock, its fragments counted as timed out.
TEST_F(Inet4, IncompleteDatagramTimesOut) {
  // Bytes 16 to 31 are never sent, so the datagram stays incomplete.
  input(fragment(3, 0, pattern(16), true));
  input(fragment(3, 32, pattern(16), true));
  ASSERT_EQ(st.in.ip_nfragq(), 1);
  int ticks = 0;
  // The bound on ticks ends the loop if the queue never goes; the next check then fails instead of
  // the test hanging.
  while (st.in.ip_nfragq() && ticks < 10 * IPFRAGTTL) {
    st.kern.softclock(1);
    ++ticks;
  }
  EXPECT_EQ(st.in.ip_nfragq(), 0);
  // The limit is IPFRAGTTL * hz / 2 ticks, and up to one second less is accepted, so the result
  // does not hang on where in a timer period the fragments came. Two fragments are counted below,
  // not one datagram.
  EXPECT_GE(ticks, IPFRAGTTL * hz / 2 - hz);
  EXPECT_EQ(st.in.ipstat_.ips_fragtimeout, 2u);
}

TEST_F(Inet4, ReassemblyQueuesAreBounded) {
  // Each identification is a different datagram and needs its own queue, so the last three exceed
  // the bound.
  for (int id = 0; id < IP_MAXNIPQ + 3; ++id) input(fragment(static_cast<uint16_t>(id), 0, pattern(16), true));
  EXPECT_EQ(st.in.ip_nfragq(), IP_MAXNIPQ);
  EXPECT_EQ(st.in.ipstat_.ips_fragdropped, 3u);
}

TEST_F(Inet4, RoutesMostSpecificFirst) {
  ASSERT_EQ(st.in.rtrequest(RTM_ADD, 0x0A010000, 0xFFFF0000, INADDR_LOOPBACK, 0, nullptr), 0);
  struct Row {
    uint32_t dst;
    ifnet* ifp;
  } rows[] = {{0x0A010203, lo}, {0x0A020203, &eth}, {INADDR_LOOPBACK, lo}, {kEthAddr, &eth}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dst);
    rtentry* rt = st.in.rtalloc1(r.dst);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rt_ifp, r.ifp);
    // rtalloc1 returns a route with a reference that the caller has to give back.
    st.in.rtfree(rt);
  }
}

TEST_F(Inet4, RouteRequestErrorsAsATable) {
  struct Row {
    const char* name;
    int req;
    uint32_t dst, mask, gw;
    int flags, expect;
  } rows[] = {
      {"a gateway no interface owns", RTM_ADD, 0x0B000000, 0xFF000000, 0x0A090909, 0, kEnetunreach},
      {"a gateway no route reaches", RTM_ADD, 0x0B000000, 0xFF000000, 0x0C000001, RTF_GATEWAY, 0},
      {"the same route twice", RTM_ADD, 0, 0, kEthAddr, 0, 17},
      {"deleting a route that is not there", RTM_DELETE, 0x0C000000, 0xFF000000, 0, 0, 3},
  };
  // The rows run in order on one table. The second adds the same destination and mask as the
  // first, so it succeeds only if the failed first request left nothing behind. The third repeats
  // the default route from SetUp.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(st.in.rtrequest(r.req, r.dst, r.mask, r.gw, r.flags, nullptr), r.expect);
  }
}

// A route a control block holds stays valid after its deletion, and the
// next datagram finds the route that replaced it.
TEST_F(Inet4, DeletedRouteHeldByABlockIsLetGo) {
  int fd = udpSocket();
  ASSERT_EQ(connect(fd, kPeer, 53), 0);
  int n = 0;
  ASSERT_EQ(st.so.sys_sendto(&pr, fd, pattern(4).data(), 4, 0, nullptr, 0, 0, &n), 0);
  // The first send left its route in the control block, which is what the deletion below has to
  // deal with.
  ASSERT_NE(pcbOf(fd)->inp_route.ro_rt, nullptr);
  ASSERT_EQ(st.in.rtrequest(RTM_DELETE, 0, 0, 0, 0, nullptr), 0);
  // The block still points at the deleted route, so this fails only if output notices that the
  // route is no longer in use and looks again.
  EXPECT_EQ(st.so.sys_sendto(&pr, fd, pattern(4).data(), 4, 0, nullptr, 0, 0, &n), kEhostunreach);
  ASSERT_EQ(st.in.rtrequest(RTM_ADD, 0, 0, INADDR_LOOPBACK, 0, nullptr), 0);
  sent.clear();
  EXPECT_EQ(st.so.sys_sendto(&pr, fd, pattern(4).data(), 4, 0, nullptr, 0, 0, &n), 0);
  EXPECT_TRUE(sent.empty());  // through lo now
  EXPECT_EQ(st.in.ipstat_.ips_noroute, 1u);
}

TEST_F(Inet4, AddressesAddAndDeleteWithTheirRoutes) {
  constexpr uint32_t kSecond = 0x0A000002;
  // An address may exist once in the whole stack: eth is refused its own address again and also
  // the one lo holds.
  EXPECT_EQ(st.in.in_control(SIOCALIFADDR, kEthAddr, &eth), 17);
  EXPECT_EQ(st.in.in_control(SIOCALIFADDR, INADDR_LOOPBACK, &eth), 17);
  EXPECT_EQ(st.in.in_control(SIOCDLIFADDR, kSecond, &eth), kEaddrnotavail);
  ASSERT_EQ(st.in.in_control(SIOCALIFADDR, kSecond, &eth), 0);
  EXPECT_EQ(st.in.ifa_ifwithaddr(kSecond)->ifa_ifp, &eth);
  rtentry* rt = st.in.rtalloc1(kSecond);
  ASSERT_NE(rt, nullptr);
  // INADDR_BROADCAST serves here as the mask of all ones: adding an address also adds a route to
  // that single host.
  EXPECT_EQ(rt->rt_mask, INADDR_BROADCAST);
  EXPECT_TRUE(rt->rt_flags & RTF_HOST);
  st.in.rtfree(rt);
  // Deleting the first address takes the default route through it along.
  ASSERT_EQ(st.in.in_control(SIOCDLIFADDR, kEthAddr, &eth), 0);
  EXPECT_EQ(st.in.ifa_ifwithaddr(kEthAddr), nullptr);
  // kPeer was reachable only by the default route, so finding nothing shows that the route went
  // with the address it used.
  EXPECT_EQ(st.in.rtalloc1(kPeer), nullptr);
  EXPECT_EQ(eth.if_addrhead->ia_addr, kSecond);
}

TEST_F(Inet4, LoopbackInterface) {
  EXPECT_STREQ(lo->if_name, "lo");
  EXPECT_EQ(lo->if_unit, 0);
  EXPECT_EQ(lo->if_mtu, 16384u);
  EXPECT_EQ(lo->if_flags, IFF_LOOPBACK | IFF_MULTICAST | IFF_UP | IFF_RUNNING);
  // Attaching twice is harmless: the second call returns the interface that is already there.
  EXPECT_EQ(st.in.loopattach(), lo);
  EXPECT_NE(lo->if_index, eth.if_index);
  rtentry* rt = st.in.rtalloc1(INADDR_LOOPBACK);
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->rt_ifp, lo);
  st.in.rtfree(rt);
}

// The stack's end gives back every block of the Internet side: sockets and
// their control blocks, a route a block still holds, addresses, routes,
// the loopback and a datagram half reassembled.
TEST(InetTeardown, GivesEverythingBack) {
  // The host and eth are declared outside the block because the stack uses both while it is being
  // destroyed, and the host's count is read afterwards.
  InetHost h;
  ifnet eth{};
  {
    Stack st(h);
    ASSERT_TRUE(st.init());
    ifnet* lo = st.in.loopattach();
    ASSERT_EQ(st.in.in_control(SIOCALIFADDR, INADDR_LOOPBACK, lo), 0);
    std::strcpy(eth.if_name, "eth");
    eth.if_mtu = 1500;
    eth.if_flags = IFF_BROADCAST | IFF_UP;
    // The output function owns the mbuf it is given and has to free it, or the final count would
    // not be zero.
    eth.if_output = [](Stack& s, ifnet*, mbuf* m, uint32_t) {
      s.mb.m_freem(m);
      return 0;
    };
    st.in.if_attach(&eth);
    ASSERT_EQ(st.in.in_control(SIOCALIFADDR, kEthAddr, &eth), 0);
    ASSERT_EQ(st.in.rtrequest(RTM_ADD, 0, 0, kEthAddr, RTF_STATIC, nullptr), 0);
    socket* so = nullptr;
    // The socket has no process or descriptor behind it, so nothing closes it before the stack
    // ends.
    ASSERT_EQ(st.so.socreate(AF_INET, &so, SOCK_DGRAM, 0, nullptr), 0);
    sockaddr_in peer = make_sin(kPeer, 53);
    ASSERT_EQ(st.so.soconnect(so, &peer, nullptr), 0);
    int n = 0;
    Bytes data = pattern(10);
    ASSERT_EQ(st.so.sosend(so, nullptr, data.data(), 10, 0, nullptr, &n), 0);
    ASSERT_NE(static_cast<inpcb*>(so->so_pcb)->inp_route.ro_rt, nullptr);
    Bytes frag = ipPacket(kPeer, kEthAddr, IPPROTO_UDP, pattern(16));
    // With IP_MF set and no later fragment, this one keeps its queue and timer until the end.
    put16(&frag[IP_OFF], IP_MF);
    ipSum(frag);
    st.in.ip_input(st.mb.m_devget(frag.data(), static_cast<int>(frag.size()), &eth));
    ASSERT_EQ(st.in.ip_nfragq(), 1);
    // This proves that blocks were really counted, so the zero below means something.
    EXPECT_GT(h.outstanding, 0);
  }
  // Only heap blocks taken through malloc and zalloc are counted; region blocks are outside this
  // check and are freed by the host itself.
  EXPECT_EQ(h.outstanding, 0);
}

// Routes are changed by calling rtrequest; a PF_ROUTE socket is refused when it is created.
TEST_F(Inet4, RoutingSocketsAreRefused) {
  int fd = -1;
  EXPECT_EQ(st.so.sys_socket(&pr, PF_ROUTE, SOCK_RAW, 0, &fd), kEopnotsupp);
}

}  // namespace
}  // namespace netstack::test
