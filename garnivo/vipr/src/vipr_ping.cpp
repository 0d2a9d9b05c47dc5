// A ping's requests, replies, timer, lines and statistics.
#include "vipr/vipr_ping.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "embmgt/em_lib.h"
#include "embmgt/em_table.h"
#include "ose/wire.h"
#include "utils/oshelp.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr/vipr_tables.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
namespace pg = vipr::ping;

namespace {

// Pushed to the management session to move its cursor back over a line already shown, so that new
// text overwrites it.
constexpr char kBackspace = 8;

// Cut to 32 bits, so the value wraps about every 71 minutes.
uint32_t nowMicros() { return static_cast<uint32_t>(ose::get_ticks() * ose::system_tick()); }

// Expands to four arguments for a %d.%d.%d.%d: 0x0A000001 gives 10, 0, 0, 1. It evaluates its
// argument four times, so pass plain values.
#define IPQ(a) static_cast<int>((a) >> 24), static_cast<int>((a) >> 16 & 0xFF), static_cast<int>((a) >> 8 & 0xFF), \
               static_cast<int>((a) & 0xFF)

}  // namespace

// ---- the ping ----------------------------------------------------------------------------

Ping::Ping(PingTbl& t, uint16_t pingId, const PingArgs& a, uint32_t pid)
    : id(pingId), table(t), args(a), mgmtPid(pid) {}

Ping::~Ping() { cancelTimer(); }

void Ping::format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
}

// The sum is made in 32 bits and capped before it is narrowed. With size 100 and incrSize 10,
// request #1 has 100 bytes and request #3 has 120.
uint16_t Ping::requestSize() const {
  uint32_t size = args.size;
  if (args.incrSize && sequence > 1) size += uint32_t{args.incrSize} * (sequence - 1u);
  return static_cast<uint16_t>(size > pg::kMaxSize ? pg::kMaxSize : size);
}

// The id leads the reply back to this run through PingTbl::rxReply, and the sequence lets rxReply
// tell the current request from older ones.
uint32_t Ping::sendEcho() {
  Icmp* icmp = table.router.icmp;
  if (!icmp) return Icmp::kNotSent;
  return icmp->icmp_sendEchoRqst(args.srcAddr, args.host, requestSize(), args.ttl, args.tos, args.dontFrag, id,
                                 sequence, args.patternLen ? args.pattern : nullptr, args.patternLen);
}

// The line has no newline, and rxTmo searches for the word FAILED to know that it must still end
// it; keep the word in both texts.
void Ping::failedLine(uint32_t result) {
  if (result >> 16 == 5)
    format("Ping to %d.%d.%d.%d FAILED: unable to allocate packet", IPQ(args.host));
  else
    format("Ping to %d.%d.%d.%d FAILED, no route to host", IPQ(args.host));
}

// Gives 1 when the text was pushed, 0 for code 47 and 2 for other errors. It never stops the run,
// so stop() and printResults() can call it without coming back into stop().
uint32_t Ping::pingReport(const char* text) {
  auto* lib = reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(table.router.agent));
  const smf_err e = em_appPushMessage(lib, mgmtPid, text, SMF_PUSH_FOLLOWS, 0);
  return e == smf_code(47) ? 0 : e == SMF_OK ? 1 : 2;
}

// False means that the run has been stopped here; callers must then return without sending or
// arming the timer.
bool Ping::report(const char* text) {
  if (pingReport(text) == 1) return true;
  stop(false);
  return false;
}

// The state is set before the first request because a failed push inside sendRqst stops the run
// again. A timer armed after such a stop goes with the destructor, as PingTbl::start kills a ping
// that is no longer running.
void Ping::start() {
  sequence = lastAnswered = 0;
  received = minimum = maximum = 0;
  average = 0;
  state = kRunning;
  sendRqst();
  setTimer(args.timeout);
}

// The line is pushed before the echo goes out, so a lost session sends nothing more. An echo that
// fails still uses up its sequence number: the FAILED line replaces the first one, and the run
// goes on at the next timeout.
uint32_t Ping::sendRqst() {
  ++sequence;
  format("Pinging %d.%d.%d.%d with %d bytes of data, request #%d", IPQ(args.host), static_cast<int>(args.size),
         static_cast<int>(sequence));
  if (!report(message)) return 0;
  const uint32_t result = sendEcho();
  if (result == Icmp::kSent) return 1;
  pingErasePreviousMessage();
  failedLine(result);
  report(message);
  return 0;
}

