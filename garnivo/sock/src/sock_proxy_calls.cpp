// A proxy's requests run in the stack: each one's slots read and checked
// against the request, the stack's system call made as the application's
// stack process, its outputs written back into the request in the layout the
// socket API reads (words big-endian, addresses and data as their bytes).
#include <algorithm>
#include <cstring>

#include "netstack/stack.h"
#include "ose/wire.h"
#include "sock/sock_proxy.h"
#include "sock/sock_signals.h"
#include "utils/dbgprintf.h"
#include "utils/sysalloc.h"

using ose::wire::get32;
using ose::wire::put32;

namespace sock {

namespace {

using netstack::sockaddr;
constexpr uint32_t kBadRequest = 22;
// Slot i starts at 28 + 8 * i and its value is the first word there: slot 1 is at +36, slot 2 at
// +44, slot 3 at +52.
constexpr size_t kArgs = 28, kSlot = 8;
constexpr uint32_t kSockaddr = sizeof(sockaddr);
constexpr uint32_t kFdSetBytes = sizeof(netstack::fd_set);
// An option value or ioctl parameter the proxy carries at most.
constexpr uint32_t kValueRoom = 128;
constexpr int kFSetOwn = 6;
constexpr uint32_t kFioSetOwn = 0x8004667C, kIocIn = 0x80000000u, kIocOut = 0x40000000u;
// Byte offsets inside the message header as it lies in the request; each field is one big-endian
// word.
constexpr uint32_t kMsgHeader = 28, kMsgName = 0, kMsgNameLen = 4, kMsgIov = 8, kMsgIovLen = 12, kMsgControl = 16,
                   kMsgControlLen = 20, kMsgFlags = 24;

// The outcome of one call: the stack's error number and the result on success.
struct Outcome {
  int err = 0;
  // Counts only while err is 0. Runner::run answers -1 for any other err, whatever stands here.
  int32_t result = 0;
};

bool trace() { return DBGPRINTF_TEST_PRI(2) != 0; }

// Copies at most one sockaddr and leaves the rest zero, so a short name never carries stale stack
// bytes. A null p gives an all-zero address, so callers test the pointer themselves when "no
// address" has to reach the stack as null.
sockaddr nameOf(const uint8_t* p, uint32_t len) {
  sockaddr sa{};
  if (p) std::memcpy(&sa, p, std::min(len, kSockaddr));
  return sa;
}

// Words of a value between the request's big-endian form and the stack's.
void wordsIn(uint8_t* to, const uint8_t* from, uint32_t n) {
  // The whole value is copied first so that a tail shorter than a word survives: with n = 6, bytes
  // 0 to 3 are then converted as a word and bytes 4 and 5 stay as they came.
  std::memcpy(to, from, n);
  for (uint32_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w = get32(from, i);
    std::memcpy(to + i, &w, 4);
  }
}
// The reverse of wordsIn, with the same rule for the tail: only full words change byte order.
void wordsOut(uint8_t* to, const uint8_t* from, uint32_t n) {
  std::memcpy(to, from, n);
  for (uint32_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, from + i, 4);
    put32(to, i, w);
  }
}

// Every word of the set is converted, however small the descriptor count of the select is, so from
// must hold kFdSetBytes.
void setIn(netstack::fd_set* s, const uint8_t* from) {
  for (uint32_t i = 0; i < kFdSetBytes / 4; ++i) s->fds_bits[i] = get32(from, 4 * i);
}
void setOut(uint8_t* to, const netstack::fd_set& s) {
  for (uint32_t i = 0; i < kFdSetBytes / 4; ++i) put32(to, 4 * i, s.fds_bits[i]);
}
void traceSet(const char* label, const netstack::fd_set* s) {
  if (!s) {
    DBGPRINTF(2, "%s<empty>\n", label);
    return;
  }
  DBGPRINTF(2, "%sfd_mask[0] = 0x%x fd_mask[1] = 0x%x fd_mask[2] = 0x%x fd_mask[3] = 0x%x \n", label, s->fds_bits[0],
            s->fds_bits[1], s->fds_bits[2], s->fds_bits[3]);
}

// Runs one request. run() picks the method by signal number, the method checks its slots and makes
// the stack call, and run() writes the answer. Descriptors opened or closed are only reported
// through CallEffect; the proxy's socket list is updated by the caller.
class Runner {
 public:
  // Takes the socket calls out of c.st at once, so the stack pointer must not be null;
  // Proxy::request tests it first. The context and the request are held by reference and must
  // outlive the runner.
  Runner(const ProxyCtx& c, ApiRequest& r, CallEffect* e) : c_(c), r_(r), e_(e), so_(c.st->so), p_(c.p) {}

