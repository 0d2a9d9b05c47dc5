// The access-control list document: its seven tables' operations, keys,
// fields and messages as the broker and the console meet them, the rows
// through the generated codecs, and what only the document text carries
// (enumerations, indexes, defaults, the rule forms by protocol, the two
// joined views and the command line).
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "agent_fixture.h"
#include "ip_acl_vext.h"
#include "meta_lookup.h"
#include "peers/smf_wire.h"
#include "table_requests.h"

using namespace emtest;
using ethtest::Decoded;
using ethtest::decode;
using ethtest::Open;
using peers::smfw::Entry;

namespace {

// These checks run at compile time, so a generated member whose C++ type changes stops the build
// instead of failing a test. A rule and its list must carry the name as the same smf_NamedIndex_t,
// and both hit counters must be unsigned long long.
static_assert(std::is_same_v<decltype(ip_acl_rule_cfgBaseTable::IpAclName), smf_NamedIndex_t>);
static_assert(std::is_same_v<decltype(ip_acl_cfgBaseTable::IpAclName), smf_NamedIndex_t>);
static_assert(std::is_same_v<decltype(ip_acl_rule_statusBaseTable::IpAclRuleHits), unsigned long long>);
static_assert(std::is_same_v<decltype(ip_if_acl_statusBaseTable::IpIfAclHits), unsigned long long>);
static_assert(std::is_same_v<decltype(ip_acl_cfgBaseTable::IpAclMode), bool>);

using K = em_FieldKind;
// Shorter names for the use bits, typed as uint8_t to match the use member they are compared with.
constexpr uint8_t kKey = em_UseKey, kRead = em_UseRead, kWrite = em_UseWrite;

// Expected form of one em_FieldMeta. A row carries no tag, because its position in the list gives
// it: row n must have tag 0x100 + n. Inserting a row in the middle therefore shifts the expected
// tag of each row after it.
struct FieldCase {
  const char* name;
  // The generated kind, checked apart from the document's type because one type can lead to two
  // kinds. IpIfAclName is namedIndex(ip_acl_cfg) in both tables that have it, yet it is Text in
  // ip_if_acl_cfg and NamedIndex in ip_if_acl_rule_status.
  K kind;
  uint8_t use;
  const char* type;  // the document's type
  const char* range;
  // Name of the enumeration that the field's metadata points to, or null where it points to none.
  // For the Enum rows below it equals the type.
  const char* enumeration;
};

// Walks the generated metadata by position against the list, so the cases must stand in the order
// of the document's tables. Counts are checked with ASSERT before they bound a loop or an index;
// single properties use EXPECT, so one run reports as many differences as it can.
TEST(AclSchema, SevenTablesWithTheirOperationsKeysFieldsAndMessages) {
  struct Case {
    const char* table;
    // The configuration tables have 0x8E = 0x80 + 0x08 + 0x04 + 0x02, which is realm scope with
    // create, modify and remove. The status tables have 0xB0 = 0x80 + 0x20 + 0x10, which is realm
    // scope with get and next.
    uint8_t flags;  // realm scope 0x80; get 0x20, next 0x10, create 0x08, modify 0x04, remove 0x02
    // Number of keys. They are the first fields of the table: key k must have tag 0x100 + k, the
    // same tag that field k gets in the field loop.
    uint32_t keys;
    // All fields in tag order, not a selection. In ip_acl_rule_cfg, for example,
    // IpAclRuleTcpEstablished is at position 19 and so has tag 0x113, which the encoding test
    // further down relies on.
    std::vector<FieldCase> fields;
    // Names in message order. The order matters because messages are answered by number, so
    // swapping two names would change what the user reads. The status tables have no messages,
    // hence their empty lists.
    std::vector<std::string> messages;
  } cases[] = {
      {"ip_acl_rule_cfg",
       0x8E,
       2,
       {{"IpAclName", K::NamedIndex, kKey, "paddedNamedIndex(ip_acl_cfg)", nullptr, nullptr},
        {"IpAclRuleIndex", K::UInt, kKey, "unsigned32", "1..4095", nullptr},
        {"IpAclRuleAction", K::Enum, kWrite, "ipAclAction", nullptr, "ipAclAction"},
        {"IpAclRuleProto", K::Enum, kWrite, "ipAclProto", nullptr, "ipAclProto"},
        {"IpAclRuleSrcAddrs", K::Text, kWrite, "text", nullptr, nullptr},
        {"IpAclRuleDstAddrs", K::Text, kWrite, "text", nullptr, nullptr},
        {"IpAclRulePayloadByte1Value", K::Hex, kWrite, "hexUInt", nullptr, nullptr},
        {"IpAclRulePayloadByte1Mask", K::Hex, kWrite, "hexUInt", nullptr, nullptr},
        {"IpAclRulePayloadByte2Value", K::Hex, kWrite, "hexUInt", nullptr, nullptr},
        {"IpAclRulePayloadByte2Mask", K::Hex, kWrite, "hexUInt", nullptr, nullptr},
        {"IpAclRuleIcmpType", K::Enum, kWrite, "ipAclIcmpMsg", nullptr, "ipAclIcmpMsg"},
        {"IpAclRuleUdpSrcPort", K::Enum, kWrite, "ipAclUdpPort", nullptr, "ipAclUdpPort"},
        {"IpAclRuleUdpDstPort", K::Enum, kWrite, "ipAclUdpPort", nullptr, "ipAclUdpPort"},
        {"IpAclRuleTcpSrcPort", K::Enum, kWrite, "ipAclTcpPort", nullptr, "ipAclTcpPort"},
        {"IpAclRuleTcpDstPort", K::Enum, kWrite, "ipAclTcpPort", nullptr, "ipAclTcpPort"},
        {"IpAclRuleSrcPorts", K::Text, kRead, "text", nullptr, nullptr},
        {"IpAclRuleDstPorts", K::Text, kRead, "text", nullptr, nullptr},
        {"IpAclRuleDescr", K::Text, kWrite, "text", nullptr, nullptr},
        {"IpAclRuleSummary", K::Text, kRead, "text", nullptr, nullptr},
        {"IpAclRuleTcpEstablished", K::Bool, kWrite, "boolean", nullptr, nullptr},
        {"IpAclRuleActionNextHop", K::UInt, kWrite, "ipAddress", nullptr, nullptr}},
       {"TOO_MANY_ACL_RULES", "PROTO_NO_MODIFY", "DOWNLOAD_IN_PROGRESS", "HAL_FAILURE", "RULE_MASKED", "RULE_MASKS",
        "INVALID_NEXT_HOP_INVALID_ADDRESS", "INVALID_NEXT_HOP_DOES_NOT_APPLY"}},
      {"ip_acl_rule_status",
       0xB0,
       2,
       {{"IpAclName", K::NamedIndex, kKey, "paddedNamedIndex(ip_acl_cfg)", nullptr, nullptr},
        {"IpAclRuleIndex", K::UInt, kKey, "unsigned32", "1..4095", nullptr},
        {"IpAclRuleSummary", K::Text, kRead, "text", nullptr, nullptr},
        {"IpAclRuleHits", K::U64, kRead, "counter64", nullptr, nullptr},
        {"IpAclRuleOverlappedBy", K::UInt, kRead, "unsigned32", "0..4095", nullptr}},
       {}},
      {"ip_acl_cfg",
       0x8E,
       1,
       {{"IpAclName", K::NamedIndex, kKey, "impliedNamedIndex", nullptr, nullptr},
        {"IpAclMode", K::Bool, kWrite, "enable", nullptr, nullptr},
        {"IpAclDescr", K::Text, kWrite, "text", nullptr, nullptr}},
       {"TOO_MANY_ACLS", "DOWNLOAD_IN_PROGRESS", "HAL_FAILURE"}},
      {"ip_acl_status",
       0xB0,
       1,
       {{"IpAclName", K::NamedIndex, kKey, "impliedNamedIndex(ip_acl_cfg)", nullptr, nullptr},
        {"IpAclState", K::Enum, kRead, "ipAclState", nullptr, "ipAclState"},
        {"IpAclIfs", K::Text, kRead, "text", nullptr, nullptr}},
       {}},
      {"ip_if_acl_cfg",
       0x8E,
       2,
       {{"IpInterface", K::Int, kKey, "ifIndex", nullptr, nullptr},
        {"IpIfAclDir", K::Enum, kKey, "ipAclDir", nullptr, "ipAclDir"},
        {"IpIfAclName", K::Text, kWrite, "namedIndex(ip_acl_cfg)", nullptr, nullptr}},
       {"ERR_ACL_SET", "ERR_ACL_MGMT", "ERR_BAD_INTF", "ERR_ACL_NO_IF", "DOWNLOAD_IN_PROGRESS", "HAL_FAILURE"}},
      {"ip_if_acl_status",
       0xB0,
       2,
       {{"IpInterface", K::Int, kKey, "ifIndex", nullptr, nullptr},
        {"IpIfAclDir", K::Enum, kKey, "ipAclDir", nullptr, "ipAclDir"},
        {"IpIfAclState", K::Enum, kRead, "ipAclState", nullptr, "ipAclState"},
        {"IpIfAclHits", K::U64, kRead, "counter64", nullptr, nullptr}},
       {}},
      {"ip_if_acl_rule_status",
       0xB0,
       3,
       {{"IpInterface", K::Int, kKey, "ifIndex", nullptr, nullptr},
        {"IpIfAclDir", K::Enum, kKey, "ipAclDir", nullptr, "ipAclDir"},
        {"IpIfAclRuleIndex", K::UInt, kKey, "unsigned32", "1..4095", nullptr},
        {"IpIfAclName", K::NamedIndex, kRead, "namedIndex(ip_acl_cfg)", nullptr, nullptr},
        {"IpIfAclRuleHits", K::U64, kRead, "counter64", nullptr, nullptr}},
       {}},
  };
  EXPECT_STREQ(ip_acl_vext_document.file, "ip_acl.vext");
  EXPECT_STREQ(ip_acl_vext_document.application, "Ip-Access-Control-Lists");
  EXPECT_STREQ(ip_acl_vext_document.description, "IP Access Control Lists");
  EXPECT_TRUE(ip_acl_vext_document.served);
  EXPECT_EQ(ip_acl_vext_document.enumCount, 7u);
  // Stops here on a different count, because the loop below indexes the document's tables by the
  // position of the case.
  ASSERT_EQ(ip_acl_vext_document.tableCount, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const em_TableMeta& t = ip_acl_vext_document.tables[i];
    // A table in the wrong place ends the test at once; otherwise each later comparison would
    // report differences against the wrong table.
    ASSERT_STREQ(t.name, c.table);
    EXPECT_EQ(t.props->version, 1u) << c.table;
    EXPECT_EQ(t.props->flags, c.flags) << c.table;
    // Checked before the key tags are read, so that the loop doesn't run past the keys the table
    // has.
    ASSERT_EQ(t.props->keyCount, c.keys) << c.table;
    for (uint32_t k = 0; k < c.keys; ++k) EXPECT_EQ(t.props->keyTags[k], 0x100 + k) << c.table;
    // Also protects c.fields[n] below, since indexing a vector past its end is undefined
    // behaviour.
    ASSERT_EQ(t.fieldCount, c.fields.size()) << c.table;
    for (uint32_t n = 0; n < t.fieldCount; ++n) {
      const em_FieldMeta& f = t.fields[n];
      const FieldCase& w = c.fields[n];
      EXPECT_EQ(f.tag, 0x100 + n) << c.table << "." << w.name;
      EXPECT_STREQ(f.name, w.name) << c.table;
      EXPECT_EQ(f.kind, w.kind) << c.table << "." << w.name;
      EXPECT_EQ(f.use, w.use) << c.table << "." << w.name;
      EXPECT_STREQ(f.schemaType, w.type) << c.table << "." << w.name;
      // EXPECT_STREQ treats a null pointer and an empty text as different, so both sides turn null
      // into "" first. A field without a range matches whether the metadata holds null or "".
      EXPECT_STREQ(f.range ? f.range : "", w.range ? w.range : "") << c.table << "." << w.name;
      // The enumeration is a pointer to a structure, so it must be tested for null before its name
      // is read.
      EXPECT_STREQ(f.enumeration ? f.enumeration->name : "", w.enumeration ? w.enumeration : "")
          << c.table << "." << w.name;
    }
    // Collecting the names first lets one comparison cover their number, spelling and order, and a
    // failure prints both lists whole.
    std::vector<std::string> names;
    for (uint32_t m = 0; m < t.messageCount; ++m) names.push_back(t.messages[m].name);
    EXPECT_EQ(names, c.messages) << c.table;
  }
}

// The handlers answer by message number; the texts are the ones the user reads.
TEST(AclSchema, MessagesByNumberWithTheirTexts) {
  // Held once because three tables answer with this very text under different numbers.
  const char* const inProgress = "An ACL update initiated by another management application is in progress.";
  // Numbers count from 1 within each table and follow the name lists of the test above, so the
  // same name can have a different number: DOWNLOAD_IN_PROGRESS is 3 for rules, 2 for lists and 5
  // for interface bindings. The HAL_FAILURE text of ip_if_acl_cfg also has its own wording. The
  // first three messages of that table are checked by name only, in the test above.
  const MessageCase cases[] = {
      {"ip_acl_rule_cfg", 1, "TOO_MANY_ACL_RULES", "Maximum number of acl rules per access list is 256."},
      {"ip_acl_rule_cfg", 2, "PROTO_NO_MODIFY", "Cannot modify protocol."},
      {"ip_acl_rule_cfg", 3, "DOWNLOAD_IN_PROGRESS", inProgress},
      {"ip_acl_rule_cfg", 4, "HAL_FAILURE", "Number or complexity of rules too great."},
      {"ip_acl_rule_cfg", 5, "RULE_MASKED", "Rule is overlapped by higher priority rule."},
      {"ip_acl_rule_cfg", 6, "RULE_MASKS", "Rule overlaps lower priority rule."},
      {"ip_acl_rule_cfg", 7, "INVALID_NEXT_HOP_INVALID_ADDRESS", "Invalid nextHop IP address."},
      {"ip_acl_rule_cfg", 8, "INVALID_NEXT_HOP_DOES_NOT_APPLY",
       "NextHop IP address is not valid for permit or deny ACL action type."},
      {"ip_acl_cfg", 1, "TOO_MANY_ACLS", "Maximum number of ACL lists per vRouter is 4."},
      {"ip_acl_cfg", 2, "DOWNLOAD_IN_PROGRESS", inProgress},
      {"ip_acl_cfg", 3, "HAL_FAILURE", "Number or complexity of rules too great."},
      {"ip_if_acl_cfg", 4, "ERR_ACL_NO_IF", "Interface must be created before ACL can be applied to it."},
      {"ip_if_acl_cfg", 5, "DOWNLOAD_IN_PROGRESS", inProgress},
      {"ip_if_acl_cfg", 6, "HAL_FAILURE", "Number or complexity of access list rules too great."},
  };
  expect_messages(ip_acl_vext_document, cases);
}

// The document as the module carries it, read back.
class AclDocument : public ::testing::Test {
 protected:
  // Parses the embedded text anew for each test. A failed ASSERT in SetUp keeps the test body from
  // running, so the tests can use root without checking it again. The size is passed along, so
  // parsing doesn't depend on a terminating zero.
  void SetUp() override {
    ASSERT_TRUE(xml.load_buffer(ip_acl_vext_document.text, ip_acl_vext_document.size));
    root = xml.child("application");
    ASSERT_TRUE(root);
  }
  // Finds a direct child of the root by element kind and name attribute. With no match it returns
  // a null node, which pugixml lets callers read on from: its attributes come back as empty text.
  // Callers that need to tell a missing element from an empty attribute test the node first.
  pugi::xml_node node(const char* kind, const char* name) const {
    return root.find_child_by_attribute(kind, "name", name);
  }
  // Needs no check between the two lookups: an unknown table gives a null node, and searching that
  // gives a null node again.
  pugi::xml_node field(const char* table, const char* name) const {
    return node("table", table).find_child_by_attribute("field", "name", name);
  }
  // Returns the references in document order, so comparing with a list also checks the order of a
  // view's fields.
  std::vector<std::string> refs(const char* view) const {
    std::vector<std::string> out;
    for (pugi::xml_node f : node("view", view).children("field")) out.push_back(f.attribute("ref").value());
    return out;
  }
  // "field:width" of each column of a command, "-" after a column left out when empty.
  std::vector<std::string> columns(pugi::xml_node owner, const char* command) const {
    // Built in document order, so that the order of the columns counts too. A column for
    // IpAclRuleDescr of width 60 becomes "IpAclRuleDescr:60", and with suppressEmpty set it would
    // be "IpAclRuleDescr:60-".
    std::vector<std::string> out;
    // An unknown command or an owner without a cli block yields a null node and thus an empty
    // list. That can't pass for a match, as each expected command below has at least one column.
    pugi::xml_node c = owner.child("cli").find_child_by_attribute("command", "name", command);
    for (pugi::xml_node col : c.children("column"))
      out.push_back(std::string(col.attribute("field").value()) + ":" + col.attribute("width").value() +
                    (col.attribute("suppressEmpty").as_bool() ? "-" : ""));
    return out;
  }
  // Owns the parsed tree. root and the nodes handed out by the helpers are only handles into it,
  // so they must not outlive the fixture.
  pugi::xml_document xml;
  pugi::xml_node root;
};

TEST_F(AclDocument, HeaderRevisionsAndEveryTablesIndexAndPersistence) {
  // A missing attribute reads as empty text, so comparing with a non-empty value checks its
  // presence as well.
  EXPECT_STREQ(root.attribute("mibParent").value(), "72");
  EXPECT_STREQ(root.attribute("group").value(), "IpAccessControlLists");
  EXPECT_STREQ(root.attribute("groupIndex").value(), "1");
  EXPECT_STREQ(root.attribute("longDescription").value(),
               "An access control list is a set of rules permitting or denying traffic based on source and "
               "destination IP addresses or subnets, protocol, and application ports.");
  // Each revision becomes its date, a space and its text. The whole history is compared in order,
  // so adding a revision to the document needs an entry here too.
  std::vector<std::string> revisions;
  for (pugi::xml_node r : root.children("revision"))
    revisions.push_back(std::string(r.attribute("date").value()) + " " + r.child_value());
  EXPECT_EQ(revisions, (std::vector<std::string>{"2004-08-20 Released with version 2.0 System Software.",
                                                 "2005-03-08 Add ACL Route action",
                                                 "2005-11-16 Released with version 3.0 System Software."}));
  // The tables numbered 1 to 7. Those marked persistent are the ones whose flags allow create,
  // modify and remove in the first test; those marked dynamic are the ones with get and next.
  struct Table {
    const char* name;
    int index;
    const char* description;
    const char* attributes;
  } tables[] = {
      {"ip_acl_rule_cfg", 1, "IP Access Control List Rules", "persistent"},
      {"ip_acl_rule_status", 2, "IP Access Control List Rule Status", "dynamic"},
      {"ip_acl_cfg", 3, "IP Access Control List Config Table", "persistent"},
      {"ip_acl_status", 4, "IP Access Control List Status Table", "dynamic"},
      {"ip_if_acl_cfg", 5, "IP Interface Access Control List Config Table", "persistent"},
      {"ip_if_acl_status", 6, "IP Interface Access Control List Status Table", "dynamic"},
      {"ip_if_acl_rule_status", 7, "IP Interface Access Group Rule Status", "dynamic"},
  };
  // The elements are counted because the lookups below only show that each listed table exists.
  // The equal count is what reveals a table added to the document but not listed here.
  size_t count = 0;
  for (pugi::xml_node t : root.children("table")) {
    (void)t;
    ++count;
  }
  EXPECT_EQ(count, std::size(tables));
  for (const Table& c : tables) {
    // Looked up by name, so this loop checks the index attribute and not the place of the table in
    // the text.
    pugi::xml_node t = node("table", c.name);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t.attribute("index").as_int(), c.index) << c.name;
    EXPECT_STREQ(t.attribute("description").value(), c.description) << c.name;
    EXPECT_STREQ(t.attribute("attributes").value(), c.attributes) << c.name;
    EXPECT_STREQ(t.attribute("virtualization").value(), "realm") << c.name;
    EXPECT_STREQ(t.attribute("version").value(), "1") << c.name;
  }
}

