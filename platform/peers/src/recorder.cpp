#include "peers/recorder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ose/wire.h"

namespace peers {

namespace {
// Sent by the recorder to the processes waiting in wait_for.
constexpr ose::SIGSELECT kWake = 0x7EC0DE01;
const ose::SIGSELECT kWakeSel[] = {1, kWake};
const ose::SIGSELECT kAny[] = {0};
}  // namespace

uint8_t Reply::u8(size_t off) const { return bytes.at(off); }

uint32_t Reply::u32(size_t off) const {
  if (off > bytes.size() || bytes.size() - off < 4) throw std::out_of_range("field past the end of the signal");
  return ose::wire::get32(bytes.data(), off);
}

std::string Reply::str(size_t off, size_t width) const {
  if (off > bytes.size()) throw std::out_of_range("field past the end of the signal");
  const char* p = reinterpret_cast<const char*>(bytes.data() + off);
  return std::string(p, strnlen(p, std::min(width, bytes.size() - off)));
}

struct Recorder::State {
  std::vector<Reply> log;
  std::vector<Reply> unclaimed;
  std::vector<ose::PROCESS> waiters;

  void keep(ose::SIGNAL* s) {
    const uint8_t* b = ose::bytes(s);
    Reply r{ose::sig_no(s), ose::sender(&s), std::vector<uint8_t>(b, b + ose::sigsize(&s))};
    log.push_back(r);
    unclaimed.push_back(std::move(r));
    // A woken waiter of higher priority runs inside send and may wait again.
    std::vector<ose::PROCESS> woken;
    woken.swap(waiters);
    for (ose::PROCESS w : woken) {
      ose::SIGNAL* wake = ose::alloc(4, kWake);
      ose::send(&wake, w);
    }
  }

  std::optional<Reply> claim(ose::SIGSELECT number) {
    auto it = std::find_if(unclaimed.begin(), unclaimed.end(), [&](const Reply& r) { return r.number == number; });
    if (it == unclaimed.end()) return std::nullopt;
    Reply r = std::move(*it);
    unclaimed.erase(it);
    return r;
  }
};

Recorder::Recorder(ose::Kernel& kernel, const char* name, ose::OSPRIORITY priority)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  pid_ = kernel_.spawn(name, [st = state_] {
    for (;;) {
      ose::SIGNAL* s = ose::receive(kAny);
      st->keep(s);
      ose::free_buf(&s);
    }
  }, priority);
}

Recorder::~Recorder() {
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

void Recorder::send(ose::PROCESS to, const std::vector<uint8_t>& bytes) const {
  ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(bytes.size()), 0);
  if (!bytes.empty()) memcpy(ose::bytes(s), bytes.data(), bytes.size());
  ose::send_w_s(&s, pid_, to);
}

const std::vector<Reply>& Recorder::log() const { return state_->log; }

std::optional<Reply> Recorder::wait_for(ose::SIGSELECT number, ose::OSTIME max_ms) {
  const uint64_t deadline = ose::get_milliseconds() + max_ms;
  const ose::PROCESS me = ose::current_process();
  // Keeps the waiter list clean also when the waiting process is killed.
  struct Waiting {
    State& st;
    ose::PROCESS me;
    Waiting(State& s, ose::PROCESS p) : st(s), me(p) { st.waiters.push_back(me); }
    ~Waiting() { st.waiters.erase(std::remove(st.waiters.begin(), st.waiters.end(), me), st.waiters.end()); }
  };
  for (;;) {
    if (auto r = state_->claim(number)) return r;
    uint64_t now = ose::get_milliseconds();
    if (now >= deadline) return std::nullopt;
    ose::SIGNAL* wake;
    {
      Waiting w(*state_, me);
      wake = ose::receive_w_tmo(static_cast<ose::OSTIME>(deadline - now), kWakeSel);
    }
    if (!wake) {
      // The time is up, nothing can happen any more, or a stop was requested. A
      // wake sent between the time-out and now must not stay in the queue.
      if ((wake = ose::receive_w_tmo(0, kWakeSel))) ose::free_buf(&wake);
      return state_->claim(number);
    }
    ose::free_buf(&wake);
  }
}

void Recorder::clear() {
  state_->log.clear();
  state_->unclaimed.clear();
}

}  // namespace peers
