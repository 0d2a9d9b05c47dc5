// The event-filter management tables: every module applies the rows it
// receives to its own profiles and rules; the module whose identity is
// "appMgr" owns the tables, makes the default and configured filters and
// removes the stored rules of a removed profile.
#pragma once

#include <memory>

#include "dizemgt/filters.h"
#include "eventfilter_vext.h"

class filterProfileTable : public filterProfileBaseTable {
 public:
  filterProfileTable(unsigned emh, em_RegType_t type, unsigned subRealm)
      : filterProfileBaseTable(emh, type, subRealm) {}
  void create_default_profiles();
  void create_cfg_util_profiles();
  // The row in the fields: stored with the broker, then applied here.
  smf_err store_and_apply();

  smf_err create_imp() override;
  smf_err modify_imp() override { return SMF_OK; }
  smf_err remove_imp() override;
};

class filterProfileRuleTable : public filterProfileRuleBaseTable {
 public:
  filterProfileRuleTable(unsigned emh, em_RegType_t type, unsigned subRealm)
      : filterProfileRuleBaseTable(emh, type, subRealm) {}
  void create_default_profile_rules();
  void create_cfg_util_rules();
  smf_err store_and_apply();

  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;
  smf_err upgrade_imp() override;

  void set_vSwitchvRouterNames();
  bool field_combo_ok_create();
  bool field_combo_ok_modify(const FilterRule* rule);
  bool check_fields();
  void copy_fields_to_filter_rule(FilterRule* rule);
  void calculate_summary_field();
  bool vswitch_is_default() const;
  bool vswitch_is_null() const;
  bool vrouter_is_default() const;
  bool vrouter_is_null() const;
  // Removes the stored row of one rule (the owner's removal of a profile).
  void remove_stored_row(const FilterProfile& profile, uint32_t rule);
};

class eventFilterConfigTable : public eventFilterConfigBaseTable {
 public:
  eventFilterConfigTable(unsigned emh, em_RegType_t type, unsigned subRealm)
      : eventFilterConfigBaseTable(emh, type, subRealm) {}
  smf_err modify_imp() override;
};

// The module's three tables and the management agent they are served by.
struct FilterTables {
  em_Lib* agent = nullptr;
  std::unique_ptr<filterProfileTable> filterProfile;
  std::unique_ptr<filterProfileRuleTable> filterProfileRule;
  std::unique_ptr<eventFilterConfigTable> filterConfig;
  ~FilterTables();
};

bool is_lm_app_mgr();
// Cold start of the management process: the profile map, the three tables,
// their registration and the request for their replay (done signal 0xA19).
void init_event_filters(em_Lib* agent);
// On 0xA19: the owner's configured and default filters.
void dize_event_create_default_filters();
FilterTables* filter_tables();
