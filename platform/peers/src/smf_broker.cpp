#include "peers/smf_broker.h"

#include <algorithm>
#include <cstring>

#include "ose/wire.h"
#include "peers/name_server.h"

namespace peers {

using namespace smfw;
using ose::PROCESS;
using ose::SIGNAL;
using ose::wire::get32;
using ose::wire::put32;
using Bytes = std::vector<uint8_t>;

namespace {
constexpr ose::SIGSELECT kNsFound = 0x7FB0, kAgentGone = 0x7FB1;
const ose::SIGSELECT kAny[] = {0};
constexpr uint32_t kFirstTableId = 1, kFirstRequestId = 0x40000000;

Bytes bytes_of(SIGNAL* s) {
  const uint8_t* b = ose::bytes(s);
  return Bytes(b, b + ose::sigsize(&s));
}

void send_bytes(const Bytes& b, PROCESS to) {
  SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), get32(b.data(), 0));
  std::memcpy(ose::bytes(s), b.data(), b.size());
  ose::send(&s, to);
}

uint16_t flags_of(const Bytes& b) { return ose::wire::get16(b.data(), kFlags); }

bool sub_realm_match(uint32_t reg, uint32_t req) {
  if (reg == 0) return true;  // a system-wide table's rows
  uint8_t rs = uint8_t(reg >> 8), rr = uint8_t(reg), qs = uint8_t(req >> 8), qr = uint8_t(req);
  return (rs == qs || rs == 0xFE || qs == 0xFE) && (rr == qr || rr == 1 || qr == 1);
}
}  // namespace

struct SmfBroker::State {
  struct Pending {
    PROCESS app;
    uint32_t app_req_id;
    Bytes request;  // as forwarded, with the broker's request id
    std::vector<PROCESS> remaining;
  };
  struct Partial {
    Bytes image;
    size_t want;
  };
  struct Refusal {
    uint32_t error, times;
  };

  std::map<std::string, uint32_t> table_ids;
  std::map<uint32_t, std::string> table_names;
  uint32_t next_table_id = kFirstTableId;
  std::vector<BrokerRegistration> regs;
  std::map<std::string, Refusal> refusals;
  std::map<std::string, uint32_t> key_counts;
  std::map<std::string, std::map<Bytes, std::vector<Entry>>> rows;
  std::map<uint32_t, Pending> pending;
  uint32_t next_req = kFirstRequestId;
  std::map<PROCESS, ose::OSATTREF> watched;
  std::map<PROCESS, Partial> partial;
  uint32_t fragment_size = 0;
  std::vector<std::string> register_log;

  void run();
  void publish(PROCESS ns);
  void handle(Bytes sig, PROCESS from);
  void on_register(const Bytes& s, PROCESS from);
  void on_deregister(const Bytes& s, PROCESS from);
  void on_request(Bytes s, PROCESS from);
  void on_answer(Bytes s, PROCESS from);
  void answer_error(const Bytes& req, PROCESS to, uint32_t error);
  void forward(uint32_t id);
  void store(const std::string& table, ose::SIGSELECT op, const Bytes& request);
  void send_to_agent(const Bytes& s, PROCESS to);
  void agent_gone(PROCESS pid);
  bool reassemble(SIGNAL* s, Bytes* out);
};

void SmfBroker::State::run() {
  PROCESS ns = 0;
  if (ose::hunt(NameServer::kProcessName, 0, &ns, nullptr)) {
    publish(ns);
  } else {
    SIGNAL* h = ose::alloc(4, kNsFound);
    ose::hunt(NameServer::kProcessName, 0, nullptr, &h);
  }
  for (;;) {
    SIGNAL* s = ose::receive(kAny);
    PROCESS from = ose::sender(&s);
    ose::SIGSELECT no = ose::sig_no(s);
    if (no == kNsFound) {
      publish(from);
    } else if (no == kAgentGone) {
      agent_gone(from);
    } else {
      Bytes whole;
      if (reassemble(s, &whole)) handle(std::move(whole), from);
    }
    ose::free_buf(&s);
  }
}

