// A probe process's debug dump: its profiles with their type's fields and,
// for HTTP profiles, its groups with their targets. Passwords show as a
// fixed row of asterisks, never their text.
#include "shc/shc_probe.h"
#include "shc/shc_profile_lines.h"
#include "shc/shc_shell.h"
#include "utils/oshelp.h"

using R = HealthCheckConfigRecord;

namespace {

uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

constexpr const char* kRec = "\t healthCheckConfigRecord->";
constexpr const char* kRaw = "\t shcRawProfileEntry->";
const ShcTypeLines kTypeLines[] = {
    {5, 5, kRec,
     {{"HTTPSpecific.HTTPMode = %d\n", ShcShown::Word, 360},
      {"HTTPSpecific.requestString = %s\n", ShcShown::Text, 100},
      {"HTTPSpecific.responseString = %s\n", ShcShown::Text, 229}}},
    {6, 6, kRec,
     {{"FTPSpecific.FTPMode = %d\n", ShcShown::Word, 100},
      {"FTPSpecific.FTPTermMode = %d\n", ShcShown::Word, 104},
      {"FTPSpecific.username = %s\n", ShcShown::Text, 108},
      {"FTPSpecific.password = %s\n", ShcShown::Password, 173}}},
    {7, 7, kRec, {{"ListSpecific.profileList = %s\n", ShcShown::Text, 100}}},
    {8, 9, kRec,
     {{"DNSSpecific.DNSMode = %d\n", ShcShown::Word, 360},
      {"DNSSpecific.requestString = %s\n", ShcShown::Text, 100},
      {"DNSSpecific.responseString = %s\n", ShcShown::Text, 229}}},
    {10, 10, kRec,
     {{"RADIUSSpecific.RADIUSMode = %d\n", ShcShown::Word, 588},
      {"RADIUSSpecific.requestString = %s\n", ShcShown::Text, 100},
      {"RADIUSSpecific.responseString = %s\n", ShcShown::Text, 229},
      {"RADIUSSpecific.username = %s\n", ShcShown::Text, 358},
      {"RADIUSSpecific.password = %s\n", ShcShown::Password, 423}}},
    {11, 12, kRec,
     {{"RawSpecific.RAWMode = %d\n", ShcShown::Word, 360},
      {"RawSpecific.requestString = %s\n", ShcShown::Text, 100},
      {"RawSpecific.responseString = %s\n", ShcShown::Text, 229}}},
    {13, 13, kRec,
     {{"RTSPSpecific.RTSPMode = %d\n", ShcShown::Word, 100},
      {"RTSPSpecific.requestFile = %s\n", ShcShown::Text, 104},
      {"RTSPSpecific.requestString = %s\n", ShcShown::Text, 169}}},
    {15, 15, kRec,
     {{"POP3Specific.POP3Mode = %d\n", ShcShown::Word, 100},
      {"POP3Specific.POP3TermMode = %d\n", ShcShown::Word, 104},
      {"POP3Specific.username = %s\n", ShcShown::Text, 108},
      {"POP3Specific.password = %s\n", ShcShown::Password, 173}}},
    {16, 16, kRec,
     {{"SMTPSpecific.SMTPMode = %d\n", ShcShown::Word, 100},
      {"SMTPSpecific.SMTPTermMode = %d\n", ShcShown::Word, 104},
      {"SMTPSpecific.domainName = %s\n", ShcShown::Text, 108},
      {"SMTPSpecific.fromName = %s\n", ShcShown::Text, 141},
      {"SMTPSpecific.toName = %s\n", ShcShown::Text, 174},
      {"SMTPSpecific.msgSubject = %s\n", ShcShown::Text, 207},
      {"SMTPSpecific.msgBody = %s\n", ShcShown::Text, 240}}},
    {17, 17, kRec,
     {{"IMAP4Specific.IMAP4Mode = %d\n", ShcShown::Word, 100},
      {"IMAP4Specific.IMAP4TermMode = %d\n", ShcShown::Word, 104},
      {"IMAP4Specific.username = %s\n", ShcShown::Text, 108},
      {"IMAP4Specific.password = %s\n", ShcShown::Password, 173},
      {"IMAP4Specific.mbox = %s\n", ShcShown::Text, 238}}},
    {18, 18, kRaw,
     {{"EchoSpecific.EchoTcpMode = %d\n", ShcShown::Word, 100},
      {"EchoSpecific.echoStringSize = %lu\n", ShcShown::Word, 108}}},
    {19, 19, kRaw,
     {{"EchoSpecific.EchoUdpMode = %d\n", ShcShown::Word, 104},
      {"EchoSpecific.echoStringSize = %lu\n", ShcShown::Word, 108}}},
    {20, 20, kRec,
     {{"LDAP3Specific.LDAP3Mode = %d\n", ShcShown::Word, 100},
      {"LDAP3Specific.LDAP3TermMode = %d\n", ShcShown::Word, 104},
      {"LDAP3Specific.dn = %s\n", ShcShown::Text, 181},
      {"LDAP3Specific.password = %s\n", ShcShown::Password, 116},
      {"LDAP3Specific.sdn = %s\n", ShcShown::Text, 309},
      {"LDAP3Specific.sfn = %s\n", ShcShown::Text, 437},
      {"LDAP3Specific.LDAP3SearchScope = %d\n", ShcShown::Word, 108},
      {"LDAP3Specific.querySizeLimit = %d\n", ShcShown::Word, 476},
      {"LDAP3Specific.queryMinEntryCount = %d\n", ShcShown::Word, 472}}},
};

void printGroups(const ShcProbe& probe) {
  for (const ShcProbeTargetMasterListEntry* e = probe.shcProbeTargetMasterListHead; e; e = e->next) {
    shc_printf("\n   Current Service Group = %d", e->serviceGroup);
    shc_printf("\n   Number of Targets In List: %d", e->targetCount);
    shc_printf("\n   L3 Socket Id: %d", e->icmpSocket);
    shc_printf("\n   shcProbeTargetListHead-[0x%x]", addr(e->shcProbeTargetListHead));
    for (const ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) {
      shc_printf("\n      ServiceGroup-[%d], IP-[%s], Status-[%d]\n", t->serviceGroup, ipAddrToChar(t->server),
                 t->status);
      for (int i = 0; i < 5; ++i) {
        const uint8_t* h = t->md5HashResult[i];
        shc_printf("  md5HashResult-%d-[%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x]\n", i, h[0], h[1], h[2], h[3], h[4], h[5],
                   h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14], h[15]);
      }
    }
  }
}

}  // namespace

