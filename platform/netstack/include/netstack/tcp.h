// TCP: connection set-up and tear-down, sliding windows over 16384-byte
// socket buffers, retransmission with round-trip estimation and back-off,
// the persist, keepalive, delayed-ACK and TIME_WAIT timers, the statistics
// record the management tables read, and the ordered connection walks.
//
// Segments are read and written at their byte offsets. The checksum of an
// outgoing segment is left zero (the layer below fills it); that of an
// incoming one was checked before the stack saw it. Every segment carries
// its socket's route word in its first mbuf.
#pragma once

#include <cstdint>

#include "netstack/inet.h"
#include "netstack/kern.h"
#include "netstack/mbuf.h"
#include "netstack/socket.h"

namespace netstack {

// ---- header -------------------------------------------------------------------------
constexpr int TH_SPORT = 0, TH_DPORT = 2, TH_SEQ = 4, TH_ACKNO = 8, TH_OFF = 12, TH_FLAGS = 13, TH_WIN = 14,
              TH_SUM = 16, TH_URP = 18, TCP_HDRLEN = 20;
constexpr uint8_t TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10, TH_URG = 0x20;
constexpr int TCPOPT_EOL = 0, TCPOPT_NOP = 1, TCPOPT_MAXSEG = 2, TCPOLEN_MAXSEG = 4;
constexpr int TCP_MAXOLEN = 40;
constexpr int TCP_MAXWIN = 65535;
constexpr int kTcpIpLen = IP_HDRLEN + TCP_HDRLEN;

// Sequence numbers compare modulo 2^32.
using tcp_seq = uint32_t;
inline bool SEQ_LT(tcp_seq a, tcp_seq b) { return static_cast<int32_t>(a - b) < 0; }
inline bool SEQ_LEQ(tcp_seq a, tcp_seq b) { return static_cast<int32_t>(a - b) <= 0; }
inline bool SEQ_GT(tcp_seq a, tcp_seq b) { return static_cast<int32_t>(a - b) > 0; }
inline bool SEQ_GEQ(tcp_seq a, tcp_seq b) { return static_cast<int32_t>(a - b) >= 0; }
inline tcp_seq SEQ_MAX(tcp_seq a, tcp_seq b) { return SEQ_GT(a, b) ? a : b; }
inline tcp_seq SEQ_MIN(tcp_seq a, tcp_seq b) { return SEQ_LT(a, b) ? a : b; }

// ---- states (the "tcpConn" table shows each plus 1) ---------------------------------
constexpr int TCPS_CLOSED = 0, TCPS_LISTEN = 1, TCPS_SYN_SENT = 2, TCPS_SYN_RECEIVED = 3, TCPS_ESTABLISHED = 4,
              TCPS_CLOSE_WAIT = 5, TCPS_FIN_WAIT_1 = 6, TCPS_CLOSING = 7, TCPS_LAST_ACK = 8, TCPS_FIN_WAIT_2 = 9,
              TCPS_TIME_WAIT = 10, TCP_NSTATES = 11;
inline bool TCPS_HAVERCVDSYN(int s) { return s >= TCPS_SYN_RECEIVED; }
inline bool TCPS_HAVEESTABLISHED(int s) { return s >= TCPS_ESTABLISHED; }
inline bool TCPS_HAVERCVDFIN(int s) { return s >= TCPS_TIME_WAIT || s == TCPS_CLOSE_WAIT || s == TCPS_CLOSING ||
                                             s == TCPS_LAST_ACK; }

// ---- timing, in the stack's ticks (hz = 10) ------------------------------------------
constexpr int TCPTV_MSL = 30 * hz;          // a segment's lifetime; TIME_WAIT lasts twice it
constexpr int TCPTV_SRTTBASE = 0;           // no estimate yet
constexpr int TCPTV_RTOBASE = 3 * hz;       // the first retransmission time-out
constexpr int TCPTV_MIN = hz / 2;           // the least retransmission time-out
constexpr int TCPTV_REXMTMAX = 64 * hz;     // the most
constexpr int TCPTV_PERSMIN = 5 * hz;       // persist probes: least and most interval
constexpr int TCPTV_PERSMAX = 60 * hz;
constexpr int TCPTV_KEEP_INIT = 75 * hz;    // a connect that gets no answer fails after this
constexpr int TCPTV_KEEP_IDLE = 120 * 60 * hz;
constexpr int TCPTV_KEEPINTVL = 75 * hz;
constexpr int TCPTV_KEEPCNT = 8;            // unanswered keepalive probes before the drop
constexpr int TCPTV_DELACK = 1;             // a delayed ACK leaves within one tick
constexpr int TCP_MAXRXTSHIFT = 12;
// Fixed point of the smoothed estimates: srtt in ticks << 5, rttvar << 4.
constexpr int TCP_RTT_SHIFT = 5, TCP_RTTVAR_SHIFT = 4;
constexpr int TCP_MSS_DEFAULT = 512;
constexpr int TCP_REXMTTHRESH = 3;  // duplicate ACKs that start a fast retransmit
// The retransmission back-off: the time-out times tcp_backoff[t_rxtshift].
extern const int tcp_backoff[TCP_MAXRXTSHIFT + 1];

// ---- the statistics record: the stack's 61 words, then the system's 15 ----------------
struct tcpstat {
  uint32_t tcps_connattempt, tcps_accepts, tcps_connects, tcps_drops, tcps_conndrops, tcps_closed, tcps_segstimed,
      tcps_rttupdated, tcps_delack, tcps_timeoutdrop, tcps_rexmttimeo, tcps_persisttimeo, tcps_keeptimeo,
      tcps_keepprobe, tcps_keepdrops, tcps_sndtotal, tcps_sndpack, tcps_sndbyte, tcps_sndrexmitpack,
      tcps_sndrexmitbyte, tcps_sndacks, tcps_sndprobe, tcps_sndurg, tcps_sndwinup, tcps_sndctrl, tcps_rcvtotal,
      tcps_rcvpack, tcps_rcvbyte, tcps_rcvbadsum, tcps_rcvbadoff, tcps_rcvmemdrop, tcps_rcvshort, tcps_rcvduppack,
      tcps_rcvdupbyte, tcps_rcvpartduppack, tcps_rcvpartdupbyte, tcps_rcvoopack, tcps_rcvoobyte,
      tcps_rcvpackafterwin, tcps_rcvbyteafterwin, tcps_rcvafterclose, tcps_rcvwinprobe, tcps_rcvdupack,
      tcps_rcvacktoomuch, tcps_rcvackpack, tcps_rcvackbyte, tcps_rcvwinupd, tcps_pawsdrop, tcps_predack,
      tcps_preddat, tcps_pcbcachemiss, tcps_cachedrtt, tcps_cachedrttvar, tcps_cachedssthresh, tcps_usedrtt,
      tcps_usedrttvar, tcps_usedssthresh, tcps_persistdrop, tcps_badsyn, tcps_mturesent, tcps_listendrop;
  // The system's words: segments for no socket (61), the time-out algorithm,
  // least and most time-out and connection limit (62-65, set by the first
  // tcp_getstats), active and passive opens, failed attempts, resets from
  // established or close-wait (66-69), established now (70, counted at each
  // tcp_getstats), copies of total received, total sent and data
  // retransmitted (71-73), segments received in error (74), resets sent (75).
  uint32_t tcps_noport;
  int32_t tcps_rtoalgorithm;
  uint32_t tcps_rtomin, tcps_rtomax;
  int32_t tcps_maxconn;
  uint32_t tcps_activeopens, tcps_passiveopens, tcps_attemptfails, tcps_estabresets;
  int32_t tcps_currestab;
  uint32_t tcps_insegs, tcps_outsegs, tcps_retranssegs, tcps_inerrs, tcps_outrsts;
};
static_assert(sizeof(tcpstat) == 76 * 4, "the TCP statistics record is 304 bytes");

// ---- the connection's control block ------------------------------------------------
// t_flags
constexpr int TF_ACKNOW = 0x0001,    // send an ACK at once
    TF_DELACK = 0x0002,              // an ACK is owed, delayed
    TF_NODELAY = 0x0004,             // no Nagle
    TF_NOOPT = 0x0008,               // send no options
    TF_SENTFIN = 0x0010,             // our FIN has gone out
    TF_RCVD_MSS = 0x0020,            // the peer's SYN had the MSS option
    TF_NOPUSH = 0x0040,
    TF_LASTIDLE = 0x0080,            // the connection was idle when the last segment went out
    TF_RXWIN0SENT = 0x0100,          // we advertised a zero window
    TF_NEEDFIN = 0x0200,             // a FIN is owed once the SYN is acknowledged
    TF_FASTRECOVERY = 0x0400;        // in a fast retransmit's recovery

// A segment held out of order: its bytes [seq, seq + len) and whether it ends with a FIN.
struct tseg_qent {
  tseg_qent* next;
  tcp_seq seq;
  int len;
  bool fin;
  mbuf* m;  // the data only
};

struct tcpcb {
  Stack* t_stack;     // the stack whose callouts run its timers
  inpcb* t_inpcb;
  int t_state;
  int t_flags;
  tseg_qent* t_segq;  // out-of-order segments, by sequence
  int t_segqlen;
  int t_dupacks;
  int t_maxseg;       // most data bytes a segment carries toward the peer
  int t_maxopd;       // the same plus the options we send
  int t_force;        // a probe of one byte into a zero window
  // the timers (callouts at t_stack's clock)
  callout t_rexmt, t_persist, t_keep, t_2msl, t_delack;
  int t_rxtshift;     // times the retransmission timer backed off
  int t_rxtcur;       // its current value, ticks
  int t_keepcount;    // keepalive probes unanswered
  uint32_t t_rcvtime; // ticks when a segment last arrived
  uint32_t t_starttime;
  // round-trip timing of one segment at a time
  uint32_t t_rtttime; // ticks when the timed segment left, 0 none
  tcp_seq t_rtseq;
  int t_srtt;         // << TCP_RTT_SHIFT
  int t_rttvar;       // << TCP_RTTVAR_SHIFT
  int t_rttmin;
  uint32_t t_rttupdated;
  // send sequence space
  tcp_seq snd_una, snd_nxt, snd_up, snd_wl1, snd_wl2, iss, snd_max, snd_recover;
  uint32_t snd_wnd, snd_cwnd, snd_ssthresh, max_sndwnd;
  // receive sequence space
  tcp_seq rcv_nxt, rcv_up, irs, rcv_adv;
  uint32_t rcv_wnd;
  int t_softerror;    // an ICMP error or a time-out's cause, for so_error at the drop
  uint16_t t_peermss; // the peer's MSS option, 0 none
  uint16_t t_usermss; // TCP_MAXSEG: the most data a segment we send carries, 0 no cap
};

inline tcpcb* intotcpcb(const inpcb* inp) { return static_cast<tcpcb*>(inp->inp_ppcb); }
inline tcpcb* sototcpcb(const socket* so) {
  return so->so_pcb ? intotcpcb(static_cast<const inpcb*>(so->so_pcb)) : nullptr;
}

// TCP-level socket options (level IPPROTO_TCP).
constexpr int TCP_NODELAY = 0x01, TCP_MAXSEG = 0x02;

// ---- the management tables' views ---------------------------------------------------
// A connection's key and state as the walks give it (addresses and ports
// host order, which is the board's own order).
struct tcpconn {
  uint32_t laddr;
  uint32_t lport;
  uint32_t faddr;
  uint32_t fport;
  int32_t state;  // the TCPS_ number
};
struct udpconn {
  uint32_t laddr;
  uint32_t lport;
};

class Tcp {
 public:
  explicit Tcp(Stack& st) : st_(st) {}
  Tcp(const Tcp&) = delete;
  Tcp& operator=(const Tcp&) = delete;