// The name carries the card's namespace suffix, as every published name does.
void SmfBroker::State::publish(PROCESS ns) {
  std::string suffix = "-";
  PROCESS main = 0;
  if (ose::hunt("main", 0, &main, nullptr)) {
    if (char* v = ose::get_env(ose::get_bid(main), "SystemName")) {
      std::string sys = v;
      SIGNAL* b = reinterpret_cast<SIGNAL*>(v);
      ose::free_buf(&b);
      suffix += sys.substr(0, sys.rfind('_'));
    }
  }
  std::string name = std::string(SmfBroker::kProcessName) + suffix;
  SIGNAL* add = ose::alloc(static_cast<ose::OSBUFSIZE>(ns::kName + name.size() + 1), ns::kAdd);
  std::memcpy(ose::bytes(add) + ns::kName, name.c_str(), name.size() + 1);
  ose::send(&add, ns);
}

// Fragmented signals from a process are put together before anything else.
bool SmfBroker::State::reassemble(SIGNAL* s, Bytes* out) {
  PROCESS from = ose::sender(&s);
  ose::SIGSELECT no = ose::sig_no(s);
  Bytes b = bytes_of(s);
  if (no == kContinuation) {
    auto it = partial.find(from);
    if (it == partial.end() || b.size() < 20) return false;
    uint32_t len = std::min<uint32_t>(get32(b.data(), 16), static_cast<uint32_t>(b.size() - 20));
    Partial& p = it->second;
    if (get32(b.data(), 8) != 0) {
      partial.erase(it);
      return false;
    }
    p.image.insert(p.image.end(), b.begin() + 20, b.begin() + 20 + len);
    if (b[12]) return false;
    Bytes image = std::move(p.image);
    size_t want = p.want;
    partial.erase(it);
    if (image.size() > want) image.resize(want);
    ose::wire::put16(image.data(), kFlags, static_cast<uint16_t>(flags_of(image) & ~kMoreFragments));
    *out = std::move(image);
    return true;
  }
  if (no >= kGet && no <= kDowngrade && b.size() >= kPayload && (flags_of(b) & kMoreFragments)) {
    partial[from] = Partial{b, size_t{get32(b.data(), kPayloadLength)} + kPayload};
    return false;
  }
  *out = std::move(b);
  return true;
}

void SmfBroker::State::handle(Bytes s, PROCESS from) {
  if (s.size() < kPayload) return;
  switch (get32(s.data(), 0)) {
    case kRegister: on_register(s, from); break;
    case kDeregister: on_deregister(s, from); break;
    case kResponse: on_answer(std::move(s), from); break;
    default:
      if (get32(s.data(), 0) >= kGet && get32(s.data(), 0) <= kDowngrade) on_request(std::move(s), from);
  }
}

void SmfBroker::State::on_register(const Bytes& s, PROCESS from) {
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  if (plen < 8) return;
  uint32_t n = get32(s.data(), 80);
  if (n == 0 || n > plen - 8) return;
  std::string table(reinterpret_cast<const char*>(s.data() + 84), strnlen(reinterpret_cast<const char*>(s.data() + 84), n));
  uint32_t keys_at = 84 + ((n + 3) & ~3u);
  std::vector<Entry> keys;
  if (keys_at < kPayload + plen) decode(s.data() + keys_at, kPayload + plen - keys_at, &keys);
  register_log.push_back(table + " from 0x" + [&] {
    char b[16];
    snprintf(b, sizeof b, "%x", from);
    return std::string(b);
  }());

  uint32_t error = 0;
  auto refusal = refusals.find(table);
  if (refusal != refusals.end()) {
    error = refusal->second.error;
    if (refusal->second.times && --refusal->second.times == 0) refusals.erase(refusal);
  }
  auto [it, fresh] = table_ids.try_emplace(table, next_table_id);
  if (fresh) table_names[next_table_id++] = table;
  uint32_t id = it->second;
  if (error == 0) {
    regs.push_back({table, id, from, get32(s.data(), kSubRealm), (flags_of(s) & kObserver) != 0, keys});
    if (!watched.count(from)) {
      SIGNAL* gone = ose::alloc(4, kAgentGone);
      watched[from] = ose::attach(&gone, from);
    }
  }
  SIGNAL* r = ose::alloc(80, kRegResp);
  put32(r, kVersion, kVersion6);
  put32(r, kSubRealm, get32(s.data(), kSubRealm));
  put32(r, kReqId, get32(s.data(), kReqId));
  put32(r, kTableId, id);
  put32(r, kError, error);
  ose::send(&r, from);
}

