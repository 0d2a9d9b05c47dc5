// Interface addresses: a /32 host address added to or deleted from an
// interface, with the route it needs.
#include "netstack/stack.h"

namespace netstack {

namespace {
constexpr int kEexist = 17;
}

void Inet::ifafree(ifaddr* ifa) {
  // The block is freed only when its last reference goes, so it can outlive its removal from the
  // lists.
  if (--ifa->ifa_refcnt <= 0) st_.host.free(ifa);
}

int Inet::in_control(uint32_t cmd, uint32_t addr, ifnet* ifp) {
  if (!ifp) return err::INVAL;
  // Both address lists and the routes change at splnet; the single way out restores the caller's
  // level on errors too.
  int s = st_.splnet();
  int error = ifaddrChange(cmd, addr, ifp);
  st_.splx(s);
  return error;
}

int Inet::ifaddrChange(uint32_t cmd, uint32_t addr, ifnet* ifp) {
  ifaddr* ia = ifp->if_addrhead;
  while (ia && ia->ia_addr != addr) ia = ia->ifa_next;
  switch (cmd) {
    case SIOCALIFADDR: {
      // The second test covers the addresses of every interface, and matches an interface's
      // broadcast address as well as its own.
      if (ia || ifa_ifwithaddr(addr)) return kEexist;
      ia = static_cast<ifaddr*>(st_.host.malloc(sizeof(ifaddr), M_NOWAIT));
      if (!ia) return err::NOBUFS;
      ia->ifa_ifp = ifp;
      ia->ia_addr = addr;
      ia->ia_netmask = INADDR_BROADCAST;
      ia->ia_broadaddr = addr;
      ia->ifa_refcnt = 1;
      ifaddr** t = &ifp->if_addrhead;
      while (*t) t = &(*t)->ifa_next;
      *t = ia;
      for (t = &in_ifaddrhead; *t;) t = &(*t)->ia_next;
      *t = ia;
      // The host route that reaches the address through its interface (for
      // the loopback, 127.0.0.1 through lo).
      int error = rtrequest(RTM_ADD, addr, INADDR_BROADCAST, addr, RTF_HOST, nullptr);
      // The undo runs the delete case, which finds the block just linked, takes it off both lists
      // and drops its reference. The caller still gets rtrequest's error.
      if (error) ifaddrChange(SIOCDLIFADDR, addr, ifp);
      return error;
    }
    case SIOCDLIFADDR: {
      if (!ia) return err::ADDRNOTAVAIL;
      // Routes through the address go before the block they point to. The successor is read first,
      // since rt may be gone after rtdelete.
      for (rtentry* rt = rthead; rt;) {
        rtentry* next = rt->rt_next;
        if (rt->rt_ifa == ia) rtdelete(rt);
        rt = next;
      }
      for (ifaddr** t = &ifp->if_addrhead; *t; t = &(*t)->ifa_next)
        if (*t == ia) {
          *t = ia->ifa_next;
          break;
        }
      for (ifaddr** t = &in_ifaddrhead; *t; t = &(*t)->ia_next)
        if (*t == ia) {
          *t = ia->ia_next;
          break;
        }
      ifafree(ia);
      return 0;
    }
    default:
      return err::OPNOTSUPP;
  }
}

}  // namespace netstack
