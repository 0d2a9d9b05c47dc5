// The Internet side: interfaces and their addresses, the route table, the
// protocol control blocks and their hash, IPv4 input and output, UDP, and
// their statistics. Addresses and ports are host byte order inside the
// stack; packet headers are read and written at their byte offsets.
#pragma once

#include <cstdint>

#include "netstack/kern.h"
#include "netstack/mbuf.h"
#include "netstack/socket.h"

namespace netstack {

constexpr uint32_t INADDR_ANY = 0, INADDR_LOOPBACK = 0x7F000001, INADDR_BROADCAST = 0xFFFFFFFF;
inline bool IN_MULTICAST(uint32_t a) { return (a & 0xF0000000u) == 0xE0000000u; }

// IPv4 and UDP header offsets.
constexpr int IP_VHL = 0, IP_TOS = 1, IP_LEN = 2, IP_ID = 4, IP_OFF = 6, IP_TTL = 8, IP_P = 9, IP_SUM = 10, IP_SRC = 12,
              IP_DST = 16, IP_HDRLEN = 20;
constexpr int UDP_SPORT = 0, UDP_DPORT = 2, UDP_ULEN = 4, UDP_SUM = 6, UDP_HDRLEN = 8;
constexpr uint16_t IP_DF = 0x4000, IP_MF = 0x2000, IP_OFFMASK = 0x1FFF;
constexpr int IP_MAXPACKET = 65535, IPDEFTTL = 64;
// ip_output flags: the header is the caller's (raw IP); broadcast allowed.
constexpr int IP_RAWOUTPUT = 0x2, IP_ALLOWBROADCAST = 0x20;
// Reassembly: a datagram's fragments are dropped after IPFRAGTTL half
// seconds; at most IP_MAXNIPQ datagrams and IP_MAXFRAGS fragments each.
constexpr int IPFRAGTTL = 60, IP_MAXNIPQ = 16, IP_MAXFRAGS = 64;
// Ephemeral ports.
constexpr uint16_t IPPORT_FIRSTAUTO = 1024, IPPORT_LASTAUTO = 5000;

// The Internet checksum over len bytes (an odd end padded with zero, never
// written); sum is a partial sum to start from.
uint16_t in_cksum(const uint8_t* p, int len, uint32_t sum = 0);
// Over a chain's len bytes from off.
uint16_t in_cksum_m(const mbuf* m, int off, int len, uint32_t sum = 0);

// ---- interfaces -----------------------------------------------------------------------
constexpr int IFF_UP = 0x1, IFF_BROADCAST = 0x2, IFF_LOOPBACK = 0x8, IFF_RUNNING = 0x40, IFF_SIMPLEX = 0x800,
              IFF_MULTICAST = 0x8000;
constexpr int IFNAMSIZ = 16;
struct ifaddr;
struct ifnet {
  ifnet* if_next;
  char if_name[IFNAMSIZ];  // "lo", "eth"
  int16_t if_unit;
  uint16_t if_index;
  int if_flags;
  uint32_t if_mtu;
  uint8_t if_hwaddr[6];
  ifaddr* if_addrhead;
  int if_snd_maxlen;  // output queue limit
  bool if_hostonly;   // the layer below hands up only packets addressed to this host
  // Output of one packet (the route word is in the first mbuf); takes m.
  int (*if_output)(Stack&, ifnet*, mbuf*, uint32_t dst);
  void* if_softc;
  // counters
  uint32_t if_ipackets, if_opackets, if_ierrors, if_oerrors, if_ibytes, if_obytes, if_iqdrops, if_noproto;
};
struct ifaddr {
  ifaddr* ifa_next;  // on its interface
  ifaddr* ia_next;   // on the stack's list of Internet addresses
  ifnet* ifa_ifp;
  uint32_t ia_addr;
  uint32_t ia_netmask;
  uint32_t ia_broadaddr;
  int ifa_refcnt;
};
// in_control commands for a /32 address.
constexpr uint32_t SIOCALIFADDR = 0x8018691B, SIOCDLIFADDR = 0x8018691D;

// ---- routes ---------------------------------------------------------------------------
constexpr int RTF_UP = 0x1, RTF_GATEWAY = 0x2, RTF_HOST = 0x4, RTF_STATIC = 0x800;
constexpr int RTM_ADD = 1, RTM_DELETE = 2;
struct rtentry {
  rtentry* rt_next;
  uint32_t rt_dst, rt_mask, rt_gateway;
  int rt_flags;
  ifnet* rt_ifp;
  ifaddr* rt_ifa;
  int rt_refcnt;
  uint32_t rt_use;
};
// A route cached by a control block.
struct route {
  rtentry* ro_rt;
  uint32_t ro_dst;
};

// ---- protocol control blocks ----------------------------------------------------------
struct inpcbinfo;
struct inpcb {
  inpcb* inp_list;   // on its protocol's list
  inpcb* inp_hnext;  // in its hash bucket
  inpcb** inp_hprev;
  inpcbinfo* inp_pcbinfo;
  socket* inp_socket;
  uint32_t inp_faddr, inp_laddr;
  uint16_t inp_fport, inp_lport;
  int inp_flags;
  uint8_t inp_ip_tos, inp_ip_ttl, inp_ip_p;
  uint32_t inp_srcaddr;  // fixed source of UDP and raw output (IP_SRCADDR); 0 none
  route inp_route;
  void* inp_ppcb;     // the protocol's own block (TCP)
  inpcb** inp_lprev;  // on its protocol's list
  inpcb* inp_pnext;   // in its local port's bucket
  inpcb** inp_pprev;
  // In its protocol's ordered index (a treap), under the key it was entered
  // with: the fields may change before the block is entered again.
  inpcb* inp_oleft;
  inpcb* inp_oright;
  uint32_t inp_oprio;
  uint32_t inp_okey[4];  // local address, local port, foreign address, foreign port
};
constexpr int INP_INHASH = 0x1000;   // in the hashes (bound)
constexpr int INP_INORDER = 0x2000;  // in the ordered index
// The order of a protocol's index, which the management walks follow: none;
// TCP's four words compared unsigned; UDP's local address and port compared
// signed (a board's historical order, which the UDP table keeps).
constexpr int INP_ORDER_NONE = 0, INP_ORDER_TCP = 1, INP_ORDER_UDP = 2;
// -1, 0 or 1 as key a is before, equal to or after key b in the order.
int in_pcbkeycmp(int order, const uint32_t* a, const uint32_t* b);
struct inpcbinfo {
  inpcb* listhead;
  inpcb** hashbase;
  uint32_t hashmask;
  uint16_t lastport;
  uint32_t ipi_count;
  inpcb** porthashbase;  // by local port alone, hashmask + 1 buckets
  // Every bound block of an ordered protocol, by key then by block.
  int ipi_order;
  inpcb* ipi_oroot;
  uint32_t ipi_oseed;  // the treap's priorities
};
constexpr uint32_t UDBHASHSIZE = 64;

// IP-level options (level IPPROTO_IP) in the socket layer's numbering: the
// TTL of outgoing packets (an int, its low byte taken), and a fixed source
// address for UDP and raw output (4 bytes in network order; 0 none).
constexpr int IP_TTL_OPT = 2, IP_SRCADDR = 70;

// ---- ICMP -----------------------------------------------------------------------------
constexpr int ICMP_ECHOREPLY = 0, ICMP_UNREACH = 3, ICMP_SOURCEQUENCH = 4, ICMP_REDIRECT = 5, ICMP_ECHO = 8,
              ICMP_ROUTERADVERT = 9, ICMP_ROUTERSOLICIT = 10, ICMP_TIMXCEED = 11, ICMP_PARAMPROB = 12, ICMP_TSTAMP = 13,
              ICMP_TSTAMPREPLY = 14, ICMP_IREQ = 15, ICMP_IREQREPLY = 16, ICMP_MASKREQ = 17, ICMP_MASKREPLY = 18,
              ICMP_MAXTYPE = 18;
constexpr int ICMP_UNREACH_NET = 0, ICMP_UNREACH_HOST = 1, ICMP_UNREACH_PROTOCOL = 2, ICMP_UNREACH_PORT = 3,
              ICMP_UNREACH_NEEDFRAG = 4;
// Header offsets and sizes: type, code, checksum, then 4 bytes the type
// defines (an error's are unused, or the next-hop MTU); an error quotes the
// offending header and the first 8 bytes behind it.
constexpr int ICMP_TYPE = 0, ICMP_CODE = 1, ICMP_CKSUM = 2, ICMP_MINLEN = 8, ICMP_QUOTELEN = 8;
// Errors the stack sends per second at most (the rest are counted).
constexpr uint32_t ICMP_ERRLIMIT = 200;
struct icmpstat {
  uint32_t icps_error;        // icmp_error calls
  uint32_t icps_oldicmp;      // no error: the packet was an ICMP error
  uint32_t icps_notunique;    // no error: not to a single host, or a fragment
  uint32_t icps_ratelimited;  // no error: over the per-second limit
  uint32_t icps_badcode, icps_tooshort, icps_checksum, icps_badlen;
  uint32_t icps_outhist[ICMP_MAXTYPE + 1];
  uint32_t icps_inhist[ICMP_MAXTYPE + 1];
};

// ---- statistics -----------------------------------------------------------------------
struct ipstat {  // 28 words
  uint32_t ips_total, ips_badsum, ips_tooshort, ips_toosmall, ips_badhlen, ips_badlen, ips_fragments, ips_fragdropped,
      ips_fragtimeout, ips_forward, ips_fastforward, ips_cantforward, ips_redirectsent, ips_noproto, ips_delivered,
      ips_localout, ips_odropped, ips_reassembled, ips_fragmented, ips_ofragments, ips_cantfrag, ips_badoptions,
      ips_noroute, ips_badvers, ips_rawout, ips_toolong, ips_notmember, ips_nogif;
};
static_assert(sizeof(ipstat) == 28 * 4, "ipstat is 28 words");
// 13 words, in the order the management side numbers them: output packets
// are word 10 and datagrams to a group nobody joined word 12.
struct udpstat {
  uint32_t udps_ipackets, udps_hdrops, udps_badsum, udps_nosum, udps_badlen, udps_noport, udps_noportbcast,
      udps_fullsock, udps_pcbcachemiss, udps_pcbhashmiss, udps_opackets, udps_fastout, udps_noportmcast;
};
static_assert(sizeof(udpstat) == 13 * 4, "udpstat is 13 words");

class Inet {
 public:
  explicit Inet(Stack& st) : st_(st) {}
  // The inet and route domains, with their protocols (UDP, ICMP, raw IP, TCP).
  domain* inetdomain();
  // The IP-level options UDP and raw sockets share.
  int ip_ctloutput(socket* so, int dir, int level, int name, void* val, int* len);
  domain* routedomain();
  void rtinit();  // empties the route table
  // Frees interfaces, addresses, routes and control blocks (the stack's end).
  void teardown();

