#include "embmgt/em_table.h"

#include <cstring>

#include "utils/sysmem.h"

namespace {

constexpr uint32_t kTicksTag = 23, kTimestampTag = 24, kMessageTag = 2, kFieldErrorTag = 9;

void make_answer(smf_Signal_t* s, smf_err err) {
  smf_put32(s, smfh::kNo, smfh::kResponse);
  smf_put32(s, smfh::kVersion, smfh::kVersion6);
  smf_put32(s, smfh::kError, err);
  smf_put8(s, smfh::kReserved, 0);
}

}  // namespace

em_Table::em_Table(unsigned emh, const em_TableProps_t* props, em_RegType_t regType, unsigned subRealm)
    : lib_(reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(emh))),
      props_(props),
      regType_(regType),
      subRealm_(subRealm) {
  OSE_ASSERT(emh != 0);
  index_ = lib_->addTable(props);
}

em_Table::~em_Table() {
  lib_->deregister(this, index_);  // a table object registers under its own index only
  if (request_) smf_free_buf(&request_);
  clearQuery();
}

void em_Table::clearKeys() {
  for (unsigned n = 0; n < props_->keyCount; ++n) present_.reset(n);
  error_.reset();
  reservedKind_ = 0;
}

void em_Table::clearValues() {
  std::bitset<255> keys;
  for (unsigned n = 0; n < props_->keyCount; ++n) keys.set(n);
  present_ &= keys;
  error_.reset();
  reservedKind_ = 0;
}

void em_Table::resetState() {
  std::fill(password_.begin(), password_.end(), '\0');  // a secret is not kept past its request
  password_.clear();
  error_.reset();
  reservedKind_ = 0;
  request_ = nullptr;
  removeCleared_ = false;
}

void em_Table::clearQuery() {
  if (query_) smf_free_buf(&query_);
  queryLength_ = 0;
}

void em_Table::setMessage(uint8_t n) {
  reservedKind_ = kMessageTag;
  qprops_.msgid = n;
}

smf_Signal_t* em_Table::takeRequest() {
  smf_Signal_t* r = request_;
  request_ = nullptr;
  return r;
}

bool em_Table::unmarshall(smf_Signal_t* sig) {
  present_.reset();
  error_.reset();
  outOfRange_.reset();
  reservedKind_ = 0;
  clearQuery();
  smf_SignalBuffer buf(sig, false);
  if (!fromSignal_(buf)) return false;
  request_ = sig;
  return true;
}

bool em_Table::replayedRow() const { return request_ && (smf_flags(request_) & smfh::kReplayed); }
bool em_Table::internalizing() const { return request_ && (smf_flags(request_) & smf::FLAG_INTERNALIZING); }
uint32_t em_Table::cdb_table_version() const {
  return request_ ? smf_get32(request_, smfh::kTableVersion) : props_->version;
}
uint32_t em_Table::getSubscriberRealm() const {
  return request_ ? smf_get32(request_, smfh::kSubRealm) : lib_->getValidRealm(subRealm_);
}
ose::PROCESS em_Table::getMgmtAppPid() const { return request_ ? smf_get32(request_, smfh::kMgmtApp) : 0; }

smf_err em_Table::notSupported() {
  present_.reset();
  return SMF_NOT_SUPPORTED;
}
smf_err em_Table::get_imp() { return notSupported(); }
smf_err em_Table::next_imp() { return notSupported(); }
smf_err em_Table::create_imp() { return notSupported(); }
smf_err em_Table::remove_imp() { return notSupported(); }
smf_err em_Table::modify_imp() { return notSupported(); }
smf_err em_Table::outOfRange_imp() {
  error_ |= outOfRange_;
  return SMF_ERROR;
}