  bool run() {
    const uint32_t no = r_.no();
    Outcome o;
    const char* call = nullptr;
    // Each need(n) covers the highest slot its method reads, because arg() does not check the size
    // itself. A method that starts reading another slot needs a larger n here; sendto, for one,
    // reads slot 6 and so asks for 7.
    switch (no) {
      case 0x1702: call = "socket"; o = need(3) ? socket() : bad(); break;
      case 0x1703: call = "bind"; o = need(3) ? bind() : bad(); break;
      case 0x1704: call = "listen"; o = need(2) ? listen() : bad(); break;
      case 0x1705: call = "accept"; o = need(3) ? accept() : bad(); break;
      case 0x1706: call = "connect"; o = need(4) ? connect() : bad(); break;
      case 0x1707: call = "socketpair"; o = need(4) ? socketpair() : bad(); break;
      case 0x1708: call = "getsockname"; o = need(3) ? getname(false) : bad(); break;
      case 0x1709: call = "getpeername"; o = need(3) ? getname(true) : bad(); break;
      case 0x170A: call = "fcntl"; o = need(3) ? fcntl() : bad(); break;
      case 0x170B: call = "ioctl"; o = need(3) ? ioctl() : bad(); break;
      case 0x170C: call = "select"; o = need(5) ? select() : bad(); break;
      case 0x170D: call = "shutdown"; o = need(2) ? shutdown() : bad(); break;
      case 0x170E: call = "close"; o = need(1) ? close() : bad(); break;
      case 0x170F: call = "sendto"; o = need(7) ? sendto() : bad(); break;
      case 0x1711: call = "write"; o = need(3) ? write() : bad(); break;
      case 0x1712: call = "recvfrom"; o = need(6) ? recvfrom() : bad(); break;
      case 0x1714: call = "read"; o = need(3) ? read() : bad(); break;
      case 0x1715: call = "getsockopt"; o = need(5) ? getsockopt() : bad(); break;
      case 0x1716: call = "setsockopt"; o = need(5) ? setsockopt() : bad(); break;
      case 0x1717: call = "recvmsg"; o = need(3) ? msg(false) : bad(); break;
      case 0x1718: call = "sendmsg"; o = need(3) ? msg(true) : bad(); break;
      // An unknown number leaves the request unanswered; Proxy::request then logs it and frees the
      // buffer.
      default: return false;
    }
    const int32_t result = o.err ? -1 : o.result;
    // Written for burst-mode requests as well. The caller may still replace it: Proxy::listSocket
    // answers again with MFILE when a new descriptor does not fit its list.
    r_.answer(result, static_cast<uint32_t>(o.err));
    if (trace() && no != 0x1718)
      DBGPRINTF(2, "KEPO: %s %s() returning %d errno %d.\n", c_.name, call, static_cast<int>(result), o.err);
    return true;
  }

 private:
  bool need(unsigned slots) const { return r_.holds(slots); }
  static Outcome bad() { return {kBadRequest, 0}; }
  // Also the normal return of calls that have no result of their own: err is 0 on success, which
  // gives result 0.
  static Outcome fail(int err) { return {err, 0}; }
  int fd() const { return static_cast<int>(r_.arg(0)); }
  int argInt(unsigned i) const { return static_cast<int>(r_.arg(i)); }