  // ---- interfaces
  // The stack's loopback interface "lo", unit 0, MTU 16384, attached.
  ifnet* loopattach();
  // Enters an interface built by the caller in the stack's list. The caller
  // keeps it: teardown frees only the loopback the stack made itself.
  void if_attach(ifnet* ifp);
  // Adds (SIOCALIFADDR) or deletes (SIOCDLIFADDR) a /32 address on ifp.
  int in_control(uint32_t cmd, uint32_t addr, ifnet* ifp);
  ifnet* ifnet_head = nullptr;
  ifaddr* in_ifaddrhead = nullptr;
  // The address record holding addr, or null.
  ifaddr* ifa_ifwithaddr(uint32_t addr) const;

  // ---- routes
  int rtrequest(int req, uint32_t dst, uint32_t mask, uint32_t gateway, int flags, rtentry** out);
  // The most specific route to dst, referenced; null none.
  rtentry* rtalloc1(uint32_t dst);
  void rtfree(rtentry* rt);
  rtentry* rthead = nullptr;

  // ---- control blocks
  void in_pcbinfo_init(inpcbinfo* info, uint32_t hashsize);
  int in_pcballoc(socket* so, inpcbinfo* info, proc* p);
  int in_pcbbind(inpcb* inp, const sockaddr_in* nam, proc* p);
  int in_pcbconnect(inpcb* inp, const sockaddr_in* nam, proc* p);
  void in_pcbdisconnect(inpcb* inp);
  void in_pcbdetach(inpcb* inp);
  inpcb* in_pcblookup_hash(inpcbinfo* info, uint32_t faddr, uint16_t fport, uint32_t laddr, uint16_t lport,
                           bool wildcard);
  void in_pcbrehash(inpcb* inp);
  // The block of an ordered protocol with the least key above key (in the
  // protocol's order: key has 4 words for TCP, 2 for UDP); with after, the
  // least above the pair (key, after), so that duplicates of a key are
  // reached one by one. Null when none.
  const inpcb* in_pcbnext(const inpcbinfo* info, const uint32_t* key, const inpcb* after = nullptr) const;
  // Calls fn for every block of an ordered protocol's index, in order, in
  // constant stack (the walk threads the tree for a while: fn must not
  // change the index).
  template <class Fn>
  static void in_pcbforeach(inpcbinfo* info, Fn&& fn) {
    inpcb* cur = info->ipi_oroot;
    while (cur) {
      inpcb* pre = cur->inp_oleft;
      if (pre) {
        while (pre->inp_oright && pre->inp_oright != cur) pre = pre->inp_oright;
        if (!pre->inp_oright) {
          pre->inp_oright = cur;  // the way back up, once the left is done
          cur = cur->inp_oleft;
          continue;
        }
        pre->inp_oright = nullptr;
      }
      fn(static_cast<const inpcb*>(cur));
      cur = cur->inp_oright;
    }
  }
  // Enters a block whose ends the caller set (a connection a listener
  // accepted, bound to the segment's destination) in the hashes.
  void in_pcbinshash(inpcb* inp);
  // The block bound to laddr:lport with the fewest wildcards (wild), or the
  // one bound to exactly laddr:lport and unconnected.
  inpcb* in_pcblookup_local(inpcbinfo* info, uint32_t laddr, uint16_t lport, bool wild);
  // Frees the hashes and every block left (their sockets are gone).
  void in_pcbinfo_destroy(inpcbinfo* info);
  // addr is a broadcast address toward ifp (or 0.0.0.0 / 255.255.255.255).
  bool in_broadcast(uint32_t addr, const ifnet* ifp) const;

