// Requests from the broker: version check, the table from the broker table id,
// the registrations whose keys match, the table objects' answers, and the
// answers the agent gives itself.
#include "embmgt/em_lib.h"

namespace {

uint32_t payload_length(const smf_Signal_t* s) { return smf_get32(s, smfh::kPayloadLength); }

// The request's own header fields that every answer carries back.
void copy_ids(smf_Signal_t* to, const smf_Signal_t* from) {
  for (size_t off : {smfh::kSubRealm, smfh::kReqId, smfh::kTableId, smfh::kTableVersion})
    smf_put32(to, off, smf_get32(from, off));
}

}  // namespace

void em_Lib::initHeader(smf_Signal_t* answer, const smf_Signal_t* request, smf_err error) {
  if (!answer) return;
  smf_put32(answer, smfh::kVersion, smfh::kVersion6);
  copy_ids(answer, request);
  smf_put8(answer, smfh::kReserved, 0);
  smf_put32(answer, smfh::kError, error);
  smf_put32(answer, smfh::kPayloadLength, 0);
  smf_put8(answer, smfh::kPayload, 0);
}

bool em_Lib::checkVersion(smf_Signal_t* sig, const char* name) {
  uint32_t version = smf_get32(sig, smfh::kVersion);
  if (version == smfh::kVersion6) return true;
  genevent(&embmgtevt_sig_vers_mismatch, name_, name, smfh::kVersion6, version);
  count(8);
  return false;
}

bool em_Lib::findTable(smf_Signal_t* sig, uint32_t* index) {
  auto it = brokerIndex_.find(smf_get32(sig, smfh::kTableId));
  if (it == brokerIndex_.end()) {
    count(2);
    return false;
  }
  *index = it->second;
  return true;
}

em_RegKey em_Lib::requestKey(smf_Signal_t* sig, uint32_t index, em_RegType_t type, bool withKeys) {
  em_TableKeys* keys = nullptr;
  if (withKeys) {
    uint32_t len = payload_length(sig), room = smf_sigsize(&sig) - smfh::kPayload;
    keys = em_TableKeys::newInstance(tables_[index].props, len < room ? len : room,
                                     smf::bytes(sig) + smfh::kPayload, false);
  }
  return em_RegKey(getMaskedSubRealm(smf_get32(sig, smfh::kSubRealm), index), type, index, keys);
}

em_RegKey em_Lib::upperKey(uint32_t index, em_RegType_t type) {
  return em_RegKey(0xFE01 & em_scopeMask(tables_[index].props), type, index, nullptr);
}

// The request itself becomes the answer.
bool em_Lib::defaultAnswer(smf_Signal_t* sig, uint32_t error, uint16_t extraFlags) {
  smf_put32(sig, smfh::kNo, smfh::kResponse);
  smf_put32(sig, smfh::kVersion, smfh::kVersion6);
  smf_put32(sig, smfh::kError, error);
  if (extraFlags) smf_set_flags(sig, static_cast<uint16_t>(smf_flags(sig) | extraFlags));
  smf_put8(sig, smfh::kReserved, 0);
  smf_put32(sig, smfh::kPayloadLength, 0);
  smf_put8(sig, smfh::kPayload, 0);
  smf_Signal_t* s = sig;
  smf_send(&s, smf_sender(&sig));
  return true;
}

// Sends or frees a callback's response.
void em_Lib::answerWith(smf_Signal_t* sig, smf_Signal_t* response, bool pushTreatment) {
  uint16_t flags = smf_flags(sig);
  uint32_t error = smf_get32(response, smfh::kError);
  if ((flags & smfh::kNoAnswer) || error == 3) {
    smf_free_buf(&response);
    return;
  }
  copy_ids(response, sig);
  if (pushTreatment && error == 4) {
    smf_put32(response, smfh::kError, setupPushMessageCookie(sig));
    if (!(flags & smfh::kPushWanted)) {
      smf_free_buf(&response);
      return;
    }
  }
  smf_send(&response, smf_sender(&sig));
}

bool em_Lib::invokeCallbacks(smf_Signal_t* sig) {
  uint32_t error = 37;
  bool consumed = false, matched = false;
  smf_Signal_t* response = nullptr;
  uint32_t index;
  if (!findTable(sig, &index)) {
    error = 33;
  } else {
    em_RegType_t type = (smf_flags(sig) & smfh::kObserver) ? em_Observer : em_Owner;
    em_RegKey key = requestKey(sig, index, type, true), upper = upperKey(index, type);
    // A callback may register or deregister: the walk goes on by key, not by node.
    for (auto it = regs_.lower_bound(key); it != regs_.end() && !(upper < it->first);) {
      if (!it->first.keysMatch(key)) {
        ++it;
        continue;
      }
      matched = true;
      em_RegKey at = it->first;
      if (rowProfiling_ && (smf_flags(sig) & smfh::kReplayed))
        rowTimes_.emplace(smf_get32(sig, smfh::kReqId), em_timeOfDay());
      consumed = (*it->second)(sig, &response);
      if (consumed || response) break;
      it = regs_.upper_bound(at);
    }
  }
  if (response) {
    answerWith(sig, response, true);
    return consumed;
  }
  if (!matched && !consumed && !(smf_flags(sig) & smfh::kNoAnswer)) return defaultAnswer(sig, error, 0);
  return consumed;
}

