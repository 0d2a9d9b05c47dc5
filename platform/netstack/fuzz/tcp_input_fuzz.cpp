// libFuzzer target: TCP segments of any content into one stack's input, in
// every connection state. A fake peer (10.0.0.99) talks to the stack
// (10.0.0.1, "eth"); the stack's output is captured, so the peer knows the
// numbers a well-behaved peer would use, and the input's segments are built
// relative to them (or anywhere). The first byte picks the state a scripted
// opening reaches (listener; open from the peer; open from the stack;
// half-closed either way; TIME_WAIT); then each input byte starts one step:
// a segment (flags, options, sequence and acknowledgement numbers, lengths,
// IP header variants), clock ticks, or a user call. Invariants are checked
// after every step, and at the end every block the stack took must have
// come back when it is destroyed.
#include "netstack/stack.h"
#include "../src/in_bytes.h"
#include "../test/fake_host.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

using namespace netstack;

namespace {

constexpr uint32_t kSelf = 0x0A000001, kPeer = 0x0A000063, kOther = 0x0A000064;
constexpr uint16_t kListenPort = 80, kPeerPort = 4000, kRemotePort = 5000;

void check(bool ok) {
  if (!ok) std::abort();
}

// The heap blocks the stack holds, so that a leak shows at its end and a
// block given back twice or never handed out stops the run at once.
class CountingHost : public test::FakeHost {
 public:
  void* malloc(uint32_t size, int flags) override {
    void* p = FakeHost::malloc(size, flags);
    if (p) live.insert(p);
    return p;
  }
  void free(void* p) override { FakeHost::free(taken(p)); }
  void zfree(void* p) override { FakeHost::zfree(taken(p)); }
  std::unordered_set<void*> live;

 private:
  void* taken(void* p) {
    check(!p || live.erase(p) == 1);
    return p;
  }
};

// The input, read a byte at a time; zeros once it is used up.
struct Reader {
  const uint8_t* p;
  size_t n;
  bool more() const { return n > 0; }
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
};

struct Harness {
  CountingHost h;
  ifnet eth{};
  std::vector<std::vector<uint8_t>> out;  // the stack's segments since the last look
  Stack* st = nullptr;
  filedesc fds{};
  proc pr{};
  int lfd = -1, cfd = -1;  // listener, current connection
  // The current connection as the peer sees it.
  uint16_t peerPort = kPeerPort, selfPort = kListenPort;
  tcp_seq peerIss = 0x10000000, peerNxt = 0x10000000;
  tcp_seq selfIss = 0, selfNxt = 0, selfAck = 0;
  bool selfSeen = false;

  static int capture(Stack& s, ifnet* ifp, mbuf* m, uint32_t) {
    auto* hs = static_cast<Harness*>(ifp->if_softc);
    std::vector<uint8_t> b(static_cast<size_t>(Mbufs::m_length(m)));
    s.mb.m_copydata(m, 0, static_cast<int>(b.size()), b.data());
    s.mb.m_freem(m);
    if (hs->out.size() < 4096) hs->out.push_back(std::move(b));
    return 0;
  }

  bool setup(Stack& s) {
    st = &s;
    if (!s.init()) return false;
    std::strcpy(eth.if_name, "eth");
    eth.if_unit = 1;
    eth.if_mtu = 1500;
    eth.if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST | IFF_UP | IFF_RUNNING;
    eth.if_output = capture;
    eth.if_softc = this;
    s.in.if_attach(&eth);
    s.in.in_control(SIOCALIFADDR, kSelf, &eth);
    s.in.rtrequest(RTM_ADD, 0, 0, kSelf, RTF_STATIC, nullptr);
    pr.p_fd = &fds;
    s.kern.procInsert(&pr);
    h.current = nullptr;  // sleeps end at once
    // Short keepalive times, so that the clock steps reach them.
    s.tcp.tcp_keepidle = 40;
    s.tcp.tcp_keepintvl = 10;
    return true;
  }
  void finish() {
    for (int fd = 0; fd <= fds.fd_lastfile; ++fd)
      if (st->kern.getfile(&pr, fd)) st->so.sys_close(&pr, fd);
    st->kern.procRemove(&pr);
  }

  int newSocket() {
    int fd = -1;
    if (st->so.sys_socket(&pr, AF_INET, SOCK_STREAM, 0, &fd)) return -1;
    int on = 1;
    st->so.sys_ioctl(&pr, fd, FIONBIO, &on);
    return fd;
  }

