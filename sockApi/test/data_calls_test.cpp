// The data calls as the socket layer sees them, byte for byte, and what the
// caller gets back, also from replies whose lengths and counts do not fit
// the reply or the caller's buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api_board.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_data.h"

namespace {

using namespace kepotest;
using peers::SockAnswer;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<std::pair<size_t, uint32_t>>;

constexpr uint8_t kGuard = 0xEE;

// What a call left: its result and error number, the caller's buffer (a
// guard of kGuard bytes around the room the call was given) and lengths.
struct Left {
  int result = 0;
  uint32_t err = 0;
  Bytes buffer;
  std::vector<int> lengths;
};

struct Row {
  const char* name;
  std::vector<SockAnswer> answers;  // for the request's number, in realm 5
  std::function<void(Left&)> call;
  ose::SIGSELECT no;  // the request expected; 0: nothing is sent
  uint32_t size;
  Words words;                                // request words
  Words refs;                                 // pointer slots and the offsets they point at
  std::vector<std::pair<size_t, Bytes>> room;  // request bytes
  int result;
  uint32_t err;
  Bytes buffer = {};  // checked when not empty
  std::vector<int> lengths = {};
};

Bytes seq(size_t n, uint8_t first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes guard(size_t n) { return Bytes(n, kGuard); }

SockAnswer with(SockAnswer a, std::vector<std::pair<size_t, Bytes>> patches) {
  a.patches = std::move(patches);
  return a;
}

const kepo_sockaddr_in kPeer = inetAddress(0x0A010105, 53);
const kepo_sockaddr* sa(const kepo_sockaddr_in* a) { return reinterpret_cast<const kepo_sockaddr*>(a); }
Bytes peerBytes() {
  Bytes b(16);
  memcpy(b.data(), &kPeer, 16);
  return b;
}

// A receive into 4 bytes of a 12-byte buffer of guard bytes (the guard after
// the room shows an overrun).
std::function<void(Left&)> receive(std::function<int(void*)> fn) {
  return [fn](Left& l) {
    l.buffer = guard(12);
    l.result = fn(l.buffer.data());
  };
}

// recvfrom into 4 bytes, its address into a 16-byte buffer of guard bytes.
void recvfromInto(Left& l, int addressLength = 16) {
  Bytes data = guard(8), address = guard(16);
  int len = addressLength;
  l.result = kepo_recvfrom(3, data.data(), 4, 0, reinterpret_cast<kepo_sockaddr*>(address.data()), &len);
  l.buffer = cat(data, address);
  l.lengths = {len};
}

// recvmsg with two entries of 10 and 20 bytes (in a 40-byte buffer of
// guard bytes), an 8-byte name room (16 bytes) and 4 bytes of control room
// (8 bytes) when asked.
void recvmsgInto(Left& l, bool withName = false, bool withControl = false) {
  Bytes data = guard(40), name = guard(16), control = guard(8);
  kepo_iovec iov[2] = {{data.data(), 10}, {data.data() + 10, 20}};
  kepo_msghdr m{withName ? name.data() : nullptr, withName ? 8u : 0u, iov, 2,
                withControl ? control.data() : nullptr, withControl ? 4u : 0u, 0};
  l.result = kepo_recvmsg(3, &m, 0);
  l.buffer = data;
  if (withName) l.buffer = cat(l.buffer, name);
  if (withControl) l.buffer = cat(l.buffer, control);
  l.lengths = {static_cast<int>(iov[0].iov_len), static_cast<int>(iov[1].iov_len), m.msg_iovlen,
               static_cast<int>(m.msg_namelen), static_cast<int>(m.msg_controllen), m.msg_flags};
}

// In an application: makes what the library keeps per process (the
// environment, the error number cell, its own state) with one call.
void settle() { kepo_close(3); }

const std::vector<Row>& rows() {
  // The send address: length 16, family 2, port 0, 0.0.0.0.
  const Bytes anyAddress = {16, 2, 0, 0, 0, 0, 0, 0};
  static const std::vector<Row> all = {
      {"send of 4 bytes", {SockAnswer::ok(4)}, [](Left& l) { l.result = kepo_send(3, "abcd", 4, 0); },
       0x170F, 104, {{28, 3}, {44, 4}, {52, 0}, {68, 16}, {76, 0}}, {{36, 96}, {60, 80}},
       {{80, anyAddress}, {96, {'a', 'b', 'c', 'd'}}}, 4, 0},
      {"sendto with a route word", {SockAnswer::ok(3)},
       [](Left& l) { l.result = kepo_sendto_routeto(4, "xyz", 3, 8, sa(&kPeer), 16, 0x0A010105); },
       0x170F, 103, {{28, 4}, {44, 3}, {52, 8}, {68, 16}, {76, 0x0A010105}}, {{36, 96}, {60, 80}},
       {{80, peerBytes()}, {96, {'x', 'y', 'z'}}}, 3, 0},
      {"send refused sets the error number", {SockAnswer::fail(51)},
       [](Left& l) { l.result = kepo_send_routeto(3, "a", 1, 0, 0x0A000001); },
       0x170F, 101, {{76, 0x0A000001}}, {}, {}, -1, 51},
      {"write of 5 bytes", {SockAnswer::ok(5)}, [](Left& l) { l.result = kepo_write(3, "hello", 5); },
       0x1711, 62, {{28, 3}, {44, 5}}, {{36, 52}}, {{52, {'h', 'e', 'l', 'l', 'o'}}}, 5, 0},
      {"write of 8 bytes", {SockAnswer::ok(8)}, [](Left& l) { l.result = kepo_write(3, "abcdefgh", 8); },
       0x1711, 64, {{44, 8}}, {{36, 52}}, {}, 8, 0},
      {"sendto of 0 bytes", {}, [](Left& l) { l.result = kepo_sendto(3, "", 0, 0, sa(&kPeer), 16); },
       0, 0, {}, {}, {}, 0, 0},
      {"write of 0 bytes", {}, [](Left& l) { l.result = kepo_write(3, nullptr, 0); }, 0, 0, {}, {}, {}, 0, 0},
      {"sendto without an address", {}, [](Left& l) { l.result = kepo_sendto(3, "a", 1, 0, nullptr, 16); },
       0, 0, {}, {}, {}, -1, 22},
      {"sendto_alloc of 0 bytes", {},
       [](Left& l) {
         ose::SIGNAL* request = reinterpret_cast<ose::SIGNAL*>(&l);
         void* payload = nullptr;
         l.result = kepo_sendto_alloc(3, &request, &payload, 0, 0, sa(&kPeer), 16);
         l.lengths = {request == nullptr};
       },
       0, 0, {}, {}, {}, -1, 22, {}, {1}},
      {"sendto_nc without a socket layer frees the request", {},
       [](Left& l) {
         SOCK_ENV none{};
         ose::SIGNAL* request = nullptr;
         void* payload = nullptr;
         kepo_env_sendto_alloc(&none, 3, &request, &payload, 2, 0, sa(&kPeer), 16);
         l.result = kepo_env_sendto_nc(&none, request);
       },
       0, 0, {}, {}, {}, -1, 4},
      {"zero-copy send", {SockAnswer::ok(2)},
       [](Left& l) {
         ose::SIGNAL* request = nullptr;
         void* payload = nullptr;
         kepo_send_alloc(3, &request, &payload, 2, 0);
         memcpy(payload, "ok", 2);
         l.result = kepo_send_nc(request);
       },
       0x170F, 102, {{44, 2}}, {{36, 96}, {60, 80}}, {{80, anyAddress}, {96, {'o', 'k'}}}, 2, 0},
      {"zero-copy write", {SockAnswer::ok(3)},
       [](Left& l) {
         ose::SIGNAL* request = nullptr;
         void* payload = nullptr;
         kepo_write_alloc(3, &request, &payload, 3);
         memcpy(payload, "abc", 3);
         l.result = kepo_write_nc(request);
       },
       0x1711, 62, {{44, 3}}, {{36, 52}}, {{52, {'a', 'b', 'c'}}}, 3, 0},
      {"recv", {SockAnswer::bytes({9, 8, 7})}, receive([](void* b) { return kepo_recv(3, b, 4, 2); }),
       0x1712, 104, {{28, 3}, {44, 4}, {52, 2}, {76, 0x10020000}, {96, 16}}, {{36, 92}, {60, 76}, {68, 96}}, {},
       3, 0, cat({9, 8, 7, kGuard}, guard(8))},
      {"recvfrom fills the address and its length",
       {with(SockAnswer::bytes({1, 2, 3, 4}), {{76, peerBytes()}})}, [](Left& l) { recvfromInto(l); },
       0x1712, 104, {{44, 4}, {96, 16}}, {{36, 92}, {60, 76}, {68, 96}}, {{76, guard(16)}}, 4, 0,
       cat(cat({1, 2, 3, 4}, guard(4)), peerBytes()), {16}},
      {"recvfrom with an address length of 0", {}, [](Left& l) { recvfromInto(l, 0); }, 0, 0, {}, {}, {}, -1, 22},
      {"recv of 0 bytes", {}, [](Left& l) { l.result = kepo_recv(3, nullptr, 0, 0); }, 0, 0, {}, {}, {}, 0, 0},
      {"recv refused leaves the buffer", {SockAnswer::fail(35)},
       receive([](void* b) { return kepo_recv(3, b, 4, 0); }), 0x1712, 104, {}, {}, {}, -1, 35, guard(12)},
      {"read", {SockAnswer::bytes({5, 6})}, receive([](void* b) { return kepo_read(3, b, 4); }),
       0x1714, 60, {{28, 3}, {44, 4}}, {{36, 52}}, {}, 2, 0, cat({5, 6}, guard(10))},
      {"recvmsg with entries of 10 and 20 bytes", {SockAnswer::bytes(seq(14))}, [](Left& l) { recvmsgInto(l); },
       0x1717, 130,
       {{28, 3}, {44, 0}, {52, 0}, {56, 0}, {64, 2}, {68, 0}, {72, 0}, {84, 10}, {92, 20}},
       {{36, 52}, {60, 80}, {80, 96}, {88, 106}}, {}, 14, 0, cat(seq(14), guard(26)), {10, 4, 2, 0, 0, 0}},
      {"sendmsg with a name, control data and two entries", {SockAnswer::ok(5)},
       [](Left& l) {
         char control[4] = {'c', 't', 'l', '!'};
         kepo_sockaddr_in to = kPeer;
         kepo_iovec iov[3] = {{const_cast<char*>("ab"), 2}, {nullptr, 7}, {const_cast<char*>("cde"), 3}};
         kepo_msghdr m{&to, 16, iov, 3, control, 4, 0x80};
         l.result = kepo_sendmsg(3, &m, 1);
       },
       0x1718, 84 + 16 + 24 + 4 + 12,
       {{28, 3}, {44, 1}, {56, 16}, {64, 3}, {72, 4}, {76, 0x80}, {100, 2}, {104, 0}, {108, 0}, {116, 3}},
       {{36, 52}, {52, 80}, {60, 96}, {68, 120}, {96, 124}, {112, 126}},
       {{80, peerBytes()}, {120, {'c', 't', 'l', '!', 'a', 'b', 'c', 'd', 'e'}}}, 5, 0},

      // Replies whose lengths do not fit change none of the caller's buffers.
      {"read whose result is beyond the caller's length", {SockAnswer::bytes(seq(8))},
       receive([](void* b) { return kepo_read(3, b, 4); }), 0x1714, 60, {}, {}, {}, -1, 4, guard(12)},
      {"recv whose data points outside the reply", {with(SockAnswer::bytes({1, 2}), {{36, be32s({0xFFFFFF00})}})},
       receive([](void* b) { return kepo_recv(3, b, 4, 0); }), 0x1712, 104, {}, {}, {}, -1, 4, guard(12)},
      {"recvfrom whose address length is beyond the caller's",
       {with(SockAnswer::bytes({1}), {{96, be32s({20})}})}, [](Left& l) { recvfromInto(l); }, 0x1712, 104, {},
       {}, {}, -1, 4, guard(24), {16}},
      {"recvmsg whose entry is longer than the caller's", {with(SockAnswer::ok(2), {{84, be32s({30})}})},
       [](Left& l) { recvmsgInto(l); }, 0x1717, 130, {}, {}, {}, -1, 4, guard(40), {10, 20, 2, 0, 0, 0}},
      {"recvmsg whose count is beyond the caller's", {with(SockAnswer::ok(2), {{64, be32s({3})}})},
       [](Left& l) { recvmsgInto(l); }, 0x1717, 130, {}, {}, {}, -1, 4, guard(40), {10, 20, 2, 0, 0, 0}},
      {"recvmsg whose name is longer than the caller's", {with(SockAnswer::ok(0), {{56, be32s({16})}})},
       [](Left& l) { recvmsgInto(l, true); }, 0x1717, 138, {{56, 8}}, {{52, 80}, {60, 88}}, {}, -1, 4,
       guard(56), {10, 20, 2, 8, 0, 0}},
      {"recvmsg whose control data is longer than the caller's", {with(SockAnswer::ok(0), {{72, be32s({8})}})},
       [](Left& l) { recvmsgInto(l, false, true); }, 0x1717, 134, {{72, 4}}, {{60, 80}, {68, 96}}, {}, -1, 4,
       guard(48), {10, 20, 2, 0, 4, 0}},
      {"recvmsg gives back the name, control data, counts and flags",
       {with(SockAnswer::bytes({1, 2, 3}), {{56, be32s({6})}, {72, be32s({2})}, {76, be32s({0x40})},
                                          {80, {9, 9, 9, 9, 9, 9}}, {104, {7, 7}}})},
       [](Left& l) { recvmsgInto(l, true, true); }, 0x1717, 142, {{56, 8}, {72, 4}},
       {{52, 80}, {60, 88}, {68, 104}, {88, 108}, {96, 118}}, {}, 3, 0,
       cat(cat(cat({1, 2, 3}, guard(37)), cat({9, 9, 9, 9, 9, 9}, guard(10))), cat({7, 7}, guard(6))),
       {3, 0, 2, 6, 2, 0x40}},
      {"recvmsg whose entries point outside the reply", {with(SockAnswer::ok(2), {{60, be32s({0xFFFFFF00})}})},
       [](Left& l) { recvmsgInto(l); }, 0x1717, 130, {}, {}, {}, -1, 4, guard(40), {10, 20, 2, 0, 0, 0}},
  };
  return all;
}

TEST(DataCalls, AsTheSocketLayerSeesThem) {
  for (const Row& c : rows()) {
    SCOPED_TRACE(c.name);
    ApiBoard b;
    for (const SockAnswer& a : c.answers) b.sock.push(5, c.no, a);
    Left l;
    ASSERT_TRUE(b.run([&] {
      sockSockGetEnv();  // looked up before the call, so that its error number is the call's
      *kepo_errno() = 99;
      c.call(l);
      l.err = *kepo_errno();
    }));
    EXPECT_EQ(l.result, c.result);
    EXPECT_EQ(l.err, c.err);
    if (!c.buffer.empty()) {
      EXPECT_EQ(l.buffer, c.buffer);
    }
    if (!c.lengths.empty()) {
      EXPECT_EQ(l.lengths, c.lengths);
    }
    const auto& sent = b.sock.requests();
    if (c.no == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    const peers::SockRequest& r = sent[0];
    EXPECT_EQ(r.no, c.no);
    EXPECT_EQ(r.size(), c.size);
    EXPECT_EQ(r.word(4), 0u);
    EXPECT_EQ(r.word(8), 0u);
    EXPECT_EQ(r.word(24), 0u);  // not in burst mode
    for (auto [off, v] : c.words) EXPECT_EQ(r.word(off), v) << "word at +" << off;
    for (auto [slotOff, target] : c.refs) EXPECT_EQ(refAt(r, slotOff), target) << "pointer at +" << slotOff;
    for (const auto& [off, want] : c.room) {
      ASSERT_LE(off + want.size(), r.bytes.size());
      EXPECT_EQ(Bytes(r.bytes.begin() + off, r.bytes.begin() + off + want.size()), want) << "bytes at +" << off;
    }
  }
}

// Every request and refused reply is given back: after the whole table the
// process holds no more buffers than before it.
TEST(DataCalls, LeaveNoBufferBehind) {
  ApiBoard b;
  for (const Row& c : rows())
    for (const SockAnswer& a : c.answers) b.sock.push(5, c.no, a);
  size_t before = 0, after = 0;
  ASSERT_TRUE(b.run([&] {
    settle();
    before = b.k.live_buffers();
    for (const Row& c : rows()) {
      Left l;
      c.call(l);
    }
    after = b.k.live_buffers();
  }));
  EXPECT_EQ(after, before);
}

// Zero-copy receives hand over the reply and a pointer into it; the caller
// frees it. One that does not fit hands over nothing.
TEST(DataCalls, ZeroCopyReceiveHandsOverTheReply) {
  struct Case {
    const char* name;
    SockAnswer answer;
    bool read;
    int result;
    uint32_t err;
    Bytes data;  // at the data pointer; none: no reply handed over
  };
  const Case cases[] = {
      {"recv_nc", SockAnswer::bytes({4, 3, 2}), false, 3, 0, {4, 3, 2}},
      {"read_nc", SockAnswer::bytes({7}), true, 1, 0, {7}},
      {"recv_nc refused still hands over", SockAnswer::fail(57), false, -1, 57, {}},
      {"recv_nc beyond the caller's length", SockAnswer::bytes(seq(6)), false, -1, 4, {}},
      {"read_nc beyond the caller's length", SockAnswer::bytes(seq(6)), true, -1, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiBoard b;
    b.sock.push(5, c.read ? 0x1714 : 0x1712, c.answer);
    int result = 0;
    uint32_t err = 0;
    bool handed = false, inside = false;
    Bytes got;
    size_t before = 0, after = 0;
    ASSERT_TRUE(b.run([&] {
      settle();
      before = b.k.live_buffers();
      ose::SIGNAL* reply = nullptr;
      void* data = nullptr;
      result = c.read ? kepo_read_nc(3, &reply, &data, 4) : kepo_recv_nc(3, &reply, &data, 4, 0);
      err = *kepo_errno();
      handed = reply != nullptr;
      if (reply) {
        uint8_t* p = static_cast<uint8_t*>(data);
        inside = p >= ose::bytes(reply) && p < ose::bytes(reply) + ose::sigsize(&reply);
        if (result > 0) got.assign(p, p + result);
        ose::free_buf(&reply);
      }
      after = b.k.live_buffers();
    }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(got, c.data);
    EXPECT_EQ(handed, c.err != 4);
    if (!c.data.empty()) {
      EXPECT_TRUE(inside);
    }
    EXPECT_EQ(after, before);
  }
}

// A reply of recvfrom, as the socket layer would send it for a request of
// `room` data bytes, carrying `data` from address kPeer.
ose::SIGNAL* queuedRecvReply(const Bytes& data, uint32_t room) {
  constexpr uint32_t own = 0x40000;
  uint32_t size = 84 + room + 16;
  ose::SIGNAL* s = ose::alloc(size, 0x1712);
  uint8_t* b = ose::bytes(s);
  memset(b + 4, 0, size - 4);
  ose::wire::put32(b, 12, static_cast<uint32_t>(data.size()));
  ose::wire::put32(b, 20, own);
  ose::wire::put32(b, 36, own + 92);
  ose::wire::put32(b, 44, room);
  ose::wire::put32(b, 60, own + 76);
  ose::wire::put32(b, 68, own + 92 + room);
  memcpy(b + 76, &kPeer, 16);
  memcpy(b + 92, data.data(), data.size());
  ose::wire::put32(b, 92 + room, 16);
  return s;
}

// Burst mode: sends wait for nothing; a receive takes a reply already queued
// (whichever request it answers) before it asks, and reads it within its own
// buffer.
TEST(DataCalls, BurstMode) {
  struct Case {
    const char* name;
    Bytes queued;  // data of a reply queued before the receive; none: nothing queued
    uint32_t room;  // of the request that reply answers
    int result;
    uint32_t err;
    Bytes buffer;
    size_t requests;  // what reached the socket layer, the burst send included
  };
  const Case cases[] = {
      {"recv takes the queued reply", {1, 2, 3}, 4, 3, 0, cat({1, 2, 3, kGuard}, guard(8)), 1},
      {"recv reads a bigger queued reply within its buffer", seq(40), 64, -1, 4, guard(12), 1},
      {"recv with nothing queued asks", {}, 0, 2, 0, cat({9, 9, kGuard, kGuard}, guard(8)), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiBoard b;
    b.sock.push(5, 0x1712, SockAnswer::bytes({9, 9}));
    int sent = 99, result = 0;
    uint32_t sendErr = 99, err = 0;
    Bytes buffer = guard(12);
    auto app = b.start([&] {
      sockSockGetEnv();
      sockSockSetBurstMode(1);
      sent = kepo_send(3, "burst", 5, 0);
      sendErr = *kepo_errno();
      waitGo();
      result = kepo_recv(3, buffer.data(), 4, 0);
      err = *kepo_errno();
    });
    b.k.run();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(sendErr, 0u);
    if (!c.queued.empty()) {
      ose::SIGNAL* reply = queuedRecvReply(c.queued, c.room);
      ose::send_w_s(&reply, b.sock.pid(5), app.pid);
    }
    b.go(app);
    ASSERT_TRUE(b.finish(app));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(buffer, c.buffer);
    const auto& got = b.sock.requests();
    ASSERT_EQ(got.size(), c.requests);
    EXPECT_EQ(got[0].no, 0x170Fu);
    EXPECT_EQ(got[0].bytes[24], 1);  // the no-reply flag
    if (c.requests > 1) {
      EXPECT_EQ(got[1].no, 0x1712u);
      EXPECT_EQ(got[1].bytes[24], 1);
    }
    EXPECT_EQ(b.sock.answered(), c.requests - 1);  // the burst send had no reply
  }
}

// The socket layer's death during a data call ends it with -1 and 4, and the
// call after that finds the restarted layer.
TEST(DataCalls, DeathDuringARead) {
  ApiBoard b;
  b.sock.push(5, 0x1714, SockAnswer::none());
  b.sock.push(5, 0x1714, SockAnswer::bytes({1}));
  int first = 0, second = 0;
  uint32_t firstErr = 0;
  auto app = b.start([&] {
    uint8_t buf[4];
    first = kepo_read(3, buf, 4);
    firstErr = *kepo_errno();
    second = kepo_read(3, buf, 4);
  });
  b.k.run();
  b.sock.kill(5);
  b.sock.start(5);
  ASSERT_TRUE(b.finish(app));
  EXPECT_EQ(first, -1);
  EXPECT_EQ(firstErr, 4u);
  EXPECT_EQ(second, 1);
  EXPECT_NE(b.ring.text().find("app: kepo_read: socket layer died.\n"), std::string::npos) << b.ring.text();
}

}  // namespace
