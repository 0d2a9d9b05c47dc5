// Fuzz target: the load balancer's four requests as the realm master of a
// booted health-check module takes them, with profiles of several types and
// aggregates filed and groups present, so that every request goes through
// distribution: probe processes are created and killed and the results
// process and the probes are sent their configuration. The input is a list
// of steps, each a choice byte and a 16-bit size before its bytes: the
// choice picks the request (4526, 4528, 4564, 4570) or the crash of a probe
// process or of the results process (their replay), and whether the request
// is sent as it came or with small counts, known group ids and a filed
// profile, so that the bodies are reached. After each step the group list
// must be a consistent chain whose images hold what their counts say, and
// every configuration message the realm master sent must hold what its
// counts claim.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ombrel/schema/shc_tables.h"
#include "ose/wire.h"
#include "rm_log.h"
#include "shcrm/service_group_config.h"
#include "shcrm/signals.h"

namespace {

using namespace rmtest;

void checkImage(const ShcRealServiceGroup& g) {
  if (!g.bytes || g.count() > shcgrp::kMaxServices || g.carried() > g.size) abort();
  if (strnlen(g.name(), shcgrp::kNameWidth) == shcgrp::kNameWidth) abort();
  if (strnlen(g.profile(), shcgrp::kNameWidth) == shcgrp::kNameWidth) abort();
}

// The list's chain and images; the ids of its groups.
std::vector<uint32_t> checkList(ServiceGroupConfig& c) {
  std::set<uint32_t> ids;
  const ShcRawGroupEntry* prev = nullptr;
  for (const ShcRawGroupEntry* e = *c.head(); e; e = e->next) {
    if (e->prev != prev) abort();
    if (!ids.insert(e->shcRealServiceGroup.group()).second) abort();
    checkImage(e->shcRealServiceGroup);
    for (const ShcRealServiceGroup* a = e->additions; a; a = a->older) checkImage(*a);
    prev = e;
  }
  if (ids.size() != c.size()) abort();
  return {ids.begin(), ids.end()};
}

// Profiles of the types whose creators differ, aggregates among them (one
// naming itself, one naming a profile that is not there), and what groups
// name: these and "none" and an unknown name.
struct Profile {
  const char* name;
  uint32_t type;
  const char* members;
};
constexpr Profile kProfiles[] = {
    {"tcp1", SHC_TYPE_TCP, ""},        {"h1", SHC_TYPE_HTTP, ""},
    {"h2", SHC_TYPE_HTTP, ""},         {"icmp1", SHC_TYPE_ICMP, ""},
    {"ftp1", SHC_TYPE_FTP, ""},        {"agg", SHC_TYPE_LIST, "h1 h2 tcp1"},
    {"mix", SHC_TYPE_LIST, "icmp1 h1"}, {"loop", SHC_TYPE_LIST, "loop tcp1"},
    {"gone", SHC_TYPE_LIST, "missing h1"},
};
constexpr const char* kNamed[] = {"tcp1", "h1", "icmp1", "ftp1", "agg", "mix", "loop", "gone", "none", "missing"};
constexpr uint32_t kGroups = 4;  // forced group ids are 1 to 4

struct Fuzzer {
  RmBoard b;
  std::map<PROCESS, uint32_t> seen;  // configuration messages already looked at, per process

  Fuzzer() {
    b.run([](ShcRealmMaster& rm) {
      for (const Profile& p : kProfiles) {
        HealthCheckConfigRecord r;
        r.setText(HealthCheckConfigRecord::kName, HealthCheckConfigRecord::kNameSize, p.name);
        r.setWord(HealthCheckConfigRecord::kType, p.type);
        r.setText(HealthCheckConfigRecord::kSpecific, HealthCheckConfigRecord::kAction - HealthCheckConfigRecord::kSpecific,
                  p.members);
        rm.profiles()->AddHealthCheckListEntry(r);
      }
    });
  }

  // The groups every input starts from.
  void baseline() {
    for (uint32_t id = 1; id <= 2; ++id) {
      peers::LbServiceGroup g;
      g.id = id;
      g.name = "sg" + std::to_string(id);
      g.profile = id == 1 ? "tcp1" : "agg";
      g.vRouter = 1;
      for (uint32_t s = 1; s <= id + 1; ++s) g.services.push_back({s, 0x0A000000 + s, 1, 80, 1, "rs", false});
      b.lb.createGroup(g);
      b.k.run_for(50);
      after();
    }
  }
  // Every group taken away, so that the next input starts from the baseline.
  void reset() {
    std::vector<uint32_t> ids;
    b.run([&](ShcRealmMaster& rm) { ids = checkList(*rm.groups()); });
    for (uint32_t id : ids) {
      b.lb.deleteGroup(id);
      b.k.run_for(50);
    }
    after();
  }

