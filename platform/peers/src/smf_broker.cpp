#include "peers/smf_broker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <tuple>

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
constexpr ose::SIGSELECT kNsFound = 0x7FB0, kAgentGone = 0x7FB1, kOwnerChange = 0x7FB2;
const ose::SIGSELECT kAny[] = {0};
constexpr uint32_t kFirstTableId = 1, kFirstRequestId = 0x40000000;
// The largest management signal that goes whole; the replay request's version.
constexpr uint32_t kSignalLimit = 8192, kReplayVersion = 7;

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

// Registration keys in the order of their values: entry by entry, tag first;
// keys without entries first.
bool keys_less(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const Entry& x, const Entry& y) {
    return x.tag != y.tag ? x.tag < y.tag : x.value < y.value;
  });
}

constexpr uint32_t kUnset = 0xFFFFFFFF;

// A named index's value: its number, then its text and a NUL; false when it has no text.
bool named_value(const Bytes& v, uint32_t* number, std::string* text) {
  if (v.size() <= 4) return false;
  *number = get32(v.data(), 0);
  auto t = v.begin() + 4;
  text->assign(t, std::find(t, v.end(), uint8_t{0}));
  return true;
}

// Subscriber 0xFE stands for every subscriber, realm 1 for every realm.
bool realms_match(uint32_t reg, uint32_t req) {
  uint8_t rs = uint8_t(reg >> 8), rr = uint8_t(reg), qs = uint8_t(req >> 8), qr = uint8_t(req);
  return (rs == qs || rs == 0xFE || qs == 0xFE) && (rr == qr || rr == 1 || qr == 1);
}

bool sub_realm_match(uint32_t reg, uint32_t req) {
  return reg == 0 || realms_match(reg, req);  // 0: a system-wide table's rows
}

// The part of a sub-realm that tells a table's rows apart, by the table's scope.
constexpr uint32_t kScopeMask[4] = {0x0000, 0xFF00, 0x00FF, 0xFFFF};

// A stored row's key begins with its sub-realm, so that a table's rows are
// held sub-realm by sub-realm.
Bytes realm_prefix(uint32_t realm) {
  Bytes b(4);
  put32(b.data(), 0, realm);
  return b;
}
uint32_t realm_of_key(const Bytes& key) { return get32(key.data(), 0); }

struct KeysLess {
  bool operator()(const std::vector<Entry>& a, const std::vector<Entry>& b) const { return keys_less(a, b); }
};

// The registrations in arrival order, indexed by table, type, sub-realm and
// keys: a request looks up the registrations whose keys it names instead of
// walking them all.
class Registrations {
 public:
  void add(const BrokerRegistration& r) {
    uint64_t n = next_++;
    all_.emplace(n, r);
    Group& g = groups_[{r.table_id, r.observer, r.sub_realm}];
    g.by_keys[tags_of(r.keys)][r.keys].insert(n);
    Held& h = g.of[r.pid];
    h.keys.insert(r.keys);
    h.arrivals.insert(n);
    of_pid_[r.pid].insert(n);
  }
  // One registration of the process with exactly these keys; false when it has none.
  bool remove(PROCESS pid, uint32_t table_id, uint32_t sr, bool observer, const std::vector<Entry>& keys) {
    auto g = groups_.find({table_id, observer, sr});
    if (g == groups_.end()) return false;
    auto t = g->second.by_keys.find(tags_of(keys));
    if (t == g->second.by_keys.end()) return false;
    auto k = t->second.find(keys);
    if (k == t->second.end()) return false;
    for (uint64_t n : k->second)
      if (all_.at(n).pid == pid) {
        erase(n);
        return true;
      }
    return false;
  }
  void remove_all(PROCESS pid) {
    auto it = of_pid_.find(pid);
    if (it == of_pid_.end()) return;
    std::set<uint64_t> arrivals = it->second;
    for (uint64_t n : arrivals) erase(n);
  }
  // The processes whose registrations of the table match the request's
  // fields, each once, in the order they registered; for a walk (no fields)
  // every owner of the table's rows, in the order of the lowest keys each
  // registered.
  std::vector<PROCESS> owners(uint32_t table_id, bool observer, uint32_t sr, const std::vector<Entry>* fields) {
    std::vector<PROCESS> out;
    if (!fields) {
      struct Owner {
        const std::vector<Entry>* lowest;
        uint64_t first;
        PROCESS pid;
      };
      std::map<PROCESS, Owner> seen;
      for (auto g = groups_.lower_bound({table_id, observer, 0});
           g != groups_.end() && std::get<0>(g->first) == table_id && std::get<1>(g->first) == observer; ++g) {
        if (!sub_realm_match(std::get<2>(g->first), sr)) continue;
        for (const auto& [pid, h] : g->second.of) {
          ++examined;
          Owner o{&*h.keys.begin(), *h.arrivals.begin(), pid};
          auto [at, fresh] = seen.try_emplace(pid, o);
          if (fresh) continue;
          if (keys_less(*o.lowest, *at->second.lowest)) at->second.lowest = o.lowest;
          at->second.first = std::min(at->second.first, o.first);
        }
      }
      std::vector<Owner> order;
      for (const auto& [pid, o] : seen) order.push_back(o);
      std::sort(order.begin(), order.end(), [](const Owner& a, const Owner& b) {
        if (keys_less(*a.lowest, *b.lowest)) return true;
        if (keys_less(*b.lowest, *a.lowest)) return false;
        return a.first < b.first;
      });
      for (const Owner& o : order) out.push_back(o.pid);
      return out;
    }
    std::set<uint64_t> matched;
    for (auto g = groups_.lower_bound({table_id, observer, 0});
         g != groups_.end() && std::get<0>(g->first) == table_id && std::get<1>(g->first) == observer; ++g) {
      if (!sub_realm_match(std::get<2>(g->first), sr)) continue;
      for (const auto& [tags, by_keys] : g->second.by_keys) {
        // The request's values of these tags find the registrations at once;
        // a request that lacks one of them matches any value of it.
        std::vector<Entry> probe;
        for (uint32_t tag : tags) {
          auto f = std::find_if(fields->begin(), fields->end(), [&](const Entry& e) { return e.tag == tag; });
          if (f == fields->end()) break;
          probe.push_back(*f);
        }
        if (probe.size() == tags.size()) {
          if (auto k = by_keys.find(probe); k != by_keys.end()) {
            examined += k->second.size();
            matched.insert(k->second.begin(), k->second.end());
          }
          continue;
        }
        for (const auto& [keys, arrivals] : by_keys) {
          examined += arrivals.size();
          if (keys_match(keys, *fields)) matched.insert(arrivals.begin(), arrivals.end());
        }
      }
    }
    for (uint64_t n : matched) {
      PROCESS pid = all_.at(n).pid;
      if (std::find(out.begin(), out.end(), pid) == out.end()) out.push_back(pid);
    }
    return out;
  }
  std::vector<BrokerRegistration> all() const {
    std::vector<BrokerRegistration> out;
    for (const auto& [n, r] : all_) out.push_back(r);
    return out;
  }
  uint64_t examined = 0;  // registrations looked at to route requests