  // ---- IPv4
  // A received packet whose IPv4 header starts the chain (rcvif set).
  void ip_input(mbuf* m);
  // Sends a packet whose header the caller filled (or, with raw, left for
  // IP to complete); takes m. A zero source gets the host's looked-up one.
  int ip_output(mbuf* m, route* ro, int flags);
  uint16_t ip_id = 0;
  ipstat ipstat_{};
  // Datagrams being reassembled.
  int ip_nfragq() const { return nipq_; }

  // ---- UDP
  void udp_init();
  void udp_input(mbuf* m, int iphlen);
  // An ICMP error about a UDP datagram: the connected sockets it names hear of it.
  void udp_ctlinput(int error, const uint8_t* quote, int quotelen);
  // Takes m and control.
  int udp_output(inpcb* inp, mbuf* m, const sockaddr_in* to, mbuf* control, proc* p);
  inpcbinfo udbinfo{};
  udpstat udpstat_{};

  // ---- ICMP
  void icmp_input(mbuf* m, int hlen);
  // Sends an ICMP error of type and code about the received packet m (IP
  // header first) unless the rules forbid one; m stays the caller's. extra
  // is the next-hop MTU of a "fragmentation needed".
  void icmp_error(const mbuf* m, int type, int code, uint32_t extra);
  icmpstat icmpstat_{};

