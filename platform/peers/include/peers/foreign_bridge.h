// A foreign 802.1D bridge on the wire of one port of the simulated hardware,
// scripted by a test: it sends configuration and topology change
// notification BPDUs with the identifiers, cost, port and times the test
// chooses, untagged or with a VLAN tag, once or every hello time, and keeps
// what the board sends on that port, decoded. It takes the port's wire (a
// cable on the port is cut) and must not outlive the hardware.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ose/kernel.h"
#include "peers/hal_agent.h"

namespace peers {

// A BPDU as the foreign bridge sends or hears it; times in 1/256 s as on the wire.
struct ForeignBpdu {
  bool tcn = false;
  uint8_t flags = 0;  // 0x01 topology change, 0x80 acknowledgement
  uint64_t root = 0;  // priority in the top 16 bits, then the MAC
  uint32_t cost = 0;
  uint64_t bridge = 0;
  uint16_t port = 0x8001;
  uint16_t messageAge = 0, maxAge = 20 * 256, hello = 2 * 256, forwardDelay = 15 * 256;
  uint64_t atUs = 0;  // when heard, on the board's clock
};

// A bridge identifier from a priority and a MAC's last three bytes.
constexpr uint64_t foreign_bridge_id(uint16_t priority, uint32_t macLow) {
  return uint64_t{priority} << 48 | uint64_t{0x02AB00} << 24 | (macLow & 0xFFFFFF);
}

class ForeignBridge {
 public:
  // vlanTag 0 sends untagged frames, else 802.1Q frames of that VLAN.
  ForeignBridge(ose::Kernel& kernel, HalAgent& hal, uint32_t port, uint16_t vlanTag = 0);
  ~ForeignBridge();
  ForeignBridge(const ForeignBridge&) = delete;
  ForeignBridge& operator=(const ForeignBridge&) = delete;

  // What the bridge sends from now on; a running bridge sends it at its next hello.
  void set(const ForeignBpdu& b);
  const ForeignBpdu& bpdu() const;
  // One BPDU now (the configured one, or a TCN); false when the port drops it.
  bool send_config();
  bool send_tcn();
  // Sends the configured BPDU at once and then every hello time until stop.
  void start();
  void stop();

  // What the board sent on the port: its BPDUs, decoded, and the other frames counted.
  const std::vector<ForeignBpdu>& heard() const;
  size_t other_frames() const;
  // The frame of a BPDU as this bridge sends it (60 bytes).
  static std::vector<uint8_t> frame(const ForeignBpdu& b, uint16_t vlanTag);
  // A BPDU in a frame as this bridge reads it; false when the frame holds none.
  static bool decode(const uint8_t* frame, size_t size, ForeignBpdu* out);

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace peers
