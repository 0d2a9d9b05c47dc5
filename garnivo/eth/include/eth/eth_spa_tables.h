// The Ethernet module's view of the switch provisioning tables: which virtual
// switches exist (their port bandwidth) and the system-wide VLAN names (the
// ports' default VLAN ids). Both observe rows that another manager owns.
#pragma once

#include <map>
#include <string>

#include "switchProvisioning_vext.h"

// What the module does when those rows change; the module fills it in.
class EthProvisioning {
 public:
  virtual ~EthProvisioning() = default;
  virtual void createSubscribersBandwidthResource(unsigned char vSwitch) = 0;
  virtual void removeSubscribersBandwidthResource(unsigned char vSwitch) = 0;
  // Every port whose default VLAN (or whose LAG's) has this name takes vlanId.
  virtual void setPortVlan(const smf_NamedIndex_t& vlan, unsigned short vlanId) = 0;
};

class subscriberConfigTable : public subscriberConfigBaseTable {
 public:
  subscriberConfigTable(unsigned emh, EthProvisioning& module);

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  EthProvisioning& module_;
  // Each row's subscriberId as last given: a remove names only the key.
  std::map<std::string, unsigned int> ids_;
};

class systemVlanTable : public systemVlanBaseTable {
 public:
  static constexpr unsigned short kDiscardVlan = 4095;

  systemVlanTable(unsigned emh, EthProvisioning& module);

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override { return SMF_OK; }
  smf_err remove_imp() override;

 private:
  EthProvisioning& module_;
};
