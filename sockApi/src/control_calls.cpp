// The control calls: socket, bind, listen, accept, connect, socketpair,
// getsockname, getpeername, fcntl, ioctl, select, shutdown, close,
// getsockopt and setsockopt, each plain (on the process's environment) and
// on an explicit environment.
#include <cstdarg>
#include <cstring>

#include "ose/wire.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_signals.h"
#include "utils/dbgprintf.h"

namespace {

using namespace kepo;
using ose::wire::get32;
using ose::wire::put32;

int32_t result_of(SIGNAL* reply) { return static_cast<int32_t>(get32(reply, kOffResult)); }

// Sends and takes the result: the reply's error number and result.
int round_trip(SOCK_ENV* env, SIGNAL* request, const char* name) {
  SIGNAL* reply = call(env, request, name);
  return reply ? finish(reply) : -1;
}

// Option values travel as big-endian words, trailing bytes as they are.
void put_value(uint8_t* to, const void* from, uint32_t n) {
  const auto* f = static_cast<const uint8_t*>(from);
  uint32_t words = n / 4 * 4;
  for (uint32_t i = 0; i < words; i += 4) {
    uint32_t w;
    memcpy(&w, f + i, 4);
    put32(to, i, w);
  }
  memcpy(to + words, f + words, n - words);
}
void get_value(void* to, const uint8_t* from, uint32_t n) {
  auto* t = static_cast<uint8_t*>(to);
  uint32_t words = n / 4 * 4;
  for (uint32_t i = 0; i < words; i += 4) {
    uint32_t w = get32(from, i);
    memcpy(t + i, &w, 4);
  }
  memcpy(t + words, from + words, n - words);
}

// An address (or value) and its length word handed back: the length word
// (at the target of lengthSlot) may not exceed the caller's room and the
// bytes (at the target of dataSlot) must lie in the reply. Unless the result
// is -1; a reply that does not fit is refused whole.
int finish_with_output(SIGNAL* reply, size_t dataSlot, size_t lengthSlot, void* out, int* outLength,
                       uint32_t room, bool asWords, const char* name) {
  if (result_of(reply) == -1) return finish(reply);
  const uint8_t* len = replyRef(reply, lengthSlot, 4);
  if (!len) return refuse(reply, name);
  uint32_t n = get32(len, 0);
  const uint8_t* data = n <= room ? replyRef(reply, dataSlot, n) : nullptr;
  if (!data) return refuse(reply, name);
  if (asWords)
    get_value(out, data, n);
  else
    memcpy(out, data, n);
  *outLength = static_cast<int>(n);
  return finish(reply);
}

bool bad_buffer(const void* buffer, const int* length) { return !buffer || !length || *length <= 0; }

int address_out_call(SOCK_ENV* env, SIGSELECT no, int s, kepo_sockaddr* address, int* length,
                     const char* name) {
  if (bad_buffer(address, length)) return fail(KEPO_EINVAL);
  if (!usable(env)) return -1;
  const auto room = static_cast<uint32_t>(*length);
  const bool accept = no == SIG_accept;
  // accept: the length word at +52, the address room at +56; the names:
  // the address room at +52, then the length word.
  const size_t addressAt = accept ? 56 : 52;
  const size_t lengthAt = accept ? 52 : 52 + room;
  SIGNAL* req = newRequest(accept ? sizeAccept(room) : sizeGetname(room), no);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putRef(req, slot(1), addressAt);
  putRef(req, slot(2), lengthAt);
  put32(req, lengthAt, room);
  memcpy(ose::bytes(req) + addressAt, address, room);
  SIGNAL* reply = call(env, req, name);
  if (!reply) return -1;
  return finish_with_output(reply, slot(1), slot(2), address, length, room, false, name);
}

int connect_common(SOCK_ENV* env, int s, const kepo_sockaddr* address, int length, uint32_t route) {
  if (!address || length <= 0) return fail(KEPO_EINVAL);
  if (!usable(env)) return -1;
  const auto n = static_cast<uint32_t>(length);
  SIGNAL* req = newRequest(sizeConnect(n), SIG_connect);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putRef(req, slot(1), 56);
  putArg(req, slot(2), n);
  putArg(req, slot(3), route);
  memcpy(ose::bytes(req) + 56, address, n);
  return round_trip(env, req, "kepo_connect");
}

int fcntl_call(SOCK_ENV* env, int s, int command, va_list args) {
  if (!usable(env)) return -1;
  uint32_t argument = 0;
  switch (command) {
    case KEPO_F_DUPFD:
    case KEPO_F_GETFD:
    case KEPO_F_SETFD:
    case KEPO_F_SETFL:
    case KEPO_F_SETOWN:
      argument = static_cast<uint32_t>(va_arg(args, int));
      break;
    case KEPO_F_GETFL:
    case KEPO_F_GETOWN:
      break;
    default:
      dbgprintf("Zorl Socket: Unsupported fcntl() call.\n");
      return fail(KEPO_EINTR);
  }
  SIGNAL* req = newRequest(kSizeFcntl, SIG_fcntl);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putArg(req, slot(1), static_cast<uint32_t>(command));
  putArg(req, slot(2), argument);
  return round_trip(env, req, "kepo_fcntl");
}

int ioctl_call(SOCK_ENV* env, int s, uint32_t request, va_list args) {
  if (!usable(env)) return -1;
  uint32_t data = 0;
  if (request & KEPO_IOC_IN) {
    if (request == KEPO_FIONBIO || request == KEPO_FIOASYNC) {
      const int* value = va_arg(args, const int*);
      data = value ? static_cast<uint32_t>(*value) : 0;
    } else if (request == KEPO_FIOSETOWN) {
      data = static_cast<uint32_t>(va_arg(args, int));
    } else {
      return fail(KEPO_EINTR);
    }
  }
  constexpr size_t kData = 52;
  SIGNAL* req = newRequest(kSizeIoctl, SIG_ioctl);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putArg(req, slot(1), request);
  putRef(req, slot(2), kData);
  put32(req, kData, data);
  SIGNAL* reply = call(env, req, "kepo_ioctl");
  if (!reply) return -1;
  if (request & KEPO_IOC_OUT) {
    const uint32_t length = (request >> 16) & 0x7F;
    const uint8_t* out = replyRef(reply, slot(2), length);
    if (!out) return refuse(reply, "kepo_ioctl");
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4)
      if (auto* word = va_arg(args, uint32_t*)) *word = get32(out, i);
    for (; i < length; ++i)
      if (auto* byte = va_arg(args, uint8_t*)) *byte = out[i];
  }
  return finish(reply);
}

