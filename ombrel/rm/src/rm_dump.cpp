// The realm master's debug dump ("shc-pRm.<n>"): its service groups with
// their real services and addition chains, and its profiles. Passwords show
// as a fixed row of asterisks, never their text.
#include <cstdint>

#include "ombrel/schema/shc_tables.h"
#include "ose/wire.h"
#include "shc/shc_profile_lines.h"
#include "shc/shc_shell.h"
#include "shcrm/realm_master.h"
#include "utils/oshelp.h"

namespace {

using R = HealthCheckConfigRecord;

// Keeps the low 32 bits for printing with %x: 0x7F0012345678 shows as 0x12345678, and null as 0.
// On a 64-bit host the result can't be turned back into a pointer.
uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The prefix matches the labels printProfile writes out in full, so the type's own lines look like
// the common ones.
constexpr const char* kRaw = "\t shcRawProfileEntry->";
// Each row gives the first and last profile type it serves, the prefix, and the lines with their
// format, kind and byte offset in the record. Types 8 and 9 share a row, as do 11 and 12, while 18
// and 19 need one each because their mode lies at 100 and at 104. The types reuse the same bytes:
// offset 100 is a request string for type 5 and a mode for type 6, so a wrong type range prints
// nonsense. Mark a new secret field as Password, since Text is meant for readable strings.
const ShcTypeLines kTypeLines[] = {
    {5, 5, kRaw, {{"HTTPSpecific.HTTPMode = %d\n", ShcShown::Word, 360},
         {"HTTPSpecific.requestString = %s\n", ShcShown::Text, 100},
         {"HTTPSpecific.responseString = %s\n", ShcShown::Text, 229}}},
    {6, 6, kRaw, {{"FTPSpecific.FTPMode = %d\n", ShcShown::Word, 100},
         {"FTPSpecific.FTPTerminationMode= %d\n", ShcShown::Word, 104},
         {"FTPSpecific.username = %s\n", ShcShown::Text, 108},
         {"FTPSpecific.password = %s\n", ShcShown::Password, 173}}},
    {7, 7, kRaw, {{"ListSpecific.profileList = %s\n", ShcShown::Text, 100}}},
    {8, 9, kRaw, {{"DNSSpecific.DNSMode = %d\n", ShcShown::Word, 360},
         {"DNSSpecific.requestString = %s\n", ShcShown::Text, 100},
         {"DNSSpecific.responseString = %s\n", ShcShown::Text, 229}}},
    {10, 10, kRaw, {{"RADIUSSpecific.RADIUSMode = %d\n", ShcShown::Word, 588},
          {"RADIUSSpecific.requestString = %s\n", ShcShown::Text, 100},
          {"RADIUSSpecific.responseString = %s\n", ShcShown::Text, 229},
          {"RADIUSSpecific.username = %s\n", ShcShown::Text, 358},
          {"RADIUSSpecific.password = %s\n", ShcShown::Password, 423}}},
    {11, 12, kRaw, {{"RawSpecific.RAWMode = %d\n", ShcShown::Word, 360},
          {"RawSpecific.requestString = %s\n", ShcShown::Text, 100},
          {"RawSpecific.responseString = %s\n", ShcShown::Text, 229}}},
    {15, 15, kRaw, {{"POP3Specific.POP3Mode = %d\n", ShcShown::Word, 100},
          {"POP3Specific.POP3TerminationMode= %d\n", ShcShown::Word, 104},
          {"POP3Specific.username = %s\n", ShcShown::Text, 108},
          {"POP3Specific.password = %s\n", ShcShown::Password, 173}}},
    {16, 16, kRaw, {{"SMTPSpecific.SMTPMode = %d\n", ShcShown::Word, 100},
          {"SMTPSpecific.SMTPTerminationMode= %d\n", ShcShown::Word, 104},
          {"SMTPSpecific.domainName = %s\n", ShcShown::Text, 108},
          {"SMTPSpecific.fromName = %s\n", ShcShown::Text, 141},
          {"SMTPSpecific.toName= %s\n", ShcShown::Text, 174},
          {"SMTPSpecific.msgSubject = %s\n", ShcShown::Text, 207},
          {"SMTPSpecific.msgBody = %s\n", ShcShown::Text, 240}}},
    {17, 17, kRaw, {{"IMAP4Specific.IMAP4Mode = %d\n", ShcShown::Word, 100},
          {"IMAP4Specific.IMAP4TerminationMode = %d\n", ShcShown::Word, 104},
          {"IMAP4Specific.username = %s\n", ShcShown::Text, 108},
          {"IMAP4Specific.password = %s\n", ShcShown::Password, 173},
          {"IMAPSpecific.mbox = %s\n", ShcShown::Text, 238}}},
    {18, 18, kRaw, {{"EchoSpecific.PASSTHRPMode = %d\n", ShcShown::Word, 100},
          {"EchoSpecific.echoStringSize = %lu\n", ShcShown::Word, 108}}},
    {19, 19, kRaw, {{"EchoSpecific.PASSTHRPMode = %d\n", ShcShown::Word, 104},
          {"EchoSpecific.echoStringSize = %lu\n", ShcShown::Word, 108}}},
    {20, 20, kRaw, {{"LDAP3Specific.LDAP3Mode = %d\n", ShcShown::Word, 100},
          {"LDAP3Specific.LDAP3TerminationMode = %d\n", ShcShown::Word, 104},
          {"LDAP3Specific.dname = %s\n", ShcShown::Text, 181},
          {"LDAP3Specific.password = %s\n", ShcShown::Password, 116},
          {"LDAP3Specific.sdn = %s\n", ShcShown::Text, 309},
          {"LDAP3Specific.sfn = %s\n", ShcShown::Text, 437},
          {"LDAP3Specific.LDAP3SearchScope = %d\n", ShcShown::Word, 108},
          {"LDAP3Specific.querySizeLimit = %d\n", ShcShown::Word, 476},
          {"LDAP3Specific.queryMinEntryCount = %d\n", ShcShown::Word, 472}}},
};


// Prints the fields all profile types share, then leaves the rest to the table above, chosen by
// the record's type. Values are read from the raw record by byte offset, so the labels are only as
// right as the offsets.
void printProfile(const R& r) {
  shc_printf("\n   Dumping entry 0x%x\n", addr(&r));
  // The links are the record's own first two words, printed as stored; they are not worked out
  // from the list that holds the record.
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
  // Only the low 16 bits are the port to show: a stored word of 0x00011F90 prints as 1f90.
  shc_printf("\t shcRawProfileEntry->passThruCfg.dstPort = %04x\n", r.word(R::kDstPort) & 0xFFFF);
  shc_printf("\n\n");
  shc_printTypeLines(r, kTypeLines);
  shc_printf("\n");
}

}  // namespace

