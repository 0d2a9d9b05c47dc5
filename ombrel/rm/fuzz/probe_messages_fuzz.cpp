// Fuzz target: the messages a probe process reads from outside, as the probe
// stand-in's loop takes them: configuration messages 3089 (profiles, kind 0,
// and service groups, kind 1000), activity reports 3115 and the polling
// control 3106 to 3108, with time passing so that group timers fire. The
// input is a list of steps, each a choice byte and a 16-bit size before its
// bytes: the choice picks the signal and whether it is sent as it came or
// shaped (a whole record or image with a small operation, a known group id,
// a few real services and a known profile name, sometimes claiming more
// than it holds), so that the bodies are reached. After each step the
// probe's lists must be consistent chains: no group twice, each count the
// length of its list, every target of its group, every profile link into
// the profile list, and no timer of a group the process does not serve.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "shc/shc_probe.h"
#include "shc_fixture.h"
#include "shcrm/probe_process.h"
#include "stand_in.h"

namespace {

namespace w = shcwire;
using R = HealthCheckConfigRecord;

constexpr const char* kNames[] = {"a", "b", "c", "none"};
constexpr uint32_t kTypes[] = {SHC_TYPE_TCP, SHC_TYPE_HTTP, SHC_TYPE_SCRIPT, SHC_TYPE_LIST};
constexpr uint32_t kGroups = 4;  // shaped group ids are 1 to 4
constexpr uint32_t kInputsPerProcess = 256;

ShcProbe* g_probe = nullptr;

struct FuzzProbe : shcstub::StandInProbe {
  FuzzProbe() : StandInProbe(SHC_TYPE_HTTP) {}
};

void check(const ShcProbe& p) {
  std::set<uint32_t> groups;
  std::set<const HealthCheckConfigRecord*> records;
  std::set<std::string> names;
  const ShcProfileListEntry* prevProfile = nullptr;
  for (const ShcProfileListEntry* n = p.healthCheckConfigRecordListHead; n; n = n->next) {
    if (n->prev != prevProfile) abort();
    if (strnlen(n->record.name(), R::kNameSize) == R::kNameSize) abort();
    if (!names.insert(n->record.name()).second) abort();
    if (n->record.word(0) || n->record.word(4)) abort();
    records.insert(&n->record);
    prevProfile = n;
  }
  if (p.healthCheckConfigRecordListTail != prevProfile) abort();
  const ShcProbeTargetMasterListEntry* prev = nullptr;
  for (const ShcProbeTargetMasterListEntry* e = p.shcProbeTargetMasterListHead; e; e = e->next) {
    if (e->prev != prev) abort();
    if (!groups.insert(e->serviceGroup).second) abort();
    if (strnlen(e->profileName, sizeof e->profileName) == sizeof e->profileName) abort();
    if (e->profile && !records.count(e->profile)) abort();
    uint32_t n = 0;
    const ShcProbeTarget* prevTarget = nullptr;
    for (const ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next, ++n) {
      if (t->prev != prevTarget || t->serviceGroup != e->serviceGroup) abort();
      prevTarget = t;
    }
    if (e->shcProbeTargetListTail != prevTarget || n != e->targetCount) abort();
    prev = e;
  }
  if (p.shcProbeTargetMasterListTail != prev) abort();
  for (uint32_t g = 0; g <= kGroups; ++g)
    if (p.LookupProbeTimer(g) && !groups.count(g)) abort();
}

struct Fuzzer {
  ShcBoard b;
  ose::PROCESS realmMaster = 0, probe = 0;
  uint32_t inputs = 0;

  Fuzzer() {
    realmMaster = b.spawn("shcRealmMaster.1", [] {
      for (;;) {
        ose::SIGNAL* s = ose::receive(nullptr);
        ose::free_buf(&s);
      }
    });
    startProbe();
  }
  void startProbe() {
    probe = b.spawn("shcHttp.1.1", [] {
      FuzzProbe p;
      g_probe = &p;
      if (p.Initialize()) p.HandleSignal();
      g_probe = nullptr;
    }, false);
    ose::set_envp(probe, kShcRealmMasterVar, realmMaster);
    ose::start(probe);
    b.k.run();
  }

  void send(ose::SIGNAL* s) {
    ose::send(&s, probe);
    b.k.run();
    // Suspend and resume come back.
    while (ose::SIGNAL* r = ose::receive_w_tmo(0, nullptr)) ose::free_buf(&r);
  }
  ose::SIGNAL* raw(ose::SIGSELECT no, const std::vector<uint8_t>& bytes) {
    const uint32_t size = bytes.size() < 4 ? 4 : static_cast<uint32_t>(bytes.size());
    ose::SIGNAL* s = ose::alloc(size, no);
    if (size > 4) memcpy(ose::bytes(s) + 4, bytes.data() + 4, size - 4);
    return s;
  }
  static uint8_t at(const std::vector<uint8_t>& v, size_t i) { return i < v.size() ? v[i] : 0; }

