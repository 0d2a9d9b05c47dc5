// What the VLAN process's files share and nobody else uses.
#pragma once

#include <cstdarg>
#include <memory>

#include "loadmod/dize.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"
#include "vlan/vlan.h"

// The descriptor of layer type 5, "vlan".
LayerDescr* vlanDescr();

namespace vlan::detail {
// Counts a VLAN interface in or out of the module's.
void countInterface(int delta);
// The free-text events of the VLAN code: trace only with the trace flag, the
// others up to the log level; cut to 199 characters.
int logevt(int pri, bool trace, int32_t level, const char* fmt, va_list args);
// Whether a reply comes from the HAL agent or, answered locally, from this process.
bool fromHal(const Layer& l, ose::SIGNAL* sig);
}  // namespace vlan::detail

// A fixed event, raised only when the object's log level reaches its severity.
#define VLAN_EVT(level, rec, ...)                                                                             \
  do {                                                                                                        \
    if (static_cast<int32_t>(level) >= static_cast<int32_t>((rec).severity)) genevent(&(rec) __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
