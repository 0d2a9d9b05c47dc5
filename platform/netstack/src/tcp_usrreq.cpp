// TCP's user requests and socket options, and its protocol switch entry.
#include <algorithm>
#include <cstring>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

namespace {

inpcb* sotoinpcb(socket* so) { return static_cast<inpcb*>(so->so_pcb); }

// The connection behind a socket, or null (it was closed under the socket).
tcpcb* tcpOf(socket* so) {
  inpcb* inp = sotoinpcb(so);
  return inp ? intotcpcb(inp) : nullptr;
}

int tcp_attach(Stack& st, socket* so, int, proc* p) {
  if (so->so_pcb) return err::ISCONN;
  if (!so->so_snd.sb_hiwat || !so->so_rcv.sb_hiwat) {
    if (int error = st.so.soreserve(so, tcp_sendspace, tcp_recvspace)) return error;
  }
  if (int error = st.in.in_pcballoc(so, &st.tcp.tcbinfo, p)) return error;
  inpcb* inp = sotoinpcb(so);
  if (!st.tcp.tcp_newtcpcb(inp)) {
    // The socket is still referenced: detach leaves it to its creator.
    st.in.in_pcbdetach(inp);
    return err::NOBUFS;
  }
  return 0;
}

int tcp_detach(Stack& st, socket* so) {
  tcpcb* tp = tcpOf(so);
  if (!tp) return err::INVAL;
  st.tcp.tcp_disconnect(tp);
  return 0;
}

int tcp_bind(Stack& st, socket* so, const sockaddr_in* nam, proc* p) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  // A stream has one peer: no group address.
  if (nam && nam->sin_family == AF_INET && IN_MULTICAST(sin_addr_of(*nam))) return err::AFNOSUPPORT;
  return st.in.in_pcbbind(inp, nam, p);
}

int tcp_listen(Stack& st, socket* so, proc* p) {
  tcpcb* tp = tcpOf(so);
  if (!tp) return err::INVAL;
  if (tp->t_state != TCPS_CLOSED && tp->t_state != TCPS_LISTEN) return err::INVAL;
  if (!tp->t_inpcb->inp_lport) {
    if (int error = st.in.in_pcbbind(tp->t_inpcb, nullptr, p)) return error;
  }
  tp->t_state = TCPS_LISTEN;
  return 0;
}

// The connect's ends: the source is the layer below's choice toward the
// socket's route word when it has one (the next hop it names), else toward
// the peer; an address the socket was bound to stays its own.
int tcp_connect(Stack& st, socket* so, const sockaddr_in* nam, proc* p) {
  if (!tcpOf(so)) return err::INVAL;
  if (nam->sin_family != AF_INET) return err::AFNOSUPPORT;
  uint32_t faddr = sin_addr_of(*nam);
  uint16_t fport = sin_port_of(*nam);
  if (!fport) return err::ADDRNOTAVAIL;
  if (faddr == INADDR_ANY && st.in.in_ifaddrhead) faddr = st.in.in_ifaddrhead->ia_addr;
  if (faddr == INADDR_ANY || IN_MULTICAST(faddr) || faddr == INADDR_BROADCAST) return err::ADDRNOTAVAIL;
  // The look-up may wait for the layer below, and others run meanwhile:
  // the connection is read afresh after it.
  uint32_t src = st.host.lookupSrc(so->so_route ? so->so_route : faddr);
  if (!src) return err::NETUNREACH;
  tcpcb* tp = tcpOf(so);
  if (!tp) return err::CONNABORTED;
  if (tp->t_state != TCPS_CLOSED) return err::ISCONN;
  inpcb* inp = tp->t_inpcb;
  uint32_t laddr = inp->inp_laddr != INADDR_ANY ? inp->inp_laddr : src;
  if (inp->inp_lport &&
      st.in.in_pcblookup_hash(&st.tcp.tcbinfo, faddr, fport, laddr, inp->inp_lport, false))
    return err::ADDRINUSE;
  if (!inp->inp_lport) {
    if (int error = st.in.in_pcbbind(inp, nullptr, p)) return error;
    if (st.in.in_pcblookup_hash(&st.tcp.tcbinfo, faddr, fport, laddr, inp->inp_lport, false))
      return err::ADDRINUSE;
  }
  inp->inp_laddr = laddr;
  inp->inp_faddr = faddr;
  inp->inp_fport = fport;
  st.in.in_pcbrehash(inp);

  Tcp& t = st.tcp;
  ++t.tcpstat_.tcps_connattempt;
  ++t.tcpstat_.tcps_activeopens;
  tp->t_state = TCPS_SYN_SENT;
  st.kern.callout_reset(&tp->t_keep, t.tcp_keepinit, Tcp::tcp_timer_keep, tp);
  tp->iss = t.tcp_newiss();
  tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->snd_recover = tp->iss;
  tp->t_rcvtime = st.kern.ticks;
  st.so.soisconnecting(so);
  return t.tcp_output(tp);
}

