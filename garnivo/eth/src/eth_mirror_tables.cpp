// The mirror tables of the Ethernet module and the ports' data-source
// capabilities: handlers that hand the rows to the module's mirror operations.
#include "eth/eth_port.h"

// ---- PortMirrorConfig ----------------------------------------------------------------------

PortMirrorConfigTable::PortMirrorConfigTable(unsigned emh, EthMod& module)
    : PortMirrorConfigBaseTable(emh, em_Owner, 0xFF00), module_(module) {}

void PortMirrorConfigTable::fillAbsent(bool create) {
  const PortMirrorEntry* e = create ? nullptr : module_.mirrorOfSource(static_cast<uint32_t>(ifindex));
  if (!isPresent(f_observerPort)) observerPort = e ? static_cast<int>(e->observer) : 0;
  if (!isPresent(f_mode)) mode = e ? e->mode != 0 : true;
  if (!isPresent(f_portMirrorDir))
    portMirrorDir = static_cast<int>(e ? e->direction : static_cast<uint32_t>(PortMirrorEntry::kBoth));
}

smf_err PortMirrorConfigTable::create_imp() {
  fillAbsent(true);
  return module_.setPortMirror(*this, true, false);
}

smf_err PortMirrorConfigTable::modify_imp() {
  fillAbsent(false);
  return module_.setPortMirror(*this, false, false);
}

smf_err PortMirrorConfigTable::remove_imp() { return module_.delPortMirror(*this); }

// ---- PortMirrorStatus and PortMirrorAvailable ----------------------------------------------

PortMirrorStatusTable::PortMirrorStatusTable(unsigned emh, EthMod& module)
    : PortMirrorStatusBaseTable(emh, em_Owner, 0xFF00), module_(module) {}
smf_err PortMirrorStatusTable::get_imp() { return module_.getPortMirror(*this); }
smf_err PortMirrorStatusTable::next_imp() { return module_.nextPortMirror(*this); }

PortMirrorAvailableTable::PortMirrorAvailableTable(unsigned emh, EthMod& module)
    : PortMirrorAvailableBaseTable(emh, em_Owner, 0xFF00), module_(module) {}
smf_err PortMirrorAvailableTable::get_imp() { return module_.getPortMirrorSummary(*this); }

// ---- PortCopyConfig ------------------------------------------------------------------------

PortCopyConfigTable::PortCopyConfigTable(unsigned emh, EthMod& module)
    : PortCopyConfigBaseTable(emh, em_Owner, 0xFF00), module_(module) {}

smf_err PortCopyConfigTable::get_imp() {
  const PortMirrorEntry* e = module_.mirrorOfSource(static_cast<uint32_t>(ifindex));
  if (!e) return SMF_NO_SUCH_ROW;
  portCopyDestDropEvents = 0;
  portMirrorDir = static_cast<int>(e->direction);
  for (unsigned f : {f_portCopyDestDropEvents, f_portMirrorDir}) setPresent(f);
  return SMF_OK;
}

smf_err PortCopyConfigTable::next_imp() {
  const PortMirrorEntry* next = nullptr;
  for (const PortMirrorEntry& e : module_.mirrorEntries)
    if (e.present && e.source > static_cast<uint32_t>(ifindex) && (!next || e.source < next->source)) next = &e;
  if (!next) return SMF_NO_SUCH_ROW;
  ifindex = static_cast<int>(next->source);
  observerPort = static_cast<int>(next->observer);
  portCopyDestDropEvents = 0;
  portMirrorDir = static_cast<int>(next->direction);
  for (unsigned f : {f_ifindex, f_observerPort, f_portCopyDestDropEvents, f_portMirrorDir}) setPresent(f);
  return SMF_OK;
}

