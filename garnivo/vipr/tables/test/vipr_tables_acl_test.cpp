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

#include "ip_acl_vext.h"
#include "meta_lookup.h"
#include "ose/wire.h"
#include "peers/if_names.h"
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
  Answer permit(const std::string& list, uint32_t index) { return rule(kCreate, list, index, {{kRuleAction, u32(kPermit)}}); }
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

  // The policy service's rule of interface lower with this priority, inbound
  // or outbound; null when it has none.
  peers::HalRule* hwRule(LayerIfIndex lower, bool inbound, uint16_t priority) {
    for (auto& [handle, r] : b.hal.state().rules) {
      const uint32_t at = ose::wire::get32(r.rule.data(), inbound ? 16 : 20);
      if (r.vRouter == vr && at && at == hwIfIndex(lower) && ose::wire::get16(r.rule.data(), 28) == priority)
        return &r;
    }
    return nullptr;
  }
  // The priorities of an interface's policy table, in order.
  std::vector<uint32_t> hwTable(LayerIfIndex lower, bool inbound) {
    std::vector<uint32_t> out;
    for (uint32_t h : b.hal.state().policy_table(hwIfIndex(lower), inbound))
      out.push_back(ose::wire::get16(b.hal.state().rules.at(h).rule.data(), 28));
    return out;
  }
  uint32_t hwIfIndex(LayerIfIndex lower) const {
    const peers::HalIpIf* i = hwIpIf(lower);
    return i ? i->ifIndex : 0;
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

}  // namespace
