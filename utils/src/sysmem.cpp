// The allocation family's front: the module heap once the framework filled in
// its hooks, host blocks before that and in programs without it.
#include "utils/sysmem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ose/wire.h"
#include "utils/modstate.h"

namespace {

constexpr size_t kPrefix = 16;
constexpr uint32_t kAllocated = 0xB2;

uint8_t* host_header(const void* p) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) - kPrefix; }

}  // namespace

namespace sys {

void* host_malloc(size_t size) {
  if (size > SIZE_MAX - kPrefix) return nullptr;
  auto* h = static_cast<uint8_t*>(std::malloc(size + kPrefix));
  if (!h) return nullptr;
  ose::wire::put32(h, 0, kAllocated << 24);
  ose::wire::put32(h, 4, static_cast<uint32_t>(size));
  ose::wire::put32(h, 8, 0);
  ose::wire::putptr(h, 12, nullptr);
  return h + kPrefix;
}

void host_free(void* p) { std::free(host_header(p)); }

size_t host_size(const void* p) { return ose::wire::get32(host_header(p), 4); }

void* malloc(size_t size) {
  const UtilsModule* m = utils_module();
  return m ? m->malloc(size, __builtin_return_address(0)) : host_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  const UtilsModule* m = utils_module();
  void* p = m ? m->malloc(count * size, __builtin_return_address(0)) : host_malloc(count * size);
  if (p) memset(p, 0, count * size);
  return p;
}

void* realloc(void* p, size_t size) {
  if (const UtilsModule* m = utils_module()) return m->realloc(p, size, __builtin_return_address(0));
  if (!p) return size ? host_malloc(size) : nullptr;
  if (!size) {
    host_free(p);
    return nullptr;
  }
  void* n = host_malloc(size);
  if (!n) return nullptr;
  memcpy(n, p, std::min(host_size(p), size));
  host_free(p);
  return n;
}

void free(void* p) {
  if (!p) return;
  if (const UtilsModule* m = utils_module()) m->free(p);
  else host_free(p);
}

}  // namespace sys
