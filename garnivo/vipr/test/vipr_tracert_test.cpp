// Traceroutes of a router: the probes as the hardware takes them, the hop,
// reached and time-out lines from the ICMP errors handed back, the ids, the
// end after the last TTL, and errors too short to hold the quoted ports.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_icmp.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_svc_router.h"

namespace {

using ose::wire::get16;
using ose::wire::put16;
using ose::wire::put32;
using peers::smfw::Entry;
using viprtest::ip4;
using viprtest::u32;

constexpr uint32_t kHost = viprtest::SvcRouter::kHost, kOwn = viprtest::SvcRouter::kOwn;
constexpr uint32_t kHop1 = ip4(10, 1, 1, 254), kHop2 = ip4(10, 7, 0, 1);

// An ICMP error from `from` quoting a probe to kHost with those ports; the
// packet's length cut to `total` (0: whole), the bytes behind it kept in the
// buffer.
std::vector<uint8_t> error(uint32_t from, uint8_t type, uint8_t code, uint16_t sport, uint16_t dport,
                           uint32_t total = 0) {
  std::vector<uint8_t> b(20 + 8 + 20 + 8, 0);
  b[0] = 0x45;
  b[8] = 250;
  b[9] = 1;
  put32(b.data(), 12, from);
  put32(b.data(), 16, kOwn);
  uint8_t* m = b.data() + 20;
  m[0] = type;
  m[1] = code;
  uint8_t* q = m + 8;
  q[0] = 0x45;
  put16(q, 2, 68);
  q[8] = 1;
  q[9] = 17;
  put32(q, 12, kOwn);
  put32(q, 16, kHost);
  put16(q, 20, sport);
  put16(q, 22, dport);
  put16(q, 24, 48);
  put16(m, 2, icmp_cksum(m, 36));
  put16(b.data(), 2, static_cast<uint16_t>(total ? total : b.size()));
  put16(b.data(), 10, Vipr::vipr_cksum(b.data(), 10));
  return b;
}

struct TraceRouter : viprtest::SvcRouter {
  // A web traceroute of 10.1.1.9 (its id then in *id).
  void start(const TraceRtArgs& a, uint16_t* id = nullptr) {
    run([&](Vipr& r) {
      ASSERT_EQ(r.vipr_traceRtTbl->start(a, 0x55), SMF_DEFERRED);
      if (id) *id = r.vipr_traceRtTbl->lastId;
    });
  }
  // Hands the error to traceroute: 1 taken.
  uint32_t reply(const std::vector<uint8_t>& b) {
    uint32_t taken = 0;
    run([&](Vipr& r) {
      PduSig* p = packet(r, b);
      taken = r.vipr_traceRtTbl->rxReply(p);
      if (!taken) ose::free_buf(&p);
    });
    return taken;
  }
  std::string text(uint16_t id) {
    std::string out;
    run([&](Vipr& r) {
      if (TraceRt* t = r.vipr_traceRtTbl->find(id)) out = static_cast<WebTraceRt*>(t)->text();
    });
    return out;
  }
  bool running(uint16_t id) {
    bool out = false;
    run([&](Vipr& r) { out = r.vipr_traceRtTbl->find(id) != nullptr; });
    return out;
  }
  struct Probe {
    uint8_t ttl;
    uint16_t sport, dport, udpLen, total;
  };
  std::vector<Probe> probes() const {
    std::vector<Probe> out;
    for (const auto& h : sent(17))
      out.push_back({h[8], get16(h.data(), 20), get16(h.data(), 22), get16(h.data(), 24), get16(h.data(), 2)});
    return out;
  }
};

TraceRtArgs webArgs() {
  TraceRtArgs a;
  a.web = true;
  a.host = kHost;
  return a;
}

// Two routers on the way and the host: a hop line for TTL 1 and 2, a reached
// line for 3, then the finished line. Each probe is 40 bytes of UDP data
// counting up, from id + TTL to 33434.
TEST(TraceRouter, HostThreeHopsAway) {
  TraceRouter t;
  uint16_t id = 0;
  t.start(webArgs(), &id);
  EXPECT_EQ(id, 0xC000);
  const std::vector<uint8_t> first = t.sent(17).at(0);
  ASSERT_EQ(first.size() >= 68u, true);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(first[28 + i], i) << i;
  EXPECT_EQ(t.reply(error(kHop1, 11, 0, 0xC001, 33434)), 1u);
  EXPECT_EQ(t.reply(error(kHop2, 11, 0, 0xC002, 33434)), 1u);
  const std::string walked = t.text(id);
  EXPECT_EQ(t.reply(error(kHost, 3, 3, 0xC003, 33434)), 1u);
  EXPECT_FALSE(t.running(id));
  std::vector<TraceRouter::Probe> p = t.probes();
  ASSERT_EQ(p.size(), 3u);
  for (uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].ttl, i + 1);
    EXPECT_EQ(p[i].sport, 0xC000 + i + 1);
    EXPECT_EQ(p[i].dport, 33434);
    EXPECT_EQ(p[i].udpLen, 48);
    EXPECT_EQ(p[i].total, 68);
  }
  EXPECT_EQ(walked,
            " hopping      10.1.1.254 on hop #1   sequence #1  in 10 ms\n"
            " hopping        10.7.0.1 on hop #2   sequence #1  in 10 ms\n");
}