PortMirrorConfigTable* PortCopyConfigTable::mirrorRow() {
  PortMirrorConfigTable* row = module_.mirrorTable;
  if (!row) return nullptr;
  row->ifindex = ifindex;
  row->observerPort = observerPort;
  row->portMirrorDir = isPresent(f_portMirrorDir) ? portMirrorDir : static_cast<int>(PortMirrorEntry::kBoth);
  for (unsigned f : {row->f_ifindex, row->f_observerPort, row->f_portMirrorDir}) row->setPresent(f);
  return row;
}

smf_err PortCopyConfigTable::create_imp() {
  const PortMirrorEntry* e = module_.mirrorOfSource(static_cast<uint32_t>(ifindex));
  if (e && e->observer != static_cast<uint32_t>(observerPort)) return SMF_ERROR;
  const Eth* src = module_.findEthPort(static_cast<uint32_t>(ifindex));
  const Eth* obs = module_.findEthPort(static_cast<uint32_t>(observerPort));
  if ((src && src->state != LS_UP) || (obs && !(obs->adminEnabled && obs->linkFlag))) return SMF_ERROR;
  PortMirrorConfigTable* row = mirrorRow();
  if (!row) return SMF_NOT_SUPPORTED;
  // A port copy that exists copies: the mirror it makes is on.
  row->mode = true;
  row->setPresent(row->f_mode);
  return module_.setPortMirror(*row, true, false);
}

smf_err PortCopyConfigTable::modify_imp() {
  PortMirrorConfigTable* row = mirrorRow();
  if (!row) return SMF_NOT_SUPPORTED;
  row->fillAbsent(false);
  return module_.setPortMirror(*row, false, false);
}

smf_err PortCopyConfigTable::remove_imp() {
  PortMirrorConfigTable* row = mirrorRow();
  return row ? module_.delPortMirror(*row) : SMF_NOT_SUPPORTED;
}

// ---- dataSourceCaps ------------------------------------------------------------------------

dataSourceCapsTable::dataSourceCapsTable(unsigned emh, EthMod& module)
    : dataSourceCapsBaseTable(emh, em_Owner, 0xFF00), prefix_{1, 3, 6, 1, 2, 1, 2, 2, 1, 1}, module_(module) {}

smf_err dataSourceCapsTable::fill(uint32_t portIfIndex) {
  dataSourceCapsObject = prefix_;
  dataSourceCapsObject.push_back(portIfIndex);
  dataSourceRmonCaps = {0x00};
  dataSourceCapsIfIndex = static_cast<int>(portIfIndex);
  dataSourceCopyCaps = {0xF7};
  for (unsigned f : {f_dataSourceCapsObject, f_dataSourceRmonCaps, f_dataSourceCopyCaps, f_dataSourceCapsIfIndex})
    setPresent(f);
  return SMF_OK;
}

smf_err dataSourceCapsTable::get_imp() {
  if (dataSourceCapsObject.size() <= prefix_.size()) return SMF_NO_SUCH_ROW;
  uint32_t index = dataSourceCapsObject.back();
  const Eth* port = module_.findEthPort(index);
  return port && port->ifIndex == index ? fill(index) : SMF_NO_SUCH_ROW;
}

smf_err dataSourceCapsTable::next_imp() {
  const std::vector<unsigned int>& key = dataSourceCapsObject;
  size_t common = std::min(key.size(), prefix_.size());
  for (size_t i = 0; i < common; ++i) {
    if (key[i] > prefix_[i]) return SMF_NO_SUCH_ROW;  // past every port's row
    if (key[i] < prefix_[i])
      return module_.ports.empty() ? SMF_NO_SUCH_ROW : fill(module_.ports.begin()->second->ifIndex);
  }
  // A part of the prefix starts before the first port; a longer key goes on
  // after the port its eleventh arc names.
  uint32_t after = key.size() > prefix_.size() ? key[prefix_.size()] : 0;
  for (const auto& [n, port] : module_.ports)
    if (port->ifIndex > after) return fill(port->ifIndex);
  return SMF_NO_SUCH_ROW;
}
