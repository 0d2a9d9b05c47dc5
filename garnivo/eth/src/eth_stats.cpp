// A port's statistics rows: the queries to its agent under the management
// request's id, the replies matched by that id (in whichever order they
// come), and the rows they fill.
#include "eth/eth_stats.h"

#include <cstring>
#include <new>

#include "embmgt/em_smf.h"
#include "eth/eth_port.h"
#include "layer/if_tables.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using ose::wire::get32;
using ose::wire::get8;

// ---- the replies' readers ------------------------------------------------------------------

namespace ethstats {

namespace {
bool succeeded(const uint8_t* b, size_t n, size_t need) { return n >= need && n > kStatus && b[kStatus] == 0; }
}  // namespace

bool requestId(const uint8_t* b, size_t n, uint32_t& id) {
  if (n < kRequestId + 4) return false;
  id = get32(b, kRequestId);
  return true;
}

bool tryAgain(const uint8_t* b, size_t n) {
  return n >= kTryAgain + 4 && b[kStatus] != 0 && get32(b, kTryAgain) == 1;
}

bool counters(const uint8_t* b, size_t n, unsigned count, uint32_t* out) {
  if (!succeeded(b, n, kCounters + 4 * size_t{count})) return false;
  for (unsigned i = 0; i < count; ++i) out[i] = get32(b, kCounters + 4 * i);
  return true;
}

bool portState(const uint8_t* b, size_t n, PortState& out) {
  if (!succeeded(b, n, 37)) return false;
  out.negotiated = b[32] != 0;
  out.fullDuplex = b[33] != 0;
  out.fastSpeed = b[34] != 0;
  out.link = b[36] != 0;
  return true;
}

bool policer(const uint8_t* b, size_t n, Policer& out) {
  if (!succeeded(b, n, 56)) return false;
  out.vSwitch = b[32];
  out.passed = get32(b, 52);
  out.dropped = get32(b, 44) + get32(b, 48);
  return true;
}

bool ifCounters(const uint8_t* b, size_t n, uint64_t (&out)[kIfCounters]) {
  if (!succeeded(b, n, 56 + 8 * size_t{kIfCounters})) return false;
  for (unsigned i = 0; i < kIfCounters; ++i) out[i] = ose::wire::get64(b, 56 + 8 * i);
  return true;
}

}  // namespace ethstats

using namespace ethstats;

