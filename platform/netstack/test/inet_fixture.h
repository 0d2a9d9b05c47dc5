// A stack on the fake host with lo (127.0.0.1) and a 1500-byte test
// interface "eth" (10.0.0.1, default route) whose output is captured, a
// process to make system calls with, and builders of IPv4 and UDP packets.
#pragma once

#include "netstack/inet.h"

namespace netstack::test {
constexpr int kEwouldblock = err::WOULDBLOCK;
constexpr int kEinval = err::INVAL;
constexpr int kEaddrinuse = err::ADDRINUSE;
constexpr int kEaddrnotavail = err::ADDRNOTAVAIL;
constexpr int kEnetunreach = err::NETUNREACH;
constexpr int kEhostunreach = err::HOSTUNREACH;
constexpr int kEopnotsupp = err::OPNOTSUPP;
constexpr int kEmsgsize = err::MSGSIZE;
constexpr int kEisconn = err::ISCONN;
constexpr int kEexist = 17, kEsrch = 3;
}  // namespace netstack::test

#include "fake_host.h"

#include "../src/in_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace netstack::test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEthAddr = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kPeer = 0x0A000063;     // 10.0.0.99

using inb::get16;
using inb::get32;
using inb::put16;
using inb::put32;

inline void ipSum(Bytes& b) {
  int hl = (b[IP_VHL] & 0xF) * 4;
  put16(&b[IP_SUM], 0);
  put16(&b[IP_SUM], in_cksum(b.data(), hl));
}

// An IPv4 packet with a 20-byte header and a good header checksum.
inline Bytes ipPacket(uint32_t src, uint32_t dst, uint8_t proto, const Bytes& payload) {
  Bytes b(IP_HDRLEN + payload.size());
  b[IP_VHL] = 0x45;
  put16(&b[IP_LEN], static_cast<uint32_t>(b.size()));
  b[IP_TTL] = 64;
  b[IP_P] = proto;
  put32(&b[IP_SRC], src);
  put32(&b[IP_DST], dst);
  if (!payload.empty()) std::memcpy(b.data() + IP_HDRLEN, payload.data(), payload.size());
  ipSum(b);
  return b;
}

// The UDP checksum of the datagram behind the 20-byte header of b.
inline uint16_t udpSum(const Bytes& b) {
  uint32_t src = get32(&b[IP_SRC]), dst = get32(&b[IP_DST]);
  int ulen = get16(&b[IP_HDRLEN + UDP_ULEN]);
  uint32_t pseudo = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + IPPROTO_UDP + ulen;
  uint16_t c = in_cksum(b.data() + IP_HDRLEN, ulen, pseudo);
  return c ? c : 0xFFFF;
}

// A UDP datagram in an IPv4 packet, checksummed.
inline Bytes udpPacket(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, const Bytes& data) {
  Bytes u(UDP_HDRLEN + data.size());
  put16(&u[UDP_SPORT], sport);
  put16(&u[UDP_DPORT], dport);
  put16(&u[UDP_ULEN], static_cast<uint32_t>(u.size()));
  if (!data.empty()) std::memcpy(u.data() + UDP_HDRLEN, data.data(), data.size());
  Bytes b = ipPacket(src, dst, IPPROTO_UDP, u);
  put16(&b[IP_HDRLEN + UDP_SUM], udpSum(b));
  return b;
}

inline Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// A packet an interface sent: its bytes, route word and flags.
struct Sent {
  Bytes bytes;
  uint32_t route;
  int16_t flags;
  uint32_t nexthop;
};

// The fake host, with the UDP checksum hook's answer settable and the bytes
// it was lent kept.
class InetHost : public FakeHost {
 public:
  uint16_t udpCksum(uint8_t* ip) override {
    int ulen = (ip[IP_HDRLEN + 4] << 8) | ip[IP_HDRLEN + 5];
    lent.assign(ip, ip + IP_HDRLEN + ulen);
    ++cksumCalls;
    if (noCksum) return 0;
    return FakeHost::udpCksum(ip);
  }
  // Heap blocks handed out and not given back.
  void* malloc(uint32_t size, int flags) override {
    void* p = FakeHost::malloc(size, flags);
    outstanding += p != nullptr;
    return p;
  }
  void free(void* p) override {
    outstanding -= p != nullptr;
    FakeHost::free(p);
  }
  // zalloc takes its blocks through malloc.
  void zfree(void* p) override {
    outstanding -= p != nullptr;
    FakeHost::zfree(p);
  }
  bool noCksum = false;
  int cksumCalls = 0;
  int outstanding = 0;
  Bytes lent;
};