TEST_F(AclDocument, EnumerationsWithTheirValuesAndOpenRanges) {
  struct Case {
    const char* name;
    const char* description;
    // Number of all tokens in the enumeration, whereas the map below holds only a sample. Adding a
    // token to the document means raising this number even if the sample stays the same.
    size_t count;
    // Range of plain numbers allowed beside the named ones: ipAclProto names 16 protocols but has
    // 1..255 here. An empty text stands for an enumeration without such a range, and it matches an
    // absent attribute as well as an empty one.
    const char* otherValues;
    std::map<std::string, int> some;  // token -> value
  } cases[] = {
      {"ipAclAction", "IP ACL Action", 3, "", {{"deny", 1}, {"permit", 2}, {"route", 3}}},
      {"ipAclProto",
       "IP ACL Protocol",
       16,
       "1..255",
       {{"any", 0}, {"icmp", 1}, {"igmp", 2}, {"tcp", 6}, {"udp", 17}, {"gre", 47}, {"vrrp", 112}, {"isis", 124}}},
      {"ipAclState", "ACL Operational State", 4, "", {{"active", 1}, {"inactive", 2}, {"disabled", 3}, {"pending", 4}}},
      {"ipAclDir", "ACL Direction", 2, "", {{"in", 1}, {"out", 2}}},
      {"ipAclIcmpMsg",
       "ICMP Message Types",
       37,
       "",
       {{"any", 0},
        {"administratively_prohibited", 1},
        {"dod_host_prohibited", 4},
        {"mask_request", 18},
        {"net_redirect", 20},
        {"network_unknown", 24},
        {"parameter_problem", 25},
        {"unreachable", 39}}},
      {"ipAclUdpPort",
       "UDP Port IDs",
       27,
       "1..65535",
       {{"any", 0}, {"mobile_ip", 434}, {"corvessarpc", 111}, {"biff", 512}, {"xdmcp", 177}}},
      {"ipAclTcpPort",
       "TCP Port IDs",
       34,
       "1..65535",
       {{"any", 0}, {"ftp_data", 20}, {"corvessarpc", 111}, {"https", 443}, {"exec", 512}, {"whois", 43}}},
  };
  size_t count = 0;
  for (pugi::xml_node e : root.children("enumeration")) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, std::size(cases));
  for (const Case& c : cases) {
    pugi::xml_node e = node("enumeration", c.name);
    ASSERT_TRUE(e) << c.name;
    EXPECT_STREQ(e.attribute("description").value(), c.description) << c.name;
    EXPECT_STREQ(e.attribute("otherValues").value(), c.otherValues) << c.name;
    // Keyed by token, so a token listed twice collapses into one entry and the size falls behind
    // the number of value elements.
    std::map<std::string, int> values;
    // Counts how many elements use each value. This can't be read from the first map, where two
    // tokens with the same value look like two ordinary entries.
    std::map<int, int> seen;
    for (pugi::xml_node v : e.children("value")) {
      values[v.attribute("token").value()] = v.attribute("value").as_int();
      ++seen[v.attribute("value").as_int()];
      EXPECT_STRNE(v.attribute("description").value(), "") << c.name << " " << v.attribute("token").value();
    }
    EXPECT_EQ(values.size(), c.count) << c.name;
    // A missing token counts as -1. Reading values[token] without the check would insert it with
    // 0, and a missing "any" would then match its expected value 0.
    for (const auto& [token, value] : c.some) EXPECT_EQ(values.count(token) ? values[token] : -1, value) << token;
    // Every value names one token.
    for (const auto& [value, n] : seen) EXPECT_EQ(n, 1) << c.name << " " << value;
  }
  EXPECT_STREQ(node("enumeration", "ipAclIcmpMsg")
                   .find_child_by_attribute("value", "token", "traceroute")
                   .attribute("description")
                   .value(),
               "ICMP type 3 (destination unreachable), code 4 (need fragmentation)");
}

