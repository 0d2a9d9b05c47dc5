// The board the socket layer's fuzz targets drive: "sock.0" booted under a
// test IP layer whose uplink 1 plays the router's, and the module heap's
// regions made known to the leak check.
#pragma once

#include <cstdint>
#include <set>

#include <sanitizer/lsan_interface.h>

#include "layer/layer_if.h"
#include "testboard/board.h"
#include "utils/sysalloc.h"

namespace sockfuzz {

struct SockFuzzBoard {
  tboard::Board b;
  ose::PROCESS ip = 0, sock = 0;

  SockFuzzBoard() {
    ip = b.start("tbip");
    b.run_in(ip, [](tboard::BoardLayer& l) {
      l.link = true;
      l.uplinks[1] = sys::make<LayerIf>(l, LIF_UPLINK, 1);
      l.l_updateState(l.l_selfTest());
    });
    sock = b.start("sock");
    b.k.run_for(3000);
    scanHeap();
  }
  // The layers and the stack live in the module heap's regions: the leak
  // check looks through them for what they point to.
  std::set<uint32_t> scanned;
  void scanHeap() {
    for (const peers::MemoryServer::Region& r : b.mms.regions())
      if (scanned.insert(r.address).second)
        __lsan_register_root_region(reinterpret_cast<const void*>(static_cast<uintptr_t>(r.address)), r.size);
  }
};

}  // namespace sockfuzz
