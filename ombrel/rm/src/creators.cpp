// Probe-process creation.
#include "shcrm/realm_master.h"

#define SHC_CREATOR(fn) \
  ShcProbeProcessListEntry* ShcRealmMaster::fn(uint32_t, uint8_t) { return nullptr; }
SHC_CREATOR(CreateL3HealthCheck)
SHC_CREATOR(CreateL4HealthCheck)
SHC_CREATOR(CreateHttpHealthCheck)
SHC_CREATOR(CreateFtpHealthCheck)
SHC_CREATOR(CreateUDnsHealthCheck)
SHC_CREATOR(CreateTDnsHealthCheck)
SHC_CREATOR(CreateRadiusHealthCheck)
SHC_CREATOR(CreateURawHealthCheck)
SHC_CREATOR(CreateTRawHealthCheck)
SHC_CREATOR(CreateRtspHealthCheck)
SHC_CREATOR(CreateScriptHealthCheck)
SHC_CREATOR(CreatePop3HealthCheck)
SHC_CREATOR(CreateSmtpHealthCheck)
SHC_CREATOR(CreateImap4HealthCheck)
SHC_CREATOR(CreateTPassThruHealthCheck)
SHC_CREATOR(CreateUPassThruHealthCheck)
SHC_CREATOR(CreateLdap3HealthCheck)
ShcProbeProcessListEntry* ShcRealmMaster::CreateForType(uint32_t, uint32_t, uint8_t) { return nullptr; }
