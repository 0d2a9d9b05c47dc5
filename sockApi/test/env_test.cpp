// Supervision on the virtual clock: which socket layer an environment finds,
// how it waits for one, what a death does to the calls in flight and to the
// later ones (also with one environment per realm), and the registration
// with an application dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_board.h"
#include "sockApi/kepo.h"
#include "utils/dispatch.h"

namespace {

using namespace kepotest;
using peers::SockAnswer;

SOCK_ENV* currentEnv() {
  return reinterpret_cast<SOCK_ENV*>(ose::get_envp(ose::current_process(), "SOCK_ENV"));
}
void setCurrentEnv(SOCK_ENV* env) {
  ose::set_envp(ose::current_process(), "SOCK_ENV", reinterpret_cast<ose::OSADDRESS>(env));
}
bool printed(ApiBoard& b, const std::string& text) { return b.ring.text().find(text) != std::string::npos; }

struct RealmCase {
  int blockRealm, processRealm;
  uint8_t expected;
};

TEST(Environment, TakesTheRealmOfTheProcessElseOfItsBlock) {
  const RealmCase rows[] = {{3, 5, 5}, {3, -1, 3}, {-1, 5, 5}, {-1, -1, 0}};
  for (const RealmCase& r : rows) {
    SCOPED_TRACE(testing::Message() << "block " << r.blockRealm << " process " << r.processRealm);
    ApiBoard b({0, 3, 5});
    uint32_t realm = 99;
    ASSERT_TRUE(b.run([&] {
      EXPECT_EQ(kepo_socket(2, 1, 0), 3);
      realm = currentEnv()->realm;
    }, r.processRealm, r.blockRealm));
    EXPECT_EQ(realm, r.expected);
    ASSERT_EQ(b.sock.requests().size(), 1u);
    EXPECT_EQ(b.sock.requests()[0].realm, r.expected);
    EXPECT_TRUE(printed(b, "app: sockSockInit: Found sock." + std::to_string(r.expected) + " process with pid 0x"));
  }
}

TEST(Environment, HuntsEachSecondUntilTheSocketLayerExists) {
  ApiBoard b(std::vector<uint8_t>{});
  int result = 0;
  auto app = b.start([&] { result = kepo_socket(2, 1, 0); });
  b.k.run_for(3500);
  EXPECT_FALSE(*app.done);
  EXPECT_TRUE(b.sock.requests().empty());
  const uint64_t appeared = b.k.now_us();
  b.sock.start(5);
  ASSERT_TRUE(b.finish(app));
  EXPECT_EQ(result, 3);
  EXPECT_LE(b.k.now_us() - appeared, 1000000u);
  EXPECT_EQ(b.sock.requests().size(), 1u);
}

struct LimitCase {
  int32_t limit;
  uint64_t waitedMs;
  const char* printed;
};

TEST(Environment, HuntLimitEndsTheLookup) {
  const LimitCase rows[] = {
      {0, 0, "app: sockSockGetEnv: Hunt Failed\n"},
      {2, 2000, "sockSockGetEnv: max-time (2) exceeded (2)\napp: sockSockGetEnv: Hunt Failed\n"},
  };
  for (const LimitCase& r : rows) {
    SCOPED_TRACE(r.limit);
    ApiBoard b(std::vector<uint8_t>{});
    int result = 0;
    uint32_t err = 0;
    uint64_t start = b.k.now_us();
    ASSERT_TRUE(b.run([&] {
      SOCK_ENV env{};
      env.huntLimit = r.limit;
      setCurrentEnv(&env);
      result = kepo_socket(2, 1, 0);
      err = *kepo_errno();
      setCurrentEnv(nullptr);
    }));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, 4u);
    EXPECT_EQ((b.k.now_us() - start) / 1000, r.waitedMs);
    EXPECT_TRUE(printed(b, r.printed)) << b.ring.text();
  }
}

TEST(Environment, DeathBetweenCallsFailsTheNextAndTheOneAfterFindsTheNewLayer) {
  ApiBoard b;
  int results[3] = {};
  uint32_t errs[3] = {};
  auto app = b.start([&] {
    results[0] = kepo_socket(2, 1, 0);
    waitGo();
    for (int i = 1; i < 3; ++i) {
      results[i] = kepo_socket(2, 1, 0);
      errs[i] = *kepo_errno();
    }
  });
  b.k.run();
  const ose::PROCESS old = b.sock.pid(5);
  b.sock.kill(5);
  const ose::PROCESS restarted = b.sock.start(5);
  b.go(app);
  ASSERT_TRUE(b.finish(app));
  EXPECT_EQ(results[0], 3);
  EXPECT_EQ(results[1], -1);
  EXPECT_EQ(errs[1], 4u);
  EXPECT_EQ(results[2], 3);
  EXPECT_EQ(errs[2], 0u);
  EXPECT_NE(old, restarted);
  EXPECT_TRUE(printed(b, "app: kepo_env_socket: socket layer died.\n"));
}