// Prints one block of services, either a group's own or one from its addition chain. A null group
// or one without bytes prints nothing, not even the heading.
void DumpRealServiceGroup(const ShcRealServiceGroup* group) {
  if (!group || !group->bytes) return;
  uint32_t n = group->count();
  shc_printf("\n\t Dumping %d realService(s)\n", n);
  for (uint32_t i = 0; i < n; ++i) {
    // Services are packed one after another behind the header, so number 2 starts at kHeader + 2 *
    // kService. The fields are fetched by offset from there, not through a struct.
    const uint8_t* s = group->bytes + shcgrp::kHeader + i * shcgrp::kService;
    shc_printf("\t Real Service %d, server %s, realm %d, state %d, port %d, weight %d\n",
               ose::wire::get32(s, shcgrp::rs::kId), ipAddrToChar(ose::wire::get32(s, shcgrp::rs::kAddress)),
               s[shcgrp::rs::kRealm], s[shcgrp::rs::kState], ose::wire::get16(s, shcgrp::rs::kPort),
               ose::wire::get32(s, shcgrp::rs::kWeight));
  }
}

// Returns 0 if the group list or the profile table is missing and 1 after a full dump. It changes
// nothing, but it walks the live lists by pointer, so they must not change while it runs.
uint32_t ShcRealmMaster::PrintDebugInfo() const {
  shc_printf("\n===================================");
  shc_printf("\n>> Realm Master Debug Info       <<");
  shc_printf("\n===================================\n\n");
  if (!groups_ || !profiles_) {
    shc_printf("Realm Master NOT initialized!!!\n");
    return 0;
  }
  // head() gives the address of the head pointer, hence the extra dereference. An empty list gives
  // null, which prints as 0 and skips the loop below.
  ShcRawGroupEntry* head = *groups_->head();
  ShcRawGroupEntry* tail = groups_->tail();
  shc_printf("\n");
  shc_printf("serviceGroupConfig->serviceGroupListHead = 0x%x\n", addr(head));
  shc_printf("serviceGroupConfig->serviceGroupListTail = 0x%x\n", addr(tail));
  // These are unsigned long to match the %lu of the totals line; change both together.
  unsigned long groups = 0, services = 0, profiles = 0;
  for (const ShcRawGroupEntry* e = head; e; e = e->next) {
    const ShcRealServiceGroup& g = e->shcRealServiceGroup;
    ++groups;
    // Adds the count of the group's own block. Blocks of the addition chain are printed but not
    // added: a group with 3 services and a chained block of 2 raises the total by 3.
    services += g.count();
    shc_printf("\n   Dumping entry 0x%x\n", addr(e));
    shc_printf("\t shcRawGroupEntry->next = 0x%x\n", addr(e->next));
    shc_printf("\t shcRawGroupEntry->prev = 0x%x\n", addr(e->prev));
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup Entry = 0x%x\n", addr(g.bytes));
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup.numEntries = %d\n", g.count());
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup.serviceGroup = %d\n", g.group());
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup.serviceGroupName = %s\n", g.name());
    shc_printf("\t shcRawGroupEntry->shcRealServiceGroup.profileName = %s\n", g.profile());
    // An empty group gets no services heading at all. Chained blocks are dumped without this test,
    // so an empty one there shows a heading with 0.
    if (g.count()) DumpRealServiceGroup(&g);
    shc_printf("\t Printing shcRealServiceGroup chain...\n");
    int block = 1;
    // Follows the older links, so entry 1 is the block that additions points at and higher numbers
    // are older ones. The numbering starts again for each group.
    for (const ShcRealServiceGroup* a = e->additions; a; a = a->older, ++block) {
      shc_printf("\t shcRealServiceGroup  entry %d = 0x%x\n", block, addr(a->bytes));
      DumpRealServiceGroup(a);
    }
  }
  const auto& records = profiles_->records();
  shc_printf("\n");
  // The empty test is needed because front() and back() of an empty container are undefined. An
  // empty table shows 0 for both ends.
  shc_printf("serverHealthCheckConfig->serverHealthCheckListHead = 0x%x\n",
             records.empty() ? 0 : addr(&records.front()));
  shc_printf("serverHealthCheckConfig->serverHealthCheckListTail = 0x%x\n\n",
             records.empty() ? 0 : addr(&records.back()));
  // Walks the container itself and not the next words stored in the records, so a bad link shows
  // in the output but can't lead the dump astray.
  for (const R& r : records) {
    ++profiles;
    printProfile(r);
  }
  shc_printf("\n");
  shc_printf(" Totals: SG %lu, RS: %lu, Profile: %lu\n", groups, services, profiles);
  shc_printf("\n");
  return 1;
}
