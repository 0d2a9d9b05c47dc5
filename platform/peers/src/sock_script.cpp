// The scripted socket layer: each realm's process takes socket-API requests,
// keeps a copy, picks the answer (queue first, then the number's rule) and
// sends the same buffer back, at once or after the answer's delay.
#include "peers/sock_script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <tuple>

#include "ose/wire.h"
#include "publish.h"

namespace peers {

namespace {

using ose::PROCESS;
using ose::SIGNAL;
using ose::SIGSELECT;
using ose::wire::get32;
using ose::wire::put32;

// A delayed answer's own time-out signal: +4 the held request's id.
constexpr SIGSELECT kDue = 0x7E1702;
constexpr int32_t kFirstDescriptor = 3;

constexpr SIGSELECT kAccept = 0x1705, kGetsockname = 0x1708, kGetpeername = 0x1709, kIoctl = 0x170B,
                    kSelect = 0x170C, kSendto = 0x170F, kWrite = 0x1711, kRecvfrom = 0x1712, kRead = 0x1714,
                    kGetsockopt = 0x1715, kRecvmsg = 0x1717;

// Requests whose first slot is not a descriptor.
bool carriesSocket(SIGSELECT no) { return no != sockw::kSocket && no != sockw::kSocketpair && no != kSelect; }

// Sends that ask for no reply get none; receives are answered anyway, since
// the caller waits for one reply per request.
bool quietSend(SIGSELECT no) { return no == kSendto || no == kWrite; }

// One request buffer seen through its own-address word: slots hold addresses
// of places inside it.
class Buffer {
 public:
  Buffer(uint8_t* b, size_t size) : b_(b), size_(size) {}

  size_t size() const { return size_; }
  uint32_t word(size_t off) const { return off + 4 <= size_ ? get32(b_, off) : 0; }
  void setWord(size_t off, uint32_t v) {
    if (off + 4 <= size_) put32(b_, off, v);
  }
  // The offset a pointer slot's value points at, or none (0, or outside).
  bool target(uint32_t pointer, size_t* off) const {
    if (pointer == 0) return false;
    uint32_t at = pointer - word(sockw::kOwnAddress);
    if (at >= size_) return false;
    *off = at;
    return true;
  }
  bool slotTarget(size_t slot, size_t* off) const { return target(word(slot), off); }
  // Copies as much of data from `from` as fits in `room` and in the buffer.
  size_t put(size_t off, size_t room, const std::vector<uint8_t>& data, size_t from = 0) {
    if (off >= size_ || from >= data.size()) return 0;
    size_t n = std::min({data.size() - from, room, size_ - off});
    memcpy(b_ + off, data.data() + from, n);
    return n;
  }

 private:
  uint8_t* b_;
  size_t size_;
};

// Output with a length word beside it: the word says how much was placed.
void placeWithLength(Buffer& b, size_t dataSlot, size_t lengthSlot, const std::vector<uint8_t>& data) {
  size_t at = 0, len = 0;
  if (!b.slotTarget(dataSlot, &at)) return;
  bool hasLength = b.slotTarget(lengthSlot, &len);
  size_t n = b.put(at, hasLength ? b.word(len) : 0, data);
  if (hasLength) b.setWord(len, static_cast<uint32_t>(n));
}

void placeIn(Buffer& b, size_t dataSlot, size_t room, const std::vector<uint8_t>& data) {
  size_t at = 0;
  if (b.slotTarget(dataSlot, &at)) b.put(at, room, data);
}

// recvmsg: the data spread over the header copy's iovec entries in order,
// each entry's length set to what it got.
void placeScattered(Buffer& b, const std::vector<uint8_t>& data) {
  size_t hdr = 0, iov = 0;
  if (!b.slotTarget(36, &hdr) || !b.target(b.word(hdr + 8), &iov)) return;
  uint32_t count = b.word(hdr + 12);
  size_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t entry = iov + 8 * size_t{i}, base = 0;
    if (entry + 8 > b.size()) break;
    size_t n = b.target(b.word(entry), &base) ? b.put(base, b.word(entry + 4), data, done) : 0;
    done += n;
    b.setWord(entry + 4, static_cast<uint32_t>(n));
  }
}

void place(Buffer& b, SIGSELECT no, const std::vector<uint8_t>& data) {
  if (data.empty()) return;
  switch (no) {
    case kAccept:
    case kGetsockname:
    case kGetpeername: placeWithLength(b, 36, 44, data); break;
    case sockw::kSocketpair: placeIn(b, 52, 8, data); break;
    case kIoctl: placeIn(b, 44, 4, data); break;
    case kSelect: placeIn(b, 36, 128, data); break;
    case kRecvfrom:
    case kRead: placeIn(b, 36, b.word(44), data); break;
    case kGetsockopt: placeWithLength(b, 52, 60, data); break;
    case kRecvmsg: placeScattered(b, data); break;
    default: break;  // no output
  }
}

}  // namespace

