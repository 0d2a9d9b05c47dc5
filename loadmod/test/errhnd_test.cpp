/*
 * Runs dize_block_error_handler over a table of error codes and settings, each case in a fresh
 * kernel with its own module context. A process in a new block calls the handler, with stop flags
 * and a heap extension set in the environment beforehand. Once the kernel has run, the case checks
 * the handler's result, whether the process was stopped, and the variables left in its
 * environment.
 */
#include <gtest/gtest.h>

#include <optional>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "peers/memory_server.h"

using namespace ose;

namespace {

TEST(BlockErrorHandler, StopsOnlyWhenAskedAndExtendsTheHeap) {
  struct Case {
    const char* what;
    OSERRCODE code;
    u32 process_flags, block_flags, main_flags;
    u32 heap_pages;
    u32 failed_size;
    bool stopped;
    OSADDRESS result;
    u32 pool_corrupt;
    bool memory_server = true;
  };
  // Four pages cover a failed size of 12000 but not one of 20000.
  const Case cases[] = {
      {"0x20 needs bit 1", 0x20, 1, 0, 0, 0, 0, false, 0, 1},
      {"0x20 with bit 1 in the block", 0x20, 0, 2, 0, 0, 0, true, 0, 1},
      {"other codes need bit 0", 0x1234, 2, 0, 0, 0, 0, false, 0, 1},
      {"bit 0 in the main block", 0x1234, 0, 0, 1, 0, 0, true, 0, 1},
      {"heap extended when the failed size fits", 0x820105, 0, 0, 0, 4, 12000, false, 1, 0},
      {"top bit of the code is ignored", 0x80820105, 0, 0, 0, 4, 12000, false, 1, 0},
      {"too large for the extension", 0x820105, 0, 0, 0, 4, 20000, false, 0, 1},
      {"no extension configured", 0x820105, 0, 0, 0, 0, 100, false, 0, 1},
      {"no memory server to extend from", 0x820105, 0, 0, 0, 4, 12000, false, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kernel k{KernelConfig{.echo_errors = false}};
    std::optional<peers::MemoryServer> memory;
    if (c.memory_server) memory.emplace(k);
    ModuleContext ctx;
    ctx.main_bid = OS_MAIN_BID;
    set_module_data(&ctx);
    PROCESS blk = create_block("failing");
    set_envp(blk, "STOP_ON_ERROR", c.block_flags);
    set_envp(OS_MAIN_BID, "STOP_ON_ERROR", c.main_flags);
    // A value no handler call is expected to return: a stopped process does not get past the call,
    // so it stays 99.
    OSADDRESS result = 99;
    u32 record[16] = {};
    // The failed size travels in word 10 of a record whose address is the handler's third
    // argument.
    record[10] = c.failed_size;
    PROCESS p = k.spawn("failing", [&] {
      set_envp(current_process(), "STOP_ON_ERROR", c.process_flags);
      if (c.heap_pages) set_envp(current_process(), "OSE_HEAP_EXT_PAGES", c.heap_pages);
      result = dize_block_error_handler(1, c.code, static_cast<OSERRCODE>(reinterpret_cast<uintptr_t>(record)));
      static const SIGSELECT any[] = {0};
      receive(any);  // stay for inspection
    }, 16, blk, false);
    start(p);
    k.run();
    EXPECT_EQ(result, c.stopped ? 99u : c.result);
    EXPECT_EQ((k.status(p) & OS_STOPPED) != 0, c.stopped);
    EXPECT_EQ(get_envp(p, "POOL_CORRUPT"), c.pool_corrupt);
    char* ticks = get_env(p, "STOP_ON_ERROR_TICKS");
    EXPECT_EQ(ticks != nullptr, c.stopped);
    if (ticks) dize_freeenv(ticks);
    // ctx ends with this round, so the module data must not keep pointing at it.
    set_module_data(nullptr);
  }
}

}  // namespace