  // Learns the stack's numbers from what it sent on the current connection.
  void look() {
    for (const auto& b : out) {
      if (b.size() < kTcpIpLen || b[IP_P] != IPPROTO_TCP) continue;
      size_t hl = static_cast<size_t>(b[IP_VHL] & 0xF) * 4;
      if (hl < IP_HDRLEN || b.size() < hl + TCP_HDRLEN) continue;
      const uint8_t* th = &b[hl];
      if (inb::get16(th + TH_DPORT) != peerPort || inb::get16(th + TH_SPORT) != selfPort) continue;
      size_t off = static_cast<size_t>(th[TH_OFF] >> 4) * 4;
      size_t iplen = inb::get16(&b[IP_LEN]);
      if (iplen > b.size() || off < TCP_HDRLEN || hl + off > iplen) continue;
      uint8_t fl = th[TH_FLAGS];
      if (fl & TH_RST) continue;
      tcp_seq seq = inb::get32(th + TH_SEQ);
      tcp_seq end = seq + static_cast<tcp_seq>(iplen - hl - off) + ((fl & TH_SYN) ? 1 : 0) + ((fl & TH_FIN) ? 1 : 0);
      if (fl & TH_SYN) selfIss = seq;
      if (!selfSeen || SEQ_GT(end, selfNxt)) selfNxt = end;
      selfSeen = true;
      if (fl & TH_ACK) selfAck = inb::get32(th + TH_ACKNO);
    }
    out.clear();
  }

  struct Seg {
    uint8_t flags = TH_ACK;
    tcp_seq seq = 0, ack = 0;
    uint16_t win = 16384;
    uint16_t sport = 0, dport = 0;
    uint32_t src = kPeer, dst = kSelf;
    std::vector<uint8_t> opts;  // raw TCP options
    int dataLen = 0;
    const uint8_t* data = nullptr;  // null: a pattern
    int ipOpts = 0;                 // bytes of IP options (a multiple of 4, at most 40)
    int offDelta = 0;               // added to the TCP data offset
    int lenDelta = 0;               // added to the IP total length
    bool badIpSum = false;
  };

  void inject(const Seg& s) {
    size_t hl = IP_HDRLEN + static_cast<size_t>(s.ipOpts);
    size_t optl = (s.opts.size() + 3) & ~size_t{3};
    size_t total = hl + TCP_HDRLEN + optl + static_cast<size_t>(s.dataLen);
    std::vector<uint8_t> b(total);
    b[IP_VHL] = static_cast<uint8_t>(0x40 | (hl / 4));
    int iplen = static_cast<int>(total) + s.lenDelta;
    inb::put16(&b[IP_LEN], static_cast<uint32_t>(iplen < 0 ? 0 : iplen > 65535 ? 65535 : iplen));
    b[IP_TTL] = 64;
    b[IP_P] = IPPROTO_TCP;
    inb::put32(&b[IP_SRC], s.src);
    inb::put32(&b[IP_DST], s.dst);
    for (size_t i = IP_HDRLEN; i < hl; ++i) b[i] = TCPOPT_NOP;  // IP NOPs
    uint8_t* th = &b[hl];
    inb::put16(th + TH_SPORT, s.sport);
    inb::put16(th + TH_DPORT, s.dport);
    inb::put32(th + TH_SEQ, s.seq);
    inb::put32(th + TH_ACKNO, s.ack);
    int off = static_cast<int>((TCP_HDRLEN + optl) / 4) + s.offDelta;
    th[TH_OFF] = static_cast<uint8_t>((off & 0xF) << 4);
    th[TH_FLAGS] = s.flags;
    inb::put16(th + TH_WIN, s.win);
    if (!s.opts.empty()) std::memcpy(th + TCP_HDRLEN, s.opts.data(), s.opts.size());
    uint8_t* d = th + TCP_HDRLEN + optl;
    for (int i = 0; i < s.dataLen; ++i) d[i] = s.data ? s.data[i] : static_cast<uint8_t>(i * 7 + 1);
    inb::put16(&b[IP_SUM], in_cksum(b.data(), static_cast<int>(hl)) ^ (s.badIpSum ? 1 : 0));
    mbuf* m = st->mb.m_devget(b.data(), static_cast<int>(b.size()), &eth);
    if (m) st->in.ip_input(m);
  }

