// A process with a dispatcher and a management agent, on the virtual clock,
// beside the name server, a broker and a management application; tests run
// steps inside the process (the agent belongs to the process that made it).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "embmgt/em_lib.h"
#include "embmgt/em_status.h"
#include "embmgt/em_table.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/mgmt_app.h"
#include "peers/name_server.h"
#include "peers/recorder.h"
#include "peers/reserve_pool.h"
#include "peers/smf_broker.h"
#include "sample_vext.h"
#include "utils/dispatch.h"

namespace emtest {

using Bytes = std::vector<uint8_t>;

inline Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
inline Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline uint32_t as_u32(const Bytes& b) { return b.size() == 4 ? ose::wire::get32(b.data(), 0) : 0xDEADBEEF; }

// The four tables every agent serves for its own process, in the order it
// registers them: the profiling switch first.
inline const char* const kAgentTables[] = {embmgt_startup_prof_cfgBaseTable::tableprops_.name,
                                           embmgt_statusBaseTable::tableprops_.name,
                                           embmgt_regtableBaseTable::tableprops_.name,
                                           embmgt_replayrequestsBaseTable::tableprops_.name};
inline int agent_table(const std::string& name) {
  for (int i = 0; i < 4; ++i)
    if (name == kAgentTables[i]) return i;
  return -1;
}

// The sample table's rows, held by one table object per registration.
class sampleRowTable : public sampleRowBaseTable {
 public:
  struct Row {
    unsigned count = 0;
    int mode = 0;
    bool enabled = false;
  };
  std::map<std::string, Row> rows;
  std::string last_op;
  bool defer = false;                 // keep the next request and answer 3
  smf_Signal_t* deferred = nullptr;

  explicit sampleRowTable(em_Lib* lib) : sampleRowBaseTable(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib))) {}
  ~sampleRowTable() override {
    if (deferred) smf_free_buf(&deferred);
  }
  void present_reset() { present_.reset(); }
  void select(const std::string& key) {
    name = key;
    setPresent(f_name);
  }
  // Registers the rows of one name (all rows for an empty name).
  smf_err serve(const std::string& key) {
    present_.reset();
    if (!key.empty()) {
      name = key;
      setPresent(f_name);
    }
    return registerRows();
  }

 protected:
  void fill(const std::string& n, const Row& r) {
    name = n;
    count = r.count;
    mode = r.mode;
    enabled = r.enabled;
    mask = 0xF0;
    for (unsigned f : {f_name, f_count, f_mode, f_enabled, f_mask}) setPresent(f);
  }
  smf_err maybe_defer() {
    if (!defer) return SMF_OK;
    defer = false;
    deferred = takeRequest();
    return SMF_DEFERRED;
  }
  smf_err get_imp() override {
    last_op = "get " + name;
    if (defer) return maybe_defer();
    auto it = rows.find(name);
    if (it == rows.end()) return SMF_NO_SUCH_ROW;
    fill(it->first, it->second);
    return SMF_OK;
  }
  smf_err next_imp() override {
    last_op = "next " + (isPresent(f_name) ? name : std::string("-"));
    auto it = isPresent(f_name) ? rows.upper_bound(name) : rows.begin();
    present_.reset();
    if (it == rows.end()) return SMF_NO_SUCH_ROW;
    fill(it->first, it->second);
    return SMF_OK;
  }
  smf_err create_imp() override {
    last_op = "create " + name;
    if (defer) return maybe_defer();
    if (rows.count(name)) return SMF_ROW_EXISTS;
    if (isPresent(f_count) && count >= 1000) {
      setError(f_count);
      setMessage(1);
      return SMF_ERROR;
    }
    rows[name] = Row{isPresent(f_count) ? count : 0, isPresent(f_mode) ? mode : 0, isPresent(f_enabled) && enabled};
    return SMF_OK;
  }
  smf_err modify_imp() override {
    last_op = "modify " + name;
    auto it = rows.find(name);
    if (it == rows.end()) return SMF_NO_SUCH_ROW;
    if (isPresent(f_count)) it->second.count = count;
    if (isPresent(f_mode)) it->second.mode = mode;
    if (isPresent(f_enabled)) it->second.enabled = enabled;
    return SMF_OK;
  }
  smf_err remove_imp() override {
    last_op = "remove " + name;
    return rows.erase(name) ? SMF_OK : SMF_NO_SUCH_ROW;
  }
};

