// The router-wide tables: configuration, state, counters, the redirect
// address and the provisioning rows of the virtual router and switch.
#include "vipr/vipr_tables.h"

smf_err ipCfgTable::modify_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipStatusTable::get_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipCtrsTable::get_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipDosAttackCtrsTable::get_imp() { return SMF_NOT_SUPPORTED; }
void ipRedirectTrafficTable::update_imp(unsigned int) {}
smf_err ipRedirectTrafficTable::get_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipRedirectTrafficTable::next_imp() { return SMF_NOT_SUPPORTED; }
smf_err ipRealmConfigTable::modify_imp() { return SMF_OK; }
smf_err ipSubscriberConfigTable::modify_imp() { return SMF_OK; }
