// The tests' own two layer types, an upper (IP) and a lower (VLAN) one, with
// the descriptor values of their types, and the means to run code in their
// processes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "layer/layer.h"
#include "layer/layer_if.h"

// The tests claim no descriptor: each type keeps the one a real layer class
// linked into the program registered, and gets a stand-in with its type's
// values only where there is none. Fixtures call test_layer_types() before
// anything looks descriptors up.
void test_layer_types();
LayerDescr& testIpDescr();
LayerDescr& testVlanDescr();

// A management request as a stacking cookie: its answers, and whether it
// stands for a replayed row.
struct TestRequest {
  bool replayed = false;
  std::vector<uint32_t> answers;
};
void test_stack_cb(LayerIf* lif, uint32_t result, void* cookie);

// The tables' hooks, recorded.
struct TestTables : LayerMgtHooks {
  struct Row {
    LayerIfIndex higher, lower;
    bool on;
  };
  std::vector<Row> saved;    // on: created, else removed
  std::vector<Row> connMap;  // on: registered
  bool saveIfStack(LayerIfIndex higher, LayerIfIndex lower, bool clear) override;
  // With `keep`, stored pairs outlive the process and a restarted layer gets
  // them back from its replays, as from the broker.
  bool keep = false;
  Layer* layer = nullptr;
  static std::map<LayerIfIndex, std::set<LayerIfIndex>>& store();
  // The layer's own stored rows come a hundred at a time, as the broker's
  // replay paces them; its completion follows the last.
  std::vector<std::pair<LayerIfIndex, LayerIfIndex>> pendingRows;
  ose::SIGNAL* pendingDone = nullptr;
  void replayMore();
  void connMapRow(LayerIfIndex layer, LayerIfIndex peer, bool registered) override {
    if (record) connMap.push_back({layer, peer, registered});
  }
  void ifInitMgt(LayerIf&) override {}
  void ifDeRegMgt(LayerIf&) override {}
  // Replays end at once unless held; held ones end with release().
  void replay(LayerIfIndex owner, LayerMgtTable t, ose::SIGNAL* done) override;
  void release();
  uint32_t saveIfCfg(const IfCfgRow& row) override {
    if (record) cfgRows.push_back(row);
    return 0;
  }
  void removeIfCfg(LayerIfIndex ifIndex) override {
    if (record) cfgRemoved.push_back(ifIndex);
  }
  // What the hooks are given is recorded unless this is cleared (a long run
  // that keeps no record).
  bool record = true;
  std::vector<LayerIfIndex> cfgRemoved;
  ~TestTables() override;
  bool holdReplays = false;
  std::vector<ose::SIGNAL*> held;
  std::vector<IfCfgRow> cfgRows;
  bool isReplayedRequest(const void* cookie) const override {
    return static_cast<const TestRequest*>(cookie)->replayed;
  }
};

// A layer of the tests: interfaces on demand where its type allows them,
// its tables ready at once, and jobs of the tests run in its process.
class TestLayer : public Layer {
 public:
  TestLayer(LayerDescr* d, uint16_t instance, uint8_t vSwitch, uint8_t vRouter);
  ~TestLayer() override;
  LayerIf* l_newIf(LayerIfId id) override;
  // A layer whose link is up stands for a port, up without downlinks.
  LayerState l_selfTest() override;
  void l_handleTmo() override { ++tmoRuns; }
  int l_rxPdu(PduSig* sig) override;
  // Packets that reached the layer through an interface, by buffer address.
  int l_rxDnlinkPdu(LayerIf* from, PduSig* p) override;
  int l_rxUplinkPdu(LayerIf* from, PduSig* p) override;
  std::vector<const void*> passedUp, passedDown;
  int l_rxSig(ose::SIGNAL* sig) override;

  // The agent's registrations and deaths; with keepOnHalDeath the layer
  // lives on after the agent's death.
  void l_initHal() override {
    ++halInits;
    Layer::l_initHal();
  }
  void l_handleHalDied() override {
    ++halDeaths;
    if (!keepOnHalDeath) Layer::l_handleHalDied();
  }
  uint32_t halInits = 0, halDeaths = 0;
  bool keepOnHalDeath = false;

  TestTables tables;
  // New downlinks remove themselves when configured with event filter 0.
  bool selfRemoving = false;
  uint32_t tmoRuns = 0;
  uint32_t pdus = 0;
  bool linkUp = false;
};

// Options of the tests' process classes.
enum : uint32_t {
  kHoldReplays = 1, kUseHal = 2, kUseServices = 4, kPort = 8, kWithTables = 16, kOwnTables = 32, kKeepPairs = 64
};

using Job = std::function<void(TestLayer&)>;
constexpr ose::SIGSELECT kJob = 0x7A00, kJobDone = 0x7A01, kReplayMore = 0x7A02;
// Runs the job in the layer's process; false when no answer came.
bool run_in(ose::PROCESS pid, const Job& job);

// Process classes of the test module.
int upper_main(int argc, char** argv);
int lower_main(int argc, char** argv);
// The same layers serving the interface and stack tables.
int tables_upper_main(int argc, char** argv);
int tables_lower_main(int argc, char** argv);
