/*
 * Runs one process that, when another process wakes it, pulls that process's interfaces, addresses
 * and forwarding flag in turn, page by page, and then answers the wake-up. The process's loop
 * hands each signal to State::take, which checks its size, records what it carries and moves the
 * pull on through paged and pullDone. The GatedCore object shares that State with the process: its
 * setters change how the process behaves, its getters read the records, and its sending calls send
 * in the process's name. Signals that take cannot use are just counted.
 */
#include "peers/gated_core.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "ose/wire.h"

namespace peers {

namespace {
using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put8;
using namespace gatedw;
const ose::SIGSELECT kAny[] = {0};
// Its own timer: the next delayed signal is due.
constexpr ose::SIGSELECT kTimer = 0x2EFE;
constexpr size_t kHeader = 20, kRqstSize = 24, kWakeSize = 8, kRtQuerySize = 16, kGblSize = 24;
// Where each signal's entry array starts and how long one entry is, in bytes: an interface page
// with two entries is at least 32 + 2 * 16 = 64 bytes long.
constexpr size_t kIfEntries = 32, kIfEntry = 16, kAddrEntries = 28, kAddrEntry = 28, kRtsEntries = 24,
                 kRtsEntry = 56;

using Bytes = std::vector<uint8_t>;

// The size must be at least kHeader, since the three words are written without a check; bytes 4 to
// 11 stay zero.
Bytes header(ose::SIGSELECT no, size_t size, uint32_t dest) {
  Bytes b(size, 0);
  put32(b.data(), 0, no);
  put32(b.data(), 12, dest);
  put32(b.data(), 16, kTag);
  return b;
}

// The signal number goes in through alloc, so the copy starts behind it. The bytes must be at
// least 4 long or b.size() - 4 would wrap; sendRaw checks this for its callers' bytes, the other
// callers build longer ones.
void sendBytes(const Bytes& b, ose::PROCESS from, ose::PROCESS to) {
  ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), get32(b.data(), 0));
  memcpy(ose::bytes(s) + 4, b.data() + 4, b.size() - 4);
  ose::send_w_s(&s, from, to);
}
}  // namespace

// Held through a shared_ptr by both the process and the GatedCore object, so it stays valid for
// whichever of them lasts longer.
struct GatedCore::State {
  uint8_t vSwitch = 0, vRouter = 0;
  uint32_t ipLayer = 0;
  ose::PROCESS self = 0;
  // Behaviour.
  bool holdWake = false, holdPurge = false;
  // 0 lets walks run to their last page.
  uint32_t stopAfter = 0;
  ose::OSTIME contMs = 0;
  std::map<uint32_t, GatedAnswer> routes;
  // The pull under way: the router's process, its step, the pages of the walk.
  enum Step { kIdle, kIfs, kAddrs, kGbl } step = kIdle;
  ose::PROCESS pullFrom = 0;
  uint32_t pagesInWalk = 0;
  std::map<ose::SIGSELECT, uint32_t> asked;  // the index each walk asks for
  // Filled page by page during a pull and copied to ifs and addrs by pullDone, so the getters keep
  // showing the last complete pull while a new one runs.
  std::vector<GatedIf> ifsNow;
  std::vector<GatedAddr> addrsNow;
  // owed holds the processes the running pull will answer; the held ones wait, oldest first, for a
  // call of answerWake or answerPurge.
  std::vector<ose::PROCESS> owed, heldWakes, heldPurges;
  // Signals sent when their timer is due, in order.
  std::map<uint32_t, std::pair<ose::PROCESS, Bytes>> later;
  uint32_t lastKey = 0;
  // Records.
  uint32_t wakes = 0, wakeAnswers = 0, pulls = 0, purges = 0, bad = 0;
  std::vector<GatedPage> pages;
  std::vector<GatedIf> ifs;
  std::vector<GatedAddr> addrs;
  // -1 until the first global answer arrives, then 0 or 1.
  int forwarding = -1;
  std::vector<GatedAck> acks;
  std::vector<uint32_t> queries;

