// Module-wide state of the schema-document service and its client library.
#pragma once

#include <vector>

#include "loadmod/dize.h"
#include "loadmod/vext.h"

struct VextDescriptor {
  u8 in_use = 0;
  ose::PROCESS client = 0;  // that opened it, on the module's watch list
  const VextFile* doc = nullptr;
  u32 position = 0;  // offset into the document's text
};

struct VextClientEntry {
  ose::PROCESS server = 0;  // 0: free
  ose::OSATTREF attach = 0;  // watches the server
};

struct VextState {
  VextDescriptor fds[vext::kDescriptors];
  VextClientEntry fdmap[vext::kDescriptors];  // keyed by the server's descriptor number
  std::vector<const VextFile*> vext_list;
  ose::PROCESS vext_parser_pid = 0;
  u8 sent_vext_available = 0;
  u32 vext_list_sigsize = 512;
  u32 vext_entries_per_signal = 11;
  u32 vext_error = 0;
};

// The calling process's module's state, made on first use; null outside a module.
VextState* vext_state();
