// The simulated broker's state and what its sources share: the wire's small
// helpers, the registrations index, the settings that outlive a restart and
// the running state. Private to the broker's sources (smf_broker*.cpp).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ose/wire.h"
#include "peers/smf_broker.h"

namespace peers {
namespace broker {

using namespace smfw;
using ose::PROCESS;
using ose::SIGNAL;
using ose::wire::get32;
using ose::wire::put32;
using Bytes = std::vector<uint8_t>;

constexpr ose::SIGSELECT kNsFound = 0x7FB0, kAgentGone = 0x7FB1, kOwnerChange = 0x7FB2;
const ose::SIGSELECT kAny[] = {0};
constexpr uint32_t kFirstTableId = 1, kFirstRequestId = 0x40000000;
// The largest management signal that goes whole; the replay request's version.
constexpr uint32_t kSignalLimit = 8192, kReplayVersion = 7;

inline Bytes bytes_of(SIGNAL* s) {
  const uint8_t* b = ose::bytes(s);
  return Bytes(b, b + ose::sigsize(&s));
}

inline void send_bytes(const Bytes& b, PROCESS to) {
  SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), get32(b.data(), 0));
  std::memcpy(ose::bytes(s), b.data(), b.size());
  ose::send(&s, to);
}

inline uint16_t flags_of(const Bytes& b) { return ose::wire::get16(b.data(), kFlags); }

// Registration keys in the order of their values: entry by entry, tag first;
// keys without entries first.
inline bool keys_less(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const Entry& x, const Entry& y) {
    return x.tag != y.tag ? x.tag < y.tag : x.value < y.value;
  });
}

constexpr uint32_t kUnset = 0xFFFFFFFF;

// A named index's value: its number, then its text and a NUL; false when it has no text.
inline bool named_value(const Bytes& v, uint32_t* number, std::string* text) {
  if (v.size() <= 4) return false;
  *number = get32(v.data(), 0);
  auto t = v.begin() + 4;
  text->assign(t, std::find(t, v.end(), uint8_t{0}));
  return true;
}

// Subscriber 0xFE stands for every subscriber, realm 1 for every realm.
inline bool realms_match(uint32_t reg, uint32_t req) {
  uint8_t rs = uint8_t(reg >> 8), rr = uint8_t(reg), qs = uint8_t(req >> 8), qr = uint8_t(req);
  return (rs == qs || rs == 0xFE || qs == 0xFE) && (rr == qr || rr == 1 || qr == 1);
}

inline bool sub_realm_match(uint32_t reg, uint32_t req) {
  return reg == 0 || realms_match(reg, req);  // 0: a system-wide table's rows
}

// The part of a sub-realm that tells a table's rows apart, by the table's scope.
constexpr uint32_t kScopeMask[4] = {0x0000, 0xFF00, 0x00FF, 0xFFFF};

// A stored row's key begins with its sub-realm, so that a table's rows are
// held sub-realm by sub-realm.
inline Bytes realm_prefix(uint32_t realm) {
  Bytes b(4);
  put32(b.data(), 0, realm);
  return b;
}
inline uint32_t realm_of_key(const Bytes& key) { return get32(key.data(), 0); }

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

}  // namespace broker

using namespace broker;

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
  // The name of the virtual router a resolver modify names, as its answer.
  void resolve_vrouter(const Bytes& req, const std::vector<Entry>& fields, PROCESS to);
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

}  // namespace peers
