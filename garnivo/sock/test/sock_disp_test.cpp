// The socket service's dispatcher in the real socket layer "sock.1": one
// proxy per application made on its first request and reused, UDP through
// the socket API, the application list's limit, the requests it does not
// serve, the hand-over's rewrite, the notices it believes and those it
// drops, and the supervision both ways.
#include <gtest/gtest.h>

#include <cctype>

#include "peers/name_server.h"
#include "utils/ezns.h"
#include "sock_service_board.h"

namespace {

using namespace socktest;
using ose::wire::get32;

constexpr uint16_t kPort = 7000;

// One application opens two UDP sockets, sends to itself over 127.0.0.1
// twice and reads both back: its first request made its proxy, the others
// reused it. Its end closes both sockets and the proxy
// leaves in order.
TEST(SockDisp, AnApplicationsCallsRunInItsOneProxyAndItsEndClosesItsSockets) {
  ServiceBoard s;
  struct Got {
    int sent = -1, got = -1;
    std::string text;
    uint32_t from = 0;
  };
  Got first, second;
  ose::PROCESS proxyAtFirst = 0;
  auto app = s.start([&] {
    const int rx = udpBound(kPort);
    proxyAtFirst = s.proxyPid(ose::current_process());
    const int tx = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
    for (auto [text, got] : {std::pair{std::string("looped"), &first}, std::pair{std::string("and again"), &second}}) {
      kepo_sockaddr_in dst = inetAddress(0x7F000001u, kPort);
      got->sent = kepo_sendto(tx, text.data(), static_cast<int>(text.size()), 0, sa(dst), sizeof dst);
      char buf[64] = {};
      kepo_sockaddr_in from{};
      int fromLen = sizeof from;
      got->got = kepo_recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<kepo_sockaddr*>(&from), &fromLen);
      got->text.assign(buf, got->got > 0 ? static_cast<size_t>(got->got) : 0);
      got->from = get32(&from.sin_addr, 0);
    }
  });
  ASSERT_TRUE(s.finish(app));
  EXPECT_NE(proxyAtFirst, 0u) << "the first request made the proxy";
  EXPECT_EQ(s.proxyPid(app.pid), proxyAtFirst) << "and the later ones reused it";
  EXPECT_EQ(s.disp()->apps(), 1u);
  EXPECT_EQ(first.sent, 6);
  EXPECT_EQ(first.text, "looped");
  EXPECT_EQ(first.from, kA) << "127.0.0.1's source is the router's address";
  EXPECT_EQ(second.got, 9);
  EXPECT_EQ(second.text, "and again");
  EXPECT_EQ(s.stack()->so.nsockets, 2);
  expectWithinStack(s.b.k, proxyAtFirst);

  s.end(app);
  ASSERT_TRUE(s.b.k.run_until([&] { return s.disp()->apps() == 0 && !s.proxyPid(app.pid); }, 5000));
  EXPECT_EQ(s.stack()->so.nsockets, 0) << "the application's sockets were closed";
  EXPECT_NE(s.sockPid(), 0u);
}

// What the dispatcher does not serve makes no proxy: 0x1710 and 0x1713 are
// no requests (the layer refuses them as before), a request without its
// header is dropped.
TEST(SockDisp, WhatIsNoRequestMakesNoProxy) {
  struct Row {
    const char* name;
    ose::SIGSELECT no;
    uint32_t size;
    bool answered;
  } rows[] = {
      {"0x1710", 0x1710, 60, true},
      {"0x1713", 0x1713, 60, true},
      {"a socket request shorter than its header", 0x1702, 24, false},
  };
  ServiceBoard s;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Reply got;
    auto app = s.start([&] { got = rawCall(s.sockPid(), Raw{r.no, r.size}); });
    ASSERT_TRUE(s.finish(app));
    EXPECT_EQ(got.came, r.answered);
    if (r.answered) {
      EXPECT_EQ(got.result, -1);
      EXPECT_EQ(got.err, 51u);
    }
    EXPECT_EQ(s.disp()->apps(), 0u);
    EXPECT_EQ(s.proxyPid(app.pid), 0u);
    s.end(app);
  }
}