namespace {

constexpr ose::SIGSELECT kRxReply = 0x118D, kTxReply = 0x118F, kPortStateReply = 0x1193, kPolicerReply = 0x126B,
                         kIfReply = 0x1153;

// The reply each kind waits for.
bool repliesTo(uint8_t kind, ose::SIGSELECT no) {
  switch (kind) {
    case kDot3: return no == kRxReply || no == kTxReply;
    case kRx: return no == kRxReply;
    case kTx: return no == kTxReply;
    case kPortState: return no == kPortStateReply;
    case kPolicer: case kSysPolicer: return no == kPolicerReply;
    case kIfStats: return no == kIfReply || no == kRxReply || no == kTxReply;
    default: return false;
  }
}

// The receive and transmit rows' fields by counter position (null: a
// position the row does not show).
using RxT = etherRXStatsBaseTable;
unsigned int RxT::* const kRxFields[kRxCounters] = {
    &RxT::r_short,   &RxT::r_fragment, &RxT::r_s64,       &RxT::r_s127,      &RxT::r_s255,   &RxT::r_s511,
    &RxT::r_s1023,   &RxT::r_s1518,    &RxT::r_long,      &RxT::r_jabber,    &RxT::r_bad_crc, &RxT::r_unicast,
    &RxT::r_broadcast, &RxT::r_multicast, &RxT::r_total,  &RxT::r_error,     nullptr,        nullptr,
    &RxT::r_octet,   &RxT::r_overrun,  &RxT::r_jumbo};
using TxT = etherTXStatsBaseTable;
unsigned int TxT::* const kTxFields[kTxCounters] = {
    &TxT::x_short,     &TxT::x_runt,       &TxT::x_s64,       &TxT::x_s127,       &TxT::x_s255,      &TxT::x_s511,
    &TxT::x_s1023,     &TxT::x_s1518,      &TxT::x_long,      &TxT::x_jabber,     &TxT::x_coll_late, &TxT::x_coll_total,
    &TxT::x_coll_single, &TxT::x_coll_multi, &TxT::x_deferral, &TxT::x_underrun,  &TxT::x_bad_crc,   &TxT::x_coll_excess,
    &TxT::x_unicast,   &TxT::x_broadcast,  &TxT::x_multicast, &TxT::x_octet,      &TxT::x_jumbo,     &TxT::x_abort};

// Fields are numbered in tag order: the n-th shown counter is field n + 1.
template <class T, size_t N>
void fillCounters(T& row, unsigned int T::* const (&fields)[N], const uint32_t* values) {
  unsigned field = 1;
  for (size_t i = 0; i < N; ++i) {
    if (!fields[i]) continue;
    row.*fields[i] = values[i];
    row.setPresent(field++);
  }
}

// Sets a row's key alone, the start of every answer.
template <class T>
void keyOnly(T& row, int ifIndex) {
  row.clearValues();
  row.ifindex = ifIndex;
  row.setPresent(T::f_ifindex);
}

// A policer row: its port, and its counters when the reply had them.
template <class T>
void fillPolicerRow(T& row, int ifIndex, const Policer* p) {
  row.clearValues();
  row.ifIndex = ifIndex;
  row.setPresent(T::f_ifIndex);
  if (!p) return;
  row.passed = p->passed;
  row.dropped = p->dropped;
  row.setPresent(T::f_passed);
  row.setPresent(T::f_dropped);
}

}  // namespace

// ---- the tables ----------------------------------------------------------------------------

template <class Base, uint8_t Kind>
EthStatsTable<Base, Kind>::EthStatsTable(unsigned emh, Eth& port) : Base(emh, em_Owner, 0xFF00), port_(port) {
  this->ifindex = static_cast<int>(port.ifIndex);
  this->setPresent(Base::f_ifindex);
}

template <class Base, uint8_t Kind>
smf_err EthStatsTable<Base, Kind>::get_imp() {
  if (static_cast<uint32_t>(this->ifindex) != port_.ifIndex) return SMF_NO_SUCH_ROW;
  return answerRow();
}

template <class Base, uint8_t Kind>
smf_err EthStatsTable<Base, Kind>::next_imp() {
  if (this->isPresent(Base::f_ifindex) && static_cast<uint32_t>(this->ifindex) >= port_.ifIndex)
    return SMF_NO_SUCH_ROW;
  return answerRow();
}

template <class Base, uint8_t Kind>
smf_err EthStatsTable<Base, Kind>::answerRow() {
  keyOnly(*this, static_cast<int>(port_.ifIndex));
  return port_.startStats(Kind, *this) ? SMF_DEFERRED : SMF_OK;
}

template class EthStatsTable<dot3StatsBaseTable, kDot3>;
template class EthStatsTable<etherRXStatsBaseTable, kRx>;
template class EthStatsTable<etherTXStatsBaseTable, kTx>;
template class EthStatsTable<portConfigOperBaseTable, kPortState>;

void portConfigOperTable::fillPortOper() {
  Eth& p = port_;
  keyOnly(*this, static_cast<int>(p.ifIndex));
  ifindexNum = p.ifIndex;
  portType = p.fastPort ? 1 : static_cast<int>(p.mediaType);
  bool observer = p.cfg8(ethcfg::kMirrorObserver) != 0;
  operStatus = (p.enabled && p.linkFlag) || (p.adminEnabled && observer) ? 1 : 0;
  p.activeMac.cpy(portMac.addr);
  for (unsigned f : {f_ifindexNum, f_portType, f_operStatus, f_portMac}) setPresent(f);
  if (p.lagUplink) {
    lagMembership = lii_instance(p.lagUplink->lif_remIf);
    lagDefvlanSetting = smf_NamedIndex_t();
    lagDefvlanSetting.setName(p.lagDefVlanName);  // its index unset
    lagJumboSetting = p.lagCfg.bytes[ethcfg::kJumbo] != 0;
    for (unsigned f : {f_lagMembership, f_lagDefvlanSetting, f_lagJumboSetting}) setPresent(f);
  }
}

