// The probe process kinds: what each creator forms, starts and watches.
#include "shcrm/probe_types.h"

#include "shcrm/probe_process.h"

#define DETECTED "ShcRealmMaster:HandleSignal: detected "
#define RESTARTING "ShcRealmMaster:HandleSignal: restarting "

const ShcProbeKind kShcProbeKinds[] = {
    {SHC_TYPE_ICMP, "shcLayerThree", shcLayerThreeEntry, 4096, 3080, "CreateLayerThreeHealthCheck", "SHC_L3_ATTACH_SIG",
     DETECTED "ICMP health check death.", RESTARTING "ICMP health check processes."},
    {SHC_TYPE_ICMP_RECEIVE, "shcLayerThreeRcv", shcLayerThreeReceiveEntry, 4096, 3094, "CreateLayerThreeHealthCheck",
     "SHC_L3R_ATTACH_SIG", DETECTED "ICMP (Receive) health check death.", RESTARTING "ICMP health check processes."},
    {SHC_TYPE_TCP, "shcLayerFour", shcLayerFourEntry, 4096, 3081, "CreateLayerFourHealthCheck", "SHC_L4_ATTACH_SIG",
     DETECTED "TCP health check death.", RESTARTING "TCP health check process."},
    {SHC_TYPE_HTTP, "shcHttp", shcHttpEntry, 12288, 3082, "CreateHttpHealthCheck", "SHC_HTTP_ATTACH_SIG",
     DETECTED "HTTP health check death", RESTARTING "HTTP health check process..."},
    {SHC_TYPE_FTP, "shcFtp", shcFtpEntry, 12288, 3083, "CreateFtpHealthCheck", "SHC_FTP_ATTACH_SIG",
     DETECTED "FTP health check death", RESTARTING "FTP health check process..."},
    {SHC_TYPE_DNS_UDP, "shcUDns", shcUDnsEntry, 12288, 3109, "CreateUDnsHealthCheck", "SHC_UDNS_ATTACH_SIG",
     DETECTED "UDNS health check death", RESTARTING "UDNS health check process..."},
    {SHC_TYPE_DNS_TCP, "shcTDns", shcTDnsEntry, 12288, 3110, "CreateTDnsHealthCheck", "SHC_TDNS_ATTACH_SIG",
     DETECTED "TDNS health check death", RESTARTING "TDNS health check process..."},
    {SHC_TYPE_RADIUS, "shcURadius", shcURadiusEntry, 8192, 3111, "CreateRadiusHealthCheck", "SHC_RADIUS_ATTACH_SIG",
     DETECTED "URADIUS health check death", RESTARTING "URADIUS health check process..."},
    {SHC_TYPE_RAW_UDP, "shcURaw", shcURawEntry, 12288, 3112, "CreateURawHealthCheck", "SHC_URAW_ATTACH_SIG",
     DETECTED "URAW health check death", RESTARTING "URAW health check process..."},
    {SHC_TYPE_RAW_TCP, "shcTRaw", shcTRawEntry, 12288, 3113, "CreateTRawHealthCheck", "SHC_TRAW_ATTACH_SIG",
     DETECTED "TRAW health check death", RESTARTING "TRAW health check process..."},
    {SHC_TYPE_RTSP, "shcRtsp", shcRtspEntry, 12288, 3117, "CreateRtspHealthCheck", "SHC_RTSP_ATTACH_SIG",
     DETECTED "RTSP health check death", RESTARTING "RTSP health check process..."},
    {SHC_TYPE_SCRIPT, "shcScript", shcScriptEntry, 4096, 3118, "CreateScriptHealthCheck", "SHC_SCRIPT_ATTACH_SIG",
     DETECTED "SCRIPT health check death", RESTARTING "SCRIPT health check process..."},
    {SHC_TYPE_POP3, "shcPop3", shcPop3Entry, 12288, 3122, "CreatePop3HealthCheck", "SHC_POP3_ATTACH_SIG",
     DETECTED "POP3 health check death", RESTARTING "POP3 health check process..."},
    {SHC_TYPE_SMTP, "shcSmtp", shcSmtpEntry, 12288, 3124, "CreateSmtpHealthCheck", "SHC_SMTP_ATTACH_SIG",
     DETECTED "SMTP health check death", RESTARTING "SMTP health check process..."},
    {SHC_TYPE_IMAP4, "shcImap4", shcImap4Entry, 12288, 3125, "CreateImap4HealthCheck", "SHC_IMAP4_ATTACH_SIG",
     DETECTED "IMAP4 health check death", RESTARTING "IMAP4 health check process..."},
    {SHC_TYPE_ECHO_TCP, "shcPassThruTcp", shcTPassThruEntry, 12288, 3126, "CreateTPassThruHealthCheck",
     "SHC_TPASSTHRU_ATTACH_SIG", DETECTED "TCP-PassThru health check death",
     RESTARTING "TCP-PassThru health check process..."},
    {SHC_TYPE_ECHO_UDP, "shcPassThruUdp", shcUPassThruEntry, 12288, 3127, "CreateUPassThruHealthCheck",
     "SHC_UPASSTHRU_ATTACH_SIG", DETECTED "UDP-PassThru health check death",
     RESTARTING "UDP-PassThru health check process..."},
    {SHC_TYPE_LDAP3, "shcLdap3", shcLdap3Entry, 12288, 3123, "CreateLdap3HealthCheck", "SHC_LDAP_ATTACH_SIG",
     DETECTED "LDAP health check death", RESTARTING "LDAP3 health check process..."},
};
const uint32_t kShcProbeKindCount = sizeof kShcProbeKinds / sizeof kShcProbeKinds[0];

const ShcProbeKind* shcProbeKindOfType(uint32_t type) {
  for (const ShcProbeKind& k : kShcProbeKinds)
    if (k.type == type) return &k;
  return nullptr;
}
const ShcProbeKind* shcProbeKindOfDeath(ose::SIGSELECT death) {
  for (const ShcProbeKind& k : kShcProbeKinds)
    if (k.death == death) return &k;
  return nullptr;
}
