// Client requests: a process reads and changes rows through the broker and
// blocks until the answer comes, still serving its own signals; and the
// resolve calls between a named index's name and its number.
#include <cstring>
#include <functional>
#include <vector>

#include "embmgt/em_lib.h"
#include "ose/wire.h"
#include "utils/dispatch.h"

using ose::SIGNAL;

namespace {

constexpr ose::OSTIME kFirstPhaseMs = 3000, kResolveMs = 2000;
constexpr int kFairnessEvery = 7;

uint32_t elapsed_ms(ose::OSTICK since) {
  return static_cast<uint32_t>((uint64_t{ose::get_ticks() - since} * ose::system_tick()) / 1000);
}

bool is_request(ose::SIGSELECT no) { return no >= smfh::kGet && no <= smfh::kDelete; }

}  // namespace

// A signal of the caller's own goes to its dispatcher; one no handler took is freed.
void em_Lib::dispatchWhileWaiting(SIGNAL* s) {
  uint8_t taken = 0;
  ose::SIGSELECT no = ose::sig_no(s);
  if (dispatch_DispatchSignal(dispatcher_, s, &taken) != 0) genevent(&embmgtevt_unhandled_signal, name_, no);
  if (!taken) ose::free_buf(&s);
}

smf_err em_Lib::sendAndReceive(smf_Signal_t** sig, ose::SIGSELECT awaited, uint32_t subRealm) {
  static const ose::SIGSELECT any[] = {0};
  smf_Signal_t* req = *sig;
  *sig = nullptr;
  smf_put32(req, smfh::kSubRealm, getValidRealm(subRealm));
  uint32_t reqId = smf_get32(req, smfh::kReqId);
  const ose::PROCESS broker = broker_;
  smf_send(&req, broker);

  // Signals set aside are completed at once (their continuations are queued
  // behind them) and go back to the queue with their senders.
  std::vector<std::pair<smf_Signal_t*, ose::PROCESS>> aside;
  auto setAside = [&](SIGNAL* s) {
    ose::PROCESS from = ose::sender(&s);
    smf_Signal_t* m = smf::as_smf(s);
    smf_receive_frags(any, &m);
    if (m) aside.emplace_back(m, from);
  };
  smf_Signal_t* answer = nullptr;
  bool lost = false;  // the answer's continuations never came
  // Only the broker answers.
  auto take = [&](SIGNAL* s) {
    if (ose::sender(&s) != broker || ose::sigsize(&s) < smfh::kPayload ||
        smf_get32(smf::as_smf(s), smfh::kReqId) != reqId)
      return setAside(s);
    answer = smf::as_smf(s);
    smf_receive_frags(any, &answer);
    lost = !answer;
  };
  auto waiting = [&] { return !answer && !lost && attached(); };
  // First phase: the answer, the broker's end and the caller's own signals;
  // requests from the broker wait in the queue.
  std::vector<ose::SIGSELECT> cut(sel_.begin(), sel_.end() - 5);
  cut[0] = static_cast<ose::SIGSELECT>(numUserSigs_ + 2);
  cut[1] = awaited;
  const ose::SIGSELECT only[] = {1, awaited};
  ose::OSTICK start = ose::get_ticks();
  int misses = 0;
  while (waiting()) {
    uint32_t spent = elapsed_ms(start);
    if (spent >= kFirstPhaseMs) break;
    SIGNAL* s = nullptr;
    if (++misses % (kFairnessEvery + 1) == 0) s = ose::receive_w_tmo(0, only);  // a flood must not hide it
    if (!s) s = ose::receive_w_tmo(kFirstPhaseMs - spent, cut.data());
    if (!s) break;
    if (ose::sig_no(s) == awaited)
      take(s);
    else
      dispatchWhileWaiting(s);
  }
  // Second phase, without limit: the broker is not kept waiting on a process
  // that waits on it, so its requests are refused as busy, but replayed rows
  // are kept for later. The selection is this wait's own: a handler may make
  // a client request of its own meanwhile.
  std::vector<ose::SIGSELECT> full(sel_);
  full[1] = awaited;
  while (waiting()) {
    SIGNAL* s = ose::receive(full.data());
    if (!s) break;  // the process is being ended: no answer comes
    ose::SIGSELECT no = ose::sig_no(s);
    if (no == awaited) {
      take(s);
    } else if (is_request(no) && ose::sigsize(&s) > smfh::kPayload) {
      smf_Signal_t* r = smf::as_smf(s);
      if (smf_flags(r) & smfh::kReplayed) {
        setAside(s);
      } else if (smf_receive_frags(any, &r) == SMF_OK && r) {
        initHeader(r, r, smf_code(6));
        smf_put32(r, smfh::kNo, smfh::kResponse);
        smf_send(&r, smf_sender(&r));
      }
    } else {
      dispatchWhileWaiting(s);
    }
  }
  for (auto& [m, from] : aside) smf_send_w_s(&m, from, ose::current_process());
  if (!answer) return smf_code(44);
  *sig = answer;
  return SMF_OK;
}

