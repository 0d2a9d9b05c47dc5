// Push-message conversations: lines of a long operation sent straight to the
// management application that asked for them, paced by the application's
// returns, or counted and answered once through the broker (response mode).
#include <cstring>

#include "embmgt/em_lib.h"
#include "loadmod/dize.h"

using ose::SIGNAL;

namespace {

constexpr uint32_t kReserveSize = 172, kPreparedSize = 92, kStartSize = 80;
constexpr uint32_t kPushError = 32, kPushFinal = 72, kPushEnd = 73, kPushLength = 76, kPushPayload = 80;
constexpr uint32_t kTextTag = 16, kMessageTag = 2;
constexpr size_t kReserveText = 78;  // the value then fits the reserve with its NUL

uint32_t pad4(uint32_t n) { return (n + 3) & ~3u; }

// Fills a push message; the text entry always fits, the message id only when room is left.
void fillPush(smf_Signal_t* m, uint32_t appReqId, uint32_t error, bool final, const char* text, size_t len,
              uint32_t messageId) {
  for (uint32_t off : {smfh::kSubRealm, 24u, 28u}) smf_put32(m, off, 0);
  smf_put32(m, smfh::kVersion, smfh::kVersion6);
  smf_put32(m, smfh::kReqId, appReqId);
  smf_put32(m, kPushError, error);
  smf_set_flags(m, 0);
  smf_put8(m, 38, 0);
  smf_put8(m, kPushFinal, final ? 1 : 0);
  smf_put8(m, kPushEnd, 0);
  uint8_t* b = smf::bytes(m);
  uint32_t vlen = static_cast<uint32_t>(len) + 1, at = kPushPayload;
  smf_put32(m, at, kTextTag);
  smf_put32(m, at + 4, vlen);
  std::memcpy(b + at + 8, text, len);
  b[at + 8 + len] = 0;
  at += 8 + pad4(vlen);
  if (messageId > 0 && at + 12 <= smf_sigsize(&m)) {
    smf_put32(m, at, kMessageTag);
    smf_put32(m, at + 4, 4);
    smf_put32(m, at + 8, messageId);
    at += 12;
  }
  smf_put32(m, kPushLength, at - kPushPayload);
}

}  // namespace

bool em_Lib::findPushMessageCookie(std::list<PushMessageCookie>::iterator* pos, uint32_t application) {
  for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
    if (it->application == application) {
      if (pos) *pos = it;
      return true;
    }
  return false;
}

void em_Lib::dropCookie(std::list<PushMessageCookie>::iterator it) {
  if (it->attach) ose::detach(&it->attach);
  if (it->signal) smf_free_buf(&it->signal);
  cookies_.erase(it);
}

smf_err em_Lib::attachApplication(PushMessageCookie& c) {
  SIGNAL* guard = nalloc(4, EM_ATTACH_SIG);
  if (!guard) {
    genevent(&embmgtevt_resourcelimit, name_, 4, "bytes", "signal memory");
    count(4);
    return smf_code(41);
  }
  c.attach = ose::attach(&guard, c.application);
  return SMF_OK;
}

// Push mode: the reserve for the final message; response mode: the answer.
smf_Signal_t* em_Lib::reserveFor(bool push) {
  return push ? smf_nalloc(kReserveSize, smfh::kPushMessage) : smf_nalloc(kPreparedSize, smfh::kResponse);
}

smf_err em_Lib::setupPushMessageCookie(const smf_Signal_t* request) {
  if (smf_flags(request) & smfh::kReplayed) return smf_code(36);
  uint32_t app = smf_get32(request, smfh::kMgmtApp);
  bool push = (smf_flags(request) & smfh::kPushWanted) != 0;
  std::list<PushMessageCookie>::iterator it;
  if (findPushMessageCookie(&it, app)) {
    genevent(&embmgtevt_unexpected_pushmsg_state, name_, app);
    if (it->pushMode != push) {
      // The other mode's signal does not serve: the push reserve is a larger
      // 0xA11, the prepared answer an 0xA05.
      smf_free_buf(&it->signal);
      it->signal = reserveFor(push);
      if (!it->signal) {
        dropCookie(it);
        return smf_code(41);
      }
      if (!push && it->attach) ose::detach(&it->attach);
    }
    it->pushMode = push;
    it->state = 0;
    it->outstanding = 0;
    it->appReqId = smf_get32(request, smf::kAppRequestId);
    if (!push) {
      smf_put32(it->signal, smfh::kNo, smfh::kResponse);
      initHeader(it->signal, request, SMF_OK);
    } else if (!it->attach && attachApplication(*it) != SMF_OK) {
      dropCookie(it);
      return smf_code(41);
    }
    return smf_code(4);
  }
  PushMessageCookie c{app, smf_get32(request, smf::kAppRequestId), 0, 0, nullptr, push, 0};
  c.signal = reserveFor(push);
  if (!c.signal) return smf_code(41);
  if (!push) {
    initHeader(c.signal, request, SMF_OK);
  } else if (attachApplication(c) != SMF_OK) {
    smf_free_buf(&c.signal);
    return smf_code(41);
  }
  cookies_.push_back(c);
  return smf_code(4);
}

