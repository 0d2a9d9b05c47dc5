// What the framework's units share among themselves.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "layer/events.h"

namespace layer_detail {

// The common body of the layers' and interfaces' LOGEVT.
int logevt(int pri, bool trace, int32_t level, const char* fmt, va_list args);

// The first step of a state request from `current` (layer and interface
// states follow the same rules); `current` itself when nothing changes.
template <typename SelfTest>
uint32_t stateStep(uint32_t current, uint32_t requested, SelfTest selfTest) {
  constexpr uint32_t kUninit = 0, kDown = 1, kTesting = 2;
  switch (current) {
    case kUninit: return selfTest() == kUninit ? kUninit : kTesting;
    case kDown: return requested == kDown ? kDown : kTesting;
    case kTesting: return requested == kDown ? kDown : selfTest();
    default: return requested;
  }
}

}  // namespace layer_detail

// Raises a framework warning when the object's log level reaches `min`.
#define LAYER_EVT(level, min, rec, ...) \
  do {                                  \
    if ((level) >= (min)) genevent(&(rec), __VA_ARGS__); \
  } while (0)
