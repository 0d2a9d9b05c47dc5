// The simulated broker: its process, the name it publishes, signals whole or
// in fragments, registrations, the agents it watches, and its API for tests
// and the board.
#include "smf_broker_state.h"

#include "peers/name_server.h"

namespace peers {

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
  if (s.size() >= 16 && (get32(s.data(), 0) == kResolveName || get32(s.data(), 0) == kResolveIndex))
    return on_resolve(s, from);
  if (s.size() >= kPayloadLength && get32(s.data(), 0) == kPurge) return on_purge(s, from);  // no payload length
  if (s.size() < kPayload) return;
  switch (get32(s.data(), 0)) {
    case kRegister: on_register(s, from); break;
    case kDeregister: on_deregister(s, from); break;
    case kResponse: on_answer(std::move(s), from); break;
    case kReplay: on_replay(s, from); break;
    case kRowCount: on_row_count(s, from); break;
    case kOwnerChange: {
      // The operation travels in the application's request id.
      put32(s.data(), 0, get32(s.data(), kAppReqId));
      auto name = table_names.find(get32(s.data(), kTableId));
      if (name == table_names.end() || !store(name->second, get32(s.data(), 0), s)) break;
      notify_observers(name->first, s);
      break;
    }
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
    regs.add({table, id, from, get32(s.data(), kSubRealm), (flags_of(s) & kObserver) != 0, keys});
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
  regs.remove(from, id, sr, observer, keys);
}

void SmfBroker::State::agent_gone(PROCESS pid) {
  if (auto r = replayed_to.find(pid); r != replayed_to.end()) {
    for (uint32_t id : r->second) replayed.erase(id);
    replayed_to.erase(r);
  }
  watched.erase(pid);
  regs.remove_all(pid);
  partial.erase(pid);
}

SmfBroker::SmfBroker(ose::Kernel& kernel, ose::OSPRIORITY priority) : kernel_(kernel), priority_(priority) {
  spawn(std::make_shared<State>());
}

SmfBroker::~SmfBroker() {
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
  // A clean end: the journal is folded into the file.
  if (state_->file) state_->file->close();
}

void SmfBroker::spawn(std::shared_ptr<State> state) {
  state_ = std::move(state);
  pid_ = kernel_.spawn(kProcessName, [st = state_] { st->run(); }, priority_, 0, true, 32768);
}

bool SmfBroker::alive() const { return kernel_.alive(pid_); }

void SmfBroker::kill() {
  if (kernel_.alive(pid_)) ose::kill_proc(pid_);
}

void SmfBroker::restart() {
  kill();
  // What the test or the board configured stays, and so do the stored rows,
  // which are what the file holds; what the process held is gone. The new
  // process may run at once: its state is complete before.
  auto next = std::make_shared<State>();
  static_cast<BrokerSettings&>(*next) = *state_;
  next->rows = state_->rows;
  next->numbers = state_->numbers;
  spawn(std::move(next));
}

bool SmfBroker::set_store(BrokerStore store, std::string* why) {
  State& st = *state_;
  if (st.file) st.file->close();
  st.file.reset();
  st.rows.clear();
  st.numbers.clear();
  auto file = std::make_shared<StoredFile>(std::move(store));
  std::string reason;
  bool ok = file->open(
      [&st](const std::string& table, uint32_t sub_realm, const std::vector<Entry>& row, bool remove) {
        uint32_t realm = st.realm_of(table, sub_realm);
        st.put_row(table, realm, remove ? kDelete : kCreate, row);
        return st.stored_key(table, realm, row);
      },
      &reason);
  if (!ok) {
    st.rows.clear();
    st.numbers.clear();
    if (why) *why = reason;
    return false;
  }
  st.file = std::move(file);
  return true;
}

std::vector<SmfBroker::RefusedRow> SmfBroker::refused_rows() const { return state_->refused; }

std::vector<StoredFile::Damaged> SmfBroker::damaged_lines() const {
  return state_->file ? state_->file->damaged() : std::vector<StoredFile::Damaged>{};
}

void SmfBroker::add_named_index(const std::string& type, const std::string& name, uint32_t index) {
  state_->named[type][name] = index;
}

bool SmfBroker::store_row(const std::string& table, const std::vector<Entry>& row, uint32_t sub_realm) {
  return state_->change(table, state_->realm_of(table, sub_realm), kCreate, row);
}

void SmfBroker::refuse(const std::string& table, uint32_t error, uint32_t times) {
  state_->refusals[table] = {error, times};
}
void SmfBroker::set_key_count(const std::string& table, uint32_t count) { state_->key_counts[table] = count; }
void SmfBroker::set_named_keys(const std::string& table, const std::vector<NamedKey>& keys) {
  std::vector<uint32_t>& named = state_->named_keys[table];
  std::vector<uint32_t>& own = state_->numbered_keys[table];
  named.clear();
  own.clear();
  for (const NamedKey& key : keys) {
    named.push_back(key.tag);
    if (key.type == table) own.push_back(key.tag);
  }
  state_->numbers.erase(table);
  if (auto stored = state_->rows.find(table); stored != state_->rows.end())
    for (const auto& [k, row] : stored->second) state_->note_numbers(table, row, true);
}
void SmfBroker::set_operations(const std::string& table, uint8_t ops) { state_->operations[table] = ops; }
void SmfBroker::set_scope(const std::string& table, uint8_t scope) { state_->scopes[table] = scope & 3; }
void SmfBroker::set_fragment_size(uint32_t bytes) { state_->fragment_size = bytes; }

void SmfBroker::owner_change(const std::string& table, ose::SIGSELECT op, const std::vector<Entry>& fields) {
  auto id = state_->table_ids.find(table);
  if (id == state_->table_ids.end()) return;
  Bytes b = make_signal(kOwnerChange, encode(fields));
  put32(b.data(), kVersion, kVersion6);
  put32(b.data(), kAppReqId, op);
  put32(b.data(), kTableId, id->second);
  send_bytes(b, pid_);
}

std::vector<BrokerRegistration> SmfBroker::registrations() const { return state_->regs.all(); }
uint64_t SmfBroker::registrations_examined() const { return state_->regs.examined; }

std::vector<std::vector<Entry>> SmfBroker::rows(const std::string& table) const {
  std::vector<std::vector<Entry>> out;
  auto it = state_->rows.find(table);
  if (it != state_->rows.end())
    for (const auto& [k, row] : it->second) out.push_back(row);
  return out;
}

std::vector<std::vector<Entry>> SmfBroker::rows(const std::string& table, uint32_t sub_realm) const {
  std::vector<std::vector<Entry>> out;
  auto it = state_->rows.find(table);
  if (it == state_->rows.end()) return out;
  uint32_t realm = state_->realm_of(table, sub_realm);
  for (auto r = it->second.lower_bound(realm_prefix(realm)); r != it->second.end() && realm_of_key(r->first) == realm; ++r)
    out.push_back(r->second);
  return out;
}

const std::vector<std::string>& SmfBroker::register_log() const { return state_->register_log; }

}  // namespace peers
