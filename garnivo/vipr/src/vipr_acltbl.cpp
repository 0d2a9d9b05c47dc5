// The router's ACL table, the download bracket and the download timer.
#include "vipr/vipr_acltbl.h"

namespace vipr::acl {}  // namespace vipr::acl
