#include "utils/sysmem.h"

#include <cstdint>
#include <cstdlib>

// Until the module heap carries them, the system's allocations come from the
// host's allocator.
namespace sys {

void* malloc(size_t size) { return std::malloc(size ? size : 1); }
void* calloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  return std::calloc(count ? count : 1, size ? size : 1);
}
void* realloc(void* p, size_t size) { return std::realloc(p, size); }
void free(void* p) { std::free(p); }

}  // namespace sys
