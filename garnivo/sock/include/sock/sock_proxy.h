// The socket proxy of one application: it runs the application's socket
// requests in the stack of the socket layer's block as the application's
// stack process, answers each in its own buffer as if from the socket layer,
// keeps the descriptors the application owns and closes them when the
// application dies.
//
// A request's argument record holds 8-byte slots from +28; a pointer slot
// points into the request itself, written when the buffer stood at the
// own-address word (+20). Every pointer, length and count is checked against
// the buffer before the stack reads or writes through it; a request that
// does not fit is answered -1 with 22.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace netstack {
class Stack;
struct proc;
}  // namespace netstack

namespace sock {

// The proxy's process entry; it ends by killing itself.
void sockProxyMain();

// UNIX signals to an application: 0x2F00 + n, returned by the application
// as its acknowledgement.
constexpr ose::SIGSELECT kUnixSigFirst = 0x2F01, kUnixSigLast = 0x2F1F;
// The descriptors one application holds at most.
constexpr uint32_t kMaxSockets = 1140;

// A request's bytes as the proxy reads them.
class ApiRequest {
 public:
  ApiRequest(uint8_t* bytes, uint32_t size);
  uint32_t no() const;
  uint32_t size() const { return size_; }
  uint8_t* bytes() const { return b_; }
  // Whether argument slots 0..n-1 lie in the buffer.
  bool holds(unsigned n) const;
  // Slot i's value (its first word); the caller has checked holds().
  uint32_t arg(unsigned i) const;
  void setArg(unsigned i, uint32_t v);
  // Where the pointer word at `off` points, when `need` bytes from there lie
  // in the buffer; null for 0 and, with *bad set, for anything outside. The
  // word is made to point where the buffer is now.
  uint8_t* at(size_t off, uint32_t need, bool* bad);
  uint8_t* ref(unsigned i, uint32_t need, bool* bad);
  bool noReply() const;
  void answer(int32_t result, uint32_t err);
  // Before the buffer is sent: the own-address word set to where it is.
  void relocate();

 private:
  uint8_t* b_;
  uint32_t size_;
  uint32_t own_;  // the own-address word as it came
};

// What the proxy's stack calls run with.
struct ProxyCtx {
  netstack::Stack* st;
  netstack::proc* p;
  ose::PROCESS self;
  const char* name;  // the proxy's process name, first of its trace lines
};

// The effect of one request on the socket list: a descriptor made (by
// accept when accepted), or one closed (-1 none).
struct CallEffect {
  int opened = -1;
  int closed = -1;
  bool accepted = false;
};

// The descriptors an application owns, in the order they came, indexed by
// descriptor so that finding or removing one costs no walk.
class SocketList {
 public:
  SocketList() = default;
  ~SocketList();
  SocketList(const SocketList&) = delete;
  SocketList& operator=(const SocketList&) = delete;
  // Room for descriptors 0..capacity-1; false when there is no memory.
  bool init(uint32_t capacity);
  // False (nothing changes) for a descriptor outside the room or listed.
  bool append(int d);
  // False when d is not listed.
  bool remove(int d);
  bool has(int d) const;
  bool empty() const { return head_ < 0; }
  int front() const { return head_; }
  uint32_t size() const { return n_; }

 private:
  struct Link {
    int32_t prev, next;
    bool in;
  };
  Link* links_ = nullptr;
  uint32_t cap_ = 0, n_ = 0;
  int32_t head_ = -1, tail_ = -1;
};

// Runs the request in the stack and writes its result and error number into
// it. Numbers the proxy does not run give false (nothing written).
bool runRequest(const ProxyCtx& c, ApiRequest& r, CallEffect* effect);

}  // namespace sock
