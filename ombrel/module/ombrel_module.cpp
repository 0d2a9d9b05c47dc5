// The server-health-check module's process class; its configuration block and keep-alive entry are generated from ombrel.lm.
#include "ombrel/module.h"

#include "loadmod/dize.h"
#include "shcrm/slot_master.h"

namespace {
constexpr u32 shc_buffer_sizes[] = {32, 128, 256, 1024, 2048, 4096, 8192, 16640, 0};
}  // namespace

extern const PocDef __shc_main__pocdef__ = {
    "ombrel", "1.0", 0, shc_main, 4096, 20, 0, 3145728, shc_buffer_sizes, 0xA00000, 0, "%p:%s.%r"};
