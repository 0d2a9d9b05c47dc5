// The realm master's shell commands.
#include "shcrm/realm_master.h"

void shc_initRMInfoShellCmd(ShcRealmMaster*) {}
