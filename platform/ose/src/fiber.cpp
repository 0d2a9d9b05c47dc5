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
// control word and MXCSR's control bits. ose_ctx_switch keeps ebx, esi and
// edi below its frame (fiber.h) and resumes at its own label, which pops them
// and returns. Where the other fiber switched from another place than this
// call's return address, it returns by an indirect jump: a ret there is one
// the processor's return stack mispredicts. Where both sides switched from
// the same call (the kernel's one switch), a ret predicts right and keeps the
// return stack in step with the frames above.
asm(R"(
  .text
  .globl ose_ctx_switch
  .hidden ose_ctx_switch
  .type ose_ctx_switch, @function
ose_ctx_switch:
  movl 4(%esp), %eax
  movl 8(%esp), %edx
  movl (%esp), %ecx
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl $1f
  pushl %ebp
  subl $8, %esp
  stmxcsr (%esp)
  fnstcw 4(%esp)
  movl %esp, (%eax)
  movl %edx, %esp
  ldmxcsr (%esp)
  fldcw 4(%esp)
  movl 8(%esp), %ebp
  movl 12(%esp), %eax
  addl $16, %esp
  jmp *%eax
1:
  popl %edi
  popl %esi
  popl %ebx
  cmpl (%esp), %ecx
  jne 2f
  ret
2:
  popl %edx
  jmp *%edx
  .size ose_ctx_switch, .-ose_ctx_switch
  .section .note.GNU-stack,"",@progbits
  .text
)");

#if !defined(SCP_SANITIZE) && !defined(__SANITIZE_ADDRESS__)
// ose::send and ose::receive: each loads its arguments into eax and edx and
// calls its half (signals.cpp) from ose_half_call, so every half returns to
// one address. A half that gave up the processor returns after the process
// got it back, when the return stack holds the calls of whichever process
// ran last: the one return address it can predict is the one they all share.
// ose_half_call then goes back to its own caller by an indirect jump. A half
// may throw (a kill unwinds the process): ose_half_call has unwinding rules.
asm(R"(
  .text
  .globl _ZN3ose4sendEPPNS_6SIGNALEj
  .type _ZN3ose4sendEPPNS_6SIGNALEj, @function
_ZN3ose4sendEPPNS_6SIGNALEj:
  .cfi_startproc
  movl 4(%esp), %eax
  movl 8(%esp), %edx
  movl $ose_send_half, %ecx
  jmp ose_half_call
  .cfi_endproc
  .size _ZN3ose4sendEPPNS_6SIGNALEj, .-_ZN3ose4sendEPPNS_6SIGNALEj

  .globl _ZN3ose7receiveEPKj
  .type _ZN3ose7receiveEPKj, @function
_ZN3ose7receiveEPKj:
  .cfi_startproc
  movl 4(%esp), %eax
  movl $ose_receive_half, %ecx
  jmp ose_half_call
  .cfi_endproc
  .size _ZN3ose7receiveEPKj, .-_ZN3ose7receiveEPKj

  .type ose_half_call, @function
ose_half_call:
  .cfi_startproc
  subl $12, %esp
  .cfi_adjust_cfa_offset 12
  call *%ecx
  addl $12, %esp
  .cfi_adjust_cfa_offset -12
  popl %ecx
  .cfi_adjust_cfa_offset -4
  .cfi_register %eip, %ecx
  jmp *%ecx
  .cfi_endproc
  .size ose_half_call, .-ose_half_call
  .section .note.GNU-stack,"",@progbits
  .text
)");
#endif

namespace ose::detail {

namespace {
constexpr size_t kPage = 4096;
constexpr size_t kFrame = 36;  // the first switch's frame and a return address, 16-aligned above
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
  // The frame a switch pops (fiber.h): MXCSR, x87 control word, ebp, the
  // address to resume at; then a dummy return address for `entry`, which
  // expects (esp + 4) % 16 == 0.
  uintptr_t top = reinterpret_cast<uintptr_t>(s.top()) & ~uintptr_t{15};
  uint32_t* sp = reinterpret_cast<uint32_t*>(top - kFrame);
  std::memset(sp, 0, kFrame);
  sp[0] = kMxcsrDefault;
  sp[1] = kFpuCwDefault;
  sp[3] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
  return sp;
}

}  // namespace ose::detail
