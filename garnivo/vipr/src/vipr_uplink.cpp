// The router's uplink to the socket layer, and the loopback layer with its
// uplink, which live in the router's process.
#include <cstring>
#include <new>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/fmt.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"

using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

// ---- the text events ------------------------------------------------------------------------

namespace {
constexpr EventArg textArgs[] = {evt::string(80, 200)};
}  // namespace

extern const EventRecord loopback_evt_trace_msg = evt::record(0x2E0082, 280, 7, "%s", textArgs);
extern const EventRecord loopback_evt_debug_msg = evt::record(0x2E0083, 280, 7, "%s", textArgs);
extern const EventRecord loopback_evt_info_msg = evt::record(0x2E0084, 280, 6, "%s", textArgs);

EVENT_RECORD_UNIT(loopback_evt, &loopback_evt_trace_msg, &loopback_evt_debug_msg, &loopback_evt_info_msg)

extern const EventRecord* const vipr_textEvents[3] = {&vipr_evt_info_msg, &vipr_evt_debug_msg, &vipr_evt_trace_msg};

namespace {
const EventRecord* const loopbackTexts[3] = {&loopback_evt_info_msg, &loopback_evt_debug_msg,
                                             &loopback_evt_trace_msg};
}  // namespace

int vipr_logText(const EventRecord* const texts[3], int pri, bool trace, int32_t level, const char* fmt,
                 va_list ap) {
  if (pri == 8 ? !trace : pri > level) return 0;
  // The event carries 200 bytes of the text.
  char text[204];
  sys::vsnprintf(text, sizeof text, fmt, ap);
  text[199] = '\0';
  if (pri >= 6 && pri <= 8) genevent(texts[pri - 6], text);
  return 1;
}

// ---- the uplink to the socket layer -----------------------------------------------------------

ViprUplink::ViprUplink(Vipr& router, uint16_t id) : LayerIf(router, LIF_UPLINK, id), myVipr(router) {}

int ViprUplink::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vipr_logText(vipr_textEvents, pri, lif_trace != 0, lif_logLevel, fmt, ap);
  va_end(ap);
  return r;
}

int ViprUplink::lif_rxPdu(PduSig* p) {
  // Only the connected socket layer sends through the router.
  if (!lif_rxPduCheck(p)) return 1;
  // Read before the send: a sent packet is no longer ours.
  ViprIp ip;
  const uint8_t* icmp = vipr_ipHeader(p, ip) == ViprIpCheck::Ok && ip.proto() == 1 ? ip.transport(1) : nullptr;
  const bool advert = icmp && icmp[0] == 9;
  if (!myVipr.vipr_sendPdu(p)) {
    ose::free_buf(&p);
    return 1;
  }
  // Router advertisements of the socket layer pass by ICMP: counted here.
  if (advert && myVipr.icmp) myVipr.icmp->countOut(9);
  return 1;
}

bool ViprUplink::lif_txPdu(PduSig* p) {
  if (!LayerIf::lif_txPdu(p)) return false;
  // The socket layer gives these back with its packet tokens.
  if (lifid_num(lif_id) == 1) ++myVipr.vipr_sockPkts;
  return true;
}

int ViprUplink::lif_connRqst(LCM_connRqst* rq, ose::PROCESS sender) {
  bool was = lif_connState == LCS_CONNECTED;
  int r = LayerIf::lif_connRqst(rq, sender);
  // Addresses added while nobody listened reach the socket layer now.
  if (!was && lif_connState == LCS_CONNECTED) myVipr.vipr_getIfAddrs();
  return r;
}

int ViprUplink::vul_protoReg(LCM_SIGNAL* sig) {
  using namespace vipr;
  LayerIfIndex from = lcm::fits(sig, kLcmBody) ? get32(sig, kLcmSource) : 0;
  if (lif_connState != LCS_CONNECTED || !lif_fromPeer(sig, from)) {
    vipr_raiseAt(lif_logLevel, 4, vipr_evt_rcvd_bad_protoreg_lcm, lif_name, from);
    return 0;
  }
  vipr_raiseAt(lif_logLevel, 7, vipr_evt_uplink_rcv_protoreg, lif_name, lif_remName);
  ose::SIGNAL* s = nalloc(kProtoRegedSize, kProtoReged);
  if (!s) return 0;
  std::memset(ose::bytes(s) + 4, 0, kProtoRegedSize - 4);
  put32(s, kLcmDest, lif_remIfIndex());
  put32(s, kLcmSource, lif_ifIndex);
  put8(s, kProtoRegedFlag, 1);
  myVipr.l_sendCtl(&s, kProtoRegedSize, lif_remPid);
  return 0;
}

