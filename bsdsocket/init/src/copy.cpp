// Copies between "user" and stack memory: one address space, so plain copies.
#include <cstring>

#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"

namespace bsd {

namespace {
constexpr int kNameTooLong = 63;
}

int copyin(const void* from, void* to, uint32_t len) {
  std::memcpy(to, from, len);
  return 0;
}

int copyout(const void* from, void* to, uint32_t len) {
  std::memcpy(to, from, len);
  return 0;
}

int copystr(const char* from, char* to, uint32_t maxlen, uint32_t* copied) {
  uint32_t n = 0;
  while (n < maxlen) {
    to[n] = from[n];
    if (!from[n++]) {
      if (copied) *copied = n;
      return 0;
    }
  }
  if (copied) *copied = n;
  return kNameTooLong;
}

int copyinstr(const char* from, char* to, uint32_t maxlen, uint32_t* copied) {
  return copystr(from, to, maxlen, copied);
}

void ovbcopy(const void* from, void* to, uint32_t len) { std::memmove(to, from, len); }
void bsdbzero(void* addr, uint32_t len) { std::memset(addr, 0, len); }
int __cursig(netstack::proc*) { return 0; }

uint32_t arc4random() {
  Port* port = blockPort();
  if (!port) return 0;
  // xorshift32 on the stack's own state: nothing shared between blocks.
  uint32_t x = port->randomState ? port->randomState : 1;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  port->randomState = x;
  return x;
}

}  // namespace bsd