  // Sends now, or after ms through the process's own timer.
  void sendAfter(ose::OSTIME ms, ose::PROCESS to, Bytes b) {
    if (ms == 0) {
      sendBytes(b, self, to);
      return;
    }
    // The timer signal carries just this key, and take uses it to find the waiting bytes in later.
    const uint32_t key = ++lastKey;
    later.emplace(key, std::make_pair(to, std::move(b)));
    ose::SIGNAL* t = ose::alloc(8, kTimer);
    put32(t, 4, key);
    ose::request_tmo(ms, &t);
  }
  void request(ose::PROCESS ip, ose::SIGSELECT no, ose::OSTIME ms) {
    Bytes b = header(no, no == kGblRqst ? kHeader : kRqstSize, ipLayer);
    // The global request is the bare header. A walk's request adds its index at byte 20, and that
    // index stays the same from page to page.
    if (no != kGblRqst) put32(b.data(), 20, asked[no]);
    sendAfter(ms, ip, std::move(b));
  }
  void startWalk(ose::PROCESS ip, ose::SIGSELECT no, uint32_t index) {
    pagesInWalk = 0;
    asked[no] = index;
    request(ip, no, 0);
  }
  void answerWake(ose::PROCESS to) {
    Bytes b(kWakeSize, 0);
    put32(b.data(), 0, kWake);
    sendBytes(b, self, to);
    ++wakeAnswers;
  }
  void pullDone() {
    step = kIdle;
    ++pulls;
    ifs = ifsNow;
    addrs = addrsNow;
    // Wake-ups that came in during the pull are owed too: three of them before its end make one
    // pull and three answers.
    for (ose::PROCESS p : owed) {
      if (holdWake)
        heldWakes.push_back(p);
      else
        answerWake(p);
    }
    owed.clear();
  }
  // A page ends its walk, or the next one is asked for.
  void paged(ose::PROCESS from, ose::SIGSELECT rqst, bool last) {
    ++pagesInWalk;
    // This branch comes before the step and sender checks, so a walk started by ask outside a pull
    // is continued as well.
    if (!last) {
      // With stopAfter at 2, the first unfinished page is followed by another request and the
      // second ends the walk. A page marked last does not get here.
      if (stopAfter && pagesInWalk >= stopAfter) {
        // Abandoned: no answer to the wake-up.
        step = kIdle;
        owed.clear();
        return;
      }
      request(from, rqst, contMs);
      return;
    }
    // A last page from another process, or one that arrives outside a pull, ends here and moves
    // nothing on.
    if (step == kIdle || from != pullFrom) return;
    if (step == kIfs) {
      step = kAddrs;
      addrsNow.clear();
      // The walk starts at ipLayer with its low 16 bits cleared: 0x00120034 gives 0x00120000.
      startWalk(from, kAddrRqst, ipLayer & 0xFFFF0000);
    } else if (step == kAddrs) {
      step = kGbl;
      request(from, kGblRqst, 0);
    }
  }

