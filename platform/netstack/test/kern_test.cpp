/*
 * Drives the stack's kernel services against a fake host: callouts, sleep and wakeup, process
 * lists and descriptors. Time moves when a test calls softclock, so ticks can be stated exactly.
 * Sleeping needs no second thread: tsleep calls into the host, whose onSuspend and onPend hooks
 * wake, time out or mark the sleeper from inside the call. The stack links each Proc by address,
 * so tests take them out with procRemove before they go out of scope.
 */
#include "fake_host.h"

#include <gtest/gtest.h>

#include <memory>

namespace netstack::test {
namespace {

// The stack's numbers (the C library's macros of these names may differ).
constexpr int kWouldBlock = 35, kInterrupted = 4, kTooManyFiles = 24, kFileTableFull = 23, kBadFile = 9;

class KernTest : public ::testing::Test {
 protected:
  // A stack process as a proxy sets one up: its group, session, table and limits.
  struct Proc {
    proc p{};
    pgrp pg{};
    session ss{};
    filedesc fd{};
    plimit lim{};
    explicit Proc(int nofile = RLIM_INFINITY) {
      // These pointers lead into this same object, so a copied or moved Proc would still refer to
      // the old one.
      p.p_pgrp = &pg;
      pg.pg_session = &ss;
      p.p_fd = &fd;
      p.p_limit = &lim;
      for (auto& r : lim.pl_rlimit) r = {RLIM_INFINITY, RLIM_INFINITY};
      lim.pl_rlimit[RLIMIT_NOFILE] = {nofile, nofile};
    }
  };

  void SetUp() override { k.init(); }

  // Advances the clock one tick at a time until p's sleep has ended.
  void tickUntilAwake(proc* p) {
    // p_wchan is non-null while p sleeps. The cap of 1000 ticks keeps a timeout that does not come
    // from hanging the test.
    for (int i = 0; i < 1000 && p->p_wchan; ++i) k.softclock(1);
  }

