// The loop of a router's process of its own on a test board: the jobs the
// test sends run on the router, anything else goes to the caller's handler.
#pragma once

#include <functional>

#include "ose/ose.h"
#include "testboard/board.h"
#include "vipr/vipr.h"

namespace viprtest {

using Job = std::function<void(Vipr&)>;

template <class OnSignal>
[[noreturn]] void serveRouter(Vipr& r, OnSignal onSignal) {
  static const ose::SIGSELECT any[] = {0};
  for (;;) {
    ose::SIGNAL* s = ose::receive(any);
    if (const void* job = tboard::job_of(s)) {
      (*static_cast<const Job*>(job))(r);
      tboard::job_done(s);
    } else {
      onSignal(s);
    }
  }
}

}  // namespace viprtest