// Checks a selection of fields, not all of them, so a field that isn't listed can change its
// header or default without failing here.
TEST_F(AclDocument, HeadersDefaultsAndWhatIsOptional) {
  struct Case {
    const char* table;
    const char* field;
    const char* displayName;
    // Belongs to the field within its table, not to the field name: IpAclName is headed "List
    // Name" in ip_acl_rule_cfg but "Name" in ip_acl_cfg.
    const char* header;
    // The document's own word, which is finer than the generated use bits. IpAclRuleProto is
    // "create" here, while its metadata in the first test has the same kWrite as a field that is
    // "write". The table's message PROTO_NO_MODIFY, "Cannot modify protocol.", goes with this.
    const char* use;
    // as_bool gives false for an absent attribute, so false also covers the fields that don't
    // mention it, such as the keys.
    bool optional;
    // The default as written in the document, before any conversion: IpAclMode is a bool in the
    // generated structure, but its default is the word "enabled". An empty text means no default,
    // or an empty one.
    const char* fallback;
  } cases[] = {
      {"ip_acl_rule_cfg", "IpAclName", "aclListName", "List Name", "key", false, ""},
      {"ip_acl_rule_cfg", "IpAclRuleIndex", "ruleIndex", "Index", "key", false, ""},
      {"ip_acl_rule_cfg", "IpAclRuleAction", "ruleAction", "Action", "write", false, ""},
      {"ip_acl_rule_cfg", "IpAclRuleProto", "ruleProto", "Protocol", "create", false, ""},
      {"ip_acl_rule_cfg", "IpAclRuleSrcAddrs", "ruleSrcAddrs", "Src Addr(s)", "write", true, "any"},
      {"ip_acl_rule_cfg", "IpAclRuleDstAddrs", "ruleDstAddrs", "Dst Addr(s)", "write", true, "any"},
      {"ip_acl_rule_cfg", "IpAclRulePayloadByte2Mask", "rulePayloadByte2Mask", "Byte 2 Mask", "write", true, ""},
      {"ip_acl_rule_cfg", "IpAclRuleSrcPorts", "ruleSrcPorts", "Src Port(s)", "read", false, ""},
      {"ip_acl_rule_cfg", "IpAclRuleSummary", "ruleSummary", "Summary", "read", false, ""},
      {"ip_acl_rule_cfg", "IpAclRuleTcpEstablished", "established", "Established", "write", true, ""},
      {"ip_acl_rule_cfg", "IpAclRuleActionNextHop", "nextHop", "Next Hop Action", "write", true, ""},
      {"ip_acl_rule_status", "IpAclRuleIndex", "ruleIndex", "Rule Index", "key", false, ""},
      {"ip_acl_rule_status", "IpAclRuleOverlappedBy", "overlappedBy", "Overlapped By", "read", false, ""},
      {"ip_acl_cfg", "IpAclName", "aclListName", "Name", "key", false, ""},
      {"ip_acl_cfg", "IpAclMode", "adminState", "State", "write", true, "enabled"},
      {"ip_acl_cfg", "IpAclDescr", "description", "Description", "write", true, ""},
      {"ip_acl_status", "IpAclState", "operStatus", "Status", "read", false, ""},
      {"ip_acl_status", "IpAclIfs", "ipAclIfs", "Interfaces", "read", false, ""},
      {"ip_if_acl_cfg", "IpInterface", "ifName", "IfName", "key", false, ""},
      {"ip_if_acl_cfg", "IpIfAclName", "aclListName", "Name", "write", false, ""},
      {"ip_if_acl_status", "IpIfAclHits", "hits", "Hits", "read", false, ""},
      {"ip_if_acl_rule_status", "IpIfAclRuleIndex", "ruleIndex", "Rule Index", "key", false, ""},
      {"ip_if_acl_rule_status", "IpIfAclRuleHits", "hits", "Hits", "read", false, ""},
  };
  for (const Case& c : cases) {
    pugi::xml_node f = field(c.table, c.field);
    // Without this check, a misspelt field name would show up as several puzzling differences
    // against empty text.
    ASSERT_TRUE(f) << c.table << "." << c.field;
    EXPECT_STREQ(f.attribute("displayName").value(), c.displayName) << c.field;
    EXPECT_STREQ(f.attribute("header").value(), c.header) << c.field;
    EXPECT_STREQ(f.attribute("use").value(), c.use) << c.field;
    EXPECT_EQ(f.attribute("optional").as_bool(), c.optional) << c.field;
    EXPECT_STREQ(f.attribute("default").value(), c.fallback) << c.field;
  }
}

