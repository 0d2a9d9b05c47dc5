// The agent's own tables through the broker, as the console reaches them: its
// state and counters, its registrations, its replay queue, and the start-up
// profiling switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_fixture.h"

using namespace emtest;
using ::testing::ElementsAre;

namespace {

constexpr ose::SIGSELECT kStop = 0xB3F0;

std::string text_of(const smfw::Entry* e) {
  return e ? std::string(reinterpret_cast<const char*>(e->value.data())) : "(none)";
}
uint32_t u32_of(const smfw::Entry* e) { return e ? as_u32(e->value) : 0xDEADBEEF; }

// A second process with an agent of its own; its name sorts before the
// fixture's "agentProc", and it registers after it.
struct OtherAgent {
  ose::Kernel& k;
  em_Lib* lib = nullptr;
  ose::PROCESS pid = 0;
  explicit OtherAgent(ose::Kernel& kernel) : k(kernel) {
    pid = k.spawn("aardvark", [this] { run(); }, 16, 0, true, 65536);
    k.run();
  }
  ~OtherAgent() {
    ose::SIGNAL* s = ose::alloc(4, kStop);
    ose::send(&s, pid);
    k.run();
  }
  void run() {
    static const ose::SIGSELECT any[] = {0};
    uint32_t d = 0;
    dispatch_Init(&d);
    lib = em_Init(d, 0, nullptr);
    for (;;) {
      ose::SIGNAL* s = ose::receive(any);
      if (ose::sig_no(s) == kStop) {
        ose::free_buf(&s);
        break;
      }
      uint8_t taken = 0;
      dispatch_DispatchSignal(d, s, &taken);
      if (!taken) ose::free_buf(&s);
    }
    em_Cleanup(lib);
    dispatch_Cleanup(d);
  }
};

struct StatusTest : AgentTest {
  std::optional<peers::MgmtAnswer> ask(ose::SIGSELECT op, const std::string& table, std::vector<smfw::Entry> fields,
                                       ose::PROCESS to = 0) {
    peers::MgmtRequest r{.op = op, .table = to ? "" : table, .fields = std::move(fields)};
    if (to) r.table_id = table_id(table);
    return app->request(r, 1000, to);
  }
  // Walks a table with next from its lowest keys, as the console does: each
  // row as its fields in text, "end" for the closing 37.
  std::vector<std::string> walk(const std::string& table, uint32_t keys,
                                std::function<std::string(const peers::MgmtAnswer&)> show) {
    std::vector<smfw::Entry> at = {{0x100, text("")}};
    for (uint32_t n = 1; n < keys; ++n) at.push_back({0x100 + n, n == 4 ? Bytes{} : u32(0)});
    std::vector<std::string> out;
    for (int guard = 0; guard < 40; ++guard) {
      auto a = ask(smfw::kNext, table, at);
      if (!a) return out.push_back("no answer"), out;
      if (a->error) return out.push_back(a->error == 37 ? "end" : "error " + std::to_string(a->error)), out;
      out.push_back(show(*a));
      at.clear();
      for (const auto& e : a->entries)
        if (e.tag >= 0x100 && e.tag < 0x100 + keys) at.push_back(e);
    }
    return out;
  }
};

TEST_F(StatusTest, TheStatusRowIsTheProcesssOwnAndNoOtherProcessAnswersForIt) {
  start_broker();
  serve("alpha");
  uint8_t unregistered = lib->counter(2);
  struct Case {
    ose::SIGSELECT op;
    std::string name;
    bool direct;  // to the agent itself rather than through the broker
    uint32_t error;
  } cases[] = {
      {smfw::kGet, "agentProc", false, 0}, {smfw::kGet, "aardvark2", false, 37}, {smfw::kGet, "aardvark2", true, 37},
      {smfw::kNext, "", false, 0},         {smfw::kNext, "agentProc", true, 37}, {smfw::kNext, "zulu", true, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.op == smfw::kGet ? " get" : " next") + (c.direct ? " direct" : ""));
    // The request brings the fields the agent does not fill: they do not come back.
    auto a = ask(c.op, "embmgt_status", {{0x100, text(c.name)}, {0x104, text("x")}, {0x105, text("y")}},
                 c.direct ? agent_pid : 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, c.error);
    if (c.error) continue;
    EXPECT_EQ(text_of(a->find(0x100)), "agentProc");
    EXPECT_EQ(u32_of(a->find(0x101)), em_Attached);
    EXPECT_EQ(u32_of(a->find(0x102)), broker->pid());
    EXPECT_EQ(u32_of(a->find(0x103)), 0u);
    EXPECT_FALSE(a->find(0x104) || a->find(0x105));  // never filled
    EXPECT_EQ(u32_of(a->find(0x106)), 0u);
    EXPECT_EQ(u32_of(a->find(0x107)), 5u);  // the agent's own four and alpha
    for (uint32_t n = 1; n <= 11; ++n) EXPECT_EQ(u32_of(a->find(0x107 + n)), lib->counter(static_cast<int>(n)));
  }
  EXPECT_EQ(lib->counter(2), unregistered);
}

