// The kernel's queue of time-outs against a plain model: whatever mix of
// arming, cancelling and firing, it fires what the model fires, in the
// model's order (due time, then the order armed), and finds by id what is live.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "../src/timer_queue.h"

namespace {

// Ids that crowd a few homes, so that probing and the deletion's shifts run.
uint64_t crowd(uint64_t id) { return id % 5; }
// And at the table's end, so that runs wrap round to its start.
uint64_t crowdAtTheEnd(uint64_t id) { return UINT64_MAX - id % 5; }

template <class Q>
void against_the_model() {
  Q q;
  std::map<std::pair<uint64_t, uint64_t>, int> model;  // (due, id) -> value
  std::map<uint64_t, uint64_t> dueOf;
  std::mt19937 rnd(7);
  uint64_t now = 0;
  for (int step = 0; step < 100000; ++step) {
    unsigned op = rnd() % 10;
    if (op < 5) {
      // Many at the same time: equal dues fire in the order armed.
      uint64_t due = now + rnd() % 50;
      int v = static_cast<int>(rnd());
      uint64_t id = q.add(due, v);
      ASSERT_FALSE(dueOf.count(id));
      model[{due, id}] = v;
      dueOf[id] = due;
    } else if (op < 8 && !dueOf.empty()) {
      auto it = dueOf.begin();
      std::advance(it, rnd() % dueOf.size());
      int got = 0;
      ASSERT_TRUE(q.remove(it->first, &got));
      ASSERT_EQ(got, model.at({it->second, it->first}));
      ASSERT_FALSE(q.remove(it->first));
      model.erase({it->second, it->first});
      dueOf.erase(it);
    } else {
      now += rnd() % 20;
      uint64_t id;
      int v;
      while (q.pop_due(now, &id, &v)) {
        ASSERT_FALSE(model.empty());
        auto first = model.begin();
        ASSERT_EQ(id, first->first.second);
        ASSERT_EQ(v, first->second);
        ASSERT_LE(first->first.first, now);
        dueOf.erase(id);
        model.erase(first);
        ASSERT_FALSE(q.remove(id));  // fired: no longer there
      }
      if (!model.empty()) {
        ASSERT_GT(model.begin()->first.first, now);
        ASSERT_EQ(q.next_due(), model.begin()->first.first);
      }
    }
    ASSERT_EQ(q.size(), model.size());
  }
  size_t seen = 0;
  q.for_each([&](uint64_t id, int v) {
    ASSERT_EQ(v, model.at({dueOf.at(id), id}));
    ++seen;
  });
  EXPECT_EQ(seen, model.size());
  q.remove_if([](int v) { return v % 2 == 0; }, [&](int v) { EXPECT_EQ(v % 2, 0); });
  q.for_each([](uint64_t, int v) { EXPECT_NE(v % 2, 0); });
}

TEST(TimerQueue, FiresInDueOrderWhateverIsCancelledAndArmedMeanwhile) {
  against_the_model<ose::detail::TimerQueue<int>>();
  against_the_model<ose::detail::TimerQueue<int, crowd>>();
  against_the_model<ose::detail::TimerQueue<int, crowdAtTheEnd>>();
}

}  // namespace
