// A traceroute's probes, hop lines and timer, and the router's table of them.
#include "vipr/vipr_tracert.h"

#include <cstdio>
#include <cstring>

#include "embmgt/em_lib.h"
#include "embmgt/em_table.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_tables.h"

using ose::wire::get16;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
namespace tr = vipr::tracert;

namespace {

constexpr uint8_t kUdp = 17, kTimeExceeded = 11, kDestUnreach = 3;
constexpr uint32_t kIpHdr = 20, kUdpHdr = 8;

// Cut to 32 bits, the value wraps after about 71 minutes; the unsigned difference in rxReply stays
// right across one wrap.
uint32_t nowMicros() { return static_cast<uint32_t>(ose::get_ticks() * ose::system_tick()); }

void dotted(char* out, size_t n, uint32_t a) {
  std::snprintf(out, n, "%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>(a >> 16 & 0xFF),
                static_cast<int>(a >> 8 & 0xFF), static_cast<int>(a & 0xFF));
}

em_Lib* agentOf(const Vipr& r) { return reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(r.agent)); }

template <class Row>
TraceRtArgs argsOf(Row& row, bool web) {
  // Columns absent from the row keep the defaults of TraceRtArgs.
  TraceRtArgs a;
  a.web = web;
  // The web form searches 10 hops unless told otherwise, as its checks assume.
  if (web) a.maxTTL = 10;
  if (row.isPresent(Row::f_host)) a.host = row.host;
  if (row.isPresent(Row::f_srcAddr)) a.srcAddr = row.srcAddr;
  if (row.isPresent(Row::f_timeout)) a.timeout = row.timeout;
  if (row.isPresent(Row::f_count)) a.count = static_cast<uint8_t>(row.count);
  if (row.isPresent(Row::f_minTTL)) a.minTTL = static_cast<uint8_t>(row.minTTL);
  if (row.isPresent(Row::f_maxTTL)) a.maxTTL = static_cast<uint8_t>(row.maxTTL);
  if (row.isPresent(Row::f_port)) a.port = static_cast<uint16_t>(row.port);
  if (row.isPresent(Row::f_size)) a.size = static_cast<uint16_t>(row.size);
  return a;
}

}  // namespace

// ---- the traceroute ----------------------------------------------------------------------

TraceRt::TraceRt(TraceRtTbl& t, uint16_t trId, const TraceRtArgs& a, uint32_t pid)
    : id(trId), table(t), args(a), mgmtPid(pid) {}

TraceRt::~TraceRt() { cancelTimer(); }

// 1 means the line was taken and the traceroute may go on; 0 and 2 make report() stop it.
uint32_t TraceRt::traceRtReport(const char* text) {
  const smf_err e = em_appPushMessage(agentOf(table.router), mgmtPid, text, SMF_PUSH_FOLLOWS, 0);
  return e == smf_code(47) ? 0 : e == SMF_OK ? 1 : 2;
}

// After false the traceroute is stopped, and the caller must not send another probe.
bool TraceRt::report(const char* text) {
  if (traceRtReport(text) == 1) return true;
  stop(false);
  return false;
}

void TraceRt::start() {
  probe = 0;
  ttl = args.minTTL;
  hopCount = args.minTTL;
  sendTime = 0;
  state = kRunning;
  sendProbe();
}

// Probes count from 1 to args.count at each TTL. With a count of 3 and maxTTL 10, the step after
// probe 3 at TTL 10 makes hopCount 11 and ends the traceroute.
void TraceRt::nextStep() {
  if (!running()) return;
  if (probe >= args.count) {
    ++ttl;
    ++hopCount;
    if (hopCount > args.maxTTL) {
      stop(true);
      return;
    }
    probe = 0;
  }
  sendProbe();
}

