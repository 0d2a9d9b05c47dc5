// The generated classes of the Ethernet-Port and switch provisioning tables:
// their properties, tags and codecs as the management broker meets them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "table_requests.h"
#include "ether_vext.h"
#include "meta_lookup.h"
#include "peers/smf_wire.h"
#include "switchProvisioning_vext.h"

using namespace emtest;
using ethtest::Open;
using ethtest::run;

namespace {

uint32_t tag_of(const em_TableMeta& t, const std::string& field) {
  for (uint32_t i = 0; i < t.fieldCount; ++i)
    if (field == t.fields[i].name) return t.fields[i].tag;
  return 0;
}

TEST(EtherTables, EveryTableHasItsOperationsKeysAndVersion) {
  struct Case {
    const em_DocumentMeta* doc;
    const char* table;
    uint32_t version;
    uint8_t flags;
    std::vector<uint32_t> keys;
    uint32_t fields;
  } cases[] = {
      {&ether_vext_document, "dot3Coll", 1, 0x30, {0x100, 0x101}, 3},
      {&ether_vext_document, "dot3Stats", 1, 0x30, {0x100}, 21},
      {&ether_vext_document, "dot3PortConfig", 1, 0x0E, {0x100}, 8},
      {&ether_vext_document, "etherRXStats", 1, 0x30, {0x100}, 20},
      {&ether_vext_document, "etherTXStats", 1, 0x30, {0x100}, 25},
      {&ether_vext_document, "portConfigOper", 1, 0x30, {0x100}, 12},
      {&ether_vext_document, "ethMgmtConfig", 1, 0x04, {}, 3},
      {&ether_vext_document, "ethMgmtOper", 1, 0x20, {}, 19},
      {&ether_vext_document, "PortRtrMACConfig", 1, 0x0E, {0x100}, 2},
      {&ether_vext_document, "PortMirrorConfig", 1, 0x0E, {0x100}, 4},
      {&ether_vext_document, "PortCopyConfig", 1, 0x3E, {0x100, 0x101}, 4},
      {&ether_vext_document, "PortMirrorAvailable", 1, 0x20, {}, 1},
      {&ether_vext_document, "dataSourceCaps", 1, 0x30, {0x100}, 4},
      {&ether_vext_document, "PortMirrorStatus", 1, 0x30, {0x100}, 2},
      {&switchProvisioning_vext_document, "subscriberConfig", 1, 0x0E, {0x100}, 4},
      {&switchProvisioning_vext_document, "subscriberStatistics", 1, 0x30, {0x100}, 2},
      {&switchProvisioning_vext_document, "loadRecords", 2, 0x3E, {0x100, 0x101, 0x102, 0x103}, 16},
      {&switchProvisioning_vext_document, "loadRecordsStats", 1, 0x30, {0x100, 0x101, 0x102, 0x103}, 5},
      {&switchProvisioning_vext_document, "realmConfig", 1, 0x4E, {0x100}, 4},
      {&switchProvisioning_vext_document, "realmStatistics", 1, 0x70, {0x100}, 2},
      {&switchProvisioning_vext_document, "systemRealmConfig", 1, 0x30, {0x100}, 6},
      {&switchProvisioning_vext_document, "flashResource", 1, 0x44, {}, 1},
      {&switchProvisioning_vext_document, "portBandwidthResource", 1, 0x4E, {0x100}, 6},
      {&switchProvisioning_vext_document, "portBandwidthDynamic", 1, 0x70, {0x100}, 3},
      {&switchProvisioning_vext_document, "serviceEngineBandwidthResource", 1, 0x4E, {0x100}, 4},
      {&switchProvisioning_vext_document, "systemFlashResource", 1, 0x30, {0x100}, 3},
      {&switchProvisioning_vext_document, "systemPortBandwidthResource", 1, 0x30, {0x100, 0x101}, 8},
      {&switchProvisioning_vext_document, "systemServiceEngineBandwidthResource", 1, 0x30, {0x100, 0x101}, 5},
      {&switchProvisioning_vext_document, "systemVlan", 1, 0x0A, {0x100}, 4},
      {&switchProvisioning_vext_document, "systemPortBandwidthDynamic", 1, 0x30, {0x100, 0x101}, 4},
  };
  EXPECT_EQ(ether_vext_document.tableCount, 14u);
  EXPECT_EQ(switchProvisioning_vext_document.tableCount, 16u);
  for (const Case& c : cases) {
    const em_TableMeta* t = find_table(*c.doc, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    EXPECT_EQ(t->props->version, c.version) << c.table;
    EXPECT_EQ(t->props->flags, c.flags) << c.table;
    EXPECT_EQ(t->fieldCount, c.fields) << c.table;
    ASSERT_EQ(t->props->keyCount, c.keys.size()) << c.table;
    for (size_t k = 0; k < c.keys.size(); ++k) {
      EXPECT_EQ(t->props->keyTags[k], c.keys[k]) << c.table;
      EXPECT_EQ(t->fields[k].use, em_UseKey) << c.table;
    }
    if (c.fields > c.keys.size()) {
      EXPECT_NE(t->fields[c.keys.size()].use, em_UseKey) << c.table;
    }
  }
}

TEST(EtherTables, TagsFollowTheFieldOrderNotTheDocumentsIndexes) {
  struct Case {
    const char* table;
    const char* field;
    uint32_t tag;
    em_FieldKind kind;
  } cases[] = {
      {"dot3PortConfig", "jumboframes", 0x104, em_FieldKind::Bool},
      {"dot3PortConfig", "defVlan", 0x107, em_FieldKind::NamedIndex},
      {"dot3PortConfig", "physpeed", 0x102, em_FieldKind::Enum},
      {"dot3Stats", "deferredtransmissions", 0x105, em_FieldKind::UInt},
      {"dot3Stats", "duplexstatus", 0x111, em_FieldKind::Enum},
      {"dot3Stats", "etherChipSet", 0x114, em_FieldKind::Words},
      {"etherTXStats", "x_abort", 0x118, em_FieldKind::UInt},
      {"etherRXStats", "r_jumbo", 0x113, em_FieldKind::UInt},
      {"portConfigOper", "ifindexNum", 0x101, em_FieldKind::Hex},
      {"portConfigOper", "portMac", 0x104, em_FieldKind::Mac},
      {"portConfigOper", "lagJumboSetting", 0x10B, em_FieldKind::Bool},
      {"ethMgmtOper", "alignErrors", 0x112, em_FieldKind::UInt},
      {"ethMgmtConfig", "adminMac", 0x100, em_FieldKind::Mac},
      {"PortCopyConfig", "portMirrorDir", 0x103, em_FieldKind::Enum},
      {"dataSourceCaps", "dataSourceCapsObject", 0x100, em_FieldKind::Words},
      {"dataSourceCaps", "dataSourceCopyCaps", 0x102, em_FieldKind::Bytes},
      {"PortMirrorAvailable", "portsAvailable", 0x100, em_FieldKind::Text},
  };
  for (const Case& c : cases) {
    const em_TableMeta* t = find_table(ether_vext_document, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    EXPECT_EQ(tag_of(*t, c.field), c.tag) << c.table << "." << c.field;
    EXPECT_EQ(t->fields[c.tag - 0x100].kind, c.kind) << c.table << "." << c.field;
  }
  const em_TableMeta* sp = find_table(switchProvisioning_vext_document, "loadRecords");
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->fields[0xD].kind, em_FieldKind::TextList);
}

TEST(EtherTables, TheDocumentsAreTheModulesAndTheProvisioningOneIsNot) {
  EXPECT_STREQ(ether_vext_document.application, "Ethernet-Port");
  EXPECT_STREQ(ether_vext_document.description, "Ethernet Commands from EtherLike-MIB");
  EXPECT_TRUE(ether_vext_document.served);
  EXPECT_FALSE(switchProvisioning_vext_document.served);
  EXPECT_EQ(ether_vext_document.enumCount, 14u);
  // The views read the interfaces table, so the interfaces document comes first.
  std::string text(ether_vext_document.text, ether_vext_document.size);
  EXPECT_NE(text.find("<vext file=\"ifTable.vext\">"), std::string::npos);

  const em_TableMeta* port = find_table(ether_vext_document, "dot3PortConfig");
  const em_TableMeta* mgmt = find_table(ether_vext_document, "ethMgmtConfig");
  ASSERT_EQ(port->messageCount, 7u);
  ASSERT_EQ(mgmt->messageCount, 1u);
  EXPECT_STREQ(port->messages[1].name, "ERR_NOT_UNICAST_ADDRESS");
  EXPECT_STREQ(port->messages[1].text, mgmt->messages[0].text);
  EXPECT_STREQ(port->messages[6].text, "Cannot set advertisement values on gig ports.");
  EXPECT_STREQ(find_table(ether_vext_document, "portConfigOper")->messages[0].text,
               "Invalid port (or the Ethernet application is unavailable)");
  EXPECT_EQ(find_table(ether_vext_document, "PortMirrorConfig")->messageCount, 4u);
  EXPECT_EQ(find_table(switchProvisioning_vext_document, "portBandwidthResource")->messageCount, 3u);

  const em_EnumMeta* speed = port->fields[2].enumeration;
  ASSERT_NE(speed, nullptr);
  ASSERT_EQ(speed->count, 4u);
  EXPECT_STREQ(speed->values[3].token, "auto");
  EXPECT_EQ(speed->values[3].value, 3);
  const em_EnumMeta* duplex = find_table(ether_vext_document, "dot3Stats")->fields[0x11].enumeration;
  ASSERT_NE(duplex, nullptr);
  EXPECT_EQ(duplex->values[2].value, 3);  // unknown
}

TEST_F(AgentTest, EtherRowsEncodeEveryPresentFieldInTagOrder) {
  in_agent([&] {
    Open<etherTXStatsBaseTable> tx(lib);
    tx.ifindex = 0x10010005;
    tx.x_abort = 7;
    for (unsigned f = 0; f < 25; ++f) tx.setPresent(f);
    auto e = tx.encoded();
    ASSERT_EQ(e.size(), 25u);
    for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(e[i].tag, 0x100 + i);
    EXPECT_EQ(e[0].value, u32(0x10010005));
    EXPECT_EQ(e[24].value, u32(7));

    struct ChipCase {
      std::vector<unsigned int> oid;
      Bytes value;
    } chips[] = {
        {{}, {}},
        {{1, 3, 6}, {0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 6}},
    };
    for (const ChipCase& c : chips) {
      Open<dot3StatsBaseTable> st(lib);
      st.etherChipSet = c.oid;
      st.setPresent(dot3StatsBaseTable::f_etherChipSet);
      auto chip = st.encoded();
      ASSERT_EQ(chip.size(), 1u);
      EXPECT_EQ(chip[0].tag, 0x114u);
      EXPECT_EQ(chip[0].value, c.value);
    }

    Open<dot3PortConfigBaseTable> cfg(lib);
    cfg.ifIndex = 0x10010001;
    cfg.jumboframes = true;
    cfg.defVlan.setName("blue");
    cfg.defVlan.index = 5;
    for (unsigned f : {0u, 4u, 7u}) cfg.setPresent(f);
    auto c = cfg.encoded();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].tag, 0x104u);
    EXPECT_EQ(c[1].value, Bytes{1});
    EXPECT_EQ(c[2].tag, 0x107u);
    EXPECT_EQ(c[2].value, (Bytes{0, 0, 0, 5, 'b', 'l', 'u', 'e', 0}));
  });
}