bool em_Lib::handleGetSig(smf_Signal_t* sig) { return checkVersion(sig, "SMF_GET") && invokeCallbacks(sig); }
bool em_Lib::handleCreateSig(smf_Signal_t* sig) { return checkVersion(sig, "SMF_CREATE") && invokeCallbacks(sig); }
bool em_Lib::handleModifySig(smf_Signal_t* sig) { return checkVersion(sig, "SMF_MODIFY") && invokeCallbacks(sig); }
bool em_Lib::handleDeleteSig(smf_Signal_t* sig) { return checkVersion(sig, "SMF_DELETE") && invokeCallbacks(sig); }
bool em_Lib::handleExternalizeSig(smf_Signal_t* sig) {
  return checkVersion(sig, "SMF_EXTERNALIZE") && invokeCallbacks(sig);
}

bool em_Lib::handleNextSig(smf_Signal_t* sig) {
  if (!checkVersion(sig, "SMF_NEXT")) return false;
  uint32_t index;
  if (!findTable(sig, &index)) return (smf_flags(sig) & smfh::kNoAnswer) ? false : defaultAnswer(sig, 33, 0);
  em_RegKey key = requestKey(sig, index, em_Owner, true), upper = upperKey(index, em_Owner);
  bool consumed = false, asked = false;
  smf_Signal_t* response = nullptr;
  for (auto it = regs_.lower_bound(key); it != regs_.end() && !(upper < it->first);) {
    if (consumed) break;
    if (response) {
      if (smf_get32(response, smfh::kError) != 37) break;
      smf_free_buf(&response);  // no row beyond the key there: ask the next registration
    }
    asked = true;
    em_RegKey at = it->first;
    consumed = (*it->second)(sig, &response);
    it = regs_.upper_bound(at);
  }
  if (response) {
    answerWith(sig, response, false);
    return consumed;
  }
  if (!asked && !(smf_flags(sig) & smfh::kNoAnswer)) return defaultAnswer(sig, 37, 0);
  return consumed;
}

bool em_Lib::handleDowngradeSig(smf_Signal_t* sig) {
  return checkVersion(sig, "SMF_DOWNGRADE") && handleUpgradeSig(sig);
}

bool em_Lib::handleUpgradeSig(smf_Signal_t* sig) {
  if (!checkVersion(sig, "SMF_UPGRADE")) return false;
  uint32_t index;
  uint32_t error = 37;
  em_TableCB* cb = nullptr;
  if (!findTable(sig, &index)) {
    error = 33;
  } else {
    em_RegType_t type = (smf_flags(sig) & smfh::kObserver) ? em_Observer : em_Owner;
    em_RegKey key = requestKey(sig, index, type, false);
    // The match ignores the type; the neighbour below the key may be of the
    // other type, and an observer's upgrade must not reach an owner.
    auto fits = [&](RegMap::const_iterator it) { return it->first.type == type && it->first.keysMatch(key); };
    auto it = regs_.lower_bound(key);
    if (it != regs_.end() && fits(it)) {
      cb = it->second;
    } else {
      auto last = regs_.upper_bound(key);  // the last one not greater than the key
      if (last != regs_.begin() && fits(std::prev(last))) cb = std::prev(last)->second;
    }
  }
  smf_Signal_t* response = nullptr;
  bool consumed = cb ? (*cb)(sig, &response) : false;
  if (response) {
    answerWith(sig, response, false);
    return consumed;
  }
  if (!cb && !(smf_flags(sig) & smfh::kNoAnswer)) return defaultAnswer(sig, error, smfh::kReplayed);
  return consumed;
}

smf_err em_Lib::sendResponse(smf_Signal_t** request, smf_err err) {
  uint32_t error = err;
  if (!request || !*request) return smf_code(36);
  smf_Signal_t* req = *request;
  bool send = !(smf_flags(req) & smfh::kNoAnswer);
  rowDurationOfAnswer(req, err);
  const uint32_t given = error;
  if (error == 4) {
    error = setupPushMessageCookie(req);
    if (error == 4 && !(smf_flags(req) & smfh::kPushWanted)) send = false;
  }
  if (send) {
    smf_Signal_t* answer = smf_nalloc(80, smfh::kResponse);
    if (!answer) return smf_code(41);
    initHeader(answer, req, smf_code(error));
    smf_send(&answer, smf_sender(&req));
  }
  if (given != 4) smf_free_buf(request);
  return SMF_OK;
}

smf_err em_Lib::sendResponse(smf_Signal_t** request, smf_Signal_t** response) {
  if (!request || !*request || !response || !*response) return smf_code(36);
  smf_Signal_t* req = *request;
  bool send = !(smf_flags(req) & smfh::kNoAnswer), release = true;
  rowDurationOfAnswer(req, smf_code(smf_get32(*response, smfh::kError)));
  if (smf_get32(*response, smfh::kError) == 4) {
    release = false;
    smf_err e = setupPushMessageCookie(req);
    smf_put32(*response, smfh::kError, e);
    if (e == 4 && !(smf_flags(req) & smfh::kPushWanted)) send = false;
  }
  if (send) {
    copy_ids(*response, req);
    smf_send(response, smf_sender(&req));
  } else {
    smf_free_buf(response);
  }
  if (release) smf_free_buf(request);
  return SMF_OK;
}
