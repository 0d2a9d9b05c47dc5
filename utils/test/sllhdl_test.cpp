/*
 * Checks a bounded list that links the caller's entries by pointer and finds them by their leading
 * key bytes. Entries stay in the order they were added, so finding the next higher key means
 * comparing across the list and not taking the first larger one. The tests read the list's
 * counters directly, and read its dumps as text from the debug ring that the fixture attaches to
 * its kernel. Every list is emptied by its test before it is destroyed.
 */
#include "utils/sllhdl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ose/kernel.h"
#include "peers/debug_ring.h"

namespace {

// The key must stay the first member: the walk below passes an entry's own address as the key to
// remove.
struct Entry {
  unsigned char key[2];
  int value;
};

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The ring is built from the kernel, so it is declared after it and destroyed before it.
struct Lists : ::testing::Test {
  ose::Kernel k;
  peers::DebugRing ring{k};
};

TEST_F(Lists, BoundsCountsAndTail) {
  SllHdlList* l = sllHdlInit(2, 2, 0);
  ASSERT_NE(l, nullptr);
  Entry a{{0, 1}, 1}, b{{0, 2}, 2}, c{{0, 3}, 3};
  // Starts non-null to show that a failed removal clears the output.
  void* out = &a;
  EXPECT_EQ(sllHdlRemove(l, a.key, &out), SLL_HDL_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sllHdlAdd(l, &a), SLL_HDL_OK);
  EXPECT_EQ(sllHdlAdd(l, &b), SLL_HDL_OK);
  EXPECT_EQ(sllHdlAdd(l, &c), SLL_HDL_FULL);
  EXPECT_EQ(l->addFailures, 1u);
  EXPECT_EQ(l->removeFailures, 1u);
  // adds counts attempts, so the refused third one is included here as well as in addFailures.
  EXPECT_EQ(l->adds, 3u);
  // Removing the tail makes the previous node the tail; the next add links after it.
  EXPECT_EQ(sllHdlRemove(l, b.key, &out), SLL_HDL_OK);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(sllHdlAdd(l, &c), SLL_HDL_OK);
  EXPECT_EQ(sllHdlFirst(l), &a);
  EXPECT_EQ(sllHdlLookup(l, c.key), &c);
  EXPECT_EQ(sllHdlLookup(l, b.key), nullptr);
  EXPECT_EQ(sllHdlRemove(l, a.key, &out), SLL_HDL_OK);
  EXPECT_EQ(sllHdlRemove(l, c.key, &out), SLL_HDL_OK);
  EXPECT_EQ(sllHdlFirst(l), nullptr);
  // Adding to a list that has been emptied shows that the removals left no stale head or tail
  // behind.
  EXPECT_EQ(sllHdlAdd(l, &b), SLL_HDL_OK);
  EXPECT_EQ(sllHdlFirst(l), &b);
  EXPECT_EQ(sllHdlRemove(l, b.key, &out), SLL_HDL_OK);
  EXPECT_EQ(l->curListSize, 0u);
  EXPECT_EQ(sllHdlDestroy(l), SLL_HDL_OK);
}

// With a null list, calls that return a status report SLL_HDL_NULL_LIST and the lookups return
// nullptr. The texts are compared character for character.
TEST_F(Lists, NullListAndErrorTexts) {
  Entry a{{0, 1}, 1};
  void* out = nullptr;
  EXPECT_EQ(sllHdlAdd(nullptr, &a), SLL_HDL_NULL_LIST);
  EXPECT_EQ(sllHdlRemove(nullptr, a.key, &out), SLL_HDL_NULL_LIST);
  EXPECT_EQ(sllHdlDestroy(nullptr), SLL_HDL_NULL_LIST);
  EXPECT_EQ(sllHdlLookup(nullptr, a.key), nullptr);
  EXPECT_EQ(sllHdlLookupNext(nullptr, a.key), nullptr);
  EXPECT_EQ(sllHdlFirst(nullptr), nullptr);
  EXPECT_STREQ(sllHdlError(0), "List Operation Succeded");
  EXPECT_STREQ(sllHdlError(1), "List Add Operation failed - List Full");
  EXPECT_STREQ(sllHdlError(2), "List Table Remove Operation failed - Could not find entry");
  EXPECT_STREQ(sllHdlError(3), "List Add Operation failed - Malloc Failure");
  EXPECT_STREQ(sllHdlError(4), "List is NULL - Error");
}

TEST_F(Lists, OrderOfKeysAndDuplicates) {
  SllHdlList* l = sllHdlInit(10, 2, 0);
  // 0x0100 sorts above 0x00FF: bytes compare unsigned, most significant first.
  Entry e1{{0, 1}, 1}, e5{{0, 5}, 5}, e3{{0, 3}, 3}, dup{{0, 3}, 30}, hi{{1, 0}, 256}, ff{{0, 0xFF}, 255};
  for (Entry* e : {&e1, &e5, &e3, &dup}) ASSERT_EQ(sllHdlAdd(l, e), SLL_HDL_OK);
  const unsigned char k2[] = {0, 2}, k5[] = {0, 5}, k0[] = {0, 0};
  // Key 5 was added before key 3, yet 3 is the closest above 2. Of the two entries with key 3, the
  // earlier one is returned.
  EXPECT_EQ(sllHdlLookupNext(l, k2), &e3);
  // The comparison is strict: the entry with key 5 does not follow itself.
  EXPECT_EQ(sllHdlLookupNext(l, k5), nullptr);
  EXPECT_EQ(sllHdlLookupNext(l, k0), &e1);
  ASSERT_EQ(sllHdlAdd(l, &hi), SLL_HDL_OK);
  ASSERT_EQ(sllHdlAdd(l, &ff), SLL_HDL_OK);
  // hi (256) comes earlier in the list, but ff (255) is the nearer key above 5.
  EXPECT_EQ(sllHdlLookupNext(l, k5), &ff);
  EXPECT_EQ(sllHdlLookupNext(l, ff.key), &hi);
  EXPECT_EQ(sllHdlLookup(l, e3.key), &e3);
  // Five calls to sllHdlLookupNext and one to sllHdlLookup: both count, and so does the one that
  // found nothing.
  EXPECT_EQ(l->lookups, 6u);
  void* out = nullptr;
  EXPECT_EQ(sllHdlRemove(l, e3.key, &out), SLL_HDL_OK);
  EXPECT_EQ(out, &e3);
  // With the first duplicate gone, the second becomes reachable under the same key.
  EXPECT_EQ(sllHdlLookup(l, e3.key), &dup);
  // The function may remove the entry it is given.
  std::vector<int> seen;
  struct Walk {
    SllHdlList* l;
    std::vector<int>* seen;
  } walk{l, &seen};
  sllHdlForEach(
      l,
      [](void* e, void* arg) {
        auto* w = static_cast<Walk*>(arg);
        w->seen->push_back(static_cast<Entry*>(e)->value);
        void* gone = nullptr;
        // No two remaining entries share a key by now, so this removes exactly the entry being
        // visited.
        sllHdlRemove(w->l, e, &gone);
      },
      &walk);
  // Insertion order without e3, not key order: 256 precedes 255.
  EXPECT_EQ(seen, (std::vector<int>{1, 5, 30, 256, 255}));
  EXPECT_EQ(l->curListSize, 0u);
  sllHdlDestroy(l);
}

TEST_F(Lists, DumpTextAndFlushes) {
  SllHdlList* l = sllHdlInit(100, 2, 0);
  // Sized once and never grown, because the list holds pointers to these elements.
  std::vector<Entry> entries(40);
  for (int i = 0; i < 40; ++i) {
    // The high byte goes first to match the key order: 39 becomes {0x00, 0x27}, dumped as 0x0027.
    entries[i] = Entry{{static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)}, i};
    ASSERT_EQ(sllHdlAdd(l, &entries[i]), SLL_HDL_OK);
  }
  sllHdlDump(l);
  std::string text = ring.text();
  EXPECT_EQ(count(text, "List Info.\n---------\n"), 1u);
  EXPECT_NE(text.find("index size           = 2.\nmax list size        = 100.\ncurrent list size    = 40.\n"
                      "lookups              = 0.\nadds                 = 40.\nremoves              = 0.\n"
                      "remove failures      = 0.\nadd failures         = 0.\n\nList Dump\n---------\n"
                      "Entry [0] 0x0000\nEntry [1] 0x0001\n"),
            std::string::npos);
  EXPECT_NE(text.find("Entry [39] 0x0027\n"), std::string::npos);
  // The closing bracket keeps "Entry [3] " from matching entry 39. A count of exactly one catches
  // both lost and repeated lines.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(count(text, "Entry [" + std::to_string(i) + "] "), 1u) << i;
  EXPECT_EQ(text.find("List corrupted!!!"), std::string::npos);
  // A list whose count disagrees with its nodes says so.
  ++l->curListSize;
  ring.clear();
  sllHdlDump(l);
  EXPECT_NE(ring.text().find("List corrupted!!!"), std::string::npos);
  // Restores the true count before the removals below rely on it.
  --l->curListSize;
  void* out = nullptr;
  for (Entry& e : entries) sllHdlRemove(l, e.key, &out);
  sllHdlDestroy(l);
}

