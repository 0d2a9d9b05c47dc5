/*
 * Tests how the platform library learns the card's identity, fetches and caches board records, and
 * reads fields out of them. Plat runs the library from the driver with its own module context,
 * which holds the cached identity, records and error code, so each test starts empty. Tests create
 * a platform process with a chosen board, make calls and count the requests that reached it to
 * tell a cached answer from a new one. The last tests cover time conversion and the names under
 * which processes are looked up.
 */
#include "utils/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/debug_ring.h"
#include "peers/platform_process.h"

using namespace ose;

namespace {

// Platform code run by the driver with a module state of its own.
struct Plat : ::testing::Test {
  // Declared before the ring and the context, so it is built first and destroyed last.
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::DebugRing ring{k};
  ModuleContext ctx;
  Plat() { set_module_data(&ctx); }
  // Clears the pointer before ctx is destroyed with the other members.
  ~Plat() override { set_module_data(nullptr); }
};

TEST(PlatIdentity, SystemNameIsCutAtItsLastUnderscore) {
  struct Case {
    const char* value;
    const char* name;
    uint8_t slot;
  };
  // The number after the last underscore is kept in eight bits, so 260 becomes slot 4. Without an
  // underscore the whole value is the name and the slot is 0.
  for (const Case& c : {Case{"rack_3", "rack", 3}, Case{"rack", "rack", 0}, Case{"a_b_7", "a_b", 7},
                        Case{"shelf_260", "shelf", 4}}) {
    SCOPED_TRACE(c.value);
    // Each value needs a new kernel and context because the name is worked out once per context.
    Kernel k{KernelConfig{.system_name = c.value}};
    ModuleContext ctx;
    set_module_data(&ctx);
    EXPECT_EQ(platGetLocalSlot(), c.slot);
    EXPECT_STREQ(platGetLocalSystemName(), c.name);
    // An arbitrary value that would be overwritten if the call touched the error code.
    ctx.utils.plat.platformErrno = 77;
    EXPECT_STREQ(platGetSystemName(nullptr), c.name);  // no error for a null record
    EXPECT_EQ(platGetErrno(), 77u);
    // Worked out once: a later change of SystemName is not seen.
    set_env(OS_MAIN_BID, "SystemName", "other_9");
    EXPECT_STREQ(platGetLocalSystemName(), c.name);
    // Must come before the end of the loop body, where ctx disappears.
    set_module_data(nullptr);
  }
}

TEST_F(Plat, IdentityWaitsForSystemName) {
  set_env(OS_MAIN_BID, "SystemName", nullptr);
  bool done = false;
  std::string name;
  // Runs in a process of its own because the call blocks until SystemName exists and would hold up
  // the driver.
  k.spawn("asker", [&] {
    name = platGetLocalSystemName();
    done = true;
  });
  k.run_for(1000);
  EXPECT_FALSE(done);
  set_env(OS_MAIN_BID, "SystemName", "late_4");
  // The variable being set does not finish the call by itself; the kernel has to run for the
  // waiting process to notice it.
  k.run_for(200);
  EXPECT_TRUE(done);
  EXPECT_EQ(name, "late");
  EXPECT_EQ(platGetLocalSlot(), 4);
}

TEST_F(Plat, RecordIsFetchedOnceAndReadByTheAccessors) {
  peers::BoardRecord b = peers::boards::mirrox();
  // The fields get different values, so an accessor reading its neighbour's field would be caught.
  b.slot = 1;
  b.slice = 2;
  b.proc_index = 3;
  b.mac = {1, 2, 3, 4, 5, 6};
  b.ip_address = 0x0A000001;
  b.ip_mask = 0xFFFFFF00;
  b.stand_alone = true;
  b.max_system_slots = 9;
  b.boot_flags = 0x11;
  b.pld_revision = 0x22;
  b.memory_size = 123456;
  peers::PlatformProcess pp(k, b);
  PlatInfo* info = platGetInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(platGetInfo(), info);
  EXPECT_EQ(platGetInfoForSlot(32, false), info);
  EXPECT_EQ(platGetInfoForSlot(1, true), info);
  EXPECT_EQ(platGetInfoWait(), info);
  EXPECT_EQ(pp.count(plat::kInfoRequest), 1u);
  EXPECT_EQ(platGetPlatType(info), 5u);
  EXPECT_EQ(platGetNumNps(info), 3u);
  EXPECT_STREQ(platGetSystemName(info), "rack");
  EXPECT_EQ(memcmp(platGetMacAddress(info), b.mac.data(), 6), 0);
  EXPECT_EQ(wire::get32(platGetIPAddress(info), 0), 0x0A000001u);
  EXPECT_EQ(wire::get32(platGetIPMask(info), 0), 0xFFFFFF00u);
  EXPECT_EQ(platGetIsStandAlone(info), 1u);
  EXPECT_EQ(platGetMaxSystemSlots(info), 9u);
  EXPECT_EQ(platGetBootFlags(info), 0x11);
  EXPECT_EQ(platGetPLDRevision(info), 0x22);
  EXPECT_EQ(platGetSysMemSize(info), 123456u);
  EXPECT_EQ(platGetSlot(info), 1);
  EXPECT_EQ(platGetSlice(info), 2);
  EXPECT_EQ(platGetProcIndex(info), 3);
  // Slot, slice and processor index take one byte each: 1, 2 and 3 make 0x010203. A null record
  // means the own card here and is not an error.
  EXPECT_EQ(platGetAddress(info), 0x010203u);
  EXPECT_EQ(platGetAddress(nullptr), 0x010203u);
  EXPECT_EQ(platIsTolvane(info), 1);
  uint32_t count = 0;
  EXPECT_EQ(platGetMaxVswitches(info, &count), 1);
  EXPECT_EQ(count, 25u);

  // Another slot's record comes from that slot's platform process.
  peers::BoardRecord other = peers::boards::vorsk();
  other.slot = 2;
  peers::PlatformProcess remote(k, other, "rack_2/platProc");
  PlatInfo* two = platGetInfoForSlot(2, false);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(platGetPlatType(two), 10u);
  EXPECT_EQ(remote.count(plat::kInfoRequest), 1u);
  EXPECT_EQ(platGetInfoForSlot(33, false), nullptr);
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_BAD_SLOT});

  // The management process's cold start forgets the cache, not the records.
  platInitLibrary();
  // The second request proves the cache was dropped. The old pointer is read afterwards because
  // callers may still hold it.
  EXPECT_EQ(platGetPlatType(platGetInfo()), 5u);
  EXPECT_EQ(pp.count(plat::kInfoRequest), 2u);
  EXPECT_EQ(platGetPlatType(info), 5u);
}

