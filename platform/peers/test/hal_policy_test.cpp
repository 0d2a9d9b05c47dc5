#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/hal_agent.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

constexpr uint32_t kVr = 2, kIf1 = 0x08010000, kIf2 = 0x08020000;
constexpr char kPolicy[] = "HALAGENT_POLICY";

struct HalPolicy : ::testing::Test {
  Kernel k{KernelConfig{.system_name = "rack_1", .echo_errors = false}};
  PROCESS server = NameServer::start(k);
  HalAgent hal{k, boards::talvern()};
  Recorder ip{k, "ip.2"};

  std::optional<Reply> ask(std::vector<uint8_t> b) {
    ip.send(hal.pid(kPolicy), b);
    return ip.wait_for(wire::get32(b.data(), 0) + 1);
  }
  static std::vector<uint8_t> req(SIGSELECT no, uint32_t size) {
    std::vector<uint8_t> b(size, 0);
    wire::put32(b.data(), 0, no);
    return b;
  }
  // A rule of the interface in a direction, marked by its destination; a
  // restore flag with the count to give back. The handle, 0 when refused.
  uint32_t add(uint32_t ifIndex, bool inbound, uint32_t dst, bool restore = false, uint32_t count = 0) {
    std::vector<uint8_t> b = req(0x12E0, 116);
    wire::put32(b.data(), 32, kVr);
    wire::put32(b.data(), 36 + 8, dst);
    wire::put32(b.data(), 36 + 12, dst);
    wire::put32(b.data(), 36 + (inbound ? 16 : 20), ifIndex);
    b[100] = 1;
    b[101] = restore;
    wire::put32(b.data(), 104, count);
    auto r = ask(b);
    return r && r->u8(12) == 0 ? r->u32(108) : 0;
  }
  // The status and the count the removal gives.
  std::pair<uint8_t, uint32_t> remove(uint32_t handle, bool keep) {
    std::vector<uint8_t> b = req(0x12E2, 48);
    wire::put32(b.data(), 32, handle);
    b[36] = keep;
    auto r = ask(b);
    return r ? std::make_pair(r->u8(12), r->u32(40)) : std::make_pair(uint8_t{0xFF}, 0u);
  }
  uint64_t query(uint32_t handle, bool clear) {
    std::vector<uint8_t> b = req(0x12E6, 48);
    wire::put32(b.data(), 28, handle);
    b[32] = clear;
    auto r = ask(b);
    return r && r->u8(12) == 0 ? (uint64_t{r->u32(40)} << 32) | r->u32(44) : ~uint64_t{0};
  }
  // The tag of a bracket's end (0 for its start); ~0 when unanswered.
  uint32_t bracket(bool start) {
    std::vector<uint8_t> b = req(0x12E4, 40);
    wire::put32(b.data(), 28, kVr);
    b[halw::kDownloadStart] = start;
    auto r = ask(b);
    return r ? r->u32(halw::kDownloadId) : ~0u;
  }
  std::pair<uint32_t, uint32_t> stats() {
    auto r = ask(req(0x12E8, 112));
    return r ? std::make_pair(r->u32(halw::kLastCompleted), r->u32(halw::kLastFailed)) : std::make_pair(~0u, ~0u);
  }
  // The destinations of a table's rules in its order.
  std::vector<uint32_t> table(uint32_t ifIndex, bool inbound) {
    std::vector<uint32_t> out;
    for (uint32_t h : hal.state().policy_table(ifIndex, inbound))
      out.push_back(wire::get32(hal.state().rules.at(h).rule.data(), 8));
    return out;
  }
};

// Each interface and direction has its own table in the order its rules
// came; a removal takes one rule out and keeps the others' order, and a rule
// put back goes to its table's end. The console shows the tables in order.
TEST_F(HalPolicy, EachInterfaceAndDirectionKeepsItsRulesInTheOrderAdded) {
  uint32_t a = add(kIf1, true, 10), b = add(kIf1, true, 20);
  add(kIf2, true, 11);
  add(kIf1, false, 12);
  uint32_t c = add(kIf1, true, 30);
  ASSERT_NE(a * b * c, 0u);
  struct Case {
    uint32_t ifIndex;
    bool inbound;
    std::vector<uint32_t> dsts;
  };
  auto check = [&](std::initializer_list<Case> cases) {
    for (const Case& t : cases) EXPECT_EQ(table(t.ifIndex, t.inbound), t.dsts) << t.ifIndex << t.inbound;
  };
  check({{kIf1, true, {10, 20, 30}}, {kIf1, false, {12}}, {kIf2, true, {11}}, {kIf2, false, {}}});
  EXPECT_EQ(remove(b, false).first, 0);
  EXPECT_EQ(add(kIf1, true, 20) != 0, true);
  check({{kIf1, true, {10, 30, 20}}, {kIf1, false, {12}}, {kIf2, true, {11}}});
  EXPECT_EQ(remove(b, false).first, 1);  // gone already
  hal.state().rules.at(c).set_hits(7);
  std::string text = hal.show("rules");
  size_t t1 = text.find("table 0x08010000 inbound\n"), t2 = text.find("table ", t1 + 1);
  ASSERT_NE(t1, std::string::npos) << text;
  ASSERT_NE(text.find("table 0x08010000 outbound\n"), std::string::npos) << text;
  size_t r10 = text.find("dst=0.0.0.10-", t1), r30 = text.find("dst=0.0.0.30-", t1), r20 = text.find("dst=0.0.0.20-", t1);
  EXPECT_LT(r10, r30);
  EXPECT_LT(r30, r20);
  EXPECT_LT(r20, t2);
  EXPECT_NE(text.find("dst=0.0.0.30-0.0.0.30 proto=0-0 priority=0 action=0 option=0 value=0 permit hits=7\n"), std::string::npos)
      << text;
}

