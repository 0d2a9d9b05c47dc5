// The list: its rules, shadowing, bindings and status.
#include "vipr/vipr_acllist.h"

namespace vipr::acl {}  // namespace vipr::acl
