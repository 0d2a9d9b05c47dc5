// Edge cases of the TCP code found in review: each test holds a case the
// state machine once got wrong.
#include "tcp_seg.h"

namespace netstack::test {
namespace {

using TcpReview = TcpSeg;

// A full out-of-order queue still takes the segment at rcv_nxt: it is the one
// that drains the queue, and dropping it would stall the connection for good
// (every retransmission of it dropped the same way).
TEST_F(TcpReview, FullOutOfOrderQueueTakesTheSegmentThatFillsTheHole) {
  Conn k = active();
  Bytes all = pattern(100);
  int queued = 0;
  for (int off = 2; off < 98 && tcb(k.fd)->t_segqlen == queued; off += 2, ++queued)
    send(k, TH_ACK, Bytes(all.begin() + off, all.begin() + off + 1), k.theirs + static_cast<uint32_t>(off));
  ASSERT_GT(queued, 0);
  take();
  // Only the first hole, two bytes: the byte queued behind it follows.
  send(k, TH_ACK, Bytes(all.begin(), all.begin() + 2));
  EXPECT_EQ(readAll(k.fd), Bytes(all.begin(), all.begin() + 3));
  EXPECT_EQ(tcb(k.fd)->rcv_nxt, k.theirs + 3);
}

// A datagram sent to an address from a socket bound to the wildcard connects
// it for that datagram only: the UDP walk then still shows it on the
// wildcard, where its get finds it, not on the source the send used.
TEST_F(TcpReview, SendToLeavesAWildcardSocketWalkedOnTheWildcard) {
  int fd = udpSocket(INADDR_ANY, 5353);
  ASSERT_EQ(sendto(fd, pattern(8), kPeer, 53), 0);
  udpconn u{};
  const udpconn* row = udp_getnextconn(st, &u, 0, 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->laddr, INADDR_ANY);
  EXPECT_EQ(row->lport, 5353u);
  ASSERT_NE(udp_getconn(st, &u, row->laddr, row->lport), nullptr);
}

// A SYN to a listener when the new connection's control block cannot be had
// is dropped and counted: the embryonic socket freed once, the listener as it
// was, and the next SYN answered.
TEST_F(TcpReview, SynWhoseControlBlockCannotBeHadLeavesTheListenerWhole) {
  static_assert(sizeof(tcpcb) != sizeof(netstack::socket) && sizeof(tcpcb) != sizeof(inpcb));
  int lfd = listener(6100);
  int heap = h.outstanding;
  SegIn syn;
  syn.flags = TH_SYN;
  syn.seq = kPeerIss;
  syn.opts = mssOption(1460);
  h.failSize = sizeof(tcpcb);
  send(syn, 6100);
  h.failSize = 0;
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(stats().tcps_listendrop, 1u);
  EXPECT_EQ(sock(lfd)->so_incqlen, 0);
  EXPECT_EQ(h.outstanding, heap);
  send(syn, 6100);
  EXPECT_TRUE(one().has(TH_SYN | TH_ACK));
}

// A SYN inside the window of a synchronized connection is answered with an
// ACK, as a RST not at rcv_nxt is: a blind guess of a number in the window
// cannot end the connection, and a peer that truly restarted answers that
// ACK with a RST at rcv_nxt, which does.
TEST_F(TcpReview, SynInsideTheWindowDrawsAnAckNotAReset) {
  Conn k = active();
  send(k, TH_SYN, {}, k.theirs + 100);
  std::vector<WireSeg> out = take();
  ASSERT_EQ(out.size(), 1u) << dump(out);
  EXPECT_EQ(out[0].flags, TH_ACK);
  EXPECT_EQ(out[0].ack, k.theirs);
  EXPECT_EQ(state(k.fd), TCPS_ESTABLISHED);
  send(k, TH_RST | TH_ACK);
  EXPECT_EQ(state(k.fd), -1);
  EXPECT_EQ(soError(k.fd), err::CONNRESET);
}

}  // namespace
}  // namespace netstack::test
