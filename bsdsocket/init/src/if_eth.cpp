// "eth": the IP layer behind one interface. It does no ARP and builds no
// link header; the IP layer routes what it is given. The default route
// points at it through the address that owns the next hop.
#include <cstring>

#include "bsdsocket/kernel.h"
#include "if_eth.h"
#include "utils/dbgprintf.h"

namespace bsd {

namespace {
constexpr uint32_t kEthMtu = 1500;
constexpr int kEthFlags = netstack::IFF_BROADCAST | netstack::IFF_SIMPLEX | netstack::IFF_MULTICAST;
constexpr int kIfqMaxlen = 50;
constexpr int kNetUnreachable = 51;  // the stack's ENETUNREACH

int rtModDf(uint32_t nexthop, int request) {
  netstack::Stack* st = bsdStack();
  int e = kNetUnreachable;
  if (st) {
    int s = st->splnet();
    e = st->in.rtrequest(request, 0, 0, nexthop, netstack::RTF_STATIC, nullptr);
    st->splx(s);
  }
  if (e)
    DBGPRINTF(5, "Couldn't %s default route nh %d.%d.%d.%d.\n", request == netstack::RTM_ADD ? "add" : "remove",
              nexthop >> 24, (nexthop >> 16) & 0xFF, (nexthop >> 8) & 0xFF, nexthop & 0xFF);
  return e;
}
}  // namespace

netstack::ifnet* ethAttach(netstack::Stack& st, int unit) {
  auto* ifp = static_cast<netstack::ifnet*>(st.host.malloc(sizeof(netstack::ifnet), netstack::M_WAITOK));
  if (!ifp) return nullptr;
  std::strcpy(ifp->if_name, "eth");
  ifp->if_unit = static_cast<int16_t>(unit);
  // 00:BD, the high bytes of the tick count at start (0), the unit.
  const uint8_t hw[6] = {0x00, 0xBD, 0, 0, 0, static_cast<uint8_t>(unit)};
  std::memcpy(ifp->if_hwaddr, hw, sizeof hw);
  ifp->if_output = bsdIfOutput;
  ifp->if_mtu = kEthMtu;
  ifp->if_flags = kEthFlags;
  ifp->if_snd_maxlen = kIfqMaxlen;
  // The IP layer hands up only what is for one of the router's addresses,
  // of which the stack knows the active one.
  ifp->if_hostonly = true;
  st.in.if_attach(ifp);
  return ifp;
}

int bsdRtAddDf(uint32_t nexthop) { return rtModDf(nexthop, netstack::RTM_ADD); }
int bsdRtRemDf(uint32_t nexthop) { return rtModDf(nexthop, netstack::RTM_DELETE); }

}  // namespace bsd