// Rebuilds message as n backspaces, the line, blanks over what a longer old line leaves, then the
// newline. For n = 10 and a 4-character message it adds 7 blanks. When the result would not fit,
// message stays as it was.
void Ping::pingOverwritePreviousMessage(int n) {
  if (n <= 0) return;
  const size_t len = std::strlen(message);
  const size_t pad = static_cast<size_t>(n) > len ? n - len + 1 : 0;
  if ((len + 1) + n + pad >= pg::kMsgLen - 1) return;
  char out[pg::kMsgLen];
  size_t at = 0;
  for (int i = 0; i < n; ++i) out[at++] = kBackspace;
  // The blanks go in before the newline, since after it they would no longer cover the old line.
  const char* eol = std::strchr(message, '\n');
  const size_t head = eol ? static_cast<size_t>(eol - message) : len;
  std::memcpy(out + at, message, head);
  at += head;
  for (size_t i = 0; i < pad; ++i) out[at++] = ' ';
  std::memcpy(out + at, message + head, len - head);
  at += len - head;
  out[at] = 0;
  std::memcpy(message, out, at + 1);
}

// Blanks the shown line, then steps back once more so that the next text starts where the old one
// did. With 40 characters shown, 40 backspaces and 41 blanks go out, then 41 backspaces.
void Ping::pingErasePreviousMessage() {
  size_t n = std::strlen(message);
  // Backspaces and blanks both grow with n; at 195 the length check in the overwrite sees 392.
  if (n > 195) n = 195;
  message[0] = 0;
  pingOverwritePreviousMessage(static_cast<int>(n));
  pingReport(message);
  char back[pg::kMsgLen];
  std::memset(back, kBackspace, n + 1);
  back[n + 1] = 0;
  pingReport(back);
  message[0] = 0;
}

// Only a reply from the pinged host to the current request changes counters and timer; others are
// just reported. A second reply to that request, before the next one goes out, counts again, so
// received can pass sequence. The packet stays the caller's to free.
uint32_t Ping::rxReply(PduSig* p) {
  ViprIp ip;
  const uint8_t* icmp = vipr_ipHeader(p, ip) == ViprIpCheck::Ok ? ip.transport(8) : nullptr;
  if (!icmp) return state;
  const uint16_t seq = get16(icmp, 6);
  const uint32_t from = ip.src();
  if (from == args.host && running() && seq == sequence) {
    // The send stamp comes back in the first data word, when the reply holds it.
    const uint8_t* stamp = ip.transport(12);
    // Taken as a signed 64-bit difference, so a stamp ahead of the clock counts as 0 and not as a
    // huge time.
    const int64_t diff = stamp ? int64_t{nowMicros()} - int64_t{get32(stamp, 8)} : 0;
    const uint32_t us = diff > 0 ? static_cast<uint32_t>(diff) : 0;
    // The length of the line on screen must be read before format() replaces it.
    const size_t prev = std::strlen(message);
    // Late is judged in whole milliseconds: with a timeout of 1000, 1000999 us is on time and
    // 1001000 us is late.
    format("Ping reply #%d from %d.%d.%d.%d ipBytes=%d time=%dus TTL=%d%s\n", static_cast<int>(sequence),
           IPQ(args.host), static_cast<int>(ip.total), static_cast<int>(us), static_cast<int>(ip.ttl()),
           us / 1000 > args.timeout ? " (late)" : "");
    // Handed on before the backspaces go in, so the text WebPing collects has none from this line.
    appendMessage(message);
    pingOverwritePreviousMessage(static_cast<int>(prev));
    if (!report(message)) return state;
    // Tells rxTmo that the short timer set below is a pause before the next request and not a
    // missing reply.
    lastAnswered = sequence;
    ++received;
    if (received == 1) {
      minimum = maximum = us;
      average = us;
    } else {
      if (us < minimum) minimum = us;
      if (us > maximum) maximum = us;
      // Running mean: 200 over two replies, then one of 500, gives (200 * 2 + 500) / 3 = 300.
      average = (average * (received - 1) + us) / received;
    }
    if (sequence < args.count)
      setTimer(pg::kFastMs);
    else
      stop(true);
  } else if (from == args.host) {
    format("Ping reply #%d from %d.%d.%d.%d ignored...expected #%d\n", static_cast<int>(seq), IPQ(args.host),
           static_cast<int>(sequence));
    appendMessage(message);
    report(message);
  } else {
    const size_t len = std::strlen(message);
    // Ends a line still open on screen, so that the notice starts on its own.
    if (len > 1 && message[len - 1] != '\n' && !report("\n")) return state;
    format("Ping reply #%d from %d.%d.%d.%d ignored...expected #%d, from %d.%d.%d.%d\n", static_cast<int>(seq),
           IPQ(from), static_cast<int>(sequence), IPQ(args.host));
    appendMessage(message);
    report(message);
  }
  return state;
}

