// Replay of stored rows: the queue of replay requests, sent strictly one at a
// time from its head once their table is registered, and the done signals
// that go back to the calling process when a table's replay completes.
#include <cstring>

#include "embmgt/em_lib.h"
#include "embmgt/em_table.h"
#include "utils/sysmem.h"

using ose::SIGNAL;

namespace {

void free_query(em_Lib::query_t& q) {
  if (q.block) sys::free(q.block);
  q.block = nullptr;
  q.length = 0;
}

// Does a registration with this sub-realm cover every sub-realm of its table?
bool covers_all(uint8_t scope, uint32_t subRealm) {
  bool subscribers = ((subRealm >> 8) & 0xFF) == 0xFE, realms = (subRealm & 0xFF) == 1;
  switch (scope) {
    case 0: return true;
    case 1: return subscribers;
    case 2: return realms;
    default: return subscribers && realms;
  }
}

}  // namespace

bool em_Lib::QueryOrder::operator()(const ReplayRequest_t* a, const ReplayRequest_t* b) const {
  if (a->index != b->index) return a->index < b->index;
  if (a->type != b->type) return a->type < b->type;
  if (a->subRealm != b->subRealm) return a->subRealm < b->subRealm;
  if (a->query.length != b->query.length) return a->query.length < b->query.length;
  return std::memcmp(a->query.block, b->query.block, a->query.length) < 0;
}

bool em_Lib::isDuplicateReplayRequest(uint32_t index, em_RegType_t type, uint32_t subRealm,
                                      const query_t& query) const {
  if (!query.block) return false;
  ReplayRequest_t probe{index, subRealm, type, 0, nullptr, query, {}, false};
  auto [from, to] = queries_.equal_range(&probe);
  for (auto q = from; q != to; ++q)
    if (q->second->state != ReplaySent && q->second->state != ReplayDone) return true;
  return false;
}

// Each request is filed by its query, and by its table while its state
// waits for the table's registration or for the table's replay-done signal.
std::multimap<uint32_t, em_Lib::ReplayIt>* em_Lib::stateIndex(uint32_t state) {
  if (state == ReplayWaiting) return &waiting_;
  if (state == ReplaySent || state == ReplayDuplicate) return &awaitingDone_;
  return nullptr;
}

namespace {

template <typename Index, typename Key, typename It>
void unfile(Index& index, const Key& key, It it) {
  auto [from, to] = index.equal_range(key);
  for (auto e = from; e != to; ++e)
    if (e->second == it) {
      index.erase(e);
      return;
    }
}

}  // namespace

em_Lib::ReplayIt em_Lib::queueReplay(const ReplayRequest_t& r) {
  replays_.push_back(r);
  ReplayIt it = std::prev(replays_.end());
  if (it->query.block) queries_.emplace(&*it, it);
  if (auto* index = stateIndex(it->state)) index->emplace(it->index, it);
  return it;
}

void em_Lib::setReplayState(ReplayIt it, uint32_t state) {
  if (auto* index = stateIndex(it->state)) unfile(*index, it->index, it);
  it->state = state;
  if (auto* index = stateIndex(state)) index->emplace(it->index, it);
}

void em_Lib::eraseReplay(ReplayIt it) {
  if (it->query.block) unfile(queries_, &*it, it);
  if (auto* index = stateIndex(it->state)) unfile(*index, it->index, it);
  free_query(it->query);
  replays_.erase(it);
}

smf_err em_Lib::replay(uint32_t index, query_t query, SIGNAL** done, em_RegType_t type, uint32_t subRealm) {
  if (!validAssignedIndex(index)) {
    free_query(query);
    if (done && *done) ose::free_buf(done);
    return smf_code(33);
  }
  subRealm = getValidRealm(subRealm);
  bool duplicate = isDuplicateReplayRequest(index, type, subRealm, query);
  if (duplicate && !done) {
    free_query(query);
    return SMF_OK;
  }
  uint32_t state = duplicate ? ReplayDuplicate : tables_[index].brokerId != kUnregistered ? ReplayReady : ReplayWaiting;
  SIGNAL* sig = nullptr;
  if (done) {
    sig = *done;
    *done = nullptr;
  }
  queueReplay({index, subRealm, type, state, sig, query, {}, false});
  return replay();
}

