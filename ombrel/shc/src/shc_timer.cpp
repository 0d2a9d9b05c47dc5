#include "shc/shc_timer.h"

#include <cstring>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_util.h"

using ose::wire::get32;
using ose::wire::put32;

void ShcTimer::arm(ShcAlarmInfo* rec, uint32_t interval, ose::SIGNAL* sig) {
  put32(sig, shcsig::kTimerGroup, rec->serviceGroup);
  put32(sig, shcsig::kTimerInterval, interval);
  rec->alarmInfo.sigNo = shcsig::kProbeTimer;
  rec->alarmInfo.instance = interval;
  rec->alarmInfo.pointer = ose::rtc_alarm(shcGetEpochTime() + interval, &sig);
  shc_debug(SHC_DBG_RTCTIMER, "ShcTimer: proc 0x%x sg %u armed, due in %u s\n", ose::current_process(),
            rec->serviceGroup, interval);
}

uint32_t ShcTimer::ConfigureProbeTimer(uint32_t serviceGroup, uint32_t interval, uint32_t alarmType) {
  shc_debug(SHC_DBG_RTCTIMER, "ShcTimer::Configure: sg %u interval %u, the alarm is a type %u (o-s = 0; recur = 1)\n",
            serviceGroup, interval, alarmType);
  ShcAlarmInfo* rec = LookupProbeTimer(serviceGroup);
  if (rec && rec->probeInterval == interval && rec->alarmInfo.sigNo) {
    shc_debug(SHC_DBG_RTCTIMER, "\nShcTimer::Configure: proc 0x%x Already doing it\n", ose::current_process());
    return 1;
  }
  CancelProbeTimer(serviceGroup);
  rec = AddProbeTimer(serviceGroup);
  if (!rec) return 1;
  if (interval) rec->probeInterval = interval;
  interval = rec->probeInterval;
  rec->repeat = alarmType ? interval : 0;
  ose::SIGNAL* sig = SHC_SIGALLOC_ZERO(shcsig::kTimerSize, shcsig::kProbeTimer);
  if (sig) arm(rec, interval, sig);
  return 1;
}

uint32_t ShcTimer::FastConfigureProbeTimer(ose::SIGNAL* timerSignal) {
  if (!timerSignal) return 1;
  if (ose::sigsize(&timerSignal) < shcsig::kTimerSize) {
    ose::free_buf(&timerSignal);
    return 1;
  }
  const uint32_t group = get32(timerSignal, shcsig::kTimerGroup);
  ShcAlarmInfo* rec = LookupProbeTimer(group);
  if (!rec) rec = AddProbeTimer(group);
  if (!rec) {
    ose::free_buf(&timerSignal);
    return 1;
  }
  arm(rec, get32(timerSignal, shcsig::kTimerInterval), timerSignal);
  return 1;
}

uint32_t ShcTimer::CancelProbeTimer(uint32_t serviceGroup) {
  ShcAlarmInfo* rec = LookupProbeTimer(serviceGroup);
  if (!rec || !rec->alarmInfo.sigNo) {
    shc_debug(SHC_DBG_RTCTIMER, "\nShcTimer::Cancel : proc 0x%x Timer NOT FOUND for sg: %u\n",
              ose::current_process(), serviceGroup);
    return 0;
  }
  // Only this group's alarm: a firing of another group already queued stays.
  if (ose::SIGNAL* back = ose::cancel_rtc_alarm(&rec->alarmInfo.pointer)) ose::free_buf(&back);
  shc_debug(SHC_DBG_INFO, "ShcTimer::Cancel : '%08x'removing timer entry\n", ose::current_process());
  RemoveProbeTimer(serviceGroup);
  return 1;
}

ShcAlarmInfo* ShcTimer::AddProbeTimer(uint32_t serviceGroup) {
  auto* rec = static_cast<ShcAlarmInfo*>(SHC_BMALLOC(sizeof(ShcAlarmInfo)));
  if (!rec) return nullptr;
  rec->serviceGroup = serviceGroup;
  if (!head_) {
    head_ = rec;
    return rec;
  }
  ShcAlarmInfo* last = head_;
  while (last->next) last = last->next;
  last->next = rec;
  rec->prev = last;
  return rec;
}

uint32_t ShcTimer::RemoveProbeTimer(uint32_t serviceGroup) {
  ShcAlarmInfo* rec = head_;
  while (rec && rec->serviceGroup != serviceGroup) rec = rec->next;
  if (!rec) return 0;
  if (!rec->prev) {
    head_ = rec->next;
    if (head_) head_->prev = nullptr;
  } else {
    rec->prev->next = rec->next;
    if (rec->next) rec->next->prev = rec->prev;
  }
  SHC_FREE(rec);
  return 1;
}

ShcAlarmInfo* ShcTimer::LookupProbeTimer(uint32_t serviceGroup) const {
  for (ShcAlarmInfo* rec = head_; rec; rec = rec->next)
    if (rec->serviceGroup == serviceGroup) return rec;
  return nullptr;
}

void ShcTimer::DumpTimerList(const char* title) const {
  if (!shc_debugOn(SHC_DBG_RTCTIMER)) return;
  shc_debug(SHC_DBG_RTCTIMER, "ShcTimer::DumpTimerList: %s\n", title ? title : " ");
  int i = 0;
  for (ShcAlarmInfo* rec = head_; rec && i < 1024; rec = rec->next)
    shc_debug(SHC_DBG_RTCTIMER, " %d - sg %3u interval %3u armed %u\n", ++i, rec->serviceGroup, rec->probeInterval,
              rec->alarmInfo.sigNo ? 1u : 0u);
}
