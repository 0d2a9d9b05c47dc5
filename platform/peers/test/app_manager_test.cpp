/*
 * Checks the signals an AppManager sends and how it collects the replies, with small processes on
 * a simulated kernel playing the other side. The fixture's management process stores what it
 * receives in seen and answers it; an app process redirects wrapped requests to it. Tests then
 * compare seen with the expected fields, or claim replies from the manager by number. Time is the
 * kernel's, so waits are checked to the exact millisecond.
 */
#include "peers/app_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"

using namespace ose;
using namespace peers;

namespace {

const SIGSELECT kAny[] = {0};

// The addressee is the process the signal was first sent to, which differs from the receiver after
// a redirection.
struct Request {
  Reply signal;
  PROCESS addressee;
};

struct AppManagerTest : ::testing::Test {
  // Declared before the manager, which is built on it and so must be destroyed first.
  Kernel k{KernelConfig{.echo_errors = false}};
  AppManager am{k};
  std::vector<Request> seen;

  // A management process: keeps each request and answers it with the number
  // plus one (the real number when wrapped) and a running count at +8.
  PROCESS fake_mgmt(OSTIME answer_after = 0) {
    return k.spawn("mgmt", [this, answer_after] {
      for (uint32_t n = 1;; ++n) {
        SIGNAL* s = receive(kAny);
        const uint8_t* b = bytes(s);
        // Copied before the answer is made, because the same buffer is changed and sent back
        // below.
        seen.push_back({Reply{sig_no(s), sender(&s), std::vector<uint8_t>(b, b + sigsize(&s))}, addressee(&s)});
        // A wrapped request holds its own number in a field, so a wrapped kKill is answered with
        // kKill + 1, not kWrapped + 1.
        SIGSELECT no = sig_no(s) == am::kWrapped ? wire::get32(s, am::kRealNumber) : sig_no(s);
        if (answer_after) delay(answer_after);
        set_sig_no(s, no + 1);
        wire::put32(s, am::kStatus, n);
        send(&s, sender(&s));
      }
    }, 20);
  }

  // An application process whose 0x1802 signals go to `mgmt`.
  PROCESS app(PROCESS mgmt) {
    const OS_REDIR_ENTRY redir[] = {{2, 0}, {am::kWrapped, mgmt}};
    return k.spawn("app", [] { receive(kAny); }, 20, 0, true, 4096, redir);
  }
};

TEST_F(AppManagerTest, RequestsCarryTheirFields) {
  using Words = std::vector<std::pair<size_t, uint32_t>>;
  using Texts = std::vector<std::pair<size_t, std::string>>;
  struct Case {
    const char* label;
    std::function<void(AppManager&, PROCESS)> send;
    SIGSELECT number;
    size_t size;
    Words words;
    Texts texts;
  };
  const std::string long_class(40, 'c');
  const Case cases[] = {
      {"name", [](AppManager& a, PROCESS to) { a.name_mgmt(to, "dize_Garnivo"); },
       am::kNameMgmt, 32, {}, {{16, "dize_Garnivo"}}},
      {"a long name is sent whole", [](AppManager& a, PROCESS to) { a.name_mgmt(to, "abcdefghijklmnopqrst"); },
       am::kNameMgmt, 37, {}, {{16, "abcdefghijklmnopqrst"}}},
      {"start, restarted on death",
       [](AppManager& a, PROCESS to) {
         // The arguments are packed with a zero byte after each: 2 bytes for "a" and 3 for "bc"
         // give the 5 at offset 64, and 68 + 5 makes the size 73. Subscriber 2 and realm 3 are the
         // two upper bytes of the word at 56.
         a.start(to, {.class_name = "sock", .flags = am::kForceNew | am::kFatal, .subscriber = 2, .realm = 3,
                      .reference = 0xCAFE0001, .args = {"a", "bc"}});
       },
       am::kStartRestart, 73, {{52, 0x140}, {56, 0x02030000}, {60, 0xCAFE0001}, {64, 5}},
       {{16, "sock"}, {68, "a"}, {70, "bc"}}},
      {"start once, no arguments",
       [](AppManager& a, PROCESS to) { a.start(to, {.class_name = "eth", .restart = false}); },
       am::kStart, 68, {{52, 0}, {64, 0}}, {{16, "eth"}}},
      {"a long class name is cut to its field",
       [&long_class](AppManager& a, PROCESS to) { a.start(to, {.class_name = long_class, .flags = 8}); },
       am::kStartRestart, 68, {{52, 8}}, {{16, std::string(35, 'c')}}},
      {"wrapped start", [](AppManager& a, PROCESS to) { a.start(to, {.class_name = "ip"}, Via::Wrapped); },
       am::kWrapped, 68, {{12, am::kStartRestart}}, {{16, "ip"}}},
      {"kill", [](AppManager& a, PROCESS to) { a.kill(to); }, am::kWrapped, 20, {{12, am::kKill}}, {}},
      {"heap status, direct", [](AppManager& a, PROCESS to) { a.heap_status(to, Via::Direct); },
       am::kHeapStatus, 20, {{12, 0}}, {}},
      {"version", [](AppManager& a, PROCESS to) { a.version(to); }, am::kWrapped, 20, {{12, am::kVersion}}, {}},
      {"stop the module", [](AppManager& a, PROCESS to) { a.stop_module(to); }, am::kStopModule, 16, {}, {}},
      {"shutdown", [](AppManager& a, PROCESS to) { a.shutdown(to); }, am::kShutdown, 16, {}, {}},
  };
  PROCESS mgmt = fake_mgmt();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    seen.clear();
    c.send(am, mgmt);
    // The request has already been handled when the call returns, so the kernel need not be run in
    // between.
    ASSERT_EQ(seen.size(), 1u);
    const Reply& r = seen[0].signal;
    EXPECT_EQ(r.sender, am.pid());
    EXPECT_EQ(r.number, c.number);
    EXPECT_EQ(r.bytes.size(), c.size);
    for (const auto& [off, value] : c.words) EXPECT_EQ(r.u32(off), value) << "at " << off;
    for (const auto& [off, text] : c.texts) EXPECT_EQ(r.str(off), text) << "at " << off;
  }
}