smf_err em_Lib::replayAll(SIGNAL** done) {
  SIGNAL* sig = nullptr;
  if (done) {
    sig = *done;
    *done = nullptr;
  }
  if (regs_.empty()) {
    if (sig) ose::send(&sig, ose::current_process());
    return replay();
  }
  for (const auto& [key, cb] : regs_) {
    // A table object knows the sub-realm it uses; other callbacks use the key's.
    auto* table = dynamic_cast<em_Table*>(cb);
    uint32_t sr = table ? table->getSubscriberRealm() : key.subRealm;
    uint32_t state = tables_[key.index].brokerId != kUnregistered ? ReplayReady : ReplayWaiting;
    queueReplay({key.index, sr, key.type, state, nullptr, {}, {}, false});
  }
  replays_.back().done = sig;
  return replay();
}

smf_err em_Lib::replay() {
  if (!attached() || inflight_) return SMF_OK;
  if (replays_.empty()) {
    genevent(&embmgtevt_replay_done, name_);
    return SMF_OK;
  }
  ReplayRequest_t& r = replays_.front();
  uint32_t tableId = tables_[r.index].brokerId;
  if (r.state != ReplayReady || tableId == kUnregistered) return SMF_OK;
  uint32_t size = 80 + r.query.length;
  smf_Signal_t* s = smf_nalloc(size, smf::SIG_REPLAY);
  if (!s) {
    genevent(&embmgtevt_resourcelimit, name_, size, "bytes", "signal memory");
    count(4);
    return smf_code(41);
  }
  smf_put32(s, smfh::kVersion, smf::kVersionReplay);
  smf_put32(s, smfh::kSubRealm, r.subRealm);
  smf_put32(s, smfh::kReqId, nextRequestId());
  smf_put32(s, smfh::kTableId, tableId);
  smf_put32(s, smfh::kTableVersion, tables_[r.index].props->version);
  smf_set_flags(s, r.type == em_Observer ? smfh::kObserver : 0);
  smf_put8(s, smfh::kReserved, 0);
  smf_put32(s, smfh::kPayloadLength, r.query.length);
  if (r.query.length) std::memcpy(smf::bytes(s) + smfh::kPayload, r.query.block, r.query.length);
  smf_send(&s, broker_);
  setReplayState(replays_.begin(), ReplaySent);
  r.timed = tableProfiling_;
  if (r.timed) r.start = em_timeOfDay();
  return SMF_OK;
}

smf_err em_Lib::replay(uint32_t index, uint32_t subRealm) {
  bool all = covers_all(em_scope(tables_[index].props), subRealm);
  auto [from, to] = waiting_.equal_range(index);
  for (auto w = from; w != to;) {
    ReplayIt it = w->second;
    if (all || getMaskedSubRealm(it->subRealm, index) == subRealm) {
      it->state = ReplayReady;
      w = waiting_.erase(w);
    } else {
      ++w;
    }
  }
  return replay();
}

// A replay that was running when the broker was lost would never see its done
// signal: it waits, with every request whose table lost its id, for the
// table's registration and is then sent again.
void em_Lib::resetReplays() {
  for (auto it = replays_.begin(); it != replays_.end(); ++it)
    if (it->state == ReplayReady || it->state == ReplaySent) setReplayState(it, ReplayWaiting);
}

void em_Lib::completeReplay(std::list<ReplayRequest_t>::iterator it) {
  if (it->done) {
    ose::send(&it->done, ose::current_process());
    genevent(&embmgtevt_init_done_sig_sent, name_, tables_[it->index].props->name);
  }
}