 private:
  struct Held {
    std::multiset<std::vector<Entry>, KeysLess> keys;
    std::set<uint64_t> arrivals;
  };
  struct Group {
    std::map<std::vector<uint32_t>, std::map<std::vector<Entry>, std::set<uint64_t>, KeysLess>> by_keys;
    std::map<PROCESS, Held> of;
  };
  using GroupId = std::tuple<uint32_t, bool, uint32_t>;  // table id, observer, sub-realm

  static std::vector<uint32_t> tags_of(const std::vector<Entry>& keys) {
    std::vector<uint32_t> tags;
    for (const Entry& e : keys) tags.push_back(e.tag);
    return tags;
  }
  void erase(uint64_t n) {
    auto r = all_.find(n);
    const BrokerRegistration& reg = r->second;
    auto g = groups_.find({reg.table_id, reg.observer, reg.sub_realm});
    auto t = g->second.by_keys.find(tags_of(reg.keys));
    auto k = t->second.find(reg.keys);
    k->second.erase(n);
    if (k->second.empty()) t->second.erase(k);
    if (t->second.empty()) g->second.by_keys.erase(t);
    auto h = g->second.of.find(reg.pid);
    h->second.keys.erase(h->second.keys.find(reg.keys));
    h->second.arrivals.erase(n);
    if (h->second.arrivals.empty()) g->second.of.erase(h);
    if (g->second.of.empty()) groups_.erase(g);
    auto p = of_pid_.find(reg.pid);
    p->second.erase(n);
    if (p->second.empty()) of_pid_.erase(p);
    all_.erase(r);
  }

  std::map<uint64_t, BrokerRegistration> all_;
  std::map<GroupId, Group> groups_;
  std::map<PROCESS, std::set<uint64_t>> of_pid_;
  uint64_t next_ = 0;
};
}  // namespace

// What the test or the board configured: it outlives a restart of the broker.
struct BrokerSettings {
  struct Refusal {
    uint32_t error, times;
  };
  std::map<std::string, Refusal> refusals;
  std::map<std::string, uint32_t> key_counts;
  std::map<std::string, std::vector<uint32_t>> named_keys;
  std::map<std::string, std::vector<uint32_t>> numbered_keys;  // the named keys that name the table's own rows
  std::map<std::string, uint8_t> operations;
  std::map<std::string, uint8_t> scopes;
  uint32_t fragment_size = kSignalLimit;
  std::shared_ptr<StoredFile> file;  // none: the rows live in memory only
  std::map<std::string, std::map<std::string, uint32_t>> named;  // type: name to index
};