TEST_F(AclDocument, SixViewsTheRuleFormsByProtocolAndTheJoinedListAndBindingViews) {
  // Builds the field list shared by the four rule views: four leading fields, the ones specific to
  // the protocol, then description and next hop. The three middle fields of the ICMP view thus
  // give nine references, from ip_acl_rule_cfg.IpAclName to
  // ip_acl_rule_cfg.IpAclRuleActionNextHop.
  auto rule = [](std::vector<std::string> middle) {
    std::vector<std::string> out = {"IpAclName", "IpAclRuleIndex", "IpAclRuleAction", "IpAclRuleProto"};
    out.insert(out.end(), middle.begin(), middle.end());
    out.push_back("IpAclRuleDescr");
    out.push_back("IpAclRuleActionNextHop");
    // Done last and by reference, so that each name gets the table prefix exactly once, whichever
    // part of the list it came from.
    for (std::string& f : out) f = "ip_acl_rule_cfg." + f;
    return out;
  };
  struct Case {
    const char* view;
    // Views continue from 10 to 15, clear of the table indexes 1 to 7.
    int index;
    const char* description;
    // The table whose rows the view shows. For the two joined views it is the configuration table;
    // the status table only adds fields.
    const char* rows;
    const char* selectValue;  // of IpAclRuleProto; "*" every other protocol; "" not selected
    std::vector<std::string> fields;
    // Defaults set by the view itself, keyed by field name without its table. A field not listed
    // must have none in the view, even if its table gives one: IpAclRuleSrcAddrs defaults to "any"
    // in ip_acl_rule_cfg but has no default of its own in these views.
    std::map<std::string, std::string> defaults;
  } cases[] = {
      {"icmp_acl_rule",
       10,
       "ICMP Access Control List Rule",
       "ip_acl_rule_cfg",
       "icmp",
       rule({"IpAclRuleSrcAddrs", "IpAclRuleDstAddrs", "IpAclRuleIcmpType"}),
       {{"IpAclRuleIcmpType", "any"}}},
      {"udp_acl_rule_cfg",
       11,
       "UDP Access Control List Rule",
       "ip_acl_rule_cfg",
       "udp",
       rule({"IpAclRuleSrcAddrs", "IpAclRuleUdpSrcPort", "IpAclRuleDstAddrs", "IpAclRuleUdpDstPort"}),
       {{"IpAclRuleUdpSrcPort", "any"}, {"IpAclRuleUdpDstPort", "any"}}},
      {"tcp_acl_rule_cfg",
       12,
       "TCP Access Control List Rule",
       "ip_acl_rule_cfg",
       "tcp",
       rule({"IpAclRuleSrcAddrs", "IpAclRuleTcpSrcPort", "IpAclRuleDstAddrs", "IpAclRuleTcpDstPort",
             "IpAclRuleTcpEstablished"}),
       {{"IpAclRuleTcpSrcPort", "any"}, {"IpAclRuleTcpDstPort", "any"}, {"IpAclRuleTcpEstablished", "false"}}},
      {"ip_acl_rule",
       13,
       "IP Access Control List Rule",
       "ip_acl_rule_cfg",
       "*",
       rule({"IpAclRuleSrcAddrs", "IpAclRuleDstAddrs", "IpAclRulePayloadByte1Value", "IpAclRulePayloadByte1Mask",
             "IpAclRulePayloadByte2Value", "IpAclRulePayloadByte2Mask"}),
       {}},
      {"ip_acl",
       14,
       "IP Access Control List",
       "ip_acl_cfg",
       "",
       {"ip_acl_cfg.IpAclName", "ip_acl_cfg.IpAclMode", "ip_acl_cfg.IpAclDescr", "ip_acl_status.IpAclState",
        "ip_acl_status.IpAclIfs"},
       {}},
      {"ip_if_acl",
       15,
       "IP Interface Access Group",
       "ip_if_acl_cfg",
       "",
       {"ip_if_acl_cfg.IpInterface", "ip_if_acl_cfg.IpIfAclDir", "ip_if_acl_cfg.IpIfAclName",
        "ip_if_acl_status.IpIfAclState", "ip_if_acl_status.IpIfAclHits"},
       {}},
  };
  size_t count = 0;
  for (pugi::xml_node v : root.children("view")) {
    (void)v;
    ++count;
  }
  EXPECT_EQ(count, std::size(cases));
  for (const Case& c : cases) {
    pugi::xml_node v = node("view", c.view);
    ASSERT_TRUE(v) << c.view;
    EXPECT_EQ(v.attribute("index").as_int(), c.index) << c.view;
    EXPECT_STREQ(v.attribute("description").value(), c.description) << c.view;
    EXPECT_STREQ(v.attribute("attributes").value(), "create inner modify") << c.view;
    EXPECT_STREQ(v.attribute("rows").value(), c.rows) << c.view;
    // Held as a std::string so that == compares characters and not pointers. Three cases follow
    // from it: "udp" expects selectBy IpAclRuleProto with that value; "*" expects the same
    // selectBy, an empty selectValue and selectOthers true; an empty text expects no selection at
    // all.
    const std::string select = c.selectValue;
    EXPECT_STREQ(v.attribute("selectBy").value(), select.empty() ? "" : "IpAclRuleProto") << c.view;
    EXPECT_STREQ(v.attribute("selectValue").value(), select == "*" ? "" : c.selectValue) << c.view;
    EXPECT_EQ(v.attribute("selectOthers").as_bool(), select == "*") << c.view;
    EXPECT_EQ(refs(c.view), c.fields) << c.view;
    for (pugi::xml_node f : v.children("field")) {
      std::string ref = f.attribute("ref").value();
      // Takes what follows the dot, so "ip_acl_rule_cfg.IpAclRuleIcmpType" becomes
      // "IpAclRuleIcmpType", the form used as key in the defaults. Without a dot, find returns
      // npos, adding 1 wraps to 0, and the whole text is kept.
      std::string name = ref.substr(ref.find('.') + 1);
      auto d = c.defaults.find(name);
      EXPECT_STREQ(f.attribute("default").value(), d == c.defaults.end() ? "" : d->second.c_str()) << ref;
    }
  }
  // The joined views take their status fields row by row on the keys.
  EXPECT_STREQ(node("view", "ip_acl").child("join").attribute("table").value(), "ip_acl_status");
  EXPECT_STREQ(node("view", "ip_acl").child("join").attribute("on").value(), "IpAclName");
  EXPECT_STREQ(node("view", "ip_if_acl").child("join").attribute("table").value(), "ip_if_acl_status");
  // Both keys are needed, separated by a space. An interface can have one binding for "in" and one
  // for "out", and joining on the interface alone wouldn't tell their states and hits apart.
  EXPECT_STREQ(node("view", "ip_if_acl").child("join").attribute("on").value(), "IpInterface IpIfAclDir");
  EXPECT_STREQ(node("view", "ip_acl").attribute("longDescription").value(),
               "Create or modify an IP access control list.");
  EXPECT_STREQ(node("view", "ip_if_acl").attribute("longDescription").value(),
               "Create or modify an IP access group on an interface.");
}

