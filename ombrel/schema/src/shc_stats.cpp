#include "ombrel/schema/shc_tables.h"

ServerHealthCheckStatsForRSTable::ServerHealthCheckStatsForRSTable(em_Lib* agent, ShcStatsSource source)
    : ServerHealthCheckStatsForRSBaseTable(shc_agentHandle(agent)), source_(std::move(source)) {}
smf_err ServerHealthCheckStatsForRSTable::get_imp() { return SMF_NO_SUCH_ROW; }
smf_err ServerHealthCheckStatsForRSTable::next_imp() { return SMF_NO_SUCH_ROW; }

ServerHealthCheckStatsForSGTable::ServerHealthCheckStatsForSGTable(em_Lib* agent, ShcStatsSource source)
    : ServerHealthCheckStatsForSGBaseTable(shc_agentHandle(agent)), source_(std::move(source)) {}
smf_err ServerHealthCheckStatsForSGTable::get_imp() { return SMF_NO_SUCH_ROW; }
smf_err ServerHealthCheckStatsForSGTable::next_imp() { return SMF_NO_SUCH_ROW; }
