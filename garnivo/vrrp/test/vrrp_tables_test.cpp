// The VRRP tables' handlers on the fake IP layer, driven by management
// requests as the agent hands them over: what a refused create or modify
// leaves, what a modify changes and in which order, the walks of the status,
// system and address tables, the protocol tables, and the document's
// defaults as a create builds them.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "embmgt/em_lib.h"
#include "embmgt/smf_signal.h"
#include "peers/smf_wire.h"
#include "utils/dispatch.h"
#include "utils/modstate.h"
#include "utils/sysmem.h"
#include "vrrp/vrrp_tables.h"
#include "vrrp_addr_list.h"
#include "vrrp_fake_host.h"

namespace {

using namespace vrrp;
using namespace vrrp::test;
using peers::smfw::Entry;
using Bytes = std::vector<uint8_t>;

constexpr LayerIfIndex kIf1 = 0x20010000, kIf2 = 0x20020000, kNoIpIf = 0x20030000;
constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
// Interface 1 holds 10.0.0.254 and .253 (10.0.0.0/24 is valid for it),
// interface 2 holds 10.0.1.254.
constexpr uint32_t kOwn1 = ip4(10, 0, 0, 254), kOwn1b = ip4(10, 0, 0, 253), kOwn2 = ip4(10, 0, 1, 254);
constexpr uint32_t kRealm = 2;

Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes list(const std::vector<uint32_t>& addrs) { return addrList(addrs); }
std::vector<uint32_t> addrsFrom(uint32_t first, size_t n) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(first + static_cast<uint32_t>(i));
  return out;
}

// A table's answer: its error, message, fields in error (0-based) and fields.
struct Reply {
  uint32_t error = 0xFFFFFFFF;
  uint32_t message = 0;
  std::vector<uint32_t> inError;
  std::vector<Entry> fields;
  std::optional<uint32_t> word(uint32_t tag) const {
    for (const Entry& e : fields)
      if (e.tag == tag && e.value.size() == 4) return ose::wire::get32(e.value.data(), 0);
    return std::nullopt;
  }
};

// One engine in its IP process of realm 2 with a management agent of its
// own (no broker: the handlers are handed their requests directly).
// The world's processes belong to no load module with a heap: the table
// objects come from the host's, as in a program outside the framework.
// An allocation of `refused` bytes fails while it is set.
struct HostHeap {
  static inline size_t refused = 0;
  const UtilsModule* saved = utils_module();
  UtilsModule hooks = *saved;
  HostHeap() {
    hooks.malloc = [](size_t n, void*) { return n && n == refused ? nullptr : sys::host_malloc(n); };
    hooks.realloc = [](void* p, size_t n, void*) -> void* {
      void* q = n ? sys::host_malloc(n) : nullptr;
      if (p && q) std::memcpy(q, p, std::min(n, sys::host_size(p)));
      if (p) sys::host_free(p);
      return q;
    };
    utils_set_module(&hooks);
  }
  ~HostHeap() {
    utils_set_module(saved);
    refused = 0;
  }
};

struct Tables {
  World w;
  HostHeap heap;
  Node& n = w.node("ip.2");
  uint32_t dispatcher = 0;
  em_Lib* lib = nullptr;

