#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& garnivo_image();

// One process class of the module, registered in one place: its class
// record, and (the build reads the same line) its configuration line
// "LMPOC_<entry>=@<entry>@ <name> 1.0 <heap>". A layer type's descriptor
// goes beside its class's line. Written on one line, from the line start.
#define GARNIVO_CLASS(entry, name, heap, main, stack, sizes, pool, format) \
  extern const PocDef __##entry##__pocdef__ = {name, "1.0", 0, main, stack, 20, 0, heap, sizes, pool, 0, format}
