// The data calls: requests laid out field by field, replies checked against
// their own size and the caller's buffers before anything is copied out.
#include <cstring>

#include "ose/wire.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_data.h"
#include "sockApi/kepo_signals.h"

using ose::SIGNAL;
using ose::wire::get32;
using ose::wire::put32;

namespace {

using namespace kepo;

// sendto: +80 the destination address, then the data.
constexpr size_t kSendtoRoom = 80;
// recvfrom: +76 the address room, then the data room, then the address length.
constexpr size_t kRecvfromRoom = 76;
// write and read: +52 the data.
constexpr size_t kDataRoom = 52;
// recvmsg and sendmsg: +52 the header copy, +80 its rooms.
constexpr size_t kMsgHeader = 52, kMsgRoom = 80;
constexpr uint32_t kMsgFixed = 84;
constexpr uint32_t kSockaddrLength = 16;

const char* const kSendtoName = "kepo_sendto";
const char* const kWriteName = "kepo_write";
const char* const kRecvfromName = "kepo_recvfrom";
const char* const kReadName = "kepo_read";
const char* const kRecvmsgName = "kepo_recvmsg";
const char* const kSendmsgName = "kepo_sendmsg";

int done(int result) {
  *kepo_errno() = 0;
  return result;
}

// Request sizes come from the caller's lengths: one that does not fit a
// 32-bit size is refused rather than wrapped to a small buffer.
bool fits(uint64_t size) { return size <= UINT32_MAX; }

// The address send uses and the address buffer recv offers: length 16,
// family 2, everything else 0.
void anyAddress(uint8_t (&a)[kSockaddrLength]) {
  memset(a, 0, sizeof a);
  a[0] = kSockaddrLength;
  a[1] = KEPO_AF_INET;
}

// A pointer inside the header copy of a reply, relocated; null when it is 0
// or `need` bytes from its target are not all in the reply.
uint8_t* inReply(SIGNAL* reply, uint32_t pointer, uint32_t need) {
  if (pointer == 0) return nullptr;
  uint32_t size = ose::sigsize(&reply);
  uint32_t at = pointer - get32(ose::bytes(reply), kOffOwnAddress);
  if (at > size || need > size - at) return nullptr;
  return ose::bytes(reply) + at;
}

int32_t resultOf(SIGNAL* reply) { return static_cast<int32_t>(get32(ose::bytes(reply), kOffResult)); }

// ---- Sending ----------------------------------------------------------------------

int sendtoAlloc(int s, SIGNAL** request, void** payload, int length, int flags, const void* to, int toLength,
                uint32_t route) {
  if (request) *request = nullptr;
  if (!request || !payload || length <= 0 || !to || toLength <= 0) return fail(KEPO_EINVAL);
  uint64_t size = uint64_t{kSendtoRoom} + 4 + uint64_t(toLength) + uint64_t(length);
  if (!fits(size)) return fail(KEPO_EINVAL);
  SIGNAL* r = newRequest(static_cast<uint32_t>(size), SIG_sendto);
  uint8_t* b = ose::bytes(r);
  size_t data = kSendtoRoom + static_cast<size_t>(toLength);
  b[kOffNoReply] = sockSockGetBurstMode();
  putArg(r, slot(0), static_cast<uint32_t>(s));
  putRef(r, slot(1), data);
  putArg(r, slot(2), static_cast<uint32_t>(length));
  putArg(r, slot(3), static_cast<uint32_t>(flags));
  putRef(r, slot(4), kSendtoRoom);
  putArg(r, slot(5), static_cast<uint32_t>(toLength));
  putArg(r, slot(6), route);
  memcpy(b + kSendtoRoom, to, static_cast<size_t>(toLength));
  *request = r;
  *payload = b + data;
  return 0;
}

int sendAlloc(int s, SIGNAL** request, void** payload, int length, int flags, uint32_t route) {
  uint8_t any[kSockaddrLength];
  anyAddress(any);
  return sendtoAlloc(s, request, payload, length, flags, any, kSockaddrLength, route);
}

int writeAlloc(int s, SIGNAL** request, void** payload, int length) {
  if (length == 0) return done(0);
  if (request) *request = nullptr;
  if (!request || !payload || length < 0) return fail(KEPO_EINVAL);
  uint64_t size = uint64_t{kDataRoom} + 4 + uint64_t(length) + uint64_t(length % 4);
  if (!fits(size)) return fail(KEPO_EINVAL);
  SIGNAL* r = newRequest(static_cast<uint32_t>(size), SIG_write);
  uint8_t* b = ose::bytes(r);
  b[kOffNoReply] = sockSockGetBurstMode();
  putArg(r, slot(0), static_cast<uint32_t>(s));
  putRef(r, slot(1), kDataRoom);
  putArg(r, slot(2), static_cast<uint32_t>(length));
  *request = r;
  *payload = b + kDataRoom;
  return 0;
}

// Sends a prepared request; in burst mode nothing is awaited.
int sendPrepared(SOCK_ENV* env, SIGNAL* request, const char* name) {
  if (!request) return fail(KEPO_EINVAL);
  if (!usable(env)) {
    ose::free_buf(&request);
    return -1;
  }
  if (sockSockGetBurstMode()) {
    sendOnly(env, request);
    return done(0);
  }
  SIGNAL* reply = call(env, request, name);
  return reply ? finish(reply) : -1;
}

int copySendto(SOCK_ENV* env, int s, const void* data, int length, int flags, const void* to, int toLength,
               uint32_t route) {
  if (length == 0) return done(0);
  if (!data || length < 0 || !to || toLength <= 0) return fail(KEPO_EINVAL);
  SIGNAL* request = nullptr;
  void* payload = nullptr;
  if (int rc = sendtoAlloc(s, &request, &payload, length, flags, to, toLength, route); rc != 0) return rc;
  memcpy(payload, data, static_cast<size_t>(length));
  return sendPrepared(env, request, kSendtoName);
}

int copySend(SOCK_ENV* env, int s, const void* data, int length, int flags, uint32_t route) {
  uint8_t any[kSockaddrLength];
  anyAddress(any);
  return copySendto(env, s, data, length, flags, any, kSockaddrLength, route);
}

// ---- Receiving --------------------------------------------------------------------

// Where a receive puts what it got: the caller's buffer, or (zero-copy) the
// reply itself and a pointer to the data inside it.
struct Into {
  void* buffer = nullptr;
  SIGNAL** reply = nullptr;
  void** data = nullptr;
  bool zeroCopy() const { return reply != nullptr; }
  bool valid() const { return zeroCopy() ? data != nullptr : buffer != nullptr; }
};

// The caller's address buffer of a recvfrom.
struct From {
  void* address;
  int* length;
  uint32_t room;  // what *length held when the call began
};

// Zero-copy: the reply and its data go to the caller, who frees the reply.
int handOver(SIGNAL* reply, const Into& into, uint8_t* data) {
  *into.reply = reply;
  *into.data = data;
  *kepo_errno() = get32(ose::bytes(reply), kOffErrno);
  return resultOf(reply);
}

// The data of a reply unless its result is -1: at most `length` bytes, all
// inside the reply. False for a reply whose result does not fit.
bool dataOf(SIGNAL* reply, int length, uint8_t** data) {
  int32_t result = resultOf(reply);
  *data = replyRef(reply, slot(1), result > 0 ? static_cast<uint32_t>(result) : 0);
  if (result == -1) return true;
  return result >= 0 && result <= length && (*data || result == 0);
}

int recvfromReply(SIGNAL* reply, const Into& into, int length, const From& from) {
  uint8_t* data = nullptr;
  if (!dataOf(reply, length, &data)) return refuse(reply, kRecvfromName);
  if (into.zeroCopy()) return handOver(reply, into, data);
  int32_t result = resultOf(reply);
  if (result != -1) {
    const uint8_t* lengthWord = replyRef(reply, slot(5), 4);
    uint32_t addressLength = lengthWord ? get32(lengthWord, 0) : 0;
    const uint8_t* address = replyRef(reply, slot(4), addressLength);
    if (!lengthWord || addressLength > from.room || (addressLength && !address)) return refuse(reply, kRecvfromName);
    if (addressLength) memcpy(from.address, address, addressLength);
    *from.length = static_cast<int>(addressLength);
    if (result > 0) memcpy(into.buffer, data, static_cast<size_t>(result));
  }
  return finish(reply);
}

// Burst mode: a reply of this number already queued answers the call. True
// when the call is over (*result set).
bool fromQueue(SOCK_ENV* env, ose::SIGSELECT no, const char* name, SIGNAL** queued, int* result) {
  bool died = false;
  *queued = pollReply(env, no, name, &died);
  if (died) *result = -1;
  return *queued || died;
}

int recvfromCommon(SOCK_ENV* env, int s, const Into& into, int length, int flags, void* address,
                   int* addressLength) {
  if (into.reply) *into.reply = nullptr;
  if (length == 0) return done(0);
  if (!into.valid() || length < 0 || !address || !addressLength || *addressLength <= 0)
    return fail(KEPO_EINVAL);
  From from{address, addressLength, static_cast<uint32_t>(*addressLength)};
  uint8_t burst = sockSockGetBurstMode();
  SIGNAL* reply = nullptr;
  int result = 0;
  if (burst && env && fromQueue(env, SIG_recvfrom, kRecvfromName, &reply, &result))
    return reply ? recvfromReply(reply, into, length, from) : result;
  if (!usable(env)) return -1;
  uint64_t size = uint64_t{kRecvfromRoom} + 8 + uint64_t(length) + from.room;
  if (!fits(size)) return fail(KEPO_EINVAL);
  SIGNAL* r = newRequest(static_cast<uint32_t>(size), SIG_recvfrom);
  uint8_t* b = ose::bytes(r);
  size_t data = kRecvfromRoom + from.room, lengthWord = data + static_cast<size_t>(length);
  b[kOffNoReply] = burst;
  putArg(r, slot(0), static_cast<uint32_t>(s));
  putRef(r, slot(1), data);
  putArg(r, slot(2), static_cast<uint32_t>(length));
  putArg(r, slot(3), static_cast<uint32_t>(flags));
  putRef(r, slot(4), kRecvfromRoom);
  putRef(r, slot(5), lengthWord);
  memcpy(b + kRecvfromRoom, address, from.room);
  put32(b, lengthWord, from.room);
  reply = call(env, r, kRecvfromName);
  return reply ? recvfromReply(reply, into, length, from) : -1;
}

int recvCommon(SOCK_ENV* env, int s, const Into& into, int length, int flags) {
  uint8_t any[kSockaddrLength];
  anyAddress(any);
  int anyLength = kSockaddrLength;
  return recvfromCommon(env, s, into, length, flags, any, &anyLength);
}

int readReply(SIGNAL* reply, const Into& into, int length) {
  uint8_t* data = nullptr;
  if (!dataOf(reply, length, &data)) return refuse(reply, kReadName);
  if (into.zeroCopy()) return handOver(reply, into, data);
  int32_t result = resultOf(reply);
  if (result > 0) memcpy(into.buffer, data, static_cast<size_t>(result));
  return finish(reply);
}

int readCommon(SOCK_ENV* env, int s, const Into& into, int length) {
  if (into.reply) *into.reply = nullptr;
  if (length == 0) return done(0);
  if (!into.valid() || length < 0) return fail(KEPO_EINVAL);
  uint8_t burst = sockSockGetBurstMode();
  SIGNAL* reply = nullptr;
  int result = 0;
  if (burst && env && fromQueue(env, SIG_read, kReadName, &reply, &result))
    return reply ? readReply(reply, into, length) : result;
  if (!usable(env)) return -1;
  uint64_t size = uint64_t{kDataRoom} + 4 + uint64_t(length);
  if (!fits(size)) return fail(KEPO_EINVAL);
  SIGNAL* r = newRequest(static_cast<uint32_t>(size), SIG_read);
  ose::bytes(r)[kOffNoReply] = burst;
  putArg(r, slot(0), static_cast<uint32_t>(s));
  putRef(r, slot(1), kDataRoom);
  putArg(r, slot(2), static_cast<uint32_t>(length));
  reply = call(env, r, kReadName);
  return reply ? readReply(reply, into, length) : -1;
}

// ---- Scatter and gather ----------------------------------------------------------

// Header copy fields.
constexpr size_t kName = 0, kNameLength = 4, kIov = 8, kIovCount = 12, kControl = 16, kControlLength = 20,
                 kFlags = 24;

uint64_t msgSize(const kepo_msghdr& m) {
  uint64_t size = uint64_t{kMsgFixed} + m.msg_namelen + 8 * uint64_t(m.msg_iovlen) + m.msg_controllen;
  for (int i = 0; m.msg_iov && i < m.msg_iovlen; ++i) size += m.msg_iov[i].iov_len;
  return size;
}

SIGNAL* msgRequest(ose::SIGSELECT no, int s, const kepo_msghdr& m, int flags, uint32_t size) {
  SIGNAL* r = newRequest(size, no);
  uint8_t* b = ose::bytes(r);
  uint32_t own = get32(b, kOffOwnAddress);
  putArg(r, slot(0), static_cast<uint32_t>(s));
  putRef(r, slot(1), kMsgHeader);
  putArg(r, slot(2), static_cast<uint32_t>(flags));
  uint8_t* h = b + kMsgHeader;
  size_t at = kMsgRoom;
  auto room = [&](size_t field, const void* from, size_t n) {
    if (!from) return;
    put32(h, field, own + static_cast<uint32_t>(at));
    memcpy(b + at, from, n);
    at += n;
  };
  put32(h, kNameLength, m.msg_namelen);
  room(kName, m.msg_name, m.msg_namelen);
  size_t iov = at;
  put32(h, kIovCount, static_cast<uint32_t>(m.msg_iovlen));
  if (m.msg_iov) {
    put32(h, kIov, own + static_cast<uint32_t>(iov));
    at += 8 * static_cast<size_t>(m.msg_iovlen);
  }
  put32(h, kControlLength, m.msg_controllen);
  room(kControl, m.msg_control, m.msg_controllen);
  put32(h, kFlags, static_cast<uint32_t>(m.msg_flags));
  for (int i = 0; m.msg_iov && i < m.msg_iovlen; ++i) {
    const kepo_iovec& e = m.msg_iov[i];
    if (!e.iov_base) continue;  // base 0, length 0, no room
    put32(b, iov + 8 * size_t(i), own + static_cast<uint32_t>(at));
    put32(b, iov + 8 * size_t(i) + 4, e.iov_len);
    memcpy(b + at, e.iov_base, e.iov_len);
    at += e.iov_len;
  }
  return r;
}

// Everything a recvmsg reply would copy out, checked first: each length
// within the caller's buffer and each place within the reply.
struct MsgOut {
  const uint8_t* header = nullptr;
  const uint8_t* name = nullptr;
  const uint8_t* control = nullptr;
  const uint8_t* iov = nullptr;
};

bool checkMsgReply(SIGNAL* reply, const kepo_msghdr& m, MsgOut* out) {
  out->header = replyRef(reply, slot(1), 28);
  if (!out->header) return false;
  if (resultOf(reply) == -1) return true;
  const uint8_t* h = out->header;
  uint32_t nameLength = get32(h, kNameLength), controlLength = get32(h, kControlLength);
  uint32_t count = get32(h, kIovCount);
  if (m.msg_name) {
    out->name = inReply(reply, get32(h, kName), nameLength);
    if (nameLength > m.msg_namelen || (nameLength && !out->name)) return false;
  }
  if (m.msg_control) {
    out->control = inReply(reply, get32(h, kControl), controlLength);
    if (controlLength > m.msg_controllen || (controlLength && !out->control)) return false;
  }
  uint32_t entries = m.msg_iov ? static_cast<uint32_t>(m.msg_iovlen) : 0;
  if (count > static_cast<uint32_t>(m.msg_iovlen)) return false;
  if (entries == 0) return true;
  out->iov = inReply(reply, get32(h, kIov), 8 * entries);
  if (!out->iov) return false;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t length = get32(out->iov, 8 * i + 4);
    if (length > m.msg_iov[i].iov_len) return false;
    if (m.msg_iov[i].iov_base && length && !inReply(reply, get32(out->iov, 8 * i), length)) return false;
  }
  return true;
}