struct SmfBroker::State : BrokerSettings {
  struct Pending {
    PROCESS app;
    uint32_t app_req_id;
    Bytes request;  // as forwarded, with the broker's request id
    std::vector<PROCESS> remaining;
    bool answered = false;  // the application has its answer; the change goes on to the other owners
    PROCESS at = 0;         // the owner that has it now
    bool unstored = false;  // a row that owner wrote meanwhile could not be stored
  };
  struct Partial {
    Bytes image;
    size_t want;
  };
  // The numbers that the stored rows of a table hold in one of its own named
  // keys: by name, and how many names hold each number.
  struct Numbers {
    std::map<std::string, uint32_t> of;
    std::map<uint32_t, uint32_t> held;
    void add(const std::string& name, uint32_t n) {
      drop(name);
      of[name] = n;
      if (n != kUnset) ++held[n];
    }
    void drop(const std::string& name) {
      auto it = of.find(name);
      if (it == of.end()) return;
      if (auto h = held.find(it->second); h != held.end() && --h->second == 0) held.erase(h);
      of.erase(it);
    }
    uint32_t lowest_free() const {
      uint32_t n = 0;
      for (const auto& [number, count] : held) {
        if (number != n) break;
        ++n;
      }
      return n;
    }
  };

  std::map<std::string, uint32_t> table_ids;
  std::map<uint32_t, std::string> table_names;
  uint32_t next_table_id = kFirstTableId;
  Registrations regs;
  std::map<std::string, std::map<uint32_t, Numbers>> numbers;  // table, then key tag
  std::map<std::string, std::map<Bytes, std::vector<Entry>>> rows;
  std::map<uint32_t, Pending> pending;
  // Replayed rows whose answers are awaited: the table and key of each, and
  // the requests of each process.
  std::map<uint32_t, std::pair<std::string, Bytes>> replayed;
  std::map<PROCESS, std::set<uint32_t>> replayed_to;
  std::vector<SmfBroker::RefusedRow> refused;
  uint32_t next_req = kFirstRequestId;
  std::map<PROCESS, ose::OSATTREF> watched;
  std::map<PROCESS, Partial> partial;
  std::vector<std::string> register_log;

  void on_replay(const Bytes& s, PROCESS from);
  void on_row_count(const Bytes& s, PROCESS from);
  void on_purge(const Bytes& s, PROCESS from);
  void on_resolve(const Bytes& s, PROCESS from);
  void notify_observers(uint32_t table_id, const Bytes& request);
  void put_row(const std::string& table, uint32_t realm, ose::SIGSELECT op, const std::vector<Entry>& fields);
  void number_keys(const std::string& table, std::vector<Entry>& fields) const;
  void note_numbers(const std::string& table, const std::vector<Entry>& row, bool stored);
  const std::vector<Entry>* stored_row(const std::string& table, const Bytes& key) const;
  void restore(const std::string& table, const Bytes& key, const std::optional<std::vector<Entry>>& before);
  bool change(const std::string& table, uint32_t realm, ose::SIGSELECT op, const std::vector<Entry>& fields,
              const Bytes* answer = nullptr);

  void run();
  void publish(PROCESS ns);
  void handle(Bytes sig, PROCESS from);
  void on_register(const Bytes& s, PROCESS from);
  void on_deregister(const Bytes& s, PROCESS from);
  void on_request(Bytes s, PROCESS from);
  void on_answer(Bytes s, PROCESS from);
  void on_replay_answer(const Bytes& s, PROCESS from, std::map<uint32_t, std::pair<std::string, Bytes>>::iterator r);
  void answer_error(const Bytes& req, PROCESS to, uint32_t error);
  void answer_from_store(const Bytes& req, const std::string& table, PROCESS to);
  Bytes stored_key(const std::string& table, uint32_t realm, const std::vector<Entry>& fields) const;
  uint32_t scope_mask(const std::string& table) const {
    auto s = scopes.find(table);
    return s == scopes.end() ? 0 : kScopeMask[s->second & 3];
  }
  uint32_t realm_of(const std::string& table, uint32_t sub_realm) const { return sub_realm & scope_mask(table); }
  bool has_keys(const std::string& table, const std::vector<Entry>& fields) const;
  // Where the rows of one realm that begin with the query's leading keys
  // start, and the stored key's prefix they share.
  std::pair<std::map<Bytes, std::vector<Entry>>::const_iterator, Bytes> replay_start(
      const std::string& table, uint32_t realm, const std::vector<Entry>& query,
      const std::map<Bytes, std::vector<Entry>>& stored) const;
  void written_by_owner(const std::string& table, uint32_t realm, const std::vector<Entry>& asked,
                        const Bytes& answer);
  bool reads_from_store(const std::string& table) const {
    auto o = operations.find(table);
    return o != operations.end() && !(o->second & (kOpGet | kOpNext));
  }
  ose::SIGSELECT replay_op(const std::string& table) const {
    auto o = operations.find(table);
    return o != operations.end() && !(o->second & kOpCreate) && (o->second & kOpModify) ? kModify : kCreate;
  }
  void forward(uint32_t id);
  bool store(const std::string& table, ose::SIGSELECT op, const Bytes& request, const Bytes* answer = nullptr);
  void send_management(const Bytes& s, PROCESS to);
  static Bytes answer_for_app(const Bytes& answer, uint32_t app_req_id);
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
  if (!table.empty() && id == table_ids.end() && operations.count(table)) {
    // A table of the board's schema that nobody registered rows of yet: it
    // has no rows.
    if (!(flags_of(s) & kNoAnswer)) answer_error(s, from, 37);
    return;
  }
  if (table.empty() || id == table_ids.end()) return answer_error(s, from, 33);

