#include "peers/sock_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

using Bytes = std::vector<uint8_t>;

// Requests are written as the socket API writes them, pointers relative to
// an own address that is not the buffer's, as after a copy.
constexpr uint32_t kOwn = 0x10000;

struct Req {
  Bytes b;
  Req(SIGSELECT no, size_t size) : b(size, 0) {
    wire::put32(b.data(), 0, no);
    if (size >= sockw::kOwnAddress + 4) wire::put32(b.data(), sockw::kOwnAddress, kOwn);
  }
  Req& arg(unsigned i, uint32_t v) {
    wire::put32(b.data(), sockw::kSlot0 + 8 * i, v);
    return *this;
  }
  Req& ref(unsigned i, uint32_t off) { return arg(i, kOwn + off); }
  Req& word(size_t off, uint32_t v) {
    wire::put32(b.data(), off, v);
    return *this;
  }
  Req& noReply() {
    b[sockw::kNoReply] = 1;
    return *this;
  }
};

struct SockScriptTest : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  PROCESS nameServer = NameServer::start(k);
  SockScript sock{k, {3, 5}};
  Recorder app{k, "app"};

  SockScriptTest() { k.run(); }
  Reply ask(uint8_t realm, const Req& r) {
    app.send(sock.pid(realm), r.b);
    auto reply = app.wait_for(wire::get32(r.b.data(), 0));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{});
  }
};

