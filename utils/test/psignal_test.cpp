#include "utils/psignal.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "utils/dispatch.h"
#include "utils/oshelp.h"

using namespace ose;

namespace {

constexpr SIGSELECT kJob = 0x7A00, kJobDone = 0x7A01;
using Job = std::function<void()>;

std::vector<int>* g_handled = nullptr;
std::vector<OSERRCODE>* g_errors = nullptr;
void on_signal(int n) { g_handled->push_back(n); }
OSADDRESS keep_going(OSBOOLEAN, OSERRCODE code, OSERRCODE) {
  g_errors->push_back(code);
  return 1;
}

// A process whose receive loop runs the test's jobs and dispatches all else;
// the test's driver plays the peers.
struct Posix : ::testing::Test {
  Kernel k;
  std::vector<int> handled;
  std::vector<OSERRCODE> errors;
  PROCESS proc = 0;
  uint32_t dispatcher = 0;

  void SetUp() override {
    g_handled = &handled;
    g_errors = &errors;
    proc = k.spawn("posix", [this] {
      create_error_handler(current_process(), keep_going, 1024);
      dispatch_Init(&dispatcher);
      sys::sig_Init(dispatcher);
      static const SIGSELECT any[] = {0};
      for (;;) {
        SIGNAL* s = receive(any);
        if (sig_no(s) == kJob) {
          (*static_cast<const Job*>(wire::getptr(s, 4)))();
          set_sig_no(s, kJobDone);
          send(&s, sender(&s));
          continue;
        }
        uint8_t taken = 0;
        dispatch_DispatchSignal(dispatcher, s, &taken);
        if (!taken) free_buf(&s);
      }
    });
    k.run();
  }
  // The state lives as long as the process's environment: a process outside
  // a module's heap hands it back itself.
  void TearDown() override {
    in_proc([this] {
      sys::PsigState* st = sys::siggetenv();
      for (sys::PsigRow& row : st->rows) bfree(row.action);
      bfree(st);
      set_envp(current_process(), "SIGNAL_ENV", 0);
      dispatch_Cleanup(dispatcher);
    });
    kill_proc(proc);
  }

