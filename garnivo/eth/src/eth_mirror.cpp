// Port mirroring: one mirror per network processor, whose source port copies
// its traffic to an observer port. The entries are the module's; the ports
// carry their part in their configuration blocks.
#include <algorithm>
#include <cstring>
#include <string>

#include "eth/eth_port.h"
#include "loadmod/dize.h"
#include "utils/sysmem.h"

namespace {

constexpr uint32_t kSimulatedBoard = 3;

smf_err refuse(em_Table& row, unsigned field, uint8_t message) {
  row.setError(field);
  if (message) row.setMessage(message);
  return SMF_ERROR;
}

struct PortRange {
  uint8_t first, last;
};

// The ports of each network processor, as the summary names them.
std::vector<std::vector<PortRange>> mirrorSlots(uint32_t platType) {
  switch (platType) {
    case 1: case 7: return {{{1, 2}, {5, 24}}, {{3, 4}, {25, 44}}};
    case 5: return {{{1, 4}}, {{5, 8}}, {{9, 12}}};
    case 10: return {{{1, 18}}};
    case 12: return {{{1, 4}}};
    default: return {};
  }
}

}  // namespace

// ---- the port's side -----------------------------------------------------------------------

void Eth::setMirrorObserver(bool on) {
  using namespace ethcfg;
  setCfg8(kMirrorObserver, on ? 1 : 0);
  lagCfg.bytes[kMirrorObserver] = on ? 1 : 0;
  if (halPid && started()) sendConfig(portCfg, kObserver);
}

void Eth::setMirrorSource(bool ingress, bool egress, uint32_t observer) {
  using namespace ethcfg;
  for (hal_eth_if_config_s* b : {&portCfg, &lagCfg}) {
    b->bytes[kMirrorIngress] = ingress ? 1 : 0;
    b->bytes[kMirrorEgress] = egress ? 1 : 0;
    put32(*b, kMirrorObserverIndex, observer);
  }
  if (halPid && started()) sendConfig(portCfg, kSource);
}

// ---- the entries ---------------------------------------------------------------------------

PortMirrorEntry* EthMod::mirrorOfSource(uint32_t source) {
  for (PortMirrorEntry& e : mirrorEntries)
    if (e.present && e.source == source) return &e;
  return nullptr;
}

const PortMirrorEntry* EthMod::mirrorOf(uint32_t ifIndex) const {
  for (const PortMirrorEntry& e : mirrorEntries)
    if (e.present && (e.source == ifIndex || e.observer == ifIndex)) return &e;
  return nullptr;
}

namespace {
// An observer port leaves its role: unmarked and disabled. The hardware
// sends copies out of an enabled observer only, whatever its speed.
void releaseObserver(Eth* port) {
  if (!port || !port->isMirrorObserver()) return;
  port->setMirrorObserver(false);
  port->disablePort();
}
}  // namespace

smf_err EthMod::setPortMirror(PortMirrorConfigTable& row, bool create, bool reapply) {
  using F = PortMirrorConfigTable;
  uint32_t source = static_cast<uint32_t>(row.ifindex), observer = static_cast<uint32_t>(row.observerPort);
  if (source == observer) return refuse(row, F::f_ifindex, F::kMsgBoth);
  PortMirrorEntry* entry = nullptr;
  for (PortMirrorEntry& e : mirrorEntries) {
    if (!e.present) continue;
    if (e.source == source) {
      if (create) return SMF_ROW_EXISTS;
      entry = &e;
    }
    if (e.observer == source) return refuse(row, F::f_ifindex, F::kMsgBoth);
    if (e.source == observer) return refuse(row, F::f_observerPort, F::kMsgBoth);
  }
  bool on = row.mode;
  if (!create && !reapply && entry && entry->observer == observer &&
      entry->direction == static_cast<uint32_t>(row.portMirrorDir) && (entry->mode != 0) == on)
    return SMF_OK;
  unsigned slot = ethPortToNP(lii_port(source));
  if (create && (slot >= kMaxNps || mirrorEntries[slot].present)) return refuse(row, F::f_ifindex, F::kMsgDupNp);
  Eth* src = findEthPort(source);
  if (!src) return SMF_NO_SUCH_ROW;
  // A replayed row or a re-application keeps a mirror whose port runs at 10M for now.
  if (on && src->halSpeedCode == 0 && !row.replayedRow() && !reapply) return refuse(row, F::f_ifindex, F::kMsgTenMb);
  Eth* obs = findEthPort(observer);
  if (!obs) return refuse(row, F::f_observerPort, 0);
  if (on && obs->hasUplink()) return refuse(row, F::f_observerPort, F::kMsgStacked);
  if (!entry) {
    if (!create) return SMF_NO_SUCH_ROW;
    entry = &mirrorEntries[slot];
    *entry = PortMirrorEntry{source, observer, 0, 0, true};
  }
  entry->direction = static_cast<uint32_t>(row.portMirrorDir);
  entry->mode = on ? 1 : 0;
  if (entry->observer != observer) {
    releaseObserver(findEthPort(entry->observer));
    entry->observer = observer;
  }
  if (!on) {
    if (src->cfg8(ethcfg::kMirrorIngress) || src->cfg8(ethcfg::kMirrorEgress)) src->setMirrorSource(false, false, 0);
    releaseObserver(obs);
    return SMF_OK;
  }
  if (!obs->isMirrorObserver()) {
    obs->setMirrorObserver(true);
    if (obs->adminEnabled) obs->enablePort();
  }
  uint32_t dir = entry->direction;
  src->setMirrorSource(dir != PortMirrorEntry::kOut, dir != PortMirrorEntry::kIn, observer);
  return SMF_OK;
}