uint32_t ViprUplink::vul_addAddr(uint32_t addr) {
  announce(vipr::kAddAddr, addr, vipr_evt_uplink_add_addr);
  return 0;
}

uint32_t ViprUplink::vul_remAddr(uint32_t addr) {
  announce(vipr::kRemAddr, addr, vipr_evt_uplink_rm_addr);
  return 0;
}

void ViprUplink::announce(ose::SIGSELECT no, uint32_t addr, const EventRecord& sent) {
  using namespace vipr;
  if (lif_connState != LCS_CONNECTED) {
    // Nothing waits: the socket layer gets every address when it connects.
    if (lif_logLevel >= 4)
      genevent(lif_remotePidPresent() ? &vipr_evt_uplink_not_connected : &vipr_evt_uplink_not_connected_debug,
               lif_name, uint32_t{lif_connState});
    return;
  }
  vipr_raiseAt(lif_logLevel, 7, sent, lif_name, lif_remName);
  ose::SIGNAL* s = nalloc(kAddrMsgSize, no);
  if (!s) return;
  std::memset(ose::bytes(s) + 4, 0, kAddrMsgSize - 4);
  put32(s, kLcmDest, lif_remIfIndex());
  put32(s, kLcmSource, lif_ifIndex);
  put16(s, kAddrCount, 1);
  put32(s, kAddrValue, addr);
  myVipr.l_sendCtl(&s, kAddrMsgSize, lif_remPid);
}

// ---- the loopback layer ---------------------------------------------------------------------

Loopback::Loopback(unsigned char subscriber, unsigned char realm, Vipr& router, unsigned int dispatch,
                   unsigned int ezns_)
    : Layer(loopbackDescr(), realm, subscriber, realm, dispatch, ezns_), myVipr(router) {
  uplink = sys::make<LoopbackUplink>(*this, 1);
  OSE_ASSERT(uplink != nullptr);
  try {
    uplinks[1] = uplink;
  } catch (const std::bad_alloc&) {
    OSE_ASSERT(!"loopback uplink entered");
  }
}

Loopback::~Loopback() {
  uplinks.clear();
  sys::destroy(uplink);
  uplink = nullptr;
}

int Loopback::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vipr_logText(loopbackTexts, pri, myVipr.pktTrace, myVipr.logLevel, fmt, ap);
  va_end(ap);
  return r;
}

void Loopback::l_initMgt() { Layer::l_initMgt(); }

LayerState Loopback::l_selfTest() {
  if (l_numIfs(LIF_UPLINK, LayerIfState{LS_UP}) == 0) return LS_DOWN;
  return Layer::l_selfTest();
}

void Loopback::l_connStateChanged(LayerIf* lif) {
  l_updateState(lif && lif->lif_connState == LCS_CONNECTED ? LS_UP : LS_DOWN);
}

LoopbackUplink::LoopbackUplink(Loopback& loopback, uint16_t id)
    : LayerIf(loopback, LIF_UPLINK, id), myLoopback(loopback) {}

int LoopbackUplink::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vipr_logText(loopbackTexts, pri, lif_trace != 0, lif_logLevel, fmt, ap);
  va_end(ap);
  return r;
}

LayerIfState LoopbackUplink::lif_selfTest() {
  if (lif_connState != LCS_CONNECTED) {
    LOGEVT(7, "%s IfState Down: not connected", lif_name);
    return LS_DOWN;
  }
  return lif_admin ? lif_remState : LS_DOWN;
}

int LoopbackUplink::lif_rxLinkState(LCM_linkState* m) {
  namespace ls = lcm::linkState;
  // Only the state of the interface stacked on the loopback counts.
  if (!lcm::fits(m, ls::kSize) || lif_connState != LCS_CONNECTED || !lif_fromPeer(m, get32(m, ls::kSender)))
    return 0;
  LayerIfState st = get32(m, ls::kState);
  LOGEVT(7, "LayerIf %s rxd linkState <%s> from %s", lif_name, lifStateText(st), lif_remName);
  if (st > LS_UP) return 0;
  lif_remState = st;
  lif_updateState(st);
  if (st == LS_UP) myLoopback.l_updateState(LS_UP);
  if (st == LS_DOWN) myLoopback.l_updateState(LS_DOWN);
  return 0;
}
