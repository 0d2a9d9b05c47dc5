#include "peers/redundancy_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/if_names.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

std::vector<uint8_t> request(size_t size, uint8_t vswitch) {
  std::vector<uint8_t> b(size, 0);
  wire::put32(b.data(), 0, vsrp::kStateRequest);
  if (size > vsrp::kVSwitch) b[vsrp::kVSwitch] = vswitch;
  return b;
}

std::vector<uint8_t> report(size_t size, uint32_t ifIndex, uint8_t vrid, uint16_t instance, uint32_t state) {
  std::vector<uint8_t> b(vsrp::kReportSize, 0);
  wire::put32(b.data(), 0, vsrp::kReport);
  wire::put32(b.data(), vsrp::kIfIndex, ifIndex);
  b[vsrp::kVrid] = vrid;
  wire::put16(b.data(), vsrp::kInstance, instance);
  wire::put32(b.data(), vsrp::kVrrpState, state);
  b.resize(size);
  return b;
}

uint32_t index_of(const char* name) {
  uint32_t i = 0;
  EXPECT_TRUE(if_index(name, &i)) << name;
  return i;
}

struct RedundancyServiceTest : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  PROCESS server = NameServer::start(k);
  RedundancyService svc{k};
  Recorder ip{k, "ip"};
};

TEST_F(RedundancyServiceTest, AnswersEachStateRequestWithTheStateLastSet) {
  struct Case {
    bool set;
    uint16_t state;
    uint8_t vswitch;
  };
  const Case cases[] = {{false, vsrp::kStandby, 0}, {true, vsrp::kActive, 3}, {true, 7, 1}, {true, vsrp::kStandby, 2}};
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    if (c.set) svc.set_state(c.state);
    ip.send(svc.pid(), request(vsrp::kRequestSize, c.vswitch));
    auto r = ip.wait_for(vsrp::kStateReply, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sender, svc.pid());
    ASSERT_EQ(r->bytes.size(), vsrp::kRequestSize);
    EXPECT_EQ(wire::get16(r->bytes.data(), vsrp::kState), c.state);
    EXPECT_EQ(svc.requests(), ++n);
    EXPECT_EQ(svc.last_vswitch(), c.vswitch);
  }
}

TEST_F(RedundancyServiceTest, KeepsReportsAndDropsWhatIsTooShortUnread) {
  uint32_t vlan10 = index_of("vlan.10");
  ip.send(svc.pid(), report(vsrp::kReportSize, vlan10, 7, 0x12, 4));
  ip.send(svc.pid(), report(vsrp::kReportSize - 1, vlan10, 8, 0, 5));
  ip.send(svc.pid(), request(vsrp::kRequestSize - 1, 0));
  ip.send(svc.pid(), report(vsrp::kReportSize + 8, vlan10, 9, 1, 6));  // longer: the fields are read
  k.run();
  EXPECT_FALSE(ip.wait_for(vsrp::kStateReply, 0));
  EXPECT_EQ(svc.malformed(), 2u);
  EXPECT_EQ(svc.requests(), 0u);
  ASSERT_EQ(svc.reports().size(), 2u);
  const VsrpReport& r = svc.reports()[0];
  EXPECT_EQ(r.from, ip.pid());
  EXPECT_EQ(r.ifIndex, vlan10);
  EXPECT_EQ(r.vrid, 7);
  EXPECT_EQ(r.instance, 0x12);
  EXPECT_EQ(r.state, 4u);
  EXPECT_EQ(svc.reports()[1].vrid, 9);
  std::string shown = svc.show_reports();
  EXPECT_NE(shown.find("vlan.10"), std::string::npos) << shown;
  EXPECT_NE(shown.find("became master"), std::string::npos) << shown;
  svc.clear_reports();
  EXPECT_EQ(svc.show_reports(), "no reports\n");
}

// What a subscriber of the service's name hears.
std::vector<SIGSELECT> indications(const Recorder& r) {
  std::vector<SIGSELECT> out;
  for (const Reply& x : r.log())
    if (x.number == ns::kAdded || x.number == ns::kRemoved) out.push_back(x.number);
  return out;
}

TEST_F(RedundancyServiceTest, RemovingItsNameKeepsItServingAndDyingTakesTheName) {
  // Published with the namespace suffix of the kernel's default system name.
  const std::string name = std::string(RedundancyService::kProcessName) + "-rack";
  std::vector<uint8_t> sub(ns::kPath + name.size() + 1, 0);
  wire::put32(sub.data(), 0, ns::kSubscribe);
  memcpy(sub.data() + ns::kPath, name.data(), name.size());
  ip.send(server, sub);
  k.run();
  EXPECT_EQ(indications(ip), (std::vector<SIGSELECT>{ns::kAdded}));

  svc.remove_name();
  k.run();
  EXPECT_EQ(indications(ip), (std::vector<SIGSELECT>{ns::kAdded, ns::kRemoved}));
  EXPECT_TRUE(svc.alive());
  ip.send(svc.pid(), request(vsrp::kRequestSize, 0));
  EXPECT_TRUE(ip.wait_for(vsrp::kStateReply, 0));

  RedundancyService again{k};
  k.run();
  EXPECT_EQ(indications(ip), (std::vector<SIGSELECT>{ns::kAdded, ns::kRemoved, ns::kAdded}));
  again.kill();
  k.run();
  EXPECT_FALSE(again.alive());
  EXPECT_EQ(indications(ip), (std::vector<SIGSELECT>{ns::kAdded, ns::kRemoved, ns::kAdded, ns::kRemoved}));
}

}  // namespace
