#include "embmgt/em_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embmgt/em_props.h"
#include "ose/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// TLV entries: tag, length, value padded to 4.
Bytes tlv(std::initializer_list<std::pair<uint32_t, Bytes>> entries) {
  Bytes out;
  for (const auto& [tag, value] : entries) {
    size_t at = out.size();
    out.resize(at + 8 + ((value.size() + 3) & ~size_t{3}), 0);
    ose::wire::put32(out.data(), at, tag);
    ose::wire::put32(out.data(), at + 4, static_cast<uint32_t>(value.size()));
    std::copy(value.begin(), value.end(), out.begin() + static_cast<long>(at) + 8);
  }
  return out;
}
Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

const uint32_t kTags[] = {0x100, 0x101, 0x102};
const em_TableProps_t kOneKey = {"t", 1, 1, kTags, 0x30};
const em_TableProps_t kThreeKeys = {"t", 1, 3, kTags, 0x30};

// A registration key owning a copy of the entries (none for an empty list).
em_RegKey key(uint32_t subRealm, const Bytes& entries, uint32_t index = 0) {
  em_TableKeys* k = entries.empty()
                        ? nullptr
                        : em_TableKeys::newInstance(&kThreeKeys, static_cast<uint32_t>(entries.size()),
                                                    entries.data(), true);
  return em_RegKey(subRealm, em_Owner, index, k);
}

TEST(TlvLengthOfKeys, TakesLeadingEntriesWithTheKeyTagsWithoutTrailingPad) {
  EXPECT_EQ(getTlvLengthOfKeys(&kOneKey, 12, tlv({{0x100, {1, 2, 3}}}).data()), 11u);
  EXPECT_EQ(getTlvLengthOfKeys(&kOneKey, 12, tlv({{0x101, {1, 2, 3}}}).data()), 0u);
  Bytes two = tlv({{0x100, u32(5)}, {0x101, {7}}, {0x105, u32(1)}});
  EXPECT_EQ(getTlvLengthOfKeys(&kThreeKeys, static_cast<uint32_t>(two.size()), two.data()), 12u + 9u);
  EXPECT_EQ(getTlvLengthOfKeys(&kOneKey, 0, nullptr), 0u);
  // A length word that claims more than the list holds stops at its end.
  Bytes bad = tlv({{0x100, u32(5)}});
  ose::wire::put32(bad.data(), 4, 1000);
  EXPECT_EQ(getTlvLengthOfKeys(&kOneKey, static_cast<uint32_t>(bad.size()), bad.data()), bad.size());
}

TEST(KeyEntries, OrderAndMatch) {
  struct Case {
    Bytes a, b;
    bool a_less, b_less, match;
  } cases[] = {
      // The longer list sorts first; they match.
      {tlv({{0x100, {'a'}}, {0x101, u32(7)}}), tlv({{0x100, {'a'}}}), true, false, true},
      // No tag in common: they match.
      {tlv({{0x100, u32(5)}}), tlv({{0x101, u32(5)}}), true, false, true},
      {tlv({{0x100, u32(5)}}), tlv({{0x100, u32(6)}}), true, false, false},
      // A value that is a prefix of the other sorts first.
      {tlv({{0x100, {'a', 'b'}}}), tlv({{0x100, {'a', 'b', 'c'}}}), true, false, false},
      {tlv({{0x100, u32(5)}}), tlv({{0x100, u32(5)}}), false, false, true},
  };
  for (const Case& c : cases) {
    em_RegKey a = key(0, c.a), b = key(0, c.b);
    EXPECT_EQ(a < b, c.a_less);
    EXPECT_EQ(b < a, c.b_less);
    EXPECT_EQ(a.keysMatch(b), c.match);
    EXPECT_EQ(b.keysMatch(a), c.match);
  }
}

TEST(RegKey, MapOrderPutsSpecificSubRealmsFirstAndKeyedBeforeKeyless) {
  std::vector<em_RegKey> sorted = {
      key(0x0305, tlv({{0x100, u32(1)}})), key(0x0305, {}), key(0x0307, {}), key(0x0301, {}),
      key(0xFE05, {}), key(0x0000, {}, 1),
  };
  for (size_t i = 0; i < sorted.size(); ++i)
    for (size_t j = 0; j < sorted.size(); ++j) EXPECT_EQ(sorted[i] < sorted[j], i < j) << i << " " << j;
  // Realm 1 sorts after every other realm; two realm-1 keys compare by their keys.
  EXPECT_FALSE(key(0x0301, {}) < key(0x0301, {}));
  EXPECT_TRUE(key(0x0301, tlv({{0x100, u32(1)}})) < key(0x0301, {}));
}

TEST(RegKey, WildcardsMatchEverySubscriberOrRealm) {
  EXPECT_TRUE(key(0x0301, {}).keysMatch(key(0x0307, tlv({{0x100, u32(1)}}))));
  EXPECT_TRUE(key(0xFE05, {}).keysMatch(key(0x0905, {})));
  EXPECT_FALSE(key(0x0305, {}).keysMatch(key(0x0306, {})));
  EXPECT_FALSE(key(0x0305, {}, 0).keysMatch(key(0x0305, {}, 1)));
  // A registration without entries matches every request of its table and sub-realm.
  EXPECT_TRUE(key(0x0305, {}).keysMatch(key(0x0305, tlv({{0x100, u32(9)}}))));
  EXPECT_TRUE(key(0x0305, {}) == key(0x0305, {}));
  EXPECT_FALSE(key(0x0305, tlv({{0x100, u32(9)}})) == key(0x0305, {}));
}

TEST(TableKeys, TheLastHolderFreesACopyAndAViewLeavesTheBytes) {
  Bytes entries = tlv({{0x100, u32(4)}});
  em_TableKeys* copy = em_TableKeys::newInstance(&kOneKey, static_cast<uint32_t>(entries.size()), entries.data(), true);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->entries(), entries.data());
  {
    em_RegKey a(0, em_Owner, 0, copy);
    em_RegKey b = a;
    EXPECT_EQ(copy->refs(), 2u);
  }  // freed here; the sanitizer build checks that nothing leaks or is freed twice
  em_TableKeys* view = em_TableKeys::newInstance(&kOneKey, static_cast<uint32_t>(entries.size()), entries.data(), false);
  EXPECT_EQ(view->entries(), entries.data());
  { em_RegKey a(0, em_Owner, 0, view); }
  EXPECT_EQ(entries[11], 4);  // the view never freed the caller's bytes
  EXPECT_EQ(em_TableKeys::newInstance(&kOneKey, 4, nullptr, true), nullptr);
}

TEST(MaskedSubRealm, ScopeMasks) {
  const uint8_t flags[] = {0x00, 0x40, 0x80, 0xC0};
  const uint32_t expect[] = {0x0000, 0x0300, 0x0005, 0x0305};
  for (int i = 0; i < 4; ++i) {
    em_TableProps_t p = {"t", 1, 0, kTags, flags[i]};
    EXPECT_EQ(0x0305 & em_scopeMask(&p), expect[i]);
  }
}

}  // namespace
