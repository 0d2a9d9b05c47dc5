// Fuzz target: replies and socket-layer signals as the socket API reads them.
// An application process makes calls that hand data back (socket, accept,
// getsockname, getpeername, socketpair, ioctl with output, select,
// getsockopt, recv, recvfrom, recvmsg, read) on "sock.5", a socket layer
// that answers each request as the input says: its own buffer with bytes
// written over it anywhere (own-address word, pointer slots, length words and
// counts included) and cut shorter, a fresh reply of any size and number, a
// death signal 0x1700 or a hunt signal 0x1701 of any size (the hunt naming
// the application's environment when asked), or its own end. Between calls
// the application hands whatever is queued to the two handlers. After each
// call every caller buffer must be untouched outside the room it gave and
// every length handed back must lie within that room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_data.h"

namespace {

using namespace ose;

constexpr SIGSELECT kStep = 0x7E1001;
constexpr uint8_t kGuard = 0xC5;
constexpr size_t kRoom = 32, kPad = 16;

struct Item {
  uint8_t kind = 0, offset = 0;
  uint16_t size = 0;
  std::vector<uint8_t> bytes;
};

struct Step {
  uint8_t call = 0;
  std::vector<Item> answer;
};

// What the driver and the two processes share (the harness's own memory).
struct Shared {
  std::vector<Step> steps;
  size_t current = 0;
  bool stepDone = false;
  SOCK_ENV* env = nullptr;
};
Shared* shared;

void fill(SIGNAL* s, uint32_t size, size_t from, const std::vector<uint8_t>& b, size_t at) {
  for (size_t i = 0; i < b.size() && at + i < size; ++i)
    if (at + i >= from) bytes(s)[at + i] = b[i];
}

SIGNAL* fresh(uint32_t size, SIGSELECT no, const Item& it) {
  size = size < 4 ? 4 : size;
  SIGNAL* s = alloc(size, no);
  memset(bytes(s) + 4, 0, size - 4);
  fill(s, size, 4, it.bytes, it.offset);
  return s;
}

// Answers each request as the current step says; a step without an answer
// that sends the request back gets it back unchanged.
void socketLayer() {
  static const SIGSELECT any[] = {0};
  for (;;) {
    SIGNAL* req = receive(any);
    PROCESS app = sender(&req);
    const SIGSELECT no = sig_no(req);
    if (no < 0x1702 || no > 0x1718 || shared->current >= shared->steps.size()) {
      free_buf(&req);
      continue;
    }
    for (const Item& it : shared->steps[shared->current].answer) {
      switch (it.kind % 5) {
        case 0:
          if (!req) break;
          fill(req, sigsize(&req), 4, it.bytes, it.offset * 2u);
          if (it.kind & 0x10) set_sigsize(&req, it.size % 700u < 4 ? 4 : it.size % 700u);
          send(&req, app);
          break;
        case 1: {
          SIGNAL* s = fresh(it.size % 700u, (it.kind & 0x20) ? 0x1700u + it.offset % 0x19u : no, it);
          send(&s, app);
          break;
        }
        case 2: {
          SIGNAL* s = fresh(it.size % 64u, 0x1700, it);
          send(&s, app);
          break;
        }
        case 3: {
          SIGNAL* s = fresh(it.size % 64u, 0x1701, it);
          if ((it.kind & 0x40) && sigsize(&s) >= 12)
            wire::put32(s, 8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shared->env)));
          send(&s, app);
          break;
        }
        default:
          if (req) free_buf(&req);
          return;  // ends as a crash: the application's attach comes back
      }
    }
    if (req) send(&req, app);
  }
}

[[noreturn]] void broken() { abort(); }

// A caller buffer of kRoom bytes between guards.
struct Guarded {
  uint8_t before[kPad];
  uint8_t room[kRoom];
  uint8_t after[kPad];
  Guarded() {
    memset(this, kGuard, sizeof *this);
  }
  void check() const {
    for (size_t i = 0; i < kPad; ++i)
      if (before[i] != kGuard || after[i] != kGuard) broken();
  }
};

void checkLength(int length, int room) {
  if (length < 0 || length > room) broken();
}

