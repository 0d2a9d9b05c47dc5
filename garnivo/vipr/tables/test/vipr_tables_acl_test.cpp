// The access-control list tables through the broker on the test board: a
// rule that creates its list or leaves none, the list rows' refusals, the
// walks of the rule, interface and per-interface rule status with the hits
// the hardware counted, a binding on an interface that is not there, and the
// stored lists, rules and bindings coming back after a restart, their rules
// in the hardware again.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "ip_acl_vext.h"
#include "meta_lookup.h"
#include "ose/wire.h"
#include "peers/if_names.h"
#include "table_requests.h"
#include "vipr/vipr_tables_acl.h"
#include "vipr_board.h"

using namespace viprtest;
using peers::smfw::kCreate;
using peers::smfw::kDelete;
using peers::smfw::kGet;
using peers::smfw::kModify;
using peers::smfw::kNext;

namespace {

constexpr uint32_t kIn = 1, kOut = 2;
constexpr uint32_t kDeny = 1, kPermit = 2, kRoute = 3;
constexpr uint32_t kIcmp = 1, kTcp = 6;
constexpr uint32_t kActive = 1, kInactive = 2, kDisabled = 3;
// ip_acl_rule_cfg's fields; an answer marks a field in error by its number.
constexpr uint32_t kRuleName = 0x100, kRuleIndex = 0x101, kRuleAction = 0x102, kRuleProto = 0x103,
                   kRuleSrc = 0x104, kRuleSummary = 0x112, kRuleNextHop = 0x114;
constexpr uint32_t field(uint32_t tag) { return tag - 0x100; }
// The policy service's download bracket.
constexpr ose::SIGSELECT kBracket = 0x12E4;
const LayerIfIndex kV10 = ViprBoard::vlanIndex(10), kV20 = ViprBoard::vlanIndex(20), kV30 = ViprBoard::vlanIndex(30);

Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
std::string textOf(const Entry* e) {
  if (!e) return "<none>";
  return std::string(e->value.begin(), e->value.end() - (e->value.empty() ? 0 : 1));
}
// A named index's name; "" for none.
std::string nameOf(const Entry* e) {
  if (!e || e->value.size() < 5) return "";
  return std::string(e->value.begin() + 4, e->value.end() - 1);
}
std::string ifName(uint64_t index) { return peers::if_name(static_cast<uint32_t>(index)); }

struct AclTables : ViprBoard {
  explicit AclTables(bool start = true) : ViprBoard(0, kHardware, false) {
    know(ip_acl_vext_document);
    b.hal.set_download_polls(0);
    if (start) begin();
  }
  void begin() {
    b.start("ethMgmt");
    startIp();
    b.k.run_for(2000);
  }
  // VLAN <id> on a port, up, with an IP interface.
  void vlanIf(uint32_t id, uint32_t portNumber) {
    ASSERT_EQ(makeVlan(id, portNumber).error, 0u) << id;
    ASSERT_EQ(addIf(vlanIndex(id)).error, 0u) << id;
    b.k.run_for(1000);
  }

  static std::vector<Entry> ruleKeys(const std::string& list, uint32_t index) {
    return {{kRuleName, named(list)}, {kRuleIndex, u32(index)}};
  }
  Answer rule(ose::SIGSELECT op, const std::string& list, uint32_t index, std::vector<Entry> more = {}) {
    std::vector<Entry> f = ruleKeys(list, index);
    f.insert(f.end(), more.begin(), more.end());
    return request(op, "ip_acl_rule_cfg", f);
  }
  // A permit rule of the source 10.9.9.<index>.
  Answer permit(const std::string& list, uint32_t index) {
    return rule(kCreate, list, index,
                {{kRuleAction, u32(kPermit)}, {kRuleSrc, text("10.9.9." + std::to_string(index))}});
  }
  Answer list(ose::SIGSELECT op, const std::string& name, std::vector<Entry> more = {}) {
    std::vector<Entry> f{{0x100, named(name)}};
    f.insert(f.end(), more.begin(), more.end());
    return request(op, "ip_acl_cfg", f);
  }
  Answer bind(LayerIfIndex lower, uint32_t dir, const std::string& name, ose::SIGSELECT op = kCreate) {
    Answer a = request(op, "ip_if_acl_cfg", {{0x100, u32(lower)}, {0x101, u32(dir)}, {0x102, text(name)}});
    b.k.run_for(2000);
    return a;
  }

