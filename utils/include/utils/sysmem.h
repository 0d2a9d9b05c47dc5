// The system's own allocation family. Every process allocates through its
// memory client on the module heap; these never replace the C library's.
#pragma once

#include <cstddef>

namespace sys {

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* p, size_t size);
void free(void* p);

}  // namespace sys
