// Opaque handles of the libraries that give them out (dispatcher, name-service
// client). A handle is a slot number and the slot's generation: once its
// object is gone the slot's generation moves on, so a stale handle is refused
// without the freed object being read, and the slot serves the next object.
#pragma once

#include <cstdint>
#include <vector>

class HandleTable {
 public:
  // 0 when no slot can be had.
  uint32_t add(void* object);
  // The object of a live handle; null for 0, a stale or a made-up handle.
  void* find(uint32_t handle) const;
  // The handle is refused from now on.
  void remove(uint32_t handle);

 private:
  struct Slot {
    void* object;
    uint16_t generation;
    uint32_t next_free;  // 1-based, 0 for none
  };
  static constexpr uint32_t kMaxSlots = 0xFFFF;
  std::vector<Slot> slots_;
  uint32_t free_ = 0;  // 1-based first free slot
};
