// Filter rules and profiles: matching order, the destination mask and the
// summary text.
#include <gtest/gtest.h>

#include <string>

#include "dizemgt/filters.h"

namespace {

FilterRule* block_at(uint32_t index, uint32_t level) {
  auto* r = new FilterRule(static_cast<int>(index), FILTER_BLOCK);
  r->flags = FilterRule::kSeverity;
  r->severity = level;
  return r;
}
FilterRule* pass_all(uint32_t index) {
  auto* r = new FilterRule(static_cast<int>(index), FILTER_PASS);
  r->match_all = true;
  return r;
}
smf_NamedIndex_t named(uint32_t index, const char* name) {
  smf_NamedIndex_t n;
  n.setName(name);  // leaves the index unset
  n.index = index;
  return n;
}

TEST(FilterProfile, TheFirstRuleThatAnswersDecidesInIndexOrderWhateverTheOrderOfAdding) {
  for (bool reversed : {false, true}) {
    FilterProfile p(1, "p");
    if (reversed) {
      p.add_rule(pass_all(100));
      p.add_rule(block_at(90, 7));
    } else {
      p.add_rule(block_at(90, 7));
      p.add_rule(pass_all(100));
    }
    EXPECT_EQ(p.rules().front()->index, 90u);
    EXPECT_FALSE(p.filter(0x10001, 0, 0, 7));
    EXPECT_TRUE(p.filter(0x10001, 0, 0, 6));
    EXPECT_FALSE(p.filter(0x10001, 0, 0, 0xFFFFFFFF)) << "an event without a format meets every block threshold";
  }
  FilterProfile empty(2, "empty");
  EXPECT_FALSE(empty.filter(0x10001, 0, 0, 0));
}

TEST(FilterRule, Criteria) {
  struct Case {
    const char* what;
    uint32_t flags;
    int action;
    uint32_t level;
    uint32_t id;
    uint8_t subscriber, realm;
    uint32_t severity;
    int expected;
  } cases[] = {
      {"subsystem matches the whole facility", FilterRule::kSubsystems, FILTER_PASS, 8, 0x2FFFF, 0, 0, 3, 1},
      {"subsystem of another facility", FilterRule::kSubsystems, FILTER_PASS, 8, 0x30000, 0, 0, 3, 3},
      {"event id listed", FilterRule::kEventIds, FILTER_BLOCK, 8, 0x2000F, 0, 0, 3, 2},
      {"event id not listed", FilterRule::kEventIds, FILTER_BLOCK, 8, 0x20010, 0, 0, 3, 3},
      {"pass at most the threshold", FilterRule::kVSwitch | FilterRule::kSeverity, FILTER_PASS, 4, 1, 3, 0, 4, 1},
      {"pass above the threshold", FilterRule::kVSwitch | FilterRule::kSeverity, FILTER_PASS, 4, 1, 3, 0, 5, 3},
      {"another subscriber", FilterRule::kVSwitch | FilterRule::kSeverity, FILTER_PASS, 4, 1, 2, 0, 0, 3},
      {"realm", FilterRule::kVRouter, FILTER_PASS, 8, 1, 9, 5, 0, 1},
      {"another realm", FilterRule::kVRouter, FILTER_PASS, 8, 1, 9, 6, 0, 3},
      {"threshold all", FilterRule::kSeverity, FILTER_BLOCK, 8, 1, 0, 0, 0, 2},
      {"block below the threshold", FilterRule::kSeverity, FILTER_BLOCK, 4, 1, 0, 0, 3, 3},
      {"no criteria", 0, FILTER_BLOCK, 8, 1, 0, 0, 3, 2},
  };
  for (const Case& c : cases) {
    FilterRule r(1, c.action);
    r.flags = c.flags;
    r.severity = c.level;
    r.subsystems.push_back(named(0x20000, "two"));
    r.event_ids.push_back({0x2000F});
    r.vSwitch = named(3, "vs3");
    r.vRouter = named(5, "vr5");
    EXPECT_EQ(r.filter(c.id, c.subscriber, c.realm, c.severity), c.expected) << c.what;
  }
}

TEST(FilterProfile, EachPassingProfileSetsItsBitAndNoProfileMeansAllBits) {
  uint64_t mask = 0;
  EXPECT_TRUE(filter_profiles(nullptr, 1, 0, 0, 7, mask));
  EXPECT_EQ(mask, ~uint64_t{0});
  FilterProfileMap m;
  EXPECT_TRUE(filter_profiles(&m, 1, 0, 0, 7, mask));
  EXPECT_EQ(mask, ~uint64_t{0});
  for (auto [index, name] : {std::pair{31u, "a"}, {40u, "b"}, {64u, "c"}, {5u, "norules"}}) {
    auto p = std::make_unique<FilterProfile>(index, name);
    if (index != 5) p->add_rule(pass_all(1));
    m[named(index, name)] = std::move(p);
  }
  EXPECT_TRUE(filter_profiles(&m, 1, 0, 0, 7, mask));
  EXPECT_EQ(mask, (uint64_t{1} << 31) | (uint64_t{1} << 40));
  m.erase(named(0, "a"));
  m.erase(named(0, "b"));
  EXPECT_FALSE(filter_profiles(&m, 1, 0, 0, 7, mask)) << "index 64 sets no bit";
  EXPECT_EQ(mask, 0u);
}

TEST(FilterProfile, RulesAreFoundAndRemovedByIndex) {
  FilterProfile p(1, "p");
  p.add_rule(pass_all(100));
  p.add_rule(block_at(90, 7));
  EXPECT_TRUE(p.is_duplicate_rule(90));
  EXPECT_EQ(p.remove_rule(80), 37u);
  EXPECT_EQ(p.rules().size(), 2u);
  EXPECT_EQ(p.remove_rule(90), 0u);
  EXPECT_EQ(p.get_rule(90), nullptr);
  EXPECT_NE(p.get_rule(100), nullptr);
  FilterProfile longname(2, std::string(150, 'x').c_str());
  EXPECT_EQ(longname.name.size(), 99u);
}

TEST(FilterRule, Summaries) {
  std::string s;
  FilterRule all(1, FILTER_PASS);
  all.match_all = true;
  all.calculate_summary(s);
  EXPECT_EQ(s, "all");
  FilterRule debug(1, FILTER_BLOCK);
  debug.flags = FilterRule::kSeverity;
  debug.severity = 7;
  debug.calculate_summary(s);
  EXPECT_EQ(s, "level<=debug ");
  FilterRule ev(1, FILTER_PASS);
  ev.flags = FilterRule::kEventIds;
  ev.event_ids.push_back({0x2000F});
  ev.calculate_summary(s);
  EXPECT_EQ(s, "event=0002000f ");
  FilterRule full(1, FILTER_PASS);
  full.vSwitch = named(3, "blue");
  full.vRouter = named(5, "ALL");
  full.subsystems.push_back(named(0x20000, "ip"));
  full.subsystems.push_back(named(0x30000, "eth"));
  full.event_ids.push_back({1});
  full.event_ids.push_back({0xABCDEF01});
  full.severity = 4;
  full.calculate_summary(s);
  EXPECT_EQ(s, "vSwitch=blue subsystem=ip,eth event=00000001,abcdef01 level>=warning ");
}

}  // namespace
