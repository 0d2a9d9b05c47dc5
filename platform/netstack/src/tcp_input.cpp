// TCP input: the segment's checks, its connection, and the state machine
// (RFC 793 with RFC 1122, 5681, 6582 and 6298).
#include <algorithm>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

namespace {

// Out-of-order segments held per connection at most: the window bounds
// their bytes, this their mbufs (a peer sending 1-byte segments).
constexpr int kSegqMax = 32;

// A received segment's fields, host order, and a copy of its ends in the
// layout tcp_respond reads (a 20-byte IP header, then the TCP ports), so an
// answer can be built once the mbufs are gone.
struct Seg {
  uint32_t src, dst;
  uint16_t sport, dport;
  tcp_seq seq, ack;
  int flags;
  uint32_t win;
  int len;    // data bytes
  int mss;    // the MSS option, 0 none
  uint8_t ends[kTcpIpLen];
};

// The options: 0, or -1 when their list does not parse (a length of 0 or 1,
// one running past the header, an MSS of the wrong size).
int parseOptions(const uint8_t* opt, int optlen, int* mss) {
  for (int i = 0; i < optlen;) {
    int kind = opt[i];
    if (kind == TCPOPT_EOL) break;
    if (kind == TCPOPT_NOP) {
      ++i;
      continue;
    }
    if (i + 1 >= optlen) return -1;
    int len = opt[i + 1];
    if (len < 2 || len > optlen - i) return -1;
    if (kind == TCPOPT_MAXSEG) {
      if (len != TCPOLEN_MAXSEG) return -1;
      *mss = get16(opt + i + 2);
    }
    i += len;
  }
  return 0;
}

// RFC 5681's window growth on an ACK of new data: a segment's worth per ACK
// in slow start, about one per window in congestion avoidance.
void openCwnd(tcpcb* tp, uint32_t acked) {
  uint32_t mss = static_cast<uint32_t>(tp->t_maxseg);
  uint32_t incr =
      tp->snd_cwnd <= tp->snd_ssthresh ? std::min(acked, mss) : std::max(mss * mss / std::max(tp->snd_cwnd, 1u), 1u);
  if (tp->snd_cwnd < TCP_MAXWIN) tp->snd_cwnd = std::min<uint32_t>(tp->snd_cwnd + incr, TCP_MAXWIN);
}

}  // namespace

// RFC 6298 in ticks: srtt is kept << TCP_RTT_SHIFT, rttvar << TCP_RTTVAR_SHIFT.
// rtt is the ticks between the timed segment's leaving and its ACK.
void Tcp::tcp_xmit_timer(tcpcb* tp, int rtt) {
  ++tcpstat_.tcps_rttupdated;
  ++tp->t_rttupdated;
  // Bounded so that the fixed point cannot overflow (a day's worth of ticks).
  rtt = std::clamp(rtt, 0, 24 * 3600 * hz);
  if (tp->t_srtt != 0) {
    // delta in srtt's units; rttvar's are half as fine.
    int delta = (rtt << TCP_RTT_SHIFT) - tp->t_srtt;
    tp->t_srtt += delta >> 3;  // alpha 1/8
    if (tp->t_srtt <= 0) tp->t_srtt = 1;
    if (delta < 0) delta = -delta;
    delta >>= TCP_RTT_SHIFT - TCP_RTTVAR_SHIFT;
    tp->t_rttvar += (delta - tp->t_rttvar) >> 2;  // beta 1/4
    if (tp->t_rttvar <= 0) tp->t_rttvar = 1;
  } else {
    // The first sample: srtt = R, rttvar = R / 2. A sample of under a tick
    // still marks the estimate as taken.
    tp->t_srtt = std::max(rtt << TCP_RTT_SHIFT, 1);
    tp->t_rttvar = std::max((rtt << TCP_RTTVAR_SHIFT) / 2, 1);
  }
  tp->t_rtttime = 0;
  tp->t_rxtshift = 0;
  tp->t_rxtcur = tcp_rexmtval(tp);
  tp->t_softerror = 0;
}

namespace {

// The input path's state: one segment on one connection.
class Input {
 public:
  Input(Stack& st, Seg& sg, mbuf* m) : st_(st), tcp_(st.tcp), ts_(st.tcp.tcpstat_), sg_(sg), m_(m) {}
  ~Input() { st_.mb.m_freem(m_); }
  void run();

