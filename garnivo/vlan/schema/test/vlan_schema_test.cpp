// The generated classes of the Vlan document: properties, tags and messages as
// the broker and the console meet them, and rows through their codecs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_fixture.h"
#include "meta_lookup.h"
#include "peers/smf_wire.h"
#include "table_requests.h"
#include "vlan_vext.h"

using namespace emtest;
using ethtest::answer;
using ethtest::Open;
using ethtest::run;
using peers::smfw::Entry;

namespace {

// These tests hold the generated VLAN tables to the form in which other programs meet them. The
// first three read only the static description in vlan_vext_document: operations, key and field
// tags, kinds and numbered messages. The others open a row class inside the agent fixture and
// either encode a filled row or feed it a request, then compare bytes, error numbers and the count
// of handler runs. This helper builds the expected bytes of a name key, the index followed by the
// name's text, which both the encoding and decoding tests use.
Bytes named(uint32_t index, const std::string& name) {
  Bytes b = u32(index);
  Bytes t = text(name);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The expected table is positional: its rows must stand in the document's order, since row i is
// compared with tables[i]. The flags follow the granted operations, so vlanCfg with modify carries
// 0x8E while vlanId, whose modify request is refused in the last test, carries 0x8A.
TEST(VlanSchema, EveryTableHasItsOperationsKeysFieldsAndMessages) {
  struct Case {
    const char* table;
    uint8_t flags;
    std::vector<uint32_t> keys;
    uint32_t fields;
    uint32_t messages;
  } cases[] = {
      {"vlanId", 0x8A, {0x100}, 2, 12},
      {"vlanCfg", 0x8E, {0x100}, 3, 0},
      {"vlanStatus", 0xB0, {0x100}, 2, 0},
      {"vlanStats", 0xB0, {0x100}, 4, 1},
      {"vlanStaticAddrs", 0x8E, {0x100, 0x101}, 3, 1},
      {"vlanAddrs", 0xB0, {0x100, 0x101}, 4, 1},
      {"vlanIfCfg", 0x8E, {0x100, 0x101}, 3, 0},
      {"vlanIfStatus", 0xB0, {0x100, 0x101}, 3, 0},
      {"vlanIfStats", 0xB0, {0x100, 0x101}, 6, 0},
      {"vlanIfAdd", 0x8A, {0x100, 0x101}, 2, 13},
      {"vlanAddressFlush", 0x88, {0x100}, 1, 0},
  };
  EXPECT_STREQ(vlan_vext_document.application, "Vlan");
  EXPECT_STREQ(vlan_vext_document.description, "Virtual LAN (VLAN) MIB");
  EXPECT_TRUE(vlan_vext_document.served);
  // A count mismatch has to end the test here, because the loop below indexes the document's
  // tables by the size of the expected list and could otherwise read past their end.
  ASSERT_EQ(vlan_vext_document.tableCount, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const em_TableMeta& t = vlan_vext_document.tables[i];  // in the document's order
    ASSERT_STREQ(t.name, c.table);
    EXPECT_EQ(t.props->version, 1u) << c.table;
    EXPECT_EQ(t.props->flags, c.flags) << c.table;
    EXPECT_EQ(t.fieldCount, c.fields) << c.table;
    EXPECT_EQ(t.messageCount, c.messages) << c.table;
    // This must be fatal as well: the inner loop uses the expected key count to index both keyTags
    // and fields.
    ASSERT_EQ(t.props->keyCount, c.keys.size()) << c.table;
    for (size_t k = 0; k < c.keys.size(); ++k) {
      EXPECT_EQ(t.props->keyTags[k], c.keys[k]) << c.table;
      EXPECT_EQ(t.fields[k].use, em_UseKey) << c.table;
      // Keys come first among a table's fields and tags count up from 0x100, so the second key of
      // vlanIfAdd, its port, is fields[1] with tag 0x101.
      EXPECT_EQ(t.fields[k].tag, 0x100 + k) << c.table;
    }
    // The field right after the keys must not be a key itself, which catches a key missing from
    // the key list. The guard is for vlanAddressFlush, whose one field is its key: there is no
    // fields[1] to look at.
    if (c.fields > c.keys.size()) {
      EXPECT_NE(t.fields[c.keys.size()].use, em_UseKey) << c.table;
    }
  }
  // The views join the interfaces tables, so both documents come first.
  std::string text(vlan_vext_document.text, vlan_vext_document.size);
  EXPECT_NE(text.find("<vext file=\"ifStack.vext\">"), std::string::npos);
  EXPECT_NE(text.find("<vext file=\"ifTable.vext\">"), std::string::npos);
}

// A field's tag is 0x100 plus its position, so the tag alone finds it: type in vlanAddrs has tag
// 0x103 and is fields[3]. Moving a field in the document would therefore change its tag for each
// peer that exchanges these rows.
TEST(VlanSchema, FieldsTravelUnderTheirPositionWithTheirKind) {
  struct Case {
    const char* table;
    uint32_t tag;
    const char* field;
    em_FieldKind kind;
    uint8_t use;
  } cases[] = {
      {"vlanId", 0x100, "vlanName", em_FieldKind::NamedIndex, em_UseKey},
      {"vlanId", 0x101, "vlanId", em_FieldKind::UInt, em_UseWrite},  // set with the row only
      {"vlanCfg", 0x101, "learning", em_FieldKind::Bool, em_UseWrite},
      {"vlanCfg", 0x102, "bridgeModeLoadBalancing", em_FieldKind::Bool, em_UseWrite},
      {"vlanStatus", 0x101, "vlanIfIndex", em_FieldKind::Int, em_UseRead},
      {"vlanStats", 0x103, "inDiscards", em_FieldKind::U64, em_UseRead},
      {"vlanStaticAddrs", 0x101, "macAddress", em_FieldKind::Mac, em_UseKey},
      {"vlanStaticAddrs", 0x102, "port", em_FieldKind::Int, em_UseWrite},
      {"vlanAddrs", 0x101, "macAddress", em_FieldKind::Mac, em_UseKey},
      {"vlanAddrs", 0x103, "type", em_FieldKind::Enum, em_UseRead},
      {"vlanIfCfg", 0x101, "port", em_FieldKind::Int, em_UseKey},
      {"vlanIfCfg", 0x102, "tagging", em_FieldKind::Bool, em_UseWrite},
      {"vlanIfStatus", 0x102, "vlanIfIndex", em_FieldKind::Int, em_UseRead},
      {"vlanIfStats", 0x105, "mtuExceeded", em_FieldKind::U64, em_UseRead},
      {"vlanIfAdd", 0x101, "port", em_FieldKind::Int, em_UseKey},
      {"vlanAddressFlush", 0x100, "vlanName", em_FieldKind::NamedIndex, em_UseKey},
  };
  for (const Case& c : cases) {
    const em_TableMeta* t = find_table(vlan_vext_document, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    // Keeps the lookup inside the field array. For mtuExceeded, tag 0x105 gives position 5, which
    // is below the six fields of vlanIfStats.
    ASSERT_LT(c.tag - 0x100, t->fieldCount) << c.table;
    const em_FieldMeta& f = t->fields[c.tag - 0x100];
    EXPECT_STREQ(f.name, c.field) << c.table;
    EXPECT_EQ(f.tag, c.tag) << c.table << "." << c.field;
    EXPECT_EQ(f.kind, c.kind) << c.table << "." << c.field;
    EXPECT_EQ(f.use, c.use) << c.table << "." << c.field;
  }
  const em_EnumMeta* type = find_table(vlan_vext_document, "vlanAddrs")->fields[3].enumeration;
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->name, "AddressType");
  ASSERT_EQ(type->count, 3u);
  // The enumeration's values equal their positions, 0 to 2, so a stored 2 reads as "permanent".
  // The encoding test below relies on the same value for an address without a port.
  for (int32_t v = 0; v < 3; ++v) EXPECT_EQ(type->values[v].value, v);
  EXPECT_STREQ(type->values[2].token, "permanent");
}

// A message is addressed by its table and its number there, so the numbers are part of the
// interface and each table starts again at 1. The texts are compared with their $vlanName, $vlanId
// and $port placeholders still in place, because the document holds the unexpanded form.
TEST(VlanSchema, MessagesAreNumberedFromOneInTheirTable) {
  const emtest::MessageCase cases[] = {
      {"vlanId", 1, "SMF_OWNER_REQUIRED", ""},
      {"vlanId", 7, "ERR_VLANID_IN_USE", "VLAN Id $vlanId already being used."},
      {"vlanId", 8, "ERR_VLANID_RANGE", "VLAN Ids are between 1 and 4094."},
      {"vlanId", 11, "ERR_TOO_MANY_VLANS_PER_SUBSCRIBER", "Only 512 VLANS per vSwitch can be created."},
      {"vlanId", 12, "ERR_VLAN_IS_STACKED", "VLAN '$vlanName' is in use as an IP interface."},
      {"vlanStats", 1, "SMF_OWNER_REQUIRED", "No VLANs configured (or the VLAN application is unavailable)."},
      {"vlanStaticAddrs", 1, "SMF_OWNER_REQUIRED",
       "Must create VLAN '$vlanName' before setting the MAC address (or the VLAN application is unavailable)."},
      {"vlanAddrs", 1, "SMF_OWNER_REQUIRED", "No VLAN MAC addresses found (or the VLAN application is unavailable)."},
      {"vlanIfAdd", 2, "ERR_ADD_IF", "Unable to create new interface."},
      {"vlanIfAdd", 9, "WARN_CONN_PENDING", "Warning, connection still pending."},
      {"vlanIfAdd", 10, "ERR_VLAN_LOLAYER_FIRST", "Lower layer must be created first."},
      {"vlanIfAdd", 11, "ERR_TOO_MANY_VLAN_INTFS_PER_SUBSCRIBER",
       "Only 5632 VLAN Interfaces per vSwitch can be created."},
      {"vlanIfAdd", 12, "ERR_LO_MIRROR_OBSERVER", "Ethernet port mirror observer cannot be stacked."},
      {"vlanIfAdd", 13, "WARN_DEF_VLAN_CHANGED",
       "The default VLAN for port $port will be changed. If multiple VLANs use the same port, ensure tagging is "
       "enabled."},
  };
  emtest::expect_messages(vlan_vext_document, cases);
}

// Only fields marked with setPresent are encoded; assigning a value does not put it in the row. An
// ASSERT that fails inside the lambda returns from the lambda alone, which here skips the
// remaining rows of the test.
TEST_F(AgentTest, VlanRowsEncodeTheirPresentFieldsInTagOrder) {
  in_agent([&] {
    Open<vlanIfStatsBaseTable> st(lib);
    EXPECT_EQ(st.vlanName.index, smf_NamedIndex_t::kUnset);
    EXPECT_FALSE(st.vlanName.named());
    st.vlanName.setName("blue");
    st.port = 0x80020000;
    st.inFrames = 0x0102030405060708ull;
    st.mtuExceeded = 9;
    for (unsigned f = 0; f < 6; ++f) st.setPresent(f);
    auto e = st.encoded();
    ASSERT_EQ(e.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(e[i].tag, 0x100 + i);
    // No index was assigned, so the key carries the unset index 0xFFFFFFFF in front of the name.
    // The second row below sets index 3 and gets that in the same place.
    EXPECT_EQ(e[0].value, named(0xFFFFFFFF, "blue"));
    EXPECT_EQ(e[1].value, u32(0x80020000));
    // A 64-bit counter travels as eight bytes with the most significant first, whatever the byte
    // order of the host.
    EXPECT_EQ(e[2].value, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(e[5].value, (Bytes{0, 0, 0, 0, 0, 0, 0, 9}));

    Open<vlanAddrsBaseTable> a(lib);
    a.vlanName.setName("red");
    a.vlanName.index = 3;
    a.macAddress.addr[0] = 0x01;
    a.macAddress.addr[5] = 0xEE;
    a.type = 2;
    for (unsigned f : {0u, 1u, 3u}) a.setPresent(f);  // a permanent address has no port
    auto r = a.encoded();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].value, named(3, "red"));
    EXPECT_EQ(r[1].tag, 0x101u);
    EXPECT_EQ(r[1].value, (Bytes{1, 0, 0, 0, 0, 0xEE}));
    // Leaving out the port does not renumber what follows: the third entry has tag 0x103, not
    // 0x102, so a receiver must go by tags and not by positions.
    EXPECT_EQ(r[2].tag, 0x103u);
    EXPECT_EQ(r[2].value, u32(2));

    Open<vlanCfgBaseTable> c(lib);
    c.vlanId = 10;
    c.learning = false;
    c.bridgeModeLoadBalancing = true;
    for (unsigned f = 0; f < 3; ++f) c.setPresent(f);
    auto cfg = c.encoded();
    ASSERT_EQ(cfg.size(), 3u);
    // A false value that is present is sent as a single zero byte. Absent and false stay distinct
    // on the wire, which matters for a modify that means to switch learning off.
    EXPECT_EQ(cfg[1].value, Bytes{0});
    EXPECT_EQ(cfg[2].value, Bytes{1});
  });
}

// Two refusals are told apart here: 35 for entries that are missing or have the wrong length, and
// 36 for an operation the table does not grant. In both the handler must not run, so a handler can
// rely on the lengths of its fields having been checked.
TEST_F(AgentTest, VlanRequestsDecodeOrAreRefusedBeforeTheHandler) {
  in_agent([&] {
    const Bytes blue = named(0xFFFFFFFF, "blue");
    const Bytes mac = {0, 1, 2, 3, 4, 5};
    struct Case {
      const char* what;
      uint32_t no;
      std::vector<Entry> entries;
      uint32_t error;
    } statics[] = {
        {"a six-byte address", smf::SIG_CREATE, {{0x100, blue}, {0x101, mac}, {0x102, u32(0x80020000)}}, 0},
        {"a five-byte address", smf::SIG_CREATE, {{0x100, blue}, {0x101, {0, 1, 2, 3, 4}}}, 35},
        {"a seven-byte address", smf::SIG_DELETE, {{0x100, blue}, {0x101, {0, 1, 2, 3, 4, 5, 6}}}, 35},
        {"no address", smf::SIG_DELETE, {{0x100, blue}}, 35},
        {"a port of two bytes", smf::SIG_MODIFY, {{0x100, blue}, {0x101, mac}, {0x102, {0, 2}}}, 35},
        {"get is not granted", smf::SIG_GET, {{0x100, blue}, {0x101, mac}}, 36},
    };
    for (const Case& c : statics) {
      // A new row object for each case makes handled start from zero and keeps the fields of one
      // request from showing up in the next.
      Open<vlanStaticAddrsBaseTable> t(lib);
      EXPECT_EQ(run(t, c.no, c.entries), c.error) << c.what;
      EXPECT_EQ(t.handled, c.error == 0 ? 1 : 0) << c.what;
    }
    {
      Open<vlanStaticAddrsBaseTable> t(lib);
      ASSERT_EQ(run(t, smf::SIG_CREATE, statics[0].entries), 0u);
      EXPECT_STREQ(t.vlanName.name(), "blue");
      EXPECT_EQ(t.macAddress.addr[5], 5);
      // The port is a signed field, so an interface index with its top bit set is held as a
      // negative number: 0x80020000 becomes -2147352576. The bits are unchanged, but a comparison
      // has to convert one side, as done here.
      EXPECT_EQ(t.port, int(0x80020000));
    }

    struct CfgCase {
      const char* what;
      uint32_t no;
      std::vector<Entry> entries;
      uint32_t error;
    } cfgs[] = {
        {"learning as one byte", smf::SIG_MODIFY, {{0x100, u32(10)}, {0x101, {0}}}, 0},
        {"learning as a word", smf::SIG_MODIFY, {{0x100, u32(10)}, {0x101, u32(0)}}, 35},
        {"load balancing of two bytes", smf::SIG_CREATE, {{0x100, u32(10)}, {0x102, {0, 1}}}, 35},
        {"tagging of a VLAN interface as one byte", smf::SIG_CREATE, {}, 0},
    };
    for (const CfgCase& c : cfgs) {
      // The case without entries stands for the vlanIfCfg table, which needs another row class and
      // two keys; its entries are written out in the call below.
      if (c.entries.empty()) {
        Open<vlanIfCfgBaseTable> t(lib);
        EXPECT_EQ(run(t, c.no, {{0x100, blue}, {0x101, u32(0x80020000)}, {0x102, {1}}}), c.error) << c.what;
        EXPECT_TRUE(t.tagging) << c.what;
        continue;
      }
      Open<vlanCfgBaseTable> t(lib);
      EXPECT_EQ(run(t, c.no, c.entries), c.error) << c.what;
      EXPECT_EQ(t.handled, c.error == 0 ? 1 : 0) << c.what;
    }

    // A VLAN-name key that is empty, or only an index, comes without a name.
    struct NameCase {
      const char* what;
      Bytes key;
      uint32_t index;
      const char* name;
    } names[] = {
        {"empty", {}, 0xFFFFFFFF, nullptr},
        {"the unset index alone", u32(0xFFFFFFFF), 0xFFFFFFFF, nullptr},
        {"an index alone", u32(9), 9, nullptr},
        {"a name", named(0xFFFFFFFF, "blue"), 0xFFFFFFFF, "blue"},
    };
    for (const NameCase& c : names) {
      Open<vlanStatsBaseTable> t(lib);
      // The old name is planted so that decoding has to remove it. If a key without a name left
      // the field alone, the row would go on naming "stale" while its index came from the new
      // request.
      t.vlanName.setName("stale");
      ASSERT_EQ(run(t, smf::SIG_GET, {{0x100, c.key}}), 0u) << c.what;
      EXPECT_EQ(t.vlanName.index, c.index) << c.what;
      if (c.name) {
        EXPECT_STREQ(t.vlanName.name(), c.name) << c.what;
      } else {
        EXPECT_FALSE(t.vlanName.named()) << c.what;
      }
    }
  });
}

// The usable range of a 12-bit VLAN id excludes 0 and 4095, which IEEE 802.1Q reserves. The cases
// sit on both sides of each limit, and 4096 and 0xFFFFFFFF show that a larger number is refused
// and not cut down to 12 bits.
TEST_F(AgentTest, AVlanIdOutsideOneTo4094IsRefusedAndNamed) {
  in_agent([&] {
    const Bytes blue = named(0xFFFFFFFF, "blue");
    struct Case {
      uint32_t id;
      uint32_t error;
    } cases[] = {{0, 35}, {1, 0}, {4094, 0}, {4095, 35}, {4096, 35}, {0xFFFFFFFF, 35}};
    for (const Case& c : cases) {
      Open<vlanIdBaseTable> t(lib);
      ethtest::Answer a = answer(t, smf::SIG_CREATE, {{0x100, blue}, {0x101, u32(c.id)}});
      EXPECT_EQ(a.error, c.error) << c.id;
      EXPECT_EQ(t.handled, c.error ? 0 : 1) << c.id;
      if (c.error) {
        // The answer must list the offending field and nothing else, so that a console can point
        // at the id and not at the name beside it.
        EXPECT_EQ(a.inError(), std::vector<uint32_t>{vlanIdBaseTable::f_vlanId}) << c.id;
      } else {
        EXPECT_EQ(t.vlanId, c.id);
      }
    }
    // The id is set with the row: the table has no modify.
    Open<vlanIdBaseTable> t(lib);
    // The id 5 is in range and would pass on create, so the 36 comes from the operation and not
    // from the value.
    EXPECT_EQ(run(t, smf::SIG_MODIFY, {{0x100, blue}, {0x101, u32(5)}}), 36u);
    EXPECT_EQ(t.handled, 0);
  });
}

}  // namespace
