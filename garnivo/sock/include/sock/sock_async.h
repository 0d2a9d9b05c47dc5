// Asynchronous sockets of a proxy: descriptors the proxy watches itself,
// pushing what arrives to the application as data signals (0x171F) and the
// end of file as 0x1721, without a request per read. A setsockopt with
// option 1024 (any level) switches a descriptor on (value non-zero) or off.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netstack/socket.h"
#include "ose/ose.h"

namespace sock {

struct ProxyCtx;

// The option and the signals the proxy pushes, 228 bytes zero-filled:
// +8 the descriptor, +12 the bytes carried (0 in 0x1721), +24 the data.
constexpr uint32_t kAsyncOption = 1024;
constexpr ose::SIGSELECT kAsyncData = 0x171F, kAsyncEof = 0x1721;
constexpr uint32_t kAsyncSize = 228, kAsyncRoom = 200;
constexpr size_t kAsyncFd = 8, kAsyncCount = 12, kAsyncBytes = 24;
// The set has a bit for descriptors 0..1023 only.
constexpr int kAsyncFds = netstack::kFdSetSize;
// A pass's select waits this long; between passes the proxy waits as long
// for a signal.
constexpr int32_t kAsyncSelectUs = 100000;
constexpr ose::OSTIME kAsyncWaitMs = 100;

class AsyncSet {
 public:
  // False (nothing changes) when d is in the set already; d in 0..1023.
  bool add(int d);
  // Nothing happens when d is not in the set.
  void remove(int d);
  bool has(int d) const;
  int count() const { return count_; }
  int highest() const { return highest_; }
  const netstack::fd_set& bits() const { return bits_; }

 private:
  netstack::fd_set bits_{};
  int count_ = 0;
  int highest_ = 0;
};

// One asynchronous pass over the set for application app: a select of
// 100 ms as the proxy's stack process, then each readable descriptor read
// 200 bytes at a time, drained with zero-time-out polls, each read sent as a
// 0x171F; an end of file (or a failed read) takes the descriptor out and
// sends 0x1721.
void sockProxyAsyncMode(const ProxyCtx& c, ose::PROCESS app, AsyncSet& set);

}  // namespace sock