  // The list's status: its state and interfaces; none when it is not there.
  std::optional<std::pair<uint64_t, std::string>> listStatus(const std::string& name) {
    auto a = fetch(kGet, "ip_acl_status", {{0x100, named(name)}});
    if (!a || a->error != 0) return std::nullopt;
    return std::make_pair(number(*a, 0x101).value_or(0), textOf(a->find(0x102)));
  }
  // The stored ip_acl_cfg rows by name, with their mode and description.
  std::vector<std::string> storedLists() const {
    std::vector<std::string> out;
    for (const auto& r : stored("ip_acl_cfg")) {
      std::string line, mode = "-", descr;
      for (const Entry& e : r) {
        if (e.tag == 0x100) line = nameOf(&e);
        if (e.tag == 0x101 && e.value.size() == 1) mode = e.value[0] ? "on" : "off";
        if (e.tag == 0x102) descr = " " + textOf(&e);
      }
      out.push_back(line + " " + mode + descr);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A walk of a status table from its lowest keys: each row's keys as
  // `show` writes them, and the error that ended it.
  template <class Show>
  std::vector<std::string> walk(const char* table, std::vector<Entry> keys, uint32_t keyCount, Show show,
                                uint32_t* end = nullptr) {
    std::vector<std::string> rows;
    for (int guard = 0; guard < 100; ++guard) {
      auto a = fetch(kNext, table, keys);
      if (!a || a->error != 0) {
        if (end) *end = a ? a->error : 0xFFFFFFFF;
        break;
      }
      rows.push_back(show(*a));
      keys.clear();
      for (const Entry& e : a->entries)
        if (e.tag >= 0x100 && e.tag < 0x100 + keyCount) keys.push_back(e);
    }
    return rows;
  }

  // The policy service's rule on interface lower, inbound or outbound, for
  // the source 10.9.9.<n> (the tests' rules have one each); null when none.
  peers::HalRule* hwRule(LayerIfIndex lower, bool inbound, uint32_t n) {
    for (uint32_t h : b.hal.state().policy_table(ipIfIndex(lower), inbound))
      if (ose::wire::get32(b.hal.state().rules.at(h).rule.data(), 0) == ip4(10, 9, 9, n)) return &b.hal.state().rules.at(h);
    return nullptr;
  }
  // An interface's policy table in order, each rule by the last byte of its
  // source (0 for any source: the final rule).
  std::vector<uint32_t> hwTable(LayerIfIndex lower, bool inbound) {
    std::vector<uint32_t> out;
    for (uint32_t h : b.hal.state().policy_table(ipIfIndex(lower), inbound))
      out.push_back(ose::wire::get32(b.hal.state().rules.at(h).rule.data(), 0) & 0xFF);
    return out;
  }
  // The IP interface's own index, which its rules name.
  uint32_t ipIfIndex(LayerIfIndex lower) {
    auto a = fetch(kGet, "ipIfStatus", {{0x100, u32(lower)}});
    return a && a->error == 0 ? static_cast<uint32_t>(number(*a, 0x101).value_or(0)) : 0;
  }
};

std::string ruleKey(const peers::MgmtAnswer& a) {
  return nameOf(a.find(0x100)) + "." + std::to_string(ViprBoard::number(a, 0x101).value_or(0));
}

// ---- rules and their lists ------------------------------------------------------------------

// A rule naming a list that is not there makes the list, enabled and without
// description, and stores it; a refused rule leaves no list of its own behind,
// and never takes away a list that was there.
TEST(ViprAclTables, ARuleMakesItsListOrLeavesNone) {
  AclTables t;
  ASSERT_EQ(t.list(kCreate, "kept").error, 0u);
  struct Case {
    const char* what;
    const char* list;
    uint32_t index;
    std::vector<Entry> fields;
    uint32_t error, message;
    std::vector<uint32_t> inError;
    bool listAfter;
  } cases[] = {
      {"a permit rule", "web", 10, {{kRuleAction, u32(kPermit)}}, 0, 0, {}, true},
      {"index 4096", "final", 4096, {{kRuleAction, u32(kPermit)}}, 35, 0, {field(kRuleIndex)}, false},
      {"a source with host bits", "hosts", 10, {{kRuleAction, u32(kDeny)}, {kRuleSrc, text("10.0.0.1/8")}}, 35, 0,
       {field(kRuleSrc)}, false},
      {"a route to a multicast next hop", "routed", 10,
       {{kRuleAction, u32(kRoute)}, {kRuleNextHop, u32(ip4(224, 0, 0, 5))}}, 35, ACLRULE_BAD_NEXT_HOP,
       {field(kRuleNextHop)}, false},
      {"a refused rule of a list that was there", "kept", 10, {{kRuleAction, u32(kDeny)}, {kRuleSrc, text("x")}},
       35, 0, {field(kRuleSrc)}, true},
      {"a second rule 10", "web", 10, {{kRuleAction, u32(kDeny)}}, 38, 0, {}, true},
      {"no list name", "", 10, {{kRuleAction, u32(kPermit)}}, 35, 0, {field(kRuleName)}, false},
  };
  for (const Case& c : cases) {
    Answer a = t.rule(kCreate, c.list, c.index, c.fields);
    EXPECT_EQ(a.error, c.error) << c.what;
    EXPECT_EQ(a.message, c.message) << c.what;
    EXPECT_EQ(a.inError, c.inError) << c.what;
    EXPECT_EQ(t.listStatus(c.list).has_value(), c.listAfter) << c.what;
  }
  // The made list is stored as a list of its own; the refused ones are not.
  EXPECT_EQ(t.storedLists(), (std::vector<std::string>{"kept -", "web on"}));
  EXPECT_EQ(t.listStatus("web"), std::make_optional(std::make_pair(uint64_t{kInactive}, std::string())));
  // Its rule is stored with the defaults it was made with, and answers its summary.
  auto got = t.fetch(kGet, "ip_acl_rule_status", AclTables::ruleKeys("web", 10));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->error, 0u);
  const std::string summary = textOf(got->find(0x102));
  EXPECT_NE(summary.find("web"), std::string::npos) << summary;
  bool storedRule = false;
  for (const auto& r : t.stored("ip_acl_rule_cfg")) {
    if (ViprBoard::word(r, kRuleIndex) != 10u) continue;
    storedRule = true;
    std::string src, sum;
    for (const Entry& e : r) {
      if (e.tag == kRuleSrc) src = textOf(&e);
      if (e.tag == kRuleSummary) sum = textOf(&e);
    }
    EXPECT_EQ(src, "any");
    EXPECT_EQ(sum, summary);
  }
  EXPECT_TRUE(storedRule);
}

// The rule rows answer what the list says about them: a modify that would
// change the protocol, a rule of a list or index that is not there.
TEST(ViprAclTables, RuleChangesOfWhatIsNotThereOrCannotChange) {
  AclTables t;
  ASSERT_EQ(t.rule(kCreate, "web", 10, {{kRuleAction, u32(kDeny)}, {kRuleProto, u32(kTcp)}}).error, 0u);
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    const char* list;
    uint32_t index;
    std::vector<Entry> fields;
    uint32_t error, message;
    std::vector<uint32_t> inError;
  } cases[] = {
      {"the protocol changed", kModify, "web", 10, {{kRuleProto, u32(kIcmp)}}, 35, ACLRULE_PROTO_NO_MODIFY,
       {field(kRuleProto)}},
      {"the protocol as it is", kModify, "web", 10, {{kRuleProto, u32(kTcp)}, {kRuleAction, u32(kPermit)}}, 0, 0, {}},
      {"a modify of another list", kModify, "other", 10, {{kRuleAction, u32(kPermit)}}, 37, 0, {}},
      {"a removal of another list", kDelete, "other", 10, {}, 37, 0, {}},
  };
  for (const Case& c : cases) {
    Answer a = t.rule(c.op, c.list, c.index, c.fields);
    EXPECT_EQ(a.error, c.error) << c.what;
    EXPECT_EQ(a.message, c.message) << c.what;
    EXPECT_EQ(a.inError, c.inError) << c.what;
  }
  // The modify that went through changed the rule, and only that one.
  auto got = t.fetch(kGet, "ip_acl_rule_status", AclTables::ruleKeys("web", 10));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error, 0u);
  EXPECT_EQ(t.listStatus("other"), std::nullopt);
}

