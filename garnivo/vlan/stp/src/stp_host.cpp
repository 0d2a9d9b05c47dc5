// Event severities and the log-level gate of the spanning-tree events.
#include "stp/host.h"

namespace stp {

unsigned severity(Evt e) {
  switch (e) {
    case Evt::NoResource: case Evt::IfNoResource: case Evt::TimerNoResource: case Evt::IfTimerNoResource:
    case Evt::CbpduNoSend: case Evt::TbpduNoSend: case Evt::NewBridgeId: case Evt::LagLoopback:
    case Evt::LagBadConfig: case Evt::InvalidPathCost:
      return 4;
    case Evt::Root: case Evt::RootInconsistent: case Evt::RootConsistent: case Evt::BpduGuard:
      return 5;
    case Evt::AddrFlush:
      return 6;
    default:
      return 7;
  }
}

unsigned levelNeeded(Evt e) {
  switch (e) {
    case Evt::Root: case Evt::RootInconsistent: case Evt::RootConsistent: case Evt::BpduGuard:
      return 6;
    case Evt::LagLoopback: case Evt::LagBadConfig: case Evt::InvalidPathCost:
      return 0;
    default:
      return severity(e);
  }
}

void raise(Owner& o, Evt e, std::initializer_list<Arg> args) {
  if (o.stpLogLevel() >= levelNeeded(e)) o.stpEvent(e, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace stp