smf_err EthMod::delPortMirror(PortMirrorConfigTable& row) {
  PortMirrorEntry* entry = mirrorOfSource(static_cast<uint32_t>(row.ifindex));
  if (!entry) return SMF_NO_SUCH_ROW;
  PortMirrorEntry gone = *entry;
  *entry = PortMirrorEntry{};
  if (gone.mode) {
    if (Eth* src = findEthPort(gone.source)) src->setMirrorSource(false, false, 0);
    releaseObserver(findEthPort(gone.observer));
  }
  return SMF_OK;
}

void EthMod::reapplyMirror(const Eth& observer) {
  if (!mirrorTable) return;
  for (const PortMirrorEntry& e : mirrorEntries) {
    if (!e.present || e.observer != observer.ifIndex || e.source >= observer.ifIndex) continue;
    PortMirrorConfigTable& row = *mirrorTable;
    row.clearValues();
    row.ifindex = static_cast<int>(e.source);
    row.observerPort = static_cast<int>(e.observer);
    row.portMirrorDir = static_cast<int>(e.direction);
    row.mode = e.mode != 0;
    for (unsigned f : {row.f_ifindex, row.f_observerPort, row.f_mode, row.f_portMirrorDir}) row.setPresent(f);
    setPortMirror(row, false, true);
    return;
  }
}

// ---- status --------------------------------------------------------------------------------

smf_err EthMod::getPortMirror(PortMirrorStatusTable& row) {
  const PortMirrorEntry* e = mirrorOfSource(static_cast<uint32_t>(row.ifindex));
  if (!e) return SMF_NO_SUCH_ROW;
  const Eth* src = findEthPort(e->source);
  const Eth* obs = findEthPort(e->observer);
  bool up = e->mode && src && src->state == LS_UP && src->halSpeedCode != 0 && obs && obs->adminEnabled &&
            obs->linkFlag && obs->halSpeedCode != 0;
  row.operStatus = up ? 1 : 0;
  row.setPresent(row.f_operStatus);
  return SMF_OK;
}

smf_err EthMod::nextPortMirror(PortMirrorStatusTable& row) {
  // The walk goes by slot; a key that names no mirror (a walk's lowest key)
  // starts it before the first.
  unsigned from = 0;
  if (const PortMirrorEntry* e = mirrorOfSource(static_cast<uint32_t>(row.ifindex)))
    from = static_cast<unsigned>(e - mirrorEntries) + 1;
  for (unsigned i = from; i < kMaxNps; ++i) {
    if (!mirrorEntries[i].present) continue;
    row.ifindex = static_cast<int>(mirrorEntries[i].source);
    row.setPresent(row.f_ifindex);
    return getPortMirror(row);
  }
  return SMF_NO_SUCH_ROW;
}

smf_err EthMod::getPortMirrorSummary(PortMirrorAvailableTable& row) {
  std::vector<std::vector<PortRange>> slots = mirrorSlots(platType);
  std::vector<PortRange> free;
  for (size_t i = 0; i < slots.size() && i < kMaxNps; ++i)
    if (!mirrorEntries[i].present) free.insert(free.end(), slots[i].begin(), slots[i].end());
  std::sort(free.begin(), free.end(), [](const PortRange& a, const PortRange& b) { return a.first < b.first; });
  // The ports by the names they have everywhere else: eth.<slot>.<port>.
  std::string text, prefix = "eth." + std::to_string(slot) + ".";
  for (size_t i = 0; i < free.size();) {
    PortRange r = free[i++];
    while (i < free.size() && free[i].first == r.last + 1) r.last = free[i++].last;
    text += (text.empty() ? "" : ",") + prefix + std::to_string(r.first) + "-" + prefix + std::to_string(r.last);
  }
  row.portsAvailable = slots.empty() ? "Can not determine." : text.empty() ? "none" : text;
  row.setPresent(row.f_portsAvailable);
  return SMF_OK;
}

// ---- the tables ----------------------------------------------------------------------------

bool EthMod::registerMirrorTables() {
  if (platType == kSimulatedBoard || !agent) return false;
  unsigned emh = agent;
  mirrorAvailableTable = sys::make<PortMirrorAvailableTable>(emh, *this);
  copyTable = sys::make<PortCopyConfigTable>(emh, *this);
  capsTable = sys::make<dataSourceCapsTable>(emh, *this);
  mirrorTable = sys::make<PortMirrorConfigTable>(emh, *this);
  mirrorStatusTable = sys::make<PortMirrorStatusTable>(emh, *this);
  for (em_Table* t : {static_cast<em_Table*>(mirrorAvailableTable), static_cast<em_Table*>(copyTable),
                      static_cast<em_Table*>(capsTable), static_cast<em_Table*>(mirrorStatusTable)})
    if (t) t->registerRows();
  if (!mirrorTable || mirrorTable->registerRows() != SMF_OK) return false;
  LOGEVT(7, "%s registering with SMF for portMirrorConfig, handle 0x%x ", ifName, mirrorTable->tableIndex());
  return true;
}

void EthMod::destroyMirrorTables() {
  sys::destroy(mirrorStatusTable);
  sys::destroy(mirrorTable);
  sys::destroy(capsTable);
  sys::destroy(copyTable);
  sys::destroy(mirrorAvailableTable);
  mirrorStatusTable = nullptr;
  mirrorTable = nullptr;
  capsTable = nullptr;
  copyTable = nullptr;
  mirrorAvailableTable = nullptr;
}