// An unanswered hop: its time-out line with 15 dashes after 3000 ms, then the
// next TTL at once.
TEST(TraceRouter, UnansweredHopTimesOut) {
  TraceRouter t;
  uint16_t id = 0;
  t.start(webArgs(), &id);
  t.b.k.run_for(2900);  // the jobs' own 10 ms each besides
  EXPECT_EQ(t.probes().size(), 1u);
  EXPECT_EQ(t.text(id), "");
  t.b.k.run_for(100);
  EXPECT_EQ(t.text(id), " timeout --------------- on hop #1   sequence #1  (timed out)\n");
  std::vector<TraceRouter::Probe> p = t.probes();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].ttl, 2);
}

// Three probes per TTL: ports 33434 to 33436, from one source port; a reply
// for an earlier probe is taken and dropped.
TEST(TraceRouter, ThreeProbesPerHop) {
  TraceRouter t;
  TraceRtArgs a = webArgs();
  a.count = 3;
  uint16_t id = 0;
  t.start(a, &id);
  for (uint16_t port : {33434, 33435, 33436}) EXPECT_EQ(t.reply(error(kHop1, 11, 0, 0xC001, port)), 1u);
  EXPECT_EQ(t.reply(error(kHop1, 11, 0, 0xC001, 33434)), 1u) << "an earlier probe's";
  std::vector<TraceRouter::Probe> p = t.probes();
  ASSERT_EQ(p.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].sport, 0xC001);
    EXPECT_EQ(p[i].dport, 33434 + i);
  }
  EXPECT_EQ(p[3].ttl, 2);
  EXPECT_EQ(p[3].dport, 33434);
  EXPECT_NE(t.text(id).find("on hop #1   sequence #3 "), std::string::npos);
}

// An unreachable host with maxTTL 255 ends after the probe of TTL 255: the
// 8-bit TTL does not wrap into another walk.
TEST(TraceRouter, MaxTtl255Ends) {
  TraceRouter t;
  TraceRtArgs a = webArgs();
  a.maxTTL = 255;
  a.timeout = 100;
  uint16_t id = 0;
  t.start(a, &id);
  t.b.k.run_for(255 * 100 + 500);
  EXPECT_FALSE(t.running(id));
  std::vector<TraceRouter::Probe> p = t.probes();
  ASSERT_EQ(p.size(), 255u);
  EXPECT_EQ(p.back().ttl, 255);
}

