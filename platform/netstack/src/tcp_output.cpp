// TCP output: what the windows, the state and the timers let leave.
//
// Every segment is built and the control block brought up to date before
// any of them goes to IP output: IP output may run input within the call
// (the loopback does, a peer on a test wire may), and that input may send
// on this connection again or close it. So once the first segment leaves,
// this code no longer reads tp.
#include <algorithm>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

namespace {

// The flags each state sends with.
constexpr uint8_t kOutFlags[TCP_NSTATES] = {
    TH_RST | TH_ACK,  // CLOSED: a drop tells the peer
    0,                // LISTEN
    TH_SYN,           // SYN_SENT
    TH_SYN | TH_ACK,  // SYN_RECEIVED
    TH_ACK,           // ESTABLISHED
    TH_ACK,           // CLOSE_WAIT
    TH_FIN | TH_ACK,  // FIN_WAIT_1
    TH_FIN | TH_ACK,  // CLOSING
    TH_FIN | TH_ACK,  // LAST_ACK
    TH_ACK,           // FIN_WAIT_2
    TH_ACK,           // TIME_WAIT
};

// The window we advertise: the receive buffer's room, none while that room
// is too small to be worth a segment (receiver silly-window avoidance,
// RFC 1122 4.2.3.3), 16 bits at most, and never less than what was already
// offered (a window is not taken back).
int32_t receiveWindow(Stack& st, const tcpcb* tp, const socket* so) {
  int32_t win = std::max(st.so.sbspace(&so->so_rcv), 0);
  if (win < static_cast<int32_t>(so->so_rcv.sb_hiwat / 4) && win < tp->t_maxseg) win = 0;
  win = std::min(win, TCP_MAXWIN);
  if (TCPS_HAVERCVDSYN(tp->t_state)) {
    int32_t offered = static_cast<int32_t>(tp->rcv_adv - tp->rcv_nxt);
    win = std::max(win, offered);
  }
  return win;
}

// RFC 5681's initial window (3.1) for a segment size.
uint32_t initialWindow(int maxseg) {
  uint32_t smss = static_cast<uint32_t>(maxseg);
  return smss > 2190 ? 2 * smss : smss > 1095 ? 3 * smss : 4 * smss;
}

}  // namespace

