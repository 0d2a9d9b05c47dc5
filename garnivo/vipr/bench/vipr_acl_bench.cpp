// Access-control lists: a list's rule lookups by index (findRule) and walk
// steps (nextRule) at 16 and 256 rules, beside a hash lookup of the same
// indices in the same run; both are to stay flat within 2x from 16 to 256.
// And the wall time of a download of 4,096 policy rules (one list of 255
// rules and its implicit last one, enabled while bound inbound on 16
// in-band interfaces) to the simulated policy agent, beside 4,096 bare add
// requests and their answers to the same agent, ten outstanding at a time
// as the download sends them, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "embmgt/smf_signal.h"
#include "hal/halapi.h"
#include "ose/wire.h"
#include "peers/hal_agent.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acltbl.h"
#include "vipr_gated_router.h"

namespace {

namespace acl = vipr::acl;
using Clock = std::chrono::steady_clock;
using viprtest::GatedRouterBase;

constexpr uint32_t kLookups = 100000;
constexpr char kPolicy[] = "HALAGENT_POLICY";

// Rule i of a list: permit from its own /24, so that none shadows another.
acl::RuleRequest ruleRow(uint32_t i) {
  acl::RuleRequest rq;
  rq.index = 10 * i;
  rq.row.action = acl::kRowPermit;
  rq.row.mark(acl::RuleRow::Action);
  rq.row.srcAddrs = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24";
  rq.row.mark(acl::RuleRow::SrcAddrs);
  return rq;
}

struct BenchRouter : GatedRouterBase {
  BenchRouter() {
    runJob([this](Vipr& r) { r.vipr_policyPid = b.hal.pid(kPolicy); });
  }
  void run(const viprtest::Job& job) {
    if (!runJob(job)) std::abort();
  }
  // A list of n rules 10, 20, ...
  static acl::Acl* makeList(Vipr& r, const char* name, uint32_t n) {
    if (r.aclTable->addAcl(name, nullptr, true) != 0) std::abort();
    acl::Acl* a = r.aclTable->getAcl(name);
    for (uint32_t i = 1; i <= n; ++i) {
      acl::RuleRequest rq = ruleRow(i);
      if (a->addRule(rq) != SMF_OK) std::abort();
    }
    return a;
  }
};

void BM_AclFindAndNextRule(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  BenchRouter v;
  acl::Acl* list = nullptr;
  v.run([&](Vipr& r) { list = BenchRouter::makeList(r, "bench", n); });
  std::mt19937 rng(1);
  std::vector<uint32_t> indices(kLookups);
  std::unordered_map<uint32_t, acl::AclRule*> exact;
  for (uint32_t& i : indices) {
    i = 10 * (1 + rng() % n);
    exact[i] = list->findRule(i);
  }
  double findSecs = 0, nextSecs = 0, hashSecs = 0;
  uint64_t looked = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (uint32_t i : indices) benchmark::DoNotOptimize(list->findRule(i));
    auto t1 = Clock::now();
    for (uint32_t i : indices) benchmark::DoNotOptimize(list->nextRule(i));
    auto t2 = Clock::now();
    for (uint32_t i : indices) benchmark::DoNotOptimize(exact.find(i));
    auto t3 = Clock::now();
    findSecs += std::chrono::duration<double>(t1 - t0).count();
    nextSecs += std::chrono::duration<double>(t2 - t1).count();
    hashSecs += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    looked += kLookups;
  }
  state.counters["ns_per_find"] = findSecs * 1e9 / static_cast<double>(looked);
  state.counters["ns_per_next"] = nextSecs * 1e9 / static_cast<double>(looked);
  state.counters["ns_per_hash"] = hashSecs * 1e9 / static_cast<double>(looked);
  state.counters["find_to_hash"] = findSecs / hashSecs;
}

constexpr uint32_t kIfs = 16, kListRules = 255, kDownloadRules = kIfs * (kListRules + 1);
constexpr uint32_t kWindow = 10;
constexpr ose::SIGSELECT kAddRsp = 0x12E1, kRmRsp = 0x12E3;
constexpr ose::OSTIME kMaxMs = 600000;