  ose::SIGSELECT op = get32(s.data(), 0);
  if (op == kCreate) number_keys(table, fields);
  uint16_t flags = flags_of(s);
  bool observer = (flags & kObserver) && op != kNext;
  uint32_t sr = get32(s.data(), kSubRealm);
  if ((op == kGet || op == kNext) && reads_from_store(table)) {
    Bytes req = make_signal(op, encode(fields));
    std::copy(s.begin() + 4, s.begin() + kPayloadLength, req.begin() + 4);
    put32(req.data(), kTableId, id->second);
    return answer_from_store(req, table, from);
  }
  // A walk goes through the owners in the order of their rows' keys, so that
  // owners of keyed rows (one process each) are visited in key order.
  std::vector<PROCESS> candidates = regs.owners(id->second, observer, sr, op == kNext ? nullptr : &fields);
  // The owner's own requests on its rows are the store's to answer.
  bool own = std::find(candidates.begin(), candidates.end(), from) != candidates.end();
  std::erase(candidates, from);
  if (candidates.empty() && own && !observer) {
    Bytes req = make_signal(op, encode(fields));
    std::copy(s.begin() + 4, s.begin() + kPayloadLength, req.begin() + 4);
    put32(req.data(), kTableId, id->second);
    return answer_from_store(req, table, from);
  }
  if (candidates.empty()) {
    if (!(flags & kNoAnswer)) answer_error(s, from, 37);
    return;
  }
  // The broker's own header: what the application may ask for of the table's
  // handling, nothing of the application's other header bytes.
  Bytes fwd = make_signal(op, encode(fields));
  uint32_t req = next_req++;
  put32(fwd.data(), kSubRealm, sr);
  put32(fwd.data(), kReqId, req);
  put32(fwd.data(), kMgmtApp, from);
  put32(fwd.data(), kAppReqId, get32(s.data(), kAppReqId));
  put32(fwd.data(), kTableId, id->second);
  put32(fwd.data(), kTableVersion, get32(s.data(), kTableVersion));
  ose::wire::put16(fwd.data(), kFlags,
                   static_cast<uint16_t>((flags & (kInteractive | kPushWanted | kNoAnswer)) | (observer ? kObserver : 0)));
  pending[req] = Pending{from, get32(s.data(), kReqId), fwd, candidates};
  forward(req);
  if (flags & kNoAnswer) pending.erase(req);
}

void SmfBroker::State::forward(uint32_t id) {
  Pending& p = pending.at(id);
  PROCESS to = p.remaining.front();
  p.remaining.erase(p.remaining.begin());
  p.at = to;
  send_management(p.request, to);
}

