// The base class of every protocol layer: its identity, its interfaces, its
// main loop, the layer-control dispatch and the stacking operations. A layer
// object belongs to the process that constructed it; nothing here is locked.
#pragma once

#include <cstdint>
#include <map>

#include "layer/descr.h"
#include "layer/lcm.h"
#include "ose/ose.h"

class Layer;
#include "utils/sysalloc.h"

class LayerIf;
class if_statTable;

using LayerState = uint32_t;
enum : uint32_t { LS_UNINIT = 0, LS_DOWN = 1, LS_TESTING = 2, LS_UP = 3 };
const char* layerStateText(LayerState s);
// A type of its own, so that counts by connection state and by interface
// state are overloads of one name.
enum LayerConnState : uint32_t {
  LCS_DISCONNECTED = 0, LCS_HUNTING = 1, LCS_CONNECTING = 2, LCS_CONNECTED = 3, LCS_PEER_DISCONNECTED = 4
};

// Reports the final outcome of a pending stacking; called at most once.
using LayerStackCb = void (*)(LayerIf* lif, uint32_t result, void* cookie);

// The stored configuration row of a layer or interface.
struct IfCfgRow {
  LayerIfIndex ifIndex = 0;
  uint32_t adminStatus = 1;
  int32_t eventFilter = 6;
  uint32_t linkUpDownTrap = 2;  // 1 enabled, 2 disabled
  uint32_t promiscMode = 2;     // false
  bool hasMtu = false;
  uint32_t mtu = 0;
  uint32_t packetTrace = 0;
};

// Tables whose replay of stored rows the layer waits for.
enum LayerMgtTable : uint32_t { LMT_IF_CFG = 0, LMT_IF_STACK_CFG = 1 };

// What the framework needs of a layer's management tables (the interfaces and
// interfaces-stack tables), which a layer supplies once they exist; a layer
// without them has none, and the calls are skipped.
class LayerMgtHooks {
 public:
  virtual ~LayerMgtHooks() = default;
  // The layer's own tables: registered, and the replay of its stored rows of
  // `table` asked for; `done` (null when none could be had) goes back to the
  // layer once the replay has ended.
  virtual void layerInitMgt(Layer&) {}
  virtual void replay(LayerIfIndex, LayerMgtTable, ose::SIGNAL* done);
  // The table index a replay-done signal carries for a table.
  virtual uint32_t tableIndex(LayerMgtTable t) const { return t + 1; }
  // Stores a configuration row; the table's result.
  virtual uint32_t saveIfCfg(const IfCfgRow&) { return 0; }
  // Removes the stored configuration row of a removed interface.
  virtual void removeIfCfg(LayerIfIndex) {}
  // Removes the layer's stored rows and its tables.
  virtual void layerDeRegMgt(Layer&) {}
  // Registers the receive-address row (interface, link address).
  virtual void rcvAddressRow(LayerIfIndex, const uint8_t*) {}
  // Creates (clear false) or removes the stored stacking row (higher, lower);
  // false when the row could not be created yet and is to be saved again.
  virtual bool saveIfStack(LayerIfIndex, LayerIfIndex, bool) { return true; }
  // Registers or deregisters the connection-map row (layer, peer).
  virtual void connMapRow(LayerIfIndex, LayerIfIndex, bool) {}
  // The management rows of one downlink, and their removal.
  virtual void ifInitMgt(LayerIf&) {}
  virtual void ifDeRegMgt(LayerIf&) {}
  // Whether a stacking cookie, a management request of the tables, is marked
  // as a replayed row.
  virtual bool isReplayedRequest(const void* cookie) const;
};

// The time-out accounting of the main loop: at a period T, how many times the
// time-out handler runs, and how long the next receive may wait.
class LayerTmoAccount {
 public:
  explicit LayerTmoAccount(uint32_t period) : T(period), wait(period) {}
  // Before a receive at clock `now`: whole periods to handle, -1 for none.
  int64_t beforeReceive(uint64_t now);
  // After the receive returned at `now`: whole periods to handle when it
  // expired, -1 when a signal came.
  int64_t afterReceive(uint64_t now, bool gotSignal);

  uint32_t T;
  uint32_t wait;
  int64_t acc = 0;
  uint64_t t0 = 0, t1 = 0;
  uint32_t waited = 0;
  uint32_t proc = 0;
  int64_t delta = 0;
  bool hadSignal = false;
};

class Layer {
 public:
  using IfMap = std::map<uint16_t, LayerIf*, std::less<uint16_t>, sys::StdAllocator<std::pair<const uint16_t, LayerIf*>>>;
  using AttachMap = std::map<ose::PROCESS, ose::OSATTREF, std::less<ose::PROCESS>,
                             sys::StdAllocator<std::pair<const ose::PROCESS, ose::OSATTREF>>>;

