// What the stand-ins keep of the signals they are sent, and their answer to
// a test's question about it.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "ose/wire.h"
#include "shcrm/probe_process.h"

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
  uint32_t count_ = 0, lastNo_ = 0, lastWord_ = 0;
  ose::PROCESS realmMaster_ = 0, results_ = 0, l3Receive_ = 0;
};

}  // namespace shcstub