// A request or answer above the fragment size goes as its first bytes
// (marked more fragments) and continuations 0xA1C with the rest.
void SmfBroker::State::send_management(const Bytes& s, PROCESS to) {
  ose::SIGSELECT no = get32(s.data(), 0);
  if (!fragment_size || s.size() <= fragment_size || fragment_size <= 20 + kPayload || no < kGet || no > kDowngrade)
    return send_bytes(s, to);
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

void SmfBroker::State::on_answer(Bytes s, PROCESS from) {
  if (auto r = replayed.find(get32(s.data(), kReqId)); r != replayed.end()) return on_replay_answer(s, from, r);
  auto it = pending.find(get32(s.data(), kReqId));
  if (it == pending.end()) return;
  uint32_t error = get32(s.data(), kError);
  Pending& p = it->second;
  ose::SIGSELECT op = get32(p.request.data(), 0);
  bool change = op == kCreate || op == kModify || op == kDelete;
  if (p.answered) {
    // Another owner of the same rows took the change too.
    if (!p.remaining.empty()) return forward(it->first);
    pending.erase(it);
    return;
  }
  if (error == 37 && !p.remaining.empty()) return forward(it->first);
  auto name = table_names.find(get32(p.request.data(), kTableId));
  if (error == 0 && name != table_names.end()) {
    bool stored = store(name->second, op, p.request, &s);
    if (stored) notify_observers(get32(p.request.data(), kTableId), p.request);
    if (!stored || p.unstored) {
      // The owner took it, but the board could not keep it: the application hears so.
      Bytes refused = s;
      put32(refused.data(), kError, SmfBroker::kNotStored);
      put32(refused.data(), kPayloadLength, 0);
      refused.resize(kPayload + 4);
      s = std::move(refused);
      error = SmfBroker::kNotStored;
    }
  }
  send_management(answer_for_app(s, p.app_req_id), p.app);
  // Owners whose registrations cover the same rows (every process's switch
  // row, say) each receive an accepted change.
  if (error == 0 && change && !p.remaining.empty()) {
    p.answered = true;
    return forward(it->first);
  }
  pending.erase(it);
}

// The owner's answer as the application gets it: the broker's header with the
// owner's result, the pushing process (+16) and the answer's flags, none of
// the owner's local marks.
Bytes SmfBroker::State::answer_for_app(const Bytes& answer, uint32_t app_req_id) {
  uint32_t plen = std::min<uint32_t>(get32(answer.data(), kPayloadLength), static_cast<uint32_t>(answer.size() - kPayload));
  Bytes a = make_signal(kResponse, Bytes(answer.begin() + kPayload, answer.begin() + kPayload + plen));
  for (size_t off : {kSubRealm, kMgmtApp, kAppReqId, kTableId, kTableVersion, kError})
    put32(a.data(), off, get32(answer.data(), off));
  put32(a.data(), kReqId, app_req_id);
  ose::wire::put16(a.data(), kFlags, static_cast<uint16_t>(flags_of(answer) & ~(kMoreFragments | kHeapBacked)));
  return a;
}

// Fields that the owner's answer adds to the row (a summary it computed, say)
// are stored with it.
void SmfBroker::State::written_by_owner(const std::string& table, uint32_t realm, const std::vector<Entry>& asked,
                                         const Bytes& answer) {
  std::vector<Entry> answered;
  if (answer.size() < kPayload ||
      !decode(answer.data() + kPayload, std::min<size_t>(get32(answer.data(), kPayloadLength), answer.size() - kPayload),
              &answered))
    return;
  std::vector<Entry> row;
  for (const Entry& e : asked)
    if (e.tag >= kFieldTag && has_keys(table, {e})) row.push_back(e);
  size_t keys = row.size();
  for (const Entry& e : answered) {
    bool known = std::any_of(asked.begin(), asked.end(), [&](const Entry& a) { return a.tag == e.tag; });
    if (e.tag >= kFieldTag && !known) row.push_back(e);
  }
  if (row.size() == keys || !stored_row(table, stored_key(table, realm, row))) return;
  put_row(table, realm, kModify, row);
}

Bytes SmfBroker::State::stored_key(const std::string& table, uint32_t realm, const std::vector<Entry>& fields) const {
  auto kc = key_counts.find(table);
  uint32_t keys = kc == key_counts.end() ? 1 : kc->second;
  auto named = named_keys.find(table);
  std::vector<Entry> key;
  for (const Entry& e : fields)
    if (e.tag >= kFieldTag && e.tag < kFieldTag + keys) key.push_back(e);
  Bytes out = realm_prefix(realm);
  if (named == named_keys.end() || named->second.empty()) {
    Bytes encoded = encode(key);
    out.insert(out.end(), encoded.begin(), encoded.end());
    return out;
  }
  // A named index is found and ordered by its text alone (NUL-ended, so the
  // entries that follow stay apart); its number plays no part.
  for (const Entry& e : key) {
    bool by_text = e.value.size() >= 4 &&
                   std::find(named->second.begin(), named->second.end(), e.tag) != named->second.end();
    if (!by_text) {
      Bytes one = encode({e});
      out.insert(out.end(), one.begin(), one.end());
      continue;
    }
    out.resize(out.size() + 4);
    put32(out.data(), out.size() - 4, e.tag);
    auto text = e.value.begin() + 4;
    out.insert(out.end(), text, std::find(text, e.value.end(), uint8_t{0}));
    out.push_back(0);
  }
  return out;
}

// The first stored row a replay query can match and the stored-key prefix
// every such row begins with: a query that names the leading key fields finds
// its rows in the key order without passing the others.
std::pair<std::map<Bytes, std::vector<Entry>>::const_iterator, Bytes> SmfBroker::State::replay_start(
    const std::string& table, uint32_t realm, const std::vector<Entry>& query,
    const std::map<Bytes, std::vector<Entry>>& stored) const {
  auto kc = key_counts.find(table);
  uint32_t keys = kc == key_counts.end() ? 1 : kc->second;
  std::vector<Entry> lead;
  for (const Entry& e : query)
    if (e.tag >= kFieldTag && e.tag < kFieldTag + keys) lead.push_back(e);
  std::sort(lead.begin(), lead.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  size_t leading = 0;
  while (leading < lead.size() && lead[leading].tag == kFieldTag + leading) ++leading;
  lead.resize(leading);
  Bytes prefix = lead.empty() ? realm_prefix(realm) : stored_key(table, realm, lead);
  return {stored.lower_bound(prefix), prefix};
}

bool SmfBroker::State::has_keys(const std::string& table, const std::vector<Entry>& fields) const {
  auto kc = key_counts.find(table);
  uint32_t keys = kc == key_counts.end() ? 1 : kc->second;
  return std::any_of(fields.begin(), fields.end(),
                     [&](const Entry& e) { return e.tag >= kFieldTag && e.tag < kFieldTag + keys; });
}

void SmfBroker::State::answer_from_store(const Bytes& req, const std::string& table, PROCESS to) {
  ose::SIGSELECT op = get32(req.data(), 0);
  std::vector<Entry> fields;
  decode(req.data() + kPayload, get32(req.data(), kPayloadLength), &fields);
  std::vector<Entry> answer;
  // Reads see the rows of the request's sub-realm.
  uint32_t realm = realm_of(table, get32(req.data(), kSubRealm));
  if (op == kGet) {
    auto t = rows.find(table);
    auto row = t == rows.end() ? decltype(t->second)::iterator{} : t->second.find(stored_key(table, realm, fields));
    if (t == rows.end() || row == t->second.end()) return answer_error(req, to, 37);
    answer = row->second;
  } else if (op == kNext) {
    auto t = rows.find(table);
    if (t == rows.end()) return answer_error(req, to, 37);
    // The walk filter: rows whose fields hold the query's values.
    std::vector<Entry> query;
    auto q = std::find_if(fields.begin(), fields.end(), [](const Entry& e) { return e.tag == kQueryTag; });
    if (q != fields.end() && !decode(q->value.data(), q->value.size(), &query)) return answer_error(req, to, 35);
    auto row = has_keys(table, fields) ? t->second.upper_bound(stored_key(table, realm, fields))
                                       : t->second.lower_bound(realm_prefix(realm));
    auto in_realm = [&] { return row != t->second.end() && realm_of_key(row->first) == realm; };
    while (in_realm() && !keys_match(query, row->second)) ++row;
    if (!in_realm()) return answer_error(req, to, 37);
    answer = row->second;
  } else if (op == kCreate || op == kModify || op == kDelete) {
    if (!store(table, op, req)) {
      // A row the owner writes while it handles a change is part of that change.
      for (auto& [id, p] : pending)
        if (p.at == to && !p.answered) p.unstored = true;
      return answer_error(req, to, SmfBroker::kNotStored);
    }
    notify_observers(get32(req.data(), kTableId), req);
    answer = fields;
  } else {
    return answer_error(req, to, 36);
  }
  Bytes a = make_signal(kResponse, encode(answer));
  for (size_t off : {kSubRealm, kReqId, kTableId, kTableVersion}) put32(a.data(), off, get32(req.data(), off));
  send_management(a, to);
}

bool SmfBroker::State::store(const std::string& table, ose::SIGSELECT op, const Bytes& request, const Bytes* answer) {
  if (op != kCreate && op != kModify && op != kDelete) return true;
  std::vector<Entry> fields;
  uint32_t plen = get32(request.data(), kPayloadLength);
  if (!decode(request.data() + kPayload, plen, &fields)) return true;
  return change(table, realm_of(table, get32(request.data(), kSubRealm)), op, fields, answer);
}

const std::vector<Entry>* SmfBroker::State::stored_row(const std::string& table, const Bytes& key) const {
  auto t = rows.find(table);
  if (t == rows.end()) return nullptr;
  auto r = t->second.find(key);
  return r == t->second.end() ? nullptr : &r->second;
}

void SmfBroker::State::restore(const std::string& table, const Bytes& key,
                               const std::optional<std::vector<Entry>>& before) {
  auto& stored = rows[table];
  if (auto it = stored.find(key); it != stored.end()) {
    note_numbers(table, it->second, false);
    stored.erase(it);
  }
  if (before) {
    stored[key] = *before;
    note_numbers(table, *before, true);
  }
  if (stored.empty()) rows.erase(table);
}

// The row changes in memory, then its new state is made durable; a change
// that cannot be stored is undone, so the broker keeps only what its file holds.
bool SmfBroker::State::change(const std::string& table, uint32_t realm, ose::SIGSELECT op,
                              const std::vector<Entry>& fields, const Bytes* answer) {
  Bytes key = stored_key(table, realm, fields);
  std::optional<std::vector<Entry>> before;
  if (const auto* r = stored_row(table, key)) before = *r;
  put_row(table, realm, op, fields);
  if (answer && op != kDelete) written_by_owner(table, realm, fields, *answer);
  const std::vector<Entry>* after = stored_row(table, key);
  auto same = [](const std::vector<Entry>& a, const std::vector<Entry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Entry& x, const Entry& y) { return x.tag == y.tag && x.value == y.value; });
  };
  if (!file || (!after && !before) || (after && before && same(*after, *before))) return true;
  std::string why;
  if (after ? file->put(table, realm, key, *after, &why) : file->remove(table, realm, key, *before, &why)) return true;
  restore(table, key, before);
  if (file->config().report) file->config().report(0, why);
  return false;
}

