// Raw IP: sockets of one IP protocol (or all, protocol 0) that get every
// matching packet whole, IP header first, and send behind a header the
// stack builds. A health-check probe reply goes only to the raw sockets of
// the proxy whose id it carries, so that each probe sees its own replies.
#include <cstring>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

namespace {

constexpr char kProbeMarker[] = "Brimtoll Networks ICMP Health Check Probe   ";
constexpr int kMarkerLen = sizeof kProbeMarker - 1;
// Both offsets count from the first byte of the IP header. The id fills the four bytes just before
// the earliest place where the marker can start.
constexpr int kProberIdOff = 36, kMarkerOff = 40;
constexpr int kProbeMinLen = kMarkerOff + kMarkerLen;  // 84
static_assert(kMarkerLen == 44, "the marker is 44 bytes");

inpcb* sotoinpcb(socket* so) { return static_cast<inpcb*>(so->so_pcb); }

// Reads a chain's bytes in order, one mbuf at a time.
class ChainReader {
 public:
  explicit ChainReader(const mbuf* m) : first_(m), m_(m) {}
  // len bytes from off into out; false when the chain ends first.
  bool read(int off, int len, uint8_t* out) {
    // An offset before the cursor's mbuf restarts the walk at the head of the chain. The probe
    // search needs this when it goes back for the id after scanning further on.
    if (off < base_) {
      m_ = first_;
      base_ = 0;
    }
    // base_ is the chain offset of the first byte of m_. With mbufs of 20 and 64 bytes, offset 36
    // moves base_ to 20 and the copy starts 16 bytes into the second mbuf.
    while (m_ && off >= base_ + m_->m_len) {
      base_ += m_->m_len;
      m_ = m_->m_next;
    }
    const mbuf* m = m_;
    int at = off - base_;
    while (len > 0) {
      if (!m) return false;
      int n = m->m_len - at;
      if (n > len) n = len;
      if (n > 0) {
        std::memcpy(out, m->m_data + at, static_cast<size_t>(n));
        out += n;
        len -= n;
      }
      at = 0;
      m = m->m_next;
    }
    return true;
  }

 private:
  const mbuf* first_;
  const mbuf* m_;
  int base_ = 0;
};

int rip_attach(Stack& st, socket* so, int proto, proc* p) {
  if (sotoinpcb(so)) return err::INVAL;
  int error = st.so.soreserve(so, rip_sendspace, rip_recvspace);
  if (error) return error;
  if ((error = st.in.in_pcballoc(so, &st.in.ripcbinfo, p))) return error;
  sotoinpcb(so)->inp_ip_p = static_cast<uint8_t>(proto);
  sotoinpcb(so)->inp_ip_ttl = IPDEFTTL;
  return 0;
}

int rip_detach(Stack& st, socket* so) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  st.in.in_pcbdetach(inp);
  return 0;
}

int rip_abort(Stack& st, socket* so) {
  st.so.soisdisconnected(so);
  return rip_detach(st, so);
}

int rip_bind(Stack& st, socket* so, const sockaddr_in* nam, proc*) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  if (nam->sin_family != AF_INET) return err::AFNOSUPPORT;
  uint32_t addr = sin_addr_of(*nam);
  // The address must be the wildcard or belong to an interface; rip_input then matches it against
  // a packet's destination. The port in nam is ignored.
  if (addr != INADDR_ANY && !st.in.ifa_ifwithaddr(addr)) return err::ADDRNOTAVAIL;
  inp->inp_laddr = addr;
  return 0;
}

int rip_connect(Stack& st, socket* so, const sockaddr_in* nam, proc*) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  if (nam->sin_family != AF_INET) return err::AFNOSUPPORT;
  // No packet is exchanged. The peer address becomes the source that rip_input accepts and the
  // destination that rip_send uses, and the socket counts as connected at once.
  inp->inp_faddr = sin_addr_of(*nam);
  st.so.soisconnected(so);
  return 0;
}

int rip_disconnect(Stack&, socket* so) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  if (!(so->so_state & SS_ISCONNECTED)) return err::NOTCONN;
  inp->inp_faddr = INADDR_ANY;
  // The flag is cleared by hand because soisdisconnected would also mark both directions as ended,
  // and this socket must stay usable and able to connect again.
  so->so_state &= ~SS_ISCONNECTED;
  return 0;
}

