// A probe's results: the report of each cycle in 3075 fragments to the
// results process, and the passive cycles that the real services' recent
// traffic allows, learnt from the results process with 3114 and 3115.
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_probe.h"

using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using R = HealthCheckConfigRecord;
namespace w = shcwire;

namespace {

constexpr int kAllocRetryMs = 100;
constexpr uint32_t kNoScriptStatus = 0xFFFFFFFF;  // -1: the profile runs no script

uint32_t sizeOf(ose::SIGNAL* sig) { return sig ? ose::sigsize(&sig) : 0; }

// Seconds since the last activity report, or none when there was none
// usable; an update time after `now` is cleared.
bool activityAge(ShcProbeTargetMasterListEntry* e, uint32_t now, uint32_t* age, const char* which) {
  if (e->activityUpdateTime > now) {
    shc_debug(SHC_DBG_ERROR, "GatherProbeSkipData: update time%s %lu > now %lu, clearing it\n", which,
              static_cast<unsigned long>(e->activityUpdateTime), static_cast<unsigned long>(now));
    e->activityUpdateTime = 0;
    return false;
  }
  if (!e->activityUpdateTime) return false;
  *age = now - e->activityUpdateTime;
  return true;
}

}  // namespace

uint32_t ShcProbe::get_GatherProbeDataMaxFragId(int targets) {
  return targets <= 0 ? 0 : (static_cast<uint32_t>(targets) + w::kMaxEntries - 1) / w::kMaxEntries;
}

ose::SIGNAL* ShcProbe::get_GatherProbeDataSignal(ShcProbeTargetMasterListEntry* entry, int fragment, int fragments) {
  ose::SIGNAL* sig = nullptr;
  for (int attempts = 1; !(sig = SHC_SIGALLOC_ZERO(w::kResultsSize, w::kResults)); ++attempts) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::get_GatherProbeDataSignal: null allocation %d attempts\n", attempts);
    shc_delay(kAllocRetryMs);
  }
  put32(sig, w::kResType, probeType);
  put32(sig, w::kResPid, ose::current_process());
  if (!entry || fragment < 1 || fragment > fragments) {
    shc_debug(SHC_DBG_ERROR, "get_GatherProbeDataSignal: ERROR Bad Params! ptr %08x, fragId %d, maxFragId %d\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry)), fragment, fragments);
    return sig;
  }
  put32(sig, w::kResGroup, entry->serviceGroup);
  put32(sig, w::kResActivityTime, entry->activityUpdateTime);
  put32(sig, w::kResMinActivity, entry->minimumActivityTime);
  put32(sig, w::kResPassive, entry->successivePassiveCycles);
  put32(sig, w::kResFailedUpdates, entry->failedActivityUpdates);
  put32(sig, w::kResFragment, static_cast<uint32_t>(fragment));
  put32(sig, w::kResFragments, static_cast<uint32_t>(fragments));
  shc_debug(SHC_DBG_TRACE, "get_GatherProbeDataSignal: sg %u fragment %d of %d\n", entry->serviceGroup, fragment,
            fragments);
  return sig;
}

namespace {

// One report of a group: the targets in list order, 250 to a fragment.
// `fill` writes one entry and resets its target; returns whether it was good.
template <class Fill>
uint32_t report(ShcProbe& probe, ShcProbeTargetMasterListEntry* e, Fill fill) {
  uint32_t targets = 0;
  for (ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) ++targets;
  const int fragments = static_cast<int>(ShcProbe::get_GatherProbeDataMaxFragId(static_cast<int>(targets)));
  ose::SIGNAL* open = nullptr;
  int fragment = 0;
  uint32_t count = 0, bad = 0;
  auto send = [&] {
    if (probe.resultsProcId)
      ose::send(&open, probe.resultsProcId);
    else
      ose::free_buf(&open);
    open = nullptr;
  };
  for (ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) {
    if (!open) {
      open = probe.get_GatherProbeDataSignal(e, ++fragment, fragments);
      count = 0;
    }
    uint8_t* entry = ose::bytes(open) + w::kResEntries + w::kEntrySize * count;
    put32(open, w::kResCount, ++count);
    put32(entry, w::entry::kServer, t->server);
    put32(entry, w::entry::kPort, t->serverAddress.port);
    if (!fill(t, entry, count)) ++bad;
    t->latency = 0;
    t->status = 0;
    if (count == w::kMaxEntries) send();
  }
  if (open) send();
  return bad;
}

}  // namespace

