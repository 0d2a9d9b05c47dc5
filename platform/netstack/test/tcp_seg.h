// One stack (inet_fixture's lo and captured "eth" 10.0.0.1) whose TCP peer
// is the test itself: segments built byte by byte go in on "eth", and the
// segments the stack sent are read back from the capture. The clock is the
// stack's virtual one.
#pragma once

#include "tcp_pair.h"  // parseWire, WireSeg

#include <string>
#include <vector>

namespace netstack::test {

constexpr uint16_t kPeerPort = 40000;
constexpr uint32_t kPeerIss = 0x10000000;

// A segment from the peer. offWords: the data offset field as sent (-1:
// the header's and options' true length).
struct SegIn {
  uint8_t flags = 0;
  uint32_t seq = 0, ack = 0;
  Bytes data{};
  Bytes opts{};
  uint16_t win = 8192;
  int offWords = -1;
  uint16_t sport = kPeerPort, dport = 0;
  uint32_t src = kPeer, dst = kEthAddr;
};

inline Bytes tcpSegment(const SegIn& s) {
  Bytes t(TCP_HDRLEN + s.opts.size() + s.data.size());
  put16(&t[TH_SPORT], s.sport);
  put16(&t[TH_DPORT], s.dport);
  put32(&t[TH_SEQ], s.seq);
  put32(&t[TH_ACKNO], s.ack);
  int off = s.offWords >= 0 ? s.offWords : static_cast<int>(TCP_HDRLEN + s.opts.size()) / 4;
  t[TH_OFF] = static_cast<uint8_t>(off << 4);
  t[TH_FLAGS] = s.flags;
  put16(&t[TH_WIN], s.win);
  std::copy(s.opts.begin(), s.opts.end(), t.begin() + TCP_HDRLEN);
  std::copy(s.data.begin(), s.data.end(), t.begin() + TCP_HDRLEN + static_cast<long>(s.opts.size()));
  return ipPacket(s.src, s.dst, IPPROTO_TCP, t);
}

inline Bytes mssOption(uint16_t mss) {
  return {TCPOPT_MAXSEG, TCPOLEN_MAXSEG, static_cast<uint8_t>(mss >> 8), static_cast<uint8_t>(mss)};
}

class TcpSeg : public Net {
 protected:
  // An open connection: the socket, and the next numbers each end sends.
  struct Conn {
    int fd = -1;
    uint16_t port = 0;  // the stack's end
    uint16_t peerPort = kPeerPort;
    uint32_t ours = 0;  // the stack's snd_nxt
    uint32_t theirs = 0;  // the peer's (the stack's rcv_nxt)
  };

  tcpstat& stats() { return st.tcp.tcpstat_; }
  void run(int ticks) {
    for (int i = 0; i < ticks; ++i) st.kern.softclock(1);
  }

  // Segments to and from the stack.
  void send(SegIn s, uint16_t port) {
    s.dport = port;
    input(tcpSegment(s));
  }
  void send(const Conn& c, uint8_t flags, const Bytes& data = {}, uint32_t seq = 0, uint16_t win = 8192) {
    SegIn s;
    s.flags = flags;
    s.seq = seq ? seq : c.theirs;
    s.ack = c.ours;
    s.data = data;
    s.win = win;
    s.sport = c.peerPort;
    send(s, c.port);
  }
  // The TCP segments the stack sent since the last call.
  std::vector<WireSeg> take() {
    std::vector<WireSeg> out;
    for (const Sent& p : sent) {
      WireSeg w = parseWire(p.bytes);
      w.route = p.route;
      if (w.proto == IPPROTO_TCP) out.push_back(w);
    }
    sent.clear();
    return out;
  }
  // Exactly one segment sent since the last call.
  WireSeg one() {
    std::vector<WireSeg> v = take();
    EXPECT_EQ(v.size(), 1u) << dump(v);
    return v.empty() ? WireSeg{} : v.back();
  }
  static std::string dump(const std::vector<WireSeg>& v) {
    std::string s;
    for (const WireSeg& w : v) s += w.str() + "\n";
    return s;
  }