// A web traceroute's text holds at most 1999 characters.
TEST(TraceRouter, WebTextStopsAt1999) {
  TraceRouter t;
  TraceRtArgs a = webArgs();
  a.timeout = 100;
  a.maxTTL = 60;
  uint16_t id = 0;
  t.start(a, &id);
  t.b.k.run_for(50 * 100);
  const std::string text = t.text(id);
  EXPECT_EQ(text.size(), 1999u);
  EXPECT_EQ(text.rfind(" timeout --------------- on hop #1   sequence #1  (timed out)\n", 0), 0u);
}

// 64 ids in turn: the 65th run reuses 0xC000; an id still running is passed over.
TEST(TraceRouter, The65thReusesC000) {
  TraceRouter t;
  t.run([](Vipr& r) {
    TraceRtTbl& tbl = *r.vipr_traceRtTbl;
    TraceRtArgs a = webArgs();
    for (uint32_t n = 0; n < 64; ++n) {
      ASSERT_EQ(tbl.start(a, 100 + n), SMF_DEFERRED);
      EXPECT_EQ(tbl.lastId, 0xC000 + n * 0x100) << n;
      if (n) {
        EXPECT_EQ(tbl.kill(tbl.lastId), 1u);
      }
    }
    ASSERT_EQ(tbl.start(a, 200), SMF_DEFERRED);
    EXPECT_EQ(tbl.lastId, 0xC100) << "0xC000 still runs";
    EXPECT_EQ(tbl.kill(0xC000), 1u);
    tbl.lastId = 0xFF00;
    ASSERT_EQ(tbl.start(a, 201), SMF_DEFERRED);
    EXPECT_EQ(tbl.lastId, 0xC000);
  });
}

// Errors that are not about a current probe are left to ICMP, or taken and
// dropped when they name a run; one too short to hold the quoted ports is
// never read, even when the bytes behind its end would match.
TEST(TraceRouter, RepliesThatDoNotCount) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    uint32_t taken;
  } cases[] = {
      {"redirect", error(kHop1, 5, 0, 0xC001, 33434), 0},
      {"time exceeded in reassembly", error(kHop1, 11, 1, 0xC001, 33434), 0},
      {"no run under the key", error(kHop1, 11, 0, 0xD001, 33434), 0},
      {"quoted ports cut off", error(kHop1, 11, 0, 0xC001, 33434, 20 + 8 + 20 + 2), 0},
      {"quoted header only", error(kHop1, 11, 0, 0xC001, 33434, 36), 0},
      {"the run's key, another TTL", error(kHop1, 11, 0, 0xC005, 33434), 1},
  };
  TraceRouter t;
  uint16_t id = 0;
  t.start(webArgs(), &id);
  for (const Case& c : cases) {
    EXPECT_EQ(t.reply(c.packet), c.taken) << c.what;
    EXPECT_EQ(t.text(id), "") << c.what;
    EXPECT_EQ(t.probes().size(), 1u) << c.what;
  }
}

// A web traceroute's saved request goes with it, however it ends.
TEST(TraceRouter, WebRunFreesItsSavedRequest) {
  TraceRouter t;
  const size_t before = t.b.k.live_buffers();
  t.run([](Vipr& r) {
    TraceRtArgs a = webArgs();
    a.maxTTL = 1;
    a.timeout = 100;
    EXPECT_EQ(r.vipr_traceRtTbl->start(a, 5, nullptr, smf_nalloc(80, 0xA02)), SMF_DEFERRED);
    EXPECT_EQ(r.vipr_traceRtTbl->start(a, 6, nullptr, smf_nalloc(80, 0xA02)), SMF_DEFERRED);
    EXPECT_EQ(r.vipr_traceRtTbl->kill(r.vipr_traceRtTbl->lastId), 1u);
  });
  t.b.k.run_for(500);
  t.run([](Vipr& r) { EXPECT_TRUE(r.vipr_traceRtTbl->runs().empty()); });
  EXPECT_EQ(t.b.k.live_buffers(), before);
}

}  // namespace
