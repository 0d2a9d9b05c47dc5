#include "utils/ezns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/debug_ring.h"
#include "peers/name_server.h"
#include "peers/recorder.h"
#include "utils/dispatch.h"

using namespace ose;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

namespace ns = peers::ns;
constexpr SIGSELECT kFound = 0xB00, kGone = 0xB01;

// Lets the other processes run and hands what reaches the driver to its
// dispatcher, until nothing moves any more.
void pump(Kernel& k, uint32_t dispatcher, std::map<SIGSELECT, int>* seen = nullptr) {
  static const SIGSELECT any[] = {0};
  for (;;) {
    k.run();
    SIGNAL* s = receive_w_tmo(0, any);
    if (!s) return;
    if (seen) ++(*seen)[sig_no(s)];
    uint8_t taken = 0;
    dispatch_DispatchSignal(dispatcher, s, &taken);
    if (!taken) free_buf(&s);
  }
}

std::vector<uint8_t> reply(SIGSELECT number, uint32_t word, size_t text_at, const std::string& text) {
  std::vector<uint8_t> b(text_at + text.size() + 1, 0);
  wire::put32(b.data(), 0, number);
  wire::put32(b.data(), 4, word);
  memcpy(b.data() + text_at, text.data(), text.size());
  return b;
}

// A service indication whose string area holds `strings` as given.
std::vector<uint8_t> indication(SIGSELECT number, uint32_t id, uint32_t name_at, uint32_t path_at,
                                const std::string& strings) {
  std::vector<uint8_t> b(ns::kStrings + strings.size(), 0);
  wire::put32(b.data(), 0, number);
  wire::put32(b.data(), ns::kId, id);
  wire::put32(b.data(), ns::kNameOffset, name_at);
  wire::put32(b.data(), ns::kPathOffset, path_at);
  memcpy(b.data() + ns::kStrings, strings.data(), strings.size());
  return b;
}

// What a simulated server was sent, one line per request, with the request
// sizes checked on the way.
std::vector<std::string> requests(const peers::Recorder& server) {
  std::vector<std::string> out;
  for (const peers::Reply& r : server.log()) {
    switch (r.number) {
      case ns::kAdd:
      case ns::kRemove: {
        std::string name = r.str(ns::kName);
        EXPECT_EQ(r.bytes.size(), name.size() + 8);
        out.push_back((r.number == ns::kAdd ? "add " : "remove ") + name);
        break;
      }
      case ns::kSubscribe: {
        std::string path = r.str(ns::kPath);
        EXPECT_EQ(r.bytes.size(), path.size() + 12);
        out.push_back("subscribe " + path);
        break;
      }
      case ns::kCancel:
        EXPECT_EQ(r.bytes.size(), 8u);
        out.push_back("cancel " + std::to_string(r.u32(ns::kId)));
        break;
      default:
        out.push_back("signal " + std::to_string(r.number));
    }
  }
  return out;
}

struct NameService : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::DebugRing ring{k};
  uint32_t dispatcher = 0;
  uint32_t ns = 0;
  std::vector<std::string> calls;  // "+path service" for added, "-path service" for removed
  std::optional<peers::Recorder> server;  // a name server that answers only when told

  void SetUp() override {
    ASSERT_EQ(dispatch_Init(&dispatcher), DISPATCH_OK);
    ASSERT_EQ(ezns_Init(&ns, dispatcher), EZNS_OK);
  }
  void TearDown() override {
    ezns_Cleanup(ns);
    dispatch_Cleanup(dispatcher);
  }

  void pump(std::map<SIGSELECT, int>* seen = nullptr) { ::pump(k, dispatcher, seen); }

  void start_server() {
    server.emplace(k, "ose_ns");
    pump();
    ASSERT_EQ(client().server, server->pid());
  }
  void answer(const std::vector<uint8_t>& bytes) {
    server->send(current_process(), bytes);
    pump();
  }

  static EZNS& client(uint32_t handle) { return *ezns_Client(handle); }
  EZNS& client() { return client(ns); }
  // States by the name as given; -1 when there is no record.
  int reg(const std::string& name) {
    auto it = client().registrations.find(name + "-rack");
    return it == client().registrations.end() ? -1 : static_cast<int>(it->second.state);
  }
  int sub(const std::string& path) {
    auto it = client().subscriptions.find(path + "-rack");
    return it == client().subscriptions.end() ? -1 : static_cast<int>(it->second.state);
  }

  static void note(const char* sign, const char* path, const char* service, uint32_t user) {
    reinterpret_cast<NameService*>(static_cast<uintptr_t>(user))->calls.push_back(sign + std::string(path) + " " +
                                                                                  service);
  }
  static void added(const char* path, const char* service, uint32_t user) { note("+", path, service, user); }
  static void removed(const char* path, const char* service, uint32_t user) { note("-", path, service, user); }
  uint32_t subscribe(const char* path) {
    return ezns_SubscribeName(ns, path, added, removed, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
  }
};

