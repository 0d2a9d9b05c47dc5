#include "peers/memory_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"

using namespace ose;
using peers::MemoryServer;
namespace mms = peers::mms;

namespace {

struct MemoryServerTest : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  MemoryServer server{k, peers::MemoryServerConfig{.arena_size = 1 << 20}};

  // One request from the driver and its answer: {status, word 8, word 12}.
  std::vector<uint32_t> ask(SIGSELECT no, size_t size, const std::function<void(SIGNAL*)>& fill = {}) {
    SIGNAL* s = alloc(static_cast<OSBUFSIZE>(size), no);
    if (fill) fill(s);
    send(&s, server.pid());
    const SIGSELECT sel[] = {1, no + 1};
    SIGNAL* r = receive_w_tmo(1000, sel);
    if (!r) return {};
    std::vector<uint32_t> words{wire::get32(r, 4), wire::get32(r, 8), wire::get32(r, 12)};
    free_buf(&r);
    return words;
  }
  std::vector<uint32_t> allocate(uint32_t size, uint32_t fixed = 0, uint32_t domain = mms::kAnyDomain,
                                 uint32_t access = mms::kReadWrite) {
    return ask(mms::kAlloc, mms::kAllocSize, [&](SIGNAL* s) {
      wire::put32(s, mms::kDomainSelector, domain);
      wire::put32(s, mms::kFixedAddress, fixed ? 1 : 0);
      wire::put32(s, mms::kAddress, fixed);
      wire::put32(s, mms::kSize, size);
      wire::put32(s, mms::kAccess, access);
      wire::putstr(s, mms::kName, mms::kNameWidth, "test");
    });
  }
  uint32_t release(uint32_t address) {
    return ask(mms::kFree, 8, [&](SIGNAL* s) { wire::put32(s, mms::kRegion, address); }).at(0);
  }
};

TEST_F(MemoryServerTest, AnswersEveryRequestWithItsStatus) {
  std::vector<uint32_t> first = allocate(100);
  ASSERT_EQ(first.at(0), mms::kOk);
  EXPECT_EQ(first[1] % mms::kPage, 0u);
  EXPECT_EQ(first[2], mms::kReadWrite);
  memset(reinterpret_cast<void*>(static_cast<uintptr_t>(first[1])), 1, mms::kPage);  // the whole page is there
  struct Case {
    const char* what;
    std::function<std::vector<uint32_t>()> request;
    uint32_t status;
  };
  const Case cases[] = {
      {"a domain that does not exist", [&] { return allocate(100, 0, 7); }, mms::kBadDomain},
      {"no size", [&] { return allocate(0); }, mms::kBadSize},
      {"more than the arena", [&] { return allocate(2 << 20); }, mms::kBadSize},
      {"an access code out of range", [&] { return allocate(100, 0, 0, 16); }, mms::kBadParameter},
      {"a request too short", [&] { return ask(mms::kAlloc, 20); }, mms::kBadParameter},
      {"an address outside the arena", [&] { return allocate(100, 0x1000); }, mms::kBadAddress},
      {"an address in use", [&] { return allocate(100, first[1]); }, mms::kOverlap},
      {"more than is left", [&] { return allocate((1 << 20) - 100); }, mms::kNoMemory},
      {"a region that is not one", [&] { return std::vector<uint32_t>{release(first[1] + 4096)}; }, mms::kBadRegion},
      {"an unknown request", [&] { return ask(0x7700, 8); }, mms::kUnknownSignal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.request().at(0), c.status);
  }
  EXPECT_EQ(server.regions().size(), 1u);
  EXPECT_EQ(server.in_use(""), mms::kPage);
  // A freed region can be had again, also at its own address.
  EXPECT_EQ(release(first[1]), mms::kOk);
  EXPECT_EQ(allocate(4096, first[1]).at(1), first[1]);
}

TEST_F(MemoryServerTest, FailuresAndSilenceOnRequest) {
  server.fail(mms::kAlloc, mms::kNoMemory, 2);
  EXPECT_EQ(allocate(100).at(0), mms::kNoMemory);
  EXPECT_EQ(allocate(100).at(0), mms::kNoMemory);
  EXPECT_EQ(allocate(100).at(0), mms::kOk);
  server.ignore(mms::kQuery);
  EXPECT_TRUE(ask(mms::kQuery, 4).empty());
  EXPECT_EQ(ask(mms::kQuery, 4).at(2), (1u << 20) - mms::kPage) << "the free bytes of the caller's arena";
  EXPECT_EQ(server.received(mms::kQuery), 2u);
  server.die_on(mms::kFree);
  SIGNAL* s = alloc(8, mms::kFree);
  send(&s, server.pid());
  k.run();
  EXPECT_FALSE(k.alive(server.pid()));
}

}  // namespace

namespace {

// A registered owner's regions go back when it dies, not at the next look.
TEST_F(MemoryServerTest, AnOwnersRegionsGoBackWhenItDies) {
  PROCESS owner = create_block("owner"), other = create_block("other");
  auto reg = [&](SIGSELECT no, uint32_t address, PROCESS who) {
    SIGNAL* s = alloc(12, no);
    wire::put32(s, mms::kRegion, address);
    wire::put32(s, mms::kOwner, who);
    send(&s, server.cleanup_pid());
  };
  uint32_t a = allocate(100).at(1), b = allocate(100).at(1), c = allocate(100).at(1);
  reg(mms::kRegister, a, owner);
  reg(mms::kRegister, b, owner);
  reg(mms::kRegister, c, other);
  reg(mms::kWithdraw, c, other);  // nothing of "other" is reaped any more
  k.run();
  ASSERT_EQ(server.registrations().size(), 2u);
  kill_proc(other);
  kill_proc(owner);
  k.run();  // no time passes
  EXPECT_TRUE(server.registrations().empty());
  ASSERT_EQ(server.regions().size(), 1u);
  EXPECT_EQ(server.regions()[0].address, c);
}

}  // namespace
