#include "utils/handles.h"

#include <new>

uint32_t HandleTable::add(void* object) {
  uint32_t index = 0;
  if (free_) {
    index = free_ - 1;
    free_ = slots_[index].next_free;
  } else {
    if (slots_.size() >= kMaxSlots) return 0;
    try {
      slots_.push_back(Slot{nullptr, 0, 0});
    } catch (const std::bad_alloc&) {
      return 0;
    }
    index = static_cast<uint32_t>(slots_.size() - 1);
  }
  Slot& s = slots_[index];
  s.object = object;
  if (++s.generation == 0) s.generation = 1;  // handle 0 stays "none"
  s.next_free = 0;
  return uint32_t{s.generation} << 16 | (index + 1);
}

void* HandleTable::find(uint32_t handle) const {
  uint32_t index = (handle & 0xFFFF) - 1;
  if (!(handle & 0xFFFF) || index >= slots_.size()) return nullptr;
  const Slot& s = slots_[index];
  return s.object && s.generation == handle >> 16 ? s.object : nullptr;
}

void HandleTable::remove(uint32_t handle) {
  if (!find(handle)) return;
  uint32_t index = (handle & 0xFFFF) - 1;
  Slot& s = slots_[index];
  s.object = nullptr;
  s.next_free = free_;
  free_ = index + 1;
}
