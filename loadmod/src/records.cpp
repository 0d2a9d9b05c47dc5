// Class records every module shares.
#include "loadmod/dize.h"

extern const u32 __lmpoc_buffer_sizes[] = {32, 64, 128, 256, 1024, 2048, 4096, 8192, 0};

// Exists only for the relocation delta; never started.
int dize_relocation_anchor(int, char**) { return 0; }

extern const PocDef __dize_relocation_anchor__pocdef__ = {
    "DIZE", "0.1", 0, dize_relocation_anchor, 4096, 20, 0, 0, nullptr, 0, 0, "%p:%s.%r"};

int dize_placeholder_main(int, char**) {
  static const ose::SIGSELECT any[] = {0};
  for (;;) {
    ose::SIGNAL* s = ose::receive(any);
    ose::free_buf(&s);
  }
}
