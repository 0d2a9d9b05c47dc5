// UDP: the user requests of a datagram socket, output with the checksum the
// layer below computes, and input to one socket or, for broadcasts and
// groups, to every socket bound to the port.
#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

using namespace inb;

namespace {

// The IP and UDP headers together, 20 + 8 = 28 bytes; udp_output writes an IP header without
// options.
constexpr int kUdpIpLen = IP_HDRLEN + UDP_HDRLEN;

inpcb* sotoinpcb(socket* so) { return static_cast<inpcb*>(so->so_pcb); }

// Buffer space is reserved before the control block is made, so a failed reservation leaves no
// block to undo. A socket that already has a block is refused, as a second one would replace it.
int udp_attach(Stack& st, socket* so, int, proc* p) {
  if (so->so_pcb) return err::INVAL;
  int error = st.so.soreserve(so, udp_sendspace, udp_recvspace);
  if (error) return error;
  return st.in.in_pcballoc(so, &st.in.udbinfo, p);
}

int udp_detach(Stack& st, socket* so) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  st.in.in_pcbdetach(inp);
  return 0;
}

int udp_bind(Stack& st, socket* so, const sockaddr_in* nam, proc* p) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  return st.in.in_pcbbind(inp, nam, p);
}

int udp_connect(Stack& st, socket* so, const sockaddr_in* nam, proc* p) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  if (inp->inp_faddr != INADDR_ANY) return err::ISCONN;
  int error = st.in.in_pcbconnect(inp, nam, p);
  if (!error) st.so.soisconnected(so);
  return error;
}

// Everything that touches the socket comes before in_pcbdisconnect, which may free it. The local
// address is cleared first too, so the block is rehashed under the wildcard address.
int udp_disconnect(Stack& st, socket* so) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  if (inp->inp_faddr == INADDR_ANY) return err::NOTCONN;
  so->so_state &= ~SS_ISCONNECTED;
  inp->inp_laddr = INADDR_ANY;
  st.in.in_pcbdisconnect(inp);  // may free the socket
  return 0;
}

// Stubs for requests a datagram socket has no use for: a call through the table gets an error
// instead of meeting a null pointer.
int udp_notsupp_listen(Stack&, socket*, proc*) { return err::OPNOTSUPP; }
int udp_notsupp_accept(Stack&, socket*, sockaddr_in*) { return err::OPNOTSUPP; }
int udp_notsupp_rcvd(Stack&, socket*, int) { return err::OPNOTSUPP; }

int udp_shutdown(Stack& st, socket* so) {
  if (!sotoinpcb(so)) return err::INVAL;
  st.so.socantsendmore(so);
  return 0;
}

// Both chains are consumed on every path: freed here when there is no control block, otherwise
// handed to udp_output, which frees or sends them.
int udp_send(Stack& st, socket* so, int, mbuf* m, const sockaddr_in* to, mbuf* control, proc* p) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) {
    st.mb.m_freem(m);
    st.mb.m_freem(control);
    return err::INVAL;
  }
  return st.in.udp_output(inp, m, to, control, p);
}

int udp_abort(Stack& st, socket* so) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::INVAL;
  st.so.soisdisconnected(so);
  st.in.in_pcbdetach(inp);
  return 0;
}

int udp_sockaddr(Stack&, socket* so, sockaddr_in* out) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::CONNRESET;
  *out = make_sin(inp->inp_laddr, inp->inp_lport);
  return 0;
}

int udp_peeraddr(Stack&, socket* so, sockaddr_in* out) {
  inpcb* inp = sotoinpcb(so);
  if (!inp) return err::CONNRESET;
  *out = make_sin(inp->inp_faddr, inp->inp_fport);
  return 0;
}

int udp_ctloutput(Stack& st, socket* so, int dir, int level, int name, void* val, int* len) {
  return st.in.ip_ctloutput(so, dir, level, name, val, len);
}

void udp_input_pr(Stack& st, mbuf* m, int hlen) { st.in.udp_input(m, hlen); }
void udp_init_pr(Stack& st) { st.in.udp_init(); }

