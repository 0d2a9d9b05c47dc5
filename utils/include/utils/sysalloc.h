// Standard containers on the system's malloc: their nodes belong to the
// calling process's memory client and go with it when the process dies.
#pragma once

#include <cstddef>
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

// An object of type T on the system's malloc; null when it cannot be had.
template <typename T, typename... Args>
T* make(Args&&... args) {
  void* p = sys::malloc(sizeof(T));
  if (!p) return nullptr;
  try {
    return new (p) T(static_cast<Args&&>(args)...);
  } catch (const std::bad_alloc&) {
    sys::free(p);
    return nullptr;
  }
}

template <typename T>
void destroy(T* object) {
  if (!object) return;
  object->~T();
  sys::free(object);
}

}  // namespace sys
