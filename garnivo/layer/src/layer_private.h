// What the framework's units share among themselves.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "layer/events.h"

namespace layer_detail {

// The common body of the layers' and interfaces' LOGEVT.
int logevt(int pri, bool trace, int32_t level, const char* fmt, va_list args);

}  // namespace layer_detail

// Raises a framework warning when the object's log level reaches `min`.
#define LAYER_EVT(level, min, rec, ...) \
  do {                                  \
    if ((level) >= (min)) genevent(&(rec), __VA_ARGS__); \
  } while (0)