// Each output lands where its call's reply carries it, its length word
// following what was placed, cut to the room the request gives.
TEST_F(SockScriptTest, DataLandsWhereEachReplyCarriesIt) {
  struct Case {
    const char* what;
    Req req;
    Bytes data;
    size_t at;                  // where the data is expected
    size_t lengthAt;            // its length word, 0 none
    std::vector<uint8_t> want;  // what is expected at `at`
  };
  Case cases[] = {
      {"accept", Req(0x1705, 76).arg(0, 3).ref(1, 56).ref(2, 52).word(52, 16), Bytes(20, 0xAB), 56, 52,
       Bytes(16, 0xAB)},
      {"getsockname", Req(0x1708, 68).arg(0, 3).ref(1, 52).ref(2, 60).word(60, 8), {1, 2, 3}, 52, 60, {1, 2, 3, 0}},
      {"socketpair", Req(0x1707, 72).ref(3, 60), {0, 0, 0, 7, 0, 0, 0, 8}, 60, 0, {0, 0, 0, 7, 0, 0, 0, 8}},
      {"ioctl", Req(0x170B, 56).arg(0, 3).ref(2, 52), {0, 0, 0, 9}, 52, 0, {0, 0, 0, 9}},
      {"recvfrom", Req(0x1712, 84 + 4 + 16).arg(0, 3).ref(1, 92).arg(2, 4).ref(3, 76).ref(4, 96).word(96, 16),
       {5, 6, 7, 8, 9}, 92, 0, {5, 6, 7, 8, 0, 0, 0, 16}},
      {"read", Req(0x1714, 59).arg(0, 3).ref(1, 52).arg(2, 3), {1, 2, 3, 4}, 52, 0, {1, 2, 3}},
      {"getsockopt", Req(0x1715, 80).arg(0, 3).ref(3, 68).ref(4, 72).word(72, 4), {0, 0, 0, 1}, 68, 72,
       {0, 0, 0, 1}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SIGSELECT no = wire::get32(c.req.b.data(), 0);
    sock.push(3, no, SockAnswer{.result = 2, .error = 0, .data = c.data});
    Reply r = ask(3, c.req);
    ASSERT_EQ(r.bytes.size(), c.req.b.size());
    EXPECT_EQ(r.sender, sock.pid(3));
    EXPECT_EQ(r.u32(sockw::kResult), 2u);
    EXPECT_EQ(Bytes(r.bytes.begin() + c.at, r.bytes.begin() + c.at + c.want.size()), c.want);
    if (c.lengthAt) {
      EXPECT_EQ(r.u32(c.lengthAt), std::min(c.data.size(), c.want.size()));
    }
  }
}

TEST_F(SockScriptTest, RecvmsgDataIsSpreadOverTheEntries) {
  // Header copy at +52 {name 0, 0, iov -> +80, count 2, ...}; entries {->96, 10} {->106, 20}.
  Req req = Req(0x1717, 130).arg(0, 3).ref(1, 52).word(60, kOwn + 80).word(64, 2);
  req.word(80, kOwn + 96).word(84, 10).word(88, kOwn + 106).word(92, 20);
  Bytes data(14);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  sock.push(3, 0x1717, SockAnswer::bytes(data));
  Reply r = ask(3, req);
  EXPECT_EQ(r.u32(sockw::kResult), 14u);
  EXPECT_EQ(r.u32(84), 10u);
  EXPECT_EQ(r.u32(92), 4u);
  EXPECT_EQ(Bytes(r.bytes.begin() + 96, r.bytes.begin() + 110), data);
}

// The connect rule runs per descriptor and starts over after its close;
// socket hands out the lowest free descriptor.
TEST_F(SockScriptTest, RulesCountPerDescriptorUntilItsClose) {
  sock.rule(0x1706, {SockAnswer::fail(36), SockAnswer::fail(56)});
  struct Step {
    Req req;
    int32_t result, error;
  };
  auto connect = [](uint32_t s) { return Req(0x1706, 76).arg(0, s).ref(1, 56).arg(2, 16); };
  Step steps[] = {
      {Req(0x1702, 52), 3, 0},     {Req(0x1702, 52), 4, 0},     {connect(3), -1, 36},
      {connect(4), -1, 36},        {connect(3), -1, 56},        {connect(3), -1, 56},
      {Req(0x170E, 36).arg(0, 3), 0, 0}, {Req(0x1702, 52), 3, 0}, {connect(3), -1, 36},
  };
  int i = 0;
  for (Step& s : steps) {
    SCOPED_TRACE(i++);
    Reply r = ask(5, s.req);
    EXPECT_EQ(static_cast<int32_t>(r.u32(sockw::kResult)), s.result);
    EXPECT_EQ(static_cast<int32_t>(r.u32(sockw::kErrno)), s.error);
  }
  // The queue goes before the rule, for that realm only.
  sock.push(3, 0x1706, SockAnswer::fail(51));
  EXPECT_EQ(ask(5, connect(4)).u32(sockw::kErrno), 56u);
  EXPECT_EQ(ask(3, connect(4)).u32(sockw::kErrno), 51u);
  EXPECT_EQ(ask(3, connect(4)).u32(sockw::kErrno), 56u);
}

// A delayed answer leaves the layer free for others meanwhile; a silent one
// never comes; a burst send gets no reply, a burst receive does.
TEST_F(SockScriptTest, DelayedSilentAndBurstAnswers) {
  Recorder other{k, "other"};
  sock.push(3, 0x1714, SockAnswer::ok(1).after(500));
  uint64_t t0 = k.now_us();
  app.send(sock.pid(3), Req(0x1714, 56).arg(0, 3).ref(1, 52).b);
  other.send(sock.pid(3), Req(0x1704, 44).arg(0, 3).b);
  ASSERT_TRUE(other.wait_for(0x1704).has_value());
  EXPECT_LT(k.now_us() - t0, 500000u);
  ASSERT_TRUE(app.wait_for(0x1714).has_value());
  EXPECT_GE(k.now_us() - t0, 500000u);

  sock.push(3, 0x1704, SockAnswer::none());
  app.send(sock.pid(3), Req(0x1704, 44).b);
  app.send(sock.pid(3), Req(0x170F, 88).noReply().b);
  app.send(sock.pid(3), Req(0x1712, 84).noReply().b);
  ASSERT_TRUE(app.wait_for(0x1712).has_value());
  k.run_for(5000);
  EXPECT_FALSE(app.wait_for(0x1704, 0).has_value());
  EXPECT_FALSE(app.wait_for(0x170F, 0).has_value());
  EXPECT_EQ(sock.requests().size(), 5u);
}

TEST_F(SockScriptTest, KeepsEveryRequestAsItCame) {
  Req req = Req(0x1711, 60).arg(0, 7).ref(1, 52).arg(2, 2).word(52, 0xCAFE0000);
  ask(5, req);
  std::vector<SockRequest> kept = sock.requests(0x1711);
  ASSERT_EQ(kept.size(), 1u);
  const SockRequest& got = kept[0];
  EXPECT_EQ(got.bytes, req.b);
  EXPECT_EQ(got.realm, 5);
  EXPECT_EQ(got.from, app.pid());
  EXPECT_EQ(got.word(28), 7u);

  // One too short for the header is kept, and gets no answer.
  app.send(sock.pid(5), Req(0x1702, 20).b);
  k.run();
  EXPECT_EQ(sock.requests(0x1702).size(), 1u);
  EXPECT_FALSE(app.wait_for(0x1702, 0).has_value());
}

// A scripted reply can lie about its lengths and be shorter than the request.
TEST_F(SockScriptTest, PatchesAndShortReplies) {
  SockAnswer a = SockAnswer::ok(100);
  a.patches = {{44, {0, 0, 0x10, 0}}};
  a.replySize = 40;
  sock.push(3, 0x1714, a);
  Reply r = ask(3, Req(0x1714, 60).arg(2, 4));
  ASSERT_EQ(r.bytes.size(), 40u);
  EXPECT_EQ(r.u32(12), 100u);
}

// A killed layer is gone from the hunt and the name service; a started one
// takes requests again with the same script.
TEST_F(SockScriptTest, KillAndStartAgain) {
  PROCESS first = sock.pid(5);
  // Published names carry the card's suffix, as the name-service client's paths do.
  const std::string name = "socketService:5-rack";
  std::vector<uint8_t> sub(ns::kPath + name.size() + 1, 0);
  wire::put32(sub.data(), 0, ns::kSubscribe);
  memcpy(sub.data() + ns::kPath, name.data(), name.size());
  app.send(nameServer, sub);
  ASSERT_TRUE(app.wait_for(ns::kAdded).has_value());

  sock.kill(5);
  k.run();
  EXPECT_EQ(sock.pid(5), 0u);
  EXPECT_FALSE(k.alive(first));
  ASSERT_TRUE(app.wait_for(ns::kRemoved).has_value());
  PROCESS found = 0;
  EXPECT_FALSE(hunt("sock.5", 0, &found, nullptr));

  sock.rule(5, 0x170D, {SockAnswer::fail(9)});
  PROCESS second = sock.start(5);
  k.run();
  EXPECT_NE(second, first);
  EXPECT_TRUE(hunt("sock.5", 0, &found, nullptr));
  EXPECT_EQ(found, second);
  ASSERT_TRUE(app.wait_for(ns::kAdded).has_value());
  EXPECT_EQ(ask(5, Req(0x170D, 48)).u32(sockw::kErrno), 9u);
  EXPECT_EQ(ask(3, Req(0x170D, 48)).u32(sockw::kErrno), 0u);
}

}  // namespace
