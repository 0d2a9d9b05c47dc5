// Event severities and the log-level gate of the spanning-tree events.
#include "stp/host.h"

#include <array>

namespace stp {

constexpr unsigned severityOf(Evt e) {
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

unsigned severity(Evt e) { return severityOf(e); }

namespace {
// The log level an event needs, which is not always its severity: Root has severity 5 but needs
// level 6, while LagLoopback has severity 4 and passes at any level.
constexpr unsigned needed(Evt e) {
  switch (e) {
    case Evt::Root: case Evt::RootInconsistent: case Evt::RootConsistent: case Evt::BpduGuard:
      return 6;
    case Evt::LagLoopback: case Evt::LagBadConfig: case Evt::InvalidPathCost:
      return 0;
    default:
      return severity(e);
  }
}
constexpr std::array<uint8_t, 256> neededTable() {
  std::array<uint8_t, 256> t{};
  // One entry for each value of a byte, so the look-up by uint8_t cannot leave the table; values
  // without a name get the default of 7.
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(needed(static_cast<Evt>(i)));
  return t;
}
}  // namespace

// Asked before every event: a look-up, not a switch.
const std::array<uint8_t, 256> kLevelNeeded = neededTable();

unsigned levelNeeded(Evt e) { return kLevelNeeded[static_cast<uint8_t>(e)]; }

// The span points into the caller's argument list, which ends with the call, so a receiver that
// keeps arguments has to copy them.
void raise(Owner& o, Evt e, std::initializer_list<Arg> args) {
  if (o.stpLogLevel() >= levelNeeded(e)) o.stpEvent(e, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace stp