// The ports identify the probe in the answer that quotes them: id 0xC100 at TTL 5 sends from port
// 0xC105, and with args.port 33434 the second probe goes to 33435. The low byte of an id is zero,
// so the TTL fits there.
void TraceRt::sendProbe() {
  ++probe;
  curSrcPort = static_cast<uint16_t>(id + ttl);
  curDstPort = static_cast<uint16_t>(args.port + probe - 1);
  sendTime = nowMicros();
  Vipr& r = table.router;
  const uint32_t len = kIpHdr + kUdpHdr + args.size;
  if (PduSig* p = r.l_allocPdu(static_cast<uint16_t>(len), tr::kLinkRoom)) {
    uint8_t* h = vipr::pdu::data(p) + ose::wire::get8(p, vipr::pdu::kNet);
    // The UDP checksum stays zero, which in IPv4 means that none was computed.
    std::memset(h, 0, len);
    put8(h, 0, 0x45);
    put16(h, 2, static_cast<uint16_t>(len));
    put8(h, 8, ttl);
    put8(h, 9, kUdp);
    put32(h, 12, args.srcAddr);
    put32(h, 16, args.host);
    uint8_t* u = h + kIpHdr;
    put16(u, 0, curSrcPort);
    put16(u, 2, curDstPort);
    put16(u, 4, static_cast<uint16_t>(kUdpHdr + args.size));
    for (uint32_t i = 0; i < args.size; ++i) u[kUdpHdr + i] = static_cast<uint8_t>(i);
    put32(p, vipr::pdu::kFlags, vipr::pdu::kIpFrame);
    // Refused: no line of its own; its time-out follows.
    if (!r.vipr_sendPdu(p)) ose::free_buf(&p);
  }
  // Set also when no packet could be allocated or sent, so the traceroute goes on through rxTmo.
  setTimer(args.timeout);
}

// Takes just the answer to the probe now outstanding: one that comes after its time-out carries
// older ports and is ignored. An accepted answer sends the next probe at once.
uint32_t TraceRt::rxReply(const ViprIp& ip, uint16_t srcPort, uint16_t dstPort) {
  if (!running() || srcPort != curSrcPort || dstPort != curDstPort) return state;
  const uint32_t ms = (nowMicros() - sendTime) / 1000;
  char addr[16];
  const bool fromHost = ip.src() == args.host;
  dotted(addr, sizeof addr, fromHost ? args.host : ip.src());
  std::snprintf(message, sizeof message, " %s %15s on hop #%-3d sequence #%-2d in %d ms\n",
                fromHost ? "reached" : "hopping", addr, static_cast<int>(ttl), static_cast<int>(probe),
                static_cast<int>(ms));
  if (!report(message)) return state;
  if (fromHost) reached = true;
  // The host's answer does not end the traceroute before the last probe of this TTL: with a count
  // of 3, probes 2 and 3 are still sent.
  if (probe >= args.count && fromHost)
    stop(true);
  else
    nextStep();
  return state;
}

// The signal names the TTL and probe it was set for; one left from an earlier probe changes
// nothing beyond the timer's own bookkeeping.
void TraceRt::rxTmo(uint8_t sigTtl, uint8_t sigProbe) {
  timer_.expired();
  if (!running() || sigTtl != ttl || sigProbe != probe) return;
  std::snprintf(message, sizeof message, " timeout %15s on hop #%-3d sequence #%-2d (timed out)\n",
                "---------------", static_cast<int>(ttl), static_cast<int>(probe));
  if (!report(message)) return;
  nextStep();
}

// The last line goes out once, guarded by the state, and the final answer once, guarded by
// mgmtPid, so a second call sends nothing. A replaced traceroute gives no final answer. Lines go
// through traceRtReport because report() would call stop again.
void TraceRt::stop(bool finished) {
  if (state != kStopped) {
    cancelTimer();
    if (finished) {
      char addr[16];
      dotted(addr, sizeof addr, args.host);
      std::snprintf(message, sizeof message, "TraceRoute to %s Finished\n", addr);
      traceRtReport(message);
    } else {
      traceRtReport(" \n");
    }
    state = kStopped;
  }
  if (mgmtPid && !replaced) {
    if (reached)
      em_appPushMessage(agentOf(table.router), mgmtPid, "", SMF_OK, 0);
    else
      em_appPushMessage(agentOf(table.router), mgmtPid, "", smf_code(tr::kNotReached), tr::kMsgNotReached);
  }
  mgmtPid = 0;
}

