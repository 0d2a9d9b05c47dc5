// The operating system's debug ring, served as the BIOS service
// "new_dbgprintf": function 0 stores the address of the ring's header at the
// address given. Processes write text into the ring themselves; host tooling
// reads it back here, oldest line first.
//
// Header (fields at byte offsets, addresses big-endian like every layout of
// the board): +0 u8 enabled, +4 u32 size of the text area, +8 u32 reserved,
// +12 write position, +16 oldest line, +20 wrap threshold, +24 wrap mark,
// +28 hard end, +32 the text area. The wrap threshold lies `slack` bytes
// before the hard end, so that a piece started below the threshold can end
// past it in one run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ose/kernel.h"

namespace peers {

class DebugRing {
 public:
  static constexpr char kService[] = "new_dbgprintf";

  // Installs the service on the kernel; the destructor removes it again and
  // switches the ring off. Its memory stays until the kernel ends, as on the
  // board: a module that found the header keeps writing to it (dropped once
  // off) while its processes unwind.
  explicit DebugRing(ose::Kernel& kernel, uint32_t size = 64 * 1024, uint32_t slack = 256);
  ~DebugRing();
  DebugRing(const DebugRing&) = delete;
  DebugRing& operator=(const DebugRing&) = delete;

  void* header() { return memory_->data(); }
  bool enabled() const { return (*memory_)[0] != 0; }
  // The kept text, oldest to newest.
  std::string text() const;
  // Empties the ring; the enabled byte stays.
  void clear();

 private:
  ose::Kernel& kernel_;
  std::shared_ptr<std::vector<uint8_t>> memory_;
  uint32_t size_, slack_;
};

}  // namespace peers
