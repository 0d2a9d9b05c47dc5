// What the stand-ins keep of the signals they are sent, and their answer to
// a test's question about it.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "ose/ose.h"
#include "ose/wire.h"
#include "shc/shc_probe.h"
#include "shcrm/group_message.h"
#include "shcrm/probe_process.h"
#include "shcrm/signals.h"
#include "utils/sysalloc.h"

namespace shcstub {

class Kept {
 public:
  void atStart(ose::PROCESS realmMaster, ose::PROCESS results, ose::PROCESS l3Receive) {
    realmMaster_ = realmMaster;
    results_ = results;
    l3Receive_ = l3Receive;
  }
  void keep(ose::SIGNAL* sig) {
    ++count_;
    lastNo_ = ose::sig_no(sig);
    lastWord_ = ose::sigsize(&sig) >= 8 ? ose::wire::get32(sig, 4) : 0;
    if (lastNo_ == shcrm::kProbeConfig || lastNo_ == shcrm::kResultsConfig) logConfig(sig);
  }
  // Answers a test's question for one kept configuration message.
  void answerLog(ose::SIGNAL** question) const {
    uint32_t i = ose::sigsize(question) >= 8 ? ose::wire::get32(*question, 4) : UINT32_MAX;
    ose::PROCESS to = ose::sender(question);
    ose::free_buf(question);
    ose::SIGNAL* a = ose::alloc(log::kSize, kLogReply);
    memset(ose::bytes(a) + 4, 0, log::kSize - 4);
    if (i < log_.size()) {
      const Logged& l = log_[i];
      ose::wire::put32(a, log::kFound, 1);
      ose::wire::put32(a, log::kNo, l.no);
      ose::wire::put32(a, log::kKind, l.kind);
      ose::wire::put32(a, log::kAction, l.action);
      ose::wire::put32(a, log::kGroup, l.group);
      ose::wire::put32(a, log::kServices, l.services);
      ose::wire::put32(a, log::kWhole, l.whole);
      memcpy(ose::bytes(a) + log::kProfile, l.profile, sizeof l.profile);
      for (uint32_t k = 0; k < log::kMaxIds; ++k) ose::wire::put32(a, log::kIds + 4 * k, l.ids[k]);
    }
    ose::send(&a, to);
  }
  // Turns the question into the answer and sends it back.
  void answer(ose::SIGNAL** question, ose::PROCESS resultsNow, uint32_t suspended) const {
    ose::PROCESS to = ose::sender(question);
    ose::free_buf(question);
    ose::SIGNAL* a = ose::alloc(kept::kSize, kKeptReply);
    ose::wire::put32(a, kept::kCount, count_);
    ose::wire::put32(a, kept::kLastNo, lastNo_);
    ose::wire::put32(a, kept::kLastWord, lastWord_);
    ose::wire::put32(a, kept::kResultsNow, resultsNow);
    ose::wire::put32(a, kept::kRealmMasterAtStart, realmMaster_);
    ose::wire::put32(a, kept::kResultsAtStart, results_);
    ose::wire::put32(a, kept::kL3ReceiveAtStart, l3Receive_);
    ose::wire::put32(a, kept::kSuspended, suspended);
    ose::send(&a, to);
  }

 private:
  struct Logged {
    uint32_t no = 0, kind = 0, action = 0, group = 0, services = 0, whole = 0;
    char profile[log::kProfileWidth] = {};
    uint32_t ids[log::kMaxIds] = {};
  };
  // Profile (kind 0): 648 bytes, the record's name at +20. Group (kind
  // 1000): 276 + 92 * count bytes, the image at +12.
  void logConfig(ose::SIGNAL* sig) {
    uint32_t size = ose::sigsize(&sig);
    if (size < 12) return;
    const uint8_t* b = ose::bytes(sig);
    Logged l;
    l.no = lastNo_;
    l.kind = ose::wire::get32(b, 4);
    l.action = ose::wire::get32(b, 8);
    if (l.kind == 0) {
      l.whole = size == 648;
      if (l.whole) memcpy(l.profile, b + 20, sizeof l.profile - 1);
    } else if (l.kind == shcmsg::kGroupKind && size >= shcmsg::kGroupBase) {
      const uint8_t* img = b + shcmsg::kImageAt;
      l.services = ose::wire::get32(img, shcgrp::kCount);
      l.group = ose::wire::get32(img, shcgrp::kGroup);
      memcpy(l.profile, img + shcgrp::kProfile, shcgrp::kNameWidth - 1);
      uint32_t room = shcmsg::groupRoom(size);
      l.whole = l.services <= room && size == shcmsg::groupSize(l.services);
      for (uint32_t k = 0; k < log::kMaxIds && k < l.services && k < room; ++k)
        l.ids[k] = ose::wire::get32(img, shcgrp::kHeader + shcgrp::kService * k + shcgrp::rs::kId);
    }
    // Without memory for its log (or outside a module) the stand-in goes on
    // without it.
    try {
      log_.push_back(l);
    } catch (const std::bad_alloc&) {
    }
  }

  std::vector<Logged, sys::StdAllocator<Logged>> log_;
  uint32_t count_ = 0, lastNo_ = 0, lastWord_ = 0;
  ose::PROCESS realmMaster_ = 0, results_ = 0, l3Receive_ = 0;
};

// A probe stand-in: configuration messages go through the probe's own
// configuration (lists and timers) and into the log; a fired timer is
// re-armed and handed to `timer`; the rest is kept, answered or obeyed as
// the control signals say.
class StandInProbe : public ShcProbe {
 public:
  explicit StandInProbe(uint32_t type);
  uint32_t Initialize() override;
  void HandleSignal() override;

 protected:
  // A group's timer fired and is armed again: the stand-in runs no cycle.
  virtual void timer(uint32_t serviceGroup, uint32_t interval);
  Kept kept_;

 private:
  void onTimer(ose::SIGNAL* sig);
  void report(ose::SIGNAL* control);
  void answerLists(ose::SIGNAL** question) const;
};

}  // namespace shcstub