// Every process answers for its own row; a walk visits them in name order
// although "aardvark" registered after "agentProc".
TEST_F(StatusTest, AWalkOfTheStatusTableVisitsEveryProcessInNameOrder) {
  start_broker();
  OtherAgent other(k);
  auto rows = walk("embmgt_status", 1, [](const peers::MgmtAnswer& a) {
    return text_of(a.find(0x100)) + " " + std::to_string(u32_of(a.find(0x107)));
  });
  EXPECT_THAT(rows, ElementsAre("aardvark 4", "agentProc 4", "end"));
}

TEST_F(StatusTest, RegistrationRowsWalkInKeyOrderAndAMissingKeyIs37) {
  start_broker();
  serve("");
  serve("alpha");
  auto show = [](const peers::MgmtAnswer& a) {
    std::string keys = a.find(0x104) && !a.find(0x104)->value.empty() ? "keyed" : "all";
    return text_of(a.find(0x100)) + " " + std::to_string(u32_of(a.find(0x101))) + " " + text_of(a.find(0x105)) +
           " " + keys + " " + std::to_string(u32_of(a.find(0x106)));
  };
  EXPECT_THAT(walk("embmgt_regtable", 5, show),
              ElementsAre("agentProc 0 embmgt_startup_prof_cfg all 3", "agentProc 1 embmgt_status keyed 3",
                          "agentProc 2 embmgt_regtable keyed 3", "agentProc 3 embmgt_replayrequests keyed 3",
                          "agentProc 4 sampleRow keyed 3", "agentProc 4 sampleRow all 3", "end"));

  uint8_t unregistered = lib->counter(2);
  auto key = [](uint32_t index, uint32_t type) {
    return std::vector<smfw::Entry>{
        {0x100, text("agentProc")}, {0x101, u32(index)}, {0x102, u32(type)}, {0x103, u32(0)}, {0x104, Bytes{}}};
  };
  auto a = ask(smfw::kGet, "embmgt_regtable", key(4, 0));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(text_of(a->find(0x105)), "sampleRow");
  a = ask(smfw::kGet, "embmgt_regtable", key(4, 1));  // no observer registration
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 37u);
  a = ask(smfw::kGet, "embmgt_regtable", key(99, 0));  // no such table index
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 37u);
  EXPECT_EQ(lib->counter(2), unregistered + 1);
}

TEST_F(StatusTest, TheReplayQueueWalksByPosition) {
  start_broker();
  broker->refuse("sampleRow", 36);  // its replays wait for a registration
  sampleRowTable* t = serve("");
  in_agent([&] {
    t->select("alpha");
    EXPECT_EQ(t->replay(nullptr), SMF_OK);
    t->present_reset();
    EXPECT_EQ(t->replaySubRealm(0x0102, nullptr), SMF_OK);
  });
  auto show = [](const peers::MgmtAnswer& a) {
    char b[96];
    snprintf(b, sizeof b, "%u %s 0x%x %u %u", u32_of(a.find(0x101)), text_of(a.find(0x102)).c_str(),
             u32_of(a.find(0x103)), u32_of(a.find(0x104)), u32_of(a.find(0x105)));
    return std::string(b);
  };
  EXPECT_THAT(walk("embmgt_replayrequests", 2, show),
              ElementsAre("0 sampleRow 0x0 0 0", "1 sampleRow 0x102 0 0", "end"));
  auto a = ask(smfw::kGet, "embmgt_replayrequests", {{0x100, text("agentProc")}, {0x101, u32(2)}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 37u);
}

// The switch row reaches every process: each takes its own name and "all".
TEST_F(StatusTest, TheProfilingRowSwitchesTheNamedProcessOrEveryProcess) {
  start_broker();
  OtherAgent other(k);
  auto set = [&](ose::SIGSELECT op, const std::string& name, std::optional<bool> rows) {
    std::vector<smfw::Entry> f = {{0x100, text(name)}};
    if (rows) f.push_back({0x101, Bytes{uint8_t(*rows)}});
    auto a = ask(op, "embmgt_startup_prof_cfg", f);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    k.run();  // the other owner takes it after the answer
  };
  auto state = [](const em_Lib* l) {
    return std::string(l->tableProfiling() ? "T" : "-") + (l->rowProfiling() ? "R" : "-");
  };
  struct Step {
    ose::SIGSELECT op;
    std::string name;
    std::optional<bool> rows;
    std::string mine, others;
  } steps[] = {
      {smfw::kCreate, "agentProc", false, "T-", "--"}, {smfw::kDelete, "agentProc", {}, "--", "--"},
      {smfw::kCreate, "all", false, "T-", "T-"},       {smfw::kModify, "all", true, "TR", "TR"},
      {smfw::kCreate, "somebody", true, "TR", "TR"},   {smfw::kDelete, "all", {}, "--", "--"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    set(s.op, s.name, s.rows);
    EXPECT_EQ(state(lib), s.mine);
    EXPECT_EQ(state(other.lib), s.others);
  }
}

}  // namespace
