// The generated classes of the IP document: properties, tags, ranges and
// messages as the broker and the console meet them, rows through their codecs,
// and what only the document text carries (indexes, defaults, views).
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <type_traits>
#include <vector>

#include "agent_fixture.h"
#include "ip_vext.h"
#include "meta_lookup.h"
#include "peers/smf_wire.h"
#include "table_requests.h"

using namespace emtest;
using ethtest::answer;
using ethtest::Decoded;
using ethtest::decode;
using ethtest::Open;
using ethtest::run;
using peers::smfw::Entry;

namespace {

// A handler is pure exactly where the table grants its operation.
static_assert(std::is_abstract_v<ipIfAddrBaseTable>);
// ipCfg grants modify and ipPing grants create; each leaves a pure handler for a derived class to
// supply.
static_assert(std::is_abstract_v<ipCfgBaseTable>);
static_assert(std::is_abstract_v<ipPingBaseTable>);
// The counterexample: this table's flags are 0x80, a scope with no operation bit, so none of its
// handlers is pure and the class can be instantiated as it stands.
static_assert(!std::is_abstract_v<ipRedirectTrafficBaseTable>);
// Counters in one table may differ in width, and the member type decides how many bytes travel.
// fragCreates takes four and arpTotalQue eight, which the encoding test below checks on the wire.
static_assert(std::is_same_v<decltype(ipCtrsBaseTable::fragCreates), unsigned int>);
static_assert(std::is_same_v<decltype(ipCtrsBaseTable::arpTotalQue), unsigned long long>);
static_assert(std::is_same_v<decltype(ipIfAddrBaseTable::snmpVirt), smf_NamedIndex_t>);
// The ping pattern is raw bytes and the web result is text. The difference matters for an empty
// value: bytes encode to nothing, text to a single NUL.
static_assert(std::is_same_v<decltype(ipPingBaseTable::pattern), std::vector<unsigned char>>);
static_assert(std::is_same_v<decltype(webIpPingBaseTable::result), std::string>);

// Builds the wire form of a named index as the tests expect it: four bytes of index, then the
// name. named(0xFFFFFFFF, "vs1:vr2") starts with four 0xFF bytes, which stand for an unset index,
// and continues with the characters of the name.
Bytes named(uint32_t index, const std::string& name) {
  Bytes b = u32(index);
  Bytes t = text(name);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The document as the module carries it, read back.
class IpDocument : public ::testing::Test {
 protected:
  // Parses the embedded text anew for each test. If either step fails, googletest does not run the
  // test body, so root is valid wherever it is used.
  void SetUp() override {
    ASSERT_TRUE(xml.load_buffer(ip_vext_document.text, ip_vext_document.size));
    root = xml.child("application");
    ASSERT_TRUE(root);
  }
  // Both lookups return a null node for an unknown name. Reading from it gives empty strings and
  // zero, so tests that expect "" have to assert the node itself first.
  pugi::xml_node table(const char* name) const { return root.find_child_by_attribute("table", "name", name); }
  pugi::xml_node view(const char* name) const { return root.find_child_by_attribute("view", "name", name); }
  pugi::xml_document xml;
  // Points into the tree that xml owns and must not be used after xml is destroyed or reloaded.
  pugi::xml_node root;
};

TEST(IpSchema, EveryTableAndActionHasItsOperationsKeysFieldsAndMessages) {
  struct Case {
    const char* table;
    // Worked through: ipIfAdd's 0x8A is realm scope with create (0x08) and remove (0x02).
    // ipResolver's 0x2E has zero in the top two bits, so system scope, with get, create, modify
    // and remove. The actions have create alone, because running one is sent as a create: 0x88 in
    // a realm, 0x08 in the system.
    uint8_t flags;  // bits 7-6 the scope: 0 system, 2 realm
    // Tags of the key fields in key order. ipIfAddr is found by interface and address together; an
    // empty list marks a table without keys.
    std::vector<uint32_t> keys;
    uint32_t fields;
    uint32_t messages;
  } cases[] = {
      {"ipCfg", 0x84, {}, 6, 1},
      {"ipStatus", 0xA0, {}, 4, 0},
      {"ipCtrs", 0xA0, {}, 30, 0},
      {"ipIfAdd", 0x8A, {0x100}, 1, 18},
      {"ipIfCfg", 0x8A, {0x100}, 1, 0},
      {"ipIfStatus", 0xB0, {0x100}, 2, 0},
      {"ipIfAddr", 0x8E, {0x100, 0x101}, 5, 12},
      {"ipRedirectTraffic", 0x80, {}, 1, 0},
      {"ipDosAttackCtrs", 0xA0, {}, 11, 0},
      {"ipAddrMib", 0xB0, {0x100}, 5, 0},
      {"ipResolver", 0x2E, {}, 1, 0},
      {"ipPing", 0x88, {}, 11, 2},
      {"ipTraceRt", 0x88, {}, 8, 6},
      {"webIpPing", 0x88, {}, 13, 0},
      {"webIpTraceRt", 0x88, {}, 10, 6},
      {"systemPing", 0x08, {0x100}, 7, 2},
      {"systemWebPing", 0x08, {0x100}, 9, 1},
  };
  EXPECT_STREQ(ip_vext_document.file, "ip.vext");
  EXPECT_STREQ(ip_vext_document.application, "IP");
  EXPECT_STREQ(ip_vext_document.description, "IP Layer Management");
  EXPECT_TRUE(ip_vext_document.served);
  // Fatal, since the loop uses one index for both arrays. A table added to the document needs its
  // row at the same position in cases.
  ASSERT_EQ(ip_vext_document.tableCount, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const em_TableMeta& t = ip_vext_document.tables[i];  // in the document's order
    ASSERT_STREQ(t.name, c.table);
    // The name is held twice, in the table's description and in its properties, and the two must
    // agree.
    EXPECT_STREQ(t.props->name, c.table);
    EXPECT_EQ(t.props->version, 1u) << c.table;
    EXPECT_EQ(t.props->flags, c.flags) << c.table;
    EXPECT_EQ(t.fieldCount, c.fields) << c.table;
    EXPECT_EQ(t.messageCount, c.messages) << c.table;
    // Must be fatal: keyTags is indexed by the length of the expected list.
    ASSERT_EQ(t.props->keyCount, c.keys.size()) << c.table;
    for (size_t k = 0; k < c.keys.size(); ++k) EXPECT_EQ(t.props->keyTags[k], c.keys[k]) << c.table;
    for (uint32_t f = 0; f < t.fieldCount; ++f) {
      EXPECT_EQ(t.fields[f].tag, 0x100 + f) << c.table;
      // Keys are the leading fields of a table and nothing behind them is a key. For ipIfAddr,
      // with two keys, positions 0 and 1 must be marked as keys and positions 2 to 4 must not.
      EXPECT_EQ(t.fields[f].use == em_UseKey, f < c.keys.size()) << c.table << "." << t.fields[f].name;
    }
  }
  // The key tags can also be reached through arrays of their own, named after the table.
  EXPECT_EQ(ipIfAdd__keyTags[0], 0x100u);
  EXPECT_EQ(ipIfAddr__keyTags[1], 0x101u);
  EXPECT_EQ(systemWebPing__keyTags[0], 0x100u);
}

TEST(IpSchema, FieldsTravelUnderTheirPositionWithTheirKindAndRange) {
  struct Case {
    const char* table;
    uint32_t tag;
    const char* field;
    em_FieldKind kind;
    uint8_t use;
    // The interval as the document writes it, or null when any value of the type is accepted. The
    // web variants are narrower than the command-line ones: count is 1..65535 for ipPing and 1..5
    // for webIpPing.
    const char* range;
  } cases[] = {
      // The tag is the position, not the document's index (forwarding is index 2).
      {"ipCfg", 0x100, "forwarding", em_FieldKind::Bool, em_UseWrite, nullptr},
      {"ipCfg", 0x101, "ttl", em_FieldKind::UInt, em_UseWrite, "1..255"},
      {"ipCfg", 0x103, "tcpEchoResponderReceivePort", em_FieldKind::UInt, em_UseWrite, "1..65535"},
      {"ipCfg", 0x105, "udpEchoResponderReceivePort", em_FieldKind::UInt, em_UseWrite, "1..65535"},
      {"ipStatus", 0x100, "ipIfIndex", em_FieldKind::Int, em_UseRead, nullptr},
      {"ipStatus", 0x103, "udpEchoResponderOperState", em_FieldKind::Enum, em_UseRead, nullptr},
      {"ipCtrs", 0x10F, "fragFails", em_FieldKind::U64, em_UseRead, nullptr},
      {"ipCtrs", 0x110, "fragCreates", em_FieldKind::UInt, em_UseRead, nullptr},
      {"ipCtrs", 0x111, "arpTotalQue", em_FieldKind::U64, em_UseRead, nullptr},
      {"ipCtrs", 0x115, "tcpEchoResponderCurrentConnections", em_FieldKind::UInt, em_UseRead, nullptr},
      {"ipCtrs", 0x11D, "udpEchoResponderErrors", em_FieldKind::UInt, em_UseRead, nullptr},
      {"ipIfAdd", 0x100, "loLayer", em_FieldKind::Int, em_UseKey, nullptr},
      {"ipIfStatus", 0x101, "ipIfIndex", em_FieldKind::Int, em_UseRead, nullptr},
      {"ipIfAddr", 0x101, "ipAddr", em_FieldKind::UInt, em_UseKey, nullptr},
      {"ipIfAddr", 0x102, "netMask", em_FieldKind::UInt, em_UseWrite, nullptr},
      {"ipIfAddr", 0x103, "redirectTraffic", em_FieldKind::Bool, em_UseWrite, nullptr},
      {"ipIfAddr", 0x104, "snmpVirt", em_FieldKind::NamedIndex, em_UseWrite, nullptr},
      {"ipRedirectTraffic", 0x100, "ipAddress", em_FieldKind::UInt, em_UseRead, nullptr},
      {"ipDosAttackCtrs", 0x10A, "fragNoMemory", em_FieldKind::U64, em_UseRead, nullptr},
      {"ipAddrMib", 0x103, "bcastAddr", em_FieldKind::Int, em_UseRead, nullptr},
      {"ipAddrMib", 0x104, "reasmMaxSize", em_FieldKind::Int, em_UseRead, nullptr},
      {"ipResolver", 0x100, "vRouterName", em_FieldKind::NamedIndex, em_UseWrite, nullptr},
      {"ipPing", 0x101, "count", em_FieldKind::UInt, em_UseWrite, "1..65535"},
      {"ipPing", 0x102, "size", em_FieldKind::UInt, em_UseWrite, "4..1472"},
      {"ipPing", 0x103, "incrSize", em_FieldKind::UInt, em_UseWrite, "0..1024"},
      {"ipPing", 0x104, "timeout", em_FieldKind::UInt, em_UseWrite, "100..20000"},
      {"ipPing", 0x106, "tos", em_FieldKind::UInt, em_UseWrite, "0..255"},
      {"ipPing", 0x107, "dontFrag", em_FieldKind::Bool, em_UseWrite, nullptr},
      {"ipPing", 0x108, "validate", em_FieldKind::Bool, em_UseWrite, nullptr},
      {"ipPing", 0x109, "pattern", em_FieldKind::Bytes, em_UseWrite, nullptr},
      {"ipPing", 0x10A, "srcAddr", em_FieldKind::UInt, em_UseWrite, nullptr},
      {"webIpPing", 0x101, "count", em_FieldKind::UInt, em_UseWrite, "1..5"},
      {"webIpPing", 0x104, "timeout", em_FieldKind::UInt, em_UseWrite, "100..10000"},
      {"webIpPing", 0x10B, "result", em_FieldKind::Text, em_UseRead, nullptr},
      {"webIpPing", 0x10C, "smf_ok_extended", em_FieldKind::Int, em_UseRead, nullptr},
      {"ipTraceRt", 0x101, "srcAddr", em_FieldKind::UInt, em_UseWrite, nullptr},
      {"ipTraceRt", 0x102, "timeout", em_FieldKind::UInt, em_UseWrite, nullptr},
      {"ipTraceRt", 0x103, "count", em_FieldKind::UInt, em_UseWrite, "1..10"},
      {"ipTraceRt", 0x105, "maxTTL", em_FieldKind::UInt, em_UseWrite, "1..255"},
      {"ipTraceRt", 0x106, "port", em_FieldKind::UInt, em_UseWrite, "1..65535"},
      {"ipTraceRt", 0x107, "size", em_FieldKind::UInt, em_UseWrite, "0..1472"},
      {"webIpTraceRt", 0x102, "timeout", em_FieldKind::UInt, em_UseWrite, "100..5000"},
      {"webIpTraceRt", 0x105, "maxTTL", em_FieldKind::UInt, em_UseWrite, "1..32"},
      {"webIpTraceRt", 0x108, "result", em_FieldKind::Text, em_UseRead, nullptr},
      {"webIpTraceRt", 0x109, "smf_ok_extended", em_FieldKind::Int, em_UseRead, nullptr},
      {"systemPing", 0x100, "vrouter", em_FieldKind::NamedIndex, em_UseKey, nullptr},
      {"systemPing", 0x101, "host", em_FieldKind::UInt, em_UseWrite, nullptr},
      {"systemPing", 0x103, "count", em_FieldKind::UInt, em_UseWrite, "1..1000"},
      {"systemPing", 0x106, "tos", em_FieldKind::UInt, em_UseWrite, "0..255"},
      {"systemWebPing", 0x102, "timeout", em_FieldKind::UInt, em_UseWrite, "100..10000"},
      {"systemWebPing", 0x103, "count", em_FieldKind::UInt, em_UseWrite, "1..5"},
      {"systemWebPing", 0x107, "result", em_FieldKind::Text, em_UseRead, nullptr},
      {"systemWebPing", 0x108, "smf_ok_extended", em_FieldKind::Int, em_UseRead, nullptr},
  };
  for (const Case& c : cases) {
    const em_TableMeta* t = find_table(ip_vext_document, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    // Guards the index on the next line. 0x10A gives 10, which needs a table of at least eleven
    // fields; a tag under 0x100 would wrap around in unsigned arithmetic and fail as well.
    ASSERT_LT(c.tag - 0x100, t->fieldCount) << c.table;
    const em_FieldMeta& f = t->fields[c.tag - 0x100];
    EXPECT_STREQ(f.name, c.field) << c.table;
    EXPECT_EQ(f.kind, c.kind) << c.table << "." << c.field;
    EXPECT_EQ(f.use, c.use) << c.table << "." << c.field;
    if (c.range) {
      EXPECT_STREQ(f.range, c.range) << c.table << "." << c.field;
    } else {
      // A missing range must be a null pointer here; an empty string would not pass.
      EXPECT_EQ(f.range, nullptr) << c.table << "." << c.field;
    }
  }
  // Position 2 is the third of ipStatus's four fields, tag 0x102. The lookup can be dereferenced
  // at once because the rows above have already asserted that ipStatus is found.
  const em_EnumMeta* state = find_table(ip_vext_document, "ipStatus")->fields[2].enumeration;
  ASSERT_NE(state, nullptr);
  EXPECT_STREQ(state->name, "ipEchoResponderOperState");
  EXPECT_STREQ(state->description, "EchoResponder Operational State");
  ASSERT_EQ(state->count, 3u);
  const char* tokens[] = {"initializing", "up", "down"};
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_STREQ(state->values[v].token, tokens[v]);
    // The enumeration counts from 1 while the array counts from 0, so "up" is at index 1 with
    // value 2. Using a value as an index would be off by one.
    EXPECT_EQ(state->values[v].value, int32_t(v + 1));
  }
  EXPECT_STREQ(state->values[2].description, "The IP Echo Responder is not operational");
}

TEST(IpSchema, MessagesAreNumberedFromOneInTheirTable) {
  // The columns are table, number, name and text. A number means something only together with its
  // table: CONFIRM_CREATE is 1 in ipCfg, 12 in ipIfAdd and 10 in ipIfAddr, so moving a message to
  // another place in its list changes what a handler's answer says.
  const emtest::MessageCase cases[] = {
      {"ipCfg", 1, "CONFIRM_CREATE",
       "WARNING - Enabling IP forwarding on a vRouter having both inband ports and management ports may negatively "
       "impact performance on processes requiring the CPU (see user's manual for details). Do you wish to continue?"},
      {"ipIfAdd", 1, "ERR_ADD_IF", "Unable to create new interface."},
      {"ipIfAdd", 4, "ERR_LO_ALREADY_CONNECTED_TO_LAG", "Interface already configured in a LAG."},
      {"ipIfAdd", 6, "ERR_LO_ALREADY_CONNECTED_TO_VIPR", "Interface already configured as an IP interface."},
      {"ipIfAdd", 8, "WARN_CONN_PENDING", "Warning, connection still pending."},
      {"ipIfAdd", 11, "ERR_IP_LOLAYER_FIRST", "Lower layer must be created first."},
      {"ipIfAdd", 12, "CONFIRM_CREATE",
       "WARNING - Configuring both inband ports and management ports in the same IP forwarding vRouter may "
       "negatively impact performance on processes requiring the CPU (see user's manual for details). Do you wish to "
       "continue?"},
      {"ipIfAdd", 13, "ERR_OWN_VROUTER", "Cannot create interface to current vRouter."},
      {"ipIfAdd", 17, "HAL_FAILURE", "Number or complexity of access list rules too great."},
      {"ipIfAdd", 18, "ERR_LO_MIRROR_OBSERVER", "Ethernet port mirror observer cannot be stacked."},
      {"ipIfAddr", 1, "ERR_ADDR_IN_USE", "IP Address is already in use."},
      {"ipIfAddr", 4, "ERR_HOST_ZERO", "IP Address host bits cannot be zero."},
      {"ipIfAddr", 6, "ERR_ADDR_UNKNOWN", "Can't modify unknown IP Address."},
      {"ipIfAddr", 10, "CONFIRM_CREATE",
       "WARNING - Configuring both inband ports and management ports in the same IP forwarding vRouter may "
       "negatively impact performance on processes requiring the CPU (see user's manual for details). Do you wish to "
       "continue?"},
      {"ipIfAddr", 12, "ERR_ONLY_ETHMGMT_SNMP_MANAGEABLE",
       "The managed vRouter field is only applicable to addresses assigned to ethMgmt."},
      {"ipPing", 1, "SMF_OWNER_REQUIRED", ""},
      {"ipPing", 2, "ERR_NO_REPLIES", "No replies received from host within timeout period."},
      {"ipTraceRt", 3, "ERR_INVALID_TTL_VALUES", "The minTTL must not be greater than the maxTTL."},
      {"ipTraceRt", 4, "WARN_WIN32_SIZE_VALUES",
       "The selected size is problematic for some equipment (esp win32 devices)."},
      {"ipTraceRt", 6, "ERR_NO_REPLIES", "Target not found within maximum TTL."},
      // The web traceroute asks before a long run where the command line says it found nothing.
      {"webIpTraceRt", 5, "ERR_INVALID_FROM_IPADDRESS", "The specified source address is not valid for traceroute."},
      {"webIpTraceRt", 6, "CONFIRM_TTL",
       "WARNING - There is no way to interrupt a traceroute request. Setting the maximum TTL higher than the default "
       "may cause the traceroute to take a very long time if the host is unreachable. Do you wish to continue?"},
      {"systemPing", 1, "SMF_OWNER_REQUIRED", "The vSwitch/vRouter combination is not yet available."},
      {"systemPing", 2, "ERR_NO_REPLIES", "No replies received from host within timeout period."},
      {"systemWebPing", 1, "SMF_OWNER_REQUIRED", "The vSwitch/vRouter combination is not yet available."},
  };
  emtest::expect_messages(ip_vext_document, cases);
}

// The handlers answer by number: every name of the interface and address lists in its place.
TEST(IpSchema, InterfaceAndAddressMessagesKeepTheirOrder) {
  // The complete lists are compared, so a name inserted in the middle fails even when the names
  // around it are unchanged. The two traceroute lists agree in their first five places and differ
  // in the sixth: ERR_NO_REPLIES for the command line, CONFIRM_TTL for the web.
  struct Case {
    const char* table;
    std::vector<std::string> names;
  } cases[] = {
      {"ipIfAdd",
       {"ERR_ADD_IF", "ERR_CONN_DISALLOWED", "ERR_HI_ALREADY_CONNECTED", "ERR_LO_ALREADY_CONNECTED_TO_LAG",
        "ERR_LO_ALREADY_CONNECTED_TO_VLAN", "ERR_LO_ALREADY_CONNECTED_TO_VIPR", "ERR_LO_ALREADY_CONNECTED",
        "WARN_CONN_PENDING", "ERR_MGMT_ONLY_MGMT", "WARN_IP_ADDR_DELETE", "ERR_IP_LOLAYER_FIRST", "CONFIRM_CREATE",
        "ERR_OWN_VROUTER", "WARN_IP_ACLGROUP_DELETE", "WARN_IP_ACLGROUP_ADDR_DELETE", "ERR_IP_ACL_PENDING",
        "HAL_FAILURE", "ERR_LO_MIRROR_OBSERVER"}},
      {"ipIfAddr",
       {"ERR_ADDR_IN_USE", "ERR_ADDR_RESERVED", "ERR_SUBNET_INVALID", "ERR_HOST_ZERO", "ERR_DUP_SUBNET",
        "ERR_ADDR_UNKNOWN", "ERR_BAD_INTF", "ERR_MGMT_ONLY_MGMT", "ERR_OWN_VROUTER", "CONFIRM_CREATE",
        "ERR_IP_LOLAYER_FIRST", "ERR_ONLY_ETHMGMT_SNMP_MANAGEABLE"}},
      {"ipTraceRt",
       {"SMF_OWNER_REQUIRED", "ERR_INVALID_HOST_IPADDRESS", "ERR_INVALID_TTL_VALUES", "WARN_WIN32_SIZE_VALUES",
        "ERR_INVALID_FROM_IPADDRESS", "ERR_NO_REPLIES"}},
      {"webIpTraceRt",
       {"SMF_OWNER_REQUIRED", "ERR_INVALID_HOST_IPADDRESS", "ERR_INVALID_TTL_VALUES", "WARN_WIN32_SIZE_VALUES",
        "ERR_INVALID_FROM_IPADDRESS", "CONFIRM_TTL"}},
  };
  for (const Case& c : cases) {
    const em_TableMeta* t = find_table(ip_vext_document, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    std::vector<std::string> names;
    for (uint32_t m = 0; m < t->messageCount; ++m) names.push_back(t->messages[m].name);
    EXPECT_EQ(names, c.names) << c.table;
  }
}

TEST_F(IpDocument, HeaderImportsAndGroup) {
  EXPECT_STREQ(root.attribute("mibParent").value(), "64");
  EXPECT_STREQ(root.attribute("group").value(), "InternetProtocol");
  EXPECT_STREQ(root.attribute("groupIndex").value(), "1");
  // The views join the interface tables, so both documents come first.
  std::vector<std::string> imports;
  // Each import becomes one string: the file, a colon, then each object with a space before it,
  // such as "ifTable.vext: if_stat if_cfg". An import without objects would end in the colon.
  for (pugi::xml_node v : root.child("imports").children("vext")) {
    std::string objects;
    for (pugi::xml_node o : v.children("object")) objects += std::string(" ") + o.attribute("name").value();
    imports.push_back(std::string(v.attribute("file").value()) + ":" + objects);
  }
  EXPECT_EQ(imports, (std::vector<std::string>{"ifStack.vext: if_stack_map if_stack_dnlinks",
                                               "ifTable.vext: if_stat if_cfg"}));
  EXPECT_STREQ(root.child("imports").child("mib").attribute("name").value(), "IF-MIB");
  std::vector<std::string> revisions;
  // The date is an attribute and the wording is the element's own text, hence child_value. The
  // list is compared in document order, oldest first.
  for (pugi::xml_node r : root.children("revision"))
    revisions.push_back(std::string(r.attribute("date").value()) + " " + r.child_value());
  EXPECT_EQ(revisions, (std::vector<std::string>{"2004-08-20 Released with version 2.0 System Software.",
                                                 "2005-11-16 Released with version 3.0 System Software."}));
}

TEST_F(IpDocument, TablesAndActionsCarryTheirIndexAndScope) {
  // These rows are sorted by index, not by position in the document, and are looked up by name.
  // The two orders differ: the document has ipAddrMib, index 15, ahead of ipPing, index 10.
  struct Case {
    const char* table;
    int index;
    const char* attributes;
    const char* scope;
    const char* removes;  // the user interface an action is hidden from
  } cases[] = {
      {"ipCfg", 1, "persistent", "realm", ""},
      {"ipStatus", 2, "dynamic", "realm", ""},
      {"ipCtrs", 3, "dynamic", "realm", ""},
      {"ipIfAdd", 4, "persistent", "realm", ""},
      {"ipIfCfg", 5, "persistent", "realm", ""},
      {"ipIfStatus", 6, "dynamic", "realm", ""},
      {"ipIfAddr", 8, "persistent", "realm", ""},
      {"ipRedirectTraffic", 9, "persistent", "realm", ""},
      {"ipPing", 10, "", "realm", "web"},
      {"ipTraceRt", 11, "", "realm", "web"},
      {"webIpPing", 12, "", "realm", "cli"},
      {"webIpTraceRt", 13, "", "realm", "cli"},
      {"ipDosAttackCtrs", 14, "dynamic", "realm", ""},
      {"ipAddrMib", 15, "dynamic", "realm", ""},
      {"systemPing", 16, "", "system", "web"},
      {"ipResolver", 17, "dynamic automatic", "system", ""},
      {"systemWebPing", 18, "", "system", "cli"},
  };
  size_t tables = 0;
  for (pugi::xml_node t : root.children("table")) {
    ++tables;
    EXPECT_NE(t.attribute("index").as_int(), 7) << t.attribute("name").value();  // no table has index 7
  }
  // Together with the lookup of each distinct name below, the equal count shows that the document
  // holds these tables and no others.
  EXPECT_EQ(tables, std::size(cases));
  for (const Case& c : cases) {
    pugi::xml_node t = table(c.table);
    ASSERT_TRUE(t) << c.table;
    EXPECT_EQ(t.attribute("index").as_int(), c.index) << c.table;
    EXPECT_STREQ(t.attribute("attributes").value(), c.attributes) << c.table;
    // The scope is written under two attributes, virtualization and scope, and both must say the
    // same.
    EXPECT_STREQ(t.attribute("virtualization").value(), c.scope) << c.table;
    EXPECT_STREQ(t.attribute("scope").value(), c.scope) << c.table;
    pugi::xml_node access = t.child("access");
    // An absent access element or remove attribute reads as "", which is what the plain tables
    // expect. The actions come in pairs with opposite values: ipPing is taken away from the web
    // and webIpPing from the command line.
    EXPECT_STREQ(access.attribute("remove").value(), c.removes) << c.table;
    // Only the actions have an interface to be hidden from, so the mode and user of the access
    // element are checked for them alone.
    if (*c.removes) {
      EXPECT_STREQ(access.attribute("mode").value(), "exec") << c.table;
      EXPECT_STREQ(access.attribute("user").value(), "subscriber") << c.table;
    }
  }
}

TEST_F(IpDocument, FieldsCarryTheirIndexDefaultAndDisplayName) {
  struct Case {
    const char* table;
    const char* field;
    // The document's own number, which is independent of the tag. In ipCfg forwarding has index 2
    // but comes first and travels as 0x100, while ttl has index 1 and travels as 0x101.
    int index;
    // Null and "" are different here: ipIfAddr.snmpVirt has a default that is present and empty,
    // while ipIfAddr.netMask has no default attribute at all.
    const char* fallback;  // the default, null when there is none
    const char* display;   // null when the field's own name is shown
  } cases[] = {
      {"ipCfg", "forwarding", 2, nullptr, nullptr},
      {"ipCfg", "ttl", 1, "64", nullptr},
      {"ipCfg", "tcpEchoResponderAdminState", 3, "disabled", nullptr},
      {"ipCfg", "tcpEchoResponderReceivePort", 4, "7", nullptr},
      {"ipCfg", "udpEchoResponderAdminState", 5, "disabled", nullptr},
      {"ipCfg", "udpEchoResponderReceivePort", 6, "7", nullptr},
      {"ipStatus", "ipIfIndex", 1, nullptr, "Name"},
      {"ipCtrs", "forwDatagrams", 4, nullptr, "pktsRouted"},
      {"ipCtrs", "fragCreates", 17, nullptr, nullptr},
      {"ipIfAdd", "loLayer", 1, nullptr, "ifName"},
      {"ipIfCfg", "loLayer", 1, nullptr, "ifName"},
      {"ipIfStatus", "loLayer", 1, nullptr, "ifName"},
      {"ipIfAddr", "loLayer", 1, nullptr, "ifName"},
      {"ipIfAddr", "netMask", 3, nullptr, nullptr},
      {"ipIfAddr", "redirectTraffic", 4, "disabled", "vsrpRedirect"},
      {"ipIfAddr", "snmpVirt", 5, "", "managedVRouter"},
      {"ipPing", "count", 2, "5", nullptr},
      {"ipPing", "size", 3, "56", nullptr},
      {"ipPing", "incrSize", 4, "0", nullptr},
      {"ipPing", "timeout", 5, "2000", nullptr},
      {"ipPing", "ttl", 6, "64", nullptr},
      {"ipPing", "dontFrag", 8, "false", nullptr},
      {"ipPing", "validate", 9, "false", nullptr},
      {"ipPing", "pattern", 10, nullptr, nullptr},
      {"webIpPing", "count", 2, "1", nullptr},
      {"webIpPing", "timeout", 5, "2000", nullptr},
      {"webIpPing", "result", 12, nullptr, nullptr},
      {"ipTraceRt", "timeout", 3, "3000", nullptr},
      {"ipTraceRt", "count", 4, "1", nullptr},
      {"ipTraceRt", "minTTL", 5, "1", nullptr},
      {"ipTraceRt", "maxTTL", 6, "64", nullptr},
      {"ipTraceRt", "port", 7, "33434", nullptr},
      {"ipTraceRt", "size", 8, "40", nullptr},
      {"webIpTraceRt", "timeout", 3, "2000", nullptr},
      {"webIpTraceRt", "maxTTL", 6, "10", nullptr},
      {"webIpTraceRt", "smf_ok_extended", 10, nullptr, nullptr},
      {"systemPing", "vrouter", 1, nullptr, "vRouter"},
      {"systemPing", "count", 4, "5", nullptr},
      {"systemWebPing", "vrouter", 1, nullptr, "vRouter"},
      {"systemWebPing", "count", 4, "1", nullptr},
      {"systemWebPing", "result", 8, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    pugi::xml_node f = table(c.table).find_child_by_attribute("field", "name", c.field);
    ASSERT_TRUE(f) << c.table << "." << c.field;
    EXPECT_EQ(f.attribute("index").as_int(), c.index) << c.table << "." << c.field;
    pugi::xml_attribute fallback = f.attribute("default");
    // Presence has to be tested on the attribute itself, because value() returns "" both for an
    // absent attribute and for an empty one.
    EXPECT_EQ(bool(fallback), c.fallback != nullptr) << c.table << "." << c.field;
    if (c.fallback) {
      EXPECT_STREQ(fallback.value(), c.fallback) << c.table << "." << c.field;
    }
    // A field without a display name must have no text there at all; repeating its own name in the
    // attribute would fail.
    EXPECT_STREQ(f.attribute("displayName").value(), c.display ? c.display : "") << c.table << "." << c.field;
  }
  // ipResolver has a single field, the virtual router's name, and it is explicitly marked as not
  // optional.
  EXPECT_STREQ(table("ipResolver").child("field").attribute("optional").value(), "false");
}

TEST_F(IpDocument, ViewsJoinTheirRowsAndKeepTheGuiFieldOrder) {
  struct Case {
    const char* view;
    int index;
    const char* display;
    const char* attributes;
    // The table that supplies the rows of the view; the other tables a view refers to are joined
    // to it.
    const char* rows;
    const char* cli;
  } cases[] = {
      {"ipView", 20, "ip", "modify outerdefault", "ipStatus", "vSwitch vRouter ip"},
      {"ipIfView", 21, "ipInterface", "modify create outerdefault", "ipIfAdd", "vSwitch vRouter ip interface"},
      {"ipEchoResponderView", 22, "ipEchoResponder", "modify outerdefault", "ipStatus",
       "vSwitch vRouter ip echoResponder"},
      {"www_dashboard_ipaddress", 901, "", "inner", "ipIfAddr", ""},
      {"www_duzErod_ipaddress", 902, "", "inner", "ipIfAddr", ""},
  };
  size_t views = 0;
  for (pugi::xml_node v : root.children("view")) {
    (void)v;
    ++views;
  }
  // The views are looked up by name below, so a view added to the document would go unnoticed
  // without this count.
  EXPECT_EQ(views, std::size(cases));
  for (const Case& c : cases) {
    pugi::xml_node v = view(c.view);
    ASSERT_TRUE(v) << c.view;
    EXPECT_EQ(v.attribute("index").as_int(), c.index) << c.view;
    EXPECT_STREQ(v.attribute("displayName").value(), c.display) << c.view;
    EXPECT_STREQ(v.attribute("attributes").value(), c.attributes) << c.view;
    EXPECT_STREQ(v.attribute("rows").value(), c.rows) << c.view;
    // The two www views have no command line, and their missing cli element reads as "".
    EXPECT_STREQ(v.child("cli").attribute("base").value(), c.cli) << c.view;
    // Every field a view shows is a field of a table it can reach.
    for (pugi::xml_node f : v.children("field")) {
      std::string ref = f.attribute("ref").value();
      size_t dot = ref.find('.');
      // Without this check a reference that has no dot would slip through oddly: npos + 1 wraps to
      // 0, so owner and field would both become the whole string.
      ASSERT_NE(dot, std::string::npos) << c.view << " " << ref;
      std::string owner = ref.substr(0, dot), field = ref.substr(dot + 1);
      // These two tables are imported from ifTable.vext, so they are not among this document's
      // tables and their fields cannot be checked here.
      if (owner == "if_cfg" || owner == "if_stat") continue;
      const em_TableMeta* t = find_table(ip_vext_document, owner);
      ASSERT_NE(t, nullptr) << c.view << " " << ref;
      bool found = false;
      // field is a std::string, so this compares characters. The flag keeps its value once set,
      // whichever field matched.
      for (uint32_t i = 0; i < t->fieldCount; ++i) found = found || field == t->fields[i].name;
      EXPECT_TRUE(found) << c.view << " " << ref;
    }
  }
  // Lists the references of a view in document order. An unknown view gives an empty list and so
  // fails the comparisons below.
  auto refs = [&](const char* name) {
    std::vector<std::string> out;
    for (pugi::xml_node f : view(name).children("field")) out.push_back(f.attribute("ref").value());
    return out;
  };
  EXPECT_EQ(refs("www_dashboard_ipaddress"), (std::vector<std::string>{"ipIfAddr.loLayer", "ipIfAddr.ipAddr"}));
  EXPECT_EQ(refs("www_duzErod_ipaddress"),
            (std::vector<std::string>{"ipIfAddr.loLayer", "ipIfAddr.ipAddr", "ipIfAddr.netMask"}));
  // The IP view maps onto the MIB's ip group, field by field.
  pugi::xml_node snmp = view("ipView").child("manualSNMP");
  EXPECT_STREQ(snmp.attribute("mib").value(), "IP-MIB");
  EXPECT_STREQ(snmp.attribute("group").value(), "ip");
  // The names on the two sides need not resemble each other, so the pairs are spelled out:
  // unknownProts goes to ipInUnknownProtos and ttl to ipDefaultTTL. A missing mapping would read
  // as "".
  EXPECT_STREQ(snmp.find_child_by_attribute("map", "field", "unknownProts").attribute("object").value(),
               "ipInUnknownProtos");
  EXPECT_STREQ(snmp.find_child_by_attribute("map", "field", "ttl").attribute("object").value(), "ipDefaultTTL");
  // Here the mapping sits on the table itself and names a MIB table, while ipView names a group of
  // single objects.
  pugi::xml_node mib = table("ipAddrMib").child("manualSNMP");
  EXPECT_STREQ(mib.attribute("table").value(), "ipAddrTable");
  EXPECT_STREQ(mib.find_child_by_attribute("map", "field", "reasmMaxSize").attribute("object").value(),
               "ipAdEntReasmMaxSize");
  EXPECT_STREQ(table("ipIfAddr").child("cli").attribute("base").value(), "vSwitch vRouter ip address");
  EXPECT_STREQ(table("ipRedirectTraffic").child("cli").attribute("mode").value(), "exec");
}

TEST_F(AgentTest, IpRowsEncodeEachFieldInItsMemberSize) {
  in_agent([&] {
    Open<ipCtrsBaseTable> ctrs(lib);
    // Eight distinct bytes show both the width and the order: the value must arrive as 1 to 8,
    // most significant byte first.
    ctrs.fragFails = 0x0102030405060708ull;
    ctrs.fragCreates = 0x0A0B0C0D;
    ctrs.arpTotalQue = 5;
    // setPresent takes the position, not the tag: 0xF here is 0x10F on the wire. Only marked
    // fields are written, so three of the table's thirty appear.
    for (unsigned f : {0xFu, 0x10u, 0x11u}) ctrs.setPresent(f);
    auto c = ctrs.encoded();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].tag, 0x10Fu);
    EXPECT_EQ(c[0].value, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(c[1].tag, 0x110u);  // 32 bits between 64-bit neighbours
    EXPECT_EQ(c[1].value, (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(c[2].tag, 0x111u);
    EXPECT_EQ(c[2].value, (Bytes{0, 0, 0, 0, 0, 0, 0, 5}));

    Open<ipIfAddrBaseTable> addr(lib);
    // A new row starts with no virtual router: the index holds the unset mark and there is no
    // name.
    EXPECT_EQ(addr.snmpVirt.index, smf_NamedIndex_t::kUnset);
    EXPECT_FALSE(addr.snmpVirt.named());
    // The value has its top bit set and is therefore negative as an int. It must still travel as
    // the same bit pattern, 80 02 00 00.
    addr.loLayer = int(0x80020000);
    addr.ipAddr = 0x0A000001;
    addr.netMask = 0xFFFFFF00;
    addr.redirectTraffic = true;
    addr.snmpVirt.index = 3;  // no name
    for (unsigned f = 0; f < 5; ++f) addr.setPresent(f);
    auto a = addr.encoded();
    ASSERT_EQ(a.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a[i].tag, 0x100 + i);
    EXPECT_EQ(a[0].value, u32(0x80020000));
    EXPECT_EQ(a[1].value, (Bytes{10, 0, 0, 1}));  // most significant first
    EXPECT_EQ(a[2].value, (Bytes{255, 255, 255, 0}));
    EXPECT_EQ(a[3].value, Bytes{1});
    // The index, with no name characters behind it (the codec may close it with a NUL).
    ASSERT_GE(a[4].value.size(), 4u);
    EXPECT_LE(a[4].value.size(), 5u);
    EXPECT_EQ(Bytes(a[4].value.begin(), a[4].value.begin() + 4), u32(3));
    // The encoded fields are sent back as a modify request to a second row, which checks that
    // encoder and decoder agree. The name set beforehand must not survive, or the row would
    // combine the new index 3 with an old name.
    Open<ipIfAddrBaseTable> back(lib);
    back.snmpVirt.setName("stale");
    ASSERT_EQ(run(back, smf::SIG_MODIFY, a), 0u);
    EXPECT_EQ(back.snmpVirt.index, 3u);
    EXPECT_TRUE(!back.snmpVirt.named() || !*back.snmpVirt.name());  // no name, or an empty one

    Open<ipPingBaseTable> ping(lib);
    ping.host = 0x0A000002;
    ping.dontFrag = true;
    ping.validate = false;
    // The positions become tags 0x100, 0x107, 0x108 and 0x109, and the output follows that order,
    // so p[1] is dontFrag. The pattern is marked but never filled: it must appear as a field of
    // length zero rather than be left out.
    for (unsigned f : {0u, 7u, 8u, 9u}) ping.setPresent(f);  // an empty pattern
    auto p = ping.encoded();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1].tag, 0x107u);
    EXPECT_EQ(p[1].value, Bytes{1});
    EXPECT_EQ(p[2].tag, 0x108u);
    EXPECT_EQ(p[2].value, Bytes{0});
    EXPECT_EQ(p[3].tag, 0x109u);
    EXPECT_TRUE(p[3].value.empty());

    Open<webIpPingBaseTable> web(lib);
    EXPECT_TRUE(web.result.empty());
    EXPECT_TRUE(web.pattern.empty());
    // The field is signed, and -1 travels as four 0xFF bytes in two's complement.
    web.smf_ok_extended = -1;
    web.setPresent(webIpPingBaseTable::f_result);
    web.setPresent(webIpPingBaseTable::f_smf_ok_extended);
    auto w = web.encoded();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].tag, 0x10Bu);
    // Text ends in a NUL on the wire, so an empty string is one byte long, unlike the empty
    // pattern above.
    EXPECT_EQ(w[0].value, Bytes{0});  // the NUL alone
    EXPECT_EQ(w[1].tag, 0x10Cu);
    EXPECT_EQ(w[1].value, u32(0xFFFFFFFF));

    Open<systemWebPingBaseTable> sys(lib);
    EXPECT_EQ(sys.vrouter.index, smf_NamedIndex_t::kUnset);
    // Setting a name leaves the index unset, which is why the expected bytes start with 0xFFFFFFFF
    // before "vs1:vr2".
    sys.vrouter.setName("vs1:vr2");
    sys.result = "3 sent";
    sys.setPresent(systemWebPingBaseTable::f_vrouter);
    sys.setPresent(systemWebPingBaseTable::f_result);
    auto s = sys.encoded();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].value, named(0xFFFFFFFF, "vs1:vr2"));
    EXPECT_EQ(s[1].tag, 0x107u);
    EXPECT_EQ(s[1].value, text("3 sent"));

    Open<ipCfgBaseTable> empty(lib);
    EXPECT_TRUE(empty.encoded().empty());  // no field present, nothing written
  });
}