void portConfigOperTable::fillAssumedLink() {
  Eth& p = port_;
  linkStatus = 1;  // linkPass
  if (p.cfg8(ethcfg::kAutoNeg)) {
    aNegStatus = 0;  // complete
    aNegSpeed = p.fastPort ? (p.cfg8(ethcfg::kAdvSpeed) ? 1 : 0) : 2;
    aNegDuplex = p.fastPort ? (p.cfg8(ethcfg::kAdvDuplex) ? 1 : 0) : 1;
    for (unsigned f : {f_aNegSpeed, f_aNegDuplex}) setPresent(f);
  } else {
    aNegStatus = 2;  // disabled
  }
  for (unsigned f : {f_linkStatus, f_aNegStatus}) setPresent(f);
}

smf_err portConfigOperTable::answerRow() {
  fillPortOper();
  if (port_.cfg8(ethcfg::kPhyMode) == 1) {
    fillAssumedLink();  // a port in loopback has its link by itself
    return SMF_OK;
  }
  if (!port_.halPid && port_.isSimulated()) {
    port_.simulatedLink(*this);
    return SMF_OK;
  }
  return port_.startStats(kPortState, *this) ? SMF_DEFERRED : SMF_OK;
}

portBandwidthDynamicTable::portBandwidthDynamicTable(unsigned emh, Eth& port)
    : portBandwidthDynamicBaseTable(emh, em_Owner, 0xFE00), port_(port) {
  ifIndex = static_cast<int>(port.ifIndex);
  setPresent(f_ifIndex);
}

smf_err portBandwidthDynamicTable::answer(bool next) {
  if (static_cast<uint32_t>(ifIndex) != port_.ifIndex) return SMF_NO_SUCH_ROW;
  uint8_t vs = getSubscriber();
  bandwidthResource_t* r = next ? port_.findBandwidthResourceNext(vs) : port_.findBandwidthResource(vs);
  if (!r) return SMF_NO_SUCH_ROW;
  clearValues();
  return port_.startStats(kPolicer, *this, static_cast<uint8_t>(r->vSwitch)) ? SMF_DEFERRED : SMF_OK;
}

systemPortBandwidthDynamicTable::systemPortBandwidthDynamicTable(unsigned emh, EthMod& module)
    : systemPortBandwidthDynamicBaseTable(emh, em_Owner, 0xFE00), module_(module) {}

smf_err systemPortBandwidthDynamicTable::answer(bool next) {
  auto idx = static_cast<uint32_t>(ifIndex);
  Eth* port = isPresent(f_ifIndex) && lii_type(idx) == LT_ETH ? module_.findEthPort(idx) : nullptr;
  if (!port || port->ifIndex != idx) return SMF_NO_SUCH_ROW;
  auto vs = static_cast<uint8_t>(isPresent(f_subscriberId) ? subscriberId : 0);
  bandwidthResource_t* r = next ? port->findBandwidthResourceNext(vs) : port->findBandwidthResource(vs);
  if (!r) return SMF_NO_SUCH_ROW;
  clearValues();
  if (next) subscriberId = r->vSwitch;
  setPresent(f_subscriberId);
  setPresent(f_ifIndex);
  return port->startStats(kSysPolicer, *this, static_cast<uint8_t>(r->vSwitch)) ? SMF_DEFERRED : SMF_OK;
}

// ---- the port's side -------------------------------------------------------------------------

