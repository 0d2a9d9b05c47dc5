#include "peers/name_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

// A request with a text field at `off`, sized as the client sizes it.
std::vector<uint8_t> text_request(SIGSELECT number, size_t off, std::string_view text) {
  std::vector<uint8_t> b(off + text.size() + 4, 0);
  wire::put32(b.data(), 0, number);
  memcpy(b.data() + off, text.data(), text.size());
  return b;
}

std::vector<uint8_t> cancel_request(uint32_t id) {
  std::vector<uint8_t> b(8, 0);
  wire::put32(b.data(), 0, ns::kCancel);
  wire::put32(b.data(), ns::kId, id);
  return b;
}

struct Indication {
  uint32_t id;
  std::string name, path;
  bool operator==(const Indication&) const = default;
};

Indication decode(const Reply& r) {
  return {r.u32(ns::kId), r.str(ns::kStrings + r.u32(ns::kNameOffset)),
          r.str(ns::kStrings + r.u32(ns::kPathOffset))};
}

std::vector<SIGSELECT> numbers(const Recorder& r) {
  std::vector<SIGSELECT> out;
  for (const Reply& x : r.log()) out.push_back(x.number);
  return out;
}

struct NameServerTest : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  PROCESS server = NameServer::start(k);
  Recorder a{k, "a"}, b{k, "b"}, c{k, "c"};

  void add(Recorder& who, std::string_view name) { who.send(server, text_request(ns::kAdd, ns::kName, name)); }
  void remove(Recorder& who, std::string_view name) {
    who.send(server, text_request(ns::kRemove, ns::kName, name));
  }
  // The subscription id.
  uint32_t subscribe(Recorder& who, std::string_view path) {
    who.send(server, text_request(ns::kSubscribe, ns::kPath, path));
    auto r = who.wait_for(ns::kSubscribeReply, 0);
    EXPECT_TRUE(r);
    if (!r) return 0;
    EXPECT_EQ(r->str(ns::kReplyPath), path);
    return r->u32(ns::kId);
  }
  uint32_t status(Recorder& who, SIGSELECT reply, std::string_view name) {
    auto r = who.wait_for(reply, 0);
    EXPECT_TRUE(r);
    if (!r) return 0xFFFFFFFF;
    EXPECT_EQ(r->str(ns::kReplyName), name);
    return r->u32(ns::kStatus);
  }
};

TEST_F(NameServerTest, SubscribersHearOfNamesBeforeAndAfterTheySubscribe) {
  add(a, "sysLogger-rack_1");
  EXPECT_EQ(status(a, ns::kAddReply, "sysLogger-rack_1"), ns::kOk);

  uint32_t logger = subscribe(b, "sysLogger-rack_1");
  uint32_t events = subscribe(b, "eventMgrService-rack_1");
  EXPECT_NE(logger, 0u);
  EXPECT_NE(logger, events);
  add(a, "eventMgrService-rack_1");
  add(a, "sysLogger");  // a prefix of a path is another name
  remove(a, "sysLogger-rack_1");
  EXPECT_EQ(status(a, ns::kRemoveReply, "sysLogger-rack_1"), ns::kOk);
  kill_proc(a.pid());  // the registrant's last name goes with it
  k.run();

  // The reply to a subscription comes before what it reports.
  EXPECT_EQ(numbers(b), (std::vector<SIGSELECT>{ns::kSubscribeReply, ns::kAdded, ns::kSubscribeReply, ns::kAdded,
                                                ns::kRemoved, ns::kRemoved}));
  std::vector<Indication> got;
  for (const Reply& r : b.log())
    if (r.number == ns::kAdded || r.number == ns::kRemoved) got.push_back(decode(r));
  EXPECT_EQ(got, (std::vector<Indication>{{logger, "sysLogger-rack_1", "sysLogger-rack_1"},
                                          {events, "eventMgrService-rack_1", "eventMgrService-rack_1"},
                                          {logger, "sysLogger-rack_1", "sysLogger-rack_1"},
                                          {events, "eventMgrService-rack_1", "eventMgrService-rack_1"}}));
}

