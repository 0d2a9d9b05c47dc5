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

// A switched-out stack holds, from its saved stack pointer up: MXCSR, the
// x87 control word, ebp and the address to resume at. Whoever switches to it
// restores the first three, pops all four and jumps to the fourth; the code
// there restores whatever else it saved.

// Saves the callee-saved registers, the x87 control word and MXCSR on the
// current stack, stores the stack pointer in *save and continues on `next`.
extern "C" void ose_ctx_switch(void** save, void* next);

// The same change of stacks inline, where the caller stands: every other
// register is given up to the compiler, which keeps in them nothing it needs
// afterwards (a function that does this saves the callee-saved ones it uses,
// as any does). The resumed side leaves by an indirect jump: a ret there
// would be one the processor's return stack mispredicts.
[[gnu::always_inline]] inline void ose_switch_here(void** save, void* next) {
  asm volatile(
      "pushl $1f\n\t"
      "pushl %%ebp\n\t"
      "subl $8, %%esp\n\t"
      "stmxcsr (%%esp)\n\t"
      "fnstcw 4(%%esp)\n\t"
      "movl %%esp, (%0)\n\t"
      "movl %1, %%esp\n\t"
      "ldmxcsr (%%esp)\n\t"
      "fldcw 4(%%esp)\n\t"
      "movl 8(%%esp), %%ebp\n\t"
      "movl 12(%%esp), %0\n\t"
      "addl $16, %%esp\n\t"
      "jmp *%0\n"
      "1:"
      : "+a"(save), "+d"(next)
      :
      : "memory", "cc", "ecx", "ebx", "esi", "edi", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
        "st(7)");
}