// A named key of the table's own rows that a create left unnumbered takes the
// number of the stored row of that name, or the lowest one free.
void SmfBroker::State::number_keys(const std::string& table, std::vector<Entry>& fields) const {
  auto tags = numbered_keys.find(table);
  if (tags == numbered_keys.end()) return;
  auto held = numbers.find(table);
  for (Entry& e : fields) {
    uint32_t n;
    std::string text;
    if (std::find(tags->second.begin(), tags->second.end(), e.tag) == tags->second.end() ||
        !named_value(e.value, &n, &text) || n != kUnset)
      continue;
    n = 0;
    if (held != numbers.end())
      if (auto field = held->second.find(e.tag); field != held->second.end()) {
        auto known = field->second.of.find(text);
        n = known != field->second.of.end() && known->second != kUnset ? known->second : field->second.lowest_free();
      }
    put32(e.value.data(), 0, n);
  }
}

void SmfBroker::State::note_numbers(const std::string& table, const std::vector<Entry>& row, bool stored) {
  auto tags = numbered_keys.find(table);
  if (tags == numbered_keys.end()) return;
  for (const Entry& e : row) {
    uint32_t n;
    std::string text;
    if (std::find(tags->second.begin(), tags->second.end(), e.tag) == tags->second.end() ||
        !named_value(e.value, &n, &text))
      continue;
    Numbers& field = numbers[table][e.tag];
    if (stored)
      field.add(text, n);
    else
      field.drop(text);
  }
}

