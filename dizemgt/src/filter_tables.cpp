// The handlers of the event-filter tables: rows applied to the module's
// profiles and rules, with the checks of their criteria.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dizemgt/filter_tables.h"
#include "loadmod/dize.h"
#include "utils/dbgprintf.h"

namespace {

bool text_is(const smf_NamedIndex_t& n, const char* text) { return n.name() && strcasecmp(n.name(), text) == 0; }
// A named index has three forms here: default (no number, text "All" in any case), null (no
// number, no text) and given. A numbered index is neither default nor null, whatever its text.
bool is_default(const smf_NamedIndex_t& n) { return n.index == smf_NamedIndex_t::kUnset && text_is(n, "All"); }
bool is_null(const smf_NamedIndex_t& n) {
  return n.index == smf_NamedIndex_t::kUnset && (!n.name() || !*n.name());
}
void set_named(smf_NamedIndex_t& n, uint32_t index, const char* text) {
  n.setName(text);
  n.index = index;
}
void set_all(smf_NamedIndex_t& n) { set_named(n, smf_NamedIndex_t::kUnset, "All"); }
// A numbered index may come without a name: its text is empty.
const char* text_of(const smf_NamedIndex_t& n) { return n.name() ? n.name() : ""; }

// A complete hexadecimal number within 32 bits, "0x" allowed.
bool read_hex(const std::string& text, uint32_t& out) {
  // strtoull skips leading blanks and takes a sign, so the first character is tested separately.
  // The 64-bit result lets a value past 32 bits be seen: "0x1F" gives 31, while "1G" and
  // "100000000" are refused. out is written only on success.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 16);
  if (errno || *end || end == text.c_str() || v > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+' ||
      isspace(static_cast<unsigned char>(text[0])))
    return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// ---- profiles -------------------------------------------------------------------

smf_err filterProfileTable::create_imp() {
  // Rows from the broker and the owner's own store_and_apply both end here.
  if (!isPresent(f_name)) return SMF_ERROR;
  // A longer name would be kept cut and never be found by its whole text again.
  if (name.named() && strlen(name.name()) > FilterProfile::kMaxName) {
    setError(f_name);
    return SMF_ERROR;
  }
  FilterProfileMap& m = create_master_profile_list();
  auto p = std::make_unique<FilterProfile>(name.index, name.name());
  // The key is built while p still holds the profile, since emplace below takes both over. Lookup
  // goes by the key's text alone; the index is carried along.
  smf_NamedIndex_t key;
  if (name.named()) key.setName(p->name.c_str());
  key.index = name.index;
  m.emplace(std::move(key), std::move(p));  // a profile of that name stays as it is
  return SMF_OK;
}

// Only the owner also removes the stored row of each rule; the other modules just drop their own
// copy of the profile.
smf_err filterProfileTable::remove_imp() {
  if (!isPresent(f_name)) return SMF_ERROR;
  FilterProfileMap* m = master_profile_list();
  auto it = m ? m->find(name) : FilterProfileMap::iterator{};
  if (!m || it == m->end()) return SMF_NO_SUCH_ROW;
  FilterProfile& profile = *it->second;
  FilterTables* t = filter_tables();
  if (is_lm_app_mgr() && t && t->filterProfileRule) {
    while (!profile.rules().empty()) {
      // The index is copied first because remove_rule destroys the rule it was read from. Taking
      // the front rule each time ends the loop when the list is empty.
      uint32_t index = profile.rules().front()->index;
      t->filterProfileRule->remove_stored_row(profile, index);
      profile.remove_rule(index);
    }
  }
  // Does the work in modules that skipped the loop above; in the owner the list is already empty.
  profile.remove_all_rules();
  // Destroys the profile, so neither the reference nor the iterator may be used after this line.
  m->erase(name);
  return SMF_OK;
}

// ---- rules ------------------------------------------------------------------------

bool filterProfileRuleTable::vswitch_is_default() const { return is_default(vSwitch); }
bool filterProfileRuleTable::vswitch_is_null() const { return is_null(vSwitch); }
bool filterProfileRuleTable::vrouter_is_default() const { return is_default(vRouter); }
bool filterProfileRuleTable::vrouter_is_null() const { return is_null(vRouter); }

// Splits the combined field into switch and router: the number holds the switch above the low byte
// and the router in it, the text joins both names with a colon. 0x0302 with "sw1:vr2" gives switch
// 3 "sw1" and router 2 "vr2"; 0x0300 with "sw1" gives switch 3 and router "All". Without the
// combined field the separate ones stay as sent.
void filterProfileRuleTable::set_vSwitchvRouterNames() {
  if (!isPresent(f_vSwitchvRouter)) return;
  uint32_t n = vSwitchvRouter.index;
  std::string t = vSwitchvRouter.name() ? vSwitchvRouter.name() : "";
  bool unset = n == smf_NamedIndex_t::kUnset;
  if (strcasecmp(t.c_str(), "<All>") == 0) {
    set_all(vSwitch);
    set_all(vRouter);
  } else if (size_t colon = t.find(':'); colon != std::string::npos) {
    set_named(vRouter, unset ? smf_NamedIndex_t::kUnset : (n & 0xFF), t.substr(colon + 1).c_str());
    // Without a number the switch field is left as the request sent it, while the router takes the
    // text after the colon.
    if (!unset) set_named(vSwitch, n >> 8, t.substr(0, colon).c_str());
  } else {
    set_named(vSwitch, unset ? smf_NamedIndex_t::kUnset : n >> 8, t.c_str());
    set_all(vRouter);
  }
  // The request may have left the vSwitch out; it is present only when set here or given.
  if (!unset || strcasecmp(t.c_str(), "<All>") == 0 || t.find(':') == std::string::npos) setPresent(f_vSwitch);
  setPresent(f_vRouter);
}

// A match-all rule may have no other criterion, and any other rule needs at least one. Level 8, an
// empty list and "All" do not count, so a rule with only level 8 is refused and one with level 4
// is accepted.
bool filterProfileRuleTable::field_combo_ok_create() {
  bool level_given = isPresent(f_level) && level != static_cast<int>(FilterRule::kAllSeverities);
  bool subsystems = isPresent(f_subsystem) && !subsystem.empty();
  bool events = isPresent(f_event) && !event.empty();
  if (isPresent(f_matchAll) && matchAll)
    return !((isPresent(f_vSwitch) && !vswitch_is_default()) || (isPresent(f_vRouter) && !vrouter_is_default()) ||
             subsystems || events || level_given);
  return (isPresent(f_vSwitch) && !vswitch_is_default() && !vswitch_is_null()) ||
         (isPresent(f_vRouter) && !vrouter_is_default() && !vrouter_is_null()) || subsystems || events ||
         level_given;
}

// Judges the rule as it would be after the change: a field in the request counts with its new
// value, a missing one with the rule's present value. If level 4 is a rule's only criterion, a
// request for level 8 would leave none and is refused.
bool filterProfileRuleTable::field_combo_ok_modify(const FilterRule* r) {
  bool all = (isPresent(f_matchAll) ? matchAll : false) || r->match_all;
  uint32_t vs = isPresent(f_vSwitch) ? vSwitch.index : r->vSwitch.index;
  uint32_t vr = isPresent(f_vRouter) ? vRouter.index : r->vRouter.index;
  bool subsystems = isPresent(f_subsystem) ? !subsystem.empty() : !r->subsystems.empty();
  bool events = isPresent(f_event) ? !event.empty() : !r->event_ids.empty();
  uint32_t lv = isPresent(f_level) ? static_cast<uint32_t>(level) : r->severity;
  bool some = vs != smf_NamedIndex_t::kUnset || vr != smf_NamedIndex_t::kUnset || subsystems || events ||
              lv != FilterRule::kAllSeverities;
  return all ? !some : some;
}

bool filterProfileRuleTable::check_fields() {
  // A name other than "All" that came without a number. copy_fields_to_filter_rule would pass over
  // it and the rule would lack that criterion, so the row is refused here.
  auto unresolved = [](const smf_NamedIndex_t& n) {
    return n.index == smf_NamedIndex_t::kUnset && n.name() && *n.name() && strcasecmp(n.name(), "All") != 0;
  };
  if (isPresent(f_vSwitch) && unresolved(vSwitch)) {
    setError(f_vSwitch);
    setMessage(4);
    return false;
  }
  if (isPresent(f_vRouter) && unresolved(vRouter)) {
    setError(f_vRouter);
    setMessage(5);
    return false;
  }
  if (isPresent(f_event)) {
    // Every id is tested before anything is copied; one bad text refuses the whole row and leaves
    // an existing rule as it was.
    for (const std::string& e : event) {
      uint32_t id;
      if (!read_hex(e, id)) {
        dbgprintf_stub("filterProfileRuleTable::create_imp: Invalid event id list. Process ID %x\n",
                       ose::current_process());
        setError(f_event);
        setMessage(2);
        return false;
      }
    }
  }
  return true;
}

// Touches only what the request marks as present, so one function serves a new rule and a partial
// change. Callers run check_fields first.
void filterProfileRuleTable::copy_fields_to_filter_rule(FilterRule* r) {
  if (isPresent(f_matchAll)) r->match_all = matchAll;
  auto copy_named = [&](unsigned f, const smf_NamedIndex_t& from, smf_NamedIndex_t& to, uint32_t flag) {
    if (!isPresent(f)) return;
    if (from.index != smf_NamedIndex_t::kUnset) {
      r->flags |= flag;
      // A number puts the criterion in force; "All" or an empty name takes it out again, clearing
      // both the flag and the rule's copy.
      to = from;
    } else if (is_default(from) || is_null(from)) {
      r->flags &= ~flag;
      set_named(to, smf_NamedIndex_t::kUnset, "");
    }
  };
  copy_named(f_vSwitch, vSwitch, r->vSwitch, FilterRule::kVSwitch);
  copy_named(f_vRouter, vRouter, r->vRouter, FilterRule::kVRouter);
  if (isPresent(f_subsystem)) {
    // The list is replaced, not added to, and a list that is present but empty removes the
    // criterion.
    r->subsystems = subsystem;
    if (subsystem.empty()) r->flags &= ~FilterRule::kSubsystems;
    else r->flags |= FilterRule::kSubsystems;
  }
  if (isPresent(f_event)) {
    r->event_ids.clear();
    for (const std::string& e : event)
      if (uint32_t id; read_hex(e, id)) r->event_ids.push_back({id});
    if (event.empty()) r->flags &= ~FilterRule::kEventIds;
    else r->flags |= FilterRule::kEventIds;
  }
  if (isPresent(f_level)) {
    r->flags |= FilterRule::kSeverity;
    r->severity = static_cast<uint32_t>(level);
  }
  if (isPresent(f_action)) r->action_ = action;
}

// Builds the summary from the row's fields, as no rule exists yet when the owner stores a row.
// action is read without a presence test, so it must be set before the call.
void filterProfileRuleTable::calculate_summary_field() {
  FilterSummaryParts p;
  p.match_all = isPresent(f_matchAll) && matchAll;
  if (isPresent(f_vSwitch) && !vswitch_is_default()) p.vSwitch = vSwitch.name();
  if (isPresent(f_vRouter) && !vrouter_is_default()) p.vRouter = vRouter.name();
  if (isPresent(f_subsystem))
    for (const smf_NamedIndex_t& s : subsystem) p.subsystems.emplace_back(s.name() ? s.name() : "");
  if (isPresent(f_event)) p.events.assign(event.begin(), event.end());
  p.action = action;
  if (isPresent(f_level)) p.level = static_cast<uint32_t>(level);
  summary = filter_summary(p);
  setPresent(f_summary);
}

smf_err filterProfileRuleTable::create_imp() {
  dbgprintf_stub("filterProfileRuleTable::create_imp called\n");
  if (!isPresent(f_profile) || !isPresent(f_rule) || !isPresent(f_action)) return SMF_ERROR;
  bool replayed = replayedRow();
  // Only a new request has its combined field split; a replayed row is taken with the switch and
  // router fields it carries.
  if (!replayed) set_vSwitchvRouterNames();
  if (!field_combo_ok_create()) {
    setMessage(1);
    return SMF_NOT_SUPPORTED;
  }
  if (!check_fields()) return SMF_ERROR;
  FilterProfile* p = find_profile(profile.name());
  // In the owner, a rule that names an unknown profile brings that profile into being, stored and
  // applied like any other. An observer refuses such a rule instead.
  if (!p && is_lm_app_mgr()) {
    if (FilterTables* t = filter_tables(); t && t->filterProfile) {
      filterProfileTable& pt = *t->filterProfile;
      // The module has one profile table object, which may still hold an earlier row.
      pt.clearKeys();
      pt.clearValues();
      pt.name = profile;
      pt.description.clear();
      pt.setPresent(pt.f_name);
      pt.setPresent(pt.f_description);
      pt.store_and_apply();
      // Looked up again rather than taken for granted: if storing failed there is still no
      // profile, and the rule is refused below.
      p = find_profile(profile.name());
    }
  }
  if (!p) return SMF_NO_SUCH_ROW;
  if (p->is_duplicate_rule(rule)) {
    // Modify and remove take the first rule of an index: a second one would be unreachable.
    dbgprintf_stub("filterProfileRuleTable::create_imp() duplicate row detected\n");
    // A replayed row that is already applied counts as done; only a new request is told that the
    // rule exists.
    if (replayed) return SMF_OK;
    return SMF_ROW_EXISTS;
  }
  auto* r = new (std::nothrow) FilterRule(static_cast<int>(rule), action);
  if (!r) return SMF_NO_MEMORY;
  copy_fields_to_filter_rule(r);
  // The profile owns the rule from here; r remains usable below because the profile keeps that
  // same object.
  p->add_rule(r);
  r->calculate_summary(summary);
  setPresent(f_summary);
  return SMF_OK;
}

smf_err filterProfileRuleTable::modify_imp() {
  FilterProfile* p = find_profile(profile.name());
  FilterRule* r = p ? p->get_rule(rule) : nullptr;
  if (!r) return SMF_NO_SUCH_ROW;
  set_vSwitchvRouterNames();
  // Both checks come before the copy, so a refused change leaves the rule untouched.
  if (!field_combo_ok_modify(r)) {
    setMessage(1);
    return SMF_NOT_SUPPORTED;
  }
  if (!check_fields()) return SMF_ERROR;
  copy_fields_to_filter_rule(r);
  r->calculate_summary(summary);
  setPresent(f_summary);
  return SMF_OK;
}

smf_err filterProfileRuleTable::remove_imp() {
  if (!isPresent(f_profile)) return SMF_ERROR;
  FilterProfile* p = find_profile(profile.name());
  if (!p) return SMF_NO_SUCH_ROW;
  // remove_rule answers 0 when it removed a rule, so any other value means that no rule had this
  // index.
  return p->remove_rule(rule) ? SMF_NO_SUCH_ROW : SMF_OK;
}

smf_err filterProfileRuleTable::upgrade_imp() {
  // Rows of versions below 2 get the combined field worked out from their separate ones, the
  // reverse of set_vSwitchvRouterNames.
  if (cdb_table_version() >= 2) return SMF_OK;
  auto given = [&](unsigned f, const smf_NamedIndex_t& n) { return isPresent(f) && !is_default(n) && !is_null(n); };
  bool vs = given(f_vSwitch, vSwitch), vr = given(f_vRouter, vRouter);
  // The combined number cannot be formed from a name that has none, so such a row is not upgraded.
  if ((vs && vSwitch.index == smf_NamedIndex_t::kUnset) || (vr && vRouter.index == smf_NamedIndex_t::kUnset))
    return SMF_NOT_SUPPORTED;
  // A router without its switch has no combined form.
  if (vr && !vs) return SMF_NOT_SUPPORTED;
  if (!vs) {
    set_named(vSwitchvRouter, smf_NamedIndex_t::kUnset, "<All>");
    set_all(vSwitch);
    set_all(vRouter);
    setPresent(f_vSwitch);
    setPresent(f_vRouter);
  } else if (!vr) {
    set_named(vSwitchvRouter, vSwitch.index << 8, vSwitch.name());
    set_all(vRouter);
    setPresent(f_vRouter);
  } else {
    std::string t = std::string(text_of(vSwitch)) + ":" + text_of(vRouter);
    // Switch 3 and router 2 give 0x0302; the mask keeps the router out of the switch's bits.
    set_named(vSwitchvRouter, (vSwitch.index << 8) | (vRouter.index & 0xFF), t.c_str());
  }
  setPresent(f_vSwitchvRouter);
  return SMF_OK;
}

// Overwrites this table's own fields, marking just the profile and the rule number, which are
// enough to name the row.
void filterProfileRuleTable::remove_stored_row(const FilterProfile& p, uint32_t index) {
  present_.reset();
  set_named(profile, p.index, p.name.c_str());
  rule = index;
  setPresent(f_profile);
  setPresent(f_rule);
  remove(0xFF00);
}

// ---- the switch ---------------------------------------------------------------------

smf_err eventFilterConfigTable::modify_imp() {
  // The flag is set before the saved events are sent. A row without it, or with it false, changes
  // nothing and is still accepted.
  if (isPresent(f_defaultFiltersCreated) && defaultFiltersCreated) {
    dize_ctx()->default_filters_created = 1;
    send_saved_early_events();
  }
  return SMF_OK;
}