// The list rows as the ACL table takes them: their refusals come back with
// the field in error and the table's message.
TEST(ViprAclTables, ListRowsAnswerWithTheFieldInErrorAndTheTablesMessage) {
  AclTables t;
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    const char* name;
    std::vector<Entry> fields;
    uint32_t error, message;
    std::vector<uint32_t> inError;
  } cases[] = {
      {"an empty description", kCreate, "a", {{0x102, text("")}}, 35, 0, {2}},
      {"a", kCreate, "a", {{0x102, text("first")}}, 0, 0, {}},
      {"b", kCreate, "b", {}, 0, 0, {}},
      {"c", kCreate, "c", {}, 0, 0, {}},
      {"a again", kCreate, "a", {}, 38, 0, {}},
      {"d", kCreate, "d", {}, 0, 0, {}},
      {"a fifth list", kCreate, "e", {}, 41, ACLCFG_TOO_MANY, {}},
      {"a modify of a list not there", kModify, "e", {{0x102, text("x")}}, 37, 0, {}},
      {"a disabled", kModify, "a", {{0x101, Bytes{0}}}, 0, 0, {}},
      {"b removed", kDelete, "b", {}, 0, 0, {}},
      {"b removed again", kDelete, "b", {}, 37, 0, {}},
  };
  for (const Case& c : cases) {
    Answer a = t.list(c.op, c.name, c.fields);
    EXPECT_EQ(a.error, c.error) << c.what;
    EXPECT_EQ(a.message, c.message) << c.what;
    EXPECT_EQ(a.inError, c.inError) << c.what;
  }
  // The fifth explicit list is refused, but a rule still makes one.
  EXPECT_EQ(t.permit("e", 1).error, 0u);
  EXPECT_EQ(t.listStatus("a"), std::make_optional(std::make_pair(uint64_t{kDisabled}, std::string())));
  EXPECT_EQ(t.storedLists(), (std::vector<std::string>{"a off first", "c -", "d -", "e on"}));
}