  // A dispatcher or name-service handle of 0: the layer makes its own.
  Layer(LayerDescr* descr, uint16_t instance, uint8_t vSwitch, uint8_t vRouter, uint32_t dispatcher = 0,
        uint32_t ezns = 0);
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // The statistics row of the layer itself in the interfaces table.
  virtual int l_getIfStats(if_statTable& row);

  // The layer's identity from the process environment; false when the
  // platform information or the instance is missing.
  static bool l_getEnv(int& instance, uint8_t& subscriber, uint8_t& realm, int& slot);

  // Slots of the class, in order (the platform services come later).
  virtual void l_initMgt();
  virtual void l_deRegMgt();
  virtual void l_initIfMgt();
  virtual void l_postDnlinksStackCfg() {}
  virtual void l_main();
  virtual void l_handleTmo() {}
  virtual LayerIf* l_findIfConn(LayerIfIndex peer);
  virtual LayerIf* l_newIf(LayerIfId) { return nullptr; }
  virtual LayerIf* l_addIf(LayerIfId id);
  virtual uint32_t l_rmIf(LayerIfId id);
  virtual LayerState l_selfTest();
  virtual void l_stateChanged();
  virtual void l_connStateChanged(LayerIf*) {}
  virtual int l_rxPdu(PduSig* p);
  virtual int l_rxDnlinkPdu(LayerIf* from, PduSig* p);
  virtual int l_rxUplinkPdu(LayerIf* from, PduSig* p);
  virtual int l_rxCtl(LCM_SIGNAL* sig);
  virtual int l_hunt(LCM_hunt* h, ose::PROCESS sender);
  virtual int l_smfInited(LCM_smfInited* m);
  virtual int l_connRqst(LCM_connRqst* rq, ose::PROCESS sender);
  virtual int l_connResp(LCM_connResp* rs, ose::PROCESS sender);
  virtual int l_connTmo(LCM_connTmo* t);
  virtual int l_disconnect(LCM_disconnect* d);
  virtual int l_attach(LayerId peer, ose::PROCESS pid);
  virtual int l_unattach(ose::PROCESS pid, bool cancel);
  virtual int l_attach_erase(ose::PROCESS pid);
  virtual int l_detach(LCM_detach* d);
  virtual int l_getStatus(LCM_getStatus* g, ose::PROCESS sender);
  virtual void l_sendStatus(LayerIfId which, ose::PROCESS to);
  virtual int l_rxLinkState(LCM_linkState* ls);
  virtual int l_rxSig(ose::SIGNAL* sig);

  int l_rxDelIf(LCM_delIf* d);
  int l_rxPreShutdown(LCM_preShutdown* p);
  // 0x4405: shutting down; connected downlinks tell their peers, and with
  // `reply` the notice goes back to its sender as 0x4406 (result 1).
  int l_rxSpaPreShutdown(ose::SIGNAL* sig, ose::PROCESS sender, bool reply);
  int l_sendCtl(ose::SIGNAL** sig, int size, ose::PROCESS pid);
  int l_sendConnResp(uint32_t result, LCM_connRqst* rq, ose::PROCESS to);

  // Stacking (results of lcm.h); on success `higher` names the interface used.
  uint32_t l_stack(LayerIfIndex& higher, LayerIfIndex lower, bool wait, bool save, LayerStackCb cb, void* cookie);
  uint32_t l_stack(const char* higherName, const char* lowerName, bool wait, bool save, LayerStackCb cb,
                   void* cookie);
  LayerIf* l_stack(LayerType lowerType, uint16_t lowerInstance, bool wait, bool save, LayerStackCb cb, void* cookie);
  uint32_t l_unstack(LayerIfIndex higher, LayerIfIndex lower, bool clearSaved, bool removePeer);
  uint32_t l_unstack(const char* higherName, const char* lowerName, bool clearSaved);
  bool l_stacked(LayerIfIndex higher, LayerIfIndex lower, LayerIf** lif);
  bool l_nextStacked(LayerIfIndex& higher, LayerIfIndex& lower, LayerIf** lif);
  uint32_t l_saveIfStack(LayerIfIndex lower, bool clear);
  LayerIfIndex l_parseIfName(const char* name) const;

