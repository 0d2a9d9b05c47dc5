// One interface of a layer: an uplink, through which a higher layer sits on
// this one, or a downlink, through which this layer sits on a lower one; and
// the connection state machine that joins a downlink to its peer.
#pragma once

#include <cstdint>

#include "layer/descr.h"
#include "layer/layer.h"
#include "layer/lcm.h"
#include "ose/ose.h"

class if_statTable;
class ifRcvAddressTable;

using LayerIfState = uint32_t;  // the values of LayerState
using LifConnFlags = uint32_t;
enum : uint32_t {
  LIF_INITIATOR = 0x80000000,
  LIF_ETHER_PEER = 0x40000000,
  LIF_SAVE = 0x20000000,
  LIF_DELETE_ON_FAILURE = 0x10000000,
  LIF_WAIT = 0x08000000,  // an input of lif_stack only
};
// Steps of an interface retried after a refused allocation.
enum : uint32_t {
  LIFR_HUNT = 1, LIFR_RQST = 2, LIFR_TMO = 4, LIFR_LINK = 8, LIFR_CFG = 16, LIFR_STACK = 32, LIFR_SAVE = 64
};

constexpr uint32_t kConnTmoMs = 2000;

const char* lifDirText(uint32_t dir);
const char* lifStateText(LayerIfState s);

class LayerIf {
 public:
  // The layer enters the interface in its map.
  LayerIf(Layer& layer, uint32_t dir, uint16_t id);
  virtual ~LayerIf();
  LayerIf(const LayerIf&) = delete;
  LayerIf& operator=(const LayerIf&) = delete;

  // The interface's rows in the interfaces and receive-address tables;
  // derived interfaces add their counters.
  virtual int lif_getIfStats(if_statTable& row);
  virtual int lif_getIfRcv(ifRcvAddressTable& row);

  // Slots of the class (packets, statistics and configuration come with the
  // interface-state and table Parts).
  virtual void lif_initMgt();
  virtual void lif_deRegMgt();
  virtual LayerIfState lif_selfTest();
  virtual void lif_stateChanged();
  virtual int lif_rxPdu(PduSig* p);
  virtual bool lif_rxPduCheck(PduSig* p);
  virtual bool lif_txPdu(PduSig* p);
  virtual int lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace,
                           bool save, int mtu);
  virtual int lif_hunt(LCM_hunt* h, ose::PROCESS pid);
  virtual int lif_smfInited(LCM_smfInited* m);
  virtual void lif_connStateChanged();
  virtual int lif_connRqst(LCM_connRqst* rq, ose::PROCESS pid);
  virtual int lif_connResp(LCM_connResp* rs, ose::PROCESS pid);
  virtual int lif_connTmo(LCM_connTmo* t);
  virtual void lif_disconnect(bool removePeer);
  virtual int lif_disconnect(LCM_disconnect* d);
  virtual void lif_sendLinkState();
  // Just before a link-state signal goes: a type may settle its speed and
  // write fields of its own (the signal's other fields are already set).
  virtual void lif_fillLinkState(ose::SIGNAL*) {}
  virtual int lif_rxLinkState(LCM_linkState* m);

  uint32_t lif_stack(LayerId peerLayer, LayerIfId peerIf, LifConnFlags flags, LayerDescr* descr, LayerStackCb cb,
                     void* cookie);
  uint32_t lif_stack(LayerType type, uint16_t instance, uint32_t dir, uint16_t id);
  uint32_t lif_stack(LayerType type, uint8_t slot, uint8_t port);
  void lif_connect(LayerId peerLayer, ose::PROCESS pid);
  uint32_t lif_unstack(LayerId peerLayer, LayerIfId peerIf, bool clearSaved, bool removePeer);
  uint32_t lif_saveIfStack(LayerIfIndex lower, bool clear);
  bool lif_setConnTmo(uint32_t ms);
  void lif_canConnTmo();
  void lif_setDisconnected();
  void lif_detach(bool sharedPeer);
  int lif_preShutdown();
  LayerIfIndex lif_remIfIndex() const;
  bool lif_remotePidPresent() const;
  // Whether a received signal naming `from` as its sender's interface comes
  // from the peer this interface is connected (or connecting) to.
  bool lif_fromPeer(ose::SIGNAL* sig, LayerIfIndex from) const;
  // Re-evaluates the state after an event; a passage through testing back to
  // where it began is not reported.
  void lif_updateState(LayerIfState requested);
  PduSig* lif_allocPdu(uint16_t length, uint16_t headroom);
  uint32_t lif_saveIfCfg();
  // Writes the 36-byte status record at `rec`.
  void lif_getStatus(uint8_t* rec) const;
  int LOGEVT(int pri, const char* fmt, ...);

  uint32_t lif_dir() const { return lifid_dir(lif_id); }
  bool isDownlink() const { return lif_dir() == LIF_DNLINK; }

  Layer& lif_layer;
  LayerIfId lif_id;
  uint8_t lif_admin = 1;
  LayerIfState lif_state = LS_UNINIT;
  LayerIfState lif_prevState = LS_UNINIT;
  char* lif_name = nullptr;
  uint32_t lif_lastChange = 0;
  int32_t lif_logLevel;
  uint8_t lif_trace;
  uint8_t lif_linkTrap = 0;
  uint32_t lif_mtu = 1500;
  uint32_t lif_speed = 0;
  uint8_t lif_mac[6] = {}, lif_mac2[6] = {}, lif_mac3[6] = {};
  LayerIfIndex lif_ifIndex;
  uint8_t lif_cfgInited = 0, lif_stackInited = 0;
  // A new interface whose stacking is to be stored writes its own row only
  // after its stacking pairs: alone, that row would outlive a cut-short
  // stacking with nothing to remove it at the next start.
  uint8_t lif_cfgAwaitsPairs = 0;
  LayerConnState lif_connState = LCS_DISCONNECTED;
  ose::PROCESS lif_remPid = 0;
  LayerDescr* lif_remDescr = nullptr;
  LayerIfIndex lif_remIf = 0;
  LayerIfState lif_remState = LS_DOWN;
  char* lif_remName = nullptr;
  uint8_t lif_remVSwitch = 0;
  LayerStackCb lif_stackCb = nullptr;
  void* lif_stackCookie = nullptr;
  ose::OSADDRESS lif_connTmoRef = 0;
  LifConnFlags lif_connFlags = 0;
  uint8_t lif_pendingAnswered = 0;
  uint8_t lif_peerPreShutdown = 0;
  uint8_t lif_replaysPending = 0;
  // A deletion of this interface is queued as 0xD0C; a new stacking takes
  // it back.
  bool lif_delQueued = false;
  // Steps waiting for the layer's retry timer, and the layer's list of such
  // interfaces.
  uint32_t lif_retryWhat = 0;
  LayerIf* lif_retryPrev = nullptr;
  LayerIf* lif_retryNext = nullptr;
  // Runs the steps that waited.
  void lif_retry();

 private:
  void setRemName(const char* text);
  char* peerProcName() const;
  // Calls the recorded callback once with `result` and forgets it.
  void answer(uint32_t result);
  void savePairs();
  // Hunts the peer's process, leaving the hunt armed with `arm`: 1 found
  // (its id in *pid), 0 not found, -1 no memory.
  int huntPeer(bool arm, ose::PROCESS* pid);
  void sendConnRqst();
  // Timer signals requested and neither received nor taken back: a received
  // one while another is still due is stale.
  uint32_t tmoDue_ = 0;
};