// Sends the requests `send(i)` for i < n, at most kWindow unanswered, and
// takes their answers `reply`; the handles the adds answered go to `handles`.
template <class Send>
void windowed(uint32_t n, ose::SIGSELECT reply, Send send, std::vector<uint32_t>* handles) {
  const ose::SIGSELECT sel[] = {1, reply};
  uint32_t sent = 0, answered = 0;
  while (answered < n) {
    while (sent < n && sent - answered < kWindow) send(sent++);
    ose::SIGNAL* s = ose::receive(sel);
    if (handles) handles->push_back(ose::wire::get32(s, 108));
    ose::free_buf(&s);
    ++answered;
  }
}

// A list of 255 rules and its last one, bound inbound on 16 in-band
// interfaces while disabled: enabling it downloads 4,096 policy rules.
struct DownloadRouter : BenchRouter {
  Vipr* router = nullptr;
  acl::Acl* list = nullptr;
  DownloadRouter() {
    b.hal.set_download_polls(0);
    run([this](Vipr& r) {
      router = &r;
      list = makeList(r, "big", kListRules);
      acl::AclCfgRequest off;
      off.name = "big";
      off.hasMode = true;
      off.mode = false;
      if (r.aclTable->setAcl(off) != SMF_OK) std::abort();
      for (uint16_t n = 1; n <= kIfs; ++n) {
        ViprDnlink* d = GatedRouterBase::addIf(r, n, {}, true, vlan(n));
        if (list->addIf(d, true) != SMF_OK) std::abort();
      }
    });
  }
  // Enables or disables the list, the modify request held as the list
  // table hands it over, and waits for its download's end.
  void setMode(bool on) {
    run([&](Vipr& r) {
      r.aclDl.aclPendingRqst = smf_nalloc(64, smf::SIG_MODIFY);
      acl::AclCfgRequest rq;
      rq.name = "big";
      rq.hasMode = true;
      rq.mode = on;
      if (r.aclTable->setAcl(rq) != SMF_DEFERRED) std::abort();
    });
    if (!b.k.run_until([this] { return !router->aclDl.aclDownloading; }, kMaxMs)) std::abort();
  }
  size_t installed() const {
    size_t n = 0;
    for (const auto& [handle, r] : b.hal.state().rules) n += r.in_if() != 0;
    return n;
  }
};

void BM_AclDownload4096(benchmark::State& state) {
  DownloadRouter v;
  hal_policy_rule_s bare{};
  acl::encode(acl::finalRule(), bare);
  double downloadSecs = 0, bareSecs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    v.setMode(true);
    auto t1 = Clock::now();
    for (const acl::AclIf& b : v.list->aclIfs)
      if (b.state != acl::AclIf::kActive) std::abort();
    if (v.installed() != kDownloadRules) std::abort();
    v.setMode(false);
    if (v.installed() != 0) std::abort();
    // The same number of adds and their answers, and nothing else.
    std::vector<uint32_t> handles;
    double secs = 0;
    v.run([&](Vipr& r) {
      auto b0 = Clock::now();
      windowed(
          kDownloadRules, kAddRsp,
          [&](uint32_t i) {
            ose::wire::put32(bare.bytes, acl::kPrInIf, GatedRouterBase::vlan(static_cast<uint16_t>(1 + i % kIfs)));
            halapi_policy_add_rule(r.vSwitch, r.vRouter, &bare, r.vipr_policyPid, 0, 0, 0);
          },
          &handles);
      secs = std::chrono::duration<double>(Clock::now() - b0).count();
      windowed(
          kDownloadRules, kRmRsp,
          [&](uint32_t i) { halapi_policy_rm_rule(r.vSwitch, handles[i], r.vipr_policyPid, 0, 0); }, nullptr);
    });
    if (v.installed() != 0) std::abort();
    downloadSecs += std::chrono::duration<double>(t1 - t0).count();
    bareSecs += secs;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ms_download"] = downloadSecs * 1e3 / n;
  state.counters["ms_bare_adds"] = bareSecs * 1e3 / n;
  state.counters["download_to_bare"] = downloadSecs / bareSecs;
}

}  // namespace

BENCHMARK(BM_AclDownload4096)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AclFindAndNextRule)
    ->Arg(16)
    ->Arg(256)
    ->ArgName("rules")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
