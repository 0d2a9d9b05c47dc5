// What VRRP sends and tells: advertisements, the source address it sends
// them from, the IP layer's forwarding state and virtual addresses, and the
// redundancy service's reports.
#include <cstring>
#include <vector>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "vrrp/vrrp.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

namespace vrrp {

// Words are taken big-endian and an odd last byte counts as the high half of a word. Run over data
// that already holds its correct checksum, the result is 0.
uint16_t inetChecksum(const uint8_t* b, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t{b[i]} << 8 | b[i + 1];
  if (n & 1) sum += uint32_t{b[n - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint8_t* pduIp(PduSig* p, uint32_t& present) {
  present = 0;
  const uint32_t size = ose::sigsize(&p);
  if (size < pdu::kData) return nullptr;
  const uint32_t end = get32(p, pdu::kEnd), net = get8(p, pdu::kNet);
  // Both offsets count from kData, and size is known to reach kData, so neither subtraction can
  // wrap: end 72 and net 40 give 32 present bytes.
  if (end > size - pdu::kData || net > end) return nullptr;
  present = end - net;
  return ose::bytes(p) + pdu::kData + net;
}

// One address gives msgLen 20 and ipLen 40. False means that nothing was sent and the PDU, if
// there was one, has been freed.
bool Vrrp::sendAdvertisement(VrrpVirtRouter& r, bool giveUp) {
  const uint32_t n = static_cast<uint32_t>(r.ipAddrs.size());
  const uint32_t msgLen = adv::kFixed + 4 * n, ipLen = 20 + msgLen;
  PduSig* p = host_.allocPdu(ipLen, pdu::kHeadroom);
  if (!p) return false;
  uint32_t present = 0;
  uint8_t* ip = pduIp(p, present);
  if (!ip || present < ipLen) {
    ose::free_buf(&p);
    return false;
  }
  // Clearing first leaves the checksum field zero for the sum below, and the bytes after the
  // addresses zero in the message.
  memset(ip, 0, ipLen);
  ip[0] = 0x45;
  put16(ip, 2, static_cast<uint16_t>(ipLen));
  ip[8] = adv::kTtl;
  ip[9] = adv::kProto;
  put32(ip, 12, r.primaryIpAddr ? r.primaryIpAddr : choosePrimaryIp(r));
  put32(ip, 16, adv::kGroup);
  uint8_t* a = ip + 20;
  a[adv::kVersion] = adv::kVersionType;
  a[adv::kVrid] = r.vrId;
  a[adv::kPriority] = giveUp ? 0 : r.getActualPriority();
  a[adv::kCount] = static_cast<uint8_t>(n);
  a[adv::kInterval] = static_cast<uint8_t>(r.advInterval);
  size_t off = adv::kAddrs;
  for (uint32_t addr : r.ipAddrs) {
    put32(a, off, addr);
    off += 4;
  }
  put16(a, adv::kChecksum, inetChecksum(a, msgLen));
  put32(p, pdu::kIpFlags, get32(p, pdu::kIpFlags) | pdu::kViaSrcIf);
  // An accepted PDU belongs to the host; a refused one is still ours to free.
  if (host_.sendPdu(p)) return true;
  ose::free_buf(&p);
  return false;
}

uint32_t Vrrp::choosePrimaryIp(VrrpVirtRouter& r) {
  uint32_t a = 0;
  // Zero both starts the walk and ends it, so 0 comes back when each interface address is also a
  // virtual one.
  while ((a = host_.nextIfAddr(r.ifIndex, a)) != 0)
    if (!r.ipAddrInList(a)) return a;
  return 0;
}

void Vrrp::notifyIpLayer(VrrpVirtRouter& r, VrrpFwdState fwdState) {
  host_.routerState(r.vrId, r.ifIndex, fwdState);
  // ICMP is only ever switched on here, after the state itself has been told.
  if (fwdState == VRRP_STATE_MASTER && r.icmpEnabled) host_.icmpState(r.vrId, r.ifIndex, true);
}

void Vrrp::ipAddressUpdate(VrrpVirtRouter& r, const std::list<uint32_t>& added, const std::list<uint32_t>& removed) {
  uint8_t mac[6];
  r.getMacAddr(mac);
  host_.addressUpdate(r.ifIndex, mac, std::vector<uint32_t>(added.begin(), added.end()),
                      std::vector<uint32_t>(removed.begin(), removed.end()));
}

void Vrrp::sendVsrpStateSignal(VrrpVirtRouter& r, VsrpVrrpState st) {
  const ose::PROCESS to = host_.vsrpPid();
  if (!to) return;
  ose::SIGNAL* s = nalloc(sig::kReportSize, sig::kVsrpReport);
  if (!s) return;
  // The clearing starts at byte 4 to keep the signal number that nalloc wrote.
  memset(ose::bytes(s) + 4, 0, sig::kReportSize - 4);
  put32(s, sig::kReportIf, r.ifIndex);
  put8(s, sig::kReportVrid, r.vrId);
  // Only the low 12 bits go out: 0x1234 is sent as 0x234.
  put16(s, sig::kReportInstance, static_cast<uint16_t>(host_.instance() & 0xFFF));
  put32(s, sig::kReportState, st);
  ose::send(&s, to);
}

}  // namespace vrrp