  // Sockets through the fixture's process, non-blocking.
  int stream() {
    int fd = -1;
    EXPECT_EQ(st.so.sys_socket(&pr, AF_INET, SOCK_STREAM, 0, &fd), 0);
    int on = 1;
    EXPECT_EQ(st.so.sys_ioctl(&pr, fd, FIONBIO, &on), 0);
    return fd;
  }
  int listener(uint16_t port, int backlog = 5) {
    int fd = stream();
    EXPECT_EQ(bind(fd, INADDR_ANY, port), 0);
    EXPECT_EQ(st.so.sys_listen(&pr, fd, backlog), 0);
    return fd;
  }
  netstack::socket* sock(int fd) {
    file* fp = st.kern.getfile(&pr, fd);
    return fp ? fp->f_data : nullptr;
  }
  tcpcb* tcb(int fd) {
    netstack::socket* so = sock(fd);
    return so ? sototcpcb(so) : nullptr;
  }
  // The connection's state, -1 without a control block.
  int state(int fd) {
    tcpcb* tp = tcb(fd);
    return tp ? tp->t_state : -1;
  }
  // The control block of the connection from the peer's port to the stack's.
  tcpcb* tcbAt(uint16_t port, uint16_t peerPort = kPeerPort) {
    inpcb* inp = st.in.in_pcblookup_hash(&st.tcp.tcbinfo, kPeer, peerPort, kEthAddr, port, false);
    return inp ? intotcpcb(inp) : nullptr;
  }
  int soError(int fd) {
    int v = 0, len = sizeof v;
    EXPECT_EQ(st.so.sys_getsockopt(&pr, fd, SOL_SOCKET, SO_ERROR, &v, &len), 0);
    return v;
  }
  Bytes readAll(int fd) {
    Bytes got(65536);
    int n = 0;
    int error = st.so.sys_read(&pr, fd, got.data(), static_cast<int>(got.size()), &n);
    got.resize(error ? 0 : static_cast<size_t>(n));
    return got;
  }
  int write(int fd, const Bytes& b) {
    int n = 0;
    int error = st.so.sys_write(&pr, fd, b.data(), static_cast<int>(b.size()), &n);
    return error ? -error : n;
  }

  // The stack connects to the peer's port 80; the peer answers with its
  // SYN|ACK (MSS option peerMss, 0 none) and takes the stack's ACK.
  Conn active(uint16_t peerMss = 1460, uint16_t win = 8192) {
    Conn c;
    c.fd = stream();
    EXPECT_EQ(connect(c.fd, kPeer, 80), err::INPROGRESS);
    WireSeg syn = one();
    EXPECT_TRUE(syn.syn());
    c.port = syn.sport;
    c.peerPort = 80;
    c.ours = syn.seq + 1;
    c.theirs = kPeerIss + 1;
    SegIn s;
    s.flags = TH_SYN | TH_ACK;
    s.seq = kPeerIss;
    s.ack = c.ours;
    s.win = win;
    s.sport = 80;
    if (peerMss) s.opts = mssOption(peerMss);
    send(s, c.port);
    WireSeg ack = one();
    EXPECT_EQ(ack.flags, TH_ACK);
    EXPECT_EQ(ack.ack, c.theirs);
    EXPECT_EQ(state(c.fd), TCPS_ESTABLISHED);
    return c;
  }
  // The peer, port kPeerPort, connects to the listener on port.
  Conn passive(int lfd, uint16_t port) {
    Conn c;
    c.port = port;
    SegIn s;
    s.flags = TH_SYN;
    s.seq = kPeerIss;
    s.opts = mssOption(1460);
    send(s, port);
    WireSeg synack = one();
    EXPECT_TRUE(synack.has(TH_SYN | TH_ACK));
    EXPECT_EQ(synack.ack, kPeerIss + 1);
    c.ours = synack.seq + 1;
    c.theirs = kPeerIss + 1;
    send(c, TH_ACK);
    EXPECT_TRUE(take().empty());
    sockaddr_in from{};
    int len = sizeof from;
    EXPECT_EQ(st.so.sys_accept(&pr, lfd, reinterpret_cast<sockaddr*>(&from), &len, &c.fd), 0);
    return c;
  }
};

}  // namespace netstack::test