void Eth::initStatsMgt() {
  auto reg = [&](auto*& t, const char* what) {
    using T = std::remove_reference_t<decltype(*t)>;
    t = sys::make<T>(agent, *this);
    if (t && t->registerRows() == SMF_OK)
      LOGEVT(7, "%s registering with SMF for %s, handle 0x%x ", ifName, what, t->tableIndex());
  };
  reg(statsTables.dot3, "dot3Stats");
  reg(statsTables.rx, "etherRXStats");
  reg(statsTables.tx, "etherTXStats");
  reg(statsTables.oper, "portConfigOper");
  reg(statsTables.pbw, "portBandwidthDynamic");
}

void Eth::answerPendingStats(smf_err err) {
  decltype(statsReqs) pending;
  pending.swap(statsReqs);
  for (auto& [id, r] : pending) answerStats(r, err);
}

void Eth::endStats() {
  // Whoever still waits hears that the row is gone with the port.
  answerPendingStats(SMF_NO_SUCH_ROW);
  sys::destroy(statsTables.pbw);
  sys::destroy(statsTables.oper);
  sys::destroy(statsTables.tx);
  sys::destroy(statsTables.rx);
  sys::destroy(statsTables.dot3);
  statsTables = EthStatsTables{};
}

bool Eth::sendStatsQuery(const EthStatsReq& r, uint32_t id) {
  switch (r.kind) {
    case kDot3:
      return halapi_eth_query_tx_stats(ifIndex, halPid, id) == 0 && halapi_eth_query_rx_stats(ifIndex, halPid, id) == 0;
    case kRx: return halapi_eth_query_rx_stats(ifIndex, halPid, id) == 0;
    case kTx: return halapi_eth_query_tx_stats(ifIndex, halPid, id) == 0;
    case kPortState: return halapi_eth_query_portState(ifIndex, halPid, id) == 0;
    case kPolicer: case kSysPolicer: return halapi_tm_policer_stats(r.vSwitch, ifIndex, 0, halPid, id) == 0;
    case kIfStats:
      return halapi_vipr_get_intf_stats(ifIndex, 0, id, halPid) == 0 &&
             halapi_eth_query_rx_stats(ifIndex, halPid, id) == 0 && halapi_eth_query_tx_stats(ifIndex, halPid, id) == 0;
    default: return false;
  }
}

bool Eth::startStats(uint8_t kind, em_Table& table, uint8_t vSwitch) {
  smf_Signal_t* rq = table.request();
  if (!halPid || !rq) return false;
  uint32_t id = smf_get32(rq, smfh::kReqId);
  EthStatsReq r;
  r.kind = kind;
  r.vSwitch = vSwitch;
  r.table = &table;
  r.waitTx = r.waitRx = kind == kDot3 || kind == kIfStats;
  r.waitIf = kind == kIfStats;
  decltype(statsReqs)::iterator it;
  try {
    bool fresh = false;
    std::tie(it, fresh) = statsReqs.emplace(id, r);
    if (!fresh) return false;  // the agent already answers one request of that id
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!sendStatsQuery(r, id)) {
    statsReqs.erase(it);
    return false;
  }
  it->second.request = table.takeRequest();
  return true;
}

void Eth::answerStats(EthStatsReq& r, smf_err err) {
  if (r.table->sendResponse(&r.request, err, 0) != SMF_OK && r.request) smf_free_buf(&r.request);
}