  // The protocol switch's entry: SOCK_STREAM, IPPROTO_TCP, connection
  // required, wants the receive notice; its input, init and user requests.
  void protosw(netstack::protosw* sw);
  // The control-block hashes and the first initial sequence number.
  void init();
  // Every connection and its timers gone (the stack's end).
  void teardown();

  // ---- input
  // A segment whose IPv4 header starts the chain; iphlen the header's length.
  void tcp_input(mbuf* m, int iphlen);
  // An ICMP error about a segment we sent: the connection it names hears of it.
  void tcp_ctlinput(int error, const uint8_t* quote, int quotelen);

  // ---- connections
  tcpcb* tcp_newtcpcb(inpcb* inp);
  // Frees the control block (and, once the socket is gone, the pcb); null.
  tcpcb* tcp_close(tcpcb* tp);
  // Sends a RST when synchronized, sets the socket's error, closes; null.
  tcpcb* tcp_drop(tcpcb* tp, int error);
  // A bare segment (ACK or RST) with the given numbers and flags: an answer
  // to the received IP+TCP header at iptcp (its ends swapped), or, iptcp
  // null, from tp's own ends toward its peer (keepalive probes). A RST
  // advertises no window and counts tcps_outrsts.
  void tcp_respond(tcpcb* tp, const uint8_t* iptcp, tcp_seq ack, tcp_seq seq, int flags);
  // The MSS we announce toward the connection's peer (the route's interface
  // MTU less 40), and the one we use once the peer's offer is known.
  int tcp_mssopt(tcpcb* tp);
  void tcp_mss(tcpcb* tp, int offer);
  tcp_seq tcp_newiss();
  // A received acknowledgement timed the segment: the estimate moves.
  void tcp_xmit_timer(tcpcb* tp, int rtt);

