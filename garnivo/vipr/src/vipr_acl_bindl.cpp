// Downloads of a list's bindings to the policy service, and their completions.
#include "vipr/vipr_acllist.h"

namespace vipr::acl {}  // namespace vipr::acl
