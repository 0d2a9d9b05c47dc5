// The policy rules and their indexes, kept together on every add and erase.
#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace peers {

namespace {
constexpr size_t kAction = 32;
constexpr uint32_t kToCp = 3;

// Drops a set once its last value goes, so a key that is present always has a non-empty set.
template <class M, class K, class V>
void set_in(M& m, const K& key, const V& value, bool on) {
  if (on) {
    m[key].insert(value);
  } else if (auto it = m.find(key); it != m.end()) {
    it->second.erase(value);
    if (it->second.empty()) m.erase(it);
  }
}
}  // namespace

// A missing key gives a shared empty set, so callers can loop without a check. The result refers
// to the live index: copy it before a loop that erases rules or changes their download.
const HalRules::Handles& HalRules::find_in(const std::map<uint32_t, Handles>& m, uint32_t key) {
  static const Handles none;
  auto it = m.find(key);
  return it == m.end() ? none : it->second;
}

// Taking a rule out looks it up by the same fields that entered it, so those fields must not
// change in between.
void HalRules::index(uint32_t handle, HalRule& r, bool on) {
  for (auto [field, inbound] : {std::pair{r.in_if(), true}, std::pair{r.out_if(), false}}) {
    // A rule that names both interfaces stands in two tables, one that names neither in none.
    if (field == 0) continue;
    const std::pair key{field, inbound};
    if (on) {
      // The sequence number leads the key, so a table runs in add order even after handles have
      // wrapped round.
      tables_[key][{r.seq, handle}] = &r;
    } else if (auto t = tables_.find(key); t != tables_.end()) {
      t->second.erase({r.seq, handle});
      if (t->second.empty()) tables_.erase(t);
    }
  }
  set_in(ofRouter_, r.vRouter, handle, on);
  if (ose::wire::get32(r.rule.data(), kAction) == kToCp) set_in(toCp_, r.vRouter, handle, on);
  index_download(handle, r, on);
}

void HalRules::index_download(uint32_t handle, const HalRule& r, bool on) {
  if (r.download == HalRule::kHeld)
    set_in(held_, r.vRouter, handle, on);
  else if (r.download != 0)
    set_in(applying_, r.download, handle, on);
}

HalRule& HalRules::add(uint32_t handle, const HalRule& rule) {
  // emplace would keep an existing rule of that handle, so the old one goes first.
  erase(handle);
  HalRule& r = rules_.emplace(handle, rule).first->second;
  index(handle, r, true);
  return r;
}

size_t HalRules::erase(uint32_t handle) {
  auto it = rules_.find(handle);
  if (it == rules_.end()) return 0;
  // Before the rule itself goes: index reads its fields, and tables_ holds pointers to it.
  index(handle, it->second, false);
  rules_.erase(it);
  return 1;
}

void HalRules::clear() {
  rules_.clear();
  tables_.clear();
  ofRouter_.clear();
  toCp_.clear();
  held_.clear();
  applying_.clear();
}

void HalRules::set_download(uint32_t handle, uint32_t download) {
  HalRule& r = rules_.at(handle);
  // Out under the old value, in under the new. A held rule given download 7 moves from held_ to
  // applying_[7]; given 0 it is in neither.
  index_download(handle, r, false);
  r.download = download;
  index_download(handle, r, true);
}

const HalRules::Table* HalRules::table(uint32_t ifIndex, bool inbound) const {
  auto it = tables_.find({ifIndex, inbound});
  return it == tables_.end() ? nullptr : &it->second;
}

std::vector<std::pair<uint32_t, bool>> HalRules::tables() const {
  std::vector<std::pair<uint32_t, bool>> out;
  for (const auto& [key, t] : tables_) out.push_back(key);
  return out;
}

}  // namespace peers
