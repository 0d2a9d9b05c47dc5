// A probe object in a process of its own on the test kernel: the test sends
// it configuration messages as the realm master would and runs jobs on the
// object inside its process; the timer signals it gets are recorded.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ose/ose.h"
#include "ose/wire.h"
#include "shc/shc_probe.h"
#include "shc_fixture.h"

namespace probehost {

using R = HealthCheckConfigRecord;

// The sockets CloseNetworkInterface saw, and the calls of the other hooks.
struct HostProbe : ShcProbe {
  std::vector<int32_t> closed;
  uint32_t networkInits = 0;
  void HandleSignal() override {}
  void CloseNetworkInterface(ShcProbeTargetMasterListEntry* e) override {
    for (ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) closed.push_back(t->socket);
  }
  uint32_t InitializeNetworkInterface(ShcProbeTargetMasterListEntry*) override { return ++networkInits; }
};

struct Fired {
  uint64_t ms;
  uint32_t group;
};

constexpr ose::SIGSELECT kJob = 0x7E01;

struct Host {
  ShcBoard& b;
  HostProbe* probe = nullptr;
  std::deque<std::function<void(HostProbe&)>> jobs;
  std::vector<Fired> fired;
  ose::PROCESS pid = 0;

  explicit Host(ShcBoard& board, uint32_t type = SHC_TYPE_TCP, ose::PROCESS results = 0) : b(board) {
    pid = b.spawn("shcLayerFour.7.1", [this, type] {
      HostProbe p;
      p.probeType = type;
      strcpy(p.debugProcessName, "shcLayerFour.7.1");
      probe = &p;
      for (;;) {
        ose::SIGNAL* s = ose::receive(nullptr);
        switch (ose::sig_no(s)) {
          case shcsig::kProbeConfig:
            p.shc_HandleConfigMessage(s);
            break;
          case shcsig::kProbeTimer:
            fired.push_back({ose::get_milliseconds(), ose::wire::get32(s, shcsig::kTimerGroup)});
            ose::free_buf(&s);
            break;
          case kJob: {
            ose::free_buf(&s);
            auto job = std::move(jobs.front());
            jobs.pop_front();
            if (!job) {
              clear(p);
              probe = nullptr;
              return;
            }
            job(p);
            break;
          }
          default:
            ose::free_buf(&s);
            break;
        }
      }
    }, false);
    if (results) ose::set_envp(pid, kShcResultsVar, results);
    ose::start(pid);
    b.k.run();
  }
  ~Host() {
    if (probe) job(nullptr);
  }
  void send(ose::SIGNAL* s) {
    ose::send(&s, pid);
    b.k.run();
  }
  // Runs f in the probe's process; `ms` lets virtual time pass for a job
  // that waits.
  void job(std::function<void(HostProbe&)> f, ose::OSTIME ms = 0) {
    jobs.push_back(std::move(f));
    ose::SIGNAL* s = ose::alloc(4, kJob);
    ose::send(&s, pid);
    if (ms)
      b.k.run_for(ms);
    else
      b.k.run();
  }
  // Everything the probe holds goes back to the heap.
  static void clear(HostProbe& p) {
    while (ShcProbeTargetMasterListEntry* e = p.shcProbeTargetMasterListHead) {
      const uint32_t g = e->serviceGroup;
      if (!p.CancelProbeTimer(g)) p.RemoveProbeTimer(g);
      p.RemoveProbeTargetMasterListEntry(g);
    }
    while (ShcProfileListEntry* n = p.healthCheckConfigRecordListHead)
      p.RemoveServerHealthCheckRecord(n->record.name());
  }
};

// A profile as the realm master's record carries it.
inline R profile(const char* name, uint32_t type, uint32_t interval) {
  R r;
  r.setText(R::kName, R::kNameSize, name);
  r.setWord(R::kType, type);
  r.setWord(R::kInterval, interval);
  return r;
}

// A profile message 3089 of `op`; `size` cuts it (0: whole).
inline ose::SIGNAL* profileMessage(const R& r, uint32_t op, uint32_t size = 0) {
  const uint32_t whole = shcwire::kProfileMsgMin + 4;
  ose::SIGNAL* m = ose::alloc(size ? size : whole, shcsig::kProbeConfig);
  const uint32_t n = ose::sigsize(&m);
  memset(ose::bytes(m) + 4, 0, n - 4);
  if (n >= 12) {
    ose::wire::put32(m, shcwire::kKind, 0);
    ose::wire::put32(m, shcwire::kOperation, op);
  }
  if (n > shcwire::kBody) memcpy(ose::bytes(m) + shcwire::kBody, r.data(), std::min<uint32_t>(R::kSize, n - 12));
  return m;
}

struct Service {
  uint32_t id, server;
  uint16_t port;
  uint8_t realm;
  uint32_t farEnd = 0;
  const char* name = "";
};

// A group message 3089 of `op` for `services`; `claimed` overrides the
// count in the image (a lying message).
inline ose::SIGNAL* groupMessage(uint32_t op, uint32_t group, const char* profileName,
                                 const std::vector<Service>& services, int64_t claimed = -1) {
  namespace g = shcwire::grp;
  const uint32_t size = g::kBase + g::kService * static_cast<uint32_t>(services.size());
  ose::SIGNAL* m = ose::alloc(size, shcsig::kProbeConfig);
  uint8_t* b = ose::bytes(m);
  memset(b + 4, 0, size - 4);
  ose::wire::put32(m, shcwire::kKind, SHC_KIND_GROUP);
  ose::wire::put32(m, shcwire::kOperation, op);
  uint8_t* img = b + shcwire::kBody;
  ose::wire::put32(img, g::kCount, claimed >= 0 ? static_cast<uint32_t>(claimed) : services.size());
  ose::wire::put32(img, g::kGroup, group);
  ose::wire::putstr(img, g::kName, g::kNameWidth, "sg");
  ose::wire::putstr(img, g::kProfile, g::kNameWidth, profileName);
  for (size_t i = 0; i < services.size(); ++i) {
    uint8_t* rs = img + g::kHeader + g::kService * i;
    const Service& s = services[i];
    ose::wire::put32(rs, g::rs::kId, s.id);
    ose::wire::put32(rs, g::rs::kAddress, s.server);
    ose::wire::put8(rs, g::rs::kRealm, s.realm);
    ose::wire::put16(rs, g::rs::kPort, s.port);
    ose::wire::putstr(rs, g::rs::kName, g::rs::kNameWidth, s.name);
    ose::wire::put32(rs, g::rs::kFarEnd, s.farEnd);
  }
  return m;
}

// The group's targets as "server:port/realm" texts, in list order.
inline std::vector<std::string> targets(const ShcProbe& p, uint32_t group) {
  std::vector<std::string> out;
  const ShcProbeTargetMasterListEntry* e = p.LookupProbeTargetMasterListEntry(group);
  for (const ShcProbeTarget* t = e ? e->shcProbeTargetListHead : nullptr; t; t = t->next)
    out.push_back(std::to_string(t->server & 0xFF) + ":" + std::to_string(t->serverAddress.port) + "/" +
                  std::to_string(t->realm));
  return out;
}

}  // namespace probehost