  explicit Tables(bool initialize = true) {
    n.host.iface(kIf1, {kOwn1, kOwn1b});
    n.host.iface(kIf2, {kOwn2});
    ose::set_envp(n.pid, "DIZE_REALM", kRealm);
    n.in([this] {
      dispatch_Init(&dispatcher);
      lib = em_Init(dispatcher, 0, nullptr);
    });
    if (initialize) n.in([this] { vrrp_initialize(n.v, agent()); });
  }
  uint32_t agent() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lib)); }
  ~Tables() {
    n.in([this] {
      vrrp_destroy(n.v);
      n.v = nullptr;
      em_Cleanup(lib);
      dispatch_Cleanup(dispatcher);
    });
  }
  VrrpTables& t() { return *n.v->tables; }

  // The request handed to the table in the engine's process, as the agent does.
  // The fields go in tag order, as a request carries them.
  Reply call(em_Table& table, ose::SIGSELECT op, std::vector<Entry> fields) {
    std::stable_sort(fields.begin(), fields.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Reply r;
    n.in([&] {
      const Bytes payload = peers::smfw::encode(fields);
      const auto size = static_cast<ose::OSBUFSIZE>(smf::kHeaderSize + payload.size());
      ose::SIGNAL* s = ose::alloc(size, op);
      std::memset(ose::bytes(s) + 4, 0, size - 4);
      smf_Signal_t* req = smf::as_smf(s);
      smf::put32(req, smf::kVersion, smf::kVersionCurrent);
      smf::set_payload_length(req, static_cast<uint32_t>(payload.size()));
      if (!payload.empty()) std::memcpy(smf::payload(req), payload.data(), payload.size());
      smf_Signal_t* resp = nullptr;
      if (!table(req, &resp)) smf_free_buf(&req);
      if (!resp) return;
      r.error = smf::error(resp);
      peers::smfw::decode(smf::payload(resp), smf::payload_length(resp), &r.fields);
      for (const Entry& e : r.fields) {
        if (e.value.size() != 4) continue;
        if (e.tag == peers::smfw::kMessageTag) r.message = ose::wire::get32(e.value.data(), 0);
        if (e.tag == peers::smfw::kFieldErrorTag) r.inError.push_back(ose::wire::get32(e.value.data(), 0));
      }
      smf_free_buf(&resp);
    });
    return r;
  }
  static std::vector<Entry> keys(LayerIfIndex lower, uint32_t vrid) {
    return {{0x100, u32(lower)}, {0x101, u32(vrid)}};
  }
  Reply create(LayerIfIndex lower, uint32_t vrid, std::vector<Entry> more = {}) {
    std::vector<Entry> f = keys(lower, vrid);
    f.insert(f.end(), more.begin(), more.end());
    return call(*t().cfg, peers::smfw::kCreate, f);
  }
  Reply modify(LayerIfIndex lower, uint32_t vrid, std::vector<Entry> more) {
    std::vector<Entry> f = keys(lower, vrid);
    f.insert(f.end(), more.begin(), more.end());
    return call(*t().cfg, peers::smfw::kModify, f);
  }
  // A running router with its addresses, made master unless told.
  VrrpVirtRouter* up(LayerIfIndex lower, uint32_t vrid, const std::vector<uint32_t>& addrs, bool master = true) {
    EXPECT_EQ(create(lower, vrid, {{0x102, list(addrs)}, {0x103, u32(1)}}).error, 0u);
    if (master) w.advance(4000);
    return n.v->findVirtualRouter(lower, static_cast<uint8_t>(vrid));
  }
  // The priorities of the advertisements sent since the host was cleared.
  std::vector<uint8_t> advertised() const {
    std::vector<uint8_t> out;
    for (const HostCall& c : n.host.sent())
      if (c.bytes.size() > 20 + adv::kPriority) out.push_back(c.bytes[20 + adv::kPriority]);
    return out;
  }
  // The keys of every row a walk of the table visits, from all-zero keys.
  std::vector<std::vector<uint32_t>> walk(em_Table& table, std::vector<uint32_t> from, size_t keyCount) {
    std::vector<std::vector<uint32_t>> out;
    for (int guard = 0; guard < 20; ++guard) {
      std::vector<Entry> f;
      for (size_t i = 0; i < from.size(); ++i) f.push_back({0x100 + static_cast<uint32_t>(i), u32(from[i])});
      Reply r = call(table, peers::smfw::kNext, f);
      if (r.error != 0) {
        EXPECT_EQ(r.error, SMF_NO_SUCH_ROW);
        break;
      }
      from.clear();
      for (size_t i = 0; i < keyCount; ++i) from.push_back(r.word(0x100 + static_cast<uint32_t>(i)).value_or(0xDEAD));
      out.push_back(from);
    }
    return out;
  }
};

// ---- VirtualRouterConfig create --------------------------------------------------------

// Each refused create answers its message with its field marked, and builds
// nothing and tells the IP layer nothing.
TEST(VrrpTables, ARefusedCreateBuildsNothing) {
  struct Case {
    const char* what;
    LayerIfIndex lower;
    uint32_t vrid;
    std::vector<Entry> fields;
    uint32_t message;
    uint32_t field;
  } cases[] = {
      {"no IP interface", kNoIpIf, 1, {}, kMsgNoIpIf, 0},
      {"256 addresses", kIf1, 1, {{0x102, list(addrsFrom(ip4(10, 0, 0, 0), 256))}}, kMsgTooManyAddrs, 2},
      {"primary off the interface", kIf1, 1, {{0x107, u32(ip4(10, 0, 9, 1))}}, kMsgBadPrimary, 7},
      {"address of another subnet", kIf1, 1, {{0x102, list({ip4(10, 0, 0, 1), ip4(10, 0, 1, 1)})}}, kMsgAddrNotOnIf,
       2},
      // A VRID is one byte: 0 and 256 name no router.
      {"VRID 0", kIf1, 0, {}, 0, 1},
      {"VRID 256", kIf1, 256, {}, 0, 1},
      // An advertisement carries its interval in one byte, and 0 would send without pause.
      {"interval 0", kIf1, 1, {{0x105, u32(0)}}, 0, 5},
      {"interval 256", kIf1, 1, {{0x105, u32(256)}}, 0, 5},
      // Priority 0 is a master giving up: a router of that priority would
      // seem to give up in every advertisement.
      {"priority 0", kIf1, 1, {{0x104, u32(0)}}, 0, 4},
      {"priority 256", kIf1, 1, {{0x104, u32(256)}}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tables t;
    Reply r = t.create(c.lower, c.vrid, c.fields);
    EXPECT_EQ(r.error, SMF_ERROR);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.inError, std::vector<uint32_t>{c.field});
    EXPECT_TRUE(t.n.v->routers.empty());
    EXPECT_TRUE(t.n.host.calls.empty());
  }
}

