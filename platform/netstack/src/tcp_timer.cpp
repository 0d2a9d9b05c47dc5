// TCP's timers on the stack's callouts: retransmission, persist, keepalive,
// TIME_WAIT and the delayed ACK. Each handler takes splnet, and ends with
// the call that may free the control block.
#include <algorithm>

#include "netstack/stack.h"

namespace netstack {

namespace {

struct Net {
  explicit Net(tcpcb* tp) : st(*tp->t_stack), s(st.splnet()) {}
  ~Net() { st.splx(s); }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;
  Stack& st;
  int s;
};

}  // namespace

// RFC 6298: srtt + max(G, 4 * rttvar) with the clock's tick as G, within
// [t_rttmin, TCPTV_REXMTMAX]. Both terms round up: a time-out that came to
// the round trip itself would fire in the tick the ACK arrives.
int Tcp::tcp_rexmtval(const tcpcb* tp) const {
  constexpr int srttRound = (1 << TCP_RTT_SHIFT) - 1, varRound = (1 << (TCP_RTTVAR_SHIFT - 2)) - 1;
  int rto = ((tp->t_srtt + srttRound) >> TCP_RTT_SHIFT) +
            std::max((tp->t_rttvar + varRound) >> (TCP_RTTVAR_SHIFT - 2), 1);
  return std::clamp(rto, std::max(tp->t_rttmin, TCPTV_MIN), TCPTV_REXMTMAX);
}

void Tcp::tcp_canceltimers(tcpcb* tp) {
  for (callout* c : {&tp->t_rexmt, &tp->t_persist, &tp->t_keep, &tp->t_2msl, &tp->t_delack}) st_.kern.callout_stop(c);
}

// What was sent went unacknowledged for a time-out: send it again from
// snd_una with a doubled time-out and the congestion window of one segment;
// after TCP_MAXRXTSHIFT of them the connection is dropped.
void Tcp::tcp_timer_rexmt(void* arg) {
  auto* tp = static_cast<tcpcb*>(arg);
  Net net(tp);
  Tcp& t = net.st.tcp;
  if (++tp->t_rxtshift > TCP_MAXRXTSHIFT) {
    tp->t_rxtshift = TCP_MAXRXTSHIFT;
    ++t.tcpstat_.tcps_timeoutdrop;
    t.tcp_drop(tp, tp->t_softerror ? tp->t_softerror : err::TIMEDOUT);
    return;
  }
  ++t.tcpstat_.tcps_rexmttimeo;
  tp->t_rxtcur = std::clamp(t.tcp_rexmtval(tp) * tcp_backoff[tp->t_rxtshift], std::max(tp->t_rttmin, TCPTV_MIN),
                            TCPTV_REXMTMAX);
  tp->snd_nxt = tp->snd_una;
  // Karn: a retransmitted segment times nothing.
  tp->t_rtttime = 0;
  // RFC 5681 (3.1, equation 4) and RFC 6582: a loss the time-out found
  // ends any recovery; slow start again up to half of what was in flight.
  uint32_t flight = tp->snd_max - tp->snd_una;
  uint32_t mss = static_cast<uint32_t>(tp->t_maxseg);
  tp->snd_ssthresh = std::max(flight / 2, 2 * mss);
  tp->snd_cwnd = mss;
  tp->t_flags &= ~TF_FASTRECOVERY;
  tp->t_dupacks = 0;
  tp->snd_recover = tp->snd_max;
  t.tcp_output(tp);
}

// The peer's window stayed closed: probe it with one byte, and back off.
// A peer that answers is probed for as long as it keeps the window shut;
// one that answered nothing for the idle limit while the probes were at
// their longest is gone, and the connection is dropped.
void Tcp::tcp_timer_persist(void* arg) {
  auto* tp = static_cast<tcpcb*>(arg);
  Net net(tp);
  Tcp& t = net.st.tcp;
  ++t.tcpstat_.tcps_persisttimeo;
  const int idle = static_cast<int>(net.st.kern.ticks - tp->t_rcvtime);
  if (tp->t_rxtshift >= TCP_MAXRXTSHIFT && idle >= TCPTV_KEEPCNT * t.tcp_keepintvl) {
    ++t.tcpstat_.tcps_persistdrop;
    t.tcp_drop(tp, err::TIMEDOUT);
    return;
  }
  t.tcp_setpersist(tp);
  tp->t_force = 1;
  t.tcp_output(tp);
}

// Before the connection is established: the connect (or the handshake of
// an accepted one) took too long. After: with SO_KEEPALIVE, an idle peer is
// probed, and dropped when it answers none of TCPTV_KEEPCNT probes.
void Tcp::tcp_timer_keep(void* arg) {
  auto* tp = static_cast<tcpcb*>(arg);
  Net net(tp);
  Stack& st = net.st;
  Tcp& t = st.tcp;
  ++t.tcpstat_.tcps_keeptimeo;
  if (!TCPS_HAVEESTABLISHED(tp->t_state)) {
    ++t.tcpstat_.tcps_keepdrops;
    t.tcp_drop(tp, err::TIMEDOUT);
    return;
  }
  socket* so = tp->t_inpcb->inp_socket;
  const int idle = static_cast<int>(st.kern.ticks - tp->t_rcvtime);
  if (!so || !(so->so_options & SO_KEEPALIVE) || tp->t_state > TCPS_CLOSING) {
    st.kern.callout_reset(&tp->t_keep, t.tcp_keepidle, tcp_timer_keep, tp);
    return;
  }
  if (idle < t.tcp_keepidle) {
    // Something arrived since the timer was set.
    tp->t_keepcount = 0;
    st.kern.callout_reset(&tp->t_keep, t.tcp_keepidle - idle, tcp_timer_keep, tp);
    return;
  }
  // Unanswered probes: nothing arrived for the idle time and a probe interval each.
  if (idle >= t.tcp_keepidle + TCPTV_KEEPCNT * t.tcp_keepintvl) {
    ++t.tcpstat_.tcps_keepdrops;
    t.tcp_drop(tp, err::TIMEDOUT);
    return;
  }
  // A segment the peer has seen already (one below snd_una, no data): it
  // must answer with an ACK.
  ++t.tcpstat_.tcps_keepprobe;
  ++tp->t_keepcount;
  st.kern.callout_reset(&tp->t_keep, t.tcp_keepintvl, tcp_timer_keep, tp);
  t.tcp_respond(tp, nullptr, tp->rcv_nxt, tp->snd_una - 1, TH_ACK);
}

// TIME_WAIT is over; or a FIN_WAIT_2 whose socket can receive no more has
// waited long enough for the peer's FIN.
void Tcp::tcp_timer_2msl(void* arg) {
  auto* tp = static_cast<tcpcb*>(arg);
  Net net(tp);
  Stack& st = net.st;
  Tcp& t = st.tcp;
  const int maxidle = TCPTV_KEEPCNT * t.tcp_keepintvl;
  if (tp->t_state != TCPS_TIME_WAIT && static_cast<int>(st.kern.ticks - tp->t_rcvtime) <= maxidle) {
    st.kern.callout_reset(&tp->t_2msl, t.tcp_keepintvl, tcp_timer_2msl, tp);
    return;
  }
  t.tcp_close(tp);
}

void Tcp::tcp_timer_delack(void* arg) {
  auto* tp = static_cast<tcpcb*>(arg);
  Net net(tp);
  Tcp& t = net.st.tcp;
  ++t.tcpstat_.tcps_delack;
  tp->t_flags |= TF_ACKNOW;
  t.tcp_output(tp);
}

}  // namespace netstack
