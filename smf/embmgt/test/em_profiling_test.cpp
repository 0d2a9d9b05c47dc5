// Start-up profiling: how long each table's replay and each replayed row took,
// on the virtual clock. The agent's process runs in a booted module, whose
// early-event queue keeps the events it raises.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "agent_fixture.h"
#include "hestrung/module.h"
#include "loadmod/dize.h"
#include "peers/app_manager.h"
#include "peers/memory_server.h"
#include "peers/platform_process.h"

using namespace emtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

TEST(TimeDiff, SecondsAndMicrosecondsOfTheDifference) {
  struct Case {
    em_TimeOfDay start, end, diff;
  } cases[] = {
      {{7, 250}, {7, 250}, {0, 0}},
      {{5, 999999}, {6, 1}, {0, 2}},
      {{10, 500000}, {12, 250000}, {1, 750000}},
      {{1798761600, 0}, {1798765200, 999999}, {3600, 999999}},
  };
  for (const Case& c : cases) {
    em_TimeOfDay d{99, 99};
    embmgt_TimeDiff(&c.start, &c.end, &d);
    EXPECT_EQ(d.sec, c.diff.sec);
    EXPECT_EQ(d.usec, c.diff.usec);
  }
  em_TimeOfDay d{99, 99};
  embmgt_TimeDiff(nullptr, &cases[2].end, &d);
  embmgt_TimeDiff(&cases[2].start, nullptr, &d);
  embmgt_TimeDiff(&cases[2].start, &cases[2].end, nullptr);
  EXPECT_EQ(d.sec, 99u);
  EXPECT_EQ(d.usec, 99u);
}

struct Raised {
  std::string table;
  char kind;  // 'S' for a table's replay, 'R' for a row
  uint32_t sec, usec;
  bool operator==(const Raised&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Raised& r) {
  return o << r.table << " " << r.kind << " " << r.sec << "." << r.usec;
}

struct ProfilingTest : ScriptedBrokerTest {
  static constexpr uint32_t kTableId = 7;
  std::optional<peers::MemoryServer> mms;
  std::optional<peers::PlatformProcess> plat;
  std::optional<peers::AppManager> am;
  sampleRowTable* t = nullptr;

  ose::PROCESS boot() override {
    mms.emplace(k);
    plat.emplace(k, peers::BoardRecord{});
    am.emplace(k);
    const LoadModuleImage& img = hestrung_image();
    ose::PROCESS ka = k.load_module(img.block, img.size, img.main);
    EXPECT_NE(am->start_mgmt(ka, "HestrungMgmt"), 0u);
    k.run();
    return k.module_block("Hestrung");
  }
  std::vector<Raised> at_start;  // raised while the agent's own tables came up

  void SetUp() override {
    ScriptedBrokerTest::SetUp();
    at_start = raised();
    t = serve("");
    respond(registers()[0].first, kTableId);
    ctx()->events.pending_events.clear();
  }
  ModuleContext* ctx() { return static_cast<ModuleContext*>(k.module_data("Hestrung")); }

