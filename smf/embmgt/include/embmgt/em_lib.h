// The management agent of a process: finds the broker "SMFBroker" through the
// name service and attaches to it, registers the process's table rows with it
// one registration at a time, and routes the broker's requests to the table
// objects whose registrations match. It has no process of its own: its
// handlers run from the owning process's dispatcher.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "embmgt/em_keys.h"
#include "embmgt/em_props.h"
#include "embmgt/em_smf.h"

// The interface through which the agent calls a table object. The result is
// true when the request was consumed (kept or freed); *response may receive an
// answer 0xA05, which then belongs to the caller.
class em_TableCB {
 public:
  virtual bool operator()(smf_Signal_t* request, smf_Signal_t** response) = 0;
  virtual ~em_TableCB() = default;
};

// Agent states.
enum : uint32_t { em_NotAttached = 0, em_Attached = 1, em_BrokerLost = 2, em_Reattached = 3 };

// The agent's signals.
enum : ose::SIGSELECT {
  EM_HUNT_SIG = 0xA16,
  EM_ATTACH_SIG = 0xA17,
  EM_RETRY_SIG = 0xA1A,
};

// A time of day: seconds and microseconds of the calendar clock.
struct em_TimeOfDay {
  uint32_t sec = 0;
  uint32_t usec = 0;
};
em_TimeOfDay em_timeOfDay();
// end - start as seconds and microseconds; nothing unless all three are given.
void embmgt_TimeDiff(const em_TimeOfDay* start, const em_TimeOfDay* end, em_TimeOfDay* difference);

class em_Table;
class embmgt_statusBaseTable;
class embmgt_regtableBaseTable;
class embmgt_replayrequestsBaseTable;

class em_Lib {
 public:
  static constexpr int kCounters = 11;
  static constexpr uint32_t kUnregistered = 0xFFFFFFFF;

  // Creates the agent (em_Init / em_InitWithEzns); ezns 0 makes a client of its own.
  em_Lib(uint32_t dispatcher, uint32_t ezns, uint32_t subRealm, const unsigned long* userSigs);
  ~em_Lib();
  em_Lib(const em_Lib&) = delete;
  em_Lib& operator=(const em_Lib&) = delete;

  // 0xFF00 stands for the agent's own sub-realm.
  uint32_t getValidRealm(uint32_t subRealm) const { return subRealm == 0xFF00 ? subRealm_ : subRealm; }
  uint32_t getMaskedSubRealm(uint32_t subRealm, uint32_t index) const;
  uint32_t subRealm() const { return subRealm_; }
  ose::PROCESS brokerPid() const { return broker_; }
  uint32_t state() const { return state_; }
  bool attached() const { return state_ == em_Attached || state_ == em_Reattached; }
  const char* processName() const { return name_; }
  uint32_t startTicks() const { return startTicks_; }
  uint32_t tickLength() const { return tickLength_; }
  // Counter n (1 to 11) of the status table; each wraps from 255 to 0.
  uint8_t counter(int n) const { return counters_[n - 1]; }
  void count(int n) { ++counters_[n - 1]; }
  const ose::SIGSELECT* receiveSelection() const { return sel_.data(); }
  bool rowProfiling() const { return rowProfiling_ != 0; }
  bool tableProfiling() const { return tableProfiling_ != 0; }
  void setProfiling(bool table, bool row);
  // Reports the duration of a replayed row once its table answered (not for 3).
  void printRowDuration(uint32_t reqId, uint32_t index, smf_err error);

  // ---- The agent's own status tables: each fills the fields it sets, with
  // their present marks; 37 when there is no such row.
  smf_err getStatus(embmgt_statusBaseTable& table);
  smf_err getRegEntry(embmgt_regtableBaseTable& table);
  smf_err nextRegEntry(embmgt_regtableBaseTable& table);
  smf_err getReplayReq(embmgt_replayrequestsBaseTable& table);
  smf_err nextReplayReq(embmgt_replayrequestsBaseTable& table);

  // ---- Tables and registrations -------------------------------------------
  uint32_t addTable(const em_TableProps_t* props);
  void addTables(const em_TableProps_t* props, uint32_t* indexes);
  bool validAssignedIndex(uint32_t index);
  uint32_t getTableId(uint32_t index) const;
  const em_TableProps_t* tableProps(uint32_t index) const;
  uint32_t tableCount() const { return static_cast<uint32_t>(tables_.size()); }

  // The keys become shared with the registration (a reference is taken).
  smf_err registerRows(uint32_t index, em_TableCB* cb, em_TableKeys* keys, em_RegType_t type, uint32_t subRealm,
                       bool option);
  smf_err deregisterRows(uint32_t index, em_TableCB* cb, em_TableKeys* keys, em_RegType_t type, uint32_t subRealm);
  // Every registration of the table index (all tables for 0xFFFFFFFF) made by cb.
  void deregister(em_TableCB* cb, uint32_t index);