// Whether the request is answered (and may go).
bool Eth::completeStats(EthStatsReq& r, ose::SIGSELECT no, const uint8_t* b, size_t n) {
  auto key = static_cast<int>(ifIndex);
  switch (r.kind) {
    case kDot3: {
      if (!takeBlock(r, no, b, n)) return false;
      if (r.waitRx || r.waitTx) return false;
      auto& t = static_cast<dot3StatsBaseTable&>(*r.table);
      keyOnly(t, key);
      const uint32_t *R = r.rx, *T = r.tx;
      const std::pair<unsigned int dot3StatsBaseTable::*, uint32_t> fields[] = {
          {&dot3StatsBaseTable::alignmenterrors, R[10]},
          {&dot3StatsBaseTable::fcserrors, T[16]},
          {&dot3StatsBaseTable::singlecollisionframes, T[12]},
          {&dot3StatsBaseTable::multiplecollisionframes, T[13]},
          {&dot3StatsBaseTable::deferredtransmissions, T[14]},
          {&dot3StatsBaseTable::latecollisions, T[10]},
          {&dot3StatsBaseTable::excessivecollisions, T[17]},
          {&dot3StatsBaseTable::internalmactransmiterrors, T[23]},
          {&dot3StatsBaseTable::frametoolongs, R[8]},
          {&dot3StatsBaseTable::internalmacreceiveerrors, R[15]},
          {&dot3StatsBaseTable::shortframes, R[0] + T[0]},
          {&dot3StatsBaseTable::fragrunt, R[1] + T[1]},
          {&dot3StatsBaseTable::RXframes, R[14]},
          {&dot3StatsBaseTable::TXframes, T[2] + T[3] + T[4] + T[5] + T[6] + T[7]},
          {&dot3StatsBaseTable::jabber, R[9] + T[9]},
          {&dot3StatsBaseTable::jumbo, R[20] + T[22]},
      };
      unsigned field = 1;
      for (const auto& [member, value] : fields) {
        t.*member = value;
        t.setPresent(field++);
      }
      // The duplex in effect: negotiated while the link is up, unknown
      // without one, or as set.
      t.duplexstatus = cfg8(ethcfg::kAutoNeg) && !linkFlag ? 3 : halfDuplex() ? 0 : 1;
      t.setPresent(dot3StatsBaseTable::f_duplexstatus);
      answerStats(r, SMF_OK);
      return true;
    }
    case kRx: case kTx: {
      uint32_t values[kTxCounters] = {};
      if (r.kind == kRx) {
        auto& t = static_cast<etherRXStatsBaseTable&>(*r.table);
        keyOnly(t, key);
        if (counters(b, n, kRxCounters, values)) fillCounters(t, kRxFields, values);
      } else {
        auto& t = static_cast<etherTXStatsBaseTable&>(*r.table);
        keyOnly(t, key);
        if (counters(b, n, kTxCounters, values)) fillCounters(t, kTxFields, values);
      }
      answerStats(r, SMF_OK);
      return true;
    }
    case kPortState: {
      auto& t = static_cast<portConfigOperTable&>(*r.table);
      t.fillPortOper();
      PortState s;
      if (portState(b, n, s)) fillPortState(t, s);
      answerStats(r, SMF_OK);
      return true;
    }
    case kIfStats: {
      if (no != kIfReply) {
        if (!takeBlock(r, no, b, n)) return false;
      } else if (r.waitIf) {
        r.ifOk = ifCounters(b, n, r.v);
        uint32_t id = smf_get32(r.request, smfh::kReqId);
        if (!r.ifOk && tryAgain(b, n) && r.retries < kMaxRetries &&
            halapi_vipr_get_intf_stats(ifIndex, 0, id, halPid) == 0) {
          ++r.retries;
          return false;
        }
        r.waitIf = false;
      } else {
        if (logLevel > 3) genevent(&eth_evt_bad_hal_rqstid, ifName, smf_get32(r.request, smfh::kReqId), no);
        return false;
      }
      if (r.waitIf || r.waitRx || r.waitTx) return false;
      auto& t = static_cast<if_statTable&>(*r.table);
      fillIfRow(t);
      if (!r.ifOk) {
        answerStats(r, SMF_NO_SUCH_ROW);
        return true;
      }
      fillIfCounters(t, r);
      answerStats(r, SMF_OK);
      return true;
    }
    case kPolicer: case kSysPolicer: {
      Policer p;
      bool ok = policer(b, n, p);
      if (!ok && tryAgain(b, n) && r.retries < kMaxRetries && sendStatsQuery(r, smf_get32(r.request, smfh::kReqId))) {
        ++r.retries;
        return false;
      }
      if (r.kind == kPolicer) {
        fillPolicerRow(static_cast<portBandwidthDynamicBaseTable&>(*r.table), key, ok ? &p : nullptr);
      } else {
        auto& t = static_cast<systemPortBandwidthDynamicBaseTable&>(*r.table);
        fillPolicerRow(t, key, ok ? &p : nullptr);
        t.subscriberId = r.vSwitch;
        t.setPresent(t.f_subscriberId);
      }
      answerStats(r, SMF_OK);
      return true;
    }
    default: return true;
  }
}