TEST_F(AgentTest, EtherRequestsDecodeOrAreRefusedBeforeTheHandler) {
  in_agent([&] {
    using peers::smfw::Entry;
    struct Case {
      const char* what;
      uint32_t no;
      std::vector<Entry> entries;
      uint32_t error;
      size_t words;  // of the object identifier key, when decoded
    } caps[] = {
        {"empty object identifier", smf::SIG_GET, {{0x100, {}}}, 0, 0},
        {"six bytes: one word", smf::SIG_GET, {{0x100, {0, 0, 0, 9, 0xAA, 0xBB}}}, 0, 1},
        {"no key", smf::SIG_GET, {}, 35, 0},
        {"not granted", smf::SIG_CREATE, {{0x100, u32(1)}}, 36, 1},
    };
    for (const Case& c : caps) {
      Open<dataSourceCapsBaseTable> t(lib);
      EXPECT_EQ(run(t, c.no, c.entries), c.error) << c.what;
      EXPECT_EQ(t.handled, c.error == 0 ? 1 : 0) << c.what;
      if (c.error == 0) {
        EXPECT_EQ(t.dataSourceCapsObject.size(), c.words) << c.what;
      }
    }
    {
      Open<dataSourceCapsBaseTable> t(lib);
      run(t, smf::SIG_GET, {{0x100, {0, 0, 0, 9, 0xAA, 0xBB}}});
      EXPECT_EQ(t.dataSourceCapsObject, std::vector<unsigned int>{9});
    }

    struct PortCase {
      const char* what;
      uint32_t no;
      std::vector<Entry> entries;
      uint32_t error;
    } ports[] = {
        {"jumbo frames as one byte", smf::SIG_MODIFY, {{0x100, u32(0x10010001)}, {0x104, {1}}}, 0},
        {"jumbo frames as a word", smf::SIG_MODIFY, {{0x100, u32(0x10010001)}, {0x104, u32(1)}}, 35},
        {"speed of two bytes", smf::SIG_CREATE, {{0x100, u32(0x10010001)}, {0x102, {0, 3}}}, 35},
        {"get is not granted", smf::SIG_GET, {{0x100, u32(0x10010001)}}, 36},
    };
    for (const PortCase& c : ports) {
      Open<dot3PortConfigBaseTable> t(lib);
      EXPECT_EQ(run(t, c.no, c.entries), c.error) << c.what;
      EXPECT_EQ(t.handled, c.error == 0 ? 1 : 0) << c.what;
    }

    // The management port's one row has no key: a modify with no fields is
    // still a request for it, and it grants nothing else.
    for (uint32_t no : {smf::SIG_MODIFY, smf::SIG_GET, smf::SIG_CREATE}) {
      Open<ethMgmtConfigBaseTable> m(lib);
      EXPECT_EQ(run(m, no, {}), no == smf::SIG_MODIFY ? 0u : 36u) << std::hex << no;
    }
    Open<ethMgmtConfigBaseTable> m(lib);
    EXPECT_EQ(run(m, smf::SIG_MODIFY, {{0x100, {0, 1, 2, 3, 4, 5}}, {0x101, u32(3)}}), 0u);
    EXPECT_EQ(m.physpeed, 3);
    EXPECT_EQ(m.adminMac.addr[5], 5);
    m.handled = 0;
    EXPECT_EQ(run(m, smf::SIG_MODIFY, {{0x100, {0, 1, 2, 3, 4}}}), 35u);  // a MAC of five bytes
    EXPECT_EQ(m.handled, 0);
  });
}

