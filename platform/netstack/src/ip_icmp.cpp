// ICMP in the stack: incoming messages are checked, errors reach the
// connected sockets they concern, and every message goes on to the raw
// sockets. Requests (echo, timestamp, mask) are left to the layer below,
// which answers them; the stack only raises errors about what it received.
#include <algorithm>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

namespace {

// The error a socket sees for an ICMP error (0: none), BSD's mapping.
int ctlerror(int type, int code) {
  switch (type) {
    case ICMP_UNREACH:
      if (code == ICMP_UNREACH_PROTOCOL || code == ICMP_UNREACH_PORT) return err::CONNREFUSED;
      if (code == ICMP_UNREACH_NEEDFRAG) return err::MSGSIZE;
      return err::HOSTUNREACH;
    case ICMP_TIMXCEED:
      return code == 0 ? err::HOSTUNREACH : 0;
    case ICMP_PARAMPROB:
      return err::NOPROTOOPT;
    default:
      return 0;  // source quench and redirects change nothing here
  }
}

bool isError(int type) {
  return type == ICMP_UNREACH || type == ICMP_SOURCEQUENCH || type == ICMP_REDIRECT || type == ICMP_TIMXCEED ||
         type == ICMP_PARAMPROB;
}

// Not an error message: echo, router, timestamp, information and mask kinds.
bool isInfoType(int type) {
  return type == ICMP_ECHOREPLY || type == ICMP_ECHO || type == ICMP_ROUTERADVERT || type == ICMP_ROUTERSOLICIT ||
         type == ICMP_TSTAMP || type == ICMP_TSTAMPREPLY || type == ICMP_IREQ || type == ICMP_IREQREPLY ||
         type == ICMP_MASKREQ || type == ICMP_MASKREPLY;
}

}  // namespace

void Inet::icmp_input(mbuf* m, int hlen) {
  int icmplen = m->MH.MH_pkthdr.len - hlen;
  if (icmplen < ICMP_MINLEN) {
    ++icmpstat_.icps_tooshort;
    st_.mb.m_freem(m);
    return;
  }
  if (in_cksum_m(m, hlen, icmplen) != 0) {
    ++icmpstat_.icps_checksum;
    st_.mb.m_freem(m);
    return;
  }
  int want = std::min(hlen + icmplen, hlen + ICMP_MINLEN + 60 + ICMP_QUOTELEN);
  if (m->m_len < want && !(m = st_.mb.m_pullup(m, want))) return;
  const uint8_t* icp = Mbufs::mtod(m) + hlen;
  int type = icp[ICMP_TYPE];
  if (type <= ICMP_MAXTYPE) ++icmpstat_.icps_inhist[type];
  if (isError(type)) {
    // The quote: the offending header and at least 8 bytes behind it.
    const uint8_t* q = icp + ICMP_MINLEN;
    int qlen = icmplen - ICMP_MINLEN;
    int qhl = qlen >= IP_HDRLEN ? (q[IP_VHL] & 0xF) * 4 : 0;
    if (qhl < IP_HDRLEN || qlen < qhl + ICMP_QUOTELEN) {
      ++icmpstat_.icps_badlen;
      st_.mb.m_freem(m);
      return;
    }
    if (int error = ctlerror(type, icp[ICMP_CODE])) {
      if (q[IP_P] == IPPROTO_UDP) udp_ctlinput(error, q, qhl + ICMP_QUOTELEN);
      if (q[IP_P] == IPPROTO_TCP) st_.tcp.tcp_ctlinput(error, q, qhl + ICMP_QUOTELEN);
    }
  }
  rip_input(m, hlen, IPPROTO_ICMP);
}

void Inet::icmp_error(const mbuf* n, int type, int code, uint32_t extra) {
  ++icmpstat_.icps_error;
  if (n->m_len < IP_HDRLEN) return;
  const uint8_t* oip = Mbufs::mtod(n);
  int ohl = (oip[IP_VHL] & 0xF) * 4;
  if (ohl < IP_HDRLEN || ohl > n->m_len) return;
  int olen = std::min<int>(get16(oip + IP_LEN), Mbufs::m_length(n));
  uint32_t osrc = get32(oip + IP_SRC), odst = get32(oip + IP_DST);
  ifnet* ifp = n->MH.MH_pkthdr.rcvif;
  // Never about an ICMP error, nor a fragment but the first; never for a
  // packet to many hosts, nor to a source that names no single host.
  if (oip[IP_P] == IPPROTO_ICMP) {
    uint8_t otype = 0;
    if (olen < ohl + ICMP_MINLEN || !st_.mb.m_copydata(n, ohl + ICMP_TYPE, 1, &otype) || !isInfoType(otype)) {
      ++icmpstat_.icps_oldicmp;
      return;
    }
  }
  if ((get16(oip + IP_OFF) & IP_OFFMASK) || (n->m_flags & (M_BCAST | M_MCAST)) || IN_MULTICAST(odst) ||
      in_broadcast(odst, ifp) || osrc == INADDR_ANY || IN_MULTICAST(osrc) || osrc >= 0xF0000000u ||
      in_broadcast(osrc, ifp)) {
    ++icmpstat_.icps_notunique;
    return;
  }
  uint32_t second = st_.kern.ticks / hz;
  if (second != icmp_errsecond_) {
    icmp_errsecond_ = second;
    icmp_errcount_ = 0;
  }
  if (icmp_errcount_ >= ICMP_ERRLIMIT) {
    ++icmpstat_.icps_ratelimited;
    return;
  }
  int quote = std::min(olen, ohl + ICMP_QUOTELEN);
  int total = IP_HDRLEN + ICMP_MINLEN + quote;
  mbuf* m = st_.mb.m_gethdr(M_DONTWAIT, MT_HEADER);
  if (!m) return;
  Mbufs::m_align(m, total);
  m->m_len = total;
  m->MH.MH_pkthdr.len = total;
  uint8_t* ip = Mbufs::mtod(m);
  std::fill(ip, ip + IP_HDRLEN + ICMP_MINLEN, uint8_t{0});
  if (!st_.mb.m_copydata(n, 0, quote, ip + IP_HDRLEN + ICMP_MINLEN)) {
    st_.mb.m_freem(m);
    return;
  }
  ip[IP_VHL] = 0x45;
  put16(ip + IP_LEN, static_cast<uint32_t>(total));
  ip[IP_TTL] = IPDEFTTL;
  ip[IP_P] = IPPROTO_ICMP;
  // From the address the packet came to: one of ours, so no look-up waits.
  put32(ip + IP_SRC, odst);
  put32(ip + IP_DST, osrc);
  uint8_t* icp = ip + IP_HDRLEN;
  icp[ICMP_TYPE] = static_cast<uint8_t>(type);
  icp[ICMP_CODE] = static_cast<uint8_t>(code);
  if (type == ICMP_UNREACH && code == ICMP_UNREACH_NEEDFRAG) put16(icp + 6, extra);
  put16(icp + ICMP_CKSUM, in_cksum(icp, ICMP_MINLEN + quote));
  ++icmp_errcount_;
  if (type <= ICMP_MAXTYPE) ++icmpstat_.icps_outhist[type];
  ip_output(m, nullptr, 0);
}

}  // namespace netstack
