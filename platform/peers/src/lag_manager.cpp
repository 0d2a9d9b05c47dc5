/*
 * Runs a process that serves the LAG table of the broker. It registers the table, asks for the
 * stored rows again and then answers the broker's requests one by one: a create has the module's
 * manager start a process for the LAG, a delete forgets the LAG at once and sends its process a
 * shutdown later. The process and the LagManager object share one State, where lags holds the
 * running LAGs and due the shutdowns still to send.
 */
#include "peers/lag_manager.h"

#include <cstring>
#include <vector>

#include "ose/wire.h"
#include "peers/app_manager.h"
#include "peers/smf_broker.h"
#include "peers/smf_wire.h"

namespace peers {

namespace {
using ose::wire::get32;
using ose::wire::put32;
using Bytes = std::vector<uint8_t>;

constexpr char kTable[] = "lagId";
constexpr uint32_t kNameTag = smfw::kFieldTag, kUnset = 0xFFFFFFFF;
constexpr size_t kMaxName = 256;
constexpr uint32_t kMsgCouldNotStart = 2, kMsgTooMany = 3;
constexpr ose::SIGSELECT kShutdown = 270, kShutdownAck = 271;

// The signal number is the first word of the bytes, so the copy replaces the 0 given to alloc. b
// therefore needs at least four bytes.
void send_bytes(const Bytes& b, ose::PROCESS to) {
  ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), 0);
  memcpy(ose::bytes(s), b.data(), b.size());
  ose::send(&s, to);
}

// Copies only; the caller still has to free the signal.
Bytes take(ose::SIGNAL* s) {
  const uint8_t* p = ose::bytes(s);
  return Bytes(p, p + ose::sigsize(&s));
}

// Does not wait: 0 when no such process exists now.
ose::PROCESS find(const char* name) {
  ose::PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}
}  // namespace

// Held through a shared pointer by the process's entry function too, so it outlives the LagManager
// object if the process does.
struct LagManager::State {
  std::string moduleMgmt;
  std::map<uint32_t, Lag> lags;
  // Shutdowns due: the clock tick each is due at, and the LAG's process.
  std::multimap<uint64_t, ose::PROCESS> due;
  ose::PROCESS broker = 0;
  uint32_t tableId = 0;

  void registerTable() {
    while (!(broker = find(SmfBroker::kProcessName))) ose::delay(10);
    uint32_t n = sizeof kTable;
    // One name, its length with the NUL, and its text padded to a multiple of four: "lagId" counts
    // 6 bytes and takes 8, 16 in all.
    Bytes payload(8 + ((n + 3) & ~3u), 0);
    put32(payload.data(), 0, 1);
    put32(payload.data(), 4, n);
    memcpy(payload.data() + 8, kTable, n);
    Bytes r = smfw::make_signal(smfw::kRegister, payload);
    put32(r.data(), smfw::kVersion, smfw::kVersion6);
    put32(r.data(), smfw::kReqId, 1);
    put32(r.data(), smfw::kTableVersion, 1);
    send_bytes(r, broker);
    static const ose::SIGSELECT resp[] = {1, smfw::kRegResp};
    ose::SIGNAL* a = ose::receive(resp);
    if (ose::sigsize(&a) >= smfw::kPayload) tableId = get32(ose::bytes(a), smfw::kTableId);
    ose::free_buf(&a);
    // The stored rows come back as creates: their LAGs start again.
    Bytes replay = smfw::make_signal(smfw::kReplay, {});
    put32(replay.data(), smfw::kVersion, 7);
    put32(replay.data(), smfw::kReqId, 2);
    put32(replay.data(), smfw::kTableId, tableId);
    put32(replay.data(), smfw::kTableVersion, 1);
    send_bytes(replay, broker);
  }

  void answer(const Bytes& req, uint32_t error, uint32_t message, bool nameInError) {
    std::vector<smfw::Entry> entries;
    if (message) {
      Bytes m(4);
      put32(m.data(), 0, message);
      entries.push_back({smfw::kMessageTag, m});
    }
    if (nameInError) entries.push_back({smfw::kFieldErrorTag, {0, 0, 0, 0}});  // field 0, lagName
    Bytes a = smfw::make_signal(smfw::kResponse, smfw::encode(entries));
    // The request's header fields go back unchanged, so that the answer can be matched to its
    // request.
    for (size_t off : {smfw::kVersion, smfw::kSubRealm, smfw::kReqId, smfw::kMgmtApp, smfw::kAppReqId,
                       smfw::kTableId, smfw::kTableVersion})
      put32(a.data(), off, get32(req.data(), off));
    put32(a.data(), smfw::kError, error);
    send_bytes(a, broker);
  }

  // The named index of the row's key: its number and its name.
  static bool keyOf(const Bytes& req, uint32_t* id, std::string* name) {
    // The length the request states is cut to what arrived. The subtraction needs at least
    // kPayload bytes, which run() checks first; a shorter request would wrap around.
    size_t plen = std::min<size_t>(get32(req.data(), smfw::kPayloadLength), req.size() - smfw::kPayload);
    std::vector<smfw::Entry> fields;
    if (!smfw::decode(req.data() + smfw::kPayload, plen, &fields)) return false;
    for (const smfw::Entry& e : fields) {
      // The value is a four-byte number, the name and a NUL. "ab" takes 7 bytes, and 7 - 5 = 2
      // must equal the length read up to the first NUL; a NUL inside the name makes it shorter and
      // fails.
      if (e.tag != kNameTag || e.value.size() < 5 || e.value.back() != 0) continue;
      *id = get32(e.value.data(), 0);
      name->assign(reinterpret_cast<const char*>(e.value.data() + 4));
      // A name of 1 to 256 characters without a NUL inside.
      return !name->empty() && name->size() <= kMaxName && name->size() == e.value.size() - 5;
    }
    return false;
  }