bool em_Lib::handleReplayDoneSig(smf_Signal_t* sig) {
  if (!fromBroker(sig)) return false;
  uint32_t version = smf_get32(sig, smfh::kVersion);
  if (version != smfh::kVersion6) {
    genevent(&embmgtevt_sig_vers_mismatch, name_, "SMF_REPLAY_DONE", smfh::kVersion6, version);
    count(8);
    return false;
  }
  uint32_t tableId = smf_get32(sig, smfh::kTableId);
  auto table = brokerIndex_.find(tableId);
  if (table == brokerIndex_.end()) {
    genevent(&embmgtevt_tableid_mismatch, name_, tableId, "SMF_REPLAY_DONE");
    count(7);
    return false;
  }
  // The table's sent request and its duplicates are done; the queue's head
  // completes as far as it is done.
  auto [from, to] = awaitingDone_.equal_range(table->second);
  for (auto a = from; a != to; ++a) {
    ReplayIt it = a->second;
    // A replay sent before profiling was switched on (the switch's own, at
    // start-up) has no start to measure from.
    if (it->state == ReplaySent && tableProfiling_ && it->timed) {
      em_TimeOfDay now = em_timeOfDay(), took;
      embmgt_TimeDiff(&it->start, &now, &took);
      genevent(&embmgtevt_table_replay_duration, name_, tables_[it->index].props->name, 'S', took.sec, took.usec);
    }
    it->state = ReplayDone;
  }
  awaitingDone_.erase(from, to);
  while (!replays_.empty() && replays_.front().state == ReplayDone) {
    completeReplay(replays_.begin());
    eraseReplay(replays_.begin());
  }
  replay();
  return false;
}

void em_Lib::forgetDoneSignals() {
  for (ReplayRequest_t& r : replays_) r.done = nullptr;
}

void em_Lib::dropReplays() {
  for (auto it = replays_.begin(); it != replays_.end(); ++it) {
    if (it->done) ose::free_buf(&it->done);
    free_query(it->query);
  }
  replays_.clear();
  queries_.clear();
  waiting_.clear();
  awaitingDone_.clear();
}

// ---- Start-up profiling ---------------------------------------------------------

em_TimeOfDay em_timeOfDay() {
  // Seconds and microseconds from one second: read again when it turned between the reads.
  em_TimeOfDay t;
  do {
    t.sec = ose::calendar_seconds();
    t.usec = ose::calendar_micros();
  } while (ose::calendar_seconds() != t.sec);
  return t;
}

void embmgt_TimeDiff(const em_TimeOfDay* start, const em_TimeOfDay* end, em_TimeOfDay* difference) {
  if (!start || !end || !difference) return;
  int64_t us = (int64_t{end->sec} * 1000000 + end->usec) - (int64_t{start->sec} * 1000000 + start->usec);
  difference->sec = static_cast<uint32_t>(us / 1000000);
  difference->usec = static_cast<uint32_t>(us % 1000000);
}

void em_Lib::setProfiling(bool table, bool row) {
  tableProfiling_ = table;
  rowProfiling_ = row;
  if (!row) rowTimes_.clear();  // rows handed over before are no longer timed
}

void em_Lib::printRowDuration(uint32_t reqId, uint32_t index, smf_err error) {
  if (error == SMF_DEFERRED) return;
  auto it = rowTimes_.find(reqId);  // the first record of the request
  if (it == rowTimes_.end()) return;
  em_TimeOfDay now = em_timeOfDay(), took;
  embmgt_TimeDiff(&it->second, &now, &took);
  genevent(&embmgtevt_row_replay_duration, name_, index < tables_.size() ? tables_[index].props->name : "",
           took.sec, took.usec, "");
  rowTimes_.erase(it);
}

void em_Lib::rowDurationOfAnswer(const smf_Signal_t* request, smf_err error) {
  if (!rowProfiling_ || !(smf_flags(request) & smfh::kReplayed)) return;
  auto table = brokerIndex_.find(smf_get32(request, smfh::kTableId));
  if (table != brokerIndex_.end()) printRowDuration(smf_get32(request, smfh::kReqId), table->second, error);
}

smf_err em_replayTables(em_Lib* agent, SIGNAL** done) { return agent ? agent->replayAll(done) : smf_code(45); }
