// Moving data through a socket: sosend builds mbuf chains for the protocol,
// soreceive takes records and bytes out of the receive buffer.

// The stack's headers first: some of their names are macros of the C library's.
#include "netstack/stack.h"

#include <algorithm>
#include <cstring>

namespace netstack {

namespace {

bool nonBlocking(const socket* so, int flags) { return (so->so_state & SS_NBIO) || (flags & MSG_DONTWAIT); }

}  // namespace

int Sockets::sosend(socket* so, const sockaddr_in* to, const uint8_t* buf, int len, int flags, proc* p,
                    int* done) {
  *done = 0;
  if (len < 0) return err::INVAL;
  const protosw* pr = so->so_proto;
  const bool atomic = (pr->pr_flags & PR_ATOMIC) != 0;
  const bool dontroute = (flags & MSG_DONTROUTE) && !(so->so_options & SO_DONTROUTE) && atomic;
  int resid = len;
  int error = sblock(&so->so_snd, !nonBlocking(so, flags));
  if (error) return error;
  for (;;) {
    int s = st_.splnet();
    if (so->so_state & SS_CANTSENDMORE) {
      st_.splx(s);
      error = err::PIPE;
      break;
    }
    if (so->so_error) {
      error = so->so_error;
      so->so_error = 0;
      st_.splx(s);
      break;
    }
    if (!(so->so_state & SS_ISCONNECTED)) {
      if (pr->pr_flags & PR_CONNREQUIRED) {
        if (!(so->so_state & SS_ISCONFIRMING)) {
          st_.splx(s);
          error = err::NOTCONN;
          break;
        }
      } else if (!to) {
        st_.splx(s);
        error = err::DESTADDRREQ;
        break;
      }
    } else if (to && !(pr->pr_flags & PR_CONNREQUIRED)) {
      st_.splx(s);
      error = err::ISCONN;
      break;
    }
    int space = sbspace(&so->so_snd);
    if (flags & MSG_OOB) space += 1024;
    if (atomic && resid > static_cast<int>(so->so_snd.sb_hiwat)) {
      st_.splx(s);
      error = err::MSGSIZE;
      break;
    }
    if (space < resid && (atomic || space < so->so_snd.sb_lowat)) {
      if (nonBlocking(so, flags)) {
        st_.splx(s);
        error = err::WOULDBLOCK;
        break;
      }
      sbunlock(&so->so_snd);
      error = sbwait(&so->so_snd);
      st_.splx(s);
      if (error) return error;
      if ((error = sblock(&so->so_snd, true))) return error;
      continue;
    }
    st_.splx(s);

    // One chain: all of an atomic send, else what the buffer takes now.
    int chunk = atomic ? resid : std::min(resid, space);
    mbuf* top = nullptr;
    mbuf** mp = &top;
    int off = 0;
    while (off < chunk || (!top && chunk == 0)) {
      mbuf* m = top ? st_.mb.m_get(M_WAIT, MT_DATA) : st_.mb.m_gethdr(M_WAIT, MT_DATA);
      if (!m) {
        error = err::NOBUFS;
        break;
      }
      int room = top ? static_cast<int>(MLEN) : static_cast<int>(MHLEN);
      if (chunk - off >= static_cast<int>(MINCLSIZE) && st_.mb.m_clget(m, M_WAIT)) room = MCLBYTES;
      int n = std::min(room, chunk - off);
      // A datagram small enough for one header mbuf leaves the room for the
      // protocols' headers in front.
      if (atomic && !top && n < room && !(m->m_flags & M_EXT)) Mbufs::m_align(m, n);
      if (n > 0) std::memcpy(m->m_data, buf + (len - resid) + off, static_cast<size_t>(n));
      m->m_len = n;
      off += n;
      *mp = m;
      mp = &m->m_next;
      if (chunk == 0) break;
    }
    if (error) {
      st_.mb.m_freem(top);
      break;
    }
    top->MH.MH_pkthdr.len = chunk;
    top->MH.MH_pkthdr.rcvif = nullptr;
    top->m_route = so->so_route;
    if (dontroute) so->so_options |= SO_DONTROUTE;
    s = st_.splnet();
    error = pr->pr_usrreqs->pru_send(st_, so, flags & MSG_OOB, top, to, nullptr, p);
    st_.splx(s);
    if (dontroute) so->so_options &= ~SO_DONTROUTE;
    if (error) break;
    resid -= chunk;
    *done += chunk;
    if (resid <= 0) break;
  }
  sbunlock(&so->so_snd);
  return error;
}

int Sockets::soreceive(socket* so, sockaddr_in* from, uint8_t* buf, int len, int* flagsp, int* done) {
  *done = 0;
  if (from) std::memset(from, 0, sizeof *from);
  if (len < 0) return err::INVAL;
  int flags = flagsp ? (*flagsp & ~MSG_EOR) : 0;
  if (flagsp) *flagsp = 0;
  if (flags & MSG_OOB) return err::OPNOTSUPP;
  const protosw* pr = so->so_proto;
  const bool atomic = (pr->pr_flags & PR_ATOMIC) != 0;
  int resid = len;
  int error = 0;
  sockbuf* sb = &so->so_rcv;

restart:
  if ((error = sblock(sb, !nonBlocking(so, flags)))) return error;
  int s = st_.splnet();
  mbuf* m = sb->sb_mb;
  // Wait unless there is a record, or for a stream enough bytes (the low
  // water mark or, with MSG_WAITALL, all that was asked).
  if (!m || (!(flags & MSG_DONTWAIT) && sb->sb_cc < static_cast<uint32_t>(resid) &&
             (sb->sb_cc < static_cast<uint32_t>(std::max(sb->sb_lowat, 0)) ||
              ((flags & MSG_WAITALL) && resid <= static_cast<int>(sb->sb_hiwat))) &&
             !m->m_nextpkt && !atomic)) {
    if (so->so_error) {
      if (m) goto dontblock;
      error = so->so_error;
      if (!(flags & MSG_PEEK)) so->so_error = 0;
      goto release;
    }
    if (so->so_state & SS_CANTRCVMORE) {
      if (m) goto dontblock;
      goto release;
    }
    for (mbuf* n = m; n; n = n->m_next)
      if (n->m_type == MT_OOBDATA || (n->m_flags & M_EOR)) {
        m = sb->sb_mb;
        goto dontblock;
      }
    if (!(so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)) && (pr->pr_flags & PR_CONNREQUIRED)) {
      error = err::NOTCONN;
      goto release;
    }
    if (resid == 0) goto release;
    if (nonBlocking(so, flags)) {
      error = err::WOULDBLOCK;
      goto release;
    }
    sbunlock(sb);
    error = sbwait(sb);
    st_.splx(s);
    if (error) return error;
    goto restart;
  }

dontblock : {
  mbuf* nextrecord = m->m_nextpkt;
  if (pr->pr_flags & PR_ADDR) {
    if (m->m_type != MT_SONAME) st_.host.panic("soreceive: no address");
    if (from) std::memcpy(from, m->m_data, std::min<size_t>(sizeof *from, static_cast<size_t>(m->m_len)));
    if (flags & MSG_PEEK) {
      m = m->m_next;
    } else {
      sb->sb_mb = sbfreeone(sb, m);
      m = sb->sb_mb;
    }
  }
  // Control data is not handed out by these calls: skipped, or dropped.
  while (m && m->m_type == MT_CONTROL) {
    if (flags & MSG_PEEK) {
      m = m->m_next;
    } else {
      sb->sb_mb = sbfreeone(sb, m);
      m = sb->sb_mb;
    }
  }
  int type = 0;
  if (m) {
    if (!(flags & MSG_PEEK)) m->m_nextpkt = nextrecord;
    type = m->m_type;
    if (type == MT_OOBDATA) flags |= MSG_OOB;
  }
  int moff = 0;
  while (m && resid > 0) {
    if (m->m_type == MT_OOBDATA) {
      if (type != MT_OOBDATA) break;
    } else if (type == MT_OOBDATA) {
      break;
    }
    so->so_state &= ~SS_RCVATMARK;
    int n = std::min(resid, m->m_len - moff);
    if (n > 0) std::memcpy(buf + (len - resid), m->m_data + moff, static_cast<size_t>(n));
    resid -= n;
    if (n == m->m_len - moff) {
      if (m->m_flags & M_EOR) flags |= MSG_EOR;
      if (flags & MSG_PEEK) {
        m = m->m_next;
        moff = 0;
      } else {
        nextrecord = m->m_nextpkt;
        sb->sb_mb = sbfreeone(sb, m);
        m = sb->sb_mb;
        if (m) m->m_nextpkt = nextrecord;
      }
    } else if (flags & MSG_PEEK) {
      moff += n;
    } else {
      m->m_data += n;
      m->m_len -= n;
      sb->sb_cc -= static_cast<uint32_t>(n);
    }
    if (flags & MSG_EOR) break;
    // MSG_WAITALL on a stream: wait for the rest unless the input ended.
    // A peek leaves the bytes where they are, so it never waits here.
    while ((flags & MSG_WAITALL) && !(flags & MSG_PEEK) && !m && resid > 0 && !atomic && !nextrecord) {
      if (so->so_error || (so->so_state & SS_CANTRCVMORE)) break;
      // The room just made must reach the peer before we sleep on it.
      sbFixLast(sb);
      if ((pr->pr_flags & PR_WANTRCVD) && so->so_pcb && pr->pr_usrreqs->pru_rcvd)
        pr->pr_usrreqs->pru_rcvd(st_, so, flags);
      error = sbwait(sb);
      if (error) {
        sbunlock(sb);
        st_.splx(s);
        *done = len - resid;
        return 0;
      }
      m = sb->sb_mb;
      if (m) nextrecord = m->m_nextpkt;
    }
  }
  if (m && atomic) {
    // The rest of a datagram that did not fit is lost (kept when peeking).
    flags |= MSG_TRUNC;
    if (!(flags & MSG_PEEK)) sbdroprecord(sb);
  }
  if (!(flags & MSG_PEEK)) {
    if (!m) sb->sb_mb = nextrecord;
    sbFixLast(sb);
    if ((pr->pr_flags & PR_WANTRCVD) && so->so_pcb && pr->pr_usrreqs->pru_rcvd)
      pr->pr_usrreqs->pru_rcvd(st_, so, flags);
  }
  if (resid == len && len && !(flags & MSG_EOR) && !(so->so_state & SS_CANTRCVMORE) && !(pr->pr_flags & PR_ADDR)) {
    // Nothing moved (a record of control data only): look again.
    sbunlock(sb);
    st_.splx(s);
    goto restart;
  }
  if (flagsp) *flagsp |= flags;
}
release:
  sbunlock(sb);
  st_.splx(s);
  *done = len - resid;
  return error;
}

}  // namespace netstack