  const Lag* byName(const std::string& name, uint32_t* id) const {
    for (const auto& [n, l] : lags)
      if (l.name == name) {
        *id = n;
        return &l;
      }
    return nullptr;
  }

  ose::PROCESS startLag(uint32_t id, const std::string& name) {
    // The module may still be on its way.
    ose::PROCESS mgmt = 0;
    // Waits about five seconds at most. The process serves no other request and sends no shutdown
    // while it is in startLag().
    for (int tries = 0; !(mgmt = find(moduleMgmt.c_str())) && tries < 100; ++tries) ose::delay(50);
    if (!mgmt) return 0;
    // Started once: a LAG that ends is not started again behind its row's
    // back; each LAG a process of its own beside those of the class.
    StartRequest req{"lag", false, am::kForceNew, 0, 0, id, {std::to_string(id), name}};
    send_bytes(AppManager::start_request(req), mgmt);
    static const ose::SIGSELECT reply[] = {1, am::kStartReply};
    // The LAG's number is the reference of the request. A reply from another process or with
    // another reference, such as a late one for an earlier start, is skipped, and the ten seconds
    // begin again.
    for (;;) {
      ose::SIGNAL* r = ose::receive_w_tmo(10000, reply);
      if (!r) return 0;
      Bytes b = take(r);
      ose::PROCESS from = ose::sender(&r);
      ose::free_buf(&r);
      if (from != mgmt || b.size() < am::kReplyReference + 4 || get32(b.data(), am::kReplyReference) != id) continue;
      return get32(b.data(), am::kStatus) == 0 ? get32(b.data(), am::kPid) : 0;
    }
  }

  void create(const Bytes& req) {
    uint32_t id = 0;
    std::string name;
    if (!keyOf(req, &id, &name)) return answer(req, 35, 0, true);
    uint32_t held = 0;
    // Creating a LAG that is already held succeeds and starts nothing, if the request leaves the
    // number unset or gives the one held. Another number for the same name is refused.
    if (byName(name, &held)) return answer(req, id == kUnset || id == held ? 0 : 35, 0, id != kUnset && id != held);
    // The name is new here, so a number in use belongs to another LAG.
    if (id != kUnset && (id < kFirstId || id > kLastId || lags.count(id))) return answer(req, 35, 0, true);
    if (lags.size() >= kMaxLags) return answer(req, 35, kMsgTooMany, false);
    // Takes the lowest free number, so one left by a removed LAG is used again.
    if (id == kUnset)
      for (id = kFirstId; lags.count(id); ++id) {
      }
    ose::PROCESS pid = startLag(id, name);
    if (!pid) return answer(req, 35, kMsgCouldNotStart, false);
    // Entered only once the process runs; a failed start leaves the name and number free.
    lags[id] = Lag{name, pid};
    answer(req, 0, 0, false);
  }

  void remove(const Bytes& req) {
    uint32_t id = 0, held = 0;
    std::string name;
    // The name alone finds the LAG; the number in the key is not compared.
    if (!keyOf(req, &id, &name) || !byName(name, &held)) return answer(req, 37, 0, false);
    // The pid must be noted before the erase. Name and number are free for a new create from then
    // on, while the old process runs until its shutdown is due.
    due.emplace(ose::get_ticks() + kShutdownDelayMs, lags[held].pid);
    lags.erase(held);
    answer(req, 0, 0, false);
  }

  void shutdownDue() {
    uint64_t now = ose::get_ticks();
    while (!due.empty() && due.begin()->first <= now) {
      ose::SIGNAL* s = ose::alloc(12, kShutdown);
      put32(s, 4, 0);
      put32(s, 8, 0);
      ose::send(&s, due.begin()->second);
      due.erase(due.begin());
    }
  }

  void run() {
    registerTable();
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
      shutdownDue();
      ose::SIGNAL* s = nullptr;
      if (due.empty()) {
        s = ose::receive(any);
      } else {
        uint64_t now = ose::get_ticks(), at = due.begin()->first;
        // Sleeps no longer than to the earliest shutdown. A timeout gives no signal, and the loop
        // goes back to shutdownDue().
        s = ose::receive_w_tmo(static_cast<ose::OSTIME>(at > now ? at - now : 0), any);
      }
      if (!s) continue;
      ose::SIGSELECT no = ose::sig_no(s);
      bool fromBroker = ose::sender(&s) == broker;
      Bytes b = take(s);
      ose::free_buf(&s);
      // Only the broker's requests are served. The size check guards the header reads in answer()
      // and keyOf().
      if (no == kShutdownAck || !fromBroker || b.size() < smfw::kPayload) continue;
      switch (no) {
        case smfw::kCreate: create(b); break;
        case smfw::kDelete: remove(b); break;
        // These operations are refused with an answer, so that the broker is not left waiting;
        // other signals get none.
        case smfw::kGet: case smfw::kNext: case smfw::kModify: case smfw::kDowngrade: answer(b, 36, 0, false); break;
        default: break;
      }
    }
  }
};

LagManager::LagManager(ose::Kernel& kernel, std::string moduleMgmt, ose::OSPRIORITY priority)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  state_->moduleMgmt = std::move(moduleMgmt);
  pid_ = kernel_.spawn(kProcessName, [st = state_] { st->run(); }, priority);
}

LagManager::~LagManager() {
  // kill_proc is called only from a process of this same kernel, and only while the manager's
  // process still lives.
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

// Returns a copy, which does not follow later creates and deletes.
std::map<uint32_t, LagManager::Lag> LagManager::lags() const { return state_->lags; }

}  // namespace peers
