// Builders of the layer-control signals.
#include "layer/lcm.h"

#include "loadmod/dize.h"
#include "ose/wire.h"

using ose::wire::get32;
using ose::wire::put32;
using ose::wire::put8;

namespace lcm {

// The connect timeout keeps its destination at an offset of its own. The read is not
// bounds-checked, so the signal must already be known to be long enough.
uint32_t destination(const LCM_SIGNAL* sig) {
  return get32(sig, ose::sig_no(sig) == kConnTmo ? connTmo::kDest : kDest);
}

// Gives the size to demand of a signal before its fields are read. An unlisted number gets just
// enough for destination() to read its word.
size_t layoutSize(ose::SIGSELECT no) {
  // 0xD0A goes to the layer manager: a layer takes it as an unknown number.
  switch (no) {
    case kHunt: return hunt::kSize;
    case kDetach:
    case kHalDetach: return detach::kSize;
    case kSmfInited: return smfInited::kSize;
    case kConnRqst: return connRqst::kSize;
    case kConnResp: return connResp::kSize;
    case kConnTmo: return connTmo::kSize;
    case kDisconnect: return disconnect::kSize;
    case kGetStatus: return getStatus::kSize;
    case kLinkState: return linkState::kSize;
    case kDelIf: return delIf::kSize;
    case kPreShutdown: return preShutdown::kSize;
    default: return kDest + 4;
  }
}

bool fits(ose::SIGNAL* sig, size_t size) { return sig && ose::sigsize(&sig) >= size; }

// Checks a fixed part of first bytes followed by count entries. Dividing the remaining room avoids
// an overflow in count * entrySize: with 44 bytes, first 12 and entries of 8, four fit and five
// are refused.
bool fitsEntries(ose::SIGNAL* sig, size_t first, size_t count, size_t entrySize) {
  if (!sig) return false;
  size_t have = ose::sigsize(&sig);
  // Must precede the subtraction, which would wrap around for a shorter signal.
  if (have < first) return false;
  return entrySize == 0 || count <= (have - first) / entrySize;
}

namespace {
// Clears the word at offset 4 and no other field, so each builder must write the rest of its
// layout. A failed allocation returns null, which the builders pass on.
ose::SIGNAL* make(uint32_t size, ose::SIGSELECT no) {
  ose::SIGNAL* s = nalloc(size, no);
  if (s) put32(s, 4, 0);
  return s;
}
}  // namespace

LCM_hunt* make_hunt(LayerIfIndex own, uint32_t target) {
  ose::SIGNAL* s = make(hunt::kSize, kHunt);
  if (!s) return nullptr;
  put32(s, hunt::kOwn, own);
  put32(s, hunt::kTarget, target);
  return s;
}

// The number is the caller's choice because kDetach and kHalDetach share one layout.
LCM_detach* make_detach(ose::SIGSELECT no, LayerIfIndex own, uint32_t who, ose::PROCESS pid) {
  ose::SIGNAL* s = make(detach::kSize, no);
  if (!s) return nullptr;
  put32(s, detach::kOwn, own);
  put32(s, detach::kWho, who);
  put32(s, detach::kPid, pid);
  return s;
}

LCM_smfInited* make_smfInited(LayerIfIndex own, uint32_t table) {
  ose::SIGNAL* s = make(smfInited::kSize, kSmfInited);
  if (!s) return nullptr;
  put32(s, smfInited::kOwn, own);
  put32(s, 12, 0);
  put32(s, smfInited::kTable, table);
  return s;
}

LCM_connRqst* make_connRqst(LayerIfIndex target, LayerIfIndex requester, ose::PROCESS pid, uint8_t vSwitch) {
  ose::SIGNAL* s = make(connRqst::kSize, kConnRqst);
  if (!s) return nullptr;
  put32(s, connRqst::kTarget, target);
  put32(s, connRqst::kRequester, requester);
  put32(s, connRqst::kPid, pid);
  put8(s, connRqst::kVSwitch, vSwitch);
  return s;
}

LCM_connTmo* make_connTmo(LayerIfIndex dest, LayerIfIndex peer) {
  // Bypasses make() because this layout places its zero word itself, at kZero.
  ose::SIGNAL* s = nalloc(connTmo::kSize, kConnTmo);
  if (!s) return nullptr;
  put32(s, connTmo::kDest, dest);
  put32(s, connTmo::kZero, 0);
  put32(s, connTmo::kPeer, peer);
  return s;
}

LCM_disconnect* make_disconnect(LayerIfIndex dest, LayerIfIndex sender, bool del) {
  ose::SIGNAL* s = make(disconnect::kSize, kDisconnect);
  if (!s) return nullptr;
  put32(s, disconnect::kDest, dest);
  put32(s, disconnect::kSender, sender);
  put8(s, disconnect::kDelete, del ? 1 : 0);
  return s;
}

// The layer's own index goes into two fields, kOwn and kSame.
LCM_delIf* make_delIf(LayerIfIndex own, uint8_t replays) {
  ose::SIGNAL* s = make(delIf::kSize, kDelIf);
  if (!s) return nullptr;
  put32(s, delIf::kOwn, own);
  put32(s, delIf::kSame, own);
  put8(s, delIf::kReplays, replays);
  return s;
}

LCM_preShutdown* make_preShutdown(LayerIfIndex dest) {
  ose::SIGNAL* s = make(preShutdown::kSize, kPreShutdown);
  if (!s) return nullptr;
  put32(s, preShutdown::kDest, dest);
  return s;
}

// Turns the request into its answer in the same buffer, with no allocation that could fail. The
// buffer keeps its size, so it must also hold the response layout.
void to_connResp(LCM_connRqst* rq, uint32_t result) {
  // Both indexes are read before anything is written, since the response fields may overlay them.
  // A request from 0x40021001 to 0x50020001 becomes a response with requester 0x40021001 and
  // responder 0x50020001.
  uint32_t target = get32(rq, connRqst::kTarget);
  uint32_t requester = get32(rq, connRqst::kRequester);
  ose::set_sig_no(rq, kConnResp);
  put32(rq, 4, 0);
  put32(rq, connResp::kRequester, requester);
  put32(rq, connResp::kResponder, target);
  put32(rq, connResp::kResult, result);
}

}  // namespace lcm
