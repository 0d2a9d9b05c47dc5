/*
 * Runs the operating system helpers directly from the test driver and compares their results with
 * fixed texts and values. The first two tests cover pure conversions: addresses, uptime and large
 * counts. The last one needs a kernel, a debug ring that collects log output, and a module context
 * installed before the helpers are called and removed at the end.
 */
#include "utils/oshelp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/debug_ring.h"
#include "peers/reserve_pool.h"

using namespace ose;

namespace {

TEST(OsHelp, DottedDecimalText) {
  struct Case {
    const char* text;
    uint32_t addr;
  };
  for (const Case& c : {Case{"1.2.3.4", 0x01020304}, Case{"010.0.0.1", 0x0A000001}, Case{"255.255.255.255", 0xFFFFFFFF},
                        Case{"0.0.0.0", 0}, Case{"1.2.3", 0xFFFFFFFF}, Case{"1.2.3.4.", 0xFFFFFFFF},
                        Case{"1.2.3.4a", 0xFFFFFFFF}, Case{"256.1.1.1", 0xFFFFFFFF}, Case{"1..2.3", 0xFFFFFFFF},
                        Case{"", 0xFFFFFFFF}, Case{"1.2.3.-4", 0xFFFFFFFF}, Case{"1.2.3.4 ", 0xFFFFFFFF}}) {
    EXPECT_EQ(charToIpAddr(c.text), c.addr) << c.text;
  }
  EXPECT_STREQ(ipAddrToChar(0x0A000001), "10.0.0.1");
  EXPECT_STREQ(ipAddrToChar(0xFFFFFFFF), "255.255.255.255");
}

TEST(OsHelp, UptimeAndCountTexts) {
  struct Case {
    uint64_t micros;
    const char* text;
  };
  const uint64_t day = 86400000000ull;
  // The parts after the seconds are milliseconds and microseconds without leading zeros:
  // 7384005006 is 7384 s, 5 ms and 6 us, hence 02:03:04.5.6. One day takes the singular, and below
  // a day the day part is left out.
  for (const Case& c : {Case{day + 7384005006ull, "1 day 02:03:04.5.6\r\n"}, Case{2 * day, "2 days 00:00:00.0.0\r\n"},
                        Case{3723456789ull, "01:02:03.456.789\r\n"}}) {
    char buf[100];
    systime_text(c.micros, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text);
  }
  // Eight bytes hold seven characters and the terminator, so the text ends after "2 days ".
  char cut[8];
  systime_text(2 * day, cut, sizeof cut);
  EXPECT_STREQ(cut, "2 days ");

  struct Count {
    double d;
    const char* text;
  };
  // Fractions are cut, not rounded. The values on both sides of 2^32 and one above the signed
  // 64-bit range show that no narrower integer is used on the way.
  for (const Count& c : {Count{5e9, "5000000000"}, Count{12.9, "12"}, Count{0, "0"}, Count{4294967295.0, "4294967295"},
                         Count{4294967296.0, "4294967296"}, Count{1.8e19, "18000000000000000000"}}) {
    char out[24];
    double_to_str(c.d, out);
    EXPECT_STREQ(out, c.text) << c.d;
  }
}

TEST(OsHelp, ProcessesBuffersAndErrorHandlers) {
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::DebugRing ring(k);
  peers::ReservePool reserve(k);
  ModuleContext ctx;
  set_module_data(&ctx);
  // Waits for a signal that is not sent, which keeps the process alive until kill_proc.
  PROCESS p = k.spawn("sysLogger", [] {
    static const SIGSELECT any[] = {0};
    SIGNAL* s = receive(any);
    free_buf(&s);
  });
  char name[10];
  EXPECT_STREQ(get_proc_name(p, name, sizeof name), "sysLogger");
  EXPECT_STREQ(get_proc_name(p, name, 4), "sys");
  kill_proc(p);
  k.run();
  // Without this the name from the earlier call would still be there; the empty string must be
  // written for the dead pid.
  memset(name, 'x', sizeof name);
  EXPECT_STREQ(get_proc_name(p, name, sizeof name), "");
  char line[64];
  snprintf(line, sizeof line, "get_proc_name: (pid 0x%x) couldn't get PCB.\n", p);
  EXPECT_NE(ring.text().find(line), std::string::npos);

  // Watchdog exemption.
  EXPECT_EQ(isWatchdogEnabled(OS_DRIVER_PID), 1);
  watchdogDisable(OS_DRIVER_PID);
  EXPECT_EQ(isWatchdogEnabled(OS_DRIVER_PID), 0);
  watchdogEnable(OS_DRIVER_PID);
  EXPECT_EQ(isWatchdogEnabled(OS_DRIVER_PID), 1);

  // Buffers come zero-filled; a copy keeps size and number.
  SIGNAL* a = bnalloc(32, 0x1234);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(sig_no(a), 0x1234u);
  // Starts at 4 because the first four bytes hold the signal number.
  for (int i = 4; i < 32; ++i) EXPECT_EQ(bytes(a)[i], 0) << i;
  // Marks the last word, so a copy that stops short would fail the comparison.
  wire::put32(a, 28, 0xCAFE);
  SIGNAL* c = sig_copy(a);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sigsize(&c), 32u);
  EXPECT_EQ(memcmp(bytes(a), bytes(c), 32), 0);
  SIGNAL* z = balloc(16, 7);
  EXPECT_EQ(wire::get32(z, 12), 0u);
  for (SIGNAL* s : {a, c, z}) free_buf(&s);

  // The handlers leave the error to the kernel; util_errhnd clears EXTRA1
  // to EXTRA10 and stops the caller when the main block asks for it.
  ring.clear();
  EXPECT_EQ(genericErrHnd(1, 0x20, 0x30), 0u);
  // line is reused as scratch space for the process name that the message starts with.
  EXPECT_EQ(ring.text(), std::string(get_proc_name(0, line, sizeof line)) +
                             ": genericErrHnd: user_called 1, ecode 0x20, extra 0x30.\n");
  // Stays false if the second util_errhnd call does not return. The first call runs before
  // STOP_ON_ERROR is set and does return, which lets the process check the cleared variables.
  bool stopped_after = false;
  PROCESS w = k.spawn("worker", [&] {
    set_envp(current_process(), "EXTRA1", 5);
    set_envp(current_process(), "EXTRA10", 6);
    EXPECT_EQ(util_errhnd(0, 1, 2), 0u);
    EXPECT_EQ(get_envp(current_process(), "EXTRA1"), 0u);
    EXPECT_EQ(get_envp(current_process(), "EXTRA10"), 0u);
    set_envp(OS_MAIN_BID, "STOP_ON_ERROR", 1);
    util_errhnd(0, 1, 2);
    stopped_after = true;
  });
  k.run();
  EXPECT_FALSE(stopped_after);
  EXPECT_NE(k.status(w) & OS_STOPPED, 0u);
  // ctx is a local variable, so the module data pointer must be dropped before it goes out of
  // scope.
  set_module_data(nullptr);
}

}  // namespace
