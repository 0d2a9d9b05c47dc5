#include "eth/eth_spa_tables.h"

namespace {

// A row of a named-index key: by its name, else by its index.
std::string row_of(const smf_NamedIndex_t& key) {
  return key.named() ? std::string(key.name()) : "#" + std::to_string(key.index);
}

}  // namespace

subscriberConfigTable::subscriberConfigTable(unsigned emh, EthProvisioning& module)
    : subscriberConfigBaseTable(emh, em_Observer, 0xFE00), module_(module) {}

smf_err subscriberConfigTable::modify_imp() {
  // The member keeps the value of an earlier request when the field is absent.
  if (!isPresent(f_subscriberId)) return SMF_OK;
  ids_[row_of(subscriber)] = subscriberId;
  if (subscriberId != 0) module_.createSubscribersBandwidthResource(static_cast<unsigned char>(subscriberId));
  return SMF_OK;
}

smf_err subscriberConfigTable::remove_imp() {
  auto it = ids_.find(row_of(subscriber));
  unsigned int id = isPresent(f_subscriberId) ? subscriberId : it != ids_.end() ? it->second : 0;
  if (it != ids_.end()) ids_.erase(it);
  if (id != 0) module_.removeSubscribersBandwidthResource(static_cast<unsigned char>(id));
  return SMF_OK;
}

systemVlanTable::systemVlanTable(unsigned emh, EthProvisioning& module)
    : systemVlanBaseTable(emh, em_Observer, 0xFF00), module_(module) {}

smf_err systemVlanTable::create_imp() {
  if (!isPresent(f_vlanId)) return SMF_OK;
  auto id = static_cast<unsigned short>(vlanId);
  // A port's VLAN id has 12 bits; one that does not fit discards rather
  // than joining whichever VLAN its low bits name.
  if (id == 0 || id >= kDiscardVlan) id = kDiscardVlan;
  module_.setPortVlan(vlanName, id);
  return SMF_OK;
}

smf_err systemVlanTable::remove_imp() {
  module_.setPortVlan(vlanName, kDiscardVlan);
  return SMF_OK;
}
