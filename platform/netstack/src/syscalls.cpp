// The system calls a proxy runs for its application: descriptors onto
// sockets, the applications' 16-byte socket addresses checked on the way in,
// select over 1024-bit sets, and the descriptor controls.

// The stack's headers first: some of their names are macros of the C library's.
#include "netstack/stack.h"

#include <algorithm>
#include <cstring>

namespace netstack {

namespace {

constexpr int kENOTTY = 25;
constexpr uint8_t UF_EXCLOSE = 0x01;
// Status bits F_SETFL keeps as given, beside non-blocking and asynchronous.
constexpr int kStatusKept = 0x4000 | 0x8000;

// An address given by the application: 16 bytes of the internet family.
int getsockaddr(const sockaddr* name, int namelen, sockaddr_in* out) {
  if (!name || namelen != static_cast<int>(sizeof(sockaddr_in))) return err::INVAL;
  std::memcpy(out, name, sizeof *out);
  out->sin_len = sizeof(sockaddr_in);
  if (out->sin_family != AF_INET) return err::AFNOSUPPORT;
  return 0;
}

// Hands an address back in the caller's room, as much as fits.
int putsockaddr(const sockaddr_in& sin, sockaddr* name, int* namelen) {
  if (!name || !namelen || *namelen < 0) return err::INVAL;
  int n = std::min(*namelen, static_cast<int>(sin.sin_len));
  std::memcpy(name, &sin, static_cast<size_t>(n));
  *namelen = n;
  return 0;
}

// A transfer cut short by a sleep that ended keeps what it moved.
int partial(int error, int moved) {
  return (moved > 0 && (error == err::INTR || error == err::WOULDBLOCK || error == err::RESTART)) ? 0 : error;
}

bool isset(const fd_set* s, int fd) { return (s->fds_bits[fd / 32] >> (fd % 32)) & 1u; }
void setbit(fd_set* s, int fd) { s->fds_bits[fd / 32] |= 1u << (fd % 32); }

}  // namespace

int Sockets::sockOf(proc* p, int fd, file** fpp, socket** sop) {
  file* fp = st_.kern.getfile(p, fd);
  if (!fp) return err::BADF;
  if (fp->f_type != DTYPE_SOCKET) return err::NOTSOCK;
  if (!fp->f_data) return err::BADF;
  if (fpp) *fpp = fp;
  *sop = fp->f_data;
  return 0;
}

int Sockets::sys_socket(proc* p, int domain, int type, int protocol, int* fd) {
  socket* so;
  if (int error = socreate(domain, &so, type, protocol, p)) return error;
  file* fp;
  if (int error = st_.kern.falloc(p, &fp, fd)) {
    soclose(so);
    return error;
  }
  fp->f_flag = FREAD | FWRITE;
  fp->f_type = DTYPE_SOCKET;
  fp->f_data = so;
  return 0;
}

int Sockets::sys_bind(proc* p, int fd, const sockaddr* name, int namelen) {
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  sockaddr_in sin;
  if (int error = getsockaddr(name, namelen, &sin)) return error;
  return sobind(so, &sin, p);
}

int Sockets::sys_listen(proc* p, int fd, int backlog) {
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  return solisten(so, backlog, p);
}

int Sockets::sys_accept(proc* p, int fd, sockaddr* name, int* namelen, int* newfd) {
  *newfd = -1;
  file* lfp;
  socket* head;
  if (int error = sockOf(p, fd, &lfp, &head)) return error;
  if (name && (!namelen || *namelen < 0)) return err::INVAL;
  int s = st_.splnet();
  if (!(head->so_options & SO_ACCEPTCONN)) {
    st_.splx(s);
    return err::INVAL;
  }
  if ((head->so_state & SS_NBIO) && !head->so_comp) {
    st_.splx(s);
    return err::WOULDBLOCK;
  }
  // Held across the sleep: a close of the descriptor meanwhile must not
  // free the listener under us.
  ++lfp->f_count;
  int error = 0;
  while (!head->so_comp && !head->so_error) {
    if (head->so_state & SS_CANTRCVMORE) {
      head->so_error = err::CONNABORTED;
      break;
    }
    if ((error = st_.kern.tsleep(&head->so_timeo, PSOCK | PCATCH, "accept", 0))) break;
    if (lfp->f_data != head) {
      error = err::BADF;
      break;
    }
  }
  socket* so = nullptr;
  if (!error && head->so_error) {
    error = head->so_error;
    head->so_error = 0;
  }
  if (!error) {
    so = head->so_comp;
    head->so_comp = so->so_list;
    so->so_list = nullptr;
    so->so_head = nullptr;
    --head->so_qlen;
  }
  file* fp = nullptr;
  int nfd = -1;
  if (so && (error = st_.kern.falloc(p, &fp, &nfd))) {
    // Out of descriptors: the connection goes back for a later accept.
    so->so_head = head;
    so->so_list = head->so_comp;
    head->so_comp = so;
    ++head->so_qlen;
    st_.kern.wakeup_one(&head->so_timeo);
    so = nullptr;
  }
  st_.splx(s);
  if (so) {
    fp->f_flag = FREAD | FWRITE;
    fp->f_type = DTYPE_SOCKET;
    fp->f_data = so;
    sockaddr_in sin{};
    // One reset while it waited is aborted here, and its descriptor closed.
    error = soaccept(so, &sin);
    if (!error && name) {
      sin.sin_len = sizeof sin;
      error = putsockaddr(sin, name, namelen);
    }
    if (error)
      st_.kern.fdclose(p, nfd);
    else
      *newfd = nfd;
  }
  st_.kern.fdrop(lfp, p);
  return error;
}

int Sockets::sys_connect(proc* p, int fd, const sockaddr* name, int namelen, uint32_t route) {
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  sockaddr_in sin;
  int error = getsockaddr(name, namelen, &sin);
  const bool datagram = !(so->so_proto->pr_flags & PR_CONNREQUIRED);
  if (error == err::AFNOSUPPORT && sin.sin_family == AF_UNSPEC && datagram) {
    // Connecting a datagram socket to no address dissolves its association.
    so->so_route = route;
    if (so->so_state & SS_ISCONNECTED) return sodisconnect(so);
    return 0;
  }
  if (error) return error;
  if ((so->so_state & SS_NBIO) && (so->so_state & SS_ISCONNECTING)) return err::ALREADY;
  so->so_route = route;
  error = soconnect(so, &sin, p);
  if (error) return error;
  if ((so->so_state & SS_NBIO) && (so->so_state & SS_ISCONNECTING)) return err::INPROGRESS;
  int s = st_.splnet();
  while ((so->so_state & SS_ISCONNECTING) && !so->so_error) {
    error = st_.kern.tsleep(&so->so_timeo, PSOCK | PCATCH, "connec", 0);
    if (error) break;
  }
  if (!error) {
    error = so->so_error;
    so->so_error = 0;
  }
  so->so_state &= ~SS_ISCONNECTING;
  st_.splx(s);
  return error;
}

int Sockets::sys_sendto(proc* p, int fd, const uint8_t* buf, int len, int flags, const sockaddr* to, int tolen,
                        uint32_t route, int* sent) {
  *sent = 0;
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  sockaddr_in sin;
  if (to)
    if (int error = getsockaddr(to, tolen, &sin)) return error;
  if (len < 0 || (len > 0 && !buf)) return err::INVAL;
  so->so_route = route;
  int error = sosend(so, to ? &sin : nullptr, buf, len, flags, p, sent);
  return partial(error, *sent);
}

int Sockets::sys_write(proc* p, int fd, const uint8_t* buf, int len, int* sent) {
  *sent = 0;
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  if (len < 0 || (len > 0 && !buf)) return err::INVAL;
  int error = sosend(so, nullptr, buf, len, 0, p, sent);
  return partial(error, *sent);
}

int Sockets::sys_recvfrom(proc* p, int fd, uint8_t* buf, int len, int flags, sockaddr* from, int* fromlen,
                          int* got) {
  *got = 0;
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  if (len < 0 || (len > 0 && !buf)) return err::INVAL;
  if (from && (!fromlen || *fromlen < 0)) return err::INVAL;
  sockaddr_in sin;
  int error = soreceive(so, &sin, buf, len, &flags, got);
  error = partial(error, *got);
  if (!error && from) {
    if (sin.sin_len)
      putsockaddr(sin, from, fromlen);
    else
      *fromlen = 0;
  }
  return error;
}

int Sockets::sys_read(proc* p, int fd, uint8_t* buf, int len, int* got) {
  *got = 0;
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  if (len < 0 || (len > 0 && !buf)) return err::INVAL;
  int flags = 0;
  return partial(soreceive(so, nullptr, buf, len, &flags, got), *got);
}

int Sockets::sys_shutdown(proc* p, int fd, int how) {
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  return soshutdown(so, how);
}

int Sockets::sys_setsockopt(proc* p, int fd, int level, int name, const void* val, int len) {
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  if (len < 0) return err::INVAL;
  return sosetopt(so, level, name, val, len);
}

int Sockets::sys_getsockopt(proc* p, int fd, int level, int name, void* val, int* len) {
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  if (!len || *len < 0) return err::INVAL;
  return sogetopt(so, level, name, val, len);
}

int Sockets::sys_getsockname(proc* p, int fd, sockaddr* name, int* namelen) {
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  if (!name || !namelen || *namelen < 0) return err::INVAL;
  if (!so->so_proto->pr_usrreqs->pru_sockaddr) return err::OPNOTSUPP;
  sockaddr_in sin{};
  int s = st_.splnet();
  int error = so->so_proto->pr_usrreqs->pru_sockaddr(st_, so, &sin);
  st_.splx(s);
  if (error) return error;
  sin.sin_len = sizeof sin;
  return putsockaddr(sin, name, namelen);
}

int Sockets::sys_getpeername(proc* p, int fd, sockaddr* name, int* namelen) {
  socket* so;
  if (int error = sockOf(p, fd, nullptr, &so)) return error;
  if (!name || !namelen || *namelen < 0) return err::INVAL;
  if (!(so->so_state & (SS_ISCONNECTED | SS_ISCONFIRMING))) return err::NOTCONN;
  if (!so->so_proto->pr_usrreqs->pru_peeraddr) return err::OPNOTSUPP;
  sockaddr_in sin{};
  int s = st_.splnet();
  int error = so->so_proto->pr_usrreqs->pru_peeraddr(st_, so, &sin);
  st_.splx(s);
  if (error) return error;
  sin.sin_len = sizeof sin;
  return putsockaddr(sin, name, namelen);
}

// One look at every descriptor of the sets; out gets the ready ones. A
// socket not ready notes the select on its buffer, so that its next wakeup
// wakes the selects.
int Sockets::selscan(proc* p, int nfds, fd_set* const sets[3], fd_set out[3], int* nready) {
  int n = 0;
  for (int which = 0; which < 3; ++which) {
    if (!sets[which]) continue;
    for (int fd = 0; fd < nfds; ++fd) {
      if (!isset(sets[which], fd)) continue;
      socket* so;
      if (int error = sockOf(p, fd, nullptr, &so)) return error == err::NOTSOCK ? err::BADF : error;
      bool ready;
      sockbuf* sb;
      if (which == 0) {
        ready = soreadable(so);
        sb = &so->so_rcv;
      } else if (which == 1) {
        ready = sowriteable(so);
        sb = &so->so_snd;
      } else {
        ready = (so->so_state & SS_RCVATMARK) != 0;
        sb = &so->so_rcv;
      }
      if (ready) {
        setbit(&out[which], fd);
        ++n;
      } else {
        sb->sb_flags |= SB_SEL;
        ++sb->sb_sel;
      }
    }
  }
  *nready = n;
  return 0;
}

int Sockets::sys_select(proc* p, int nfds, fd_set* in, fd_set* ou, fd_set* ex, const timeval* tv, int* nready) {
  *nready = 0;
  if (nfds < 0 || nfds > kFdSetSize) return err::INVAL;
  int timo = 0;
  bool poll = false;
  if (tv) {
    if (tv->tv_sec < 0 || tv->tv_sec > 100000000 || tv->tv_usec < 0 || tv->tv_usec >= 1000000) return err::INVAL;
    timo = Kern::tvtohz(tv->tv_sec, tv->tv_usec);
    poll = timo == 0;
  }
  fd_set* const sets[3] = {in, ou, ex};
  fd_set out[3];
  const uint32_t deadline = st_.kern.ticks + static_cast<uint32_t>(timo);
  int error = 0;
  int s = st_.splnet();
  for (;;) {
    std::memset(out, 0, sizeof out);
    if ((error = selscan(p, nfds, sets, out, nready)) || *nready || poll) break;
    int left = timo;
    if (tv) {
      left = static_cast<int>(deadline - st_.kern.ticks);
      if (left <= 0) break;
    }
    error = st_.kern.tsleep(&st_.kern.selwait, PSOCK | PCATCH, "select", left);
    if (error) break;
  }
  st_.splx(s);
  if (error == err::WOULDBLOCK) error = 0;
  if (error) {
    *nready = 0;
    return error;
  }
  // Back into the caller's sets: the words that cover nfds.
  const int words = (nfds + 31) / 32;
  for (int which = 0; which < 3; ++which)
    if (sets[which]) std::memcpy(sets[which]->fds_bits, out[which].fds_bits, sizeof(uint32_t) * words);
  return 0;
}

int Sockets::sys_fcntl(proc* p, int fd, int cmd, int arg, int* result) {
  *result = 0;
  file* fp;
  socket* so;
  if (int error = sockOf(p, fd, &fp, &so)) return error;
  switch (cmd) {
    case F_GETFD:
      if (p->p_fd && p->p_fd->fd_ofileflags) *result = (p->p_fd->fd_ofileflags[fd] & UF_EXCLOSE) ? FD_CLOEXEC : 0;
      return 0;
    case F_SETFD:
      if (p->p_fd && p->p_fd->fd_ofileflags) {
        uint8_t& fl = p->p_fd->fd_ofileflags[fd];
        fl = static_cast<uint8_t>((arg & FD_CLOEXEC) ? (fl | UF_EXCLOSE) : (fl & ~UF_EXCLOSE));
      }
      return 0;
    case F_GETFL:
      // The access mode is the file flags less one (read-write 2).
      *result = ((fp->f_flag & (FREAD | FWRITE)) - 1) | (fp->f_flag & kStatusKept) |
                ((fp->f_flag & FNONBLOCK) ? O_NONBLOCK : 0) | ((fp->f_flag & FASYNC) ? O_ASYNC : 0);
      return 0;
    case F_SETFL: {
      const int kept = arg & O_SETFL_KEEP;
      int on = (kept & (O_NONBLOCK | O_FNONBLOCK_BSD)) ? 1 : 0;
      int async = (kept & O_ASYNC) ? 1 : 0;
      fp->f_flag = (fp->f_flag & ~kStatusKept) | (kept & kStatusKept);
      sys_ioctl(p, fd, FIONBIO, &on);
      sys_ioctl(p, fd, FIOASYNC, &async);
      return 0;
    }
    default:
      return err::INVAL;
  }
}

int Sockets::sys_ioctl(proc* p, int fd, uint32_t cmd, void* data) {
  file* fp;
  socket* so;
  if (int error = sockOf(p, fd, &fp, &so)) return error;
  if (cmd != FIONBIO && cmd != FIOASYNC && cmd != FIONREAD) return kENOTTY;
  if (!data) return err::FAULT;
  int32_t v;
  switch (cmd) {
    case FIONBIO:
      std::memcpy(&v, data, sizeof v);
      if (v) {
        so->so_state |= SS_NBIO;
        fp->f_flag |= FNONBLOCK;
      } else {
        so->so_state &= ~SS_NBIO;
        fp->f_flag &= ~FNONBLOCK;
      }
      return 0;
    case FIOASYNC:
      std::memcpy(&v, data, sizeof v);
      if (v) {
        so->so_state |= SS_ASYNC;
        so->so_rcv.sb_flags |= SB_ASYNC;
        so->so_snd.sb_flags |= SB_ASYNC;
        fp->f_flag |= FASYNC;
      } else {
        so->so_state &= ~SS_ASYNC;
        so->so_rcv.sb_flags &= ~SB_ASYNC;
        so->so_snd.sb_flags &= ~SB_ASYNC;
        fp->f_flag &= ~FASYNC;
      }
      return 0;
    default:  // FIONREAD
      v = static_cast<int32_t>(so->so_rcv.sb_cc);
      std::memcpy(data, &v, sizeof v);
      return 0;
  }
}

int Sockets::sys_close(proc* p, int fd) {
  if (!st_.kern.getfile(p, fd)) return err::BADF;
  return st_.kern.fdclose(p, fd);
}

}  // namespace netstack