  Outcome socket() {
    if (trace())
      DBGPRINTF(2, "KEPO: %s socket() called with domain %d, type %d, proto %d.\n", c_.name, argInt(0), argInt(1),
                argInt(2));
    int d = -1;
    const int err = so_.sys_socket(p_, argInt(0), argInt(1), argInt(2), &d);
    // Set only on success, since the caller adds the descriptor to the application's list when
    // this is 0 or more. That list is what gets closed when the application dies.
    if (!err) e_->opened = d;
    return {err, d};
  }

  Outcome bind() {
    if (trace()) DBGPRINTF(2, "KEPO: %s bind() called with socket %d.\n", c_.name, fd());
    bool badRef = false;
    const uint32_t len = r_.arg(2);
    const uint8_t* name = r_.ref(1, len, &badRef);
    // A null pointer does not set badRef, so a missing address has to be refused separately.
    if (badRef || !name) return bad();
    const sockaddr sa = nameOf(name, len);
    return fail(so_.sys_bind(p_, fd(), &sa, static_cast<int>(len)));
  }

  Outcome listen() {
    if (trace())
      DBGPRINTF(2, "KEPO: %s listen() called with socket %d, backlog %d.\n", c_.name, fd(), argInt(1));
    return fail(so_.sys_listen(p_, fd(), argInt(1)));
  }

  // accept: +36 the address room, +44 its length word; the new descriptor
  // is the application's.
  Outcome accept() {
    if (trace()) DBGPRINTF(2, "KEPO: %s accept() called with socket %d.\n", c_.name, fd());
    bool badRef = false;
    // The length word is located before the name because its content is the size the name is
    // checked against. Without a length word the room is 0.
    uint8_t* lenWord = r_.ref(2, 4, &badRef);
    const uint32_t room = lenWord ? get32(lenWord, 0) : 0;
    uint8_t* name = r_.ref(1, room, &badRef);
    if (badRef) return bad();
    // The peer address is optional, but it takes both pointers; with only one of them the call
    // goes on as if neither had been given.
    const bool wantsPeer = name && lenWord;
    sockaddr sa{};
    int len = static_cast<int>(kSockaddr);
    int d = -1;
    const int err = so_.sys_accept(p_, fd(), wantsPeer ? &sa : nullptr, wantsPeer ? &len : nullptr, &d);
    if (err) return fail(err);
    if (wantsPeer) {
      // The length reported is what was copied, not the full address length: a room of 8 and an
      // address of 16 bytes give 8. A negative length from the stack counts as 0.
      const uint32_t n = std::min(room, static_cast<uint32_t>(std::max(len, 0)));
      std::memcpy(name, &sa, n);
      put32(lenWord, 0, n);
    }
    e_->opened = d;
    // Tells the caller which call opened the descriptor; Proxy::request uses it for the name in
    // its log line.
    e_->accepted = true;
    return {0, d};
  }

  Outcome socketpair() {
    if (trace())
      DBGPRINTF(2, "KEPO: %s socketpair() called with domain %d, type %d, proto %d.\n", c_.name, argInt(0),
                argInt(1), argInt(2));
    return unsupportedPair();
  }

  Outcome connect() {
    if (trace()) DBGPRINTF(2, "KEPO: %s connect() called with socket %d.\n", c_.name, fd());
    bool badRef = false;
    const uint32_t len = r_.arg(2);
    const uint8_t* name = r_.ref(1, len, &badRef);
    if (badRef || !name) return bad();
    const sockaddr sa = nameOf(name, len);
    return fail(so_.sys_connect(p_, fd(), &sa, static_cast<int>(len), r_.arg(3)));
  }

  // socketpair, which the stack does not offer (+52 the pair): its buffer
  // is still checked.
  Outcome unsupportedPair() {
    bool badRef = false;
    // The call is made for its check alone. A null pointer passes it and gets OPNOTSUPP, while a
    // pair that reaches outside the request gets the bad-request error.
    r_.ref(3, 8, &badRef);
    if (badRef) return bad();
    return fail(netstack::err::OPNOTSUPP);
  }