void SmfBroker::State::put_row(const std::string& table, uint32_t realm, ose::SIGSELECT op,
                               const std::vector<Entry>& given) {
  Bytes k = stored_key(table, realm, given);
  auto& stored = rows[table];
  if (op == kDelete) {
    if (auto it = stored.find(k); it != stored.end()) {
      note_numbers(table, it->second, false);
      stored.erase(it);
    }
    if (stored.empty()) rows.erase(table);
    return;
  }
  bool fresh = !stored.count(k);
  // A row that comes without its number (from the file, say) is numbered as a create would be.
  std::vector<Entry> fields = given;
  if (fresh) number_keys(table, fields);
  std::vector<Entry>& row = stored[k];
  for (const Entry& f : fields) {
    if (!fresh && f.tag >= kFieldTag && has_keys(table, {f})) continue;  // a row keeps its keys
    auto have = std::find_if(row.begin(), row.end(), [&](const Entry& e) { return e.tag == f.tag; });
    if (have != row.end())
      have->value = f.value;
    else
      row.push_back(f);
  }
  std::sort(row.begin(), row.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  if (fresh) note_numbers(table, row, true);
}

// The stored rows of the table that begin with the query's key entries, as
// replayed creates (modifies for a table that grants only those), then the
// replay done.
void SmfBroker::State::on_replay(const Bytes& s, PROCESS from) {
  uint32_t id = get32(s.data(), kTableId);
  if (get32(s.data(), kVersion) != kReplayVersion) {
    // A request of another version is not read: no rows, and the done says why.
    Bytes done = make_signal(kReplayDone, {});
    put32(done.data(), kReqId, get32(s.data(), kReqId));
    put32(done.data(), kTableId, id);
    put32(done.data(), kError, 35);
    return send_bytes(done, from);
  }
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  std::vector<Entry> query;
  decode(s.data() + kPayload, plen, &query);
  auto name = table_names.find(id);
  auto stored = name == table_names.end() ? rows.end() : rows.find(name->second);
  // Replayed rows are answered, so that a row its table refuses is known.
  uint16_t flags = static_cast<uint16_t>(kReplayed | (flags_of(s) & kObserver));
  // Each row goes with its own sub-realm: the rows of the asked one, or of
  // every one its wildcards cover.
  uint32_t sr = get32(s.data(), kSubRealm), mask = stored != rows.end() ? scope_mask(name->second) : 0,
           asked = sr & mask;
  bool one = (asked >> 8) != 0xFE && (asked & 0xFF) != 1;
  if (stored != rows.end())
    for (auto at = one ? replay_start(name->second, asked, query, stored->second)
                       : std::make_pair(stored->second.cbegin(), Bytes{});
         at.first != stored->second.end(); ++at.first) {
      const auto& [key, row] = *at.first;
      // Past the rows of the realm that begin with the query's leading keys.
      if (key.size() < at.second.size() || !std::equal(at.second.begin(), at.second.end(), key.begin())) break;
      uint32_t realm = realm_of_key(key);
      if (!realms_match(realm, asked) || !keys_match(query, row)) continue;
      Bytes r = make_signal(replay_op(name->second), encode(row));
      put32(r.data(), kVersion, kVersion6);
      put32(r.data(), kSubRealm, (sr & ~mask) | realm);
      uint32_t req = next_req++;
      put32(r.data(), kReqId, req);
      put32(r.data(), kTableId, id);
      put32(r.data(), kTableVersion, get32(s.data(), kTableVersion));
      replayed[req] = {name->second, key};
      replayed_to[from].insert(req);
      ose::wire::put16(r.data(), kFlags, flags);
      send_management(r, from);
    }
  Bytes done = make_signal(kReplayDone, {});
  put32(done.data(), kVersion, kVersion6);
  put32(done.data(), kReqId, get32(s.data(), kReqId));
  put32(done.data(), kTableId, id);
  send_bytes(done, from);
}

void SmfBroker::State::notify_observers(uint32_t table_id, const Bytes& request) {
  uint32_t plen = get32(request.data(), kPayloadLength);
  std::vector<Entry> fields;
  if (!decode(request.data() + kPayload, plen, &fields)) return;
  for (PROCESS pid : regs.owners(table_id, true, get32(request.data(), kSubRealm), &fields)) {
    Bytes n = request;
    put32(n.data(), kReqId, next_req++);
    ose::wire::put16(n.data(), kFlags, static_cast<uint16_t>(kObserver | kNoAnswer));
    send_management(n, pid);
  }
}

void SmfBroker::State::on_row_count(const Bytes& s, PROCESS from) {
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  std::vector<Entry> fields;
  decode(s.data() + kPayload, plen, &fields);
  std::string table;
  auto named_entry = std::find_if(fields.begin(), fields.end(), [](const Entry& e) { return e.tag == kTableNameTag; });
  if (named_entry != fields.end())
    table.assign(reinterpret_cast<const char*>(named_entry->value.data()),
                 strnlen(reinterpret_cast<const char*>(named_entry->value.data()), named_entry->value.size()));
  else if (auto t = table_names.find(get32(s.data(), kTableId)); t != table_names.end())
    table = t->second;
  uint32_t error = 0, count = 0;
  if (table.empty() || !table_ids.count(table)) error = 33;
  else if (auto it = rows.find(table); it != rows.end()) count = static_cast<uint32_t>(it->second.size());
  Bytes a = make_signal(kRowCountResp, error ? Bytes{} : encode({{kRowCountTag, {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)}}}));
  for (size_t off : {kSubRealm, kReqId, kTableId, kTableVersion}) put32(a.data(), off, get32(s.data(), off));
  put32(a.data(), kVersion, kVersion6);
  put32(a.data(), kError, error);
  send_bytes(a, from);
}