  // A case that accepts its signal returns; one that breaks out lands on the bad counter at the
  // end. The buffer stays the caller's to free.
  void take(ose::SIGNAL* s) {
    const ose::SIGSELECT no = ose::sig_no(s);
    const ose::PROCESS from = ose::sender(&s);
    const size_t size = ose::sigsize(&s);
    switch (no) {
      case kTimer: {
        // The key is looked up only if this process itself sent the timer signal; a key that is
        // not waiting counts as bad.
        auto it = size >= 8 && from == self ? later.find(get32(s, 4)) : later.end();
        if (it == later.end()) break;
        sendBytes(it->second.second, self, it->second.first);
        later.erase(it);
        return;
      }
      case kWake:
        if (size < kWakeSize) break;
        ++wakes;
        owed.push_back(from);
        // A wake-up during a pull starts no second one; it is answered by the pull under way.
        if (step == kIdle) {
          step = kIfs;
          pullFrom = from;
          ifsNow.clear();
          startWalk(from, kIfRqst, ipLayer & 0xFFFF0000);
        }
        return;
      case kIfRsp: {
        if (size < kIfEntries) break;
        const uint32_t n = get16(s, 20);
        // The size check above keeps the subtraction from wrapping. A 64-byte page passes with up
        // to (64 - 32) / 16 = 2 entries.
        if ((size - kIfEntries) / kIfEntry < n) break;
        const bool last = get32(s, 24) != 0;
        pages.push_back({no, from, n, last, ose::get_milliseconds(), get32(s, 12)});
        for (uint32_t i = 0; i < n; ++i) {
          const size_t o = kIfEntries + i * kIfEntry;
          GatedIf e;
          e.lower = get32(s, o);
          e.state = get32(s, o + 4);
          e.mtu = get16(s, o + 8);
          for (size_t m = 0; m < 6; ++m) e.mac[m] = get8(s, o + 10 + m);
          // The page is logged whoever sent it, but its entries join the list only if the pull is
          // at this step and the sender is its process.
          if (step == kIfs && from == pullFrom) ifsNow.push_back(e);
        }
        paged(from, kIfRqst, last);
        return;
      }
      case kAddrRsp: {
        if (size < kAddrEntries) break;
        const uint32_t n = get16(s, 24);
        if ((size - kAddrEntries) / kAddrEntry < n) break;
        const bool last = get32(s, 20) != 0;
        pages.push_back({no, from, n, last, ose::get_milliseconds(), get32(s, 12)});
        for (uint32_t i = 0; i < n; ++i) {
          const size_t o = kAddrEntries + i * kAddrEntry;
          GatedAddr a{get32(s, o), get32(s, o + 4), get32(s, o + 8), get32(s, o + 12), get8(s, o + 16),
                      get32(s, o + 20), get32(s, o + 24)};
          if (step == kAddrs && from == pullFrom) addrsNow.push_back(a);
        }
        paged(from, kAddrRqst, last);
        return;
      }
      case kGblRsp:
        if (size < kGblSize) break;
        forwarding = get32(s, 20) != 0;
        pages.push_back({no, from, 1, true, ose::get_milliseconds(), get32(s, 12)});
        if (step == kGbl && from == pullFrom) pullDone();
        return;
      case kSetRtsAck: {
        if (size < kRtsEntries) break;
        const uint32_t n = get8(s, 21);
        if ((size - kRtsEntries) / kRtsEntry < n) break;
        GatedAck a{from, get32(s, 12), get32(s, 16), {}};
        for (uint32_t i = 0; i < n; ++i) {
          // The same entry layout as pushRoutes writes: six words, six opaque words, then proto at
          // 48 and add at 52.
          const size_t o = kRtsEntries + i * kRtsEntry;
          GatedRoute r;
          r.destination = get32(s, o);
          r.mask = get32(s, o + 4);
          r.zero = get32(s, o + 8);
          r.gateway = get32(s, o + 12);
          r.ifIndex = get32(s, o + 16);
          r.type = get32(s, o + 20);
          for (size_t w = 0; w < 6; ++w) r.opaque[w] = get32(s, o + 24 + 4 * w);
          r.proto = get32(s, o + 48);
          r.add = get32(s, o + 52);
          a.routes.push_back(r);
        }
        acks.push_back(std::move(a));
        return;
      }
      case kPurgeRqst:
        if (size < kHeader) break;
        ++purges;
        if (holdPurge) {
          heldPurges.push_back(from);
        } else {
          Bytes b = header(kPurgeRsp, kHeader, ipLayer);
          sendBytes(b, self, from);
        }
        return;
      case kRtQuery: {
        if (size < kRtQuerySize) break;
        const uint32_t dest = get32(s, 4);
        queries.push_back(dest);
        auto it = routes.find(dest);
        if (it == routes.end()) return;  // no answer at all
        Bytes b(kRtQuerySize, 0);
        put32(b.data(), 0, kRtQuery);
        put32(b.data(), 4, dest);
        put32(b.data(), 8, it->second.nextHop);
        put32(b.data(), 12, it->second.ifIndex);
        sendAfter(it->second.delayMs, from, std::move(b));
        return;
      }
      default:
        break;
    }
    ++bad;
  }
};

GatedCore::GatedCore(ose::Kernel& kernel, uint8_t vSwitch, uint8_t vRouter, uint32_t ipLayer,
                     ose::OSPRIORITY priority)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  state_->vSwitch = vSwitch;
  state_->vRouter = vRouter;
  state_->ipLayer = ipLayer;
  char name[32];
  snprintf(name, sizeof name, "gatedCore:%u.%u", unsigned{vSwitch}, unsigned{vRouter});
  pid_ = kernel_.spawn(name, [st = state_] {
    // Set here as well as after spawn, so self holds the pid whether or not the process runs
    // before spawn returns.
    st->self = ose::current_process();
    for (;;) {
      ose::SIGNAL* s = ose::receive(kAny);
      st->take(s);
      ose::free_buf(&s);
    }
  }, priority);
  state_->self = pid_;
}

