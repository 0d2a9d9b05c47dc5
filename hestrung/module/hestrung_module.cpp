// The FPGA loader module's process class; its configuration block and keep-alive entry are generated from hestrung.lm.
#include "hestrung/module.h"

#include "loadmod/dize.h"

extern const PocDef __hestrung_main__pocdef__ = {
    "POCNAME", "1.0", 0, dize_placeholder_main, 4096, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "%p:%s.%r"};
