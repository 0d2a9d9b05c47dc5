// The ICMP document: its two keyless tables as the broker and the console
// meet them, their rows through the generated codecs, and what only the
// document text carries (indexes, defaults, headers, the view, its SNMP
// mapping and its three show commands).
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <type_traits>
#include <vector>

#include "agent_fixture.h"
#include "icmp_vext.h"
#include "meta_lookup.h"
#include "peers/smf_wire.h"
#include "table_requests.h"

using namespace emtest;
using ethtest::Decoded;
using ethtest::decode;
using ethtest::Open;
using ethtest::run;
using peers::smfw::Entry;

namespace {

// The configuration grants modify and the statistics grant get, so each class keeps at least one
// pure handler and cannot be instantiated by itself.
static_assert(std::is_abstract_v<icmp_cfgBaseTable>);
static_assert(std::is_abstract_v<icmp_statsBaseTable>);
static_assert(std::is_same_v<decltype(icmp_cfgBaseTable::replyToMasks), bool>);
// An unsigned int member is what makes a counter travel as four bytes, as the encoding test
// further down expects.
static_assert(std::is_same_v<decltype(icmp_statsBaseTable::IcmpOutRtrSolicits), unsigned int>);

// The order counts: these names are matched by position against the fields of icmp_stats. The
// fifteen incoming counters take tags 0x100 to 0x10E, and the outgoing ones follow from 0x10F.
const char* const kInCounters[] = {
    "IcmpInMsgs",         "IcmpInErrors",        "IcmpInDestUnreachs", "IcmpInTimeExcds",  "IcmpInParamProbs",
    "IcmpInSrcQuenchs",   "IcmpInRedirects",     "IcmpInEchos",        "IcmpInEchoReps",   "IcmpInTimestamps",
    "IcmpInTimestampReps", "IcmpInAddrMasks",    "IcmpInAddrMaskReps", "IcmpInRtrAdverts", "IcmpInRtrSolicits"};
const char* const kOutCounters[] = {
    "IcmpOutMsgs",         "IcmpOutErrors",         "IcmpOutDestUnreachs", "IcmpOutTimeExcds",
    "IcmpOutParamProbs",   "IcmpOutSrcQuenchs",     "IcmpOutRedirects",    "IcmpOutEchos",
    "IcmpOutEchoReps",     "IcmpOutTimestamps",     "IcmpOutTimestampReps", "IcmpOutAddrMasks",
    "IcmpOutAddrMaskReps", "IcmpOutRtrAdverts",     "IcmpOutRtrSolicits"};
// Also in field order: replyToEchos is tag 0x100 and replyToMasks is 0x104.
const char* const kSwitches[] = {"replyToEchos", "sendDestUnreachs", "sendTimeExceeds", "sendParamProbs",
                                 "replyToMasks"};

// Joins the two lists into the thirty fields of icmp_stats, incoming first. IcmpOutRtrSolicits
// comes last at position 29, tag 0x11D.
std::vector<std::string> counters() {
  std::vector<std::string> out(std::begin(kInCounters), std::end(kInCounters));
  out.insert(out.end(), std::begin(kOutCounters), std::end(kOutCounters));
  return out;
}

class IcmpDocument : public ::testing::Test {
 protected:
  // If the text does not parse or has no application element, googletest leaves out the test body,
  // so the helpers below can start from a valid root.
  void SetUp() override {
    ASSERT_TRUE(xml.load_buffer(icmp_vext_document.text, icmp_vext_document.size));
    root = xml.child("application");
    ASSERT_TRUE(root);
  }
  // A wrong name yields a null node here, from which attributes read as "" and child loops run
  // zero times.
  pugi::xml_node table(const char* name) const { return root.find_child_by_attribute("table", "name", name); }
  pugi::xml_node view() const { return root.find_child_by_attribute("view", "name", "icmp_view"); }
  // The fields of a show command of the view, in order.
  std::vector<std::string> columns(const char* command) const {
    // A command that does not exist gives an empty list rather than an error, because the loop
    // over a null node has nothing to visit. The comparison with a non-empty expected list is what
    // reveals it.
    std::vector<std::string> out;
    pugi::xml_node c = view().child("cli").find_child_by_attribute("command", "name", command);
    for (pugi::xml_node col : c.children("column")) out.push_back(col.attribute("field").value());
    return out;
  }
  pugi::xml_document xml;
  pugi::xml_node root;
};

TEST(IcmpSchema, TwoKeylessTablesOfBooleansAndCounters) {
  EXPECT_STREQ(icmp_vext_document.file, "icmp.vext");
  EXPECT_STREQ(icmp_vext_document.application, "ICMP");
  EXPECT_STREQ(icmp_vext_document.description, "The MIB2 ICMP Group from RFC2011");
  EXPECT_TRUE(icmp_vext_document.served);
  ASSERT_EQ(icmp_vext_document.tableCount, 2u);
  struct Case {
    const char* table;
    // 0x84 is 0x80 + 0x04 and 0xA0 is 0x80 + 0x20. Neither table has a create or remove bit, in
    // line with their being single rows that are always there to be changed or read.
    uint8_t flags;  // realm scope with modify, realm scope with get
    std::vector<std::string> fields;
    // One kind and one use per table are enough, since all switches are writable booleans and all
    // counters are read-only unsigned integers.
    em_FieldKind kind;
    uint8_t use;
  } cases[] = {
      {"icmp_cfg", 0x84, {std::begin(kSwitches), std::end(kSwitches)}, em_FieldKind::Bool, em_UseWrite},
      {"icmp_stats", 0xA0, counters(), em_FieldKind::UInt, em_UseRead},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const em_TableMeta& t = icmp_vext_document.tables[i];
    ASSERT_STREQ(t.name, c.table);
    EXPECT_EQ(t.props->version, 1u) << c.table;
    EXPECT_EQ(t.props->flags, c.flags) << c.table;
    EXPECT_EQ(t.props->keyCount, 0u) << c.table;
    EXPECT_EQ(t.messageCount, 0u) << c.table;
    // Fatal because the loop below uses the same index for the table's fields and the expected
    // names.
    ASSERT_EQ(t.fieldCount, c.fields.size()) << c.table;
    for (uint32_t f = 0; f < t.fieldCount; ++f) {
      // The tag is the position, whatever the document's own number.
      EXPECT_EQ(t.fields[f].tag, 0x100 + f) << c.table;
      // The expected side is a std::string, so the characters are compared and not the pointers.
      EXPECT_EQ(t.fields[f].name, c.fields[f]) << c.table;
      EXPECT_EQ(t.fields[f].kind, c.kind) << c.fields[f];
      EXPECT_EQ(t.fields[f].use, c.use) << c.fields[f];
      EXPECT_EQ(t.fields[f].range, nullptr) << c.fields[f];
    }
  }
}

TEST_F(IcmpDocument, GroupTablesDefaultsAndHeaders) {
  EXPECT_STREQ(root.attribute("mibParent").value(), "69");
  EXPECT_STREQ(root.attribute("group").value(), "InternetControlMessageProtocol");
  EXPECT_STREQ(root.attribute("groupIndex").value(), "1");
  struct Table {
    const char* name;
    int index;
    const char* attributes;
  } tables[] = {{"icmp_cfg", 1, "persistent"}, {"icmp_stats", 2, "dynamic"}};
  for (const Table& c : tables) {
    pugi::xml_node t = table(c.name);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t.attribute("index").as_int(), c.index) << c.name;
    EXPECT_STREQ(t.attribute("attributes").value(), c.attributes) << c.name;
    EXPECT_STREQ(t.attribute("virtualization").value(), "realm") << c.name;
  }
  // The fallback is the default as the document spells it, here "true" or "false". Two of the five
  // switches are off unless configured: sendDestUnreachs and sendParamProbs.
  struct Field {
    const char* name;
    const char* header;
    const char* fallback;
  } switches[] = {
      {"replyToEchos", "Reply To Echos", "true"},
      {"sendDestUnreachs", "Send Dest Unreachables", "false"},
      {"sendTimeExceeds", "Send Time Exceededs", "true"},
      {"sendParamProbs", "Send Parameter Problems", "false"},
      {"replyToMasks", "Reply To Mask Requests", "true"},
  };
  for (const Field& c : switches) {
    pugi::xml_node f = table("icmp_cfg").find_child_by_attribute("field", "name", c.name);
    ASSERT_TRUE(f) << c.name;
    EXPECT_STREQ(f.attribute("header").value(), c.header) << c.name;
    EXPECT_STREQ(f.attribute("default").value(), c.fallback) << c.name;
    EXPECT_STREQ(f.attribute("optional").value(), "true") << c.name;
  }
  // Every counter is charted and shown under its name with a small first letter.
  std::vector<int> indexes;
  for (pugi::xml_node f : table("icmp_stats").children("field")) {
    std::string name = f.attribute("name").value();
    std::string shown = name;
    // Shifts an ASCII capital to its small letter, so "IcmpInMsgs" must be shown as "icmpInMsgs".
    // This works only for names that begin with A to Z.
    shown[0] = static_cast<char>(shown[0] - 'A' + 'a');
    EXPECT_EQ(f.attribute("displayName").value(), shown) << name;
    EXPECT_STREQ(f.attribute("chartable").value(), "true") << name;
    EXPECT_STRNE(f.attribute("header").value(), "") << name;
    indexes.push_back(f.attribute("index").as_int());
  }
  // The thirty fields are spread over the 34 numbers from 6 to 39, so the document's index is not
  // the field's position. Size is checked first because front and back are undefined on an empty
  // vector.
  ASSERT_EQ(indexes.size(), 30u);
  EXPECT_EQ(indexes.front(), 6);
  EXPECT_EQ(indexes.back(), 39);
  EXPECT_STREQ(table("icmp_stats").find_child_by_attribute("field", "name", "IcmpOutDestUnreachs")
                   .attribute("header").value(),
               "Out Dest Unreachables");
}

