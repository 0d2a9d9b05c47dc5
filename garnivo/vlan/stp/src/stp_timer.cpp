// Spanning-tree timers on the kernel's time-out server.
#include "stp/timer.h"

#include "ose/wire.h"

namespace stp {

namespace {
constexpr const char* kNames[] = {nullptr, "hello", "tcn", "topChange", "hold", "forwardDelay", "messageAge"};
// Widened before multiplying: 5,000,000 ticks of 1000 microseconds are 5,000,000,000, more than 32
// bits hold.
uint64_t clockMicros() { return uint64_t{ose::get_ticks()} * ose::system_tick(); }
}  // namespace

const char* timerName(uint32_t type) { return type >= 1 && type <= 6 ? kNames[type] : nullptr; }
// Types 1 to 6 map to consecutive signal numbers, so type 6 is kTimerSigFirst + 5; any other type
// gives 0.
ose::SIGSELECT timerSig(uint32_t type) { return type >= 1 && type <= 6 ? kTimerSigFirst + type - 1 : 0; }

uint32_t clockSeconds() { return static_cast<uint32_t>(clockMicros() / 1000000); }
uint32_t clockCentiseconds() {
  return static_cast<uint32_t>(static_cast<double>(ose::get_ticks()) * ose::system_tick() / 10000.0);
}

SpanningTreeTimer::SpanningTreeTimer(uint32_t duration, TimerType type, Owner& owner, bool tracksValue)
    : owner_(owner), type_(static_cast<uint8_t>(type)), tracks_(tracksValue), duration_(duration) {
  if (tracks_) stamp_ = clockSeconds();
}

// Uses stopTmo and not stop, so destruction raises no stop event.
SpanningTreeTimer::~SpanningTreeTimer() { stopTmo(); }

// Runs for what is left of limit: start(20, 3) waits 17 seconds, and an elapsed time at or past
// the limit is due at once. False means that no time-out could be requested.
bool SpanningTreeTimer::start(unsigned limit, unsigned elapsed) {
  duration_ = elapsed < limit ? limit - elapsed : 0;
  uint64_t due = ose::get_milliseconds() + uint64_t{duration_} * 1000;
  const char* how = "SET";
  if (deferred_ && isActive()) how = "RESET";
  deferred_ = false;
  // dueMs_ is the wanted expiry, armedMs_ the moment the outstanding time-out fires. Armed for
  // 20000 and restarted to 22000, only dueMs_ moves, and expired() asks for the other 2000. An
  // earlier deadline can't use this path, as the time-out would fire too late.
  if (ref_ && due >= armedMs_) {
    // Restarted to a later time (the message age on every BPDU): the
    // time-out outstanding fires first and waits on for the rest, so the
    // server is not asked again each time.
    dueMs_ = due;
    if (tracks_) stamp_ = clockSeconds() - elapsed;
    raiseStart("RESET");
    return true;
  }
  ose::SIGNAL* sig = nullptr;
  // The server gives the pending signal back, also one it has fired but the
  // process has not yet received: at most one expiry is outstanding.
  if (ref_) {
    sig = ose::cancel_tmo(&ref_);
    if (sig) how = "RESET";
  }
  if (tracks_) stamp_ = clockSeconds() - elapsed;
  dueMs_ = armedMs_ = due;
  if (!request(sig, uint64_t{duration_} * 1000)) return false;
  raiseStart(how);
  return true;
}

// Records the deadline without asking for a time-out; wait() requests it later. If one is already
// outstanding, the ordinary start handles it.
bool SpanningTreeTimer::startDeferred(unsigned limit) {
  if (ref_) return start(limit);
  const char* how = isActive() ? "RESET" : "SET";
  duration_ = limit;
  dueMs_ = ose::get_milliseconds() + uint64_t{limit} * 1000;
  deferred_ = true;
  raiseStart(how);
  return true;
}

bool SpanningTreeTimer::wait() {
  if (ref_) return true;
  bool active = isActive();
  deferred_ = false;
  if (!active) return false;
  armedMs_ = dueMs_;
  return request(nullptr, dueMs_ - ose::get_milliseconds());
}

void SpanningTreeTimer::raiseStart(const char* how) {
  if (port_)
    STP_RAISE(owner_, Evt::IfTimerStart, {ifName(), timerName(type_), how, duration_});
  else
    STP_RAISE(owner_, Evt::TimerStart, {timerName(type_), how, duration_});
}

void SpanningTreeTimer::raiseNoResource() {
  if (port_)
    STP_RAISE(owner_, Evt::IfTimerNoResource, {ifName(), timerName(type_)});
  else
    STP_RAISE(owner_, Evt::TimerNoResource, {timerName(type_)});
}

// Decides whether a received time-out signal is a real expiry. A stopped timer and a signal ahead
// of armedMs_ give false, and a deadline moved by start() is armed again for the remainder. True
// leaves ref_ set, which start() reads as a time-out still outstanding.
bool SpanningTreeTimer::expired() {
  if (!ref_) return false;
  uint64_t now = ose::get_milliseconds();
  if (now < armedMs_) return false;
  if (now >= dueMs_) return true;
  armedMs_ = dueMs_;
  request(nullptr, dueMs_ - now);
  return false;
}

bool SpanningTreeTimer::request(ose::SIGNAL* sig, uint64_t ms) {
  if (!sig) sig = owner_.stpAllocTimer(kTimerSigSize, timerSig(type_));
  if (!sig) {
    ref_ = 0;
    raiseNoResource();
    return false;
  }
  // The type and the owner's key travel in the signal, so that the receiver can find the timer it
  // belongs to.
  ose::wire::put8(sig, kTimerType, static_cast<uint8_t>(type_));
  ose::wire::put32(sig, kTimerKey, owner_.stpKey());
  ref_ = ose::request_tmo(static_cast<ose::OSTIME>(ms), &sig);
  // An accepted request takes the signal over; one still held after a refusal has to be freed
  // here.
  if (!ref_ && sig) ose::free_buf(&sig);
  return ref_ != 0;
}

void SpanningTreeTimer::stop() {
  // The event comes before stopTmo, which clears the state that marks the timer as active.
  if (isActive()) {
    if (port_)
      STP_RAISE(owner_, Evt::IfTimerStop, {ifName(), timerName(type_)});
    else
      STP_RAISE(owner_, Evt::TimerStop, {timerName(type_)});
  }
  stopTmo();
}

void SpanningTreeTimer::stopTmo() {
  if (ref_) {
    ose::SIGNAL* sig = ose::cancel_tmo(&ref_);
    // A cancelled time-out hands its signal back, and it is then ours to free.
    if (sig) ose::free_buf(&sig);
  }
  ref_ = 0;
  deferred_ = false;
}


// Seconds since the stamp, which start() sets back by elapsed: five seconds after start(20, 3)
// this gives 8.
uint32_t SpanningTreeTimer::value() const { return isActive() && tracks_ ? clockSeconds() - stamp_ : 0; }

}  // namespace stp
