// Received advertisements: the checks in their order, each failure counted
// and raised, then the router's answer by its state. Every field is read
// after the check that it lies inside the packet.
#include <algorithm>
#include <array>

#include "loadmod/events.h"
#include "ose/wire.h"
#include "vrrp/vrrp.h"
#include "vrrp/vrrp_events.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;

namespace vrrp {

namespace {

constexpr size_t kIpMin = 20, kIpTotal = 2, kIpTtl = 8, kIpSrc = 12;

void discard(VrrpVirtRouter& r, uint32_t& counter, const char* reason) {
  ++counter;
  char name[32];
  genevent(&vrrpevt_advertisement_discarded, uint32_t{r.vrId}, r.getIfName(name, sizeof name), reason);
}

}  // namespace

void Vrrp::rxPdu(PduSig* p, LayerIfIndex lower) {
  // The VRRP bytes the packet holds: those the PDU carries past the IP
  // header; none when the header itself is not whole. The IP total length
  // is judged on its own, by the length check.
  uint32_t ipHl = 0, ipTotal = 0, avail = 0, present = 0;
  const uint8_t* ip = pduIp(p, present);
  if (present < kIpMin) ip = nullptr;
  if (ip) {
    ipHl = (ip[0] & 0x0Fu) * 4u;
    ipTotal = get16(ip, kIpTotal);
    if (ipHl >= kIpMin && ipHl <= present && ipTotal >= ipHl) avail = present - ipHl;
  }
  const uint8_t* a = ip ? ip + ipHl : nullptr;
  // 1. The checksum over the whole message, which must be there.
  const uint32_t count = avail > adv::kCount ? a[adv::kCount] : 0;
  const uint32_t msgLen = adv::kFixed + 4 * count;
  if (avail <= adv::kCount || avail < msgLen || inetChecksum(a, msgLen) != 0) {
    ++checksumErrors;
    genevent(&vrrpevt_invalid_cksum);
    return;
  }
  // 2. Version.
  if (const uint32_t version = a[adv::kVersion] >> 4; version != 2) {
    ++versionErrors;
    genevent(&vrrpevt_invalid_version, version);
    return;
  }
  // 3. A router of this interface and VRID.
  const uint8_t vrId = a[adv::kVrid];
  VrrpVirtRouter* r = findVirtualRouter(lower, vrId);
  if (!r) {
    ++vrIdErrors;
    genevent(&vrrpevt_unknown_vrid, uint32_t{vrId});
    return;
  }
  ++r->advertiseRcvd;
  // 4. TTL: sent on the link itself.
  if (ip[kIpTtl] != adv::kTtl) return discard(*r, r->ipTtlErrors, "invalid TTL");
  // 5. Type.
  if ((a[adv::kVersion] & 0x0Fu) != 1) return discard(*r, r->invalidTypeRcvd, "invalid packet type");
  // Only advertisements without authentication are taken: a router that
  // would take any other without checking it could be made backup, or
  // master, by anyone on the link.
  if (const uint8_t auth = a[adv::kAuthType]; auth != 0)
    return discard(*r, auth == 1 || auth == 2 ? r->authTypeMismatch : r->invalidAuthType, "authentication type");
  // 6. Length.
  if (ipTotal < kIpMin + msgLen) return discard(*r, r->packetLengthErrors, "length error");
  // 7. Interval.
  if (a[adv::kInterval] != r->advInterval) return discard(*r, r->advIntervalErrors, "interval mismatch");
  // 8. The address list; an address owner (255) is followed all the same.
  if (count != r->ipAddrs.size()) return discard(*r, r->addressListErrors, "IP address error");
  // The router's list is ascending: searched by halves, a full packet costs
  // count x 8 comparisons, not count x count.
  std::array<uint32_t, VrrpVirtRouter::kMaxAddrs> own;
  std::copy(r->ipAddrs.begin(), r->ipAddrs.end(), own.begin());
  for (uint32_t i = 0; i < count; ++i) {
    if (std::binary_search(own.begin(), own.begin() + count, get32(a, adv::kAddrs + 4 * i))) continue;
    if (a[adv::kPriority] != 255) return discard(*r, r->addressListErrors, "IP address error");
    ++r->addressListErrors;
    break;
  }
  handleAdvertisement(*r, ip, a);
}

void Vrrp::handleAdvertisement(VrrpVirtRouter& r, const uint8_t* ip, const uint8_t* a) {
  const uint8_t prio = a[adv::kPriority];
  const uint32_t src = get32(ip, kIpSrc);
  switch (r.state) {
    case kInitialize:
      genevent(&vrrpevt_generic_debug, "Received advertisement interval while in INITIALIZE state");
      return;
    case kBackup:
      if (prio == 0) {
        ++r.priorityZeroRcvd;
        if (!armTimer(r, sig::kMasterDown, r.skewTime))
          genevent(&vrrpevt_generic_debug, "Signal allocation failed in handleAdvertisement() with state = BACKUP");
        return;
      }
      if (r.preemptMode == kTrue && prio < r.getActualPriority()) return;
      if (!armTimer(r, sig::kMasterDown, r.masterDownInterval))
        genevent(&vrrpevt_generic_debug, "Signal allocation failed in handleAdvertisement() with state = BACKUP");
      r.masterIpAddr = src;
      return;
    case kMaster: {
      if (prio == 0) {
        ++r.priorityZeroRcvd;
        sendAdvertisement(r, false);
        if (!armTimer(r, sig::kAdvert, uint32_t{r.advInterval} * 1000u))
          genevent(&vrrpevt_generic_debug, "Signal allocation failed in handleAdvertisement() with state = MASTER");
        return;
      }
      const uint8_t own = r.getActualPriority();
      const uint32_t ownAddr = r.primaryIpAddr ? r.primaryIpAddr : choosePrimaryIp(r);
      if (prio > own || (prio == own && src > ownAddr)) {
        VrrpStt::executeTransition(r, VrrpStt::kBecomeBackup);
        r.masterIpAddr = src;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace vrrp

bool vrrp_rxPdu(vrrp::Vrrp* v, PduSig* p, LayerIfIndex lower) {
  if (v && p) v->rxPdu(p, lower);
  if (p) ose::free_buf(&p);
  return true;
}
