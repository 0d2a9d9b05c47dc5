#include "peers/reserve_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ose/kernel.h"

using namespace ose;
using peers::ReservePool;

namespace {

struct ReservePoolTest : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  ReservePool pool{k};

  // One request as a caller fills it in; the buffer, if any, stays the caller's.
  ZORL_POOL_INFO call(uint32_t operation, uint32_t size) {
    ZORL_POOL_INFO req{operation, current_process(), size, 0xDEAD, 0xDEAD, nullptr};
    uint32_t handle = biosOpen(ZORL_POOL_INFO_SERVICE);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(biosCall(handle, reinterpret_cast<uintptr_t>(&req)), 0u);
    return req;
  }
};

TEST_F(ReservePoolTest, RefusesAsConfigured) {
  struct Case {
    const char* label;
    std::function<void(ReservePool&)> setup;
    std::vector<uint32_t> results;
  };
  const Case cases[] = {
      {"grants by default", [](ReservePool&) {}, {1, 1, 1}},
      {"refuses every request", [](ReservePool& p) { p.refuse(true); }, {0, 0, 0}},
      {"grants again after refusing", [](ReservePool& p) { p.refuse(true); p.refuse(false); }, {1, 1, 1}},
      {"refuses after two grants", [](ReservePool& p) { p.refuse_after(2); }, {1, 1, 0}},
      {"a new limit replaces the old", [](ReservePool& p) { p.refuse(true); p.refuse_after(1); }, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReservePool fresh{k};  // takes the service over from the fixture's
    c.setup(fresh);
    uint32_t granted = 0;
    for (uint32_t result : c.results) {
      ZORL_POOL_INFO req = call(ZORL_POOL_ALLOCATE, 40);
      EXPECT_EQ(req.result, result);
      ASSERT_EQ(req.buffer != nullptr, result != 0);
      if (req.buffer) {
        ++granted;
        EXPECT_EQ(sig_no(req.buffer), ReservePool::kBufferNumber);
        EXPECT_EQ(sigsize(&req.buffer), 40u);
        free_buf(&req.buffer);
      }
    }
    EXPECT_EQ(fresh.calls(), c.results.size());
    EXPECT_EQ(fresh.granted(), granted);
    EXPECT_EQ(fresh.refused(), c.results.size() - granted);
  }
}

TEST_F(ReservePoolTest, BufferComesFromTheCallersPool) {
  PROCESS blk = create_block("small");
  const uint32_t sizes[] = {2, 64, 256};
  PROCESS own_pool = create_pool(blk, 0, 4096, sizes, nullptr);
  SigInfo info{};
  ZORL_POOL_INFO seen{};
  PROCESS caller = k.spawn("caller", [&] {
    seen = call(ZORL_POOL_ALLOCATE, 100);
    get_sig_info(seen.buffer, &info);
    static const SIGSELECT any[] = {0};
    receive(any);  // keeps the buffer alive for the checks
  }, 16, blk);
  k.run();
  ASSERT_EQ(seen.result, 1u);
  EXPECT_EQ(info.owner, caller);
  EXPECT_EQ(info.pool, own_pool);
  EXPECT_EQ(info.size_in_pool, 256u);
  EXPECT_EQ(pool.last().pid, caller);
  EXPECT_EQ(pool.last().size, 100u);
}

TEST_F(ReservePoolTest, OtherOperationsAndNoRecordGetNothing) {
  ZORL_POOL_INFO req = call(7, 40);
  EXPECT_EQ(req.result, 0u);
  EXPECT_EQ(req.buffer, nullptr);
  EXPECT_EQ(biosCall(biosOpen(ZORL_POOL_INFO_SERVICE), 0), 0u);
  EXPECT_EQ(pool.calls(), 2u);
  EXPECT_EQ(pool.granted(), 0u);
  EXPECT_EQ(pool.refused(), 0u);
}

TEST(ReservePoolLifetime, TheServiceGoesWithThePool) {
  Kernel k;
  {
    ReservePool pool{k};
    EXPECT_NE(biosOpen(ZORL_POOL_INFO_SERVICE), 0u);
  }
  EXPECT_EQ(biosOpen(ZORL_POOL_INFO_SERVICE), 0u);
}

}  // namespace
