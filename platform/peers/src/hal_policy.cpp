// The policy service: its rules in an ordered table per interface and
// direction, their hit counts, the hold-and-apply brackets of the rule
// downloads, their tags and their outcome as the statistics report it.
#include <algorithm>

#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace peers {

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put64;
using ose::wire::put8;

namespace {
constexpr size_t kStatus = 12;
// Request sizes: a rule add and removal, the bracket, a hit query and the statistics.
constexpr uint32_t kAdd = 112, kRemove = 37, kBracket = 40, kQuery = 48, kStats = halw::kLastFailed + 4;
// Reply offsets: the new rule's handle, the removed rule's count, the queried count.
constexpr size_t kAddHandle = 108, kRemoveCount = 40, kQueryCount = 40;

// Its rules are applied when it completes and go when it fails.
void decide(HalState& hw, uint32_t id, HalDownload& d) {
  d.state = d.fail ? HalDownload::State::Failed : HalDownload::State::Completed;
  hw.applyingDownloads.erase(id);
  auto& [completed, failed] = hw.downloadOutcome[d.owner];
  uint32_t& last = d.fail ? failed : completed;
  last = std::max(last, id);
  const HalRules::Handles of = hw.rules.in_download(id);
  for (uint32_t handle : of)
    if (d.fail)
      hw.rules.erase(handle);
    else
      hw.rules.set_download(handle, 0);
}

void add_rule(HalState& hw, const uint8_t* b, uint8_t* out, ose::PROCESS from) {
  uint32_t handle = hw.lastRuleHandle;
  do handle = handle == UINT32_MAX ? 1 : handle + 1;
  while (hw.rules.count(handle));
  hw.lastRuleHandle = handle;
  HalRule rule;
  rule.vRouter = get32(b, 32);
  rule.vSwitch = get8(b, 28);
  std::copy(b + 36, b + 100, rule.rule.begin());
  rule.option = get8(b, 101);
  rule.value = get32(b, 104);
  rule.owner = from;
  rule.seq = ++hw.lastRuleSeq;
  rule.download = hw.downloading.count(rule.vRouter) ? HalRule::kHeld : 0;
  // A rule taken out only to be put back comes back with its count.
  if (rule.option) rule.set_hits(rule.value);
  hw.rules.add(handle, rule);
  put32(out, kAddHandle, handle);
}
}  // namespace

uint32_t HalRule::in_if() const { return get32(rule.data(), 16); }
uint32_t HalRule::out_if() const { return get32(rule.data(), 20); }

std::vector<uint32_t> HalState::policy_table(uint32_t ifIndex, bool inbound) const {
  std::vector<uint32_t> out;
  if (const HalRules::Table* t = rules.table(ifIndex, inbound))
    for (const auto& [key, r] : *t) out.push_back(key.second);
  return out;
}

std::vector<std::pair<uint32_t, bool>> HalState::policy_tables() const { return rules.tables(); }

void hal_policy_died(HalState& hw) {
  for (uint32_t vRouter : hw.downloading) {
    const HalRules::Handles held = hw.rules.held(vRouter);
    for (uint32_t handle : held) hw.rules.erase(handle);
  }
  hw.downloading.clear();
  const std::set<uint32_t> applying = hw.applyingDownloads;
  for (uint32_t id : applying) {
    HalDownload& d = hw.downloads.at(id);
    d.fail = true;
    decide(hw, id, d);
  }
}

bool hal_answer_policy(HalState& hw, ose::SIGSELECT no, const uint8_t* b, uint32_t size, uint8_t* out,
                       ose::PROCESS from, unsigned polls, unsigned& failNext) {
  const uint32_t need = no == 0x12E0 ? kAdd : no == 0x12E2 ? kRemove : no == 0x12E4 ? kBracket
                        : no == 0x12E6 ? kQuery : no == 0x12E8 ? kStats : 0;
  if (need == 0) return false;
  if (size < need) {
    put8(out, kStatus, 1);
    return true;
  }
  if (no == 0x12E0) {
    add_rule(hw, b, out, from);
    return true;
  }
  if (no == 0x12E2 || no == 0x12E6) {
    auto at = hw.rules.find(get32(b, no == 0x12E2 ? 32 : 28));
    if (at == hw.rules.end()) {
      put8(out, kStatus, 1);
      return true;
    }
    if (no == 0x12E2) {
      put32(out, kRemoveCount, static_cast<uint32_t>(at->second.hits()));
      hw.rules.erase(at->first);
    } else {
      put64(out, kQueryCount, at->second.hits());
      if (get8(b, 32)) at->second.set_hits(0);
    }
    return true;
  }
  if (no == 0x12E4) {
    const uint32_t vRouter = get32(b, 28);
    if (get8(b, halw::kDownloadStart)) {
      hw.downloading.insert(vRouter);
      put32(out, halw::kDownloadId, 0);
      return true;
    }
    hw.downloading.erase(vRouter);
    do hw.lastDownloadId = hw.lastDownloadId == UINT32_MAX ? 1 : hw.lastDownloadId + 1;
    while (hw.downloads.count(hw.lastDownloadId));
    const uint32_t id = hw.lastDownloadId;
    HalDownload& d = hw.downloads[id];
    d.vRouter = vRouter;
    d.owner = from;
    hw.applyingDownloads.insert(id);
    const HalRules::Handles held = hw.rules.held(vRouter);
    for (uint32_t handle : held) hw.rules.set_download(handle, id);
    if (failNext) {
      d.fail = true;
      --failNext;
    }
    if (polls == 0) decide(hw, id, d);
    put32(out, halw::kDownloadId, id);
    return true;
  }
  // Statistics: a poll of every download the process is applying.
  const std::set<uint32_t> applying = hw.applyingDownloads;
  for (uint32_t id : applying) {
    HalDownload& d = hw.downloads.at(id);
    if (d.owner == from && ++d.polls >= polls) decide(hw, id, d);
  }
  const auto outcome = hw.downloadOutcome.find(from);
  put32(out, halw::kLastCompleted, outcome == hw.downloadOutcome.end() ? 0 : outcome->second.first);
  put32(out, halw::kLastFailed, outcome == hw.downloadOutcome.end() ? 0 : outcome->second.second);
  return true;
}

}  // namespace peers