void SmfBroker::State::on_deregister(const Bytes& s, PROCESS from) {
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  std::vector<Entry> keys;
  decode(s.data() + kPayload, plen, &keys);
  uint32_t id = get32(s.data(), kTableId), sr = get32(s.data(), kSubRealm);
  bool observer = flags_of(s) & kObserver;
  auto it = std::find_if(regs.begin(), regs.end(), [&](const BrokerRegistration& r) {
    bool same_keys = r.keys.size() == keys.size() &&
                     std::equal(r.keys.begin(), r.keys.end(), keys.begin(), [](const Entry& a, const Entry& b) {
                       return a.tag == b.tag && a.value == b.value;
                     });
    return r.pid == from && r.table_id == id && r.sub_realm == sr && r.observer == observer && same_keys;
  });
  if (it != regs.end()) regs.erase(it);
}

void SmfBroker::State::answer_error(const Bytes& req, PROCESS to, uint32_t error) {
  Bytes a = make_signal(kResponse, {});
  for (size_t off : {kSubRealm, kReqId, kTableId, kTableVersion}) put32(a.data(), off, get32(req.data(), off));
  put32(a.data(), kError, error);
  send_bytes(a, to);
}

void SmfBroker::State::on_request(Bytes s, PROCESS from) {
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  std::vector<Entry> fields;
  if (!decode(s.data() + kPayload, plen, &fields)) return answer_error(s, from, 35);
  // A request may name its table instead of giving its broker table id.
  std::string table;
  auto named = std::find_if(fields.begin(), fields.end(), [](const Entry& e) { return e.tag == kTableNameTag; });
  if (named != fields.end()) {
    table.assign(reinterpret_cast<const char*>(named->value.data()), strnlen(reinterpret_cast<const char*>(named->value.data()), named->value.size()));
    fields.erase(named);
  } else if (auto t = table_names.find(get32(s.data(), kTableId)); t != table_names.end()) {
    table = t->second;
  }
  auto id = table_ids.find(table);
  if (table.empty() || id == table_ids.end()) return answer_error(s, from, 33);

  ose::SIGSELECT op = get32(s.data(), 0);
  uint16_t flags = flags_of(s);
  bool observer = (flags & kObserver) && op != kNext;
  uint32_t sr = get32(s.data(), kSubRealm);
  std::vector<PROCESS> candidates;
  for (const BrokerRegistration& r : regs) {
    if (r.table_id != id->second || r.observer != observer || !sub_realm_match(r.sub_realm, sr)) continue;
    if (op != kNext && !keys_match(r.keys, fields)) continue;
    if (std::find(candidates.begin(), candidates.end(), r.pid) == candidates.end()) candidates.push_back(r.pid);
  }
  if (candidates.empty()) {
    if (!(flags & kNoAnswer)) answer_error(s, from, 37);
    return;
  }
  Bytes fwd = make_signal(op, encode(fields));
  std::copy(s.begin() + 4, s.begin() + kPayloadLength, fwd.begin() + 4);
  uint32_t req = next_req++;
  put32(fwd.data(), kReqId, req);
  put32(fwd.data(), kTableId, id->second);
  pending[req] = Pending{from, get32(s.data(), kReqId), fwd, candidates};
  forward(req);
  if (flags & kNoAnswer) pending.erase(req);
}

void SmfBroker::State::forward(uint32_t id) {
  Pending& p = pending.at(id);
  PROCESS to = p.remaining.front();
  p.remaining.erase(p.remaining.begin());
  send_to_agent(p.request, to);
}

void SmfBroker::State::send_to_agent(const Bytes& s, PROCESS to) {
  if (!fragment_size || s.size() <= fragment_size || fragment_size <= 20 + kPayload) return send_bytes(s, to);
  Bytes first(s.begin(), s.begin() + fragment_size);
  ose::wire::put16(first.data(), kFlags, static_cast<uint16_t>(flags_of(first) | kMoreFragments));
  send_bytes(first, to);
  for (size_t at = fragment_size; at < s.size();) {
    size_t n = std::min(s.size() - at, size_t{fragment_size} - 20);
    Bytes c(20 + n, 0);
    put32(c.data(), 0, kContinuation);
    put32(c.data(), 4, kVersion6);
    c[12] = at + n < s.size();
    put32(c.data(), 16, static_cast<uint32_t>(n));
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n), c.begin() + 20);
    send_bytes(c, to);
    at += n;
  }
}