// The list holds as many applications as it may (10,000; two here): the
// next one is answered -1 with 35 and no proxy of it remains; once one
// application has gone, a newcomer gets its proxy.
TEST(SockDisp, AnApplicationPastTheListsLimitGetsNoProxy) {
  EXPECT_EQ(sock::kMaxApps, 10000u);
  ServiceBoard s;
  s.disp()->limitApps(2);
  std::vector<ServiceBoard::App> apps;
  std::vector<int> results(4, 0), errs(4, 0);
  Reply burstSend;
  for (int i = 0; i < 3; ++i) {
    apps.push_back(s.start([&, i] {
      results[i] = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
      errs[i] = static_cast<int>(*kepo_errno());
      if (i == 2) burstSend = rawCall(s.sockPid(), Raw{0x170F, 96, {}, {}, 1}, 500);
    }));
    ASSERT_TRUE(s.finish(apps.back()));
  }
  EXPECT_GE(results[0], 0);
  EXPECT_GE(results[1], 0);
  EXPECT_EQ(results[2], -1);
  EXPECT_EQ(errs[2], 35);
  EXPECT_EQ(s.proxyPid(apps[2].pid), 0u) << "no proxy of the refused application";
  EXPECT_FALSE(burstSend.came) << "a burst-mode send waits for no answer";
  EXPECT_EQ(s.disp()->apps(), 2u);

  s.end(apps[0]);
  ASSERT_TRUE(s.b.k.run_until([&] { return s.disp()->apps() == 1; }, 5000));
  auto late = s.start([&] { results[3] = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0); });
  ASSERT_TRUE(s.finish(late));
  EXPECT_GE(results[3], 0);
  EXPECT_NE(s.proxyPid(late.pid), 0u);
}

// A hand-over (setsockopt 0x1009) to an application that never used
// sockets makes that application's proxy first and carries its pid on.
TEST(SockDisp, AHandOverToAnApplicationWithoutSocketsMakesItsProxyFirst) {
  ServiceBoard s;
  auto receiver = s.start([] {});
  ASSERT_TRUE(s.finish(receiver));
  ASSERT_EQ(s.proxyPid(receiver.pid), 0u);
  Reply got;
  auto giver = s.start([&] {
    const int fd = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
    constexpr size_t kValue = 68;
    got = rawCall(s.sockPid(), Raw{0x1716, 72 + 4,
                                   {{28, static_cast<uint32_t>(fd)}, {36, 0xFFFF}, {44, 0x1009}, {60, 4},
                                    {kValue, receiver.pid}},
                                   {{52, kValue}}});
  });
  ASSERT_TRUE(s.finish(giver));
  const ose::PROCESS receiverProxy = s.proxyPid(receiver.pid);
  EXPECT_NE(receiverProxy, 0u) << "made by the hand-over";
  EXPECT_EQ(s.disp()->apps(), 2u);
  ASSERT_TRUE(got.came);
  EXPECT_EQ(got.word(68), receiverProxy) << "the value names the receiver's proxy";
}

// Notices the dispatcher takes only from whom they may come: an exit for an
// application it does not list, or from another than its proxy, only logs;
// a death notice from a live process changes nothing. The layer and its
// proxy stay.
TEST(SockDisp, NoticesFromTheWrongSenderOnlyLog) {
  struct Row {
    const char* name;
    ose::SIGSELECT no;
    bool listedApp;
    const char* log;
  } rows[] = {
      {"an exit for an unknown application", 0x171C, false, "Could not remove application"},
      {"an exit for a listed application not from its proxy", 0x171C, true, "not its proxy"},
      {"a proxy's death notice from a live process", 0x1719, true, "dropped"},
      {"a death notice from a live process", ose::OS_ATTACH_SIG, false, "death notice from the live process"},
  };
  ServiceBoard s;
  auto user = s.start([] { kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0); });
  ASSERT_TRUE(s.finish(user));
  const ose::PROCESS sock = s.sockPid(), proxy = s.proxyPid(user.pid);
  ASSERT_NE(proxy, 0u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    s.ring.clear();
    auto forger = s.start([&] {
      ose::SIGNAL* n = ose::alloc(12, r.no);
      ose::wire::put32(n, 4, 0);
      ose::wire::put32(n, 8, r.listedApp ? user.pid : 0x4242u);
      ose::send(&n, s.sockPid());
    });
    ASSERT_TRUE(s.finish(forger));
    s.b.k.run_for(100);
    EXPECT_TRUE(s.logged(r.log)) << s.ring.text();
    EXPECT_EQ(s.sockPid(), sock);
    EXPECT_EQ(s.proxyPid(user.pid), proxy);
    EXPECT_EQ(s.disp()->apps(), 1u);
    s.end(forger);
  }
}

// A proxy that dies unexpectedly ends the socket layer; the framework makes
// a new one, and the application's next calls find it.
TEST(SockDisp, AProxysDeathEndsTheSocketLayerAndTheNextCallsFindTheNewOne) {
  ServiceBoard s;
  const ose::PROCESS sock = s.sockPid();
  int first = -1;
  auto app = s.start([&] { first = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0); });
  ASSERT_TRUE(s.b.k.run_until([&] { return s.proxyPid(app.pid) != 0 && first >= 0; }, 5000));
  ose::kill_proc(s.proxyPid(app.pid));
  ASSERT_TRUE(s.b.k.run_until([&] { return s.sockPid() != 0 && s.sockPid() != sock && s.disp(); }, 20000));
  EXPECT_TRUE(s.logged("died.")) << s.ring.text();
  EXPECT_EQ(s.disp()->apps(), 0u) << "a new socket layer starts with an empty list";

  std::vector<int> later;
  auto next = s.start([&] {
    for (int i = 0; i < 2; ++i) later.push_back(kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0));
  });
  ASSERT_TRUE(s.finish(next));
  ASSERT_EQ(later.size(), 2u);
  EXPECT_GE(later.back(), 0) << "found the new socket layer";
  EXPECT_NE(s.proxyPid(next.pid), 0u);
}

