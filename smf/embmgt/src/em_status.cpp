// The agent's own tables and the em_Lib operations that fill their rows.
#include "embmgt/em_status.h"

#include <iterator>
#include <memory>

#include "embmgt/em_keys.h"

namespace {
// A key name's place against this process's name.
int compareName(const std::string& name, const em_Lib* lib) { return name.compare(lib->processName()); }
}  // namespace

// ---- em_Lib: the rows ------------------------------------------------------------

smf_err em_Lib::getStatus(embmgt_statusBaseTable& t) {
  using T = embmgt_statusBaseTable;
  t.agentState = static_cast<int>(state_);
  t.brokerPid = attached() ? broker_ : 0;
  t.subRealm = subRealm_;
  t.replayRequests = static_cast<unsigned>(replays_.size());
  t.registrations = static_cast<unsigned>(regs_.size());
  unsigned* counters[kCounters] = {&t.counter1, &t.counter2, &t.counter3, &t.counter4,  &t.counter5, &t.counter6,
                                   &t.counter7, &t.counter8, &t.counter9, &t.counter10, &t.counter11};
  for (int i = 0; i < kCounters; ++i) *counters[i] = counters_[i];
  // Not the agent's to fill: what a request brought there does not go back.
  t.reserved1.clear();
  t.reserved2.clear();
  t.clearPresent(T::f_reserved1);
  t.clearPresent(T::f_reserved2);
  for (unsigned n : {T::f_agentState, T::f_brokerPid, T::f_subRealm, T::f_replayRequests, T::f_registrations})
    t.setPresent(n);
  for (unsigned n = T::f_counter1; n <= T::f_counter11; ++n) t.setPresent(n);
  return SMF_OK;
}

namespace {
em_RegKey regKeyOf(const embmgt_regtableBaseTable& t, const em_TableProps_t* props) {
  em_TableKeys* keys = t.keyEntries.empty() ? nullptr
                                            : em_TableKeys::newInstance(props, static_cast<uint32_t>(t.keyEntries.size()),
                                                                        t.keyEntries.data(), true);
  return em_RegKey(t.subRealm, static_cast<em_RegType_t>(t.regType), t.tableIndex, keys);
}
}  // namespace

smf_err em_Lib::getRegEntry(embmgt_regtableBaseTable& t) {
  if (!validAssignedIndex(t.tableIndex)) return SMF_NO_SUCH_ROW;
  auto it = regs_.find(regKeyOf(t, tables_[t.tableIndex].props));
  if (it == regs_.end()) return SMF_NO_SUCH_ROW;
  fillRegEntry(t, it->first);
  return SMF_OK;
}

smf_err em_Lib::nextRegEntry(embmgt_regtableBaseTable& t) {
  if (!validAssignedIndex(t.tableIndex)) {
    t.tableIndex = 0;
    if (tables_.empty()) return SMF_NO_SUCH_ROW;
  }
  auto it = regs_.upper_bound(regKeyOf(t, tables_[t.tableIndex].props));
  if (it == regs_.end()) return SMF_NO_SUCH_ROW;
  fillRegEntry(t, it->first);
  return SMF_OK;
}

void em_Lib::fillRegEntry(embmgt_regtableBaseTable& t, const em_RegKey& k) const {
  using T = embmgt_regtableBaseTable;
  t.tableIndex = k.index;
  t.regType = static_cast<int>(k.type);
  t.subRealm = k.subRealm;
  t.keyEntries.assign(k.keys ? k.keys->entries() : nullptr, k.keys ? k.keys->entries() + k.keysLength() : nullptr);
  t.tableName = k.index < tables_.size() ? tables_[k.index].props->name : "";
  t.regState = static_cast<int>(k.state);
  for (unsigned n : {T::f_tableIndex, T::f_regType, T::f_subRealm, T::f_keyEntries, T::f_tableName, T::f_regState})
    t.setPresent(n);
}