// A second create of the same interface and VRID answers 38 and leaves the
// first router as it was built, running.
TEST(VrrpTables, ADuplicateCreateLeavesTheFirstRouter) {
  Tables t;
  VrrpVirtRouter* r = t.up(kIf1, 5, {ip4(10, 0, 0, 1)});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->state, kMaster);
  t.n.host.clear();
  Reply again = t.create(kIf1, 5, {{0x102, list({ip4(10, 0, 0, 9)})}, {0x103, u32(2)}, {0x104, u32(50)}});
  EXPECT_EQ(again.error, SMF_ROW_EXISTS);
  ASSERT_EQ(t.n.v->routers.size(), 1u);
  EXPECT_EQ(t.n.v->findVirtualRouter(kIf1, 5), r);
  EXPECT_EQ(r->ipAddrs, std::list<uint32_t>{ip4(10, 0, 0, 1)});
  EXPECT_EQ(r->priority, 100);
  EXPECT_EQ(r->adminState, 1u);
  EXPECT_EQ(r->state, kMaster);
  for (const HostCall& c : t.n.host.calls) EXPECT_EQ(c.kind, HostCall::Sent) << "only its own advertisements";
}

// A create with its keys alone builds what the document gives as defaults,
// and its answer carries them, so that the stored row does.
TEST(VrrpTables, ACreateWithoutFieldsBuildsTheDocumentsDefaults) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(vrrp_vext_document.text, vrrp_vext_document.size));
  auto fallback = [&](const char* field) {
    return std::string(doc.child("application")
                           .find_child_by_attribute("table", "name", "VirtualRouterConfig")
                           .find_child_by_attribute("field", "name", field)
                           .attribute("default")
                           .value());
  };
  EXPECT_EQ(fallback("adminState"), "down");
  EXPECT_EQ(fallback("preemptMode"), "true");
  EXPECT_EQ(fallback("icmpEnabled"), "false");
  EXPECT_EQ(fallback("primaryIpAddr"), "0.0.0.0");
  Tables t;
  Reply r = t.create(kIf1, 9);
  ASSERT_EQ(r.error, 0u);
  VrrpVirtRouter* v = t.n.v->findVirtualRouter(kIf1, 9);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::to_string(v->priority), fallback("priority"));
  EXPECT_EQ(std::to_string(v->advInterval), fallback("advertisementInterval"));
  EXPECT_EQ(v->adminState, 2u);
  EXPECT_EQ(v->state, kInitialize);
  EXPECT_EQ(v->preemptMode, kTrue);
  EXPECT_FALSE(v->icmpEnabled);
  EXPECT_EQ(v->primaryIpAddr, 0u);
  EXPECT_TRUE(v->ipAddrs.empty());
  EXPECT_EQ(r.word(0x103), 2u);
  EXPECT_EQ(r.word(0x104), v->priority);
  EXPECT_EQ(r.word(0x105), v->advInterval);
  EXPECT_EQ(r.word(0x106), kTrue);
  EXPECT_EQ(r.word(0x107), 0u);
  // Not running: it sends nothing.
  t.w.advance(5000);
  EXPECT_TRUE(t.n.host.sent().empty());
}

// A create with ICMP on tells the IP layer so; with admin state up it starts.
TEST(VrrpTables, ACreateWithIcmpAndAdminUpTellsAndStarts) {
  Tables t;
  ASSERT_EQ(t.create(kIf1, 4, {{0x102, list({ip4(10, 0, 0, 1)})}, {0x103, u32(1)}, {0x10B, {1}}}).error, 0u);
  std::vector<HostCall> icmp = t.n.host.of(HostCall::IcmpState);
  ASSERT_EQ(icmp.size(), 1u);
  EXPECT_EQ(icmp[0].vrid, 4);
  EXPECT_EQ(icmp[0].lower, kIf1);
  EXPECT_EQ(icmp[0].value, 1u);
  EXPECT_EQ(t.n.v->findVirtualRouter(kIf1, 4)->state, kBackup);
  t.w.advance(4000);
  EXPECT_EQ(t.n.v->findVirtualRouter(kIf1, 4)->state, kMaster);
}

