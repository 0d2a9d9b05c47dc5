/*
 * Acts as the event manager: it records incoming events, registrations and credit requests, and
 * raises events to the processes that registered. A spawned process handles the signals and shares
 * State with the EventManager object, which reads the records and steers the answers. With the
 * phantom option a second process owns the well-known name, redirects event and credit signals to
 * the real one and forwards the rest. Credit replies and registration answers can be held back and
 * released later through the object.
 */
#include "peers/event_manager.h"

#include <algorithm>

#include "ose/wire.h"
#include "publish.h"

namespace peers {

namespace {
const ose::SIGSELECT kAny[] = {0};

// The phantom's body: what the redirection does not pass on goes to the real
// process with its sender kept. The real process is in the phantom's user word.
void phantom_main() {
  // The control block comes as a signal buffer that this process must free, so the user word is
  // read out first.
  ose::PCB* pcb = ose::get_pcb(ose::current_process());
  ose::PROCESS real = pcb->user;
  ose::SIGNAL* b = reinterpret_cast<ose::SIGNAL*>(pcb);
  ose::free_buf(&b);
  for (;;) {
    ose::SIGNAL* s = ose::receive(kAny);
    ose::send_w_s(&s, ose::sender(&s), real);
  }
}
}  // namespace

// Each event is counted and passed to the sink; keep decides only whether it is stored as well.
// Without a phantom, real and named are the same process.
struct EventManager::State {
  std::vector<Reply> events;
  size_t received = 0;
  bool keep = true;
  std::function<void(const Reply&)> sink;
  bool hold = false;
  std::vector<ose::SIGNAL*> held;  // credit requests, owned by the real process
  size_t credit_requests = 0;
  ose::PROCESS real = 0;
  ose::PROCESS named = 0;  // the process found by name
  ose::SIGSELECT ack = evtmgr::kRegistered;
  bool hold_acks = false;
  std::vector<ose::SIGNAL*> held_acks;  // owned by the real process
  std::vector<EventRegistration> registrations;
  size_t registration_requests = 0, malformed = 0;

  // Takes over the signal: it is freed if too short, parked in held_acks, or sent back as the
  // answer. The answer reuses the request's buffer, so the registration's contents return with it.
  void enrol(ose::SIGNAL* s) {
    if (ose::sigsize(&s) < evtmgr::kRegId + 4) {
      ++malformed;
      ose::free_buf(&s);
      return;
    }
    ++registration_requests;
    EventRegistration r{ose::sender(&s), ose::wire::get32(s, evtmgr::kRegId)};
    // A repeated registration is answered again but stored once, so send_event() raises an event
    // once for each process and id pair.
    if (std::find(registrations.begin(), registrations.end(), r) == registrations.end()) registrations.push_back(r);
    ose::set_sig_no(s, ack);
    if (hold_acks) {
      held_acks.push_back(s);
      return;
    }
    // The client sent to the process it found by name, so the answer must carry that id even
    // though the real process sends it.
    ose::send_w_s(&s, named, ose::sender(&s));
  }

  // Copies the signal's bytes and leaves the signal itself for the caller to free.
  void take(ose::SIGNAL* s) {
    const uint8_t* b = ose::bytes(s);
    Reply r{ose::sig_no(s), ose::sender(&s), std::vector<uint8_t>(b, b + ose::sigsize(&s))};
    ++received;
    // The sink must run before the push, which moves the contents out of r.
    if (sink) sink(r);
    if (keep) events.push_back(std::move(r));
  }
};

EventManager::EventManager(ose::Kernel& kernel, EventManagerOptions options)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  state_->keep = options.keep;
  const char* name = options.phantom ? kRemoteName : kProcessName;
  real_ = kernel_.spawn(name, [st = state_] {
    detail::publish_service(kProcessName);
    for (;;) {
      ose::SIGNAL* s = ose::receive(kAny);
      // Leaving the switch by break frees the signal. Cases that have sent or parked it use
      // continue, or it would be freed while still in use.
      switch (ose::sig_no(s)) {
        case evtmgr::kEvent:
          st->take(s);
          break;
        case evtmgr::kRegister:
          st->enrol(s);
          continue;
        case evtmgr::kCreditRequest:
          ++st->credit_requests;
          // Renumbered before the hold test, so a held request is already a finished reply when
          // answer_credit() releases it.
          ose::set_sig_no(s, evtmgr::kCreditReply);
          if (st->hold) {
            st->held.push_back(s);
            continue;
          }
          ose::send(&s, ose::sender(&s));
          continue;
        default:
          break;
      }
      ose::free_buf(&s);
    }
  }, options.priority);
  state_->real = state_->named = real_;
  pid_ = real_;
  if (options.phantom) {
    // The link handler's way: event and credit signals go straight through.
    const ose::OS_REDIR_ENTRY redir[] = {{3, 0}, {evtmgr::kEvent, real_}, {evtmgr::kCreditRequest, real_}};
    // The real process is made first because its id is needed here, both in the redirection table
    // and as the user word that phantom_main() reads.
    pid_ = ose::create_process(ose::OS_PHANTOM, kProcessName, phantom_main, 2048, options.priority, 0, 0, redir, 0,
                               real_);
    ose::start(pid_);
  }
  state_->named = pid_;
}

