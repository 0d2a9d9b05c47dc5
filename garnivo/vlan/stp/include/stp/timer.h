// The six spanning-tree timers. A timer does not count by itself: start hands
// a 12-byte expiry signal to the kernel's time-out server, which sends it back
// to the process after the time (+0 the number, +4 the owner's key, +8 the
// type); the process routes it by the key to the bridge or the port, which
// runs the type's expiry procedure. Times are whole seconds.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "stp/host.h"

namespace stp {

enum TimerType : uint32_t { Hello = 1, Tcn = 2, TopChange = 3, Hold = 4, ForwardDelay = 5, MessageAge = 6 };
constexpr ose::SIGSELECT kTimerSigFirst = 0x1004, kTimerSigLast = 0x1009;
constexpr ose::OSBUFSIZE kTimerSigSize = 12;
constexpr size_t kTimerKey = 4, kTimerType = 8;
// Bridge timers' signals are 0x1004 to 0x1006, port timers' 0x1007 to 0x1009.
inline bool isBridgeTimerSig(ose::SIGSELECT n) { return n >= 0x1004 && n <= 0x1006; }
inline bool isPortTimerSig(ose::SIGSELECT n) { return n >= 0x1007 && n <= 0x1009; }

const char* timerName(uint32_t type);  // null for an unknown type
ose::SIGSELECT timerSig(uint32_t type);  // 0 for an unknown type

// The kernel's clock in whole seconds and in centiseconds.
uint32_t clockSeconds();
uint32_t clockCentiseconds();

// Compact and without a vtable: a port holds three, and a hello or a BPDU
// received among thousands of ports should cost few cache lines.
class SpanningTreeTimer {
 public:
  SpanningTreeTimer(uint32_t duration, TimerType type, Owner& owner, bool tracksValue);
  ~SpanningTreeTimer();
  SpanningTreeTimer(const SpanningTreeTimer&) = delete;
  SpanningTreeTimer& operator=(const SpanningTreeTimer&) = delete;

  // A deferred run is active until its end without a time-out outstanding.
  bool isActive() const { return ref_ != 0 || (deferred_ && ose::get_milliseconds() < dueMs_); }
  // (Re)starts the timer to expire limit - elapsed seconds from now (at once
  // when elapsed is not below limit); false when no signal could be had, the
  // timer then idle.
  bool start(unsigned limit, unsigned elapsed = 0);
  // A run whose expiry matters only if something comes to wait for it: its
  // end is noted and the server is asked for nothing until wait(). A timer
  // with a time-out outstanding restarts as start() does.
  bool startDeferred(unsigned limit);
  // Something waits for the end of the run: a deferred run asks the server
  // for the rest of it. False, the timer then idle, when the timer is idle or
  // no signal could be had.
  bool wait();
  // Cancels the time-out; harmless on an idle timer or one already delivered.
  void stop();
  // Seconds since the nominal start (which counts the elapsed part) of an
  // active value-tracking timer; 0 otherwise.
  uint32_t value() const;
  uint32_t duration() const { return duration_; }
  // An expiry signal of this timer came: true when the timer is due now.
  // One the server had already sent when the timer was stopped or restarted
  // arrives while it is idle or before its new time, and is stale; one for a
  // timer restarted to a later time since it was requested waits on for the
  // rest (false).
  bool expired();
  TimerType type() const { return static_cast<TimerType>(type_); }

 protected:
  // A port's timer: its owner is the VLAN interface, whose name its events carry.
  void ownedByInterface() { port_ = true; }

 private:
  void stopTmo();
  // The owner's interface name in events, null for a bridge timer.
  const char* ifName() const { return port_ ? static_cast<IfHost&>(owner_).stpName() : nullptr; }

  void raiseNoResource();
  // Hands the server the signal (a new one when null) for ms from now; false,
  // the timer idle, when no signal could be had or the server refused it.
  bool request(ose::SIGNAL* sig, uint64_t ms);
  void raiseStart(const char* how);

  // A deferred run reads and writes the first 24 bytes only.
  ose::OSADDRESS ref_ = 0;
  Owner& owner_;
  // When the timer expires; while no time-out is outstanding and deferred_
  // is set, the end of a deferred run.
  uint64_t dueMs_ = 0;
  uint8_t type_;
  bool tracks_;
  bool port_ = false;
  bool deferred_ = false;
  uint32_t duration_;
  uint64_t armedMs_ = 0;  // when the time-out outstanding at the server fires
  uint32_t stamp_ = 0;
};

// A port's timer: its events name the VLAN interface.
class SpanningTreePortTimer : public SpanningTreeTimer {
 public:
  SpanningTreePortTimer(uint32_t duration, TimerType type, IfHost& owner, bool tracksValue)
      : SpanningTreeTimer(duration, type, owner, tracksValue) {
    ownedByInterface();
  }
};

}  // namespace stp
