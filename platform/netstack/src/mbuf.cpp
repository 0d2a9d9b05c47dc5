// Mbuf and cluster pools. Pages come from the host's region memory and are
// kept for the stack's life; a freed mbuf or cluster goes back on its free
// list as it is (the board's pools never clear buffers). Clusters do not lie
// in one map, so their reference counts are found through the host's cluster
// index table.
#include "netstack/stack.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace netstack {

namespace {

// The room of an mbuf's own storage (ignoring any cluster).
uint8_t* roomStart(mbuf* m) { return (m->m_flags & M_PKTHDR) ? m->MH.MH_databuf : m->M_databuf; }
const uint8_t* roomStart(const mbuf* m) { return (m->m_flags & M_PKTHDR) ? m->MH.MH_databuf : m->M_databuf; }
const uint8_t* roomEnd(const mbuf* m) {
  if (m->m_flags & M_EXT) return m->MH.MH_ext.ext_buf + m->MH.MH_ext.ext_size;
  return m->M_databuf + MLEN;
}

// A free cluster's first word links it to the next free one.
uint8_t* clNext(const uint8_t* c) {
  uint8_t* n;
  std::memcpy(&n, c, sizeof n);
  return n;
}
void clSetNext(uint8_t* c, uint8_t* n) { std::memcpy(c, &n, sizeof n); }

}  // namespace

