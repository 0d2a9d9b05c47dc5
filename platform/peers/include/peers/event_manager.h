// The event manager "eventMgrService": it publishes its service name, takes
// event signals 0x505 and keeps them, and answers each credit request 0x1828
// with 0x1829 to its sender. As a phantom it stands for an event manager on
// another processor: the process that others find by name is a phantom that
// passes every signal on to the real one, so that senders pace their events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ose/kernel.h"
#include "peers/recorder.h"

namespace peers {

namespace evtmgr {
constexpr ose::SIGSELECT kEvent = 0x505;
constexpr ose::SIGSELECT kCreditRequest = 0x1828, kCreditReply = 0x1829;
// Event signal fields.
constexpr size_t kId = 12, kMask = 16, kSubscriber = 24, kRealm = 25, kLoggable = 32, kSeverity = 36, kAck = 40,
                 kNode = 44, kPid = 48, kTime = 72, kArgs = 80;
}  // namespace evtmgr

struct EventManagerOptions {
  bool phantom = false;
  ose::OSPRIORITY priority = 16;
  bool keep = true;  // keep each event; off, they are only counted
};

class EventManager {
 public:
  static constexpr char kProcessName[] = "eventMgrService";
  // The real process's name when the one found by name is a phantom.
  static constexpr char kRemoteName[] = "remote/eventMgrService";

  explicit EventManager(ose::Kernel& kernel, EventManagerOptions options = {});
  ~EventManager();  // kills its processes while the kernel runs
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  // The process found by name (the phantom, when there is one).
  ose::PROCESS pid() const { return pid_; }
  ose::PROCESS real_pid() const { return real_; }
  // Both processes die, as a manager that goes away.
  void kill();

  // Events in arrival order; the signal's sender is the process that sent it.
  const std::vector<Reply>& events() const;
  size_t received() const;
  void clear();
  // Called in the manager's process for each event as it arrives.
  void on_event(std::function<void(const Reply&)> sink);

  // While on, credit requests are kept until answer_credit().
  void hold_credit(bool on);
  void answer_credit();
  size_t credit_requests() const;

 private:
  struct State;
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0, real_ = 0;
};

}  // namespace peers