TEST_F(AgentTest, IpRequestsDecodeInTagOrderUpToTheFirstBadField) {
  in_agent([&] {
    using V = std::vector<unsigned>;
    struct Case {
      const char* what;
      std::vector<Entry> entries;
      bool ok;
      // Lists of field positions. ok can be true with fields missing, because fields that are not
      // keys may be left out of a request; it turns false when a field is there but has the wrong
      // length.
      V present, error;
    } cfgs[] = {
        {"ttl alone, whatever its index", {{0x101, u32(32)}}, true, V{1}, V{}},
        {"forwarding as one byte", {{0x100, {1}}, {0x101, u32(64)}}, true, V{0, 1}, V{}},
        {"forwarding as a word", {{0x100, u32(1)}}, false, V{}, V{0}},
        {"a bad echo state stops the rest",
         {{0x100, {1}}, {0x101, u32(64)}, {0x102, {0, 1}}, {0x103, u32(7)}, {0x104, {1}}},
         false, V{0, 1}, V{2}},
        {"a port of two bytes", {{0x103, {0, 7}}}, false, V{}, V{3}},
        // Searched from the field found last: a lower tag after a higher one is not seen.
        {"ttl before forwarding", {{0x101, u32(32)}, {0x100, {1}}}, true, V{0}, V{}},
    };
    for (const Case& c : cfgs) {
      Open<ipCfgBaseTable> t(lib);
      // A value that none of the requests carries, so that a ttl the decoder did not touch can be
      // told from one it read.
      t.ttl = 99;
      Decoded d = decode(t, c.entries);
      EXPECT_EQ(d.ok, c.ok) << c.what;
      EXPECT_EQ(d.present, c.present) << c.what;
      EXPECT_EQ(d.error, c.error) << c.what;
      // The value is checked in the two situations that matter: ttl alone was read, or forwarding
      // alone was. In the last case the decoder finds 0x100 in the second entry and looks for
      // 0x101 from there on, finds nothing more, and ttl must still be 99 although the request
      // contained 32.
      if (c.present == V{1}) {
        EXPECT_EQ(t.ttl, 32u) << c.what;
      } else if (c.present == V{0}) {
        EXPECT_EQ(t.ttl, 99u) << c.what;  // left as it was
      }
    }

    Open<ipIfAddrBaseTable> addr(lib);
    addr.snmpVirt.setName("stale");
    // netMask and redirectTraffic are absent, which is allowed, so positions 2 and 3 are missing
    // from the result. The zero-length snmpVirt counts as present and has to clear the old name.
    Decoded a = decode(addr, {{0x100, u32(0x80020000)}, {0x101, {10, 0, 0, 1}}, {0x104, {}}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.present, (V{0, 1, 4}));
    EXPECT_EQ(addr.ipAddr, 0x0A000001u);
    EXPECT_EQ(addr.snmpVirt.index, smf_NamedIndex_t::kUnset);  // an empty TLV: no virtual router
    EXPECT_FALSE(addr.snmpVirt.named());

    Open<ipPingBaseTable> ping(lib);
    // Preset so that the empty pattern in the request has something to clear; a decoder that
    // skipped empty fields would leave the two bytes.
    ping.pattern = {9, 9};
    Decoded p = decode(ping, {{0x100, {10, 0, 0, 2}}, {0x107, {1}}, {0x108, {0}}, {0x109, {}}, {0x10A, u32(5)}});
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.present, (V{0, 7, 8, 9, 10}));
    EXPECT_TRUE(ping.dontFrag);
    EXPECT_FALSE(ping.validate);
    EXPECT_TRUE(ping.pattern.empty());
    // dontFrag must be exactly one byte. Two bytes are refused even though they would read as 1,
    // and the error carries its position, 7.
    Decoded bad = decode(ping, {{0x100, {10, 0, 0, 2}}, {0x107, {0, 1}}, {0x108, {1}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, V{7});

    Open<ipPingBaseTable> bytes(lib);
    // The zero in the middle must be kept: a pattern has a length and does not end at a NUL as
    // text does.
    ASSERT_TRUE(decode(bytes, {{0x109, {0xDE, 0xAD, 0x00, 0xEF}}}).ok);
    EXPECT_EQ(bytes.pattern, (std::vector<unsigned char>{0xDE, 0xAD, 0x00, 0xEF}));
  });
}

TEST_F(AgentTest, ActionArgumentsOutsideTheirRangeAreRefusedBeforeTheRun) {
  in_agent([&] {
    const Bytes host = {10, 0, 0, 2};
    struct Case {
      const char* what;
      const char* table;
      uint32_t tag;
      uint32_t value;
      // 0 when the value is accepted, 35 when it is out of range. Rows on both sides of a bound
      // show that the bounds themselves are allowed: 1472 bytes pass and 1473 are refused, a
      // time-out of 20000 passes and one of 99 is refused.
      uint32_t error;
    } cases[] = {
        {"one echo", "ipPing", 0x101, 1, 0},
        {"no echo", "ipPing", 0x101, 0, 35},
        {"65535 echoes", "ipPing", 0x101, 65535, 0},
        {"65536 echoes", "ipPing", 0x101, 65536, 35},
        {"3 bytes", "ipPing", 0x102, 3, 35},
        {"1472 bytes", "ipPing", 0x102, 1472, 0},
        {"1473 bytes", "ipPing", 0x102, 1473, 35},
        {"a 20 s time-out", "ipPing", 0x104, 20000, 0},
        {"a 99 ms time-out", "ipPing", 0x104, 99, 35},
        {"ttl 0", "ipPing", 0x105, 0, 35},
        {"tos 256", "ipPing", 0x106, 256, 35},
        {"5 web echoes", "webIpPing", 0x101, 5, 0},
        {"6 web echoes", "webIpPing", 0x101, 6, 35},
        {"a 10.001 s web time-out", "webIpPing", 0x104, 10001, 35},
        {"any traceroute time-out", "ipTraceRt", 0x102, 0xFFFFFFFF, 0},
        {"11 probes", "ipTraceRt", 0x103, 11, 35},
        {"maxTTL 255", "ipTraceRt", 0x105, 255, 0},
        {"port 0", "ipTraceRt", 0x106, 0, 35},
        {"0 bytes", "ipTraceRt", 0x107, 0, 0},
        {"web maxTTL 32", "webIpTraceRt", 0x105, 32, 0},
        {"web maxTTL 33", "webIpTraceRt", 0x105, 33, 35},
        {"a 5.001 s web probe", "webIpTraceRt", 0x102, 5001, 35},
    };
    for (const Case& c : cases) {
      // The host goes first because the decoder wants ascending tags: an argument with a higher
      // tag placed ahead of it would be passed over and its range never tested.
      std::vector<Entry> req = {{0x100, host}, {c.tag, u32(c.value)}};
      std::string table = c.table;
      // Starts at a value no run leaves behind; each branch below overwrites it with its row's own
      // count of handler calls.
      int handled = -1;
      uint32_t error = 0;
      // Every table is a class of its own and the template needs its type at compile time, so the
      // name has to be turned into a type by hand. The last branch takes any remaining name as
      // webIpTraceRt; a case for another table needs a branch of its own before it.
      if (table == "ipPing") {
        Open<ipPingBaseTable> t(lib);
        error = run(t, smf::SIG_CREATE, req);
        handled = t.handled;
      } else if (table == "webIpPing") {
        Open<webIpPingBaseTable> t(lib);
        error = run(t, smf::SIG_CREATE, req);
        handled = t.handled;
      } else if (table == "ipTraceRt") {
        Open<ipTraceRtBaseTable> t(lib);
        error = run(t, smf::SIG_CREATE, req);
        handled = t.handled;
      } else {
        Open<webIpTraceRtBaseTable> t(lib);
        error = run(t, smf::SIG_CREATE, req);
        handled = t.handled;
      }
      EXPECT_EQ(error, c.error) << c.what;
      // A refused request must not reach the handler at all, and an accepted one must reach it
      // exactly once. Checking the error code alone would miss an action that ran and was then
      // reported as refused.
      EXPECT_EQ(handled, c.error ? 0 : 1) << c.what;
    }
    // The system ping's count runs to 1000, the ttl of the IP instance to 255.
    const Bytes vr = named(0xFFFFFFFF, "vs1:vr1");
    for (uint32_t count : {1000u, 1001u}) {
      Open<systemPingBaseTable> t(lib);
      // The count is tag 0x103 here and 0x101 in ipPing, because the key and the host come first.
      // 1000 is the last value accepted.
      EXPECT_EQ(run(t, smf::SIG_CREATE, {{0x100, vr}, {0x101, host}, {0x103, u32(count)}}), count > 1000 ? 35u : 0u);
    }
    for (uint32_t ttl : {255u, 256u}) {
      Open<ipCfgBaseTable> t(lib);
      // The range applies to a modify just as it does to an action: 255 is taken and 256 refused
      // with 35.
      EXPECT_EQ(run(t, smf::SIG_MODIFY, {{0x101, u32(ttl)}}), ttl > 255 ? 35u : 0u);
    }
  });
}

TEST_F(AgentTest, IpTablesAnswerOnlyTheOperationsTheyGrant) {
  in_agent([&] {
    struct Case {
      const char* what;
      uint32_t no;
      // The answer expected from ipRedirectTraffic. It grants nothing, so all five operations are
      // refused with 36.
      uint32_t error;
    } cases[] = {
        {"get", smf::SIG_GET, 36}, {"next", smf::SIG_NEXT, 36},     {"create", smf::SIG_CREATE, 36},
        {"modify", smf::SIG_MODIFY, 36}, {"remove", smf::SIG_DELETE, 36},
    };
    for (const Case& c : cases) {
      Open<ipRedirectTrafficBaseTable> redirect(lib);
      EXPECT_EQ(run(redirect, c.no, {{0x100, u32(0x0A000001)}}), c.error) << c.what;
      EXPECT_EQ(redirect.handled, 0) << c.what;
      Open<ipIfAddBaseTable> add(lib);
      // Follows ipIfAdd's flags, 0x8A: create and remove are granted, and get, next and modify are
      // refused.
      uint32_t granted = c.no == smf::SIG_CREATE || c.no == smf::SIG_DELETE ? 0 : 36;
      EXPECT_EQ(run(add, c.no, {{0x100, u32(0x80020000)}}), granted) << c.what;
      Open<ipPingBaseTable> ping(lib);
      // A ping can only be run, so create is the one operation that succeeds; the others are
      // refused although the request itself is well formed.
      EXPECT_EQ(run(ping, c.no, {{0x100, u32(0x0A000001)}}), c.no == smf::SIG_CREATE ? 0u : 36u) << c.what;
    }
    // A system ping names the virtual router it runs from: without it the run is refused.
    Open<systemPingBaseTable> sys(lib);
    ethtest::Answer a = answer(sys, smf::SIG_CREATE, {{0x101, u32(0x0A000001)}});
    // A missing key gives 35, the same answer as a value out of range, and not the 36 of an
    // operation that is not granted.
    EXPECT_EQ(a.error, 35u);
    EXPECT_EQ(sys.handled, 0);
    Open<systemPingBaseTable> keyless(lib);
    Decoded k = decode(keyless, {{0x101, u32(0x0A000001)}});
    EXPECT_FALSE(k.ok);
    // Decoding directly shows the cause behind that answer: the error mark is on the absent key
    // and not on the host, which was sent correctly.
    EXPECT_EQ(k.error, std::vector<unsigned>{systemPingBaseTable::f_vrouter});
    Open<systemPingBaseTable> named_vr(lib);
    // The counterpart with the key in place. The index is unset and the name alone identifies the
    // router, so the name must reach the handler's row unchanged.
    ASSERT_EQ(run(named_vr, smf::SIG_CREATE, {{0x100, named(0xFFFFFFFF, "vs1:vr1")}, {0x101, u32(0x0A000001)}}), 0u);
    EXPECT_STREQ(named_vr.vrouter.name(), "vs1:vr1");
    EXPECT_EQ(named_vr.host, 0x0A000001u);
  });
}

}  // namespace
