// The system's own allocation family. Every process allocates through its
// memory client on the module heap; these never replace the C library's.
#pragma once

#include <cstddef>

namespace sys {

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* p, size_t size);
void free(void* p);

// Host blocks, for code outside any load module: a module heap's 16-byte
// block prefix with no owner (tag 0xB2 in the top byte at +0, the size at +4,
// a null owner at +12), so that the module heap's free tells them from its own.
void* host_malloc(size_t size);
void host_free(void* p);
size_t host_size(const void* p);

}  // namespace sys