  // The interface map.
  LayerIf* l_findIf(LayerIfId id) const;
  bool l_findIf(LayerIfIndex idx, LayerIf** lif) const;
  // The interface of that index; none for the layer itself or another layer.
  LayerIf* l_findIf(LayerIfIndex idx) const { return l_findIfByIndex(idx); }
  LayerIf* l_findIfByIndex(LayerIfIndex idx) const;
  LayerIf* l_findIf(const char* name) const;
  // Interfaces of direction dir (1 downlinks, 2 uplinks, 3 both): all, in an
  // interface state, or in a connection state.
  uint32_t l_numIfs(uint32_t dir) const;
  uint32_t l_numIfs(uint32_t dir, uint32_t ifState) const;
  uint32_t l_numIfs(uint32_t dir, LayerConnState c) const;
  bool l_nextIf(LayerIfIndex after, LayerIf** lif) const;
  LayerIf* l_nextIf(LayerIfIndex after) const;
  LayerIf* l_nextIfConn(LayerIfIndex peer) const;
  bool l_viprIntMatch(const LayerIfIndex& idx) const;
  void l_removeDownlinks();
  // Interfaces tell their layer what it counts and indexes instead of walking
  // its maps: a downlink's state and stack replay, and an interface that may
  // now be disconnected (taken again by an on-demand request).
  void l_ifStateMoved(const LayerIf& lif, uint32_t from, uint32_t to);
  void l_ifStackReplayed(const LayerIf& lif);
  void l_ifMayBeIdle(const LayerIf& lif);
  void l_ifCreated(const LayerIf& lif);
  void l_ifGone(const LayerIf& lif);
  // One hunt signal is armed per peer layer, whichever of the interfaces
  // hunting it armed it: true when one is armed now; note it when armed.
  bool l_huntArmed(LayerId peer) const { return huntsArmed_.count(peer) != 0; }
  void l_noteHuntArmed(LayerId peer);

  // Moves the state towards `requested` as the self-test allows; a passage
  // through testing back to where it began is not reported.
  void l_updateState(LayerState requested);

  // Platform services: the layer manager, the hardware-abstraction agent, the
  // event manager and the redundancy service, found by name and watched.
  void l_huntLayerMgr();
  void l_huntHal();
  void l_huntEvtMgr();
  void l_huntVsrp();
  virtual void l_subscribeHal(const char* name);
  void l_subscribeEvtMgr(const char* name);
  void l_subscribeVsrp(const char* name);
  virtual void l_initHal();
  virtual void l_handleHalDied();
  // A waiting HAL request on the layer's agent, given the agent, the layer's
  // death notice of it and the died flag: call(halPid, 0xD0D, &died). When the
  // agent died meanwhile the layer takes it as the agent's death (l_halDied).
  // 1 without an agent.
  template <typename Call>
  int l_halWait(Call&& call) {
    if (!halPid) return 1;
    bool died = false;
    int rc = call(halPid, lcm::kHalDetach, &died);
    if (died) l_halDied();
    return rc;
  }
  // The agent's death: the layer forgets it and becomes uninitialised, then
  // l_handleHalDied runs (it ends the process unless a layer overrides it;
  // one that lives on is programmed again by the next agent that registers).
  void l_halDied();
  virtual void l_evtMgrAttached() {}
  virtual void l_evtMgrDied() { evtMgrPid = 0; }
  virtual void l_vsrpAttached() {}
  virtual void l_vsrpDied() {}
  virtual void l_vsrpServiceRemoved() {}

  // Packets: a 0xD00 of 64 + headroom + length bytes from this layer, a copy,
  // and the warm-up of the pool with n packet buffers.
  PduSig* l_allocPdu(uint16_t length, uint16_t headroom);
  PduSig* l_cpyPdu(PduSig* p);
  void l_allocatePdus(uint32_t n);

  // Configuration written by management to the layer (lif null) or to one of
  // its interfaces; -1 (0 for pdusPerYield) leaves a value.
  int l_setIfCfg(LayerIf* lif, int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace,
                 int pdusPerYield, bool save, int mtu);
  uint32_t l_saveIfCfg();
  bool l_dnlinkStacksInited() const;

  // Priority 8 passes only with pktTrace; others at or below logLevel. 6, 7
  // and 8 raise the text events; 1 when the message passed.
  int LOGEVT(int pri, const char* fmt, ...);

  static ose::OSADDRESS l_errHand(ose::OSBOOLEAN userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);

  // Runs the time-out handler after `n` whole periods (at least once).
  void l_runTmo(int64_t n, uint32_t instance, const LayerTmoAccount& a, ose::SIGNAL* lastSig, uint32_t lastSigNo);

