// Start-up of the event filters: the tables registered and replayed, then in
// the owning module the configured filters and, once for the system, the
// default ones.
#include <cstring>

#include "dizemgt/filter_tables.h"
#include "loadmod/dize.h"
#include "utils/cfgutil.h"
#include "utils/dbgprintf.h"
#include "utils/scan.h"

namespace {

// cfg_value reads into kMaxValue + 1 bytes. kMaxName is also the width of the %64s scans below and
// of their buffers, so these must change together.
constexpr uint32_t kMaxValue = 255;
constexpr uint32_t kMaxName = 64;

void set_named(smf_NamedIndex_t& n, uint32_t index, const char* text) {
  n.setName(text);
  n.index = index;
}

// The value of a configured key: false when the file does not hold the key.
bool cfg_value(const char* key, std::string& value) {
  char buf[kMaxValue + 1] = {};
  uint32_t len = sizeof buf;
  if (cfgUtilGetField(cfgutil::kDefaultFile, key, buf, &len) != CFG_UTIL_SUCCESS) return false;
  value.assign(buf, strnlen(buf, kMaxValue));
  return true;
}

// The line's first word fits the 64-character name field; a longer one is refused.
bool name_fits(const std::string& key, const std::string& value) {
  // Measures the first word only: "  log 5" gives 3. A value of blanks alone has length 0 and
  // passes here; the caller's scan then finds no name and skips the line. Without this check %64s
  // would cut a 65-character name and go on with the cut one.
  size_t start = value.find_first_not_of(" \t");
  size_t end = start == std::string::npos ? start : value.find_first_of(" \t", start);
  size_t len = start == std::string::npos ? 0 : (end == std::string::npos ? value.size() : end) - start;
  if (len <= kMaxName) return true;
  genevent(&amcpevt_filter_name_too_long, key.c_str(), kMaxName);
  return false;
}

}  // namespace

// The tables go before the agent whose handle they were built with.
FilterTables::~FilterTables() {
  filterConfig.reset();
  filterProfileRule.reset();
  filterProfile.reset();
  if (!agent) return;
  // The module ends after its management process, whose buffers went with it.
  agent->forgetDoneSignals();
  em_Cleanup(agent);
}

// Null outside a module context and until init_event_filters has stored the tables, so callers
// test the result.
FilterTables* filter_tables() {
  ModuleContext* ctx = dize_ctx();
  return ctx ? ctx->filter_tables.get() : nullptr;
}

// The text is compared before dize_freeenv gives it back. A module with no identity set is not the
// owner.
bool is_lm_app_mgr() {
  char* id = dize_getenv("OSE_LM_IDENTITY");
  bool owner = id && strcmp(id, "appMgr") == 0;
  dize_freeenv(id);
  return owner;
}

// ---- the owner's creators -----------------------------------------------------------

smf_err filterProfileTable::store_and_apply() {
  // A row the broker refuses is not applied here. The result is the broker's answer; what
  // create_imp returns is not passed on.
  smf_err err = create(0);
  if (err == SMF_OK) {
    // The broker answers with the row as stored: a profile sent without a
    // number comes back with the one the broker gave it.
    setPresent(f_name);
    create_imp();
  }
  return err;
}

smf_err filterProfileRuleTable::store_and_apply() {
  // Worked out before create so that the stored row already carries the summary; create_imp works
  // it out again from the finished rule.
  calculate_summary_field();
  smf_err err = create(0);
  if (err == SMF_OK) {
    dbgprintf_stub("create_cfg_util_rules. Calling create_imp. %s %d\n", profile.name() ? profile.name() : "",
                   static_cast<int>(rule));
    // A local failure is only logged: the caller gets the result of storing the row.
    smf_err local = create_imp();
    dbgprintf_stub("create_cfg_util_rules. create_imp returned %x\n", local);
  }
  return err;
}

