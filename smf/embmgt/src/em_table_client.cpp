// A table object as a management client: its present fields become a request
// to the broker, and the answer is decoded back into them.
#include <cstring>

#include "embmgt/em_table.h"

namespace {

constexpr uint32_t kTableNameTag = 1, kQueryTag = 21, kRowCountTag = 25;

}  // namespace

// Entry 1 lets the broker find a table that has no broker table id here yet.
bool em_Table::putTableName(smf_SignalBuffer& buf) {
  if (lib_->getTableId(index_) != em_Lib::kUnregistered) return true;
  return buf.putTag(kTableNameTag) && buf.put(static_cast<uint32_t>(std::strlen(props_->name) + 1), props_->name);
}

smf_err em_Table::clientRequest(ose::SIGSELECT no, unsigned subRealm) {
  if (subRealm == 0xFF00) subRealm = subRealm_;
  smf_SignalBuffer buf;
  if (!toSignal_(buf)) return SMF_NO_MEMORY;
  if (no == smfh::kNext && queryLength_ &&
      !(buf.putTag(kQueryTag) && buf.put(queryLength_, smf::payload(query_))))
    return SMF_NO_MEMORY;
  if (!putTableName(buf)) return SMF_NO_MEMORY;
  smf_Signal_t* s = buf.signalBuffer();
  if (!s) return SMF_NO_MEMORY;
  smf_put32(s, smfh::kNo, no);
  smf_put8(s, smfh::kReserved, 0);
  smf_err e;
  switch (no) {
    case smfh::kGet: e = lib_->getRow(index_, &s, subRealm); break;
    case smfh::kNext: e = lib_->nextRow(index_, &s, subRealm); break;
    case smfh::kCreate: e = lib_->createRow(index_, &s, subRealm); break;
    case smfh::kModify: e = lib_->modifyRow(index_, &s, subRealm); break;
    default: e = lib_->deleteRow(index_, &s, subRealm); break;
  }
  if (s && smf::sig_no(s) != no) {
    if (!unmarshall(s) && e == SMF_OK) e = SMF_ERROR;
  }
  if (s) smf_free_buf(&s);
  request_ = nullptr;
  return e;
}

smf_err em_Table::get(unsigned subRealm) { return clientRequest(smfh::kGet, subRealm); }
smf_err em_Table::next(unsigned subRealm) { return clientRequest(smfh::kNext, subRealm); }
smf_err em_Table::create(unsigned subRealm) { return clientRequest(smfh::kCreate, subRealm); }
smf_err em_Table::modify(unsigned subRealm) { return clientRequest(smfh::kModify, subRealm); }
smf_err em_Table::remove(unsigned subRealm) { return clientRequest(smfh::kDelete, subRealm); }

smf_err em_Table::getRowCount(unsigned& count, unsigned subRealm) {
  if (subRealm == 0xFF00) subRealm = subRealm_;
  smf_SignalBuffer buf;
  if (!putTableName(buf)) return SMF_NO_MEMORY;
  smf_Signal_t* s = buf.signalBuffer();
  if (!s) return SMF_NO_MEMORY;
  smf_put32(s, smfh::kNo, smf::SIG_ROW_COUNT);
  smf_put32(s, smfh::kVersion, smfh::kVersion6);
  smf_put8(s, smfh::kReserved, 0);
  smf_err e = lib_->getRowCount(index_, &s, subRealm);
  if (e == SMF_OK && s) {
    smf_SignalBuffer answer(s, false);
    unsigned int v = 0;
    if (answer.seek(kRowCountTag) && answer.getValue(v))
      count = v;
    else
      e = SMF_ERROR;
  }
  if (s) smf_free_buf(&s);
  return e;
}

smf_err em_Table::addQuery() {
  if (present_.none()) return SMF_OK;
  smf_SignalBuffer buf;
  smf_Signal_t* s = toSignal_(buf) ? buf.signalBuffer() : nullptr;
  if (!s) return SMF_NO_MEMORY;
  present_.reset();
  error_.reset();
  reservedKind_ = 0;
  clearQuery();
  query_ = s;
  queryLength_ = smf::payload_length(s);
  return SMF_OK;
}