smf_err em_Lib::initPushMessageCookie(const smf_Signal_t* request) {
  if (!request) return smf_code(36);
  smf_err e = setupPushMessageCookie(request);
  if (e != smf_code(4)) return e;
  uint16_t flags = smf_flags(request);
  if (!(flags & smfh::kNoAnswer) && (flags & smfh::kPushWanted)) {
    uint32_t app = smf_get32(request, smfh::kMgmtApp);
    std::list<PushMessageCookie>::iterator it;
    findPushMessageCookie(&it, app);
    smf_Signal_t* start = smf_nalloc(kStartSize, smfh::kResponse);
    if (!start) {
      dropCookie(it);
      return smf_code(41);
    }
    initHeader(start, request, smf_code(5));
    smf_put32(start, smfh::kReqId, it->appReqId);
    smf_put32(start, smfh::kMgmtApp, ose::current_process());
    smf_send(&start, app);
  }
  return SMF_OK;
}

bool em_Lib::handlePushMessage(smf_Signal_t* sig) {
  std::list<PushMessageCookie>::iterator it;
  // Too short to say whether the application ends: not a returned message.
  if (smf_sigsize(&sig) < kPushEnd + 1) {
  } else if (uint32_t version = smf_get32(sig, smfh::kVersion); version != smfh::kVersion6) {
    genevent(&embmgtevt_sig_vers_mismatch, name_, "SMF_APPPUSHMSG", smfh::kVersion6, version);
    count(8);
  } else if (findPushMessageCookie(&it, smf_sender(&sig))) {
    const uint8_t* b = smf::bytes(sig);
    if (b[kPushFinal] || b[kPushEnd]) {
      it->state = 2;
    } else if (it->state == 0) {
      it->state = 1;
      it->outstanding = 0;
    } else if (it->outstanding) {
      --it->outstanding;
    }
  }
  smf_free_buf(&sig);
  return false;
}

void em_Lib::applicationEnded(ose::PROCESS pid) {
  std::list<PushMessageCookie>::iterator it;
  if (findPushMessageCookie(&it, pid)) {
    it->attach = 0;  // the attachment has fired
    dropCookie(it);
  }
}

smf_err em_Lib::appPushMessage(uint32_t application, const char* text, smf_err error, uint32_t messageId) {
  std::list<PushMessageCookie>::iterator it;
  if (!application || !findPushMessageCookie(&it, application)) return smf_code(47);
  if (!text) text = "";
  const bool final = error != smf_code(4);
  if (!it->pushMode) {
    ++it->outstanding;
    ose::set_pri(ose::get_pri(ose::current_process()));
    if (!final) return SMF_OK;
    uint32_t index;
    auto found = brokerIndex_.find(smf_get32(it->signal, smfh::kTableId));
    index = found == brokerIndex_.end() ? kUnregistered : found->second;
    if (index != kUnregistered && (tables_[index].props->flags & (em_OpModify | em_OpRemove))) {
      dropCookie(it);
      return SMF_OK;
    }
    smf_Signal_t* answer = it->signal;
    it->signal = nullptr;
    smf_put32(answer, smfh::kError, error);
    if (messageId > 0 && smf_sigsize(&answer) >= smfh::kPayload + 12) {
      smf_put32(answer, smfh::kPayload, kMessageTag);
      smf_put32(answer, smfh::kPayload + 4, 4);
      smf_put32(answer, smfh::kPayload + 8, messageId);
      smf_put32(answer, smfh::kPayloadLength, 12);
    }
    smf_send(&answer, broker_);
    dropCookie(it);
    return SMF_OK;
  }

  // Wait a little for the application to return what it has, dispatching the
  // process's own signals meanwhile.
  std::vector<ose::SIGSELECT> cut{static_cast<ose::SIGSELECT>(numUserSigs_ + 2), smfh::kPushMessage, EM_ATTACH_SIG};
  cut.insert(cut.end(), sel_.begin() + 3, sel_.begin() + 3 + numUserSigs_);
  for (int i = 0; i < 5 && findPushMessageCookie(&it, application) && (it->state == 0 || it->outstanding); ++i) {
    uint32_t n = it->outstanding;
    ose::OSTIME tmo = n <= 3 ? 10 : n <= 5 ? 50 : n <= 8 ? 100 : 10;
    SIGNAL* s = ose::receive_w_tmo(tmo, cut.data());
    if (!s) continue;
    ose::SIGSELECT no = ose::sig_no(s);
    if (no == smfh::kPushMessage) {
      handlePushMessage(smf::as_smf(s));
    } else if (no == EM_ATTACH_SIG) {
      if (!handleAttachSig(s)) ose::free_buf(&s);
    } else {
      dispatchWhileWaiting(s);
    }
  }
  if (!findPushMessageCookie(&it, application)) return smf_code(47);
  PushMessageCookie& c = *it;
  bool failed = false;
  if (final || c.outstanding < 10) {
    size_t len = std::strlen(text);
    uint32_t size = 84 + static_cast<uint32_t>(len) + 1 + 8 + (messageId > 0 ? 12 : 0);
    smf_Signal_t* m = smf_nalloc(size, smfh::kPushMessage);
    if (!m) {
      genevent(&embmgtevt_resourcelimit, name_, 84, "bytes", "signal memory");
      count(4);
      failed = true;
      if (final) {
        m = c.signal;
        c.signal = nullptr;
        if (len > kReserveText) len = kReserveText;
      }
    }
    if (m) {
      fillPush(m, c.appReqId, final ? static_cast<uint32_t>(error) : 4u, final, text, len, messageId);
      ++c.outstanding;
      smf_send(&m, c.application);
    }
  }
  if (final) {
    dropCookie(it);
    return SMF_OK;
  }
  if (failed) return smf_code(41);
  return c.state == 2 ? smf_code(47) : SMF_OK;
}

smf_err em_appPushMessage(em_Lib* agent, uint32_t application, const char* text, smf_err error, uint32_t messageId) {
  return agent ? agent->appPushMessage(application, text, error, messageId) : smf_code(47);
}
