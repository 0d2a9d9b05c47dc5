// Agent lifecycle: creation and destruction, the dispatch table, and the
// discovery of the broker (subscription, hunt, attach).
#include <cstring>

#include "embmgt/em_lib.h"

#include "embmgt/em_status.h"
#include "ose/wire.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

using ose::SIGNAL;

namespace {

constexpr char kBrokerName[] = "SMFBroker";

em_Lib* agent(uint32_t user) { return reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(user)); }

uint8_t em_HuntSigHandler(SIGNAL* s, uint32_t u) { return agent(u)->handleHuntSig(s); }
uint8_t em_AttachSigHandler(SIGNAL* s, uint32_t u) { return agent(u)->handleAttachSig(s); }
uint8_t em_RegRespSigHandler(SIGNAL* s, uint32_t u) { return agent(u)->handleRegRespSig(smf::as_smf(s)); }
uint8_t em_ReplayDoneSigHandler(SIGNAL* s, uint32_t u) { return agent(u)->handleReplayDoneSig(smf::as_smf(s)); }
uint8_t em_RetryFailedRegsSigHandler(SIGNAL* s, uint32_t u) { return agent(u)->retryFailedRegs(s); }

// The request handlers: complete the fragments, handle, and free a
// heap-backed request that nobody took (the dispatcher's caller frees plain ones).
template <bool (em_Lib::*handle)(smf_Signal_t*)>
uint8_t request_handler(SIGNAL* s, uint32_t u) {
  // Shorter than a header and the first payload byte, which an answer made
  // of the request writes: not a request, dropped.
  if (ose::sigsize(&s) < smfh::kPayload + 1) return 0;
  smf_Signal_t* sig = smf::as_smf(s);
  if (!em_receiveSigFragments(&sig)) return 1;
  bool reassembled = sig != smf::as_smf(s);
  bool consumed = (agent(u)->*handle)(sig);
  if (!consumed && (mallocedsignal(sig) || reassembled)) {
    smf_free_buf(&sig);
    return 1;
  }
  return consumed;
}

uint8_t em_PushMessageSigHandler(SIGNAL* s, uint32_t u) {
  agent(u)->handlePushMessage(smf::as_smf(s));
  return 1;  // freed by the handler
}

// Late resolve responses are left to the dispatcher's caller.
uint8_t leave(SIGNAL*, uint32_t) { return 0; }

const dispatch_map_s kDispatchTable[] = {
    {EM_HUNT_SIG, em_HuntSigHandler},
    {EM_ATTACH_SIG, em_AttachSigHandler},
    {smfh::kRegResp, em_RegRespSigHandler},
    {smfh::kGet, request_handler<&em_Lib::handleGetSig>},
    {smfh::kNext, request_handler<&em_Lib::handleNextSig>},
    {smfh::kCreate, request_handler<&em_Lib::handleCreateSig>},
    {smfh::kModify, request_handler<&em_Lib::handleModifySig>},
    {smfh::kDelete, request_handler<&em_Lib::handleDeleteSig>},
    {smfh::kReplayDone, em_ReplayDoneSigHandler},
    {EM_RETRY_SIG, em_RetryFailedRegsSigHandler},
    {smfh::kPushMessage, em_PushMessageSigHandler},
    {smfh::kExternalize, request_handler<&em_Lib::handleExternalizeSig>},
    {smfh::kUpgrade, request_handler<&em_Lib::handleUpgradeSig>},
    {smfh::kDowngrade, request_handler<&em_Lib::handleDowngradeSig>},
    {smfh::kResolveResp, leave},
};

void em_subscribeCB(const char* path, const char*, uint32_t user) { agent(user)->subscribed(path); }
void em_removeCB(const char*, const char*, uint32_t) {}  // the attach signal tells of the broker's end

}  // namespace

