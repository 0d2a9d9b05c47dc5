#include "ombrel/schema/shc_tables.h"
#include <utility>

#include "utils/sysalloc.h"

ShcRealmTables shc_registerRealmTables(em_Lib* agent) {
  ShcRealmTables t;
  if (!agent) return t;
  t.config = sys::make<ServerHealthCheckConfig>(agent);
  if (t.config && t.config->registerRows() != SMF_OK) sys::destroy(std::exchange(t.config, nullptr));
  if (t.config) {
    t.tests = sys::make<ServerHealthCheckTest>(agent, *t.config);
    if (t.tests && !t.tests->registered()) sys::destroy(std::exchange(t.tests, nullptr));
  }
  return t;
}

void shc_releaseRealmTables(ShcRealmTables& tables) {
  sys::destroy(std::exchange(tables.tests, nullptr));
  sys::destroy(std::exchange(tables.config, nullptr));
}

ShcResultsTables shc_registerResultsTables(em_Lib* agent, ShcStatsSource source) {
  ShcResultsTables t;
  if (!agent) return t;
  t.forRS = sys::make<ServerHealthCheckStatsForRSTable>(agent, source);
  if (t.forRS && t.forRS->registerRows() != SMF_OK) sys::destroy(std::exchange(t.forRS, nullptr));
  t.forSG = sys::make<ServerHealthCheckStatsForSGTable>(agent, source);
  if (t.forSG && t.forSG->registerRows() != SMF_OK) sys::destroy(std::exchange(t.forSG, nullptr));
  return t;
}

void shc_releaseResultsTables(ShcResultsTables& tables) {
  sys::destroy(std::exchange(tables.forRS, nullptr));
  sys::destroy(std::exchange(tables.forSG, nullptr));
}