  // A well-formed segment of the peer on the current connection; the peer's
  // sequence moves on by what it carried.
  void peerSends(uint8_t flags, int len = 0) {
    look();
    Seg s{.flags = flags, .seq = peerNxt, .ack = selfNxt, .sport = peerPort, .dport = selfPort, .dataLen = len};
    if (flags & TH_SYN) s.opts = {TCPOPT_MAXSEG, TCPOLEN_MAXSEG, 0x05, 0xB4};
    inject(s);
    peerNxt += static_cast<tcp_seq>(len) + ((flags & TH_SYN) ? 1 : 0) + ((flags & TH_FIN) ? 1 : 0);
    look();
  }
  void tick(int n) {
    for (int i = 0; i < n; ++i) st->kern.softclock(1);
    look();
  }
  void acceptOne() {
    int fd = -1;
    if (lfd >= 0 && st->so.sys_accept(&pr, lfd, nullptr, nullptr, &fd) == 0) cfd = fd;
  }

  // The opening the first byte picks.
  void open(int how) {
    lfd = newSocket();
    if (lfd >= 0) {
      sockaddr_in sin = make_sin(INADDR_ANY, kListenPort);
      st->so.sys_bind(&pr, lfd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
      st->so.sys_listen(&pr, lfd, 2);
    }
    if (how == 0) return;
    if (how == 2) {
      // The stack connects; the peer answers.
      cfd = newSocket();
      if (cfd < 0) return;
      sockaddr_in to = make_sin(kPeer, kRemotePort);
      st->so.sys_connect(&pr, cfd, reinterpret_cast<const sockaddr*>(&to), sizeof to, 0x77);
      if (tcpcb* tp = sototcpcb(st->kern.getfile(&pr, cfd)->f_data)) selfPort = tp->t_inpcb->inp_lport;
      peerPort = kRemotePort;
      look();
      peerSends(TH_SYN | TH_ACK);
    } else {
      peerSends(TH_SYN);
      peerSends(TH_ACK);
      acceptOne();
    }
    tick(1);
    if (how == 3) peerSends(TH_FIN | TH_ACK);               // CLOSE_WAIT
    if (how == 4 && cfd >= 0) {  // FIN_WAIT_2
      st->so.sys_shutdown(&pr, cfd, SHUT_WR);
      tick(1);
      peerSends(TH_ACK);
    }
    if (how == 5 && cfd >= 0) {                              // TIME_WAIT
      st->so.sys_close(&pr, cfd);
      cfd = -1;
      tick(1);
      peerSends(TH_FIN | TH_ACK);
    }
    tick(1);
  }

  // A segment the input describes.
  void fuzzSegment(Reader& r) {
    look();
    Seg s;
    s.flags = r.u8();
    uint8_t sel = r.u8();
    int8_t ds = static_cast<int8_t>(r.u8()), da = static_cast<int8_t>(r.u8());
    int scale = (sel & 0x40) ? 1024 : 1;
    switch (sel & 3) {
      case 0: s.seq = peerNxt + static_cast<tcp_seq>(ds * scale); break;
      case 1: s.seq = peerIss + static_cast<tcp_seq>(ds * scale); break;
      case 2: s.seq = r.u32(); break;
      default: s.seq = peerNxt - 1; break;
    }
    switch ((sel >> 2) & 3) {
      case 0: s.ack = selfNxt + static_cast<tcp_seq>(da * scale); break;
      case 1: s.ack = selfIss + static_cast<tcp_seq>(da * scale); break;
      case 2: s.ack = r.u32(); break;
      default: s.ack = selfAck + static_cast<tcp_seq>(da); break;
    }
    uint8_t v = r.u8();
    s.win = (v & 1) ? r.u16() : 16384;
    s.sport = (v & 2) ? r.u16() : peerPort;
    s.dport = (v & 4) ? (r.u8() & 1 ? kListenPort : r.u16()) : selfPort;
    if (v & 8) s.src = (r.u8() & 1) ? kOther : r.u32();
    if (v & 0x10) s.dst = r.u32();
    if (v & 0x20) {
      uint8_t w = r.u8();
      s.ipOpts = (w & 0xF) % 11 * 4;
      s.offDelta = static_cast<int8_t>(w) >> 4;
      s.lenDelta = static_cast<int8_t>(r.u8());
      s.badIpSum = w & 0x80 && !(w & 0x40);
    }
    size_t optLen = (v & 0x40) ? r.u8() % 41 : 0;
    for (size_t i = 0; i < optLen; ++i) s.opts.push_back(r.u8());
    uint8_t lenSel = r.u8();
    s.dataLen = (v & 0x80) ? lenSel * 8 : lenSel % 32;
    if (s.dataLen > static_cast<int>(r.n) && (lenSel & 1)) {
      s.dataLen = static_cast<int>(r.n);
    }
    if (lenSel & 1) {
      s.data = r.p;
      r.p += s.dataLen;
      r.n -= static_cast<size_t>(s.dataLen);
    }
    inject(s);
    // A segment in order moves the peer on, as the stack would take it.
    if (sel & 0x80 && SEQ_GEQ(s.seq + static_cast<tcp_seq>(s.dataLen), peerNxt))
      peerNxt = s.seq + static_cast<tcp_seq>(s.dataLen) + ((s.flags & TH_SYN) ? 1 : 0) +
                ((s.flags & TH_FIN) ? 1 : 0);
    look();
  }

  void user(Reader& r) {
    uint8_t what = r.u8();
    int fd = cfd;
    switch (what % 8) {
      case 0: {
        static uint8_t buf[20000];
        int n = r.u16() % sizeof buf;
        int sent = 0;
        if (fd >= 0) st->so.sys_write(&pr, fd, buf, n, &sent);
        break;
      }
      case 1: {
        static uint8_t buf[20000];
        int n = r.u16() % sizeof buf, got = 0;
        if (fd >= 0) st->so.sys_read(&pr, fd, buf, n, &got);
        break;
      }
      case 2:
        if (fd >= 0) st->so.sys_shutdown(&pr, fd, r.u8() % 3);
        break;
      case 3:
        if (fd >= 0) {
          if (what & 0x10) {
            linger l{1, 0};
            st->so.sys_setsockopt(&pr, fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          }
          st->so.sys_close(&pr, fd);
          cfd = -1;
        }
        break;
      case 4:
        acceptOne();
        break;
      case 5:
        if (fd >= 0) {
          int on = what >> 7;
          st->so.sys_setsockopt(&pr, fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
          st->so.sys_setsockopt(&pr, fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        break;
      case 6:
        // A new connection from the peer, on another port.
        peerPort = static_cast<uint16_t>(kPeerPort + 1 + (r.u8() & 7));
        selfPort = kListenPort;
        peerIss = peerNxt = r.u32();
        selfSeen = false;
        peerSends(TH_SYN);
        break;
      default:
        if (lfd >= 0 && (what & 0x80)) {
          st->so.sys_close(&pr, lfd);
          lfd = -1;
        }
        break;
    }
    look();
  }

  void invariants() {
    for (inpcb* inp = st->tcp.tcbinfo.listhead; inp; inp = inp->inp_list) {
      tcpcb* tp = intotcpcb(inp);
      if (!tp) continue;
      check(tp->t_state >= TCPS_CLOSED && tp->t_state < TCP_NSTATES);
      check(SEQ_LEQ(tp->snd_una, tp->snd_nxt));
      check(SEQ_LEQ(tp->snd_nxt, tp->snd_max));
      check(tp->t_rxtshift >= 0 && tp->t_rxtshift <= TCP_MAXRXTSHIFT);
      if (socket* so = inp->inp_socket) {
        check(so->so_snd.sb_cc <= so->so_snd.sb_hiwat);
        check(so->so_rcv.sb_cc <= so->so_rcv.sb_hiwat);
        // What is unacknowledged is still in the send buffer (a FIN counts one).
        if (TCPS_HAVEESTABLISHED(tp->t_state))
          check(tp->snd_max - tp->snd_una <= so->so_snd.sb_cc + 1);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  Reader r{data, size};
  auto* hs = new Harness;
  {
    Stack st(hs->h);
    if (hs->setup(st)) {
      hs->open(r.u8() % 6);
      hs->invariants();
      while (r.more()) {
        uint8_t op = r.u8();
        switch (op % 8) {
          case 0: case 1: case 2: case 3:
            hs->fuzzSegment(r);
            break;
          case 4: case 5:
            hs->user(r);
            break;
          default: {
            int n = (op >> 3) + 1;
            hs->tick(op & 0x80 ? n * 25 : n);
            break;
          }
        }
        hs->invariants();
      }
      hs->tick(5);
      hs->invariants();
      hs->finish();
    }
  }
  check(hs->h.live.empty());
  delete hs;
  return 0;
}
