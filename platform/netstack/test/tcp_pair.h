// Two stacks, A (10.0.0.1) and B (10.0.0.2), each on its own host with an
// "eth" whose output goes onto a wire between them instead of arriving at
// once. The wire moves only when the test runs the clock: run() advances
// both stacks' soft clocks tick by tick and, after each tick, delivers the
// packets that are due (a delivery's answers too, when the delay is 0). Each
// direction can drop (the Nth packet, every k-th, a predicate, a seeded
// percentage, everything), duplicate, delay and reorder; every packet put
// on the wire is logged with its time, direction, TCP fields and fate.
//
// The stacks have no current process, so a sleep returns EWOULDBLOCK at
// once, and the sockets made here are non-blocking: nothing waits for wall
// time, tests wait with runUntil for what they check.
#pragma once

#include "inet_fixture.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace netstack::test {

constexpr uint32_t kAddrA = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kAddrB = 0x0A000002;  // 10.0.0.2
constexpr int kAtoB = 0, kBtoA = 1;
constexpr int kEinprogress = err::INPROGRESS;
constexpr int kEtimedout = err::TIMEDOUT;
constexpr int kEconnrefused = err::CONNREFUSED;
constexpr int kEconnreset = err::CONNRESET;

// One packet as it went onto the wire. The TCP fields are zero for other
// protocols and for packets too short to hold a TCP header.
struct WireSeg {
  uint32_t t = 0;   // the tick it was sent at
  int dir = kAtoB;
  int n = 0;        // its number in its direction, from 1
  uint8_t proto = 0;
  uint8_t flags = 0;
  uint32_t seq = 0, ack = 0;
  uint16_t win = 0;
  int len = 0;      // TCP data bytes
  uint16_t mss = 0; // the MSS option, 0 none
  uint16_t sport = 0, dport = 0;
  uint32_t route = 0;
  bool dropped = false, duplicated = false, held = false;

  bool has(uint8_t f) const { return (flags & f) == f; }
  bool syn() const { return flags & TH_SYN; }
  bool fin() const { return flags & TH_FIN; }
  bool rst() const { return flags & TH_RST; }
  std::string str() const {
    char b[160];
    std::snprintf(b, sizeof b, "t=%u %s #%d %s%s%s%s%s seq=%u ack=%u win=%u len=%d%s%s", t,
                  dir == kAtoB ? "A>B" : "B>A", n, syn() ? "S" : "", fin() ? "F" : "", rst() ? "R" : "",
                  (flags & TH_PUSH) ? "P" : "", (flags & TH_ACK) ? "." : "", seq, ack, win, len,
                  dropped ? " dropped" : "", duplicated ? " dup" : "");
    return b;
  }
};

// Reads a packet's IP and TCP fields, checking sizes before each read.
inline WireSeg parseWire(const Bytes& b) {
  WireSeg s;
  if (b.size() < IP_HDRLEN) return s;
  s.proto = b[IP_P];
  size_t hl = static_cast<size_t>(b[IP_VHL] & 0xF) * 4;
  size_t iplen = get16(&b[IP_LEN]);
  if (s.proto != IPPROTO_TCP || hl < IP_HDRLEN || iplen > b.size() || iplen < hl + TCP_HDRLEN) return s;
  const uint8_t* th = &b[hl];
  s.sport = static_cast<uint16_t>(get16(th + TH_SPORT));
  s.dport = static_cast<uint16_t>(get16(th + TH_DPORT));
  s.seq = get32(th + TH_SEQ);
  s.ack = get32(th + TH_ACKNO);
  s.flags = th[TH_FLAGS];
  s.win = static_cast<uint16_t>(get16(th + TH_WIN));
  size_t off = static_cast<size_t>(th[TH_OFF] >> 4) * 4;
  if (off < TCP_HDRLEN || hl + off > iplen) return s;
  s.len = static_cast<int>(iplen - hl - off);
  for (size_t i = TCP_HDRLEN; i < off;) {
    uint8_t kind = th[i];
    if (kind == TCPOPT_EOL) break;
    if (kind == TCPOPT_NOP) {
      ++i;
      continue;
    }
    if (i + 1 >= off || th[i + 1] < 2 || i + th[i + 1] > off) break;
    if (kind == TCPOPT_MAXSEG && th[i + 1] == TCPOLEN_MAXSEG) s.mss = static_cast<uint16_t>(get16(th + i + 2));
    i += th[i + 1];
  }
  return s;
}