em_Lib::em_Lib(uint32_t dispatcher, uint32_t ezns, uint32_t subRealm, const unsigned long* userSigs)
    : subRealm_(subRealm), dispatcher_(dispatcher), ezns_(ezns) {
  numUserSigs_ = userSigs ? static_cast<int32_t>(userSigs[0]) : 0;
  OSE_ASSERT(numUserSigs_ >= 0);
  sel_.assign(static_cast<size_t>(numUserSigs_) + 8, 0);
  sel_[0] = static_cast<ose::SIGSELECT>(numUserSigs_ + 7);
  sel_[2] = EM_ATTACH_SIG;
  for (int32_t i = 0; i < numUserSigs_; ++i) sel_[3 + i] = static_cast<ose::SIGSELECT>(userSigs[1 + i]);
  for (int i = 0; i < 5; ++i) sel_[3 + numUserSigs_ + i] = smfh::kGet + static_cast<ose::SIGSELECT>(i);

  ose::PROCESS me = ose::current_process();
  nextReqId_ = me;
  if (ose::PCB* pcb = ose::get_pcb(me)) {
    std::strncpy(name_, pcb->name ? pcb->name : "", sizeof name_ - 1);
    SIGNAL* b = reinterpret_cast<SIGNAL*>(pcb);
    ose::free_buf(&b);
  }
  startTicks_ = ose::get_ticks();
  tickLength_ = ose::system_tick();

  dispatch_Register(dispatcher_, kDispatchTable, sizeof kDispatchTable / sizeof kDispatchTable[0], &dispatchReg_,
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
  if (!ezns_) ezns_Init(&ezns_, dispatcher_);
  ezns_SubscribeName(ezns_, kBrokerName, em_subscribeCB, em_removeCB,
                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
  resumeIt_ = regs_.end();
  inflightIt_ = regs_.end();
  createStatusTables();
}

em_Lib::~em_Lib() {
  destroyStatusTables();  // their registrations are not the process's own
  dispatch_Deregister(dispatcher_, dispatchReg_);
  ezns_Cleanup(ezns_);
  if (!regs_.empty())
    genevent(&embmgtevt_premature_cleanup, name_);
  else
    genevent(&embmgtevt_cleanup, name_);
  for (auto it = regs_.begin(); it != regs_.end();) {
    sendDeregisterSig(it);
    it = erase(it);
  }
  if (retryPending_) {
    if (SIGNAL* s = ose::cancel_rtc_alarm(&retryAlarm_)) ose::free_buf(&s);
  }
  if (brokerAttach_) ose::detach(&brokerAttach_);
  dropReplays();
  while (!cookies_.empty()) dropCookie(cookies_.begin());
}

uint32_t em_Lib::getMaskedSubRealm(uint32_t subRealm, uint32_t index) const {
  uint32_t v = getValidRealm(subRealm);
  return index < tables_.size() ? (v & em_scopeMask(tables_[index].props)) : v;
}

void em_Lib::subscribed(const char* path) {
  // Names carry the card's namespace suffix; the broker's process does not.
  char name[64];
  std::strncpy(name, path, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  zorl_strip_namespace(name);
  SIGNAL* hunt = ose::alloc(4, EM_HUNT_SIG);
  ose::hunt(name, 0, nullptr, &hunt);
  if (hunt) ose::free_buf(&hunt);
}

bool em_Lib::handleHuntSig(SIGNAL* sig) {
  ose::PROCESS from = ose::sender(&sig);
  if (attached()) {
    genevent(&embmgtevt_dup_hunt_sig, name_, from);
    count(5);
    return false;
  }
  genevent(&embmgtevt_attached, name_, from);
  broker_ = from;
  state_ = state_ == em_BrokerLost ? em_Reattached : em_Attached;
  SIGNAL* guard = ose::alloc(4, EM_ATTACH_SIG);
  brokerAttach_ = ose::attach(&guard, broker_);
  genevent(&embmgtevt_registering_tables, name_);
  walk();
  return false;
}

bool em_Lib::handleAttachSig(SIGNAL* sig) {
  ose::PROCESS from = ose::sender(&sig);
  if (!broker_ || from != broker_) {
    applicationEnded(from);
    return false;
  }
  genevent(&embmgtevt_detached, name_, from);
  forgetBroker();
  return false;
}

// Every registration is to be sent again; replays not yet done wait for their
// tables' new registrations.
void em_Lib::forgetBroker() {
  broker_ = 0;
  brokerAttach_ = 0;
  state_ = em_BrokerLost;
  brokerIndex_.clear();
  for (TableEntry& t : tables_) t.brokerId = kUnregistered;
  inflight_ = false;
  withdrawn_ = em_RegKey();  // went with the broker
  resume_ = false;
  resetReplays();
  for (auto it = regs_.begin(); it != regs_.end(); ++it) {
    const em_RegKey& key = it->first;
    key.state = (key.state == em_RegNew || key.state == em_RegSent) ? em_RegNew : em_RegToReregister;
    unsent_.insert(it);
  }
}

void em_Lib::takeOver() {
  // What the process before held died with it: its attaches, its retry
  // alarm, its signals (done signals, conversations' reserves), and at the
  // broker its registrations.
  retryPending_ = 0;
  retryAlarm_ = 0;
  forgetDoneSignals();
  cookies_.clear();
  bool wasAttached = attached();
  forgetBroker();
  state_ = wasAttached ? em_BrokerLost : em_NotAttached;
  nextReqId_ = ose::current_process();
  // The agent's client (its own, or the one it was given) finds the name
  // server again and with it the broker, whose hunt answer starts the
  // registrations again.
  ezns_TakeOver(ezns_);
}

// Registration answers and replay-done signals: whole headers from the broker
// the agent found, nobody else's.
bool em_Lib::fromBroker(smf_Signal_t* sig) const {
  return broker_ && smf_sender(&sig) == broker_ && smf_sigsize(&sig) >= smfh::kPayload;
}

em_Lib* em_Init(uint32_t dispatcher, uint32_t subRealm, const unsigned long* userSigs) {
  return new (std::nothrow) em_Lib(dispatcher, 0, subRealm, userSigs);
}

em_Lib* em_InitWithEzns(uint32_t dispatcher, uint32_t ezns, uint32_t subRealm, const unsigned long* userSigs) {
  return new (std::nothrow) em_Lib(dispatcher, ezns, subRealm, userSigs);
}

void em_Cleanup(em_Lib* agent) { delete agent; }
ose::PROCESS em_getBrokerPid(const em_Lib* agent) { return agent ? agent->brokerPid() : 0; }
uint32_t em_getSubscriberRealm(const em_Lib* agent) { return agent ? agent->subRealm() : 0; }
smf_err em_sendResponse(em_Lib* agent, smf_Signal_t** request, smf_err error) {
  return agent ? agent->sendResponse(request, error) : smf_code(45);
}

bool em_receiveSigFragments(smf_Signal_t** sig) {
  static const ose::SIGSELECT any[] = {0};
  return smf_receive_frags(any, sig) == SMF_OK && *sig;
}