  IfMap uplinks;
  IfMap downlinks;
  LayerId layerId;
  uint8_t vSwitch;
  uint8_t vRouter;
  bool realmUp = true;
  LayerDescr* descr;
  char* ifName = nullptr;
  const char* procName = nullptr;
  bool adminEnabled = true;
  LayerState state = LS_UNINIT;
  LayerState prevState = LS_UNINIT;
  uint32_t lastChange = 0;
  int32_t logLevel = 6;
  bool pktTrace = false;
  bool linkTraps = false;
  uint32_t pdusPerYield = 10;
  bool shuttingDown = false;
  uint32_t l_recvTmo = 0;
  uint32_t prioRunLimit = 0;
  LayerIfIndex ifIndex;
  ose::PROCESS layerMgrPid = 0;
  AttachMap attachments;
  uint32_t dispatcher = 0;
  uint32_t agent = 0;
  uint32_t ezns = 0;
  bool ifCfgInited = false;
  bool ifStackInited = false;
  LayerMgtHooks* mgt = nullptr;  // the layer's tables, none until l_initMgt
  uint8_t pendingSmfInited = 0;
  bool useHal = false;
  ose::PROCESS halPid = 0;
  ose::OSATTREF halAttach = 0;
  bool halInited = false;
  char* halProcName = nullptr;     // owned
  char* halServiceName = nullptr;  // owned; "HALAGENT_L2L3" when none is set
  bool useEvtMgr = false;
  ose::PROCESS evtMgrPid = 0;
  ose::OSATTREF evtMgrAttach = 0;
  bool useVsrp = false;
  ose::PROCESS vsrpPid = 0;
  ose::OSATTREF vsrpAttach = 0;

  // The receive selections of the main loop: the priority one (by default
  // every signal but packets) and the normal one (by default every signal).
  // A layer may narrow them for a while (the arrays must outlive their use)
  // and returns to the defaults with l_restoreRecvSel.
  static const ose::SIGSELECT kPrioSel[];
  static const ose::SIGSELECT kAnySel[];
  const ose::SIGSELECT* prioSel = kPrioSel;
  const ose::SIGSELECT* anySel = kAnySel;
  void l_setRecvSel(const ose::SIGSELECT* prio, const ose::SIGSELECT* any);
  void l_restoreRecvSel() { l_setRecvSel(kPrioSel, kAnySel); }

  // Refused allocations are retried on the layer's retry timer, whose
  // signal the layer keeps: what of the layer itself waits (LR_ bits), and
  // an interface's step (the interface's LIFR_ bits).
  enum : uint32_t { LR_STATUS = 1, LR_CFG = 2, LR_STACK = 4 };
  static constexpr uint32_t kRetryMs = 500;
  void l_retryLater(uint32_t what);
  void l_retryLater(LayerIf* lif, uint32_t what);
  // The interface leaves the retry list.
  void l_retryForget(LayerIf* lif);
  // Asks the replay of the stored rows of `t` of the layer (lif null) or of
  // an interface; false when it waits for the retry timer.
  bool l_askReplay(LayerIf* lif, LayerMgtTable t);

 private:
  void armRetry();
  void runRetries();
  // The number an on-demand interface of `dir` gets: the lowest that is free
  // or held by a disconnected interface (0 none). Below the hint every
  // number is held by an interface that is not disconnected, so the search
  // starts there; a disconnect or a removal lowers it.
  uint16_t onDemandNumber(uint32_t dir);
  uint16_t onDemandHint_[2] = {1, 1};  // downlinks, uplinks
  std::map<LayerId, bool, std::less<LayerId>, sys::StdAllocator<std::pair<const LayerId, bool>>> huntsArmed_;
  uint32_t upDownlinks_ = 0;
  uint32_t unreplayedDownlinks_ = 0;
  // The room the process's pool had when the layer was made; an interface's
  // replay waits while less than a quarter of it is left (see l_askReplay).
  uint32_t poolRoomAtStart_ = 0;
  bool poolLow() const;
  ose::SIGNAL* retryTmo_ = nullptr;  // kept while the timer is not running
  ose::OSADDRESS retryRef_ = 0;
  uint32_t retryWhat_ = 0;
  LayerIf* retryHead_ = nullptr;
  IfMap* mapOf(uint32_t dir);
  const IfMap* mapOf(uint32_t dir) const;
  void dispatchOne(ose::SIGNAL* sig, bool& stop);
  int serviceHunt(LCM_hunt* h, ose::PROCESS sender);
  bool serviceDetach(LCM_detach* d, ose::PROCESS pid);
  // Whether a layer-control signal of that number may come from `from`.
  bool senderMayControl(ose::SIGSELECT no, ose::PROCESS from) const;
  void huntService(const char* name, uint32_t marker, ose::PROCESS* pid);
  bool serviceFound(ose::PROCESS& pid, ose::OSATTREF& ref, uint32_t marker, ose::SIGSELECT no, ose::PROCESS sender,
                    const char* what);
  ose::OSATTREF watchService(uint32_t marker, ose::SIGSELECT no, ose::PROCESS pid);
  char* ownProcNameCopy_ = nullptr;
  LayerMgtHooks* ownMgt_ = nullptr;  // the tables l_initMgt made
  bool ownAgent_ = false;
  bool ownDispatcher_ = false;
  bool ownEzns_ = false;
};

// The layer manager's process name.
constexpr char kLayerMgrName[] = "layerMgr";

// A shutdown notice of the switch provisioning and its answer.
constexpr ose::SIGSELECT kSpaPreShutdown = 0x4405, kSpaPreShutdownReply = 0x4406;