// What one direction of the wire does to its packets.
struct Impair {
  std::vector<int> dropNth;                     // packet numbers (from 1) lost
  std::function<bool(const WireSeg&)> dropIf;   // lost when it answers true
  int dropEvery = 0;                            // every k-th lost
  int lossPercent = 0;                          // lost at this chance (the wire's seeded generator)
  int dupEvery = 0, dupPercent = 0;             // sent twice
  std::function<bool(const WireSeg&)> dupIf;
  int delay = 1;                                // ticks on the wire (0: within the tick it was sent)
  int reorderEvery = 0, reorderPercent = 0;     // held until the next one has passed
  int holdMax = 5;                              // a held packet leaves after this many ticks anyway
  bool cut = false;                             // everything lost
};

// A side's host: its own clock reading, so that the two stacks' initial
// sequence numbers lie far apart and a number of one direction taken for
// one of the other shows.
class PairHost : public InetHost {
 public:
  uint32_t seconds() override { return secs; }
  uint32_t secs = 1000;
};

// One end: its host, interface, stack and process.
struct PairSide {
  PairSide(uint32_t a, int d) : addr(a), dir(d) {}
  uint32_t addr;
  int dir;  // the direction its output travels
  PairHost h;
  ifnet eth{};
  std::unique_ptr<Stack> st;
  filedesc fds{};
  proc pr{};
  Stack& s() { return *st; }
  Tcp& tcp() { return st->tcp; }
  tcpstat& stats() { return st->tcp.tcpstat_; }
};