TEST(Environment, DeathDuringACallEndsIt) {
  ApiBoard b;
  b.sock.push(5, 0x1702, SockAnswer::none());
  int result = 0;
  uint32_t err = 0;
  auto app = b.start([&] {
    result = kepo_socket(2, 1, 0);
    err = *kepo_errno();
  });
  ASSERT_TRUE(b.k.run_until([&] { return !b.sock.requests().empty(); }, 10000));
  b.sock.kill(5);
  ASSERT_TRUE(b.finish(app));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, 4u);
  EXPECT_TRUE(printed(b, "app: kepo_env_socket: socket layer died.\n"));
}

// Only the socket layer answers, and only the kernel tells its death: a
// reply from another process, or a death notice in the name of a socket
// layer that still runs, ends no call.
struct ForgedCase {
  const char* name;
  ose::SIGSELECT no;
  uint32_t size;
  bool asTheSocketLayer;  // else from the test's own process
};

TEST(Environment, ForgedSignalsEndNoCall) {
  const ForgedCase rows[] = {
      {"reply from another process", 0x1702, 52, false},
      {"death notice of a running socket layer", 0x1700, 8, true},
  };
  for (const ForgedCase& r : rows) {
    SCOPED_TRACE(r.name);
    ApiBoard b;
    b.sock.push(5, 0x1702, SockAnswer::ok(3).after(1000));
    int result = 0;
    auto app = b.start([&] { result = kepo_socket(2, 1, 0); });
    ASSERT_TRUE(b.k.run_until([&] { return !b.sock.requests().empty(); }, 10000));
    ose::SIGNAL* forged = ose::alloc(r.size, r.no);
    memset(ose::bytes(forged) + 4, 0, r.size - 4);
    if (r.size >= 16) ose::wire::put32(forged, 12, 99);
    ose::send_w_s(&forged, r.asTheSocketLayer ? b.sock.pid(5) : ose::current_process(), app.pid);
    ASSERT_TRUE(b.finish(app));
    EXPECT_EQ(result, 3);
    EXPECT_FALSE(printed(b, "socket layer died"));
  }
}

// One environment per realm: the death of sock.5 reaches the environment of
// realm 5 only, whichever call is waiting when it comes.
struct TwoRealmCase {
  const char* name;
  bool duringRealm3Call;
};

TEST(Environment, DeathReachesOnlyTheEnvironmentThatWatchesIt) {
  const TwoRealmCase rows[] = {{"while realm 3's call waits", true}, {"between calls", false}};
  for (const TwoRealmCase& r : rows) {
    SCOPED_TRACE(r.name);
    ApiBoard b({3, 5});
    if (r.duringRealm3Call) {
      b.sock.push(3, 0x1702, SockAnswer::ok(3));
      b.sock.push(3, 0x1702, SockAnswer::ok(7).after(2000));
    }
    int realm3 = 0, realm3Again = 0, realm5[2] = {};
    uint32_t realm5Err = 0;
    auto app = b.start([&] {
      ose::PROCESS me = ose::current_process();
      ose::set_envp(me, "DIZE_REALM", 3);
      kepo_close(kepo_socket(2, 1, 0));
      SOCK_ENV* env3 = currentEnv();
      setCurrentEnv(nullptr);
      ose::set_envp(me, "DIZE_REALM", 5);
      kepo_close(kepo_socket(2, 1, 0));
      SOCK_ENV* env5 = currentEnv();
      setCurrentEnv(env3);
      ose::set_envp(me, "DIZE_REALM", 3);
      if (!r.duringRealm3Call) waitGo();
      realm3 = kepo_socket(2, 1, 0);
      realm3Again = kepo_close(realm3);
      waitGo();
      setCurrentEnv(env5);
      ose::set_envp(me, "DIZE_REALM", 5);
      realm5[0] = kepo_socket(2, 1, 0);
      realm5Err = *kepo_errno();
      realm5[1] = kepo_socket(2, 1, 0);
      kepo_env_Free(env3);
    });
    if (r.duringRealm3Call) {
      ASSERT_TRUE(b.k.run_until([&] { return b.sock.requests(0x1702).size() == 3; }, 10000));
      b.sock.kill(5);
    } else {
      b.k.run();
      b.sock.kill(5);
      b.go(app);
    }
    b.k.run();
    b.sock.start(5);
    b.go(app);
    if (!b.finish(app)) {
      ADD_FAILURE() << "the application still waits";
      continue;
    }
    EXPECT_EQ(realm3, r.duringRealm3Call ? 7 : 3);
    EXPECT_EQ(realm3Again, 0);
    EXPECT_EQ(realm5[0], -1);
    EXPECT_EQ(realm5Err, 4u);
    EXPECT_EQ(realm5[1], 3);
    EXPECT_EQ(b.sock.requests().back().realm, 5);
  }
}