TEST_F(Plat, NoPlatformProcessWithinASecond) {
  uint64_t start = k.now_us();
  EXPECT_EQ(platGetInfo(), nullptr);
  // The wait is measured on the kernel's clock, which makes an exact second a fair expectation.
  EXPECT_EQ(k.now_us() - start, 1000000u);
  // The hunt stays with the kernel: the notice reaches the caller later.
  peers::PlatformProcess pp(k, peers::boards::talvern());
  static const SIGSELECT sel[] = {1, plat::kHuntNotice};
  // A timeout of 0 is enough, since the notice is already queued once the process exists.
  SIGNAL* late = receive_w_tmo(0, sel);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(sender(&late), pp.pid());
  free_buf(&late);
  EXPECT_NE(platGetInfo(), nullptr);
}

TEST_F(Plat, PlatformProcessDyingMidRequest) {
  // Held by pointer so the dead process can be replaced by one with another board.
  auto pp = std::make_unique<peers::PlatformProcess>(k, peers::boards::talvern());
  pp->behaviour().die_on = plat::kInfoRequest;
  // Saved because the pid is needed for the log line after the process has died.
  PROCESS dead = pp->pid();
  EXPECT_EQ(platGetInfo(), nullptr);
  EXPECT_FALSE(k.alive(dead));
  char line[128];
  snprintf(line, sizeof line, "PlatProc died while doing PLAT_PROC_SIG_REQUEST ID = 0x%x. \r\n", dead);
  EXPECT_NE(ring.text().find(line), std::string::npos) << ring.text();
  // The incomplete record is fetched again from the next process.
  pp = std::make_unique<peers::PlatformProcess>(k, peers::boards::quellan());
  // Type 12 belongs to the new board, so the answer cannot come from the failed first attempt.
  EXPECT_EQ(platGetPlatType(platGetInfo()), 12u);
  // A record that comes without its completion words is asked for again.
  peers::BoardRecord partial = peers::boards::talvern();
  partial.slot = 3;
  partial.complete = false;
  peers::PlatformProcess third(k, partial, "rack_3/platProc");
  EXPECT_EQ(platGetInfoForSlot(3, false), nullptr);
  EXPECT_EQ(platGetInfoForSlot(3, false), nullptr);
  // Two failed calls, two requests: an incomplete record is not kept as a cached one.
  EXPECT_EQ(third.count(plat::kInfoRequest), 2u);
}