void ShcProbe::GatherProbeData(unsigned int serviceGroup) {
  // A re-created results process is reached at its new id.
  if (ose::PROCESS r = ose::get_envp(ose::current_process(), kShcResultsVar)) resultsProcId = r;
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e) return;
  const bool script = e->profile && e->profile->type() == SHC_TYPE_SCRIPT;
  const uint32_t bad = report(*this, e, [&](ShcProbeTarget* t, uint8_t* entry, uint32_t n) {
    put32(entry, w::entry::kLatency, t->latency);
    put32(entry, w::entry::kStatus, t->status);
    put32(entry, w::entry::kIssueTime, t->issueTime);
    put32(entry, w::entry::kScriptStatus, script ? static_cast<uint32_t>(t->scriptStatus) : kNoScriptStatus);
    const bool good = t->status == w::kStatusGood;
    shc_debug(SHC_DBG_TRACE, "\nGatherProbeData: entry #%d. svr: %08x, port: %d, status: %d, latency: %lu (%s)\n", n,
              t->server, t->serverAddress.port, t->status, static_cast<unsigned long>(t->latency),
              good ? "Alive" : "NOT-Alive");
    return good;
  });
  if (!bad) {
    e->lastPoll = SHC_POLL_GOOD;
    shc_debug(SHC_DBG_TRACE, "\nGatherProbeData: sg %d SummaryGood\n", serviceGroup);
  } else {
    e->lastPoll = SHC_POLL_BAD;
    shc_debug(SHC_DBG_TRACE, "\nGatherProbeData: sg %d SummaryBad %d dead\n", serviceGroup, bad);
  }
}

void ShcProbe::GatherProbePassiveData(unsigned int serviceGroup) {
  if (ose::PROCESS r = ose::get_envp(ose::current_process(), kShcResultsVar)) resultsProcId = r;
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e) {
    shc_debug(SHC_DBG_ERROR, "GatherProbePassiveData: NULL master list\n");
    return;
  }
  const uint32_t now = shcGetEpochTime();
  shc_debug(SHC_DBG_TRACE, "GatherProbePassiveData: '%s' service group %d, at time %lu\n", debugProcessName,
            serviceGroup, static_cast<unsigned long>(now));
  report(*this, e, [&](ShcProbeTarget* t, uint8_t* entry, uint32_t n) {
    put32(entry, w::entry::kStatus, w::kStatusPassiveUp);
    put32(entry, w::entry::kIssueTime, now);
    shc_debug(SHC_DBG_TRACE,
              "\nGatherProbePassiveData: entry #%d. svr: %08x, port: %d, status: SET-TO: UP-SKIPPED, latency: 0\n", n,
              t->server, t->serverAddress.port);
    return true;
  });
  e->lastPoll = SHC_POLL_PASSIVE;
}

void ShcProbe::RunPassiveProbe(unsigned int serviceGroup) {
  shc_debug(SHC_DBG_INFO, "ShcProbe::RunPassiveProbe: '%s', sg %d\n", debugProcessName, serviceGroup);
  GatherProbePassiveData(serviceGroup);
}

uint32_t ShcProbe::CheckForPassiveProbe(unsigned int serviceGroup, int record) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e) {
    shc_debug(SHC_DBG_ERROR, "GatherProbeSkipData: NULL master list\n");
    return 0;
  }
  auto decide = [&]() -> bool {
    const HealthCheckConfigRecord* p = e->profile;
    if (!p) {
      shc_debug(SHC_DBG_ERROR, "GatherProbeSkipData: NULL healthCheck ptr\n");
      return false;
    }
    const uint32_t most = p->word(R::kPassiveSuccessiveCount);
    const uint32_t minCycles = p->word(R::kPassiveMinPollCycles);
    const uint32_t tolerance = p->word(R::kPassiveUpdateTolerance);
    const uint32_t threshold = p->word(R::kPassiveActivityThreshold);
    if (!most) {
      shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: NO passive probes, DISABLED\n");
      return false;
    }
    if (e->activeCycles < minCycles) {
      shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: NO passive probes, minCycles not met: have %lu, need %lu \n",
                static_cast<unsigned long>(e->activeCycles), static_cast<unsigned long>(minCycles));
      return false;
    }
    if (e->successivePassiveCycles >= most) {
      shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: NO passive probes, TooMany successive: have %lu, max is %lu \n",
                static_cast<unsigned long>(e->successivePassiveCycles), static_cast<unsigned long>(most));
      return false;
    }
    if (e->lastPoll != SHC_POLL_GOOD && e->lastPoll != SHC_POLL_PASSIVE) {
      shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: NO passive probes, LastPollwasn't good: %d\n", e->lastPoll);
      return false;
    }
    uint32_t now = shcGetEpochTime();
    uint32_t age = 0;
    if (!activityAge(e, now, &age, "") || age > tolerance) {
      shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: doing ImmediateUpdate\n");
      if (Send_PassiveProbeUpdateRequest(serviceGroup, e, 1,
                                         static_cast<int>(p->word(R::kPassiveInterProcessTimeout))) != 1)
        shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: '%s' probeUpdatefailed\n", debugProcessName);
      // A fresh reading: the report applied during the wait carries the time
      // of its own arrival.
      now = shcGetEpochTime();
      const bool known = activityAge(e, now, &age, "(2)");
      if (!known || age > tolerance) {
        shc_debug(SHC_DBG_TRACE,
                  "GatherProbeSkipData: NO passive probes, StaleUpdate Immediate update didn't work, %d\n",
                  known ? static_cast<int>(age) : -1);
        return false;
      }
    }
    if (static_cast<uint64_t>(e->minimumActivityTime) + threshold < now) {
      shc_debug(SHC_DBG_TRACE,
                "GatherProbeSkipData: NO passive probes, ActivityTime too low.  currActivityTime: %lu, max: %lu, "
                "now: %lu\n",
                static_cast<unsigned long>(e->minimumActivityTime), static_cast<unsigned long>(threshold),
                static_cast<unsigned long>(now));
      return false;
    }
    shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: All OK, DO passive probes\n");
    return true;
  };
  const bool passive = decide();
  if (record) {
    if (passive) {
      shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: DOing passive probes\n");
      ++e->successivePassiveCycles;
    } else {
      shc_debug(SHC_DBG_TRACE, "GatherProbeSkipData: NO passive probes\n");
      ++e->activeCycles;
      e->successivePassiveCycles = 0;
    }
  }
  return passive ? 1 : 0;
}