// One of a request's receive and transmit blocks; a failed one reads as
// zeros. False (reported) for a block that came already.
bool Eth::takeBlock(EthStatsReq& r, ose::SIGSELECT no, const uint8_t* b, size_t n) {
  if (no == kRxReply && r.waitRx) {
    if (!counters(b, n, kRxCounters, r.rx)) std::memset(r.rx, 0, sizeof r.rx);
    r.waitRx = false;
    return true;
  }
  if (no == kTxReply && r.waitTx) {
    if (!counters(b, n, kTxCounters, r.tx)) std::memset(r.tx, 0, sizeof r.tx);
    r.waitTx = false;
    return true;
  }
  if (logLevel > 3) genevent(&eth_evt_bad_hal_rqstid, ifName, smf_get32(r.request, smfh::kReqId), no);
  return false;
}

// The interfaces row's counters: unicast, broadcast and bytes from the
// interface reply, multicast and the errors from the port's receive and
// transmit blocks; each 32-bit counter the low half of its 64-bit sum. The
// hardware counts at R16 the frames it dropped on the way in, and at T8 those
// too long to send.
void Eth::fillIfCounters(if_statTable& t, const EthStatsReq& r) {
  const uint64_t* v = r.v;
  const uint32_t *R = r.rx, *T = r.tx;
  t.inOctets64 = v[1] + v[5];
  t.inUcastPkts64 = v[0];
  t.inBcastPkts64 = v[4];
  t.inMcastPkts64 = R[13];
  t.outOctets64 = v[3] + v[7];
  t.outUcastPkts64 = v[2];
  t.outBcastPkts64 = v[6];
  t.outMcastPkts64 = T[20];
  auto low = [](uint64_t x) { return static_cast<unsigned int>(x); };
  t.inOctets = low(t.inOctets64);
  t.inUcastPkts = low(t.inUcastPkts64);
  t.inBcastPkts = low(t.inBcastPkts64);
  t.inMcastPkts = low(t.inMcastPkts64);
  t.inNucastPkts = low(t.inBcastPkts64 + t.inMcastPkts64);
  t.inDiscards = R[16];
  t.inErrors = R[8] + R[9] + R[10] + R[15];
  t.outOctets = low(t.outOctets64);
  t.outUcastPkts = low(t.outUcastPkts64);
  t.outNucastPkts = low(t.outBcastPkts64 + t.outMcastPkts64);
  t.outDiscards = T[8];
  t.outErrors = T[9] + T[16] + T[17] + T[23];
}

void Eth::statsReply(ose::SIGNAL* sig) {
  const uint8_t* b = ose::bytes(sig);
  size_t n = ose::sigsize(&sig);
  ose::SIGSELECT no = ose::sig_no(sig);
  uint32_t id = 0;
  auto it = requestId(b, n, id) ? statsReqs.find(id) : statsReqs.end();
  if (it == statsReqs.end() || !repliesTo(it->second.kind, no)) {
    if (logLevel > 3) genevent(&eth_evt_bad_hal_rqstid, ifName, id, no);
    return;
  }
  if (completeStats(it->second, no, b, n)) statsReqs.erase(it);
}

