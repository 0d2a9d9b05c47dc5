// The redundancy service "VSRP_service": publishes its service name, answers
// each state request 0x3C16 with a state reply 0x3C17 carrying the state a
// test or the console set, and keeps the VRRP state reports 0x3C20 it gets.
// It can die, or remove its name while it lives, as a service that goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ose/kernel.h"

namespace peers {

namespace vsrp {
constexpr ose::SIGSELECT kStateRequest = 0x3C16, kStateReply = 0x3C17, kReport = 0x3C20;
// State request and reply: 16 bytes; the reply's state at +12 (1 active).
constexpr size_t kRequestSize = 16, kState = 12, kVSwitch = 14;
// Report: 24 bytes.
constexpr size_t kReportSize = 24, kIfIndex = 12, kVrid = 16, kInstance = 18, kVrrpState = 20;
constexpr uint16_t kActive = 1, kStandby = 2;
}  // namespace vsrp

// One VRRP state report as received.
struct VsrpReport {
  ose::PROCESS from = 0;
  uint32_t ifIndex = 0;
  uint8_t vrid = 0;
  uint16_t instance = 0;
  uint32_t state = 0;  // 1 left initialize .. 6 router deleted
};

class RedundancyService {
 public:
  static constexpr char kProcessName[] = "VSRP_service";

  explicit RedundancyService(ose::Kernel& kernel, ose::OSPRIORITY priority = 16);
  ~RedundancyService();  // kills its process while the kernel runs
  RedundancyService(const RedundancyService&) = delete;
  RedundancyService& operator=(const RedundancyService&) = delete;

  ose::PROCESS pid() const { return pid_; }
  bool alive() const;
  // The process dies: its name goes with it.
  void kill();
  // The process asks the name server to remove its name and lives on.
  void remove_name();

  // The state the next replies carry; standby until set.
  void set_state(uint16_t state);
  uint16_t state() const;

  // Reports in arrival order.
  const std::vector<VsrpReport>& reports() const;
  void clear_reports();
  // State requests answered, and the virtual switch of the last one.
  size_t requests() const;
  uint8_t last_vswitch() const;
  // Requests and reports too short for their fields, dropped unread.
  size_t malformed() const;

  // One line per report: interface by name, VRID, instance, state.
  std::string show_reports() const;

 private:
  struct State;
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0;
};

}  // namespace peers
