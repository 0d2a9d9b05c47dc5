// Fuzz target: outside input on the simulated hardware's frame path. The
// first byte chooses: a netlink datagram about a TAP's link, a --tap option,
// a frame arriving at a port from its wire, or a packet a layer sends to the
// agent (its signal is the input, number first) that crosses a cable.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/frame_io.h"
#include "peers/hal_agent.h"

namespace {

const ose::SIGSELECT kAny[] = {0};

struct Board {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::HalAgent hal{k, peers::boards::talvern()};
  Board() {
    // What handed-up packets reach: processes that drop them.
    for (const char* name : {"ip.0", "vlan.0"})
      k.spawn(name, [] {
        for (;;) {
          ose::SIGNAL* s = ose::receive(kAny);
          ose::free_buf(&s);
        }
      });
    for (uint32_t port : {5u, 6u}) {
      peers::HalPort& p = hal.state().ports[port - 1];
      p.ifIndex = 0x80000000u | port << 16;
      p.enabled = true;
      hal.state().portOfIf[p.ifIndex] = port;
    }
    peers::HalAgent::cable(hal, 5, hal, 6);
    k.run();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board* b = new Board;
  if (size < 1) return 0;
  const uint8_t* in = data + 1;
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: peers::netlink_link_state(in, n, static_cast<int>(n % 8)); break;
    case 1: {
      std::string error;
      peers::parse_tap_spec(std::string(reinterpret_cast<const char*>(in), n), &error);
      break;
    }
    case 2: b->hal.receive(5, in, n); break;
    default:
      if (n >= 4 && n <= 4096) {
        ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(n), peers::halw::kPacket);
        std::memcpy(ose::bytes(s) + 4, in + 4, n - 4);
        ose::send(&s, b->hal.pid());
        b->k.run();
      }
      break;
  }
  return 0;
}