TEST_F(AclDocument, TheCommandLineOfTheRulesTheStatusAndTheTwoViews) {
  struct Case {
    // Element kind, "table" or "view", passed to node() because a command line block can hang
    // under either.
    const char* kind;
    const char* name;
    const char* base;
    const char* directory;
    // Compared as a whole map, so an additional help text in the document fails just like a
    // missing one. The status tables have only "show" and "empty", as nothing can be created,
    // deleted or modified there.
    std::map<std::string, std::string> help;
    // Command name with its columns in the form that columns() returns. Order and width are part
    // of the expectation, and a trailing "-" marks a column that is left out when empty.
    std::map<std::string, std::vector<std::string>> commands;
  } cases[] = {
      {"table",
       "ip_acl_rule_cfg",
       "vSwitch vRouter ip accessList rule",
       "IP access list rule configuration",
       {{"show", "Display access list rule"},
        {"new", "Create new access list rule"},
        {"delete", "Delete access list rule from configuration"},
        {"modify", "Modify existing access list rule"},
        {"empty", "No access list rule configured."}},
       {{"show", {"IpAclRuleSummary:79"}},
        {"show-verbose",
         {"IpAclRuleSummary:60", "IpAclName:60", "IpAclRuleIndex:60", "IpAclRuleActionNextHop:60-",
          "IpAclRuleAction:60", "IpAclRuleProto:60", "IpAclRuleSrcAddrs:60-", "IpAclRuleDstAddrs:60-",
          "IpAclRulePayloadByte1Value:60-", "IpAclRulePayloadByte1Mask:60-", "IpAclRulePayloadByte2Value:60-",
          "IpAclRulePayloadByte2Mask:60-", "IpAclRuleIcmpType:60-", "IpAclRuleUdpSrcPort:60-",
          "IpAclRuleUdpDstPort:60-", "IpAclRuleTcpSrcPort:60-", "IpAclRuleTcpDstPort:60-", "IpAclRuleSrcPorts:60-",
          "IpAclRuleDstPorts:60-", "IpAclRuleTcpEstablished:60-", "IpAclRuleDescr:60"}}}},
      {"table",
       "ip_acl_rule_status",
       "vSwitch vRouter ip accessList rule status",
       "Summary display of all or specified ACL rules.",
       {{"show", "Display ACL summary"}, {"empty", "No ACL configured."}},
       {{"show", {"IpAclRuleSummary:58", "IpAclRuleHits:20"}},
        {"show-debug", {"IpAclRuleSummary:58", "IpAclRuleOverlappedBy:20"}}}},
      {"table",
       "ip_if_acl_rule_status",
       "vSwitch vRouter ip accessGroup status",
       "Displays for each interface its associated access list and hits per rule.",
       {{"show", "Display IP access group status"}, {"empty", "No IP access group status available."}},
       {{"show",
         {"IpInterface:15", "IpIfAclDir:10", "IpIfAclName:20", "IpIfAclRuleIndex:10", "IpIfAclRuleHits:20"}}}},
      {"view",
       "ip_acl",
       "vSwitch vRouter ip accessList",
       "IP access control list configuration",
       {{"show", "Display IP access control lists"},
        {"new", "Create new IP access control lists"},
        {"delete", "Delete existing IP access control lists"},
        {"modify", "Modify existing IP access control lists"},
        {"empty", "No IP access control lists configured."}},
       {{"show", {"IpAclName:20", "IpAclMode:9", "IpAclState:10", "IpAclIfs:36"}},
        {"show-verbose", {"IpAclName:60", "IpAclMode:60", "IpAclState:60", "IpAclIfs:60", "IpAclDescr:60"}}}},
      {"view",
       "ip_if_acl",
       "vSwitch vRouter ip accessGroup",
       "IP access list group configuration",
       {{"show", "Display IP access list group configuration"},
        {"new", "Create new IP access list group configuration"},
        {"delete", "Remove IP access list group from interface"},
        {"modify", "Modify IP access list group configuration"},
        {"empty", "No IP access list group configured."}},
       {{"show", {"IpInterface:15", "IpIfAclDir:10", "IpIfAclName:20", "IpIfAclState:10", "IpIfAclHits:20"}}}},
  };
  // Counts every element under the root that has a cli block, whatever its kind. Of the seven
  // tables and six views only five have one, so giving a block to another, such as ip_acl_cfg,
  // fails here until a case is added.
  size_t blocks = 0;
  for (pugi::xml_node n : root.children())
    if (n.child("cli")) ++blocks;
  EXPECT_EQ(blocks, std::size(cases));
  for (const Case& c : cases) {
    pugi::xml_node owner = node(c.kind, c.name);
    pugi::xml_node cli = owner.child("cli");
    ASSERT_TRUE(cli) << c.name;
    EXPECT_STREQ(cli.attribute("base").value(), c.base) << c.name;
    EXPECT_STREQ(cli.attribute("directoryMessage").value(), c.directory) << c.name;
    EXPECT_STREQ(cli.attribute("mode").value(), "config") << c.name;
    EXPECT_STREQ(cli.attribute("user").value(), "subscriber") << c.name;
    EXPECT_STREQ(cli.attribute("externalize").value(), "true") << c.name;
    std::map<std::string, std::string> help;
    for (pugi::xml_attribute a : cli.child("help").attributes()) help[a.name()] = a.value();
    EXPECT_EQ(help, c.help) << c.name;
    // Counted separately because the comparison at the end only looks up the expected commands and
    // would miss an additional one in the document.
    size_t commands = 0;
    for (pugi::xml_node cmd : cli.children("command")) {
      ++commands;
      const char* name = cmd.attribute("name").value();
      // Only "show-verbose" lists its fields down the screen; the other commands, "show-debug"
      // included, print them across. The name is wrapped in a std::string because == on two char
      // pointers would compare addresses.
      EXPECT_STREQ(cmd.attribute("display").value(), std::string(name) == "show-verbose" ? "down" : "across")
          << c.name << " " << name;
    }
    EXPECT_EQ(commands, c.commands.size()) << c.name;
    for (const auto& [command, want] : c.commands) EXPECT_EQ(columns(owner, command.c_str()), want) << c.name;
  }
  EXPECT_STREQ(node("view", "ip_if_acl").child("cli").child("externalizeWith").attribute("base").value(),
               "vSwitch vRouter ip interface");
}

