// The realm master's debug dump ("shc-pRm.<n>"): its service groups with
// their real services and addition chains, and its profiles. Passwords show
// as a fixed row of asterisks, never their text.
#include <cstdint>

#include "ombrel/schema/shc_tables.h"
#include "ose/wire.h"
#include "shc/shc_shell.h"
#include "shcrm/realm_master.h"
#include "utils/oshelp.h"

namespace {

using R = HealthCheckConfigRecord;

uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// One type-specific line: a word, a text or a password at its offset.
enum class Shown { Word, Text, Password };
struct Line {
  const char* format;
  Shown shown;
  size_t offset;
};
// The lines of the types first to last.
struct TypeLines {
  uint32_t first, last;
  std::initializer_list<Line> lines;
};

#define P_ "\t shcRawProfileEntry->"
const TypeLines kTypeLines[] = {
    {5, 5, {{P_ "HTTPSpecific.HTTPMode = %d\n", Shown::Word, 360},
         {P_ "HTTPSpecific.requestString = %s\n", Shown::Text, 100},
         {P_ "HTTPSpecific.responseString = %s\n", Shown::Text, 229}}},
    {6, 6, {{P_ "FTPSpecific.FTPMode = %d\n", Shown::Word, 100},
         {P_ "FTPSpecific.FTPTerminationMode= %d\n", Shown::Word, 104},
         {P_ "FTPSpecific.username = %s\n", Shown::Text, 108},
         {P_ "FTPSpecific.password = %s\n", Shown::Password, 173}}},
    {7, 7, {{P_ "ListSpecific.profileList = %s\n", Shown::Text, 100}}},
    {8, 9, {{P_ "DNSSpecific.DNSMode = %d\n", Shown::Word, 360},
         {P_ "DNSSpecific.requestString = %s\n", Shown::Text, 100},
         {P_ "DNSSpecific.responseString = %s\n", Shown::Text, 229}}},
    {10, 10, {{P_ "RADIUSSpecific.RADIUSMode = %d\n", Shown::Word, 588},
          {P_ "RADIUSSpecific.requestString = %s\n", Shown::Text, 100},
          {P_ "RADIUSSpecific.responseString = %s\n", Shown::Text, 229},
          {P_ "RADIUSSpecific.username = %s\n", Shown::Text, 358},
          {P_ "RADIUSSpecific.password = %s\n", Shown::Password, 423}}},
    {11, 12, {{P_ "RawSpecific.RAWMode = %d\n", Shown::Word, 360},
          {P_ "RawSpecific.requestString = %s\n", Shown::Text, 100},
          {P_ "RawSpecific.responseString = %s\n", Shown::Text, 229}}},
    {15, 15, {{P_ "POP3Specific.POP3Mode = %d\n", Shown::Word, 100},
          {P_ "POP3Specific.POP3TerminationMode= %d\n", Shown::Word, 104},
          {P_ "POP3Specific.username = %s\n", Shown::Text, 108},
          {P_ "POP3Specific.password = %s\n", Shown::Password, 173}}},
    {16, 16, {{P_ "SMTPSpecific.SMTPMode = %d\n", Shown::Word, 100},
          {P_ "SMTPSpecific.SMTPTerminationMode= %d\n", Shown::Word, 104},
          {P_ "SMTPSpecific.domainName = %s\n", Shown::Text, 108},
          {P_ "SMTPSpecific.fromName = %s\n", Shown::Text, 141},
          {P_ "SMTPSpecific.toName= %s\n", Shown::Text, 174},
          {P_ "SMTPSpecific.msgSubject = %s\n", Shown::Text, 207},
          {P_ "SMTPSpecific.msgBody = %s\n", Shown::Text, 240}}},
    {17, 17, {{P_ "IMAP4Specific.IMAP4Mode = %d\n", Shown::Word, 100},
          {P_ "IMAP4Specific.IMAP4TerminationMode = %d\n", Shown::Word, 104},
          {P_ "IMAP4Specific.username = %s\n", Shown::Text, 108},
          {P_ "IMAP4Specific.password = %s\n", Shown::Password, 173},
          {P_ "IMAPSpecific.mbox = %s\n", Shown::Text, 238}}},
    {18, 18, {{P_ "EchoSpecific.PASSTHRPMode = %d\n", Shown::Word, 100},
          {P_ "EchoSpecific.echoStringSize = %lu\n", Shown::Word, 108}}},
    {19, 19, {{P_ "EchoSpecific.PASSTHRPMode = %d\n", Shown::Word, 104},
          {P_ "EchoSpecific.echoStringSize = %lu\n", Shown::Word, 108}}},
    {20, 20, {{P_ "LDAP3Specific.LDAP3Mode = %d\n", Shown::Word, 100},
          {P_ "LDAP3Specific.LDAP3TerminationMode = %d\n", Shown::Word, 104},
          {P_ "LDAP3Specific.dname = %s\n", Shown::Text, 181},
          {P_ "LDAP3Specific.password = %s\n", Shown::Password, 116},
          {P_ "LDAP3Specific.sdn = %s\n", Shown::Text, 309},
          {P_ "LDAP3Specific.sfn = %s\n", Shown::Text, 437},
          {P_ "LDAP3Specific.LDAP3SearchScope = %d\n", Shown::Word, 108},
          {P_ "LDAP3Specific.querySizeLimit = %d\n", Shown::Word, 476},
          {P_ "LDAP3Specific.queryMinEntryCount = %d\n", Shown::Word, 472}}},
};

void printTypeLines(const R& r) {
  for (const TypeLines& t : kTypeLines) {
    if (r.type() < t.first || r.type() > t.last) continue;
    for (const Line& l : t.lines) {
      switch (l.shown) {
        case Shown::Word: shc_printf(l.format, r.word(l.offset)); break;
        case Shown::Text: shc_printf(l.format, r.text(l.offset)); break;
        case Shown::Password: shc_printf(l.format, "********"); break;
      }
    }
    return;
  }
  shc_printf("\t ...Unexpected type... %d\n", r.type());
}
#undef P_

void printProfile(const R& r) {
  shc_printf("\n   Dumping entry 0x%x\n", addr(&r));
  shc_printf("\t shcRawProfileEntry->next = 0x%x\n", r.word(0));
  shc_printf("\t shcRawProfileEntry->prev = 0x%x\n", r.word(4));
  shc_printf("\t shcRawProfileEntry->profileName = %s\n", r.name());
  shc_printf("\t shcRawProfileEntry->type = %d\n", r.type());
  shc_printf("\t shcRawProfileEntry->interval = %d\n", r.word(R::kInterval));
  shc_printf("\t shcRawProfileEntry->retries = %d\n", r.word(R::kRetries));
  shc_printf("\t shcRawProfileEntry->failureThreshold = %d\n", r.word(R::kFailureThreshold));
  shc_printf("\t shcRawProfileEntry->timeout = %d\n", r.word(R::kTimeout));
  shc_printf("\t shcRawProfileEntry->count = %d\n", r.word(R::kCount));
  shc_printf("\t shcRawProfileEntry->passThruCfg.passThruMode = %d\n", r.word(R::kPassThruMode));
  shc_printf("\t shcRawProfileEntry->passThruCfg.dstAddress = %08x\n", r.word(R::kDstAddress));
  shc_printf("\t shcRawProfileEntry->passThruCfg.dstPort = %04x\n", r.word(R::kDstPort) & 0xFFFF);
  shc_printf("\n\n");
  printTypeLines(r);
  shc_printf("\n");
}

}  // namespace

