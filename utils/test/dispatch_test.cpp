#include "utils/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using namespace ose;

namespace {

std::vector<std::string>* g_calls;

uint8_t refuse(SIGNAL* s, uint32_t user) {
  g_calls->push_back("refuse " + std::to_string(user) + " " + std::to_string(sig_no(s)));
  return 0;
}
uint8_t take(SIGNAL* s, uint32_t user) {
  g_calls->push_back("take " + std::to_string(user) + " " + std::to_string(sig_no(s)));
  free_buf(&s);
  return 1;
}

// Handlers that change the dispatcher that calls them.
uint32_t g_dispatcher, g_victim;
uint8_t deregister_victim(SIGNAL*, uint32_t) {
  g_calls->push_back("deregister");
  dispatch_Deregister(g_dispatcher, g_victim);
  return 0;
}
uint8_t register_late(SIGNAL*, uint32_t) {
  g_calls->push_back("register");
  static const dispatch_map_s late[] = {{0x30, take}};
  uint32_t reg = 0;
  dispatch_Register(g_dispatcher, late, 1, &reg, 9);
  return 0;
}
uint8_t clean_up(SIGNAL*, uint32_t) {
  g_calls->push_back("clean up");
  dispatch_Cleanup(g_dispatcher);
  return 0;
}

struct Dispatch : ::testing::Test {
  Kernel k;
  std::vector<std::string> calls;
  uint32_t d = 0;
  void SetUp() override {
    g_calls = &calls;
    ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
  }
  void TearDown() override { dispatch_Cleanup(d); }
  // Dispatches a fresh signal; frees it when nobody took it.
  uint32_t offer(SIGSELECT no, uint32_t event_id = 0, uint8_t* taken_out = nullptr) {
    SIGNAL* s = alloc(16, no);
    wire::put32(s, 12, event_id);
    uint8_t taken = 0;
    uint32_t st = dispatch_DispatchSignal(d, s, &taken);
    if (!taken) free_buf(&s);
    if (taken_out) *taken_out = taken;
    return st;
  }
};

TEST_F(Dispatch, HandlersRunInOrderUntilOneTakes) {
  const dispatch_map_s first[] = {{0x1234, refuse}};
  const dispatch_map_s second[] = {{0x1234, take}, {0x99, refuse}};
  uint32_t r1 = 0, r2 = 0;
  ASSERT_EQ(dispatch_Register(d, first, 1, &r1, 1), DISPATCH_OK);
  ASSERT_EQ(dispatch_Register(d, second, 2, &r2, 2), DISPATCH_OK);
  EXPECT_NE(r1, r2);
  uint8_t taken = 0;
  EXPECT_EQ(offer(0x1234, 0, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"refuse 1 4660", "take 2 4660"}));
  calls.clear();
  EXPECT_EQ(offer(0x99, 0, &taken), DISPATCH_OK);  // a handler exists but refuses
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(offer(0x4321, 0, &taken), DISPATCH_NO_HANDLER);
  // Deregistering one registration leaves the other's handlers.
  EXPECT_EQ(dispatch_Deregister(d, r2), DISPATCH_OK);
  calls.clear();
  EXPECT_EQ(offer(0x1234, 0, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(calls, std::vector<std::string>{"refuse 1 4660"});
  // The emptied number still shows in the generated selection.
  SIGSELECT* sel = nullptr;
  ASSERT_EQ(dispatch_GenerateSigSelectList(d, &sel), DISPATCH_OK);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(std::vector<SIGSELECT>(sel, sel + 3), (std::vector<SIGSELECT>{2, 0x99, 0x1234}));
  sys::free(sel);
}

TEST_F(Dispatch, EventSignalsGoByEventIdFirst) {
  const dispatch_map_s by_id[] = {{0x20005, refuse}};
  const dispatch_map_s by_number[] = {{0x505, take}};
  uint32_t r = 0;
  dispatch_Register(d, by_id, 1, &r, 7);
  dispatch_Register(d, by_number, 1, &r, 8);
  uint8_t taken = 0;
  // The id's handlers decide even when none of them takes the signal.
  EXPECT_EQ(offer(0x505, 0x20005, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(calls, std::vector<std::string>{"refuse 7 1285"});
  calls.clear();
  EXPECT_EQ(offer(0x505, 0x30001, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(calls, std::vector<std::string>{"take 8 1285"});
  // One too short to hold an id goes by its number: what lies past its end
  // (here a stale id within the buffer) is never read.
  calls.clear();
  SIGNAL* s = alloc(16, 0x505);
  wire::put32(s, 12, 0x20005);
  ASSERT_TRUE(set_sigsize(&s, 12));
  EXPECT_EQ(dispatch_DispatchSignal(d, s, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(calls, std::vector<std::string>{"take 8 1285"});
}

TEST_F(Dispatch, HandlesAreChecked) {
  uint32_t reg = 0;
  const dispatch_map_s rows[] = {{1, take}};
  EXPECT_EQ(dispatch_Init(nullptr), DISPATCH_BAD_ARGUMENT);
  EXPECT_EQ(dispatch_InitReceive(0, 10, 0), DISPATCH_BAD_ARGUMENT);
  EXPECT_EQ(dispatch_Register(0, rows, 1, &reg, 0), DISPATCH_BAD_HANDLE);
  EXPECT_EQ(dispatch_Register(d, rows, 1, nullptr, 0), DISPATCH_BAD_ARGUMENT);
  uint32_t gone = 0;
  ASSERT_EQ(dispatch_Init(&gone), DISPATCH_OK);
  ASSERT_EQ(dispatch_Cleanup(gone), DISPATCH_OK);
  SIGNAL* s = alloc(16, 1);
  uint8_t taken = 0;
  SIGSELECT* sel = nullptr;
  SIGNAL* out = s;
  const SIGSELECT any[] = {0};
  EXPECT_EQ(dispatch_Register(gone, rows, 1, &reg, 0), DISPATCH_BAD_HANDLE);
  EXPECT_EQ(dispatch_Deregister(gone, 1), DISPATCH_BAD_HANDLE);
  EXPECT_EQ(dispatch_DispatchSignal(gone, s, &taken), DISPATCH_BAD_HANDLE);
  EXPECT_EQ(dispatch_GenerateSigSelectList(gone, &sel), DISPATCH_BAD_HANDLE);
  EXPECT_EQ(dispatch_InitReceive(gone, 1, 1), DISPATCH_BAD_HANDLE);
  EXPECT_EQ(dispatch_receive(gone, &out, nullptr, any), DISPATCH_BAD_HANDLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(dispatch_Cleanup(gone), DISPATCH_BAD_HANDLE);
  // The next dispatcher does not make the old handle good again.
  uint32_t next = 0;
  ASSERT_EQ(dispatch_Init(&next), DISPATCH_OK);
  EXPECT_NE(next, gone);
  EXPECT_EQ(dispatch_Register(gone, rows, 1, &reg, 0), DISPATCH_BAD_HANDLE);
  EXPECT_EQ(dispatch_Register(next, rows, 1, &reg, 0), DISPATCH_OK);
  EXPECT_EQ(dispatch_Cleanup(next), DISPATCH_OK);
  EXPECT_EQ(dispatch_receive_w_tmo(d, &out, 0xFFFFFFFF, nullptr, any), DISPATCH_BAD_ARGUMENT);
  free_buf(&s);
}

TEST_F(Dispatch, HandlersGoneDuringADispatchAreNotCalled) {
  // A handler deregisters a later one: it is not called, not even this time.
  const dispatch_map_s first[] = {{0x10, deregister_victim}};
  const dispatch_map_s victim[] = {{0x10, take}, {0x11, take}};
  uint32_t r = 0;
  g_dispatcher = d;
  ASSERT_EQ(dispatch_Register(d, first, 1, &r, 1), DISPATCH_OK);
  ASSERT_EQ(dispatch_Register(d, victim, 2, &g_victim, 2), DISPATCH_OK);
  uint8_t taken = 1;
  EXPECT_EQ(offer(0x10, 0, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(offer(0x11, 0, &taken), DISPATCH_NO_HANDLER);
  EXPECT_EQ(calls, std::vector<std::string>{"deregister"});

  // A handler cleans the dispatcher up: the rest are skipped, the handle is refused.
  uint32_t other = 0;
  ASSERT_EQ(dispatch_Init(&other), DISPATCH_OK);
  const dispatch_map_s rows[] = {{0x20, clean_up}, {0x20, take}};
  ASSERT_EQ(dispatch_Register(other, rows, 2, &r, 3), DISPATCH_OK);
  g_dispatcher = other;
  calls.clear();
  SIGNAL* s = alloc(16, 0x20);
  EXPECT_EQ(dispatch_DispatchSignal(other, s, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 0);
  free_buf(&s);
  EXPECT_EQ(calls, std::vector<std::string>{"clean up"});
  EXPECT_EQ(dispatch_Register(other, rows, 1, &r, 0), DISPATCH_BAD_HANDLE);
}

// A handler registered while its signal is being dispatched waits for the
// next signal of that number.
TEST_F(Dispatch, HandlersRegisteredDuringADispatchWaitForTheNextSignal) {
  const dispatch_map_s rows[] = {{0x30, register_late}};
  uint32_t r = 0;
  g_dispatcher = d;
  ASSERT_EQ(dispatch_Register(d, rows, 1, &r, 1), DISPATCH_OK);
  uint8_t taken = 1;
  EXPECT_EQ(offer(0x30, 0, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(calls, std::vector<std::string>{"register"});
  calls.clear();
  EXPECT_EQ(offer(0x30, 0, &taken), DISPATCH_OK);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"register", "take 9 48"}));
}

TEST_F(Dispatch, PriorityRunLimitGivesTheGeneralSelectionItsTurn) {
  PROCESS me = current_process();
  for (SIGSELECT no : {1u, 1u, 1u, 1u, 1u, 2u}) {
    SIGNAL* s = alloc(8, no);
    send(&s, me);
  }
  ASSERT_EQ(dispatch_InitReceive(d, 1000, 2), DISPATCH_OK);
  const SIGSELECT prio[] = {1, 1};
  const SIGSELECT any[] = {static_cast<SIGSELECT>(-1), 1};  // everything but 1
  std::vector<SIGSELECT> got;
  for (int i = 0; i < 5; ++i) {
    SIGNAL* s = nullptr;
    ASSERT_EQ(dispatch_receive_w_tmo(d, &s, 0, prio, any), DISPATCH_OK);
    got.push_back(s ? sig_no(s) : 0);
    if (s) free_buf(&s);
  }
  // Three priority signals by polling, then the general one, then priority again.
  EXPECT_EQ(got, (std::vector<SIGSELECT>{1, 1, 1, 2, 1}));
}

TEST_F(Dispatch, BusyReceiverYieldsToItsPeersEveryTwelfthReceive) {
  std::vector<std::string> order;
  PROCESS busy = 0;
  OSPRIORITY mine = set_pri(0);
  busy = k.spawn("busy", [&] {
    uint32_t h = 0;
    dispatch_Init(&h);
    const SIGSELECT any[] = {0};
    for (int i = 1; i <= 13; ++i) {
      SIGNAL* s = nullptr;
      dispatch_receive(h, &s, nullptr, any);
      order.push_back("busy" + std::to_string(i));
      free_buf(&s);
    }
    dispatch_Cleanup(h);
  }, 10);
  k.spawn("peer", [&] { order.push_back("peer"); }, 10);
  for (int i = 0; i < 13; ++i) {
    SIGNAL* s = alloc(8, 5);
    send(&s, busy);
  }
  set_pri(mine);
  k.run();
  ASSERT_EQ(order.size(), 14u);
  // The peer runs when the busy process re-sets its priority on receive 12.
  EXPECT_EQ(order[11], "peer");
  EXPECT_EQ(order[10], "busy11");
}

}  // namespace
