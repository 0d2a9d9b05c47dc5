// A scripted socket layer for tests: one process "sock.<realm>" per realm
// asked, each publishing "socketService:<realm>" with the name server, that
// answers every socket-API request (0x1702 to 0x1718) as the test scripts it.
// The reply is the request buffer itself, sent back with the result at +12
// and the error number at +16. Per realm and request number a queue of
// scripted answers is used first; when it is empty, the number's rule
// answers (default: socket gives a fresh descriptor, everything else 0).
// Every request is kept, byte for byte, with its sender; one too short for
// the common header is kept but not answered.
//
// The script and the kept requests live beside the kernel (in this object),
// not in the process: kill() ends the process as a crash (whoever attached
// to it is told, answers it was holding are lost) and start() brings back a
// new process of the same name that plays the same script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ose/kernel.h"

namespace peers {

namespace sockw {
constexpr ose::SIGSELECT kFirst = 0x1702, kLast = 0x1718;
constexpr ose::SIGSELECT kSocket = 0x1702, kSocketpair = 0x1707, kClose = 0x170E;
constexpr size_t kResult = 12, kErrno = 16, kOwnAddress = 20, kNoReply = 24, kSlot0 = 28;
constexpr size_t kHeader = 28;  // the smallest request that carries a socket slot is 36
}  // namespace sockw

// One scripted answer.
struct SockAnswer {
  int32_t result = 0;
  int32_t error = 0;
  // Placed where the call's reply carries its output (the address of accept,
  // getsockname and getpeername with their length word, the two descriptors
  // of socketpair, the data word of ioctl, the read set of select, the data
  // room of recv, recvfrom and read, the value of getsockopt with its length
  // word, the iovec data of recvmsg with each entry's length), cut to the
  // room the request gives it. Ignored for calls without output.
  std::vector<uint8_t> data;
  // Raw bytes written at these offsets after everything else (cut to the
  // buffer): for replies that lie about their lengths.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> patches;
  // When nonzero the reply is cut to this size.
  size_t replySize = 0;
  uint32_t delayMs = 0;    // virtual clock; other requests are answered meanwhile
  bool silent = false;     // keep the request, never answer it
  bool newSocket = false;  // result = the lowest free descriptor from 3 (freed by close)

  static SockAnswer ok(int32_t result = 0) { return SockAnswer{.result = result}; }
  static SockAnswer fail(int32_t error) { return SockAnswer{.result = -1, .error = error}; }
  // Result = the number of bytes given.
  static SockAnswer bytes(std::vector<uint8_t> data) {
    SockAnswer a;
    a.result = static_cast<int32_t>(data.size());
    a.data = std::move(data);
    return a;
  }
  static SockAnswer none() { return SockAnswer{.silent = true}; }
  SockAnswer after(uint32_t ms) && {
    delayMs = ms;
    return std::move(*this);
  }
};

// A request as it arrived.
struct SockRequest {
  uint8_t realm = 0;
  ose::SIGSELECT no = 0;
  std::vector<uint8_t> bytes;  // the whole buffer, number included
  ose::PROCESS from = 0;
  size_t size() const { return bytes.size(); }
  uint32_t word(size_t off) const;  // 0 when outside
};

class SockScript {
 public:
  // Starts "sock.<r>" for each realm given.
  SockScript(ose::Kernel& kernel, std::vector<uint8_t> realms = {0});
  ~SockScript();
  SockScript(const SockScript&) = delete;
  SockScript& operator=(const SockScript&) = delete;

  ose::PROCESS pid(uint8_t realm) const;  // 0 while it is not running
  // Ends the realm's process as a crash.
  void kill(uint8_t realm);
  // (Re)starts the realm's process (a new realm too); returns its pid.
  ose::PROCESS start(uint8_t realm);

  // Queues an answer for the next request of that number in that realm.
  void push(uint8_t realm, ose::SIGSELECT no, SockAnswer answer);
  // The rule used when the number's queue is empty: the n-th request of that
  // number on one descriptor (the slot at +28; counted again after that
  // descriptor's close) gets steps[min(n, size - 1)]. For example connect
  // {fail(36), fail(56)} accepts each non-blocking connect at once. For every
  // realm when realm is absent from the call (use the overload).
  void rule(uint8_t realm, ose::SIGSELECT no, std::vector<SockAnswer> steps);
  void rule(ose::SIGSELECT no, std::vector<SockAnswer> steps);

  // Every request kept so far, in arrival order (all realms), and those of one number.
  const std::vector<SockRequest>& requests() const;
  std::vector<SockRequest> requests(ose::SIGSELECT no) const;
  size_t answered() const;  // replies sent so far
  void clear();             // forgets the kept requests

  struct State;

 private:
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
};

}  // namespace peers
