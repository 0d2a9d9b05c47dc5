// One ARP entry: its waiting packets, its one timer and its copy in the
// network processor.
#include <cstring>

#include "hal/halapi.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_events.h"
#include "vipr/vipr_pdu.h"
#include "vipr_arp_priv.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put8;
namespace pdu = vipr::pdu;

namespace {

constexpr uint16_t kEthIp = 0x0800;

const char* stateName(uint32_t s) {
  static const char* const names[] = {"uninitialized", "down", "testing", "up"};
  return s < 4 ? names[s] : "<invalid>";
}

// The Ethernet type of a packet whose link header is in place; 0 without one.
uint16_t ethType(PduSig* p) {
  const uint32_t off = get8(p, pdu::kLinkOff), end = get32(p, pdu::kEnd);
  if (get8(p, pdu::kLinkLen) != pdu::kEthHdr || off > end || end - off < pdu::kEthHdr) return 0;
  return get16(pdu::data(p) + off, pdu::kEthType);
}

}  // namespace

ArpEntry::ArpEntry(ArpCache& c, uint32_t a, bool dyn, bool application)
    : owner(c), ip(a), dynamic(dyn), app(application) {}

ArpEntry::ArpEntry(ArpCache& c, uint32_t a, const uint8_t* m, bool dyn, bool application)
    : owner(c), ip(a), dynamic(dyn), app(application) {
  if (m) std::memcpy(mac, m, 6);
}

ArpEntry::ArpEntry(ArpCache& c, const ArpAddr& a) : ArpEntry(c, a.ip, a.mac, a.dynamic, a.app) {}

ArpEntry::~ArpEntry() {
  canTmr();
  flushPkts();
  halRm();
}

int ArpEntry::cmp(const uint8_t* m) const {
  for (int i = 0; i < 6; i += 2) {
    const int d = (mac[i] << 8 | mac[i + 1]) - (m[i] << 8 | m[i + 1]);
    if (d) return d;
  }
  return 0;
}

uint32_t ArpEntry::activate() {
  halAdd();
  if (!dynamic) return ArpCache::kDone;
  if (!resolved()) {
    owner.arp_sendRqst(ip);
    return setTmr(owner.requestTimeout * 1000, static_cast<uint8_t>(owner.retryCount)) ? ArpCache::kDone
                                                                                       : ArpCache::kNoMemory;
  }
  if (owner.agingTimeout == 0) return ArpCache::kDone;
  const uint32_t stagger = owner.nextStagger();
  return setTmr(owner.agingTimeout * 1000 + stagger, 1) ? ArpCache::kDone : ArpCache::kNoMemory;
}

void ArpEntry::update(const uint8_t* m) {
  if (!dynamic) return;
  if (owner.agingTimeout) {
    const uint32_t stagger = owner.nextStagger();
    setTmr(owner.agingTimeout * 1000 + stagger, 1);
  } else {
    canTmr();
  }
  if (cmp(m) == 0) return;
  std::memcpy(mac, m, 6);
  // A refusal leaves the entry to the software road, which sends at once:
  // the waiting packets are no different.
  halAdd();
  sendPkts();
}

// ---- the packet queue ----------------------------------------------------------------------

PduSig* ArpEntry::pop() {
  PduSig* p = queue_[head_];
  queue_[head_] = nullptr;
  head_ = (head_ + 1) % kQueueMax;
  --count_;
  --owner.lif.myVipr.arpQueued;
  return p;
}

bool ArpEntry::quePkt(PduSig* p) {
  Vipr& r = owner.lif.myVipr;
  if (ethType(p) == kEthIp && r.vipr_sendChecks(&owner.lif, p)) return false;
  if (r.arpQueued >= ArpCache::kRouterQueueMax) {
    ++r.swCtrs[vipr::IPC_ARP_TOTAL_QUE_OVERFLOW];
    ose::free_buf(&p);
    return false;
  }
  while (count_ >= kQueueMax) {
    PduSig* old = pop();
    ose::free_buf(&old);
    ++owner.queOverflow;
    ++r.swCtrs[vipr::IPC_ARP_TOTAL_QUE_OVERFLOW];
  }
  queue_[(head_ + count_) % kQueueMax] = p;
  ++count_;
  ++r.arpQueued;
  ++r.swCtrs[vipr::IPC_ARP_TOTAL_QUE];
  return true;
}

