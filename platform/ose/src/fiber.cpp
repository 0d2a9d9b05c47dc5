#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#if !defined(__i386__)
#error "the fiber switch is written for the 32-bit x86 target"
#endif

// i386 System V: ebx, esi, edi and ebp are callee-saved, and so are the x87
// control word and MXCSR's control bits; the return address is on the stack,
// so the switch is push, swap esp, pop. Where the other fiber continues at
// another place than this call's return address, it leaves by an indirect
// jump: a ret there is one the processor's return stack mispredicts. Where
// both sides switched from the same call (the kernel's one switch), a ret
// predicts right and keeps the return stack in step with the frames above.
asm(R"(
  .text
  .globl ose_ctx_switch
  .hidden ose_ctx_switch
  .type ose_ctx_switch, @function
ose_ctx_switch:
  movl 4(%esp), %eax
  movl 8(%esp), %ecx
  movl (%esp), %edx
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  subl $8, %esp
  stmxcsr (%esp)
  fnstcw 4(%esp)
  movl %esp, (%eax)
  movl %ecx, %esp
  ldmxcsr (%esp)
  fldcw 4(%esp)
  addl $8, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  cmpl (%esp), %edx
  jne 1f
  ret
1:
  popl %edx
  jmp *%edx
  .size ose_ctx_switch, .-ose_ctx_switch
  .section .note.GNU-stack,"",@progbits
  .text
)");

#if !defined(SCP_SANITIZE) && !defined(__SANITIZE_ADDRESS__)
// ose::send and ose::receive. Each calls its first half (signals.cpp), its
// arguments in eax and edx; with edx zero the answer is the call's result in
// eax, returned by ret as any call's. Otherwise eax is where to save the
// stack pointer and edx the stack to go on with: the trampoline saves the
// frame ose_ctx_switch saves, with its own resume point as the return
// address, and leaves by an indirect jump. Resumed there (the other side
// restored the callee-saved registers, which the halves keep as C functions
// do), it calls its second half and goes back to its caller by an indirect
// jump too: the return stack
// holds the other process's calls by then, and the jump's target follows from
// the path taken. The halves may throw (a kill unwinds the process), so the
// frame has its unwinding rules; between the switch and the resume point the
// process is not running and needs none.
#define OSE_TRAMPOLINE(name, try_fn, resume_fn, args)                                                     \
  asm(".text\n"                                                                                          \
      "  .globl " #name "\n"                                                                             \
      "  .type " #name ", @function\n" #name ":\n"                                                        \
      "  .cfi_startproc\n"                                                                               \
      "  subl $12, %esp\n  .cfi_adjust_cfa_offset 12\n" args                                             \
      "  call " #try_fn "\n"                                                                             \
      "  testl %edx, %edx\n"                                                                             \
      "  jnz 1f\n"                                                                                       \
      "  addl $12, %esp\n  .cfi_adjust_cfa_offset -12\n"                                                 \
      "  ret\n"                                                                                          \
      "1:\n"                                                                                             \
      "  .cfi_adjust_cfa_offset 12\n"                                                                    \
      "  .cfi_remember_state\n"                                                                          \
      "  pushl $2f\n"                                                                                    \
      "  pushl %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"                                         \
      "  subl $8, %esp\n  stmxcsr (%esp)\n  fnstcw 4(%esp)\n"                                            \
      "  movl %esp, (%eax)\n"                                                                            \
      "  movl %edx, %esp\n"                                                                              \
      "  ldmxcsr (%esp)\n  fldcw 4(%esp)\n  addl $8, %esp\n"                                             \
      "  popl %edi\n  popl %esi\n  popl %ebx\n  popl %ebp\n"                                             \
      "  popl %edx\n"                                                                                    \
      "  jmp *%edx\n"                                                                                    \
      "2:\n"                                                                                             \
      "  .cfi_restore_state\n"                                                                           \
      "  call " #resume_fn "\n"                                                                          \
      "  addl $12, %esp\n  .cfi_adjust_cfa_offset -12\n"                                                 \
      "  popl %ecx\n  .cfi_adjust_cfa_offset -4\n  .cfi_register %eip, %ecx\n"                           \
      "  jmp *%ecx\n"                                                                                    \
      "  .cfi_endproc\n"                                                                                 \
      "  .size " #name ", .-" #name "\n"                                                                 \
      "  .section .note.GNU-stack,\"\",@progbits\n"                                                      \
      "  .text\n")

