// The realm master's shell commands, bound to its process: "shc-pRm.<n>"
// prints its processes, "shc-oasp.<n>" the service groups the load balancer
// filed, and "shc.<n>" is the settings block's command.
#include <cstdio>

#include "ose/wire.h"
#include "shc/shc_shell.h"
#include "shc/shc_util.h"
#include "shcrm/realm_master.h"

namespace {

// Finds the master through the subscriber of the process the command runs in, so one handler
// serves each virtual switch. Gives nullptr if none is entered.
ShcRealmMaster* callerRealmMaster() { return shcRealmMasterOf(shcSubscriber()); }

// Returns 1 only when there is no master. The result of PrintDebugInfo is not passed on, so a
// master that is not initialized also gives 0.
int printRealmMaster(int, char**) {
  ShcRealmMaster* rm = callerRealmMaster();
  if (!rm) {
    shc_printf("no realm master\n");
    return 1;
  }
  rm->PrintDebugInfo();
  return 0;
}

// Prints the highest byte first: 0x01020304 shows its bytes as 1, 2, 3 and 4.
void printAddress(uint32_t a) { shc_printf("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF); }

void printServices(const ShcRealServiceGroup& g) {
  // A service is printed only if it lies wholly within the block. With a count of 3 but room for
  // 2, the loop stops after the second instead of reading past the end.
  for (uint32_t i = 0; i < g.count() && shcgrp::kHeader + (i + 1) * shcgrp::kService <= g.size; ++i) {
    const uint8_t* s = g.bytes + shcgrp::kHeader + i * shcgrp::kService;
    shc_printf("    rs %u ", ose::wire::get32(s, shcgrp::rs::kId));
    printAddress(ose::wire::get32(s, shcgrp::rs::kAddress));
    shc_printf(":%u vRouter %u weight %u %s '%s'\n", ose::wire::get16(s, shcgrp::rs::kPort),
               ose::wire::get8(s, shcgrp::rs::kRealm), ose::wire::get32(s, shcgrp::rs::kWeight),
               ose::wire::get32(s, shcgrp::rs::kRole) == 1 ? "primary" : "backup",
               reinterpret_cast<const char*>(s + shcgrp::rs::kName));
  }
}

int printGroups(int, char**) {
  ShcRealmMaster* rm = callerRealmMaster();
  if (!rm || !rm->groups()) {
    shc_printf("no realm master\n");
    return 1;
  }
  ShcRawGroupEntry** head = rm->groups()->head();
  if (!*head) shc_printf("no service groups\n");
  for (const ShcRawGroupEntry* e = *head; e; e = e->next) {
    const ShcRealServiceGroup& g = e->shcRealServiceGroup;
    shc_printf("sg %u '%s' profile '%s' vRouter %u: %u real services (%s)\n", g.group(), g.name(), g.profile(),
               g.vrouter(), g.count(), shc_CfgOperationToName(e->operation));
    printServices(g);
    // Additions are listed under their group as separate blocks; the count in the group's line is
    // that of its own block.
    for (const ShcRealServiceGroup* a = e->additions; a; a = a->older) {
      shc_printf("  added: %u real services\n", a->count());
      printServices(*a);
    }
  }
  return 0;
}

}  // namespace

// The argument is unused: the commands look their master up at each call, so no pointer is kept
// that could outlive it.
void shc_initRMInfoShellCmd(ShcRealmMaster*) {
  shc_shell_cmd_subscriber("shc-pRm", "%s: the realm master's processes of vSwitch %lu", printRealmMaster);
  shc_shell_cmd_subscriber("shc-oasp", "%s: the service groups of vSwitch %lu as the load balancer filed them",
                           printGroups);
  shc_initShcDevShellCmd();
}