bool em_Table::operator()(smf_Signal_t* request, smf_Signal_t** response) {
  *response = nullptr;
  timestamp_ = 0;
  present_.reset();
  error_.reset();
  reservedKind_ = 0;
  clearQuery();
  bool encode = true;
  smf_err err = SMF_OK;
  uint32_t no = smf::sig_no(request);
  if (!unmarshall(request)) {
    genevent(&embmgtevt_unmarshall_err, lib_->processName(), no, props_->name);
    lib_->count(11);
    err = SMF_ERROR;
    encode = false;
  } else {
    bool changes = no == smfh::kCreate || no == smfh::kModify;
    if (changes && outOfRange_.any())
      err = outOfRange_imp();  // refused before any handler runs
    else switch (no) {
      case smfh::kGet: err = get_imp(); break;
      case smfh::kNext: err = next_imp(); break;
      case smfh::kCreate: err = create_imp(); break;
      case smfh::kModify: err = modify_imp(); break;
      case smfh::kDelete: err = remove_imp(); break;
      case smfh::kExternalize: err = extern_imp(); break;
      case smfh::kUpgrade: err = upgrade_imp(); break;
      case smfh::kDowngrade: err = downgrade_imp(); break;
      default:
        err = SMF_NOT_SUPPORTED;
        encode = false;
    }
    if ((no == smfh::kGet || no == smfh::kNext) && err == SMF_OK && timestamp_ == 0)
      timestamp_ = static_cast<uint32_t>(ose::get_ticks() * lib_->tickLength());
    if (no == smfh::kUpgrade) {
      bool consumed = makeResponse(err, encode, request, response);
      if (*response) smf_set_flags(*response, static_cast<uint16_t>(smf_flags(*response) | smfh::kReplayed));
      resetState();
      return consumed;
    }
  }
  if (lib_->rowProfiling()) lib_->printRowDuration(smf_get32(request, smfh::kReqId), index_, err);
  bool consumed = makeResponse(err, encode, request, response);
  resetState();
  return consumed;
}

smf_Signal_t* em_Table::encodeResponse(smf_err err) {
  // The fields and the reserved entries: field errors, a message id, the time
  // stamp pair, a question with the longest prompt.
  uint32_t reserved = 12 * static_cast<uint32_t>(error_.count()) + (timestamp_ ? 28 : 0) +
                      (reservedKind_ == kMessageTag ? 12 : reservedKind_ ? 68 : 0);
  smf_SignalBuffer buf(encodedSize_() + reserved);
  if (!toSignal_(buf) || !reservedToSignal(buf, err)) return nullptr;
  smf_Signal_t* s = buf.signalBuffer();
  if (s) make_answer(s, err);
  return s;
}

bool em_Table::makeResponse(smf_err& err, bool& encode, smf_Signal_t* request, smf_Signal_t** response) {
  *response = nullptr;
  if (err == SMF_DEFERRED) return request_ == nullptr;  // consumed only when the handler took it
  if (smf_flags(request) & smfh::kNoAnswer) {
    if (err != SMF_OK) {
      genevent(&embmgtevt_table_oper_err, lib_->processName(), err, smf::sig_no(request), props_->name);
      lib_->count(10);
    }
    return false;
  }
  if (encode) {
    *response = encodeResponse(err);
    if (!*response) {
      // Out of memory for the answer, or only for this one?
      smf_Signal_t* probe = smf_nalloc(160, smfh::kResponse);
      if (!probe) {
        genevent(&embmgtevt_resourcelimit, lib_->processName(), 80, "+bytes", "signal memory");
        err = SMF_NO_MEMORY;
      } else {
        smf_free_buf(&probe);
      }
    }
  }
  if (!*response) {
    smf::make_empty_response(request, err);
    *response = request;
    return true;
  }
  return false;
}