smf_err em_Lib::getReplayReq(embmgt_replayrequestsBaseTable& t) {
  using T = embmgt_replayrequestsBaseTable;
  if (t.position >= replays_.size()) return SMF_NO_SUCH_ROW;
  const ReplayRequest_t& r = *std::next(replays_.begin(), t.position);
  t.tableName = r.index < tables_.size() ? tables_[r.index].props->name : "";
  t.subRealm = r.subRealm;
  t.regType = static_cast<int>(r.type);
  t.replayState = static_cast<int>(r.state);
  for (unsigned n : {T::f_tableName, T::f_subRealm, T::f_regType, T::f_replayState}) t.setPresent(n);
  return SMF_OK;
}

smf_err em_Lib::nextReplayReq(embmgt_replayrequestsBaseTable& t) {
  uint32_t position = t.position + 1;  // wraps as the key does
  if (position >= replays_.size()) return SMF_NO_SUCH_ROW;
  t.position = position;
  t.setPresent(embmgt_replayrequestsBaseTable::f_position);
  return getReplayReq(t);
}

void em_Lib::createStatusTables() {
  // The profiling table takes every row (its own and "all") and is replayed at
  // once, so that a stored switch holds before the process's tables replay.
  auto prof = std::make_unique<embmgt_startup_prof_cfgTable>(this);
  prof->registerRows();
  prof->replay();
  statusTables_[0] = std::move(prof);
  auto status = std::make_unique<embmgt_statusTable>(this);
  auto reg = std::make_unique<embmgt_regtableTable>(this);
  auto replays = std::make_unique<embmgt_replayrequestsTable>(this);
  status->process = reg->process = replays->process = name_;
  status->setPresent(embmgt_statusBaseTable::f_process);
  reg->setPresent(embmgt_regtableBaseTable::f_process);
  replays->setPresent(embmgt_replayrequestsBaseTable::f_process);
  status->registerRows();
  reg->registerRows();
  replays->registerRows();
  statusTables_[1] = std::move(status);
  statusTables_[2] = std::move(reg);
  statusTables_[3] = std::move(replays);
}

void em_Lib::destroyStatusTables() {
  for (auto& t : statusTables_) t.reset();
}

// ---- The handlers -----------------------------------------------------------------

smf_err embmgt_statusTable::get_imp() {
  if (compareName(process, lib_) != 0) return SMF_NO_SUCH_ROW;
  return lib_->getStatus(*this);
}

smf_err embmgt_statusTable::next_imp() {
  if (compareName(process, lib_) >= 0) return SMF_NO_SUCH_ROW;
  process = lib_->processName();
  return lib_->getStatus(*this);
}

smf_err embmgt_regtableTable::get_imp() {
  if (compareName(process, lib_) != 0) return SMF_NO_SUCH_ROW;
  return lib_->getRegEntry(*this);
}

smf_err embmgt_regtableTable::next_imp() {
  int c = compareName(process, lib_);
  if (c > 0) return SMF_NO_SUCH_ROW;
  if (c < 0) {
    process = lib_->processName();
    tableIndex = 0;
    regType = 0;
    subRealm = 0;
    keyEntries.clear();
    for (unsigned n : {f_process, f_tableIndex, f_regType, f_subRealm, f_keyEntries}) setPresent(n);
    if (lib_->getRegEntry(*this) == SMF_OK) return SMF_OK;
  }
  return lib_->nextRegEntry(*this);
}

smf_err embmgt_replayrequestsTable::get_imp() {
  if (compareName(process, lib_) != 0) return SMF_NO_SUCH_ROW;
  return lib_->getReplayReq(*this);
}

smf_err embmgt_replayrequestsTable::next_imp() {
  int c = compareName(process, lib_);
  if (c > 0) return SMF_NO_SUCH_ROW;
  if (c < 0) {
    process = lib_->processName();
    position = 0;
    setPresent(f_process);
    setPresent(f_position);
    return lib_->getReplayReq(*this);
  }
  return lib_->nextReplayReq(*this);
}

bool embmgt_startup_prof_cfgTable::mine() const { return process == "all" || process == lib_->processName(); }

smf_err embmgt_startup_prof_cfgTable::apply() {
  if (mine()) lib_->setProfiling(true, rowProfiling);
  return SMF_OK;
}

smf_err embmgt_startup_prof_cfgTable::remove_imp() {
  if (mine()) lib_->setProfiling(false, false);
  return SMF_OK;
}
