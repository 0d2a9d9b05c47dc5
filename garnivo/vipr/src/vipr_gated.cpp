// The router's side of its routing daemon: finding and attaching it, waking it
// on every change and taking its answer, the purge that completes a change of
// forwarding, the route query of a packet without a forwarding entry, and the
// route push into the route table.
#include <cstdio>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/psignal.h"
#include "vipr/vipr.h"
#include "vipr/vipr_gated.h"
#include "vipr/vipr_rttbl.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
namespace g = vipr::gated;

namespace {

// The daemon's process now, attached with `gone` so that its death comes
// back; 0 when it does not run or the attach signal cannot be had.
ose::PROCESS findGated(Vipr& r, ose::SIGSELECT gone) {
  char name[32];
  snprintf(name, sizeof name, g::kNameFormat, r.vSwitch, r.vRouter);
  ose::PROCESS pid = 0;
  if (!ose::hunt(name, 0, &pid, nullptr)) return 0;
  ose::SIGNAL* note = nalloc(g::kAttachSize, gone);
  if (!note) return 0;
  put32(note, 4, 0);
  put32(note, 8, 0);
  put16(note, vipr::kLcmDest, r.layerId);
  put16(note, vipr::kLcmDestIf, 0);
  put32(note, vipr::kLcmSource, 0);
  ose::attach(&note, pid);
  return pid;
}

IpRtCfg readRt(ose::SIGNAL* s, size_t o) {
  IpRtCfg c;
  c.destination = get32(s, o);
  c.mask = get32(s, o + 4);
  c.zero = get32(s, o + 8);
  c.gateway = get32(s, o + 12);
  c.interface = get32(s, o + 16);
  c.type = get32(s, o + 20);
  for (size_t i = 0; i < 6; ++i) c.opaque[i] = get32(s, o + 24 + 4 * i);
  return c;
}

void writeRt(ose::SIGNAL* s, size_t o, const IpRtCfg& c) {
  put32(s, o, c.destination);
  put32(s, o + 4, c.mask);
  put32(s, o + 8, c.zero);
  put32(s, o + 12, c.gateway);
  put32(s, o + 16, c.interface);
  put32(s, o + 20, c.type);
  for (size_t i = 0; i < 6; ++i) put32(s, o + 24 + 4 * i, c.opaque[i]);
}

}  // namespace

// ---- wake-up ------------------------------------------------------------------------------

void Vipr::vipr_gatedWakeUp() {
  if (!vipr_gatedPid) vipr_gatedPid = findGated(*this, vipr::kGatedGone);
  if (!vipr_gatedPid) return;
  if (vipr_gatedWakeState != 0) {
    // Busy: woken again once it answers.
    vipr_gatedWakeState = 2;
    return;
  }
  sys::sigsend(vipr_gatedPid, g::kWakeNo, 0, 1);
  vipr_gatedWakeState = 1;
}

void Vipr::vipr_gatedAnswered(ose::PROCESS from) {
  // Only the daemon's own answer ends its wake-up.
  if (!vipr_gatedPid || from != vipr_gatedPid) return;
  const uint32_t was = vipr_gatedWakeState;
  vipr_gatedWakeState = 0;
  if (was == 2) vipr_gatedWakeUp();
}

void Vipr::vipr_gatedGone() {
  vipr_gatedPid = 0;
  vipr_gatedWakeState = 0;
  // A purge the daemon can no longer answer: without a daemon the
  // configured forwarding is in effect at once.
  vipr_rtTbl->setForwarding(vipr_forwardingCfg);
}

// ---- purge --------------------------------------------------------------------------------

uint32_t Vipr::vipr_gatedPurge() {
  if (!vipr_gatedPid) vipr_gatedPid = findGated(*this, vipr::kGatedGone);
  ose::SIGNAL* s = vipr_gatedPid ? nalloc(g::kPurgeSize, vipr::kPurgeRqst) : nullptr;
  if (!s) {
    vipr_rtTbl->setForwarding(vipr_forwardingCfg);
    return 0;
  }
  for (size_t o = 4; o < g::kPurgeSize; o += 4) put32(s, o, 0);
  ose::send(&s, vipr_gatedPid);
  return 1;
}

int Vipr::vipr_purgeRsp(LCM_SIGNAL*) {
  vipr_rtTbl->setForwarding(vipr_forwardingCfg);
  vipr_gatedWakeUp();
  return 0;
}

// ---- route query --------------------------------------------------------------------------

