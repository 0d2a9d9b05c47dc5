// The profile test: a queued test runs as a one-shot service group of the
// realm master's own, whose test probe process reports its cycles here; the
// first usable report ends the test, answers the operator and removes the
// group. Every test ends: one that cannot run is answered as failed at once,
// and one whose report never comes (or never reads) when its deadline passes.
#include <cstdio>
#include <cstring>
#include <string>

#include "ombrel/schema/shc_tables.h"
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shcrm/realm_master.h"
#include "shcrm/signals.h"

namespace {

using ose::wire::get32;
using ose::wire::put32;

// The service-group add request of a test, 452 bytes.
constexpr uint32_t kAddSize = 452, kAddGroupVrouter = 180, kAddFlag = 185;
constexpr uint32_t kRsVrouterWord = 28;
// The results fragment as read here: +4 probe type, +8 sender, +12 group,
// +40 entries, +44 the first 24-byte entry {address, port, latency, result
// code, time, script status}.
constexpr uint32_t kResType = 4, kResGroup = 12, kResCount = 40, kResEntry = 44, kEntrySize = 24;
constexpr uint32_t kEntResult = 12, kEntScript = 20;
constexpr uint32_t kResultGood = 2;
constexpr int32_t kScriptOk = -2;
// The script probe's error text: +8 group, +12 text of up to 256 bytes.
constexpr uint32_t kErrGroup = 8, kErrText = 12, kErrTextRoom = 256;

constexpr const char* kTimeoutText = "Health check test did not complete within health check profile interval\n";
constexpr const char* kNoneText = "Health check profile none is not polled\n";
constexpr const char* kNoVrouterText = "vRouter does not exist.\n";

bool testGroup(uint32_t sg) { return sg >= kShcFirstTestGroup; }

}  // namespace

uint8_t shcTestVrouter(const char* name) {
  if (!name || !*name) return 1;
  const char* at = strrchr(name, ':');
  at = at ? at + 1 : name;
  if (strncmp(at, "vr", 2) == 0) at += 2;
  if (!*at) return 0;
  uint32_t v = 0;
  for (; *at; ++at) {
    if (*at < '0' || *at > '9') return 0;
    v = v * 10 + static_cast<uint32_t>(*at - '0');
    if (v > 254) return 0;
  }
  return static_cast<uint8_t>(v);
}

uint32_t ShcRealmMaster::ExecuteProbeTest(HealthCheckTest* test) {
  if (!test || !tests_) return 0;
  // Every test takes an id, also one that ends at once.
  const uint32_t sg = tests_->nextTestGroup();
  tests_->advanceTestGroup();
  test->serviceGroup = sg;
  std::string ignored;
  const HealthCheckConfigRecord* profile =
      profiles_ ? profiles_->SearchForProfile(nullptr, test->profile.c_str()) : nullptr;
  if (!profile) {
    shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::ExecuteProbeTest: unable to find config record for %s\n",
              test->profile.c_str());
    tests_->TestDone(sg, 0, ignored, nullptr);
    return 0;
  }
  // "none" makes no probe process: nothing would ever report.
  if (profile->type() == HealthCheckConfigRecord::kTypeNone) {
    tests_->TestDone(sg, 0, ignored, kNoneText);
    return 0;
  }
  const uint8_t vRouter = shcTestVrouter(test->vRouter.c_str());
  if (!vRouter) {
    tests_->TestDone(sg, 0, ignored, kNoVrouterText);
    return 0;
  }
  // Armed before anything can fail: a group that is never made or a probe
  // that never reports still ends the test.
  const uint32_t deadline = profile->word(HealthCheckConfigRecord::kInterval) +
                            profile->word(HealthCheckConfigRecord::kTimeout) + kShcTestMargin;
  ConfigureProbeTimer(sg, deadline, 0);

  ose::SIGNAL* req = SHC_SIGALLOC_ZERO(kAddSize, shcrm::kSgAddReq);
  if (!req) return 0;
  put32(req, shcrm::sgadd::kGroup, sg);
  ose::wire::putstr(req, shcrm::sgadd::kProfile, shcrm::sgadd::kNameWidth + 1, test->profile.c_str());
  put32(req, shcrm::sgadd::kCount, 1);
  put32(req, kAddGroupVrouter, vRouter);
  ose::wire::put8(req, kAddFlag, 1);
  const uint32_t rs = shcrm::sgadd::kEntries;
  put32(req, rs + shcrm::rsent::kAddress, test->address);
  put32(req, rs + shcrm::rsent::kWeight, 0);
  ose::wire::put16(req, rs + shcrm::rsent::kPort, static_cast<uint16_t>(test->port));
  put32(req, rs + kRsVrouterWord, vRouter);
  ose::send(&req, ose::current_process());
  return 1;
}