  ose::SIGNAL* profileMessage(const std::vector<uint8_t>& in) {
    const uint32_t size = w::kProfileMsgMin + 4;
    ose::SIGNAL* s = ose::alloc(size, shcsig::kProbeConfig);
    uint8_t* b = ose::bytes(s);
    memset(b + 4, 0, size - 4);
    if (!in.empty()) memcpy(b + 4, in.data(), std::min<size_t>(in.size(), size - 4));
    ose::wire::put32(s, w::kKind, 0);
    ose::wire::put32(s, w::kOperation, 1 + at(in, 0) % 5);
    R r;
    memcpy(r.data(), b + w::kBody, R::kSize);
    r.setText(R::kName, R::kNameSize, kNames[at(in, 1) % std::size(kNames)]);
    r.setWord(R::kType, kTypes[at(in, 2) % std::size(kTypes)]);
    r.setWord(R::kInterval, at(in, 3) % 4 * 2);
    memcpy(b + w::kBody, r.data(), R::kSize);
    return s;
  }
  ose::SIGNAL* groupMessage(const std::vector<uint8_t>& in) {
    namespace g = w::grp;
    const uint32_t count = at(in, 2) % 6;
    const bool lying = at(in, 3) & 1;
    const uint32_t size = g::kBase + g::kService * count;
    ose::SIGNAL* s = ose::alloc(size, shcsig::kProbeConfig);
    uint8_t* b = ose::bytes(s);
    memset(b + 4, 0, size - 4);
    if (!in.empty()) memcpy(b + 4, in.data(), std::min<size_t>(in.size(), size - 4));
    ose::wire::put32(s, w::kKind, SHC_KIND_GROUP);
    ose::wire::put32(s, w::kOperation, 1 + at(in, 0) % 5);
    uint8_t* img = b + w::kBody;
    ose::wire::put32(img, g::kCount, count + (lying ? 1 : 0));
    ose::wire::put32(img, g::kGroup, 1 + at(in, 1) % kGroups);
    ose::wire::putstr(img, g::kProfile, g::kNameWidth, kNames[at(in, 4) % std::size(kNames)]);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* rs = img + g::kHeader + g::kService * i;
      ose::wire::put32(rs, g::rs::kAddress, 0x0A000000 + at(in, 5 + i) % 4);
      ose::wire::put16(rs, g::rs::kPort, 80 + at(in, 5 + i) / 128);
      ose::wire::put8(rs, g::rs::kRealm, 1 + at(in, 11 + i) % 3);
    }
    return s;
  }
  ose::SIGNAL* activityReport(const std::vector<uint8_t>& in) {
    ose::SIGNAL* s = ose::alloc(w::kReportSize, w::kActivityReport);
    memset(ose::bytes(s) + 4, 0, w::kReportSize - 4);
    ose::wire::put32(s, w::kTransaction, at(in, 0));
    ose::wire::put32(s, w::kActGroup, 1 + at(in, 1) % kGroups);
    ose::wire::put32(s, w::kRepMinActivity, ose::calendar_seconds() - at(in, 2));
    return s;
  }

  void step(uint8_t choice, const std::vector<uint8_t>& in) {
    const bool shaped = choice & 0x80;
    switch (choice % 8) {
      case 0: send(shaped ? profileMessage(in) : raw(shcsig::kProbeConfig, in)); break;
      case 1: send(shaped ? groupMessage(in) : raw(shcsig::kProbeConfig, in)); break;
      case 2: send(shaped ? activityReport(in) : raw(w::kActivityReport, in)); break;
      case 3: send(raw(shcsig::kProbeAbort, in)); break;
      case 4: send(raw(shcsig::kProbeSuspend, in)); break;
      case 5: send(raw(shcsig::kProbeResume, in)); break;
      default: b.k.run_for(1000 * (1 + at(in, 0) % 8)); break;
    }
  }

  // Everything the probe holds is taken away through its own messages, so
  // the next input starts from nothing.
  void reset() {
    while (g_probe && g_probe->shcProbeTargetMasterListHead) {
      const uint32_t g = g_probe->shcProbeTargetMasterListHead->serviceGroup;
      ose::SIGNAL* s = ose::alloc(w::grp::kBase, shcsig::kProbeConfig);
      memset(ose::bytes(s) + 4, 0, w::grp::kBase - 4);
      ose::wire::put32(s, w::kKind, SHC_KIND_GROUP);
      ose::wire::put32(s, w::kOperation, R::kDelete);
      ose::wire::put32(ose::bytes(s) + w::kBody, w::grp::kGroup, g);
      send(s);
      if (g_probe->LookupProbeTargetMasterListEntry(g)) abort();
    }
    while (g_probe && g_probe->healthCheckConfigRecordListHead) {
      R r = g_probe->healthCheckConfigRecordListHead->record;
      ose::SIGNAL* s = ose::alloc(w::kProfileMsgMin + 4, shcsig::kProbeConfig);
      memset(ose::bytes(s) + 4, 0, w::kProfileMsgMin);
      ose::wire::put32(s, w::kOperation, R::kDelete);
      memcpy(ose::bytes(s) + w::kBody, r.data(), R::kSize);
      send(s);
      if (g_probe->LookupServerHealthCheckRecord(r.name())) abort();
    }
    // A stand-in's log grows with every message: a fresh process now and then.
    if (++inputs % kInputsPerProcess == 0) {
      ose::SIGNAL* die = ose::alloc(4, shcstub::kDie);
      send(die);
      b.k.run_for(10);
      startProbe();
    }
  }

  void run(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 3 <= size && g_probe) {
      const uint8_t choice = data[at];
      const size_t len = ((size_t{data[at + 1]} << 8) | data[at + 2]) % 2200;
      at += 3;
      const size_t have = size - at < len ? size - at : len;
      std::vector<uint8_t> in(data + at, data + at + have);
      at += have;
      step(choice, in);
      if (!g_probe) abort();  // the probe process ended
      check(*g_probe);
    }
    reset();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzzer* f = new Fuzzer();
  f->run(data, size);
  return 0;
}