// A reply too short for the record, even for its own number, is no record:
// the call fails, nothing is read past the reply, and the next call asks again.
TEST_F(Plat, AReplyShorterThanItsHeaderIsAskedForAgain) {
  peers::PlatformProcess pp(k, peers::boards::quellan());
  size_t asked = 0;
  // Sizes 2 and 3 do not even hold the four-byte signal number, 4 holds nothing else, 5 has one
  // byte of the record, and the last is one byte short of complete.
  for (uint32_t size : {2u, 3u, 4u, 5u, 4u + plat::kRecordSize - 1}) {
    SCOPED_TRACE(size);
    pp.behaviour().info_reply_size = size;
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(platGetInfo(), nullptr);
      // Counts up inside the check, so each failed call must cause exactly one new request, ten
      // over both loops.
      EXPECT_EQ(pp.count(plat::kInfoRequest), ++asked);
    }
  }
  // Zero restores the normal full reply. The two calls after it add one request, because the first
  // one fills the cache.
  pp.behaviour().info_reply_size = 0;
  EXPECT_EQ(platGetPlatType(platGetInfo()), 12u);
  EXPECT_EQ(platGetPlatType(platGetInfo()), 12u);
  EXPECT_EQ(pp.count(plat::kInfoRequest), asked + 1);
}

