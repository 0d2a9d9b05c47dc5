// The tables through which management reaches one LAG: its id row, its
// configuration and status, its members' configuration and status, the
// adding and removing of ports, and the system VLAN names it watches.
#include <cstring>

#include "embmgt/em_lib.h"
#include "ethLag/eth_lag.h"

namespace {

// The stacking results that name a message; a mirror observer is a fine port
// whose use is not.
constexpr StackRefusal kRefusals[] = {
    {5, lagAddPortTable::kMsgAddIf, true},       {7, lagAddPortTable::kMsgDisallowed, true},
    {9, lagAddPortTable::kMsgHiConnected, true}, {0xA, lagAddPortTable::kMsgConnected, true},
    {0xB, lagAddPortTable::kMsgInLag, true},     {0xC, lagAddPortTable::kMsgInVlan, true},
    {0xD, lagAddPortTable::kMsgInVipr, true},    {0xE, lagAddPortTable::kMsgObserver, false},
};

// The C-callable completion of a member's stacking.
void lag_if_cb(LayerIf* lif, uint32_t result, void* request) {
  auto* rq = static_cast<smf_Signal_t*>(request);
  if (!lif) {
    smf_free_buf(&rq);
    return;
  }
  auto& lag = static_cast<EthLag&>(lif->lif_layer);
  auto* member = lif->isDownlink() ? static_cast<EthLagDnlink*>(lif) : nullptr;
  smf_err answer = lag.lag_if_cb(result, request);
  if (member) member->edl_cfgEthPort(false);
  if (answer != SMF_OK || !member) return;
  member->pendingAddPort = rq;
  // The member answers once its own rows are in; they may be in already.
  if (member->cfgReplayed) member->answerAddPort(SMF_OK);
}

}  // namespace

// ---- lagId -----------------------------------------------------------------------------------

smf_err lagIdTable::create_imp() { return lag_.ownsRow(lagName) ? SMF_OK : SMF_NO_SUCH_ROW; }
smf_err lagIdTable::modify_imp() { return lag_.ownsRow(lagName) ? SMF_OK : SMF_NO_SUCH_ROW; }
smf_err lagIdTable::remove_imp() { return lag_.ownsRow(lagName) ? lag_.lag_removeCfg() : SMF_NO_SUCH_ROW; }

// ---- lagCfg and lagStatus --------------------------------------------------------------------

smf_err lagCfgTable::modify_imp() { return lag_.ownsRow(lagName) ? lag_.lag_setCfg(*this) : SMF_NO_SUCH_ROW; }
smf_err lagCfgTable::remove_imp() { return lag_.ownsRow(lagName) ? SMF_OK : SMF_NO_SUCH_ROW; }

smf_err lagStatusTable::get_imp() { return lag_.ownsRow(lagName) ? lag_.lag_getStatus(*this) : SMF_NO_SUCH_ROW; }

// A walk reaches every LAG's process with the keys of the row before; this
// one's single row follows a lower LAG index (or none) and has no row after it:
// a walk ends instead of meeting the same row again.
smf_err lagStatusTable::next_imp() {
  if (!isPresent(f_lagName) || lag_.walksInto(lagName)) return lag_.lag_getStatus(*this);
  return SMF_NO_SUCH_ROW;
}

// ---- the members' rows -----------------------------------------------------------------------

smf_err lagIfCfgTable::modify_imp() {
  if (!lag_.ownsRow(lagName)) return SMF_NO_SUCH_ROW;
  EthLagDnlink* m = lag_.memberOnPort(static_cast<LayerIfIndex>(port));
  return m ? m->edl_setCfg(*this) : SMF_NO_SUCH_ROW;
}

smf_err lagIfCfgTable::remove_imp() {
  if (!lag_.ownsRow(lagName)) return SMF_NO_SUCH_ROW;
  return lag_.memberOnPort(static_cast<LayerIfIndex>(port)) ? SMF_NOT_SUPPORTED : SMF_NO_SUCH_ROW;
}

