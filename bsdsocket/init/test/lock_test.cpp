// The level lock of a block as its processes meet it: one owner inside,
// every other taker waiting, the owner nesting, only the owner's outermost
// release letting the next in, the highest waiter first.
#include "port_board.h"

namespace bsdtest {
namespace {

using bsd::BSD_GVARS;

// One step: actor `who` takes `level` (0: gives back what its latest
// unreleased take returned; -1: releases a lock it does not hold, with
// `level` 3). Afterwards: the actors still held up, the owner and level.
struct Step {
  int who;
  int level;
  std::string waiting;  // actor letters, e.g. "BC"
  char owner;           // 0: free
  uint32_t heldLevel;
};
struct LockCase {
  const char* name;
  std::vector<Step> steps;
};

struct Lock : LockBoard {
  void play(const LockCase& c) {
    const char* names[] = {"A", "B", "C"};
    Actor* a[3];
    for (int i = 0; i < 3; ++i) a[i] = &actor(names[i]);
    std::vector<int> returned[3];
    for (size_t n = 0; n < c.steps.size(); ++n) {
      const Step& s = c.steps[n];
      std::vector<int>* ret = &returned[s.who];
      if (s.level > 0) {
        int level = s.level;
        post(*a[s.who], [ret, level] {
          int got = 0;
          switch (level) {
            case 2: got = bsd::splsoftclock(); break;
            case 3: got = bsd::splnet(); break;
            case 5: got = bsd::splbio(); break;
            case 6: got = bsd::splimp(); break;
            case 8: got = bsd::splhigh(); break;
            default: got = bsd::splLock(bsd::blockGvars(), level);
          }
          ret->push_back(got);
        });
      } else if (s.level == 0) {
        post(*a[s.who], [ret] {
          int saved = ret->back();
          ret->pop_back();
          bsd::splx(saved);
        });
      } else {
        post(*a[s.who], [] { bsd::splx(3); });
      }
      std::string waiting;
      for (int i = 0; i < 3; ++i)
        if (!a[i]->idle()) waiting += names[i];
      EXPECT_EQ(waiting, s.waiting) << c.name << ", after step " << n + 1;
      uint32_t owner = s.owner ? a[s.owner - 'A']->pid : 0;
      EXPECT_EQ(g->owner, owner) << c.name << ", after step " << n + 1;
      EXPECT_EQ(g->level, s.heldLevel) << c.name << ", after step " << n + 1;
    }
  }
};

constexpr int A = 0, B = 1, C = 2;
constexpr int kRelease = 0, kForeignRelease = -1;

TEST_F(Lock, ExcludesNestsAndHandsOverHighestFirst) {
  const LockCase cases[] = {
      {"a nested splnet by the owner returns at once at the level held",
       {{A, 3, "", 'A', 3}, {A, 3, "", 'A', 3}, {A, kRelease, "", 'A', 3}, {A, kRelease, "", 0, 0}}},
      {"splimp by A then splnet by B: B waits for A's outermost release and owns at 3",
       {{A, 6, "", 'A', 6},
        {A, 3, "", 'A', 6},
        {B, 3, "B", 'A', 6},
        {A, kRelease, "B", 'A', 6},
        {A, kRelease, "", 'B', 3}}},
      {"splnet by A then splimp by B: B waits too",
       {{A, 3, "", 'A', 3}, {B, 6, "B", 'A', 3}, {A, kRelease, "", 'B', 6}, {B, kRelease, "", 0, 0}}},
      {"a release by B while A owns changes nothing",
       {{A, 6, "", 'A', 6}, {B, kForeignRelease, "", 'A', 6}, {C, 3, "C", 'A', 6}, {A, kRelease, "", 'C', 3}}},
      {"waiters at 2 and 5: one release wakes the 5",
       {{A, 8, "", 'A', 8},
        {B, 2, "B", 'A', 8},
        {C, 5, "BC", 'A', 8},
        {A, kRelease, "B", 'C', 5},
        {C, kRelease, "", 'B', 2}}},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& a : actors) ose::kill_proc(a->pid);
    actors.clear();
    k.run();
    bsd::splinit(g);
    play(c);
  }
}

// Giving the whole hold up lets another in; taking it back waits for that
// one and restores the depth, so the sections still open end as before.
TEST_F(Lock, SuspendGivesTheWholeHoldUpAndResumeWaitsForIt) {
  Actor& a = actor("A");
  Actor& b = actor("B");
  int saved = 0;
  post(a, [&] {
    bsd::splimp();
    bsd::splnet();
    saved = bsd::splSuspend(g);
  });
  EXPECT_EQ(g->owner, 0u);
  post(b, [] { bsd::splnet(); });
  EXPECT_EQ(g->owner, b.pid);
  post(a, [&] { bsd::splResume(g, saved); });
  EXPECT_FALSE(a.idle()) << "the resume waits for B";
  post(b, [] { bsd::splx(0); });
  EXPECT_TRUE(a.idle());
  EXPECT_EQ(g->owner, a.pid);
  EXPECT_EQ(g->level, 6u);
  post(a, [] { bsd::splx(6); });
  EXPECT_EQ(g->owner, a.pid) << "one section is still open";
  post(a, [] { bsd::splx(0); });
  EXPECT_EQ(g->owner, 0u);
  EXPECT_EQ(bsd::splSuspend(g), 0) << "nothing held, nothing given up";
  // Taking back a hold while inside nests instead of waiting on itself.
  post(a, [&] {
    bsd::splnet();
    bsd::splResume(g, saved);
  });
  EXPECT_TRUE(a.idle());
  EXPECT_EQ(g->depth, 3u);
}

// The woken waiter owns the lock before it runs: a take by anyone in
// between waits, so two never own it at once.
TEST_F(Lock, AReleaseHandsTheLockToTheWokenWaiter) {
  Actor& a = actor("A");
  Actor& b = actor("B");
  post(a, [] { bsd::splnet(); });
  post(b, [] { bsd::splnet(); });
  ASSERT_FALSE(b.idle());
  post(a, [] {
    bsd::splx(0);
    bsd::splnet();
  });
  EXPECT_TRUE(b.idle());
  EXPECT_FALSE(a.idle()) << "A waits for B to give the lock back";
  EXPECT_EQ(g->owner, b.pid);
  post(b, [] { bsd::splx(0); });
  EXPECT_TRUE(a.idle());
  EXPECT_EQ(g->owner, a.pid);
}

TEST_F(Lock, UnsupportedLevelsStopTheCaller) {
  struct Case {
    const char* routine;
    std::function<void()> call;
  } cases[] = {{"splvm", [] { bsd::splvm(); }}, {"splstatclock", [] { bsd::splstatclock(); }}};
  for (const Case& c : cases) {
    Actor& a = actor(c.routine);
    post(a, c.call);
    EXPECT_FALSE(k.alive(a.pid)) << c.routine;
    EXPECT_TRUE(printed(std::string("ERROR: calling ") + c.routine + "()")) << ring.text();
  }
  EXPECT_TRUE(stopped(bsd::kStopUnsupportedLevel));
}

}  // namespace
}  // namespace bsdtest