GatedCore::~GatedCore() {
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

bool GatedCore::alive() const { return kernel_.alive(pid_); }

void GatedCore::kill() {
  if (kernel_.alive(pid_)) ose::kill_proc(pid_);
}

// Switching the hold off does not release the wake-ups already held; they still need answerWake,
// one call for each.
void GatedCore::holdWakeAnswers(bool hold) { state_->holdWake = hold; }

void GatedCore::answerWake() {
  if (state_->heldWakes.empty()) return;
  ose::PROCESS to = state_->heldWakes.front();
  state_->heldWakes.erase(state_->heldWakes.begin());
  state_->answerWake(to);
}

void GatedCore::holdPurgeAnswers(bool hold) { state_->holdPurge = hold; }

void GatedCore::answerPurge() {
  if (state_->heldPurges.empty()) return;
  ose::PROCESS to = state_->heldPurges.front();
  state_->heldPurges.erase(state_->heldPurges.begin());
  sendBytes(header(kPurgeRsp, kHeader, state_->ipLayer), pid_, to);
}

void GatedCore::stopAfterPages(uint32_t pages) { state_->stopAfter = pages; }
void GatedCore::continueAfter(ose::OSTIME ms) { state_->contMs = ms; }
void GatedCore::setRoute(uint32_t dest, GatedAnswer answer) { state_->routes[dest] = answer; }

void GatedCore::pushRoutes(ose::PROCESS ip, const std::vector<GatedRoute>& routes, bool ack) {
  Bytes b = header(kSetRts, kRtsEntries + kRtsEntry * routes.size(), state_->ipLayer);
  put8(b.data(), 20, ack ? 1 : 0);
  put8(b.data(), 21, static_cast<uint8_t>(routes.size()));
  for (size_t i = 0; i < routes.size(); ++i) {
    const GatedRoute& r = routes[i];
    const size_t o = kRtsEntries + i * kRtsEntry;
    const uint32_t words[6] = {r.destination, r.mask, r.zero, r.gateway, r.ifIndex, r.type};
    for (size_t w = 0; w < 6; ++w) put32(b.data(), o + 4 * w, words[w]);
    for (size_t w = 0; w < 6; ++w) put32(b.data(), o + 24 + 4 * w, r.opaque[w]);
    put32(b.data(), o + 48, r.proto);
    put32(b.data(), o + 52, r.add);
  }
  sendBytes(b, pid_, ip);
}

// Sends a request by hand. It resets the page count that the pull also uses but leaves step alone,
// so the pages are logged and walked on, and fill a list only if a pull from the same process is
// at that step.
void GatedCore::ask(ose::PROCESS ip, ose::SIGSELECT no, uint32_t asked) {
  state_->pagesInWalk = 0;
  state_->asked[no] = asked;
  Bytes b = header(no, no == kGblRqst ? kHeader : kRqstSize, state_->ipLayer);
  if (no != kGblRqst) put32(b.data(), 20, asked);
  sendBytes(b, pid_, ip);
}

void GatedCore::sendRaw(ose::PROCESS ip, const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return;
  sendBytes(bytes, pid_, ip);
}

uint32_t GatedCore::wakes() const { return state_->wakes; }
uint32_t GatedCore::wakeAnswers() const { return state_->wakeAnswers; }
uint32_t GatedCore::pulls() const { return state_->pulls; }
uint32_t GatedCore::purges() const { return state_->purges; }
uint32_t GatedCore::bad() const { return state_->bad; }
const std::vector<GatedPage>& GatedCore::pages() const { return state_->pages; }
const std::vector<GatedIf>& GatedCore::interfaces() const { return state_->ifs; }
const std::vector<GatedAddr>& GatedCore::addresses() const { return state_->addrs; }
int GatedCore::forwarding() const { return state_->forwarding; }
const std::vector<GatedAck>& GatedCore::acks() const { return state_->acks; }
const std::vector<uint32_t>& GatedCore::queries() const { return state_->queries; }

}  // namespace peers