// Serves both as the timeout of an unanswered request and as the pause after an answered one. A
// timeout carrying an older sequence is ignored.
void Ping::rxTmo(uint16_t seq) {
  timer_.expired();
  if (!running() || seq != sequence) return;
  if (lastAnswered != sequence) {
    if (!std::strstr(message, "FAILED")) {
      const size_t prev = std::strlen(message);
      format("Ping request #%d to %d.%d.%d.%d timed out\n", static_cast<int>(sequence), IPQ(args.host));
      appendMessage(message);
      pingOverwritePreviousMessage(static_cast<int>(prev));
    } else {
      // The FAILED line has no end yet: this one ends it.
      format(" (timed out)\n");
      appendMessage(message);
    }
    if (!report(message)) return;
  }
  // Reached when the last request had no answer, as rxReply stops the run otherwise. A count of 0
  // still sends one request, since start() sends before any check.
  if (sequence >= args.count) {
    stop(true);
    return;
  }
  sendRqst();
  // sendRqst may have stopped the run through a failed push.
  if (running()) setTimer(args.timeout);
}

// Requests that could not be sent count as sent and lost. The percentage is cut to a whole number:
// 1 lost of 3 shows 33%.
void Ping::printResults() {
  const uint32_t sent = sequence;
  if (received <= sent) {
    const uint32_t lost = sent - received;
    format("Ping statistics for %d.%d.%d.%d \n     Packets: Sent = %d, Received = %d, Lost = %d (%d%% loss)\n",
           IPQ(args.host), static_cast<int>(sent), static_cast<int>(received), static_cast<int>(lost),
           static_cast<int>(sent ? lost * 100 / sent : 0));
  } else {
    // With 3 sent and 4 received this shows 3 received and 1 extra; received is lowered to 3 for
    // good.
    const uint32_t extra = received - sent;
    received = sent;
    format("Ping statistics for %d.%d.%d.%d \n     Packets: Sent = %d, Received = %d (and %d extra), Lost = %d "
           "(%d%% loss)\n",
           IPQ(args.host), static_cast<int>(sent), static_cast<int>(sent), static_cast<int>(extra), 0, 0);
  }
  appendMessage(message);
  if (pingReport(message) != 1) return;
  if (!received) return;
  format("Approximate round trip times in microseconds: \n     Minimum = %dus, Maximum = %dus, Average = %dus \n",
         static_cast<int>(minimum), static_cast<int>(maximum), static_cast<int>(average));
  appendMessage(message);
  pingReport(message);
}

// May be called again: the state guards the output, and the cleared mgmtPid keeps the closing
// message from going twice. The pid is cleared last because the pushes before it need it.
void Ping::stop(bool statistics) {
  if (state != kStopped) {
    cancelTimer();
    if (statistics)
      printResults();
    else
      pingReport(" \n");
    state = kStopped;
  }
  auto* lib = reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(table.router.agent));
  // A replaced run sends no closing message, as the same pid is starting a new ping.
  if (mgmtPid && !replaced) {
    if (received)
      em_appPushMessage(lib, mgmtPid, "", SMF_OK, 0);
    else
      em_appPushMessage(lib, mgmtPid, "", smf_code(pg::kNoReplies), pg::kMsgNoReplies);
  }
  mgmtPid = 0;
}

// ---- the timer ---------------------------------------------------------------------------