  // getsockname, getpeername: +36 the address room, +44 its length word.
  Outcome getname(bool peer) {
    if (trace() && peer) DBGPRINTF(2, "KEPO: %s getpeername() called with socket %d.\n", c_.name, fd());
    bool badRef = false;
    uint8_t* lenWord = r_.ref(2, 4, &badRef);
    // Unlike accept and recvfrom, the address is the whole purpose of this call, so both the
    // length word and the room are required.
    if (badRef || !lenWord) return bad();
    const uint32_t room = get32(lenWord, 0);
    uint8_t* name = r_.ref(1, room, &badRef);
    if (badRef || !name) return bad();
    sockaddr sa{};
    int len = static_cast<int>(kSockaddr);
    const int err = peer ? so_.sys_getpeername(p_, fd(), &sa, &len) : so_.sys_getsockname(p_, fd(), &sa, &len);
    if (err) return fail(err);
    const uint32_t n = std::min(room, static_cast<uint32_t>(std::max(len, 0)));
    std::memcpy(name, &sa, n);
    put32(lenWord, 0, n);
    return {};
  }

  // The replaced owner is stored in the request itself, so the trace, the stack call and the reply
  // all show the proxy's own process. An owner of 0 is passed on unchanged.
  Outcome fcntl() {
    // Whoever sets an owner means the process that runs the calls.
    if (argInt(1) == kFSetOwn && r_.arg(2) != 0) r_.setArg(2, c_.self);
    if (trace())
      DBGPRINTF(2, "KEPO: %s fcntl() called with socket %d cmd %d arg %d.\n", c_.name, fd(), argInt(1), argInt(2));
    int result = 0;
    const int err = so_.sys_fcntl(p_, fd(), argInt(1), argInt(2), &result);
    return {err, result};
  }

  Outcome ioctl() {
    const uint32_t com = r_.arg(1);
    if (trace()) DBGPRINTF(2, "KEPO: %s ioctl() called with socket %d, com %d.\n", c_.name, fd(), static_cast<int>(com));
    // The parameter length is part of the command, in the 13 bits from bit 16 up. For 0x8004667C,
    // the shift gives 0x8004 and the mask leaves 4 bytes. A command with neither direction bit has
    // no parameter, so its slot may be null.
    const uint32_t len = com & (kIocIn | kIocOut) ? (com >> 16) & 0x1FFF : 0;
    if (len > kValueRoom) return bad();
    bool badRef = false;
    uint8_t* data = r_.ref(2, len, &badRef);
    if (badRef || (len && !data)) return bad();
    uint8_t value[kValueRoom] = {};
    if (data) wordsIn(value, data, len);
    if (com == kFioSetOwn && data && len >= 4 && get32(data, 0) != 0) {
      // value is already in the stack's byte order, so the owner is copied as it is, while the
      // request's copy goes through put32. The request has to be written here because this command
      // lacks kIocOut and the copy back below skips it.
      const uint32_t self = c_.self;
      std::memcpy(value, &self, 4);
      put32(data, 0, self);
    }
    const int err = so_.sys_ioctl(p_, fd(), com, value);
    // Only a successful call with an output direction changes the request's parameter; otherwise
    // the application finds its input there.
    if (!err && data && (com & kIocOut)) wordsOut(data, value, len);
    return fail(err);
  }

  // The sets live on the heap: the stack's select needs its own copies on
  // the proxy's small stack while it sleeps.
  Outcome select() {
    auto* sets = static_cast<netstack::fd_set*>(sys::malloc(3 * sizeof(netstack::fd_set)));
    if (!sets) return fail(netstack::err::NOBUFS);
    // The work is in a separate method so that its early returns all pass through the one free
    // below.
    const Outcome o = selectIn(sets);
    sys::free(sets);
    return o;
  }

