#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& garnivo_image();

// The VLAN process class's signal pool: its buffer sizes (0 ends them) and
// its size in bytes. Every VLAN of a virtual router lives on it: 512 VLANs of
// 44 members, their spanning tree's timers and the BPDUs of hellos that fall
// due together take about 8 MB at their peak.
inline constexpr u32 vlan_buffer_sizes[] = {32, 64, 128, 256, 1024, 2048, 4096, 8192, 0};
inline constexpr u32 vlan_pool_size = 0xC00000;

// One process class of the module, registered in one place: its class
// record, and (the build reads the same line) its configuration line
// "LMPOC_<entry>=@<entry>@ <name> 1.0 <heap>". A layer type's descriptor
// goes beside its class's line. Written on one line, from the line start.
#define GARNIVO_CLASS(entry, name, heap, main, stack, sizes, pool, format) \
  extern const PocDef __##entry##__pocdef__ = {name, "1.0", 0, main, stack, 20, 0, heap, sizes, pool, 0, format}