class TcpPair {
 public:
  TcpPair() : a(kAddrA, kAtoB), b(kAddrB, kBtoA) {
    for (PairSide* p : {&a, &b}) setup(*p);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  // Every descriptor closed, then the stacks end; whatever they still held
  // must have come back to their hosts.
  ~TcpPair() {
    for (PairSide* p : {&a, &b}) closeAll(*p);
    ending_ = true;
    for (PairSide* p : {&a, &b}) {
      p->st->kern.procRemove(&p->pr);
      p->st.reset();
      EXPECT_EQ(p->h.outstanding, 0) << (p == &a ? "A" : "B") << " leaked heap blocks";
    }
  }

  PairSide a, b;
  Impair wire[2];
  std::vector<WireSeg> log;
  uint32_t now = 0;  // ticks run

  PairSide& side(int dir) { return dir == kAtoB ? a : b; }
  PairSide& peerOf(PairSide& p) { return &p == &a ? b : a; }
  void seed(uint32_t s) { rng_ = s ? s : 1; }
  // Both directions at once.
  void delay(int d) { wire[0].delay = wire[1].delay = d; }
  void cut(bool on = true) { wire[0].cut = wire[1].cut = on; }

  // ---- the clock
  void run(int ticks) {
    for (int i = 0; i < ticks; ++i) tick();
  }
  // Runs until pred holds (checked before the first tick and after each),
  // at most maxTicks; true when it held.
  bool runUntil(const std::function<bool()>& pred, int maxTicks) {
    for (int i = 0; i < maxTicks; ++i) {
      if (pred()) return true;
      tick();
    }
    return pred();
  }
  void tick() {
    ++now;
    a.st->kern.softclock(1);
    b.st->kern.softclock(1);
    deliverDue();
  }
  // Packets on the wire not yet delivered.
  size_t inFlight() const { return q_.size(); }

  // ---- the log
  std::vector<WireSeg> segs(int dir, const std::function<bool(const WireSeg&)>& pred = {}) const {
    std::vector<WireSeg> out;
    for (const WireSeg& s : log)
      if (s.dir == dir && (!pred || pred(s))) out.push_back(s);
    return out;
  }
  // Send times of the segments of dir carrying all of flags (and no RST unless asked).
  std::vector<uint32_t> times(int dir, uint8_t flags) const {
    std::vector<uint32_t> out;
    for (const WireSeg& s : log)
      if (s.dir == dir && s.has(flags) && (!s.rst() || (flags & TH_RST))) out.push_back(s.t);
    return out;
  }
  std::string dump() const {
    std::string out;
    for (const WireSeg& s : log) out += s.str() + "\n";
    return out;
  }

  // ---- system calls through each side's process (non-blocking sockets)
  int socket(PairSide& p) {
    int fd = -1;
    int error = p.st->so.sys_socket(&p.pr, AF_INET, SOCK_STREAM, 0, &fd);
    EXPECT_EQ(error, 0) << "stream socket";
    if (error) return -1;
    int on = 1;
    EXPECT_EQ(p.st->so.sys_ioctl(&p.pr, fd, FIONBIO, &on), 0);
    return fd;
  }
  int bind(PairSide& p, int fd, uint32_t addr, uint16_t port) {
    sockaddr_in sin = make_sin(addr, port);
    return p.st->so.sys_bind(&p.pr, fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  }
  int listen(PairSide& p, int fd, int backlog) { return p.st->so.sys_listen(&p.pr, fd, backlog); }
  // A bound, listening socket on port (any address); -1 on failure.
  int listener(PairSide& p, uint16_t port, int backlog = 5) {
    int fd = socket(p);
    if (fd < 0) return -1;
    EXPECT_EQ(bind(p, fd, INADDR_ANY, port), 0);
    EXPECT_EQ(listen(p, fd, backlog), 0);
    return fd;
  }
  int connect(PairSide& p, int fd, uint32_t addr, uint16_t port, uint32_t route = 0) {
    sockaddr_in sin = make_sin(addr, port);
    return p.st->so.sys_connect(&p.pr, fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin, route);
  }
  // The next completed connection of listening fd, or the error (EWOULDBLOCK none yet).
  int accept(PairSide& p, int fd, int* newfd, sockaddr_in* from = nullptr) {
    sockaddr_in sin{};
    int len = sizeof sin;
    int error = p.st->so.sys_accept(&p.pr, fd, reinterpret_cast<sockaddr*>(&sin), &len, newfd);
    if (from) *from = sin;
    return error;
  }
  // Writes what fits of data[off, off+len); the bytes taken, or -error.
  int send(PairSide& p, int fd, const uint8_t* data, int len) {
    int n = 0;
    int error = p.st->so.sys_write(&p.pr, fd, data, len, &n);
    if (error && error != kEwouldblock) return -error;
    return n;
  }
  int send(PairSide& p, int fd, const Bytes& data) { return send(p, fd, data.data(), static_cast<int>(data.size())); }
  // Appends what is readable (up to max) to out; bytes read, 0 at end of
  // stream, -EWOULDBLOCK nothing yet, or -error.
  int recv(PairSide& p, int fd, Bytes* out, int max = 65536) {
    Bytes buf(static_cast<size_t>(max));
    int n = 0;
    int error = p.st->so.sys_read(&p.pr, fd, buf.data(), max, &n);
    if (error) return -error;
    out->insert(out->end(), buf.begin(), buf.begin() + n);
    return n;
  }
  int shutdown(PairSide& p, int fd, int how) { return p.st->so.sys_shutdown(&p.pr, fd, how); }
  int close(PairSide& p, int fd) { return p.st->so.sys_close(&p.pr, fd); }
  int setopt(PairSide& p, int fd, int level, int name, int value) {
    return p.st->so.sys_setsockopt(&p.pr, fd, level, name, &value, sizeof value);
  }
  // The socket's pending error (reading it clears it).
  int soError(PairSide& p, int fd) {
    int v = 0, len = sizeof v;
    EXPECT_EQ(p.st->so.sys_getsockopt(&p.pr, fd, SOL_SOCKET, SO_ERROR, &v, &len), 0);
    return v;
  }
  netstack::socket* sock(PairSide& p, int fd) {
    file* fp = p.st->kern.getfile(&p.pr, fd);
    return fp ? fp->f_data : nullptr;
  }
  tcpcb* tcb(PairSide& p, int fd) {
    netstack::socket* so = sock(p, fd);
    return so ? sototcpcb(so) : nullptr;
  }
  // The connection's state, -1 when it has no control block.
  int state(PairSide& p, int fd) {
    tcpcb* tp = tcb(p, fd);
    return tp ? tp->t_state : -1;
  }
  bool connected(PairSide& p, int fd) {
    netstack::socket* so = sock(p, fd);
    return so && (so->so_state & SS_ISCONNECTED);
  }

  // A connection from A (client, connecting with the route word) to B's
  // listener on port, accepted; the listener stays open. Fails the test when it does not come up in time.
  struct Conn {
    int listen = -1, client = -1, server = -1;
  };
  Conn open(uint16_t port = 7000, int maxTicks = 200, uint32_t route = 0) {
    Conn c;
    c.listen = listener(b, port);
    c.client = socket(a);
    if (c.listen < 0 || c.client < 0) return c;
    int error = connect(a, c.client, kAddrB, port, route);
    EXPECT_TRUE(error == 0 || error == kEinprogress) << "connect: " << error;
    bool up = runUntil(
        [&] {
          if (c.server < 0 && accept(b, c.listen, &c.server) != 0) c.server = -1;
          return c.server >= 0 && connected(a, c.client);
        },
        maxTicks);
    EXPECT_TRUE(up) << "no connection\n" << dump();
    return c;
  }

  // Bytes going one way through a connection: step() writes what the
  // sender takes and reads what has arrived; at the end of the data the
  // sender shuts its side when asked to.
  struct Flow {
    TcpPair* pair;
    PairSide* from;
    int wfd;
    PairSide* to;
    int rfd;
    Bytes data;
    bool shutAtEnd = false;
    bool reading = true;  // the receiver reads (a test stops it to fill the window)
    size_t sent = 0;
    Bytes got;
    bool eof = false, shut = false;
    int error = 0;  // the first send or receive error
    void step() {
      if (sent < data.size()) {
        int n = pair->send(*from, wfd, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n < 0 && !error) error = -n;
        if (n > 0) sent += static_cast<size_t>(n);
      }
      if (sent == data.size() && shutAtEnd && !shut) {
        shut = true;
        pair->shutdown(*from, wfd, SHUT_WR);
      }
      while (reading && !eof) {
        int n = pair->recv(*to, rfd, &got);
        if (n == 0) eof = true;
        if (n < 0 && n != -kEwouldblock && !error) error = -n;
        if (n <= 0) break;
      }
    }
    bool done() const { return got.size() >= data.size() && (!shutAtEnd || eof); }
  };
  Flow flow(PairSide& from, int wfd, PairSide& to, int rfd, Bytes data, bool shutAtEnd = false) {
    Flow f{this, &from, wfd, &to, rfd, std::move(data)};
    f.shutAtEnd = shutAtEnd;
    return f;
  }
  // Runs the flows (stepping each before every tick) until all are done or
  // maxTicks have passed; true when done.
  bool pump(std::vector<Flow*> flows, int maxTicks) {
    return runUntil(
        [&] {
          bool all = true;
          for (Flow* f : flows) {
            f->step();
            all = all && f->done();
          }
          return all;
        },
        maxTicks);
  }

 private:
  struct Pkt {
    Bytes bytes;
    uint32_t route;
    uint32_t due;
    uint64_t order;
    int dir;
  };

  static int wireOutput(Stack& st, ifnet* ifp, mbuf* m, uint32_t) {
    auto* port = static_cast<Port*>(ifp->if_softc);
    Bytes bytes(static_cast<size_t>(Mbufs::m_length(m)));
    st.mb.m_copydata(m, 0, static_cast<int>(bytes.size()), bytes.data());
    uint32_t route = m->m_route;
    st.mb.m_freem(m);
    port->pair->put(port->dir, std::move(bytes), route);
    return 0;
  }

  void setup(PairSide& p) {
    p.h.src = p.h.loopbackSrc = p.addr;
    p.h.secs = 1000 + 77777 * static_cast<uint32_t>(p.dir);
    p.st = std::make_unique<Stack>(p.h);
    if (!p.st->init()) {
      ADD_FAILURE() << "stack init";
      return;
    }
    std::strcpy(p.eth.if_name, "eth");
    p.eth.if_unit = 1;
    p.eth.if_mtu = 1500;
    p.eth.if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST | IFF_UP | IFF_RUNNING;
    p.eth.if_output = wireOutput;
    ports_[p.dir] = {this, p.dir};
    p.eth.if_softc = &ports_[p.dir];
    p.st->in.if_attach(&p.eth);
    EXPECT_EQ(p.st->in.in_control(SIOCALIFADDR, p.addr, &p.eth), 0);
    EXPECT_EQ(p.st->in.rtrequest(RTM_ADD, 0, 0, p.addr, RTF_STATIC, nullptr), 0);
    p.pr.p_fd = &p.fds;
    p.st->kern.procInsert(&p.pr);
    p.h.current = nullptr;  // sleeps end at once
  }
  void closeAll(PairSide& p) {
    if (!p.st) return;
    for (int fd = 0; fd <= p.fds.fd_lastfile; ++fd)
      if (p.st->kern.getfile(&p.pr, fd)) p.st->so.sys_close(&p.pr, fd);
  }

  uint32_t rand() {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return rng_;
  }
  bool chance(int percent) { return percent > 0 && static_cast<int>(rand() % 100) < percent; }

  void enqueue(int dir, Bytes bytes, uint32_t route, uint32_t due) {
    q_.push_back(Pkt{std::move(bytes), route, due, ++order_, dir});
  }

  void put(int dir, Bytes bytes, uint32_t route) {
    if (ending_) return;
    Impair& w = wire[dir];
    WireSeg s = parseWire(bytes);
    s.t = now;
    s.dir = dir;
    s.n = ++count_[dir];
    s.route = route;
    bool lost = w.cut || (w.dropEvery > 0 && s.n % w.dropEvery == 0) || (w.dropIf && w.dropIf(s));
    for (int k : w.dropNth) lost = lost || k == s.n;
    // The generator turns for every packet, so a seed gives one pattern
    // whatever else the test sets.
    lost = chance(w.lossPercent) || lost;
    s.dropped = lost;
    if (!lost) {
      bool dup = (w.dupEvery > 0 && s.n % w.dupEvery == 0) || (w.dupIf && w.dupIf(s));
      dup = chance(w.dupPercent) || dup;
      bool hold = (w.reorderEvery > 0 && s.n % w.reorderEvery == 0);
      hold = chance(w.reorderPercent) || hold;
      s.duplicated = dup;
      uint32_t due = now + static_cast<uint32_t>(std::max(w.delay, 0));
      Bytes copy = dup ? bytes : Bytes{};
      if (hold && held_[dir] == 0) {
        s.held = true;
        enqueue(dir, std::move(bytes), route, due + static_cast<uint32_t>(w.holdMax));
        held_[dir] = order_;
      } else {
        enqueue(dir, std::move(bytes), route, due);
        releaseHeld(dir, due);
      }
      if (dup) enqueue(dir, std::move(copy), route, due);
    }
    log.push_back(s);
  }
  // The held packet of dir leaves right behind the one just queued.
  void releaseHeld(int dir, uint32_t due) {
    if (!held_[dir]) return;
    for (Pkt& p : q_)
      if (p.order == held_[dir]) {
        p.due = due;
        p.order = ++order_;
      }
    held_[dir] = 0;
  }

  void deliverDue() {
    for (int guard = 0;; ++guard) {
      if (guard > 100000) {
        ADD_FAILURE() << "packets keep coming within one tick\n" << dump();
        return;
      }
      size_t best = q_.size();
      for (size_t i = 0; i < q_.size(); ++i)
        if (static_cast<int32_t>(q_[i].due - now) <= 0 &&
            (best == q_.size() || q_[i].due < q_[best].due ||
             (q_[i].due == q_[best].due && q_[i].order < q_[best].order)))
          best = i;
      if (best == q_.size()) return;
      Pkt p = std::move(q_[best]);
      q_.erase(q_.begin() + static_cast<long>(best));
      for (int d = 0; d < 2; ++d)
        if (held_[d] == p.order) held_[d] = 0;
      PairSide& to = side(p.dir ^ 1);
      mbuf* m = to.st->mb.m_devget(p.bytes.data(), static_cast<int>(p.bytes.size()), &to.eth);
      if (!m) {
        ADD_FAILURE() << "no mbufs for a delivery";
        return;
      }
      to.st->in.ip_input(m);
    }
  }

  struct Port {
    TcpPair* pair;
    int dir;
  };
  Port ports_[2]{};
  std::vector<Pkt> q_;
  uint64_t order_ = 0;
  uint64_t held_[2] = {0, 0};
  int count_[2] = {0, 0};
  uint32_t rng_ = 0x9E3779B9u;
  bool ending_ = false;
};

}  // namespace netstack::test
