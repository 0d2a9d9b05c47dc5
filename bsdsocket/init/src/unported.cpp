// What the stack might refer to and this system never needs: each call is
// only counted, per stack.
#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"

namespace bsd {

void unsupportedFunc() {
  if (Port* port = blockPort()) ++port->gUnsupportedFuncCalls;
}

}  // namespace bsd
