// A port's bandwidth rows: the checks of their values, one resource per
// virtual switch, and what reaches the port.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "eth/eth_bandwidth.h"
#include "table_requests.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using namespace emtest;
using ethtest::answer;
using peers::smfw::Entry;

namespace {

// The table under test is built for this port, so a row keyed kPort + 1 is refused with error 37.
constexpr int kPort = 0x10010005;
// The fields in error, by their number in the table.
constexpr uint32_t kMinRate = portBandwidthResourceBaseTable::f_minRate,
                   kMaxRate = portBandwidthResourceBaseTable::f_maxRate,
                   kMinBurst = portBandwidthResourceBaseTable::f_minBurst,
                   kMaxBurst = portBandwidthResourceBaseTable::f_maxBurst;

// Stands in for the real port: it keeps what the table hands it and logs each add and remove as
// text, so a test can compare the exact calls.
struct Port : EthBandwidthPort {
  // Owns the resources, keyed by virtual switch; replacing, removing and the destructor free them.
  std::map<unsigned char, bandwidthResource_t*> resources;
  std::vector<std::string> calls;
  bool inited = true;
  ~Port() override {
    for (auto& [vs, r] : resources) sys::free(r);
  }
  // Looks up with find, not operator[], so asking for an absent switch adds no null entry and the
  // final size check still counts real resources.
  bandwidthResource_t* findBandwidthResource(unsigned char vs) override {
    auto it = resources.find(vs);
    return it == resources.end() ? nullptr : it->second;
  }
  void addBandwidthResource(bandwidthResource_t* r) override {
    auto vs = static_cast<unsigned char>(r->vSwitch);
    // A modified resource may come back as the pointer already stored; freeing it then would leave
    // the map holding freed memory.
    if (resources[vs] != r) sys::free(resources[vs]);
    resources[vs] = r;
    // Logs switch, committed/peak rate and committed/peak burst, as in "add 3 10/100/9/9", with "
    // auto" appended for an automatic resource.
    calls.push_back("add " + std::to_string(vs) + " " + std::to_string(r->committedPct) + "/" +
                    std::to_string(r->peakPct) + "/" + std::to_string(r->committedBurst) + "/" +
                    std::to_string(r->peakBurst) + (r->autoCreated ? " auto" : ""));
  }
  // Logs before looking up, so even a removal that finds nothing leaves a trace. The "remove
  // again" step expects no call, which shows the table refuses it before reaching the port.
  int rmBandwidthResource(unsigned char vs, bool erase) override {
    calls.push_back("rm " + std::to_string(vs) + (erase ? " erase" : ""));
    auto it = resources.find(vs);
    if (it == resources.end()) return 0x20000;
    sys::free(it->second);
    resources.erase(it);
    return 0;
  }
  bool pbwInited() const override { return inited; }
};

// Builds a request's fields: the port's key under 0x100, then only the given values. The steps use
// 0x101 and 0x102 for the minimum and maximum rate, 0x103 and 0x104 for the bursts; a tag left out
// is absent from the request.
std::vector<Entry> row(int port, std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
  std::vector<Entry> e{{0x100, u32(static_cast<uint32_t>(port))}};
  for (auto [tag, v] : values) e.push_back({tag, u32(v)});
  return e;
}

// All steps share one port and table, so their order matters. "The full rate" leaves switch 3 at
// 10/100/9/9; the modify to 40 makes it 10/40/9/9, and the next one fails because 9 is below the
// stored minimum of 10.
TEST_F(AgentTest, BandwidthRowsAreCheckedAndReachThePortPerVirtualSwitch) {
  in_agent([&] {
    Port port;
    portBandwidthResourceTable t(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)), port, kPort);
    // One request and its whole expected outcome; an empty calls list means the port must not be
    // touched.
    struct Step {
      const char* what;
      uint32_t op;
      std::vector<Entry> entries;
      uint32_t vSwitch;
      uint32_t error, message;
      std::vector<uint32_t> inError;  // field numbers
      std::vector<std::string> calls;
    } steps[] = {
        {"no minRate", smf::SIG_CREATE, row(kPort, {{0x102, 50}, {0x103, 10}, {0x104, 20}}), 3, 35, 1, {kMinRate}, {}},
        {"minRate 0", smf::SIG_CREATE, row(kPort, {{0x101, 0}, {0x102, 5}, {0x103, 1}, {0x104, 2}}), 3, 35, 1, {kMinRate},
         {}},
        {"maxRate below minRate", smf::SIG_CREATE, row(kPort, {{0x101, 10}, {0x102, 5}, {0x103, 1}, {0x104, 2}}), 3,
         35, 2, {kMaxRate}, {}},
        {"minBurst 0", smf::SIG_CREATE, row(kPort, {{0x101, 10}, {0x102, 20}, {0x103, 0}, {0x104, 2}}), 3, 35, 1,
         {kMinBurst}, {}},
        {"maxBurst below minBurst", smf::SIG_CREATE, row(kPort, {{0x101, 10}, {0x102, 20}, {0x103, 9}, {0x104, 2}}),
         3, 35, 3, {kMaxBurst}, {}},
        // Rates are percentages: one beyond 100 would wrap the policer's rate.
        {"maxRate beyond 100 percent", smf::SIG_CREATE,
         row(kPort, {{0x101, 10}, {0x102, 0x80000000}, {0x103, 9}, {0x104, 9}}), 3, 35, 0, {kMaxRate}, {}},
        {"minRate beyond 100 percent", smf::SIG_CREATE,
         row(kPort, {{0x101, 101}, {0x102, 200}, {0x103, 9}, {0x104, 9}}), 3, 35, 0, {kMinRate}, {}},
        {"the full rate", smf::SIG_CREATE, row(kPort, {{0x101, 10}, {0x102, 100}, {0x103, 9}, {0x104, 9}}), 3, 0, 0,
         {}, {"add 3 10/100/9/9"}},
        {"a second one for the switch", smf::SIG_CREATE, row(kPort, {{0x101, 1}, {0x102, 1}, {0x103, 1}, {0x104, 1}}),
         3, 38, 0, {}, {}},
        {"another switch", smf::SIG_CREATE, row(kPort, {{0x101, 1}, {0x102, 2}, {0x103, 3}, {0x104, 4}}), 4, 0, 0, {},
         {"add 4 1/2/3/4"}},
        {"another port's row", smf::SIG_CREATE, row(kPort + 1, {{0x101, 1}, {0x102, 1}, {0x103, 1}, {0x104, 1}}), 5,
         37, 0, {}, {}},
        {"modify: absent values are the resource's", smf::SIG_MODIFY, row(kPort, {{0x102, 40}}), 3, 0, 0, {},
         {"add 3 10/40/9/9"}},
        {"modify below the resource's minimum", smf::SIG_MODIFY, row(kPort, {{0x102, 9}}), 3, 35, 2, {kMaxRate}, {}},
        {"modify with the same values applies nothing", smf::SIG_MODIFY, row(kPort, {{0x101, 10}}), 3, 0, 0, {}, {}},
        {"modify of a switch without one", smf::SIG_MODIFY, row(kPort, {{0x101, 10}}), 6, 37, 0, {}, {}},
        {"remove", smf::SIG_DELETE, row(kPort, {}), 4, 0, 0, {}, {"rm 4 erase"}},
        {"remove again", smf::SIG_DELETE, row(kPort, {}), 4, 37, 0, {}, {}},
    };
    for (const Step& s : steps) {
      port.calls.clear();
      // The instance carries the virtual switch above its low byte: switch 3 is sent as 0x300.
      ethtest::Answer a = answer(t, s.op, s.entries, s.vSwitch << 8);
      EXPECT_EQ(a.error, s.error) << s.what;
      EXPECT_EQ(a.message(), s.message) << s.what;
      EXPECT_EQ(a.inError(), s.inError) << s.what;
      EXPECT_EQ(port.calls, s.calls) << s.what;
      // Successful creates and modifies answer with the automatic flag, 0 here since no step sets
      // it; the modify that applies nothing answers it too.
      if (s.error == 0 && s.op != smf::SIG_DELETE) {
        const Entry* flag = a.find(0x105);
        ASSERT_NE(flag, nullptr) << s.what;
        EXPECT_EQ(flag->value, u32(0)) << s.what;
      }
    }
    // Only switch 3 is left: 4 was removed, and the refused creates stored nothing.
    EXPECT_EQ(port.resources.size(), 1u);
  });
}