  // The switch row as the broker hands it to the profiling table.
  void switch_row(ose::SIGSELECT op, const std::string& name, bool rows, uint16_t flags = 0x0108) {
    std::vector<smfw::Entry> f = {{0x100, text(name)}};
    if (op != smfw::kDelete) f.push_back({0x101, Bytes{uint8_t(rows)}});
    fake->send(agent_pid, stored(op, kOwnTableId, f, flags));
    k.run();
  }
  Bytes stored(ose::SIGSELECT op, uint32_t table, const std::vector<smfw::Entry>& f, uint16_t flags = 0x0108) {
    Bytes b = smfw::make_signal(op, smfw::encode(f));
    ose::wire::put32(b.data(), smfw::kReqId, next_req++);
    ose::wire::put32(b.data(), smfw::kTableId, table);
    ose::wire::put16(b.data(), smfw::kFlags, flags);
    return b;
  }
  void replayed_row(const std::string& name) {
    fake->send(agent_pid, stored(smfw::kCreate, kTableId, {{0x100, text(name)}}));
    k.run();
  }
  // A replay of the sample table: sent, `rows` replayed after `ms` each, done.
  void replay(const std::vector<std::string>& rows, ose::OSTIME ms) {
    in_agent([&] { EXPECT_EQ(t->replay(nullptr), SMF_OK); });
    for (const std::string& r : rows) {
      k.run_for(ms);
      replayed_row(r);
    }
    k.run_for(ms);
    replay_done(kTableId);
  }
  // The agent's duration events, in order.
  std::vector<Raised> raised() {
    std::vector<Raised> out;
    for (const SavedEvent& e : ctx()->events.pending_events) {
      uint32_t id = ose::wire::get32(e.bytes.data(), 12);
      auto str = [&](size_t off) { return std::string(reinterpret_cast<const char*>(e.bytes.data() + off)); };
      bool table = id == embmgtevt_table_replay_duration.id, row = id == embmgtevt_row_replay_duration.id;
      if ((!table && !row) || str(80) != "agentProc") continue;
      uint32_t sec = ose::wire::get32(e.bytes.data(), 236), usec = ose::wire::get32(e.bytes.data(), 240);
      if (table) out.push_back({str(105), char(e.bytes[233]), sec, usec});
      if (row) {
        EXPECT_EQ(str(244), "");
        out.push_back({str(105), 'R', sec, usec});
      }
    }
    ctx()->events.pending_events.clear();
    return out;
  }
  uint32_t next_req = 0x700;
};

TEST_F(ProfilingTest, NothingIsTimedUntilAStoredRowSwitchesItOn) {
  replay({"alpha"}, 100);
  EXPECT_TRUE(raised().empty());
  switch_row(smfw::kCreate, "somebody", true);  // another process's row
  replay({"alpha"}, 100);
  EXPECT_TRUE(raised().empty());
}

TEST_F(ProfilingTest, TableProfilingTimesEachReplayAndRowProfilingEachRow) {
  switch_row(smfw::kCreate, "all", false);
  EXPECT_TRUE(lib->tableProfiling());
  replay({"alpha", "bravo"}, 625);
  EXPECT_THAT(raised(), ElementsAre(Raised{"sampleRow", 'S', 1, 875000}));

  switch_row(smfw::kModify, "agentProc", true);
  replay({"charlie"}, 40);
  EXPECT_THAT(raised(), ElementsAre(Raised{"sampleRow", 'R', 0, 0}, Raised{"sampleRow", 'S', 0, 80000}));

  // A row whose table answers later is timed until its answer.
  t->defer = true;
  in_agent([&] { EXPECT_EQ(t->replay(nullptr), SMF_OK); });
  replayed_row("delta");
  ASSERT_NE(t->deferred, nullptr);
  k.run_for(300);
  in_agent([&] { EXPECT_EQ(t->sendResponse(&t->deferred, SMF_OK, 0), SMF_OK); });
  replay_done(kTableId);
  EXPECT_THAT(raised(), ElementsAre(Raised{"sampleRow", 'R', 0, 300000}, Raised{"sampleRow", 'S', 0, 300000}));

  switch_row(smfw::kDelete, "all", false);
  EXPECT_FALSE(lib->tableProfiling() || lib->rowProfiling());
  replay({"echo"}, 10);
  EXPECT_TRUE(raised().empty());
}

// A stored switch row comes with the switch table's own replay, which was sent
// before profiling was on: that replay has no start and is not reported with a
// made-up duration; the tables replayed after it are.
struct StoredSwitchTest : ProfilingTest {
  StoredSwitchTest() {
    during_own_replay = [this] {
      k.run_for(500);
      switch_row(smfw::kCreate, "all", false);
      k.run_for(250);
    };
  }
};

TEST_F(StoredSwitchTest, TheSwitchsOwnReplayIsNotTimedTheTablesAfterItAre) {
  EXPECT_TRUE(lib->tableProfiling());
  EXPECT_THAT(at_start, IsEmpty());
  replay({"alpha"}, 50);
  EXPECT_THAT(raised(), ElementsAre(Raised{"sampleRow", 'S', 0, 100000}));
}

}  // namespace