// Named indexes travel as their index word and name, counters as eight
// bytes, the hexadecimal payload fields as words.
TEST_F(AgentTest, AclRowsEncodeNamedIndexesCountersAndPayloadWords) {
  // The work is done inside a lambda, so a failing ASSERT leaves only the lambda and not the test
  // function around it.
  in_agent([&] {
    Open<ip_acl_rule_statusBaseTable> status(lib);
    ASSERT_TRUE(status.IpAclName.setName("web"));
    status.IpAclRuleIndex = 10;
    status.IpAclRuleHits = 0x0102030405060708ull;
    // Positions in the field list, not tags. Field 2, the summary, isn't marked, so three entries
    // are expected and the last one has tag 0x103 rather than 0x102.
    for (unsigned f : {0u, 1u, 3u}) status.setPresent(f);
    auto s = status.encoded();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].tag, 0x100u);
    // Setting only a name leaves the leading index word at all ones. The name follows with its
    // terminating zero, which makes eight bytes for "web".
    EXPECT_EQ(s[0].value, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'w', 'e', 'b', 0}));
    EXPECT_EQ(s[1].value, u32(10));
    EXPECT_EQ(s[2].tag, 0x103u);
    // Each byte of the value is different, so this also fixes the byte order: most significant
    // first.
    EXPECT_EQ(s[2].value, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    Open<ip_acl_rule_cfgBaseTable> rule(lib);
    rule.IpAclRulePayloadByte1Value = 0x45;
    rule.IpAclRuleActionNextHop = 0x0A010203;
    rule.IpAclRuleTcpEstablished = true;
    // The generated constants stand for the positions 6, 19 and 20, which become the tags 0x106,
    // 0x113 and 0x114 below. A field inserted before them in the document would move these tags
    // and fail here.
    for (unsigned f : {ip_acl_rule_cfgBaseTable::f_IpAclRulePayloadByte1Value,
                       ip_acl_rule_cfgBaseTable::f_IpAclRuleTcpEstablished,
                       ip_acl_rule_cfgBaseTable::f_IpAclRuleActionNextHop})
      rule.setPresent(f);
    auto r = rule.encoded();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].tag, 0x106u);
    EXPECT_EQ(r[0].value, u32(0x45));
    EXPECT_EQ(r[1].tag, 0x113u);
    // A boolean takes a single byte, unlike the numbers around it, which are compared as u32
    // words.
    EXPECT_EQ(r[1].value, Bytes{1});
    EXPECT_EQ(r[2].tag, 0x114u);
    EXPECT_EQ(r[2].value, u32(0x0A010203));
  });
}

