// Table registration with the broker: the table list, the registration map,
// the walk that keeps one register signal in flight, the responses and the
// 60-second retry of refused registrations.
#include <cstring>

#include "embmgt/em_lib.h"

using ose::SIGNAL;

namespace {

constexpr uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }

void resource_limit(em_Lib* lib, uint32_t size) {
  genevent(&embmgtevt_resourcelimit, lib->processName(), size, "bytes", "signal memory");
  lib->count(4);
}

// The header fields the agent writes in its register and deregister signals.
void fill_header(smf_Signal_t* s, uint32_t subRealm, uint32_t reqId, uint32_t tableVersion, uint16_t flags) {
  smf_put32(s, smfh::kVersion, smfh::kVersion6);
  smf_put32(s, smfh::kSubRealm, subRealm);
  smf_put32(s, smfh::kReqId, reqId);
  smf_put32(s, smfh::kTableVersion, tableVersion);
  smf_put32(s, smfh::kError, 0);
  smf_set_flags(s, flags);
  smf_put8(s, smfh::kReserved, 0);
}

}  // namespace

uint32_t em_Lib::addTable(const em_TableProps_t* props) {
  for (uint32_t i = 0; i < tables_.size(); ++i)
    if (std::strcmp(tables_[i].props->name, props->name) == 0 && tables_[i].props->version == props->version)
      return i;
  tables_.push_back({props, kUnregistered});
  return static_cast<uint32_t>(tables_.size() - 1);
}

void em_Lib::addTables(const em_TableProps_t* props, uint32_t* indexes) {
  for (uint32_t i = 0; props[i].name; ++i) indexes[i] = addTable(&props[i]);
}

bool em_Lib::validAssignedIndex(uint32_t index) {
  if (index < tables_.size()) return true;
  count(2);
  return false;
}

uint32_t em_Lib::getTableId(uint32_t index) const { return index < tables_.size() ? tables_[index].brokerId : 0; }

const em_TableProps_t* em_Lib::tableProps(uint32_t index) const {
  return index < tables_.size() ? tables_[index].props : nullptr;
}

std::vector<em_Lib::RegView> em_Lib::registrations() const {
  std::vector<RegView> out;
  for (const auto& [key, cb] : regs_) out.push_back({key, cb});
  return out;
}

// Every removal goes through here, so that neither the registration in flight
// nor the resume point can name a registration that is gone. The resume point
// moves on to the registration after the removed one, which keeps every
// registration behind it reachable by the walk.
em_Lib::RegMap::iterator em_Lib::erase(RegMap::iterator it) {
  if (inflight_ && inflightIt_ == it) inflight_ = false;
  byCb_.erase(CbEntry{it->second, it});
  unsent_.erase(it);
  auto next = regs_.erase(it);
  if (resume_ && resumeIt_ == it) resumeIt_ = next;
  return next;
}

smf_err em_Lib::registerRows(uint32_t index, em_TableCB* cb, em_TableKeys* keys, em_RegType_t type, uint32_t subRealm,
                             bool option) {
  if (!validAssignedIndex(index)) return smf_code(33);
  em_RegKey key(getMaskedSubRealm(subRealm, index), type, index, keys, em_RegNew, option);
  auto it = regs_.find(key);
  if (it != regs_.end() && it->second == cb) return SMF_OK;
  if (it == regs_.end()) {
    it = regs_.emplace(key, cb).first;
    byCb_.insert({cb, it});
    unsent_.insert(it);
  }
  if (!inflight_) return sendRegisterSig(it);
  // The walk only goes forward: one that sorts before the registration in
  // flight and the resume point would be passed by.
  if (it->first < inflightKey() && (!resume_ || resumeIt_ == regs_.end() || it->first < resumeIt_->first)) {
    resume_ = true;
    resumeIt_ = it;
  }
  return SMF_OK;
}

