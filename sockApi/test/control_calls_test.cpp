// The control calls as the socket layer sees them, byte for byte, and what
// the caller gets back: results, error numbers and its buffers, also from
// replies whose lengths do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api_board.h"
#include "sockApi/kepo.h"

namespace {

using namespace kepotest;
using peers::SockAnswer;
using Bytes = std::vector<uint8_t>;

// What one call left behind. A row's call fills result and, where it has a buffer to show, out and
// outLength; err is filled by the test itself. The zero defaults matter: a row that gives out but
// no length compares 0 with 0.
struct Outcome {
  int result = 0;
  uint32_t err = 0;
  Bytes out;  // the caller's buffer afterwards
  int outLength = 0;
};

// Copies the object as it lies in memory, in the host's byte order and with any padding, so T has
// to be trivially copyable. Reply data is built with be32s instead, so comparing the two also
// checks the conversion between wire and host form.
template <typename T>
Bytes bytesOf(const T& v) {
  Bytes b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

// One row: the scripted answers, the call, the request it must produce and what the caller must
// see. Empty words, refs and room still leave the number, the size and the zero header words
// checked.
struct CallCase {
  const char* name;
  // Rows that send nothing leave this empty, and LeaveNoRequestBehind picks its calls by that.
  std::vector<SockAnswer> answers;  // for the request's number in realm 5
  std::function<void(Outcome&)> call;
  ose::SIGSELECT no;  // the request expected; 0: nothing is sent
  uint32_t size;
  std::vector<std::pair<size_t, uint32_t>> words;  // request words
  std::vector<std::pair<size_t, uint32_t>> refs;   // pointer slots and the offsets they point at
  std::vector<std::pair<size_t, Bytes>> room;      // request bytes
  int result;
  uint32_t err;
  // An empty out also skips the check of outLength.
  Bytes out;  // checked when not empty
  int outLength = 0;
  // Text that must occur somewhere in the debug ring; null checks nothing.
  const char* printed = nullptr;
};

const kepo_sockaddr_in kPeer = inetAddress(0x0A010105, 80);
// Must stay below kPeer: namespace-scope objects of one source file are initialized in the order
// they are declared.
const Bytes kPeerBytes = bytesOf(kPeer);
const Bytes kUntouched(16, 0xEE);

kepo_sockaddr* sa(kepo_sockaddr_in* a) { return reinterpret_cast<kepo_sockaddr*>(a); }
const kepo_sockaddr* sa(const kepo_sockaddr_in* a) { return reinterpret_cast<const kepo_sockaddr*>(a); }

// An address-returning call on a 16-byte buffer full of 0xEE.
std::function<void(Outcome&)> addressCall(int (*fn)(int, kepo_sockaddr*, int*)) {
  // The function pointer is captured by value, because the returned callable lives on in the table
  // after addressCall has returned.
  return [fn](Outcome& o) {
    kepo_sockaddr_in a;
    // The fill serves twice: the rows expecting kUntouched in the request show that the buffer's
    // old content is sent along, and those expecting it in out show that a refused reply wrote
    // nothing.
    memset(&a, 0xEE, sizeof a);
    // Goes in as the room and comes back as the length, so the request carries 16 in its length
    // word: at +52 for accept, at +68 for getsockname and getpeername.
    int len = 16;
    o.result = fn(3, sa(&a), &len);
    o.out = bytesOf(a);
    o.outLength = len;
  };
}

// Works on its own copy of the answer, so calls can be nested. The data may also go on a failing
// answer, as in the refused accept, where it must not reach the caller.
SockAnswer withData(SockAnswer a, Bytes data) {
  a.data = std::move(data);
  return a;
}
// Overwrites reply bytes from offset `at`, to make a length or pointer slot lie. Patching accept's
// word at +52 to 64, for example, claims more than the caller's 16 bytes. Patches add up rather
// than replace each other.
SockAnswer patched(SockAnswer a, size_t at, Bytes b) {
  a.patches.emplace_back(at, std::move(b));
  return a;
}

// Built once, on first use, and shared by both ControlCalls tests, so a row's call must keep no
// state from one run to the next.
const std::vector<CallCase>& cases() {
  static const std::vector<CallCase> all = {
      {"socket", {SockAnswer::ok(3)}, [](Outcome& o) { o.result = kepo_socket(2, 1, 0); },
       0x1702, 52, {{28, 2}, {36, 1}, {44, 0}}, {}, {}, 3, 0},
      {"bind", {SockAnswer::ok(0)}, [](Outcome& o) { o.result = kepo_bind(3, sa(&kPeer), 16); },
       0x1703, 72, {{28, 3}, {44, 16}}, {{36, 52}}, {{52, kPeerBytes}}, 0, 0},
      {"bind with length 0 and no socket layer", {},
       [](Outcome& o) {
         // An empty environment has no socket layer to send to. Error 22 rather than 4 shows that
         // the zero length is refused before the environment matters.
         SOCK_ENV none{};
         o.result = kepo_env_bind(&none, 3, sa(&kPeer), 0);
       },
       0, 0, {}, {}, {}, -1, 22},
      {"bind without an address", {}, [](Outcome& o) { o.result = kepo_bind(3, nullptr, 16); },
       0, 0, {}, {}, {}, -1, 22},
      {"listen", {SockAnswer::ok(0)}, [](Outcome& o) { o.result = kepo_listen(3, 5); },
       0x1704, 44, {{28, 3}, {36, 5}}, {}, {}, 0, 0},
      {"accept refused leaves the buffer", {withData(SockAnswer::fail(35), kPeerBytes)}, addressCall(kepo_accept),
       0x1705, 76, {{28, 3}, {52, 16}}, {{36, 56}, {44, 52}}, {{56, kUntouched}}, -1, 35, kUntouched, 16},
      {"accept", {withData(SockAnswer::ok(4), kPeerBytes)}, addressCall(kepo_accept),
       0x1705, 76, {{28, 3}, {52, 16}}, {{36, 56}, {44, 52}}, {}, 4, 0, kPeerBytes, 16},
      {"accept reply longer than the buffer",
       {patched(withData(SockAnswer::ok(4), kPeerBytes), 52, be32s({64}))}, addressCall(kepo_accept),
       0x1705, 76, {}, {}, {}, -1, 4, kUntouched, 16},
      {"accept reply pointing outside itself",
       {patched(withData(SockAnswer::ok(4), kPeerBytes), 36, be32s({0xFFFFFF00}))}, addressCall(kepo_accept),
       0x1705, 76, {}, {}, {}, -1, 4, kUntouched, 16},
      {"connect", {SockAnswer::fail(36)}, [](Outcome& o) { o.result = kepo_connect(3, sa(&kPeer), 16); },
       0x1706, 76, {{28, 3}, {44, 16}, {52, 0}}, {{36, 56}}, {{56, kPeerBytes}}, -1, 36},
      {"connect with a route word", {SockAnswer::fail(56)},
       [](Outcome& o) { o.result = kepo_connect_routeto(3, sa(&kPeer), 16, 0x0A010109); },
       0x1706, 76, {{44, 16}, {52, 0x0A010109}}, {{36, 56}}, {{56, kPeerBytes}}, -1, 56},
      {"connect with length 0", {}, [](Outcome& o) { o.result = kepo_connect(3, sa(&kPeer), 0); },
       0, 0, {}, {}, {}, -1, 22},
      {"socketpair", {withData(SockAnswer::ok(0), be32s({7, 8}))},
       [](Outcome& o) {
         // The -1 values travel in the request as 0xFFFFFFFF at +60 and +64, and the reply's 7 and
         // 8 replace them.
         int sv[2] = {-1, -1};
         o.result = kepo_socketpair(1, 1, 0, sv);
         o.out = bytesOf(sv);
       },
       0x1707, 72, {{28, 1}, {36, 1}, {44, 0}, {60, 0xFFFFFFFF}, {64, 0xFFFFFFFF}}, {{52, 60}}, {}, 0, 0,
       bytesOf(std::array<int, 2>{7, 8})},
      {"socketpair reply pointing outside itself",
       {patched(withData(SockAnswer::ok(0), be32s({7, 8})), 52, be32s({0xFFFFFF00}))},
       [](Outcome& o) {
         // With the data pointer out of range, both entries must still be -1 afterwards.
         int sv[2] = {-1, -1};
         o.result = kepo_socketpair(1, 1, 0, sv);
         o.out = bytesOf(sv);
       },
       0x1707, 72, {}, {}, {}, -1, 4, bytesOf(std::array<int, 2>{-1, -1})},
      {"getsockname", {withData(SockAnswer::ok(0), kPeerBytes)}, addressCall(kepo_getsockname),
       0x1708, 76, {{28, 3}, {68, 16}}, {{36, 52}, {44, 68}}, {{52, kUntouched}}, 0, 0, kPeerBytes, 16},
      {"getpeername refused leaves the buffer", {SockAnswer::fail(57)}, addressCall(kepo_getpeername),
       0x1709, 76, {{28, 3}, {68, 16}}, {{36, 52}, {44, 68}}, {}, -1, 57, kUntouched, 16},
      {"fcntl reads the flags with argument 0", {SockAnswer::ok(0x20)}, [](Outcome& o) { o.result = kepo_fcntl(3, 3); },
       0x170A, 52, {{28, 3}, {36, 3}, {44, 0}}, {}, {}, 0x20, 0},
      {"fcntl sets the flags", {SockAnswer::ok(0)}, [](Outcome& o) { o.result = kepo_fcntl(3, 4, 0x20); },
       0x170A, 52, {{28, 3}, {36, 4}, {44, 0x20}}, {}, {}, 0, 0},
      {"fcntl of another command", {}, [](Outcome& o) { o.result = kepo_fcntl(3, 8); },
       0, 0, {}, {}, {}, -1, 4, {}, 0, "Zorl Socket: Unsupported fcntl() call.\n"},
      {"ioctl FIONBIO", {SockAnswer::ok(0)},
       [](Outcome& o) {
         // The value itself is sent, at +52, with the slot at +44 pointing to it.
         int on = 1;
         o.result = kepo_ioctl(3, KEPO_FIONBIO, &on);
       },
       0x170B, 56, {{28, 3}, {36, KEPO_FIONBIO}, {52, 1}}, {{44, 52}}, {}, 0, 0},
      {"ioctl input request not accepted", {}, [](Outcome& o) { o.result = kepo_ioctl(3, 0xC0206921u, nullptr); },
       0, 0, {}, {}, {}, -1, 4},
      {"ioctl output word", {withData(SockAnswer::ok(0), be32s({123}))},
       [](Outcome& o) {
         uint32_t n = 0;
         o.result = kepo_ioctl(3, 0x4004667Fu, &n);
         o.out = bytesOf(n);
       },
       0x170B, 56, {{36, 0x4004667F}, {52, 0}}, {{44, 52}}, {}, 0, 0, bytesOf(uint32_t{123})},
      {"ioctl output longer than the reply carries", {SockAnswer::ok(0)},
       [](Outcome& o) {
         // The reply carries no data here, so the call must fail with 4 and leave both words at 9.
         uint32_t n[2] = {9, 9};
         o.result = kepo_ioctl(3, 0x4008667Fu, &n[0], &n[1]);
         o.out = bytesOf(n);
       },
       0x170B, 56, {}, {}, {}, -1, 4, bytesOf(std::array<uint32_t, 2>{9, 9})},
      {"select with only a read set", {withData(SockAnswer::ok(1), [] {
         // 0x20 is 1 << 5, so the reply reports descriptor 5 alone; resize fills the rest of the
         // 128-byte set with zeros.
         Bytes set = be32s({0x20});
         set.resize(128);
         return set;
       }())},
       [](Outcome& o) {
         kepo_fd_set r;
         KEPO_FD_ZERO(&r);
         // Descriptor 3 is bit 3 of the first word: 0x8 at +68. Descriptor 40 is 32 + 8, so bit 8
         // of the second word: 0x100 at +72. The first argument, 41, is the highest descriptor
         // plus one.
         KEPO_FD_SET(3, &r);
         KEPO_FD_SET(40, &r);
         o.result = kepo_select(41, &r, nullptr, nullptr, nullptr);
         o.out = bytesOf(r);
       },
       0x170C, 464, {{28, 41}, {44, 0}, {52, 0}, {60, 0}, {68, 0x8}, {72, 0x100}}, {{36, 68}}, {}, 1, 0,
       [] {
         // The reply's set replaces the caller's: 5 is in it, while 3 and 40 are gone.
         kepo_fd_set r;
         KEPO_FD_ZERO(&r);
         KEPO_FD_SET(5, &r);
         return bytesOf(r);
       }()},
      {"select with every set and a time-out", {SockAnswer::ok(0)},
       [](Outcome& o) {
         kepo_fd_set r, w, e;
         KEPO_FD_ZERO(&r);
         KEPO_FD_ZERO(&w);
         KEPO_FD_ZERO(&e);
         // The sets are 128 bytes each, at +68, +196 and +324, with the time-out after them at
         // +452. Descriptor 4 in the write set therefore shows as 1 << 4 = 0x10 at +196.
         KEPO_FD_SET(4, &w);
         kepo_timeval t{2, 500};
         o.result = kepo_select(5, &r, &w, &e, &t);
         // The time-out is compared afterwards to show that select leaves the caller's copy as it
         // was.
         o.out = bytesOf(t);
       },
       0x170C, 464, {{196, 0x10}, {452, 2}, {456, 500}}, {{36, 68}, {44, 196}, {52, 324}, {60, 452}}, {}, 0, 0,
       bytesOf(kepo_timeval{2, 500})},
      {"shutdown", {SockAnswer::ok(0)}, [](Outcome& o) { o.result = kepo_shutdown(3, 2); },
       0x170D, 48, {{28, 3}, {36, 2}}, {}, {}, 0, 0},
      {"close whose reply is -1 sets the error number", {SockAnswer::fail(9)}, [](Outcome& o) { o.result = kepo_close(3); },
       0x170E, 36, {{28, 3}}, {}, {}, -1, 9},
      {"getsockopt", {withData(SockAnswer::ok(0), be32s({1}))},
       [](Outcome& o) {
         // The old value 7 is sent at +68 and the length 4 at +72; the reply's 1 then overwrites
         // v.
         int v = 7, len = 4;
         o.result = kepo_getsockopt(3, KEPO_SOL_SOCKET, KEPO_SO_REUSEADDR, &v, &len);
         o.out = bytesOf(v);
         o.outLength = len;
       },
       0x1715, 80, {{28, 3}, {36, 0xFFFF}, {44, 4}, {68, 7}, {72, 4}}, {{52, 68}, {60, 72}}, {}, 0, 0, bytesOf(1), 4},
      {"getsockopt reply longer than the value",
       {patched(withData(SockAnswer::ok(0), be32s({1})), 72, be32s({8}))},
       [](Outcome& o) {
         // The reply claims 8 bytes for a 4-byte value, so neither v nor len may change.
         int v = 7, len = 4;
         o.result = kepo_getsockopt(3, KEPO_SOL_SOCKET, KEPO_SO_REUSEADDR, &v, &len);
         o.out = bytesOf(v);
         o.outLength = len;
       },
       0x1715, 80, {}, {}, {}, -1, 4, bytesOf(7), 4},
      {"getsockopt with length 0", {},
       [](Outcome& o) {
         int v = 0, len = 0;
         o.result = kepo_getsockopt(3, 0, 2, &v, &len);
       },
       0, 0, {}, {}, {}, -1, 22},
      {"setsockopt", {SockAnswer::ok(0)},
       [](Outcome& o) {
         // The value is again reached through the slot at +52, but its length stands directly at
         // +60, where getsockopt has a pointer to it.
         int on = 1;
         o.result = kepo_setsockopt(3, KEPO_SOL_SOCKET, KEPO_SO_REUSEADDR, &on, 4);
       },
       0x1716, 76, {{28, 3}, {36, 0xFFFF}, {44, 4}, {60, 4}, {68, 1}}, {{52, 68}}, {}, 0, 0},
      {"setsockopt with length 0", {},
       [](Outcome& o) {
         int on = 1;
         o.result = kepo_setsockopt(3, 0, 2, &on, 0);
       },
       0, 0, {}, {}, {}, -1, 22},
      {"a reply shorter than its request", {[] {
         SockAnswer a = SockAnswer::ok(3);
         // Twelve bytes cannot hold the 52 of the request, so the 3 in the answer must not be
         // returned as a descriptor.
         a.replySize = 12;
         return a;
       }()},
       [](Outcome& o) { o.result = kepo_socket(2, 1, 0); }, 0x1702, 52, {}, {}, {}, -1, 4},
  };
  return all;
}

TEST(ControlCalls, PassByteForByte) {
  for (const CallCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // A fresh board for each row, so requests() holds this row's request alone and no answer is
    // left over from the row before.
    ApiBoard b;
    for (const SockAnswer& a : c.answers) b.sock.push(5, c.no, a);
    Outcome o;
    ASSERT_TRUE(b.run([&] {
      *kepo_errno() = 0xDEAD;
      // The error cell was just set to 0xDEAD, so an expected 0 proves that a successful call
      // clears it and does not merely leave it alone.
      c.call(o);
      // Read inside the application, because the cell belongs to the process that made the call.
      o.err = *kepo_errno();
    }));
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.err, c.err);
    if (!c.out.empty()) {
      EXPECT_EQ(o.out, c.out);
      EXPECT_EQ(o.outLength, c.outLength);
    }
    if (c.printed) {
      EXPECT_NE(b.ring.text().find(c.printed), std::string::npos) << b.ring.text();
    }
    const auto& sent = b.sock.requests();
    if (c.no == 0) {
      EXPECT_TRUE(sent.empty());
      // There is no sent[0] to look at for these rows.
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    expectRequest(sent[0], c.no, c.size, c.words, c.refs, c.room);
  }
}

// Every request is in the library's own buffer and each is given back: after
// a run of calls, refused ones included, the process holds no request.
TEST(ControlCalls, LeaveNoRequestBehind) {
  ApiBoard b;
  size_t before = 0, after = 0;
  ASSERT_TRUE(b.run([&] {
    kepo_close(kepo_socket(2, 1, 0));  // the environment and the cells are made here
    // Taken after the first calls; otherwise what the library sets up once per process would count
    // as left behind.
    before = b.k.live_buffers();
    for (const CallCase& c : cases()) {
      // No answers are queued on this board, so only the rows that need none are run.
      if (c.answers.empty()) {
        Outcome o;
        c.call(o);
      }
    }
    kepo_fcntl(3, 8);
    after = b.k.live_buffers();
  }));
  // Equality catches both a buffer that was kept and one that was freed too often.
  EXPECT_EQ(after, before);
}

struct TextCase {
  const char* text;
  uint32_t address;
};

TEST(AddressHelpers, FormatAndParse) {
  const TextCase rows[] = {
      {"10.0.0.1", 0x0A000001}, {"192.168.255.7", 0xC0A8FF07}, {"10.0.0", 0xFFFFFFFF},
      {"10.0.0.1.2", 0xFFFFFFFF}, {"a.b.c.d", 0xFFFFFFFF},
  };
  // Without any realm there is no scripted socket layer; the helpers have to work without one.
  ApiBoard b(std::vector<uint8_t>{});
  ASSERT_TRUE(b.run([&] {
    for (const TextCase& r : rows) {
      SCOPED_TRACE(r.text);
      *kepo_errno() = 9;
      EXPECT_EQ(kepo_inet_addr(r.text), r.address);
      // The cell held 9 before the call, and even a refused text must reset it to 0.
      EXPECT_EQ(*kepo_errno(), 0u);
      if (r.address == 0xFFFFFFFF) continue;
      kepo_in_addr in;
      // kepo_inet_addr is compared as a plain number, while kepo_ntoa takes its address in wire
      // order, hence put32 instead of an assignment.
      ose::wire::put32(&in.s_addr, 0, r.address);
      *kepo_errno() = 9;
      EXPECT_STREQ(kepo_ntoa(in), r.text);
      EXPECT_EQ(*kepo_errno(), 0u);
    }
  }));
}

// Each process formats into its own buffer: another process's call leaves
// the text it was given as it was.
TEST(AddressHelpers, TextPerProcess) {
  ApiBoard b(std::vector<uint8_t>{});
  std::string first;
  auto a = b.start([&] {
    kepo_in_addr in;
    ose::wire::put32(&in.s_addr, 0, 0x0A000001);
    const char* text = kepo_ntoa(in);
    // The pointer is kept across the wait, while the other process formats its own address.
    waitGo();
    first = text;
  }, -1, -1, "first");
  // Brings the first process to its wait, so its text exists before the second one formats;
  // without this the order would prove nothing.
  b.k.run();
  // Runs to its end while the first process is blocked. With one shared buffer, the first would
  // then read 192.168.1.1.
  ASSERT_TRUE(b.run([] {
    kepo_in_addr in;
    ose::wire::put32(&in.s_addr, 0, 0xC0A80101);
    kepo_ntoa(in);
  }, -1));
  b.go(a);
  ASSERT_TRUE(b.finish(a));
  EXPECT_EQ(first, "10.0.0.1");
}

}  // namespace