TEST_F(IcmpDocument, TheViewLeavesOutOneSwitchAndMapsTheMibCounters) {
  pugi::xml_node v = view();
  ASSERT_TRUE(v);
  EXPECT_EQ(v.attribute("index").as_int(), 3);
  EXPECT_STREQ(v.attribute("displayName").value(), "icmp");
  EXPECT_STREQ(v.attribute("description").value(), "ICMP configuration");
  EXPECT_STREQ(v.attribute("attributes").value(), "inner modify");
  EXPECT_STREQ(v.attribute("rows").value(), "icmp_cfg");
  // sendDestUnreachs is the switch left out of the view. Its number, 2, is therefore missing from
  // the expected numbers as well.
  std::vector<std::string> refs, want = {"icmp_cfg.replyToEchos", "icmp_cfg.sendTimeExceeds",
                                         "icmp_cfg.sendParamProbs", "icmp_cfg.replyToMasks"};
  std::vector<int> numbers, wantNumbers = {1, 3, 4, 5};
  for (const std::string& c : counters()) want.push_back("icmp_stats." + c);
  // The numbering has a gap of two before the router counters in each half. IcmpInAddrMaskReps is
  // 18 and IcmpInRtrAdverts is 21; IcmpOutAddrMaskReps is 35 and IcmpOutRtrAdverts is 38. That
  // leaves 34 - 4 = 30 numbers, one per counter.
  for (int n = 6; n <= 39; ++n)
    if (n != 19 && n != 20 && n != 36 && n != 37) wantNumbers.push_back(n);
  for (pugi::xml_node f : v.children("field")) {
    refs.push_back(f.attribute("ref").value());
    numbers.push_back(f.attribute("index").as_int());
  }
  EXPECT_EQ(refs, want);
  EXPECT_EQ(numbers, wantNumbers);

  pugi::xml_node snmp = v.child("manualSNMP");
  EXPECT_STREQ(snmp.attribute("mib").value(), "IP-MIB");
  EXPECT_STREQ(snmp.attribute("table").value(), "icmp");
  EXPECT_STREQ(snmp.attribute("file").value(), "IP-MIB.my");
  // A counter without a mapping has no map element, and the lookup then reads as "". The MIB side
  // spells two names differently: ParamProbs becomes ParmProbs in both directions.
  struct Map {
    const char* field;
    const char* object;  // "" none
  } maps[] = {
      {"IcmpInMsgs", "icmpInMsgs"},
      {"IcmpInParamProbs", "icmpInParmProbs"},
      {"IcmpOutParamProbs", "icmpOutParmProbs"},
      {"IcmpOutDestUnreachs", "icmpOutDestUnreachs"},  // not shown by show-outStats, still in the MIB
      {"IcmpOutAddrMaskReps", "icmpOutAddrMaskReps"},
      {"IcmpInRtrAdverts", ""},
      {"IcmpInRtrSolicits", ""},
      {"IcmpOutRtrAdverts", ""},
      {"IcmpOutRtrSolicits", ""},
  };
  for (const Map& m : maps)
    EXPECT_STREQ(snmp.find_child_by_attribute("map", "field", m.field).attribute("object").value(), m.object)
        << m.field;
  size_t mapped = 0;
  for (pugi::xml_node m : snmp.children("map")) {
    (void)m;
    ++mapped;
  }
  // Thirty counters less the four router counters. The total catches an extra mapping that the
  // selected rows above would not notice.
  EXPECT_EQ(mapped, 26u);
}

