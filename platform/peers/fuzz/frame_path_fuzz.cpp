// Fuzz target: outside input on the simulated hardware's frame path. The
// first byte chooses: a netlink datagram about a TAP's link, a --tap option,
// a frame arriving at a port from its wire (the bits above choose the port: a
// plain one, or members of VLANs and of a group; IPv4 to the router MAC is
// routed from forwarding and ARP entries and meets the policy tables of the
// VLANs it comes in by and leaves by), or a packet a layer sends to the
// agent (its signal is the input, number first) that crosses a cable or
// leaves by a VLAN.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
    peers::HalState& hw = hal.state();
    for (uint32_t port : {5u, 6u, 7u, 8u, 9u}) {
      peers::HalPort& p = hw.ports[port - 1];
      p.ifIndex = if_of(port);
      p.enabled = true;
      p.link = 1;
      ose::wire::put32(p.config.data(), 36, 10);  // default VLAN
      p.config[16] = 0x02, p.config[21] = 1;     // router MAC 02:00:00:00:00:01
      p.config[peers::halw::kJumboAt] = port >= 8;  // jumbo frames on the group's second member and on 9
      hw.portOfIf[p.ifIndex] = port;
    }
    peers::HalAgent::cable(hal, 5, hal, 6);
    // Port 5 is in no VLAN; 6 untagged in VLAN 10 and tagged in 20; the group
    // of 7 and 8 untagged in 10; 9 tagged in 10.
    constexpr uint32_t kLag = 0x60010000;
    hw.lag_add(kLag).enabled = true;
    hw.lag_member_add(kLag, if_of(7), {3, true});
    hw.lag_member_add(kLag, if_of(8), {1, false});
    for (uint32_t id : {10u, 20u}) {
      uint32_t vlan = 0x50000000u | id << 16;
      hw.vlan_add(vlan, id).option1 = 1;
      hw.ipIfs[{0, vlan}] = peers::HalIpIf{0x40000001 + id, 1, 1500, 0};
      uint32_t n = 0;
      for (uint32_t lower : id == 10 ? std::vector<uint32_t>{if_of(6), kLag, if_of(9)} : std::vector<uint32_t>{if_of(6)}) {
        peers::HalVlanMember* m = hw.member_add(vlan, lower);
        m->memberIfIndex = vlan | 0x1000 | ++n;
        m->flag = id == 10 && lower != if_of(9);
        m->learning = m->forwarding = 1;
      }
    }
    hw.unicast[peers::HalMac{{0x02, 0, 0, 0, 0, 9}, 10}] = peers::HalMacEntry{0x8009, 0x8009, false};
    // Routing: 10.0.0.0/8 on VLAN 20 with an ARP entry for 10.0.0.9, 10.1.0.0/16
    // behind a gateway without one, 10.0.0.1 to the control processor.
    auto route = [&hw](uint32_t dst, uint32_t len, uint32_t hop, uint32_t out) {
      std::array<uint8_t, 20> e{};
      ose::wire::put32(e.data(), 0, dst);
      ose::wire::put32(e.data(), 4, len);
      ose::wire::put32(e.data(), 8, hop);
      ose::wire::put32(e.data(), 12, out);
      hw.routes[{0, dst, len}] = e;
    };
    route(0x0A000000, 8, 0, 0x50140000);
    route(0x0A010000, 16, 0x0A000008, 0x50140000);
    route(0x0A000001, 32, 0, 0);
    std::array<uint8_t, 16> arp{};
    ose::wire::put32(arp.data(), 0, 0x0A000009);
    ose::wire::put32(arp.data(), 4, 0x50140000);
    arp[8] = 0x02, arp[13] = 9;
    hw.arps[{0, uint64_t{0x0A000009} << 32 | 0x50140000}] = arp;
    // Policy tables whose rules read every field a packet may lack: VLAN 10
    // inbound (by its IP interface's index) and VLAN 20 outbound (by the VLAN's).
    auto rule = [&hw](uint32_t at, uint32_t ifIndex, uint32_t kind, std::array<uint8_t, 8> match, uint32_t action,
                      uint32_t arg) {
      peers::HalRule r;
      ose::wire::put32(r.rule.data(), 4, 0xFFFFFFFF);
      ose::wire::put32(r.rule.data(), 12, 0xFFFFFFFF);
      ose::wire::put32(r.rule.data(), at, ifIndex);
      ose::wire::put32(r.rule.data(), 32, action);
      ose::wire::put32(r.rule.data(), 36, arg);
      ose::wire::put32(r.rule.data(), 48, kind);
      std::copy(match.begin(), match.end(), r.rule.begin() + 52);
      r.rule[60] = kind == 3;
      r.seq = ++hw.lastRuleSeq;
      hw.rules.add(static_cast<uint32_t>(hw.rules.size()) + 1, r);
    };
    rule(16, 0x4000000B, 3, {0, 0, 0xFF, 0xFF, 0, 80, 0, 80}, 0, 0x01000000);
    rule(16, 0x4000000B, 2, {0, 53, 0, 53, 0, 0, 0xFF, 0xFF}, 2, 0x0A000009);
    rule(16, 0x4000000B, 1, {1, 1, 0xFF, 8, 0x0F, 0, 0, 0}, 0, 0x01000000);
    rule(20, 0x50140000, 1, {0, 255, 0xF0, 0x40, 0, 0, 0, 0}, 0, 0x01000000);
    k.run();
  }
  static uint32_t if_of(uint32_t port) { return 0x80000000u | port << 16; }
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
    case 2: b->hal.receive(5 + (data[0] >> 2) % 5, in, n); break;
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