int rip_notsupp_listen(Stack&, socket*, proc*) { return err::OPNOTSUPP; }
int rip_notsupp_accept(Stack&, socket*, sockaddr_in*) { return err::OPNOTSUPP; }
int rip_notsupp_rcvd(Stack&, socket*, int) { return err::OPNOTSUPP; }

int rip_shutdown(Stack& st, socket* so) {
  if (!sotoinpcb(so)) return err::INVAL;
  st.so.socantsendmore(so);
  return 0;
}

int rip_send(Stack& st, socket* so, int, mbuf* m, const sockaddr_in* to, mbuf* control, proc*) {
  // Control data has no use here, but the chain comes with the call and must be freed. m is
  // consumed on every path too: freed on the errors below or passed on to rip_output.
  st.mb.m_freem(control);
  inpcb* inp = sotoinpcb(so);
  if (!inp) {
    st.mb.m_freem(m);
    return err::INVAL;
  }
  uint32_t dst;
  if (so->so_state & SS_ISCONNECTED) {
    if (to) {
      st.mb.m_freem(m);
      return err::ISCONN;
    }
    dst = inp->inp_faddr;
  } else {
    if (!to) {
      st.mb.m_freem(m);
      return err::NOTCONN;
    }
    dst = sin_addr_of(*to);
  }
  return st.in.rip_output(inp, m, dst);
}

int rip_sockaddr(Stack&, socket* so, sockaddr_in* out) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::CONNRESET;
  *out = make_sin(inp->inp_laddr, 0);
  return 0;
}

int rip_peeraddr(Stack&, socket* so, sockaddr_in* out) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::CONNRESET;
  *out = make_sin(inp->inp_faddr, 0);
  return 0;
}

int rip_ctloutput(Stack& st, socket* so, int dir, int level, int name, void* val, int* len) {
  return st.in.ip_ctloutput(so, dir, level, name, val, len);
}

void rip_input_pr(Stack& st, mbuf* m, int hlen) { st.in.rip_input(m, hlen, Mbufs::mtod(m)[IP_P]); }
void icmp_input_pr(Stack& st, mbuf* m, int hlen) { st.in.icmp_input(m, hlen); }
void rip_init_pr(Stack& st) { st.in.rip_init(); }

const pr_usrreqs rip_usrreqs = {rip_attach,         rip_detach,         rip_bind,     rip_connect,      rip_disconnect,
                                rip_notsupp_listen, rip_notsupp_accept, rip_shutdown, rip_notsupp_rcvd, rip_send,
                                rip_abort,          rip_sockaddr,       rip_peeraddr};

}  // namespace

// Fills two adjacent entries, so sw must have room for both. The second is copied from the first
// once that is complete, and then differs in protocol number, input routine and init hook.
void Inet::rip_protosws(protosw* sw) {
  protosw& icmp = sw[0];
  icmp = protosw{};
  icmp.pr_type = SOCK_RAW;
  icmp.pr_domain = &inetdomain_;
  icmp.pr_protocol = IPPROTO_ICMP;
  icmp.pr_flags = PR_ATOMIC | PR_ADDR;
  icmp.pr_input = icmp_input_pr;
  icmp.pr_ctloutput = rip_ctloutput;
  icmp.pr_usrreqs = &rip_usrreqs;
  // Every other protocol's packets, and raw sockets of any protocol.
  protosw& raw = sw[1];
  raw = icmp;
  raw.pr_protocol = 0;
  raw.pr_input = rip_input_pr;
  raw.pr_init = rip_init_pr;
}

void Inet::rip_init() {
  if (!ripcbinfo.hashbase) in_pcbinfo_init(&ripcbinfo, 1);
}

// Returns the id a probe carries, or 0 for an ordinary packet, so an id of 0 counts as no probe.
// The marker may start anywhere from offset 40 on, while the id is read from offset 36 wherever
// the marker was found.
uint32_t Inet::isBrimtollProbePacket(const mbuf* m) {
  int len = Mbufs::m_length(m);
  if (len < kProbeMinLen) return 0;
  ChainReader r(m);
  uint8_t window[kMarkerLen];
  // Each start that leaves room for the whole marker is tried: a packet of 84 bytes has one,
  // offset 40, and one of 100 bytes has 17, offsets 40 to 56.
  for (int off = kMarkerOff; off + kMarkerLen <= len; ++off) {
    uint8_t c;
    if (!r.read(off, 1, &c)) return 0;
    if (c != static_cast<uint8_t>(kProbeMarker[0])) continue;
    if (!r.read(off, kMarkerLen, window)) return 0;
    if (std::memcmp(window, kProbeMarker, kMarkerLen) != 0) continue;
    uint8_t id[4];
    if (!r.read(kProberIdOff, 4, id)) return 0;
    return get32(id);
  }
  return 0;
}

