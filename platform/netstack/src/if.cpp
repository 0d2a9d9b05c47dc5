// Network interfaces: the stack's list, its loopback and the look-up of an
// address's owner.
#include <cstring>

#include "netstack/stack.h"

namespace netstack {

namespace {

// The loopback's own output: the packet comes straight back in as received
// on lo, within the sender's call.
int looutput(Stack& st, ifnet* ifp, mbuf* m, uint32_t) {
  ++ifp->if_opackets;
  ++ifp->if_ipackets;
  if (m->m_flags & M_PKTHDR) {
    ifp->if_obytes += static_cast<uint32_t>(m->MH.MH_pkthdr.len);
    ifp->if_ibytes += static_cast<uint32_t>(m->MH.MH_pkthdr.len);
    m->MH.MH_pkthdr.rcvif = ifp;
  }
  st.in.ip_input(m);
  return 0;
}

}  // namespace

void Inet::if_attach(ifnet* ifp) {
  ifp->if_index = ++if_indexcount_;
  ifp->if_next = nullptr;
  ifnet** tail = &ifnet_head;
  while (*tail) tail = &(*tail)->if_next;
  *tail = ifp;
}

ifnet* Inet::loopattach() {
  if (loif_) return loif_;
  auto* ifp = static_cast<ifnet*>(st_.host.malloc(sizeof(ifnet), M_WAITOK));
  if (!ifp) return nullptr;
  std::strcpy(ifp->if_name, "lo");
  ifp->if_unit = 0;
  ifp->if_mtu = 16384;
  ifp->if_flags = IFF_LOOPBACK | IFF_MULTICAST | IFF_UP | IFF_RUNNING;
  ifp->if_snd_maxlen = 50;
  ifp->if_output = looutput;
  if_attach(ifp);
  loif_ = ifp;
  return ifp;
}

ifaddr* Inet::ifa_ifwithaddr(uint32_t addr) const {
  for (ifaddr* ia = in_ifaddrhead; ia; ia = ia->ia_next) {
    if (ia->ia_addr == addr) return ia;
    if ((ia->ifa_ifp->if_flags & IFF_BROADCAST) && ia->ia_netmask != INADDR_BROADCAST && ia->ia_broadaddr == addr)
      return ia;
  }
  return nullptr;
}

bool Inet::in_broadcast(uint32_t addr, const ifnet* ifp) const {
  if (addr == INADDR_ANY || addr == INADDR_BROADCAST) return true;
  if (!ifp || !(ifp->if_flags & IFF_BROADCAST)) return false;
  // A /32 address has no broadcast address of its own.
  for (const ifaddr* ia = ifp->if_addrhead; ia; ia = ia->ifa_next)
    if (ia->ia_netmask != INADDR_BROADCAST && ia->ia_broadaddr == addr) return true;
  return false;
}

}  // namespace netstack