smf_err lagIfStatusTable::get_imp() {
  if (!lag_.ownsRow(lagName)) return SMF_NO_SUCH_ROW;
  EthLagDnlink* m = lag_.memberOnPort(static_cast<LayerIfIndex>(port));
  return m ? m->edl_getStatus(*this) : SMF_NO_SUCH_ROW;
}

smf_err lagIfStatusTable::next_imp() {
  // A walk that comes from a lower LAG index, or none, starts at this one's first member.
  if (!isPresent(f_lagName) || lag_.walksInto(lagName)) clearPresent(f_port);
  else if (!lag_.ownsRow(lagName)) return SMF_NO_SUCH_ROW;
  LayerIfIndex after = isPresent(f_port) ? static_cast<LayerIfIndex>(port) & 0xFFFF0000u : 0;
  LayerIf* lif = lag_.l_nextIfConn(after);
  if (!lif || !lif->isDownlink()) return SMF_NO_SUCH_ROW;
  return static_cast<EthLagDnlink*>(lif)->edl_getStatus(*this);
}

// ---- lagAddPort ------------------------------------------------------------------------------

LagStackAnswer lagStackAnswer(uint32_t result) { return lstk_answer(result, kRefusals); }

smf_err lagAddPortTable::stackConnectResp(unsigned int result) {
  LagStackAnswer a = lagStackAnswer(result);
  if (a.message) setMessage(a.message);
  if (a.portInError) setError(f_port);
  return a.err;
}

smf_err lagAddPortTable::create_imp() {
  if (!lag_.ownsRow(lagName)) return SMF_NO_SUCH_ROW;
  auto lower = static_cast<LayerIfIndex>(port);
  // At a start the stored stack pairs made the members already: their stored
  // rows are in force.
  if (lag_.memberOnPort(lower)) return replayedRow() ? SMF_OK : SMF_ROW_EXISTS;
  if (lag_.l_numIfs(LIF_DNLINK) >= kLagMaxMembers) {
    setMessage(kMsgTooMany);
    setError(f_port);
    return SMF_ERROR;
  }
  // The Ethernet module itself is no port.
  if (lii_type(lower) == LT_ETH && lii_port(lower) == 0) {
    setError(f_port);
    return SMF_ERROR;
  }
  smf_Signal_t* rq = takeRequest();
  LayerIfIndex higher = lag_.ifIndex;
  uint32_t r = lag_.l_stack(higher, lower, false, true, lag_if_cb, rq);
  if (lstk_class(r) != 1) {
    // Refused at once: no completion follows, the request is answered now.
    request_ = rq;
    stackConnectResp(r);
    setError(f_port);
    return SMF_ERROR;
  }
  try {
    lag_.pendingAddPorts.insert(smf::get32(rq, smf::kRequestId));
  } catch (const std::bad_alloc&) {
  }
  return SMF_DEFERRED;
}

smf_err lagAddPortTable::remove_imp() {
  if (!lag_.ownsRow(lagName)) return SMF_NO_SUCH_ROW;
  EthLagDnlink* m = lag_.memberOnPort(static_cast<LayerIfIndex>(port));
  if (!m) return SMF_NO_SUCH_ROW;
  lag_.lag_removeMember(m);
  return SMF_OK;
}

// ---- systemVlan ------------------------------------------------------------------------------

smf_err lagSystemVlanTable::create_imp() {
  if (strcmp(vlanName.name() ? vlanName.name() : "", lag_.defVlanName()) == 0)
    lag_.updateVlanId(static_cast<unsigned short>(vlanName.index & 0xFFFF));
  return SMF_OK;
}

smf_err lagSystemVlanTable::remove_imp() {
  if (strcmp(vlanName.name() ? vlanName.name() : "", lag_.defVlanName()) == 0) lag_.updateVlanId(kLagDiscardVlan);
  return SMF_OK;
}
