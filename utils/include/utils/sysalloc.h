// Standard containers on the system's malloc: their nodes belong to the
// calling process's memory client and go with it when the process dies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "utils/sysmem.h"

namespace sys {

template <typename T>
struct StdAllocator {
  using value_type = T;
  StdAllocator() noexcept = default;
  template <typename U>
  StdAllocator(const StdAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = sys::malloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { sys::free(p); }
  template <typename U>
  bool operator==(const StdAllocator<U>&) const noexcept {
    return true;
  }
};

using string = std::basic_string<char, std::char_traits<char>, StdAllocator<char>>;

// Orders strings of any allocator by their text, so that a map keyed by
// sys::string can be searched with a std::string or a literal.
struct TextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a < b; }
};

// The system's malloc promises 8-byte alignment. A block aligned further
// keeps the start of what was allocated right before itself.
inline constexpr size_t kMallocAlign = 8;
inline void* alignedMalloc(size_t size, size_t align) {
  if (size > SIZE_MAX - align - sizeof(void*)) return nullptr;
  auto* raw = static_cast<unsigned char*>(sys::malloc(size + align + sizeof(void*)));
  if (!raw) return nullptr;
  uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(uintptr_t{align} - 1);
  reinterpret_cast<void**>(at)[-1] = raw;
  return reinterpret_cast<void*>(at);
}
inline void alignedFree(void* p) {
  if (p) sys::free(static_cast<void**>(p)[-1]);
}

// An object of type T on the system's malloc; null when it cannot be had.
template <typename T, typename... Args>
T* make(Args&&... args) {
  constexpr bool over = alignof(T) > kMallocAlign;
  void* p = over ? alignedMalloc(sizeof(T), alignof(T)) : sys::malloc(sizeof(T));
  if (!p) return nullptr;
  try {
    return new (p) T(static_cast<Args&&>(args)...);
  } catch (const std::bad_alloc&) {
    over ? alignedFree(p) : sys::free(p);
    return nullptr;
  }
}

template <typename T>
void destroy(T* object) {
  if (!object) return;
  object->~T();
  if constexpr (alignof(T) > kMallocAlign) alignedFree(object);
  else sys::free(object);
}

}  // namespace sys