  Outcome selectIn(netstack::fd_set* sets) {
    const int nfds = argInt(0);
    bool badRef = false;
    uint8_t* raw[3];
    // An entry stays null for a set the application left out, and the stack gets null for it. Only
    // sets with an entry here are written back, as the matching part of the heap block is
    // otherwise never filled.
    netstack::fd_set* use[3] = {};
    for (unsigned i = 0; i < 3; ++i) {
      raw[i] = r_.ref(1 + i, kFdSetBytes, &badRef);
      if (raw[i]) {
        setIn(&sets[i], raw[i]);
        use[i] = &sets[i];
      }
    }
    const uint8_t* tvRaw = r_.ref(4, 8, &badRef);
    if (badRef) return bad();
    netstack::timeval tv{};
    // A missing timeout and a timeout of zero stay distinct: the first is passed as null, the
    // second as a pointer to a zero timeval.
    if (tvRaw) tv = {static_cast<int32_t>(get32(tvRaw, 0)), static_cast<int32_t>(get32(tvRaw, 4))};
    if (trace()) {
      DBGPRINTF(2, "KEPO: %s select() called with maxfd %d.\n", c_.name, nfds);
      traceSet("inbits: ", use[0]);
      traceSet("oubits: ", use[1]);
      traceSet("exbits: ", use[2]);
    }
    int n = 0;
    const int err = so_.sys_select(p_, nfds, use[0], use[1], use[2], tvRaw ? &tv : nullptr, &n);
    // On failure the application's sets keep their input values, since the write-back comes after
    // this return.
    if (err) return fail(err);
    for (unsigned i = 0; i < 3; ++i)
      if (use[i]) setOut(raw[i], sets[i]);
    if (trace()) {
      traceSet("inbits: ", use[0]);
      traceSet("oubits: ", use[1]);
      traceSet("exbits: ", use[2]);
    }
    return {0, n};
  }

  Outcome shutdown() {
    if (trace())
      DBGPRINTF(2, "KEPO: %s shutdown() called with socket %d, how %d.\n", c_.name, fd(), argInt(1));
    return fail(so_.sys_shutdown(p_, fd(), argInt(1)));
  }

  Outcome close() {
    if (trace()) DBGPRINTF(2, "KEPO: %s close() called with fd %d\n", c_.name, fd());
    const int err = so_.sys_close(p_, fd());
    // Reported even when the stack's close failed, so the proxy drops the descriptor from its list
    // and its asynchronous set in both cases. A negative descriptor is not acted on by the caller.
    e_->closed = fd();
    return fail(err);
  }

  // sendto: +36 the data, +44 its length, +52 flags, +60 the address,
  // +68 its length, +76 the route word.
  Outcome sendto() {
    const int len = argInt(2);
    if (trace()) DBGPRINTF(2, "KEPO: %s sendto() called with socket %d bytes %d.\n", c_.name, fd(), len);
    // Refused before the cast to unsigned, which would turn -1 into 4294967295.
    if (len < 0) return bad();
    bool badRef = false;
    const uint8_t* data = r_.ref(1, static_cast<uint32_t>(len), &badRef);
    const uint32_t toLen = r_.arg(5);
    const uint8_t* to = r_.ref(4, toLen, &badRef);
    // Null data is accepted for a length of 0 only, so an empty send needs no buffer.
    if (badRef || (len && !data)) return bad();
    const sockaddr sa = nameOf(to, toLen);
    int sent = 0;
    // Without an address the stack gets null and length 0, not the zeroed sockaddr that nameOf
    // returns for a null pointer.
    const int err = so_.sys_sendto(p_, fd(), data, len, argInt(3), to ? &sa : nullptr, to ? static_cast<int>(toLen) : 0,
                                   r_.arg(6), &sent);
    return {err, sent};
  }

  Outcome write() {
    const int len = argInt(2);
    if (trace()) DBGPRINTF(2, "KEPO: %s write() called with socket %d, bytes %d.\n", c_.name, fd(), len);
    if (len < 0) return bad();
    bool badRef = false;
    const uint8_t* data = r_.ref(1, static_cast<uint32_t>(len), &badRef);
    if (badRef || (len && !data)) return bad();
    int sent = 0;
    const int err = so_.sys_write(p_, fd(), data, len, &sent);
    return {err, sent};
  }

