// Filter profiles and rules, their matching and the rules' summary text.
#include "dizemgt/filters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "loadmod/dize.h"

namespace {

void set_all(smf_NamedIndex_t& n) {
  n.setName("All");  // and the index unset: any
}

// Null, the empty text and "all" in either case count as no selection, so the "All" that set_all()
// puts in a new rule stays out of the summary.
bool shown(const char* name) { return name && *name && strcasecmp(name, "all") != 0; }

// An empty list adds nothing, not even its label. Two ids give "event=0002000f,007e0005 ", with a
// blank at the end that parts the piece from the next one.
void join(std::string& out, const char* label, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += label;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  out += ' ';
}

}  // namespace

// Takes any number: 4 gives "warning", while 8 and above give "all" instead of reading past the
// table.
const char* severity_name(uint32_t severity) {
  static const char* const names[] = {"emergency", "alert",  "critical",      "error",
                                      "warning",   "notice", "informational", "debug"};
  return severity < 8 ? names[severity] : "all";
}

std::string filter_summary(const FilterSummaryParts& p) {
  // This is the one result without a trailing blank. A rule with no criterion to show gives an
  // empty text.
  if (p.match_all) return "all";
  std::string out;
  if (shown(p.vSwitch)) out = out + "vSwitch=" + p.vSwitch + ' ';
  if (shown(p.vRouter)) out = out + "vRouter=" + p.vRouter + ' ';
  join(out, "subsystem=", p.subsystems);
  join(out, "event=", p.events);
  if (p.level != FilterRule::kAllSeverities) {
    out += "level";
    // A lower number is a graver event, so a pass rule at level 4 reads "level>=warning" and takes
    // severities 0 to 4, and a block rule reads "level<=warning" and takes 4 and up.
    out += p.action == FILTER_PASS ? ">=" : "<=";
    out += severity_name(p.level);
    out += ' ';
  }
  return out;
}

FilterRule::FilterRule(int i, int a) : index(static_cast<uint32_t>(i)), action_(a) {
  set_all(vSwitch);
  set_all(vRouter);
}

// The criteria are joined by "and", and the first one that fails ends the test with kNoMatch. The
// flags decide which criteria count, so a list or index without its flag is ignored.
int FilterRule::filter(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t sev) const {
  if (match_all) return action_;
  if (flags & kSubsystems) {
    // The upper half of an event id is its subsystem: 0x7E0005 gives 0x7E0000. A subsystem index
    // with bits in its lower half would therefore match no event. With the flag set and the list
    // empty, the rule matches nothing.
    uint32_t facility = id & 0xFFFF0000u;
    if (std::none_of(subsystems.begin(), subsystems.end(),
                     [&](const smf_NamedIndex_t& s) { return s.index == facility; }))
      return kNoMatch;
  }
  if ((flags & kEventIds) &&
      std::none_of(event_ids.begin(), event_ids.end(), [&](const EventIdSpec& e) { return e.id == id; }))
    return kNoMatch;
  if ((flags & kVSwitch) && subscriber != vSwitch.index) return kNoMatch;
  if ((flags & kVRouter) && realm != vRouter.index) return kNoMatch;
  if (flags & kSeverity) {
    if (severity == kAllSeverities) return action_;
    // Unsigned: the word -1 of an event without a format is above every threshold.
    if ((action_ == FILTER_PASS && sev <= severity) || (action_ == FILTER_BLOCK && sev >= severity)) return action_;
    return kNoMatch;
  }
  return action_;
}

// Replaces the text. The parts borrow the name pointers of this rule, so they must not outlive it.
void FilterRule::calculate_summary(std::string& text) const {
  FilterSummaryParts p;
  p.match_all = match_all;
  p.vSwitch = vSwitch.name();
  p.vRouter = vRouter.name();
  for (const smf_NamedIndex_t& s : subsystems) p.subsystems.emplace_back(s.name() ? s.name() : "");
  for (const EventIdSpec& e : event_ids) {
    // Eight digits and the NUL: 0x7E0005 becomes "007e0005".
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", e.id);
    p.events.emplace_back(hex);
  }
  p.action = action_;
  p.level = severity;
  text = filter_summary(p);
}

FilterProfile::FilterProfile(uint32_t i, const char* n) : index(i), name(n ? n : "") {
  if (name.size() > kMaxName) name.resize(kMaxName);
}

// The first rule that matches decides, so the rising order kept by add_rule() is part of the
// result. An event that no rule matches is not passed.
bool FilterProfile::filter(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity) const {
  for (const auto& r : rules_) {
    int a = r->filter(id, subscriber, realm, severity);
    if (a != FilterRule::kNoMatch) return a == FILTER_PASS;
  }
  return false;
}

// The profile owns the rule from here on. A rule with a number already held goes behind the older
// one, and get_rule() and remove_rule() then reach the older one first.
void FilterProfile::add_rule(FilterRule* rule) {
  auto at = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return r->index > rule->index; });
  rules_.emplace(at, rule);
}

// Returns 37 when the number is not held. Erasing frees the rule, so pointers from get_rule() to
// it end here.
uint32_t FilterProfile::remove_rule(uint32_t i) {
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return r->index == i; });
  if (it == rules_.end()) return 37;
  rules_.erase(it);
  return 0;
}

void FilterProfile::remove_all_rules() { rules_.clear(); }

FilterRule* FilterProfile::get_rule(uint32_t i) const {
  for (const auto& r : rules_)
    if (r->index == i) return r.get();
  return nullptr;
}

// Null means that there is no module context or that no list has been made yet; filter_profiles()
// accepts that null.
FilterProfileMap* master_profile_list() {
  ModuleContext* ctx = dize_ctx();
  return ctx ? ctx->master_profile_list.get() : nullptr;
}

// Needs a module context, unlike master_profile_list(). Later calls return the list made by the
// first.
FilterProfileMap& create_master_profile_list() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx->master_profile_list)
    ctx->master_profile_list = {new FilterProfileMap, {[](FilterProfileMap* m) { delete m; }}};
  return *ctx->master_profile_list;
}

// The key has a name and no index, so callers need not know the profile's number. The result
// belongs to the list.
FilterProfile* find_profile(const char* name) {
  FilterProfileMap* m = master_profile_list();
  if (!m) return nullptr;
  smf_NamedIndex_t key;  // no name: the unnamed profile
  if (name) key.setName(name);
  auto it = m->find(key);
  return it == m->end() ? nullptr : it->second.get();
}

// The mask has one bit per profile number that passes the event: profiles 0 and 2 give 0x5.
// Without profiles the mask is all ones and the event goes out; with profiles that all reject it,
// the mask is 0 and the result false.
bool filter_profiles(const FilterProfileMap* m, uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity,
                     uint64_t& mask) {
  mask = 0;
  if (!m || m->empty()) {
    mask = ~uint64_t{0};
    return true;
  }
  // The limit keeps the shift inside the 64-bit mask; a profile numbered 64 or higher gets no bit.
  for (const auto& [key, profile] : *m)
    if (profile->index < 64 && profile->filter(id, subscriber, realm, severity)) mask |= uint64_t{1} << profile->index;
  return mask != 0;
}