TEST_F(IcmpDocument, ThreeShowCommandsOneFieldALineFortyWide) {
  pugi::xml_node cli = view().child("cli");
  EXPECT_STREQ(cli.attribute("base").value(), "vSwitch vRouter ip icmp");
  EXPECT_STREQ(cli.attribute("path").value(), "vSwitch vRouter ip icmp");
  EXPECT_STREQ(cli.attribute("mode").value(), "config");
  EXPECT_STREQ(cli.attribute("user").value(), "subscriber");
  EXPECT_STREQ(cli.attribute("externalize").value(), "true");
  EXPECT_STREQ(cli.attribute("directoryMessage").value(), "vRouter ICMP configuration");
  EXPECT_STREQ(cli.child("help").attribute("show").value(), "Display ICMP configuration on vRouter");
  EXPECT_STREQ(cli.child("help").attribute("modify").value(), "Modify ICMP configuration on vRouter");
  // The outgoing list is derived from kOutCounters less one name, which leaves the fourteen fields
  // checked at the end of this test.
  std::vector<std::string> outs;
  for (const char* c : kOutCounters)
    if (std::string(c) != "IcmpOutDestUnreachs") outs.push_back(c);
  struct Case {
    const char* command;
    std::vector<std::string> fields;
  } cases[] = {
      {"show",
       {"replyToEchos", "sendTimeExceeds", "sendParamProbs", "replyToMasks", "IcmpInMsgs", "IcmpInErrors",
        "IcmpOutMsgs", "IcmpOutErrors"}},
      {"show-inStats", {std::begin(kInCounters), std::end(kInCounters)}},
      {"show-outStats", outs},
  };
  // Counting the commands makes an added one fail here, since the loop over cases looks up just
  // the names it knows.
  size_t commands = 0;
  for (pugi::xml_node c : cli.children("command")) {
    (void)c;
    ++commands;
  }
  EXPECT_EQ(commands, std::size(cases));
  for (const Case& c : cases) {
    // Compares the order as well as the set of fields, because the order of the columns is the
    // order of the lines on the console.
    EXPECT_EQ(columns(c.command), c.fields) << c.command;
    pugi::xml_node cmd = cli.find_child_by_attribute("command", "name", c.command);
    EXPECT_STREQ(cmd.attribute("display").value(), "down") << c.command;
    for (pugi::xml_node col : cmd.children("column")) {
      EXPECT_EQ(col.attribute("width").as_int(), 40) << c.command << " " << col.attribute("field").value();
      EXPECT_STREQ(col.attribute("justify").value(), "left") << c.command;
    }
  }
  EXPECT_EQ(columns("show-outStats").size(), 14u);
}