TEST_F(AgentTest, AReplayedAutomaticRowStaysAutomaticUntilItIsChanged) {
  in_agent([&] {
    // The flag survives only when the row carries it and the port's bandwidth is not yet
    // initialised; after that, a flagged create is answered 0.
    struct Case {
      bool inited;
      bool flagged;
      uint32_t answered;
    } cases[] = {{false, true, 1}, {true, true, 0}, {false, false, 0}};
    for (const Case& c : cases) {
      // A fresh port per case, as a second create for switch 2 would be refused.
      Port port;
      port.inited = c.inited;
      portBandwidthResourceTable t(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)), port, kPort);
      auto values = row(kPort, {{0x101, 100}, {0x102, 100}, {0x103, 65534}, {0x104, 65535}});
      if (c.flagged) values.push_back({0x105, u32(1)});
      ethtest::Answer a = answer(t, smf::SIG_CREATE, values, 2 << 8);
      ASSERT_EQ(a.error, 0u);
      ASSERT_NE(a.find(0x105), nullptr);
      EXPECT_EQ(a.find(0x105)->value, u32(c.answered));
      // Checked first because operator[] below would insert a null pointer for a missing switch.
      ASSERT_EQ(port.resources.count(2), 1u);
      EXPECT_EQ(port.resources[2]->autoCreated, c.answered);
      EXPECT_EQ(port.resources[2]->vSwitch, 2u);
      // Any modify makes it the row's own.
      EXPECT_EQ(answer(t, smf::SIG_MODIFY, row(kPort, {}), 2 << 8).error, 0u);
      // The modify carried no values, yet the flag is cleared. The resource is looked up again
      // since the modify may have replaced it.
      EXPECT_EQ(port.resources[2]->autoCreated, 0);
    }
  });
}