  // The receivers of configuration: the results process and the processes
  // of every group's entry.
  std::vector<PROCESS> receivers() {
    std::vector<PROCESS> out;
    if (!b.run([&](ShcRealmMaster& rm) {
          out.push_back(rm.resultsPid());
          for (uint32_t id : checkList(*rm.groups()))
            if (ShcProbeProcessListEntry* e = rm.probes().LookupProbeListEntry(id))
              for (const ShcProbeProcess& p : e->processes()) out.push_back(p.pid);
        }))
      abort();  // the realm master died or stopped answering
    return out;
  }
  void after() {
    for (PROCESS pid : receivers()) {
      uint32_t& i = seen[pid];
      while (std::optional<Logged> l = loggedAt(b, pid, i)) {
        if (!l->whole) abort();
        ++i;
      }
    }
  }
  // A long-lived results process is replaced now and then, so that what it
  // keeps stays small over a long run (and its replay is looked at).
  void bound() {
    if (seen[b.pid_of("shcDatabase.1")] >= 4096) crashResults();
    // Processes that are gone are forgotten.
    std::erase_if(seen, [&](const auto& s) { return !b.alive(s.first); });
  }
  void crashResults() {
    if (PROCESS results = b.pid_of("shcDatabase.1")) b.crash(results);
    b.k.run_for(50);
  }

  void crashProbe(uint8_t which) {
    std::vector<PROCESS> r = receivers();
    if (r.size() > 1) b.crash(r[1 + which % (r.size() - 1)]);
    b.k.run_for(50);
  }

  void request(uint8_t choice, std::vector<uint8_t>& sig) {
    static constexpr ose::SIGSELECT kNumbers[4] = {shcrm::kSgAddReq, shcrm::kSgDelReq, shcrm::kRsAddReq,
                                                   shcrm::kRsDelReq};
    ose::SIGSELECT no = kNumbers[choice % 4];
    ose::wire::put32(sig.data(), 0, no);
    if (choice & 0x80) force(no, sig);
    b.lb.sendRaw(sig);
    b.k.run_for(50);
  }
  // Small counts, the ids of groups that meet, and a profile that is filed.
  static void force(ose::SIGSELECT no, std::vector<uint8_t>& sig) {
    namespace sa = shcrm::sgadd;
    auto has = [&](uint32_t at) { return sig.size() >= at + 4; };
    auto small = [&](uint32_t at, uint32_t mod) { ose::wire::put32(sig.data(), at, 1 + sig[at + 3] % mod); };
    if (no == shcrm::kSgAddReq) {
      if (has(sa::kCount)) ose::wire::put32(sig.data(), sa::kCount, sig[sa::kCount + 3] % 16);
      if (has(sa::kGroup)) small(sa::kGroup, kGroups);
      if (sig.size() >= sa::kProfile + sa::kNameWidth) {
        const char* name = kNamed[sig[sa::kProfile] % std::size(kNamed)];
        memset(sig.data() + sa::kProfile, 0, sa::kNameWidth);
        memcpy(sig.data() + sa::kProfile, name, strlen(name));
      }
      if (sig.size() > sa::kVrouter) sig[sa::kVrouter] = 1;
    } else if (no == shcrm::kRsAddReq) {
      if (has(shcrm::rsadd::kCount)) ose::wire::put32(sig.data(), shcrm::rsadd::kCount, sig[shcrm::rsadd::kCount + 3] % 16);
      if (has(shcrm::rsadd::kGroup)) small(shcrm::rsadd::kGroup, kGroups);
    } else if (no == shcrm::kRsDelReq) {
      if (has(shcrm::rsdel::kCount)) ose::wire::put32(sig.data(), shcrm::rsdel::kCount, sig[shcrm::rsdel::kCount + 3] % 16);
      if (has(shcrm::rsdel::kGroup)) small(shcrm::rsdel::kGroup, kGroups);
    } else if (has(shcrm::sgdel::kGroup)) {
      small(shcrm::sgdel::kGroup, kGroups);
    }
  }

  void run(const uint8_t* data, size_t size) {
    baseline();
    size_t at = 0;
    while (at + 3 <= size) {
      uint8_t choice = data[at];
      size_t len = ((size_t{data[at + 1]} << 8) | data[at + 2]) % 2200;
      at += 3;
      size_t have = size - at < len ? size - at : len;
      std::vector<uint8_t> sig(data + at, data + at + have);
      at += have;
      uint8_t kind = (choice >> 2) & 0x7;
      if (kind == 6)
        crashProbe(sig.empty() ? 0 : sig[0]);
      else if (kind == 7)
        crashResults();
      else if (sig.size() >= 4)
        request(choice, sig);
      after();
    }
    reset();
    bound();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzzer* f = new Fuzzer();
  f->run(data, size);
  return 0;
}
