// libFuzzer target: the input bytes as an IPv4 packet received on "eth" of a
// stack with lo and one address, UDP sockets bound so that delivery to one
// and to many runs, and raw sockets of two owners (ICMP) and of every
// protocol. The first byte picks the receiving interface, whether a probe
// marker with one owner's id is written in, and whether the packet's
// checksums are made good first, so that deeper paths are reached;
// fragments collect across inputs until the stack's end.
#include "netstack/inet.h"
#include "../test/fake_host.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace netstack;

namespace {

int drop(Stack& st, ifnet*, mbuf* m, uint32_t) {
  st.mb.m_freem(m);
  return 0;
}

void fixSums(std::vector<uint8_t>& b) {
  if (b.size() < 20) return;
  int hl = (b[0] & 0xF) * 4;
  if (hl < 20 || hl > static_cast<int>(b.size())) return;
  b[10] = b[11] = 0;
  uint16_t s = in_cksum(b.data(), hl);
  b[10] = static_cast<uint8_t>(s >> 8);
  b[11] = static_cast<uint8_t>(s);
  if (b[9] == IPPROTO_ICMP && static_cast<int>(b.size()) >= hl + 8) {
    int len = static_cast<int>(b.size()) - hl;
    b[hl + 2] = b[hl + 3] = 0;
    uint16_t c = in_cksum(b.data() + hl, len);
    b[hl + 2] = static_cast<uint8_t>(c >> 8);
    b[hl + 3] = static_cast<uint8_t>(c);
    return;
  }
  if (b[9] != IPPROTO_UDP || static_cast<int>(b.size()) < hl + 8) return;
  int ulen = b[hl + 4] << 8 | b[hl + 5];
  if (ulen < 8 || hl + ulen > static_cast<int>(b.size())) return;
  b[hl + 6] = b[hl + 7] = 0;
  uint32_t pseudo = 0;
  for (int i = 12; i < 20; i += 2) pseudo += static_cast<uint32_t>(b[i] << 8 | b[i + 1]);
  pseudo += IPPROTO_UDP + static_cast<uint32_t>(ulen);
  uint16_t u = in_cksum(b.data() + hl, ulen, pseudo);
  if (!u) u = 0xFFFF;
  b[hl + 6] = static_cast<uint8_t>(u >> 8);
  b[hl + 7] = static_cast<uint8_t>(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  netstack::test::FakeHost h;
  ifnet eth{};
  {
    Stack st(h);
    if (!st.init()) return 0;
    ifnet* lo = st.in.loopattach();
    st.in.in_control(SIOCALIFADDR, INADDR_LOOPBACK, lo);
    std::strcpy(eth.if_name, "eth");
    eth.if_unit = 1;
    eth.if_mtu = 1500;
    eth.if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST | IFF_UP | IFF_RUNNING;
    eth.if_output = drop;
    st.in.if_attach(&eth);
    st.in.in_control(SIOCALIFADDR, 0x0A000001, &eth);
    st.in.rtrequest(RTM_ADD, 0, 0, 0x0A000001, RTF_STATIC, nullptr);
    // Sockets on the ports a seed uses: one bound to the address, two
    // sharing a wildcard port, one connected.
    socket* so[4] = {};
    const uint16_t ports[4] = {7, 9, 9, 53};
    for (int i = 0; i < 4; ++i) {
      if (st.so.socreate(AF_INET, &so[i], SOCK_DGRAM, 0, nullptr)) continue;
      int on = 1;
      if (i == 1 || i == 2) st.so.sosetopt(so[i], SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
      sockaddr_in sin = make_sin(i == 0 ? 0x0A000001 : INADDR_ANY, ports[i]);
      st.so.sobind(so[i], &sin, nullptr);
    }
    if (so[3]) {
      sockaddr_in peer = make_sin(0x0A000063, 5353);
      st.so.soconnect(so[3], &peer, nullptr);
    }
    // Raw sockets: ICMP of the two probers, and one of every protocol.
    constexpr uint32_t kOwners[2] = {0x10025, 0x10047};
    socket* raw[3] = {};
    for (int i = 0; i < 3; ++i) {
      if (st.so.socreate(AF_INET, &raw[i], SOCK_RAW, i < 2 ? IPPROTO_ICMP : 0, nullptr)) continue;
      if (i < 2) raw[i]->so_uid = kOwners[i];
    }
    std::vector<uint8_t> b(data + 1, data + size);
    if ((data[0] & 0x10) && b.size() >= 84) {
      static constexpr char kMarker[] = "Brimtoll Networks ICMP Health Check Probe   ";
      std::memcpy(b.data() + 40, kMarker, 44);
      uint32_t id = kOwners[(data[0] >> 5) & 1];
      for (int i = 0; i < 4; ++i) b[36 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (24 - 8 * i));
    }
    if (data[0] & 1) fixSums(b);
    // Split into up to four packets (fragments of one datagram, often).
    size_t n = (data[0] >> 2) % 4 + 1, at = 0;
    for (size_t k = 0; k < n && at <= b.size(); ++k) {
      size_t len = k + 1 == n ? b.size() - at : (b.size() - at) / (n - k);
      std::vector<uint8_t> pkt(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
      at += len;
      if (data[0] & 1) fixSums(pkt);
      if (pkt.empty()) continue;
      mbuf* m = st.mb.m_devget(pkt.data(), static_cast<int>(pkt.size()), (data[0] & 2) ? lo : &eth);
      if (m) st.in.ip_input(m);
    }
    for (int t = 0; t < 40; ++t) st.kern.softclock(1);
    for (socket* s : so)
      if (s) st.so.soclose(s);
    for (socket* s : raw)
      if (s) st.so.soclose(s);
  }
  return 0;
}