TEST_F(AgentTest, IcmpRowsEncodeBooleansAsOneByteAndCountersAsFour) {
  // An ASSERT inside the lambda returns from the lambda alone, which ends the work of this test
  // because nothing follows it.
  in_agent([&] {
    Open<icmp_cfgBaseTable> cfg(lib);
    cfg.sendDestUnreachs = true;
    cfg.replyToMasks = false;
    // Assigning a member does not put it on the wire; its presence mark does. replyToMasks is
    // false and still has to appear as a zero byte, while the three unmarked switches must not
    // appear at all.
    cfg.setPresent(icmp_cfgBaseTable::f_sendDestUnreachs);
    cfg.setPresent(icmp_cfgBaseTable::f_replyToMasks);
    auto c = cfg.encoded();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].tag, 0x101u);
    EXPECT_EQ(c[0].value, Bytes{1});
    EXPECT_EQ(c[1].tag, 0x104u);
    EXPECT_EQ(c[1].value, Bytes{0});

    Open<icmp_statsBaseTable> stats(lib);
    // Four different bytes make the order visible: 0x01020304 must come out as 1, 2, 3, 4, most
    // significant first.
    stats.IcmpInMsgs = 0x01020304;
    stats.IcmpOutRtrSolicits = 7;
    stats.setPresent(icmp_statsBaseTable::f_IcmpInMsgs);
    stats.setPresent(icmp_statsBaseTable::f_IcmpOutRtrSolicits);
    auto s = stats.encoded();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].tag, 0x100u);
    EXPECT_EQ(s[0].value, (Bytes{1, 2, 3, 4}));
    // Position 29, the last of the thirty counters: 0x100 + 0x1D.
    EXPECT_EQ(s[1].tag, 0x11Du);
    EXPECT_EQ(s[1].value, u32(7));
  });
}

