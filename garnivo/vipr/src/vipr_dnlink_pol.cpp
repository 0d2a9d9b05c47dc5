// The addresses other parts of the system put on an IP interface: the
// service-address layer's policies, each acknowledged, and the router's NAT
// ranges.
#include <new>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_polrt.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get64;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put64;
namespace pol = vipr::pol;

namespace {

// Picks octet i counting from the most significant end, for dotted printing: with 0x0A000102, i =
// 0 shifts by 24 and gives 10, i = 3 shifts by 0 and gives 2.
unsigned oct(uint32_t a, int i) { return (a >> (24 - 8 * i)) & 0xFF; }

// Falls back to this interface's own name while no peer name is set, so that log lines still have
// a name to print.
const char* peerOf(const ViprDnlink& d) { return d.lif_remName ? d.lif_remName : d.lif_name; }

// One policy of a set or change message.
struct Policy {
  // The key of vdl_polRtAddrs, which remembers the address each id put on the interface.
  uint64_t id;
  uint32_t addr, mask, passed;
  uint16_t protocol, standby;
};
// `o` is where the policy starts in the signal: kEntries + kEntry * i in a set message, kEntries
// alone in a change message, which carries one policy. The protocol is a single byte there and is
// widened here.
Policy policyAt(LCM_SIGNAL* sig, size_t o) {
  Policy p;
  p.id = get64(sig, o + pol::kPolId);
  p.addr = get32(sig, o + pol::kPolAddr);
  p.mask = get32(sig, o + pol::kPolMask);
  p.passed = get32(sig, o + pol::kPolPassed);
  p.protocol = get8(sig, o + pol::kPolProto);
  p.standby = get16(sig, o + pol::kPolStandby);
  return p;
}

// The acknowledgement of `count` policies, every status refused until set;
// none without memory.
ose::SIGNAL* newAck(const ViprDnlink& d, uint32_t count) {
  const size_t size = pol::kAckFixed + pol::kAckEntry * size_t{count};
  ose::SIGNAL* ack = nalloc(static_cast<u32>(size), vipr::kPolRtsAck);
  if (!ack) return nullptr;
  // Clearing starts at 4 because the first word is the signal number, which must survive.
  for (size_t o = 4; o + 4 <= size; o += 4) put32(ack, o, 0);
  // The reverse of the request: the peer's index, which fromLower demands as the source there, is
  // the destination here.
  put32(ack, vipr::kLcmDest, d.lif_remIfIndex());
  put32(ack, vipr::kLcmSource, d.lif_ifIndex);
  put16(ack, pol::kCount, static_cast<uint16_t>(count));
  return ack;
}
// Entries keep the order of the request, and each repeats its policy's id beside the status.
void ackEntry(ose::SIGNAL* ack, uint32_t i, uint64_t id, uint32_t status) {
  const size_t o = pol::kEntries + pol::kAckEntry * size_t{i};
  put64(ack, o, id);
  put32(ack, o + pol::kAckStatus, status);
}

// An address a policy or a NAT range puts on the interface: the system's,
// with the standby flag of bit 0 of `standby`.
IpIfAddr systemAddr(uint32_t addr, uint32_t mask, uint16_t protocol, uint16_t standby) {
  IpIfAddr rec;
  rec.address = addr;
  rec.mask = mask;
  rec.protocol = static_cast<uint8_t>(protocol & 0xFF);
  rec.ruleHandle = 0;
  // Only bit 0 counts: a standby of 1 or 3 sets the flag, 0 or 2 does not.
  rec.flags = kIpAddrSystem | ((standby & 1) ? kIpAddrStandby : 0);
  return rec;
}

// A result whose class is 0 (done) or 3 (already so) applied the policy.
uint32_t statusOf(uint32_t result) {
  // The class is the upper half of the result: 0x30000 >> 16 is 3, so an address that was there
  // already counts as applied.
  const uint32_t c = result >> 16;
  return c == 0 || c == 3 ? pol::kApplied : pol::kRefused;
}

}  // namespace

// ---- system addresses --------------------------------------------------------------------

uint32_t ViprDnlink::vdl_setPolRts_addif(IpIfAddr* rec, uint32_t addr, uint32_t mask, uint32_t, uint16_t protocol,
                                         uint16_t standby) {
  *rec = systemAddr(addr, mask, protocol, standby);
  // `rec` is filled before this test, so the caller has the record even when nothing is added.
  if (vdl_findIfSubnet(addr, mask)) return vipr::kExists;
  return vdl_addIfAddr(*rec, false, true);
}