void put_set(SIGNAL* req, size_t at, const kepo_fd_set* set) {
  for (uint32_t i = 0; i < kFdSetBytes / 4; ++i) put32(req, at + 4 * i, set->fds_bits[i]);
}

}  // namespace

extern "C" {

int kepo_env_socket(SOCK_ENV* env, int domain, int type, int protocol) {
  if (!usable(env)) return -1;
  SIGNAL* req = newRequest(kSizeSocket, SIG_socket);
  putArg(req, slot(0), static_cast<uint32_t>(domain));
  putArg(req, slot(1), static_cast<uint32_t>(type));
  putArg(req, slot(2), static_cast<uint32_t>(protocol));
  return round_trip(env, req, "kepo_env_socket");
}
int kepo_socket(int domain, int type, int protocol) {
  return kepo_env_socket(sockSockGetEnv(), domain, type, protocol);
}

int kepo_env_bind(SOCK_ENV* env, int s, const kepo_sockaddr* address, int length) {
  if (!address || length <= 0) return fail(KEPO_EINVAL);
  if (!usable(env)) return -1;
  const auto n = static_cast<uint32_t>(length);
  SIGNAL* req = newRequest(sizeBind(n), SIG_bind);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putRef(req, slot(1), 52);
  putArg(req, slot(2), n);
  memcpy(ose::bytes(req) + 52, address, n);
  return round_trip(env, req, "kepo_bind");
}
int kepo_bind(int s, const kepo_sockaddr* address, int length) {
  return kepo_env_bind(sockSockGetEnv(), s, address, length);
}

int kepo_env_listen(SOCK_ENV* env, int s, int backlog) {
  if (!usable(env)) return -1;
  SIGNAL* req = newRequest(kSizeListen, SIG_listen);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putArg(req, slot(1), static_cast<uint32_t>(backlog));
  return round_trip(env, req, "kepo_listen");
}
int kepo_listen(int s, int backlog) { return kepo_env_listen(sockSockGetEnv(), s, backlog); }

int kepo_env_accept(SOCK_ENV* env, int s, kepo_sockaddr* address, int* length) {
  return address_out_call(env, SIG_accept, s, address, length, "kepo_accept");
}
int kepo_accept(int s, kepo_sockaddr* address, int* length) {
  return kepo_env_accept(sockSockGetEnv(), s, address, length);
}

int kepo_env_connect(SOCK_ENV* env, int s, const kepo_sockaddr* address, int length) {
  return connect_common(env, s, address, length, 0);
}
int kepo_connect(int s, const kepo_sockaddr* address, int length) {
  return connect_common(sockSockGetEnv(), s, address, length, 0);
}
int kepo_env_connect_routeto(SOCK_ENV* env, int s, const kepo_sockaddr* address, int length, uint32_t route) {
  return connect_common(env, s, address, length, route);
}
int kepo_connect_routeto(int s, const kepo_sockaddr* address, int length, uint32_t route) {
  return connect_common(sockSockGetEnv(), s, address, length, route);
}

int kepo_env_socketpair(SOCK_ENV* env, int domain, int type, int protocol, int sv[2]) {
  if (!usable(env)) return -1;
  constexpr size_t kPair = 60;
  SIGNAL* req = newRequest(kSizeSocketpair, SIG_socketpair);
  putArg(req, slot(0), static_cast<uint32_t>(domain));
  putArg(req, slot(1), static_cast<uint32_t>(type));
  putArg(req, slot(2), static_cast<uint32_t>(protocol));
  putRef(req, slot(3), kPair);
  if (sv) {
    put32(req, kPair, static_cast<uint32_t>(sv[0]));
    put32(req, kPair + 4, static_cast<uint32_t>(sv[1]));
  }
  SIGNAL* reply = call(env, req, "kepo_socketpair");
  if (!reply) return -1;
  if (result_of(reply) != -1 && sv) {
    const uint8_t* pair = replyRef(reply, slot(3), 8);
    if (!pair) return refuse(reply, "kepo_socketpair");
    sv[0] = static_cast<int>(get32(pair, 0));
    sv[1] = static_cast<int>(get32(pair, 4));
  }
  return finish(reply);
}
int kepo_socketpair(int domain, int type, int protocol, int sv[2]) {
  return kepo_env_socketpair(sockSockGetEnv(), domain, type, protocol, sv);
}

int kepo_env_getsockname(SOCK_ENV* env, int s, kepo_sockaddr* address, int* length) {
  return address_out_call(env, SIG_getsockname, s, address, length, "kepo_getsockname");
}
int kepo_getsockname(int s, kepo_sockaddr* address, int* length) {
  return kepo_env_getsockname(sockSockGetEnv(), s, address, length);
}
int kepo_env_getpeername(SOCK_ENV* env, int s, kepo_sockaddr* address, int* length) {
  return address_out_call(env, SIG_getpeername, s, address, length, "kepo_getpeername");
}
int kepo_getpeername(int s, kepo_sockaddr* address, int* length) {
  return kepo_env_getpeername(sockSockGetEnv(), s, address, length);
}

int kepo_env_fcntl(SOCK_ENV* env, int s, int command, ...) {
  va_list args;
  va_start(args, command);
  int r = fcntl_call(env, s, command, args);
  va_end(args);
  return r;
}
int kepo_fcntl(int s, int command, ...) {
  SOCK_ENV* env = sockSockGetEnv();
  va_list args;
  va_start(args, command);
  int r = fcntl_call(env, s, command, args);
  va_end(args);
  return r;
}

int kepo_env_ioctl(SOCK_ENV* env, int s, uint32_t request, ...) {
  va_list args;
  va_start(args, request);
  int r = ioctl_call(env, s, request, args);
  va_end(args);
  return r;
}
int kepo_ioctl(int s, uint32_t request, ...) {
  SOCK_ENV* env = sockSockGetEnv();
  va_list args;
  va_start(args, request);
  int r = ioctl_call(env, s, request, args);
  va_end(args);
  return r;
}

int kepo_env_select(SOCK_ENV* env, int nfds, kepo_fd_set* readSet, kepo_fd_set* writeSet, kepo_fd_set* exceptSet,
                    kepo_timeval* timeout) {
  if (!usable(env)) return -1;
  SIGNAL* req = newRequest(kSizeSelect, SIG_select);
  putArg(req, slot(0), static_cast<uint32_t>(nfds));
  kepo_fd_set* sets[] = {readSet, writeSet, exceptSet};
  const size_t at[] = {kSelectReadSet, kSelectWriteSet, kSelectExceptSet};
  for (unsigned i = 0; i < 3; ++i) {
    if (!sets[i]) continue;
    putRef(req, slot(1 + i), at[i]);
    put_set(req, at[i], sets[i]);
  }
  if (timeout) {
    putRef(req, slot(4), kSelectTimeout);
    put32(req, kSelectTimeout, timeout->tv_sec);
    put32(req, kSelectTimeout + 4, timeout->tv_usec);
  }
  SIGNAL* reply = call(env, req, "kepo_select");
  if (!reply) return -1;
  const uint8_t* back[3] = {};
  for (unsigned i = 0; i < 3; ++i) {
    if (!sets[i]) continue;
    back[i] = replyRef(reply, slot(1 + i), kFdSetBytes);
    if (!back[i]) return refuse(reply, "kepo_select");
  }
  for (unsigned i = 0; i < 3; ++i)
    if (back[i])
      for (uint32_t w = 0; w < kFdSetBytes / 4; ++w) sets[i]->fds_bits[w] = get32(back[i], 4 * w);
  return finish(reply);
}
int kepo_select(int nfds, kepo_fd_set* readSet, kepo_fd_set* writeSet, kepo_fd_set* exceptSet,
                kepo_timeval* timeout) {
  return kepo_env_select(sockSockGetEnv(), nfds, readSet, writeSet, exceptSet, timeout);
}

int kepo_env_shutdown(SOCK_ENV* env, int s, int how) {
  if (!usable(env)) return -1;
  SIGNAL* req = newRequest(kSizeShutdown, SIG_shutdown);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putArg(req, slot(1), static_cast<uint32_t>(how));
  return round_trip(env, req, "kepo_shutdown");
}
int kepo_shutdown(int s, int how) { return kepo_env_shutdown(sockSockGetEnv(), s, how); }

int kepo_env_close(SOCK_ENV* env, int s) {
  if (!usable(env)) return -1;
  SIGNAL* req = newRequest(kSizeClose, SIG_close);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  return round_trip(env, req, "kepo_close");
}
int kepo_close(int s) { return kepo_env_close(sockSockGetEnv(), s); }

int kepo_env_getsockopt(SOCK_ENV* env, int s, int level, int name, void* value, int* length) {
  if (bad_buffer(value, length)) return fail(KEPO_EINVAL);
  if (!usable(env)) return -1;
  const auto room = static_cast<uint32_t>(*length);
  constexpr size_t kValue = 68;
  SIGNAL* req = newRequest(sizeGetsockopt(room), SIG_getsockopt);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putArg(req, slot(1), static_cast<uint32_t>(level));
  putArg(req, slot(2), static_cast<uint32_t>(name));
  putRef(req, slot(3), kValue);
  putRef(req, slot(4), kValue + room);
  put_value(ose::bytes(req) + kValue, value, room);
  put32(req, kValue + room, room);
  SIGNAL* reply = call(env, req, "kepo_getsockopt");
  if (!reply) return -1;
  return finish_with_output(reply, slot(3), slot(4), value, length, room, true, "kepo_getsockopt");
}
int kepo_getsockopt(int s, int level, int name, void* value, int* length) {
  return kepo_env_getsockopt(sockSockGetEnv(), s, level, name, value, length);
}

int kepo_env_setsockopt(SOCK_ENV* env, int s, int level, int name, const void* value, int length) {
  if (!value || length <= 0) return fail(KEPO_EINVAL);
  if (!usable(env)) return -1;
  const auto n = static_cast<uint32_t>(length);
  constexpr size_t kValue = 68;
  SIGNAL* req = newRequest(sizeSetsockopt(n), SIG_setsockopt);
  putArg(req, slot(0), static_cast<uint32_t>(s));
  putArg(req, slot(1), static_cast<uint32_t>(level));
  putArg(req, slot(2), static_cast<uint32_t>(name));
  putRef(req, slot(3), kValue);
  putArg(req, slot(4), n);
  put_value(ose::bytes(req) + kValue, value, n);
  return round_trip(env, req, "kepo_setsockopt");
}
int kepo_setsockopt(int s, int level, int name, const void* value, int length) {
  return kepo_env_setsockopt(sockSockGetEnv(), s, level, name, value, length);
}

}  // extern "C"