// Consumes m. The addresses are read straight from the first mbuf, so the IP header must lie there
// in one piece.
void Inet::rip_input(mbuf* m, int, int proto) {
  const uint8_t* ip = Mbufs::mtod(m);
  uint32_t src = get32(ip + IP_SRC), dst = get32(ip + IP_DST);
  uint32_t prober = isBrimtollProbePacket(m);
  sockaddr_in from = make_sin(src, 0);
  inpcb* last = nullptr;
  for (inpcb* inp = ripcbinfo.listhead; inp; inp = inp->inp_list) {
    socket* so = inp->inp_socket;
    if (!so) continue;
    if (inp->inp_ip_p && inp->inp_ip_p != proto) continue;
    if (inp->inp_laddr != INADDR_ANY && inp->inp_laddr != dst) continue;
    if (inp->inp_faddr != INADDR_ANY && inp->inp_faddr != src) continue;
    if (prober && so->so_uid != prober) continue;
    // A match is served when the next one turns up, so earlier sockets get copies and the last one
    // takes m itself. If a copy fails or a receive buffer is full, that socket misses the packet
    // and the others still get theirs.
    if (last) {
      if (mbuf* n = st_.mb.m_copym(m, 0, Mbufs::M_COPYALL, M_DONTWAIT)) {
        if (st_.so.sbappendaddr(&last->inp_socket->so_rcv, &from, n, nullptr))
          st_.so.sorwakeup(last->inp_socket);
        else
          st_.mb.m_freem(n);
      }
    }
    last = inp;
  }
  if (!last) {
    // With no match the packet moves from the delivered count to the no-protocol count.
    st_.mb.m_freem(m);
    ++ipstat_.ips_noproto;
    --ipstat_.ips_delivered;
    return;
  }
  if (st_.so.sbappendaddr(&last->inp_socket->so_rcv, &from, m, nullptr))
    st_.so.sorwakeup(last->inp_socket);
  else
    st_.mb.m_freem(m);
}

int Inet::rip_output(inpcb* inp, mbuf* m, uint32_t dst) {
  socket* so = inp->inp_socket;
  int len = Mbufs::m_length(m);
  if (len + IP_HDRLEN > IP_MAXPACKET) {
    st_.mb.m_freem(m);
    return err::MSGSIZE;
  }
  // Both calls may return a new head, so m must be reassigned. On null the chain is already freed
  // and nothing is left to release. The pull-up puts the header in one piece for the writes below.
  m = st_.mb.m_prepend(m, IP_HDRLEN, M_DONTWAIT);
  if (m && m->m_len < IP_HDRLEN) m = st_.mb.m_pullup(m, IP_HDRLEN);
  if (!m) return err::NOBUFS;
  uint8_t* ip = Mbufs::mtod(m);
  ip[IP_VHL] = 0x45;
  ip[IP_TOS] = inp->inp_ip_tos;
  put16(ip + IP_LEN, static_cast<uint32_t>(len + IP_HDRLEN));
  put16(ip + IP_ID, 0);
  put16(ip + IP_OFF, 0);
  ip[IP_TTL] = inp->inp_ip_ttl;
  ip[IP_P] = inp->inp_ip_p;
  put16(ip + IP_SUM, 0);
  put32(ip + IP_SRC, inp->inp_srcaddr ? inp->inp_srcaddr : inp->inp_laddr);
  put32(ip + IP_DST, dst);
  if (inp->inp_srcaddr) m->m_flags |= M_SRCIF;
  m->m_route = so ? so->so_route : 0;
  int flags = so && (so->so_options & SO_BROADCAST) ? IP_ALLOWBROADCAST : 0;
  return ip_output(m, &inp->inp_route, flags);
}

}  // namespace netstack
