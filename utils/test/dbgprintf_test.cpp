#include "utils/dbgprintf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "peers/debug_ring.h"
#include "utils/shellcmd.h"

using namespace ose;

namespace {

struct Step {
  const char* text;
  int stored;
  const char* ring;  // the ring's text afterwards, oldest first
};

void play(uint32_t size, uint32_t slack, const std::vector<Step>& steps) {
  Kernel k;
  peers::DebugRing ring(k, size, slack);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + steps[i].text);
    EXPECT_EQ(dbgwrite(steps[i].text, static_cast<uint32_t>(strlen(steps[i].text))), steps[i].stored);
    EXPECT_EQ(ring.text(), steps[i].ring);
  }
}

// A text area of 40 bytes whose wrap threshold lies 8 bytes before its end.
TEST(DebugRing, WholeOldLinesGiveWayToNewText) {
  play(40, 8, {
      {"aaaaaaa\n", 8, "aaaaaaa\n"},
      {"bbbbbbb\n", 8, "aaaaaaa\nbbbbbbb\n"},
      {"ccccccc\n", 8, "aaaaaaa\nbbbbbbb\nccccccc\n"},
      // Reaches the threshold: the writer wraps and gives up the first line,
      // which the next text overwrites.
      {"ddddddd\n", 8, "bbbbbbb\nccccccc\nddddddd\n"},
      // Reaches the byte before the oldest line: that line goes.
      {"eeeeeee\n", 8, "ccccccc\nddddddd\neeeeeee\n"},
      {"ff\n", 3, "ccccccc\nddddddd\neeeeeee\nff\n"},
      // The line feed just before the threshold does not count: the oldest
      // line becomes the first one that starts after the area's start.
      {"gggggggggggg", 12, "ff\ngggggggggggg"},
      // A piece that starts below the threshold ends past it in one run.
      {"hhhhhhhhh\n", 10, "ff\ngggggggggggghhhhhhhhh\n"},
      {"i\n", 2, "ff\ngggggggggggghhhhhhhhh\ni\n"},
  });
}

TEST(DebugRing, TextIsCutAtTheHardEnd) {
  // No slack: the threshold is the hard end.
  play(32, 0, {
      {"aaaaaaaaa\nbbbbbbbbbbb\n", 22, "aaaaaaaaa\nbbbbbbbbbbb\n"},
      {"cccccccccccccccccccc", 10, "bbbbbbbbbbb\ncccccccccc"},
      {"dd\n", 3, "bbbbbbbbbbb\nccccccccccdd\n"},
  });
  // Without any line feed the scan for the next line stops, and the ring
  // goes on taking text.
  play(16, 0, {
      {"xxxxxxxxxx", 10, "xxxxxxxxxx"},
      {"yyyyyyyyyy", 6, ""},
      {"z\n", 2, "z\n"},
  });
}

struct Printing : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
};

TEST_F(Printing, ReachesTheRingOnceThereIsOne) {
  ModuleContext ctx;
  set_module_data(&ctx);
  EXPECT_EQ(dbgprintf("lost %d\n", 1), -1);
  EXPECT_EQ(dbgwrite("lost", 4), -1);
  EXPECT_EQ(dbgprintf_enable(0), 0);
  EXPECT_EQ(get_dbgprintf_state(), 0);
  {
    peers::DebugRing ring(k);
    EXPECT_EQ(dbgprintf("%s=%5d|%-4s|\n", "x", 42, "ab"), 14);
    EXPECT_EQ(ctx.utils.ds, ring.header());
    EXPECT_EQ(ring.text(), "x=   42|ab  |\n");

    // Switched off, text is formatted and dropped.
    EXPECT_EQ(dbgprintf_enable(0), 1);
    EXPECT_EQ(dbgprintf("%08x\n", 0xbeef), 9);
    EXPECT_EQ(dbgwrite("dropped", 7), 0);
    EXPECT_EQ(dbgprintf_enable(5), 0);
    EXPECT_TRUE(ring.enabled());
    EXPECT_EQ(ring.text(), "x=   42|ab  |\n");
    EXPECT_EQ(dbgprintf_stub("%d", 1), 0);
  }
  set_module_data(nullptr);
}

TEST_F(Printing, FilterTakesTheProcessThresholdBeforeTheBlocks) {
  struct Case {
    int process, block, priority;
    bool prints;
  };
  const Case cases[] = {
      {0, 0, 5, false}, {1, 0, 1, true},  {4, 0, 2, false}, {4, 0, 5, true},  {5, 1, 3, false},
      {5, 1, 5, true},  {0, 3, 3, true},  {0, 3, 2, false}, {-2, 0, -1, true}, {-2, 0, -3, false},
  };
  peers::DebugRing ring(k);
  PROCESS block = create_block("filtered");
  bool ran = false;
  k.spawn("printer", [&] {
    PROCESS me = current_process();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "process " << c.process << " block " << c.block << " priority "
                                      << c.priority);
      DBGPRINTF_SET_PRI(me, c.process);
      set_envp(block, "DBG_PRINTF_FILTER", static_cast<OSADDRESS>(c.block));
      EXPECT_EQ(DBGPRINTF_GET_PRI(me), c.process);
      EXPECT_EQ(DBGPRINTF_TEST_PRI(c.priority), c.prints ? 1 : 0);
      ring.clear();
      EXPECT_EQ(DBGPRINTF(c.priority, "p%d\n", c.priority), c.prints ? static_cast<int>(std::to_string(c.priority).size()) + 2 : 0);
      EXPECT_EQ(ring.text(), c.prints ? "p" + std::to_string(c.priority) + "\n" : "");
    }
    EXPECT_EQ(DBGPRINTF_NO_TEST("%s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", "all", 1, 2, 3, 4, 5, 6,
                                7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
              43);
    ran = true;
  }, 16, block);
  k.run();
  EXPECT_TRUE(ran);
}

TEST_F(Printing, StaticCommandsAreRegisteredInListOrderAndRun) {
  ZorlCommand first{"dbgtest1", "dbgtest1 <n>", "adds ten per word",
                    [](int argc, char** argv) { return argc * 10 + atoi(argv[1]); }};
  ZorlCommand second{"dbgtest2", "dbgtest2", "fails", [](int, char**) { return 20; }};
  zorl_add_static_commands();
  std::vector<ShellCommand> ours;
  for (const ShellCommand& c : k.shell_commands())
    if (c.name.rfind("dbgtest", 0) == 0) ours.push_back(c);
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].name, "dbgtest1");
  EXPECT_EQ(ours[0].usage, "dbgtest1 <n>");
  EXPECT_EQ(ours[0].description, "adds ten per word");
  EXPECT_EQ(ours[0].type, 0u);
  EXPECT_EQ(ours[0].priority, 20);
  EXPECT_EQ(ours[0].stack_size, 0u);
  EXPECT_EQ(ours[1].name, "dbgtest2");
  EXPECT_EQ(k.shell_exec("dbgtest1 7"), 27);
  EXPECT_EQ(k.shell_exec("dbgtest2"), 20);
}

}  // namespace