uint32_t ViprDnlink::vdl_rmPolRts_rmif(uint32_t addr, uint32_t mask) {
  // vdl_rmIfAddr is given the address alone, so the mask has to be matched here first.
  if (!vdl_findIfSubnet(addr, mask)) return vipr::kNotFound;
  return vdl_rmIfAddr(addr, true);
}

// ---- the checks and the acknowledgement ----------------------------------------------------

namespace {

// Policies are the lower layer's to give: the index at +16 and the sending
// process must both be the connected lower interface's.
bool fromLower(ViprDnlink& d, LCM_SIGNAL* sig, const EventRecord& bad) {
  const LayerIfIndex from = get32(sig, vipr::kLcmSource);
  if (from == d.lif_remIfIndex() && d.lif_fromPeer(sig, d.lif_remIf)) return true;
  vipr_raise(d.lif_logLevel, bad, peerOf(d), from);
  return false;
}

// `one` changes only the wording of the log line. The buffer comes by reference because l_sendCtl
// takes the address of the caller's pointer.
void sendAck(ViprDnlink& d, ose::SIGNAL*& ack, uint32_t count, bool one) {
  if (one)
    d.LOGEVT(6, "%s sending ack-policy-rts msg with 1 policy to %s", d.lif_name, peerOf(d));
  else
    d.LOGEVT(6, "%s sending ack-policy-rts msg with %d policies to %s", d.lif_name, static_cast<int>(count),
             peerOf(d));
  d.lif_layer.l_sendCtl(&ack, static_cast<int>(ose::sigsize(&ack)), d.lif_remPid);
}

}  // namespace

// ---- set, remove, change ----------------------------------------------------------------------

uint32_t ViprDnlink::vdl_setPolRts(LCM_SIGNAL* sig) {
  // A message from anyone else is dropped with no acknowledgement at all.
  if (!fromLower(*this, sig, vipr_evt_bad_setpolrts_msg)) return 0;
  const uint32_t n = get16(sig, pol::kCount);
  LOGEVT(6, "%s rxd set-policy-rts msg with %d policies from %s", lif_name, static_cast<int>(n), peerOf(*this));
  // Allocated before the first policy is touched, so running out of memory here leaves the
  // interface unchanged.
  ose::SIGNAL* ack = newAck(*this, n);
  if (!ack) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Policy p = policyAt(sig, pol::kEntries + pol::kEntry * size_t{i});
    LOGEVT(6,
           "%s setting policy with id 0x%08x:%08x ip address %d.%d.%d.%d ip mask %d.%d.%d.%d, standby %d", lif_name,
           static_cast<uint32_t>(p.id >> 32), static_cast<uint32_t>(p.id), oct(p.addr, 0), oct(p.addr, 1),
           oct(p.addr, 2), oct(p.addr, 3), oct(p.mask, 0), oct(p.mask, 1), oct(p.mask, 2), oct(p.mask, 3),
           p.standby);
    // Stays so for a zero mask, an id that holds another address, a failed addition or a failed
    // map insertion; one bad policy does not stop the rest.
    uint32_t status = pol::kRefused;
    auto known = vdl_polRtAddrs.find(p.id);
    // A repeat of the id with the same address and mask passes this test; while that subnet is on
    // the interface it ends as kExists and is acknowledged as applied, without a second addition.
    if (known != vdl_polRtAddrs.end() && (known->second.address != p.addr || known->second.mask != p.mask)) {
      // Taking it would leave the id's first address where no id can remove it.
      LOGEVT(6, "%s refusing policy id 0x%08x:%08x: it holds another address", lif_name,
             static_cast<uint32_t>(p.id >> 32), static_cast<uint32_t>(p.id));
    } else if (p.mask) {
      IpIfAddr rec;
      const uint32_t r = vdl_setPolRts_addif(&rec, p.addr, p.mask, p.passed, p.protocol, p.standby);
      if (r == vipr::kOk) {
        try {
          vdl_polRtAddrs[p.id] = PolRtAddr{rec.address, rec.mask};
          status = pol::kApplied;
        } catch (const std::bad_alloc&) {
          // An address that no id names could never be taken off again.
          vdl_rmPolRts_rmif(rec.address, rec.mask);
        }
      } else if (r == vipr::kExists) {
        // No map entry is made for an address that was there before. An id not yet in the map
        // therefore does not come to own it, and removing that id later leaves the address in
        // place.
        status = pol::kApplied;
      }
    }
    ackEntry(ack, i, p.id, status);
  }
  sendAck(*this, ack, n, false);
  return 0;
}