void TraceRt::setTimer(uint32_t ms) {
  ose::SIGNAL* sig = timer_.take(vipr::kTraceRtTmo, table.router.ifIndex);
  if (!sig) return;
  put32(sig, tr::kTmoId, id);
  put32(sig, tr::kTmoDest, args.host);
  put8(sig, tr::kTmoTtl, ttl);
  put8(sig, tr::kTmoProbe, probe);
  put16(sig, tr::kTmoTrId, id);
  timer_.arm(ms, sig);
}

void TraceRt::cancelTimer() { timer_.cancel(); }

// ---- the web traceroute ------------------------------------------------------------------

WebTraceRt::WebTraceRt(TraceRtTbl& t, uint16_t trId, const TraceRtArgs& a, uint32_t pid, em_Table* answerer,
                       smf_Signal_t* rqst)
    : TraceRt(t, trId, a, pid), answerer_(answerer), rqst_(rqst) {}

// The deferred request is answered here, so destroying the object is what completes the web query.
// The answering row must live until then.
WebTraceRt::~WebTraceRt() { answer(); }

// Collects the text for the one answer at the end. The fixed 1 means that report() does not stop a
// web traceroute.
uint32_t WebTraceRt::traceRtReport(const char* text) {
  vipr::ping::appendText(web_, webLen_, sizeof web_, text);
  return 1;
}

// The table destroys a traceroute once it stopped: the answer goes then.
void WebTraceRt::stop(bool) {
  if (state != kStopped) {
    cancelTimer();
    char addr[16];
    dotted(addr, sizeof addr, args.host);
    std::snprintf(message, sizeof message, "TraceRoute to %s Finished\n", addr);
    traceRtReport(message);
    state = kStopped;
  }
  mgmtPid = 0;
}

void WebTraceRt::answer() {
  if (!rqst_) return;
  smf_Signal_t* rq = rqst_;
  // Cleared first, so the request is answered and freed once.
  rqst_ = nullptr;
  if (answerer_) {
    auto& t = static_cast<webIpTraceRtTable&>(*answerer_);
    t.fresh();
    t.result = web_;
    t.smf_ok_extended = reached ? 0 : static_cast<int>(tr::kWebNotReached);
    t.setPresent(webIpTraceRtTable::f_result);
    t.setPresent(webIpTraceRtTable::f_smf_ok_extended);
    t.sendResponse(&rq, SMF_OK, 0);
  }
  if (rq) smf_free_buf(&rq);
}

// ---- the table ---------------------------------------------------------------------------

TraceRtTbl::~TraceRtTbl() {
  // The table is emptied before the traceroutes are stopped, so a lookup meanwhile finds none of
  // them.
  Runs taken;
  taken.swap(runs_);
  for (auto& [id, t] : taken) {
    if (t->running()) t->stop(true);
    sys::destroy(t);
  }
}

smf_err TraceRtTbl::start(ipTraceRtTable& row, unsigned long pid) { return start(argsOf(row, false), pid); }

// Takes the request out of the row; from here the traceroute, or start on failure, answers and
// frees it.
smf_err TraceRtTbl::start(webIpTraceRtTable& row, unsigned long pid) {
  return start(argsOf(row, true), pid, &row, row.takeRequest());
}

// A requester has one traceroute at a time: an earlier one is ended without a final answer.
smf_err TraceRtTbl::start(const TraceRtArgs& a, unsigned long pid, em_Table* answerer, smf_Signal_t* rqst) {
  killByMgmtPid(pid, true);
  // 64 ids in turn, 0xC000 to 0xFF00, skipping one still running.
  uint16_t id = lastId;
  for (uint32_t tries = 0; tries < 64; ++tries) {
    // Computed in 32 bits to see the overflow: after 0xFF00 comes 0x10000, which turns back to
    // 0xC000.
    const uint32_t next = uint32_t{id} + tr::kIdStep;
    id = next < tr::kFirstId || next > 0xFFFF ? tr::kFirstId : static_cast<uint16_t>(next);
    if (!runs_.count(id)) break;
  }
  TraceRt* t = nullptr;
  // Tested again, since the loop also ends when all 64 ids are running.
  if (!runs_.count(id)) {
    t = a.web ? static_cast<TraceRt*>(sys::make<WebTraceRt>(*this, id, a, static_cast<uint32_t>(pid), answerer, rqst))
              : sys::make<TraceRt>(*this, id, a, static_cast<uint32_t>(pid));
  }
  if (!t) {
    if (rqst && answerer) answerer->sendResponse(&rqst, smf_code(41), 0);
    if (rqst) smf_free_buf(&rqst);
    return a.web ? smf_code(41) : SMF_PUSH_FOLLOWS;
  }
  lastId = id;
  runs_[id] = t;
  t->start();
  if (t->running()) return a.web ? SMF_DEFERRED : SMF_PUSH_FOLLOWS;
  // For a web traceroute this sends the answer through the destructor, hence SMF_OK below and not
  // SMF_DEFERRED.
  kill(id);
  return a.web ? SMF_OK : SMF_PUSH_FOLLOWS;
}