size_t ArpEntry::sendPkts() {
  if (count_ == 0) return 0;
  ViprDnlink& l = owner.lif;
  const size_t n = count_;
  arp::raise(owner, vipr_evt_arp_send_queued, static_cast<uint32_t>(n), ARP_OCTETS(ip));
  // Taken off first: a send may come back into the cache.
  PduSig* waiting[kQueueMax];
  for (size_t i = 0; i < n; ++i) waiting[i] = pop();
  size_t sent = 0;
  for (size_t i = 0; i < n; ++i) {
    PduSig* p = waiting[i];
    // Its TTL is as the road that queued it left it: a forwarded packet's
    // was lowered by its forwarding, the router's own keep theirs.
    bool ok = arp::putDestMac(p, mac);
    if (ok) {
      put8(p, pdu::kLinkLen, pdu::kEthHdr);
      ok = l.lif_txPdu(p);
    }
    if (ok) {
      ++sent;
      continue;
    }
    ose::free_buf(&p);
    arp::raise(owner, vipr_evt_arp_send_queued_failed, static_cast<uint32_t>(n), ARP_OCTETS(ip), stateName(l.lif_state));
  }
  return sent;
}

size_t ArpEntry::flushPkts() {
  const size_t n = count_;
  while (count_) {
    PduSig* p = pop();
    ose::free_buf(&p);
  }
  return n;
}

// ---- the timer -----------------------------------------------------------------------------

bool ArpEntry::setTmr(uint32_t ms, uint8_t retries) {
  const char* how = timed_ ? "RESET" : "SET";
  if (!owner.schedule(*this, ms, retries)) {
    arp::raise(owner, vipr_evt_arp_bad_timer_alloc, ARP_OCTETS(ip));
    return false;
  }
  arp::raise(owner, vipr_evt_arp_timer, ARP_OCTETS(ip), how, ms, uint32_t{retries});
  return true;
}

void ArpEntry::canTmr() {
  if (!timed_) return;
  owner.unschedule(*this);
  arp::raise(owner, vipr_evt_arp_timer_cancel, ARP_OCTETS(ip));
}

void ArpEntry::rxTmo(uint8_t retries, bool& remove) {
  if (app && retries == 0) {
    // An application's entry keeps asking; the network processor keeps
    // the old MAC until a new one replaces it.
    std::memset(mac, 0, 6);
    retries = owner.retryCount & 0xFF;
  }
  remove = false;
  if (retries) {
    arp::raise(owner, vipr_evt_arp_timeout_retry, ARP_OCTETS(ip));
    owner.arp_sendRqst(ip);
    setTmr(owner.requestTimeout * 1000, static_cast<uint8_t>(retries - 1));
    return;
  }
  arp::raise(owner, vipr_evt_arp_timeout_delete, ARP_OCTETS(ip));
  remove = true;
}

// ---- the network processor -----------------------------------------------------------------

uint32_t ArpEntry::halAdd() {
  ViprDnlink& l = owner.lif;
  const uint32_t addr = ip;
  if (!resolved() || !owner.arp_halIf()) {
    l.LOGEVT(8, "ArpEntry::halAdd1():  ARP entry NOT added, ip %d.%d.%d.%d.\n", ARP_OCTETS(addr));
    return ArpCache::kNotHere;
  }
  hal_arp_entry_s rec{};
  put32(rec.bytes, 0, ip);
  put32(rec.bytes, 4, l.vdl_halIfIndex);
  std::memcpy(rec.bytes + 8, mac, 6);
  Vipr& r = l.myVipr;
  const uint8_t vr = r.vRouter;
  const int rc = r.l_halWait([&](ose::PROCESS hal, ose::SIGSELECT died, bool* gone) {
    return halapi_vipr_add_arp(vr, &rec, hal, died, gone);
  });
  if (rc != 0) {
    arp::raise(owner, vipr_evt_arp_add_failed, ARP_OCTETS(addr));
    l.LOGEVT(8, "ArpEntry::halAdd2():  ARP entry NOT added, ip %d.%d.%d.%d.\n", ARP_OCTETS(addr));
    return ArpCache::kNotHere;
  }
  programmed_ = true;
  arp::raise(owner, vipr_evt_arp_add, ARP_OCTETS(addr));
  l.LOGEVT(8, "ArpEntry::halAdd3():  ARP entry added, ip %d.%d.%d.%d.\n", ARP_OCTETS(addr));
  return ArpCache::kDone;
}

uint32_t ArpEntry::halRm() {
  ViprDnlink& l = owner.lif;
  if (!programmed_ || !l.vdl_halIfIndex || !owner.arp_halIf()) return ArpCache::kNotHere;
  programmed_ = false;
  hal_arp_key_s key{};
  put32(key.bytes, 0, ip);
  put32(key.bytes, 4, l.vdl_halIfIndex);
  const uint32_t addr = ip;
  Vipr& r = l.myVipr;
  const uint8_t vr = r.vRouter;
  const int rc = r.l_halWait([&](ose::PROCESS hal, ose::SIGSELECT died, bool* gone) {
    return halapi_vipr_rm_arp(vr, &key, hal, died, gone);
  });
  arp::raise(owner, rc == 0 ? vipr_evt_arp_rm : vipr_evt_arp_rm_failed, ARP_OCTETS(addr));
  return rc == 0 ? ArpCache::kDone : ArpCache::kNotHere;
}