// The policer's rates from a resource's percentages, computed without
// wrapping whatever the percentage.
TEST(EthPolicer, RatesArePercentagesOfThePortSpeed) {
  // At 100 percent the committed rate is 76000, or 760000 on a gigabit port, and the peak is 1.3
  // times that. So 50 percent committed on gigabit gives 380000, and 1 percent peak otherwise
  // gives 988.
  struct Case {
    uint32_t committedPct, peakPct;
    bool gigabit;
    uint32_t committed, peak;
  } cases[] = {
      {100, 100, false, 76000, 98800},
      {50, 100, true, 380000, 988000},
      {1, 1, false, 760, 988},
      {1, 100, true, 7600, 988000},
      {60000, 0xFFFFFFFF, true, 760000, 988000},  // beyond 100 percent: the full rate
  };
  for (const Case& c : cases) {
    bandwidthResource_t r;
    r.committedPct = c.committedPct;
    r.peakPct = c.peakPct;
    r.committedBurst = 7;
    r.peakBurst = 9;
    hal_tm_policer_params_s p = ethPolicerParams(r, c.gigabit);
    // The parameters are read as five consecutive 32-bit words: a constant 2, the two rates, then
    // the bursts, which pass through unscaled.
    const uint32_t want[5] = {2, c.committed, c.peak, 7, 9};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ose::wire::get32(p.bytes, 4 * i), want[i]) << c.committedPct << " " << i;
  }
}

}  // namespace
