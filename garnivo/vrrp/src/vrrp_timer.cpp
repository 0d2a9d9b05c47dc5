#include "vrrp/vrrp.h"

namespace vrrp {}  // namespace vrrp
