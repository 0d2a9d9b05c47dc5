// The spanning-tree tables of the Bridge document: every VLAN's bridge has
// its own VLANStpConfig and VLANStpOper objects and every VLAN interface's
// port its own VLANStpInterfaceConfig and VLANStpInterfaceOper objects, each
// registering the one row it serves, so a request reaches the bridge or port
// of exactly that VLAN or interface.
#pragma once

#include "stp/stp_vlan.h"
#include "stp_vext.h"

namespace stp {

// The rows the module links (vlanParts() names them).
const StpRows* stpTables();

}  // namespace stp

// The VLAN's tables hold the VLAN, valid while it has a bridge.
class VLANStpOperTable : public VLANStpOperBaseTable {
 public:
  VLANStpOperTable(unsigned emh, Vlan* v) : VLANStpOperBaseTable(emh, em_Owner, 0xFF00), vlan_(v) {}

 protected:
  smf_err get_imp() override;
  // Answers its own row to a walk that has not passed it, so the agent's
  // walk over the VLANs' rows lists every bridge once.
  smf_err next_imp() override;

 private:
  smf_err fill();
  Vlan* vlan_;
};

class VLANStpConfigTable : public VLANStpConfigBaseTable {
 public:
  VLANStpConfigTable(unsigned emh, Vlan* v) : VLANStpConfigBaseTable(emh, em_Owner, 0xFF00), vlan_(v) {}
  bool rowPresent = false;

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override { return SMF_NOT_SUPPORTED; }

 private:
  Vlan* vlan_;
};

// The interface's tables hold the VLAN interface, valid while it has a port.
class VLANStpInterfaceOperTable : public VLANStpInterfaceOperBaseTable {
 public:
  VLANStpInterfaceOperTable(unsigned emh, VlanDnlink* d)
      : VLANStpInterfaceOperBaseTable(emh, em_Owner, 0xFF00), dl_(d) {}

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err fill();
  VlanDnlink* dl_;
};

class VLANStpInterfaceConfigTable : public VLANStpInterfaceConfigBaseTable {
 public:
  VLANStpInterfaceConfigTable(unsigned emh, VlanDnlink* d)
      : VLANStpInterfaceConfigBaseTable(emh, em_Owner, 0xFF00), dl_(d) {}
  bool rowPresent = false;

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override { return SMF_NOT_SUPPORTED; }

 private:
  VlanDnlink* dl_;
};
