// Event records of the management agent (facility 0x29).
#include "embmgt/embmgt_events.h"

namespace {
constexpr EventArg outofheap_args[] = {evt::value(80, 4), evt::value(84, 4)};
}  // namespace

const EventRecord embmgtevt_outofheap_in_receive = {
    0x290011, 88, 0, 3, "Failed allocating %u bytes from heap in smf_receive for sigNo %x", 2, outofheap_args};
