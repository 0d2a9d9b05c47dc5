// The generated classes of the health-check document: what the broker and the
// console meet (properties, tags, kinds, messages), rows through their codecs,
// and what only the document text carries (defaults, views, the credentials).
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "agent_fixture.h"
#include "meta_lookup.h"
#include "peers/smf_wire.h"
#include "shc_vext.h"
#include "table_requests.h"

using namespace emtest;
using ethtest::Decoded;
using ethtest::decode;
using ethtest::Open;
using peers::smfw::Entry;

namespace {

// A handler is pure exactly where the table grants its operation.
static_assert(std::is_abstract_v<ServerHealthCheckTypeBaseTable>);
// These checks run at build time. A table class stays abstract while a granted operation has no
// handler, so the tests below create rows as Open<...>, which has to supply the handlers. If a
// class stopped being abstract, the build would fail here before any test ran.
static_assert(std::is_abstract_v<ServerHealthCheckStatsForRSBaseTable>);
static_assert(std::is_abstract_v<WebShcTestBaseTable>);
static_assert(std::is_same_v<decltype(ServerHealthCheckTypeBaseTable::name), smf_NamedIndex_t>);
static_assert(std::is_same_v<decltype(ServerHealthCheckTypeBaseTable::profileList), std::list<smf_NamedIndex_t>>);
static_assert(std::is_same_v<decltype(ServerHealthCheckTypeBaseTable::type), int>);
// The schema type does not settle the C++ type. permDownEventInterval is listed below as integer32
// with the range 0..1440 and is still unsigned here, while smf_ok_extended, integer32 without a
// range, has the signed kind.
static_assert(std::is_same_v<decltype(ServerHealthCheckTypeBaseTable::permDownEventInterval), unsigned int>);
// The same field name has two types: plain text in the table keyed by real service, a named index
// in the one keyed by group. Requests must follow suit, with text("rs1") for the first and
// named("rs1") for the second, because the bytes differ by the four of the index.
static_assert(std::is_same_v<decltype(ServerHealthCheckStatsForRSBaseTable::RealServiceName), std::string>);
static_assert(std::is_same_v<decltype(ServerHealthCheckStatsForSGBaseTable::RealServiceName), smf_NamedIndex_t>);

// Builds the wire value of a named index: the four bytes of the unset index, then the name as
// text() writes it. The order matters, since the index comes first on the wire. Encoded rows are
// compared with this byte for byte, so it also pins what setName() leaves in the index.
Bytes named(const std::string& name) {
  Bytes b = u32(smf_NamedIndex_t::kUnset);
  Bytes t = text(name);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The cases stand in document order, because the loop pairs case i with table i instead of
// searching by name. In the flags, 0x4E, 0x70 and 0x48 have 01 in their top two bits, which is the
// subscriber scope; the lower bits differ with the table.
TEST(ShcSchema, TablesAndActionsHaveTheirOperationsKeysFieldsAndMessages) {
  struct Case {
    const char* table;
    uint32_t version;
    uint8_t flags;  // bits 7-6 the scope: 1 subscriber
    std::vector<uint32_t> keys;
    uint32_t fields;
    uint32_t messages;
  } cases[] = {
      {"ServerHealthCheckType", 2, 0x4E, {0x100}, 68, 77},
      {"ServerHealthCheckStatsForRS", 1, 0x70, {0x100, 0x101}, 6, 0},
      {"ServerHealthCheckStatsForSG", 1, 0x70, {0x100, 0x101}, 37, 0},
      {"ShcTest", 1, 0x48, {0x100}, 4, 3},
      {"WebShcTest", 1, 0x48, {0x100}, 6, 3},
  };
  EXPECT_STREQ(shc_vext_document.file, "shc.vext");
  EXPECT_STREQ(shc_vext_document.application, "Load-Balance-Server-Health-Check");
  EXPECT_STREQ(shc_vext_document.description, "Server Health Check");
  EXPECT_TRUE(shc_vext_document.served);
  // Must stop the test on a mismatch: the loop below indexes the document's tables by the case
  // number, and a shorter document would be read past its end.
  ASSERT_EQ(shc_vext_document.tableCount, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const em_TableMeta& t = shc_vext_document.tables[i];
    // Fatal, unlike the checks after it: if the order of the tables shifted, the remaining numbers
    // would be compared with the wrong table and give misleading failures.
    ASSERT_STREQ(t.name, c.table);
    EXPECT_EQ(t.props->version, c.version) << c.table;
    EXPECT_EQ(t.props->flags, c.flags) << c.table;
    EXPECT_EQ(t.fieldCount, c.fields) << c.table;
    EXPECT_EQ(t.messageCount, c.messages) << c.table;
    // The key count has to agree before keyTags is indexed by the case's own count.
    ASSERT_EQ(t.props->keyCount, c.keys.size()) << c.table;
    for (size_t k = 0; k < c.keys.size(); ++k) EXPECT_EQ(t.props->keyTags[k], c.keys[k]) << c.table;
    for (uint32_t f = 0; f < t.fieldCount; ++f) {
      // Tags are dense and follow the position, starting at 0x100. With 68 fields the profile
      // table therefore ends at 0x100 + 67 = 0x143, the tag of messageId. Inserting a field in the
      // middle would move the tags after it and break peers that know the old ones.
      EXPECT_EQ(t.fields[f].tag, 0x100 + f) << c.table;
      // Keys are the leading fields and nothing after them is one. In a statistics table with two
      // keys, positions 0 and 1 must be marked as keys and position 2 onwards must not.
      EXPECT_EQ(t.fields[f].use == em_UseKey, f < c.keys.size()) << c.table << "." << t.fields[f].name;
    }
  }
}

TEST(ShcSchema, FieldsTravelUnderTheirPositionWithTheirKindAndRange) {
  struct Case {
    const char* table;
    uint32_t tag;
    const char* field;
    em_FieldKind kind;
    const char* type;
    const char* range;
  } cases[] = {
      {"ServerHealthCheckType", 0x100, "name", em_FieldKind::NamedIndex, "impliedNamedIndex", nullptr},
      {"ServerHealthCheckType", 0x101, "type", em_FieldKind::Enum, "SHCtype", nullptr},
      {"ServerHealthCheckType", 0x102, "interval", em_FieldKind::UInt, "unsigned32", "2..3600"},
      {"ServerHealthCheckType", 0x106, "count", em_FieldKind::Enum, "RSSuccessCountEnum", nullptr},
      {"ServerHealthCheckType", 0x10D, "userPassword", em_FieldKind::Text, "text", nullptr},
      {"ServerHealthCheckType", 0x10E, "profileList", em_FieldKind::NamedIndexList, "list(shcHttp)", nullptr},
      {"ServerHealthCheckType", 0x113, "secret", em_FieldKind::Text, "text", nullptr},
      {"ServerHealthCheckType", 0x11D, "passiveInterProcessTimeout", em_FieldKind::UInt, "unsigned32", "10..2000"},
      {"ServerHealthCheckType", 0x131, "dstAddress", em_FieldKind::UInt, "ipAddress", nullptr},
      {"ServerHealthCheckType", 0x132, "dstPort", em_FieldKind::UInt, "unsigned32", "1..65535"},
      {"ServerHealthCheckType", 0x142, "permDownEventInterval", em_FieldKind::UInt, "integer32", "0..1440"},
      {"ServerHealthCheckType", 0x143, "messageId", em_FieldKind::UInt, "unsigned32", nullptr},
      {"ServerHealthCheckStatsForRS", 0x100, "RealServiceName", em_FieldKind::Text, "paddedKeyText", nullptr},
      {"ServerHealthCheckStatsForRS", 0x102, "Status", em_FieldKind::Enum, "RSStatus", nullptr},
      {"ServerHealthCheckStatsForSG", 0x100, "ServiceGroupName", em_FieldKind::NamedIndex, "paddedNamedIndex(SG_Table)",
       nullptr},
      {"ServerHealthCheckStatsForSG", 0x115, "ProbeHistory", em_FieldKind::Text, "text", nullptr},
      {"ServerHealthCheckStatsForSG", 0x11F, "scriptProbeStatus", em_FieldKind::Enum, "ScriptStatus", nullptr},
      {"ServerHealthCheckStatsForSG", 0x124, "currentStandbyCause", em_FieldKind::Enum, "RSStandbyCause", nullptr},
      {"ShcTest", 0x103, "vrouter", em_FieldKind::NamedIndex, "sharedVRouters", nullptr},
      {"WebShcTest", 0x102, "realServerPort", em_FieldKind::UInt, "unsigned32", "1..65535"},
      {"WebShcTest", 0x105, "smf_ok_extended", em_FieldKind::Int, "integer32", nullptr},
  };
  for (const Case& c : cases) {
    const em_TableMeta* t = find_table(shc_vext_document, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    // Turns a tag back into a position, which works because tags are dense: 0x10E - 0x100 = 14 is
    // profileList. A case added here needs a tag inside its table, since the index is used as it
    // is.
    const em_FieldMeta& f = t->fields[c.tag - 0x100];
    EXPECT_STREQ(f.name, c.field) << c.table;
    EXPECT_EQ(f.kind, c.kind) << c.field;
    EXPECT_STREQ(f.schemaType, c.type) << c.field;
    // A null range in a case asks for a null pointer in the metadata, not an empty string.
    // every_field() below tests the same pointer to decide whether there is a lower bound to read.
    if (c.range)
      EXPECT_STREQ(f.range, c.range) << c.field;
    else
      EXPECT_EQ(f.range, nullptr) << c.field;
  }
}

// The highest numbers agree with the message counts checked above, 77 for the profile table and 3
// for WebShcTest. The numbers travel in answers: the handler tests expect 4, 15, 20 and 22 back
// for a changed type, a long name, the reserved name and a deletion to confirm, so renumbering
// changes what a client shows.
TEST(ShcSchema, MessagesAreNumberedFromOneInTheirTable) {
  const MessageCase cases[] = {
      {"ServerHealthCheckType", 1, "SMF_OWNER_REQUIRED", ""},
      {"ServerHealthCheckType", 2, "PROBETIMEOUT_VALUE_TOOBIG", "The probeTimeout must be less than the probeInterval."},
      {"ServerHealthCheckType", 4, "PROBETYPE_CANNOT_BE_MODIFIED", "The ProbeType cannot be modified."},
      {"ServerHealthCheckType", 8, "CONFIRM_DELETE", "Delete profile \"$name\"?"},
      {"ServerHealthCheckType", 15, "PROFILE_NAME_TOO_BIG", "The profile name must be between 1 and 64 characters."},
      {"ServerHealthCheckType", 20, "PROFILENAME_NONE_IS_RESERVED",
       "The health check profile name of 'none' is reserved for internal use."},
      {"ServerHealthCheckType", 21, "MAX_PROFILES_ALREADY_REACHED",
       "The maximum number of health check profiles has already been reached."},
      {"ServerHealthCheckType", 22, "CONFIRM_ACTIVE_DELETE", "Profile appears to be active. Delete profile \"$name\"?"},
      {"ServerHealthCheckType", 76, "ERROR_PASSTHRU_DSTPORT_REQUIRED",
       "The passThru feature requires a non-zero value for dstPort."},
      {"ServerHealthCheckType", 77, "WARNING_PASSTHRU_ICMP_LIMITATION"},
      {"ShcTest", 1, "SMF_OWNER_REQUIRED", ""},
      {"ShcTest", 2, "PROFILE_MUST_EXIST", "Health check profile does not exist."},
      {"WebShcTest", 3, "VROUTER_MUST_EXIST", "vRouter does not exist."},
  };
  expect_messages(shc_vext_document, cases);
}

// The document as the module carries it, read back.
class ShcDocument : public ::testing::Test {
 protected:
  // Parses the text afresh for each test. A fatal failure in SetUp keeps the test body from
  // running, so the bodies can rely on a parsed document and a root element.
  void SetUp() override {
    // load_buffer works on its own copy of the text, so the module's constant data is not written
    // to while parsing.
    ASSERT_TRUE(xml.load_buffer(shc_vext_document.text, shc_vext_document.size));
    root = xml.child("application");
    ASSERT_TRUE(root);
  }
  // A name that is not found gives an empty node, not an error, and lookups on an empty node give
  // empty nodes again. Reading an attribute of one yields "", which would satisfy a case that
  // expects "", so the tests assert the node first.
  pugi::xml_node table(const char* name) const { return root.find_child_by_attribute("table", "name", name); }
  pugi::xml_node field(const char* t, const char* name) const {
    return table(t).find_child_by_attribute("field", "name", name);
  }
  pugi::xml_node view(const char* name) const { return root.find_child_by_attribute("view", "name", name); }
  // Owns the tree. root and the nodes returned by the helpers are only handles into it and are
  // valid as long as this document lives.
  pugi::xml_document xml;
  pugi::xml_node root;
};

TEST_F(ShcDocument, ApplicationTablesAndActionsCarryTheirIndexAndAttributes) {
  EXPECT_STREQ(root.attribute("mibParent").value(), "7");
  EXPECT_STREQ(root.attribute("group").value(), "ServerLoadBalancing");
  EXPECT_STREQ(root.attribute("groupIndex").value(), "1");
  struct Case {
    const char* table;
    const char* index;
    // An expected "" matches an attribute that is empty as well as one that is absent, because
    // pugixml returns "" for both.
    const char* attributes;
  } cases[] = {{"ServerHealthCheckType", "1", "persistent ownerRequired"},
               {"ServerHealthCheckStatsForRS", "2", "dynamic"},
               {"ServerHealthCheckStatsForSG", "3", "dynamic"},
               {"ShcTest", "20", ""},
               {"WebShcTest", "21", ""}};
  for (const Case& c : cases) {
    pugi::xml_node t = table(c.table);
    ASSERT_TRUE(t) << c.table;
    EXPECT_STREQ(t.attribute("index").value(), c.index) << c.table;
    EXPECT_STREQ(t.attribute("attributes").value(), c.attributes) << c.table;
    EXPECT_STREQ(t.attribute("virtualization").value(), "subscriber") << c.table;
  }
  // The display name differs from the table's name. Requests address the table as
  // ServerHealthCheckType, so the two must not be swapped.
  EXPECT_STREQ(table("ServerHealthCheckType").attribute("displayName").value(), "ServerHealthCheck");
}

// Keeps an empty default apart from no default. profileDescription has a default attribute whose
// value is "", while HTTPMode has no such attribute; both would read as "", so the presence of the
// attribute is checked separately from its value.
TEST_F(ShcDocument, FieldsCarryTheirDefaultsAndDisplayNames) {
  struct Case {
    const char* field;
    const char* display;
    const char* fallback;  // null: no default
  } cases[] = {
      {"interval", "", "5"},          {"retries", "", "3"},
      {"failureThreshold", "successRate", "0"}, {"timeout", "", "2"},
      {"count", "", "3"},             {"HTTPMode", "httpMode", nullptr},
      {"passiveActivityThreshold", "activityThreshold", "15"},
      {"passiveUpdateTolerance", "updateTolerance", "10"},
      {"passiveMinPollCycles", "minPollCycles", "10"},
      {"passiveInterProcessTimeout", "interProcessTimeout", "50"},
      {"profileDescription", "", ""}, {"rtspReqString", "customRequest", nullptr},
      {"permDownEventInterval", "", "5"}, {"searchDistinguishedName", "queryDistinguishedName", nullptr},
  };
  for (const Case& c : cases) {
    pugi::xml_node f = field("ServerHealthCheckType", c.field);
    ASSERT_TRUE(f) << c.field;
    EXPECT_STREQ(f.attribute("displayName").value(), c.display) << c.field;
    if (c.fallback) {
      // Checked before the value: without it, a lost default on profileDescription would go
      // unnoticed, as a missing attribute also reads as "".
      ASSERT_TRUE(f.attribute("default")) << c.field;
      EXPECT_STREQ(f.attribute("default").value(), c.fallback) << c.field;
    } else {
      EXPECT_FALSE(f.attribute("default")) << c.field;
    }
  }
  EXPECT_STREQ(field("ShcTest", "realServerPort").attribute("default").value(), "80");
}

// Collects the secret fields twice, from the document text and from the generated metadata, and
// wants the same list from both. A field marked in only one of them fails, and so does a third
// secret field until it is added to the expected list.
TEST_F(ShcDocument, OnlyTheCredentialsAreSecret) {
  std::vector<std::string> secret;
  for (pugi::xml_node t : root.children("table"))
    for (pugi::xml_node f : t.children("field"))
      if (f.attribute("secret").as_bool()) secret.push_back(std::string(t.attribute("name").value()) + "." +
                                                            f.attribute("name").value());
  // Compared as an ordered list, so the names must come in document order. A field without the
  // attribute reads as false and is left out.
  EXPECT_EQ(secret, (std::vector<std::string>{"ServerHealthCheckType.userPassword", "ServerHealthCheckType.secret"}));
  // The generated metadata marks the same fields, for the console to mask.
  std::vector<std::string> marked;
  for (uint32_t i = 0; i < shc_vext_document.tableCount; ++i) {
    const em_TableMeta& t = shc_vext_document.tables[i];
    for (uint32_t f = 0; f < t.fieldCount; ++f)
      if (t.fields[f].secret) marked.push_back(std::string(t.name) + "." + t.fields[f].name);
  }
  // Holds without sorting because both loops go through the tables and then their fields in
  // document order.
  EXPECT_EQ(marked, secret);
}

// A view lists its own fields between name and type at the front and the five timing fields from
// interval to count. The POP3 view has one more, messageId, after the timing. The order is part of
// the expectation, since the vectors are compared element by element.
TEST_F(ShcDocument, TypeViewsOfferTheirFieldsThenTheTimingWithTheirDefaults) {
  struct Case {
    const char* view;
    const char* index;
    const char* type;
    std::vector<std::string> fields;
  } cases[] = {
      {"L3ServerHealthCheck", "4", "ICMP", {"name", "type", "interval", "retries", "failureThreshold", "timeout", "count"}},
      {"HttpServerHealthCheck", "6", "HTTP",
       {"name", "type", "HTTPMode", "requestString", "responseString", "interval", "retries", "failureThreshold",
        "timeout", "count"}},
      {"Pop3ServerHealthCheck", "17", "POP3",
       {"name", "type", "POP3Mode", "POP3TerminationMode", "userName", "userPassword", "interval", "retries",
        "failureThreshold", "timeout", "count", "messageId"}},
      {"UPassThruServerHealthCheck", "23", "ECHO_UDP",
       {"name", "type", "echoUdpMode", "passThruMode", "dstAddress", "dstPort", "echoStringSize", "interval",
        "retries", "failureThreshold", "timeout", "count"}},
  };
  for (const Case& c : cases) {
    pugi::xml_node v = view(c.view);
    ASSERT_TRUE(v) << c.view;
    EXPECT_STREQ(v.attribute("index").value(), c.index) << c.view;
    EXPECT_STREQ(v.attribute("selectValue").value(), c.type) << c.view;
    std::vector<std::string> got;
    for (pugi::xml_node f : v.children("field")) {
      std::string ref = f.attribute("ref").value();
      // Keeps what follows the table's name: "ServerHealthCheckType.interval" becomes "interval".
      // A reference without a dot stays whole, because npos + 1 wraps to 0.
      got.push_back(ref.substr(ref.find('.') + 1));
    }
    EXPECT_EQ(got, c.fields) << c.view;
  }
  // These defaults sit on the view's reference to the field, not on the field itself, so that each
  // type can offer its own. The \r\n here is written out as backslashes and letters; it becomes
  // real line ends when a profile is created, as the handler tests show.
  pugi::xml_node http = view("HttpServerHealthCheck");
  EXPECT_STREQ(http.find_child_by_attribute("field", "ref", "ServerHealthCheckType.requestString")
                   .attribute("default")
                   .value(),
               "GET / HTTP/1.0\\r\\nHOST: \\r\\n\\r\\n");
  // The same string is what the upgrade test of the handlers expects an old default to turn into,
  // so the two have to change together.
  pugi::xml_node radius = view("URadiusServerHealthCheck");
  EXPECT_STREQ(radius.find_child_by_attribute("field", "ref", "ServerHealthCheckType.nasId").attribute("default").value(),
               "Ostravel Probe");
  // The wizard's fields keep their places for its web client.
  std::vector<std::string> wizard;
  for (pugi::xml_node f : view("www_vsw_healthChk").children("field")) wizard.push_back(f.attribute("ref").value());
  // Fatal, because the next lines index the list. Position 10 is the last of the 11, so a field
  // added anywhere or moved across these places is noticed.
  ASSERT_EQ(wizard.size(), 11u);
  EXPECT_EQ(wizard[7], "ServerHealthCheckType.HTTPMode");
  EXPECT_EQ(wizard[10], "ServerHealthCheckType.profileList");
  for (const char* other : {"shcAdvancedCounterView", "shcIlAdvancedDebugView", "shcAdvancedHistoryView",
                            "shcPassiveConfig", "shcPassThruConfig"})
    EXPECT_TRUE(view(other)) << other;
}

TEST_F(AgentTest, AProfileWithOnlyItsNameEncodesAsOneField) {
  in_agent([&] {
    // The object is created inside the agent's process, like the other rows in these tests, with
    // the lib handle that belongs to it.
    Open<ServerHealthCheckTypeBaseTable> row(lib);
    row.name.setName("web");
    row.interval = 9;  // set but not present: not written
    // Presence, not the value, decides what is encoded. A handler that fills in a field and
    // forgets this call sends nothing for it.
    row.setPresent(ServerHealthCheckTypeBaseTable::f_name);
    auto e = row.encoded();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].tag, 256u);
    EXPECT_EQ(e[0].value, named("web"));
  });
}

// The present and error lists hold field positions, not tags: tag 0x102 shows up as 2. Without the
// name, the error is 0 and the valid interval is not reported as present, which shows that keys
// are read before the other fields.
TEST_F(AgentTest, RequestsDecodeKeysFirstAndStopAtTheFirstBadField) {
  in_agent([&] {
    using V = std::vector<unsigned>;
    const Bytes web = named("web");
    struct Case {
      const char* what;
      std::vector<Entry> entries;
      bool ok;
      V present, error;
    } cases[] = {
        {"the name alone", {{0x100, web}}, true, V{0}, V{}},
        {"name, interval and retries", {{0x100, web}, {0x102, u32(7)}, {0x103, u32(2)}}, true, V{0, 2, 3}, V{}},
        {"an interval of two bytes stops the rest", {{0x100, web}, {0x102, {0, 7}}, {0x103, u32(2)}}, false, V{0},
         V{2}},
        {"no name", {{0x102, u32(7)}}, false, V{}, V{0}},
    };
    for (const Case& c : cases) {
      Open<ServerHealthCheckTypeBaseTable> t(lib);
      // A marker that no case sends. In the two-byte interval case the request carries retries = 2
      // after the bad field, so a 31 left here proves that decoding stopped before it.
      t.retries = 31;
      Decoded d = decode(t, c.entries);
      EXPECT_EQ(d.ok, c.ok) << c.what;
      EXPECT_EQ(d.present, c.present) << c.what;
      EXPECT_EQ(d.error, c.error) << c.what;
      if (!c.ok) {
        EXPECT_EQ(t.retries, 31u) << c.what;  // nothing after the failure was read
      }
    }
  });
}

// The two tables have their keys in opposite order, so the same missing group name is reported at
// position 1 in one and at position 0 in the other.
TEST_F(AgentTest, AStatisticsRequestWithoutTheGroupNameFailsOnThatKey) {
  in_agent([&] {
    using V = std::vector<unsigned>;
    // The statistics of a real service: keyed by it, then by its group.
    Open<ServerHealthCheckStatsForRSBaseTable> rs(lib);
    Decoded r = decode(rs, {{0x100, text("rs1")}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, V{1});
    // The first key was read before the second was found missing, so it counts as present.
    EXPECT_EQ(r.present, V{0});
    // Of a service group: the group first.
    Open<ServerHealthCheckStatsForSGBaseTable> sg(lib);
    Decoded s = decode(sg, {{0x101, named("rs1")}, {0x102, u32(2)}});
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, V{0});
    // The real service was sent, yet it is not present: decoding ended at the missing first key
    // and did not go on to the second.
    EXPECT_TRUE(s.present.empty());
    // Refused as undecodable, the handler never asked.
    Open<ServerHealthCheckStatsForSGBaseTable> asked(lib);
    // A failed decode is answered with error 35 and the handler's count stays 0. The same request
    // with both keys returns 0 and is handled once, so a handler can count on having its keys.
    EXPECT_EQ(ethtest::run(asked, smf::SIG_GET, {{0x101, named("rs1")}}), 35u);
    EXPECT_EQ(asked.handled, 0);
    Open<ServerHealthCheckStatsForSGBaseTable> both(lib);
    EXPECT_EQ(ethtest::run(both, smf::SIG_GET, {{0x100, named("sg1")}, {0x101, named("rs1")}}), 0u);
    EXPECT_EQ(both.handled, 1);
  });
}

bool same(const Entry& a, const Entry& b) { return a.tag == b.tag && a.value == b.value; }
bool same(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  // The form of std::equal with both ends returns false for different lengths, so a missing entry
  // at the end is a difference too. The lambda is needed because same is overloaded and its name
  // alone would not tell which one to pass.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Entry& x, const Entry& y) { return same(x, y); });
}

// A value for every field of a table, each different, as the wire carries it;
// a list's value is the one the codec writes for two members.
std::vector<Entry> every_field(const em_TableMeta& t, const Bytes& list) {
  std::vector<Entry> out;
  for (uint32_t n = 0; n < t.fieldCount; ++n) {
    const em_FieldMeta& f = t.fields[n];
    // The position makes the text predictable for later checks: userPassword has tag 0x10D,
    // position 13, and so becomes "userPassword-13".
    const std::string word = std::string(f.name) + "-" + std::to_string(n);
    Bytes v;
    // Enum, UInt and Int fall to the default branch, as their values are four bytes alike. A new
    // kind with another form on the wire would need its own case here, or the decoder would be
    // given the wrong bytes.
    switch (f.kind) {
      case em_FieldKind::Text: v = text(word); break;
      case em_FieldKind::NamedIndex: v = named(word); break;
      case em_FieldKind::NamedIndexList: v = list; break;
      default: {
        // Inside the field's range, so that the handler would take it.
        uint32_t lo = f.range ? static_cast<uint32_t>(std::stoul(f.range)) : 0;
        // stoul stops at the first dot, so "2..3600" gives 2. interval at position 2 gets 2 + 0 =
        // 2, and messageId at position 67, with no range, gets 0 + 1 = 1; both are checked below.
        v = u32(lo + n % 2);
      }
    }
    out.push_back({f.tag, v});
  }
  return out;
}

TEST_F(AgentTest, EveryProfileFieldAndTheWebTestAnswerRoundTrip) {
  in_agent([&] {
    // Exists only to have the codec write a list of two names. Its bytes are then sent as the
    // profileList value, so the test does not repeat the list's format by hand.
    Open<ServerHealthCheckTypeBaseTable> members(lib);
    for (const char* m : {"page1", "page2"}) {
      members.profileList.emplace_back();
      members.profileList.back().setName(m);
    }
    members.setPresent(ServerHealthCheckTypeBaseTable::f_profileList);
    const Bytes list = members.encoded().at(0).value;
    // Sends a value for each field through decode, encode, decode and encode again. A fatal check
    // in here leaves only this lambda, so the test goes on with the checks after the call.
    auto roundTrip = [&list](auto& in, auto& out, const em_TableMeta& t) {
      std::vector<Entry> sent = every_field(t, list);
      ASSERT_EQ(sent.size(), t.fieldCount);
      Decoded d = decode(in, sent);
      ASSERT_TRUE(d.ok) << t.name;
      EXPECT_EQ(d.present.size(), t.fieldCount) << t.name;
      EXPECT_TRUE(d.error.empty()) << t.name;
      // The row as decoded, written again and read by another object.
      std::vector<Entry> back = in.encoded();
      ASSERT_EQ(back.size(), sent.size()) << t.name;
      // Compared position by position: the encoder has to write the fields in the order of their
      // tags, which is how every_field() builds them.
      for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(same(back[i], sent[i])) << t.fields[i].name;
      // The second object starts empty, so what it holds afterwards came from the encoded bytes
      // alone and not from state left in the first.
      ASSERT_TRUE(decode(out, back).ok) << t.name;
      EXPECT_TRUE(same(out.encoded(), back)) << t.name;
    };
    Open<ServerHealthCheckTypeBaseTable> profile(lib), profileBack(lib);
    roundTrip(profile, profileBack, ServerHealthCheckType__meta);
    EXPECT_EQ(ServerHealthCheckType__meta.fieldCount, 68u);
    ASSERT_EQ(profileBack.profileList.size(), 2u);
    EXPECT_STREQ(profileBack.profileList.back().name(), "page2");
    EXPECT_EQ(profileBack.userPassword, "userPassword-13");
    EXPECT_EQ(profileBack.interval, 2u + 0u);
    EXPECT_EQ(profileBack.messageId, 1u);

    Open<WebShcTestBaseTable> web(lib), webBack(lib);
    roundTrip(web, webBack, WebShcTest__meta);
    EXPECT_EQ(webBack.result, "result-4");
    // The answer of a test: the profile, its report and status, tags 256 to 261 as present.
    Open<WebShcTestBaseTable> answer(lib);
    answer.name.setName("web");
    answer.result = "Health check test succeeded";
    answer.smf_ok_extended = 46;
    // Fields 0, 4 and 5 are marked, so the tags are 256, 260 and 261, with nothing written for the
    // gap between them.
    for (unsigned f : {WebShcTestBaseTable::f_name, WebShcTestBaseTable::f_result, WebShcTestBaseTable::f_smf_ok_extended})
      answer.setPresent(f);
    auto a = answer.encoded();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].tag, 256u);
    EXPECT_EQ(a[1].tag, 260u);
    EXPECT_EQ(a[1].value, text("Health check test succeeded"));
    EXPECT_EQ(a[2].tag, 261u);
    EXPECT_EQ(a[2].value, u32(46));
  });
}

}  // namespace