struct AgentTest : ::testing::Test {
  static constexpr ose::SIGSELECT kWake = 0xB0F0;

  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::ReservePool pool{k};
  std::deque<std::function<void()>> tasks;
  em_Lib* lib = nullptr;
  uint32_t dispatcher = 0;
  ose::PROCESS agent_pid = 0;
  std::unique_ptr<peers::SmfBroker> broker;
  std::unique_ptr<peers::MgmtApp> app;
  bool stop = false;
  std::vector<unsigned long> user_sigs;   // the agent's user signals (count first), set before SetUp
  std::vector<ose::SIGSELECT> untaken;    // every signal no handler took
  std::vector<ose::SIGSELECT> unhandled;  // the test's own signals (0xBxxx) that no handler took, in order
  std::vector<std::unique_ptr<em_Table>> tables;  // made and destroyed in the agent's process

  void SetUp() override {
    peers::NameServer::start(k);
    agent_pid = k.spawn("agentProc", [this] { agent_main(); }, 16, boot(), true, 65536);
    k.run();
    app = std::make_unique<peers::MgmtApp>(k);
  }
  // Boots what the agent's process is to run in, once the name server is up,
  // and returns its block (0: outside any load module).
  virtual ose::PROCESS boot() { return 0; }
  void TearDown() override {
    in_agent([this] {
      stop = true;
    });
  }

  void agent_main() {
    dispatch_Init(&dispatcher);
    lib = em_Init(dispatcher, 0, user_sigs.empty() ? nullptr : user_sigs.data());
    agent_loop();
  }
  // The agent's process dies and a new one takes the agent over, as a
  // re-created management process does.
  void take_over() {
    ose::kill_proc(agent_pid);
    k.run();
    agent_pid = k.spawn("agentProc", [this] {
      lib->takeOver();
      agent_loop();
    }, 16, boot(), true, 65536);
    k.run();
  }
  void agent_loop() {
    static const ose::SIGSELECT any[] = {0};
    while (!stop) {
      ose::SIGNAL* s = ose::receive(any);
      if (ose::sig_no(s) == kWake) {
        ose::free_buf(&s);
        while (!tasks.empty()) {
          auto t = std::move(tasks.front());
          tasks.pop_front();
          t();
        }
        continue;
      }
      uint8_t taken = 0;
      dispatch_DispatchSignal(dispatcher, s, &taken);
      if (!taken) {
        untaken.push_back(ose::sig_no(s));
        if ((ose::sig_no(s) & 0xF000) == 0xB000) unhandled.push_back(ose::sig_no(s));
        ose::free_buf(&s);
      }
    }
    tables.clear();
    em_Cleanup(lib);
    lib = nullptr;
    dispatch_Cleanup(dispatcher);
  }

  // Runs f inside the agent's process and lets everything settle.
  void in_agent(std::function<void()> f) {
    tasks.push_back(std::move(f));
    ose::SIGNAL* w = ose::alloc(4, kWake);
    ose::send(&w, agent_pid);
    k.run();
  }

  void start_broker() {
    broker = std::make_unique<peers::SmfBroker>(k);
    k.run();
  }

  // A sample table object made in the agent's process, serving one name's rows
  // (every row for an empty name).
  sampleRowTable* serve(const std::string& key, std::map<std::string, sampleRowTable::Row> rows = {}) {
    sampleRowTable* t = nullptr;
    in_agent([&] {
      auto owned = std::make_unique<sampleRowTable>(lib);
      t = owned.get();
      t->rows = std::move(rows);
      tables.push_back(std::move(owned));
      t->serve(key);
    });
    return t;
  }

  // The broker's and the agent's registrations of the test's tables, without
  // the agent's own four.
  std::vector<peers::BrokerRegistration> test_regs() const {
    std::vector<peers::BrokerRegistration> out;
    for (const auto& r : broker->registrations())
      if (agent_table(r.table) < 0) out.push_back(r);
    return out;
  }
  std::vector<em_Lib::RegView> table_regs() const {
    std::vector<em_Lib::RegView> out;
    for (const auto& r : lib->registrations())
      if (agent_table(lib->tableProps(r.key.index)->name) < 0) out.push_back(r);
    return out;
  }
  uint32_t table_id(const std::string& table) const {
    for (const auto& r : broker->registrations())
      if (r.table == table) return r.table_id;
    return 0;
  }