  struct RegView {
    em_RegKey key;
    em_TableCB* cb;
  };
  // The registrations in key order.
  std::vector<RegView> registrations() const;

  // ---- Replay of stored rows ---------------------------------------------------
  // Leading key entries selecting the rows of a replay, in a block from
  // sys::malloc that the agent frees; length 0 and no block select every row.
  struct query_t {
    uint32_t length = 0;
    uint8_t* block = nullptr;
  };
  enum : uint32_t { ReplayWaiting = 0, ReplayReady = 1, ReplaySent = 2, ReplayDuplicate = 3, ReplayDone = 4 };
  struct ReplayRequest_t {
    uint32_t index;
    uint32_t subRealm;
    em_RegType_t type;
    uint32_t state;
    ose::SIGNAL* done;
    query_t query;
    em_TimeOfDay start;  // when it was sent, while table profiling is on
    bool timed;          // start holds that time
  };
  // The query and the done signal pass to the agent (*done becomes null).
  smf_err replay(uint32_t index, query_t query, ose::SIGNAL** done, em_RegType_t type, uint32_t subRealm);
  smf_err replayAll(ose::SIGNAL** done);
  bool isDuplicateReplayRequest(uint32_t index, em_RegType_t type, uint32_t subRealm, const query_t& query) const;
  bool handleReplayDoneSig(smf_Signal_t* sig);
  // Forgets the done signals of queued replays without freeing them: they went
  // with the process that held them (an agent that outlives its process).
  void forgetDoneSignals();
  const std::list<ReplayRequest_t>& replayQueue() const { return replays_; }

  // ---- Client requests ------------------------------------------------------------
  // Each sends the request at *sig to the broker and blocks until its answer,
  // which then replaces it at *sig; the result is the answer's error, or 45
  // (not attached), 33 (index), 36 (no signal), 44 (broker lost while waiting).
  smf_err getRow(uint32_t index, smf_Signal_t** sig, uint32_t subRealm);
  smf_err nextRow(uint32_t index, smf_Signal_t** sig, uint32_t subRealm);  // allocates a request when *sig is null
  smf_err createRow(uint32_t index, smf_Signal_t** sig, uint32_t subRealm);
  smf_err modifyRow(uint32_t index, smf_Signal_t** sig, uint32_t subRealm);
  smf_err deleteRow(uint32_t index, smf_Signal_t** sig, uint32_t subRealm);
  smf_err getRowCount(uint32_t index, smf_Signal_t** sig, uint32_t subRealm);
  smf_err purge(uint32_t subRealm);
  smf_err sendAndReceive(smf_Signal_t** sig, ose::SIGSELECT awaited, uint32_t subRealm);

  // ---- Requests --------------------------------------------------------------
  bool handleGetSig(smf_Signal_t* sig);
  bool handleNextSig(smf_Signal_t* sig);
  bool handleCreateSig(smf_Signal_t* sig);
  bool handleModifySig(smf_Signal_t* sig);
  bool handleDeleteSig(smf_Signal_t* sig);
  bool handleExternalizeSig(smf_Signal_t* sig);
  bool handleUpgradeSig(smf_Signal_t* sig);
  bool handleDowngradeSig(smf_Signal_t* sig);

  // Fills an answer's header from a request (the caller sets the number).
  static void initHeader(smf_Signal_t* answer, const smf_Signal_t* request, smf_err error);
  // Deferred answers: with an error only, or with a response the table built.
  smf_err sendResponse(smf_Signal_t** request, smf_err error);
  smf_err sendResponse(smf_Signal_t** request, smf_Signal_t** response);

  // ---- Push messages -----------------------------------------------------------
  // One conversation per management application (its process id).
  struct PushMessageCookie {
    uint32_t application;
    uint32_t appReqId;
    ose::OSATTREF attach;   // push mode only
    uint32_t outstanding;   // sent and not returned (response mode: counted)
    smf_Signal_t* signal;   // push mode: the reserve for the final message; else the prepared answer
    bool pushMode;
    uint32_t state;         // 0 nothing returned, 1 returned one, 2 ended by the application
  };
  // 4 when a cookie is ready, 36 for a replayed row, 41.
  smf_err setupPushMessageCookie(const smf_Signal_t* request);
  // Starts a conversation the table opens itself: 0, 36 without a request, 41.
  smf_err initPushMessageCookie(const smf_Signal_t* request);
  bool findPushMessageCookie(std::list<PushMessageCookie>::iterator* pos, uint32_t application);
  // One line (error 4) or the final result; 0, 47 without a conversation or
  // when the application ended it, 41 without memory.
  smf_err appPushMessage(uint32_t application, const char* text, smf_err error, uint32_t messageId);
  // A message the application returned; frees it.
  bool handlePushMessage(smf_Signal_t* sig);
  const std::list<PushMessageCookie>& pushCookies() const { return cookies_; }

