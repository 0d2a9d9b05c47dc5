// The addresses other parts of the system put on an IP interface: the
// service-address layer's policies and the router's NAT ranges.
#include "vipr/vipr.h"

uint32_t ViprDnlink::vdl_setPolRts_addif(IpIfAddr* rec, uint32_t addr, uint32_t mask, uint32_t, uint16_t protocol,
                                         uint16_t standby) {
  *rec = IpIfAddr{};
  rec->address = addr;
  rec->mask = mask;
  rec->protocol = static_cast<uint8_t>(protocol & 0xFF);
  rec->flags = kIpAddrSystem | ((standby & 1) ? kIpAddrStandby : 0);
  if (vdl_findIfSubnet(addr, mask)) return vipr::kExists;
  return vdl_addIfAddr(*rec, false, true);
}

uint32_t ViprDnlink::vdl_rmPolRts_rmif(uint32_t addr, uint32_t mask) {
  if (!vdl_findIfSubnet(addr, mask)) return vipr::kNotFound;
  return vdl_rmIfAddr(addr, true);
}