uint32_t ShcRealmMaster::ProcessProbeTestResult(ose::SIGNAL* result) {
  if (!result) return 0;
  const ose::SIGSELECT no = ose::sig_no(result);
  const uint32_t size = ose::sigsize(&result);
  const ose::PROCESS from = ose::sender(&result);
  uint32_t sg = 0, status = 0;
  char text[kErrTextRoom + 1] = {};
  if (no == shcrm::kProbeResults) {
    shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::ProcessProbeTestResult: got an Update-Sig");
    if (size < kResEntry) return 0;
    const uint32_t entries = get32(result, kResCount);
    if (entries != 1) {
      shc_debug(SHC_DBG_ERROR, "\nShcRealmMaster::ProcessProbeTestResult: rcvd test result with %d (>1) entries in signal\n",
                entries);
      return 0;
    }
    sg = get32(result, kResGroup);
    if (!testGroup(sg)) {
      shc_debug(SHC_DBG_ERROR, "\nShcRealmMaster::ProcessProbeTestResult: rcvd test result with invalid service group %d\n",
                sg);
      return 0;
    }
    if (size < kResEntry + kEntrySize) return 0;
    const uint32_t type = get32(result, kResType);
    shc_debug(SHC_DBG_TRACE,
              "ShcRealmMaster::ProcessProbeTestResult: rcvd test result from an\n L%d probe with id 0x%x with %d "
              "entries for service group %d\n",
              type, from, entries, sg);
    const uint32_t code = get32(result, kResEntry + kEntResult);
    if (code == kResultGood) {
      status = 1;
      shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::ProcessProbeTestResult: serverStatus is UP %d\n", code);
    } else {
      shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::ProcessProbeTestResult: serverStatus is not UP, %d\n", code);
      if (type == SHC_TYPE_SCRIPT) {
        const int32_t script = static_cast<int32_t>(get32(result, kResEntry + kEntScript));
        if (script == kScriptOk) {
          shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::ProcessProbeTestResult: looks like a timeout\n");
          snprintf(text, sizeof text, "%s", kTimeoutText);
        } else {
          shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::ProcessProbeTestResult: looks like exit code\n");
          snprintf(text, sizeof text, "Health check test failed with exit code %d\n", script);
        }
      }
    }
  } else {
    shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::ProcessProbeTestResult: got an Unexpected-Sig %08x", no);
    if (size < kErrText) return 0;
    sg = get32(result, kErrGroup);
    // An ordinary group is the load balancer's: a text must not remove it.
    if (!testGroup(sg)) return 0;
    const uint32_t room = size - kErrText < kErrTextRoom ? size - kErrText : kErrTextRoom;
    memcpy(text, ose::bytes(result) + kErrText, room);
    text[room] = 0;
  }
  // Only the group's own test probe speaks for its test.
  const ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(sg);
  if (!entry || !entry->holds(from)) {
    shc_debug(SHC_DBG_ERROR, "\nShcRealmMaster::ProcessProbeTestResult: %08x from 0x%x, no probe of group %u, ignored\n",
              no, from, sg);
    return 0;
  }
  EndProbeTest(sg, status, text[0] ? text : nullptr);
  return 1;
}

void ShcRealmMaster::EndProbeTest(uint32_t sg, uint32_t status, const char* text) {
  CancelProbeTimer(sg);
  std::string vRouter;
  const unsigned last = tests_ ? tests_->TestDone(sg, status, vRouter, text) : 1;
  if (last == 1) {
    if (ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(sg)) {
      KillAllProbesInProcessListEntry(entry->attachRefs, entry->probes, 0);
      probes_.RemoveProbeListEntry(entry);
    }
  }
  // The group goes through the ordinary road, which also tells a shared
  // test process still serving it.
  ose::SIGNAL* del = SHC_SIGALLOC_ZERO(shcrm::sgdel::kSize, shcrm::kSgDelReq);
  if (!del) return;
  put32(del, shcrm::sgdel::kGroup, sg);
  ose::send(&del, ose::current_process());
}

void ShcRealmMaster::HandleTestDeadline(ose::SIGNAL* sig) {
  // Only this process's own alarm, of a test still waiting.
  if (ose::sender(&sig) != ose::current_process() || ose::sigsize(&sig) < shcsig::kTimerSize) return;
  const uint32_t sg = get32(sig, shcsig::kTimerGroup);
  if (!testGroup(sg) || !LookupProbeTimer(sg)) return;
  RemoveProbeTimer(sg);
  shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::HandleTestDeadline: no report for test group %u\n", sg);
  EndProbeTest(sg, 0, kTimeoutText);
}