TEST_F(NameService, WhatTheServerLostIsSentToItsSuccessor) {
  ASSERT_EQ(ezns_RegisterName(ns, "sock"), EZNS_OK);
  ASSERT_EQ(subscribe("sock"), EZNS_OK);
  pump();
  EXPECT_EQ(reg("sock"), EZNS_WANTED);
  EXPECT_EQ(sub("sock"), EZNS_WANTED);

  PROCESS first = peers::NameServer::start(k);
  pump();
  EXPECT_EQ(reg("sock"), EZNS_CONFIRMED);
  EXPECT_EQ(sub("sock"), EZNS_CONFIRMED);
  EXPECT_THAT(calls, ElementsAre("+sock-rack sock-rack"));

  kill_proc(first);
  pump();
  EXPECT_EQ(client().server, 0u);
  EXPECT_EQ(reg("sock"), EZNS_WANTED);
  EXPECT_EQ(sub("sock"), EZNS_WANTED);
  // Requests made while there is no server wait for the next one.
  ASSERT_EQ(ezns_RegisterName(ns, "late"), EZNS_OK);
  ASSERT_EQ(subscribe("late"), EZNS_OK);

  calls.clear();
  PROCESS second = peers::NameServer::start(k);
  pump();
  EXPECT_EQ(client().server, second);
  for (const char* name : {"sock", "late"}) {
    EXPECT_EQ(reg(name), EZNS_CONFIRMED) << name;
    EXPECT_EQ(sub(name), EZNS_CONFIRMED) << name;
  }
  EXPECT_THAT(calls, UnorderedElementsAre("+sock-rack sock-rack", "+late-rack late-rack"));

  calls.clear();
  ASSERT_EQ(ezns_DeregisterName(ns, "sock"), EZNS_OK);
  ASSERT_EQ(ezns_UnsubscribeName(ns, "late"), EZNS_OK);
  pump();
  EXPECT_EQ(reg("sock"), -1);
  EXPECT_EQ(sub("late"), -1);
  EXPECT_THAT(calls, ElementsAre("-sock-rack sock-rack"));
}

TEST_F(NameService, RequestsGoOutOnceAndOnlyToAServer) {
  ASSERT_EQ(ezns_RegisterName(ns, "a"), EZNS_OK);
  ASSERT_EQ(ezns_RegisterName(ns, "a"), EZNS_OK);
  ASSERT_EQ(ezns_RegisterName(ns, "b"), EZNS_OK);
  ASSERT_EQ(ezns_DeregisterName(ns, "b"), EZNS_OK);  // never sent: simply forgotten
  ASSERT_EQ(subscribe("p"), EZNS_OK);
  EXPECT_EQ(reg("b"), -1);

  start_server();
  EXPECT_EQ(reg("a"), EZNS_SENT);
  EXPECT_EQ(ezns_RegisterName(ns, "a"), EZNS_OK);
  pump();
  EXPECT_THAT(requests(*server), ElementsAre("add a-rack", "subscribe p-rack"));

  // A refused add waits for the next server.
  answer(reply(ns::kAddReply, 2, ns::kReplyName, "a-rack"));
  EXPECT_EQ(reg("a"), EZNS_SENT);
  answer(reply(ns::kAddReply, ns::kOk, ns::kReplyName, "a-rack"));
  EXPECT_EQ(reg("a"), EZNS_CONFIRMED);
}

TEST_F(NameService, NameRemovedWhileItsAddIsOutstanding) {
  start_server();
  ASSERT_EQ(ezns_RegisterName(ns, "x"), EZNS_OK);
  ASSERT_EQ(ezns_DeregisterName(ns, "x"), EZNS_OK);
  pump();
  EXPECT_EQ(reg("x"), EZNS_REMOVE_SENT);
  EXPECT_THAT(requests(*server), ElementsAre("add x-rack", "remove x-rack"));

  answer(reply(ns::kAddReply, ns::kOk, ns::kReplyName, "x-rack"));
  EXPECT_EQ(reg("x"), EZNS_REMOVE_SENT);
  answer(reply(ns::kRemoveReply, ns::kOk, ns::kReplyName, "x-rack"));
  EXPECT_EQ(reg("x"), -1);
}

