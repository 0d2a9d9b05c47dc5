// The event manager "eventMgrService": it publishes its service name, takes
// event signals 0x505 and keeps them, and answers each credit request 0x1828
// with 0x1829 to its sender. It takes event registrations 0x501, answers
// each with an acknowledgement 0x502 (or 0x504) and sends the events a test
// raises to the processes registered for their id. As a phantom it stands for an event manager on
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
constexpr size_t kVersion = 28, kVSwitch = 144;
// The events this manager raises: the fixed part and the virtual switch.
constexpr size_t kRaisedSize = 148;
// Registration 0x501 (20 bytes, the id at +8) and its acknowledgements,
// answered in the request's buffer.
constexpr ose::SIGSELECT kRegister = 0x501, kRegistered = 0x502, kRegisteredOther = 0x504;
constexpr size_t kRegId = 8;
}  // namespace evtmgr

// A process registered for an event id.
struct EventRegistration {
  ose::PROCESS process = 0;
  uint32_t id = 0;
  bool operator==(const EventRegistration&) const = default;
};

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

  // The acknowledgement of the next registrations (0x502 unless set).
  void set_ack(ose::SIGSELECT number);
  // While on, registrations are acknowledged only at answer_acks().
  void hold_acks(bool on);
  void answer_acks();
  // Each process and id once, in the order first registered; forgotten when
  // the manager dies.
  const std::vector<EventRegistration>& registrations() const;
  size_t registration_requests() const;
  // Registrations too short to carry an id, dropped unread.
  size_t malformed() const;

  // Sends event `id` with the virtual switch number (at +144 and as the
  // subscriber) to every live process registered for it, from the process
  // found by name; returns how many it went to.
  size_t send_event(uint32_t id, uint8_t vswitch = 0);

 private:
  struct State;
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0, real_ = 0;
};

}  // namespace peers
