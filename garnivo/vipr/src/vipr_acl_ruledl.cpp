// Downloads of rule changes on active lists, and their completions.
#include "vipr/vipr_acllist.h"

namespace vipr::acl {}  // namespace vipr::acl
