// The generated classes of the Ethernet-Lag document: their operations, keys,
// tags and messages as the management broker meets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ethLag_vext.h"
#include "meta_lookup.h"

using emtest::find_table;

namespace {

TEST(EthLagSchema, EveryTableHasItsOperationsKeysAndFields) {
  const struct {
    const char* table;
    uint8_t flags;
    std::vector<uint32_t> keys;
    uint32_t fields, messages;
  } cases[] = {
      {"lagId", 0x0A, {0x100}, 1, 3},         {"lagCfg", 0x0E, {0x100}, 3, 1},
      {"lagStatus", 0x30, {0x100}, 4, 0},     {"lagIfCfg", 0x0E, {0x100, 0x101}, 4, 0},
      {"lagIfStatus", 0x30, {0x100, 0x101}, 4, 0}, {"lagAddPort", 0x0A, {0x100, 0x101}, 2, 11},
  };
  EXPECT_STREQ(ethLag_vext_document.application, "Ethernet-Lag");
  EXPECT_STREQ(ethLag_vext_document.description, "Ethernet LAG MIB");
  ASSERT_EQ(ethLag_vext_document.tableCount, 6u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const em_TableMeta* t = find_table(ethLag_vext_document, c.table);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->props->version, 1u);
    EXPECT_EQ(t->props->flags, c.flags);
    EXPECT_EQ(t->fieldCount, c.fields);
    EXPECT_EQ(t->messageCount, c.messages);
    ASSERT_EQ(t->props->keyCount, c.keys.size());
    for (size_t k = 0; k < c.keys.size(); ++k) EXPECT_EQ(t->props->keyTags[k], c.keys[k]);
  }
}

TEST(EthLagSchema, TagsFollowTheFieldOrderAndMessagesTheirListOrder) {
  const em_TableMeta* cfg = find_table(ethLag_vext_document, "lagCfg");
  ASSERT_NE(cfg, nullptr);
  // defVlan's index attribute is 4, its tag the third field's.
  EXPECT_STREQ(cfg->fields[2].name, "defVlan");
  EXPECT_EQ(cfg->fields[2].tag, 0x102u);
  EXPECT_EQ(cfg->fields[2].kind, em_FieldKind::NamedIndex);
  EXPECT_EQ(cfg->fields[1].kind, em_FieldKind::Bool);
  const em_TableMeta* st = find_table(ethLag_vext_document, "lagIfStatus");
  EXPECT_STREQ(st->fields[3].name, "operWeight");
  EXPECT_EQ(st->fields[3].kind, em_FieldKind::UInt);
  const em_TableMeta* add = find_table(ethLag_vext_document, "lagAddPort");
  EXPECT_STREQ(add->messages[9].name, "ERR_TOO_MANY_PORTS");
  EXPECT_STREQ(add->messages[9].text, "Unable to add more than 16 interfaces.");
  EXPECT_STREQ(add->messages[10].name, "ERR_LO_MIRROR_OBSERVER");
  EXPECT_STREQ(add->messages[5].text, "Interface already configured in a VLAN.");
  const em_TableMeta* id = find_table(ethLag_vext_document, "lagId");
  EXPECT_STREQ(id->messages[2].text, "Only 22 ethLags can be created.");
}

}  // namespace