uint32_t ShcProbe::PrintServerCheckInfo() const {
  shc_printf("\n SHC Results Process ID: 0x%x", resultsProcId);
  shc_printf("\n SHC Realm Master Process ID: 0x%x", realmMasterProcId);
  shc_printf("\n\n healthCheckConfigRecordListHead: 0x%x", addr(healthCheckConfigRecordListHead));
  shc_printf("\n healthCheckConfigRecordListTail: 0x%x", addr(healthCheckConfigRecordListTail));
  if (healthCheckConfigRecordListHead) shc_printf("\n Walking health check profiles...");
  for (const ShcProfileListEntry* n = healthCheckConfigRecordListHead; n; n = n->next) {
    const R& r = n->record;
    shc_printf("\n   Dumping entry 0x%x", addr(&r));
    shc_printf("\n\t healthCheckConfigRecord->next = 0x%x", addr(n->next));
    shc_printf("\n\t healthCheckConfigRecord->prev = 0x%x", addr(n->prev));
    shc_printf("\n\t healthCheckConfigRecord->healthCheckName = '%s'", r.name());
    shc_printf("\n\t healthCheckConfigRecord->type = %d (3-icmp, 4-tcp, 5-http, 7-httpList)", r.type());
    shc_printf("\n\t healthCheckConfigRecord->interval = %d", r.word(R::kInterval));
    shc_printf("\n\t healthCheckConfigRecord->count = %d", r.word(R::kCount));
    shc_printf("\n\t healthCheckConfigRecord->failureThreshold = %d", r.word(R::kFailureThreshold));
    shc_printf("\n\t healthCheckConfigRecord->timeout = %d", r.word(R::kTimeout));
    shc_printf("\n\t healthCheckConfigRecord->count = %d", r.word(R::kCount));
    shc_printf("\n\t shcRawProfileEntry->passThruCfg.passThruMode = %d", r.word(R::kPassThruMode));
    shc_printf("\n\t shcRawProfileEntry->passThruCfg.dstAddress = %08x (hex)", r.word(R::kDstAddress));
    shc_printf("\n\t shcRawProfileEntry->passThruCfg.dstPort = %04x (hex)", r.word(R::kDstPort) & 0xFFFF);
    shc_printf("\n");
    if (shc_printTypeLines(r, kTypeLines) && r.type() == SHC_TYPE_HTTP) printGroups(*this);
  }
  if (shcProbeTargetMasterListHead) {
    shc_printf("\n\n shcProbeTargetMasterListHead = 0x%x", addr(shcProbeTargetMasterListHead));
    shc_printf("\n shcProbeTargetMasterListTail = 0x%x", addr(shcProbeTargetMasterListTail));
  } else {
    shc_printf("\n No probe targets found...");
  }
  shc_printf("\n========================================\n");
  return 0;
}
