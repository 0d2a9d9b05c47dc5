// The traceroutes of one virtual router, started by the actions ipTraceRt and
// webIpTraceRt: UDP probes with a rising TTL, one at a time, each hop told by
// the time-exceeded or unreachable message that the ICMP handler passes on.
// A probe's source port is the traceroute's id plus the TTL (ids have a low
// byte of 0), so that the quoted port names the run. Each probe's timer
// returns as 0xF0A. Output goes as ping's does: pushed lines or web text.
#pragma once

#include <cstdint>
#include <map>

#include "embmgt/smf_signal.h"
#include "layer/lcm.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_ping.h"

class Vipr;
class TraceRtTbl;
class em_Table;
class ipTraceRtTable;
class webIpTraceRtTable;

namespace vipr::tracert {
// The timer signal 0xF0A (28 bytes): +4 the id, +12 and +16 the router's
// interface index, +20 the destination, +24 the probe's TTL, +25 its number
// at that TTL, +26 the id.
constexpr uint32_t kTmoSize = 28, kTmoId = 4, kTmoDest = 20, kTmoTtl = 24, kTmoProbe = 25, kTmoTrId = 26;
constexpr uint16_t kFirstId = 0xC000, kIdStep = 0x100;
constexpr uint32_t kMsgLen = 200, kWebLen = 2000;
constexpr uint32_t kLinkRoom = 40;  // link-header room in front of a probe
// A reply holds the quoted IP header, 8 bytes of ICMP and the quoted ports.
constexpr uint32_t kQuotedPorts = 4;
constexpr uint32_t kNotReached = 36, kWebNotReached = 46, kMsgNotReached = 6;
}  // namespace vipr::tracert

struct TraceRtArgs {
  bool web = false;
  uint32_t host = 0;
  uint32_t srcAddr = 0;  // 0: the router chooses
  uint32_t timeout = 3000;
  uint8_t count = 1;  // probes per hop
  uint8_t minTTL = 1, maxTTL = 64;
  uint16_t port = 33434;
  uint16_t size = 40;  // UDP data bytes
};

class TraceRt {
 public:
  TraceRt(TraceRtTbl& t, uint16_t trId, const TraceRtArgs& a, uint32_t mgmtPid);
  virtual ~TraceRt();
  TraceRt(const TraceRt&) = delete;
  TraceRt& operator=(const TraceRt&) = delete;

  virtual void stop(bool finished);
  // 0 the requester no longer listens, 1 reported, 2 another failure.
  virtual uint32_t traceRtReport(const char* text);

  void start();
  // A reply that quotes a probe of this run (ports given): the state after it.
  uint32_t rxReply(const ViprIp& ip, uint16_t srcPort, uint16_t dstPort);
  void rxTmo(uint8_t ttl, uint8_t probe);
  bool running() const { return state == kRunning; }

  static constexpr uint32_t kRunning = 1, kStopped = 2;
  const uint16_t id;
  TraceRtTbl& table;
  // A new run of the same requester took the conversation over: no final message.
  bool replaced = false;
  TraceRtArgs args;
  uint32_t state = 0;
  uint32_t mgmtPid;
  uint8_t probe = 0;  // probes sent at the current TTL
  uint8_t ttl = 0;
  int32_t hopCount = 0;  // the TTL, not limited to 8 bits
  uint16_t curSrcPort = 0, curDstPort = 0;
  uint32_t sendTime = 0;  // µs
  bool reached = false;
  char message[vipr::tracert::kMsgLen] = {};

 protected:
  void nextStep();
  void sendProbe();
  bool report(const char* text);
  void setTimer(uint32_t ms);
  void cancelTimer();
  vipr::ping::RunTimer timer_;
};

class WebTraceRt : public TraceRt {
 public:
  WebTraceRt(TraceRtTbl& t, uint16_t trId, const TraceRtArgs& a, uint32_t mgmtPid, em_Table* answerer,
             smf_Signal_t* rqst);
  // Answers the request with the text and the status (0 reached, else 46),
  // or frees it without a table object to answer through.
  ~WebTraceRt() override;
  void stop(bool finished) override;
  uint32_t traceRtReport(const char* text) override;
  const char* text() const { return web_; }

 private:
  void answer();
  em_Table* answerer_;
  smf_Signal_t* rqst_;
  char web_[vipr::tracert::kWebLen] = {};
  uint32_t webLen_ = 0;
};

class TraceRtTbl {
 public:
  using Runs =
      std::map<uint16_t, TraceRt*, std::less<uint16_t>, sys::StdAllocator<std::pair<const uint16_t, TraceRt*>>>;
  explicit TraceRtTbl(Vipr& r) : router(r) {}
  // Every running traceroute stops with its finished line.
  ~TraceRtTbl();
  TraceRtTbl(const TraceRtTbl&) = delete;
  TraceRtTbl& operator=(const TraceRtTbl&) = delete;

  // 4 (SMF_PUSH_FOLLOWS) always; the web table 3 (SMF_DEFERRED) running, 0 ended at once.
  smf_err start(ipTraceRtTable& row, unsigned long mgmtPid);
  smf_err start(webIpTraceRtTable& row, unsigned long mgmtPid);
  smf_err start(const TraceRtArgs& a, unsigned long mgmtPid, em_Table* answerer = nullptr,
                smf_Signal_t* rqst = nullptr);
  // An ICMP error (type 3 or 11): 1 a traceroute's and consumed, 0 left to the caller.
  uint32_t rxReply(PduSig* p);
  // The timer 0xF0A; always consumed.
  void rxTmo(LCM_SIGNAL* sig);
  uint32_t kill(uint16_t id);
  // `replaced`: a new run of that process follows, which keeps the conversation.
  uint32_t killByMgmtPid(unsigned long mgmtPid, bool replaced = false);

  TraceRt* find(uint16_t id) const;
  const Runs& runs() const { return runs_; }

  Vipr& router;
  uint16_t lastId = 0;

 private:
  void reap(uint16_t id);
  Runs runs_;
};
