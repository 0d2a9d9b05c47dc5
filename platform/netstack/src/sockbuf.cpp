// Socket buffers: the byte and mbuf accounting of a socket's send and
// receive queues, records of datagrams, and the waits on them.

// The stack's headers first: some of their names are macros of the C library's.
#include "netstack/stack.h"

#include <algorithm>
#include <cstring>

namespace netstack {

namespace {

// Mbuf room a buffer may hold per byte of its size.
constexpr uint32_t sb_efficiency = 8;

// Charges the data bytes and the storage behind them, a cluster on top of the mbuf itself. sbfree
// takes the same off again using the m_len of that moment, so code that changes m_len in a queued
// mbuf must adjust sb_cc too.
void sballoc(sockbuf* sb, const mbuf* m) {
  sb->sb_cc += static_cast<uint32_t>(m->m_len);
  sb->sb_mbcnt += MSIZE;
  if (m->m_flags & M_EXT) sb->sb_mbcnt += MCLBYTES;
}

void sbfree(sockbuf* sb, const mbuf* m) {
  sb->sb_cc -= static_cast<uint32_t>(m->m_len);
  sb->sb_mbcnt -= MSIZE;
  if (m->m_flags & M_EXT) sb->sb_mbcnt -= MCLBYTES;
}

mbuf* lastRecord(sockbuf* sb) {
  mbuf* m = sb->sb_mb;
  if (m)
    while (m->m_nextpkt) m = m->m_nextpkt;
  return m;
}

}  // namespace

int Sockets::soreserve(socket* so, uint32_t sndcc, uint32_t rcvcc) {
  if (!sbreserve(&so->so_snd, sndcc)) return err::NOBUFS;
  if (!sbreserve(&so->so_rcv, rcvcc)) {
    sbrelease(&so->so_snd);
    return err::NOBUFS;
  }
  // Low-water marks already set are kept, except that the send mark may not exceed the buffer's
  // size, or free space could never reach it.
  if (so->so_rcv.sb_lowat == 0) so->so_rcv.sb_lowat = 1;
  if (so->so_snd.sb_lowat == 0) so->so_snd.sb_lowat = MCLBYTES;
  if (so->so_snd.sb_lowat > static_cast<int32_t>(so->so_snd.sb_hiwat))
    so->so_snd.sb_lowat = static_cast<int32_t>(so->so_snd.sb_hiwat);
  return 0;
}

bool Sockets::sbreserve(sockbuf* sb, uint32_t cc) {
  if (cc > sb_max) return false;
  sb->sb_hiwat = cc;
  sb->sb_mbmax = std::min(cc * sb_efficiency, sb_max);
  if (sb->sb_lowat > static_cast<int32_t>(sb->sb_hiwat)) sb->sb_lowat = static_cast<int32_t>(sb->sb_hiwat);
  return true;
}

void Sockets::sbrelease(sockbuf* sb) {
  sbflush(sb);
  sb->sb_hiwat = sb->sb_mbmax = 0;
}

// The tighter of the byte limit and the storage limit counts. The result is negative when
// sbreserve has cut a buffer below what it holds, hence the signed 64-bit subtraction.
int Sockets::sbspace(const sockbuf* sb) const {
  int64_t bytes = static_cast<int64_t>(sb->sb_hiwat) - sb->sb_cc;
  int64_t room = static_cast<int64_t>(sb->sb_mbmax) - sb->sb_mbcnt;
  return static_cast<int>(std::min(bytes, room));
}

// Appends the chain m behind n (the last mbuf of the buffer, or null for a
// new record's first), folding small mbufs into the room behind their
// predecessor.
void Sockets::sbcompress(sockbuf* sb, mbuf* m, mbuf* n) {
  bool eor = false;
  while (m) {
    eor |= (m->m_flags & M_EOR) != 0;
    const mbuf* o = m->m_next ? m->m_next : n;
    // An empty mbuf is dropped, unless a record end has been seen and no neighbour of its type is
    // there to carry the mark.
    if (m->m_len == 0 && (!eor || (o && o->m_type == m->m_type))) {
      m = st_.mb.m_free(m);
      continue;
    }
    // Folding needs a predecessor of the same type with internal storage, enough room and no
    // record end. Just the byte count grows, as no mbuf is added.
    if (n && (n->m_flags & (M_EOR | M_EXT)) == 0 && m->m_len <= Mbufs::m_trailingspace(n) &&
        n->m_type == m->m_type) {
      std::memcpy(n->m_data + n->m_len, m->m_data, static_cast<size_t>(m->m_len));
      n->m_len += m->m_len;
      sb->sb_cc += static_cast<uint32_t>(m->m_len);
      m = st_.mb.m_free(m);
      continue;
    }
    if (n)
      n->m_next = m;
    else
      sb->sb_mb = m;
    sballoc(sb, m);
    n = m;
    // The mark comes off here so that later mbufs can still fold in, and goes back on the last one
    // after the loop.
    m->m_flags &= ~M_EOR;
    m = m->m_next;
    n->m_next = nullptr;
  }
  if (eor && n) n->m_flags |= M_EOR;
}

// Data joins the last record, unless that record is closed by M_EOR or the buffer is empty; then
// it starts a new one.
void Sockets::sbappend(sockbuf* sb, mbuf* m) {
  if (!m) return;
  mbuf* n = lastRecord(sb);
  if (n) {
    while (n->m_next) n = n->m_next;
    if (n->m_flags & M_EOR) {
      sbappendrecord(sb, m);
      return;
    }
  }
  if (n) {
    sbcompress(sb, m, n);
  } else {
    sbappendrecord(sb, m);
    return;
  }
  sb->sb_lastrecord = lastRecord(sb);
}

void Sockets::sbappendrecord(sockbuf* sb, mbuf* m0) {
  if (!m0) return;
  mbuf* last = lastRecord(sb);
  // The first mbuf heads the record (even when empty); the rest is compressed behind it.
  sballoc(sb, m0);
  if (last)
    last->m_nextpkt = m0;
  else
    sb->sb_mb = m0;
  m0->m_nextpkt = nullptr;
  mbuf* m = m0->m_next;
  m0->m_next = nullptr;
  // A marked first mbuf would refuse folding, so its mark moves down the chain and sbcompress puts
  // it on the final mbuf.
  if (m && (m0->m_flags & M_EOR)) {
    m0->m_flags &= ~M_EOR;
    m->m_flags |= M_EOR;
  }
  sbcompress(sb, m, m0);
  sb->sb_lastrecord = m0;
}

// Queues address, control and data as one record. False means that nothing was queued and the
// caller still owns m0 and control; the chains are linked after both checks have passed.
bool Sockets::sbappendaddr(sockbuf* sb, const sockaddr_in* from, mbuf* m0, mbuf* control) {
  int space = static_cast<int>(sizeof(sockaddr_in)) + (m0 ? Mbufs::m_length(m0) : 0);
  mbuf* ctail = nullptr;
  for (mbuf* n = control; n; n = n->m_next) {
    space += n->m_len;
    ctail = n;
  }
  if (space > sbspace(sb)) return false;
  mbuf* m = st_.mb.m_get(M_DONTWAIT, MT_SONAME);
  if (!m) return false;
  m->m_len = sizeof(sockaddr_in);
  std::memcpy(m->m_data, from, sizeof(sockaddr_in));
  if (ctail) {
    ctail->m_next = m0;
    m->m_next = control;
  } else {
    m->m_next = m0;
  }
  mbuf* last = lastRecord(sb);
  for (mbuf* n = m; n; n = n->m_next) sballoc(sb, n);
  if (last)
    last->m_nextpkt = m;
  else
    sb->sb_mb = m;
  m->m_nextpkt = nullptr;
  sb->sb_lastrecord = m;
  return true;
}

mbuf* Sockets::sbfreeone(sockbuf* sb, mbuf* m) {
  sbfree(sb, m);
  return st_.mb.m_free(m);
}

void Sockets::sbFixLast(sockbuf* sb) { sb->sb_lastrecord = lastRecord(sb); }

// Removes len bytes from the front, across records if needed; asking for more than is queued
// panics. With mbufs of 100 and 80 bytes, dropping 150 frees the first and leaves 30 bytes in the
// second, its data pointer moved by 50.
void Sockets::sbdrop(sockbuf* sb, int len) {
  mbuf* m = sb->sb_mb;
  mbuf* next = m ? m->m_nextpkt : nullptr;
  while (len > 0) {
    if (!m) {
      if (!next) st_.host.panic("sbdrop");
      m = next;
      next = m->m_nextpkt;
      continue;
    }
    if (m->m_len > len) {
      m->m_len -= len;
      m->m_data += len;
      sb->sb_cc -= static_cast<uint32_t>(len);
      break;
    }
    len -= m->m_len;
    sbfree(sb, m);
    m = st_.mb.m_free(m);
  }
  while (m && m->m_len == 0) {
    sbfree(sb, m);
    m = st_.mb.m_free(m);
  }
  if (m) {
    sb->sb_mb = m;
    // The link to the next record sits on a record's first mbuf, so the new first mbuf must take
    // it over.
    m->m_nextpkt = next;
  } else {
    sb->sb_mb = next;
  }
  sb->sb_lastrecord = lastRecord(sb);
}

void Sockets::sbdroprecord(sockbuf* sb) {
  mbuf* m = sb->sb_mb;
  if (!m) return;
  sb->sb_mb = m->m_nextpkt;
  while (m) {
    sbfree(sb, m);
    m = st_.mb.m_free(m);
  }
  sb->sb_lastrecord = lastRecord(sb);
}

void Sockets::sbflush(sockbuf* sb) {
  while (sb->sb_mb) sbdroprecord(sb);
  // An empty buffer with a nonzero count means the accounting has drifted.
  if (sb->sb_cc || sb->sb_mbcnt) st_.host.panic("sbflush");
}

// Sleeps on the address of sb_cc, which sowakeup signals. Waking proves nothing about the data, so
// the caller must test its condition again.
int Sockets::sbwait(sockbuf* sb) {
  sb->sb_flags |= SB_WAIT;
  int pri = (sb->sb_flags & SB_NOINTR) ? PSOCK : PSOCK | PCATCH;
  return st_.kern.tsleep(&sb->sb_cc, pri, "sbwait", sb->sb_timeo);
}

// Serialises the senders (or receivers) of one buffer across sleeps.
int Sockets::sblock(sockbuf* sb, bool wait) {
  // Another sleeper may take the lock first after a wakeup, so the flag is tested again after each
  // sleep.
  while (sb->sb_flags & SB_LOCK) {
    if (!wait) return err::WOULDBLOCK;
    sb->sb_flags |= SB_WANT;
    int pri = (sb->sb_flags & SB_NOINTR) ? PSOCK : PSOCK | PCATCH;
    if (int error = st_.kern.tsleep(&sb->sb_flags, pri, "sblock", 0)) return error;
  }
  sb->sb_flags |= SB_LOCK;
  return 0;
}

void Sockets::sbunlock(sockbuf* sb) {
  sb->sb_flags &= ~SB_LOCK;
  if (sb->sb_flags & SB_WANT) {
    sb->sb_flags &= ~SB_WANT;
    st_.kern.wakeup(&sb->sb_flags);
  }
}

void Sockets::sowakeup(socket* so, sockbuf* sb) {
  if ((sb->sb_flags & SB_SEL) || sb->sb_sel) {
    sb->sb_flags &= ~SB_SEL;
    sb->sb_sel = 0;
    st_.kern.selwakeup();
  }
  if (sb->sb_flags & SB_WAIT) {
    sb->sb_flags &= ~SB_WAIT;
    st_.kern.wakeup(&sb->sb_cc);
  }
  if (so->so_upcall) so->so_upcall(so, so->so_upcallarg, M_DONTWAIT);
}

}  // namespace netstack
