// TCP's control blocks: creation, close and drop, the bare answering
// segment, the MSS, the initial sequence numbers and ICMP errors.
#include <algorithm>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

const int tcp_backoff[TCP_MAXRXTSHIFT + 1] = {1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64, 64, 64};

namespace {

constexpr uint32_t kTcbHashSize = 128;
// The MSS a peer that sent no option takes (RFC 1122), and the least we
// accept from an option, so that a tiny offer cannot make us send a byte a
// segment.
constexpr int kMssNoOption = 536, kMssLeast = 64;
// Initial sequence numbers move on by this much for each connection, on top
// of the clock's share.
constexpr tcp_seq kIssIncr = 64000;
constexpr tcp_seq kIssPerTick = 25000;  // RFC 793's 4-microsecond clock, in 100 ms ticks

void freeSegq(Stack& st, tcpcb* tp) {
  while (tseg_qent* q = tp->t_segq) {
    tp->t_segq = q->next;
    st.mb.m_freem(q->m);
    st.host.free(q);
  }
  tp->t_segqlen = 0;
}

// The connection counters of a move to CLOSED from state.
void countLeave(tcpstat& ts, int state) {
  if (state == TCPS_ESTABLISHED || state == TCPS_CLOSE_WAIT)
    ++ts.tcps_estabresets;
  else if (state == TCPS_SYN_SENT || state == TCPS_SYN_RECEIVED)
    ++ts.tcps_attemptfails;
}

}  // namespace

void Tcp::init() {
  if (tcbinfo.hashbase) return;
  st_.in.in_pcbinfo_init(&tcbinfo, kTcbHashSize);
  // A seed that differs from one start to the next, spread over the space.
  tcp_iss = st_.host.seconds() * 2654435761u;
}

void Tcp::teardown() {
  // The sockets are gone already (their detach ran first): what is left are
  // the connections that outlived them, whose socket pointers must not be
  // followed any more.
  for (inpcb* inp = tcbinfo.listhead; inp; inp = inp->inp_list) {
    inp->inp_socket = nullptr;
    if (tcpcb* tp = intotcpcb(inp)) {
      tcp_canceltimers(tp);
      freeSegq(st_, tp);
      st_.host.free(tp);
      inp->inp_ppcb = nullptr;
    }
  }
  if (tcbinfo.hashbase) st_.in.in_pcbinfo_destroy(&tcbinfo);
}

tcpcb* Tcp::tcp_newtcpcb(inpcb* inp) {
  auto* tp = static_cast<tcpcb*>(st_.host.malloc(sizeof(tcpcb), M_NOWAIT));
  if (!tp) return nullptr;
  *tp = tcpcb{};
  tp->t_stack = &st_;
  tp->t_inpcb = inp;
  tp->t_state = TCPS_CLOSED;
  tp->t_maxseg = tp->t_maxopd = tcp_mssdflt;
  // No estimate yet: the variance is set so that the first time-out is
  // TCPTV_RTOBASE (srtt + 4 * rttvar).
  tp->t_srtt = TCPTV_SRTTBASE;
  tp->t_rttvar = ((TCPTV_RTOBASE - TCPTV_SRTTBASE) << TCP_RTTVAR_SHIFT) / 4;
  tp->t_rttmin = TCPTV_MIN;
  tp->t_rxtcur = std::clamp(TCPTV_RTOBASE, TCPTV_MIN, TCPTV_REXMTMAX);
  // Until the peer's MSS is known the windows do not limit; slow start
  // sets the congestion window once it is.
  tp->snd_cwnd = tp->snd_ssthresh = static_cast<uint32_t>(TCP_MAXWIN) << 14;
  tp->t_rcvtime = tp->t_starttime = st_.kern.ticks;
  inp->inp_ip_ttl = IPDEFTTL;
  inp->inp_ppcb = tp;
  return tp;
}

tcpcb* Tcp::tcp_close(tcpcb* tp) {
  inpcb* inp = tp->t_inpcb;
  countLeave(tcpstat_, tp->t_state);
  tp->t_state = TCPS_CLOSED;
  tcp_canceltimers(tp);
  freeSegq(st_, tp);
  inp->inp_ppcb = nullptr;
  st_.host.free(tp);
  if (socket* so = inp->inp_socket) st_.so.soisdisconnected(so);
  // Frees the socket too once its descriptor is gone.
  st_.in.in_pcbdetach(inp);
  ++tcpstat_.tcps_closed;
  return nullptr;
}

// A synchronized connection tells its peer with a RST: tcp_output sends
// RST|ACK for a connection in CLOSED, so the state is set first.
tcpcb* Tcp::tcp_drop(tcpcb* tp, int error) {
  countLeave(tcpstat_, tp->t_state);
  bool synced = TCPS_HAVERCVDSYN(tp->t_state);
  tp->t_state = TCPS_CLOSED;
  if (synced) {
    tcp_output(tp);
    ++tcpstat_.tcps_drops;
  } else {
    ++tcpstat_.tcps_conndrops;
  }
  if (error == err::TIMEDOUT && tp->t_softerror) error = tp->t_softerror;
  if (socket* so = tp->t_inpcb->inp_socket) so->so_error = static_cast<uint16_t>(error);
  return tcp_close(tp);
}

