// The hardware's mirror copies as the ports' configuration blocks set them,
// whatever those blocks say.
#include <gtest/gtest.h>

#include <vector>

#include "ose/wire.h"
#include "peers/hal_agent.h"

using namespace peers;

namespace {

// Ports 1 and 2 registered, each set as the other's mirror source for what
// it sends; whether each is marked as observer, and whether port 2 is
// enabled, is the case's. A copy counts as what the observer sends.
TEST(HalMirror, OnlyMarkedObserversTakeCopiesAndTheirOwnFramesAreNotMirrored) {
  struct Case {
    const char* what;
    bool observer1, observer2;
    size_t onWire1, onWire2;  // after port 1 sends one frame
    bool enabled2 = true;
  } cases[] = {
      {"observer 2 only", false, true, 1, 1},  // the frame, then its copy on 2
      {"both marked", true, true, 1, 0},      // 1 is an observer: its frame is not mirrored
      {"neither marked", false, false, 1, 0},
      {"observer 2 disabled", false, true, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
    HalAgent hal(k, boards::talvern());
    HalState& hw = hal.state();
    for (uint32_t p : {1u, 2u}) {
      HalPort& port = hw.ports[p - 1];
      port.ifIndex = 0x82000000 | p << 16;
      port.enabled = true;
      hw.portOfIf[port.ifIndex] = p;
      port.config[42] = 1;  // egress of this port mirrored
      ose::wire::put32(port.config.data(), 44, 0x82000000 | (3 - p) << 16);
    }
    hw.ports[0].config[41] = c.observer1;
    hw.ports[1].config[41] = c.observer2;
    hw.ports[1].enabled = c.enabled2;
    size_t wire1 = 0, wire2 = 0;
    hal.set_wire(1, [&](const uint8_t*, size_t) { ++wire1; });
    hal.set_wire(2, [&](const uint8_t*, size_t) { ++wire2; });
    std::vector<uint8_t> frame(60, 0x11);
    EXPECT_TRUE(hal.send_frame(1, frame.data(), frame.size()));
    EXPECT_EQ(wire1, c.onWire1);
    EXPECT_EQ(wire2, c.onWire2);
    EXPECT_EQ(hw.ports[1].framesOut, c.onWire2);
    EXPECT_EQ(hw.ports[1].txStats[halw::kTx64], c.onWire2);
  }
}

}  // namespace