// An address given twice is one virtual address: the advertisement counts
// and lists each once, as the peers' lists do.
TEST(VrrpTables, AnAddressGivenTwiceIsHeldOnce) {
  Tables t;
  const uint32_t a = ip4(10, 0, 0, 1), b = ip4(10, 0, 0, 2);
  ASSERT_EQ(t.create(kIf1, 5, {{0x102, list({b, a, b})}, {0x103, u32(1)}}).error, 0u);
  VrrpVirtRouter* r = t.n.v->findVirtualRouter(kIf1, 5);
  EXPECT_EQ(r->ipAddrs, (std::list<uint32_t>{a, b}));
  t.w.advance(4000);
  ASSERT_EQ(r->state, kMaster);
  ASSERT_FALSE(t.n.host.sent().empty());
  EXPECT_EQ(t.n.host.sent().back().bytes.at(20 + adv::kCount), 2);
  ASSERT_EQ(t.modify(kIf1, 5, {{0x102, list({a, a})}}).error, 0u);
  EXPECT_EQ(r->ipAddrs, std::list<uint32_t>{a});
}

// ---- VirtualRouterConfig modify and remove ----------------------------------------------

// A modify that one check refuses changes none of the fields it carries:
// neither the router nor what the IP layer was told.
TEST(VrrpTables, ARefusedModifyChangesNothing) {
  struct Case {
    const char* what;
    Entry bad;
    uint32_t message;
    uint32_t field;
  } cases[] = {
      {"256 addresses", {0x102, list(addrsFrom(ip4(10, 0, 0, 0), 256))}, kMsgTooManyAddrs, 2},
      {"an address of another subnet", {0x102, list({ip4(10, 0, 0, 1), ip4(10, 0, 1, 1)})}, kMsgAddrNotOnIf, 2},
      {"a primary off the interface", {0x107, u32(ip4(10, 0, 9, 1))}, kMsgBadPrimary, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tables t;
    VrrpVirtRouter* r = t.up(kIf1, 5, {ip4(10, 0, 0, 1)});
    ASSERT_EQ(r->state, kMaster);
    t.n.host.clear();
    Reply m = t.modify(kIf1, 5, {c.bad, {0x103, u32(2)}, {0x104, u32(200)}, {0x105, u32(3)}, {0x10B, {1}}});
    EXPECT_EQ(m.error, SMF_ERROR);
    EXPECT_EQ(m.message, c.message);
    EXPECT_EQ(m.inError, std::vector<uint32_t>{c.field});
    EXPECT_EQ(r->ipAddrs, std::list<uint32_t>{ip4(10, 0, 0, 1)});
    EXPECT_EQ(r->priority, 100);
    EXPECT_EQ(r->advInterval, 1);
    EXPECT_FALSE(r->icmpEnabled);
    EXPECT_EQ(r->adminState, 1u);
    EXPECT_EQ(r->state, kMaster);
    EXPECT_EQ(t.advertised(), std::vector<uint8_t>{}) << "no priority-0 advertisement";
    EXPECT_TRUE(t.n.host.of(HostCall::IcmpState).empty());
    EXPECT_TRUE(t.n.host.of(HostCall::AddressUpdate).empty());
  }
  Tables t;
  EXPECT_EQ(t.modify(kIf1, 5, {{0x104, u32(200)}}).error, SMF_NO_SUCH_ROW);
}

// Admin state down with a new priority: the master stops first (one
// advertisement giving up, nothing after), then holds the new priority,
// which it advertises once started again.
TEST(VrrpTables, AdminDownWithANewPriorityStopsFirst) {
  Tables t;
  VrrpVirtRouter* r = t.up(kIf1, 5, {ip4(10, 0, 0, 1)});
  ASSERT_EQ(r->state, kMaster);
  t.n.host.clear();
  ASSERT_EQ(t.modify(kIf1, 5, {{0x103, u32(2)}, {0x104, u32(200)}}).error, 0u);
  EXPECT_EQ(r->state, kInitialize);
  EXPECT_EQ(r->adminState, 2u);
  EXPECT_EQ(r->priority, 200);
  EXPECT_EQ(r->skewTime, (256000 - 200 * 1000) / 256);
  t.w.advance(5000);
  EXPECT_EQ(t.advertised(), std::vector<uint8_t>{0});
  t.n.host.clear();
  ASSERT_EQ(t.modify(kIf1, 5, {{0x103, u32(1)}}).error, 0u);
  t.w.advance(5000);
  EXPECT_EQ(r->state, kMaster);
  ASSERT_FALSE(t.advertised().empty());
  for (uint8_t p : t.advertised()) EXPECT_EQ(p, 200);
}

// A master's master address follows a new primary address: a given one
// becomes it, 0 makes it the address the router chooses.
TEST(VrrpTables, AMastersPrimaryAddressChange) {
  Tables t;
  VrrpVirtRouter* r = t.up(kIf1, 5, {ip4(10, 0, 0, 1)});
  ASSERT_EQ(r->state, kMaster);
  ASSERT_EQ(t.modify(kIf1, 5, {{0x107, u32(kOwn1)}}).error, 0u);
  EXPECT_EQ(r->primaryIpAddr, kOwn1);
  EXPECT_EQ(r->masterIpAddr, kOwn1);
  ASSERT_EQ(t.modify(kIf1, 5, {{0x107, u32(0)}}).error, 0u);
  EXPECT_EQ(r->primaryIpAddr, 0u);
  EXPECT_EQ(r->masterIpAddr, kOwn1b) << "the interface's lowest address";
  // A backup only stores it.
  VrrpVirtRouter* b = t.up(kIf2, 6, {ip4(10, 0, 1, 1)}, false);
  ASSERT_EQ(b->state, kBackup);
  const uint32_t before = b->masterIpAddr;
  ASSERT_EQ(t.modify(kIf2, 6, {{0x107, u32(kOwn2)}}).error, 0u);
  EXPECT_EQ(b->primaryIpAddr, kOwn2);
  EXPECT_EQ(b->masterIpAddr, before);
}

// Switching ICMP tells the IP layer each change once; the same value again
// tells it nothing.
TEST(VrrpTables, IcmpSwitchedOnAndOff) {
  Tables t;
  t.up(kIf1, 5, {ip4(10, 0, 0, 1)}, false);
  t.n.host.clear();
  for (uint8_t on : {1, 1, 0, 0}) ASSERT_EQ(t.modify(kIf1, 5, {{0x10B, {on}}}).error, 0u);
  std::vector<HostCall> icmp = t.n.host.of(HostCall::IcmpState);
  ASSERT_EQ(icmp.size(), 2u);
  EXPECT_EQ(icmp[0].value, 1u);
  EXPECT_EQ(icmp[1].value, 0u);
  EXPECT_FALSE(t.n.v->findVirtualRouter(kIf1, 5)->icmpEnabled);
}

// A remove stops a master (its last advertisement gives up) and deletes it;
// a router that is not there is removed all the same.
TEST(VrrpTables, ARemoveStopsAndDeletes) {
  Tables t;
  t.up(kIf1, 5, {ip4(10, 0, 0, 1)});
  t.n.host.clear();
  EXPECT_EQ(t.call(*t.t().cfg, peers::smfw::kDelete, Tables::keys(kIf1, 5)).error, 0u);
  EXPECT_TRUE(t.n.v->routers.empty());
  t.w.advance(5000);
  EXPECT_EQ(t.advertised(), std::vector<uint8_t>{0});
  EXPECT_EQ(t.call(*t.t().cfg, peers::smfw::kDelete, Tables::keys(kIf1, 5)).error, 0u);
}

// ---- the status tables ----------------------------------------------------------------

// Status and statistics walk the routers by interface index, then VRID.
TEST(VrrpTables, StatusAndStatsWalkByInterfaceThenVrid) {
  Tables t;
  for (auto [lower, vrid] : {std::pair{kIf2, 1u}, {kIf1, 7u}, {kIf1, 3u}}) ASSERT_EQ(t.create(lower, vrid).error, 0u);
  const std::vector<std::vector<uint32_t>> order = {{kIf1, 3}, {kIf1, 7}, {kIf2, 1}};
  EXPECT_EQ((t.walk(*t.t().status, {0, 0}, 2)), order);
  EXPECT_EQ((t.walk(*t.t().stats, {0, 0}, 2)), order);
  EXPECT_EQ((t.walk(*t.t().status, {kIf1, 3}, 2)), (std::vector<std::vector<uint32_t>>{{kIf1, 7}, {kIf2, 1}}));
  EXPECT_EQ((t.walk(*t.t().status, {kIf1, 300}, 2)), (std::vector<std::vector<uint32_t>>{{kIf2, 1}}));
  EXPECT_EQ(t.call(*t.t().status, peers::smfw::kGet, Tables::keys(kIf1, 4)).error, SMF_NO_SUCH_ROW);
}

// A master's status row: its state, addresses, MAC, master address and its
// actual priority, which the boost raises while the redundancy state is active.
TEST(VrrpTables, AMastersStatusRow) {
  Tables t;
  VrrpVirtRouter* r = t.up(kIf1, 5, {ip4(10, 0, 0, 1), ip4(10, 0, 0, 2)});
  ASSERT_EQ(r->state, kMaster);
  ASSERT_EQ(t.call(*t.t().protoCfg, peers::smfw::kModify, {{0x101, u32(0x10A)}}).error, 0u);
  t.n.v->monitor.redundancyState = kRedActive;
  Reply s = t.call(*t.t().status, peers::smfw::kGet, Tables::keys(kIf1, 5));
  ASSERT_EQ(s.error, 0u);
  EXPECT_EQ(s.word(0x103), 3u);
  EXPECT_EQ(s.word(0x104), 2u);
  EXPECT_EQ(s.word(0x105), r->masterIpAddr);
  EXPECT_EQ(s.word(0x107), 110u) << "100 boosted by the low byte of 0x10A";
  const Entry* mac = nullptr;
  for (const Entry& e : s.fields)
    if (e.tag == 0x102) mac = &e;
  ASSERT_NE(mac, nullptr);
  EXPECT_EQ(mac->value, (Bytes{0x00, 0x00, 0x5E, 0x00, 0x01, 5}));
}

// Each of the twelve counters reaches its own field, in the router's order.
TEST(VrrpTables, TheStatsRowCopiesEachCounterToItsField) {
  Tables t;
  ASSERT_EQ(t.create(kIf1, 5).error, 0u);
  VrrpVirtRouter& r = *t.n.v->findVirtualRouter(kIf1, 5);
  uint32_t VrrpVirtRouter::*const counters[] = {
      &VrrpVirtRouter::becomeMaster,      &VrrpVirtRouter::advertiseRcvd,    &VrrpVirtRouter::advIntervalErrors,
      &VrrpVirtRouter::authFailures,      &VrrpVirtRouter::ipTtlErrors,      &VrrpVirtRouter::priorityZeroRcvd,
      &VrrpVirtRouter::priorityZeroSent,  &VrrpVirtRouter::invalidTypeRcvd,  &VrrpVirtRouter::addressListErrors,
      &VrrpVirtRouter::invalidAuthType,   &VrrpVirtRouter::authTypeMismatch, &VrrpVirtRouter::packetLengthErrors};
  for (uint32_t i = 0; i < 12; ++i) r.*counters[i] = 1000 + i;
  Reply row = t.call(*t.t().stats, peers::smfw::kGet, Tables::keys(kIf1, 5));
  ASSERT_EQ(row.error, 0u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(row.word(0x102 + i), 1000 + i) << "field " << 3 + i;
}

// The system view answers only for its own realm: a walk from a lower realm
// starts at this process's first router, one from a higher realm finds none;
// every row carries the realm in fields 1 and 4.
TEST(VrrpTables, TheSystemViewWalksItsOwnRealm) {
  Tables t;
  for (auto [lower, vrid] : {std::pair{kIf2, 1u}, {kIf1, 7u}, {kIf1, 3u}}) ASSERT_EQ(t.create(lower, vrid).error, 0u);
  sysVirtualRouterStatus& sys = *t.t().sysStatus;
  const std::vector<std::vector<uint32_t>> all = {{kRealm, kIf1, 3}, {kRealm, kIf1, 7}, {kRealm, kIf2, 1}};
  EXPECT_EQ((t.walk(sys, {0, 0, 0}, 3)), all);
  EXPECT_EQ((t.walk(sys, {kRealm - 1, kIf2, 9}, 3)), all) << "the lower realm's keys play no part";
  EXPECT_EQ((t.walk(sys, {kRealm, kIf1, 3}, 3)),
            (std::vector<std::vector<uint32_t>>{{kRealm, kIf1, 7}, {kRealm, kIf2, 1}}));
  EXPECT_TRUE((t.walk(sys, {kRealm + 1, 0, 0}, 3)).empty());
  EXPECT_EQ(t.call(sys, peers::smfw::kGet, {{0x100, u32(kRealm - 1)}, {0x101, u32(kIf1)}, {0x102, u32(3)}}).error,
            SMF_NO_SUCH_ROW);
  Reply row = t.call(sys, peers::smfw::kGet, {{0x100, u32(kRealm)}, {0x101, u32(kIf1)}, {0x102, u32(3)}});
  ASSERT_EQ(row.error, 0u);
  const Entry* vRouter = nullptr;
  for (const Entry& e : row.fields)
    if (e.tag == 0x103) vRouter = &e;
  ASSERT_NE(vRouter, nullptr);
  ASSERT_GE(vRouter->value.size(), 4u);
  EXPECT_EQ(ose::wire::get32(vRouter->value.data(), 0), kRealm);
  EXPECT_EQ(row.word(0x106), 2u) << "admin state down";
  EXPECT_EQ(row.word(0x107), 1u) << "initialize";
}

// ---- AssoIpAddr ---------------------------------------------------------------------------

// The walk gives each router's addresses in order, then the next router's
// with addresses, skipping one without.
TEST(VrrpTables, AssociatedAddressesWalkRouterByRouter) {
  Tables t;
  ASSERT_EQ(t.create(kIf1, 1, {{0x102, list({ip4(10, 0, 0, 3), ip4(10, 0, 0, 1)})}}).error, 0u);
  ASSERT_EQ(t.create(kIf1, 2).error, 0u);
  ASSERT_EQ(t.create(kIf2, 2, {{0x102, list({ip4(10, 0, 1, 1)})}}).error, 0u);
  VrrpAssoIpAddr& a = *t.t().assoIpAddr;
  EXPECT_EQ((t.walk(a, {0, 0, 0}, 3)), (std::vector<std::vector<uint32_t>>{{kIf1, 1, ip4(10, 0, 0, 1)},
                                                                        {kIf1, 1, ip4(10, 0, 0, 3)},
                                                                        {kIf2, 2, ip4(10, 0, 1, 1)}}));
  auto get = [&](LayerIfIndex l, uint32_t id, uint32_t addr) {
    return t.call(a, peers::smfw::kGet, {{0x100, u32(l)}, {0x101, u32(id)}, {0x102, u32(addr)}}).error;
  };
  EXPECT_EQ(get(kIf1, 1, ip4(10, 0, 0, 3)), 0u);
  EXPECT_EQ(get(kIf1, 1, ip4(10, 0, 0, 2)), SMF_NO_SUCH_ROW);
  EXPECT_EQ(get(kIf1, 9, ip4(10, 0, 0, 3)), SMF_NO_SUCH_ROW);
}

// A create adds to the running router (36 without one, nothing for an
// address it holds); a remove takes it away (0 without a router).
TEST(VrrpTables, AssociatedAddressesAddAndRemove) {
  Tables t;
  VrrpVirtRouter* r = t.up(kIf1, 1, {ip4(10, 0, 0, 1)});
  ASSERT_EQ(r->state, kMaster);
  VrrpAssoIpAddr& a = *t.t().assoIpAddr;
  auto row = [](LayerIfIndex l, uint32_t id, uint32_t addr) {
    return std::vector<Entry>{{0x100, u32(l)}, {0x101, u32(id)}, {0x102, u32(addr)}};
  };
  EXPECT_EQ(t.call(a, peers::smfw::kCreate, row(kIf1, 9, ip4(10, 0, 0, 5))).error, SMF_NOT_SUPPORTED);
  t.n.host.clear();
  EXPECT_EQ(t.call(a, peers::smfw::kCreate, row(kIf1, 1, ip4(10, 0, 0, 1))).error, 0u);
  EXPECT_TRUE(t.n.host.of(HostCall::AddressUpdate).empty());
  EXPECT_EQ(t.call(a, peers::smfw::kCreate, row(kIf1, 1, ip4(10, 0, 0, 5))).error, 0u);
  EXPECT_EQ(r->ipAddrs, (std::list<uint32_t>{ip4(10, 0, 0, 1), ip4(10, 0, 0, 5)}));
  EXPECT_EQ(t.call(a, peers::smfw::kDelete, row(kIf1, 1, ip4(10, 0, 0, 1))).error, 0u);
  EXPECT_EQ(r->ipAddrs, std::list<uint32_t>{ip4(10, 0, 0, 5)});
  EXPECT_EQ(t.call(a, peers::smfw::kDelete, row(kIf1, 9, ip4(10, 0, 0, 1))).error, 0u);
}

// The count byte of an advertisement holds 255 addresses: a 256th is
// refused, with the limit's message and the address marked.
TEST(VrrpTables, TheTwoHundredFiftySixthAssociatedAddressIsRefused) {
  Tables t;
  ASSERT_EQ(t.create(kIf1, 1, {{0x102, list(addrsFrom(ip4(10, 0, 0, 0), 255))}}).error, 0u);
  VrrpVirtRouter* r = t.n.v->findVirtualRouter(kIf1, 1);
  ASSERT_EQ(r->ipAddrs.size(), 255u);
  Reply refused = t.call(*t.t().assoIpAddr, peers::smfw::kCreate,
                         {{0x100, u32(kIf1)}, {0x101, u32(1)}, {0x102, u32(ip4(10, 0, 0, 255))}});
  EXPECT_EQ(refused.error, SMF_ERROR);
  EXPECT_EQ(refused.message, kMsgTooManyAddrs);
  EXPECT_EQ(refused.inError, std::vector<uint32_t>{2});
  EXPECT_EQ(r->ipAddrs.size(), 255u);
  EXPECT_FALSE(r->ipAddrInList(ip4(10, 0, 0, 255)));
}

// ---- the protocol tables ------------------------------------------------------------------

// The settings a modify (or a create) carries act; a remove changes nothing.
// The counters and state are the engine's and the monitor's.
TEST(VrrpTables, TheProtocolTables) {
  Tables t;
  VrrpProtocolConfig& cfg = *t.t().protoCfg;
  ASSERT_EQ(t.call(cfg, peers::smfw::kModify, {{0x100, u32(1)}}).error, 0u);
  EXPECT_EQ(t.n.v->notificationCntl, 1);
  EXPECT_EQ(t.n.v->monitor.boost, 0);
  ASSERT_EQ(t.call(cfg, peers::smfw::kCreate, {{0x101, u32(0x107)}}).error, 0u);
  EXPECT_EQ(t.n.v->monitor.boost, 7);
  EXPECT_EQ(t.n.v->notificationCntl, 1);
  ASSERT_EQ(t.call(cfg, peers::smfw::kDelete, {}).error, 0u);
  EXPECT_EQ(t.n.v->monitor.boost, 7);

  Reply status = t.call(*t.t().protoStatus, peers::smfw::kGet, {});
  ASSERT_EQ(status.error, 0u);
  EXPECT_EQ(status.word(0x100), 2u);
  EXPECT_EQ(status.word(0x101), kRedUnknown);

  Adv bad;
  bad.badChecksum = true;
  t.n.deliver(kIf1, bad.bytes());
  Adv v3;
  v3.versionType = 0x31;
  t.n.deliver(kIf1, v3.bytes());
  t.n.deliver(kIf1, v3.bytes());
  Adv unknown;
  unknown.vrid = 77;
  for (int i = 0; i < 3; ++i) t.n.deliver(kIf1, unknown.bytes());
  Reply stats = t.call(*t.t().vrrpStats, peers::smfw::kGet, {});
  ASSERT_EQ(stats.error, 0u);
  EXPECT_EQ(stats.word(0x100), 1u);
  EXPECT_EQ(stats.word(0x101), 2u);
  EXPECT_EQ(stats.word(0x102), 3u);
}

// ---- making the tables ----------------------------------------------------------------------

// All eight are made once, in the engine's order, and the process goes on.
TEST(VrrpTables, AllEightAreMadeOnce) {
  Tables t;
  VrrpTables* made = t.n.v->tables;
  ASSERT_NE(made, nullptr);
  for (em_Table* table : std::initializer_list<em_Table*>{made->cfg, made->stats, made->status, made->sysStatus,
                                                          made->vrrpStats, made->protoCfg, made->protoStatus,
                                                          made->assoIpAddr})
    EXPECT_NE(table, nullptr);
  t.n.in([&] { vrrp_initialize(t.n.v, t.agent()); });
  EXPECT_EQ(t.n.v->tables, made);
  EXPECT_EQ(t.n.host.ended, 0);
  EXPECT_TRUE(t.w.debugTexts().empty());
}

// A table that cannot be made raises its debug text, and a second later the
// IP process ends; the tables after it are not made.
TEST(VrrpTables, ATableThatCannotBeMadeEndsTheProcessASecondLater) {
  Tables t(false);
  HostHeap::refused = sizeof(VirtualRouterStatus);
  t.n.in([&] { vrrp_initialize(t.n.v, t.agent()); });
  EXPECT_EQ(t.w.debugTexts(), std::vector<std::string>{"Out of memory. Couldn't allocate memory for status table"});
  t.w.advance(999);
  EXPECT_EQ(t.n.host.ended, 0);
  t.w.advance(1);
  EXPECT_EQ(t.n.host.ended, 1);
  HostHeap::refused = 0;
  ASSERT_NE(t.n.v->tables, nullptr);
  EXPECT_NE(t.n.v->tables->cfg, nullptr);
  EXPECT_EQ(t.n.v->tables->status, nullptr);
  EXPECT_EQ(t.n.v->tables->sysStatus, nullptr);
  EXPECT_EQ(t.n.v->tables->assoIpAddr, nullptr);
}

}  // namespace
