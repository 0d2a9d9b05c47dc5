// The static debug shell commands of the module.
#include "loadmod/hooks.h"

namespace hooks {

void add_static_commands() {}

}  // namespace hooks
