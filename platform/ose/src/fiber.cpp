#include "fiber.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

#if !defined(__i386__)
#error "the fiber switch is written for the 32-bit x86 target"
#endif

// i386 System V: ebx, esi, edi and ebp are callee-saved; the return address
// is on the stack, so the switch is push, swap esp, pop, ret.
asm(R"(
  .text
  .globl ose_ctx_switch
  .hidden ose_ctx_switch
  .type ose_ctx_switch, @function
ose_ctx_switch:
  movl 4(%esp), %eax
  movl 8(%esp), %ecx
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %esp, (%eax)
  movl %ecx, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size ose_ctx_switch, .-ose_ctx_switch
  .section .note.GNU-stack,"",@progbits
  .text
)");

namespace ose::detail {

Stack stack_alloc(size_t bytes) {
  size_t size = ((bytes + 4095) & ~size_t{4095}) + Stack::kGuard;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  mprotect(p, Stack::kGuard, PROT_NONE);
  return Stack{p, size};
}

void stack_free(Stack& s) {
  if (s.base) munmap(s.base, s.size);
  s = Stack{};
}

void* stack_init(const Stack& s, void (*entry)()) {
  // Frame popped by ose_ctx_switch: edi, esi, ebx, ebp, return address; then
  // a dummy return address for `entry`, which expects (esp + 4) % 16 == 0.
  uintptr_t top = (reinterpret_cast<uintptr_t>(s.base) + s.size) & ~uintptr_t{15};
  uint32_t* sp = reinterpret_cast<uint32_t*>(top - 40);
  std::memset(sp, 0, 40);
  sp[4] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
  return sp;
}

}  // namespace ose::detail