void SmfBroker::State::on_answer(Bytes s, PROCESS) {
  auto it = pending.find(get32(s.data(), kReqId));
  if (it == pending.end()) return;
  uint32_t error = get32(s.data(), kError);
  if (error == 37 && !it->second.remaining.empty()) return forward(it->first);
  Pending p = std::move(it->second);
  pending.erase(it);
  ose::SIGSELECT op = get32(p.request.data(), 0);
  auto name = table_names.find(get32(p.request.data(), kTableId));
  if (error == 0 && name != table_names.end()) store(name->second, op, p.request);
  put32(s.data(), kReqId, p.app_req_id);
  send_bytes(s, p.app);
}

void SmfBroker::State::store(const std::string& table, ose::SIGSELECT op, const Bytes& request) {
  if (op != kCreate && op != kModify && op != kDelete) return;
  std::vector<Entry> fields;
  uint32_t plen = get32(request.data(), kPayloadLength);
  if (!decode(request.data() + kPayload, plen, &fields)) return;
  auto kc = key_counts.find(table);
  uint32_t keys = kc == key_counts.end() ? 1 : kc->second;
  std::vector<Entry> key;
  for (const Entry& e : fields)
    if (e.tag >= kFieldTag && e.tag < kFieldTag + keys) key.push_back(e);
  Bytes k = encode(key);
  auto& stored = rows[table];
  if (op == kDelete) {
    stored.erase(k);
    return;
  }
  std::vector<Entry>& row = stored[k];
  for (const Entry& f : fields) {
    auto have = std::find_if(row.begin(), row.end(), [&](const Entry& e) { return e.tag == f.tag; });
    if (have != row.end())
      have->value = f.value;
    else
      row.push_back(f);
  }
  std::sort(row.begin(), row.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
}

void SmfBroker::State::agent_gone(PROCESS pid) {
  watched.erase(pid);
  std::erase_if(regs, [&](const BrokerRegistration& r) { return r.pid == pid; });
  partial.erase(pid);
}

SmfBroker::SmfBroker(ose::Kernel& kernel, ose::OSPRIORITY priority) : kernel_(kernel), priority_(priority) { spawn(); }

SmfBroker::~SmfBroker() {
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

void SmfBroker::spawn() {
  state_ = std::make_shared<State>();
  pid_ = kernel_.spawn(kProcessName, [st = state_] { st->run(); }, priority_, 0, true, 32768);
}

bool SmfBroker::alive() const { return kernel_.alive(pid_); }

void SmfBroker::kill() {
  if (kernel_.alive(pid_)) ose::kill_proc(pid_);
}

void SmfBroker::restart() {
  kill();
  auto refusals = state_->refusals;
  auto key_counts = state_->key_counts;
  uint32_t fragment = state_->fragment_size;
  spawn();
  // What the test or the board configured stays; what the process held is gone.
  state_->refusals = refusals;
  state_->key_counts = key_counts;
  state_->fragment_size = fragment;
}

void SmfBroker::refuse(const std::string& table, uint32_t error, uint32_t times) {
  state_->refusals[table] = {error, times};
}
void SmfBroker::set_key_count(const std::string& table, uint32_t count) { state_->key_counts[table] = count; }
void SmfBroker::set_fragment_size(uint32_t bytes) { state_->fragment_size = bytes; }

std::vector<BrokerRegistration> SmfBroker::registrations() const { return state_->regs; }

std::vector<std::vector<Entry>> SmfBroker::rows(const std::string& table) const {
  std::vector<std::vector<Entry>> out;
  auto it = state_->rows.find(table);
  if (it != state_->rows.end())
    for (const auto& [k, row] : it->second) out.push_back(row);
  return out;
}

const std::vector<std::string>& SmfBroker::register_log() const { return state_->register_log; }

}  // namespace peers