// A purge of sub-realm 0 empties the store, rows of every sub-realm; one of
// any other sub-realm has nothing to remove.
void SmfBroker::State::on_purge(const Bytes& s, PROCESS from) {
  uint32_t error = 0;
  if (get32(s.data(), kSubRealm) == 0) {
    std::vector<std::tuple<std::string, uint32_t, std::vector<Entry>>> all;
    for (const auto& [table, stored] : rows)
      for (const auto& [key, row] : stored) all.emplace_back(table, realm_of_key(key), row);
    for (const auto& [table, realm, row] : all)
      if (!change(table, realm, kDelete, row)) {
        error = SmfBroker::kNotStored;
        break;
      }
  }
  answer_error(s, from, error);
}

void SmfBroker::State::on_resolve(const Bytes& s, PROCESS from) {
  auto str_at = [&](size_t off) {
    if (off >= s.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(s.data() + off), strnlen(reinterpret_cast<const char*>(s.data() + off), s.size() - off));
  };
  bool by_name = get32(s.data(), 0) == kResolveName;
  std::string type, name;
  uint32_t index = 0, error = 37;
  if (by_name) {
    name = str_at(20 + size_t{get32(s.data(), 12)});
    type = str_at(20 + size_t{get32(s.data(), 16)});
  } else {
    index = get32(s.data(), 12);
    type = str_at(16);
  }
  if (auto t = named.find(type); t != named.end()) {
    for (const auto& [n, i] : t->second)
      if (by_name ? n == name : i == index) {
        name = n;
        index = i;
        error = 0;
        break;
      }
  }
  Bytes a(28 + type.size() + 1 + name.size() + 1, 0);
  put32(a.data(), 0, kResolveResp);
  put32(a.data(), 4, kVersion6);
  put32(a.data(), 8, get32(s.data(), 8));
  put32(a.data(), 12, error);
  put32(a.data(), 16, index);
  put32(a.data(), 20, 0);
  put32(a.data(), 24, static_cast<uint32_t>(type.size() + 1));
  std::memcpy(a.data() + 28, type.c_str(), type.size());
  std::memcpy(a.data() + 28 + type.size() + 1, name.c_str(), name.size());
  send_bytes(a, from);
}

// A stored row that its table refuses is kept in the store and reported with
// its line, the table's error and its message.
void SmfBroker::State::on_replay_answer(const Bytes& s, PROCESS from,
                                        std::map<uint32_t, std::pair<std::string, Bytes>>::iterator r) {
  auto [table, key] = std::move(r->second);
  replayed_to[from].erase(r->first);
  if (replayed_to[from].empty()) replayed_to.erase(from);
  replayed.erase(r);
  uint32_t error = get32(s.data(), kError);
  if (error == 0 || error == 3) return;  // taken, or answered later
  const std::vector<Entry>* row = stored_row(table, key);
  if (!row || !file) return;
  SmfBroker::RefusedRow refusal{file->line_of(table, key), table, error, 0,
                                file->line(table, realm_of_key(key), *row)};
  std::vector<Entry> answered;
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  decode(s.data() + kPayload, plen, &answered);
  for (const Entry& e : answered)
    if (e.tag == kMessageTag && e.value.size() == 4) refusal.message = get32(e.value.data(), 0);
  if (file->config().report)
    file->config().report(refusal.line, "refused by table " + table + ": error " + std::to_string(error) +
                                            (refusal.message ? ", message " + std::to_string(refusal.message) : ""));
  refused.push_back(std::move(refusal));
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
