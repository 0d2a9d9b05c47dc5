// The ping and traceroute actions: argument checks and the start of a run.
// The command-line variants answer at once that results follow as pushed
// lines; the web variants answer with the run's result.
#include "vipr/vipr_tables.h"

#include <bitset>
#include <cstdio>
#include <cstring>

#include "utils/dbgprintf.h"
#include "utils/oshelp.h"
#include "vipr/vipr_services.h"

namespace {

// traceroute's messages (webIpTraceRt's 6 is its question).
enum : uint8_t { kMsgBadHost = 2, kMsgBadTtls = 3, kMsgProblemSize = 4, kMsgBadSource = 5, kMsgConfirmTtl = 6 };

// A command-line action for this router: the request's virtual router.
template <class T>
Vipr* forRealm(const ViprTable<T>& t) {
  Vipr* r = t.router();
  return r && r->vRouter == t.getRealm() ? r : nullptr;
}

// The command-line run: the answer says results follow, then the run starts;
// a run that does not start says why in one pushed line. The request is
// answered then and goes no further.
template <class Table, class Start>
smf_err pushRun(Table& t, Start start) {
  // The answer clears the present marks; the run still reads the row.
  std::bitset<255> present;
  for (unsigned n = 0; n < present.size(); ++n) present[n] = t.isPresent(n);
  t.sendResponse(SMF_PUSH_FOLLOWS, 0);
  for (unsigned n = 0; n < present.size(); ++n)
    if (present[n]) t.setPresent(n);
  const ose::PROCESS app = t.getMgmtAppPid();
  smf_err e = start(app);
  if (e != SMF_PUSH_FOLLOWS) em_appPushMessage(t.agent(), app, "", e, 0);
  if (smf_Signal_t* rq = t.takeRequest()) smf_free_buf(&rq);
  return SMF_DEFERRED;
}

// The system-level actions name their router; a request for another one
// is noted in the debug ring.
bool ownVrouter(Vipr* own, Vipr* r, const smf_NamedIndex_t& vrouter, const char* table) {
  const uint32_t asked = vrouter.index & 0xFF;
  if (r && asked == r->vRouter) return true;
  if (own) {
    char caller[60];
    get_proc_name(0, caller, sizeof caller);
    char pid[12];
    std::snprintf(pid, sizeof pid, "(%08x)", static_cast<unsigned>(ose::current_process()));
    if (std::strlen(caller) + std::strlen(pid) < sizeof caller) std::strcat(caller, pid);
    dbgprintf("%s::create_imp: %s, Error, realm is %d, expected %d\n", table, caller, static_cast<int>(asked),
              static_cast<int>(own->vRouter));
  }
  return false;
}

bool badTarget(uint32_t addr) {
  const uint32_t first = addr >> 24;
  return first == 0 || first == 127 || first >= 224;
}

// The checks both traceroute variants share, up to the question of the web
// one; true when an argument is refused (message and field set).
template <class T>
bool badTtlOrHost(T& t, uint32_t defaultMaxTtl) {
  const uint32_t host = t.isPresent(T::f_host) ? t.host : 0;
  const uint32_t minTtl = t.isPresent(T::f_minTTL) ? t.minTTL : 1;
  const uint32_t maxTtl = t.isPresent(T::f_maxTTL) ? t.maxTTL : defaultMaxTtl;
  if (badTarget(host)) {
    t.setMessage(kMsgBadHost);
    t.setError(T::f_host);
    return true;
  }
  if (minTtl > maxTtl) {
    t.setMessage(kMsgBadTtls);
    t.setError(t.isPresent(T::f_minTTL) ? T::f_minTTL : T::f_maxTTL);
    return true;
  }
  return false;
}

// The source address and the size warning, after the other checks passed.
template <class T>
uint32_t checkSourceAndSize(T& t, Vipr& r) {
  if (t.isPresent(T::f_srcAddr)) {
    const uint32_t src = t.srcAddr, first = src >> 24;
    if (first == 0 || first == 127 || first > 223 || !r.vipr_findIfAddr(src)) {
      t.setMessage(kMsgBadSource);
      t.setError(T::f_srcAddr);
      return SMF_ERROR;
    }
  }
  // Datagrams of a multiple of 256 bytes trouble some receivers.
  if (t.isPresent(T::f_size))
    for (uint32_t s : {228u, 484u, 740u, 996u, 1252u})
      if (t.size == s) t.setMessage(kMsgProblemSize);
  return SMF_OK;
}

}  // namespace

// ---- ping ----------------------------------------------------------------------------------------

smf_err ipPingTable::create_imp() {
  Vipr* r = forRealm(*this);
  if (!r) return SMF_NO_SUCH_ROW;
  return pushRun(*this, [&](ose::PROCESS app) {
    return r->vipr_pingTbl ? r->vipr_pingTbl->start(*this, app) : SMF_NOT_SUPPORTED;
  });
}

smf_err webIpPingTable::create_imp() {
  Vipr* r = forRealm(*this);
  if (!r) return SMF_NO_SUCH_ROW;
  return r->vipr_pingTbl ? r->vipr_pingTbl->start(*this, getMgmtAppPid()) : SMF_NOT_SUPPORTED;
}

smf_err systemPingTable::create_imp() {
  Vipr* r = router();
  if (!ownVrouter(vipr_, r, vrouter, "systemPingTable")) return SMF_NO_SUCH_ROW;
  return pushRun(*this, [&](ose::PROCESS app) {
    return r->vipr_pingTbl ? r->vipr_pingTbl->start(*this, app) : SMF_NOT_SUPPORTED;
  });
}

smf_err systemWebPingTable::create_imp() {
  Vipr* r = router();
  if (!ownVrouter(vipr_, r, vrouter, "systemWebPingTable")) return SMF_NO_SUCH_ROW;
  return r->vipr_pingTbl ? r->vipr_pingTbl->start(*this, getMgmtAppPid()) : SMF_NOT_SUPPORTED;
}

// ---- traceroute ----------------------------------------------------------------------------------

uint32_t ipTraceRtTable::test_values() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  if (badTtlOrHost(*this, 64)) return SMF_ERROR;
  return checkSourceAndSize(*this, *r);
}

uint32_t webIpTraceRtTable::test_values() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  // The web form's default search is 10 hops.
  if (badTtlOrHost(*this, 10)) return SMF_ERROR;
  // A long search cannot be interrupted: an interactive requester confirms it.
  if ((isPresent(f_maxTTL) ? maxTTL : 10) > 10 && !confirm(kMsgConfirmTtl)) return SMF_QUESTION;
  return checkSourceAndSize(*this, *r);
}

smf_err ipTraceRtTable::create_imp() {
  Vipr* r = forRealm(*this);
  if (!r) return SMF_NO_SUCH_ROW;
  if (uint32_t e = test_values()) return static_cast<smf_err>(e);
  return pushRun(*this, [&](ose::PROCESS app) {
    return r->vipr_traceRtTbl ? r->vipr_traceRtTbl->start(*this, app) : SMF_NOT_SUPPORTED;
  });
}

smf_err webIpTraceRtTable::create_imp() {
  Vipr* r = forRealm(*this);
  if (!r) return SMF_NO_SUCH_ROW;
  if (uint32_t e = test_values()) return static_cast<smf_err>(e);
  return r->vipr_traceRtTbl ? r->vipr_traceRtTbl->start(*this, getMgmtAppPid()) : SMF_NOT_SUPPORTED;
}