// ---- the walks -------------------------------------------------------------------------------

// Rules by list in name order, then by index, from wherever the walk starts;
// the implicit last rule of a list is never a row.
TEST(ViprAclTables, TheRuleWalkGoesListByListInIndexOrder) {
  AclTables t;
  for (auto [list, index] : {std::pair{"b", 1u}, {"a", 10u}, {"a", 5u}}) ASSERT_EQ(t.permit(list, index).error, 0u);
  ASSERT_EQ(t.list(kCreate, "c").error, 0u);  // no rule of its own
  uint32_t end = 0;
  EXPECT_EQ(t.walk("ip_acl_rule_status", AclTables::ruleKeys("", 0), 2, ruleKey, &end),
            (std::vector<std::string>{"a.5", "a.10", "b.1"}));
  EXPECT_EQ(end, 37u);
  struct Case {
    const char* list;
    uint32_t index;
    const char* next;  // "" none: 37
  } starts[] = {{"a", 5, "a.10"}, {"a", 7, "a.10"}, {"a", 10, "b.1"}, {"aa", 0, "b.1"},
                {"a", 4096, "b.1"}, {"b", 1, ""}, {"zz", 0, ""}};
  for (const Case& c : starts) {
    auto a = t.fetch(kNext, "ip_acl_rule_status", AclTables::ruleKeys(c.list, c.index));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error == 0 ? ruleKey(*a) : "", c.next) << c.list << "." << c.index;
    if (*c.next == 0) {
      EXPECT_EQ(a->error, 37u) << c.list << "." << c.index;
    }
  }
  struct Get {
    const char* list;
    uint32_t index;
    uint32_t error;
  } gets[] = {{"a", 5, 0}, {"a", 6, 37}, {"a", 4096, 37}, {"c", 1, 37}, {"x", 1, 37}};
  for (const Get& g : gets) {
    auto a = t.fetch(kGet, "ip_acl_rule_status", AclTables::ruleKeys(g.list, g.index));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, g.error) << g.list << "." << g.index;
  }
  // The list walk takes every list in name order.
  auto listKey = [](const peers::MgmtAnswer& a) { return nameOf(a.find(0x100)); };
  EXPECT_EQ(t.walk("ip_acl_status", {{0x100, named("")}}, 1, listKey, &end),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(end, 37u);
}