// Filled by position. Detach, disconnect, shutdown and abort share one signature, so two of them
// swapped would still compile.
const pr_usrreqs udp_usrreqs = {udp_attach,         udp_detach,         udp_bind,     udp_connect,      udp_disconnect,
                                udp_notsupp_listen, udp_notsupp_accept, udp_shutdown, udp_notsupp_rcvd, udp_send,
                                udp_abort,          udp_sockaddr,       udp_peeraddr};

}  // namespace

// The inet domain's protocol switch: UDP, ICMP and raw IP, TCP.
domain* Inet::inetdomain() {
  // UDP takes slot 0, cleared first so that fields not set below are zero. The raw entries start
  // at slot 1 and TCP's at slot 3, so rip_protosws has slots 1 and 2 to fill.
  protosw& udp = inetsw_[0];
  udp = protosw{};
  udp.pr_type = SOCK_DGRAM;
  udp.pr_domain = &inetdomain_;
  udp.pr_protocol = IPPROTO_UDP;
  udp.pr_flags = PR_ATOMIC | PR_ADDR;
  udp.pr_input = udp_input_pr;
  udp.pr_ctloutput = udp_ctloutput;
  udp.pr_init = udp_init_pr;
  udp.pr_usrreqs = &udp_usrreqs;
  rip_protosws(&inetsw_[1]);
  st_.tcp.protosw(&inetsw_[3]);
  inetdomain_.dom_family = PF_INET;
  inetdomain_.dom_name = "internet";
  inetdomain_.dom_protosw = inetsw_;
  inetdomain_.dom_protoswNPROTOSW = inetsw_ + sizeof inetsw_ / sizeof inetsw_[0];
  return &inetdomain_;
}

void Inet::udp_init() {
  // A table that already exists is kept, so a repeated init does not lose the blocks hashed in it.
  if (!udbinfo.hashbase) in_pcbinfo_init(&udbinfo, UDBHASHSIZE);
}

// Sends one datagram and consumes m whatever the result. With a destination given, the block is
// connected to it, the headers are built from the block's addresses, and the connection is undone
// at the end.
int Inet::udp_output(inpcb* inp, mbuf* m, const sockaddr_in* to, mbuf* control, proc* p) {
  st_.mb.m_freem(control);  // no control data for UDP
  socket* so = inp->inp_socket;
  int len = Mbufs::m_length(m);
  // A payload of 65507 bytes makes exactly 65535 and passes; 65508 is refused. The test precedes
  // the temporary connect, so there is nothing to undo.
  if (len + kUdpIpLen > IP_MAXPACKET) {
    st_.mb.m_freem(m);
    return err::MSGSIZE;
  }
  // Saved because in_pcbconnect may fill in a local address for an unbound socket; the tail puts
  // this one back.
  uint32_t laddr = inp->inp_laddr;
  if (to) {
    // Connected for this datagram only; the port it binds stays.
    if (inp->inp_faddr != INADDR_ANY) {
      st_.mb.m_freem(m);
      return err::ISCONN;
    }
    int error = in_pcbconnect(inp, to, p);
    if (error) {
      st_.mb.m_freem(m);
      return error;
    }
  } else if (inp->inp_faddr == INADDR_ANY) {
    st_.mb.m_freem(m);
    return err::NOTCONN;
  }
  int error = 0;
  // From here on failures set error and fall through instead of returning, so that the temporary
  // connection is still undone. On failure both calls have already freed the chain.
  m = st_.mb.m_prepend(m, kUdpIpLen, M_DONTWAIT);
  if (m && m->m_len < kUdpIpLen) m = st_.mb.m_pullup(m, kUdpIpLen);
  if (!m) {
    error = err::NOBUFS;
  } else {
    uint8_t* ip = Mbufs::mtod(m);
    ip[IP_VHL] = 0x45;
    ip[IP_TOS] = inp->inp_ip_tos;
    put16(ip + IP_LEN, static_cast<uint32_t>(len + kUdpIpLen));
    put16(ip + IP_ID, 0);
    put16(ip + IP_OFF, 0);
    ip[IP_TTL] = inp->inp_ip_ttl;
    ip[IP_P] = IPPROTO_UDP;
    put16(ip + IP_SUM, 0);
    put32(ip + IP_SRC, inp->inp_srcaddr ? inp->inp_srcaddr : inp->inp_laddr);
    put32(ip + IP_DST, inp->inp_faddr);
    if (inp->inp_srcaddr) m->m_flags |= M_SRCIF;
    uint8_t* uh = ip + IP_HDRLEN;
    put16(uh + UDP_SPORT, inp->inp_lport);
    put16(uh + UDP_DPORT, inp->inp_fport);
    put16(uh + UDP_ULEN, static_cast<uint32_t>(len + UDP_HDRLEN));
    // The checksum field lies within the summed bytes, so it must be zero while the sum is taken.
    put16(uh + UDP_SUM, 0);
    // The layer below reads the datagram as contiguous bytes and may pad an
    // odd end with one byte: a chain is lent to it as a copy.
    int total = len + kUdpIpLen;
    uint16_t sum = 0;
    // A 3-byte payload gives 31 bytes, and the pad would be byte 32: the mbuf is summed in place
    // only if it owns that byte. The copy is allocated one byte longer for the same reason.
    if (!m->m_next && Mbufs::m_trailingspace(m) >= 1) {
      sum = st_.host.udpCksum(ip);
    } else if (auto* buf = static_cast<uint8_t*>(st_.host.malloc(static_cast<uint32_t>(total) + 1, M_NOWAIT))) {
      st_.mb.m_copydata(m, 0, total, buf);
      sum = st_.host.udpCksum(buf);
      st_.host.free(buf);
    } else {
      error = err::NOBUFS;
      st_.mb.m_freem(m);
    }
    if (!error) {
      // In the in-place case udpCksum was given the live header; setting the byte again means
      // ip_output gets 0x45 whatever that call left there.
      ip[IP_VHL] = 0x45;
      put16(uh + UDP_SUM, sum);
      m->m_route = so ? so->so_route : 0;
      ++udpstat_.udps_opackets;
      int flags = so && (so->so_options & SO_BROADCAST) ? IP_ALLOWBROADCAST : 0;
      error = ip_output(m, &inp->inp_route, flags);
    }
  }
  // Reached after a failed send as well as a good one.
  if (to) {
    // The address goes back before the rehash, so the indexes key it there.
    inp->inp_laddr = laddr;
    in_pcbdisconnect(inp);
  }
  return error;
}