  // recvfrom: +36 the data room, +44 its length, +52 flags, +60 the
  // address room, +68 the address length word.
  Outcome recvfrom() {
    const int len = argInt(2);
    if (trace()) DBGPRINTF(2, "KEPO: %s recvfrom() called with socket %d bytes %d.\n", c_.name, fd(), len);
    if (len < 0) return bad();
    bool badRef = false;
    uint8_t* data = r_.ref(1, static_cast<uint32_t>(len), &badRef);
    uint8_t* lenWord = r_.ref(5, 4, &badRef);
    const uint32_t room = lenWord ? get32(lenWord, 0) : 0;
    uint8_t* from = r_.ref(4, room, &badRef);
    // The address parts are left out of this test because they are optional; a null from or length
    // word just means that no sender address is returned.
    if (badRef || (len && !data)) return bad();
    sockaddr sa{};
    int fromLen = static_cast<int>(kSockaddr);
    int got = 0;
    const int err = so_.sys_recvfrom(p_, fd(), data, len, argInt(3), from && lenWord ? &sa : nullptr,
                                     from && lenWord ? &fromLen : nullptr, &got);
    if (err) return fail(err);
    if (from && lenWord) {
      const uint32_t n = std::min(room, static_cast<uint32_t>(std::max(fromLen, 0)));
      std::memcpy(from, &sa, n);
      put32(lenWord, 0, n);
    }
    return {0, got};
  }

  Outcome read() {
    const int len = argInt(2);
    if (trace())
      DBGPRINTF(2, "KEPO: %s read() called with socket %d, bytes %d %s.\n", c_.name, fd(), len,
                r_.noReply() ? "burst mode enabled" : "burst mode disabled");
    if (len < 0) return bad();
    bool badRef = false;
    uint8_t* data = r_.ref(1, static_cast<uint32_t>(len), &badRef);
    if (badRef || (len && !data)) return bad();
    int got = 0;
    // The stack writes straight into the request's buffer, so no copy back is needed and the reply
    // carries the data.
    const int err = so_.sys_read(p_, fd(), data, len, &got);
    return {err, got};
  }

  // getsockopt: +52 the value room, +60 its length word.
  Outcome getsockopt() {
    if (trace())
      DBGPRINTF(2, "KEPO: %s getsockopt() called with socket %d, level %d name %d.\n", c_.name, fd(), argInt(1),
                argInt(2));
    bool badRef = false;
    uint8_t* lenWord = r_.ref(4, 4, &badRef);
    const uint32_t room = lenWord ? get32(lenWord, 0) : 0;
    uint8_t* value = r_.ref(3, room, &badRef);
    if (badRef || !lenWord || !value) return bad();
    uint8_t local[kValueRoom] = {};
    // A larger room is cut to the local buffer instead of being refused: a room of 200 asks the
    // stack for at most 128 bytes. setsockopt, in contrast, rejects a value over that size, since
    // cutting it would change its meaning.
    int len = static_cast<int>(std::min(room, kValueRoom));
    const int err = so_.sys_getsockopt(p_, fd(), argInt(1), argInt(2), local, &len);
    if (err) return fail(err);
    const uint32_t n = std::min(room, static_cast<uint32_t>(std::max(len, 0)));
    wordsOut(value, local, n);
    put32(lenWord, 0, n);
    return {};
  }

  // setsockopt: +52 the value, +60 its length.
  Outcome setsockopt() {
    if (trace())
      DBGPRINTF(2, "KEPO: %s setsockopt() called with socket %d, level %d name %d.\n", c_.name, fd(), argInt(1),
                argInt(2));
    const uint32_t len = r_.arg(4);
    bool badRef = false;
    const uint8_t* value = r_.ref(3, len, &badRef);
    // Proxy::request has already taken out the asynchronous and hand-over options, so what arrives
    // here is meant for the stack.
    if (badRef || (len && !value) || len > kValueRoom) return bad();
    uint8_t local[kValueRoom] = {};
    if (value) wordsIn(local, value, len);
    return fail(so_.sys_setsockopt(p_, fd(), argInt(1), argInt(2), value ? local : nullptr, static_cast<int>(len)));
  }