TEST(Environment, EnvInitTwiceWithTheSameOutDoesNothingTheSecondTime) {
  ApiBoard b;
  int first = -1, second = -1;
  SOCK_ENV* out = nullptr;
  SOCK_ENV* afterFirst = nullptr;
  SOCK_ENV* current = nullptr;
  uint32_t registration = 0;
  ASSERT_TRUE(b.run([&] {
    uint32_t d = 0;
    ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
    first = kepo_env_Init(d, 0, 0, 0, nullptr, 0, -1, &out, nullptr, 0, nullptr);
    afterFirst = out;
    registration = out ? out->registration : 0;
    second = kepo_env_Init(d, 0, 0, 0, nullptr, 0, -1, &out, nullptr, 0, nullptr);
    current = currentEnv();
    EXPECT_EQ(kepo_env_socket(out, 2, 1, 0), 3);
    EXPECT_EQ(kepo_env_Cleanup(out, d), 0);
    EXPECT_EQ(currentEnv(), nullptr);
    dispatch_Cleanup(d);
  }));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  ASSERT_NE(afterFirst, nullptr);
  EXPECT_EQ(out, afterFirst);
  EXPECT_EQ(current, afterFirst);
  EXPECT_NE(registration, 0u);
  EXPECT_EQ(b.sock.requests().size(), 1u);
}

struct InitCase {
  const char* name;
  int expected;
  std::function<int(uint32_t dispatcher)> call;
};

TEST(Environment, InitAndCleanupResults) {
  const InitCase rows[] = {
      {"kepo_Init without a dispatcher", 1,
       [](uint32_t) { return kepo_Init(0, 0, 0, 0, nullptr, 0, -1, nullptr, 0, nullptr); }},
      {"kepo_env_Init without envOut", 2,
       [](uint32_t d) { return kepo_env_Init(d, 0, 0, 0, nullptr, 0, -1, nullptr, nullptr, 0, nullptr); }},
      {"kepo_env_Init without a dispatcher", 3,
       [](uint32_t) {
         SOCK_ENV* out = nullptr;
         return kepo_env_Init(0, 0, 0, 0, nullptr, 0, -1, &out, nullptr, 0, nullptr);
       }},
      {"kepo_Init with no socket layer and hunt limit 0", 5,
       [](uint32_t d) {
         ose::set_envp(ose::current_process(), "DIZE_REALM", 9);
         return kepo_Init(d, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr);
       }},
      {"kepo_Init setting the realm", 0,
       [](uint32_t d) {
         ose::set_envp(ose::current_process(), "DIZE_REALM", 9);
         int rc = kepo_Init(d, 1, 5, 1, nullptr, 0, 0, nullptr, 0, nullptr);
         EXPECT_EQ(ose::get_envp(ose::current_process(), "DIZE_REALM"), 5u);
         EXPECT_EQ(sockSockGetBurstMode(), 1);
         EXPECT_EQ(kepo_Cleanup(d), 0);
         return rc;
       }},
      {"kepo_Cleanup without an environment", 6, [](uint32_t d) { return kepo_Cleanup(d); }},
      {"kepo_env_Cleanup without an environment", 2, [](uint32_t d) { return kepo_env_Cleanup(nullptr, d); }},
  };
  for (const InitCase& r : rows) {
    SCOPED_TRACE(r.name);
    ApiBoard b;
    int rc = -1;
    ASSERT_TRUE(b.run([&] {
      uint32_t d = 0;
      ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
      rc = r.call(d);
      if (currentEnv()) kepo_Cleanup(d);
      dispatch_Cleanup(d);
    }));
    EXPECT_EQ(rc, r.expected);
  }
}

TEST(Environment, HuntSignalNamingAnotherEnvironmentIsNotTaken) {
  ApiBoard b;
  uint8_t other = 9, own = 9;
  ose::PROCESS found = 0;
  ASSERT_TRUE(b.run([&] {
    SOCK_ENV mine{}, theirs{};
    ose::SIGNAL* s = ose::alloc(12, 0x1701);
    ose::wire::put32(s, 4, 0);
    ose::wire::put32(s, 8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&mine)));
    ose::PROCESS pid = 0;
    ose::hunt("sock.5", 0, &pid, &s);
    static const ose::SIGSELECT sel[] = {1, 0x1701};
    s = ose::receive(sel);
    other = sockSockHuntSock(s, reinterpret_cast<uintptr_t>(&theirs));
    EXPECT_EQ(theirs.sockPid, 0u);
    own = sockSockHuntSock(s, reinterpret_cast<uintptr_t>(&mine));
    found = mine.sockPid;
    if (mine.attachRef) ose::detach(&mine.attachRef);
  }));
  EXPECT_EQ(other, 0);
  EXPECT_EQ(own, 1);
  EXPECT_EQ(found, b.sock.pid(5));
}

