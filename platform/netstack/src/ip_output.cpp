// IPv4 output: the header completed, the source chosen by the layer below
// when the caller left it open, the route found, and the packet sent whole
// or in fragments that fit the interface.
#include <cstring>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

namespace {

constexpr int kEacces = 13;

void setSum(uint8_t* ip, int hlen) {
  put16(ip + IP_SUM, 0);
  put16(ip + IP_SUM, in_cksum(ip, hlen));
}

}  // namespace

int Inet::ip_output(mbuf* m, route* ro, int flags) {
  int hlen = IP_HDRLEN;
  if (m->m_len < IP_HDRLEN && !(m = st_.mb.m_pullup(m, IP_HDRLEN))) return err::NOBUFS;
  uint8_t* ip = Mbufs::mtod(m);
  if (flags & IP_RAWOUTPUT) {
    hlen = (ip[IP_VHL] & 0xF) * 4;
    if (hlen < IP_HDRLEN) {
      st_.mb.m_freem(m);
      return err::INVAL;
    }
    if (m->m_len < hlen && !(m = st_.mb.m_pullup(m, hlen))) return err::NOBUFS;
    ip = Mbufs::mtod(m);
    ++ipstat_.ips_rawout;
  } else {
    ip[IP_VHL] = 0x45;
    put16(ip + IP_OFF, get16(ip + IP_OFF) & IP_DF);
    put16(ip + IP_ID, ip_id++);
    ++ipstat_.ips_localout;
  }
  uint32_t dst = get32(ip + IP_DST);
  if (get32(ip + IP_SRC) == INADDR_ANY && !IN_MULTICAST(dst)) {
    uint32_t src = st_.host.lookupSrc(dst);
    if (!src) {
      st_.mb.m_freem(m);
      return err::NETUNREACH;
    }
    put32(ip + IP_SRC, src);
  }

  route iproute{};
  if (!ro) ro = &iproute;
  if (ro->ro_rt && (!(ro->ro_rt->rt_flags & RTF_UP) || ro->ro_dst != dst)) {
    rtfree(ro->ro_rt);
    ro->ro_rt = nullptr;
  }
  if (!ro->ro_rt) {
    ro->ro_dst = dst;
    ro->ro_rt = rtalloc1(dst);
  }
  int error = 0;
  rtentry* rt = ro->ro_rt;
  if (!rt) {
    ++ipstat_.ips_noroute;
    st_.mb.m_freem(m);
    return err::HOSTUNREACH;
  }
  ifnet* ifp = rt->rt_ifp;
  uint32_t nexthop = (rt->rt_flags & RTF_GATEWAY) ? rt->rt_gateway : dst;
  ++rt->rt_use;
  if (get32(ip + IP_SRC) == INADDR_ANY && ifp->if_addrhead) put32(ip + IP_SRC, ifp->if_addrhead->ia_addr);

  int len = get16(ip + IP_LEN);
  if (in_broadcast(dst, ifp)) {
    if (!(ifp->if_flags & IFF_BROADCAST))
      error = err::ADDRNOTAVAIL;
    else if (!(flags & IP_ALLOWBROADCAST))
      error = kEacces;
    else if (len > static_cast<int>(ifp->if_mtu))
      error = err::MSGSIZE;  // broadcasts are never fragmented
    if (error) {
      st_.mb.m_freem(m);
      goto done;
    }
    m->m_flags |= M_BCAST;
  } else {
    m->m_flags &= ~M_BCAST;
  }

  if (len <= static_cast<int>(ifp->if_mtu)) {
    setSum(ip, hlen);
    error = ifp->if_output(st_, ifp, m, nexthop);
  } else if (get16(ip + IP_OFF) & IP_DF) {
    ++ipstat_.ips_cantfrag;
    st_.mb.m_freem(m);
    error = err::MSGSIZE;
  } else {
    error = ip_fragment(m, ifp, ifp->if_mtu, nexthop);
  }
  if (error == err::NOBUFS) ++ipstat_.ips_odropped;
done:
  if (ro == &iproute) rtfree(iproute.ro_rt);
  return error;
}

// Cuts m into fragments of at most mtu bytes, each with a copy of the
// header, and sends them in order; takes m.
int Inet::ip_fragment(mbuf* m, ifnet* ifp, uint32_t mtu, uint32_t nexthop) {
  uint8_t* ip = Mbufs::mtod(m);
  int hlen = (ip[IP_VHL] & 0xF) * 4;
  int len = get16(ip + IP_LEN);
  int step = (static_cast<int>(mtu) - hlen) & ~7;
  if (step < 8) {
    ++ipstat_.ips_cantfrag;
    st_.mb.m_freem(m);
    return err::MSGSIZE;
  }
  uint16_t offField = get16(ip + IP_OFF);
  int baseOff = (offField & IP_OFFMASK) * 8;
  bool lastMf = offField & IP_MF;
  uint8_t hdr[60];
  std::memcpy(hdr, ip, static_cast<size_t>(hlen));

  // The fragments after the first, as a list on m_nextpkt.
  mbuf* first = nullptr;
  mbuf** tail = &first;
  int error = 0;
  for (int off = hlen + step; off < len; off += step) {
    int n = len - off < step ? len - off : step;
    mbuf* f = st_.mb.m_gethdr(M_DONTWAIT, MT_HEADER);
    mbuf* data = f ? st_.mb.m_copym(m, off, n, M_DONTWAIT) : nullptr;
    if (!data) {
      st_.mb.m_freem(f);
      error = err::NOBUFS;
      break;
    }
    Mbufs::m_align(f, hlen);
    f->m_len = hlen;
    uint8_t* fh = Mbufs::mtod(f);
    std::memcpy(fh, hdr, static_cast<size_t>(hlen));
    bool more = off + n < len || lastMf;
    put16(fh + IP_OFF, (offField & IP_DF) | ((baseOff + off - hlen) >> 3) | (more ? IP_MF : 0));
    put16(fh + IP_LEN, static_cast<uint32_t>(hlen + n));
    setSum(fh, hlen);
    f->m_next = data;
    f->m_flags |= m->m_flags & (M_SRCIF | M_BCAST | M_MCAST);
    f->m_route = m->m_route;
    f->MH.MH_pkthdr.len = hlen + n;
    f->MH.MH_pkthdr.rcvif = nullptr;
    ++ipstat_.ips_ofragments;
    *tail = f;
    tail = &f->m_nextpkt;
  }
  if (!error) {
    // The first fragment is the packet cut to its share.
    st_.mb.m_adj(m, hlen + step - len);
    ip = Mbufs::mtod(m);
    put16(ip + IP_OFF, (offField & IP_DF) | (baseOff >> 3) | IP_MF);
    put16(ip + IP_LEN, static_cast<uint32_t>(hlen + step));
    setSum(ip, hlen);
    ++ipstat_.ips_ofragments;
    m->m_nextpkt = first;
    first = m;
  } else {
    st_.mb.m_freem(m);
  }
  for (mbuf* f = first; f;) {
    mbuf* next = f->m_nextpkt;
    f->m_nextpkt = nullptr;
    if (!error)
      error = ifp->if_output(st_, ifp, f, nexthop);
    else
      st_.mb.m_freem(f);
    f = next;
  }
  if (!error) ++ipstat_.ips_fragmented;
  return error;
}

}  // namespace netstack
