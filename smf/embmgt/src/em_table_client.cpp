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

// ---- The question dialogue ----------------------------------------------------

namespace {

constexpr uint32_t kQuestion = 18, kPassword = 19;
constexpr uint16_t kYes = 0x8000, kNo = 0x4000, kFreeText = 0x2000, kAnswered = 0x1000;
constexpr char kPasswordPrompt[] = "Enter password to encrypt/decrypt private data";

}  // namespace

bool em_Table::interactive() const { return request_ && (smf_flags(request_) & smf::FLAG_INTERACTIVE); }

void em_Table::setQuestion(uint16_t flags, uint32_t msgId) {
  reservedKind_ = kQuestion;
  qprops_.flags = flags;
  qprops_.prompt_length = 0;
  qprops_.msgid = static_cast<uint8_t>(msgId);
  qprops_.reason = 0;
  qprops_.table_id = static_cast<uint16_t>(lib_->getTableId(index_));
}

// The answered entry of the repeated request, if it has one; its properties
// become the table's.
bool em_Table::findAnswer(std::string& answer, const char* prompt) {
  smf_qprops_t found = qprops_;
  if (!smf_SignalBuffer::findq(request_, found, answer, prompt)) return false;
  qprops_ = found;
  return true;
}

bool em_Table::confirm(const unsigned& msgId) {
  if (!interactive()) return true;
  setQuestion(kYes | kNo | kFreeText, msgId);
  std::string answer;
  if (findAnswer(answer, nullptr) && (qprops_.flags & kAnswered) && (answer[0] == 'y' || answer[0] == 'Y')) {
    reservedKind_ = 0;
    return true;
  }
  return false;
}

bool em_Table::ask(const unsigned& msgId, std::string& answer, bool option1, bool option2) {
  if (!interactive()) return true;
  setQuestion(static_cast<uint16_t>((option1 ? kYes : 0) | (option2 ? kNo : 0)), msgId);
  std::string got;
  if (findAnswer(got, nullptr) && (qprops_.flags & kAnswered)) {
    answer = got;
    reservedKind_ = 0;
    return true;
  }
  return false;
}

bool em_Table::reject(const unsigned& msgId, const unsigned& reason) {
  if (!request_) return false;
  uint16_t flags = qprops_.flags, prompt = qprops_.prompt_length;
  setQuestion(flags, msgId);
  qprops_.prompt_length = prompt;
  std::string ignored;
  findAnswer(ignored, nullptr);
  qprops_.flags = static_cast<uint16_t>(qprops_.flags & ~kAnswered);
  qprops_.msgid = static_cast<uint8_t>(msgId);
  qprops_.reason = static_cast<uint8_t>(reason);
  qprops_.table_id = static_cast<uint16_t>(lib_->getTableId(index_));
  return true;
}

const char* em_Table::getExportPassword() {
  reservedKind_ = kPassword;
  qprops_ = smf_qprops_t{};
  qprops_.prompt_length = sizeof kPasswordPrompt - 1;
  std::fill(password_.begin(), password_.end(), '\0');
  password_.clear();
  if (findAnswer(password_, kPasswordPrompt) && (qprops_.flags & kAnswered) && !password_.empty()) {
    reservedKind_ = 0;
    return password_.c_str();
  }
  return nullptr;
}

bool em_Table::questionToSignal(smf_SignalBuffer& buf) {
  if (reservedKind_ == kQuestion) return buf.putQuestion(qprops_, "", "", "");
  if (reservedKind_ == kPassword) return buf.putQuestion(qprops_, "", "", kPasswordPrompt);
  return true;
}
