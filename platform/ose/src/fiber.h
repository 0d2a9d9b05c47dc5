// Fibers: a stack and a saved stack pointer, switched by a few instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ose::detail {

struct Stack {
  void* base = nullptr;  // lowest mapped address (the guard)
  size_t size = 0;       // mapped size including the guard
  size_t painted = 0;    // bytes below the top filled with kPaint when it was handed out
  void* lo() const { return static_cast<char*>(base) + kGuard; }
  char* top() const { return static_cast<char*>(base) + size; }
  size_t usable() const { return size - kGuard; }
  bool in_guard(uintptr_t a) const {
    auto b = reinterpret_cast<uintptr_t>(base);
    return a >= b && a < b + kGuard;
  }
  // Code built with -fstack-clash-protection probes every page of a large
  // frame, so an overflow always meets the guard.
  static constexpr size_t kGuard = 16 * 1024;
  static constexpr uint32_t kPaint = 0x5A17AC4Eu;
};

// Maps a stack of at least `bytes` usable bytes with a guard below it.
Stack stack_alloc(size_t bytes);
void stack_free(Stack& s);

// Fills the top `bytes` of the stack with kPaint for the high-water mark.
void stack_paint(Stack& s, size_t bytes);
// The most the stack has held since it was painted: exact within the painted
// part, by resident pages below it.
size_t stack_used(const Stack& s);
// Whether the stack was used down to the bottom of its paint or further.
bool stack_past_paint(const Stack& s);

// Prepares a fresh stack so that the first switch to it enters `entry`.
void* stack_init(const Stack& s, void (*entry)());

}  // namespace ose::detail

// Saves the callee-saved registers, the x87 control word and MXCSR on the
// current stack, stores the stack pointer in *save and continues on `next`.
extern "C" void ose_ctx_switch(void** save, void* next);