uint32_t Vipr::vipr_gatedQueryRt(uint32_t dest, uint32_t& nextHop, LayerIfIndex& lif) {
  if (!vipr_gatedQueryPid) vipr_gatedQueryPid = findGated(*this, vipr::kGatedQueryGone);
  if (!vipr_gatedQueryPid) return 0;
  ose::SIGNAL* q = nalloc(g::kRtQuerySize, g::kRtQuery);
  if (!q) return 0;
  put32(q, g::kRtQueryDest, dest);
  put32(q, g::kRtQueryNextHop, 0);
  put32(q, g::kRtQueryIf, 0);
  ose::send(&q, vipr_gatedQueryPid);
  static const ose::SIGSELECT sel[] = {2, g::kRtQuery, vipr::kGatedGone};
  const uint64_t end = ose::get_milliseconds() + g::kRtQueryMs;
  for (;;) {
    const uint64_t now = ose::get_milliseconds();
    ose::SIGNAL* a = now < end ? ose::receive_w_tmo(static_cast<ose::OSTIME>(end - now), sel) : nullptr;
    if (!a) return 0;
    if (ose::sig_no(a) == vipr::kGatedGone) {
      const bool ours = ose::sigsize(&a) >= vipr::kLcmBody && ose::wire::get16(a, vipr::kLcmDest) == layerId;
      ose::free_buf(&a);
      if (!ours) continue;
      vipr_gatedGone();
      return 0;
    }
    // An answer to an earlier query that timed out names another destination: dropped.
    if (ose::sender(&a) != vipr_gatedQueryPid || ose::sigsize(&a) < g::kRtQuerySize ||
        get32(a, g::kRtQueryDest) != dest) {
      ose::free_buf(&a);
      continue;
    }
    const LayerIfIndex out = get32(a, g::kRtQueryIf);
    if (out) {
      nextHop = get32(a, g::kRtQueryNextHop);
      lif = out;
    }
    ose::free_buf(&a);
    return out ? 1 : 0;
  }
}

// ---- route push ---------------------------------------------------------------------------

int Vipr::vipr_setRts(LCM_SIGNAL* sig, ose::PROCESS from) {
  const size_t size = ose::sigsize(&sig);
  // Routes are the daemon's to give: a push from any other process would
  // steer the router's traffic.
  if (!vipr_gatedPid) vipr_gatedPid = findGated(*this, vipr::kGatedGone);
  if (!vipr_gatedPid || from != vipr_gatedPid || size < g::kRtsEntries) {
    vipr_raise(logLevel, vipr_evt_bad_lcm, ifName, vipr::kSetRts, get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
    return 0;
  }
  const uint32_t n = get8(sig, g::kRtsCount);
  // Entries the signal does not hold are never read or written.
  if ((size - g::kRtsEntries) / g::kRtsEntry < n) {
    vipr_raise(logLevel, vipr_evt_bad_lcm, ifName, vipr::kSetRts, get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
    return 0;
  }
  LOGEVT(7, "rxd setRts msg with %d entries", static_cast<int>(n));
  for (uint32_t i = 0; i < n; ++i) {
    const size_t o = g::kRtsEntries + i * g::kRtsEntry;
    IpRtCfg cfg = readRt(sig, o);
    // The daemon names the lower interface; the table the IP interface's own index.
    const uint32_t saved = cfg.interface;
    if (saved)
      for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
        if (d->lif_remIfIndex() == saved) {
          cfg.interface = d->lif_ifIndex;
          break;
        }
    if (vipr_rtTbl) {
      if (get32(sig, o + g::kRtEntryAdd) == 0)
        vipr_rtTbl->rmIpRt(cfg);
      else
        vipr_rtTbl->addIpRt(cfg, get32(sig, o + g::kRtEntryProto), false);
    }
    ViprRt* rt = vipr_rtTbl ? vipr_rtTbl->getRt(cfg) : nullptr;
    // A refused route comes back with the fields the table changed.
    cfg.interface = saved;
    writeRt(sig, o, cfg);
    put32(sig, o + g::kRtEntryAdd, rt ? rt->state : 0);
  }
  if (get8(sig, g::kRtsAck) == 0) return 0;
  ose::set_sig_no(sig, vipr::kSetRtsAck);
  put32(sig, vipr::kLcmDest, get32(sig, vipr::kLcmSource));
  put32(sig, vipr::kLcmSource, ifIndex);
  ose::send(&sig, from);
  return 1;
}