TraceRt* TraceRtTbl::find(uint16_t id) const {
  auto it = runs_.find(id);
  return it == runs_.end() ? nullptr : it->second;
}

// Destroys a traceroute that has stopped. Its own methods just set the state, so the object
// outlives the call that stopped it.
void TraceRtTbl::reap(uint16_t id) {
  auto it = runs_.find(id);
  if (it == runs_.end() || it->second->running()) return;
  TraceRt* t = it->second;
  runs_.erase(it);
  sys::destroy(t);
}

// 1 means the packet was a probe's answer and is freed; on 0 it still belongs to the caller.
uint32_t TraceRtTbl::rxReply(PduSig* p) {
  ViprIp ip;
  if (vipr_ipHeader(p, ip) != ViprIpCheck::Ok) return 0;
  // The ICMP header, the quoted IP header and the quoted ports must all be
  // in the packet before any of them is read.
  const uint8_t* icmp = ip.transport(8 + kIpHdr + tr::kQuotedPorts);
  if (!icmp) return 0;
  const uint8_t type = icmp[0], code = icmp[1];
  if (!(type == kTimeExceeded && code == 0) && type != kDestUnreach) return 0;
  const uint8_t* quoted = icmp + 8;
  // Probes are sent without IP options, so a quoted header of another length is not one of theirs.
  if (quoted[0] != 0x45 || get16(quoted, 2) < kIpHdr + kUdpHdr || quoted[9] != kUdp) return 0;
  const uint16_t srcPort = get16(quoted, kIpHdr), dstPort = get16(quoted, kIpHdr + 2);
  // Strips the TTL from the port: 0xC105 gives id 0xC100.
  TraceRt* t = find(static_cast<uint16_t>(srcPort & 0xFF00));
  if (!t) return 0;
  const uint16_t id = t->id;
  t->rxReply(ip, srcPort, dstPort);
  ose::free_buf(&p);
  reap(id);
  return 1;
}

// Frees the signal in each case, also when it is too short or its traceroute is gone.
void TraceRtTbl::rxTmo(LCM_SIGNAL* sig) {
  if (!sig) return;
  if (ose::sigsize(&sig) >= tr::kTmoSize) {
    const uint16_t id = get16(sig, tr::kTmoTrId);
    if (TraceRt* t = find(id)) {
      t->rxTmo(ose::wire::get8(sig, tr::kTmoTtl), ose::wire::get8(sig, tr::kTmoProbe));
      reap(id);
    }
  }
  ose::free_buf(&sig);
}

uint32_t TraceRtTbl::kill(uint16_t id) {
  auto it = runs_.find(id);
  if (it == runs_.end()) return 0;
  TraceRt* t = it->second;
  runs_.erase(it);
  t->stop(true);
  sys::destroy(t);
  return 1;
}

// Ends at the first match, as start leaves at most one traceroute per requester; going on would
// use the erased iterator. A pid of 0 stands for no requester.
uint32_t TraceRtTbl::killByMgmtPid(unsigned long pid, bool replaced) {
  if (!pid) return 0;
  for (auto it = runs_.begin(); it != runs_.end(); ++it) {
    if (it->second->mgmtPid != pid) continue;
    TraceRt* t = it->second;
    runs_.erase(it);
    t->replaced = replaced;
    t->stop(false);
    sys::destroy(t);
    return 1;
  }
  return 0;
}
