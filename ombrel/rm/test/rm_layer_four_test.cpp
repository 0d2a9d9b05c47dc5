// The TCP-connect probe on the booted module: a group of a TCP profile gets
// its probe process from the realm master, whose cycle connects to each real
// service through the scripted socket layer of its virtual router and
// reports every service's state in a results fragment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/schema/shc_record.h"
#include "ombrel/schema/shc_tables.h"
#include "peers/sock_script.h"
#include "rm_config_log.h"
#include "sockApi/kepo.h"

namespace {

using namespace rmtest;
using peers::SockAnswer;

constexpr SIGSELECT kConnect = 0x1706, kClose = peers::sockw::kClose;
constexpr uint32_t kGroup = 5;

struct Entry {
  uint32_t server, port, status;
  bool operator==(const Entry&) const = default;
};

struct ProbeBoard : RmBoard {
  peers::SockScript sock{k, {1}};

  // A TCP profile filed straight into the table, polled every 5 s with a
  // 2 s timeout.
  void profile(const std::string& name) {
    run([&](ShcRealmMaster& rm) {
      HealthCheckConfigRecord r;
      r.setText(HealthCheckConfigRecord::kName, HealthCheckConfigRecord::kNameSize, name.c_str());
      r.setWord(HealthCheckConfigRecord::kType, SHC_TYPE_TCP);
      r.setWord(HealthCheckConfigRecord::kInterval, 5);
      r.setWord(HealthCheckConfigRecord::kTimeout, 2);
      r.setAction(HealthCheckConfigRecord::kCreate);
      rm.profiles()->AddHealthCheckListEntry(r);
    });
  }
  // The group's probe reports to this test from now on.
  PROCESS divert() {
    PROCESS probe = probeOf(*this, kGroup, SHC_TYPE_TCP);
    if (probe) set_envp(probe, kShcResultsVar, current_process());
    return probe;
  }
  // The next results fragment of the group: its entries (none when no
  // fragment comes within maxMs).
  std::vector<Entry> nextReport(OSTIME maxMs) {
    static const SIGSELECT sel[] = {1, 3075};
    std::vector<Entry> out;
    SIGNAL* r = receive_w_tmo(maxMs, sel);
    if (!r) return out;
    EXPECT_EQ(sigsize(&r), 6068u);
    EXPECT_EQ(wire::get32(r, 4), uint32_t{SHC_TYPE_TCP});
    EXPECT_EQ(wire::get32(r, 12), kGroup);
    const uint32_t n = wire::get32(r, 40);
    for (uint32_t i = 0; i < n && 44 + 24 * (i + 1) <= sigsize(&r); ++i)
      out.push_back({wire::get32(r, 44 + 24 * i), wire::get32(r, 48 + 24 * i), wire::get32(r, 56 + 24 * i)});
    free_buf(&r);
    return out;
  }
  // The addresses connected to, a run of polls of one address counted once.
  std::vector<uint32_t> connectedTo() const {
    std::vector<uint32_t> out;
    for (const peers::SockRequest& q : sock.requests(kConnect)) {
      const uint32_t to = q.size() >= 72 ? wire::get32(q.bytes.data(), 60) : 0;
      if (out.empty() || out.back() != to) out.push_back(to);
    }
    return out;
  }
};

peers::LbRealService service(uint32_t id, uint8_t vRouter) {
  peers::LbRealService s = lbService(id);
  s.vRouter = vRouter;
  return s;
}

TEST(LayerFourProbe, EachCycleConnectsToEveryRealServiceAndReportsIt) {
  constexpr uint32_t A = 0x0A000001, B = 0x0A000002;
  struct Case {
    const char* what;
    std::vector<uint8_t> vRouters;   // of services 1, 2, ... (10.0.0.1, 10.0.0.2, ... port 80)
    std::vector<SockAnswer> queued;  // connects answered first, in arrival order
    std::vector<uint32_t> statuses;  // reported, in service order
    std::vector<uint32_t> connects;  // addresses, in order
    size_t closes;
    bool timesOut;  // a service holds the cycle up for the profile's timeout
  };
  const SockAnswer inProgress = SockAnswer::fail(KEPO_EINPROGRESS), connected = SockAnswer::fail(KEPO_EISCONN);
  const Case cases[] = {
      {"both accept", {1, 1}, {inProgress, inProgress, connected, connected}, {2, 2}, {A, B, A, B}, 2, false},
      {"the second never answers", {1, 1}, {inProgress, inProgress, connected}, {2, 0}, {A, B, A, B}, 2, true},
      // The vRouter without a socket layer fails its services for this cycle
      // only, at once, and the others are probed as always.
      {"a vRouter without a socket layer",
       {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
       {inProgress, connected},
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {A},
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeBoard b;
    b.sock.rule(kConnect, {SockAnswer::fail(KEPO_EALREADY)});
    for (const SockAnswer& a : c.queued) b.sock.push(1, kConnect, a);
    b.profile("tcp1");
    peers::LbServiceGroup g;
    g.id = kGroup;
    g.name = "sg5";
    g.profile = "tcp1";
    g.vRouter = 1;
    for (uint32_t i = 0; i < c.vRouters.size(); ++i) g.services.push_back(service(i + 1, c.vRouters[i]));
    ASSERT_TRUE(b.lb.createGroup(g));
    b.k.run_for(50);
    ASSERT_NE(b.divert(), 0u);
    std::vector<Entry> report;
    for (uint32_t i = 0; i < c.statuses.size(); ++i) report.push_back({0x0A000001 + i, 80, c.statuses[i]});
    const uint64_t t0 = get_milliseconds();
    EXPECT_EQ(b.nextReport(10000), report);
    // The first timer fires after the interval.
    EXPECT_LE(get_milliseconds() - t0, 5000u + (c.timesOut ? 2000u : 0u) + 100u);
    EXPECT_EQ(b.connectedTo(), c.connects);
    EXPECT_EQ(b.sock.requests(kClose).size(), c.closes);
    // The next cycle probes again.
    b.sock.clear();
    EXPECT_EQ(b.nextReport(10000).size(), c.statuses.size());
    EXPECT_FALSE(b.sock.requests(kConnect).empty());
  }
}

// The probe object lives on its process's stack, which is only as large as
// the creation table asks: a cycle through the socket layer fits in it.
TEST(LayerFourProbe, ItsProcessKeepsWithinItsStack) {
#if defined(SCP_SANITIZE) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' frames are larger than the stack a process asks for";
#endif
  ProbeBoard b;
  b.sock.rule(kConnect, {SockAnswer::fail(KEPO_EINPROGRESS), SockAnswer::fail(KEPO_EISCONN)});
  b.profile("tcp1");
  ASSERT_TRUE(lbGroup(b, kGroup, "tcp1", {1, 2}));
  PROCESS probe = b.divert();
  ASSERT_NE(probe, 0u);
  ASSERT_EQ(b.nextReport(10000).size(), 2u);
  bool found = false;
  for (const ProcessInfo& p : b.k.processes())
    if (p.pid == probe) {
      found = true;
      EXPECT_GT(p.stack_size, 0u);
      EXPECT_LE(p.stack_used, p.stack_size) << p.name;
    }
  EXPECT_TRUE(found);
}

}  // namespace