// The decoder stops at the first field it cannot read: that field alone is
// marked, those before it are taken, those after it are not read.
TEST_F(AgentTest, IcmpConfigurationRequestsDecodeUpToTheFirstBadField) {
  in_agent([&] {
    using V = std::vector<unsigned>;
    struct Case {
      const char* what;
      std::vector<Entry> entries;
      bool ok;
      // Field positions, that is tag less 0x100: an entry with tag 0x104 appears as 4. The error
      // list holds at most one position, that of the field where decoding stopped.
      V present, error;
    } cases[] = {
        {"one switch", {{0x101, {1}}}, true, V{1}, V{}},
        {"all five", {{0x100, {0}}, {0x101, {1}}, {0x102, {0}}, {0x103, {1}}, {0x104, {0}}}, true,
         V{0, 1, 2, 3, 4}, V{}},
        {"replyToMasks of two bytes after four good ones",
         {{0x100, {0}}, {0x101, {1}}, {0x102, {0}}, {0x103, {1}}, {0x104, {0, 1}}}, false, V{0, 1, 2, 3}, V{4}},
        {"replyToMasks as a word", {{0x104, u32(1)}}, false, V{}, V{4}},
        {"an empty first switch stops the rest", {{0x100, {}}, {0x104, {1}}}, false, V{}, V{0}},
    };
    for (const Case& c : cases) {
      // A new row for each case, so that no presence or error mark is carried over from the one
      // before.
      Open<icmp_cfgBaseTable> t(lib);
      Decoded d = decode(t, c.entries);
      EXPECT_EQ(d.ok, c.ok) << c.what;
      EXPECT_EQ(d.present, c.present) << c.what;
      EXPECT_EQ(d.error, c.error) << c.what;
    }
    Open<icmp_statsBaseTable> stats(lib);
    // 0x10F is IcmpOutMsgs, position 15. It arrives with two bytes where a counter needs four, so
    // it is marked as the error while IcmpInMsgs, read before it, stays present.
    Decoded s = decode(stats, {{0x100, u32(5)}, {0x10F, {0, 1}}});
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.present, V{0});
    EXPECT_EQ(s.error, V{15});
  });
}

TEST_F(AgentTest, IcmpTablesAnswerOnlyTheOperationsTheyGrant) {
  in_agent([&] {
    struct Case {
      const char* what;
      uint32_t no;
      // The result expected from each table: 0 when the operation ran, 36 when the table does not
      // grant it. The zeros fall exactly where the flags have their bit, modify for 0x84 and get
      // for 0xA0.
      uint32_t cfg, stats;
    } cases[] = {
        {"get", smf::SIG_GET, 36, 0},       {"next", smf::SIG_NEXT, 36, 36},     {"create", smf::SIG_CREATE, 36, 36},
        {"modify", smf::SIG_MODIFY, 0, 36}, {"remove", smf::SIG_DELETE, 36, 36},
    };
    for (const Case& c : cases) {
      Open<icmp_cfgBaseTable> cfg(lib);
      // The same valid switch is sent with every operation, so a refusal can only come from the
      // operation and not from the data.
      EXPECT_EQ(run(cfg, c.no, {{0x100, {1}}}), c.cfg) << c.what;
      Open<icmp_statsBaseTable> stats(lib);
      EXPECT_EQ(run(stats, c.no, {}), c.stats) << c.what;
    }
  });
}

}  // namespace