 private:
  bool unicast() const;
  void dropWithReset(tcpcb* tp);
  void dropAfterAck(tcpcb* tp);
  void listen(inpcb* inp);
  bool synSent(tcpcb* tp);  // false: done with the segment
  bool synchronized(tcpcb* tp, bool* needOutput);
  bool ack(tcpcb* tp, bool* needOutput);
  void dupAck(tcpcb* tp);
  void data(tcpcb* tp);
  int reass(tcpcb* tp, mbuf* m);
  void deliver(tcpcb* tp, mbuf* m);
  void established(tcpcb* tp);
  void timeWait(tcpcb* tp);
  void armKeep(tcpcb* tp, int ticks) { st_.kern.callout_reset(&tp->t_keep, ticks, Tcp::tcp_timer_keep, tp); }
  socket* so(tcpcb* tp) const { return tp->t_inpcb->inp_socket; }
  // Output may run input within the call (loopback, a test wire), and that
  // input may close the connection: whether tp still stands for it.
  bool alive(tcpcb* tp) {
    inpcb* inp = st_.in.in_pcblookup_hash(&tcp_.tcbinfo, sg_.src, sg_.sport, sg_.dst, sg_.dport, false);
    return inp && intotcpcb(inp) == tp;
  }

  Stack& st_;
  Tcp& tcp_;
  tcpstat& ts_;
  Seg& sg_;
  mbuf* m_;  // the data, headers stripped; null once taken
  // A retransmission from snd_una to send once the segment is processed
  // (fast retransmit, a partial ACK): with the window at rexmitCwnd_, which
  // afterCwnd_ replaces once it left.
  bool rexmit_ = false;
  uint32_t rexmitCwnd_ = 0, afterCwnd_ = 0;
};

// Both ends name one host each: no answer or connection otherwise.
bool Input::unicast() const {
  return !(m_ && (m_->m_flags & (M_BCAST | M_MCAST))) && !IN_MULTICAST(sg_.dst) && !IN_MULTICAST(sg_.src) &&
         sg_.src != INADDR_ANY && sg_.src != INADDR_BROADCAST && sg_.dst != INADDR_BROADCAST;
}

void Input::dropWithReset(tcpcb* tp) {
  if ((sg_.flags & TH_RST) || !unicast()) return;
  if (sg_.flags & TH_ACK) {
    tcp_.tcp_respond(tp, sg_.ends, 0, sg_.ack, TH_RST);
  } else {
    // SYN and FIN take a number each (RFC 793, "Reset Generation").
    tcp_seq ackno = sg_.seq + static_cast<uint32_t>(sg_.len) + ((sg_.flags & TH_SYN) ? 1 : 0) +
                    ((sg_.flags & TH_FIN) ? 1 : 0);
    tcp_.tcp_respond(tp, sg_.ends, ackno, 0, TH_RST | TH_ACK);
  }
}

void Input::dropAfterAck(tcpcb* tp) {
  if (sg_.flags & TH_RST) return;
  tp->t_flags |= TF_ACKNOW;
  tcp_.tcp_output(tp);
}

void Input::established(tcpcb* tp) {
  ++ts_.tcps_connects;
  st_.so.soisconnected(so(tp));
  if (tp->t_flags & TF_NEEDFIN) {
    tp->t_flags &= ~TF_NEEDFIN;
    tp->t_state = TCPS_FIN_WAIT_1;
  } else {
    tp->t_state = TCPS_ESTABLISHED;
  }
  armKeep(tp, tcp_.tcp_keepidle);
}

void Input::timeWait(tcpcb* tp) {
  tp->t_state = TCPS_TIME_WAIT;
  tcp_.tcp_canceltimers(tp);
  st_.kern.callout_reset(&tp->t_2msl, 2 * tcp_.tcp_msl, Tcp::tcp_timer_2msl, tp);
  if (socket* s = so(tp)) st_.so.soisdisconnected(s);
}

// A SYN to a listener: a new connection in SYN-RECEIVED on an embryonic
// socket, answered with SYN|ACK.
void Input::listen(inpcb* inp) {
  if (sg_.flags & TH_RST) return;
  if (sg_.flags & TH_ACK) {
    dropWithReset(nullptr);
    return;
  }
  if (!(sg_.flags & TH_SYN)) return;
  // Nor a connection of ours to ourselves.
  if (!unicast() || (sg_.src == sg_.dst && sg_.sport == sg_.dport)) return;
  // Null too when the listener's queues are full.
  socket* so2 = st_.so.sonewconn(inp->inp_socket, 0);
  inpcb* inp2 = so2 ? static_cast<inpcb*>(so2->so_pcb) : nullptr;
  tcpcb* tp = inp2 ? intotcpcb(inp2) : nullptr;
  if (!tp) {
    ++ts_.tcps_listendrop;
    if (so2) st_.so.soabort(so2);
    return;
  }
  // The connection's local end is the address the segment came to, one the
  // router has whether or not the stack lists it.
  inp2->inp_laddr = sg_.dst;
  inp2->inp_lport = sg_.dport;
  inp2->inp_faddr = sg_.src;
  inp2->inp_fport = sg_.sport;
  st_.in.in_pcbinshash(inp2);
  tcp_.tcp_mss(tp, sg_.mss);
  if (sg_.mss) tp->t_flags |= TF_RCVD_MSS;
  tp->iss = tcp_.tcp_newiss();
  tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->snd_recover = tp->iss;
  tp->irs = sg_.seq;
  tp->rcv_nxt = tp->rcv_adv = tp->rcv_up = sg_.seq + 1;
  tp->snd_wnd = sg_.win;
  tp->max_sndwnd = sg_.win;
  tp->snd_wl1 = sg_.seq;
  tp->snd_wl2 = tp->iss;
  tp->t_state = TCPS_SYN_RECEIVED;
  tp->t_flags |= TF_ACKNOW;
  armKeep(tp, tcp_.tcp_keepinit);
  ++ts_.tcps_accepts;
  ++ts_.tcps_passiveopens;
  // Data on the SYN is not kept: the peer sends it again once we ACK.
  tcp_.tcp_output(tp);
}

// SYN-SENT: our SYN answered.
bool Input::synSent(tcpcb* tp) {
  bool acked = (sg_.flags & TH_ACK) != 0;
  if (acked && (SEQ_LEQ(sg_.ack, tp->iss) || SEQ_GT(sg_.ack, tp->snd_max))) {
    dropWithReset(tp);
    return false;
  }
  if (sg_.flags & TH_RST) {
    if (acked) tcp_.tcp_drop(tp, err::CONNREFUSED);
    return false;
  }
  if (!(sg_.flags & TH_SYN)) return false;
  tcp_.tcp_mss(tp, sg_.mss);
  if (sg_.mss) tp->t_flags |= TF_RCVD_MSS;
  tp->irs = sg_.seq;
  tp->rcv_nxt = tp->rcv_adv = tp->rcv_up = sg_.seq + 1;
  tp->snd_recover = tp->iss;
  tp->t_flags |= TF_ACKNOW;
  st_.kern.callout_stop(&tp->t_rexmt);
  if (acked) {
    if (tp->t_rtttime && SEQ_GT(sg_.ack, tp->t_rtseq))
      tcp_.tcp_xmit_timer(tp, static_cast<int32_t>(st_.kern.ticks - tp->t_rtttime));
    tp->snd_una = sg_.ack;
    if (SEQ_LT(tp->snd_nxt, tp->snd_una)) tp->snd_nxt = tp->snd_una;
    tp->t_rxtshift = 0;
    tp->t_rxtcur = tcp_.tcp_rexmtval(tp);
    established(tp);
  } else {
    // Simultaneous open: our SYN goes again, with the ACK of theirs.
    tp->t_state = TCPS_SYN_RECEIVED;
    tp->snd_nxt = tp->snd_una;
  }
  // The SYN's number consumed; its data goes through the common path.
  ++sg_.seq;
  tp->snd_wl1 = sg_.seq - 1;
  tp->snd_wl2 = sg_.ack;
  tp->snd_wnd = sg_.win;
  tp->max_sndwnd = std::max(tp->max_sndwnd, sg_.win);
  sg_.flags &= ~TH_SYN;
  if (sg_.len > static_cast<int>(tp->rcv_wnd)) {
    int todrop = sg_.len - static_cast<int>(tp->rcv_wnd);
    st_.mb.m_adj(m_, -todrop);
    sg_.len -= todrop;
    sg_.flags &= ~TH_FIN;
    ++ts_.tcps_rcvpackafterwin;
    ts_.tcps_rcvbyteafterwin += static_cast<uint32_t>(todrop);
  }
  return true;
}

// The checks of a synchronized connection, in RFC 793's order; false: done.
bool Input::synchronized(tcpcb* tp, bool* needOutput) {
  // The peer's SYN again: our SYN|ACK was lost, it goes again at once.
  if (tp->t_state == TCPS_SYN_RECEIVED && (sg_.flags & (TH_SYN | TH_ACK | TH_RST)) == TH_SYN && sg_.seq == tp->irs) {
    tp->snd_nxt = tp->snd_una;
    tcp_.tcp_output(tp);
    return false;
  }
  // RST: believed only at exactly the next number; one elsewhere in the
  // window gets an ACK the true peer answers with a RST we can believe
  // (RFC 5961), so a blind guess cannot reset the connection.
  if (sg_.flags & TH_RST) {
    bool exact = sg_.seq == tp->rcv_nxt;
    bool inwin = SEQ_GEQ(sg_.seq, tp->rcv_nxt) && SEQ_LT(sg_.seq, tp->rcv_nxt + tp->rcv_wnd);
    if (!exact) {
      if (inwin) {
        tp->t_flags |= TF_ACKNOW;
        tcp_.tcp_output(tp);
      }
      return false;
    }
    socket* s = so(tp);
    switch (tp->t_state) {
      case TCPS_SYN_RECEIVED:
        if (s) s->so_error = err::CONNREFUSED;
        break;
      case TCPS_ESTABLISHED:
      case TCPS_FIN_WAIT_1:
      case TCPS_FIN_WAIT_2:
      case TCPS_CLOSE_WAIT:
        if (s) s->so_error = err::CONNRESET;
        ++ts_.tcps_drops;
        break;
      default:  // CLOSING, LAST-ACK, TIME-WAIT: closed without an error
        break;
    }
    tcp_.tcp_close(tp);
    return false;
  }

  // Trim what was received already.
  int todrop = static_cast<int32_t>(tp->rcv_nxt - sg_.seq);
  if (todrop > 0) {
    if (sg_.flags & TH_SYN) {
      sg_.flags &= ~TH_SYN;
      ++sg_.seq;
      --todrop;
    }
    if (todrop > sg_.len || (todrop == sg_.len && !(sg_.flags & TH_FIN))) {
      // All of it old: acknowledged again, its ACK still processed.
      sg_.flags &= ~TH_FIN;
      tp->t_flags |= TF_ACKNOW;
      todrop = sg_.len;
      ++ts_.tcps_rcvduppack;
      ts_.tcps_rcvdupbyte += static_cast<uint32_t>(todrop);
    } else {
      ++ts_.tcps_rcvpartduppack;
      ts_.tcps_rcvpartdupbyte += static_cast<uint32_t>(todrop);
    }
    if (todrop > 0) st_.mb.m_adj(m_, todrop);
    sg_.seq += static_cast<uint32_t>(todrop);
    sg_.len -= todrop;
  }

  // Data for a socket its user has closed: nobody will read it.
  socket* s = so(tp);
  if (s && (s->so_state & SS_NOFDREF) && tp->t_state > TCPS_CLOSE_WAIT && sg_.len > 0) {
    tcp_.tcp_close(tp);
    ++ts_.tcps_rcvafterclose;
    dropWithReset(nullptr);
    return false;
  }

  // Trim what lies past the window.
  todrop = static_cast<int32_t>((sg_.seq + static_cast<uint32_t>(sg_.len)) - (tp->rcv_nxt + tp->rcv_wnd));
  if (todrop > 0) {
    ++ts_.tcps_rcvpackafterwin;
    if (todrop >= sg_.len) {
      ts_.tcps_rcvbyteafterwin += static_cast<uint32_t>(sg_.len);
      if (tp->rcv_wnd == 0 && sg_.seq == tp->rcv_nxt) {
        // A probe of our closed window: ACKed, its byte not taken.
        tp->t_flags |= TF_ACKNOW;
        ++ts_.tcps_rcvwinprobe;
      } else {
        dropAfterAck(tp);
        return false;
      }
    } else {
      ts_.tcps_rcvbyteafterwin += static_cast<uint32_t>(todrop);
    }
    st_.mb.m_adj(m_, -todrop);
    sg_.len -= todrop;
    sg_.flags &= ~(TH_PUSH | TH_FIN);
  }

  // A SYN inside the window gets an ACK, as a RST not at rcv_nxt does: a
  // peer that restarted answers it with a RST we believe (RFC 5961).
  if (sg_.flags & TH_SYN) {
    tp->t_flags |= TF_ACKNOW;
    tcp_.tcp_output(tp);
    return false;
  }
  if (!(sg_.flags & TH_ACK)) {
    if (tp->t_flags & TF_ACKNOW) tcp_.tcp_output(tp);
    return false;
  }
  return ack(tp, needOutput);
}

// Three duplicate ACKs start a fast retransmit; more inflate the window
// during the recovery (RFC 5681 3.2, RFC 6582).
void Input::dupAck(tcpcb* tp) {
  ++ts_.tcps_rcvdupack;
  uint32_t mss = static_cast<uint32_t>(tp->t_maxseg);
  if (!Kern::callout_pending(&tp->t_rexmt) || sg_.ack != tp->snd_una) {
    tp->t_dupacks = 0;
    return;
  }
  ++tp->t_dupacks;
  if (tp->t_flags & TF_FASTRECOVERY) {
    // Each further duplicate says a segment left the network.
    if (tp->t_dupacks > TCP_REXMTTHRESH) tp->snd_cwnd = std::min(tp->snd_cwnd + mss, uint32_t{TCP_MAXWIN} << 14);
    return;
  }
  if (tp->t_dupacks != TCP_REXMTTHRESH) return;
  // No new recovery for losses of the window the last one repaired.
  if (SEQ_LEQ(sg_.ack, tp->snd_recover)) {
    tp->t_dupacks = 0;
    return;
  }
  uint32_t flight = tp->snd_max - tp->snd_una;
  tp->snd_ssthresh = std::max(flight / 2, 2 * mss);
  tp->snd_recover = tp->snd_max;
  tp->t_flags |= TF_FASTRECOVERY;
  st_.kern.callout_stop(&tp->t_rexmt);
  tp->t_rtttime = 0;
  rexmit_ = true;
  rexmitCwnd_ = mss;
  afterCwnd_ = tp->snd_ssthresh + mss * static_cast<uint32_t>(tp->t_dupacks);
}

bool Input::ack(tcpcb* tp, bool* needOutput) {
  if (tp->t_state == TCPS_SYN_RECEIVED) {
    if (SEQ_LEQ(sg_.ack, tp->snd_una) || SEQ_GT(sg_.ack, tp->snd_max)) {
      dropWithReset(tp);
      return false;
    }
    // Our SYN is acknowledged: it held a number, not a byte of the buffer.
    if (tp->t_rtttime && SEQ_GT(sg_.ack, tp->t_rtseq))
      tcp_.tcp_xmit_timer(tp, static_cast<int32_t>(st_.kern.ticks - tp->t_rtttime));
    ++tp->snd_una;
    if (SEQ_LT(tp->snd_nxt, tp->snd_una)) tp->snd_nxt = tp->snd_una;
    if (tp->snd_una == tp->snd_max) st_.kern.callout_stop(&tp->t_rexmt);
    tp->snd_wl1 = sg_.seq - 1;
    established(tp);
  }

  if (SEQ_LEQ(sg_.ack, tp->snd_una)) {
    if (sg_.len == 0 && sg_.win == tp->snd_wnd && !(sg_.flags & TH_FIN) && tp->snd_max != tp->snd_una) {
      dupAck(tp);
      if (tp->t_dupacks > TCP_REXMTTHRESH) *needOutput = true;
    } else {
      tp->t_dupacks = 0;
    }
    return true;
  }
  if (SEQ_GT(sg_.ack, tp->snd_max)) {
    ++ts_.tcps_rcvacktoomuch;
    dropAfterAck(tp);
    return false;
  }

  uint32_t acked = sg_.ack - tp->snd_una;
  uint32_t mss = static_cast<uint32_t>(tp->t_maxseg);
  const bool recovering = (tp->t_flags & TF_FASTRECOVERY) != 0;
  if (recovering) {
    if (SEQ_LT(sg_.ack, tp->snd_recover)) {
      // A partial ACK: the next hole goes at once, the window deflated
      // by what was acknowledged (RFC 6582 3.2 step 3).
      st_.kern.callout_stop(&tp->t_rexmt);
      tp->t_rtttime = 0;
      rexmit_ = true;
      rexmitCwnd_ = mss;
      afterCwnd_ = tp->snd_cwnd > acked ? tp->snd_cwnd - acked + mss : mss;
    } else {
      // The whole window repaired.
      uint32_t flight = tp->snd_max - sg_.ack;
      tp->snd_cwnd = std::min(tp->snd_ssthresh, std::max(flight, mss) + mss);
      tp->t_flags &= ~TF_FASTRECOVERY;
      tp->t_dupacks = 0;
    }
  } else {
    tp->t_dupacks = 0;
  }
  ++ts_.tcps_rcvackpack;
  ts_.tcps_rcvackbyte += acked;

  if (tp->t_rtttime && SEQ_GT(sg_.ack, tp->t_rtseq))
    tcp_.tcp_xmit_timer(tp, static_cast<int32_t>(st_.kern.ticks - tp->t_rtttime));

  if (sg_.ack == tp->snd_max) {
    st_.kern.callout_stop(&tp->t_rexmt);
    *needOutput = true;
  } else if (!Kern::callout_pending(&tp->t_persist)) {
    st_.kern.callout_reset(&tp->t_rexmt, tp->t_rxtcur, Tcp::tcp_timer_rexmt, tp);
  }
  // The window grows only outside a recovery and not on the ACK that ends one.
  if (!recovering) openCwnd(tp, acked);

  socket* s = so(tp);
  bool ourFinIsAcked = false;
  if (s) {
    uint32_t cc = s->so_snd.sb_cc;
    if (acked > cc) {
      tp->snd_wnd -= std::min(tp->snd_wnd, cc);
      st_.so.sbdrop(&s->so_snd, static_cast<int>(cc));
      ourFinIsAcked = (tp->t_flags & TF_SENTFIN) != 0;
    } else {
      st_.so.sbdrop(&s->so_snd, static_cast<int>(acked));
      tp->snd_wnd -= std::min(tp->snd_wnd, acked);
    }
    st_.so.sowwakeup(s);
  }
  tp->snd_una = sg_.ack;
  if (SEQ_LT(tp->snd_nxt, tp->snd_una)) tp->snd_nxt = tp->snd_una;

  switch (tp->t_state) {
    case TCPS_FIN_WAIT_1:
      if (ourFinIsAcked) {
        // With the socket closed for reading nothing more will come of
        // it: the wait for the peer's FIN is bounded.
        if (s && (s->so_state & SS_CANTRCVMORE)) {
          st_.so.soisdisconnected(s);
          st_.kern.callout_reset(&tp->t_2msl, TCPTV_KEEPCNT * tcp_.tcp_keepintvl, Tcp::tcp_timer_2msl, tp);
        }
        tp->t_state = TCPS_FIN_WAIT_2;
      }
      break;
    case TCPS_CLOSING:
      if (ourFinIsAcked) timeWait(tp);
      break;
    case TCPS_LAST_ACK:
      if (ourFinIsAcked) {
        tcp_.tcp_close(tp);
        return false;
      }
      break;
    case TCPS_TIME_WAIT:
      // The peer sent its FIN again: the wait starts over.
      st_.kern.callout_reset(&tp->t_2msl, 2 * tcp_.tcp_msl, Tcp::tcp_timer_2msl, tp);
      dropAfterAck(tp);
      return false;
    default:
      break;
  }
  return true;
}

// Data in order goes to the socket; out of order it waits in t_segq.
void Input::deliver(tcpcb* tp, mbuf* m) {
  socket* s = so(tp);
  if (!s || (s->so_state & SS_CANTRCVMORE) || Mbufs::m_length(m) == 0) {
    st_.mb.m_freem(m);
    return;
  }
  st_.so.sbappend(&s->so_rcv, m);
}

// Enters [seq, seq + len) of the segment in the queue, trimmed against
// its neighbours, then hands over what is now in order. TH_FIN when the
// FIN was reached.
int Input::reass(tcpcb* tp, mbuf* m) {
  tcp_seq seq = sg_.seq;
  int len = sg_.len;
  bool fin = (sg_.flags & TH_FIN) != 0;
  tseg_qent** pp = &tp->t_segq;
  tseg_qent* prev = nullptr;
  while (*pp && SEQ_LT((*pp)->seq, seq)) {
    prev = *pp;
    pp = &(*pp)->next;
  }
  if (prev) {
    int over = static_cast<int32_t>(prev->seq + static_cast<uint32_t>(prev->len) - seq);
    if (over >= len) {
      // Held already; a FIN right behind what is held is news.
      if (fin && over == len) prev->fin = true;
      ++ts_.tcps_rcvduppack;
      ts_.tcps_rcvdupbyte += static_cast<uint32_t>(len);
      st_.mb.m_freem(m);
      m = nullptr;
    } else if (over > 0) {
      st_.mb.m_adj(m, over);
      seq += static_cast<uint32_t>(over);
      len -= over;
    }
  }
  if (m) {
    // Entries the new one covers go; one it overlaps loses its front.
    while (tseg_qent* q = *pp) {
      int over = static_cast<int32_t>(seq + static_cast<uint32_t>(len) - q->seq);
      if (over <= 0) break;
      if (over < q->len) {
        q->seq += static_cast<uint32_t>(over);
        q->len -= over;
        st_.mb.m_adj(q->m, over);
        break;
      }
      if (q->fin && over == q->len) fin = true;
      *pp = q->next;
      st_.mb.m_freem(q->m);
      st_.host.free(q);
      --tp->t_segqlen;
    }
    // The segment at rcv_nxt is taken past the bound: it drains the queue.
    auto* e = tp->t_segqlen < kSegqMax || seq == tp->rcv_nxt
                  ? static_cast<tseg_qent*>(st_.host.malloc(sizeof(tseg_qent), M_NOWAIT))
                  : nullptr;
    if (!e) {
      ++ts_.tcps_rcvmemdrop;
      st_.mb.m_freem(m);
    } else {
      *e = tseg_qent{*pp, seq, len, fin, m};
      *pp = e;
      ++tp->t_segqlen;
    }
  }
  int flags = 0;
  while (tseg_qent* q = tp->t_segq) {
    if (q->seq != tp->rcv_nxt) break;
    tp->rcv_nxt += static_cast<uint32_t>(q->len);
    tp->t_segq = q->next;
    --tp->t_segqlen;
    deliver(tp, q->m);
    bool qfin = q->fin;
    st_.host.free(q);
    if (qfin) {
      flags = TH_FIN;
      break;
    }
  }
  if (socket* s = so(tp)) st_.so.sorwakeup(s);
  return flags;
}

void Input::data(tcpcb* tp) {
  if ((sg_.len > 0 || (sg_.flags & TH_FIN)) && !TCPS_HAVERCVDFIN(tp->t_state)) {
    mbuf* m = m_;
    m_ = nullptr;
    if (sg_.seq == tp->rcv_nxt && !tp->t_segq && tp->t_state == TCPS_ESTABLISHED) {
      // In order: every second segment is ACKed at once, the other after
      // the delayed-ACK tick.
      if (tp->t_flags & TF_DELACK) {
        tp->t_flags |= TF_ACKNOW;
      } else if (sg_.len > 0) {
        tp->t_flags |= TF_DELACK;
        st_.kern.callout_reset(&tp->t_delack, TCPTV_DELACK, Tcp::tcp_timer_delack, tp);
      }
      tp->rcv_nxt += static_cast<uint32_t>(sg_.len);
      ++ts_.tcps_rcvpack;
      ts_.tcps_rcvbyte += static_cast<uint32_t>(sg_.len);
      deliver(tp, m);
      if (socket* s = so(tp)) st_.so.sorwakeup(s);
    } else {
      if (sg_.seq == tp->rcv_nxt) {
        ++ts_.tcps_rcvpack;
        ts_.tcps_rcvbyte += static_cast<uint32_t>(sg_.len);
      } else {
        ++ts_.tcps_rcvoopack;
        ts_.tcps_rcvoobyte += static_cast<uint32_t>(sg_.len);
      }
      // Out of order (or filling a hole): an ACK at once tells the sender
      // (RFC 5681 4.2).
      sg_.flags = (sg_.flags & ~TH_FIN) | reass(tp, m);
      tp->t_flags |= TF_ACKNOW;
    }
  } else {
    sg_.flags &= ~TH_FIN;
  }

  if (!(sg_.flags & TH_FIN)) return;
  if (!TCPS_HAVERCVDFIN(tp->t_state)) {
    if (socket* s = so(tp)) st_.so.socantrcvmore(s);
    tp->t_flags |= TF_ACKNOW;
    ++tp->rcv_nxt;
  }
  switch (tp->t_state) {
    case TCPS_SYN_RECEIVED:
    case TCPS_ESTABLISHED:
      tp->t_state = TCPS_CLOSE_WAIT;
      break;
    case TCPS_FIN_WAIT_1:
      // Both ends closed at once; ours waits for its ACK.
      tp->t_state = TCPS_CLOSING;
      break;
    case TCPS_FIN_WAIT_2:
      timeWait(tp);
      break;
    case TCPS_TIME_WAIT:
      st_.kern.callout_reset(&tp->t_2msl, 2 * tcp_.tcp_msl, Tcp::tcp_timer_2msl, tp);
      break;
    default:
      break;
  }
}

void Input::run() {
  inpcb* inp = st_.in.in_pcblookup_hash(&tcp_.tcbinfo, sg_.src, sg_.sport, sg_.dst, sg_.dport, true);
  tcpcb* tp = inp ? intotcpcb(inp) : nullptr;
  // A new SYN past what the old connection used ends its TIME_WAIT, and a
  // listener may take it (RFC 1122 4.2.2.13).
  if (tp && tp->t_state == TCPS_TIME_WAIT && (sg_.flags & (TH_SYN | TH_ACK | TH_RST)) == TH_SYN &&
      SEQ_GT(sg_.seq, tp->rcv_nxt)) {
    tcp_.tcp_close(tp);
    inp = st_.in.in_pcblookup_hash(&tcp_.tcbinfo, sg_.src, sg_.sport, sg_.dst, sg_.dport, true);
    tp = inp ? intotcpcb(inp) : nullptr;
  }
  if (!tp || !inp->inp_socket || tp->t_state == TCPS_CLOSED) {
    ++ts_.tcps_noport;
    dropWithReset(nullptr);
    return;
  }
  if (tp->t_state == TCPS_LISTEN) {
    listen(inp);
    return;
  }

  socket* s = inp->inp_socket;
  // The window as it stands: the buffer's room, never less than offered.
  int room = std::max(st_.so.sbspace(&s->so_rcv), 0);
  tp->rcv_wnd = static_cast<uint32_t>(std::max<int32_t>(room, static_cast<int32_t>(tp->rcv_adv - tp->rcv_nxt)));
  // The peer is alive: the keepalive wait starts over.
  tp->t_rcvtime = st_.kern.ticks;
  tp->t_keepcount = 0;
  if (TCPS_HAVEESTABLISHED(tp->t_state)) armKeep(tp, tcp_.tcp_keepidle);

  // The peer's FIN again: the wait starts over (RFC 793).
  if (tp->t_state == TCPS_TIME_WAIT && (sg_.flags & TH_FIN))
    st_.kern.callout_reset(&tp->t_2msl, 2 * tcp_.tcp_msl, Tcp::tcp_timer_2msl, tp);
  bool needOutput = false;
  if (tp->t_state == TCPS_SYN_SENT) {
    if (!synSent(tp)) return;
  } else if (!synchronized(tp, &needOutput)) {
    return;
  }

  // A window update from a newer segment, or a newer ACK of the same one.
  const bool newerAck = SEQ_LT(tp->snd_wl2, sg_.ack) || (tp->snd_wl2 == sg_.ack && sg_.win > tp->snd_wnd);
  if ((sg_.flags & TH_ACK) && (SEQ_LT(tp->snd_wl1, sg_.seq) || (tp->snd_wl1 == sg_.seq && newerAck))) {
    if (sg_.len == 0 && tp->snd_wl2 == sg_.ack && sg_.win > tp->snd_wnd) ++ts_.tcps_rcvwinupd;
    tp->snd_wnd = sg_.win;
    tp->snd_wl1 = sg_.seq;
    tp->snd_wl2 = sg_.ack;
    tp->max_sndwnd = std::max(tp->max_sndwnd, sg_.win);
    needOutput = true;
  }
  if (SEQ_GT(tp->rcv_nxt, tp->rcv_up)) tp->rcv_up = tp->rcv_nxt;

  data(tp);
  if (rexmit_) {
    tcp_seq onxt = tp->snd_nxt;
    tp->snd_nxt = tp->snd_una;
    tp->snd_cwnd = rexmitCwnd_;
    tcp_.tcp_output(tp);
    if (!alive(tp)) return;
    tp->snd_cwnd = afterCwnd_;
    if (SEQ_GT(onxt, tp->snd_nxt)) tp->snd_nxt = onxt;
  }
  if (needOutput || (tp->t_flags & TF_ACKNOW)) tcp_.tcp_output(tp);
}

}  // namespace