TEST_F(AppManagerTest, RepliesAreKeptInOrderAndClaimedByNumber) {
  PROCESS mgmt = fake_mgmt();
  PROCESS target = app(mgmt);
  am.kill(target);
  am.version(target);
  am.kill(target);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].addressee, target);  // the management process learns whom the request was for

  ASSERT_EQ(am.log().size(), 3u);
  EXPECT_EQ(am.log()[0].number, am::kKillReply);
  EXPECT_EQ(am.log()[1].number, am::kVersionReply);
  EXPECT_EQ(am.log()[2].number, am::kKillReply);
  EXPECT_EQ(am.log()[1].sender, mgmt);

  auto first = am.wait_for(am::kKillReply, 0);
  auto second = am.wait_for(am::kKillReply, 0);
  ASSERT_TRUE(first && second);
  // The counts tell the two kill replies apart: the kills were requests 1 and 3, the version
  // request 2, so the older reply is claimed first.
  EXPECT_EQ(first->u32(am::kStatus), 1u);
  EXPECT_EQ(second->u32(am::kStatus), 3u);
  EXPECT_FALSE(am.wait_for(am::kKillReply, 0));
  EXPECT_TRUE(am.wait_for(am::kVersionReply, 0));
  // A 32-bit read that starts two bytes before the end would run past the buffer.
  EXPECT_THROW(first->u32(first->bytes.size() - 2), std::out_of_range);

  am.clear();
  EXPECT_TRUE(am.log().empty());
  am.version(target);
  am.clear();
  EXPECT_FALSE(am.wait_for(am::kVersionReply, 0));  // cleared before it was claimed
}

TEST_F(AppManagerTest, WaitingLetsTimePassForTheDriverAndForProcesses) {
  PROCESS mgmt = fake_mgmt(500);
  uint64_t t0 = get_milliseconds();
  am.version(mgmt, Via::Direct);
  // The answer is due 500 ms after the request; this wait gives up at 200, and the next one adds
  // 300 to reach it.
  EXPECT_FALSE(am.wait_for(am::kVersionReply, 200));
  EXPECT_EQ(get_milliseconds() - t0, 200u);
  // The time-out falls on the instant of the reply: the reply counts, and the
  // wake sent for it does not stay behind in the driver's queue.
  EXPECT_TRUE(am.wait_for(am::kVersionReply, 300));
  EXPECT_EQ(get_milliseconds() - t0, 500u);
  EXPECT_TRUE(k.queue(current_process()).empty());

  // A process waits the same way; the driver meanwhile only lets time pass.
  std::optional<Reply> got;
  uint64_t got_at = 0;
  k.spawn("waiter", [&] {
    am.version(mgmt, Via::Direct);
    got = am.wait_for(am::kVersionReply, 1000);
    got_at = get_milliseconds();
  }, 10);
  k.run_for(2000);
  ASSERT_TRUE(got);
  // The waiter asks at 500 and the answer takes another 500.
  EXPECT_EQ(got_at - t0, 1000u);
}

TEST_F(AppManagerTest, StartMgmtFindsTheProcessTheKeepAliveCreates) {
  struct Case {
    const char* label;
    bool answers;
    OSTIME create_after;
    bool found;
  };
  const Case cases[] = {
      {"created at once", true, 0, true},
      {"created later", true, 300, true},
      {"created too late", true, 3000, false},
      {"never answered", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Keeps the first 15 characters of the name, as a keep-alive process does.
    PROCESS keepalive = k.spawn("keepalive", [this, c] {
      SIGNAL* s = receive(kAny);
      std::string name = Reply{0, 0, std::vector<uint8_t>(bytes(s), bytes(s) + sigsize(&s))}.str(am::kMgmtName, 15);
      // Ending here leaves the request unanswered, so start_mgmt has to give up by itself.
      if (!c.answers) return;
      set_sig_no(s, am::kNameMgmtReply);
      send(&s, sender(&s));
      delay(c.create_after);
      k.spawn(name.c_str(), [] { receive(kAny); });
    });
    // The keep-alive process cuts the 19-character name to 15, so the manager has to look for the
    // shortened one. The limit of 1000 lies between the creation delays of 300 and 3000.
    PROCESS mgmt = am.start_mgmt(keepalive, "dize_Garnivo_mgmt_1", 1000);
    if (c.found) {
      ASSERT_NE(mgmt, 0u);
      EXPECT_EQ(k.name_of(mgmt), "dize_Garnivo_mg");
      // Otherwise the next case could find this process under the same name.
      kill_proc(mgmt);
    } else {
      EXPECT_EQ(mgmt, 0u);
    }
    // In the late case it is still in its delay and would go on to create the process afterwards.
    kill_proc(keepalive);
  }
}

TEST(AppManagerLifetime, TheProcessEndsWithTheObject) {
  Kernel k;
  // Kept outside the inner block so that the process can be looked up after the manager is gone.
  PROCESS pid;
  {
    AppManager am{k, "appMgr2"};
    pid = am.pid();
    EXPECT_EQ(k.name_of(pid), "appMgr2");
  }
  EXPECT_FALSE(k.alive(pid));
}

}  // namespace