  FakeHost host;
  Stack st{host};
  Kern& k = st.kern;
};

// ---- callouts --------------------------------------------------------------------------

struct Fired {
  Kern* k;
  // Holds the tick of each run, so one comparison shows both when the callout ran and that it ran
  // once.
  std::vector<uint32_t> at;
  static void record(void* arg) {
    auto* f = static_cast<Fired*>(arg);
    f->at.push_back(f->k->ticks);
  }
};

// Delays below 1 act as 1, because the next tick is the earliest a callout can run. Ticks 1 and 17
// share a bucket, so the callout due at 17 must be passed over when tick 1 runs.
TEST_F(KernTest, CalloutsFireOnTheirTick) {
  struct Case {
    int after;
    uint32_t firesAt;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {15, 15}, {16, 16}, {17, 17}, {40, 40}};
  // Both vectors get their full size here: the callouts keep addresses of elements, which growth
  // would move.
  std::vector<Fired> fired(std::size(cases), Fired{&k, {}});
  std::vector<callout> cs(std::size(cases), callout{});
  for (size_t i = 0; i < std::size(cases); ++i) k.callout_reset(&cs[i], cases[i].after, Fired::record, &fired[i]);
  for (int t = 0; t < 50; ++t) k.softclock(1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(fired[i].at, std::vector<uint32_t>{cases[i].firesAt}) << "after " << cases[i].after;
    EXPECT_FALSE(Kern::callout_pending(&cs[i]));
  }
  EXPECT_EQ(k.ticks, 50u);
}

TEST_F(KernTest, SoftclockOfSeveralTicksRunsEachTicksCallouts) {
  Fired a{&k, {}}, b{&k, {}};
  callout ca{}, cb{};
  k.callout_reset(&ca, 2, Fired::record, &a);
  k.callout_reset(&cb, 4, Fired::record, &b);
  k.softclock(5);
  EXPECT_EQ(a.at, std::vector<uint32_t>{2});
  EXPECT_EQ(b.at, std::vector<uint32_t>{4});
}

// Re-arms its own callout from inside the handler until it has run four times. A delay of 16 puts
// it back into the bucket being walked, which must neither run it at once nor lose it.
struct Rearm {
  Kern* k;
  callout c{};
  std::vector<uint32_t> at;
  static void fire(void* arg) {
    auto* r = static_cast<Rearm*>(arg);
    r->at.push_back(r->k->ticks);
    if (r->at.size() < 4) r->k->callout_reset(&r->c, 16, fire, r);
  }
};

TEST_F(KernTest, AHandlerRearmsItselfAndAStoppedCalloutNeverFires) {
  Rearm r{&k};
  k.callout_reset(&r.c, 3, Rearm::fire, &r);
  Fired stopped{&k, {}};
  callout cs{};
  k.callout_reset(&cs, 5, Fired::record, &stopped);
  k.softclock(4);
  EXPECT_TRUE(Kern::callout_pending(&cs));
  EXPECT_EQ(k.callout_stop(&cs), 1);
  EXPECT_EQ(k.callout_stop(&cs), 0);
  // Reset moves a pending callout rather than adding it twice.
  Fired moved{&k, {}};
  callout cm{};
  // Armed at tick 4, this would run at 6; the second reset replaces it with 4 + 6 = 10.
  k.callout_reset(&cm, 2, Fired::record, &moved);
  k.callout_reset(&cm, 6, Fired::record, &moved);
  k.softclock(100);
  EXPECT_TRUE(stopped.at.empty());
  EXPECT_EQ(moved.at, std::vector<uint32_t>{10});
  EXPECT_EQ(r.at, (std::vector<uint32_t>{3, 19, 35, 51}));
}

struct Stopper {
  Kern* k;
  callout* victim;
  int runs = 0;
  static void fire(void* arg) {
    auto* s = static_cast<Stopper*>(arg);
    ++s->runs;
    s->k->callout_stop(s->victim);
  }
};

// Both callouts are due at tick 1, and each handler stops the other. The first unlinks the second
// while the bucket is being walked, so a walk that had noted its next entry before the call would
// still run it.
TEST_F(KernTest, AHandlerThatStopsTheNextCalloutOfItsTickStopsIt) {
  callout first{}, second{};
  Stopper a{&k, &second}, b{&k, &first};
  k.callout_reset(&first, 1, Stopper::fire, &a);
  k.callout_reset(&second, 1, Stopper::fire, &b);
  k.softclock(1);
  EXPECT_EQ(a.runs, 1);
  EXPECT_EQ(b.runs, 0);
}

struct LevelSeen {
  FakeHost* h;
  int held = -1;
  static void fire(void* arg) {
    auto* l = static_cast<LevelSeen*>(arg);
    l->held = l->h->held;
  }
};

TEST_F(KernTest, HandlersRunWithTheLevelReleased) {
  LevelSeen seen{&host};
  callout c{};
  k.callout_reset(&c, 1, LevelSeen::fire, &seen);
  k.softclock(1);
  EXPECT_EQ(seen.held, 0);
  EXPECT_EQ(host.held, 0);
}

TEST_F(KernTest, ALongWalkOfCalloutsNotDueLetsTheLevelGoEvery100) {
  // 250 callouts in the bucket of tick 1, all due 16 ticks later.
  std::vector<callout> cs(250, callout{});
  Fired f{&k, {}};
  for (auto& c : cs) k.callout_reset(&c, 17, Fired::record, &f);
  int before = host.splCalls;
  k.softclock(1);
  EXPECT_EQ(host.splCalls - before, 3) << "taken once and again after 100 and 200 skipped";
  EXPECT_TRUE(f.at.empty());
  // Tick 17 returns to the same bucket; being skipped at tick 1 must not have lost a callout.
  k.softclock(16);
  EXPECT_EQ(f.at.size(), 250u);
}

// Microseconds count in whole milliseconds, and the sum is rounded up to 100 ms ticks: 100999 us
// is 100 ms and 1 tick, 101000 us is 101 ms and 2. Negative times and times too short for a
// millisecond give 1. From 2148 seconds on the result is the largest int, so extreme values must
// be caught before the arithmetic can overflow.
TEST(TvtohzTest, IntervalsInHundredMillisecondTicks) {
  struct Case {
    int64_t sec, usec;
    int ticks;
  } cases[] = {
      {0, 0, 0},        {0, 1, 1},          {0, 999, 1},          {0, 100000, 1},     {0, 100999, 1},
      {0, 101000, 2},   {1, 0, 10},         {1, 50000, 11},       {-1, 0, 1},         {0, -1, 1},
      {2147, 0, 21470}, {2147, 1, 21470},   {2147, 999999, 21480}, {2148, 0, 0x7FFFFFFF},
      {100000, 0, 0x7FFFFFFF}, {INT64_MAX, 0, 0x7FFFFFFF}, {0, INT64_MAX, 0x7FFFFFFF},
      {INT64_MIN, 0, 1},       {0, INT64_MIN, 1},          {INT64_MAX, INT64_MIN, 0x7FFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(Kern::tvtohz(c.sec, c.usec), c.ticks) << c.sec << " s " << c.usec << " us";
}

// ---- sleep and wakeup --------------------------------------------------------------------

TEST_F(KernTest, ASleepEndsWokenTimedOutOrInterrupted) {
  int chan = 0;
  // WokenBeforePend puts the wakeup between queueing the sleeper and the host's pend, where it
  // could get lost.
  enum How { Woken, WokenBeforePend, TimedOut, Exiting };
  struct Case {
    How how;
    int timo;
    int result;
  } cases[] = {{Woken, 0, 0},
               {Woken, 5, 0},
               {WokenBeforePend, 5, 0},
               {TimedOut, 3, kWouldBlock},
               {Exiting, 0, kInterrupted},
               {Exiting, 5, kInterrupted}};
  for (const auto& c : cases) {
    Proc pr;
    k.procInsert(&pr.p);
    host.current = &pr.p;
    host.resumed.clear();
    uint32_t start = k.ticks;
    int heldInPend = -1;
    size_t resumedAtPend = 0;
    host.onPend = [&](proc* p) {
      heldInPend = host.held;
      resumedAtPend = host.resumed.size();
      if (c.how != WokenBeforePend) {
        EXPECT_EQ(p->p_wchan, &chan);
        EXPECT_EQ(p->p_stat, SSLEEP);
      }
      if (c.how == Woken) k.wakeup(&chan);
      if (c.how == TimedOut) tickUntilAwake(p);
      // Sets the flag without a wakeup: tsleep has to look at it after the pend, and no resume is
      // expected below.
      if (c.how == Exiting) p->p_flag |= P_WEXIT;
    };
    host.onSuspend = [&] {
      if (c.how == WokenBeforePend) k.wakeup(&chan);
    };
    // Raised first, so the test can see tsleep let the level go for the pend and take it back.
    int s = st.splnet();
    EXPECT_EQ(k.tsleep(&chan, 0, "test", c.timo), c.result) << c.how;
    if (c.how == WokenBeforePend) {
      EXPECT_EQ(resumedAtPend, 1u) << "the resume waits for the pend";
    }
    EXPECT_EQ(host.held, 3) << "the caller's level is back";
    st.splx(s);
    EXPECT_EQ(heldInPend, 0) << "a sleeper holds no level";
    EXPECT_EQ(pr.p.p_wchan, nullptr);
    EXPECT_EQ(pr.p.p_stat, SRUN);
    EXPECT_FALSE(Kern::callout_pending(&pr.p.p_sleepto)) << c.how;
    if (c.how == TimedOut) {
      EXPECT_EQ(k.ticks - start, 3u);
    }
    size_t resumes = host.resumed.size();
    EXPECT_EQ(resumes, c.how == Exiting ? 0u : 1u) << c.how;
    // Nothing of the sleep is left to wake it later.
    k.softclock(20);
    k.wakeup(&chan);
    EXPECT_EQ(host.resumed.size(), resumes) << c.how;
    // The hooks hold references to this pass's locals and must not outlive it.
    host.onPend = nullptr;
    host.onSuspend = nullptr;
    k.procRemove(&pr.p);
  }
}

TEST_F(KernTest, NoSleepWithoutACurrentProcessOrAfterItsApplicationDied) {
  int chan = 0;
  EXPECT_EQ(k.tsleep(&chan, 0, "none", 0), kWouldBlock);
  Proc pr;
  k.procInsert(&pr.p);
  // Set after procInsert, which overwrites p_flag and would lose the mark.
  pr.p.p_flag |= P_WEXIT;
  host.current = &pr.p;
  EXPECT_EQ(k.tsleep(&chan, 0, "dead", 0), kInterrupted);
  EXPECT_EQ(host.pends, 0);
  k.procRemove(&pr.p);
}

TEST_F(KernTest, WakeupWakesEverySleeperOfItsChannelAndWakeupOneTheFirst) {
  int chan = 0, other = 0;
  struct Case {
    const char* what;
    std::function<void(Kern&)> wake;
    int woken;  // of the two sleepers, in order
  } cases[] = {
      {"wakeup", [&](Kern& kk) { kk.wakeup(&chan); }, 2},
      {"wakeup_one", [&](Kern& kk) { kk.wakeup_one(&chan); }, 1},
      {"another channel", [&](Kern& kk) { kk.wakeup(&other); }, 0},
  };
  for (const auto& c : cases) {
    Proc a, b;
    k.procInsert(&a.p);
    k.procInsert(&b.p);
    host.resumed.clear();
    // a sleeps; while it is queued b sleeps; while both are queued, the wakeup.
    host.onPend = [&](proc* p) {
      if (p == &a.p) {
        host.current = &b.p;
        k.tsleep(&chan, 0, "b", 0);
      } else {
        // Both tsleep calls are still on the call stack here, b's inside a's. When the hook
        // returns they end even for a sleeper that was not woken, so the resumed list is what
        // tells who was.
        c.wake(k);
      }
    };
    host.current = &a.p;
    k.tsleep(&chan, 0, "a", 0);
    std::vector<proc*> want{&a.p, &b.p};
    want.resize(static_cast<size_t>(c.woken));
    EXPECT_EQ(host.resumed, want) << c.what;
    host.onPend = nullptr;
    k.procRemove(&a.p);
    k.procRemove(&b.p);
  }
}

TEST_F(KernTest, SelwakeupWakesEverySelect) {
  Proc a;
  k.procInsert(&a.p);
  host.current = &a.p;
  host.onPend = [&](proc*) { k.selwakeup(); };
  // A sleep ended by the 10-tick timeout would return kWouldBlock, so 0 shows that selwakeup ended
  // it.
  EXPECT_EQ(k.tsleep(&k.selwait, 0, "select", 10), 0);
  EXPECT_EQ(host.resumed, std::vector<proc*>{&a.p});
  host.onPend = nullptr;
  k.procRemove(&a.p);
}

// ---- processes ---------------------------------------------------------------------------

TEST_F(KernTest, AnInsertedProcessIsARunningSwapperAloneInItsGroup) {
  Proc a, b;
  a.p.p_flag = P_WEXIT;
  a.p.p_nice = 5;
  k.procInsert(&a.p);
  k.procInsert(&b.p);
  EXPECT_EQ(a.p.p_flag, 0x204);
  EXPECT_EQ(a.p.p_stat, SRUN);
  EXPECT_EQ(a.p.p_nice, 0);
  EXPECT_STREQ(a.p.p_comm, "swapper");
  EXPECT_EQ(a.pg.pg_members, &a.p);
  EXPECT_EQ(a.p.p_pglist, nullptr);
  EXPECT_EQ(a.ss.s_count, 1);
  EXPECT_EQ(a.ss.s_leader, &a.p);
  EXPECT_EQ(k.allproc, &b.p);
  EXPECT_EQ(b.p.p_list, &a.p);
  EXPECT_EQ(k.pgrphash[0], &b.pg);
  EXPECT_EQ(b.pg.pg_hnext, &a.pg);

  // Being behind the head, a is unlinked through b's links; removing b below moves the list heads
  // instead.
  k.procRemove(&a.p);  // the older, behind b
  EXPECT_EQ(k.allproc, &b.p);
  EXPECT_EQ(b.p.p_list, nullptr);
  EXPECT_EQ(k.pgrphash[0], &b.pg);
  EXPECT_EQ(b.pg.pg_hnext, nullptr);
  EXPECT_EQ(a.pg.pg_members, nullptr);
  k.procRemove(&b.p);
  EXPECT_EQ(k.allproc, nullptr);
  EXPECT_EQ(k.pgrphash[0], nullptr);
}

// ---- descriptors -------------------------------------------------------------------------

TEST_F(KernTest, FallocHandsOutTheLowestFreeDescriptor) {
  Proc a;
  k.procInsert(&a.p);
  std::vector<file*> files;
  for (int want = 0; want < 25; ++want) {
    file* fp = nullptr;
    int fd = -1;
    ASSERT_EQ(k.falloc(&a.p, &fp, &fd), 0);
    EXPECT_EQ(fd, want);
    EXPECT_EQ(fp->f_count, 1);
    EXPECT_EQ(k.getfile(&a.p, fd), fp);
    files.push_back(fp);
  }
  EXPECT_EQ(k.nfiles, 25);
  struct Case {
    std::vector<int> close;
    std::vector<int> reopened;
  } cases[] = {{{3}, {3}}, {{7, 2}, {2, 7}}, {{24, 21}, {21, 24}}, {{0, 19, 20}, {0, 19, 20}}};
  // Numbers come back lowest first whatever the order of closing: after 7 and then 2 are closed,
  // the next two are 2 and 7. Each case refills what it closed, leaving 0 to 24 open.
  for (const auto& c : cases) {
    for (int fd : c.close) EXPECT_EQ(k.fdclose(&a.p, fd), 0);
    EXPECT_EQ(k.nfiles, 25 - static_cast<int>(c.close.size()));
    for (int want : c.reopened) {
      int fd = -1;
      ASSERT_EQ(k.falloc(&a.p, nullptr, &fd), 0);
      EXPECT_EQ(fd, want);
    }
  }
  int fd = -1;
  ASSERT_EQ(k.falloc(&a.p, nullptr, &fd), 0);
  EXPECT_EQ(fd, 25);
  // 25 is the last open descriptor, so 26 is the first number past it. Lookup and close must both
  // refuse numbers outside the table.
  for (int bad : {-1, 26, 1140, 100000}) {
    EXPECT_EQ(k.getfile(&a.p, bad), nullptr) << bad;
    EXPECT_EQ(k.fdclose(&a.p, bad), kBadFile) << bad;
  }
  for (int i = 0; i <= 25; ++i) EXPECT_EQ(k.fdclose(&a.p, i), 0);
  EXPECT_EQ(k.nfiles, 0);
  k.procRemove(&a.p);
}

// A limit of n allows descriptors 0 to n - 1, so 5 permits five opens. Without a process limit,
// maxfilesperproc applies.
TEST_F(KernTest, FallocStopsAtTheDescriptorLimit) {
  struct Case {
    int nofile;
    int opens;
  } cases[] = {{5, 5}, {20, 20}, {21, 21}, {300, 300}, {RLIM_INFINITY, maxfilesperproc}};
  for (const auto& c : cases) {
    Proc a(c.nofile);
    k.procInsert(&a.p);
    int n = 0, fd = -1, error;
    while ((error = k.falloc(&a.p, nullptr, &fd)) == 0) ++n;
    EXPECT_EQ(error, kTooManyFiles) << c.nofile;
    EXPECT_EQ(n, c.opens) << c.nofile;
    // A closed one is handed out again.
    ASSERT_EQ(k.fdclose(&a.p, c.opens / 2), 0);
    ASSERT_EQ(k.falloc(&a.p, nullptr, &fd), 0);
    EXPECT_EQ(fd, c.opens / 2);
    for (int i = 0; i < n; ++i) k.fdclose(&a.p, i);
    k.procRemove(&a.p);
  }
  EXPECT_EQ(k.nfiles, 0);
}

TEST_F(KernTest, TheStackOpensAtMostMaxfilesFiles) {
  // Held by pointer, so that growth of the vector leaves each Proc where the stack's lists point.
  std::vector<std::unique_ptr<Proc>> procs;
  int fd = -1, opened = 0;
  for (int i = 0; i < 4; ++i) {
    procs.push_back(std::make_unique<Proc>());
    k.procInsert(&procs.back()->p);
    while (k.falloc(&procs.back()->p, nullptr, &fd) == 0) ++opened;
  }
  EXPECT_EQ(opened, maxfiles);
  procs.push_back(std::make_unique<Proc>());
  k.procInsert(&procs.back()->p);
  // The newcomer has no descriptors open, so the refusal comes from the full file table and not
  // its own limit.
  EXPECT_EQ(k.falloc(&procs.back()->p, nullptr, &fd), kFileTableFull);
  EXPECT_EQ(k.fdclose(&procs[0]->p, 7), 0);
  EXPECT_EQ(k.falloc(&procs.back()->p, nullptr, &fd), 0);
  EXPECT_EQ(fd, 0);
  for (auto& pr : procs) {
    for (int i = 0; i < maxfilesperproc; ++i) k.fdclose(&pr->p, i);
    k.procRemove(&pr->p);
  }
  EXPECT_EQ(k.nfiles, 0);
}

TEST_F(KernTest, AFileLastsUntilItsLastReference) {
  Proc a;
  k.procInsert(&a.p);
  file* fp = nullptr;
  int fd = -1;
  ASSERT_EQ(k.falloc(&a.p, &fp, &fd), 0);
  ++fp->f_count;  // a second holder
  // Gives up the number and one reference; the file stays on the list until fdrop takes the count
  // to 0.
  EXPECT_EQ(k.fdclose(&a.p, fd), 0);
  EXPECT_EQ(k.getfile(&a.p, fd), nullptr);
  EXPECT_EQ(k.nfiles, 1);
  EXPECT_EQ(k.filehead, fp);
  EXPECT_EQ(k.fdrop(fp, &a.p), 0);
  EXPECT_EQ(k.nfiles, 0);
  EXPECT_EQ(k.filehead, nullptr);
  k.procRemove(&a.p);
}

}  // namespace
}  // namespace netstack::test
