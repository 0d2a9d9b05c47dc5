// The hooks of the libraries above the VLAN process that the module links,
// and what the process does without them.
#include "stp/stp_tables.h"
#include "stp/stp_vlan.h"
#include "vlan/vlan.h"
#include "vlan/vlan_tables.h"

VlanParts vlanParts() { return {vlanTablesMake, vlanTablesDestroy, stp::vlanStpFactory(stp::stpTables())}; }

void VlanMgt::answerStats(Vlan&, smf_Signal_t* request, uint64_t, uint64_t, uint64_t) { smf_free_buf(&request); }
void VlanMgt::answerAddr(Vlan&, smf_Signal_t* request, smf_err, const uint8_t*, const uint32_t*, uint32_t) {
  smf_free_buf(&request);
}
smf_err VlanMgt::answerStack(Vlan&, uint32_t result, uint32_t) { return lstk_ok(result) ? SMF_OK : SMF_ERROR; }
void VlanMgt::ifAnswerCreate(VlanDnlink&, smf_Signal_t* request) { smf_free_buf(&request); }
void VlanMgt::ifAnswerStats(VlanDnlink&, smf_Signal_t* request, smf_err, uint64_t, uint64_t, uint64_t, uint64_t) {
  smf_free_buf(&request);
}
