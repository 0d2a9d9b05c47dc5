// Packets between the stack and the socket layer: a packet the stack sends
// leaves as one PDU of the socket layer; one the socket layer receives goes
// straight into IP input in the calling process, under the lock. Also the
// two hooks the stack asks of the layer below.
#include <cstdio>
#include <cstring>

#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"
#include "netstack/stack.h"
#include "trace.h"
#include "utils/dbgprintf.h"

namespace bsd {

namespace {

void trace(const char* tag, const uint8_t* data, int len) {
  if (!DBGPRINTF_TEST_PRI(1)) return;
  uint32_t w[10];
  for (int i = 0; i < 10; ++i) {
    int off = 4 * i;
    w[i] = off + 4 <= len ? uint32_t{data[off]} << 24 | uint32_t{data[off + 1]} << 16 |
                                uint32_t{data[off + 2]} << 8 | data[off + 3]
                          : 0xdeadbeef;
  }
  uint64_t ms = ose::get_milliseconds();
  char when[24];
  std::snprintf(when, sizeof when, "%llu.%03u", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned>(ms % 1000));
  DBGPRINTF(1,
            "%s: %s time %s size %d:\n0x%8.8x 0x%8.8x\n0x%8.8x 0x%8.8x\n0x%8.8x 0x%8.8x\n0x%8.8x 0x%8.8x\n"
            "0x%8.8x 0x%8.8x\n",
            ProcName(ose::current_process()).c_str(), tag, when, len, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
            w[7], w[8], w[9]);
}

// Whether the packet is for one of the stack's own addresses (not a
// broadcast one). The IP layer never hands back up what the stack sends it,
// so such a packet (an answer to 127.0.0.1's source, the active address,
// say) goes back as a loopback packet.
bool forUs(netstack::Stack& st, const netstack::mbuf* m) {
  if (m->m_len < 20) return false;
  const uint8_t* d = m->m_data + 16;
  const uint32_t dst = uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
  for (const netstack::ifaddr* ia = st.in.in_ifaddrhead; ia; ia = ia->ia_next)
    if (ia->ia_addr == dst) return true;
  return false;
}

int output(netstack::Stack& st, netstack::mbuf* m, bool loop) {
  if (!loop && forUs(st, m)) loop = true;
  const char* tag = loop ? "bsdIfLoopbackOutput" : "bsdIfOutput";
  trace(tag, m->m_data, m->m_len);
  if (m->m_nextpkt) {
    // Only the first goes; the rest are freed rather than lost.
    if (DBGPRINTF_TEST_PRI(4))
      DBGPRINTF(4, "%s: %s: multi buffer mbuf not handled\n", ProcName(ose::current_process()).c_str(), tag);
    for (netstack::mbuf* n = m->m_nextpkt; n;) {
      netstack::mbuf* next = n->m_nextpkt;
      st.mb.m_freem(n);
      n = next;
    }
    m->m_nextpkt = nullptr;
  }
  SockLink* link = sockLink();
  if (!link) {
    if (DBGPRINTF_TEST_PRI(4))
      DBGPRINTF(4, "%s: %s: Socket could not be found 0x%x.\n", ProcName(ose::current_process()).c_str(), tag,
                ose::current_process());
    st.mb.m_freem(m);
    return 0;
  }
  int total = netstack::Mbufs::m_length(m);
  uint8_t* data = nullptr;
  ose::SIGNAL* pdu = total <= 0xFFFF ? link->ipAllocPdu(static_cast<uint16_t>(total), &data, m->m_flags, m->m_route)
                                     : nullptr;
  if (pdu) {
    st.mb.m_copydata(m, 0, total, data);
    if (loop) link->ipSendLoopbackPdu(pdu);
    else link->ipSendPdu(pdu);
  }
  st.mb.m_freem(m);
  return 0;
}

void input(const uint8_t* packet, int length, int slot, const char* tag) {
  Port* port = blockPort();
  if (!port || !port->stack || !packet || length <= 0) return;
  netstack::Stack& st = *port->stack;
  int s = st.splnet();
  netstack::ifnet* ifp = bsdIfGet(slot);
  netstack::mbuf* m = nullptr;
  if (ifp) {
    if (length <= static_cast<int>(netstack::MHLEN)) {
      m = st.mb.m_gethdr(netstack::M_DONTWAIT, netstack::MT_HEADER);
      if (m) {
        std::memcpy(m->m_data, packet, static_cast<size_t>(length));
        m->m_len = length;
        m->MH.MH_pkthdr.len = length;
        m->MH.MH_pkthdr.rcvif = ifp;
      }
    } else {
      // Longer than one header mbuf: carried as a chain.
      m = st.mb.m_devget(packet, length, ifp);
    }
    if (!m) {
      if (!port->gvars->outOfMbufs) {
        DBGPRINTF(4, "%s: %s: Out of mbufs dropping packet.\n", ProcName(ose::current_process()).c_str(), tag);
        port->gvars->outOfMbufs = 1;
      }
    } else {
      trace(tag, m->m_data, m->m_len);
      st.in.ip_input(m);
    }
  }
  st.splx(s);
}

}  // namespace

int bsdIfOutput(netstack::Stack& st, netstack::ifnet*, netstack::mbuf* m, uint32_t) { return output(st, m, false); }
int bsdIfLoopbackOutput(netstack::Stack& st, netstack::ifnet*, netstack::mbuf* m, uint32_t) {
  return output(st, m, true);
}

void bsdIfInput(const uint8_t* packet, int length) { input(packet, length, kIfEth, "bsdIfInput"); }
void bsdIfLoopbackInput(const uint8_t* packet, int length) {
  input(packet, length, kIfLo, "bsdIfLoopbackInput");
}

uint32_t bsdLookupSrc(uint32_t dst) {
  if (dst == netstack::INADDR_LOOPBACK) return ose::get_envp(ose::get_bid(ose::current_process()), "ACTIVE_ADDR");
  SockLink* link = sockLink();
  if (!link) return 0;
  // The answer may take up to 500 ms: like a sleep, the wait gives the lock
  // up, so the socket layer's input and the other proxies go on meanwhile.
  BSD_GVARS* g = blockGvars();
  int saved = g ? splSuspend(g) : 0;
  uint32_t src = link->ipSaLookup(dst);
  if (g) splResume(g, saved);
  return src;
}

uint16_t bsdUdpCksum(uint8_t* ip) {
  ip[0] = static_cast<uint8_t>((ip[0] & 0xF0) | 5);
  SockLink* link = sockLink();
  return link ? link->udpCksum(ip) : 0;
}

}  // namespace bsd