EventManager::~EventManager() {
  if (ose::Kernel::current() == &kernel_) kill();
}

// Without a phantom both ids are equal, and the alive test keeps the second round from killing a
// dead process. Stored events and the counters stay readable afterwards.
void EventManager::kill() {
  for (ose::PROCESS p : {pid_, real_})
    if (kernel_.alive(p)) ose::kill_proc(p);
  state_->held.clear();  // went with the real process's buffers
  state_->held_acks.clear();
  state_->registrations.clear();
}

const std::vector<Reply>& EventManager::events() const { return state_->events; }
size_t EventManager::received() const { return state_->received; }
void EventManager::clear() { state_->events.clear(); }
void EventManager::on_event(std::function<void(const Reply&)> sink) { state_->sink = std::move(sink); }

// Turning this off affects later requests only; those already held wait for answer_credit().
void EventManager::hold_credit(bool on) { state_->hold = on; }

void EventManager::answer_credit() {
  // A dead process's buffers went with it.
  if (kernel_.alive(real_)) detail::send_held(state_->held, real_);
  else state_->held.clear();
}

size_t EventManager::credit_requests() const { return state_->credit_requests; }

// An answer already held keeps the number it had when it was parked.
void EventManager::set_ack(ose::SIGSELECT number) { state_->ack = number; }
void EventManager::hold_acks(bool on) { state_->hold_acks = on; }

void EventManager::answer_acks() {
  // Passes pid_ where answer_credit() passes real_, matching the senders used when nothing is
  // held.
  if (kernel_.alive(real_)) detail::send_held(state_->held_acks, pid_);
  else state_->held_acks.clear();
}

const std::vector<EventRegistration>& EventManager::registrations() const { return state_->registrations; }
size_t EventManager::registration_requests() const { return state_->registration_requests; }
size_t EventManager::malformed() const { return state_->malformed; }

// Returns how many signals went out. With registrations (A, 5), (B, 5) and (A, 7), id 5 gives 2
// while A and B live. Dead subscribers are skipped but stay in the list.
size_t EventManager::send_event(uint32_t id, uint8_t vswitch) {
  if (!kernel_.alive(real_)) return 0;
  size_t sent = 0;
  for (const EventRegistration& r : state_->registrations) {
    if (r.id != id || !kernel_.alive(r.process)) continue;
    ose::SIGNAL* s = ose::alloc(evtmgr::kRaisedSize, evtmgr::kEvent);
    uint8_t* b = ose::bytes(s);
    std::fill(b + 4, b + evtmgr::kRaisedSize, uint8_t{0});
    ose::wire::put32(b, evtmgr::kId, id);
    ose::wire::put8(b, evtmgr::kSubscriber, vswitch);
    ose::wire::put32(b, evtmgr::kVersion, 2);
    ose::wire::put32(b, evtmgr::kSeverity, 0xFFFFFFFF);  // no format: no mask, not loggable
    ose::wire::put32(b, evtmgr::kPid, pid_);
    ose::wire::put32(b, evtmgr::kVSwitch, vswitch);
    ose::send_w_s(&s, pid_, r.process);
    ++sent;
  }
  return sent;
}

}  // namespace peers
