// Event filter profiles and rules: every event is run through each profile of
// the module; a profile that passes it sets its bit in the event's 64-bit
// destination mask, and an event that passes none is not sent.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "embmgt/smf_codec.h"

enum action : int { FILTER_PASS = 1, FILTER_BLOCK = 2 };

struct EventIdSpec {
  uint32_t id;
};

class FilterRule {
 public:
  // Criteria in force.
  enum : uint32_t { kSubsystems = 1, kEventIds = 2, kVSwitch = 4, kVRouter = 8, kSeverity = 16 };
  static constexpr int kNoMatch = 3;
  static constexpr uint32_t kAllSeverities = 8;

  FilterRule(int index, int action);

  // The rule's action when the event matches, kNoMatch when it does not.
  int filter(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity) const;
  void calculate_summary(std::string& text) const;

  uint32_t index;
  uint32_t flags = 0;
  bool match_all = false;
  int action_;
  std::list<smf_NamedIndex_t> subsystems;  // index: facility << 16
  std::list<EventIdSpec> event_ids;
  smf_NamedIndex_t vSwitch, vRouter;  // {-1, "All"} until set
  uint32_t severity = kAllSeverities;
};

class FilterProfile {
 public:
  static constexpr size_t kMaxName = 99;

  FilterProfile(uint32_t index, const char* name);

  bool filter(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity) const;
  // Takes ownership; rules stay in ascending index, equal indexes in insertion order.
  void add_rule(FilterRule* rule);
  // 0, or 37 when the profile holds no rule of that index.
  uint32_t remove_rule(uint32_t index);
  void remove_all_rules();
  FilterRule* get_rule(uint32_t index) const;
  bool is_duplicate_rule(uint32_t index) const { return get_rule(index) != nullptr; }
  const std::list<std::unique_ptr<FilterRule>>& rules() const { return rules_; }

  uint32_t index;
  std::string name;

 private:
  std::list<std::unique_ptr<FilterRule>> rules_;
};

// The module's profiles, found by the text of their named index alone. Events
// are filtered in whichever process raises them and the map changes only in
// the management process; processes switch only inside operating-system
// calls and neither filtering nor a single change makes one, so every reader
// sees a whole state.
struct FilterProfileMap : std::map<smf_NamedIndex_t, std::unique_ptr<FilterProfile>> {};

// The module's map; null until the management process sets up the filter tables.
FilterProfileMap* master_profile_list();
FilterProfileMap& create_master_profile_list();
FilterProfile* find_profile(const char* name);
// filter_event on a given map.
bool filter_profiles(const FilterProfileMap* m, uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity,
                     uint64_t& mask);

// The name of a severity 0 to 7; "all" for any other value.
const char* severity_name(uint32_t severity);

// The parts of a rule's summary; a text of its own for each caller's source
// (a rule, or a table row's fields).
struct FilterSummaryParts {
  bool match_all = false;
  const char* vSwitch = nullptr;  // null or "all": left out
  const char* vRouter = nullptr;
  std::vector<std::string> subsystems;
  std::vector<std::string> events;
  int action = FILTER_PASS;
  uint32_t level = FilterRule::kAllSeverities;
};
std::string filter_summary(const FilterSummaryParts& parts);
