// The interface and address tables and the if_cfg rows of the lower VLANs
// and LAGs.
#include "vipr/vipr_tables.h"

smf_err ipIfAddTable::stackConnectResp(unsigned int) { return SMF_OK; }
smf_err ipIfAddTable::create_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipIfAddTable::remove_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipIfStatusTable::get_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipIfStatusTable::next_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipIfAddrTable::create_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipIfAddrTable::modify_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipIfAddrTable::remove_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipAddrMibTable::get_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipAddrMibTable::next_imp() { return SMF_NOT_SUPPORTED; }
bool ipAddrMibTable::visible(Vipr&, uint32_t, smf_err*) { return true; }
smf_err ipAddrMibTable::fill(uint32_t, const IpIfAddr&, uint32_t, bool) { return SMF_OK; }
smf_err ip_ifCfgTable::remove_imp() { return SMF_NO_SUCH_ROW; }