void filterProfileTable::create_default_profiles() {
  static const char* const defaults[][2] = {{"defaultSyslog", "default syslog filter"},
                                            {"defaultTrapd", "default trapd filter"},
                                            {"defaultLog", "default log filter"},
                                            {"defaultFile", "default filter for saving to file"}};
  for (const auto& d : defaults) {
    // One table object serves every row, so the presence marks and errors of the previous row are
    // cleared first.
    present_.reset();
    error_.reset();
    set_named(name, smf_NamedIndex_t::kUnset, d[0]);
    description = d[1];
    setPresent(f_name);
    setPresent(f_description);
    if (smf_err e = store_and_apply())
      dbgprintf_stub("DIZE[%x]: create_default_profiles. Create %s profile failed, %u\n", ose::current_process(),
                     d[0], e);
    else
      dbgprintf_stub("DIZE[%x]: create_default_profiles. Create %s profile succeeded\n", ose::current_process(),
                     d[0]);
  }
}

void filterProfileTable::create_cfg_util_profiles() {
  // Keys count up from 0 and the first missing one ends the search: with 0, 1 and 3 configured, 3
  // is not read. An empty line or one with too long a name is skipped and the search goes on.
  for (int n = 0;; ++n) {
    std::string key = "FILTER_PROFILE_" + std::to_string(n), value;
    if (!cfg_value(key.c_str(), value)) return;
    if (value.empty() || !name_fits(key, value)) continue;
    char pname[kMaxName + 1] = {};
    int number = -1;  // a line without a number: the broker numbers the profile
    // "audit 12" gives the profile audit with number 12; "audit" alone leaves number at -1, which
    // becomes the index 0xFFFFFFFF.
    if (sys::sscanf(value.c_str(), "%64s %d", pname, &number) < 1) continue;
    present_.reset();
    error_.reset();
    set_named(name, static_cast<uint32_t>(number), pname);
    // The key serves as the description, so the row tells which configuration line it came from.
    description = key;
    setPresent(f_name);
    setPresent(f_description);
    if (smf_err e = store_and_apply())
      dbgprintf_stub("DIZE[%x]: create_cfg_util_profiles. Create %s profile failed, %u\n", ose::current_process(),
                     pname, e);
    else
      dbgprintf_stub("DIZE[%x]: create_cfg_util_profiles. Create %s profile succeeded\n", ose::current_process(),
                     pname);
  }
}

void filterProfileRuleTable::create_default_profile_rules() {
  struct Default {
    const char* profile;
    uint32_t rule;
    int action;
    bool all;
    int level;  // -1: none
  };
  // A profile keeps its rules in ascending index, so each blocking rule (90 or 130) stands before
  // the match-all pass rule (100 or 200) of the same profile.
  static const Default defaults[] = {
      {"defaultSyslog", 90, FILTER_BLOCK, false, 7}, {"defaultSyslog", 100, FILTER_PASS, true, -1},
      {"defaultTrapd", 90, FILTER_BLOCK, false, 4},  {"defaultTrapd", 100, FILTER_PASS, true, -1},
      {"defaultLog", 90, FILTER_BLOCK, false, 7},    {"defaultLog", 100, FILTER_PASS, true, -1},
      {"defaultFile", 130, FILTER_BLOCK, false, 4},  {"defaultFile", 200, FILTER_PASS, true, -1},
  };
  for (const Default& d : defaults) {
    present_.reset();
    error_.reset();
    set_named(profile, smf_NamedIndex_t::kUnset, d.profile);
    rule = d.rule;
    action = d.action;
    matchAll = d.all;
    // "All" without a number is the default form: field_combo_ok_create accepts it beside
    // match-all and does not count it as a criterion.
    set_named(vSwitch, smf_NamedIndex_t::kUnset, "All");
    set_named(vRouter, smf_NamedIndex_t::kUnset, "All");
    for (unsigned f : {f_profile, f_rule, f_action, f_matchAll, f_vSwitch, f_vRouter}) setPresent(f);
    // A match-all rule may not carry a level criterion, so f_level stays unmarked for it. The
    // level member still holds the value of the row before; the presence mark decides whether it
    // is used.
    if (d.level >= 0) {
      level = d.level;
      setPresent(f_level);
    }
    if (smf_err e = store_and_apply()) {
      dbgprintf_stub("DIZE[%x]: create_default_profile_rules. Create %s rule %u failed, %u\n",
                     ose::current_process(), d.profile, d.rule, e);
      // The first failure ends the whole list, whereas the profile creators go on with their next
      // entry.
      return;
    }
  }
}