int tcp_disconnect_req(Stack& st, socket* so) {
  tcpcb* tp = tcpOf(so);
  if (!tp) return err::INVAL;
  st.tcp.tcp_disconnect(tp);
  return 0;
}

int tcp_accept(Stack&, socket* so, sockaddr_in* nam) {
  inpcb* inp = sotoinpcb(so);
  // The connection was reset before it was accepted.
  if (!inp) return err::CONNABORTED;
  *nam = make_sin(inp->inp_faddr, inp->inp_fport);
  return 0;
}

int tcp_shutdown(Stack& st, socket* so) {
  tcpcb* tp = tcpOf(so);
  if (!tp) return err::INVAL;
  st.so.socantsendmore(so);
  if ((tp = st.tcp.tcp_usrclosed(tp))) return st.tcp.tcp_output(tp);
  return 0;
}

// The user took data: the window may be worth an update.
int tcp_rcvd(Stack& st, socket* so, int) {
  tcpcb* tp = tcpOf(so);
  if (!tp) return err::INVAL;
  st.tcp.tcp_output(tp);
  return 0;
}

int tcp_send(Stack& st, socket* so, int flags, mbuf* m, const sockaddr_in*, mbuf* control, proc*) {
  tcpcb* tp = tcpOf(so);
  bool hasControl = control && Mbufs::m_length(control) > 0;
  st.mb.m_freem(control);
  int error = 0;
  if (!tp)
    error = err::INVAL;
  else if (hasControl)
    error = err::INVAL;  // a stream carries no control data
  else if (flags & MSG_OOB)
    error = err::OPNOTSUPP;  // no urgent data
  if (error) {
    st.mb.m_freem(m);
    return error;
  }
  st.so.sbappend(&so->so_snd, m);
  return st.tcp.tcp_output(tp);
}

int tcp_abort(Stack& st, socket* so) {
  tcpcb* tp = tcpOf(so);
  if (!tp) return err::INVAL;
  st.tcp.tcp_drop(tp, err::CONNABORTED);
  return 0;
}

int tcp_sockaddr(Stack&, socket* so, sockaddr_in* out) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::CONNRESET;
  *out = make_sin(inp->inp_laddr, inp->inp_lport);
  return 0;
}

int tcp_peeraddr(Stack&, socket* so, sockaddr_in* out) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::CONNRESET;
  *out = make_sin(inp->inp_faddr, inp->inp_fport);
  return 0;
}

