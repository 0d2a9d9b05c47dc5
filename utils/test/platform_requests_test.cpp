/*
 * Sends the platform library's requests to simulated platform processes and checks both what the
 * caller gets back and what the process received. Req plays a card in slot 1 with a local process
 * and a base board process in slot 0, and each test changes their board data or behaviour to force
 * refusals, deaths and silence. Failures are checked through return codes, platGetErrno and the
 * log text in the debug ring, and waiting times through the kernel's clock. Features instead boots
 * a whole module, because its rules also depend on a configuration file read by a worker process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "loadmod/dize.h"
#include "module_fixture.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/debug_ring.h"
#include "peers/platform_process.h"
#include "peers/recorder.h"
#include "peers/reserve_pool.h"
#include "utils/cfgutil.h"
#include "utils/platform.h"

using namespace ose;

namespace {

// Requests run by the driver with a module state of its own, on a card in
// slot 1 of system rack; the base board in slot 0 has its own process.
struct Req : ::testing::Test {
  // Comes first because the peers below are built on it and must be gone before it is.
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::DebugRing ring{k};
  peers::ReservePool reserve{k};
  ModuleContext ctx;
  peers::PlatformProcess local{k, peers::boards::talvern()};
  // Held by pointer so that a test can remove the base board's process while the rest keeps
  // running.
  std::unique_ptr<peers::PlatformProcess> base;
  Req() {
    set_module_data(&ctx);
    peers::BoardRecord b = peers::boards::talvern();
    b.slot = 0;
    // The local process goes by its default name; another slot's process is looked up under the
    // system name and slot, here rack_0.
    base = std::make_unique<peers::PlatformProcess>(k, b, "rack_0/platProc");
  }
  // The body runs before the members are destroyed, so the module data pointer is cleared while
  // ctx still exists.
  ~Req() override { set_module_data(nullptr); }
  // Builds the log line expected when a process dies during a request; what is the request's name
  // as the library prints it.
  std::string died(const char* what, PROCESS pid) {
    char line[160];
    snprintf(line, sizeof line, "[Platform Process Client] >> PlatProc died while doing %s ID = 0x%x. \r\n", what, pid);
    return line;
  }
};

TEST_F(Req, HardwareConfigurationReadAndWritten) {
  uint8_t config[276] = {};
  // The text fields sit at fixed offsets, part number at 213 and serial number at 223, and the
  // copied lengths include the terminators: nine digits and a zero make 10.
  memcpy(config + 213, "836104200", 10);
  memcpy(config + 223, "SN-0042", 8);
  config[235] = 'E';
  config[0] = 0x77;
  // Slot 32 stands for the caller's own card. Reading back through slot 1, its real number, must
  // reach the same process.
  EXPECT_EQ(platPutHwConfigInfo(32, config), 0);
  EXPECT_EQ(local.board().hw_config[0], 0x77);
  uint8_t back[276] = {};
  EXPECT_EQ(platGetHwConfigInfo(1, back), 0);
  EXPECT_EQ(memcmp(back, config, sizeof back), 0);
  EXPECT_STREQ(platGetPartNumber(back), "836104200");
  EXPECT_STREQ(platGetSerialNumber(back), "SN-0042");
  EXPECT_EQ(*platGetHwRevisionNumber(back), 'E');
  EXPECT_EQ(platGetHwRevision(platGetInfo()), 'E');
  // A null record gives a null pointer and sets the error code, so the return value and
  // platGetErrno have to be read together.
  EXPECT_EQ(platGetPartNumber(nullptr), nullptr);
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_NULL});
  // The base board's configuration comes from its own process.
  base->board().set_part_number("836104600");
  EXPECT_EQ(platGetHwConfigInfo(0, back), 0);
  EXPECT_STREQ(platGetPartNumber(back), "836104600");
  // Slot 33 is out of range and sets PLAT_BAD_SLOT, yet the return code is the same as for a valid
  // slot without a process.
  EXPECT_EQ(platGetHwConfigInfo(33, back), PLAT_REQ_NO_RECORD);
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_BAD_SLOT});
  EXPECT_EQ(platGetHwConfigInfo(5, back), PLAT_REQ_NO_RECORD);  // no process for slot 5
  // Dying mid-request.
  local.behaviour().die_on = plat::kGetHwConfig;
  EXPECT_EQ(platGetHwConfigInfo(32, back), PLAT_REQ_NO_PROCESS);
  EXPECT_NE(ring.text().find(died("PLAT_PROC_GETHWCONFIGINFO_REQUEST", local.pid())), std::string::npos);
  EXPECT_EQ(platGetHwConfigInfo(32, back), PLAT_REQ_NO_PROCESS);  // the record stays, the process is gone
}

TEST_F(Req, StatisticsInBothLayouts) {
  auto& st = local.board().statistics;
  wire::put16(st.data(), 4, 6);  // fans operational
  const int8_t temps[5] = {20, -5, 30, 40, 50};
  memcpy(st.data() + 6, temps, 5);
  wire::put16(st.data(), 12, 0x0102);
  wire::put32(st.data(), 16, 1);
  // Fills the six power words at offsets 20 to 40 with 4 to 9. Supply B's DC status is the word at
  // 32, so i = 3 and the value is 7, as checked below.
  for (uint32_t i = 0; i < 6; ++i) wire::put32(st.data(), 20 + 4 * i, i + 4);
  PlatInfo* info = platGetStats(32);
  // The statistics land in the cached record, so the pointer returned is the one platGetInfo
  // gives.
  ASSERT_EQ(info, platGetInfo());
  EXPECT_EQ(platGetErrno(), 0u);
  // The sensor count depends on the platform type: four here, although a fifth reading can be
  // fetched, and five once the type is 12.
  EXPECT_EQ(platGetNumTemp(info), 4u);
  EXPECT_EQ(platGetNumFans(info), 7u);
  EXPECT_EQ(platGetNumPower(info), 2u);
  EXPECT_EQ(platGetStatsTemp(info, 1), -5);
  EXPECT_EQ(platGetStatsTemp(info, 4), 50);
  EXPECT_EQ(platGetStatsTempSensorError(info), 0x0102);
  EXPECT_EQ(platGetStatsFanOper(info), 6);
  EXPECT_EQ(platGetStatsIsFanSpeedHi(info), 1u);
  EXPECT_EQ(platGetStatsPowerAac(info), 4);
  EXPECT_EQ(platGetStatsPowerAdc(info), 5);
  EXPECT_EQ(platGetStatsPowerBac(info), 6);
  EXPECT_EQ(platGetStatsPowerBdc(info), 7);
  EXPECT_EQ(platGetStatsPowerOptAdc(info), 8);
  EXPECT_EQ(platGetStatsPowerOptBdc(info), 9);
  // Changes the cached record itself, so the accessors see the new value without another request.
  wire::put32(info->bytes, plat::kStatsBlock + 32, 3);
  EXPECT_EQ(platGetNumPower(info), 1u);  // supply B's DC status 3: absent
  wire::put32(info->bytes, plat::kPlatType, 12);
  EXPECT_EQ(platGetNumTemp(info), 5u);
  EXPECT_EQ(platGetNumFans(info), 10u);
  // Puts the type back, since the checks that follow expect the four sensors of this board.
  wire::put32(info->bytes, plat::kPlatType, 1);

  // Temperature-only layout.
  st.fill(0);
  // A first word of 1 selects the short layout, in which the temperatures start at 4 instead of 6
  // and the sensor error word is at 10 instead of 12.
  wire::put32(st.data(), 0, 1);
  memcpy(st.data() + 4, temps, 5);
  wire::put16(st.data(), 10, 0x0304);
  ASSERT_EQ(platGetStats(1), info);
  EXPECT_EQ(platGetNumFans(info), 0u);
  EXPECT_EQ(platGetNumPower(info), 0u);
  EXPECT_EQ(platGetNumTemp(info), 4u);
  EXPECT_EQ(platGetStatsFanOper(info), 0);
  // Fan and power accessors return 0 in this layout, and the error code tells that 0 from a real
  // reading. The next successful accessor clears the code again.
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_TEMP_ONLY});
  EXPECT_EQ(platGetStatsPowerBdc(info), 0);
  EXPECT_EQ(platGetStatsTemp(info, 2), 30);
  EXPECT_EQ(platGetErrno(), 0u);
  EXPECT_EQ(platGetStatsTempSensorError(info), 0x0304);

  // The process dying: the record with its old statistics and error 2.
  local.behaviour().die_on = plat::kStats;
  // The process dies while serving this call, so the caller still gets the record. The call after
  // it finds no process from the start and returns null.
  EXPECT_EQ(platGetStats(32), info);
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_NO_PLATPROC});
  EXPECT_EQ(platGetStatsTemp(info, 2), 30);
  EXPECT_EQ(platGetStats(32), nullptr);  // and then no process at all
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_NO_PLATPROC});
  EXPECT_EQ(platGetStats(33), nullptr);
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_BAD_SLOT});
  EXPECT_EQ(platGetStats(6), nullptr);
  EXPECT_EQ(platGetErrno(), uint32_t{PLAT_NO_RECORD});
}

TEST_F(Req, ClockNvramWatchdogAndLoad) {
  uint8_t tm[36];
  // Distinct non-zero bytes make a shifted or shortened copy visible.
  for (int i = 0; i < 36; ++i) tm[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(platSetHwClock(32, tm), 0);
  // Guards the back() below, which needs at least one recorded request.
  ASSERT_EQ(local.count(plat::kSetClock), 1u);
  EXPECT_EQ(memcmp(local.requests().back().bytes.data() + 5116, tm, 36), 0);
  local.behaviour().clock_status = 1;
  EXPECT_EQ(platSetHwClock(32, tm), PLAT_REQ_CLOCK_REFUSED);

  // NVRAM of a card outside slot 0 lives on the base board.
  uint8_t salt[8] = {'s', 'a', 'l', 't', '1', '2', '3', '4'};
  // In and out parameter: room in the buffer on entry, bytes delivered on return. Reading with 16
  // below therefore brings it down to 8.
  uint32_t n = sizeof salt;
  EXPECT_EQ(platStoreUserSalt(salt, &n), 0);
  // The base board keeps one NVRAM area per slot; index 1 is this card.
  EXPECT_EQ(base->board().nvram[1], std::vector<uint8_t>(salt, salt + 8));
  uint8_t got[16] = {};
  n = sizeof got;
  EXPECT_EQ(platReadUserSalt(got, &n), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(memcmp(got, salt, 8), 0);
  // A reply longer than asked for fills no more than the caller's buffer.
  base->behaviour().nvram_extra = 4;
  uint8_t small[6] = {};
  n = 2;
  // Two bytes from offset 2 of "salt1234" are "lt". The reply is four bytes longer than that, and
  // the four zeros left in small show that the surplus was not copied.
  EXPECT_EQ(platNvram(small, &n, 1, 2, 1), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(memcmp(small, "lt\0\0\0\0", 6), 0);
  base->behaviour().nvram_status = 9;
  EXPECT_EQ(platReadUserSalt(got, &n), PLAT_REQ_REFUSED);
  base->behaviour().die_on = plat::kNvram;
  PROCESS base_pid = base->pid();
  EXPECT_EQ(platReadUserSalt(got, &n), PLAT_REQ_NO_PROCESS);
  EXPECT_NE(ring.text().find(died("PLAT_PROC_NVRAM_REQUEST", base_pid)), std::string::npos);

  // The local card's watchdog is its own process's.
  local.board().watchdog_state = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t wd[8] = {};
  EXPECT_EQ(platSoftwareWatchdog(1, wd), 0);
  EXPECT_EQ(wd[7], 8);
  local.behaviour().watchdog_status = 3;
  // A refusal by the process is turned into PLAT_REQ_REFUSED and its own status, 3, does not reach
  // the caller. platGetCPULoad below does hand the status through, as 5.
  EXPECT_EQ(platSoftwareWatchdog(32, wd), PLAT_REQ_REFUSED);
  EXPECT_EQ(platSoftwareWatchdog(4, wd), PLAT_REQ_NO_PROCESS);  // to the base board, which is gone

  local.board().cpu_load = 42;
  uint32_t load = 0;
  EXPECT_EQ(platGetCPULoad(1, &load), 0);
  EXPECT_EQ(load, 42u);
  local.behaviour().cpu_status = 5;
  EXPECT_EQ(platGetCPULoad(1, &load), 5);
  EXPECT_EQ(platGetCPULoad(1, nullptr), PLAT_REQ_NULL);
  uint64_t start = k.now_us();
  EXPECT_EQ(platGetCPULoad(7, &load), PLAT_REQ_NO_PROCESS);
  // The lookup of a missing process gives up after two seconds here, while platReset and
  // platGetSslSessionParams are checked for one.
  EXPECT_EQ(k.now_us() - start, 2000000u);
  EXPECT_EQ(hunt_platProc(1, -1), local.pid());
  EXPECT_EQ(hunt_platProc(32, 0), local.pid());
}

TEST_F(Req, SwitchOverResetAndShutdown) {
  peers::BoardRecord b2 = peers::boards::talvern();
  b2.slot = 2;
  peers::PlatformProcess slot2(k, b2, "rack_2/platProc");
  peers::PlatformProcess slot2wide(k, b2, "rack_2/platProc:255.0");  // requests try this name first
  struct Case {
    uint32_t selector;
    peers::PlatformProcess* to;
  };
  // Selector 0 goes to the own card, 1 to slot 2, and 2 to 4 to the base board. Anything the
  // library does not know, such as 5, is answered with PLAT_REQ_NO_PROCESS.
  for (const Case& c : {Case{0, &local}, Case{1, &slot2wide}, Case{2, base.get()}, Case{3, base.get()}, Case{4, base.get()}}) {
    SCOPED_TRACE(c.selector);
    // Taken afresh for each row, because three selectors add to the base board's count.
    size_t before = c.to->count(plat::kSwitchOver);
    EXPECT_EQ(platToggleSwtchBnA(c.selector), 0);
    ASSERT_EQ(c.to->count(plat::kSwitchOver), before + 1);
    EXPECT_EQ(wire::get32(c.to->requests().back().bytes.data(), 4), c.selector);
  }
  EXPECT_EQ(platToggleSwtchBnA(5), PLAT_REQ_NO_PROCESS);
  EXPECT_EQ(slot2.count(plat::kSwitchOver), 0u);
  EXPECT_EQ(slot2.count(plat::kInfoRequest), 1u);  // the record comes from the plain name
  slot2wide.behaviour().switch_status = 1;
  // A non-zero status from the process is reported with the same code as a missing process.
  EXPECT_EQ(platToggleSwtchBnA(1), PLAT_REQ_NO_PROCESS);

  // Packs slot 2, slice 1 and processor 3 into one byte each. They reappear as bytes 120 to 122 of
  // the request, which goes to the base board even though slot 2 has a process of its own.
  uint32_t target = 0x020103;
  EXPECT_EQ(platReset(&target), 0);
  EXPECT_EQ(platShutdown(&target), 0);
  // Lets the base board's process take both requests before they are counted.
  k.run();
  ASSERT_EQ(base->count(plat::kReset), 1u);
  ASSERT_EQ(base->count(plat::kShutdown), 1u);
  for (const auto& r : base->requests()) {
    // The list also holds the switch-over requests from above, which have a different layout.
    if (r.number != plat::kReset && r.number != plat::kShutdown) continue;
    EXPECT_EQ(r.bytes.size(), 5156u);
    EXPECT_EQ(r.bytes[120], 2);
    EXPECT_EQ(r.bytes[121], 1);
    EXPECT_EQ(r.bytes[122], 3);
  }
  // With the base board's process gone, platReset fails after a second of looking for it.
  base.reset();
  uint64_t start = k.now_us();
  EXPECT_EQ(platReset(&target), PLAT_REQ_NO_PROCESS);
  EXPECT_EQ(k.now_us() - start, 1000000u);
}

TEST_F(Req, SslParametersAndProcessNames) {
  local.board().ssl_params[0] = 11;
  local.board().ssl_params[1] = 22;
  uint32_t a = 0, b = 0;
  // Success is 1 and failure 0 here, the reverse of most request functions in this test file.
  EXPECT_EQ(platGetSslSessionParams(local.pid(), &a, &b), 1);
  EXPECT_EQ(a, 11u);
  EXPECT_EQ(b, 22u);
  EXPECT_EQ(platGetSslSessionParams(local.pid(), nullptr, &b), 0);
  // Accepts the request without answering, so the call must end by its own time limit.
  peers::Recorder silent(k, "silent");
  uint64_t start = k.now_us();
  EXPECT_EQ(platGetSslSessionParams(silent.pid(), &a, &b), 0);
  EXPECT_EQ(k.now_us() - start, 1000000u);

  // Blocks in receive so that its name can still be looked up; the process below returns at once
  // and is found as terminated after k.run().
  PROCESS logger = k.spawn("sysLogger", [] {
    static const SIGSELECT any[] = {0};
    SIGNAL* s = receive(any);
    free_buf(&s);
  });
  struct Case {
    PROCESS pid;
    uint32_t size;
    const char* name;
  };
  PROCESS gone = k.spawn("gone", [] {});
  k.run();
  // Size 10 yields seven of the nine letters, so three bytes of the size are not available for
  // text, and size 2 leaves an empty string. A block id, an ended process and an unknown pid each
  // give a fixed word, and the call still returns 1.
  for (const Case& c : {Case{logger, 10, "sysLogg"}, Case{logger, 64, "sysLogger"}, Case{OS_MAIN_BID, 64, "BLOCK"},
                        Case{gone, 64, "TERMINATED"}, Case{0x7FFFFF, 64, "NOSUCHPROCESS"}, Case{logger, 2, ""}}) {
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(platGetPidName(c.pid, c.size, buf), 1);
    EXPECT_STREQ(buf, c.name) << c.size;
  }
  EXPECT_EQ(platGetPidName(logger, 0, nullptr), 0);
}

// Board features, with the configuration file read through the module.
struct Features : testmod::Board {};

TEST_F(Features, FollowTheRuleTable) {
  peers::BoardRecord b0 = peers::boards::talvern();
  b0.slot = 0;
  peers::PlatformProcess base(k, b0, "rack_0/platProc");
  write("");
  boot();
  struct Case {
    uint32_t type;
    const char* part;      // own part number
    char revision;
    const char* base_part;  // the base board's
    const char* file;
    uint32_t feature;
    int expected;
  };
  const char* ssl = "USE_SSL \"\"\n";
  // The rows come in pairs around a rule's edge. On type 8 with part 836104200, feature 8 is
  // missing at revision D and present from E on. Feature 16 needs both type 13 and exactly
  // 836104600 on the base board. A switch such as USE_SSL counts by being present, with an empty
  // value, while k7_sim is compared as a number: "01" works like "1" and "2" does not.
  const Case cases[] = {
      {1, "", 'A', "", ssl, 1, 1},
      {1, "", 'A', "", "", 1, 0},
      {12, "", 'A', "", ssl, 1, 1},
      {8, "836104200", 'D', "", "", 1, 1},
      {8, "836104200", 'D', "", "", 8, 0},
      {8, "836104200", 'E', "", "", 8, 1},
      {8, "836104200", 'F', "", "", 8, 1},
      {8, "836104700", 'E', "", "", 1, 0},
      {11, "836104700", 'A', "", "", 1, 1},
      {11, "", 'A', "", "", 8, 1},
      {13, "", 'A', "", "", 1, 1},
      {13, "", 'A', "", "", 8, 1},
      {2, "", 'A', "", ssl, 1, 0},
      {5, "", 'A', "", "", 2, 1},
      {7, "", 'A', "", "", 2, 1},
      {10, "", 'A', "", "", 2, 1},
      {12, "", 'A', "", "", 2, 1},
      {11, "", 'A', "", "", 2, 0},
      {1, "", 'A', "", "", 2, 0},
      {12, "", 'A', "", "", 4, 1},
      {13, "", 'A', "", "", 4, 1},
      {5, "", 'A', "", "", 4, 0},
      {13, "", 'A', "836104600", "", 16, 1},
      {13, "", 'A', "836104601", "", 16, 0},
      {1, "", 'A', "836104600", "", 16, 0},
      {13, "", 'A', "", "NITROX2_DDR_TEST \"\"\n", 17, 1},
      {12, "", 'A', "", "NITROX2_DDR_TEST \"\"\n", 17, 0},
      {3, "", 'A', "", "k7_sim \"1\"\n", 18, 1},
      {3, "", 'A', "", "k7_sim \"01\"\n", 18, 1},
      {3, "", 'A', "", "k7_sim \"2\"\n", 18, 0},
      {3, "", 'A', "", "", 18, 0},
      {9, "", 'A', "", "", 20, 1},
      {13, "", 'A', "", "NITROX2_22_CORE \"\"\n", 24, 1},
      {13, "", 'A', "", "", 24, 0},
      {13, "", 'A', "", "", 25, 0},
      {13, "", 'A', "", "", 3, 0},
      {13, "", 'A', "", "", 0, 0},
  };
  run_in(worker, [] { cfgUtilSetCachable(0); });  // every look-up reads the file
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " feature " << c.feature << " part " << c.part << " rev "
                                    << c.revision << " file " << c.file);
    write(c.file);
    platform.board().set_part_number(c.part);
    platform.board().set_hw_revision(c.revision);
    base.board().set_part_number(c.base_part);
    // Not a possible answer, so a row fails if the job did not run or left early at its ASSERT,
    // which ends the lambda and not the test.
    int got = -1;
    run_in(worker, [&] {
      PlatInfo* info = platGetInfo();
      ASSERT_NE(info, nullptr);
      // platGetInfo returns the cached record with the type of the previous row in it, so the type
      // has to be set between fetching the record and asking for the feature.
      wire::put32(info->bytes, plat::kPlatType, c.type);
      got = platHasFeature(info, c.feature);
    });
    EXPECT_EQ(got, c.expected);
  }
  run_in(worker, [] {
    EXPECT_EQ(platHasFeature(nullptr, 20), 0);
    EXPECT_EQ(platGetErrno(), uint32_t{PLAT_NULL});
  });
}

}  // namespace