  // recvmsg and sendmsg: +36 the message header {name, its length, iov,
  // its count, control, its length, flags}, whose pointers, and each iov
  // entry's base, point into the request too. The data goes through one
  // contiguous copy.
  Outcome msg(bool send) {
    const int flags = argInt(2);
    if (trace() && !send) DBGPRINTF(2, "KEPO: %s recvmsg() called with socket %d, flags %d.\n", c_.name, fd(), flags);
    bool badRef = false;
    uint8_t* h = r_.ref(1, kMsgHeader, &badRef);
    if (badRef || !h) return bad();
    // at() works with offsets from the start of the request, so the header's position is needed to
    // reach the pointers inside it.
    const size_t hAt = static_cast<size_t>(h - r_.bytes());
    const uint32_t nameLen = get32(h, kMsgNameLen), count = get32(h, kMsgIovLen);
    uint8_t* name = r_.at(hAt + kMsgName, nameLen, &badRef);
    // Checked before the multiplication below, which is done in 32 bits: a count of 0x20000001
    // would give 8 bytes and pass as a tiny table.
    if (count > r_.size() / 8) return bad();
    uint8_t* iov = r_.at(hAt + kMsgIov, count * 8, &badRef);
    // Control data is not handed to the stack in either direction. Its pointer is still
    // range-checked, and rewritten for the reply like the others.
    r_.at(hAt + kMsgControl, get32(h, kMsgControlLen), &badRef);
    if (badRef || (count && !iov)) return bad();
    const size_t iovAt = iov ? static_cast<size_t>(iov - r_.bytes()) : 0;
    // 64 bits wide, so that many large entries cannot wrap the sum. Entries may overlap, so each
    // can fit the request while the total does not; such a message is refused below.
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t n = get32(iov, 8 * i + 4);
      // An entry of length 0 may have a null base, but one with data may not. The call also
      // rewrites the base to this buffer's address, which iovBase relies on.
      if (!r_.at(iovAt + 8 * i, n, &badRef) && n) badRef = true;
      total += n;
    }
    if (badRef || total > r_.size()) return bad();
    // The extra byte keeps the allocation from being of size 0 when the message is empty.
    auto* buf = static_cast<uint8_t*>(sys::malloc(static_cast<size_t>(total) + 1));
    if (!buf) return fail(netstack::err::NOBUFS);
    Outcome o = send ? sendmsg(h, name, nameLen, iov, count, buf, static_cast<int>(total), flags)
                     : recvmsg(h, name, nameLen, iov, count, buf, static_cast<int>(total), flags);
    sys::free(buf);
    return o;
  }

  // Valid only after msg() has passed the entry through at(), since the base is taken relative to
  // this buffer and not to the sender's address. It makes no test for null, so callers skip
  // entries of length 0.
  uint8_t* iovBase(const uint8_t* iov, uint32_t i) {
    return r_.bytes() + (get32(iov, 8 * i) - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r_.bytes())));
  }

  Outcome sendmsg(uint8_t*, const uint8_t* name, uint32_t nameLen, const uint8_t* iov, uint32_t count, uint8_t* buf,
                  int total, int flags) {
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t n = get32(iov, 8 * i + 4);
      // Gathers the entries in order: lengths of 10 and 6 land at offsets 0 and 10 of buf, which
      // msg() sized for the sum.
      if (n) std::memcpy(buf + at, iovBase(iov, i), n);
      at += n;
    }
    const sockaddr sa = nameOf(name, nameLen);
    int sent = 0;
    // The message header has no place for the route word that sendto takes from slot 6, so 0 is
    // passed.
    const int err = so_.sys_sendto(p_, fd(), buf, total, flags, name ? &sa : nullptr, name ? static_cast<int>(nameLen) : 0,
                                   0, &sent);
    return {err, sent};
  }

  Outcome recvmsg(uint8_t* h, uint8_t* name, uint32_t nameLen, const uint8_t* iov, uint32_t count, uint8_t* buf,
                  int total, int flags) {
    sockaddr sa{};
    int fromLen = static_cast<int>(kSockaddr);
    int got = 0;
    const int err = so_.sys_recvfrom(p_, fd(), buf, total, flags, name ? &sa : nullptr, name ? &fromLen : nullptr, &got);
    if (err) return fail(err);
    size_t at = 0;
    for (uint32_t i = 0; i < count && at < static_cast<size_t>(got); ++i) {
      // The last entry used gets only what is left: with 12 bytes received and entries of 10 and
      // 6, the first takes 10 and the second 2. Later entries are not touched.
      const uint32_t n = std::min<uint32_t>(get32(iov, 8 * i + 4), static_cast<uint32_t>(got - static_cast<int>(at)));
      if (n) std::memcpy(iovBase(iov, i), buf + at, n);
      at += n;
    }
    if (name) {
      const uint32_t n = std::min(nameLen, static_cast<uint32_t>(std::max(fromLen, 0)));
      std::memcpy(name, &sa, n);
      // The header's own length field serves as both room and result, in place of the separate
      // length word that recvfrom has.
      put32(h, kMsgNameLen, n);
    }
    // No control data or flags are returned, so both fields are cleared; otherwise the application
    // would read its own input back as a result.
    put32(h, kMsgControlLen, 0);
    put32(h, kMsgFlags, 0);
    return {0, got};
  }

  const ProxyCtx& c_;
  ApiRequest& r_;
  CallEffect* e_;
  netstack::Sockets& so_;
  netstack::proc* p_;
};

}  // namespace

