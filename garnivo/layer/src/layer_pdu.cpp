// Packets: allocation, copies and the pool warm-up, delivery to the addressed
// interface, and the interfaces' checks, receipt and sending. A packet is
// never copied on its way: the same buffer goes from interface to interface.
#include <cstring>
#include <vector>

#include "layer/layer.h"
#include "layer/layer_if.h"
#include "layer_private.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using ose::wire::get32;
using ose::wire::put32;
using ose::wire::put8;

namespace {

namespace pdu = lcm::pdu;
constexpr uint32_t kFromHal = kHalLayerId;
constexpr uint32_t kPoolPduSize = 1599;

bool fromHal(const PduSig* p) { return lii_layerId(get32(p, pdu::kSource)) == kFromHal; }

// The guard word right after the data; false when it is broken or the end
// lies outside the signal.
bool guardIntact(PduSig* p) {
  uint32_t end = get32(p, pdu::kEnd);
  uint32_t size = ose::sigsize(&p);
  return end <= size && size - end >= pdu::kData + 4 && get32(p, pdu::kData + end) == pdu::kGuard;
}

}  // namespace

PduSig* Layer::l_allocPdu(uint16_t length, uint16_t headroom) {
  PduSig* p = nalloc(64u + headroom + length, lcm::kPdu);
  if (!p) return nullptr;
  memset(ose::bytes(p) + 4, 0, pdu::kData - 4);
  put32(p, pdu::kSource, ifIndex);
  put8(p, pdu::kVRouter, vRouter);
  put8(p, pdu::kVRouter2, vRouter);
  put8(p, pdu::kHeadroom, static_cast<uint8_t>(headroom));  // one byte: callers keep it below 256
  uint32_t end = uint32_t{headroom} + length;
  put32(p, pdu::kEnd, end);
  memset(ose::bytes(p) + pdu::kData, 0, headroom);
  put32(p, pdu::kData + end, pdu::kGuard);
  return p;
}

PduSig* Layer::l_cpyPdu(PduSig* p) {
  if (!p) return nullptr;
  uint32_t end = get32(p, pdu::kEnd);
  uint32_t size = ose::sigsize(&p);
  if (end > size || size - end < pdu::kData) return nullptr;  // a header that lies about its end
  PduSig* c = nalloc(end + 63, lcm::kPdu);
  if (!c) return nullptr;
  memcpy(ose::bytes(c) + 4, ose::bytes(p) + 4, pdu::kData - 4 + end);
  put32(c, pdu::kData + end, pdu::kGuard);
  return c;
}

void Layer::l_allocatePdus(uint32_t n) {
  std::vector<ose::SIGNAL*, sys::StdAllocator<ose::SIGNAL*>> held;
  held.reserve(n);
  for (uint32_t i = 0; i < n; ++i)
    if (ose::SIGNAL* s = nalloc(kPoolPduSize, lcm::kPdu)) held.push_back(s);
  for (ose::SIGNAL* s : held) ose::free_buf(&s);
}

int Layer::l_rxPdu(PduSig* p) {
  if (ose::sig_no(p) != lcm::kPdu) return 0;
  if (ose::sigsize(&p) < pdu::kData + 4) {  // no room for a header and its guard
    LOGEVT(8, "%s dropping short PDU", ifName);
    ose::free_buf(&p);
    return 1;
  }
  LayerIfIndex dest = get32(p, lcm::kDest), src = get32(p, pdu::kSource);
  if (!fromHal(p) && lii_layerId(dest) != layerId) {
    LOGEVT(8, "%s rxd PDU with incorrect dest i/f 0x%0x from i/f 0x%0x", ifName, dest, src);
    ose::free_buf(&p);
    return 1;
  }
  LayerIf* lif = lii_ifId(dest) ? l_findIf(lii_ifId(dest)) : nullptr;
  if (!lif) {
    LOGEVT(8, "%s rxd PDU on invalid i/f 0x%x from 0x%x", ifName, dest, src);
    ose::free_buf(&p);
    return 1;
  }
  if (!lif->lif_rxPdu(p)) {
    LOGEVT(8, "%s dropping PDU from Layer 0x%x Interface %s unable to handle it", ifName, src, lif->lif_name);
    ose::free_buf(&p);
  }
  return 1;
}

int Layer::l_rxDnlinkPdu(LayerIf*, PduSig* p) {
  for (auto& [id, lif] : uplinks)
    if (lif->lif_txPdu(p)) return 1;
  LOGEVT(8, "%s dropping pkt, unable to dispatch up through uplink interfaces", ifName);
  ose::free_buf(&p);
  return 1;
}

int Layer::l_rxUplinkPdu(LayerIf*, PduSig* p) {
  for (auto& [id, lif] : downlinks)
    if (lif->lif_txPdu(p)) return 1;
  ose::free_buf(&p);
  return 1;
}

PduSig* LayerIf::lif_allocPdu(uint16_t length, uint16_t headroom) {
  PduSig* p = lif_layer.l_allocPdu(length, headroom);
  if (p) put32(p, pdu::kSource, lif_ifIndex);
  return p;
}

bool LayerIf::lif_rxPduCheck(PduSig* p) {
  LayerIfIndex src = get32(p, pdu::kSource);
  if (!fromHal(p) && src != lif_remIf) {
    LAYER_EVT(lif_logLevel, 4, layer_evt_pdu_from_unknown, lif_name, src, lif_remName, lif_remIf);
    ose::free_buf(&p);
    return false;
  }
  // A packet written past its end would be passed on as garbage.
  if (!guardIntact(p)) {
    LOGEVT(8, "%s dropping PDU, guard word broken", lif_name);
    ose::free_buf(&p);
    return false;
  }
  if (lif_state == LS_UP || lif_state == LS_TESTING) return true;
  LOGEVT(8, "%s dropping PDU, state <%s>", lif_name, lifStateText(lif_state));
  ose::free_buf(&p);
  return false;
}

int LayerIf::lif_rxPdu(PduSig* p) {
  if (!lif_rxPduCheck(p)) return 1;
  LOGEVT(8, "%s received PDU from %s ", lif_name, lif_remName);
  int taken = isDownlink() ? lif_layer.l_rxDnlinkPdu(this, p) : lif_layer.l_rxUplinkPdu(this, p);
  if (!taken) {
    LOGEVT(8, "%s dropping PDU from Layer %s ; %s unable to handle it", lif_name, lif_remName, lif_layer.ifName);
    ose::free_buf(&p);
  }
  return 1;
}

bool LayerIf::lif_txPdu(PduSig* p) {
  if ((lif_state != LS_UP && lif_remState != LS_UP) || !lif_remPid) return false;
  put32(p, pdu::kSource, lif_ifIndex);
  put32(p, lcm::kDest, lif_remIf);
  LOGEVT(8, "%s sending pkt to %s", lif_name, lif_remName);
  ose::send(&p, lif_remPid);
  return true;
}
