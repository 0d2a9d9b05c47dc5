// Fibers: a stack and a saved stack pointer, switched by a few instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ose::detail {

struct Stack {
  void* base = nullptr;  // lowest mapped address (the guard page)
  size_t size = 0;       // mapped size including the guard page
  void* lo() const { return static_cast<char*>(base) + kGuard; }
  size_t usable() const { return size - kGuard; }
  static constexpr size_t kGuard = 4096;
};

// Maps a stack of at least `bytes` usable bytes with a guard page below it.
Stack stack_alloc(size_t bytes);
void stack_free(Stack& s);

// Prepares a fresh stack so that the first switch to it enters `entry`.
void* stack_init(const Stack& s, void (*entry)());

}  // namespace ose::detail

// Saves the callee-saved registers on the current stack, stores the stack
// pointer in *save and continues on `next`.
extern "C" void ose_ctx_switch(void** save, void* next);