// ose::send(SIGNAL**, PROCESS) and ose::receive(const SIGSELECT*).
OSE_TRAMPOLINE(_ZN3ose4sendEPPNS_6SIGNALEj, ose_send_try, ose_send_resume,
               "  movl 16(%esp), %eax\n  movl 20(%esp), %edx\n");
OSE_TRAMPOLINE(_ZN3ose7receiveEPKj, ose_receive_try, ose_receive_resume, "  movl 16(%esp), %eax\n");
#endif

namespace ose::detail {

namespace {
constexpr size_t kPage = 4096;
constexpr size_t kFrame = 48;  // the first switch's frame at the top
constexpr uint32_t kMxcsrDefault = 0x1F80;
constexpr uint32_t kFpuCwDefault = 0x037F;
}  // namespace

Stack stack_alloc(size_t bytes) {
  size_t size = ((bytes + kPage - 1) & ~(kPage - 1)) + Stack::kGuard;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  mprotect(p, Stack::kGuard, PROT_NONE);
  return Stack{p, size, 0};
}

void stack_free(Stack& s) {
  if (s.base) munmap(s.base, s.size);
  s = Stack{};
}

// The sanitizer's redzones of frames on the stack are no concern here.
__attribute__((no_sanitize_address)) void stack_paint(Stack& s, size_t bytes) {
  bytes = std::min(bytes, s.usable()) & ~size_t{3};
  auto* w = reinterpret_cast<uint32_t*>(s.top() - bytes);
  for (size_t i = 0; i < bytes / 4; ++i) w[i] = Stack::kPaint;
  s.painted = bytes;
}

__attribute__((no_sanitize_address)) size_t stack_used(const Stack& s) {
  if (!s.base) return 0;
  const auto* w = reinterpret_cast<const uint32_t*>(s.top() - s.painted);
  size_t n = s.painted / 4, i = 0;
  while (i < n && w[i] == Stack::kPaint) ++i;
  if (i > 0 || s.painted == s.usable()) return s.painted - i * 4;
  // Deeper than the paint: the lowest page the process touched.
  char* lo = static_cast<char*>(s.lo());
  size_t pages = (s.usable() - s.painted) / kPage;
  std::vector<unsigned char> in(pages);
  if (pages == 0 || mincore(lo, pages * kPage, in.data()) != 0) return s.painted;
  for (size_t p = 0; p < pages; ++p)
    if (in[p] & 1) return static_cast<size_t>(s.top() - (lo + p * kPage));
  return s.painted;
}

__attribute__((no_sanitize_address)) bool stack_past_paint(const Stack& s) {
  return s.painted == 0 || *reinterpret_cast<const uint32_t*>(s.top() - s.painted) != Stack::kPaint;
}

void* stack_init(const Stack& s, void (*entry)()) {
  // Frame popped by ose_ctx_switch: MXCSR, x87 control word, edi, esi, ebx,
  // ebp, return address; then a dummy return address for `entry`, which
  // expects (esp + 4) % 16 == 0.
  uintptr_t top = reinterpret_cast<uintptr_t>(s.top()) & ~uintptr_t{15};
  uint32_t* sp = reinterpret_cast<uint32_t*>(top - kFrame);
  std::memset(sp, 0, kFrame);
  sp[0] = kMxcsrDefault;
  sp[1] = kFpuCwDefault;
  sp[6] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
  return sp;
}

}  // namespace ose::detail
