// The management port's driver "ethMgmtLink": two processes under that one
// name, made in a fixed order so that a search by name finds the control
// process first and the transmit process second. The control process takes
// the port's MAC and PHY settings, its operational queries (answered with
// the same signal) and its token grants, and hands the port the frames that
// arrive on the wire while the grants allow; it also reports link changes.
// The transmit process takes the frames the port sends out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ose/kernel.h"

namespace peers {

namespace mgmtlink {
constexpr ose::SIGSELECT kSetMac = 0xE03, kSetPhy = 0xE08, kOper = 0xE0A, kToken = 0xE0B, kPdu = 0xD00;
constexpr size_t kOperSize = 120, kRequestId = 32;
// Error counters of an operational answer, by their offset in it.
constexpr size_t kTxDeferred = 68, kSingleColl = 72, kMultiColl = 76, kExcessColl = 80, kLostCarrier = 84,
                 kFcsErrors = 88, kAlignErrors = 92, kLateColl = 100;
// The upper half of the source word of a frame the driver hands up.
constexpr uint32_t kSourceMarker = 0x00AA0000;

using Mac = std::array<uint8_t, 6>;
constexpr Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Frames of a test: Ethernet II, 802.1Q-tagged, 802.3 with an LLC/SNAP
// header, and a runt of n bytes; the payload is zero-filled.
std::vector<uint8_t> ether_frame(const Mac& dst, const Mac& src, uint16_t type, size_t payload = 46);
std::vector<uint8_t> vlan_frame(const Mac& dst, const Mac& src, uint16_t vlanId, uint16_t type, size_t payload = 42);
std::vector<uint8_t> snap_frame(const Mac& dst, const Mac& src, uint16_t type, size_t payload = 38);
std::vector<uint8_t> runt(size_t n);
}  // namespace mgmtlink

struct MgmtLinkState {
  // Settings the port gave.
  mgmtlink::Mac mac{};
  size_t macSets = 0, phySets = 0;
  uint8_t autoNeg = 1, speed = 1, duplex = 0, advDuplex = 0, advSpeed = 0;
  // The wire: link (reported to a port when it first speaks, when already
  // up), and what auto-negotiation ends with.
  bool link = false;
  bool negotiated = true, negotiatedFull = true, negotiated100 = true;
  // Counters of the answers: frames handed up and sent out, and the error
  // counters by their offset.
  uint32_t rxFrames = 0, txFrames = 0;
  std::map<size_t, uint32_t> errors;
  // Token grants: their number, and the frames the driver may still hand
  // up. The driver runs one frame ahead of its grants: that frame is the one
  // the port answers with its next grant before it handles it.
  uint32_t grants = 0;
  int64_t credit = 1;
  std::deque<std::vector<uint8_t>> waiting;  // arrived, waiting for a grant
  std::vector<std::vector<uint8_t>> sent;    // frames the port sent out
  std::vector<uint32_t> queries;             // request ids answered
  ose::PROCESS port = 0;                     // the port's process, from its signals
  size_t refused = 0;                        // signals too short for their layout
};

class EthMgmtLink {
 public:
  static constexpr char kProcessName[] = "ethMgmtLink";
  explicit EthMgmtLink(ose::Kernel& kernel, ose::OSPRIORITY priority = 16);
  ~EthMgmtLink();  // kills its processes while the kernel runs
  EthMgmtLink(const EthMgmtLink&) = delete;
  EthMgmtLink& operator=(const EthMgmtLink&) = delete;

  ose::PROCESS control() const { return control_; }
  ose::PROCESS transmit() const { return transmit_; }
  MgmtLinkState& state() { return *state_; }
  const MgmtLinkState& state() const { return *state_; }

  // A frame arrives on the wire: handed up at once while the grants allow,
  // else kept until the next grant; false (dropped) while the link is down.
  bool receive(const std::vector<uint8_t>& frame);
  // The link changes and the port is told; false when no port has spoken yet.
  bool set_link(bool up);
  // One line: link, settings, grants, counters.
  std::string show() const;

 private:
  ose::Kernel& kernel_;
  std::shared_ptr<MgmtLinkState> state_;
  ose::PROCESS control_ = 0, transmit_ = 0;
};

}  // namespace peers
