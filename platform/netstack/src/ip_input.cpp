// IPv4 input: the header's checks, each counted, then local delivery to the
// protocol of the packet's number. This stack forwards nothing.
#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

// The protocol of number p, else the wildcard raw entry, which takes the
// packets of every protocol the stack has no entry for.
const protosw* Inet::ip_protox(int p) const {
  const protosw* raw = nullptr;
  for (const protosw* pr = inetdomain_.dom_protosw; pr && pr < inetdomain_.dom_protoswNPROTOSW; ++pr) {
    if (pr->pr_protocol == p && pr->pr_input) return pr;
    if (pr->pr_type == SOCK_RAW && pr->pr_protocol == 0 && pr->pr_input) raw = pr;
  }
  return raw;
}

// Input runs at splnet, as a network interrupt would, whichever process of
// the host calls it.
void Inet::ip_input(mbuf* m) {
  int s = st_.splnet();
  ipintr(m);
  st_.splx(s);
}

void Inet::ipintr(mbuf* m) {
  ++ipstat_.ips_total;
  if (!(m->m_flags & M_PKTHDR) || m->MH.MH_pkthdr.len < IP_HDRLEN) {
    ++ipstat_.ips_toosmall;
    st_.mb.m_freem(m);
    return;
  }
  if (m->m_len < IP_HDRLEN && !(m = st_.mb.m_pullup(m, IP_HDRLEN))) {
    ++ipstat_.ips_toosmall;
    return;
  }
  const uint8_t* ip = Mbufs::mtod(m);
  if (ip[IP_VHL] >> 4 != 4) {
    ++ipstat_.ips_badvers;
    st_.mb.m_freem(m);
    return;
  }
  int hlen = (ip[IP_VHL] & 0xF) * 4;
  if (hlen < IP_HDRLEN || hlen > m->MH.MH_pkthdr.len) {
    ++ipstat_.ips_badhlen;
    st_.mb.m_freem(m);
    return;
  }
  if (hlen > m->m_len) {
    if (!(m = st_.mb.m_pullup(m, hlen))) {
      ++ipstat_.ips_badhlen;
      return;
    }
    ip = Mbufs::mtod(m);
  }
  if (in_cksum(ip, hlen) != 0) {
    ++ipstat_.ips_badsum;
    st_.mb.m_freem(m);
    return;
  }
  int len = get16(ip + IP_LEN);
  if (len < hlen) {
    ++ipstat_.ips_badlen;
    st_.mb.m_freem(m);
    return;
  }
  if (m->MH.MH_pkthdr.len < len) {
    ++ipstat_.ips_tooshort;
    st_.mb.m_freem(m);
    return;
  }
  // The link may have padded the packet: what lies past the IP length goes.
  if (m->MH.MH_pkthdr.len > len) st_.mb.m_adj(m, len - m->MH.MH_pkthdr.len);

  uint32_t dst = get32(ip + IP_DST);
  ifnet* ifp = m->MH.MH_pkthdr.rcvif;
  bool ours = ifa_ifwithaddr(dst) != nullptr;
  if (!ours && ifp && (ifp->if_flags & IFF_LOOPBACK) && (dst >> 24) == 127) ours = true;
  if (!ours && in_broadcast(dst, ifp)) {
    ours = true;
    m->m_flags |= M_BCAST;
  }
  // The layer below hands the stack only what it wants here; groups have no
  // membership test of their own.
  if (!ours && IN_MULTICAST(dst) && ifp && (ifp->if_flags & IFF_MULTICAST)) {
    ours = true;
    m->m_flags |= M_MCAST;
  }
  // Such an interface stands for a host with more addresses than the stack
  // knows: the transport finds the receiver by the destination.
  if (!ours && ifp && ifp->if_hostonly) ours = true;
  if (!ours) {
    ++ipstat_.ips_cantforward;
    st_.mb.m_freem(m);
    return;
  }

  if (get16(ip + IP_OFF) & (IP_MF | IP_OFFMASK)) {
    if (!(m = ip_reass(m, &hlen))) return;
    ip = Mbufs::mtod(m);
  }
  const protosw* pr = ip_protox(ip[IP_P]);
  if (!pr) {
    ++ipstat_.ips_noproto;
    st_.mb.m_freem(m);
    return;
  }
  ++ipstat_.ips_delivered;
  pr->pr_input(st_, m, hlen);
}

}  // namespace netstack