uint32_t ShcProbe::Send_PassiveProbeUpdateRequest(unsigned int serviceGroup, ShcProbeTargetMasterListEntry* entry,
                                                  int, int timeoutMs) {
  shc_debug(SHC_DBG_INFO, "ShcProbe::Send_PassiveProbeUpdateRequest: '%s', sg %d\n", debugProcessName, serviceGroup);
  const ose::PROCESS results = ose::get_envp(ose::current_process(), kShcResultsVar);
  if (!results || !entry) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::Send_PassiveProbeUpdateRequest: NULL params  env %08x, master %08x\n",
              static_cast<unsigned>(results), static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry)));
    return 0;
  }
  ose::SIGNAL* req = SHC_SIGALLOC_ZERO(w::kRequestSize, w::kActivityRequest);
  if (!req) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::Send_PassiveProbeUpdateRequest: NULL sig allocation\n");
    return 0;
  }
  const uint32_t tid = ++entry->transactionId;
  put16(req, 4, 0);
  put32(req, w::kTransaction, tid);
  put32(req, w::kActGroup, serviceGroup);
  put32(req, w::kReqFailed, entry->failedActivityUpdates);
  resultsProcId = results;
  ose::send(&req, results);
  if (timeoutMs <= 0) return 1;

  static const ose::SIGSELECT reports[] = {1, w::kActivityReport};
  bool mine = false;
  while (!mine) {
    ose::SIGNAL* r = ose::receive_w_tmo(static_cast<ose::OSTIME>(timeoutMs), reports);
    if (!r) break;
    const bool whole = sizeOf(r) >= w::kRepMinActivity + 4;
    const uint32_t gotTid = whole ? get32(r, w::kTransaction) : 0;
    const uint32_t gotGroup = whole ? get32(r, w::kActGroup) : 0;
    shc_HandleActivityUpdateReport(r);
    ose::free_buf(&r);
    // Transaction ids are counted per group: the group tells them apart.
    mine = whole && gotTid == tid && gotGroup == serviceGroup;
    if (mine)
      shc_debug(SHC_DBG_TRACE, "ShcProbe::Send_PassiveProbeUpdateRequest: got my reply %lu, sg %lu\n",
                static_cast<unsigned long>(gotTid), static_cast<unsigned long>(gotGroup));
    else
      shc_debug(SHC_DBG_TRACE,
                "ShcProbe::Send_PassiveProbeUpdateRequest: got unexpected reply %lu, sg %lu, Exp %lu, sg %d\n",
                static_cast<unsigned long>(gotTid), static_cast<unsigned long>(gotGroup),
                static_cast<unsigned long>(tid), serviceGroup);
  }
  if (!mine) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::Send_PassiveProbeUpdateRequest: Failed to get expected response\n");
    ++entry->failedActivityUpdates;
  }
  return 1;
}

uint32_t ShcProbe::shc_HandleActivityUpdateReport(ose::SIGNAL* report) {
  if (!report || sizeOf(report) < w::kRepMinActivity + 4) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_HandleActivityUpdateReport: '%s', NULL rsp\n", debugProcessName);
    return 0;
  }
  const uint32_t tid = get32(report, w::kTransaction);
  const uint32_t group = get32(report, w::kActGroup);
  const uint32_t minActivity = get32(report, w::kRepMinActivity);
  shc_debug(SHC_DBG_INFO, "ShcProbe::shc_HandleActivityUpdateReport: '%s', sg %lu, tranID %lu, minActivityTime: %lu\n",
            debugProcessName, static_cast<unsigned long>(group), static_cast<unsigned long>(tid),
            static_cast<unsigned long>(minActivity));
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(group);
  if (!e) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_HandleActivityUpdateReport: '%s', master looku failed for sg %lu\n",
              debugProcessName, static_cast<unsigned long>(group));
    return 0;
  }
  e->minimumActivityTime = minActivity;
  e->activityUpdateTime = shcGetEpochTime();
  return 1;
}