TEST_F(NameService, SubscriptionCancelledBeforeItsReply) {
  start_server();
  ASSERT_EQ(subscribe("p"), EZNS_OK);
  pump();
  answer(reply(ns::kSubscribeReply, 9, ns::kReplyPath, "p-rack"));
  ASSERT_EQ(sub("p"), EZNS_CONFIRMED);
  // The id of the old server means nothing to the new one.
  server.reset();
  start_server();
  ASSERT_EQ(ezns_UnsubscribeName(ns, "p"), EZNS_OK);
  pump();
  EXPECT_EQ(sub("p"), EZNS_REMOVE_WANTED);
  EXPECT_THAT(requests(*server), ElementsAre("subscribe p-rack"));

  // The reply brings the id, and the cancel goes out at once.
  answer(reply(ns::kSubscribeReply, 7, ns::kReplyPath, "p-rack"));
  EXPECT_EQ(sub("p"), EZNS_REMOVE_SENT);
  EXPECT_THAT(requests(*server), ElementsAre("subscribe p-rack", "cancel 7"));
  answer(indication(ns::kAdded, 7, 0, 4, std::string("svc\0p-rack\0", 11)));
  EXPECT_THAT(calls, IsEmpty());
  answer(reply(ns::kCancelReply, 7, 8, ""));
  EXPECT_EQ(sub("p"), -1);
}

TEST_F(NameService, IndicationsAreCheckedBeforeTheyAreRead) {
  start_server();
  ASSERT_EQ(subscribe("p"), EZNS_OK);
  pump();
  answer(reply(ns::kSubscribeReply, 5, ns::kReplyPath, "p-rack"));
  ASSERT_EQ(sub("p"), EZNS_CONFIRMED);

  const std::string strings("svc\0p-rack\0", 11);
  answer(indication(ns::kAdded, 6, 0, 4, strings));  // another subscription's id
  EXPECT_THAT(calls, IsEmpty());

  std::vector<uint8_t> header_only(12, 0);
  wire::put32(header_only.data(), 0, ns::kRemoved);
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Bad> bad = {
      {"shorter than its header", header_only},
      {"name past the end", indication(ns::kAdded, 5, 11, 4, strings)},
      {"offset that wraps round", indication(ns::kAdded, 5, 0xFFFFFFF4u, 4, strings)},
      {"path past the end", indication(ns::kRemoved, 5, 0, 0x7FFFFFFF, strings)},
      {"path without its terminator", indication(ns::kAdded, 5, 0, 4, std::string("svc\0p-rack", 10))},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    ring.clear();
    answer(b.bytes);
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_NE(ring.text().find("EZNS: dropped signal"), std::string::npos) << ring.text();
  }

  answer(indication(ns::kAdded, 5, 0, 4, strings));
  answer(indication(ns::kRemoved, 5, 0, 4, strings));
  EXPECT_THAT(calls, ElementsAre("+p-rack svc", "-p-rack svc"));
}

// Clients of one process may share its dispatcher, and each then sees the
// other's found and gone notices too.
TEST_F(NameService, ClientsSharingADispatcherFollowEachServerOnce) {
  uint32_t other = 0;
  ASSERT_EQ(ezns_Init(&other, dispatcher), EZNS_OK);
  ASSERT_EQ(ezns_RegisterName(ns, "one"), EZNS_OK);
  ASSERT_EQ(ezns_RegisterName(other, "two"), EZNS_OK);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::map<SIGSELECT, int> seen;
    server.emplace(k, "ose_ns");
    pump(&seen);
    EXPECT_EQ(seen[kFound], 2);
    EXPECT_THAT(requests(*server), UnorderedElementsAre("add one-rack", "add two-rack"));
    EXPECT_EQ(client(other).server, server->pid());
    seen.clear();
    server.reset();
    pump(&seen);
    EXPECT_EQ(seen[kGone], 2);
    EXPECT_EQ(client().server, 0u);
  }
  EXPECT_EQ(ezns_Cleanup(other), EZNS_OK);
}