void DumpRealServiceGroup(const ShcRealServiceGroup* group) {
  if (!group || !group->bytes) return;
  uint32_t n = group->count();
  shc_printf("\n\t Dumping %d realService(s)\n", n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* s = group->bytes + shcgrp::kHeader + i * shcgrp::kService;
    shc_printf("\t Real Service %d, server %s, realm %d, state %d, port %d, weight %d\n",
               ose::wire::get32(s, shcgrp::rs::kId), ipAddrToChar(ose::wire::get32(s, shcgrp::rs::kAddress)),
               s[shcgrp::rs::kRealm], s[shcgrp::rs::kState], ose::wire::get16(s, shcgrp::rs::kPort),
               ose::wire::get32(s, shcgrp::rs::kWeight));
  }
}

uint32_t ShcRealmMaster::PrintDebugInfo() const {
  shc_printf("\n===================================");
  shc_printf("\n>> Realm Master Debug Info       <<");
  shc_printf("\n===================================\n\n");
  if (!groups_ || !profiles_) {
    shc_printf("Realm Master NOT initialized!!!\n");
    return 0;
  }
  ShcRawGroupEntry* head = *groups_->head();
  ShcRawGroupEntry* tail = groups_->tail();
  shc_printf("\n");
  shc_printf("serviceGroupConfig->serviceGroupListHead = 0x%x\n", addr(head));
  shc_printf("serviceGroupConfig->serviceGroupListTail = 0x%x\n", addr(tail));
  unsigned long groups = 0, services = 0, profiles = 0;
  for (const ShcRawGroupEntry* e = head; e; e = e->next) {
    const ShcRealServiceGroup& g = e->shcRealServiceGroup;
    ++groups;
    services += g.count();
    shc_printf("\n   Dumping entry 0x%x\n", addr(e));
    shc_printf("\t shcRawGroupEntry->next = 0x%x\n", addr(e->next));
    shc_printf("\t shcRawGroupEntry->prev = 0x%x\n", addr(e->prev));
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup Entry = 0x%x\n", addr(g.bytes));
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup.numEntries = %d\n", g.count());
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup.serviceGroup = %d\n", g.group());
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup.serviceGroupName = %s\n", g.name());
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup.profileName = %s\n", g.profile());
    if (g.count()) DumpRealServiceGroup(&g);
    shc_printf("\t Printing shcRealServiceGroup chain...\n");
    int block = 1;
    for (const ShcRealServiceGroup* a = e->additions; a; a = a->older, ++block) {
      shc_printf("\t shcRealServiceGroup  entry %d = 0x%x\n", block, addr(a->bytes));
      DumpRealServiceGroup(a);
    }
  }
  const auto& records = profiles_->records();
  shc_printf("\n");
  shc_printf("serverHealthCheckConfig->serverHealthCheckListHead = 0x%x\n",
             records.empty() ? 0 : addr(&records.front()));
  shc_printf("serverHealthCheckConfig->serverHealthCheckListTail = 0x%x\n\n",
             records.empty() ? 0 : addr(&records.back()));
  for (const R& r : records) {
    ++profiles;
    printProfile(r);
  }
  shc_printf("\n");
  shc_printf(" Totals: SG %lu, RS: %lu, Profile: %lu\n", groups, services, profiles);
  shc_printf("\n");
  return 1;
}