// Hit counts: a removal gives the rule's count; a re-add with the restore
// flag starts from the count it carries, one without from 0; a query reads
// the 64-bit count and clears it when asked.
TEST_F(HalPolicy, HitCountsComeBackWithARestoringAddAndAQueryClearsThemWhenAsked) {
  struct Case {
    const char* what;
    uint64_t set;
    bool keep, restore;
    uint32_t removed;  // the count the removal gives
    uint64_t after;    // the re-added rule's count
  };
  const Case cases[] = {
      {"kept and restored", 42, true, true, 42, 42},
      {"restored without keeping", 5, false, true, 5, 5},
      {"kept, added fresh", 9, true, false, 9, 0},
      {"none", 0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t h = add(kIf1, true, 10);
    ASSERT_NE(h, 0u) << c.what;
    hal.state().rules.at(h).set_hits(c.set);
    auto [status, count] = remove(h, c.keep);
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(count, c.removed) << c.what;
    uint32_t again = add(kIf1, true, 10, c.restore, count);
    EXPECT_EQ(hal.state().rules.at(again).hits(), c.after) << c.what;
    EXPECT_EQ(remove(again, false).first, 0) << c.what;
  }
  uint32_t h = add(kIf2, false, 1);
  hal.state().rules.at(h).set_hits((uint64_t{3} << 32) | 4);
  EXPECT_EQ(query(h, false), (uint64_t{3} << 32) | 4);
  EXPECT_EQ(query(h, true), (uint64_t{3} << 32) | 4);
  EXPECT_EQ(query(h, false), 0u);
  EXPECT_EQ(query(h + 100, false), ~uint64_t{0});  // no such rule
}

// The bracket holds a download's rules back until it is applied; its end
// gives it a tag higher than every one before; the statistics report the
// highest tag applied and the highest failed. A download that fails, or one
// whose agent dies with the bracket open, leaves none of its rules; one
// refused add leaves nothing and the download goes on.
TEST_F(HalPolicy, ADownloadsRulesAreHeldUntilAppliedAndGoWhenItFailsOrTheAgentDies) {
  enum class Fault { None, OneRequest, Download, DeathInside };
  struct Case {
    const char* what;
    Fault fault;
    std::vector<uint32_t> table;  // after the download
    bool applied;
  };
  const Case cases[] = {
      {"applied", Fault::None, {1, 2}, true},
      {"one add refused", Fault::OneRequest, {2}, true},
      {"the download fails", Fault::Download, {}, false},
      {"the agent dies inside the bracket", Fault::DeathInside, {}, false},
  };
  uint32_t lastTag = 0, lastApplied = 0, lastFailed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t h : hal.state().policy_table(kIf1, true)) remove(h, false);
    ASSERT_EQ(bracket(true), 0u);
    if (c.fault == Fault::OneRequest) hal.set_status_times(0x12E0, 1, 1);
    if (c.fault == Fault::DeathInside) hal.die_on(0x12E0, 2);
    uint32_t first = add(kIf1, true, 1);
    EXPECT_EQ(first != 0, c.fault != Fault::OneRequest);
    if (first) {
      EXPECT_NE(hal.show("rules").find(" hits=0 held\n"), std::string::npos);
    }
    if (c.fault == Fault::DeathInside) {
      EXPECT_EQ(add(kIf1, true, 2), 0u);  // never answered
      EXPECT_EQ(hal.pid(kPolicy), 0u);
      EXPECT_TRUE(hal.state().downloading.empty());
      EXPECT_EQ(table(kIf1, true), c.table);
      hal.restart(kPolicy);
      continue;
    }
    EXPECT_NE(add(kIf1, true, 2), 0u);
    if (c.fault == Fault::Download) hal.fail_downloads(1);
    uint32_t tag = bracket(false);
    EXPECT_GT(tag, lastTag);
    lastTag = tag;
    (c.applied ? lastApplied : lastFailed) = tag;
    EXPECT_EQ(stats(), std::make_pair(lastApplied, lastFailed));
    EXPECT_EQ(table(kIf1, true), c.table);
    for (uint32_t h : hal.state().policy_table(kIf1, true)) {
      EXPECT_EQ(hal.state().rules.at(h).download, 0u);
    }
  }
  // After the death the agent takes the next download as ever.
  ASSERT_EQ(bracket(true), 0u);
  EXPECT_NE(add(kIf1, true, 3), 0u);
  EXPECT_GT(bracket(false), lastTag);
  EXPECT_EQ(stats().first, lastTag + 1);
  EXPECT_EQ(table(kIf1, true), (std::vector<uint32_t>{3}));
}

}  // namespace