bool em_Table::reservedToSignal(smf_SignalBuffer& buf, smf_err& err) {
  // The question entry belongs to error 1 alone.
  if (err == SMF_QUESTION && !questionToSignal(buf)) return false;
  if (reservedKind_ == kMessageTag &&
      !(buf.putTag(kMessageTag) && buf.put(static_cast<unsigned int>(qprops_.msgid))))
    return false;
  for (unsigned n = 0; n < error_.size(); ++n)
    if (error_[n] && !(buf.putTag(kFieldErrorTag) && buf.put(static_cast<unsigned int>(n)))) return false;
  if (timestamp_) {
    if (!(buf.putTag(kTicksTag) && buf.put(static_cast<unsigned int>(ose::get_ticks() - lib_->startTicks()))))
      return false;
    if (!(buf.putTag(kTimestampTag) && buf.put(static_cast<unsigned long long>(timestamp_)))) return false;
  }
  return true;
}

smf_err em_Table::sendResponse(smf_Signal_t** request, smf_err err, const unsigned long& ticks) {
  if (!request || !*request) return SMF_NOT_SUPPORTED;
  uint32_t no = smf::sig_no(*request);
  if ((no == smfh::kGet || no == smfh::kNext) && err == SMF_OK)
    timestamp_ = static_cast<uint32_t>((ticks ? ticks : ose::get_ticks()) * lib_->tickLength());
  smf_Signal_t* response = encodeResponse(err);
  if (!response) return SMF_NO_MEMORY;
  lib_->sendResponse(request, &response);
  present_.reset();
  error_.reset();
  reservedKind_ = 0;
  clearQuery();
  timestamp_ = 0;
  return SMF_OK;
}

smf_err em_Table::sendResponse(smf_err err, const unsigned long& ticks) {
  smf_Signal_t* r = takeRequest();
  smf_err e = sendResponse(&r, err, ticks);
  if (r) request_ = r;  // not sent: the request stays the table's
  return e;
}

em_TableKeys* em_Table::presentKeys(bool* failed) {
  *failed = false;
  smf_SignalBuffer buf(encodedSize_());
  if (!toSignal_(buf)) {
    *failed = true;
    return nullptr;
  }
  smf_Signal_t* s = buf.signalBuffer();
  if (!s) {
    *failed = true;
    return nullptr;
  }
  uint32_t len = smf::payload_length(s);
  em_TableKeys* keys = nullptr;
  if (len) {
    auto* block = static_cast<uint8_t*>(sys::malloc(len));
    if (block) {
      std::memcpy(block, smf::payload(s), len);
      keys = em_TableKeys::adopt(block, static_cast<uint16_t>(len));
    } else {
      *failed = true;
    }
  }
  smf_free_buf(&s);
  return keys;
}

smf_err em_Table::registerRows() {
  clearValues();
  bool failed;
  em_TableKeys* keys = presentKeys(&failed);
  if (failed) return SMF_NO_MEMORY;
  if (keys) keys->take();
  smf_err e = lib_->registerRows(index_, this, keys, regType_, subRealm_, false);
  em_TableKeys::drop(keys);
  return e;
}

smf_err em_Table::deregisterRows() {
  clearValues();
  bool failed;
  em_TableKeys* keys = presentKeys(&failed);
  if (!keys) {
    lib_->deregister(this, 0xFFFFFFFF);
    return SMF_OK;
  }
  keys->take();
  smf_err e = lib_->deregisterRows(index_, this, keys, regType_, subRealm_);
  em_TableKeys::drop(keys);
  return e;
}

smf_err em_Table::replaySubRealm(unsigned subRealm, ose::SIGNAL** done) {
  em_Lib::query_t query;
  if (present_.any()) {
    smf_SignalBuffer buf(encodedSize_());
    smf_Signal_t* s = toSignal_(buf) ? buf.signalBuffer() : nullptr;
    if (!s) return SMF_NO_MEMORY;
    uint32_t len = smf::payload_length(s);
    if (len) {
      query.block = static_cast<uint8_t*>(sys::malloc(len));
      if (!query.block) {
        smf_free_buf(&s);
        return SMF_NO_MEMORY;
      }
      std::memcpy(query.block, smf::payload(s), len);
      query.length = len;
    }
    smf_free_buf(&s);
  }
  return lib_->replay(index_, query, done, regType_, subRealm);
}
