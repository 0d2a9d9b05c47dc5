// The router's ping table: the runs by id, their start from the four
// actions' rows, and the replies and timers handed to them.
#include <algorithm>

#include "embmgt/em_table.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_ping.h"
#include "vipr/vipr_tables.h"

using ose::wire::get16;

namespace {

// The fields every ping takes from its row.
template <class Row>
PingArgs systemArgs(Row& row, uint32_t kind) {
  // A field absent from the row keeps the value PingArgs starts with.
  PingArgs a;
  a.kind = kind;
  if (row.isPresent(Row::f_host)) a.host = row.host;
  if (row.isPresent(Row::f_count)) a.count = row.count;
  if (row.isPresent(Row::f_size)) a.size = static_cast<uint16_t>(row.size);
  if (row.isPresent(Row::f_timeout)) a.timeout = row.timeout;
  if (row.isPresent(Row::f_ttl)) a.ttl = static_cast<uint8_t>(row.ttl);
  if (row.isPresent(Row::f_tos)) a.tos = static_cast<uint8_t>(row.tos);
  return a;
}

// And those the router-level actions add.
template <class Row>
PingArgs fullArgs(Row& row, uint32_t kind) {
  PingArgs a = systemArgs(row, kind);
  if (row.isPresent(Row::f_incrSize)) a.incrSize = static_cast<uint16_t>(row.incrSize);
  if (row.isPresent(Row::f_dontFrag)) a.dontFrag = row.dontFrag;
  if (row.isPresent(Row::f_pattern)) {
    // Only the first (length modulo 256) bytes of a longer pattern count.
    a.patternLen = static_cast<uint8_t>(row.pattern.size());
    // A 300-byte pattern copies 44 bytes; one of 256 copies none, and sendEcho then passes no
    // pattern.
    std::copy_n(row.pattern.begin(), a.patternLen, a.pattern);
  }
  if (row.isPresent(Row::f_srcAddr)) a.srcAddr = row.srcAddr;
  return a;
}

}  // namespace

// The map is emptied first, so no lookup can reach a ping while it is being stopped and destroyed.
PingTbl::~PingTbl() {
  Pings taken;
  taken.swap(pings_);
  for (auto& [id, p] : taken) {
    if (p->running()) p->stop(true);
    sys::destroy(p);
  }
}

smf_err PingTbl::start(ipPingTable& row, unsigned long pid) { return start(fullArgs(row, PingArgs::Cli), pid); }

// The request leaves the row here and is answered when the ping is destroyed. The row is kept as
// the answerer, so it must outlive the ping.
smf_err PingTbl::start(webIpPingTable& row, unsigned long pid) {
  return start(fullArgs(row, PingArgs::Web), pid, &row, row.takeRequest());
}

smf_err PingTbl::start(systemPingTable& row, unsigned long pid) {
  return start(systemArgs(row, PingArgs::System), pid);
}

smf_err PingTbl::start(systemWebPingTable& row, unsigned long pid) {
  return start(systemArgs(row, PingArgs::SystemWeb), pid, &row, row.takeRequest());
}

// Replaces any ping of the same pid, then starts a new one. The result says whether output or an
// answer is still to come, SMF_OK when the run has already ended, or code 41 when no ping was
// made.
smf_err PingTbl::start(const PingArgs& a, unsigned long pid, em_Table* answerer, smf_Signal_t* rqst) {
  killByMgmtPid(pid, true);
  const bool web = a.kind == PingArgs::Web || a.kind == PingArgs::SystemWeb;
  // The next free id after the last; ids run 1 to 32767.
  uint16_t id = lastId;
  // After 32767 the search goes on at 1. With each id taken the loop ends on a used one, hence the
  // second check below.
  for (uint32_t tries = 0; tries < vipr::ping::kMaxId; ++tries) {
    id = id >= vipr::ping::kMaxId ? 1 : static_cast<uint16_t>(id + 1);
    if (!pings_.count(id)) break;
  }
  Ping* p = nullptr;
  if (!pings_.count(id)) {
    p = web ? static_cast<Ping*>(sys::make<WebPing>(*this, id, a, static_cast<uint32_t>(pid), answerer, rqst))
            : sys::make<Ping>(*this, id, a, static_cast<uint32_t>(pid));
  }
  if (!p) {
    // No ping: the web request is answered as the agent answers any refusal.
    if (rqst && answerer) answerer->sendResponse(&rqst, smf_code(41), 0);
    // Frees the request if there was no answerer or sendResponse left it.
    if (rqst) smf_free_buf(&rqst);
    return smf_code(41);
  }
  lastId = id;
  // Entered before start(), so that kill() below can find a ping that stopped at once.
  pings_[id] = p;
  p->start();
  if (p->running()) return web ? SMF_DEFERRED : SMF_PUSH_FOLLOWS;
  kill(id);
  return SMF_OK;
}

Ping* PingTbl::find(uint16_t id) const {
  auto it = pings_.find(id);
  return it == pings_.end() ? nullptr : it->second;
}

// A ping can stop itself while handling a reply or timeout but cannot destroy itself; the callers
// do it here once its method has returned. A running ping is left alone.
void PingTbl::reap(uint16_t id) {
  auto it = pings_.find(id);
  if (it == pings_.end() || it->second->running()) return;
  Ping* p = it->second;
  pings_.erase(it);
  sys::destroy(p);
}

// The packet is owned here and freed whether or not its ICMP id, at offset 4, belongs to a ping.
void PingTbl::rxReply(PduSig* p) {
  ViprIp ip;
  const uint8_t* icmp = vipr_ipHeader(p, ip) == ViprIpCheck::Ok ? ip.transport(8) : nullptr;
  Ping* ping = icmp ? find(get16(icmp, 4)) : nullptr;
  if (ping) {
    const uint16_t id = ping->id;
    ping->rxReply(p);
    reap(id);
  }
  ose::free_buf(&p);
}

// The size is checked before the fields are read. A timeout whose ping is gone is just freed.
void PingTbl::rxTmo(LCM_SIGNAL* sig) {
  if (!sig) return;
  if (ose::sigsize(&sig) >= vipr::ping::kTmoSize) {
    const uint16_t id = get16(sig, vipr::ping::kTmoPingId);
    if (Ping* p = find(id)) {
      p->rxTmo(get16(sig, vipr::ping::kTmoSeq));
      reap(id);
    }
  }
  ose::free_buf(&sig);
}

// Stops with statistics and destroys; gives 0 for an unknown id.
uint32_t PingTbl::kill(uint16_t id) {
  auto it = pings_.find(id);
  if (it == pings_.end()) return 0;
  Ping* p = it->second;
  pings_.erase(it);
  p->stop(true);
  sys::destroy(p);
  return 1;
}

// Pid 0 is refused because a stopped ping has its mgmtPid cleared to 0. One match is enough, as
// start() keeps a single ping per pid, and the loop must not go on after the erase.
uint32_t PingTbl::killByMgmtPid(unsigned long pid, bool replaced) {
  if (!pid) return 0;
  for (auto it = pings_.begin(); it != pings_.end(); ++it) {
    if (it->second->mgmtPid != pid) continue;
    Ping* p = it->second;
    pings_.erase(it);
    p->replaced = replaced;
    p->stop(false);
    sys::destroy(p);
    return 1;
  }
  return 0;
}
