// The Internet fixture with ICMP: builders of ICMP messages and of
// health-check probe replies, and two more stack processes, each with its
// own owner id (the proxies of two applications), to open raw sockets with.
#pragma once

#include "inet_fixture.h"

#include <memory>
#include <string>

namespace netstack::test {

constexpr char kMarker[] = "Brimtoll Networks ICMP Health Check Probe   ";
constexpr uint32_t kProberA = 0x10025, kProberB = 0x10047;

// An ICMP message of type and code with body behind its first 4 bytes, in
// an IPv4 packet, both checksummed.
inline Bytes icmpPacket(uint32_t src, uint32_t dst, uint8_t type, uint8_t code, const Bytes& body) {
  Bytes icmp(ICMP_MINLEN + body.size());
  icmp[ICMP_TYPE] = type;
  icmp[ICMP_CODE] = code;
  std::copy(body.begin(), body.end(), icmp.begin() + ICMP_MINLEN);
  put16(&icmp[ICMP_CKSUM], in_cksum(icmp.data(), static_cast<int>(icmp.size())));
  return ipPacket(src, dst, IPPROTO_ICMP, icmp);
}

// A server's echo of a health-check probe: send time, prober id, marker
// (64 ICMP bytes, 84 in all); the marker placed at offset `at` of the packet.
inline Bytes probeReply(uint32_t prober, int at = 40, size_t total = 84) {
  Bytes body(total - IP_HDRLEN - ICMP_MINLEN);
  put32(&body[0], 1000);
  put32(&body[4], 500);
  put32(&body[8], prober);
  size_t off = static_cast<size_t>(at - IP_HDRLEN - ICMP_MINLEN);
  for (size_t i = 0; i < sizeof kMarker - 1 && off + i < body.size(); ++i) body[off + i] = kMarker[i];
  return icmpPacket(kPeer, kEthAddr, ICMP_ECHOREPLY, 0, body);
}

// An error's quote: the first header bytes and 8 behind them of b.
inline Bytes quoteOf(const Bytes& b) { return Bytes(b.begin(), b.begin() + IP_HDRLEN + ICMP_QUOTELEN); }

// A stack process with its own credential.
struct Owner {
  explicit Owner(uint32_t uid) {
    cred.cr_uid = uid;
    cred.cr_ref = 1;
    pc.pc_ucred = &cred;
    pc.p_refcnt = 1;
    p.p_cred = &pc;
    p.p_fd = &fds;
  }
  proc p{};
  ucred cred{};
  pcred pc{};
  filedesc fds{};
};

class IcmpNet : public Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    st.kern.procInsert(&a.p);
    st.kern.procInsert(&b.p);
  }
  void TearDown() override {
    for (Owner* o : {&a, &b}) {
      for (int fd = 0; fd <= o->fds.fd_lastfile; ++fd)
        if (st.kern.getfile(&o->p, fd)) st.so.sys_close(&o->p, fd);
      st.kern.procRemove(&o->p);
    }
    Net::TearDown();
  }

  int rawSocket(proc* p, int proto) {
    int fd = -1;
    EXPECT_EQ(st.so.sys_socket(p, AF_INET, SOCK_RAW, proto, &fd), 0);
    return fd;
  }
  // Packets waiting on fd, read through p.
  int drain(proc* p, int fd, std::vector<Bytes>* got = nullptr) {
    int n = 0;
    for (;;) {
      Bytes d(70000);
      sockaddr_in sin{};
      int len = sizeof sin, r = 0;
      if (st.so.sys_recvfrom(p, fd, d.data(), static_cast<int>(d.size()), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&sin), &len, &r))
        return n;
      d.resize(static_cast<size_t>(r));
      if (got) got->push_back(d);
      ++n;
    }
  }
  int setIpOpt(proc* p, int fd, int name, const void* val, int len) {
    return st.so.sys_setsockopt(p, fd, IPPROTO_IP, name, val, len);
  }

  Owner a{kProberA};
  Owner b{kProberB};
};

}  // namespace netstack::test