TEST_F(Plat, NullRecordAndIndexErrors) {
  ctx.utils.plat.platformErrno = 0;
  // Every accessor on a null record gives 0 with error 3.
  uint32_t count = 0;
  // The accessors return integers of different widths and pointers; converting all of them to
  // uintptr_t lets one loop check them.
  const std::vector<std::pair<const char*, std::function<uintptr_t()>>> nulls = {
      {"type", [] { return platGetPlatType(nullptr); }},
      {"mac", [] { return reinterpret_cast<uintptr_t>(platGetMacAddress(nullptr)); }},
      {"standalone", [] { return platGetIsStandAlone(nullptr); }},
      {"slots", [] { return platGetMaxSystemSlots(nullptr); }},
      {"boot", [] { return platGetBootFlags(nullptr); }},
      {"pld", [] { return platGetPLDRevision(nullptr); }},
      {"nps", [] { return platGetNumNps(nullptr); }},
      {"ip", [] { return reinterpret_cast<uintptr_t>(platGetIPAddress(nullptr)); }},
      {"mask", [] { return reinterpret_cast<uintptr_t>(platGetIPMask(nullptr)); }},
      {"slot", [] { return platGetSlot(nullptr); }},
      {"slice", [] { return platGetSlice(nullptr); }},
      {"proc", [] { return platGetProcIndex(nullptr); }},
      {"mem", [] { return platGetSysMemSize(nullptr); }},
      {"vswitches", [&] { return platGetMaxVswitches(nullptr, &count); }},
      {"controllers", [] { return platGetNumControllers(nullptr, 0); }},
  };
  for (const auto& [what, call] : nulls) {
    // Reset for each accessor, so the error found afterwards was set by that call and not by the
    // one before.
    ctx.utils.plat.platformErrno = 0;
    EXPECT_EQ(call(), 0u) << what;
    EXPECT_EQ(platGetErrno(), uint32_t{PLAT_NULL}) << what;
  }
  ctx.utils.plat.platformErrno = 0;
  // An exception to the table above: a null record is simply not a Tolvane, and the error code
  // stays untouched.
  EXPECT_EQ(platIsTolvane(nullptr), 0);
  EXPECT_EQ(platGetErrno(), 0u);

  peers::BoardRecord b = peers::boards::talvern();
  // Descriptor 1 has two controllers. Controller 1 has one DIMM with 0xAB in its byte 255, and
  // controller 0 has two, the second with 0xCD in byte 0.
  b.set_spd(1, 2, 1, 1, 0, 255, 0xAB);
  b.set_spd(1, 2, 0, 2, 1, 0, 0xCD);
  b.set_spd(3, 3, 0, 3, 0, 0, 0x11);  // counts beyond the two entries a descriptor has room for
  b.nitrox_spd[0] = 0x5A;
  peers::PlatformProcess pp(k, b);
  PlatInfo* info = platGetInfo();
  ASSERT_NE(info, nullptr);
  struct Case {
    int d, c, m, b;
    uint32_t value, err;
  };
  // Indexes are checked from the outside in, with a separate code per level: 5 for the descriptor,
  // 8 for the controller, 6 for the DIMM, 7 for the byte. Descriptor 0 is in range but has no
  // controllers, hence 8. Descriptor 3 claims three of each, yet index 2 is refused because a
  // descriptor has room for two.
  for (const Case& c : {Case{1, 1, 0, 255, 0xAB, 0}, Case{1, 0, 1, 0, 0xCD, 0}, Case{1, 1, 0, 256, 0, 7},
                        Case{1, 1, 1, 0, 0, 6}, Case{1, 2, 0, 0, 0, 8}, Case{4, 0, 0, 0, 0, 5},
                        Case{-1, 0, 0, 0, 0, 5}, Case{0, 0, 0, 0, 0, 8}, Case{3, 0, 0, 0, 0x11, 0},
                        Case{3, 2, 0, 0, 0, 8}, Case{3, 0, 2, 0, 0, 6}}) {
    SCOPED_TRACE(testing::Message() << c.d << "/" << c.c << "/" << c.m << "/" << c.b);
    // Starts from a value no case expects, which shows that a successful read sets the code to 0.
    ctx.utils.plat.platformErrno = 99;
    EXPECT_EQ(platGetSpdData(info, c.d, c.c, c.m, c.b), c.value);
    EXPECT_EQ(platGetErrno(), c.err);
  }
  EXPECT_EQ(platGetNumControllers(info, 1), 2u);
  EXPECT_EQ(platGetNumDimms(info, 1, 0), 2u);
  EXPECT_EQ(platGetNumDimms(info, 1, 2), 0u);
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_BAD_CONTROLLER});
  // NITROX2 data only on platform type 13, and never more than it holds.
  uint8_t spd[600];
  // Filled with 0xFF so that zeros in the result must have been written by the call, over the
  // whole 600 bytes.
  memset(spd, 0xFF, sizeof spd);
  platGetNitrox2SpdData(info, spd, sizeof spd);
  EXPECT_EQ(std::count(spd, spd + sizeof spd, 0), 600);
  wire::put32(info->bytes, plat::kPlatType, 13);
  // Non-zero on purpose: if the copy ran one byte past the block, the count of zeros below would
  // be 598 instead of 599.
  info->bytes[plat::kNitroxSpd + plat::kNitroxSpdSize] = 0x77;  // the record's next field
  platGetNitrox2SpdData(info, spd, sizeof spd);
  EXPECT_EQ(spd[0], 0x5A);
  EXPECT_EQ(std::count(spd, spd + sizeof spd, 0), 599);
}