  std::vector<std::string> registered_keys() const {
    std::vector<std::string> out;
    for (const auto& r : test_regs())
      out.push_back(r.keys.empty() ? "*" : std::string(reinterpret_cast<const char*>(r.keys[0].value.data())));
    return out;
  }

  std::vector<std::string> reg_tables() const {
    std::vector<std::string> out;
    for (const auto& r : test_regs()) out.push_back(r.table);
    return out;
  }
};

namespace smfw = peers::smfw;

// A broker of the test's own, to answer registrations by hand. The agent's own
// tables are answered as they come (table ids from kOwnTableId), and the log
// starts after them.
struct ScriptedBrokerTest : AgentTest {
  static constexpr uint32_t kOwnTableId = 901;
  std::unique_ptr<peers::Recorder> fake;
  uint32_t first_request_id = 0;  // of the agent's first registration
  std::function<void()> during_own_replay;  // while the profiling table's replay runs
  void SetUp() override {
    AgentTest::SetUp();
    fake = std::make_unique<peers::Recorder>(k, "SMFBroker");
    ose::PROCESS ns = 0;
    ASSERT_TRUE(ose::hunt(peers::NameServer::kProcessName, 0, &ns, nullptr));
    std::string name = "SMFBroker-rack";
    Bytes add(4 + name.size() + 1, 0);
    ose::wire::put32(add.data(), 0, peers::ns::kAdd);
    std::copy(name.begin(), name.end(), add.begin() + 4);
    fake->send(ns, add);
    k.run();
    ASSERT_EQ(lib->state(), em_Attached);
    for (const auto& r : fake->log())
      if (r.number == smfw::kRegister && r.sender == agent_pid && !first_request_id) first_request_id = r.u32(smfw::kReqId);
    settle_own_tables();
    ASSERT_EQ(lib->replayQueue().size(), 0u);
    fake->clear();
  }
  // Answers the agent's own registrations, one at a time as the agent sends
  // them, and the replay of its profiling table.
  void settle_own_tables() {
    for (bool more = true; more;) {
      more = false;
      for (const auto& r : std::vector<peers::Reply>(fake->log())) {
        int own = r.number == smfw::kRegister && r.sender == agent_pid ? agent_table(r.str(84)) : -1;
        if (own < 0 || !answered_.insert(r.u32(smfw::kReqId)).second) continue;
        respond(r.u32(smfw::kReqId), kOwnTableId + static_cast<uint32_t>(own));
        more = true;
        break;
      }
    }
    for (const auto& r : std::vector<peers::Reply>(fake->log()))
      if (r.number == smfw::kReplay && r.sender == agent_pid && r.u32(smfw::kTableId) == kOwnTableId &&
          answered_.insert(r.u32(smfw::kReqId)).second) {
        if (during_own_replay) during_own_replay();
        replay_done(kOwnTableId);
      }
  }
  // The register signals of the test's tables received so far: their request
  // ids and keys.
  std::vector<std::pair<uint32_t, std::string>> registers() {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const auto& r : fake->log())
      if (r.number == smfw::kRegister && r.sender == agent_pid && agent_table(r.str(84)) < 0)
        out.push_back({r.u32(smfw::kReqId), r.bytes.size() > 100 ? r.str(84 + 12 + 8) : "*"});
    return out;
  }
  void replay_done(uint32_t id, uint32_t version = 6) {
    Bytes b = smfw::make_signal(0xA0F, {});
    ose::wire::put32(b.data(), smfw::kVersion, version);
    ose::wire::put32(b.data(), smfw::kTableId, id);
    fake->send(agent_pid, b);
    k.run();
  }
  void respond(uint32_t req_id, uint32_t table_id, uint32_t error = 0, uint32_t version = 6) {
    Bytes b = smfw::make_signal(smfw::kRegResp, {});
    ose::wire::put32(b.data(), smfw::kVersion, version);
    ose::wire::put32(b.data(), smfw::kReqId, req_id);
    ose::wire::put32(b.data(), smfw::kTableId, table_id);
    ose::wire::put32(b.data(), smfw::kError, error);
    fake->send(agent_pid, b);
    k.run();
  }

 private:
  std::set<uint32_t> answered_;
};

}  // namespace emtest
