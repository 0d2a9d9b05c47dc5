// Asynchronous sockets: the proxy pushes what arrives to its application.
#include "sock/sock_async.h"

#include <cstring>

#include "netstack/stack.h"
#include "ose/wire.h"
#include "sock/sock_proxy.h"
#include "utils/dbgprintf.h"

namespace sock {

namespace {

bool inSet(const netstack::fd_set& s, int d) { return s.fds_bits[d / 32] & (1u << (d % 32)); }
void mark(netstack::fd_set& s, int d) { s.fds_bits[d / 32] |= 1u << (d % 32); }
bool trace() { return DBGPRINTF_TEST_PRI(2) != 0; }

// Whether d has more to read now: a select that does not wait.
bool stillReadable(const ProxyCtx& c, int d) {
  netstack::fd_set poll{};
  mark(poll, d);
  const netstack::timeval none{0, 0};
  int n = 0;
  return c.st->so.sys_select(c.p, d + 1, &poll, nullptr, nullptr, &none, &n) == 0 && n > 0 && inSet(poll, d);
}

// Whether d is a stream socket, whose read of nothing is its end of file; on
// a datagram socket it is an empty datagram, which anyone may send.
bool streamSocket(const ProxyCtx& c, int d) {
  int type = 0, len = sizeof type;
  return c.st->so.sys_getsockopt(c.p, d, netstack::SOL_SOCKET, netstack::SO_TYPE, &type, &len) == 0 &&
         type == netstack::SOCK_STREAM;
}

// Reads d until it has nothing more; false when the pass must end.
bool drain(const ProxyCtx& c, ose::PROCESS app, AsyncSet& set, int d) {
  int total = 0;
  bool more = true;
  while (more) {
    ose::SIGNAL* s = ose::alloc(kAsyncSize, kAsyncData);
    if (!s) {
      DBGPRINTF(4, "sockProxyAsyncMode: NULL signal balloc\n");
      return false;
    }
    uint8_t* b = ose::bytes(s);
    std::memset(b + 4, 0, kAsyncSize - 4);
    ose::wire::put32(b, kAsyncFd, static_cast<uint32_t>(d));
    int got = 0;
    const int err = c.st->so.sys_read(c.p, d, b + kAsyncBytes, static_cast<int>(kAsyncRoom), &got);
    if (!err && (got > 0 || !streamSocket(c, d))) {
      ose::wire::put32(b, kAsyncCount, static_cast<uint32_t>(got));
      total += got;
      if (trace())
        DBGPRINTF(2, "KEPO: %s sockProxyAsyncMode() socket %d sending %d bytes to app (0x%x).\n", c.name, d, got,
                  app);
      ose::send(&s, app);
      more = got == static_cast<int>(kAsyncRoom) && stillReadable(c, d);
    } else {
      if (trace()) DBGPRINTF(2, "KEPO: %s sockProxyAsyncMode() socket %d closed by remote end.\n", c.name, d);
      set.remove(d);
      ose::set_sig_no(s, kAsyncEof);
      if (trace()) DBGPRINTF(2, "KEPO: %s sockProxyAsyncMode() socket %d sending EOF to app (0x%x).\n", c.name, d, app);
      ose::send(&s, app);
      more = false;
    }
  }
  if (trace()) DBGPRINTF(2, "KEPO: %s sockProxyAsyncMode() socket %d tot read %d bytes.\n", c.name, d, total);
  return true;
}

}  // namespace

bool AsyncSet::add(int d) {
  if (has(d)) return false;
  ++count_;
  mark(bits_, d);
  if (d > highest_) highest_ = d;
  return true;
}

void AsyncSet::remove(int d) {
  if (!has(d)) return;
  --count_;
  bits_.fds_bits[d / 32] &= ~(1u << (d % 32));
  while (highest_ > 0 && !has(highest_)) --highest_;
}

bool AsyncSet::has(int d) const { return d >= 0 && d < kAsyncFds && inSet(bits_, d); }

void sockProxyAsyncMode(const ProxyCtx& c, ose::PROCESS app, AsyncSet& set) {
  if (trace()) DBGPRINTF(2, "KEPO: %s sockProxyAsyncMode() called.\n", c.name);
  netstack::fd_set ready = set.bits();
  const netstack::timeval wait{0, kAsyncSelectUs};
  int n = 0;
  if (c.st->so.sys_select(c.p, set.highest() + 1, &ready, nullptr, nullptr, &wait, &n)) return;
  for (int d = 0; d <= set.highest(); ++d) {
    if (!inSet(ready, d)) continue;
    if (trace()) DBGPRINTF(2, "KEPO: %s sockProxyAsyncMode() socket %d ready to be read.\n", c.name, d);
    if (!drain(c, app, set, d)) return;
  }
}

}  // namespace sock