TEST_F(NameServerTest, ANameHasOneHolderAtATime) {
  struct Step {
    Recorder* who;
    SIGSELECT request;
    const char* name;
    uint32_t status;
  };
  subscribe(c, "x");
  const Step steps[] = {
      {&a, ns::kAdd, "x", ns::kOk},
      {&a, ns::kAdd, "x", ns::kOk},  // again: no second indication
      {&b, ns::kAdd, "x", ns::kHeldByOther},
      {&b, ns::kRemove, "x", ns::kHeldByOther},
      {&b, ns::kRemove, "y", ns::kOk},  // nobody holds it: already removed
      {&a, ns::kRemove, "x", ns::kOk},
      {&b, ns::kAdd, "x", ns::kOk},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.who == &a ? "a " : "b ") + (s.request == ns::kAdd ? "adds " : "removes ") + s.name);
    s.who->send(server, text_request(s.request, ns::kName, s.name));
    EXPECT_EQ(status(*s.who, s.request + 1, s.name), s.status);
  }
  EXPECT_EQ(numbers(c), (std::vector<SIGSELECT>{ns::kSubscribeReply, ns::kAdded, ns::kRemoved, ns::kAdded}));
  EXPECT_EQ(c.log().back().sender, server);
}

TEST_F(NameServerTest, OnlyTheOwnerCancelsASubscription) {
  uint32_t id = subscribe(b, "x");
  a.send(server, cancel_request(id));
  auto r = a.wait_for(ns::kCancelReply, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->u32(ns::kId), id);
  add(a, "x");
  EXPECT_TRUE(b.wait_for(ns::kAdded, 0));

  b.send(server, cancel_request(id));
  r = b.wait_for(ns::kCancelReply, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->u32(ns::kId), id);
  remove(a, "x");
  add(a, "x");
  k.run();
  EXPECT_FALSE(b.wait_for(ns::kRemoved, 0));
  EXPECT_FALSE(b.wait_for(ns::kAdded, 0));
}

TEST_F(NameServerTest, MalformedRequestsAreRefusedOrDropped) {
  auto raw = [](SIGSELECT number, std::vector<uint8_t> tail) {
    std::vector<uint8_t> b(4, 0);
    wire::put32(b.data(), 0, number);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const std::vector<uint8_t> unterminated = {'a', 'b', 'c', 'd'};  // the buffer beyond the signal is zero
  struct Case {
    const char* label;
    std::vector<uint8_t> request;
    SIGSELECT reply;  // 0: dropped
  };
  const Case cases[] = {
      {"add without a name field", raw(ns::kAdd, {}), ns::kAddReply},
      {"add with an unterminated name", raw(ns::kAdd, unterminated), ns::kAddReply},
      {"add with an empty name", raw(ns::kAdd, {0, 0, 0, 0}), ns::kAddReply},
      {"remove with an unterminated name", raw(ns::kRemove, unterminated), ns::kRemoveReply},
      {"subscribe without a path field", raw(ns::kSubscribe, {0, 0, 0, 0}), 0},
      {"subscribe with an unterminated path", raw(ns::kSubscribe, {0, 0, 0, 0, 'a', 'b', 'c', 'd'}), 0},
      {"cancel without an id", raw(ns::kCancel, {0, 1}), 0},
      {"a number it does not serve", raw(ns::kAddReply, {0, 0, 0, 0, 'x', 0}), 0},
  };
  subscribe(b, "abcd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    a.clear();
    a.send(server, c.request);
    k.run();
    ASSERT_TRUE(k.alive(server));
    if (c.reply) {
      ASSERT_EQ(a.log().size(), 1u);
      EXPECT_EQ(a.log()[0].number, c.reply);
      EXPECT_EQ(a.log()[0].u32(ns::kStatus), ns::kMalformed);
    } else {
      EXPECT_TRUE(a.log().empty());
    }
  }
  EXPECT_EQ(b.log().size(), 1u);  // nothing was registered as "abcd"
}

TEST_F(NameServerTest, ARestartedServerHasForgottenEverythingAndIsFoundAgain) {
  const SIGSELECT found[] = {1, 0xB00};
  SIGNAL* h = alloc(4, 0xB00);
  hunt(NameServer::kProcessName, 0, nullptr, &h);
  SIGNAL* r = receive_w_tmo(0, found);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sender(&r), server);
  free_buf(&r);

  add(a, "x");
  kill_proc(server);
  h = alloc(4, 0xB00);
  hunt(NameServer::kProcessName, 0, nullptr, &h);
  EXPECT_EQ(receive_w_tmo(0, found), nullptr);
  PROCESS old = server;
  server = NameServer::start(k);
  EXPECT_NE(server, old);
  r = receive_w_tmo(0, found);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sender(&r), server);
  free_buf(&r);

  subscribe(b, "x");
  k.run();
  EXPECT_FALSE(b.wait_for(ns::kAdded, 0));  // the old registration is gone
  add(b, "x");
  EXPECT_EQ(status(b, ns::kAddReply, "x"), ns::kOk);  // and so is its holder
  EXPECT_TRUE(b.wait_for(ns::kAdded, 0));
}

}  // namespace