  // ---- output
  // Sends what the windows and the state allow; 0 or the error of IP output.
  int tcp_output(tcpcb* tp);
  void tcp_setpersist(tcpcb* tp);

  // ---- timers
  // The callout handlers; each takes its tcpcb and runs at splnet. Armed
  // with st.kern.callout_reset(&tp->t_xxx, ticks, Tcp::tcp_timer_xxx, tp).
  static void tcp_timer_rexmt(void* tp);
  static void tcp_timer_persist(void* tp);
  static void tcp_timer_keep(void* tp);
  static void tcp_timer_2msl(void* tp);
  static void tcp_timer_delack(void* tp);
  void tcp_canceltimers(tcpcb* tp);
  // The current retransmission time-out, clamped to [t_rttmin, TCPTV_REXMTMAX].
  int tcp_rexmtval(const tcpcb* tp) const;

  // ---- user requests' helpers
  // The user will send no more: the state moves on; null when closed.
  tcpcb* tcp_usrclosed(tcpcb* tp);
  // Disconnect: drop at once when unsynchronized or lingering 0, else FIN.
  tcpcb* tcp_disconnect(tcpcb* tp);

  // ---- statistics and walks, at splimp
  // The 76 words, with words 62-65 set on first use and 70-73 recounted.
  void tcp_getstats(tcpstat* out);
  // The connection with exactly this key (no wildcard); null none.
  const tcpconn* tcp_getconn(tcpconn* out, uint32_t laddr, uint32_t lport, uint32_t faddr, uint32_t fport);
  // The connection with the least key above the given one (unsigned order); null none.
  const tcpconn* tcp_getnextconn(tcpconn* out, uint32_t laddr, uint32_t lport, uint32_t faddr, uint32_t fport);
  static int tcp_compare(const uint32_t a[4], const uint32_t b[4]);

  inpcbinfo tcbinfo{};
  tcpstat tcpstat_{};
  tcp_seq tcp_iss = 0;
  int tcp_mssdflt = TCP_MSS_DEFAULT;
  // Settable for tests and the console; in ticks.
  int tcp_keepidle = TCPTV_KEEP_IDLE, tcp_keepintvl = TCPTV_KEEPINTVL, tcp_keepinit = TCPTV_KEEP_INIT;
  int tcp_msl = TCPTV_MSL;

 private:
  Stack& st_;
};

// The UDP side of the tables, beside UDP itself in Inet.
void udp_getstats(Stack& st, udpstat* out);
const udpconn* udp_getconn(Stack& st, udpconn* out, uint32_t laddr, uint32_t lport);
// The socket with the least (laddr, lport) above the given one, each word
// compared signed; duplicates of a key are one row.
const udpconn* udp_getnextconn(Stack& st, udpconn* out, uint32_t laddr, uint32_t lport);
int udp_compare(const uint32_t a[2], const uint32_t b[2]);

}  // namespace netstack
