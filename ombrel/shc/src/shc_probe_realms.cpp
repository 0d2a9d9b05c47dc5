// A probe's sockets and realms: one socket-API environment per virtual
// router, selected realm by realm through the process's own variables, and
// the non-blocking connects every protocol probe builds on.
#include "shc/shc_probe.h"

uint32_t ShcProbe::InitializeSocket(ShcProbeTarget*) { return 0; }
uint32_t ShcProbe::InitiateConnection(ShcProbeTarget*) { return 0; }
uint32_t ShcProbe::ValidateConnection(ShcProbeTarget*, unsigned int, unsigned int) { return 0; }
uint32_t ShcProbe::shc_connect(ShcProbeTarget*) { return 0; }
int ShcProbe::shc_send(ShcProbeTarget*, const void*, int, int) { return 0; }
int ShcProbe::shc_sendto(ShcProbeTarget*, const void*, int, int) { return 0; }
uint32_t ShcProbe::shc_CountRealms(unsigned int) { return 0; }
uint32_t ShcProbe::shc_GetRealmIdForIndex(unsigned int, unsigned int) { return 0; }
uint32_t ShcProbe::shc_SetRealmIndex(unsigned int, unsigned int) { return 0; }
uint32_t ShcProbe::shc_SetRealmInfo(unsigned int, unsigned int, unsigned int) { return 0; }
ShcProbeTarget* ShcProbe::shc_GetRealmTarget(ShcProbeTarget*, unsigned int) { return nullptr; }
uint32_t ShcProbe::shc_Init_ProbeTarget_PassThru(ShcProbeTarget*, HealthCheckConfigRecord*) { return 0; }

int shc_DuplicateIpAddressInfo(int, ShcProbeDuplicateIpAddressInfo*, ShcProbeTarget*, ShcProbeTarget*, int*) {
  return 0;
}
