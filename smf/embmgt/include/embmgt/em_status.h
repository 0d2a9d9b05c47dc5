// The agent's own tables: its state, its registrations and its replay queue
// (read only, rows of this process only) and the start-up profiling switch.
#pragma once

#include "embmgt_vext.h"

// Ties the agent's own tables to the generated base classes. Every constructor passes the agent on
// to its base as an integer handle, which is how a table object is bound to one agent. Reads come
// in through get_imp and next_imp, while the profiling switch overrides the create, modify and
// remove hooks instead.
class embmgt_statusTable : public embmgt_statusBaseTable {
 public:
  explicit embmgt_statusTable(em_Lib* lib) : embmgt_statusBaseTable(handle(lib)) {}
  // Shared by all the constructors here so that the handles have one form. The handle keeps the
  // whole address only where a pointer fits in unsigned.
  static unsigned handle(em_Lib* lib) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)); }

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class embmgt_regtableTable : public embmgt_regtableBaseTable {
 public:
  explicit embmgt_regtableTable(em_Lib* lib) : embmgt_regtableBaseTable(embmgt_statusTable::handle(lib)) {}

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class embmgt_replayrequestsTable : public embmgt_replayrequestsBaseTable {
 public:
  explicit embmgt_replayrequestsTable(em_Lib* lib)
      : embmgt_replayrequestsBaseTable(embmgt_statusTable::handle(lib)) {}

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class embmgt_startup_prof_cfgTable : public embmgt_startup_prof_cfgBaseTable {
 public:
  explicit embmgt_startup_prof_cfgTable(em_Lib* lib)
      : embmgt_startup_prof_cfgBaseTable(embmgt_statusTable::handle(lib)) {}

 protected:
  // Creating and modifying share one path, so both have the same effect on the switch.
  smf_err create_imp() override { return apply(); }
  smf_err modify_imp() override { return apply(); }
  smf_err remove_imp() override;

 private:
  bool mine() const;
  smf_err apply();
};
