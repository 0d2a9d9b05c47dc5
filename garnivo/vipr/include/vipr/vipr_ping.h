// The pings of one virtual router, started by the management actions ipPing,
// webIpPing, systemPing and systemWebPing. Echo requests go out through the
// router's ICMP handler, which hands matching echo replies back; each ping's
// one timer returns as 0xF09. Command-line pings push their lines to the
// requester, a line still without its end being overwritten by the next;
// web pings collect their text and answer the saved request when they end.
#pragma once

#include <cstdint>
#include <map>

#include "embmgt/smf_signal.h"
#include "layer/lcm.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_pdu.h"

class Vipr;
class PingTbl;
class em_Table;
class ipPingTable;
class webIpPingTable;
class systemPingTable;
class systemWebPingTable;

namespace vipr::ping {
// The timer signal 0xF09 (28 bytes): +4 the ping id, +12 and +16 the
// router's interface index, +20 the destination, +24 the sequence when it
// was set, +26 the ping id.
constexpr uint32_t kTmoSize = 28, kTmoId = 4, kTmoDest = 20, kTmoSeq = 24, kTmoPingId = 26;
constexpr uint16_t kMaxId = 32767;
constexpr uint32_t kMaxSize = 1472;  // data bytes of one request at most
constexpr uint32_t kFastMs = 20;     // from a reply to the next request
constexpr uint32_t kMsgLen = 200, kWebLen = 1000;
// The final code without replies, and the action's message that says so.
constexpr uint32_t kNoReplies = 36, kWebNoReplies = 46, kMsgNoReplies = 2;

// A run's one timer (pings' and traceroutes'), re-armed by cancelling first
// and reusing the signal given back.
class RunTimer {
 public:
  // The signal to fill: the one given back by the cancel, else a new one of
  // 28 bytes; its number and the router's index at +12 and +16 written. None
  // without memory (the run then waits without a timer).
  ose::SIGNAL* take(ose::SIGSELECT no, uint32_t routerIfIndex);
  void arm(uint32_t ms, ose::SIGNAL* sig);
  void cancel();
  // Its signal came back.
  void expired() { armed_ = false; }

 private:
  ose::OSADDRESS ref_ = 0;
  bool armed_ = false;
};

// Appends as much of text as fits a buffer of cap bytes that holds len.
void appendText(char* buf, uint32_t& len, size_t cap, const char* text);
}  // namespace vipr::ping

// What a run is asked for: the row's fields where present, else the defaults.
struct PingArgs {
  enum Kind : uint32_t { Cli = 1, Web = 2, System = 3, SystemWeb = 4 };
  uint32_t kind = Cli;
  uint32_t host = 0;
  uint32_t count = 5;
  uint16_t size = 56;
  uint16_t incrSize = 0;
  uint32_t timeout = 2000;  // ms
  uint8_t ttl = 64, tos = 0;
  bool dontFrag = false;
  uint8_t pattern[255] = {};
  uint8_t patternLen = 0;
  uint32_t srcAddr = 0;  // 0: the router chooses
};

// One running ping, answering by push messages.
class Ping {
 public:
  Ping(PingTbl& t, uint16_t pingId, const PingArgs& a, uint32_t mgmtPid);
  virtual ~Ping();
  Ping(const Ping&) = delete;
  Ping& operator=(const Ping&) = delete;

  virtual void stop(bool statistics);
  // Sends the next request: 1 sent, 0 not.
  virtual uint32_t sendRqst();
  virtual void pingOverwritePreviousMessage(int n);
  virtual void pingErasePreviousMessage();
  // 0 the requester no longer listens, 1 pushed, 2 another failure.
  virtual uint32_t pingReport(const char* text);
  virtual void appendMessage(const char*) {}

  void start();
  // An echo reply for this ping (the packet stays the caller's): the state after it.
  uint32_t rxReply(PduSig* p);
  void rxTmo(uint16_t seq);
  bool running() const { return state == kRunning; }

