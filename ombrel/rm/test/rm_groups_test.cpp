// The load balancer's requests as the realm master files them, sent by the
// simulated load balancer: group creates and deletes, real-service adds and
// deletes, their counters, and requests whose sizes and counts do not agree.
#include <gtest/gtest.h>

#include <cstring>

#include "ose/wire.h"
#include "rm_board.h"

namespace {

using namespace rmtest;
using peers::LbRealService;
using peers::LbServiceGroup;

struct Service {
  uint32_t id, address, farEnd, role;
  std::string name;
  bool operator==(const Service&) const = default;
};
struct Group {
  uint32_t id, operation;
  std::string name, profile;
  uint8_t vRouter;
  std::vector<Service> services;
  std::vector<std::vector<Service>> additions;  // newest first
};

std::vector<Service> servicesOf(const ShcRealServiceGroup& g) {
  std::vector<Service> out;
  for (uint32_t i = 0; i < g.count(); ++i) {
    const uint8_t* s = g.bytes + shcgrp::kHeader + i * shcgrp::kService;
    out.push_back({wire::get32(s, shcgrp::rs::kId), wire::get32(s, shcgrp::rs::kAddress),
                   wire::get32(s, shcgrp::rs::kFarEnd), wire::get32(s, shcgrp::rs::kRole),
                   reinterpret_cast<const char*>(s + shcgrp::rs::kName)});
  }
  return out;
}

std::vector<Group> groups(RmBoard& b) {
  std::vector<Group> out;
  b.run([&](ShcRealmMaster& rm) {
    for (const ShcRawGroupEntry* e = *rm.groups()->head(); e; e = e->next) {
      const ShcRealServiceGroup& g = e->shcRealServiceGroup;
      Group x{g.group(), e->operation, g.name(), g.profile(), g.vrouter(), servicesOf(g), {}};
      for (const ShcRealServiceGroup* a = e->additions; a; a = a->older) x.additions.push_back(servicesOf(*a));
      out.push_back(x);
    }
  });
  return out;
}

LbServiceGroup web(uint32_t id, std::string name = "web") {
  LbServiceGroup g;
  g.id = id;
  g.name = name;
  g.profile = "tcp80";
  g.vRouter = 7;
  g.services = {{1, 0x0A000007, 1, 80, 7, "rs1", false}, {2, 0x0A000008, 1, 80, 7, "rs2", true}};
  return g;
}

TEST(LoadBalancerRequests, AGroupIsFiledWithItsServicesAndReplacedWhenCreatedAgain) {
  RmBoard b;
  ASSERT_TRUE(b.lb.createGroup(web(5)));
  ASSERT_TRUE(b.lb.createGroup(web(6, "mail")));
  b.k.run_for(50);
  auto g = groups(b);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].id, 5u);
  EXPECT_EQ(g[0].name, "web");
  EXPECT_EQ(g[0].profile, "tcp80");
  EXPECT_EQ(g[0].vRouter, 7);
  EXPECT_EQ(g[0].operation, SHC_CREATE_OPER);
  EXPECT_EQ(g[0].services, (std::vector<Service>{{1, 0x0A000007, 0, 1, "rs1"}, {2, 0x0A000008, 0, 2, "rs2"}}));
  // Filed again: the old entry goes, the new one is at the tail.
  ASSERT_TRUE(b.lb.createGroup(web(5, "web2")));
  b.k.run_for(50);
  g = groups(b);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].id, 6u);
  EXPECT_EQ(g[1].id, 5u);
  EXPECT_EQ(g[1].name, "web2");
  EXPECT_EQ(b.env().stats.rm_rxVsaSgAdd, 3u);
}

TEST(LoadBalancerRequests, TheFarEndOffsetRaisesEachServicesFarEndAddress) {
  RmBoard b;
  b.env().farEndOffset = 1;
  b.lb.createGroup(web(5));
  b.k.run_for(50);
  auto g = groups(b);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].services[0].farEnd, 0x0A000008u);
}

TEST(LoadBalancerRequests, RealServicesAddedJoinTheGroupsChainWithItsNames) {
  RmBoard b;
  b.lb.createGroup(web(5));
  b.lb.addServices(5, {{3, 0x0A000009, 1, 80, 7, "rs3", false}, {4, 0x0A00000A, 1, 80, 7, "rs4", false}});
  // A group the load balancer never created has nothing to join.
  b.lb.addServices(9, {{5, 0x0A00000B, 1, 80, 7, "rs5", false}});
  b.k.run_for(50);
  auto g = groups(b);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].operation, SHC_ADD_RS_OPER);
  EXPECT_EQ(g[0].services.size(), 2u);
  ASSERT_EQ(g[0].additions.size(), 1u);
  EXPECT_EQ(g[0].additions[0], (std::vector<Service>{{3, 0x0A000009, 0, 1, "rs3"}, {4, 0x0A00000A, 0, 1, "rs4"}}));
  EXPECT_EQ(b.env().stats.rm_rxVsaRsAdd, 2u);
}