uint32_t SockRequest::word(size_t off) const { return off + 4 <= bytes.size() ? get32(bytes.data(), off) : 0; }

struct SockScript::State {
  using Key = std::pair<uint8_t, SIGSELECT>;
  std::map<uint8_t, PROCESS> pids;
  std::map<Key, std::deque<SockAnswer>> queues;
  std::map<Key, std::vector<SockAnswer>> rules;
  std::map<SIGSELECT, std::vector<SockAnswer>> sharedRules;
  std::map<std::tuple<uint8_t, SIGSELECT, uint32_t>, size_t> seen;  // per descriptor
  std::map<uint8_t, std::set<int32_t>> open;                        // descriptors given out
  std::vector<SockRequest> kept;
  size_t answered = 0;

  SockAnswer choose(uint8_t realm, SIGSELECT no, uint32_t descriptor) {
    size_t n = seen[{realm, no, descriptor}]++;
    auto q = queues.find({realm, no});
    if (q != queues.end() && !q->second.empty()) {
      SockAnswer a = std::move(q->second.front());
      q->second.pop_front();
      return a;
    }
    const std::vector<SockAnswer>* steps = nullptr;
    if (auto r = rules.find({realm, no}); r != rules.end()) steps = &r->second;
    else if (auto s = sharedRules.find(no); s != sharedRules.end()) steps = &s->second;
    if (steps && !steps->empty()) return (*steps)[std::min(n, steps->size() - 1)];
    SockAnswer a;
    a.newSocket = no == sockw::kSocket;
    return a;
  }

  int32_t newDescriptor(uint8_t realm) {
    std::set<int32_t>& used = open[realm];
    int32_t d = kFirstDescriptor;
    while (used.count(d)) ++d;
    used.insert(d);
    return d;
  }

  void closed(uint8_t realm, uint32_t descriptor) {
    open[realm].erase(static_cast<int32_t>(descriptor));
    for (auto it = seen.begin(); it != seen.end();) {
      bool mine = std::get<0>(it->first) == realm && std::get<2>(it->first) == descriptor;
      it = mine ? seen.erase(it) : std::next(it);
    }
  }

  // Fills the reply in place.
  void answer(uint8_t realm, SIGNAL** s, const SockAnswer& a) {
    SIGSELECT no = ose::sig_no(*s);
    size_t size = ose::sigsize(s);
    Buffer b(ose::bytes(*s), size);
    int32_t result = a.newSocket ? newDescriptor(realm) : a.result;
    b.setWord(sockw::kResult, static_cast<uint32_t>(result));
    b.setWord(sockw::kErrno, static_cast<uint32_t>(a.error));
    place(b, no, a.data);
    for (const auto& [off, bytes] : a.patches) b.put(off, bytes.size(), bytes);
    if (a.replySize && a.replySize < size) ose::set_sigsize(s, static_cast<ose::OSBUFSIZE>(a.replySize));
  }

  void serve(uint8_t realm);
};