  void in_proc(const Job& job) {
    SIGNAL* s = alloc(8, kJob);
    wire::putptr(s, 4, &job);
    send(&s, proc);
    k.run();
    static const SIGSELECT done[] = {1, kJobDone};
    SIGNAL* r = receive_w_tmo(0, done);
    ASSERT_NE(r, nullptr);
    free_buf(&r);
  }
  void handle(int n) {
    in_proc([n] {
      sys::psigaction_t act{reinterpret_cast<uintptr_t>(on_signal), {}};
      EXPECT_EQ(sys::sigaction(n, &act, nullptr), 0);
    });
  }
  void enable(int n) {
    in_proc([n] {
      sys::psigset_t s{};
      EXPECT_EQ(sys::sigaddset(&s, n), 0);
    });
  }
  // Signals that came back to this process (the acknowledgements).
  std::vector<SIGSELECT> acks() {
    static const SIGSELECT sel[] = {0};
    std::vector<SIGSELECT> got;
    while (SIGNAL* s = receive_w_tmo(0, sel)) {
      got.push_back(sig_no(s));
      free_buf(&s);
    }
    return got;
  }
  // A peer that sends signal n asking for an acknowledgement (none for 0) and
  // keeps the numbers of what comes back.
  PROCESS peer(int n, std::vector<SIGSELECT>& got) {
    return k.spawn("other", [this, n, &got] {
      if (n) sys::sigsend(proc, n, 0, 1);
      static const SIGSELECT sel[] = {0};
      for (;;) {
        SIGNAL* s = receive(sel);
        got.push_back(sig_no(s));
        free_buf(&s);
      }
    });
  }
  uint32_t pending() {
    sys::psigset_t p{};
    in_proc([&] { EXPECT_EQ(sys::sigpending(&p), 0); });
    return p.word[0];
  }
};

TEST_F(Posix, HeldUntilEnabledThenHandledAndAcknowledged) {
  handle(31);
  sys::sigsend(proc, 31, 0, 1);
  k.run();
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(pending(), 1u << 30);
  EXPECT_TRUE(acks().empty());
  enable(31);
  EXPECT_EQ(handled, std::vector<int>{31});
  EXPECT_EQ(acks(), std::vector<SIGSELECT>{0x2F1F});
  EXPECT_EQ(pending(), 0u);
  // Enabled now: the next one is delivered on arrival; kill asks no acknowledgement.
  sys::sigsend(proc, 31, 0, 1);
  sys::kill(proc, 31);
  k.run();
  EXPECT_EQ(handled, (std::vector<int>{31, 31, 31}));
  EXPECT_EQ(acks(), std::vector<SIGSELECT>{0x2F1F});
}

TEST_F(Posix, HeldSignalsMergeAndOnlyTheFirstAskingSenderIsAcknowledged) {
  handle(5);
  std::vector<SIGSELECT> other_got;
  PROCESS other = peer(5, other_got);
  k.run();
  sys::sigsend(proc, 5, 0, 1);
  sys::kill(proc, 5);
  k.run();
  enable(5);
  EXPECT_EQ(handled, std::vector<int>{5});
  EXPECT_EQ(other_got, std::vector<SIGSELECT>{0x2F05});
  EXPECT_TRUE(acks().empty());
  kill_proc(other);
}

TEST_F(Posix, DeadSenderGetsNoAcknowledgement) {
  PROCESS other = k.spawn("other", [&] {
    sys::sigsend(proc, 7, 0, 1);
    static const SIGSELECT sel[] = {0};
    receive(sel);
  });
  k.run();
  kill_proc(other);
  k.run();
  // The driver asks too, after the death cleared the record: it is the one acknowledged.
  sys::sigsend(proc, 7, 0, 1);
  k.run();
  enable(7);
  EXPECT_EQ(acks(), std::vector<SIGSELECT>{0x2F07});
  // Without a live recorded sender the merged delivery acknowledges no one.
  PROCESS third = k.spawn("third", [&] {
    sys::sigsend(proc, 8, 0, 1);
    static const SIGSELECT sel[] = {0};
    receive(sel);
  });
  k.run();
  kill_proc(third);
  k.run();
  enable(8);
  EXPECT_TRUE(acks().empty());
  EXPECT_EQ(pending(), 0u);
}

// A death notice of the recorded sender counts only once that sender is
// dead: one forged by another process, or naming a live sender, changes
// nothing, and the recorded sender is still acknowledged.
TEST_F(Posix, AForgedDeathNoticeLeavesALiveSendersRecord) {
  std::vector<SIGSELECT> other_got;
  PROCESS other = peer(9, other_got);
  k.run();
  for (PROCESS from : {current_process(), other}) {
    SIGNAL* forged = alloc(8, sys::kPosixSenderDied);
    wire::put32(forged, 4, 9);  // the signal's number
    send_w_s(&forged, from, proc);
  }
  k.run();
  enable(9);
  EXPECT_EQ(other_got, std::vector<SIGSELECT>{0x2F09});
  EXPECT_TRUE(acks().empty());
  kill_proc(other);
}

TEST_F(Posix, PretendedSenderIsAcknowledged) {
  std::vector<SIGSELECT> other_got;
  PROCESS other = peer(0, other_got);
  enable(31);
  sys::sigsend(proc, 31, other, 1);
  k.run();
  EXPECT_EQ(other_got, std::vector<SIGSELECT>{0x2F1F});
  EXPECT_TRUE(acks().empty());
  kill_proc(other);
}

TEST_F(Posix, MasksAndSets) {
  handle(5);
  enable(5);
  in_proc([] {
    sys::psigset_t block{}, old{};
    block.word[0] = 1u << 4;
    old.word[1] = 0xABCD;
    EXPECT_EQ(sys::sigprocmask(sys::kSigBlock, &block, &old), 0);
    EXPECT_EQ(sys::sigismember(&old, 5), 0);
    EXPECT_EQ(sys::sigismember(&old, 6), 1);
    EXPECT_EQ(old.word[1], 0xABCDu);
  });
  sys::kill(proc, 5);
  k.run();
  EXPECT_TRUE(handled.empty());
  in_proc([] {
    sys::psigset_t unblock{};
    unblock.word[0] = 1u << 4;
    EXPECT_EQ(sys::sigprocmask(sys::kSigUnblock, &unblock, nullptr), 0);
  });
  EXPECT_EQ(handled, std::vector<int>{5});
  // Set mask: 5 held, every other signal enabled; then the scratch-set calls.
  handle(6);
  in_proc([] {
    sys::psigset_t mask{}, old{};
    mask.word[0] = 1u << 4;
    EXPECT_EQ(sys::sigprocmask(sys::kSigSetMask, &mask, nullptr), 0);
    EXPECT_EQ(sys::sigprocmask(sys::kSigBlock, &mask, &old), 0);
    EXPECT_EQ(old.word[0], 1u << 4);
  });
  sys::kill(proc, 5);
  sys::kill(proc, 6);
  k.run();
  EXPECT_EQ(handled, (std::vector<int>{5, 6}));
  // sigfillset enables the held 5 on the way; sigemptyset then holds everything.
  in_proc([] {
    sys::psigset_t scratch{}, old{};
    EXPECT_EQ(sys::sigfillset(&scratch), 0);
    EXPECT_EQ(scratch.word[0], 0x7FFFFFFFu);
    EXPECT_EQ(sys::sigemptyset(&scratch), 0);
    EXPECT_EQ(scratch.word[0], 0u);
    EXPECT_EQ(sys::sigprocmask(sys::kSigBlock, &scratch, &old), 0);
    EXPECT_EQ(old.word[0], 0x7FFFFFFFu);
  });
  sys::kill(proc, 5);
  sys::kill(proc, 6);
  k.run();
  EXPECT_EQ(handled, (std::vector<int>{5, 6, 5}));
  // sigfillset delivers the held ones in ascending order.
  in_proc([] {
    sys::psigset_t scratch{};
    sys::sigfillset(&scratch);
  });
  EXPECT_EQ(handled, (std::vector<int>{5, 6, 5, 5, 6}));
}

TEST_F(Posix, ActionsAndRefusals) {
  handle(5);
  enable(5);
  in_proc([] {
    sys::psigaction_t ignore{sys::kSigIgnore, {}}, old{}, dflt{sys::kSigDefault, {}};
    EXPECT_EQ(sys::sigaction(5, &ignore, &old), 0);
    EXPECT_EQ(old.handler, reinterpret_cast<uintptr_t>(on_signal));
    old.handler = 99;
    EXPECT_EQ(sys::sigaction(5, &dflt, &old), 0);
    EXPECT_EQ(old.handler, 99u);  // nothing was stored: the output is not written
    EXPECT_EQ(sys::sigaction(40, &dflt, nullptr), -1);
    EXPECT_EQ(sys::sigaction(0, &dflt, nullptr), -1);
    EXPECT_EQ(sys::sigaction(5, nullptr, nullptr), -1);
    sys::psigset_t s{};
    EXPECT_EQ(sys::sigaddset(&s, 32), -1);
    EXPECT_EQ(sys::sigismember(&s, 0), -1);
    EXPECT_EQ(sys::sigprocmask(4, &s, nullptr), -1);
    EXPECT_EQ(sys::sigsuspend(&s), -1);
    int n = 0;
    EXPECT_EQ(sys::sigwait(&s, &n), -1);
  });
  sys::kill(proc, 5);
  k.run();
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(errors, (std::vector<OSERRCODE>{0x5300000, 0x5300000, 0x5300000}));
  EXPECT_EQ(sys::kill(proc, 0), -1);
  EXPECT_EQ(sys::sigsend(proc, 32, 0, 1), -1);
}

TEST_F(Posix, CallsWithoutStateChangeNothing) {
  // The driver never called sig_Init.
  sys::psigset_t s{};
  s.word[0] = 3;
  sys::psigaction_t act{sys::kSigDefault, {}};
  EXPECT_EQ(sys::siggetenv(), nullptr);
  EXPECT_EQ(sys::siggethandle(), 0xFFFFFFFFu);
  EXPECT_EQ(sys::sigaddset(&s, 5), -1);
  EXPECT_EQ(sys::sigdelset(&s, 1), -1);
  EXPECT_EQ(sys::sigemptyset(&s), 0);
  EXPECT_EQ(sys::sigfillset(&s), 0);
  EXPECT_EQ(s.word[0], 3u);
  EXPECT_EQ(sys::sigaction(5, &act, nullptr), -1);
  EXPECT_EQ(sys::sigpending(&s), -1);
  EXPECT_EQ(sys::sigprocmask(1, &s, nullptr), -1);
  EXPECT_EQ(sys::sigismember(&s, 2), 1);
  in_proc([this] { EXPECT_EQ(sys::siggethandle(), dispatcher); });
}

}  // namespace