// A request without a key does not decode, its key marked; an index outside
// 1..4095 decodes marked out of range, so that the agent refuses a create of
// it before any handler runs.
TEST_F(AgentTest, AclRequestsNeedTheirKeysAndMarkAnIndexOutsideItsRange) {
  in_agent([&] {
    using V = std::vector<unsigned>;
    // The same bytes that the encoding test expects for a list named "web", so the two tests
    // together cover both directions.
    const Bytes web = {0xFF, 0xFF, 0xFF, 0xFF, 'w', 'e', 'b', 0};
    struct Case {
      const char* what;
      std::vector<Entry> entries;
      bool ok;
      // Field positions, not tags: 0 is the list name, 1 the rule index, 2 the action. Fields
      // behind a missing key aren't expected as present even if they were sent: "no index" sends
      // the action but has only 0 here, and "no list" sends the index but has nothing.
      V present, error;
      // Kept apart from ok and error, because a value outside the range is still decoded and
      // present. The range includes its upper end: 4095 passes, while 0 and 4096 are marked.
      bool indexOutOfRange;
    } cases[] = {
        {"list and index", {{0x100, web}, {0x101, u32(10)}, {0x102, u32(2)}}, true, V{0, 1, 2}, V{}, false},
        {"no index", {{0x100, web}, {0x102, u32(2)}}, false, V{0}, V{1}, false},
        {"no list", {{0x101, u32(10)}}, false, V{}, V{0}, false},
        {"index 4096", {{0x100, web}, {0x101, u32(4096)}}, true, V{0, 1}, V{}, true},
        {"index 0", {{0x100, web}, {0x101, u32(0)}}, true, V{0, 1}, V{}, true},
        {"index 4095", {{0x100, web}, {0x101, u32(4095)}}, true, V{0, 1}, V{}, false},
    };
    for (const Case& c : cases) {
      // A new row for each case, so that no mark from the case before can influence the result.
      Open<ip_acl_rule_cfgBaseTable> t(lib);
      Decoded d = decode(t, c.entries);
      EXPECT_EQ(d.ok, c.ok) << c.what;
      EXPECT_EQ(d.present, c.present) << c.what;
      EXPECT_EQ(d.error, c.error) << c.what;
      EXPECT_EQ(t.isOutOfRange(ip_acl_rule_cfgBaseTable::f_IpAclRuleIndex), c.indexOutOfRange) << c.what;
    }
    // The per-interface rule walk has three keys.
    Open<ip_if_acl_rule_statusBaseTable> walk(lib);
    // Sends the interface and direction 1, which is "in", but no rule index. The decode must fail
    // and name position 2, showing that the third key is required as well.
    Decoded w = decode(walk, {{0x100, u32(0x50100000)}, {0x101, u32(1)}});
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, V{2});
  });
}

}  // namespace