// TCP_NODELAY and TCP_MAXSEG (ints); the IP level as for the other protocols.
int tcp_ctloutput(Stack& st, socket* so, int dir, int level, int name, void* val, int* len) {
  tcpcb* tp = tcpOf(so);
  if (!tp) return err::CONNRESET;
  if (level != IPPROTO_TCP) return st.in.ip_ctloutput(so, dir, level, name, val, len);
  if (name != TCP_NODELAY && name != TCP_MAXSEG) return err::NOPROTOOPT;
  if (dir == PRCO_SETOPT) {
    if (*len < static_cast<int>(sizeof(int32_t))) return err::INVAL;
    if (!val) return err::FAULT;
    int32_t v;
    std::memcpy(&v, val, sizeof v);
    if (name == TCP_NODELAY) {
      if (v)
        tp->t_flags |= TF_NODELAY;
      else
        tp->t_flags &= ~TF_NODELAY;
      return 0;
    }
    // A cap that holds whenever it is set, before the connect too; the
    // path's own size still bounds the segments.
    if (v <= 0 || v > TCP_MAXWIN - kTcpIpLen) return err::INVAL;
    tp->t_usermss = static_cast<uint16_t>(v);
    return 0;
  }
  int32_t v = name == TCP_NODELAY ? (tp->t_flags & TF_NODELAY ? 1 : 0)
              : tp->t_usermss     ? std::min<int>(tp->t_maxseg, tp->t_usermss)
                                  : tp->t_maxseg;
  int n = *len < static_cast<int>(sizeof v) ? (*len > 0 ? *len : 0) : static_cast<int>(sizeof v);
  if (n > 0 && !val) return err::FAULT;
  if (n > 0) std::memcpy(val, &v, static_cast<size_t>(n));
  *len = n;
  return 0;
}

void tcp_input_pr(Stack& st, mbuf* m, int hlen) { st.tcp.tcp_input(m, hlen); }
void tcp_init_pr(Stack& st) { st.tcp.init(); }

const pr_usrreqs tcp_usrreqs = {tcp_attach, tcp_detach,   tcp_bind,     tcp_connect, tcp_disconnect_req,
                                tcp_listen, tcp_accept,   tcp_shutdown, tcp_rcvd,    tcp_send,
                                tcp_abort,  tcp_sockaddr, tcp_peeraddr};

}  // namespace

void Tcp::protosw(netstack::protosw* sw) {
  *sw = netstack::protosw{};
  sw->pr_type = SOCK_STREAM;
  sw->pr_protocol = IPPROTO_TCP;
  sw->pr_flags = PR_CONNREQUIRED | PR_WANTRCVD;
  sw->pr_input = tcp_input_pr;
  sw->pr_ctloutput = tcp_ctloutput;
  sw->pr_init = tcp_init_pr;
  sw->pr_usrreqs = &tcp_usrreqs;
}

// The user will send no more. Before the handshake the connection just
// ends; a SYN_RECEIVED one owes its FIN until its SYN is acknowledged;
// otherwise the FIN is queued behind the data by the state it moves to.
tcpcb* Tcp::tcp_usrclosed(tcpcb* tp) {
  switch (tp->t_state) {
    case TCPS_CLOSED:
    case TCPS_LISTEN:
    case TCPS_SYN_SENT:
      return tcp_close(tp);
    case TCPS_SYN_RECEIVED:
      tp->t_flags |= TF_NEEDFIN;
      break;
    case TCPS_ESTABLISHED:
      tp->t_state = TCPS_FIN_WAIT_1;
      break;
    case TCPS_CLOSE_WAIT:
      tp->t_state = TCPS_LAST_ACK;
      break;
    default:
      break;
  }
  if (tp->t_state >= TCPS_FIN_WAIT_2) {
    socket* so = tp->t_inpcb->inp_socket;
    if (so) st_.so.soisdisconnected(so);
    // A peer that never sends its FIN must not keep the connection for good.
    if (tp->t_state == TCPS_FIN_WAIT_2 && !Kern::callout_pending(&tp->t_2msl))
      st_.kern.callout_reset(&tp->t_2msl, TCPTV_KEEPCNT * tcp_keepintvl, tcp_timer_2msl, tp);
  }
  return tp;
}

// The output this starts may free tp: the caller must not use it after.
tcpcb* Tcp::tcp_disconnect(tcpcb* tp) {
  socket* so = tp->t_inpcb->inp_socket;
  if (tp->t_state < TCPS_ESTABLISHED) return tcp_close(tp);
  if (so && (so->so_options & SO_LINGER) && so->so_linger == 0) return tcp_drop(tp, 0);
  if (so) {
    st_.so.soisdisconnecting(so);
    st_.so.sbflush(&so->so_rcv);
  }
  if ((tp = tcp_usrclosed(tp))) tcp_output(tp);
  return nullptr;
}

}  // namespace netstack
