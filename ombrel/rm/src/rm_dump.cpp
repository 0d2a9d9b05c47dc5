// The realm master's debug dump ("shc-pRm.<n>"): its service groups with
// their real services and addition chains, and its profiles.
#include "shcrm/realm_master.h"

#include "ombrel/schema/shc_tables.h"
#include "shc/shc_shell.h"

uint32_t ShcRealmMaster::PrintDebugInfo() const {
  shc_printf("\n===================================");
  shc_printf("\n>> Realm Master Debug Info       <<");
  shc_printf("\n===================================\n\n");
  if (!groups_ || !profiles_) {
    shc_printf("Realm Master NOT initialized!!!\n");
    return 0;
  }
  return 1;
}