int recvmsgReply(SIGNAL* reply, kepo_msghdr* m) {
  MsgOut out;
  if (!checkMsgReply(reply, *m, &out)) return refuse(reply, kRecvmsgName);
  if (resultOf(reply) == -1) return finish(reply);
  const uint8_t* h = out.header;
  uint32_t entries = m->msg_iov ? static_cast<uint32_t>(m->msg_iovlen) : 0;
  m->msg_namelen = get32(h, kNameLength);
  if (out.name) memcpy(m->msg_name, out.name, m->msg_namelen);
  m->msg_iovlen = static_cast<int>(get32(h, kIovCount));
  m->msg_controllen = get32(h, kControlLength);
  if (out.control) memcpy(m->msg_control, out.control, m->msg_controllen);
  m->msg_flags = static_cast<int>(get32(h, kFlags));
  for (uint32_t i = 0; out.iov && i < entries; ++i) {
    kepo_iovec& e = m->msg_iov[i];
    e.iov_len = get32(out.iov, 8 * i + 4);
    if (e.iov_base && e.iov_len) memcpy(e.iov_base, inReply(reply, get32(out.iov, 8 * i), e.iov_len), e.iov_len);
  }
  return finish(reply);
}

// `out` is the caller's header of a recvmsg (null for sendmsg).
int msgCall(SOCK_ENV* env, ose::SIGSELECT no, int s, const kepo_msghdr* m, int flags, kepo_msghdr* out) {
  if (!m || m->msg_iovlen < 0) return fail(KEPO_EINVAL);
  if (!usable(env)) return -1;
  uint64_t size = msgSize(*m);
  if (!fits(size)) return fail(KEPO_EINVAL);
  SIGNAL* r = msgRequest(no, s, *m, flags, static_cast<uint32_t>(size));
  SIGNAL* reply = call(env, r, out ? kRecvmsgName : kSendmsgName);
  if (!reply) return -1;
  return out ? recvmsgReply(reply, out) : finish(reply);
}

}  // namespace