TEST_F(AgentTest, ProvisioningRowsCarryTheirStringListAndKeys) {
  in_agent([&] {
    struct Case {
      std::vector<std::string> args;
    } cases[] = {{{}}, {{"-a", "two words"}}};
    for (const Case& c : cases) {
      Open<loadRecordsBaseTable> out(lib);
      out.slot = 1;
      out.cpu = 2;
      out.loadType = -3;
      out.instance = 4;
      out.arguments.assign(c.args.begin(), c.args.end());
      for (unsigned f : {0u, 1u, 2u, 3u, 13u}) out.setPresent(f);
      auto e = out.encoded();
      ASSERT_EQ(e.size(), 5u);
      EXPECT_EQ(e[4].tag, 0x10Du);
      ASSERT_GE(e[4].value.size(), 4u);
      EXPECT_EQ(ose::wire::get32(e[4].value.data(), 0), c.args.size());
      if (c.args.empty()) {
        EXPECT_EQ(e[4].value.size(), 4u);  // the count alone
      }

      Open<loadRecordsBaseTable> in(lib);
      in.arguments = {"stale"};
      ASSERT_EQ(run(in, smf::SIG_MODIFY, e), 0u);
      EXPECT_EQ(std::vector<std::string>(in.arguments.begin(), in.arguments.end()), c.args);
      EXPECT_EQ(in.loadType, -3);
    }

    // Four keys: a request without the last one is refused.
    Open<loadRecordsStatsBaseTable> stats(lib);
    EXPECT_EQ(run(stats, smf::SIG_GET, {{0x100, u32(1)}, {0x101, u32(2)}, {0x102, u32(3)}}), 35u);
    EXPECT_EQ(run(stats, smf::SIG_GET, {{0x100, u32(1)}, {0x101, u32(2)}, {0x102, u32(3)}, {0x103, u32(4)}}), 0u);

    // The provisioning tables' handlers: only what each grants reaches them.
    Open<flashResourceBaseTable> flash(lib);
    EXPECT_EQ(run(flash, smf::SIG_MODIFY, {{0x100, u32(512)}}), 0u);
    EXPECT_EQ(flash.flashSize, 512u);
    EXPECT_EQ(run(flash, smf::SIG_GET, {}), 36u);
    Open<systemVlanBaseTable> vlan(lib);
    EXPECT_EQ(run(vlan, smf::SIG_MODIFY, {{0x100, {0, 0, 0, 7, 'r', 'e', 'd', 0}}}), 36u);
    EXPECT_EQ(run(vlan, smf::SIG_CREATE, {{0x100, {0, 0, 0, 7, 'r', 'e', 'd', 0}}, {0x101, u32(70)}}), 0u);
    EXPECT_STREQ(vlan.vlanName.name(), "red");
    EXPECT_EQ(vlan.vlanId, 70u);
  });
}

}  // namespace