void Tcp::tcp_input(mbuf* m, int iphlen) {
  ++tcpstat_.tcps_rcvtotal;
  if (!tcbinfo.hashbase) {  // the hashes could not be had at start
    st_.mb.m_freem(m);
    return;
  }
  // A segment in error: counted under its cause and as an input error.
  auto reject = [&](uint32_t& cause) {
    ++cause;
    ++tcpstat_.tcps_inerrs;
    st_.mb.m_freem(m);
  };
  int total = m->MH.MH_pkthdr.len;
  if (total < iphlen + TCP_HDRLEN) return reject(tcpstat_.tcps_rcvshort);
  if (m->m_len < iphlen + TCP_HDRLEN && !(m = st_.mb.m_pullup(m, iphlen + TCP_HDRLEN)))
    return reject(tcpstat_.tcps_rcvshort);
  int off = (Mbufs::mtod(m)[iphlen + TH_OFF] >> 4) * 4;
  if (off < TCP_HDRLEN || off > total - iphlen) return reject(tcpstat_.tcps_rcvbadoff);
  if (m->m_len < iphlen + off && !(m = st_.mb.m_pullup(m, iphlen + off))) return reject(tcpstat_.tcps_rcvshort);
  const uint8_t* ip = Mbufs::mtod(m);
  const uint8_t* th = ip + iphlen;
  Seg sg{};
  sg.src = get32(ip + IP_SRC);
  sg.dst = get32(ip + IP_DST);
  sg.sport = get16(th + TH_SPORT);
  sg.dport = get16(th + TH_DPORT);
  sg.seq = get32(th + TH_SEQ);
  sg.ack = get32(th + TH_ACKNO);
  sg.flags = th[TH_FLAGS] & (TH_FIN | TH_SYN | TH_RST | TH_PUSH | TH_ACK | TH_URG);
  sg.win = get16(th + TH_WIN);
  sg.len = total - iphlen - off;
  if (parseOptions(th + TCP_HDRLEN, off - TCP_HDRLEN, &sg.mss) < 0) return reject(tcpstat_.tcps_rcvbadoff);
  sg.ends[IP_VHL] = 0x45;
  put32(sg.ends + IP_SRC, sg.src);
  put32(sg.ends + IP_DST, sg.dst);
  put16(sg.ends + IP_HDRLEN + TH_SPORT, sg.sport);
  put16(sg.ends + IP_HDRLEN + TH_DPORT, sg.dport);
  // No port 0 on either end.
  if (!sg.sport || !sg.dport) {
    st_.mb.m_freem(m);
    return;
  }
  st_.mb.m_adj(m, iphlen + off);
  Input in(st_, sg, m);
  in.run();
}

}  // namespace netstack