int Tcp::tcp_output(tcpcb* tp) {
  inpcb* inp = tp->t_inpcb;
  socket* so = inp->inp_socket;
  // A listener, or a connection that never had a peer, sends nothing.
  if (!so || tp->t_state == TCPS_LISTEN || inp->inp_faddr == INADDR_ANY) return 0;
  Kern& k = st_.kern;
  // The segments built, in order, on m_nextpkt.
  mbuf* out = nullptr;
  mbuf** tail = &out;
  int error = 0;
  // A forced probe is one segment only.
  bool force = tp->t_force != 0;
  tp->t_force = 0;
  // With nothing unacknowledged, the ACK clock has stopped: after an idle
  // spell of a time-out the sender starts again from the initial window
  // (RFC 5681 4.1).
  const bool idle = tp->snd_max == tp->snd_una;
  if (idle && TCPS_HAVEESTABLISHED(tp->t_state) && static_cast<int>(k.ticks - tp->t_rcvtime) >= tp->t_rxtcur)
    tp->snd_cwnd = std::min(tp->snd_cwnd, initialWindow(tp->t_maxseg));

  // Segments as large as the path allows, or as the user asked if less.
  const int maxseg = tp->t_usermss ? std::min<int>(tp->t_maxseg, tp->t_usermss) : tp->t_maxseg;

  for (;;) {
    const int sbcc = static_cast<int>(so->so_snd.sb_cc);
    int flags = kOutFlags[tp->t_state];
    int off = static_cast<int>(tp->snd_nxt - tp->snd_una);
    uint32_t sendwin = std::min(tp->snd_wnd, tp->snd_cwnd);
    bool sendalot = false;

    if (force) {
      if (sendwin == 0) {
        // A probe of one byte into the closed window; the FIN waits for
        // the data before it.
        if (off < sbcc) flags &= ~TH_FIN;
        sendwin = 1;
      } else {
        // The window opened: the probing is over.
        k.callout_stop(&tp->t_persist);
        tp->t_rxtshift = 0;
      }
    }
    // A SYN goes once until a time-out pulls snd_nxt back to it.
    if ((flags & TH_SYN) && tp->snd_nxt != tp->snd_una) flags &= ~TH_SYN;

    // Data moves only on a synchronized connection, and never with a RST.
    int len = 0;
    if (TCPS_HAVEESTABLISHED(tp->t_state)) {
      len = std::min(sbcc, static_cast<int>(std::min<uint32_t>(sendwin, 0x7FFFFFFF))) - off;
      if (len < 0) {
        // Sent past what the window now allows (our FIN, or a window the
        // peer shrank): with the window closed, start over from snd_una
        // under the persist timer.
        len = 0;
        if (sendwin == 0) {
          k.callout_stop(&tp->t_rexmt);
          tp->t_rxtshift = 0;
          tp->snd_nxt = tp->snd_una;
          if (!Kern::callout_pending(&tp->t_persist)) tcp_setpersist(tp);
        }
      }
      if (len > maxseg) {
        len = maxseg;
        sendalot = true;
      }
    }
    // The FIN follows the last byte only.
    if (SEQ_LT(tp->snd_nxt + static_cast<uint32_t>(len), tp->snd_una + static_cast<uint32_t>(sbcc)))
      flags &= ~TH_FIN;

    const int32_t rwin = receiveWindow(st_, tp, so);

    // Whether anything is worth a segment.
    bool send = false;
    if (len > 0) {
      if (len == maxseg)
        send = true;  // a full segment
      else if ((idle || (tp->t_flags & TF_NODELAY)) && len + off >= sbcc)
        send = true;  // the last of the data, and Nagle does not hold it
      else if (force)
        send = true;
      else if (tp->max_sndwnd > 0 && static_cast<uint32_t>(len) >= tp->max_sndwnd / 2)
        send = true;  // half the largest window the peer offered: no silly window
      else if (SEQ_LT(tp->snd_nxt, tp->snd_max))
        send = true;  // a retransmission
    }
    if (!send && rwin > 0 && TCPS_HAVERCVDSYN(tp->t_state)) {
      // A window update once the window grew by a segment or half the
      // buffer since it was offered (RFC 1122 4.2.3.3).
      int32_t adv = rwin - static_cast<int32_t>(tp->rcv_adv - tp->rcv_nxt);
      int32_t worth = std::min<int32_t>(static_cast<int32_t>(so->so_rcv.sb_hiwat / 2), tp->t_maxseg);
      if (adv > 0 && adv >= worth) send = true;
    }
    if (!send && (tp->t_flags & TF_ACKNOW)) send = true;
    if (!send && (flags & (TH_SYN | TH_RST))) send = true;
    if (!send && (flags & TH_FIN) && (!(tp->t_flags & TF_SENTFIN) || tp->snd_nxt == tp->snd_una)) send = true;
    if (!send) {
      // Data that waits for a window with nothing in flight: the persist
      // timer makes sure a lost window update cannot stall it for good.
      if (sbcc && !Kern::callout_pending(&tp->t_rexmt) && !Kern::callout_pending(&tp->t_persist) &&
          TCPS_HAVEESTABLISHED(tp->t_state)) {
        tp->t_rxtshift = 0;
        tcp_setpersist(tp);
      }
      break;
    }

    // ---- the segment
    int optlen = 0;
    uint8_t opt[TCPOLEN_MAXSEG];
    if ((flags & TH_SYN) && !(tp->t_flags & TF_NOOPT)) {
      int mss = tcp_mssopt(tp);
      opt[0] = TCPOPT_MAXSEG;
      opt[1] = TCPOLEN_MAXSEG;
      put16(opt + 2, static_cast<uint32_t>(mss));
      optlen = TCPOLEN_MAXSEG;
    }
    const int hdrlen = kTcpIpLen + optlen;
    mbuf* m = st_.mb.m_gethdr(M_DONTWAIT, MT_HEADER);
    if (!m) {
      error = err::NOBUFS;
      break;
    }
    m->m_len = hdrlen;
    if (len > 0) {
      if (len <= static_cast<int>(MHLEN) - hdrlen) {
        if (!st_.mb.m_copydata(so->so_snd.sb_mb, off, len, Mbufs::mtod(m) + hdrlen)) {
          st_.mb.m_freem(m);
          error = err::NOBUFS;
          break;
        }
        m->m_len += len;
      } else if (!(m->m_next = st_.mb.m_copym(so->so_snd.sb_mb, off, len, M_DONTWAIT))) {
        st_.mb.m_freem(m);
        error = err::NOBUFS;
        break;
      }
    }
    m->MH.MH_pkthdr.len = hdrlen + len;
    m->MH.MH_pkthdr.rcvif = nullptr;
    m->m_route = so->so_route;
    if (len > 0 && off + len == sbcc) flags |= TH_PUSH;

    // A FIN sent again after everything went out keeps its own number and
    // takes no new one.
    const bool refin = (flags & TH_FIN) && (tp->t_flags & TF_SENTFIN) && tp->snd_nxt == tp->snd_max;
    const bool probing = Kern::callout_pending(&tp->t_persist);
    // A bare ACK carries the highest number sent; what occupies sequence
    // space (and a window probe) the next one to send.
    const tcp_seq seq = refin ? tp->snd_max - 1
                              : (len || (flags & (TH_SYN | TH_FIN)) || probing) ? tp->snd_nxt : tp->snd_max;

    // The counters.
    ++tcpstat_.tcps_sndtotal;
    if (force && len == 1 && sendwin == 1) {
      ++tcpstat_.tcps_sndprobe;
    } else if (len > 0) {
      if (SEQ_LT(tp->snd_nxt, tp->snd_max)) {
        ++tcpstat_.tcps_sndrexmitpack;
        tcpstat_.tcps_sndrexmitbyte += static_cast<uint32_t>(len);
      } else {
        ++tcpstat_.tcps_sndpack;
        tcpstat_.tcps_sndbyte += static_cast<uint32_t>(len);
      }
    } else if (flags & (TH_SYN | TH_FIN | TH_RST)) {
      ++tcpstat_.tcps_sndctrl;
    } else if (tp->t_flags & (TF_ACKNOW | TF_DELACK)) {
      ++tcpstat_.tcps_sndacks;
    } else {
      ++tcpstat_.tcps_sndwinup;
    }
    if (flags & TH_RST) ++tcpstat_.tcps_outrsts;

    uint8_t* ip = Mbufs::mtod(m);
    std::fill(ip, ip + hdrlen, uint8_t{0});
    ip[IP_VHL] = 0x45;
    ip[IP_TOS] = inp->inp_ip_tos;
    put16(ip + IP_LEN, static_cast<uint32_t>(hdrlen + len));
    ip[IP_TTL] = inp->inp_ip_ttl;
    ip[IP_P] = IPPROTO_TCP;
    put32(ip + IP_SRC, inp->inp_laddr);
    put32(ip + IP_DST, inp->inp_faddr);
    uint8_t* th = ip + IP_HDRLEN;
    put16(th + TH_SPORT, inp->inp_lport);
    put16(th + TH_DPORT, inp->inp_fport);
    put32(th + TH_SEQ, seq);
    put32(th + TH_ACKNO, (flags & TH_ACK) ? tp->rcv_nxt : 0);
    th[TH_OFF] = static_cast<uint8_t>(((TCP_HDRLEN + optlen) / 4) << 4);
    th[TH_FLAGS] = static_cast<uint8_t>(flags);
    put16(th + TH_WIN, static_cast<uint32_t>(flags & TH_RST ? 0 : rwin));
    // TH_SUM stays zero: the layer below fills it.
    std::copy(opt, opt + optlen, th + TCP_HDRLEN);

    // ---- the control block, before the segment leaves
    if (TCPS_HAVERCVDSYN(tp->t_state)) {
      if (rwin > 0 && SEQ_GT(tp->rcv_nxt + static_cast<uint32_t>(rwin), tp->rcv_adv))
        tp->rcv_adv = tp->rcv_nxt + static_cast<uint32_t>(rwin);
      if (rwin == 0)
        tp->t_flags |= TF_RXWIN0SENT;
      else
        tp->t_flags &= ~TF_RXWIN0SENT;
    }
    tp->t_flags &= ~(TF_ACKNOW | TF_DELACK);
    k.callout_stop(&tp->t_delack);
    if (!(force && probing)) {
      tcp_seq start = tp->snd_nxt;
      if (flags & TH_SYN) ++tp->snd_nxt;
      if ((flags & TH_FIN) && !refin) {
        ++tp->snd_nxt;
        tp->t_flags |= TF_SENTFIN;
      }
      tp->snd_nxt += static_cast<uint32_t>(len);
      if (SEQ_GT(tp->snd_nxt, tp->snd_max)) {
        tp->snd_max = tp->snd_nxt;
        // One segment at a time is timed, and only new data (Karn).
        if (!tp->t_rtttime) {
          tp->t_rtttime = k.ticks ? k.ticks : 1;
          tp->t_rtseq = start;
          ++tcpstat_.tcps_segstimed;
        }
      }
      // Something in flight is under the retransmission timer, which
      // replaces the persist timer.
      if (!Kern::callout_pending(&tp->t_rexmt) && tp->snd_nxt != tp->snd_una) {
        k.callout_reset(&tp->t_rexmt, tp->t_rxtcur, tcp_timer_rexmt, tp);
        if (Kern::callout_pending(&tp->t_persist)) {
          k.callout_stop(&tp->t_persist);
          tp->t_rxtshift = 0;
        }
      }
    } else if (SEQ_GT(tp->snd_nxt + static_cast<uint32_t>(len), tp->snd_max)) {
      // A window probe's byte counts as sent, yet snd_nxt stays on it so
      // that the next probe carries it again.
      tp->snd_max = tp->snd_nxt + static_cast<uint32_t>(len);
    }

    *tail = m;
    tail = &m->m_nextpkt;
    force = false;
    if (!sendalot || (flags & TH_RST)) break;
  }

  if (error == err::NOBUFS) {
    // Nothing could be built: a timer must bring output back.
    if (!Kern::callout_pending(&tp->t_rexmt) && !Kern::callout_pending(&tp->t_persist) &&
        (tp->snd_max != tp->snd_una || so->so_snd.sb_cc))
      k.callout_reset(&tp->t_rexmt, tp->t_rxtcur, tcp_timer_rexmt, tp);
    error = 0;
  }
  // A route that fails a connection that works already is no failure of
  // the call: retransmission goes on, and its time-out reports the drop.
  const bool soft = TCPS_HAVERCVDSYN(tp->t_state);
  route* ro = &inp->inp_route;
  bool first = true;
  while (mbuf* m = out) {
    out = m->m_nextpkt;
    m->m_nextpkt = nullptr;
    // tp, inp and so may be gone once a segment has left: only the first
    // result is taken, and the route of a later one is the call's own.
    int e = st_.in.ip_output(m, first ? ro : nullptr, 0);
    if (first && e && e != err::NOBUFS && !soft) error = e;
    first = false;
  }
  return error;
}

// The persist timer's next interval: the retransmission time-out backed off,
// within [TCPTV_PERSMIN, TCPTV_PERSMAX].
void Tcp::tcp_setpersist(tcpcb* tp) {
  if (Kern::callout_pending(&tp->t_rexmt)) return;  // the retransmission timer covers it
  int t = tcp_rexmtval(tp) * tcp_backoff[tp->t_rxtshift];
  t = std::clamp(t, TCPTV_PERSMIN, TCPTV_PERSMAX);
  st_.kern.callout_reset(&tp->t_persist, t, tcp_timer_persist, tp);
  if (tp->t_rxtshift < TCP_MAXRXTSHIFT) ++tp->t_rxtshift;
}

}  // namespace netstack