void filterProfileRuleTable::create_cfg_util_rules() {
  for (int n = 0;; ++n) {
    std::string key = "FILTER_RULE_" + std::to_string(n), value;
    if (!cfg_value(key.c_str(), value)) return;
    if (value.empty() || !name_fits(key, value)) continue;
    char pname[kMaxName + 1] = {};
    int index = 0, act = -1, all = -1, lv = 8;
    unsigned int id = 0;
    // Name, index and action are required, the rest optional. "audit 20 0 0 4 1f" gives rule 20 of
    // audit: block, not match-all, level 4, event 1f.
    if (sys::sscanf(value.c_str(), "%64s %d %d %d %d %x", pname, &index, &act, &all, &lv, &id) < 3) continue;
    if (act != 0 && act != 1) continue;
    present_.reset();
    error_.reset();
    set_named(profile, smf_NamedIndex_t::kUnset, pname);
    rule = static_cast<uint32_t>(index);
    // The file writes 0 for block and 1 for pass, the table 2 and 1; a line with any other action
    // was dropped above.
    action = act == 0 ? FILTER_BLOCK : FILTER_PASS;
    for (unsigned f : {f_profile, f_rule, f_action}) setPresent(f);
    // Level and event are taken only when match-all is 0, because a match-all rule with further
    // criteria would be refused by field_combo_ok_create.
    if (all == 0) {
      matchAll = false;
      // A level outside 0 to 8 becomes 8, all severities: both 12 and -3 end up as 8.
      level = lv > 8 || lv < 0 ? 8 : lv;
      for (unsigned f : {f_matchAll, f_level}) setPresent(f);
      // An id of 0, given or left out, means no event criterion.
      if (id) {
        // Eight hexadecimal digits hold 32 bits, and the ninth byte is the terminator. The table
        // keeps event ids as text, which read_hex turns back into numbers.
        char hex[9];
        snprintf(hex, sizeof hex, "%x", id);
        // Replaces the whole list, so an id from an earlier line does not stay in it.
        event.assign(1, hex);
        setPresent(f_event);
      }
    } else if (all == 1) {
      matchAll = true;
      setPresent(f_matchAll);
    }
    if (smf_err e = store_and_apply())
      dbgprintf_stub("DIZE[%x]: create_cfg_util_rules. Create %s rule %d failed, %u\n", ose::current_process(), pname,
                     index, e);
  }
}

// ---- start-up ------------------------------------------------------------------------

