// The VRRP tables' making and registration, the replay of the stored
// configuration, their end, and the removal of a router's stored row.
#include <cstdint>

#include "loadmod/events.h"
#include "utils/sysalloc.h"
#include "vrrp/vrrp_events.h"
#include "vrrp/vrrp_tables.h"

namespace vrrp {

namespace {

// The IP process cannot serve VRRP without its tables: it ends, and the
// load module starts it again.
void giveUp(Vrrp& v, const char* why) {
  genevent(&vrrpevt_generic_debug, why);
  ose::delay(1000);
  v.host().endProcess();
}

// One table made, keyed by `prepare`, registered and, when asked, its stored
// rows replayed; false when the process is to end.
template <class T, class Prepare>
bool build(Vrrp& v, T*& slot, uint32_t agent, const char* notBuilt, const char* notRegistered, bool replay,
           Prepare prepare) {
  if (!slot) slot = sys::make<T>(&v, agent, em_Owner, 0xFF00);
  if (!slot) {
    giveUp(v, notBuilt);
    return false;
  }
  slot->fresh();
  prepare(*slot);
  if (slot->registerRows() != SMF_OK) {
    giveUp(v, notRegistered);
    return false;
  }
  slot->fresh();
  if (replay) slot->replay();
  return true;
}

template <class T>
bool build(Vrrp& v, T*& slot, uint32_t agent, const char* notBuilt, const char* notRegistered, bool replay = false) {
  return build(v, slot, agent, notBuilt, notRegistered, replay, [](T&) {});
}

template <class T>
void destroy(T*& t) {
  sys::destroy(t);
  t = nullptr;
}

}  // namespace

void freeTables(VrrpTables* t) {
  if (!t) return;
  destroy(t->cfg);
  destroy(t->stats);
  destroy(t->status);
  destroy(t->sysStatus);
  destroy(t->vrrpStats);
  destroy(t->protoCfg);
  destroy(t->protoStatus);
  destroy(t->assoIpAddr);
  sys::destroy(t);
}

void deleteStoredConfig(Vrrp& v, LayerIfIndex lower, uint8_t vrId) {
  if (!v.tables || !v.tables->cfg) return;
  VirtualRouterCfg& t = *v.tables->cfg;
  t.fresh();
  t.ifIndex = static_cast<int>(lower);
  t.vrId = vrId;
  t.setPresent(VirtualRouterConfigBaseTable::f_ifIndex);
  t.setPresent(VirtualRouterConfigBaseTable::f_vrId);
  t.remove(0xFF00);
  t.fresh();
}

}  // namespace vrrp

void vrrp_initialize(vrrp::Vrrp* v, uint32_t agent) {
  using namespace vrrp;
  // Without an agent there is nothing to serve; the tables are made once.
  if (!v || !agent || v->tables) return;
  v->tables = sys::make<VrrpTables>();
  if (!v->tables) return giveUp(*v, "Out of memory. Couldn't allocate memory for config table");
  VrrpTables& t = *v->tables;
  // In this order; the first that fails ends the process.
  if (!build(*v, t.cfg, agent, "Out of memory. Couldn't allocate memory for config table",
             "Registration of config table with SMF failed", true))
    return;
  if (!build(*v, t.status, agent, "Out of memory. Couldn't allocate memory for status table",
             "Registration of status table with SMF failed"))
    return;
  if (!build(*v, t.sysStatus, agent, "Out of memory. Couldn't allocate memory for system status table",
             "Registration of status table with SMF failed", false, [](sysVirtualRouterStatus& s) { s.keyRealm(); }))
    return;
  if (!build(*v, t.stats, agent, "Out of memory. Couldn't allocate memory for virtual router stats table",
             "Registration of virtual router stats table with SMF failed"))
    return;
  if (!build(*v, t.vrrpStats, agent, "Out of memory. Couldn't allocate memory for VRRP stats table",
             "Registration of VRRP stats table with SMF failed"))
    return;
  if (!build(*v, t.protoCfg, agent, "Out of memory. Couldn't allocate memory for VRRP proto cfg table",
             "Registration of VRRP proto cfg table with SMF failed", true))
    return;
  if (!build(*v, t.protoStatus, agent, "Out of memory. Couldn't allocate memory for VRRP proto status table",
             "Registration of VRRP proto status table with SMF failed"))
    return;
  build(*v, t.assoIpAddr, agent, "Out of memory. Couldn't allocate memory for VRRP assoIpAddr table",
        "Registration of VRRP assoIpAddr table with SMF failed");
}
