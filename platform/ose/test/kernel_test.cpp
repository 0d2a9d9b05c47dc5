/*
 * Drives a kernel from the test body, which is itself a process: it can send, receive and be named
 * by current_process(). A typical test spawns processes, lets them go on with run() or run_for(),
 * and then judges them by what they left in the log, the signal queues, the error reports and the
 * count of live buffers. Smaller priority numbers are the more urgent, so a spawned process may
 * run before the driver's own call returns. Tests on the fixture use the virtual clock, where long
 * delays cost no real time; the descriptor test builds its own kernel on the real clock.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/ose.h"
#include "ose/wire.h"
#include "fixture.h"

using namespace ose;
using namespace ose::test;

namespace {

using Signals = Fixture;

// As on the board, a new buffer is not cleared: past its number it holds a
// pattern, never zeros and never what its last user left, in small classes
// and large ones alike.
TEST_F(Signals, AllocLeavesAPatternNotZerosAndCarriesTheNumberBigEndian) {
  for (OSBUFSIZE size : {24u, 200u}) {
    SCOPED_TRACE(size);
    SIGNAL* s = alloc(size, 0x1234);
    // Zeroing everything past the number means that a 0xA5 seen after the next alloc must have
    // been written since, not left over from the first one.
    memset(bytes(s) + 4, 0, size - 4);
    free_buf(&s);
    EXPECT_EQ(s, nullptr);
    SIGNAL* t = alloc(size, 0x0A0B0C0D);  // reuses the buffer just freed
    EXPECT_EQ(bytes(t)[0], 0x0A);
    EXPECT_EQ(bytes(t)[3], 0x0D);
    for (OSBUFSIZE i = 4; i < size; ++i) ASSERT_EQ(bytes(t)[i], 0xA5) << i;
    free_buf(&t);
  }
  SIGNAL* t = alloc(24, 0x0A0B0C0D);
  // The size reported is the one asked for, 24, not that of the class it came from.
  EXPECT_EQ(sigsize(&t), 24u);
  // The size may change within the buffer's class (32 bytes here) only.
  EXPECT_TRUE(set_sigsize(&t, 32));
  // A refused resize leaves the size as it was: the next check still finds 32.
  EXPECT_FALSE(set_sigsize(&t, 33));
  EXPECT_EQ(sigsize(&t), 32u);
  free_buf(&t);
  // free_buf has set t to null by now, so this second free passes a null pointer; it is reported
  // by exception, not ignored.
  EXPECT_THROW(free_buf(&t), KernelError);
}

TEST_F(Signals, SelectionsTakeTheOldestMatch) {
  PROCESS me = current_process();
  for (SIGSELECT no : {5u, 7u, 9u, 7u, 11u}) {
    SIGNAL* s = alloc(8, no);
    // The log serves only as a counter here: each signal carries its place in the sending order,
    // so the two 7s hold 1 and 3 and can be told apart.
    wire::put32(s, 4, static_cast<uint32_t>(log.size()));
    log.push_back("");
    send(&s, me);
  }
  // A selection starts with how many numbers follow; a signal matches when its number is among
  // them.
  const SIGSELECT seven[] = {1, 7};
  SIGNAL* s = receive(seven);
  EXPECT_EQ(sig_no(s), 7u);
  EXPECT_EQ(wire::get32(s, 4), 1u);  // the first 7, not the second
  free_buf(&s);
  // A negative count turns the selection round: -2 takes anything but the two numbers listed. With
  // 5, 7, 9, 11 queued, the first two are passed over and 9 comes out.
  const SIGSELECT not5or7[] = {static_cast<SIGSELECT>(-2), 5, 7};
  s = receive(not5or7);
  EXPECT_EQ(sig_no(s), 9u);
  free_buf(&s);
  s = receive(not5or7);
  EXPECT_EQ(sig_no(s), 11u);
  free_buf(&s);
  EXPECT_EQ(receive_w_tmo(0, not5or7), nullptr);  // only 5 and 7 remain
  // Signals that a selection passed over stay queued in their old order. The 7 left here is the
  // second one, as the first went to the first receive.
  EXPECT_EQ(k.queue(me), (std::vector<SIGSELECT>{5, 7}));
  // A count of zero matches every number, so in the two calls below only the sender decides:
  // nothing came from 0x7777, while the driver sent all of them to itself.
  const SIGSELECT fromOther[] = {0};
  EXPECT_EQ(receive_from(0, fromOther, 0x7777), nullptr);
  s = receive_from(0, fromOther, me);
  EXPECT_EQ(sig_no(s), 5u);
  free_buf(&s);
}

TEST_F(Signals, RedirectionKeepsTheOriginalAddressee) {
  PROCESS target = 0, seen_addressee = 0, seen_sender = 0;
  // The target notes both addresses before it frees the signal, since they are read from the
  // buffer.
  target = k.spawn("target", [&] {
    const SIGSELECT sel[] = {1, 0x1802};
    SIGNAL* s = receive(sel);
    seen_addressee = addressee(&s);
    seen_sender = sender(&s);
    free_buf(&s);
  });
  // The first entry gives the length of the table, itself included; the second sends number 0x1802
  // on to the target.
  const OS_REDIR_ENTRY redir[] = {{2, 0}, {0x1802, target}};
  // The app takes one signal of any number and ends, so whether it is still alive tells whether
  // anything reached it.
  PROCESS app = k.spawn("app", [] { receive(kAny); }, 16, 0, true, 4096, redir);
  SIGNAL* s = alloc(16, 0x1802);
  send(&s, app);
  k.run();
  EXPECT_EQ(seen_addressee, app);
  EXPECT_EQ(seen_sender, current_process());
  // The redirected signal must go straight to the target and leave nothing behind with the process
  // it was addressed to.
  EXPECT_TRUE(k.queue(app).empty());
  // A new table takes effect at once.
  const OS_REDIR_ENTRY to_me[] = {{2, 0}, {0x1802, current_process()}};
  ASSERT_TRUE(set_redirection(app, to_me));
  s = alloc(16, 0x1802);
  send(&s, app);
  const SIGSELECT wrapped[] = {1, 0x1802};
  SIGNAL* back = receive_w_tmo(0, wrapped);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(addressee(&back), app);
  free_buf(&back);
  EXPECT_FALSE(set_redirection(0x7FFFFF, to_me)) << "no such process";
  // Other numbers still reach the process itself.
  s = alloc(16, 0x1803);
  // The app waits in receive since the run() above. Its death right after this send, with no run()
  // between, shows that it got 0x1803 and ran to its end before the driver went on.
  send(&s, app);
  EXPECT_FALSE(k.alive(app));
}

TEST_F(Signals, SignalsToDeadProcessesVanish) {
  PROCESS p = k.spawn("short", [] {});
  k.run();
  EXPECT_FALSE(k.alive(p));
  // Counted before the alloc, so an equal count after the send means that the send itself gave the
  // buffer back.
  size_t before = k.live_buffers();
  SIGNAL* s = alloc(8, 1);
  send(&s, p);
  EXPECT_EQ(k.live_buffers(), before);
}

// A process that waits for any signal takes the first one sent to it straight
// from the sender; the ones after it queue behind it, and a kill before it
// runs frees what it was handed.
TEST_F(Signals, AWaitingProcessTakesItsSignalsInOrderOrLosesThemWithItsEnd) {
  for (bool kill_first : {false, true}) {
    SCOPED_TRACE(kill_first);
    log.clear();
    PROCESS waiter = sink("w", 20);
    k.run();  // it waits in receive now
    // The waiter is parked and holds nothing at this point. Both ways, three signals freed by the
    // waiter or three freed by its kill, the count has to come back to this value.
    size_t before = k.live_buffers();
    PROCESS from = k.spawn("from", [&] {
      for (SIGSELECT no : {1u, 2u, 3u}) {
        SIGNAL* s = alloc(8, no);
        send(&s, waiter);  // the waiter is of lower priority: it runs only once this process ends
      }
      // The waiter has been handed the first signal but has not run yet, so the log must stay
      // empty and all three buffers must be released by the kill.
      if (kill_first) kill_proc(waiter);
    }, 10);
    k.run();
    EXPECT_FALSE(k.alive(from));
    const std::vector<std::string> taken = {"w:1", "w:2", "w:3"};
    EXPECT_EQ(log, kill_first ? std::vector<std::string>() : taken);
    EXPECT_EQ(k.live_buffers(), before);
    kill_proc(waiter);
  }
}

TEST_F(Signals, PoolsHaveSizeClassesAndALimit) {
  PROCESS blk = create_block("small");
  // Like a selection, the list starts with its count: two classes, of 40 and 72 bytes.
  const uint32_t sizes[] = {2, 40, 72};
  PROCESS pool = create_pool(blk, 0, 400, sizes, nullptr);
  ASSERT_NE(pool, 0u);
  SigInfo info{};
  PROCESS self = 0;
  PROCESS p = k.spawn("alloc", [&] {
    // 41 bytes do not fit the 40-byte class, so the buffer comes from the 72-byte one, while its
    // own size stays 41.
    SIGNAL* a = alloc(41, 1);
    get_sig_info(a, &info);
    self = current_process();
    // With its header each of these buffers takes 120 of the pool's 400 bytes. The one above and
    // two from this loop make 360; the next would make 480 and is refused.
    for (;;) alloc(72, 2);  // exhausts the pool: the process dies
  }, 16, blk);
  k.run();
  EXPECT_FALSE(k.alive(p));
  EXPECT_EQ(info.size, 41u);
  EXPECT_EQ(info.size_in_pool, 72u);
  EXPECT_EQ(info.pool, pool);
  EXPECT_EQ(info.owner, self);
  EXPECT_EQ(self, p);
  ASSERT_FALSE(k.error_reports().empty());
  EXPECT_NE(k.error_reports().back().find("unhandled error 0x80000020"), std::string::npos);
  // The pool goes once its block is killed and its buffers are free.
  EXPECT_TRUE(pool_valid(pool));
  kill_proc(blk);
  EXPECT_FALSE(pool_valid(pool));
}

// A request past the largest class, whether the class table or the search
// finds it, and one that a free buffer of its class could serve but the pool's
// room cannot, are refused with their own errors.
TEST_F(Signals, AllocPastTheLargestClassOrThePoolsRoomIsRefused) {
  // One sequence of allocs in a fresh pool, of which all but the last must succeed. The error
  // named is the one that ends the process at the last.
  struct Case {
    const char* what;
    std::vector<OSBUFSIZE> allocs;  // the last one is refused
    bool free_first;                // the first buffer is freed before the last alloc
    const char* error;
  };
  // In the third case three 72-byte buffers take 360 bytes, and 88 more for a 40-byte one would
  // make 448. In the fourth, freeing one first brings the use down to 240, the 40-byte buffer
  // raises it to 328, and another 72 would again make 448: a freed buffer of the right class does
  // not help when the room is used up.
  const Case cases[] = {
      {"small, past the classes", {73}, false, "0x80000021"},
      {"large, past the classes", {300}, false, "0x80000021"},
      {"fresh buffer, no room", {72, 72, 72, 40}, false, "0x80000020"},
      {"free buffer of the class, no room", {72, 72, 72, 40, 72}, true, "0x80000020"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PROCESS blk = create_block("small");
    const uint32_t sizes[] = {3, 40, 42, 72};
    ASSERT_NE(create_pool(blk, 0, 400, sizes, nullptr), 0u);
    size_t done = 0;
    PROCESS p = k.spawn("alloc", [&] {
      std::vector<SIGNAL*> held;
      // Written as i + 1 < size so that the last entry is left for the alloc after the loop; a
      // list of one entry skips the loop.
      for (size_t i = 0; i + 1 < c.allocs.size(); ++i) {
        held.push_back(alloc(c.allocs[i], 1));
        ++done;
        // 72-byte buffers cost 120 bytes of the 400 with their headers, 40-byte ones 88.
        if (c.free_first && i == 2) free_buf(&held[0]);
      }
      alloc(c.allocs.back(), 2);
      // Reached only if the last alloc returns, so a final count of one less than the list means
      // that the earlier ones worked and this one did not.
      ++done;
    }, 16, blk);
    k.run();
    EXPECT_FALSE(k.alive(p));
    EXPECT_EQ(done, c.allocs.size() - 1);
    ASSERT_FALSE(k.error_reports().empty());
    EXPECT_NE(k.error_reports().back().find(std::string("unhandled error ") + c.error), std::string::npos)
        << k.error_reports().back();
    kill_proc(blk);
  }
  // Every size gets the smallest class that holds it, classes that are not
  // multiples of 4 among them.
  PROCESS blk = create_block("odd");
  const uint32_t sizes[] = {3, 40, 42, 72};
  ASSERT_NE(create_pool(blk, 0, 4000, sizes, nullptr), 0u);
  std::vector<std::pair<OSBUFSIZE, uint32_t>> got;
  k.spawn("alloc", [&] {
    // The sizes lie on and next to each class limit: 40 still fits the first class, 41 and 42 go
    // to the 42-byte class and 43 needs the 72-byte one. A size of 0 gets the smallest class.
    for (OSBUFSIZE size : {0u, 3u, 4u, 40u, 41u, 42u, 43u, 72u}) {
      SIGNAL* s = alloc(size, 1);
      SigInfo info{};
      get_sig_info(s, &info);
      got.emplace_back(size, info.size_in_pool);
      free_buf(&s);
    }
  }, 16, blk);
  k.run();
  const std::vector<std::pair<OSBUFSIZE, uint32_t>> want = {{0, 40},  {3, 40},  {4, 40},  {40, 40},
                                                            {41, 42}, {42, 42}, {43, 72}, {72, 72}};
  EXPECT_EQ(got, want);
  kill_proc(blk);
}

using Processes = Fixture;

TEST_F(Processes, HuntFindsProcessesBeforeAndAfterTheyExist) {
  PROCESS found = 0;
  // Without a signal to send back, a hunt only answers for the present and leaves nothing pending.
  EXPECT_FALSE(hunt("later", 0, &found, nullptr));
  SIGNAL* h = alloc(16, 0x700);
  // With a signal, a hunt that finds nothing stays pending: the kernel takes the buffer, sets h to
  // null and returns the signal once a process of that name exists.
  EXPECT_FALSE(hunt("later", 0, nullptr, &h));
  EXPECT_EQ(h, nullptr);
  PROCESS now = sink("now");
  SIGNAL* h2 = alloc(16, 0x701);
  // The process exists, so this hunt gives its id and also sends its signal at once, with the
  // process found as sender.
  EXPECT_TRUE(hunt("now", 0, &found, &h2));
  EXPECT_EQ(found, now);
  const SIGSELECT sel[] = {2, 0x700, 0x701};
  SIGNAL* r = receive_w_tmo(0, sel);
  ASSERT_NE(r, nullptr);
  // The first hunt was made earlier, but its 0x700 cannot come before "later" exists.
  EXPECT_EQ(sig_no(r), 0x701u);
  EXPECT_EQ(sender(&r), now);
  free_buf(&r);
  EXPECT_EQ(receive_w_tmo(0, sel), nullptr);
  // Creating the process answers the pending hunt; no run() is needed in between.
  PROCESS later = sink("later");
  r = receive_w_tmo(0, sel);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sig_no(r), 0x700u);
  EXPECT_EQ(sender(&r), later);
  free_buf(&r);
}

TEST_F(Processes, AttachFiresOnKillAndAtOnceForTheDead) {
  PROCESS victim = sink("victim");
  SIGNAL* a = alloc(20, 0x1FC);
  // The word at offset 16 must come back unchanged, which shows that the attach returns the
  // caller's own buffer and not a new one.
  wire::put32(a, 16, 0xCAFE);
  attach(&a, victim);
  // An attach without a signal would be answered with the kernel's own OS_ATTACH_SIG. Detached
  // before the kill, it must not be answered at all.
  OSATTREF cancelled = attach(nullptr, victim);
  detach(&cancelled);
  k.run();
  kill_proc(victim);
  // A killed process still has a type of its own, unlike an id that never was a process, which
  // gives OS_ILLEGAL.
  EXPECT_EQ(get_ptype(victim), OS_ZOOMBIE);
  SIGNAL* r = receive_w_tmo(0, kAny);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sig_no(r), 0x1FCu);
  EXPECT_EQ(wire::get32(r, 16), 0xCAFEu);
  EXPECT_EQ(sender(&r), victim);
  free_buf(&r);
  EXPECT_EQ(receive_w_tmo(0, kAny), nullptr);  // the detached one never comes
  // The victim is already dead, so the default signal is queued at once.
  attach(nullptr, victim);
  r = receive_w_tmo(0, kAny);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sig_no(r), OS_ATTACH_SIG);
  free_buf(&r);
}

TEST_F(Processes, KillUnwindsABlockedReceive) {
  // Logs from its destructor, which runs only if the stack of the killed process is properly
  // unwound.
  struct Guard {
    std::vector<std::string>* log;
    ~Guard() { log->push_back("unwound"); }
  };
  PROCESS p = k.spawn("blocked", [this] {
    Guard g{&log};
    SIGNAL* mine = alloc(64, 9);  // owned buffers go with the process
    (void)mine;
    receive(kAny);
    log.push_back("returned");
  });
  k.run();
  // Masked, so that other bits in the status do not matter.
  EXPECT_EQ(k.status(p) & OS_RECEIVE, OS_RECEIVE);
  // Counted while the process still holds its 64-byte buffer; the kill has to bring the count down
  // by exactly that one.
  size_t buffers = k.live_buffers();
  kill_proc(p);
  EXPECT_EQ(log, std::vector<std::string>{"unwound"});
  EXPECT_FALSE(k.alive(p));
  EXPECT_EQ(k.live_buffers(), buffers - 1);
  // Killing oneself unwinds at once too.
  PROCESS self = k.spawn("self", [this] {
    Guard g{&log};
    kill_proc(current_process());
    log.push_back("after");
  });
  k.run();
  EXPECT_FALSE(k.alive(self));
  EXPECT_EQ(log.back(), "unwound");
}

// Each process has its own C++ exception state: one that waits inside a catch
// block has its exception again when it runs on, and the process that runs
// meanwhile has none.
TEST_F(Processes, EachKeepsItsOwnExceptionState) {
  PROCESS catcher = k.spawn("catcher", [this] {
    try {
      throw std::runtime_error("held");
    } catch (...) {
      // Waiting here switches to the other process in the middle of the catch block, with the
      // exception still being handled.
      SIGNAL* s = receive(kAny);
      free_buf(&s);
      try {
        // Asks for the current exception anew instead of using a saved one, so it works only if
        // the state was put back when this process went on.
        std::rethrow_exception(std::current_exception());
      } catch (const std::runtime_error& e) {
        log.push_back(std::string("catcher ") + e.what());
      }
    }
  });
  k.spawn("other", [this, catcher] {
    // Evaluated while the catcher sits in its catch block: state shared between processes would
    // show up as a current exception here.
    bool none = !std::current_exception() && std::uncaught_exceptions() == 0;
    log.push_back(none ? "other none" : "other sees one");
    SIGNAL* s = alloc(8, 1);
    send(&s, catcher);
  });
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"other none", "catcher held"}));
  EXPECT_FALSE(std::current_exception());
}

TEST_F(Processes, HigherPriorityPreemptsOnSend) {
  PROCESS high = sink("high", 5);
  k.spawn("low", [this, high] {
    SIGNAL* s = alloc(8, 1);
    log.push_back("low:before");
    send(&s, high);  // the receiver runs before send returns
    log.push_back("low:after");
    receive(kAny);
  }, 20);
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"low:before", "high:1", "low:after"}));
}

TEST_F(Processes, EqualPrioritiesTakeTurnsOnPriorityReset) {
  // Priority 0 puts the driver ahead of both processes, so neither starts while the other is still
  // being spawned.
  OSPRIORITY mine = set_pri(0);  // both must be ready before either runs
  for (const char* name : {"a", "b"}) {
    k.spawn(name, [this, name] {
      for (int i = 0; i < 3; ++i) {
        log.push_back(std::string(name) + std::to_string(i));
        // Setting the priority it already has sends a process behind the others of that priority,
        // which makes the two alternate at each step.
        set_pri(get_pri(current_process()));
      }
    }, 10);
  }
  set_pri(mine);
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2", "b2"}));
}

TEST_F(Processes, StopAndStartAndStatus) {
  PROCESS p = k.spawn("stoppable", [this] {
    for (;;) {
      log.push_back("tick");
      delay(10);
    }
  }, 16, 0, false);
  // The last argument of the spawn, false, leaves the process stopped, so time may pass without a
  // tick until start().
  EXPECT_NE(k.status(p) & OS_STOPPED, 0u);
  k.run_for(100);
  EXPECT_TRUE(log.empty());
  start(p);
  k.run_for(35);
  EXPECT_EQ(log.size(), 4u);  // at 0, 10, 20, 30
  // The process is in the delay that ends at 40. The stop has to hold even though that delay runs
  // out during the next 100 ms.
  stop(p);
  k.run_for(100);
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(get_ptype(p), OS_PRI_PROC);
  EXPECT_EQ(get_ptype(0x7FFFFFF0), OS_ILLEGAL);
  PCB* pcb = get_pcb(p);
  ASSERT_NE(pcb, nullptr);
  EXPECT_STREQ(pcb->name, "stoppable");
  EXPECT_NE(std::string(pcb->registers).find("MSR="), std::string::npos);
  // get_pcb hands out a signal buffer that belongs to the caller, so it is freed as a signal.
  SIGNAL* s = reinterpret_cast<SIGNAL*>(pcb);
  free_buf(&s);
}

TEST_F(Processes, ErrorHandlersDecideAndAssertionsKill) {
  // The handler captures nothing and so can reach only static storage. That outlives the test,
  // hence the clear before use.
  static std::vector<OSERRCODE> seen;
  seen.clear();
  PROCESS blk = create_block("handled");
  create_error_handler(blk, [](OSBOOLEAN, OSERRCODE code, OSERRCODE) -> OSADDRESS {
    seen.push_back(code);
    // A nonzero answer means handled and lets error() return; 0x43 gets zero, so the process dies
    // inside error2().
    return code == 0x42;
  }, 4096);
  PROCESS p = k.spawn("err", [this] {
    error(0x42);
    log.push_back("survived 0x42");
    error2(0x43, 1);
    log.push_back("survived 0x43");
  }, 16, blk);
  k.run();
  EXPECT_EQ(seen, (std::vector<OSERRCODE>{0x42, 0x43}));
  EXPECT_EQ(log, std::vector<std::string>{"survived 0x42"});
  EXPECT_FALSE(k.alive(p));
  PROCESS q = k.spawn("assert", [] { OSE_ASSERT(1 + 1 == 3); });
  k.run();
  EXPECT_FALSE(k.alive(q));
  EXPECT_NE(k.error_reports().back().find("assertion failed: 1 + 1 == 3"), std::string::npos);
}

TEST_F(Processes, EnvironmentOfProcessesAndBlocks) {
  PROCESS me = current_process();
  EXPECT_EQ(get_env(me, "X"), nullptr);
  set_env(me, "X", "hello");
  char* v = get_env(me, "X");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "hello");
  // The value from get_env is a buffer that the caller owns and must free, here and for each later
  // lookup.
  SIGNAL* s = reinterpret_cast<SIGNAL*>(v);
  free_buf(&s);
  int object = 0;
  set_envp(me, "P", static_cast<OSADDRESS>(reinterpret_cast<uintptr_t>(&object)));
  // A pointer stored in the environment must come back whole, so OSADDRESS has to be wide enough
  // for a host pointer.
  EXPECT_EQ(reinterpret_cast<int*>(get_envp(me, "P")), &object);
  char* sys = get_env(OS_MAIN_BID, "SystemName");
  ASSERT_NE(sys, nullptr);
  EXPECT_STREQ(sys, "rack_1");
  s = reinterpret_cast<SIGNAL*>(sys);
  free_buf(&s);
  PROCESS found = 0;
  EXPECT_TRUE(hunt("main", 0, &found, nullptr));
  EXPECT_EQ(found, OS_MAIN_PID);
  EXPECT_EQ(get_bid(found), OS_MAIN_BID);
}

TEST_F(Processes, EnvironmentVersionChangesWithTheProcessOrItsBlock) {
  PROCESS me = current_process();
  // A long delay keeps this process alive as a bystander whose version must not move when the
  // driver's own environment changes.
  PROCESS other = k.spawn("other", [] { delay(1000000); }, 10);
  uint32_t mine = env_version(me);
  uint32_t theirs = env_version(other);
  set_env(me, "X", "1");
  EXPECT_NE(env_version(me), mine);
  EXPECT_EQ(env_version(other), theirs);
  // Read again after each change, so that every check stands for the one change just before it.
  mine = env_version(me);
  // The change is made on the block, not the process, and must still show in the version of a
  // process within it.
  set_envp(get_bid(me), "Y", 2);
  EXPECT_NE(env_version(me), mine);
  mine = env_version(me);
  // A null value removes the variable, which counts as a change as well.
  set_env(me, "X", nullptr);
  EXPECT_NE(env_version(me), mine);
}

TEST_F(Processes, SemaphoresCount) {
  SEMAPHORE* sem = create_sem(1);
  for (const char* name : {"s1", "s2"}) {
    k.spawn(name, [this, sem, name] {
      wait_sem(sem);
      log.push_back(name);
    });
  }
  k.run();
  EXPECT_EQ(log, std::vector<std::string>{"s1"});
  // One unit was there and two asked for it: s1 brought the count to 0 and s2, still waiting, to
  // -1.
  EXPECT_EQ(get_sem(sem), -1);
  signal_sem(sem);
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"s1", "s2"}));
  kill_sem(sem);
}

using Time = Fixture;

TEST_F(Time, VirtualTimeOutsFireAtOnceInOrder) {
  auto wall = std::chrono::steady_clock::now();
  uint64_t start_us = k.now_us();
  k.spawn("sleeper", [this] {
    delay(60000);
    log.push_back("delay 60s at " + std::to_string(get_milliseconds()));
  });
  k.spawn("waiter", [this] {
    SIGNAL* s = receive_w_tmo(30000, kAny);
    log.push_back(std::string(s ? "signal" : "timeout 30s") + " at " + std::to_string(get_milliseconds()));
  });
  SIGNAL* t1 = alloc(8, 0x501);
  SIGNAL* t2 = alloc(8, 0x502);
  SIGNAL* t3 = alloc(8, 0x503);
  request_tmo(45000, &t1);
  // The reference is kept so that this time-out can be cancelled; cancelling gives its signal back
  // to the caller, who frees it.
  OSADDRESS cancel = request_tmo(20000, &t2);
  request_tmo(45000, &t3);  // same instant as t1: after it
  SIGNAL* back = cancel_tmo(&cancel);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sig_no(back), 0x502u);
  free_buf(&back);
  k.run_for(61000);
  EXPECT_EQ(log, (std::vector<std::string>{"timeout 30s at 30000", "delay 60s at 60000"}));
  // Both fell due at 45 s and come in the order of the requests. The cancelled 0x502 is missing
  // although its time has passed.
  EXPECT_EQ(k.queue(current_process()), (std::vector<SIGSELECT>{0x501, 0x503}));
  EXPECT_EQ(k.now_us() - start_us, 61000000u);
  EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(5));
  OSTICK micros = 0;
  EXPECT_EQ(get_systime(&micros), 61000u);
  EXPECT_EQ(system_tick(), 1000u);
  // An RTC alarm at a calendar second.
  SIGNAL* alarm = alloc(8, 0xA1A);
  // The clock stands 61 s past the start, so an alarm 60 s on has to come at 121 s exactly.
  rtc_alarm(calendar_seconds() + 60, &alarm);
  const SIGSELECT sel[] = {1, 0xA1A};
  // The driver's receive itself moves the virtual clock on to the alarm. Its selection passes over
  // 0x501 and 0x503, which are still queued.
  SIGNAL* r = receive(sel);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(k.now_us() - start_us, 121000000u);
  free_buf(&r);
}

TEST_F(Time, DriverIsWokenWhenNothingCanHappen) {
  // No process was spawned and no time-out requested here, so an endless wait gives null instead
  // of hanging the test.
  EXPECT_EQ(receive(kAny), nullptr);
}

TEST(RealTime, WakesOnAHostDescriptor) {
  Kernel k{KernelConfig{.clock = Clock::Real}};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  PROCESS reader = k.spawn("reader", [&] {
    SIGNAL* w = alloc(8, 0x3A0);
    // The watch takes over the signal and sends it back once the descriptor can be read.
    fd_watch(fds[0], POLLIN, &w);
    SIGNAL* s = receive(kAny);
    char buf[8] = {};
    // Reads one byte less than the buffer holds, so that the zeroed last byte ends the string.
    if (sig_no(s) == 0x3A0 && read(fds[0], buf, sizeof buf - 1) > 0) got = buf;
    free_buf(&s);
  });
  // Nothing has been written yet, so the reader must still be waiting after this time.
  k.run_for(20);
  EXPECT_TRUE(k.alive(reader));
  ASSERT_EQ(write(fds[1], "ping", 4), 4);
  // Returns as soon as the condition holds; the limit only makes a lost wake-up fail instead of
  // hanging.
  EXPECT_TRUE(k.run_until([&] { return !got.empty(); }, 2000));
  EXPECT_EQ(got, "ping");
  close(fds[0]);
  close(fds[1]);
}

// A load module's configuration block with the given text lines.
std::vector<std::string>* g_module_log;

// Main process of the test module. It records what it sees of its name, environment and data,
// starts a helper and a process in a second block, and then waits for 0x1811, on which it kills
// itself and takes the module along. As a plain function it has no captures and reaches the log
// through g_module_log, which must be set before the module runs.
int module_main(int, char** argv) {
  g_module_log->push_back(std::string(argv[0]) + " in " + get_module_name());
  char* id = get_env(get_bid(current_process()), "OSE_LM_IDENTITY");
  g_module_log->push_back(std::string("identity ") + id);
  SIGNAL* s = reinterpret_cast<SIGNAL*>(id);
  free_buf(&s);
  // Another block of the module shows the configuration text, not what was
  // set on the main block since.
  PROCESS other = create_block("other");
  set_env(get_bid(current_process()), "LATER", "x");
  char* seen = get_env(other, "OSE_LM_IDENTITY");
  g_module_log->push_back(std::string("other block: ") + (seen ? seen : "-") +
                          (get_env(other, "LATER") ? " LATER" : ""));
  s = reinterpret_cast<SIGNAL*>(seen);
  if (s) free_buf(&s);
  // The pointer given here is what get_module_data() returns in the module's processes; the
  // function with it runs when the module ends.
  set_module_data(argv[0], [](void*) { g_module_log->push_back("module data released"); });
  // A process in another block of the module goes with the module too.
  start(create_process(OS_PRI_PROC, "elsewhere", [] { receive(kAny); }, 4096, 20, 0, other, nullptr, 0, 0));
  // A helper process of the module sees the module's data.
  create_process(OS_PRI_PROC, "helper", [] {
    g_module_log->push_back(std::string("helper sees ") + static_cast<const char*>(get_module_data()));
    receive(kAny);
  }, 4096, 20, 0, 0, nullptr, 0, 0);
  PROCESS helper = 0;
  // The helper can be found by name before it has been started.
  hunt("helper", 0, &helper, nullptr);
  start(helper);
  const SIGSELECT stop_sel[] = {1, 0x1811};
  SIGNAL* r = receive(stop_sel);
  free_buf(&r);
  kill_proc(current_process());
  return 0;
}

TEST_F(Processes, LoadModuleRunsItsKeepAliveAndEndsWithIt) {
  // Set before the load, since module_main writes through it from its first line.
  g_module_log = &log;
  auto blk = config_block(
      "OSE_LM_IDENTITY=Testmod\nOSE_LM_MAIN_NAME=DIZIVI:Testmod\nOSE_LM_MAIN_STACK_SIZE=4096\n"
      "OSE_LM_MAIN_PRIORITY=20\n");
  PROCESS ka = k.load_module(blk.data(), static_cast<uint32_t>(blk.size()), module_main);
  ASSERT_NE(ka, 0u);
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"DIZIVI:Testmod in Testmod", "identity Testmod",
                                           "other block: Testmod", "helper sees DIZIVI:Testmod"}));
  EXPECT_TRUE(k.module_loaded("Testmod"));
  EXPECT_EQ(get_module_data(), nullptr);  // the driver is not in the module
  // Looked up while the module still runs, so that the ids are at hand to check after its end.
  PROCESS helper = 0, elsewhere = 0;
  ASSERT_TRUE(hunt("helper", 0, &helper, nullptr));
  ASSERT_TRUE(hunt("elsewhere", 0, &elsewhere, nullptr));
  SIGNAL* s = alloc(16, 0x1811);
  send(&s, ka);
  k.run();
  EXPECT_FALSE(k.alive(ka));
  EXPECT_FALSE(k.alive(helper));
  EXPECT_FALSE(k.alive(elsewhere));
  EXPECT_EQ(log.back(), "module data released");
  // Also catches any process of the module that the test did not look up by name.
  for (const auto& p : k.processes()) EXPECT_NE(p.module, "Testmod") << p.name;
  EXPECT_FALSE(k.module_loaded("Testmod"));
  // Spoils just the first byte of the marker at the start of an otherwise good block: the load
  // must be refused with 0.
  auto bad = blk;
  bad[0] = 0;
  EXPECT_EQ(k.load_module(bad.data(), static_cast<uint32_t>(bad.size()), module_main), 0u);
}

TEST_F(Processes, ShellCommandsRunInAProcessOfTheirOwn) {
  shell_add_cmd("echo2", "echo2 words", "counts words", [](int argc, char** argv) {
    // The command name counts as an argument: "echo2 a bcd" gives argc 3 and a last word of 3
    // letters, so 3 * 10 + 3 = 33.
    return argc * 10 + static_cast<int>(strlen(argv[argc - 1]));
  });
  EXPECT_EQ(k.shell_exec("echo2 a bcd"), 33);
  EXPECT_EQ(k.shell_exec("nosuch"), -1);
}

TEST(Flash, PathsStayInsideTheVolume) {
  // An array, not a pointer to a literal, because mkdtemp writes the final name over the X's.
  char dir[] = "/tmp/ftl0XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/cfgUtil";
  FILE* f = fopen(file.c_str(), "w");
  fputs("KEY=1\n", f);
  fclose(f);
  Kernel k{KernelConfig{.flash_root = dir}};
  EXPECT_TRUE(efs_volume_exists("/ftl0"));
  EXPECT_FALSE(efs_volume_exists("/ram"));
  int fd = efs_open("/ftl0/cfgUtil", O_RDONLY);
  ASSERT_GE(fd, 0);
  // efs_open gives a plain host descriptor, so close() ends it.
  close(fd);
  // The ".." would climb out of the directory that stands for the volume.
  EXPECT_EQ(efs_open("/ftl0/../etc/passwd", O_RDONLY), -1);
  // Begins with the same letters as the volume but is another name, so comparing prefixes alone
  // would not do.
  EXPECT_EQ(efs_open("/ftl0x/cfgUtil", O_RDONLY), -1);
  // The file goes first, as rmdir removes only an empty directory.
  unlink(file.c_str());
  rmdir(dir);
}

TEST(Bios, ServicesAreFoundByName) {
  Kernel k;
  // Handle 0 means that no service has this name.
  EXPECT_EQ(biosOpen("zorl_pool_info"), 0u);
  k.bios_install("zorl_pool_info", [](uintptr_t a, uintptr_t, uintptr_t) { return static_cast<uint32_t>(a + 1); });
  uint32_t h = biosOpen("zorl_pool_info");
  ASSERT_NE(h, 0u);
  uint32_t result = 0;
  // The return value only tells success, as 0; the service's own answer, 41 + 1, comes through the
  // pointer.
  EXPECT_EQ(biosCall(h, 41, 0, 0, &result), 0u);
  EXPECT_EQ(result, 42u);
  k.bios_remove("zorl_pool_info");
  // A handle from before the removal must give an error and not reach the old function.
  EXPECT_NE(biosCall(h, 41), 0u);
}

}  // namespace
