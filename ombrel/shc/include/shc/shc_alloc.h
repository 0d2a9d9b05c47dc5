// Tracked allocation of the health-check module: heap blocks and signal
// buffers whose failures are counted in shcEnv and handled by its modes
// (1 simple: none returned; 2 graceful: retry, then the caller ends;
// 3 stop: the module's main process and the caller's block are stopped,
// then none returned; any other value: none returned).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

// A zero-filled heap block of the caller's module heap, or null.
void* _shc_bmalloc(size_t size, const char* file, int line);
// Frees a block of _shc_bmalloc; null frees nothing.
void _shc_free(void* p, const char* file, int line);
// A signal buffer with `no` in its first word, zero-filled when `zeroFill`,
// or null.
ose::SIGNAL* _shc_sigAlloc(uint32_t size, ose::SIGSELECT no, int zeroFill, const char* file, int line);

#define SHC_BMALLOC(size) _shc_bmalloc((size), __FILE__, __LINE__)
#define SHC_FREE(p) _shc_free((p), __FILE__, __LINE__)
#define SHC_SIGALLOC(size, no) _shc_sigAlloc((size), (no), 0, __FILE__, __LINE__)
#define SHC_SIGALLOC_ZERO(size, no) _shc_sigAlloc((size), (no), 1, __FILE__, __LINE__)

// Where the allocators get their memory; a test puts failing sources here to
// drive the failure modes. Null members use the framework's allocators.
struct ShcAllocSource {
  void* (*heap)(size_t size) = nullptr;
  ose::SIGNAL* (*signal)(uint32_t size, ose::SIGSELECT no) = nullptr;
};
// The caller's module's source (null outside a module).
ShcAllocSource* shc_allocSource();