// With a found callback the lookup hunts by signal: the application's
// dispatcher takes 0x1701 once the socket layer exists and 0x1700 when it
// dies, and the loss starts the next hunt at once.
TEST(Environment, FoundCallbackHuntsBySignalThroughTheDispatcher) {
  ApiBoard b(std::vector<uint8_t>{});
  static int found, died;
  found = died = 0;
  int rc = -1;
  ose::PROCESS seen[2] = {};
  auto app = b.start([&] {
    uint32_t d = 0;
    ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
    rc = kepo_Init(d, 0, 0, 0, [](uint32_t) { ++died; }, 0, -1, [](uint32_t) { ++found; }, 0, nullptr);
    static const ose::SIGSELECT any[] = {0};
    while (found < 2) {
      ose::SIGNAL* s = ose::receive(any);
      uint8_t taken = 0;
      dispatch_DispatchSignal(d, s, &taken);
      if (!taken) ose::free_buf(&s);
      if (found == 1 && !seen[0]) seen[0] = currentEnv()->sockPid;
    }
    seen[1] = currentEnv()->sockPid;
    EXPECT_EQ(kepo_Cleanup(d), 0);
    dispatch_Cleanup(d);
  });
  b.k.run();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(found, 0);
  const ose::PROCESS first = b.sock.start(5);
  b.k.run();
  EXPECT_EQ(found, 1);
  EXPECT_EQ(died, 0);
  b.sock.kill(5);
  b.k.run();
  EXPECT_EQ(died, 1);
  const ose::PROCESS second = b.sock.start(5);
  ASSERT_TRUE(b.finish(app));
  EXPECT_EQ(seen[0], first);
  EXPECT_EQ(seen[1], second);
  EXPECT_EQ(died, 1);
}

// With a select list the call waits through the application's dispatcher,
// which handles the application's own signals meanwhile.
TEST(Environment, DispatcherModeHandlesOwnSignalsWhileACallWaits) {
  constexpr ose::SIGSELECT kOwn = 0x7E0002;
  ApiBoard b;
  b.sock.push(5, 0x1702, SockAnswer::ok(3).after(1000));
  static int handled;
  handled = 0;
  int handledBeforeReply = -1, result = 0;
  auto app = b.start([&] {
    uint32_t d = 0;
    ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
    static const dispatch_map_s rows[] = {{kOwn, [](ose::SIGNAL* s, uint32_t) -> uint8_t {
                                             ++handled;
                                             ose::free_buf(&s);
                                             return 1;
                                           }}};
    uint32_t reg = 0;
    ASSERT_EQ(dispatch_Register(d, rows, 1, &reg, 0), DISPATCH_OK);
    const ose::SIGSELECT own[] = {1, kOwn};
    ASSERT_EQ(kepo_Init(d, 0, 0, 0, nullptr, 0, -1, nullptr, 0, own), 0);
    result = kepo_socket(2, 1, 0);
    handledBeforeReply = handled;
    EXPECT_EQ(kepo_Cleanup(d), 0);
    dispatch_Cleanup(d);
  });
  ASSERT_TRUE(b.k.run_until([&] { return !b.sock.requests().empty(); }, 10000));
  ose::SIGNAL* s = ose::alloc(4, kOwn);
  ose::send(&s, app.pid);
  ASSERT_TRUE(b.finish(app));
  EXPECT_EQ(result, 3);
  EXPECT_EQ(handledBeforeReply, 1);
}

// USE_LOCAL "0" with a name-service client: the socket layer is found through
// the name it registers.
TEST(Environment, FindsTheSocketLayerThroughTheNameService) {
  ApiBoard b;
  int rc = -1, result = 0;
  ose::PROCESS found = 0;
  ASSERT_TRUE(b.run([&] {
    ose::set_env(ose::current_process(), "USE_LOCAL", "0");
    uint32_t d = 0;
    ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
    rc = kepo_Init(d, 0, 0, 0, nullptr, 0, -1, nullptr, 0, nullptr);
    found = currentEnv() ? currentEnv()->sockPid : 0;
    result = kepo_socket(2, 1, 0);
    EXPECT_EQ(kepo_Cleanup(d), 0);
    dispatch_Cleanup(d);
  }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(found, b.sock.pid(5));
  EXPECT_EQ(result, 3);
}

}  // namespace
