// The TCP-connect probe: each timer of a group runs one cycle, realm by
// realm: a non-blocking connect to every target of the realm, then each
// connect checked until the profile's timeout has passed, then the group's
// report. It is built on the stand-ins' loop, so it keeps what it is sent
// and answers the tests' control signals as they do.
#include "ombrel/schema/shc_record.h"
#include "shc/shc_probe.h"
#include "shc/shc_util.h"
#include "shcrm/probe_process.h"
#include "sockApi/kepo.h"
#include "stand_in.h"

namespace {

class ShcLayerFour : public shcstub::StandInProbe {
 public:
  ShcLayerFour() : StandInProbe(SHC_TYPE_TCP) {}
  // One active cycle of the group: its realms in turn, then the report.
  void Run(unsigned int serviceGroup, unsigned int interval);

 protected:
  void timer(uint32_t serviceGroup, uint32_t interval) override {
    if (CheckForPassiveProbe(serviceGroup, 1) == 1)
      RunPassiveProbe(serviceGroup);
    else
      Run(serviceGroup, interval);
  }

 private:
  void RunRealm(ShcProbeTargetMasterListEntry* entry, uint32_t realm, uint32_t timeoutSeconds);
};

void ShcLayerFour::Run(unsigned int serviceGroup, unsigned int) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e || !e->profile) return;
  const uint32_t timeout = e->profile->word(HealthCheckConfigRecord::kTimeout);
  const uint32_t runs = shc_CountRealms(serviceGroup);
  for (uint32_t index = 1; index <= runs; ++index) {
    const uint32_t realm = shc_SetRealmIndex(serviceGroup, index);
    if (index == 1) {
      // The profile decides each cycle's pass-through.
      for (ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) {
        t->status = 0;
        t->latency = 0;
        shc_Init_ProbeTarget_PassThru(t, e->profile);
      }
    }
    if (realm) RunRealm(e, realm, timeout ? timeout : 1);
  }
  GatherProbeData(serviceGroup);
  firstCycle = 0;
}

// All connects of the realm are under way before the first is checked, so
// the realm's targets share one deadline.
void ShcLayerFour::RunRealm(ShcProbeTargetMasterListEntry* e, uint32_t realm, uint32_t timeoutSeconds) {
  ShcProbeTarget* head = e->shcProbeTargetListHead;
  probeCount = 0;
  const uint32_t issued = shcGetEpochTime();
  for (ShcProbeTarget* t = shc_GetRealmTarget(head, realm); t; t = shc_GetRealmTarget(t->next, realm)) {
    t->issueTime = issued;
    if (InitiateConnection(t)) {
      ++probeCount;
      continue;
    }
    // No socket layer: the realm's other targets would each spend their
    // socket attempts in vain; they are not good this cycle either.
    const SOCK_ENV* env = sockEnv(realm);
    if (!env || !env->sockPid) break;
  }
  const uint64_t deadline = ose::get_milliseconds() + uint64_t{timeoutSeconds} * 1000;
  for (ShcProbeTarget* t = shc_GetRealmTarget(head, realm); t && probeCount; t = shc_GetRealmTarget(t->next, realm)) {
    if (t->status != 3) continue;
    const uint64_t now = ose::get_milliseconds();
    const uint32_t left = now < deadline ? static_cast<uint32_t>((deadline - now + 999) / 1000) : 0;
    ValidateConnection(t, left, 1);
    --probeCount;
  }
}

}  // namespace

void shcLayerFourEntry() {
  ShcLayerFour probe;
  // Without a realm master the process has nobody to serve: the object's end ends it.
  if (probe.Initialize()) probe.HandleSignal();
}