  static constexpr uint32_t kRunning = 1, kStopped = 2;
  const uint16_t id;
  PingTbl& table;
  // A new run of the same requester took the conversation over: its final
  // message would end the new run's, so none is pushed.
  bool replaced = false;
  PingArgs args;
  uint32_t state = 0;
  uint32_t mgmtPid;
  uint16_t sequence = 0;
  uint16_t lastAnswered = 0;
  uint32_t received = 0;
  uint32_t minimum = 0, maximum = 0;  // µs
  double average = 0;
  char message[vipr::ping::kMsgLen] = {};

 protected:
  // The request's data size: the increment added after the first, at most 1472.
  uint16_t requestSize() const;
  // The echo request of the current sequence: the ICMP handler's result.
  uint32_t sendEcho();
  // The failure line of a request that did not leave.
  void failedLine(uint32_t result);
  void printResults();
  // Pushes the text; a failed push stops the ping: false then.
  bool report(const char* text);
  void setTimer(uint32_t ms);
  void cancelTimer();
  // Formats into the message buffer.
  void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  vipr::ping::RunTimer timer_;
};

// A web ping: no lines shown; its text answers the saved request once.
class WebPing : public Ping {
 public:
  // Takes over the request, answered through `answerer` (none: only freed).
  WebPing(PingTbl& t, uint16_t pingId, const PingArgs& a, uint32_t mgmtPid, em_Table* answerer,
          smf_Signal_t* rqst);
  // Answers the request with the text and the status (0 with replies, else
  // 46), or frees it without a table object to answer through.
  ~WebPing() override;

  void stop(bool statistics) override;
  uint32_t sendRqst() override;
  void pingOverwritePreviousMessage(int) override {}
  void pingErasePreviousMessage() override {}
  uint32_t pingReport(const char*) override { return 1; }
  void appendMessage(const char* text) override;

  const char* text() const { return web_; }
  const smf_Signal_t* savedRequest() const { return rqst_; }

 private:
  void answer();
  em_Table* answerer_;
  smf_Signal_t* rqst_;
  char web_[vipr::ping::kWebLen] = {};
  uint32_t webLen_ = 0;
};

class PingTbl {
 public:
  using Pings = std::map<uint16_t, Ping*, std::less<uint16_t>, sys::StdAllocator<std::pair<const uint16_t, Ping*>>>;
  explicit PingTbl(Vipr& r) : router(r) {}
  // Every running ping stops with its statistics.
  ~PingTbl();
  PingTbl(const PingTbl&) = delete;
  PingTbl& operator=(const PingTbl&) = delete;

  // 4 (SMF_PUSH_FOLLOWS) running, 3 (SMF_DEFERRED) a web ping running, 0 ended at once.
  smf_err start(ipPingTable& row, unsigned long mgmtPid);
  smf_err start(webIpPingTable& row, unsigned long mgmtPid);
  smf_err start(systemPingTable& row, unsigned long mgmtPid);
  smf_err start(systemWebPingTable& row, unsigned long mgmtPid);
  // A run from its arguments; a web kind takes over rqst, answered through answerer.
  smf_err start(const PingArgs& a, unsigned long mgmtPid, em_Table* answerer = nullptr,
                smf_Signal_t* rqst = nullptr);
  // An echo reply (identifier 1..32767); always consumed.
  void rxReply(PduSig* p);
  // The timer 0xF09; always consumed.
  void rxTmo(LCM_SIGNAL* sig);
  // 1 stopped with statistics and destroyed, 0 none.
  uint32_t kill(uint16_t id);
  // 1 that process's ping stopped without statistics and destroyed, 0 none;
  // `replaced`: a new run of that process follows, which keeps the conversation.
  uint32_t killByMgmtPid(unsigned long mgmtPid, bool replaced = false);

  Ping* find(uint16_t id) const;
  const Pings& pings() const { return pings_; }

  Vipr& router;
  uint16_t lastId = 0;

 private:
  // Destroys the ping of that id when it no longer runs.
  void reap(uint16_t id);
  Pings pings_;
};
