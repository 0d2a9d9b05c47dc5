// Reassembly of IPv4 fragments: each datagram's fragments kept in offset
// order with overlaps trimmed, bounded in number, and dropped when the
// datagram is not whole within IPFRAGTTL half seconds.
#include <cstring>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

struct Inet::ipfrag {
  ipfrag* next;
  mbuf* m;  // the data, header trimmed
  int off, len;
  bool mf;
};

struct Inet::ipq {
  ipq* next;
  uint32_t src, dst;
  uint16_t id;
  uint8_t p;
  int ttl;  // half seconds left
  ipfrag* frags;
  int nfrags;
  int hlen;  // of the first fragment's header, 0 until it came
  uint8_t hdr[60];
};

namespace {

constexpr int kFragTick = hz / 2;  // the timer's period in soft ticks

}  // namespace

void Inet::ip_freef(ipq* q) {
  for (ipfrag* f = q->frags; f;) {
    ipfrag* next = f->next;
    st_.mb.m_freem(f->m);
    st_.host.free(f);
    f = next;
  }
  for (ipq** p = &ipq_; *p; p = &(*p)->next)
    if (*p == q) {
      *p = q->next;
      break;
    }
  st_.host.free(q);
  --nipq_;
}

void Inet::ip_fragtimeout(void* arg) { static_cast<Inet*>(arg)->ip_fragtimer(); }

void Inet::ip_fragtimer() {
  int s = st_.splnet();
  for (ipq* q = ipq_; q;) {
    ipq* next = q->next;
    if (--q->ttl <= 0) {
      ipstat_.ips_fragtimeout += static_cast<uint32_t>(q->nfrags);
      ip_freef(q);
    }
    q = next;
  }
  if (ipq_) st_.kern.callout_reset(&ipq_timer_, kFragTick, ip_fragtimeout, this);
  st_.splx(s);
}

mbuf* Inet::ip_reass(mbuf* m, int* hlenp) {
  const int hlen = *hlenp;
  const uint8_t* ip = Mbufs::mtod(m);
  uint16_t offField = get16(ip + IP_OFF);
  bool mf = offField & IP_MF;
  int off = (offField & IP_OFFMASK) * 8;
  int len = get16(ip + IP_LEN) - hlen;
  // Every fragment but the last carries a multiple of 8 bytes.
  if (mf && (len == 0 || (len & 7))) {
    ++ipstat_.ips_toosmall;
    st_.mb.m_freem(m);
    return nullptr;
  }
  ++ipstat_.ips_fragments;
  if (off + len > IP_MAXPACKET - hlen) {
    ++ipstat_.ips_toolong;
    st_.mb.m_freem(m);
    return nullptr;
  }
  uint32_t src = get32(ip + IP_SRC), dst = get32(ip + IP_DST);
  uint16_t id = get16(ip + IP_ID);
  uint8_t p = ip[IP_P];
  ipq* q = ipq_;
  while (q && !(q->src == src && q->dst == dst && q->id == id && q->p == p)) q = q->next;
  if (!q) {
    if (nipq_ >= IP_MAXNIPQ || !(q = static_cast<ipq*>(st_.host.malloc(sizeof(ipq), M_NOWAIT)))) {
      ++ipstat_.ips_fragdropped;
      st_.mb.m_freem(m);
      return nullptr;
    }
    *q = ipq{};
    q->src = src;
    q->dst = dst;
    q->id = id;
    q->p = p;
    q->ttl = IPFRAGTTL;
    q->next = ipq_;
    ipq_ = q;
    ++nipq_;
    if (!Kern::callout_pending(&ipq_timer_)) st_.kern.callout_reset(&ipq_timer_, kFragTick, ip_fragtimeout, this);
  }
  ipfrag* f = nullptr;
  if (q->nfrags >= IP_MAXFRAGS || !(f = static_cast<ipfrag*>(st_.host.malloc(sizeof(ipfrag), M_NOWAIT)))) {
    ++ipstat_.ips_fragdropped;
    st_.mb.m_freem(m);
    return nullptr;
  }
  if (off == 0) {
    std::memcpy(q->hdr, ip, static_cast<size_t>(hlen));
    q->hlen = hlen;
  }
  st_.mb.m_adj(m, hlen);

  // The fragment goes behind the last one starting at or before it; what
  // it shares with that one is cut from its front, what it shares with
  // those after it from theirs.
  ipfrag** at = &q->frags;
  ipfrag* prev = nullptr;
  while (*at && (*at)->off <= off) {
    prev = *at;
    at = &(*at)->next;
  }
  if (prev) {
    int i = prev->off + prev->len - off;
    if (i > 0) {
      if (i >= len) {
        ++ipstat_.ips_fragdropped;
        st_.mb.m_freem(m);
        st_.host.free(f);
        return nullptr;
      }
      st_.mb.m_adj(m, i);
      off += i;
      len -= i;
    }
  }
  while (*at && (*at)->off < off + len) {
    ipfrag* n = *at;
    int i = off + len - n->off;
    if (i < n->len) {
      st_.mb.m_adj(n->m, i);
      n->off += i;
      n->len -= i;
      break;
    }
    *at = n->next;
    st_.mb.m_freem(n->m);
    st_.host.free(n);
    --q->nfrags;
    ++ipstat_.ips_fragdropped;
  }
  *f = ipfrag{*at, m, off, len, mf};
  *at = f;
  ++q->nfrags;

  int expect = 0;
  ipfrag* last = nullptr;
  for (ipfrag* g = q->frags; g; g = g->next) {
    if (g->off != expect) return nullptr;
    expect += g->len;
    last = g;
  }
  if (last->mf || !q->hlen) return nullptr;

  // Whole: the data in order behind the first fragment's header.
  int h = q->hlen;
  if (h + expect > IP_MAXPACKET) {
    ++ipstat_.ips_toolong;
    ip_freef(q);
    return nullptr;
  }
  mbuf* head = q->frags->m;
  for (ipfrag* g = q->frags->next; g; g = g->next) st_.mb.m_cat(head, g->m);
  for (ipfrag* g = q->frags; g;) {
    ipfrag* next = g->next;
    st_.host.free(g);
    g = next;
  }
  q->frags = nullptr;
  uint8_t hdr[60];
  std::memcpy(hdr, q->hdr, static_cast<size_t>(h));
  ip_freef(q);
  head = st_.mb.m_prepend(head, h, M_DONTWAIT);
  if (!head) {
    ++ipstat_.ips_fragdropped;
    return nullptr;
  }
  if (head->m_len < h && !(head = st_.mb.m_pullup(head, h))) {
    ++ipstat_.ips_fragdropped;
    return nullptr;
  }
  uint8_t* out = Mbufs::mtod(head);
  std::memcpy(out, hdr, static_cast<size_t>(h));
  put16(out + IP_LEN, static_cast<uint32_t>(h + expect));
  put16(out + IP_OFF, 0);
  put16(out + IP_SUM, 0);
  put16(out + IP_SUM, in_cksum(out, h));
  head->MH.MH_pkthdr.len = Mbufs::m_length(head);
  ++ipstat_.ips_reassembled;
  *hlenp = h;
  return head;
}

}  // namespace netstack
