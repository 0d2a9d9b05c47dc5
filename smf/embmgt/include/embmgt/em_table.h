// The table base class: a table object decodes a request into its fields,
// calls the handler of the request's operation and encodes the answer from
// its fields, error marks and reserved entries. The generated <table>BaseTable
// classes derive from it; a hand-written <table>Table implements the handlers.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "embmgt/em_lib.h"

class em_Table : public em_TableCB {
 public:
  // emh is the agent (an em_Lib*); it must not be 0.
  em_Table(unsigned emh, const em_TableProps_t* props, em_RegType_t regType, unsigned subRealm);
  ~em_Table() override;
  em_Table(const em_Table&) = delete;
  em_Table& operator=(const em_Table&) = delete;

  bool operator()(smf_Signal_t* request, smf_Signal_t** response) override;

  // Registers (deregisters) the rows named by the present key fields; every
  // row of the table when none is present.
  smf_err registerRows();
  smf_err deregisterRows();
  // Has the broker replay the stored rows that match the present fields (all
  // rows when none is present); *done (may be null) comes back when they are in.
  smf_err replay(ose::SIGNAL** done = nullptr) { return replaySubRealm(subRealm_, done); }
  smf_err replaySubRealm(unsigned subRealm, ose::SIGNAL** done = nullptr);

  void clearKeys();
  void clearValues();
  void resetState();
  void removeClearedFields() { removeCleared_ = true; }
  void clearQuery();
  // Forgets the fields, marks and query of the last request, so that the
  // table can be keyed for a registration or a request of its own.
  void fresh() {
    present_.reset();
    error_.reset();
    reservedKind_ = 0;
    clearQuery();
  }
  bool unmarshall(smf_Signal_t* sig);

  // Client operations through the broker (0xFF00: the table's own sub-realm):
  // the present fields make the request and the answer is decoded into them.
  smf_err get(unsigned subRealm = 0xFF00);
  smf_err next(unsigned subRealm = 0xFF00);  // with the filter of addQuery, if any
  smf_err create(unsigned subRealm = 0xFF00);
  smf_err modify(unsigned subRealm = 0xFF00);
  smf_err remove(unsigned subRealm = 0xFF00);
  smf_err getRowCount(unsigned& count, unsigned subRealm = 0xFF00);
  // The present fields become the walk filter of the next next().
  smf_err addQuery();

  // The question dialogue of a handler serving an interactive request: false
  // means the handler answers with error 1 and the question goes to the user.
  bool confirm(const unsigned& msgId);
  bool ask(const unsigned& msgId, std::string& answer, bool option1, bool option2);
  bool reject(const unsigned& msgId, const unsigned& reason);
  // The password the user gave, or null (kept until the request is done).
  const char* getExportPassword();

  bool replayedRow() const;
  bool internalizing() const;
  uint32_t cdb_table_version() const;
  uint32_t getSubscriberRealm() const;
  uint8_t getRealm() const { return static_cast<uint8_t>(getSubscriberRealm()); }
  uint8_t getSubscriber() const { return static_cast<uint8_t>(getSubscriberRealm() >> 8); }
  ose::PROCESS getMgmtAppPid() const;

  // Answers a request that a handler kept (it returned 3 after takeRequest()).
  smf_err sendResponse(smf_Signal_t** request, smf_err err, const unsigned long& ticks);
  // The same for the current request, from inside a handler.
  smf_err sendResponse(smf_err err, const unsigned long& ticks);

  bool reservedToSignal(smf_SignalBuffer& buf, smf_err& err);
  bool makeResponse(smf_err& err, bool& encode, smf_Signal_t* request, smf_Signal_t** response);

  uint32_t tableIndex() const { return index_; }
  em_Lib* agent() const { return lib_; }
  const em_TableProps_t* props() const { return props_; }
  bool isPresent(unsigned n) const { return present_[n]; }
  void setPresent(unsigned n) { present_.set(n); }
  void clearPresent(unsigned n) { present_.reset(n); }
  bool isError(unsigned n) const { return error_[n]; }
  bool isOutOfRange(unsigned n) const { return outOfRange_[n]; }
  void setError(unsigned n) { error_.set(n); }
  // The answer carries message n (1-based) of the table's message list.
  void setMessage(uint8_t n);
  // Takes the current request out of the table, to answer it later.
  smf_Signal_t* takeRequest();
  smf_Signal_t* request() const { return request_; }

 protected:
  virtual bool toSignal_(smf_SignalBuffer&) { return false; }
  virtual bool fromSignal_(smf_SignalBuffer&) { return false; }
  // The payload bytes toSignal_ writes for the present fields, so that one
  // signal of that size holds them.
  virtual uint32_t encodedSize_() const { return 0; }
  virtual smf_err get_imp();
  virtual smf_err next_imp();
  virtual smf_err create_imp();
  virtual smf_err remove_imp();
  virtual smf_err modify_imp();
  virtual smf_err extern_imp() { return SMF_OK; }
  virtual smf_err upgrade_imp() { return SMF_OK; }
  virtual smf_err downgrade_imp() { return SMF_OK; }
  // A create or modify carrying fields outside their schema range (isOutOfRange)
  // is refused here instead of reaching its handler: 35 with those fields
  // marked. A table that names such a value with a message of its own sets it.
  virtual smf_err outOfRange_imp();

  uint32_t index_;
  em_Lib* lib_;
  const em_TableProps_t* props_;
  em_RegType_t regType_;
  uint32_t subRealm_;
  smf_Signal_t* request_ = nullptr;
  uint32_t reservedKind_ = 0;
  smf_qprops_t qprops_{};
  bool removeCleared_ = false;
  uint64_t timestamp_ = 0;
  uint32_t queryLength_ = 0;
  smf_Signal_t* query_ = nullptr;
  std::bitset<255> present_;
  std::bitset<255> error_;
  std::bitset<255> outOfRange_;

 private:
  smf_err notSupported();
  smf_err clientRequest(ose::SIGSELECT no, unsigned subRealm);
  bool putTableName(smf_SignalBuffer& buf);
  bool interactive() const;
  void setQuestion(uint16_t flags, uint32_t msgId);
  bool findAnswer(std::string& answer, const char* prompt);
  bool questionToSignal(smf_SignalBuffer& buf);
  std::string password_;
  smf_Signal_t* encodeResponse(smf_err err);
  em_TableKeys* presentKeys(bool* failed);
};