void Ping::setTimer(uint32_t ms) {
  ose::SIGNAL* sig = timer_.take(vipr::kPingTmo, table.router.ifIndex);
  if (!sig) return;
  put32(sig, pg::kTmoId, id);
  put32(sig, pg::kTmoDest, args.host);
  put16(sig, pg::kTmoSeq, sequence);
  put16(sig, pg::kTmoPingId, id);
  timer_.arm(ms, sig);
}

void Ping::cancelTimer() { timer_.cancel(); }

// Takes back the pending signal if there is one, so a run has at most one timeout outstanding. The
// caller owns the buffer until it passes it to arm().
ose::SIGNAL* pg::RunTimer::take(ose::SIGSELECT no, uint32_t routerIfIndex) {
  ose::SIGNAL* sig = armed_ ? ose::cancel_tmo(&ref_) : nullptr;
  armed_ = false;
  if (!sig) sig = bnalloc(kTmoSize, no);
  if (!sig) return nullptr;
  put32(sig, 8, 0);
  put32(sig, vipr::kLcmDest, routerIfIndex);
  put32(sig, vipr::kLcmSource, routerIfIndex);
  return sig;
}

void pg::RunTimer::arm(uint32_t ms, ose::SIGNAL* sig) {
  ref_ = ose::request_tmo(ms, &sig);
  // A cleared pointer means that the system took the signal; otherwise it is still ours and is
  // freed.
  armed_ = sig == nullptr;
  if (sig) ose::free_buf(&sig);
}

void pg::RunTimer::cancel() {
  if (!armed_) return;
  armed_ = false;
  if (ose::SIGNAL* sig = ose::cancel_tmo(&ref_)) ose::free_buf(&sig);
}

// Cuts text to the room left and keeps the terminator. With cap 100 and len 95, four more
// characters fit. len must be below cap, or the unsigned room wraps.
void pg::appendText(char* buf, uint32_t& len, size_t cap, const char* text) {
  const size_t n = std::strlen(text), room = cap - 1 - len;
  const size_t take = n < room ? n : room;
  std::memcpy(buf + len, text, take);
  len += static_cast<uint32_t>(take);
  buf[len] = 0;
}

// ---- the web ping ------------------------------------------------------------------------

WebPing::WebPing(PingTbl& t, uint16_t pingId, const PingArgs& a, uint32_t pid, em_Table* answerer,
                 smf_Signal_t* rqst)
    : Ping(t, pingId, a, pid), answerer_(answerer), rqst_(rqst) {}

WebPing::~WebPing() { answer(); }

// Pushes no line of its own; a failure goes into the collected text, and message keeps it for
// rxTmo to end.
uint32_t WebPing::sendRqst() {
  ++sequence;
  const uint32_t result = sendEcho();
  if (result == Icmp::kSent) return 1;
  failedLine(result);
  appendMessage(message);
  return 0;
}

void WebPing::appendMessage(const char* text) { pg::appendText(web_, webLen_, sizeof web_, text); }

// The table destroys a ping once it stopped: the answer goes then.
void WebPing::stop(bool) {
  // The statistics are made whatever the argument says, because the collected text is the whole
  // answer.
  if (state != kStopped) {
    cancelTimer();
    printResults();
    state = kStopped;
  }
  mgmtPid = 0;
}

// Clearing rqst_ first makes a second call do nothing. Whatever sendResponse leaves in rq is freed
// at the end.
void WebPing::answer() {
  if (!rqst_) return;
  smf_Signal_t* rq = rqst_;
  rqst_ = nullptr;
  // The response itself is SMF_OK even without replies; the row's smf_ok_extended field tells the
  // difference.
  const int status = received ? 0 : static_cast<int>(pg::kWebNoReplies);
  if (answerer_) {
    auto fill = [&](auto& t) {
      t.fresh();
      t.result = web_;
      t.smf_ok_extended = status;
      t.setPresent(std::remove_reference_t<decltype(t)>::f_result);
      t.setPresent(std::remove_reference_t<decltype(t)>::f_smf_ok_extended);
    };
    // The casts rely on kind matching the row type that PingTbl::start was given.
    if (args.kind == PingArgs::Web)
      fill(static_cast<webIpPingTable&>(*answerer_));
    else
      fill(static_cast<systemWebPingTable&>(*answerer_));
    answerer_->sendResponse(&rq, SMF_OK, 0);
  }
  if (rq) smf_free_buf(&rq);
}