TEST_F(Plat, TimeBaseClocks) {
  peers::BoardRecord b = peers::boards::talvern();
  // 65561 is 65536 + 25. The expected gettbr value, now * 25, uses the lower half alone, while
  // platGetCyclesPerUsec and the conversions use the full number.
  b.ticks_per_usec = 65561;  // upper half 1, lower half 25
  peers::PlatformProcess pp(k, b);
  k.run_for(1500);
  uint64_t now = k.now_us();
  EXPECT_EQ(platGetCyclesPerUsec(), 65561u);
  EXPECT_EQ(timeFromStartupInMicroSecs(), now);
  EXPECT_EQ(timeFromStartupInUsec(), now);
  EXPECT_EQ(timeUsec(), now);
  EXPECT_EQ(gettbr(), now * 25);
  uint32_t ns = 0;
  // The input is ten full microseconds and 49170 of 65561 ticks. The fraction comes to 749.98 ns
  // and is cut to 749, and ns receives the whole time, 10749, not just the part below a
  // microsecond.
  EXPECT_EQ(platConvertToUsec(65561ull * 10 + 65561 * 3 / 4, &ns), 10u);
  EXPECT_EQ(ns, 10749u);  // 10.75 us, cut
  // A type without a known time base.
  wire::put32(platGetInfo()->bytes, plat::kPlatType, 6);
  ring.clear();
  // Shows that the failing conversion clears the output instead of leaving it as it was.
  ns = 7;
  EXPECT_EQ(platConvertToUsec(1000, &ns), 0u);
  EXPECT_EQ(ns, 0u);
  EXPECT_EQ(platGetCyclesPerUsec(), 0u);
  EXPECT_EQ(ring.text(),
            "Unknown processor type in timeFromStartupInMicroSecs\r\nMust add board type 0x0006 to case statement\r\n"
            "Unknown processor type in platGetCyclesPerUsec()\r\nMust add board type 0x0006 to case statement\r\n");
  // A zero rate fails cleanly.
  wire::put32(platGetInfo()->bytes, plat::kPlatType, 1);
  // The rate is a divisor in the conversions, so a zero must be caught before dividing; the result
  // is then 0.
  wire::put32(platGetInfo()->bytes, plat::kRate, 0);
  EXPECT_EQ(timeFromStartupInMicroSecs(), 0u);
  EXPECT_EQ(platConvertToUsec(1000, &ns), 0u);
}

TEST_F(Plat, HuntNames) {
  char buf[32];
  // No record: the plain name only for the card's own address 0.
  uint32_t slot2 = 0x020000;
  // The return value is the length of the name, 15 characters here.
  EXPECT_EQ(platMakeHuntName(nullptr, "platProc", &slot2, buf, sizeof buf), 15);
  EXPECT_STREQ(buf, "rack_2/platProc");
  // Without a record there is no system name to give, and the result is 0; the same call succeeds
  // further down once a platform process exists.
  EXPECT_EQ(dize_get_system_name(buf, sizeof buf, nullptr), 0);
  peers::PlatformProcess pp(k, peers::boards::talvern());
  PlatInfo* info = platGetInfo();
  uint32_t own = 0x010000;
  // Address 0x010000 is slot 1, the card's own, so the name gets no prefix.
  EXPECT_EQ(platMakeHuntName(info, "platProc", &own, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "platProc");
  EXPECT_EQ(platMakeHuntName(info, "platProc", &slot2, buf, sizeof buf), 15);
  EXPECT_STREQ(buf, "rack_2/platProc");
  // A prefixed name that does not fit is an error, whereas a plain name is shortened and its full
  // length returned, 11 for "platProcess".
  EXPECT_EQ(platMakeHuntName(info, "platProc", &slot2, buf, 10), -1);
  EXPECT_EQ(platMakeHuntName(info, "platProcess", &own, buf, 4), 11);  // cut like strlcpy
  EXPECT_STREQ(buf, "pla");
  u32 slot = 0;
  EXPECT_EQ(dize_get_system_name(buf, sizeof buf, &slot), 1);
  EXPECT_STREQ(buf, "rack");
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(dize_make_hunt_name(buf, sizeof buf, "eth", 1), 1);
  EXPECT_STREQ(buf, "eth");
  EXPECT_EQ(dize_make_hunt_name(buf, sizeof buf, "eth", 3), 1);
  EXPECT_STREQ(buf, "rack_3/eth");
  // Here 0 means failure and 1 success, unlike platMakeHuntName, which returns a length or -1.
  EXPECT_EQ(dize_make_hunt_name(buf, 10, "eth", 3), 0);
}

}  // namespace
