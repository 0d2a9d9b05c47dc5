// Probe and results stand-ins.
#include "shcrm/probe_process.h"

#define SHC_ENTRY(fn) \
  void fn() {}
SHC_ENTRY(shcLayerThreeEntry)
SHC_ENTRY(shcLayerThreeReceiveEntry)
SHC_ENTRY(shcLayerFourEntry)
SHC_ENTRY(shcHttpEntry)
SHC_ENTRY(shcFtpEntry)
SHC_ENTRY(shcUDnsEntry)
SHC_ENTRY(shcTDnsEntry)
SHC_ENTRY(shcURadiusEntry)
SHC_ENTRY(shcURawEntry)
SHC_ENTRY(shcTRawEntry)
SHC_ENTRY(shcRtspEntry)
SHC_ENTRY(shcScriptEntry)
SHC_ENTRY(shcPop3Entry)
SHC_ENTRY(shcSmtpEntry)
SHC_ENTRY(shcImap4Entry)
SHC_ENTRY(shcTPassThruEntry)
SHC_ENTRY(shcUPassThruEntry)
SHC_ENTRY(shcLdap3Entry)
SHC_ENTRY(shcHealthCheckResultsEntry)