TEST(LoadBalancerRequests, ARealServiceDeleteTakesTheNamedServicesAndKeepsTheGroup) {
  RmBoard b;
  b.lb.createGroup(web(5));
  b.lb.addServices(5, {{3, 0x0A000009, 1, 80, 7, "rs3", false}});
  b.lb.deleteServices(5, {1, 3});
  b.k.run_for(50);
  EXPECT_EQ(b.env().stats.rm_rxVsaRsDel, 1u);
  auto g = groups(b);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].operation, SHC_DEL_RS_OPER);
  EXPECT_EQ(g[0].name, "web");
  EXPECT_EQ(g[0].profile, "tcp80");
  EXPECT_EQ(g[0].services, (std::vector<Service>{{2, 0x0A000008, 0, 2, "rs2"}}));
  ASSERT_EQ(g[0].additions.size(), 1u);
  EXPECT_TRUE(g[0].additions[0].empty());
}

TEST(LoadBalancerRequests, AGroupDeleteTakesTheGroupAndLeavesTheOthers) {
  RmBoard b;
  b.lb.createGroup(web(5));
  b.lb.createGroup(web(6));
  b.lb.createGroup(web(7));
  b.lb.deleteGroup(6);
  b.lb.deleteGroup(42);
  b.k.run_for(50);
  auto g = groups(b);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].id, 5u);
  EXPECT_EQ(g[1].id, 7u);
  b.lb.deleteGroup(5);
  b.lb.deleteGroup(7);
  b.k.run_for(50);
  EXPECT_TRUE(groups(b).empty());
  EXPECT_EQ(b.env().stats.rm_rxVsaSgDel, 4u);
}

// Requests whose length does not hold what they claim file nothing.
struct Malformed {
  const char* what;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t size) {
  b.resize(size);
  return b;
}
std::vector<uint8_t> claiming(std::vector<uint8_t> b, size_t at, uint32_t count) {
  wire::put32(b.data(), at, count);
  return b;
}

TEST(LoadBalancerRequests, ARequestThatDoesNotHoldWhatItClaimsFilesNothing) {
  RmBoard b;
  b.lb.createGroup(web(5));
  b.k.run_for(50);
  const auto add = peers::LoadBalancer::groupCreate(1, web(6));
  const auto rsAdd = peers::LoadBalancer::servicesAdd(1, 5, {{3, 1, 1, 80, 7, "rs3", false}});
  const auto rsDel = peers::LoadBalancer::servicesDelete(1, 5, {1});
  const std::vector<Malformed> cases = {
      {"group add cut in its header", cut(add, 100)},
      {"group add cut in its services", cut(add, add.size() - 1)},
      {"group add claiming more services", claiming(add, 176, 3)},
      {"group add claiming 2^32-1 services", claiming(add, 176, 0xFFFFFFFF)},
      {"group delete without its id", cut(peers::LoadBalancer::groupDelete(1, 5), 32)},
      {"service add cut", cut(rsAdd, 60)},
      {"service add claiming more", claiming(rsAdd, 40, 2)},
      {"service add claiming 2^30", claiming(rsAdd, 40, 0x40000000)},
      {"service delete cut in its ids", cut(rsDel, 40)},
      {"service delete claiming 2^30 ids", claiming(rsDel, 36, 0x40000000)},
      {"a bare number", cut(add, 4)},
  };
  for (const Malformed& c : cases) b.lb.sendRaw(c.bytes);
  b.k.run_for(100);
  ASSERT_TRUE(b.alive(b.realmMaster()));
  auto g = groups(b);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].id, 5u);
  EXPECT_EQ(g[0].operation, SHC_CREATE_OPER);
  EXPECT_EQ(g[0].services.size(), 2u);
  EXPECT_TRUE(g[0].additions.empty());
}

TEST(LoadBalancerRequests, AProcessOfTheModuleOtherThanTheRealmMasterFilesNoGroup) {
  RmBoard b;
  auto probe = b.create(SHC_TYPE_TCP, 5, 7);
  ASSERT_EQ(probe.size(), 1u);
  const auto add = peers::LoadBalancer::groupCreate(1, web(6));
  const auto del = peers::LoadBalancer::groupDelete(1, 5);
  for (const auto& bytes : {add, del}) {
    SIGNAL* s = alloc(static_cast<OSBUFSIZE>(bytes.size()), wire::get32(bytes.data(), 0));
    memcpy(ose::bytes(s) + 4, bytes.data() + 4, bytes.size() - 4);
    send_w_s(&s, probe[0].pid, b.realmMaster());
  }
  b.k.run_for(50);
  auto g = groups(b);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].id, 5u);
}

}  // namespace