// The interfaces in ascending order of their lower interface, inbound before
// outbound; the rules of each binding with the hits the hardware counted.
TEST(ViprAclTables, TheInterfaceWalksGoByInterfaceThenDirectionThenRule) {
  AclTables t;
  t.vlanIf(10, 5);
  t.vlanIf(20, 6);
  t.vlanIf(30, 7);
  for (auto [list, index] : {std::pair{"a", 5u}, {"a", 10u}, {"b", 7u}}) ASSERT_EQ(t.permit(list, index).error, 0u);
  struct Bound {
    LayerIfIndex lower;
    uint32_t dir;
    const char* list;
  } bound[] = {{kV30, kOut, "b"}, {kV10, kIn, "a"}, {kV20, kOut, "b"}, {kV30, kIn, "a"}, {kV10, kOut, "b"}};
  for (const Bound& c : bound) ASSERT_EQ(t.bind(c.lower, c.dir, c.list).error, 0u) << c.list;
  // The hardware counted packets on two of vlan.10's rules.
  peers::HalRule* a5 = t.hwRule(kV10, true, 5);
  peers::HalRule* b7 = t.hwRule(kV10, false, 7);
  EXPECT_EQ(t.hwTable(kV10, true), (std::vector<uint32_t>{5, 10, 0}));
  ASSERT_NE(a5, nullptr);
  ASSERT_NE(b7, nullptr);
  a5->set_hits(3);
  b7->set_hits(0x100000002ull);

  const std::vector<Entry> ifKeys{{0x100, u32(0)}, {0x101, u32(0)}};
  auto ifRow = [](const peers::MgmtAnswer& a) {
    return ifName(ViprBoard::number(a, 0x100).value_or(0)) + "/" + std::to_string(*ViprBoard::number(a, 0x101)) +
           " state " + std::to_string(ViprBoard::number(a, 0x102).value_or(0)) + " hits " +
           std::to_string(ViprBoard::number(a, 0x103).value_or(99));
  };
  uint32_t end = 0;
  EXPECT_EQ(t.walk("ip_if_acl_status", ifKeys, 2, ifRow, &end),
            (std::vector<std::string>{"vlan.10/1 state 1 hits 3", "vlan.10/2 state 1 hits 4294967298",
                                      "vlan.20/2 state 1 hits 0", "vlan.30/1 state 1 hits 0",
                                      "vlan.30/2 state 1 hits 0"}));
  EXPECT_EQ(end, 37u);

  auto ruleRow = [](const peers::MgmtAnswer& a) {
    return ifName(ViprBoard::number(a, 0x100).value_or(0)) + "/" + std::to_string(*ViprBoard::number(a, 0x101)) +
           "/" + std::to_string(*ViprBoard::number(a, 0x102)) + " " + nameOf(a.find(0x103)) + " hits " +
           std::to_string(ViprBoard::number(a, 0x104).value_or(99));
  };
  EXPECT_EQ(t.walk("ip_if_acl_rule_status", {{0x100, u32(0)}, {0x101, u32(0)}, {0x102, u32(0)}}, 3, ruleRow, &end),
            (std::vector<std::string>{"vlan.10/1/5 a hits 3", "vlan.10/1/10 a hits 0", "vlan.10/2/7 b hits 4294967298",
                                      "vlan.20/2/7 b hits 0", "vlan.30/1/5 a hits 0", "vlan.30/1/10 a hits 0",
                                      "vlan.30/2/7 b hits 0"}));
  EXPECT_EQ(end, 37u);
  // A walk that starts inside an interface carries on from there.
  struct Case {
    LayerIfIndex lower;
    uint32_t dir, index;
    const char* next;
  } starts[] = {{kV10, kIn, 10, "vlan.10/2/7 b hits 4294967298"},
                {kV10, kOut, 7, "vlan.20/2/7 b hits 0"},
                {kV20, kIn, 0, "vlan.20/2/7 b hits 0"},
                {kV30, kOut, 7, ""}};
  for (const Case& c : starts) {
    auto a = t.fetch(kNext, "ip_if_acl_rule_status", {{0x100, u32(c.lower)}, {0x101, u32(c.dir)}, {0x102, u32(c.index)}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error == 0 ? ruleRow(*a) : "", c.next) << ifName(c.lower) << "/" << c.dir << "/" << c.index;
  }
  // The rule's own status sums its hits over its interfaces.
  auto got = t.fetch(kGet, "ip_acl_rule_status", AclTables::ruleKeys("b", 7));
  ASSERT_TRUE(got);
  EXPECT_EQ(ViprBoard::number(*got, 0x103), std::optional<uint64_t>(0x100000002ull));
  EXPECT_EQ(t.listStatus("b"),
            std::make_optional(std::make_pair(uint64_t{kActive}, std::string("vlan.30-out vlan.20-out vlan.10-out "))));
}

// ---- requests a download held ---------------------------------------------------------------

// A change the hardware must take first is answered when its download ends,
// by the table it came to: with the row as it would have been answered at
// once, or 36 with that table's message when the agent failed the download.
// A binding that failed is not left behind.
TEST(ViprAclTables, HeldRequestsAreAnsweredByTheirTableWhenTheDownloadEnds) {
  AclTables t;
  t.vlanIf(10, 5);
  t.vlanIf(20, 6);
  ASSERT_EQ(t.permit("web", 10).error, 0u);
  ASSERT_EQ(t.bind(kV10, kIn, "web").error, 0u);
  auto deny = [](uint32_t index) {
    return std::vector<Entry>{{kRuleName, named("web")}, {kRuleIndex, u32(index)}, {kRuleAction, u32(kDeny)},
                              {kRuleSrc, text("10.9.9." + std::to_string(index))}};
  };
  const std::vector<Entry> off{{0x100, named("web")}, {0x101, Bytes{0}}};
  const std::vector<Entry> on{{0x100, named("web")}, {0x101, Bytes{1}}};
  const std::vector<Entry> bind20{{0x100, u32(kV20)}, {0x101, u32(kIn)}, {0x102, text("web")}};
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    const char* table;
    std::vector<Entry> fields;
    bool fail;
    uint32_t error, message;
    const char* summary;  // the answer's IpAclRuleSummary; "" none
  } cases[] = {
      {"a rule of the bound list", kCreate, "ip_acl_rule_cfg", deny(30), false, 0, 0, "web.30 deny any 10.9.9.30 "},
      {"a rule the agent fails", kCreate, "ip_acl_rule_cfg", deny(40), true, 36, ACLRULE_HAL_FAILURE, ""},
      {"a binding the agent fails", kCreate, "ip_if_acl_cfg", bind20, true, 36, IFACL_HAL_FAILURE, ""},
      {"the binding again", kCreate, "ip_if_acl_cfg", bind20, false, 0, 0, ""},
      {"the list disabled", kModify, "ip_acl_cfg", off, false, 0, 0, ""},
      {"the list enabled, failed", kModify, "ip_acl_cfg", on, true, 36, ACLCFG_HAL_FAILURE, ""},
  };
  for (const Case& c : cases) {
    if (c.fail) t.b.hal.fail_downloads(1);
    const size_t brackets = t.b.hal.count(kBracket);
    auto a = t.fetch(c.op, c.table, c.fields);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->error, c.error) << c.what;
    EXPECT_EQ(Answer(ViprBoard::answerOf(a)).message, c.message) << c.what;
    EXPECT_GT(t.b.hal.count(kBracket), brackets) << c.what << ": not held for a download";
    EXPECT_EQ(a->find(kRuleSummary) && std::string(c.table) == "ip_acl_rule_cfg" ? textOf(a->find(kRuleSummary)) : "",
              c.summary)
        << c.what;
    if (std::string(c.table) == "ip_if_acl_cfg") {
      auto s = t.fetch(kGet, "ip_if_acl_status", {{0x100, u32(kV20)}, {0x101, u32(kIn)}});
      ASSERT_TRUE(s);
      EXPECT_EQ(s->error, c.fail ? 37u : 0u) << c.what;
    }
  }
  // The rule the agent failed is not stored; the one it took is.
  std::vector<uint32_t> stored;
  for (const auto& r : t.stored("ip_acl_rule_cfg")) stored.push_back(ViprBoard::word(r, kRuleIndex).value_or(0));
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<uint32_t>{10, 30}));
}