  // ---- raw IP
  void rip_init();
  // Delivers a packet (IP header first) to the matching raw sockets; a probe
  // reply only to those of its prober.
  void rip_input(mbuf* m, int hlen, int proto);
  // Sends m behind a header the stack builds; takes m.
  int rip_output(inpcb* inp, mbuf* m, uint32_t dst);
  inpcbinfo ripcbinfo{};
  // The probe marker's prober id, which rip_input compares with each
  // socket's owner: a health-check probe reply carries the marker text at
  // offset 40 or later and the id at offset 36.
  static uint32_t isBrimtollProbePacket(const mbuf* m);

 private:
  struct ipfrag;
  struct ipq;
  mbuf* ip_reass(mbuf* m, int* hlen);
  void ip_freef(ipq* q);
  void ip_fragtimer();
  static void ip_fragtimeout(void* arg);
  int ip_fragment(mbuf* m, ifnet* ifp, uint32_t mtu, uint32_t nexthop);
  void ifafree(ifaddr* ifa);
  int ifaddrChange(uint32_t cmd, uint32_t addr, ifnet* ifp);
  void rtdelete(rtentry* rt);
  int rtchange(int req, uint32_t dst, uint32_t mask, uint32_t gateway, int flags, rtentry** out);
  void udp_deliver(inpcb* inp, mbuf* m, const sockaddr_in& from);
  const protosw* ip_protox(int p) const;
  // The ICMP and the wildcard raw entries of the protocol switch (2 entries).
  void rip_protosws(protosw* sw);
  void ipintr(mbuf* m);

  Stack& st_;
  domain inetdomain_{};
  domain routedomain_{};
  protosw inetsw_[4]{};
  protosw routesw_[1]{};
  ifnet* loif_ = nullptr;
  uint16_t if_indexcount_ = 0;
  uint32_t icmp_errsecond_ = 0;  // the second (in ticks / hz) errors are counted in
  uint32_t icmp_errcount_ = 0;
  ipq* ipq_ = nullptr;
  int nipq_ = 0;
  callout ipq_timer_{};
};

}  // namespace netstack