// own_ is the address the buffer had when the pointers in it were written. It is read once here,
// because relocate() later overwrites that word. A request too short for the header gets 0.
ApiRequest::ApiRequest(uint8_t* bytes, uint32_t size)
    : b_(bytes), size_(size), own_(size >= kApiHeaderSize ? get32(bytes, kApiOwn) : 0) {}

uint32_t ApiRequest::no() const { return get32(b_, 0); }

// Counts whole slots after the first 28 bytes: a request of 52 bytes holds 3, one of 51 only 2.
// The size test comes first because the unsigned subtraction would wrap.
bool ApiRequest::holds(unsigned n) const { return size_ >= kArgs && (size_ - kArgs) / kSlot >= n; }

uint32_t ApiRequest::arg(unsigned i) const { return get32(b_, kArgs + kSlot * i); }

void ApiRequest::setArg(unsigned i, uint32_t v) { put32(b_, kArgs + kSlot * i, v); }

// Turns the pointer stored at off into one into this buffer, provided that need bytes fit behind
// it. Null sets no error, so callers can tell an omitted argument from a bad one.
uint8_t* ApiRequest::at(size_t off, uint32_t need, bool* bad) {
  if (off > size_ || size_ - off < 4) {
    *bad = true;
    return nullptr;
  }
  const uint32_t v = get32(b_, off);
  if (v == 0) return nullptr;
  // A pointer below own_ wraps to a huge offset and fails the same test as one beyond the end.
  // With own_ 0x1000 and size 100, 0x1040 gives offset 64, where need may be up to 36.
  const uint32_t offset = v - own_;
  if (offset > size_ || need > size_ - offset) {
    *bad = true;
    return nullptr;
  }
  // The stored word now relates to b_ and no longer to own_, so a pointer should go through here
  // once per request.
  put32(b_, off, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b_)) + offset);
  return b_ + offset;
}

uint8_t* ApiRequest::ref(unsigned i, uint32_t need, bool* bad) { return at(kArgs + kSlot * i, need, bad); }

bool ApiRequest::noReply() const { return size_ > kApiNoReply && b_[kApiNoReply] != 0; }

// Does not check the size; callers make sure that the header is there.
void ApiRequest::answer(int32_t result, uint32_t err) {
  put32(b_, kApiResult, static_cast<uint32_t>(result));
  put32(b_, kApiErrno, err);
}

// Makes the header's base agree with the pointers at() rewrote, so it has to run before the buffer
// is sent back, as Proxy::reply does.
void ApiRequest::relocate() {
  if (size_ >= kApiHeaderSize) put32(b_, kApiOwn, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b_)));
}

bool runRequest(const ProxyCtx& c, ApiRequest& r, CallEffect* effect) {
  // The header must be complete before run() starts, because every answered call writes its result
  // and error number there.
  if (r.size() < kApiHeaderSize) return false;
  return Runner(c, r, effect).run();
}

}  // namespace sock