smf_err em_Lib::sendRegisterSig(RegMap::iterator it) {
  if (!attached() || inflight_) return SMF_OK;
  const em_RegKey& key = it->first;
  const em_TableProps_t* props = tables_[key.index].props;
  uint32_t n = static_cast<uint32_t>(std::strlen(props->name)) + 1;
  uint32_t p = pad4(n), k = key.keysLength();
  uint32_t size = 80 + 8 + p + k;
  smf_Signal_t* s = smf_nalloc(size, smfh::kRegister);
  if (!s) {
    resource_limit(this, size);
    return smf_code(41);
  }
  uint32_t reqId = nextRequestId();
  fill_header(s, key.subRealm, reqId, props->version,
              static_cast<uint16_t>((key.type == em_Observer ? smfh::kObserver : 0) | (key.option ? smfh::kOption : 0)));
  smf_put32(s, smfh::kPayloadLength, 8 + p + k);
  smf_put32(s, 76, 1);
  smf_put32(s, 80, n);
  std::memcpy(smf::bytes(s) + 84, props->name, n);
  if (k) std::memcpy(smf::bytes(s) + 84 + p, key.keys->entries(), k);
  smf_send(&s, broker_);
  key.state = key.state == em_RegNew ? em_RegSent : em_RegResent;
  unsent_.erase(it);
  inflight_ = true;
  inflightReqId_ = reqId;
  inflightIt_ = it;
  return SMF_OK;
}

smf_err em_Lib::walk() {
  if (!attached()) return SMF_OK;
  auto it = resume_ ? resumeIt_ : regs_.end();
  if (it == regs_.end()) it = regs_.begin();
  inflight_ = false;
  resume_ = false;
  auto next = it == regs_.end() ? unsent_.end() : unsent_.lower_bound(it);
  if (next != unsent_.end()) return sendRegisterSig(*next);
  genevent(&embmgtevt_replaying_tables, name_);
  return replay();
}

bool em_Lib::handleRegRespSig(smf_Signal_t* sig) {
  if (!fromBroker(sig)) return false;
  uint32_t version = smf_get32(sig, smfh::kVersion);
  if (version != smfh::kVersion6) {
    genevent(&embmgtevt_sig_vers_mismatch, name_, "SMF_REG_RESP", smfh::kVersion6, version);
    count(8);
    return false;
  }
  if (!inflight_) {
    walk();
    return false;
  }
  uint32_t reqId = smf_get32(sig, smfh::kReqId), tableId = smf_get32(sig, smfh::kTableId);
  if (reqId != inflightReqId_) {
    const em_RegKey& key = inflightKey();
    if (tableId == tables_[key.index].brokerId) {
      genevent(&embmgtevt_reqid_mismatch, name_, "SMF_REG_RESP", inflightReqId_, reqId);
      count(6);
    }
    return false;
  }
  uint32_t error = smf_get32(sig, smfh::kError);
  if (inflightIt_ == regs_.end()) {
    // Withdrawn before its answer: with the broker's table id it can be deregistered now.
    if (error == 0) sendDeregisterSig(withdrawn_, tableId);
    withdrawn_ = em_RegKey();
    inflight_ = false;
    walk();
    return false;
  }
  auto it = inflightIt_;
  const em_RegKey& key = it->first;
  if (error == 0) {
    tables_[key.index].brokerId = tableId;
    brokerIndex_[tableId] = key.index;
    key.state = key.state == em_RegSent ? em_RegRegistered : em_RegReregistered;
    if (!resume_) {
      resume_ = true;
      resumeIt_ = std::next(it);
    }
    replay(key.index, smf_get32(sig, smfh::kSubRealm));
    walk();
    return false;
  }
  count(9);
  if (counter(9) > 1) genevent(&embmgtevt_regerror, name_, tables_[key.index].props->name, error);
  key.state = em_RegFailed;
  scheduleTimeout();
  return false;  // the failed registration stays in flight until the retry
}

smf_err em_Lib::scheduleTimeout() {
  if (retryPending_) return SMF_OK;
  SIGNAL* s = ose::alloc(12, EM_RETRY_SIG);
  if (!s) {
    resource_limit(this, 12);
    return smf_code(41);
  }
  retryAlarm_ = ose::rtc_alarm(ose::calendar_seconds() + 60, &s);
  retryPending_ = 1;
  return SMF_OK;
}