void Eth::fillPortState(portConfigOperTable& t, const ethstats::PortState& s) {
  if (cfg8(ethcfg::kAutoNeg)) {
    t.aNegStatus = s.negotiated ? 0 : 1;
    t.setPresent(t.f_aNegStatus);
    if (s.negotiated) {
      t.aNegDuplex = fastPort ? (s.fullDuplex ? 1 : 0) : 1;
      t.aNegSpeed = fastPort ? (s.fastSpeed ? 1 : 0) : 2;
      t.setPresent(t.f_aNegDuplex);
      t.setPresent(t.f_aNegSpeed);
    }
  } else {
    t.aNegStatus = 2;
    t.setPresent(t.f_aNegStatus);
  }
  if (!s.link) {
    // A fiber gigabit port with nothing above it has not been set up for a link.
    t.linkStatus = !fastPort && mediaType == 0 && !hasUplink() ? 2 : 0;
    t.operStatus = 0;
  } else {
    t.linkStatus = 1;
    t.operStatus = enabled || (adminEnabled && cfg8(ethcfg::kMirrorObserver)) ? 1 : 0;
  }
  t.setPresent(t.f_linkStatus);
  t.setPresent(t.f_operStatus);
}

void Eth::simulatedLink(portConfigOperTable& t) {
  // The development board's link is up while the process's environment names the port.
  char* set = ose::get_env(ose::current_process(), ifName);
  bool up = set != nullptr;
  if (set) dize_freeenv(set);
  if (up) {
    if (!linkFlag) linkUp();
    t.fillPortOper();  // the link may have changed the port's state
    t.fillAssumedLink();
    return;
  }
  if (cfg8(ethcfg::kPhyMode) == 1)
    loopLinkFlag = false;
  else if (linkFlag)
    linkDown();
  t.linkStatus = 0;
  t.setPresent(t.f_linkStatus);
}

// The interfaces row as far as the port knows it; the 64-bit counters come from the agent.
void Eth::fillIfRow(if_statTable& row) {
  Layer::l_getIfStats(row);
  activeMac.cpy(row.physAddress.addr);
  row.connPresent = 1;
  row.speed = speedMbps() * 1000;
  row.type = fastPort ? 62 : 117;
  using T = if_statTable;
  for (unsigned int T::*f : {&T::inOctets, &T::inUcastPkts, &T::inNucastPkts, &T::inDiscards, &T::inErrors,
                             &T::inUnknownProtos, &T::inMcastPkts, &T::inBcastPkts, &T::outOctets, &T::outUcastPkts,
                             &T::outNucastPkts, &T::outDiscards, &T::outErrors, &T::outQueLen})
    row.*f = 0;
  for (unsigned long long T::*f : {&T::inOctets64, &T::inUcastPkts64, &T::inMcastPkts64, &T::inBcastPkts64,
                                   &T::outOctets64, &T::outUcastPkts64, &T::outMcastPkts64, &T::outBcastPkts64})
    row.*f = 0;
  for (unsigned f : {T::f_physAddress, T::f_connPresent, T::f_speed, T::f_type, T::f_inOctets, T::f_inUcastPkts,
                     T::f_inNucastPkts, T::f_inDiscards, T::f_inErrors, T::f_inUnknownProtos, T::f_inMcastPkts,
                     T::f_inBcastPkts, T::f_outOctets, T::f_outUcastPkts, T::f_outNucastPkts, T::f_outDiscards,
                     T::f_outErrors, T::f_outQueLen, T::f_inOctets64, T::f_inUcastPkts64, T::f_inMcastPkts64,
                     T::f_inBcastPkts64, T::f_outOctets64, T::f_outUcastPkts64, T::f_outMcastPkts64,
                     T::f_outBcastPkts64})
    row.setPresent(f);
}

int Eth::l_getIfStats(if_statTable& row) {
  fillIfRow(row);
  return startStats(kIfStats, row) ? 3 : 0;
}

bandwidthResource_t* Eth::findBandwidthResourceNext(unsigned char vSwitch) {
  auto it = bandwidth.upper_bound(vSwitch);
  return it == bandwidth.end() ? nullptr : it->second;
}
