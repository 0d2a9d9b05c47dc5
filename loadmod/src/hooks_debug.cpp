// The static debug shell commands of the module.
#include "loadmod/hooks.h"
#include "utils/shellcmd.h"

namespace hooks {

void add_static_commands() { zorl_add_static_commands(); }

}  // namespace hooks