bool em_Lib::retryFailedRegs(SIGNAL*) {
  retryPending_ = 0;
  retryAlarm_ = 0;
  // A registration sent since (a new one, or one sent again to a new broker)
  // is waiting for its answer, which walks on to the retried ones.
  bool answerDue = inflight_ && (inflightIt_ == regs_.end() || inflightIt_->first.state != em_RegFailed);
  auto first = regs_.end();
  for (auto it = regs_.begin(); it != regs_.end(); ++it) {
    if (it->first.state != em_RegFailed) continue;
    it->first.state = em_RegNew;
    unsent_.insert(it);
    if (first == regs_.end()) first = it;
  }
  if (!answerDue) {
    if (!resume_) {
      resume_ = true;
      resumeIt_ = first;
    }
    walk();
  } else if (first != regs_.end() && (!resume_ || (resumeIt_ != regs_.end() && first->first < resumeIt_->first))) {
    resume_ = true;
    resumeIt_ = first;
  }
  return false;
}

smf_err em_Lib::sendDeregisterSig(RegMap::iterator it) {
  const em_RegKey& key = it->first;
  bool answerDue = inflight_ && inflightIt_ == it && (key.state == em_RegSent || key.state == em_RegResent);
  if (inflight_ && inflightIt_ == it) inflight_ = false;
  if (!attached() || key.state == em_RegNew || key.state == em_RegFailed || key.state == em_RegToReregister) return SMF_OK;
  if (answerDue) {
    // The broker's table id comes with the answer; until then it stays in flight.
    withdrawn_ = key;
    inflight_ = true;
    inflightIt_ = regs_.end();
    return SMF_OK;
  }
  return sendDeregisterSig(key, tables_[key.index].brokerId);
}

smf_err em_Lib::sendDeregisterSig(const em_RegKey& key, uint32_t tableId) {
  uint32_t k = key.keysLength(), size = 80 + k;
  smf_Signal_t* s = smf_nalloc(size, smfh::kDeregister);
  if (!s) {
    resource_limit(this, size);
    return smf_code(41);
  }
  const em_TableProps_t* props = tables_[key.index].props;
  fill_header(s, key.subRealm, nextRequestId(), props->version,
              static_cast<uint16_t>(key.type == em_Observer ? smfh::kObserver : 0));
  smf_put32(s, smfh::kTableId, tableId);
  smf_put32(s, smfh::kPayloadLength, k);
  if (k) std::memcpy(smf::bytes(s) + smfh::kPayload, key.keys->entries(), k);
  smf_send(&s, broker_);
  return SMF_OK;
}

smf_err em_Lib::deregisterRows(uint32_t index, em_TableCB* cb, em_TableKeys* keys, em_RegType_t type,
                               uint32_t subRealm) {
  if (!validAssignedIndex(index)) return smf_code(33);
  em_RegKey key(getMaskedSubRealm(subRealm, index), type, index, keys);
  auto it = regs_.find(key);
  if (it == regs_.end() || it->second != cb) return smf_code(33);
  bool wasInflight = inflight_ && inflightIt_ == it;
  smf_err e = sendDeregisterSig(it);
  if (e != 0) {
    if (wasInflight) inflight_ = true;  // it stays, and so does its place
    return e;
  }
  erase(it);
  return SMF_OK;
}

void em_Lib::deregister(em_TableCB* cb, uint32_t index) {
  bool all = index == 0xFFFFFFFF;
  // Keys order by table index first: the callback's registrations of one table are one run.
  for (;;) {
    auto e = byCb_.lower_bound(CbProbe{cb, all ? 0 : index});
    if (e == byCb_.end() || e->cb != cb || (!all && e->it->first.index != index)) return;
    auto it = e->it;
    sendDeregisterSig(it);
    erase(it);
  }
}
