// The statistics and the ordered connection walks the management tables
// read, for TCP and UDP. Walks step through the protocols' ordered indexes
// (in_pcb.cpp); exact gets go through the hashes. All at splimp, so that no
// block changes under a lookup.
#include "netstack/stack.h"

namespace netstack {

namespace {

constexpr uint32_t kPortMax = 0xFFFF;

bool established(const inpcb* inp) {
  const tcpcb* tp = intotcpcb(inp);
  return tp && (tp->t_state == TCPS_ESTABLISHED || tp->t_state == TCPS_CLOSE_WAIT);
}

const tcpconn* fill(tcpconn* out, const inpcb* inp) {
  *out = tcpconn{inp->inp_okey[0], inp->inp_okey[1], inp->inp_okey[2], inp->inp_okey[3],
                 intotcpcb(inp)->t_state};
  return out;
}

}  // namespace

void Tcp::tcp_getstats(tcpstat* out) {
  int s = st_.splimp();
  if (tcpstat_.tcps_rtoalgorithm == 0) {
    tcpstat_.tcps_rtoalgorithm = 4;  // Van Jacobson's: the smoothed estimate and its variance
    // The clock rate and 64 times it: what the management side has always been shown.
    tcpstat_.tcps_rtomin = hz;
    tcpstat_.tcps_rtomax = 64 * hz;
    tcpstat_.tcps_maxconn = -1;  // no fixed limit
  }
  int32_t n = 0;
  Inet::in_pcbforeach(&tcbinfo, [&n](const inpcb* inp) { n += established(inp); });
  tcpstat_.tcps_currestab = n;
  tcpstat_.tcps_insegs = tcpstat_.tcps_rcvtotal;
  tcpstat_.tcps_outsegs = tcpstat_.tcps_sndtotal;
  tcpstat_.tcps_retranssegs = tcpstat_.tcps_sndrexmitpack;
  *out = tcpstat_;
  st_.splx(s);
}

const tcpconn* Tcp::tcp_getconn(tcpconn* out, uint32_t laddr, uint32_t lport, uint32_t faddr, uint32_t fport) {
  if (lport > kPortMax || fport > kPortMax || !tcbinfo.hashbase) return nullptr;
  int s = st_.splimp();
  const inpcb* inp = st_.in.in_pcblookup_hash(&tcbinfo, faddr, static_cast<uint16_t>(fport), laddr,
                                              static_cast<uint16_t>(lport), false);
  const tcpconn* found = inp && intotcpcb(inp) && (inp->inp_flags & INP_INORDER) ? fill(out, inp) : nullptr;
  st_.splx(s);
  return found;
}

const tcpconn* Tcp::tcp_getnextconn(tcpconn* out, uint32_t laddr, uint32_t lport, uint32_t faddr,
                                    uint32_t fport) {
  const uint32_t key[4] = {laddr, lport, faddr, fport};
  int s = st_.splimp();
  const inpcb* inp = st_.in.in_pcbnext(&tcbinfo, key);
  // A block still without its control block is no connection yet.
  while (inp && !intotcpcb(inp)) inp = st_.in.in_pcbnext(&tcbinfo, inp->inp_okey, inp);
  const tcpconn* found = inp ? fill(out, inp) : nullptr;
  st_.splx(s);
  return found;
}

int Tcp::tcp_compare(const uint32_t a[4], const uint32_t b[4]) { return in_pcbkeycmp(INP_ORDER_TCP, a, b); }

void udp_getstats(Stack& st, udpstat* out) {
  int s = st.splimp();
  *out = st.in.udpstat_;
  st.splx(s);
}

const udpconn* udp_getconn(Stack& st, udpconn* out, uint32_t laddr, uint32_t lport) {
  if (lport > kPortMax || !st.in.udbinfo.hashbase) return nullptr;
  int s = st.splimp();
  // Bound there and connected nowhere.
  const inpcb* inp = st.in.in_pcblookup_local(&st.in.udbinfo, laddr, static_cast<uint16_t>(lport), false);
  if (inp) *out = udpconn{inp->inp_laddr, inp->inp_lport};
  st.splx(s);
  return inp ? out : nullptr;
}

const udpconn* udp_getnextconn(Stack& st, udpconn* out, uint32_t laddr, uint32_t lport) {
  // The all-zero key, which no bound socket has, starts a walk: in the
  // signed order the addresses from 128.0.0.0 up come before it, and a walk
  // from it would never reach them.
  const uint32_t key[2] = {laddr, lport};
  int s = st.splimp();
  const inpcb* inp = st.in.in_pcbnext(&st.in.udbinfo, laddr || lport ? key : nullptr);
  if (inp) *out = udpconn{inp->inp_okey[0], inp->inp_okey[1]};
  st.splx(s);
  return inp ? out : nullptr;
}

int udp_compare(const uint32_t a[2], const uint32_t b[2]) { return in_pcbkeycmp(INP_ORDER_UDP, a, b); }

}  // namespace netstack
