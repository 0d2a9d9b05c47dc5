// The router-wide tables: configuration, state, counters, the redirect
// address and the provisioning rows of the virtual router and switch.
#include "vipr/vipr_tables.h"

#include "embmgt/em_smf.h"
#include "hal/halapi.h"
#include "loadmod/events.h"

namespace {

// Both counter tables: the HAL's reply fills the row and answers the request
// kept under its id (kind 1 ipCtrs, 2 ipDosAttackCtrs).
smf_err askHalStats(Vipr& r, em_Table& t, uint32_t kind) {
  smf_Signal_t* rq = t.request();
  if (!rq) return SMF_NO_SUCH_ROW;
  const uint32_t id = smf_get32(rq, smfh::kReqId);
  if (halapi_vipr_get_ip_global_stats(r.vRouter, 0, id, r.halPid) != 0) return SMF_OK;
  r.vipr_halRqsts[id] = ViprHalRequest{kind, t.takeRequest()};
  return SMF_DEFERRED;
}

// The admin state of the router's own virtual router or switch takes the
// router and every interface up or down.
void setRealmUp(Vipr& r, bool up) {
  r.realmUp = up;
  for (auto& [id, lif] : r.downlinks) lif->lif_updateState(up ? LS_UP : LS_DOWN);
  r.l_updateState(up ? r.l_selfTest() : LS_DOWN);
}

}  // namespace

// ---- ipCfg, ipStatus ---------------------------------------------------------------------------

smf_err ipCfgTable::modify_imp() {
  Vipr* r = router();
  return r ? r->vipr_setIpCfg(*this) : SMF_NO_SUCH_ROW;
}

smf_err ipStatusTable::get_imp() {
  Vipr* r = router();
  return r ? r->vipr_getIpStatus(*this) : SMF_NO_SUCH_ROW;
}

// ---- counters ----------------------------------------------------------------------------------

smf_err ipCtrsTable::get_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  smf_err e = askHalStats(*r, *this, 1);
  // Without the HAL's counters the answer is the totals as they stand.
  if (e == SMF_OK) r->vipr_setIpCtrs();
  return e;
}

smf_err ipDosAttackCtrsTable::get_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  smf_err e = askHalStats(*r, *this, 2);
  if (e == SMF_OK) r->vipr_setIpDosAttackCtrs();
  return e;
}

// ---- ipRedirectTraffic -------------------------------------------------------------------------

smf_err ipRedirectTrafficTable::get_imp() {
  Vipr* r = router();
  if (!r || ipAddress != r->vipr_redirectAddr) return SMF_NO_SUCH_ROW;
  setPresent(f_ipAddress);
  return SMF_OK;
}

smf_err ipRedirectTrafficTable::next_imp() { return get_imp(); }

void ipRedirectTrafficTable::update_imp(unsigned int addr) {
  Vipr* r = router();
  if (!r || addr == r->vipr_redirectAddr) return;
  r->vipr_redirectAddr = addr;
  fresh();
  ipAddress = addr;
  setPresent(f_ipAddress);
  if (modify((uint32_t{r->vSwitch} << 8) | r->vRouter) != SMF_OK)
    genevent(&vipr_evt_ip_redirect_traffic_update_failed, addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF,
             addr & 0xFF);
}

// ---- the virtual router's and switch's rows -----------------------------------------------------

smf_err ipRealmConfigTable::modify_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  if (realm.index == r->vRouter && isPresent(f_adminState)) setRealmUp(*r, adminState == 1);
  return SMF_OK;
}

smf_err ipSubscriberConfigTable::modify_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  if (subscriber.index == r->vSwitch && isPresent(f_adminState)) setRealmUp(*r, adminState == 1);
  return SMF_OK;
}