// Takes ownership of m, whose headers are already stripped. A refused append leaves the chain with
// this method, which counts the drop and frees it.
void Inet::udp_deliver(inpcb* inp, mbuf* m, const sockaddr_in& from) {
  socket* so = inp->inp_socket;
  if (!so || !st_.so.sbappendaddr(&so->so_rcv, &from, m, nullptr)) {
    ++udpstat_.udps_fullsock;
    st_.mb.m_freem(m);
    return;
  }
  st_.so.sorwakeup(so);
}

void Inet::udp_input(mbuf* m, int iphlen) {
  ++udpstat_.udps_ipackets;
  // The whole packet's length is tested first, then the first mbuf's: a short packet is dropped
  // here, a merely scattered one is pulled together below. A failed m_pullup has freed the chain,
  // so that path does not.
  if (m->MH.MH_pkthdr.len < iphlen + UDP_HDRLEN) {
    ++udpstat_.udps_hdrops;
    st_.mb.m_freem(m);
    return;
  }
  if (m->m_len < iphlen + UDP_HDRLEN && !(m = st_.mb.m_pullup(m, iphlen + UDP_HDRLEN))) {
    ++udpstat_.udps_hdrops;
    return;
  }
  const uint8_t* ip = Mbufs::mtod(m);
  const uint8_t* uh = ip + iphlen;
  int payload = get16(ip + IP_LEN) - iphlen;
  int ulen = get16(uh + UDP_ULEN);
  // The checksum covers ulen bytes: only a length inside the payload can be
  // checked (and trusted).
  if (ulen < UDP_HDRLEN || ulen > payload) {
    ++udpstat_.udps_badlen;
    st_.mb.m_freem(m);
    return;
  }
  // A negative count trims the tail: payload 40 and ulen 38 give -2, dropping the surplus bytes.
  if (ulen < payload) st_.mb.m_adj(m, ulen - payload);
  uint32_t src = get32(ip + IP_SRC), dst = get32(ip + IP_DST);
  uint16_t sport = get16(uh + UDP_SPORT), dport = get16(uh + UDP_DPORT);
  // A zero field means that the sender computed no checksum; such datagrams are accepted and
  // counted.
  if (get16(uh + UDP_SUM)) {
    // The pseudo-header is added as 16-bit pieces, whose sum cannot overflow 32 bits. With the
    // stored checksum included in the sum, an intact datagram yields 0.
    uint32_t pseudo =
        (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + IPPROTO_UDP + static_cast<uint32_t>(ulen);
    if (in_cksum_m(m, iphlen, ulen, pseudo) != 0) {
      ++udpstat_.udps_badsum;
      st_.mb.m_freem(m);
      return;
    }
  } else {
    ++udpstat_.udps_nosum;
  }
  sockaddr_in from = make_sin(src, sport);
  bool many = IN_MULTICAST(dst) || in_broadcast(dst, m->MH.MH_pkthdr.rcvif);

  if (many) {
    st_.mb.m_adj(m, iphlen + UDP_HDRLEN);
    // Every socket bound to the port and open to the sender gets a copy;
    // one without SO_REUSEADDR or SO_REUSEPORT ends the search, as only
    // sharing sockets asked for the others' datagrams.
    inpcb* last = nullptr;
    // Different ports can share a chain, hence the port comparison first.
    for (inpcb* inp = udbinfo.porthashbase[dport & udbinfo.hashmask]; inp; inp = inp->inp_pnext) {
      if (inp->inp_lport != dport) continue;
      if (inp->inp_laddr != INADDR_ANY && inp->inp_laddr != dst) continue;
      if (inp->inp_faddr != INADDR_ANY && (inp->inp_faddr != src || inp->inp_fport != sport)) continue;
      // Delivery runs one match behind, so the final match gets m itself: three matches cost two
      // copies. A failed copy costs only that one socket its datagram.
      if (last) {
        if (mbuf* n = st_.mb.m_copym(m, 0, Mbufs::M_COPYALL, M_DONTWAIT)) udp_deliver(last, n, from);
      }
      last = inp;
      if (!last->inp_socket || !(last->inp_socket->so_options & (SO_REUSEPORT | SO_REUSEADDR))) break;
    }
    if (!last) {
      ++udpstat_.udps_noportbcast;
      st_.mb.m_freem(m);
      return;
    }
    udp_deliver(last, m, from);
    return;
  }
  // An exact match on both ends wins; the second lookup admits wildcards.
  inpcb* inp = in_pcblookup_hash(&udbinfo, src, sport, dst, dport, false);
  if (!inp) {
    ++udpstat_.udps_pcbhashmiss;
    inp = in_pcblookup_hash(&udbinfo, src, sport, dst, dport, true);
  }
  if (!inp) {
    ++udpstat_.udps_noport;
    // Sent while m still has its headers, which the ICMP error quotes. The packet stays ours and
    // is freed afterwards.
    icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0);
    st_.mb.m_freem(m);
    return;
  }
  st_.mb.m_adj(m, iphlen + UDP_HDRLEN);
  udp_deliver(inp, m, from);
}

// The quote is a packet this host sent, so its source is our end and its destination the peer, the
// reverse of udp_input.
void Inet::udp_ctlinput(int error, const uint8_t* quote, int) {
  int hl = (quote[IP_VHL] & 0xF) * 4;
  uint32_t laddr = get32(quote + IP_SRC), faddr = get32(quote + IP_DST);
  uint16_t lport = get16(quote + hl + UDP_SPORT), fport = get16(quote + hl + UDP_DPORT);
  // Unconnected blocks have this foreign address, so a zero destination could otherwise match
  // them.
  if (faddr == INADDR_ANY) return;
  for (inpcb* inp = udbinfo.listhead; inp; inp = inp->inp_list) {
    socket* so = inp->inp_socket;
    if (!so || inp->inp_faddr != faddr || inp->inp_fport != fport || inp->inp_lport != lport) continue;
    if (inp->inp_laddr != INADDR_ANY && inp->inp_laddr != laddr) continue;
    // The error is stored before both sides are woken, so that a sleeping reader or writer finds
    // it.
    so->so_error = static_cast<uint16_t>(error);
    st_.so.sorwakeup(so);
    st_.so.sowwakeup(so);
  }
}

}  // namespace netstack