  // ---- Signal handling (called from the dispatch table) -------------------
  void subscribed(const char* path);
  bool handleHuntSig(ose::SIGNAL* sig);
  bool handleAttachSig(ose::SIGNAL* sig);
  bool handleRegRespSig(smf_Signal_t* sig);
  bool retryFailedRegs(ose::SIGNAL* sig);
  // The calling process takes the agent over from the dead process that ran
  // it (a re-created management process): every registration goes to the
  // broker again under this process; rows its tables hold are not replayed.
  void takeOver();

 private:
  struct TableEntry {
    const em_TableProps_t* props;
    uint32_t brokerId;
  };
  using RegMap = std::map<em_RegKey, em_TableCB*>;
  // The registrations by callback, then key: a table object's are one run.
  struct CbEntry {
    em_TableCB* cb;
    RegMap::iterator it;
  };
  struct CbProbe {  // the first registration of cb at or after a table index
    em_TableCB* cb;
    uint32_t index;
  };
  struct CbOrder {
    using is_transparent = void;
    bool operator()(const CbEntry& a, const CbEntry& b) const {
      return a.cb != b.cb ? std::less<em_TableCB*>()(a.cb, b.cb) : a.it->first < b.it->first;
    }
    bool operator()(const CbEntry& a, const CbProbe& p) const {
      return a.cb != p.cb ? std::less<em_TableCB*>()(a.cb, p.cb) : a.it->first.index < p.index;
    }
    bool operator()(const CbProbe& p, const CbEntry& a) const {
      return a.cb != p.cb ? std::less<em_TableCB*>()(p.cb, a.cb) : p.index < a.it->first.index;
    }
  };
  struct KeyOrder {
    bool operator()(RegMap::iterator a, RegMap::iterator b) const { return a->first < b->first; }
  };
  // Replay requests with a query, by what makes two of them duplicates.
  using ReplayIt = std::list<ReplayRequest_t>::iterator;
  struct QueryOrder {
    bool operator()(const ReplayRequest_t* a, const ReplayRequest_t* b) const;
  };

  uint32_t nextRequestId() { return nextReqId_++; }
  RegMap::iterator erase(RegMap::iterator it);
  smf_err sendRegisterSig(RegMap::iterator it);
  smf_err walk();
  smf_err sendDeregisterSig(RegMap::iterator it);
  smf_err sendDeregisterSig(const em_RegKey& key, uint32_t tableId);
  // The registration in flight, or the one withdrawn while its answer is due.
  const em_RegKey& inflightKey() const { return inflightIt_ == regs_.end() ? withdrawn_ : inflightIt_->first; }
  smf_err scheduleTimeout();
  smf_err replay();
  smf_err replay(uint32_t index, uint32_t subRealm);
  void completeReplay(std::list<ReplayRequest_t>::iterator it);
  void resetReplays();
  ReplayIt queueReplay(const ReplayRequest_t& r);
  void eraseReplay(ReplayIt it);
  void setReplayState(ReplayIt it, uint32_t state);
  std::multimap<uint32_t, ReplayIt>* stateIndex(uint32_t state);
  smf_err rowRequest(uint32_t index, smf_Signal_t** sig, uint32_t subRealm, ose::SIGSELECT awaited);
  void dispatchWhileWaiting(ose::SIGNAL* s);
  void dropReplays();
  bool fromBroker(smf_Signal_t* sig) const;
  bool checkVersion(smf_Signal_t* sig, const char* name);
  bool findTable(smf_Signal_t* sig, uint32_t* index);
  em_RegKey requestKey(smf_Signal_t* sig, uint32_t index, em_RegType_t type, bool withKeys);
  em_RegKey upperKey(uint32_t index, em_RegType_t type);
  bool invokeCallbacks(smf_Signal_t* sig);
  void rowDurationOfAnswer(const smf_Signal_t* request, smf_err error);
  void answerWith(smf_Signal_t* sig, smf_Signal_t* response, bool pushTreatment);
  bool defaultAnswer(smf_Signal_t* sig, uint32_t error, uint16_t extraFlags);
  void dropCookie(std::list<PushMessageCookie>::iterator it);
  static smf_Signal_t* reserveFor(bool push);
  smf_err attachApplication(PushMessageCookie& c);
  void applicationEnded(ose::PROCESS pid);
  void forgetBroker();
  void createStatusTables();
  void destroyStatusTables();
  void fillRegEntry(embmgt_regtableBaseTable& table, const em_RegKey& key) const;

