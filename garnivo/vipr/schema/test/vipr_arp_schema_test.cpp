// The ARP document: its tables' properties, tags, kinds and ranges as the
// broker and the console meet them, its messages by number, and what only the
// document text carries (indexes, defaults, the command line, the views).
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <type_traits>
#include <vector>

#include "arp_vext.h"
#include "meta_lookup.h"

namespace {

using emtest::find_table;

// A class is abstract while at least one pure virtual function is left in it, so these checks hold
// as long as each table still demands a handler from whoever derives from it. They are settled at
// compile time: a schema change that broke them would stop the build, not a test run.
static_assert(std::is_abstract_v<ip_arp_dynamicBaseTable>);
static_assert(std::is_abstract_v<ip_arp_settingsBaseTable>);
// The member types are fixed here because handlers assign to them directly. The duplicate check is
// a plain bool in the class even though the document writes its default as the word "enabled".
static_assert(std::is_same_v<decltype(ip_arp_dynamicBaseTable::physAddr), smf_MacAddress_t>);
static_assert(std::is_same_v<decltype(ip_arp_settingsBaseTable::checkForDuplicateMacs), bool>);

// The rows of cases pair with the document's tables by position, so they must stay in the
// document's order, and a new table needs its row at the same place.
TEST(ArpSchema, EveryTableHasItsOperationsKeysFieldsAndMessages) {
  struct Case {
    const char* table;
    // For example 0x8E is 0x80 + 0x08 + 0x04 + 0x02: realm scope with create, modify and remove.
    // 0x88 leaves create alone, which is how an action such as arp_flush is started.
    uint8_t flags;  // realm scope 0x80; 0x10 get, 0x20 next, 0x08 create, 0x04 modify, 0x02 remove
    // The tags of the key fields, in key order. An empty list means a table with a single row per
    // scope, which needs no key to find it.
    std::vector<uint32_t> keys;
    uint32_t fields;
    std::vector<std::string> messages;
  } cases[] = {
      {"ip_arp_dynamic", 0xB0, {0x100, 0x101}, 5, {}},
      {"ip_arp_static", 0x8E, {0x100, 0x101}, 3, {"ERR_NO_INTF", "ERR_NO_MAC"}},
      {"ip_arp_stats", 0xB0, {0x100}, 10, {}},
      {"ip_arp_settings", 0x8E, {}, 4, {}},
      {"arp_flush", 0x88, {}, 2, {}},
  };
  EXPECT_STREQ(arp_vext_document.file, "arp.vext");
  EXPECT_STREQ(arp_vext_document.application, "ARP");
  EXPECT_TRUE(arp_vext_document.served);
  // This has to be fatal: the loop below indexes the document's tables by the position in cases
  // and would read past their end if the document had fewer.
  ASSERT_EQ(arp_vext_document.tableCount, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const em_TableMeta& t = arp_vext_document.tables[i];
    // Stopping at the first wrong name keeps a moved or inserted table from producing a long run
    // of misleading differences against the wrong row.
    ASSERT_STREQ(t.name, c.table);
    EXPECT_EQ(t.props->flags, c.flags) << c.table;
    EXPECT_EQ(t.fieldCount, c.fields) << c.table;
    ASSERT_EQ(t.props->keyCount, c.keys.size()) << c.table;
    for (size_t k = 0; k < c.keys.size(); ++k) EXPECT_EQ(t.props->keyTags[k], c.keys[k]) << c.table;
    // Tags are consecutive from 0x100, so the tenth field of ip_arp_stats must have 0x109.
    // Inserting a field in the middle shifts the tag of those behind it.
    for (uint32_t f = 0; f < t.fieldCount; ++f) EXPECT_EQ(t.fields[f].tag, 0x100 + f) << c.table;
    // Collecting the names as strings lets the whole list be compared by content and order in one
    // step. A table without messages gives an empty list, which matches the {} in its row.
    std::vector<std::string> names;
    for (uint32_t m = 0; m < t.messageCount; ++m) names.push_back(t.messages[m].name);
    EXPECT_EQ(names, c.messages) << c.table;
  }
  EXPECT_STREQ(find_table(arp_vext_document, "ip_arp_static")->messages[0].text,
               "Must add interface before arp entry.");
}

TEST(ArpSchema, FieldsTravelUnderTheirPositionWithTheirKindAndRange) {
  struct Case {
    const char* table;
    uint32_t tag;
    const char* field;
    em_FieldKind kind;
    uint8_t use;
    // The permitted interval as text, lower and upper bound included in the string, or null when
    // the field has no range.
    const char* range;
  } cases[] = {
      {"ip_arp_dynamic", 0x100, "loLayer", em_FieldKind::Int, em_UseKey, nullptr},
      {"ip_arp_dynamic", 0x101, "netAddr", em_FieldKind::UInt, em_UseKey, nullptr},
      {"ip_arp_dynamic", 0x102, "physAddr", em_FieldKind::Mac, em_UseRead, nullptr},
      {"ip_arp_dynamic", 0x103, "typeSnmp", em_FieldKind::Enum, em_UseRead, nullptr},
      {"ip_arp_dynamic", 0x104, "type", em_FieldKind::Enum, em_UseRead, nullptr},
      {"ip_arp_static", 0x102, "physAddr", em_FieldKind::Mac, em_UseWrite, nullptr},
      {"ip_arp_stats", 0x101, "entries", em_FieldKind::UInt, em_UseRead, nullptr},
      {"ip_arp_stats", 0x109, "queOverflow", em_FieldKind::UInt, em_UseRead, nullptr},
      {"ip_arp_settings", 0x100, "agingTimeout", em_FieldKind::UInt, em_UseWrite, "0..86400"},
      {"ip_arp_settings", 0x101, "retryCount", em_FieldKind::UInt, em_UseWrite, "0..100"},
      {"ip_arp_settings", 0x102, "requestTimeout", em_FieldKind::UInt, em_UseWrite, "1..20"},
      {"ip_arp_settings", 0x103, "checkForDuplicateMacs", em_FieldKind::Bool, em_UseWrite, nullptr},
      {"arp_flush", 0x100, "loLayer", em_FieldKind::Int, em_UseWrite, nullptr},
      {"arp_flush", 0x101, "ipAddress", em_FieldKind::UInt, em_UseWrite, nullptr},
  };
  for (const Case& c : cases) {
    const em_TableMeta* t = find_table(arp_vext_document, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    // The tag minus 0x100 is the index into fields, so 0x103 reads fields[3]. The subtraction is
    // unsigned: a tag below 0x100 would wrap to a huge number and fail here too, before the array
    // is touched.
    ASSERT_LT(c.tag - 0x100, t->fieldCount) << c.table << " " << c.field;
    const em_FieldMeta& f = t->fields[c.tag - 0x100];
    EXPECT_STREQ(f.name, c.field) << c.table;
    EXPECT_EQ(f.kind, c.kind) << c.table << "." << c.field;
    EXPECT_EQ(f.use, c.use) << c.table << "." << c.field;
    if (c.range) {
      EXPECT_STREQ(f.range, c.range) << c.table << "." << c.field;
    } else {
      // A field without a range may carry either a null pointer or an empty string; both are
      // accepted.
      EXPECT_TRUE(f.range == nullptr || *f.range == 0) << c.table << "." << c.field;
    }
  }
  // Position 4 is the field type and position 3 is typeSnmp, as the rows above establish. The two
  // enumerations differ in length: type has a fifth value, "application", while typeSnmp stops at
  // four. The values count from 1, so values[4] holds 5.
  const em_EnumMeta* type = find_table(arp_vext_document, "ip_arp_dynamic")->fields[4].enumeration;
  ASSERT_NE(type, nullptr);
  ASSERT_EQ(type->count, 5u);
  EXPECT_STREQ(type->values[4].token, "application");
  EXPECT_EQ(type->values[4].value, 5);
  EXPECT_EQ(find_table(arp_vext_document, "ip_arp_dynamic")->fields[3].enumeration->count, 4u);
}

// The document as the module carries it, read back.
class ArpDocument : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so the tests can use root
  // without checking it. pugixml's load_buffer parses a copy and leaves the module's text as it
  // is.
  void SetUp() override {
    ASSERT_TRUE(xml.load_buffer(arp_vext_document.text, arp_vext_document.size));
    root = xml.child("application");
    ASSERT_TRUE(root);
  }
  // When nothing matches, pugixml returns a null node, and reading attributes or children of a
  // null node gives empty results instead of crashing. A missing element would therefore look like
  // an empty one unless the caller tests the node first.
  pugi::xml_node node(const char* kind, const char* name) const {
    return root.find_child_by_attribute(kind, "name", name);
  }
  pugi::xml_document xml;
  // A handle into the tree owned by xml, valid only while xml lives and is not loaded again.
  pugi::xml_node root;
};

TEST_F(ArpDocument, HeaderIndexesDefaultsAndCommandLine) {
  EXPECT_STREQ(root.attribute("mibParent").value(), "70");
  EXPECT_STREQ(root.attribute("group").value(), "AddressResolutionProtocol");
  struct Index {
    const char* kind;
    const char* name;
    const char* index;
    const char* cli;  // the command base; none
  } indexes[] = {
      {"table", "ip_arp_dynamic", "1", nullptr},
      {"table", "ip_arp_static", "2", "vSwitch vRouter ip arp static"},
      {"table", "ip_arp_stats", "3", "vSwitch vRouter ip arp statistics"},
      {"table", "ip_arp_settings", "4", "vSwitch vRouter ip arp settings"},
      {"table", "arp_flush", "5", "vSwitch vRouter ip arp flush"},
      {"view", "arp_dynamic_view", "20", "vSwitch vRouter ip arp"},
      {"view", "arp_dynamic_snmp_view", "21", nullptr},
  };
  for (const Index& c : indexes) {
    pugi::xml_node n = node(c.kind, c.name);
    ASSERT_TRUE(n) << c.name;
    EXPECT_STREQ(n.attribute("index").value(), c.index) << c.name;
    // Tables are marked "realm", while the views have nothing there, and an absent attribute reads
    // as "". The kind is wrapped in a string because comparing two char pointers would compare
    // addresses.
    EXPECT_STREQ(n.attribute("virtualization").value(), std::string(c.kind) == "table" ? "realm" : "") << c.name;
    if (c.cli) {
      EXPECT_STREQ(n.child("cli").attribute("base").value(), c.cli) << c.name;
    } else {
      EXPECT_FALSE(n.child("cli")) << c.name;
    }
  }
  // The command has two spellings in the document: base ends in "arp flush" and path in
  // "arp-flush".
  EXPECT_STREQ(node("table", "arp_flush").child("cli").attribute("path").value(), "vSwitch vRouter ip arp-flush");
  EXPECT_STREQ(node("view", "arp_dynamic_view").child("cli").attribute("snmp").value(), "false");
  // Each field becomes one string, name=default, with " required" appended unless it is marked
  // optional. The expected list has no such suffix, so a setting that lost its optional mark would
  // show up as, say, "retryCount=2 required".
  std::vector<std::string> defaults;
  for (pugi::xml_node f : node("table", "ip_arp_settings").children("field"))
    defaults.push_back(std::string(f.attribute("name").value()) + "=" + f.attribute("default").value() +
                       (f.attribute("optional").as_bool() ? "" : " required"));
  EXPECT_EQ(defaults, (std::vector<std::string>{"agingTimeout=300", "retryCount=2", "requestTimeout=2",
                                                "checkForDuplicateMacs=enabled"}));
  // The statistics are shown down the page under these headers, in order.
  std::vector<std::string> headers;
  // A column names a field and the header text sits on that field, so each column is looked up
  // among the table's fields. A column that names an unknown field would add "" and fail the
  // comparison.
  for (pugi::xml_node c : node("table", "ip_arp_stats").child("cli").child("command").children("column"))
    headers.push_back(node("table", "ip_arp_stats").find_child_by_attribute("field", "name",
                                                                             c.attribute("field").value())
                          .attribute("header")
                          .value());
  EXPECT_EQ(headers, (std::vector<std::string>{"IfName", "Entries", "Entries Aged Out", "Out Requests", "In Total",
                                               "In Requests", "In Replies", "In Discards", "In Learned",
                                               "Que Overflow"}));
}

TEST_F(ArpDocument, TheViewsShowTheEntriesAndMapTheMibTable) {
  struct Case {
    const char* view;
    std::vector<std::string> fields;
  } cases[] = {
      {"arp_dynamic_view",
       {"ip_arp_dynamic.loLayer", "ip_arp_dynamic.netAddr", "ip_arp_dynamic.physAddr", "ip_arp_dynamic.type"}},
      {"arp_dynamic_snmp_view",
       {"ip_arp_dynamic.loLayer", "ip_arp_dynamic.netAddr", "ip_arp_dynamic.physAddr", "ip_arp_dynamic.typeSnmp"}},
  };
  // Both views take their rows from ip_arp_dynamic and show the same first three fields. They
  // differ in the last: the console view shows type, the SNMP view typeSnmp with its shorter
  // enumeration.
  for (const Case& c : cases) {
    pugi::xml_node v = node("view", c.view);
    ASSERT_TRUE(v) << c.view;
    EXPECT_STREQ(v.attribute("rows").value(), "ip_arp_dynamic") << c.view;
    std::vector<std::string> fields;
    for (pugi::xml_node f : v.children("field")) fields.push_back(f.attribute("ref").value());
    EXPECT_EQ(fields, c.fields) << c.view;
  }
  pugi::xml_node mib = node("view", "arp_dynamic_snmp_view").child("manualSNMP");
  EXPECT_STREQ(mib.attribute("mib").value(), "IP-MIB");
  EXPECT_STREQ(mib.attribute("table").value(), "ipNetToMediaTable");
  // The pairs are compared in the document's order, in which physAddr comes before netAddr, the
  // reverse of their order in the view.
  std::vector<std::string> maps;
  for (pugi::xml_node m : mib.children("map"))
    maps.push_back(std::string(m.attribute("field").value()) + ":" + m.attribute("object").value());
  EXPECT_EQ(maps, (std::vector<std::string>{"loLayer:ipNetToMediaIfIndex", "physAddr:ipNetToMediaPhysAddress",
                                            "netAddr:ipNetToMediaNetAddress", "typeSnmp:ipNetToMediaType"}));
}

}  // namespace
