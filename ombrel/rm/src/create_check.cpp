// Probe creation for a profile: the processes of its type, or for an
// aggregate (LIST) profile those its children need.
#include "shcrm/create_check.h"

#include "ombrel/schema/shc_record.h"
#include "shcrm/realm_master.h"

uint32_t RetrieveProfileEntry(unsigned, const char*, size_t, char*) { return 0; }
uint32_t RetrieveProfileEntry(unsigned, const HealthCheckConfigRecord&, char*) { return 0; }

uint32_t ShcRealmMaster::CreateCheckForProfile(uint32_t, uint32_t, const HealthCheckConfigRecord*) { return 1; }
uint32_t ShcRealmMaster::CreateAggregateCheck(uint32_t, uint32_t, const HealthCheckConfigRecord*) { return 1; }
uint32_t ShcRealmMaster::AreAllChildProfilesPresent(const HealthCheckConfigRecord*) const { return 1; }