void init_event_filters(em_Lib* agent) {
  ModuleContext* ctx = dize_ctx();
  // Made before the tables, since from here on master_profile_list returns a map for replayed rows
  // to fill.
  create_master_profile_list();
  // The owner and the observers run the same handlers; the role decides who registers as owner,
  // and is_lm_app_mgr is asked again wherever only the owner may act.
  em_RegType_t type = is_lm_app_mgr() ? em_Owner : em_Observer;
  auto* t = new (std::nothrow) FilterTables;
  if (!t) {
    dbgprintf_stub("DIZE: init_event_filters() out of heap memory\n");
    ose::kill_proc(ctx->dize_pid);
  }
  t->agent = agent;
  // The context owns the tables from here. This comes before registration and replay because the
  // row handlers reach the other tables through filter_tables().
  ctx->filter_tables = {t, {[](FilterTables* tables) { delete tables; }}};
  unsigned emh = static_cast<unsigned>(reinterpret_cast<uintptr_t>(agent));
  t->filterProfile = std::make_unique<filterProfileTable>(emh, type, 0xFE00);
  t->filterProfileRule = std::make_unique<filterProfileRuleTable>(emh, type, 0xFE00);
  t->filterConfig = std::make_unique<eventFilterConfigTable>(emh, type, 0xFE00);
  // The order matters for the replay: profiles come before rules, since a rule whose profile is
  // not found is refused in an observer. The filter configuration comes last because its replay
  // carries the done signal.
  struct Step {
    em_Table* table;
    const char* name;
  } steps[] = {{t->filterProfile.get(), "filterProfile"},
               {t->filterProfileRule.get(), "filterProfileRule"},
               {t->filterConfig.get(), "eventFilterConfig"}};
  // All three tables are registered before the first replay is asked for.
  for (const Step& s : steps) {
    if (smf_err e = s.table->registerRows()) {
      dbgprintf_stub("DIZE: Error registering rows %s, error = 0x%x\n", s.name, e);
      ose::kill_proc(ctx->dize_pid);
    }
  }
  // The last replay ends with 0xA19 to this process.
  for (const Step& s : steps) {
    // Stays null for the first two tables, so that only the last replay is given a signal to send.
    ose::SIGNAL* done = nullptr;
    if (s.table == t->filterConfig.get() && !(done = nalloc(4, evt::kFilterReplayDone))) {
      dbgprintf_stub("DIZE: Error replaying rows eventFilterConnfig, error = 0x%x\n", SMF_NO_MEMORY);
      ose::kill_proc(ctx->dize_pid);
    }
    s.table->clearKeys();
    if (smf_err e = s.table->replay(done ? &done : nullptr)) {
      if (s.table == t->filterConfig.get())
        dbgprintf_stub("DIZE: Error replaying rows eventFilterConnfig, error = 0x%x\n", e);
      else
        dbgprintf_stub("DIZE: Error replaying rows %s, error = 0x%x\n", s.name, e);
      ose::kill_proc(ctx->dize_pid);
    }
  }
}

void dize_event_create_default_filters() {
  FilterTables* t = filter_tables();
  // Every module but the owner leaves here, as does one whose tables are not set up.
  if (!t || !t->filterProfile || !t->filterProfileRule || !t->filterConfig || !is_lm_app_mgr()) return;
  eventFilterConfigTable& cfg = *t->filterConfig;
  cfg.clearKeys();
  cfg.clearValues();
  // No stored row yet: the defaults were never made.
  smf_err got = cfg.get(0xFF00);
  if (got != SMF_OK && got != SMF_NO_SUCH_ROW) {
    dbgprintf_stub("dize_event_create_default_filters filterConfig get failed\n");
    return;
  }
  bool made = cfg.isPresent(cfg.f_defaultFiltersCreated) && cfg.defaultFiltersCreated;
  // Configured filters are gone through at each start, whatever the stored flag says. Profiles
  // come before rules so that a rule finds its profile with the number and description of its own
  // line.
  t->filterProfile->create_cfg_util_profiles();
  t->filterProfileRule->create_cfg_util_rules();
  if (made) return;
  t->filterProfile->create_default_profiles();
  t->filterProfileRule->create_default_profile_rules();
  dize_ctx()->default_filters_created = 1;
  // The get above may have filled other fields; cleared, the row sent below marks only the flag.
  cfg.clearValues();
  cfg.defaultFiltersCreated = true;
  cfg.setPresent(cfg.f_defaultFiltersCreated);
  // Sent last, after the creators have run, because modify_imp takes the flag as the sign to let
  // saved early events go.
  cfg.modify(0xFF00);
}
