// Sockets: creation and the user requests that reach the protocols, the
// connection state the protocols report, options and readiness.

// The stack's headers first: some of their names are macros of the C library's.
#include "netstack/stack.h"

#include <algorithm>
#include <cstring>

namespace netstack {

namespace {
constexpr int kEDOM = 33;
}  // namespace

uint32_t sin_addr_of(const sockaddr_in& s) {
  return (uint32_t{s.sin_addr[0]} << 24) | (uint32_t{s.sin_addr[1]} << 16) | (uint32_t{s.sin_addr[2]} << 8) |
         s.sin_addr[3];
}

uint16_t sin_port_of(const sockaddr_in& s) { return static_cast<uint16_t>((s.sin_port[0] << 8) | s.sin_port[1]); }

sockaddr_in make_sin(uint32_t addr, uint16_t port) {
  sockaddr_in s{};
  s.sin_len = sizeof(sockaddr_in);
  s.sin_family = AF_INET;
  s.sin_port[0] = static_cast<uint8_t>(port >> 8);
  s.sin_port[1] = static_cast<uint8_t>(port);
  for (int i = 0; i < 4; ++i) s.sin_addr[i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
  return s;
}

// The new socket goes to the head of the list of all sockets, which teardown walks. It starts
// without SS_NOFDREF, so sofree ignores it until that flag is set.
socket* Sockets::soalloc(const protosw* prp, uint32_t uid) {
  auto* so = static_cast<socket*>(st_.host.zalloc(sizeof(socket)));
  if (!so) return nullptr;
  std::memset(so, 0, sizeof *so);
  so->so_type = prp->pr_type;
  so->so_proto = prp;
  so->so_uid = uid;
  so->so_allnext = allsockets;
  if (allsockets) allsockets->so_allprev = so;
  allsockets = so;
  ++nsockets;
  return so;
}

int Sockets::socreate(int dom, socket** out, int type, int proto, proc* p) {
  *out = nullptr;
  if (!pffinddomain(dom)) return err::AFNOSUPPORT;
  const protosw* prp = proto ? pffindproto(dom, proto, type) : pffindtype(dom, type);
  if (!prp || !prp->pr_usrreqs || !prp->pr_usrreqs->pru_attach) {
    return proto ? err::PROTONOSUPPORT : err::SOCKTNOSUPPORT;
  }
  if (prp->pr_type != type) return err::PROTOTYPE;
  // Without credentials the socket belongs to uid 0. The uid also decides which probe replies a
  // raw socket gets.
  socket* so = soalloc(prp, (p && p->p_cred && p->p_cred->pc_ucred) ? p->p_cred->pc_ucred->cr_uid : 0);
  if (!so) return err::NOBUFS;
  int s = st_.splnet();
  int error = prp->pr_usrreqs->pru_attach(st_, so, proto, p);
  st_.splx(s);
  if (error) {
    // No descriptor refers to the socket yet, and sofree releases nothing without this flag.
    so->so_state |= SS_NOFDREF;
    sofree(so);
    return error;
  }
  *out = so;
  return 0;
}

int Sockets::sobind(socket* so, const sockaddr_in* nam, proc* p) {
  int s = st_.splnet();
  int error = so->so_proto->pr_usrreqs->pru_bind ? so->so_proto->pr_usrreqs->pru_bind(st_, so, nam, p) : err::OPNOTSUPP;
  st_.splx(s);
  return error;
}

int Sockets::solisten(socket* so, int backlog, proc* p) {
  int s = st_.splnet();
  int error = so->so_proto->pr_usrreqs->pru_listen ? so->so_proto->pr_usrreqs->pru_listen(st_, so, p) : err::OPNOTSUPP;
  if (error) {
    st_.splx(s);
    return error;
  }
  if (!so->so_comp && !so->so_incomp) so->so_options |= SO_ACCEPTCONN;
  // A negative or too large backlog becomes SOMAXCONN; 0 is kept, and sonewconn still admits one
  // connection then.
  if (backlog < 0 || backlog > SOMAXCONN) backlog = SOMAXCONN;
  so->so_qlimit = static_cast<int16_t>(backlog);
  st_.splx(s);
  return 0;
}

int Sockets::soconnect(socket* so, const sockaddr_in* nam, proc* p) {
  if (so->so_options & SO_ACCEPTCONN) return err::OPNOTSUPP;
  int s = st_.splnet();
  int error;
  // A datagram socket may connect again: the old association goes first.
  if ((so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)) &&
      ((so->so_proto->pr_flags & PR_CONNREQUIRED) || sodisconnect(so))) {
    // Also reached when sodisconnect fails, as it does for a socket that is still connecting.
    error = err::ISCONN;
  } else {
    so->so_error = 0;
    error = so->so_proto->pr_usrreqs->pru_connect ? so->so_proto->pr_usrreqs->pru_connect(st_, so, nam, p)
                                                   : err::OPNOTSUPP;
  }
  st_.splx(s);
  return error;
}

int Sockets::sodisconnect(socket* so) {
  int s = st_.splnet();
  int error;
  if (!(so->so_state & SS_ISCONNECTED))
    error = err::NOTCONN;
  else if (so->so_state & SS_ISDISCONNECTING)
    error = err::ALREADY;
  else
    error = so->so_proto->pr_usrreqs->pru_disconnect ? so->so_proto->pr_usrreqs->pru_disconnect(st_, so)
                                                      : err::OPNOTSUPP;
  st_.splx(s);
  return error;
}

namespace {
// Takes so off its listening socket's queue of incomplete (or complete) connections.
bool unqueue(socket** head, socket* so) {
  // pp points at the link that leads to the current socket, so the queue's head needs no special
  // case. so_list is cleared below because the socket may join another queue next.
  for (socket** pp = head; *pp; pp = &(*pp)->so_list)
    if (*pp == so) {
      *pp = so->so_list;
      so->so_list = nullptr;
      return true;
    }
  return false;
}
}  // namespace

// Frees the socket once both its pcb and its descriptor are gone. Until then the call does
// nothing, so whichever side lets go last can make it. An incomplete connection is taken off its
// listener's queue, while a completed one stays there for accept or for the listener's soclose.
void Sockets::sofree(socket* so) {
  if (so->so_pcb || !(so->so_state & SS_NOFDREF)) return;
  if (socket* head = so->so_head) {
    if (unqueue(&head->so_incomp, so)) {
      --head->so_incqlen;
    } else {
      // A completed connection waiting for accept stays with its listener.
      return;
    }
    so->so_head = nullptr;
  }
  sbrelease(&so->so_snd);
  sorflush(so);
  if (so->so_allprev)
    so->so_allprev->so_allnext = so->so_allnext;
  else
    allsockets = so->so_allnext;
  if (so->so_allnext) so->so_allnext->so_allprev = so->so_allprev;
  --nsockets;
  st_.host.zfree(so);
}

int Sockets::soclose(socket* so) {
  int s = st_.splnet();
  int error = 0;
  if (so->so_options & SO_ACCEPTCONN) {
    for (socket *sp = so->so_incomp, *next; sp; sp = next) {
      // The link is read first because soabort may free sp.
      next = sp->so_list;
      soabort(sp);
    }
    for (socket *sp = so->so_comp, *next; sp; sp = next) {
      next = sp->so_list;
      // Off the queue first: sofree leaves queued connections alone.
      so->so_comp = next;
      --so->so_qlen;
      sp->so_list = nullptr;
      sp->so_head = nullptr;
      // One the protocol already dropped waits only for us.
      if (sp->so_pcb)
        soabort(sp);
      else
        sofree(sp);
    }
  }
  if (so->so_pcb) {
    if (so->so_state & SS_ISCONNECTED) {
      if (!(so->so_state & SS_ISDISCONNECTING)) error = sodisconnect(so);
      // Lingering lasts until SS_ISCONNECTED is cleared, the time runs out or a signal arrives;
      // soisdisconnected clears the flag and wakes this sleep. A nonblocking socket whose
      // disconnect is under way skips the wait.
      if (!error && (so->so_options & SO_LINGER) &&
          !((so->so_state & SS_ISDISCONNECTING) && (so->so_state & SS_NBIO))) {
        while (so->so_state & SS_ISCONNECTED) {
          error = st_.kern.tsleep(&so->so_timeo, PSOCK | PCATCH, "soclos", so->so_linger * hz);
          if (error) break;
        }
      }
    }
    // The pcb is tested again because the disconnect may already have removed it. If both steps
    // fail, the earlier error is returned.
    if (so->so_pcb && so->so_proto->pr_usrreqs->pru_detach) {
      int error2 = so->so_proto->pr_usrreqs->pru_detach(st_, so);
      if (!error) error = error2;
    }
  }
  if (so->so_state & SS_NOFDREF) st_.host.panic("soclose: NOFDREF");
  so->so_state |= SS_NOFDREF;
  sofree(so);
  st_.splx(s);
  return error;
}

// The protocol drops the connection and frees the socket.
int Sockets::soabort(socket* so) {
  return so->so_proto->pr_usrreqs->pru_abort ? so->so_proto->pr_usrreqs->pru_abort(st_, so) : 0;
}

int Sockets::soshutdown(socket* so, int how) {
  if (how < SHUT_RD || how > SHUT_RDWR) return err::INVAL;
  // The values 0, 1 and 2 become 1, 2 and 3, so reading and writing each have a bit and SHUT_RDWR
  // has both.
  ++how;  // FREAD, FWRITE or both
  if (how & FREAD) sorflush(so);
  if (how & FWRITE) {
    int s = st_.splnet();
    int error = so->so_proto->pr_usrreqs->pru_shutdown ? so->so_proto->pr_usrreqs->pru_shutdown(st_, so) : 0;
    st_.splx(s);
    return error;
  }
  return 0;
}

// Input ends: what is queued goes and the buffer keeps no room, so that
// nothing queues behind the end.
void Sockets::sorflush(socket* so) {
  sockbuf* sb = &so->so_rcv;
  sb->sb_flags |= SB_NOINTR;
  int s = st_.splimp();
  socantrcvmore(so);
  sbrelease(sb);
  sb->sb_flags &= ~SB_NOINTR;
  st_.splx(s);
}

void Sockets::teardown() {
  // Descriptors of the closed sockets must not reach them any more.
  for (file* fp = st_.kern.filehead; fp; fp = fp->f_list)
    if (fp->f_type == DTYPE_SOCKET) fp->f_data = nullptr;
  // Sockets are freed in list order, not listener by listener, so the queue links are cut first.
  // Otherwise sofree would leave completed connections in place and the loop below would not end.
  for (socket* so = allsockets; so; so = so->so_allnext) {
    so->so_head = so->so_incomp = so->so_comp = so->so_list = nullptr;
    so->so_options &= ~(SO_LINGER | SO_ACCEPTCONN);
    // Held so that the protocol's detach leaves the freeing to us.
    so->so_state &= ~SS_NOFDREF;
  }
  while (socket* so = allsockets) {
    if (so->so_pcb && so->so_proto->pr_usrreqs->pru_detach) so->so_proto->pr_usrreqs->pru_detach(st_, so);
    // sofree does nothing while a pcb is set, and each pass must take one socket off the list.
    so->so_pcb = nullptr;
    so->so_state |= SS_NOFDREF;
    sofree(so);
  }
}

// ---- connection state -----------------------------------------------------------------

socket* Sockets::sonewconn(socket* head, int connstatus) {
  // Both queues together may reach one and a half times the backlog, plus one: with a limit of 5,
  // 15 / 2 gives 7, so an eighth connection is admitted and a ninth refused.
  if (head->so_qlen + head->so_incqlen > 3 * head->so_qlimit / 2) return nullptr;
  socket* so = soalloc(head->so_proto, head->so_uid);
  if (!so) return nullptr;
  so->so_options = static_cast<int16_t>(head->so_options & ~SO_ACCEPTCONN);
  so->so_linger = head->so_linger;
  so->so_timeo = head->so_timeo;
  so->so_route = head->so_route;
  // Not yet without a descriptor: an attach that fails after making its pcb
  // detaches it, and that must not free the socket under us.
  if (soreserve(so, head->so_snd.sb_hiwat, head->so_rcv.sb_hiwat) ||
      so->so_proto->pr_usrreqs->pru_attach(st_, so, so->so_proto->pr_protocol, nullptr)) {
    // sofree would refuse a socket that still has a pcb, so the pointer is cleared first.
    so->so_pcb = nullptr;
    so->so_state = SS_NOFDREF;
    sofree(so);
    return nullptr;
  }
  // No descriptor yet; and blocking, whatever the listener is: the
  // accepting application sets its own mode.
  so->so_state = SS_NOFDREF;
  // soreserve has filled in default low-water marks, so the listener's own are copied after it.
  so->so_rcv.sb_lowat = head->so_rcv.sb_lowat;
  so->so_snd.sb_lowat = head->so_snd.sb_lowat;
  so->so_rcv.sb_timeo = head->so_rcv.sb_timeo;
  so->so_snd.sb_timeo = head->so_snd.sb_timeo;
  so->so_head = head;
  // Without a status the socket waits among the incomplete ones until soisconnected moves it; with
  // one it can be accepted at once, so sleepers in accept are woken. Appending at the tail keeps
  // the order of arrival.
  socket** tail = connstatus ? &head->so_comp : &head->so_incomp;
  while (*tail) tail = &(*tail)->so_list;
  *tail = so;
  if (connstatus) {
    ++head->so_qlen;
    so->so_state = static_cast<int16_t>(so->so_state | connstatus);
    sorwakeup(head);
    st_.kern.wakeup(&head->so_timeo);
  } else {
    ++head->so_incqlen;
  }
  return so;
}

int Sockets::soaccept(socket* so, sockaddr_in* nam) {
  // A socket waiting for accept has no descriptor. The flag is cleared even when an error is
  // returned below, so from here on the caller has to close the socket.
  if (!(so->so_state & SS_NOFDREF)) st_.host.panic("soaccept: !NOFDREF");
  so->so_state &= ~SS_NOFDREF;
  int s = st_.splnet();
  const pr_usrreqs* pru = so->so_proto->pr_usrreqs;
  // Dropped by its protocol while it waited on the queue: nothing to hand out.
  int error = !so->so_pcb ? err::CONNABORTED
              : pru->pru_accept ? pru->pru_accept(st_, so, nam)
              : pru->pru_peeraddr ? pru->pru_peeraddr(st_, so, nam)
                                  : err::OPNOTSUPP;
  st_.splx(s);
  return error;
}

void Sockets::soisconnecting(socket* so) {
  so->so_state &= ~(SS_ISCONNECTED | SS_ISDISCONNECTING);
  so->so_state |= SS_ISCONNECTING;
}

void Sockets::soisconnected(socket* so) {
  so->so_state &= ~(SS_ISCONNECTING | SS_ISDISCONNECTING | SS_ISCONFIRMING);
  so->so_state |= SS_ISCONNECTED;
  socket* head = so->so_head;
  // A connection its listener was waiting for moves from the incomplete to the completed queue,
  // and one accept sleeper is woken. Otherwise the socket has no listener or is not on the
  // incomplete queue, and its own sleepers are woken.
  if (head && unqueue(&head->so_incomp, so)) {
    --head->so_incqlen;
    socket** tail = &head->so_comp;
    while (*tail) tail = &(*tail)->so_list;
    *tail = so;
    ++head->so_qlen;
    sorwakeup(head);
    st_.kern.wakeup_one(&head->so_timeo);
  } else {
    st_.kern.wakeup(&so->so_timeo);
    sorwakeup(so);
    sowwakeup(so);
  }
}

void Sockets::soisdisconnecting(socket* so) {
  so->so_state &= ~SS_ISCONNECTING;
  // SS_ISCONNECTED stays as it is, which keeps a lingering soclose in its loop until
  // soisdisconnected clears it.
  so->so_state |= SS_ISDISCONNECTING | SS_CANTRCVMORE | SS_CANTSENDMORE;
  st_.kern.wakeup(&so->so_timeo);
  sowwakeup(so);
  sorwakeup(so);
}

void Sockets::soisdisconnected(socket* so) {
  so->so_state &= ~(SS_ISCONNECTING | SS_ISCONNECTED | SS_ISDISCONNECTING);
  so->so_state |= SS_CANTRCVMORE | SS_CANTSENDMORE;
  st_.kern.wakeup(&so->so_timeo);
  sowwakeup(so);
  sorwakeup(so);
}

void Sockets::socantsendmore(socket* so) {
  so->so_state |= SS_CANTSENDMORE;
  sowwakeup(so);
}

void Sockets::socantrcvmore(socket* so) {
  so->so_state |= SS_CANTRCVMORE;
  sorwakeup(so);
}

// End of input, a completed connection and a pending error count as readable too, since the caller
// need not wait to learn of them. A negative low-water mark is raised to 0 first, as the unsigned
// compare would make it huge.
bool Sockets::soreadable(const socket* so) const {
  return so->so_rcv.sb_cc >= static_cast<uint32_t>(std::max<int32_t>(so->so_rcv.sb_lowat, 0)) ||
         (so->so_state & SS_CANTRCVMORE) || so->so_comp || so->so_error;
}

// Room alone is not enough for a protocol that needs a connection: the socket must be connected as
// well. A closed send side or a pending error counts as writeable whatever the room, so that a
// waiting writer learns of it.
bool Sockets::sowriteable(const socket* so) const {
  return (sbspace(&so->so_snd) >= so->so_snd.sb_lowat &&
          ((so->so_state & SS_ISCONNECTED) || !(so->so_proto->pr_flags & PR_CONNREQUIRED))) ||
         (so->so_state & SS_CANTSENDMORE) || so->so_error;
}

// ---- options --------------------------------------------------------------------------

namespace {
// The value of a flag option's name is its bit in so_options, so sosetopt can set or clear it
// directly. SO_LINGER is not listed because it carries a time as well. SO_ACCEPTCONN is left out
// so that it can be read through sogetopt but set by solisten alone.
bool isFlagOption(int name) {
  switch (name) {
    case SO_DEBUG:
    case SO_KEEPALIVE:
    case SO_DONTROUTE:
    case SO_REUSEADDR:
    case SO_REUSEPORT:
    case SO_BROADCAST:
    case SO_OOBINLINE:
      return true;
    default:
      return false;
  }
}

int readInt(const void* val, int len, int32_t* out) {
  // A short value is refused before the pointer is looked at. A longer one is accepted, and its
  // first four bytes are used.
  if (len < static_cast<int>(sizeof(int32_t))) return err::INVAL;
  if (!val) return err::FAULT;
  std::memcpy(out, val, sizeof *out);
  return 0;
}

// Copies what fits of an option's value and says how much.
void writeOut(void* val, int* len, const void* src, int size) {
  // A short buffer gets a truncated value, not an error: an int asked for with room for 2 bytes
  // yields its first 2 and a length of 2.
  int n = std::min(*len, size);
  if (n > 0) std::memcpy(val, src, static_cast<size_t>(n));
  *len = std::max(n, 0);
}
}  // namespace

int Sockets::sosetopt(socket* so, int level, int name, const void* val, int len) {
  if (len < 0) return err::INVAL;
  if (level != SOL_SOCKET) {
    if (!so->so_proto || !so->so_proto->pr_ctloutput) return err::NOPROTOOPT;
    int l = len;
    return so->so_proto->pr_ctloutput(st_, so, PRCO_SETOPT, level, name, const_cast<void*>(val), &l);
  }
  int32_t v = 0;
  int error;
  if (isFlagOption(name)) {
    if ((error = readInt(val, len, &v))) return error;
    if (v)
      so->so_options = static_cast<int16_t>(so->so_options | name);
    else
      so->so_options = static_cast<int16_t>(so->so_options & ~name);
    return 0;
  }
  switch (name) {
    case SO_LINGER: {
      if (len < static_cast<int>(sizeof(linger))) return err::INVAL;
      if (!val) return err::FAULT;
      linger l;
      std::memcpy(&l, val, sizeof l);
      // so_linger has 16 bits, so a time of 40000 is held as 32767 and a negative one as 0.
      so->so_linger = static_cast<int16_t>(std::clamp<int32_t>(l.l_linger, 0, INT16_MAX));
      if (l.l_onoff)
        so->so_options = static_cast<int16_t>(so->so_options | SO_LINGER);
      else
        so->so_options = static_cast<int16_t>(so->so_options & ~SO_LINGER);
      return 0;
    }
    case SO_SNDBUF:
    case SO_RCVBUF:
    case SO_SNDLOWAT:
    case SO_RCVLOWAT: {
      if ((error = readInt(val, len, &v))) return error;
      if (v < 1) return err::INVAL;
      sockbuf* sb = (name == SO_SNDBUF || name == SO_SNDLOWAT) ? &so->so_snd : &so->so_rcv;
      // sbreserve refuses a size above sb_max and pulls the low-water mark down to a smaller size.
      // A mark set directly is capped at the current size in the same way.
      if (name == SO_SNDBUF || name == SO_RCVBUF)
        return sbreserve(sb, static_cast<uint32_t>(v)) ? 0 : err::NOBUFS;
      sb->sb_lowat = std::min<int32_t>(v, static_cast<int32_t>(sb->sb_hiwat));
      return 0;
    }
    case SO_SNDTIMEO:
    case SO_RCVTIMEO: {
      if (len < static_cast<int>(sizeof(timeval))) return err::INVAL;
      if (!val) return err::FAULT;
      timeval tv;
      std::memcpy(&tv, val, sizeof tv);
      if (tv.tv_sec < 0 || tv.tv_usec < 0 || tv.tv_usec >= 1000000) return kEDOM;
      int ticks = Kern::tvtohz(tv.tv_sec, tv.tv_usec);
      (name == SO_SNDTIMEO ? so->so_snd : so->so_rcv).sb_timeo = ticks;
      return 0;
    }
    default:
      return err::NOPROTOOPT;
  }
}

int Sockets::sogetopt(socket* so, int level, int name, void* val, int* len) {
  if (!len || *len < 0) return err::INVAL;
  if (level != SOL_SOCKET) {
    if (!so->so_proto || !so->so_proto->pr_ctloutput) return err::NOPROTOOPT;
    return so->so_proto->pr_ctloutput(st_, so, PRCO_GETOPT, level, name, val, len);
  }
  if (!val && *len > 0) return err::FAULT;
  int32_t v;
  if (isFlagOption(name) || name == SO_ACCEPTCONN) {
    // A set flag reads back as its bit value, which need not be 1.
    v = so->so_options & name;
    writeOut(val, len, &v, sizeof v);
    return 0;
  }
  switch (name) {
    case SO_LINGER: {
      linger l{so->so_options & SO_LINGER, so->so_linger};
      writeOut(val, len, &l, sizeof l);
      return 0;
    }
    case SO_TYPE:
      v = so->so_type;
      break;
    case SO_ERROR:
      v = so->so_error;
      // Reading the error clears it, so a failure is reported once.
      so->so_error = 0;
      break;
    case SO_SNDBUF:
      v = static_cast<int32_t>(so->so_snd.sb_hiwat);
      break;
    case SO_RCVBUF:
      v = static_cast<int32_t>(so->so_rcv.sb_hiwat);
      break;
    case SO_SNDLOWAT:
      v = so->so_snd.sb_lowat;
      break;
    case SO_RCVLOWAT:
      v = so->so_rcv.sb_lowat;
      break;
    case SO_SNDTIMEO:
    case SO_RCVTIMEO: {
      int t = (name == SO_SNDTIMEO ? so->so_snd : so->so_rcv).sb_timeo;
      timeval tv{t / hz, (t % hz) * tick_bsd * 1000};
      writeOut(val, len, &tv, sizeof tv);
      return 0;
    }
    default:
      return err::NOPROTOOPT;
  }
  writeOut(val, len, &v, sizeof v);
  return 0;
}

}  // namespace netstack
