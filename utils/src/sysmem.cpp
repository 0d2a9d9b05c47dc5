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

// The framework's hooks, set once and the same for every module; here, since
// every call of the family reads them.
const UtilsModule* hooks = nullptr;

}  // namespace

void utils_set_module(const UtilsModule* module) { hooks = module; }

const UtilsModule* utils_module() { return hooks; }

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
  return hooks ? hooks->malloc(size, __builtin_return_address(0)) : host_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  void* p = hooks ? hooks->malloc(count * size, __builtin_return_address(0)) : host_malloc(count * size);
  if (p) memset(p, 0, count * size);
  return p;
}

void* realloc(void* p, size_t size) {
  if (hooks) return hooks->realloc(p, size, __builtin_return_address(0));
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
  if (hooks) hooks->free(p);
  else host_free(p);
}

}  // namespace sys