// A binding names an interface that must be there first.
TEST(ViprAclTables, ABindingOnAnInterfaceThatIsNotThereAnswers37WithItsMessage) {
  AclTables t;
  t.vlanIf(10, 5);
  Answer a = t.bind(kV20, kIn, "web");
  EXPECT_EQ(a.error, 37u);
  ASSERT_EQ(a.message, IFACL_NO_IF);
  EXPECT_STREQ(emtest::find_table(ip_acl_vext_document, "ip_if_acl_cfg")->messages[a.message - 1].text,
               "Interface must be created before ACL can be applied to it.");
  EXPECT_EQ(t.listStatus("web"), std::nullopt);
  // The status of interfaces without a list, or not there.
  for (auto [lower, dir] : {std::pair{kV10, kIn}, {kV20, kIn}, {kV10, 3u}}) {
    auto s = t.fetch(kGet, "ip_if_acl_status", {{0x100, u32(lower)}, {0x101, u32(dir)}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->error, 37u) << ifName(lower) << "/" << dir;
  }
}

// ---- after a restart -------------------------------------------------------------------------

// The stored lists come back first, then their rules, then the bindings: a
// disabled list with its description keeps both, and the enabled list's
// rules are in the hardware again, in order, on both interfaces, the second
// binding taken while the first one's download runs.
TEST(ViprAclTables, StoredListsRulesAndBindingsComeBackInThatOrderAfterARestart) {
  AclTables t;
  t.vlanIf(10, 5);
  t.vlanIf(20, 6);
  ASSERT_EQ(t.list(kCreate, "off", {{0x101, Bytes{0}}, {0x102, text("kept")}}).error, 0u);
  ASSERT_EQ(t.rule(kCreate, "off", 3, {{kRuleAction, u32(kDeny)}}).error, 0u);
  ASSERT_EQ(t.permit("web", 20).error, 0u);
  ASSERT_EQ(t.rule(kCreate, "web", 10, {{kRuleAction, u32(kDeny)}, {kRuleProto, u32(kIcmp)}, {kRuleSrc, text("10.9.9.10")}})
                .error,
            0u);
  ASSERT_EQ(t.bind(kV10, kIn, "web").error, 0u);
  ASSERT_EQ(t.bind(kV10, kOut, "off").error, 0u);
  ASSERT_EQ(t.bind(kV20, kIn, "web").error, 0u);
  const std::vector<uint32_t> table{10, 20, 0};
  ASSERT_EQ(t.hwTable(kV10, true), table);
  const std::vector<std::string> lists = t.storedLists();
  // Each download of the start takes a few of the router's polls.
  t.b.hal.set_download_polls(3);

  ose::kill_proc(t.ip);
  t.b.k.run_for(1000);
  t.ip = t.b.pid_of("ip.0");
  ASSERT_NE(t.ip, 0u);
  // Up again once the stored rows are in and the bindings downloaded.
  const auto webBack = std::make_optional(std::make_pair(uint64_t{kActive}, std::string("vlan.10-in vlan.20-in ")));
  for (int i = 0; i < 300 && t.listStatus("web") != webBack; ++i) t.b.k.run_for(100);
  for (const auto& r : t.b.broker.refused_rows()) ADD_FAILURE() << r.table << " refused " << r.error;
  EXPECT_EQ(t.storedLists(), lists);
  EXPECT_EQ(t.listStatus("off"), std::make_optional(std::make_pair(uint64_t{kDisabled}, std::string("vlan.10-out "))));
  EXPECT_EQ(t.listStatus("web"), webBack);
  EXPECT_EQ(t.walk("ip_acl_rule_status", AclTables::ruleKeys("", 0), 2, ruleKey),
            (std::vector<std::string>{"off.3", "web.10", "web.20"}));
  EXPECT_EQ(t.hwTable(kV10, true), table);
  EXPECT_EQ(t.hwTable(kV20, true), table);
  EXPECT_TRUE(t.hwTable(kV10, false).empty());
}

// ---- without a router ----------------------------------------------------------------------

// Tables that serve no IP router find no row in any of them, whatever the
// operation; a keyed request without all its keys does not decode.
using emtest::AgentTest;

TEST_F(AgentTest, WithoutAnIpRouterEveryAclHandlerFindsNoRow) {
  in_agent([&] {
    const unsigned emh = static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib));
    ip_acl_rule_cfgTable ruleCfg(emh, nullptr);
    ip_acl_rule_statusTable ruleStatus(emh, nullptr);
    ip_acl_cfgTable cfg(emh, nullptr);
    ip_acl_statusTable status(emh, nullptr);
    ip_if_acl_cfgTable ifCfg(emh, nullptr);
    ip_if_acl_statusTable ifStatus(emh, nullptr);
    ip_if_acl_rule_statusTable ifRuleStatus(emh, nullptr);
    const std::vector<Entry> rule = {{0x100, named("web")}, {0x101, u32(10)}, {0x102, u32(kPermit)}},
                             list = {{0x100, named("web")}},
                             binding = {{0x100, u32(kV10)}, {0x101, u32(kIn)}, {0x102, text("web")}},
                             ifRule = {{0x100, u32(kV10)}, {0x101, u32(kIn)}, {0x102, u32(10)}};
    struct Case {
      const char* what;
      em_Table* table;
      uint32_t no;
      std::vector<Entry> entries;
      uint32_t error;
    } cases[] = {
        {"rule create", &ruleCfg, smf::SIG_CREATE, rule, 37},
        {"rule modify", &ruleCfg, smf::SIG_MODIFY, rule, 37},
        {"rule remove", &ruleCfg, smf::SIG_DELETE, rule, 37},
        {"rule status get", &ruleStatus, smf::SIG_GET, rule, 37},
        {"rule status next", &ruleStatus, smf::SIG_NEXT, rule, 37},
        {"list create", &cfg, smf::SIG_CREATE, list, 37},
        {"list modify", &cfg, smf::SIG_MODIFY, list, 37},
        {"list remove", &cfg, smf::SIG_DELETE, list, 37},
        {"list status get", &status, smf::SIG_GET, list, 37},
        {"list status next", &status, smf::SIG_NEXT, list, 37},
        {"binding create", &ifCfg, smf::SIG_CREATE, binding, 37},
        {"binding modify", &ifCfg, smf::SIG_MODIFY, binding, 37},
        {"binding remove", &ifCfg, smf::SIG_DELETE, binding, 37},
        {"binding status get", &ifStatus, smf::SIG_GET, binding, 37},
        {"binding status next", &ifStatus, smf::SIG_NEXT, binding, 37},
        {"rule on an interface get", &ifRuleStatus, smf::SIG_GET, ifRule, 37},
        {"rule on an interface next", &ifRuleStatus, smf::SIG_NEXT, ifRule, 37},
        {"rule without its index", &ruleCfg, smf::SIG_CREATE, list, 35},
        {"rule on an interface without its index", &ifRuleStatus, smf::SIG_GET, {{0x100, u32(kV10)}, {0x101, u32(kIn)}},
         35},
    };
    for (const Case& c : cases) EXPECT_EQ(ethtest::answer(*c.table, c.no, c.entries).error, c.error) << c.what;
  });
}

}  // namespace