  uint32_t subRealm_;
  uint32_t dispatcher_;
  uint32_t dispatchReg_ = 0;
  uint32_t ezns_;
  uint32_t nextReqId_;
  ose::PROCESS broker_ = 0;
  ose::OSATTREF brokerAttach_ = 0;
  uint32_t state_ = em_NotAttached;
  char name_[33] = {};
  uint32_t startTicks_;
  uint32_t tickLength_;
  RegMap regs_;
  std::set<CbEntry, CbOrder> byCb_;
  std::vector<TableEntry> tables_;
  std::map<uint32_t, uint32_t> brokerIndex_;  // broker table id to local index
  bool inflight_ = false;
  uint32_t inflightReqId_ = 0;
  RegMap::iterator inflightIt_;  // end(): withdrawn_ is in flight
  em_RegKey withdrawn_;
  bool resume_ = false;
  RegMap::iterator resumeIt_;  // end() means: from the first registration
  // The registrations still to be sent (new, or to register again), by key:
  // the walk finds the next one without passing the registered ones.
  std::set<RegMap::iterator, KeyOrder> unsent_;
  ose::OSADDRESS retryAlarm_ = 0;
  uint8_t retryPending_ = 0;
  int32_t numUserSigs_ = 0;
  std::vector<ose::SIGSELECT> sel_;
  uint8_t tableProfiling_ = 0, rowProfiling_ = 0;
  std::multimap<uint32_t, em_TimeOfDay> rowTimes_;  // request id to the time its row was handed over
  uint8_t counters_[kCounters] = {};
  std::list<ReplayRequest_t> replays_;
  std::multimap<const ReplayRequest_t*, ReplayIt, QueryOrder> queries_;
  // By table index: the requests waiting for their table's registration, and
  // those its replay-done signal completes (sent, or duplicates).
  std::multimap<uint32_t, ReplayIt> waiting_, awaitingDone_;
  std::list<PushMessageCookie> cookies_;
  // Profiling switch, status, registrations, replay requests.
  std::array<std::unique_ptr<em_Table>, 4> statusTables_;
};

// ---- Function interface -------------------------------------------------------
em_Lib* em_Init(uint32_t dispatcher, uint32_t subRealm, const unsigned long* userSigs);
em_Lib* em_InitWithEzns(uint32_t dispatcher, uint32_t ezns, uint32_t subRealm, const unsigned long* userSigs);
void em_Cleanup(em_Lib* agent);
ose::PROCESS em_getBrokerPid(const em_Lib* agent);
uint32_t em_getSubscriberRealm(const em_Lib* agent);
// The calls on an agent give 45 without one.
smf_err em_sendResponse(em_Lib* agent, smf_Signal_t** request, smf_err error);
smf_err em_replayTables(em_Lib* agent, ose::SIGNAL** done);
smf_err em_purge(em_Lib* agent, uint32_t subRealm);
smf_err em_appPushMessage(em_Lib* agent, uint32_t application, const char* text, smf_err error, uint32_t messageId);

// A wrapper that maps small local numbers to table indexes: number i stands
// for indexes[i]; its type and sub-realm go with every call made through it.
struct em_Vext {
  em_Lib* agent;
  uint32_t count;
  em_RegType_t type;
  uint32_t subRealm;
  const uint32_t* indexes;
};
// Each gives 33 for a number not below the wrapper's count.
smf_err em_replay(const em_Vext* vext, uint32_t number, ose::SIGNAL** done);
smf_err em_getRow(const em_Vext* vext, uint32_t number, smf_Signal_t** sig);
smf_err em_nextRow(const em_Vext* vext, uint32_t number, smf_Signal_t** sig);
smf_err em_createRow(const em_Vext* vext, uint32_t number, smf_Signal_t** sig);
smf_err em_modifyRow(const em_Vext* vext, uint32_t number, smf_Signal_t** sig);
smf_err em_deleteRow(const em_Vext* vext, uint32_t number, smf_Signal_t** sig);
smf_err em_sendSignal(const em_Vext* vext, uint32_t number, smf_Signal_t** request, smf_Signal_t** response);
// Resolve between a named index's name and its number through the broker;
// 45 without a broker, 36 without a name, 41, 44 without a response in 2000 ms.
smf_err em_resolveName(ose::PROCESS broker, const char* typeName, const char* name, uint32_t subRealm,
                       uint32_t* index);
// name receives at most 63 characters and a NUL.
smf_err em_resolveIndex(ose::PROCESS broker, const char* typeName, uint32_t index, uint32_t subRealm, char* name);

// Completes a fragmented request in place; false when reassembly failed (the
// fragments are then freed).
bool em_receiveSigFragments(smf_Signal_t** sig);