class Net : public ::testing::Test {
 protected:
  static int capture(Stack& st, ifnet* ifp, mbuf* m, uint32_t nexthop) {
    auto* out = static_cast<std::vector<Sent>*>(ifp->if_softc);
    Sent s{Bytes(static_cast<size_t>(Mbufs::m_length(m))), m->m_route, m->m_flags, nexthop};
    st.mb.m_copydata(m, 0, static_cast<int>(s.bytes.size()), s.bytes.data());
    out->push_back(std::move(s));
    st.mb.m_freem(m);
    return 0;
  }

  void SetUp() override {
    ASSERT_TRUE(st.init());
    lo = st.in.loopattach();
    ASSERT_NE(lo, nullptr);
    ASSERT_EQ(st.in.in_control(SIOCALIFADDR, INADDR_LOOPBACK, lo), 0);
    std::strcpy(eth.if_name, "eth");
    eth.if_unit = 1;
    eth.if_mtu = 1500;
    eth.if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST | IFF_UP | IFF_RUNNING;
    eth.if_output = capture;
    eth.if_softc = &sent;
    st.in.if_attach(&eth);
    ASSERT_EQ(st.in.in_control(SIOCALIFADDR, kEthAddr, &eth), 0);
    ASSERT_EQ(st.in.rtrequest(RTM_ADD, 0, 0, kEthAddr, RTF_STATIC, nullptr), 0);
    pr.p_fd = &fds;
    st.kern.procInsert(&pr);
    h.current = &pr;
  }
  void TearDown() override {
    for (int fd = 0; fd <= fds.fd_lastfile; ++fd)
      if (st.kern.getfile(&pr, fd)) st.so.sys_close(&pr, fd);
    st.kern.procRemove(&pr);
  }

  // The packet b received on ifp (eth unless given).
  void input(const Bytes& b, ifnet* ifp = nullptr) {
    mbuf* m = st.mb.m_devget(b.data(), static_cast<int>(b.size()), ifp ? ifp : &eth);
    ASSERT_NE(m, nullptr);
    st.in.ip_input(m);
  }

  int udpSocket(uint32_t addr = INADDR_ANY, uint16_t port = 0, int options = 0) {
    int fd = -1;
    EXPECT_EQ(st.so.sys_socket(&pr, AF_INET, SOCK_DGRAM, 0, &fd), 0);
    if (options) {
      int on = 1;
      for (int o : {SO_REUSEADDR, SO_REUSEPORT})
        if (options & o) {
          EXPECT_EQ(st.so.sys_setsockopt(&pr, fd, SOL_SOCKET, o, &on, sizeof on), 0);
        }
    }
    if (addr || port) {
      EXPECT_EQ(bind(fd, addr, port), 0);
    }
    return fd;
  }
  int bind(int fd, uint32_t addr, uint16_t port) {
    sockaddr_in sin = make_sin(addr, port);
    return st.so.sys_bind(&pr, fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  }
  int connect(int fd, uint32_t addr, uint16_t port) {
    sockaddr_in sin = make_sin(addr, port);
    return st.so.sys_connect(&pr, fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin, 0);
  }
  int sendto(int fd, const Bytes& data, uint32_t addr, uint16_t port, uint32_t route = 0) {
    sockaddr_in sin = make_sin(addr, port);
    int n = 0;
    return st.so.sys_sendto(&pr, fd, data.data(), static_cast<int>(data.size()), 0,
                            reinterpret_cast<const sockaddr*>(&sin), sizeof sin, route, &n);
  }
  // One datagram waiting on fd, or EWOULDBLOCK; the sender in *from.
  int recv(int fd, Bytes* data, sockaddr_in* from = nullptr) {
    data->assign(70000, 0);
    sockaddr_in sin{};
    int len = sizeof sin, got = 0;
    int error = st.so.sys_recvfrom(&pr, fd, data->data(), static_cast<int>(data->size()), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sin), &len, &got);
    data->resize(error ? 0 : static_cast<size_t>(got));
    if (from) *from = sin;
    return error;
  }
  inpcb* pcbOf(int fd) {
    file* fp = st.kern.getfile(&pr, fd);
    return fp ? static_cast<inpcb*>(fp->f_data->so_pcb) : nullptr;
  }

  // Torn down after the stack, which walks its interfaces at its end.
  std::vector<Sent> sent;
  ifnet eth{};
  InetHost h;
  Stack st{h};
  ifnet* lo = nullptr;
  filedesc fds{};
  proc pr{};
};

}  // namespace netstack::test