TEST_F(Lists, DebugFlagsPrintOnTheirOperations) {
  Entry a{{0, 1}, 1};
  void* out = nullptr;
  struct Case {
    uint32_t flags;
    // Dumps expected from each of the five calls below, in the same order.
    size_t add_dumps, full_dumps, lookup_dumps, remove_dumps, miss_dumps;
  };
  // SLL_HDL_DBG_ADD and SLL_HDL_DBG_REMOVE give two dumps for a success and one for a refusal;
  // SLL_HDL_DBG_FAILURE gives one for each refused add or remove.
  for (const Case& c : {Case{SLL_HDL_DBG_ADD, 2, 1, 0, 0, 0}, Case{SLL_HDL_DBG_FAILURE, 0, 1, 0, 0, 1},
                        Case{SLL_HDL_DBG_LOOKUP, 0, 0, 1, 0, 0}, Case{SLL_HDL_DBG_REMOVE, 0, 0, 0, 2, 1}}) {
    SCOPED_TRACE(c.flags);
    // Room for a single entry, so the second add below is refused.
    SllHdlList* l = sllHdlInit(1, 2, c.flags);
    // Each dump prints the header once. Clearing the ring afterwards makes every count cover only
    // the call just made.
    auto dumps = [&] {
      size_t n = count(ring.text(), "List Info.");
      ring.clear();
      return n;
    };
    sllHdlAdd(l, &a);
    EXPECT_EQ(dumps(), c.add_dumps);
    sllHdlAdd(l, &a);
    EXPECT_EQ(dumps(), c.full_dumps);
    sllHdlLookup(l, a.key);
    EXPECT_EQ(dumps(), c.lookup_dumps);
    sllHdlRemove(l, a.key, &out);
    EXPECT_EQ(dumps(), c.remove_dumps);
    sllHdlRemove(l, a.key, &out);
    EXPECT_EQ(dumps(), c.miss_dumps);
    sllHdlDestroy(l);
  }
}

}  // namespace
