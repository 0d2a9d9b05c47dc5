// The Internet side's end: everything it holds goes back to the host.
#include "netstack/stack.h"

namespace netstack {

void Inet::teardown() {
  st_.kern.callout_stop(&ipq_timer_);
  while (ipq_) ip_freef(ipq_);
  in_pcbinfo_destroy(&udbinfo);
  in_pcbinfo_destroy(&ripcbinfo);
  rtinit();
  for (ifnet* ifp = ifnet_head; ifp; ifp = ifp->if_next)
    while (ifp->if_addrhead) ifaddrChange(SIOCDLIFADDR, ifp->if_addrhead->ia_addr, ifp);
  in_ifaddrhead = nullptr;
  ifnet* ifp = ifnet_head;
  ifnet_head = nullptr;
  while (ifp) {
    ifnet* next = ifp->if_next;
    if (ifp == loif_) st_.host.free(ifp);
    ifp = next;
  }
  loif_ = nullptr;
}

}  // namespace netstack
