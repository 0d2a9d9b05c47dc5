// The probe timers of one process: one record per service group, each with
// an alarm of the real-time clock that sends the process the 64-byte timer
// signal 3076 (+44 service group, +48 interval in seconds).
#pragma once

#include <cstdint>

#include "ose/ose.h"

struct ShcAlarmInfo {
  ShcAlarmInfo* next;
  ShcAlarmInfo* prev;
  uint32_t probeInterval;  // seconds; 0 in a record FastConfigureProbeTimer made
  uint32_t serviceGroup;
  struct {
    uint32_t sigNo;  // 0: no alarm armed
    uint32_t instance;
    ose::OSADDRESS pointer;  // the clock's reference
  } alarmInfo;
  uint32_t repeat;  // seconds between firings of a recurring alarm, 0 one-shot
};

class ShcTimer {
 public:
  ShcTimer() = default;
  ~ShcTimer() = default;  // frees nothing: the records go with the process
  ShcTimer(const ShcTimer&) = delete;
  ShcTimer& operator=(const ShcTimer&) = delete;

  // Arms the group's timer to fire after `interval` seconds (alarmType 0
  // one-shot, else recurring); a timer already armed with that interval is
  // left alone. Returns 1.
  uint32_t ConfigureProbeTimer(uint32_t serviceGroup, uint32_t interval, uint32_t alarmType);
  // Re-arms the timer of the fired signal, which it takes over. Returns 1.
  uint32_t FastConfigureProbeTimer(ose::SIGNAL* timerSignal);
  // Stops and forgets the group's timer: 1 when one was armed, else 0.
  uint32_t CancelProbeTimer(uint32_t serviceGroup);
  ShcAlarmInfo* AddProbeTimer(uint32_t serviceGroup);
  uint32_t RemoveProbeTimer(uint32_t serviceGroup);
  ShcAlarmInfo* LookupProbeTimer(uint32_t serviceGroup) const;
  void DumpTimerList(const char* title) const;

 private:
  void arm(ShcAlarmInfo* rec, uint32_t interval, ose::SIGNAL* sig);
  ShcAlarmInfo* head_ = nullptr;
};