TEST_F(NameService, CallsCheckTheirHandleAndArguments) {
  uint32_t zeros[16] = {};
  const uint32_t garbage = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(zeros));
  struct Case {
    const char* what;
    uint32_t result;
    uint32_t expect;
  };
  uint32_t out = 1;
  const Case cases[] = {
      {"init without a handle", ezns_Init(nullptr, dispatcher), EZNS_BAD_ARGUMENT},
      {"init without a dispatcher", ezns_Init(&out, 0), EZNS_BAD_ARGUMENT},
      {"init on a bad dispatcher", ezns_Init(&out, garbage), EZNS_DISPATCH_REFUSED},
      {"register, null handle", ezns_RegisterName(0, "a"), EZNS_BAD_HANDLE},
      {"register, bad handle", ezns_RegisterName(garbage, "a"), EZNS_BAD_HANDLE},
      {"register, no name", ezns_RegisterName(ns, nullptr), EZNS_BAD_ARGUMENT},
      {"deregister, no name", ezns_DeregisterName(ns, nullptr), EZNS_BAD_ARGUMENT},
      {"subscribe, no path", subscribe(nullptr), EZNS_BAD_ARGUMENT},
      {"subscribe, no callback", ezns_SubscribeName(ns, "p", added, nullptr, 0), EZNS_BAD_ARGUMENT},
      {"unsubscribe, bad handle", ezns_UnsubscribeName(garbage, "p"), EZNS_BAD_HANDLE},
      {"cleanup, bad handle", ezns_Cleanup(garbage), EZNS_BAD_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expect) << c.what;
  EXPECT_EQ(out, 0u);
  EXPECT_TRUE(client().registrations.empty());
  EXPECT_TRUE(client().subscriptions.empty());

  // After clean-up the handle is refused, the handlers are gone and the
  // server is no longer watched.
  start_server();
  ASSERT_EQ(ezns_Cleanup(ns), EZNS_OK);
  EXPECT_EQ(ezns_RegisterName(ns, "a"), EZNS_BAD_HANDLE);
  EXPECT_EQ(ezns_Cleanup(ns), EZNS_BAD_HANDLE);
  uint8_t taken = 1;
  SIGNAL* late = alloc(16, ns::kAddReply);
  EXPECT_EQ(dispatch_DispatchSignal(dispatcher, late, &taken), DISPATCH_NO_HANDLER);
  free_buf(&late);
  std::map<SIGSELECT, int> seen;
  server.reset();
  pump(&seen);
  EXPECT_EQ(seen[kGone], 0);
}

TEST(NamespaceSuffix, IsTheSystemNameOfMain) {
  struct Case {
    const char* system_name;
    const char* suffix;
  };
  for (const Case& c : {Case{"rack_3", "-rack"}, Case{"rack", "-rack"}, Case{"a_b_7", "-a_b"}}) {
    Kernel k{KernelConfig{.system_name = c.system_name}};
    EXPECT_STREQ(zorl_get_namespace_suffix(), c.suffix) << c.system_name;
  }
  // Without a system name there is a stand-in, and the next call tries again.
  Kernel k;
  set_env(OS_MAIN_BID, "SystemName", nullptr);
  EXPECT_STREQ(zorl_get_namespace_suffix(), "<no-system-name>");
  set_env(OS_MAIN_BID, "SystemName", "shelf_2");
  EXPECT_STREQ(zorl_get_namespace_suffix(), "-shelf");
  set_env(OS_MAIN_BID, "SystemName", "other_2");
  EXPECT_STREQ(zorl_get_namespace_suffix(), "-shelf");  // made once per process
}

TEST(NamespaceSuffix, IsAddedAndStripped) {
  Kernel k;
  char out[16];
  memset(out, '#', sizeof out);
  EXPECT_EQ(zorl_add_namespace(out, 8, "sock"), -1);  // "sock-rack" needs 10 bytes
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(zorl_add_namespace(out, 10, "sock"), 9);
  EXPECT_STREQ(out, "sock-rack");
  EXPECT_EQ(zorl_add_namespace(out, 9, "sock"), -1);

  struct Case {
    const char* name;
    const char* stripped;
  };
  for (const Case& c : {Case{"sock-rack", "sock"}, Case{"-rack", "-rack"}, Case{"sock", "sock"},
                        Case{"sock-racks", "sock-racks"}, Case{"ck", "ck"}}) {
    std::string name = c.name;
    EXPECT_STREQ(zorl_strip_namespace(name.data()), c.stripped) << c.name;
  }
  EXPECT_EQ(zorl_strip_namespace(nullptr), nullptr);
}

TEST(NamespaceSuffix, MakesNamesUniquePerCard) {
  Kernel k{KernelConfig{.system_name = "sys1_2", .echo_errors = false}};
  uint32_t dispatcher = 0, ns = 0;
  ASSERT_EQ(dispatch_Init(&dispatcher), DISPATCH_OK);
  ASSERT_EQ(ezns_Init(&ns, dispatcher), EZNS_OK);
  peers::Recorder server(k, "ose_ns");
  pump(k, dispatcher);
  ASSERT_EQ(ezns_RegisterName(ns, "sock"), EZNS_OK);
  ASSERT_EQ(ezns_SubscribeName(ns, "path", [](const char*, const char*, uint32_t) {},
                               [](const char*, const char*, uint32_t) {}, 0),
            EZNS_OK);
  pump(k, dispatcher);
  EXPECT_THAT(requests(server), ElementsAre("add sock-sys1", "subscribe path-sys1"));
  EXPECT_EQ(ezns_Cleanup(ns), EZNS_OK);
  EXPECT_EQ(dispatch_Cleanup(dispatcher), DISPATCH_OK);
}

}  // namespace