// Removal entries carry ids only, kId apart; the address and mask come from what vdl_setPolRts or
// vdl_changePolRts stored under the id.
uint32_t ViprDnlink::vdl_rmPolRts(LCM_SIGNAL* sig) {
  if (!fromLower(*this, sig, vipr_evt_bad_rmpolrts_msg)) return 0;
  const uint32_t n = get16(sig, pol::kCount);
  LOGEVT(6, "%s rxd remove-policy-rts msg with %d policies from %s", lif_name, static_cast<int>(n), peerOf(*this));
  ose::SIGNAL* ack = newAck(*this, n);
  if (!ack) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t id = get64(sig, pol::kEntries + pol::kId * size_t{i});
    uint32_t status = pol::kRefused;
    auto it = vdl_polRtAddrs.find(id);
    if (it == vdl_polRtAddrs.end()) {
      vipr_raise(lif_logLevel, vipr_evt_rmpolicy_id_not_present, peerOf(*this), static_cast<uint32_t>(id >> 32),
                 static_cast<uint32_t>(id));
    } else {
      // The stored address is used before the erase below, which invalidates the iterator.
      status = statusOf(vdl_rmPolRts_rmif(it->second.address, it->second.mask));
      vdl_polRtAddrs.erase(it);
    }
    ackEntry(ack, i, id, status);
  }
  sendAck(*this, ack, n, false);
  return 0;
}

// Replaces the address held by a known id: the old one is taken off, then the new one is put on,
// and a single entry acknowledges both. An unknown id is refused and never added.
uint32_t ViprDnlink::vdl_changePolRts(LCM_SIGNAL* sig) {
  if (!fromLower(*this, sig, vipr_evt_bad_change_polrts_msg)) return 0;
  LOGEVT(6, "%s rxd change-policy-rts msg with from %s", lif_name, peerOf(*this));
  const Policy p = policyAt(sig, pol::kEntries);
  ose::SIGNAL* ack = newAck(*this, 1);
  if (!ack) return 0;
  auto it = vdl_polRtAddrs.find(p.id);
  if (it == vdl_polRtAddrs.end()) {
    vipr_raise(lif_logLevel, vipr_evt_chgpolicy_id_not_present, peerOf(*this), static_cast<uint32_t>(p.id >> 32),
               static_cast<uint32_t>(p.id));
    ackEntry(ack, 0, p.id, pol::kRefused);
    sendAck(*this, ack, 1, true);
    return 0;
  }
  // A copy, since the entry is erased before the new address goes in.
  const PolRtAddr old = it->second;
  // The old address must go first: a change of the standby flag alone carries the same address and
  // mask, and the search below would otherwise find the old record and add nothing. Removal and
  // addition pass false last where the set and remove paths pass true; the follow-up steps are
  // called once, further down.
  uint32_t r = vdl_findIfSubnet(old.address, old.mask) ? vdl_rmIfAddr(old.address, false) : vipr::kNotFound;
  vdl_polRtAddrs.erase(it);
  const IpIfAddr rec = systemAddr(p.addr, p.mask, p.protocol, p.standby);
  bool made = false;
  // With a zero mask the policy is only taken off, and the result of that removal decides the
  // status.
  if (p.mask) {
    if (vdl_findIfSubnet(p.addr, p.mask)) {
      r = vipr::kExists;
    } else {
      r = vdl_addIfAddr(rec, false, false);
      // Only an address added here is recorded under the id; one found already present is not.
      made = r == vipr::kOk;
    }
  }
  const uint32_t status = statusOf(r);
  if (made) {
    try {
      vdl_polRtAddrs[p.id] = PolRtAddr{rec.address, rec.mask};
    } catch (const std::bad_alloc&) {
      vdl_rmIfAddr(rec.address, false);
    }
  }
  myVipr.vipr_gatedWakeUp();
  myVipr.vipr_updateRedirectTraffic();
  myVipr.vipr_sendGratuitousArpVIP();
  myVipr.vipr_updateAppArpEntry();
  // Judged after both steps, so the interface goes down only if no address is left, not in the gap
  // between removal and addition.
  lif_updateState(vdl_ifAddrs.empty() ? LS_DOWN : LS_UP);
  ackEntry(ack, 0, p.id, status);
  sendAck(*this, ack, 1, true);
  return 0;
}
