// Port mirroring: the module's mirror entries (one per network processor)
// and the tables that show and change them, PortMirrorConfig,
// PortMirrorStatus, PortMirrorAvailable, the SMON view PortCopyConfig and
// the data-source capabilities of the ports.
#pragma once

#include <cstdint>
#include <vector>

#include "ether_vext.h"

class EthMod;

// The source's traffic in the given direction goes to the observer port.
struct PortMirrorEntry {
  enum : uint32_t { kIn = 1, kOut = 2, kBoth = 3 };
  uint32_t source = 0, observer = 0;  // interface indexes
  uint32_t direction = kBoth;
  uint8_t mode = 0;  // 0 off
  bool present = false;
};

class PortMirrorConfigTable : public PortMirrorConfigBaseTable {
 public:
  enum : uint8_t { kMsgDupNp = 1, kMsgBoth = 2, kMsgTenMb = 3, kMsgStacked = 4 };

  PortMirrorConfigTable(unsigned emh, EthMod& module);
  // The row's values as the module last took them: absent ones from the
  // source's entry, else the schema's defaults.
  void fillAbsent(bool create);

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  EthMod& module_;
};

class PortMirrorStatusTable : public PortMirrorStatusBaseTable {
 public:
  PortMirrorStatusTable(unsigned emh, EthMod& module);

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  EthMod& module_;
};

class PortMirrorAvailableTable : public PortMirrorAvailableBaseTable {
 public:
  PortMirrorAvailableTable(unsigned emh, EthMod& module);

 protected:
  smf_err get_imp() override;

 private:
  EthMod& module_;
};

// The mirror entries as SMON port copies; changes go through the module's
// PortMirrorConfig object.
class PortCopyConfigTable : public PortCopyConfigBaseTable {
 public:
  PortCopyConfigTable(unsigned emh, EthMod& module);

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  // The module's PortMirrorConfig object with this row's values.
  PortMirrorConfigTable* mirrorRow();
  EthMod& module_;
};

// One row per front port, keyed by the interfaces table's index column
// followed by the port's interface index.
class dataSourceCapsTable : public dataSourceCapsBaseTable {
 public:
  dataSourceCapsTable(unsigned emh, EthMod& module);

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err fill(uint32_t portIfIndex);
  std::vector<unsigned int> prefix_;
  EthMod& module_;
};
