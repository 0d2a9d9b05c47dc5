#include "ombrel/schema/shc_tables.h"

ShcRealmTables shc_registerRealmTables(em_Lib*) { return {}; }
void shc_releaseRealmTables(ShcRealmTables& tables) { tables = {}; }
ShcResultsTables shc_registerResultsTables(em_Lib*, ShcStatsSource) { return {}; }
void shc_releaseResultsTables(ShcResultsTables& tables) { tables = {}; }