smf_err em_Lib::rowRequest(uint32_t index, smf_Signal_t** sig, uint32_t subRealm, ose::SIGSELECT awaited) {
  if (!attached()) {
    count(1);
    return smf_code(45);
  }
  if (!validAssignedIndex(index)) return smf_code(33);
  if (!sig || !*sig) return smf_code(36);
  smf_Signal_t* s = *sig;
  smf_put32(s, smfh::kVersion, smfh::kVersion6);
  smf_put32(s, smfh::kTableId, tables_[index].brokerId);
  smf_put32(s, smfh::kTableVersion, tables_[index].props->version);
  smf_put8(s, smfh::kReserved, 0);
  smf_put32(s, smfh::kReqId, nextRequestId());
  smf_err e = sendAndReceive(sig, awaited, subRealm);
  return e == SMF_OK ? smf_code(smf_get32(*sig, smfh::kError)) : e;
}

smf_err em_Lib::getRow(uint32_t i, smf_Signal_t** s, uint32_t sr) { return rowRequest(i, s, sr, smfh::kResponse); }
smf_err em_Lib::createRow(uint32_t i, smf_Signal_t** s, uint32_t sr) { return rowRequest(i, s, sr, smfh::kResponse); }
smf_err em_Lib::modifyRow(uint32_t i, smf_Signal_t** s, uint32_t sr) { return rowRequest(i, s, sr, smfh::kResponse); }
smf_err em_Lib::deleteRow(uint32_t i, smf_Signal_t** s, uint32_t sr) { return rowRequest(i, s, sr, smfh::kResponse); }
smf_err em_Lib::getRowCount(uint32_t i, smf_Signal_t** s, uint32_t sr) {
  return rowRequest(i, s, sr, smf::SIG_ROW_COUNT_RSP);
}

smf_err em_Lib::nextRow(uint32_t index, smf_Signal_t** sig, uint32_t subRealm) {
  if (sig && !*sig && attached() && index < tables_.size()) {
    *sig = smf_nalloc(80, smfh::kNext);
    if (!*sig) {
      count(4);
      return smf_code(41);
    }
    smf_put32(*sig, smfh::kPayloadLength, 0);
  }
  return rowRequest(index, sig, subRealm, smfh::kResponse);
}

smf_err em_Lib::purge(uint32_t subRealm) {
  if (!attached()) {
    count(1);
    return smf_code(45);
  }
  smf_Signal_t* s = smf_nalloc(72, smf::SIG_PURGE);
  if (!s) {
    genevent(&embmgtevt_resourcelimit, name_, 72, "bytes", "signal memory");
    count(4);
    return smf_code(41);
  }
  smf_put32(s, smfh::kVersion, smfh::kVersion6);
  smf_put32(s, smfh::kReqId, nextRequestId());
  smf_put32(s, smfh::kTableId, 0);
  smf_put32(s, smfh::kTableVersion, 0);
  smf_put8(s, smfh::kReserved, 0);
  smf_err e = sendAndReceive(&s, smfh::kResponse, subRealm);
  if (e != SMF_OK) return e;
  e = smf_code(smf_get32(s, smfh::kError));
  smf_free_buf(&s);
  return e;
}

// ---- Resolve ------------------------------------------------------------------

namespace {

constexpr uint32_t kStrings = 28;

// The NUL-terminated string at the offset of the response's string area, or
// null when the offset or the string runs past the signal.
const char* resolve_string(SIGNAL* s, uint32_t offsetAt) {
  uint32_t size = ose::sigsize(&s);
  const uint8_t* b = ose::bytes(s);
  uint32_t off = ose::wire::get32(b, offsetAt);
  if (off >= size - kStrings) return nullptr;
  const char* p = reinterpret_cast<const char*>(b + kStrings + off);
  return std::memchr(p, 0, size - kStrings - off) ? p : nullptr;
}

// Waits for the broker's response that `fits`; 44 when none comes within 2000 ms of a wait.
smf_err resolve_wait(ose::PROCESS broker, const std::function<bool(SIGNAL*, const char* type, const char* name)>& fits,
                     SIGNAL** out) {
  static const ose::SIGSELECT sel[] = {1, smf::SIG_RESOLVE};
  for (;;) {
    SIGNAL* s = ose::receive_w_tmo(kResolveMs, sel);
    if (!s) return smf_code(44);
    // Offsets from the broker are checked against the signal before use.
    const char* type = ose::sender(&s) == broker && ose::sigsize(&s) > kStrings ? resolve_string(s, 20) : nullptr;
    const char* name = type ? resolve_string(s, 24) : nullptr;
    if (name && fits(s, type, name)) {
      *out = s;
      return SMF_OK;
    }
    ose::free_buf(&s);
  }
}

SIGNAL* resolve_request(ose::SIGSELECT no, uint32_t size, uint32_t subRealm) {
  SIGNAL* s = ose::alloc(size, no);
  if (!s) return nullptr;
  std::memset(ose::bytes(s) + 4, 0, size - 4);
  ose::wire::put32(ose::bytes(s), 4, smfh::kVersion6);
  ose::wire::put32(ose::bytes(s), 8, subRealm);
  return s;
}

}  // namespace