void Tcp::tcp_respond(tcpcb* tp, const uint8_t* iptcp, tcp_seq ack, tcp_seq seq, int flags) {
  inpcb* inp = tp ? tp->t_inpcb : nullptr;
  uint32_t src, dst;
  uint16_t sport, dport;
  if (iptcp) {
    // An answer to the received segment: its ends swapped.
    int hl = (iptcp[IP_VHL] & 0xF) * 4;
    src = get32(iptcp + IP_DST);
    dst = get32(iptcp + IP_SRC);
    sport = get16(iptcp + hl + TH_DPORT);
    dport = get16(iptcp + hl + TH_SPORT);
  } else if (inp) {
    src = inp->inp_laddr;
    dst = inp->inp_faddr;
    sport = inp->inp_lport;
    dport = inp->inp_fport;
  } else {
    return;
  }
  mbuf* m = st_.mb.m_gethdr(M_DONTWAIT, MT_HEADER);
  if (!m) return;
  Mbufs::m_align(m, kTcpIpLen);
  m->m_len = m->MH.MH_pkthdr.len = kTcpIpLen;
  uint8_t* ip = Mbufs::mtod(m);
  std::fill(ip, ip + kTcpIpLen, uint8_t{0});
  ip[IP_VHL] = 0x45;
  put16(ip + IP_LEN, kTcpIpLen);
  ip[IP_TTL] = inp ? inp->inp_ip_ttl : IPDEFTTL;
  ip[IP_TOS] = inp ? inp->inp_ip_tos : 0;
  ip[IP_P] = IPPROTO_TCP;
  put32(ip + IP_SRC, src);
  put32(ip + IP_DST, dst);
  uint8_t* th = ip + IP_HDRLEN;
  put16(th + TH_SPORT, sport);
  put16(th + TH_DPORT, dport);
  put32(th + TH_SEQ, seq);
  put32(th + TH_ACKNO, ack);
  th[TH_OFF] = (TCP_HDRLEN / 4) << 4;
  th[TH_FLAGS] = static_cast<uint8_t>(flags);
  uint32_t win = 0;
  socket* so = inp ? inp->inp_socket : nullptr;
  if (so && !(flags & TH_RST)) win = std::min<uint32_t>(std::max(st_.so.sbspace(&so->so_rcv), 0), TCP_MAXWIN);
  put16(th + TH_WIN, win);
  m->m_route = so ? so->so_route : 0;
  ++tcpstat_.tcps_sndtotal;
  if (flags & TH_RST) ++tcpstat_.tcps_outrsts;
  st_.in.ip_output(m, inp ? &inp->inp_route : nullptr, 0);
}

int Tcp::tcp_mssopt(tcpcb* tp) {
  rtentry* rt = st_.in.rtalloc1(tp->t_inpcb->inp_faddr);
  if (!rt) return tcp_mssdflt;
  int mss = rt->rt_ifp ? static_cast<int>(rt->rt_ifp->if_mtu) - kTcpIpLen : tcp_mssdflt;
  st_.in.rtfree(rt);
  return std::clamp(mss, kMssLeast, TCP_MAXWIN - kTcpIpLen);
}

void Tcp::tcp_mss(tcpcb* tp, int offer) {
  tp->t_peermss = static_cast<uint16_t>(std::max(offer, 0));
  int peer = offer > 0 ? std::max(offer, kMssLeast) : kMssNoOption;
  int mss = std::min(peer, tcp_mssopt(tp));
  // Our buffers hold at least one segment.
  if (socket* so = tp->t_inpcb->inp_socket) mss = std::min<int>(mss, static_cast<int>(so->so_snd.sb_hiwat));
  tp->t_maxseg = tp->t_maxopd = std::max(mss, kMssLeast);
  // RFC 5681's initial window.
  uint32_t smss = static_cast<uint32_t>(tp->t_maxseg);
  tp->snd_cwnd = smss > 2190 ? 2 * smss : smss > 1095 ? 3 * smss : 4 * smss;
}

tcp_seq Tcp::tcp_newiss() {
  tcp_seq iss = tcp_iss + st_.kern.ticks * kIssPerTick;
  tcp_iss += kIssIncr;
  return iss;
}

void Tcp::tcp_ctlinput(int error, const uint8_t* quote, int quotelen) {
  if (!tcbinfo.hashbase || quotelen < IP_HDRLEN) return;
  int hl = (quote[IP_VHL] & 0xF) * 4;
  // The quote must hold the ports and the sequence number.
  if (hl < IP_HDRLEN || quotelen < hl + 8) return;
  // A packet too big for a hop: this stack does no path MTU discovery.
  if (error == err::MSGSIZE) return;
  const uint8_t* th = quote + hl;
  uint32_t laddr = get32(quote + IP_SRC), faddr = get32(quote + IP_DST);
  inpcb* inp = st_.in.in_pcblookup_hash(&tcbinfo, faddr, get16(th + TH_DPORT), laddr, get16(th + TH_SPORT), false);
  tcpcb* tp = inp ? intotcpcb(inp) : nullptr;
  if (!tp || !inp->inp_socket) return;
  // Only an error about a segment still unacknowledged is believed: anyone
  // can send an ICMP message naming a connection (RFC 5927).
  tcp_seq seq = get32(th + TH_SEQ);
  if (SEQ_LT(seq, tp->snd_una) || SEQ_GEQ(seq, tp->snd_max)) return;
  socket* so = inp->inp_socket;
  if (tp->t_state == TCPS_SYN_SENT && (error == err::CONNREFUSED || error == err::HOSTUNREACH)) {
    tcp_drop(tp, error);
    return;
  }
  // A connection that works already does not give up over a route's hiccup.
  if (TCPS_HAVEESTABLISHED(tp->t_state) && error == err::HOSTUNREACH) return;
  tp->t_softerror = error;
  st_.kern.wakeup(&so->so_timeo);
  st_.so.sorwakeup(so);
  st_.so.sowwakeup(so);
}

}  // namespace netstack
