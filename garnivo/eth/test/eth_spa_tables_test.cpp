// The module's observers of the virtual switches and the system VLAN names,
// one table object taking every request in turn as the agent hands them over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_fixture.h"
#include "eth/eth_spa_tables.h"
#include "table_requests.h"

using namespace emtest;
using ethtest::run;
using peers::smfw::Entry;

namespace {

struct Recorder : EthProvisioning {
  std::vector<std::string> calls;
  void createSubscribersBandwidthResource(unsigned char vs) override { calls.push_back("create " + std::to_string(vs)); }
  void removeSubscribersBandwidthResource(unsigned char vs) override { calls.push_back("remove " + std::to_string(vs)); }
  void setPortVlan(const smf_NamedIndex_t& vlan, unsigned short id) override {
    calls.push_back(std::string(vlan.named() ? vlan.name() : "-") + " " + std::to_string(id));
  }
};

Bytes named(uint32_t index, const std::string& name) {
  Bytes b(4 + name.size() + 1, 0);
  ose::wire::put32(b.data(), 0, index);
  std::copy(name.begin(), name.end(), b.begin() + 4);
  return b;
}

struct Step {
  const char* what;
  uint32_t op;
  std::vector<Entry> entries;
  std::vector<std::string> calls;
};

template <class Table>
void run_steps(em_Lib* lib, const std::vector<Step>& steps) {
  Recorder module;
  Table t(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)), module);
  for (const Step& s : steps) {
    module.calls.clear();
    EXPECT_EQ(run(t, s.op, s.entries), 0u) << s.what;
    EXPECT_EQ(module.calls, s.calls) << s.what;
  }
}

TEST_F(AgentTest, AVirtualSwitchRowProvisionsTheBandwidthOfTheSwitchItNames) {
  in_agent([&] {
    run_steps<subscriberConfigTable>(
        lib, {
                 {"create", smf::SIG_CREATE, {{0x100, named(3, "blue")}, {0x101, u32(3)}}, {"create 3"}},
                 {"the low byte names the switch", smf::SIG_MODIFY, {{0x100, named(9, "gold")}, {0x101, u32(0x109)}},
                  {"create 9"}},
                 {"no id: an earlier request's does not count", smf::SIG_MODIFY,
                  {{0x100, named(5, "green")}, {0x103, u32(1)}},
                  {}},
                 {"a remove of a row never given an id", smf::SIG_DELETE, {{0x100, named(5, "green")}}, {}},
                 {"id 0 changes no bandwidth", smf::SIG_MODIFY, {{0x100, named(4, "red")}, {0x101, u32(0)}}, {}},
                 {"a remove names only the key", smf::SIG_DELETE, {{0x100, named(3, "blue")}}, {"remove 3"}},
                 {"and forgets the row", smf::SIG_DELETE, {{0x100, named(3, "blue")}}, {}},
                 {"a remove that carries the id", smf::SIG_DELETE, {{0x100, named(7, "pink")}, {0x101, u32(7)}},
                  {"remove 7"}},
                 {"a row known by its index alone", smf::SIG_CREATE, {{0x100, u32(8)}, {0x101, u32(8)}}, {"create 8"}},
                 {"removed by its index", smf::SIG_DELETE, {{0x100, u32(8)}}, {"remove 8"}},
             });
  });
}

TEST_F(AgentTest, ASystemVlanGivesItsIdToThePortsOfItsNameAndItsRemovalDiscards) {
  in_agent([&] {
    run_steps<systemVlanTable>(
        lib, {
                 {"create", smf::SIG_CREATE, {{0x100, named(1, "red")}, {0x101, u32(70)}}, {"red 70"}},
                 {"the low 16 bits", smf::SIG_CREATE, {{0x100, named(2, "blue")}, {0x101, u32(0x10005)}}, {"blue 5"}},
                 {"an id beyond 12 bits discards", smf::SIG_CREATE, {{0x100, named(3, "big")}, {0x101, u32(5000)}},
                  {"big 4095"}},
                 {"id 0 discards", smf::SIG_CREATE, {{0x100, named(4, "zero")}, {0x101, u32(0)}}, {"zero 4095"}},
                 {"no id: an earlier request's does not count", smf::SIG_CREATE, {{0x100, named(5, "none")}}, {}},
                 {"a modify changes nothing", smf::SIG_MODIFY, {{0x100, named(1, "red")}, {0x101, u32(80)}}, {}},
                 {"remove", smf::SIG_DELETE, {{0x100, named(1, "red")}}, {"red 4095"}},
             });
  });
}

}  // namespace
