#include "netstack/stack.h"

namespace netstack {

Stack::~Stack() {}

bool Stack::init() { return false; }

}  // namespace netstack