void SockScript::State::serve(uint8_t realm) {
  char name[40];
  snprintf(name, sizeof name, "socketService:%u", unsigned{realm});
  detail::publish_service(name);
  struct Held {
    SIGNAL* reply;
    PROCESS to;
  };
  std::map<uint32_t, Held> held;  // delayed answers by id
  std::vector<SIGNAL*> silent;    // never answered; freed with the process
  uint32_t nextId = 1;
  for (;;) {
    SIGNAL* s = ose::receive(nullptr);
    SIGSELECT no = ose::sig_no(s);
    if (no == kDue && ose::sigsize(&s) >= 8) {
      auto it = held.find(get32(ose::bytes(s), 4));
      ose::free_buf(&s);
      if (it == held.end()) continue;
      SIGNAL* reply = it->second.reply;
      PROCESS to = it->second.to;
      held.erase(it);
      ++answered;
      ose::send(&reply, to);
      continue;
    }
    size_t size = ose::sigsize(&s);
    if (no < sockw::kFirst || no > sockw::kLast) {
      ose::free_buf(&s);  // not a socket request (the name server's answer among them)
      continue;
    }
    PROCESS from = ose::sender(&s);
    const uint8_t* raw = ose::bytes(s);
    kept.push_back(SockRequest{realm, no, std::vector<uint8_t>(raw, raw + size), from});
    if (size < sockw::kHeader) {
      ose::free_buf(&s);  // kept for the test to see, but there is no header to answer in
      continue;
    }
    uint32_t descriptor = carriesSocket(no) && size >= 32 ? get32(raw, sockw::kSlot0) : 0;
    SockAnswer a = choose(realm, no, descriptor);
    if (no == sockw::kClose) closed(realm, descriptor);
    bool noReply = raw[sockw::kNoReply] != 0 && quietSend(no);
    if (a.silent) {
      silent.push_back(s);
      continue;
    }
    answer(realm, &s, a);
    if (noReply) {
      ose::free_buf(&s);
    } else if (a.delayMs) {
      uint32_t id = nextId++;
      held[id] = Held{s, from};
      SIGNAL* due = ose::alloc(8, kDue);
      put32(ose::bytes(due), 4, id);
      ose::request_tmo(a.delayMs, &due);
    } else {
      ++answered;
      ose::send(&s, from);
    }
  }
}

SockScript::SockScript(ose::Kernel& kernel, std::vector<uint8_t> realms)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  for (uint8_t r : realms) start(r);
}

SockScript::~SockScript() {
  if (ose::Kernel::current() != &kernel_) return;
  for (auto& [realm, pid] : state_->pids)
    if (pid && kernel_.alive(pid)) ose::kill_proc(pid);
}

PROCESS SockScript::pid(uint8_t realm) const {
  auto it = state_->pids.find(realm);
  return it != state_->pids.end() && kernel_.alive(it->second) ? it->second : 0;
}

void SockScript::kill(uint8_t realm) {
  if (PROCESS p = pid(realm)) ose::kill_proc(p);
  state_->pids[realm] = 0;
  state_->open[realm].clear();
}

PROCESS SockScript::start(uint8_t realm) {
  if (PROCESS p = pid(realm)) return p;
  char name[16];
  snprintf(name, sizeof name, "sock.%u", unsigned{realm});
  std::shared_ptr<State> state = state_;
  PROCESS p = kernel_.spawn(name, [state, realm] { state->serve(realm); });
  state_->pids[realm] = p;
  return p;
}

void SockScript::push(uint8_t realm, SIGSELECT no, SockAnswer answer) {
  state_->queues[{realm, no}].push_back(std::move(answer));
}

void SockScript::rule(uint8_t realm, SIGSELECT no, std::vector<SockAnswer> steps) {
  state_->rules[{realm, no}] = std::move(steps);
}

void SockScript::rule(SIGSELECT no, std::vector<SockAnswer> steps) { state_->sharedRules[no] = std::move(steps); }

const std::vector<SockRequest>& SockScript::requests() const { return state_->kept; }

std::vector<SockRequest> SockScript::requests(SIGSELECT no) const {
  std::vector<SockRequest> out;
  for (const SockRequest& r : state_->kept)
    if (r.no == no) out.push_back(r);
  return out;
}

size_t SockScript::answered() const { return state_->answered; }

void SockScript::clear() { state_->kept.clear(); }

}  // namespace peers