// The socket layer's death fails the call its proxy was running with 4 and
// ends the proxy.
TEST(SockDisp, TheSocketLayersDeathFailsAPendingCallWith4) {
  ServiceBoard s;
  int result = 0, err = 0;
  bool waiting = false;
  auto app = s.start([&] {
    const int fd = udpBound(kPort);
    waiting = fd >= 0;
    char buf[16];
    kepo_sockaddr_in from{};
    int fromLen = sizeof from;
    result = kepo_recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<kepo_sockaddr*>(&from), &fromLen);
    err = static_cast<int>(*kepo_errno());
  });
  ASSERT_TRUE(s.b.k.run_until([&] { return waiting; }, 5000));
  s.b.k.run_for(200);
  ASSERT_FALSE(*app.done) << "asleep in recvfrom";
  const ose::PROCESS proxy = s.proxyPid(app.pid);
  ose::kill_proc(s.sockPid());
  ASSERT_TRUE(s.finish(app));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, 4);
  EXPECT_TRUE(s.b.k.run_until([&] { return !s.b.k.alive(proxy); }, 5000));
}

// The shell commands each socket layer registers, run as the console runs
// them (the command in a process of its own, its output the answer).
TEST(SockShell, TheCommandsOfARealmPrintAndSetItsStack) {
  ServiceBoard s;
  auto shell = [&](const std::string& line, int* rc) {
    std::string out;
    s.b.k.set_console([&out](std::string_view t) { out.append(t); });
    *rc = s.b.k.shell_exec(line);
    s.b.k.set_console(nullptr);
    return out;
  };
  struct Row {
    const char* line;
    int rc;
    const char* shows;  // null: prints nothing
  } rows[] = {
      {"sockmaxmbufs.1 20000", 0, nullptr},
      {"sockmbufstats.1", 0, "Maximum number of mbufs available 20000."},
      {"sockdebug 1", 20, "Number of params wrong.\n"},
      {"sockdebug 7 2", 0, nullptr},
      {"sockmaxmbufs.1", 20, "Number of params wrong.\n"},
      {"sockmaxnmbclusters.1 1 2", 20, "Number of params wrong.\n"},
      {"sockbuffer.1", 0, "index 0\n\nindex\ttag\tpid\tcallout\t\targ\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    int rc = -1;
    const std::string out = shell(r.line, &rc);
    EXPECT_EQ(rc, r.rc);
    if (!r.shows)
      EXPECT_EQ(out, "");
    else if (std::string(r.line).rfind("sockmbufstats", 0) == 0)
      EXPECT_NE(out.find(r.shows), std::string::npos) << out;
    else
      EXPECT_EQ(out, r.shows);
  }
  int rc = -1;
  const std::string ip = shell("sockipstats.1", &rc);
  EXPECT_EQ(rc, 0);
  size_t lines = 0;
  for (size_t at = 0, nl; (nl = ip.find('\n', at)) != std::string::npos; at = nl + 1, ++lines) {
    const std::string line = ip.substr(at, nl - at);
    EXPECT_GT(line.size(), 49u) << line;
    EXPECT_TRUE(line.size() > 49 && std::isdigit(static_cast<unsigned char>(line[49]))) << line;
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(line[48]))) << line;
  }
  EXPECT_EQ(lines, 28u) << ip;
}

// The socket layer is found through the name service as
// "socketService:<realm>" (with the card's suffix, as every name there).
TEST(SockDisp, TheServiceIsPublishedWithTheNameService) {
  ServiceBoard s;
  bool added = false;
  auto app = s.start([&] {
    const std::string name = std::string("socketService:1") + zorl_get_namespace_suffix();
    const uint32_t size = static_cast<uint32_t>(peers::ns::kPath + name.size() + 1);
    ose::SIGNAL* sub = ose::alloc(size, peers::ns::kSubscribe);
    std::memset(ose::bytes(sub) + 4, 0, size - 4);
    std::memcpy(ose::bytes(sub) + peers::ns::kPath, name.data(), name.size());
    ose::send(&sub, s.b.nameServer);
    static const ose::SIGSELECT sel[] = {1, peers::ns::kAdded};
    ose::SIGNAL* got = ose::receive_w_tmo(2000, sel);
    added = got != nullptr;
    if (got) ose::free_buf(&got);
  });
  ASSERT_TRUE(s.finish(app));
  EXPECT_TRUE(added);
}

}  // namespace