smf_err em_resolveName(ose::PROCESS broker, const char* typeName, const char* name, uint32_t subRealm,
                       uint32_t* index) {
  if (!broker) return smf_code(45);
  if (!typeName || !name) return smf_code(36);
  uint32_t n = static_cast<uint32_t>(std::strlen(name)), t = static_cast<uint32_t>(std::strlen(typeName));
  SIGNAL* s = resolve_request(smf::SIG_RESOLVE_NAME, 26 + n + t, subRealm);
  if (!s) return smf_code(41);
  uint8_t* b = ose::bytes(s);
  ose::wire::put32(b, 12, 0);
  ose::wire::put32(b, 16, n + 1);
  std::memcpy(b + 20, name, n + 1);
  std::memcpy(b + 20 + n + 1, typeName, t + 1);
  ose::send(&s, broker);
  SIGNAL* r = nullptr;
  smf_err e = resolve_wait(
      broker, [&](SIGNAL*, const char* type, const char* got) { return !std::strcmp(type, typeName) && !std::strcmp(got, name); },
      &r);
  if (e != SMF_OK) return e;
  e = smf_code(ose::wire::get32(ose::bytes(r), 12));
  if (e == SMF_OK && index) *index = ose::wire::get32(ose::bytes(r), 16);
  ose::free_buf(&r);
  return e;
}

smf_err em_resolveIndex(ose::PROCESS broker, const char* typeName, uint32_t index, uint32_t subRealm, char* name) {
  if (!broker) return smf_code(45);
  if (!typeName || !name) return smf_code(36);
  uint32_t t = static_cast<uint32_t>(std::strlen(typeName));
  SIGNAL* s = resolve_request(smf::SIG_RESOLVE_INDEX, 21 + t, subRealm);
  if (!s) return smf_code(41);
  ose::wire::put32(ose::bytes(s), 12, index);
  std::memcpy(ose::bytes(s) + 16, typeName, t + 1);
  ose::send(&s, broker);
  SIGNAL* r = nullptr;
  smf_err e = resolve_wait(
      broker, [&](SIGNAL* got, const char* type, const char*) {
        return !std::strcmp(type, typeName) && ose::wire::get32(ose::bytes(got), 16) == index;
      },
      &r);
  if (e != SMF_OK) return e;
  e = smf_code(ose::wire::get32(ose::bytes(r), 12));
  if (e == SMF_OK) {
    std::strncpy(name, resolve_string(r, 24), 63);
    name[63] = '\0';
  }
  ose::free_buf(&r);
  return e;
}

smf_err em_purge(em_Lib* agent, uint32_t subRealm) { return agent ? agent->purge(subRealm) : smf_code(45); }

// ---- The wrapper's calls ------------------------------------------------------

namespace {

using RowCall = smf_err (em_Lib::*)(uint32_t, smf_Signal_t**, uint32_t);

smf_err through(const em_Vext* v, uint32_t number, smf_Signal_t** sig, RowCall call) {
  if (!v || number >= v->count) return smf_code(33);
  return (v->agent->*call)(v->indexes[number], sig, v->subRealm);
}

}  // namespace

smf_err em_replay(const em_Vext* v, uint32_t number, SIGNAL** done) {
  if (!v || number >= v->count) return smf_code(33);
  return v->agent->replay(v->indexes[number], em_Lib::query_t{}, done, v->type, v->subRealm);
}
smf_err em_getRow(const em_Vext* v, uint32_t n, smf_Signal_t** s) { return through(v, n, s, &em_Lib::getRow); }
smf_err em_nextRow(const em_Vext* v, uint32_t n, smf_Signal_t** s) { return through(v, n, s, &em_Lib::nextRow); }
smf_err em_createRow(const em_Vext* v, uint32_t n, smf_Signal_t** s) { return through(v, n, s, &em_Lib::createRow); }
smf_err em_modifyRow(const em_Vext* v, uint32_t n, smf_Signal_t** s) { return through(v, n, s, &em_Lib::modifyRow); }
smf_err em_deleteRow(const em_Vext* v, uint32_t n, smf_Signal_t** s) { return through(v, n, s, &em_Lib::deleteRow); }
smf_err em_sendSignal(const em_Vext* v, uint32_t number, smf_Signal_t** request, smf_Signal_t** response) {
  if (!v || number >= v->count) return smf_code(33);
  return v->agent->sendResponse(request, response);
}
