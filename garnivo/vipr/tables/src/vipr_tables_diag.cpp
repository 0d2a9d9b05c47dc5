// The ping and traceroute actions: argument checks and the start of a run.
#include "vipr/vipr_tables.h"

smf_err ipPingTable::create_imp() { return SMF_NOT_SUPPORTED; }
smf_err webIpPingTable::create_imp() { return SMF_NOT_SUPPORTED; }
smf_err systemPingTable::create_imp() { return SMF_NOT_SUPPORTED; }
smf_err systemWebPingTable::create_imp() { return SMF_NOT_SUPPORTED; }
uint32_t ipTraceRtTable::test_values() { return 0; }
smf_err ipTraceRtTable::create_imp() { return SMF_NOT_SUPPORTED; }
uint32_t webIpTraceRtTable::test_values() { return 0; }
smf_err webIpTraceRtTable::create_imp() { return SMF_NOT_SUPPORTED; }