bool Mbufs::mbinit() {
  Host& h = st_.host;
  teardown();
  mfree_ = nullptr;
  mclfree_ = nullptr;
  nmbclusters = NMBCLUSTERS_DEFAULT;
  nmbufs = NMBUFS_DEFAULT;
  stat = {};
  std::fill(std::begin(mtypes), std::end(mtypes), 0u);
  stat.m_msize = MSIZE;
  stat.m_mclbytes = MCLBYTES;
  stat.m_minclsize = MINCLSIZE;
  stat.m_mlen = MLEN;
  stat.m_mhlen = MHLEN;

  mapSize_ = (nmbclusters * MCLBYTES + 20480 + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
  clusterTableSize = mapSize_ / MCLBYTES;
  if (!h.clusterTableInit(clusterTableSize)) return false;
  hostClusterLimit_ = std::min(nmbclusters, clusterTableSize);
  h.setClusterLimit(hostClusterLimit_);
  mclrefcnt = static_cast<uint8_t*>(h.malloc(clusterTableSize, M_NOWAIT));
  if (!mclrefcnt) return false;
  std::memset(mclrefcnt, 0, clusterTableSize);
  map_ = h.kmemSuballoc(mapSize_);
  if (!map_) return false;

  int s = st_.splimp();
  bool ok = m_mballoc(32, M_DONTWAIT) && m_clalloc(1, M_DONTWAIT);
  st_.splx(s);
  return ok;
}

void Mbufs::teardown() {
  Host& h = st_.host;
  for (const Chunk& c : chunks_) h.kmemFree(c.p, c.size);
  chunks_.clear();
  mfree_ = nullptr;
  mclfree_ = nullptr;
  if (map_) h.kmemFree(map_, mapSize_);
  map_ = nullptr;
  if (mclrefcnt) h.free(mclrefcnt);
  mclrefcnt = nullptr;
}

void* Mbufs::takePages(uint32_t bytes, int how) {
  void* p = st_.host.kmemMalloc(bytes, how == M_DONTWAIT ? M_NOWAIT : M_WAITOK);
  if (p) chunks_.push_back({p, bytes});
  return p;
}

bool Mbufs::m_mballoc(int nmb, int how) {
  uint32_t bytes = (static_cast<uint32_t>(nmb) * MSIZE + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
  uint32_t n = bytes / MSIZE;
  if (stat.m_mbufs + n > nmbufs) return false;
  auto* p = static_cast<uint8_t*>(takePages(bytes, how));
  if (!p) return false;
  for (uint32_t i = 0; i < n; ++i) {
    auto* m = reinterpret_cast<mbuf*>(p + i * MSIZE);
    m->m_type = MT_FREE;
    m->m_next = mfree_;
    mfree_ = m;
  }
  stat.m_mbufs += n;
  mtypes[MT_FREE] += n;
  return true;
}

bool Mbufs::m_clalloc(int pages, int how) {
  // The limit counts clusters; the table bounds it whatever it is set to.
  uint32_t limit = std::min(nmbclusters, clusterTableSize);
  uint32_t n = static_cast<uint32_t>(pages) * (PAGE_SIZE / MCLBYTES);
  if (n + stat.m_clusters > limit) {
    ++stat.m_drops;
    return false;
  }
  auto* p = static_cast<uint8_t*>(takePages(n * MCLBYTES, how));
  if (!p) {
    ++stat.m_drops;
    return false;
  }
  if (limit > hostClusterLimit_) {
    hostClusterLimit_ = limit;
    st_.host.setClusterLimit(limit);
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* c = p + i * MCLBYTES;
    auto start = reinterpret_cast<uintptr_t>(c);
    st_.host.clusterEntry(start, start + MCLBYTES - 1);
    clSetNext(c, mclfree_);
    mclfree_ = c;
    ++stat.m_clfree;
  }
  stat.m_clusters += n;
  return true;
}

uint8_t& Mbufs::refcnt(const uint8_t* buf) { return mclrefcnt[st_.host.clusterIndex(buf)]; }

mbuf* Mbufs::m_get(int how, int type) {
  int s = st_.splimp();
  if (!mfree_ && !m_mballoc(1, how)) {
    ++stat.m_drops;
    st_.splx(s);
    return nullptr;
  }
  mbuf* m = mfree_;
  mfree_ = m->m_next;
  --mtypes[MT_FREE];
  ++mtypes[type & (MT_NTYPES - 1)];
  st_.splx(s);
  m->m_next = nullptr;
  m->m_nextpkt = nullptr;
  m->m_data = m->M_databuf;
  m->m_len = 0;
  m->m_type = static_cast<int16_t>(type);
  m->m_flags = 0;
  m->m_route = 0;
  return m;
}

mbuf* Mbufs::m_gethdr(int how, int type) {
  mbuf* m = m_get(how, type);
  if (!m) return nullptr;
  m->m_flags = M_PKTHDR;
  m->m_data = m->MH.MH_databuf;
  m->MH.MH_pkthdr = pkthdr{};
  return m;
}

mbuf* Mbufs::m_getclr(int how, int type) {
  mbuf* m = m_get(how, type);
  if (m) std::memset(m->M_databuf, 0, MLEN);
  return m;
}

bool Mbufs::m_clget(mbuf* m, int how) {
  int s = st_.splimp();
  if (!mclfree_ && !m_clalloc(1, how)) {
    st_.splx(s);
    return false;
  }
  uint8_t* c = mclfree_;
  mclfree_ = clNext(c);
  --stat.m_clfree;
  refcnt(c) = 1;
  st_.splx(s);
  m->MH.MH_ext.ext_buf = c;
  m->MH.MH_ext.ext_size = MCLBYTES;
  m->m_data = c;
  m->m_flags = static_cast<int16_t>((m->m_flags & ~M_RDONLY) | M_EXT);
  return true;
}

mbuf* Mbufs::m_getcl(int how, int type, int flags) {
  mbuf* m = (flags & M_PKTHDR) ? m_gethdr(how, type) : m_get(how, type);
  if (m && !m_clget(m, how)) {
    m_free(m);
    return nullptr;
  }
  return m;
}

mbuf* Mbufs::m_free(mbuf* m) {
  if (!m) return nullptr;
  mbuf* n = m->m_next;
  int s = st_.splimp();
  if (m->m_flags & M_EXT) {
    uint8_t* c = m->MH.MH_ext.ext_buf;
    uint8_t& r = refcnt(c);
    if (r > 0) --r;
    if (r == 0) {
      clSetNext(c, mclfree_);
      mclfree_ = c;
      ++stat.m_clfree;
    }
  }
  --mtypes[m->m_type & (MT_NTYPES - 1)];
  ++mtypes[MT_FREE];
  m->m_type = MT_FREE;
  m->m_flags = 0;
  m->m_next = mfree_;
  m->m_nextpkt = nullptr;
  mfree_ = m;
  st_.splx(s);
  return n;
}

void Mbufs::m_freem(mbuf* m) {
  while (m) m = m_free(m);
}

int Mbufs::m_length(const mbuf* m) {
  int len = 0;
  for (; m; m = m->m_next) len += m->m_len;
  return len;
}

int Mbufs::m_leadingspace(const mbuf* m) {
  if (m->m_flags & M_EXT) return 0;
  return static_cast<int>(m->m_data - roomStart(m));
}

int Mbufs::m_trailingspace(const mbuf* m) {
  if ((m->m_flags & (M_EXT | M_RDONLY)) == (M_EXT | M_RDONLY)) return 0;
  return static_cast<int>(roomEnd(m) - (m->m_data + m->m_len));
}

void Mbufs::m_align(mbuf* m, int len) {
  int room = (m->m_flags & M_PKTHDR) ? static_cast<int>(MHLEN) : static_cast<int>(MLEN);
  if (len < 0 || len > room) return;
  m->m_data = roomStart(m) + ((room - len) & ~static_cast<int>(sizeof(long) - 1));
}

bool Mbufs::m_copydata(const mbuf* m, int off, int len, uint8_t* cp) const {
  if (off < 0 || len < 0 || len > m_length(m) - off) return false;
  while (m && off >= m->m_len) {
    off -= m->m_len;
    m = m->m_next;
  }
  while (len > 0) {
    int n = std::min(len, m->m_len - off);
    std::memcpy(cp, m->m_data + off, static_cast<size_t>(n));
    cp += n;
    len -= n;
    off = 0;
    m = m->m_next;
  }
  return true;
}

bool Mbufs::m_copyback(mbuf* m0, int off, int len, const uint8_t* cp) {
  if (!m0 || off < 0 || len < 0) return false;
  mbuf* m = m0;
  // Walk to off, appending zeroed mbufs over any gap behind the chain.
  while (off > m->m_len) {
    off -= m->m_len;
    if (!m->m_next) {
      mbuf* n = m_getclr(M_DONTWAIT, m->m_type);
      if (!n) return false;
      n->m_len = std::min(static_cast<int>(MLEN), off);
      m->m_next = n;
    }
    m = m->m_next;
  }
  bool ok = true;
  while (len > 0) {
    if (off == m->m_len) {
      if (m->m_next) {
        m = m->m_next;
        off = 0;
        continue;
      }
      // At the chain's end: grow into the free room, else a new mbuf.
      int room = m_trailingspace(m);
      if (room == 0) {
        mbuf* n = m_get(M_DONTWAIT, m->m_type);
        if (!n) {
          ok = false;
          break;
        }
        m->m_next = n;
        m = n;
        off = 0;
        room = m_trailingspace(n);
      }
      m->m_len += std::min(room, len);
    }
    int n = std::min(len, m->m_len - off);
    std::memcpy(m->m_data + off, cp, static_cast<size_t>(n));
    cp += n;
    len -= n;
    off += n;
  }
  if ((m0->m_flags & M_PKTHDR) && m0->MH.MH_pkthdr.len < m_length(m0)) m0->MH.MH_pkthdr.len = m_length(m0);
  return ok;
}

mbuf* Mbufs::m_copym(const mbuf* m, int off, int len, int how) {
  if (!m || off < 0 || len < 0) return nullptr;
  int have = m_length(m) - off;
  if (len == M_COPYALL) len = have;
  if (have < 0 || len > have) return nullptr;
  const mbuf* src = m;
  bool copyhdr = off == 0 && (m->m_flags & M_PKTHDR);
  while (off > 0 && off >= src->m_len) {
    off -= src->m_len;
    src = src->m_next;
  }
  mbuf* top = nullptr;
  mbuf** np = &top;
  while (len > 0) {
    mbuf* n = copyhdr ? m_gethdr(how, src->m_type) : m_get(how, src->m_type);
    if (!n) {
      m_freem(top);
      ++stat.m_mcfail;
      return nullptr;
    }
    if (copyhdr) {
      n->MH.MH_pkthdr = m->MH.MH_pkthdr;
      n->MH.MH_pkthdr.len = len;
      n->m_route = m->m_route;
      n->m_flags = static_cast<int16_t>(n->m_flags | (m->m_flags & (M_BCAST | M_MCAST | M_SRCIF)));
      copyhdr = false;
    }
    int chunk;
    if (src->m_flags & M_EXT) {
      chunk = std::min(len, src->m_len - off);
      n->MH.MH_ext = src->MH.MH_ext;
      n->m_data = src->m_data + off;
      n->m_flags = static_cast<int16_t>(n->m_flags | M_EXT | M_RDONLY);
      const_cast<mbuf*>(src)->m_flags = static_cast<int16_t>(src->m_flags | M_RDONLY);
      int s = st_.splimp();
      ++refcnt(src->MH.MH_ext.ext_buf);
      st_.splx(s);
    } else {
      chunk = std::min({len, src->m_len - off, m_trailingspace(n)});
      std::memcpy(n->m_data, src->m_data + off, static_cast<size_t>(chunk));
    }
    n->m_len = chunk;
    len -= chunk;
    off += chunk;
    if (off == src->m_len) {
      src = src->m_next;
      off = 0;
    }
    *np = n;
    np = &n->m_next;
  }
  return top;
}

mbuf* Mbufs::m_pullup(mbuf* m, int len) {
  if (!m) return nullptr;
  if (len <= m->m_len) return m;
  int room = (m->m_flags & M_PKTHDR) ? static_cast<int>(MHLEN) : static_cast<int>(MLEN);
  if (len > room || m_length(m) < len) {
    m_freem(m);
    ++stat.m_mpfail;
    return nullptr;
  }
  mbuf* n;
  if (!(m->m_flags & M_EXT) && m->m_data + len <= roomEnd(m)) {
    n = m;
    m = m->m_next;
    len -= n->m_len;
  } else {
    n = m_get(M_DONTWAIT, m->m_type);
    if (!n) {
      m_freem(m);
      ++stat.m_mpfail;
      return nullptr;
    }
    if (m->m_flags & M_PKTHDR) {
      n->m_flags = static_cast<int16_t>(m->m_flags & ~(M_EXT | M_RDONLY));
      n->m_data = n->MH.MH_databuf;
      n->MH.MH_pkthdr = m->MH.MH_pkthdr;
      n->m_route = m->m_route;
      m->m_flags = static_cast<int16_t>(m->m_flags & ~M_PKTHDR);
    }
  }
  while (len > 0) {
    int count = std::min(len, m->m_len);
    std::memcpy(n->m_data + n->m_len, m->m_data, static_cast<size_t>(count));
    len -= count;
    n->m_len += count;
    m->m_len -= count;
    m->m_data += count;
    if (m->m_len == 0) m = m_free(m);
  }
  n->m_next = m;
  return n;
}

mbuf* Mbufs::m_prepend(mbuf* m, int len, int how) {
  if (!m) return nullptr;
  if (len < 0) {
    m_freem(m);
    return nullptr;
  }
  if (m_leadingspace(m) >= len) {
    m->m_data -= len;
    m->m_len += len;
  } else {
    if (len > static_cast<int>(MHLEN)) {
      m_freem(m);
      return nullptr;
    }
    mbuf* mn = m_get(how, m->m_type);
    if (!mn) {
      m_freem(m);
      return nullptr;
    }
    if (m->m_flags & M_PKTHDR) {
      mn->m_flags = static_cast<int16_t>(M_PKTHDR | (m->m_flags & (M_BCAST | M_MCAST | M_SRCIF)));
      mn->m_data = mn->MH.MH_databuf;
      mn->MH.MH_pkthdr = m->MH.MH_pkthdr;
      mn->m_route = m->m_route;
      m->m_flags = static_cast<int16_t>(m->m_flags & ~(M_PKTHDR | M_BCAST | M_MCAST | M_SRCIF));
    }
    mn->m_next = m;
    m = mn;
    m_align(m, len);
    m->m_len = len;
  }
  if (m->m_flags & M_PKTHDR) m->MH.MH_pkthdr.len += len;
  return m;
}

void Mbufs::m_adj(mbuf* mp, int req) {
  if (!mp) return;
  if (req >= 0) {
    int len = req;
    mbuf* m = mp;
    while (m && len > 0) {
      if (m->m_len <= len) {
        len -= m->m_len;
        m->m_len = 0;
        m = m->m_next;
      } else {
        m->m_len -= len;
        m->m_data += len;
        len = 0;
      }
    }
    if (mp->m_flags & M_PKTHDR) mp->MH.MH_pkthdr.len = m_length(mp);
    return;
  }
  // Trim from the back: the first `keep` bytes stay.
  int keep = std::max(0, m_length(mp) + req);
  for (mbuf* m = mp; m; m = m->m_next) {
    if (m->m_len >= keep) {
      m->m_len = keep;
      keep = 0;
    } else {
      keep -= m->m_len;
    }
  }
  if (mp->m_flags & M_PKTHDR) mp->MH.MH_pkthdr.len = m_length(mp);
}

void Mbufs::m_cat(mbuf* m, mbuf* n) {
  if (!m) {
    m_freem(n);
    return;
  }
  while (m->m_next) m = m->m_next;
  while (n) {
    // Small tails are copied in, so their mbufs (and clusters) go back at once.
    if ((m->m_flags & M_EXT) || m->m_data + m->m_len + n->m_len > roomEnd(m)) {
      m->m_next = n;
      n->m_flags = static_cast<int16_t>(n->m_flags & ~M_PKTHDR);
      return;
    }
    std::memcpy(m->m_data + m->m_len, n->m_data, static_cast<size_t>(n->m_len));
    m->m_len += n->m_len;
    n = m_free(n);
  }
}

mbuf* Mbufs::m_devget(const uint8_t* buf, int len, ifnet* ifp) {
  if (!buf || len <= 0) return nullptr;
  mbuf* top = nullptr;
  mbuf** mp = &top;
  int total = len;
  while (len > 0) {
    mbuf* m = top ? m_get(M_DONTWAIT, MT_DATA) : m_gethdr(M_DONTWAIT, MT_DATA);
    if (!m) {
      m_freem(top);
      return nullptr;
    }
    if (!top) {
      m->MH.MH_pkthdr.rcvif = ifp;
      m->MH.MH_pkthdr.len = total;
    }
    int room = m_trailingspace(m);
    if (len > room && m_clget(m, M_DONTWAIT)) room = static_cast<int>(MCLBYTES);
    int n = std::min(len, room);
    std::memcpy(m->m_data, buf, static_cast<size_t>(n));
    m->m_len = n;
    buf += n;
    len -= n;
    *mp = m;
    mp = &m->m_next;
  }
  return top;
}

}  // namespace netstack