extern "C" {

// ---- Sending ----------------------------------------------------------------------------

int kepo_sendto(int s, const void* data, int length, int flags, const kepo_sockaddr* to, int toLength) {
  return copySendto(sockSockGetEnv(), s, data, length, flags, to, toLength, 0);
}
int kepo_env_sendto(SOCK_ENV* env, int s, const void* data, int length, int flags, const kepo_sockaddr* to,
                    int toLength) {
  return copySendto(env, s, data, length, flags, to, toLength, 0);
}
int kepo_sendto_routeto(int s, const void* data, int length, int flags, const kepo_sockaddr* to, int toLength,
                        uint32_t route) {
  return copySendto(sockSockGetEnv(), s, data, length, flags, to, toLength, route);
}
int kepo_env_sendto_routeto(SOCK_ENV* env, int s, const void* data, int length, int flags, const kepo_sockaddr* to,
                            int toLength, uint32_t route) {
  return copySendto(env, s, data, length, flags, to, toLength, route);
}
int kepo_send(int s, const void* data, int length, int flags) {
  return copySend(sockSockGetEnv(), s, data, length, flags, 0);
}
int kepo_env_send(SOCK_ENV* env, int s, const void* data, int length, int flags) {
  return copySend(env, s, data, length, flags, 0);
}
int kepo_send_routeto(int s, const void* data, int length, int flags, uint32_t route) {
  return copySend(sockSockGetEnv(), s, data, length, flags, route);
}
int kepo_env_send_routeto(SOCK_ENV* env, int s, const void* data, int length, int flags, uint32_t route) {
  return copySend(env, s, data, length, flags, route);
}

int kepo_write(int s, const void* data, int length) { return kepo_env_write(sockSockGetEnv(), s, data, length); }
int kepo_env_write(SOCK_ENV* env, int s, const void* data, int length) {
  if (length == 0) return done(0);
  if (!data || length < 0) return fail(KEPO_EINVAL);
  SIGNAL* request = nullptr;
  void* payload = nullptr;
  if (int rc = writeAlloc(s, &request, &payload, length); rc != 0) return rc;
  memcpy(payload, data, static_cast<size_t>(length));
  return sendPrepared(env, request, kWriteName);
}

int kepo_sendto_alloc(int s, SIGNAL** request, void** payload, int length, int flags, const kepo_sockaddr* to,
                      int toLength) {
  return sendtoAlloc(s, request, payload, length, flags, to, toLength, 0);
}
int kepo_env_sendto_alloc(SOCK_ENV*, int s, SIGNAL** request, void** payload, int length, int flags,
                          const kepo_sockaddr* to, int toLength) {
  return sendtoAlloc(s, request, payload, length, flags, to, toLength, 0);
}
int kepo_sendto_alloc_routeto(int s, SIGNAL** request, void** payload, int length, int flags,
                              const kepo_sockaddr* to, int toLength, uint32_t route) {
  return sendtoAlloc(s, request, payload, length, flags, to, toLength, route);
}
int kepo_env_sendto_alloc_routeto(SOCK_ENV*, int s, SIGNAL** request, void** payload, int length, int flags,
                                  const kepo_sockaddr* to, int toLength, uint32_t route) {
  return sendtoAlloc(s, request, payload, length, flags, to, toLength, route);
}
int kepo_send_alloc(int s, SIGNAL** request, void** payload, int length, int flags) {
  return sendAlloc(s, request, payload, length, flags, 0);
}
int kepo_env_send_alloc(SOCK_ENV*, int s, SIGNAL** request, void** payload, int length, int flags) {
  return sendAlloc(s, request, payload, length, flags, 0);
}
int kepo_send_alloc_routeto(int s, SIGNAL** request, void** payload, int length, int flags, uint32_t route) {
  return sendAlloc(s, request, payload, length, flags, route);
}
int kepo_env_send_alloc_routeto(SOCK_ENV*, int s, SIGNAL** request, void** payload, int length, int flags,
                                uint32_t route) {
  return sendAlloc(s, request, payload, length, flags, route);
}
int kepo_write_alloc(int s, SIGNAL** request, void** payload, int length) {
  return writeAlloc(s, request, payload, length);
}

int kepo_sendto_nc(SIGNAL* request) { return sendPrepared(sockSockGetEnv(), request, kSendtoName); }
int kepo_env_sendto_nc(SOCK_ENV* env, SIGNAL* request) { return sendPrepared(env, request, kSendtoName); }
int kepo_send_nc(SIGNAL* request) { return sendPrepared(sockSockGetEnv(), request, kSendtoName); }
int kepo_env_send_nc(SOCK_ENV* env, SIGNAL* request) { return sendPrepared(env, request, kSendtoName); }
int kepo_write_nc(SIGNAL* request) { return sendPrepared(sockSockGetEnv(), request, kWriteName); }
int kepo_env_write_nc(SOCK_ENV* env, SIGNAL* request) { return sendPrepared(env, request, kWriteName); }

// ---- Receiving --------------------------------------------------------------------------

int kepo_recvfrom(int s, void* buffer, int length, int flags, kepo_sockaddr* from, int* fromLength) {
  return recvfromCommon(sockSockGetEnv(), s, Into{.buffer = buffer}, length, flags, from, fromLength);
}
int kepo_env_recvfrom(SOCK_ENV* env, int s, void* buffer, int length, int flags, kepo_sockaddr* from,
                      int* fromLength) {
  return recvfromCommon(env, s, Into{.buffer = buffer}, length, flags, from, fromLength);
}
int kepo_recvfrom_nc(int s, SIGNAL** reply, void** data, int length, int flags, kepo_sockaddr* from,
                     int* fromLength) {
  return recvfromCommon(sockSockGetEnv(), s, Into{.reply = reply, .data = data}, length, flags, from, fromLength);
}
int kepo_env_recvfrom_nc(SOCK_ENV* env, int s, SIGNAL** reply, void** data, int length, int flags,
                         kepo_sockaddr* from, int* fromLength) {
  return recvfromCommon(env, s, Into{.reply = reply, .data = data}, length, flags, from, fromLength);
}
int kepo_recv(int s, void* buffer, int length, int flags) {
  return recvCommon(sockSockGetEnv(), s, Into{.buffer = buffer}, length, flags);
}
int kepo_env_recv(SOCK_ENV* env, int s, void* buffer, int length, int flags) {
  return recvCommon(env, s, Into{.buffer = buffer}, length, flags);
}
int kepo_recv_nc(int s, SIGNAL** reply, void** data, int length, int flags) {
  return recvCommon(sockSockGetEnv(), s, Into{.reply = reply, .data = data}, length, flags);
}
int kepo_env_recv_nc(SOCK_ENV* env, int s, SIGNAL** reply, void** data, int length, int flags) {
  return recvCommon(env, s, Into{.reply = reply, .data = data}, length, flags);
}
int kepo_read(int s, void* buffer, int length) {
  return readCommon(sockSockGetEnv(), s, Into{.buffer = buffer}, length);
}
int kepo_env_read(SOCK_ENV* env, int s, void* buffer, int length) {
  return readCommon(env, s, Into{.buffer = buffer}, length);
}
int kepo_read_nc(int s, SIGNAL** reply, void** data, int length) {
  return readCommon(sockSockGetEnv(), s, Into{.reply = reply, .data = data}, length);
}
int kepo_env_read_nc(SOCK_ENV* env, int s, SIGNAL** reply, void** data, int length) {
  return readCommon(env, s, Into{.reply = reply, .data = data}, length);
}

// ---- Scatter and gather -------------------------------------------------------------------

int kepo_recvmsg(int s, kepo_msghdr* message, int flags) {
  return msgCall(sockSockGetEnv(), SIG_recvmsg, s, message, flags, message);
}
int kepo_env_recvmsg(SOCK_ENV* env, int s, kepo_msghdr* message, int flags) {
  return msgCall(env, SIG_recvmsg, s, message, flags, message);
}
int kepo_sendmsg(int s, const kepo_msghdr* message, int flags) {
  return msgCall(sockSockGetEnv(), SIG_sendmsg, s, message, flags, nullptr);
}
int kepo_env_sendmsg(SOCK_ENV* env, int s, const kepo_msghdr* message, int flags) {
  return msgCall(env, SIG_sendmsg, s, message, flags, nullptr);
}

}  // extern "C"