void call(uint8_t which) {
  Guarded a, b;
  int len = 16;
  const int s = 3;
  switch (which % 12) {
    case 0: kepo_socket(2, 1, 0); break;
    case 1:
      kepo_accept(s, reinterpret_cast<kepo_sockaddr*>(a.room), &len);
      checkLength(len, 16);
      break;
    case 2:
      kepo_getsockname(s, reinterpret_cast<kepo_sockaddr*>(a.room), &len);
      checkLength(len, 16);
      break;
    case 3:
      kepo_getpeername(s, reinterpret_cast<kepo_sockaddr*>(a.room), &len);
      checkLength(len, 16);
      break;
    case 4: {
      int sv[2];
      kepo_socketpair(1, 1, 0, sv);
      break;
    }
    case 5: {
      uint32_t w = 0;
      uint8_t c = 0;
      kepo_ioctl(s, 0x4005667Fu, &w, &c);
      break;
    }
    case 6: {
      kepo_fd_set r, w;
      KEPO_FD_ZERO(&r);
      KEPO_FD_ZERO(&w);
      kepo_timeval t{1, 0};
      kepo_select(8, &r, &w, nullptr, &t);
      break;
    }
    case 7:
      len = 8;
      kepo_getsockopt(s, 0xFFFF, 4, a.room, &len);
      checkLength(len, 8);
      break;
    case 8: kepo_recv(s, a.room, 20, 0); break;
    case 9:
      kepo_recvfrom(s, a.room, 24, 0, reinterpret_cast<kepo_sockaddr*>(b.room), &len);
      checkLength(len, 16);
      break;
    case 10: kepo_read(s, a.room, kRoom); break;
    default: {
      kepo_iovec iov[2] = {{a.room, 10}, {b.room, 20}};
      kepo_msghdr m{};
      m.msg_iov = iov;
      m.msg_iovlen = 2;
      kepo_recvmsg(s, &m, 0);
      break;
    }
  }
  a.check();
  b.check();
}

// Whatever came and no call took goes to the handlers, as a dispatcher would.
void drain() {
  static const SIGSELECT any[] = {0};
  while (SIGNAL* s = receive_w_tmo(0, any)) {
    SOCK_ENV* env = shared->env;
    const SIGSELECT no = sig_no(s);
    uint8_t taken = 0;
    if (no == 0x1700) taken = sockSockAttachSock(s, reinterpret_cast<uintptr_t>(env));
    if (no == 0x1701) taken = sockSockHuntSock(s, reinterpret_cast<uintptr_t>(env));
    if (!taken) free_buf(&s);
  }
}

void application() {
  static const SIGSELECT step[] = {1, kStep};
  set_envp(current_process(), "DIZE_REALM", 5);
  for (;;) {
    SIGNAL* go = receive(step);
    free_buf(&go);
    shared->env = sockSockGetEnv();
    call(shared->steps[shared->current].call);
    drain();
    shared->stepDone = true;
  }
}

struct Harness {
  Kernel k{KernelConfig{.echo_errors = false}};
  PROCESS app = 0, sock = 0;
  Harness() {
    shared = new Shared;
    sock = k.spawn("sock.5", socketLayer);
    app = k.spawn("app", application, 16, 0, true, 65536);
    k.run();
  }
  void run(const uint8_t* data, size_t size) {
    shared->steps.clear();
    size_t at = 0;
    while (at + 2 <= size && shared->steps.size() < 32) {
      Step st;
      st.call = data[at];
      uint8_t items = data[at + 1] % 4;
      at += 2;
      for (uint8_t i = 0; i < items && at + 4 <= size; ++i) {
        Item it;
        it.kind = data[at];
        it.offset = data[at + 1];
        it.size = static_cast<uint16_t>(data[at + 2] | data[at + 3] << 8);
        at += 4;
        size_t n = std::min<size_t>(it.size % 64u, size - at);
        it.bytes.assign(data + at, data + at + n);
        at += n;
        st.answer.push_back(std::move(it));
      }
      shared->steps.push_back(std::move(st));
    }
    for (shared->current = 0; shared->current < shared->steps.size(); ++shared->current) {
      if (!k.alive(sock)) sock = k.spawn("sock.5", socketLayer);
      shared->stepDone = false;
      SIGNAL* go = alloc(4, kStep);
      send(&go, app);
      if (!k.run_until([] { return shared->stepDone; }, 600000)) broken();  // a call that never ends
    }
    // A new socket layer for the next input: the attaches made to this one
    // come back, and the next input begins with a death queued.
    if (k.alive(sock)) kill_proc(sock);
    k.run();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();
  h->run(data, size);
  return 0;
}
