// Pings of a router on the test board, started through the broker as the
// console starts them: the lines pushed to the requester (each request line
// replaced by its reply or time-out), the statistics and the final result,
// the web answer, and the echo requests themselves as the hardware takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_icmp.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_svc_router.h"

namespace {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using peers::smfw::Entry;
using peers::smfw::kCreate;
using peers::smfw::kPushWanted;
using viprtest::ip4;
using viprtest::u32;
using viprtest::ViprBoard;
namespace pdu = vipr::pdu;

constexpr uint32_t kMask24 = 0xFFFFFF00;
constexpr uint32_t kOwn = ip4(10, 1, 1, 1), kHost = ip4(10, 1, 1, 9), kOther = ip4(10, 1, 1, 7);

// An echo reply from `from` to the router, its ICMP checksum sound: the
// send stamp of the request (what the router put first in its data) and
// data up to `data` bytes.
std::vector<uint8_t> echoReply(uint32_t from, uint16_t id, uint16_t seq, uint32_t stamp, uint32_t data = 56) {
  std::vector<uint8_t> b(20 + 8 + data, 0);
  b[0] = 0x45;
  put16(b.data(), 2, static_cast<uint16_t>(b.size()));
  b[8] = 60;
  b[9] = 1;
  put32(b.data(), 12, from);
  put32(b.data(), 16, kOwn);
  put16(b.data(), 10, Vipr::vipr_cksum(b.data(), 10));
  uint8_t* m = b.data() + 20;
  put16(m, 4, id);
  put16(m, 6, seq);
  put32(m, 8, stamp);
  put16(m, 2, icmp_cksum(m, 8 + data));
  return b;
}

// Router 1 with 10.1.1.1/24 on VLAN 10, its ping tables reached through the
// broker. Its pings go to its own address, whose requests leave through the
// hardware (which does not answer them); the tests hand up the replies.
struct PingBoard : ViprBoard {
  PingBoard() : ViprBoard(1, viprtest::kHardware) {
    EXPECT_EQ(makeVlan(10, 5).error, 0u);
    EXPECT_EQ(addIf(vlanIndex(10)).error, 0u);
    EXPECT_EQ(addAddr(vlanIndex(10), kOwn, kMask24).error, 0u);
    EXPECT_TRUE(waitUp());
  }
  uint32_t send(const char* table, std::vector<Entry> fields, uint16_t flags = kPushWanted) {
    peers::MgmtRequest r;
    r.op = kCreate;
    r.table = table;
    r.fields = std::move(fields);
    r.sub_realm = realm;
    r.flags = flags;
    return app.send(r);
  }
  // The packet handed up by the hardware to the router's interface.
  bool handUp(const std::vector<uint8_t>& packet) {
    const peers::HalIpIf* hw = hwIpIf(vlanIndex(10));
    return hw && b.hal.hand_up_frame(ip, hw->ifIndex, 5, 11, packet, 0, pdu::kIpFrame);
  }
  bool reply(uint16_t seq, uint32_t from = kOwn, uint16_t id = 1) {
    return handUp(echoReply(from, id, seq, static_cast<uint32_t>(b.k.now_us()) - 700));
  }
  // The next pushed line, and when it came (ms on the board's clock).
  struct Line {
    peers::PushLine push;
    uint64_t atMs;
  };
  std::optional<Line> line(ose::OSTIME maxMs = 5000) {
    std::optional<peers::PushLine> p = app.take_push(maxMs);
    if (!p) return std::nullopt;
    return Line{*p, b.k.now_us() / 1000};
  }
  // Lines up to and with the final one.
  std::vector<Line> toFinal(ose::OSTIME maxMs = 30000) {
    std::vector<Line> out;
    while (std::optional<Line> l = line(maxMs)) {
      out.push_back(*l);
      if (l->push.final) break;
    }
    return out;
  }
};

std::string backspaces(size_t n) { return std::string(n, '\b'); }

// Nobody answers: each request times out 2000 ms after it went, the
// statistics show 100% loss without round-trip times, and the final result
// is 36 with the action's message "No replies received ...".
TEST(PingBoard, NoAnswerTimesOutEveryRequest) {
  PingBoard t;
  t.send("ipPing", {{0x100, u32(kOwn)}});
  std::vector<PingBoard::Line> lines = t.toFinal();
  std::vector<uint64_t> timedOut;
  std::string last;
  for (const PingBoard::Line& l : lines) {
    if (l.push.text.find("timed out") != std::string::npos) {
      EXPECT_EQ(l.push.text.substr(0, last.size()), backspaces(last.size()));
      timedOut.push_back(l.atMs);
    }
    last = l.push.text;
  }
  ASSERT_EQ(timedOut.size(), 5u);
  for (size_t i = 1; i < timedOut.size(); ++i) {
    EXPECT_GE(timedOut[i] - timedOut[i - 1], 2000u) << i;
    EXPECT_LE(timedOut[i] - timedOut[i - 1], 2100u) << i;
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].push.text.find("Sent = 5, Received = 0, Lost = 5 (100% loss)"),
            std::string::npos);
  const peers::PushLine& fin = lines.back().push;
  EXPECT_TRUE(fin.final);
  EXPECT_EQ(fin.error, 36u);
  EXPECT_EQ(fin.message_id, 2u);  // ERR_NO_REPLIES of ipPing
}

// One ping per management process: the second request stops the first,
// which ends its lines with " \n" but leaves the conversation, now the
// second's, open: no final result of its own. The second then runs.
TEST(PingBoard, SecondPingOfTheSameRequesterStopsTheFirst) {
  PingBoard t;
  t.send("ipPing", {{0x100, u32(kOwn)}});
  ASSERT_TRUE(t.line());  // the first's request #1
  t.send("ipPing", {{0x100, u32(kOwn)}, {0x101, u32(1)}, {0x102, u32(64)}});
  std::optional<PingBoard::Line> l = t.line();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->push.text, " \n");
  EXPECT_FALSE(l->push.final);
  l = t.line();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->push.text, "Pinging 10.1.1.1 with 64 bytes of data, request #1");
  std::vector<PingBoard::Line> rest = t.toFinal();
  ASSERT_FALSE(rest.empty());
  EXPECT_NE(rest[rest.size() - 2].push.text.find("Sent = 1, Received = 0"), std::string::npos);
}

// The web ping answers once, when its last request is done, with the text of
// its run (at most 999 characters) and its status; no line is pushed.
TEST(PingBoard, WebPingAnswersOnceWithItsText) {
  struct Case {
    const char* what;
    std::vector<Entry> extra;
    int status;
    std::string contains;
  } cases[] = {
      {"no reply in five requests", {{0x101, u32(5)}, {0x104, u32(100)}}, 46,
       "Sent = 5, Received = 0, Lost = 5 (100% loss)"},
  };
  for (const Case& c : cases) {
    PingBoard t;
    std::vector<Entry> f{{0x100, u32(kOwn)}};
    f.insert(f.end(), c.extra.begin(), c.extra.end());
    const uint32_t rq = t.send("webIpPing", f, 0);
    t.b.k.run_for(50);
    EXPECT_FALSE(t.app.answer(rq, 0)) << c.what << ": answered early";
    std::optional<peers::MgmtAnswer> a = t.app.answer(rq, 5000);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->error, 0u) << c.what;
    const Entry* result = a->find(0x10B);
    ASSERT_TRUE(result) << c.what;
    const std::string text(result->value.begin(), std::find(result->value.begin(), result->value.end(), 0));
    EXPECT_NE(text.find(c.contains), std::string::npos) << c.what << ": " << text;
    EXPECT_LE(text.size(), 999u);
    EXPECT_EQ(ViprBoard::number(*a, 0x10C), uint64_t(uint32_t(c.status))) << c.what;
    EXPECT_FALSE(t.app.answer(rq, 3000)) << c.what << ": answered twice";
    EXPECT_FALSE(t.app.take_push(0)) << c.what;
  }
}

// ---- the requests, on a router driven in a process of its own ----------------------------------

struct PingRouter : viprtest::SvcRouter {
  // The echo requests the hardware took: their ICMP data sizes.
  std::vector<uint32_t> echoSizes() const {
    std::vector<uint32_t> out;
    for (const auto& h : sent(1))
      if (h.size() > 20 && h[20] == 8) out.push_back(get16(h.data(), 2) - 28u);
    return out;
  }
};

// A web ping's request sizes grow by the increment after the first, and stop at 1472.
TEST(PingRouter, SizeIncrementStopsAt1472) {
  PingRouter t;
  PingArgs a;
  a.kind = PingArgs::Web;
  a.host = kHost;
  a.size = 1400;
  a.incrSize = 100;
  a.timeout = 100;
  t.run([&](Vipr& r) { EXPECT_EQ(r.vipr_pingTbl->start(a, 0x77), SMF_DEFERRED); });
  t.b.k.run_for(1000);
  EXPECT_EQ(t.echoSizes(), (std::vector<uint32_t>{1400, 1472, 1472, 1472, 1472}));
  t.run([&](Vipr& r) { EXPECT_TRUE(r.vipr_pingTbl->pings().empty()); });
}

// Replies to a web ping: the awaited one is timed from the stamp it
// returns, a duplicate is counted as well, one from elsewhere or for another
// request is only noted; the statistics name the extra reply.
TEST(PingRouter, RepliesDuplicatesAndStrangers) {
  PingRouter t;
  PingArgs a;
  a.kind = PingArgs::Web;
  a.host = kHost;
  a.count = 2;
  std::string text;
  t.run([&](Vipr& r) {
    ASSERT_EQ(r.vipr_pingTbl->start(a, 9), SMF_DEFERRED);
    const uint16_t id = r.vipr_pingTbl->lastId;
    const uint32_t now = static_cast<uint32_t>(ose::get_ticks() * ose::system_tick());
    for (auto [from, seq] : {std::pair{kHost, 1}, {kHost, 1}, {kOther, 1}, {kHost, 2}})
      r.vipr_pingTbl->rxReply(viprtest::SvcRouter::packet(r, echoReply(from, id, uint16_t(seq), now - 1500)));
    Ping* p = r.vipr_pingTbl->find(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->received, 2u);
    EXPECT_EQ(p->minimum, 1500u);
    text = static_cast<WebPing*>(p)->text();
  });
  EXPECT_EQ(text,
            "Ping reply #1 from 10.1.1.9 ipBytes=84 time=1500us TTL=60\n"
            "Ping reply #1 from 10.1.1.9 ipBytes=84 time=1500us TTL=60\n"
            "Ping reply #1 from 10.1.1.7 ignored...expected #1, from 10.1.1.9\n"
            "Ping reply #2 from 10.1.1.9 ignored...expected #1\n");
  t.b.k.run_for(100);  // request #2
  t.run([&](Vipr& r) {
    const uint16_t id = r.vipr_pingTbl->lastId;
    Ping* p = r.vipr_pingTbl->find(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sequence, 2);
    const uint32_t now = static_cast<uint32_t>(ose::get_ticks() * ose::system_tick());
    r.vipr_pingTbl->rxReply(viprtest::SvcRouter::packet(r, echoReply(kHost, id, 2, now - 500)));
    EXPECT_FALSE(r.vipr_pingTbl->find(id)) << "done after the last reply";
  });
}

// A line replacing one of n characters: n backspaces in front, and spaces
// before its line end to cover what the old one showed past it; nothing
// when the result would not fit the line buffer.
TEST(PingRouter, LineOverwriting) {
  struct Case {
    const char* line;
    int n;
    std::string shown;
  } cases[] = {
      {"reply\n", 3, "\b\b\breply\n"},
      {"ab\n", 5, "\b\b\b\b\bab   \n"},
      {"ab", 4, "\b\b\b\bab   "},
      {"x", 0, "x"},
      {"x", 190, "x"},
  };
  PingRouter t;
  t.run([&](Vipr& r) {
    for (const Case& c : cases) {
      Ping p(*r.vipr_pingTbl, 1, PingArgs{}, 0);
      std::snprintf(p.message, sizeof p.message, "%s", c.line);
      p.pingOverwritePreviousMessage(c.n);
      EXPECT_EQ(std::string(p.message), c.shown) << c.line << " over " << c.n;
    }
  });
}

// A web ping's text holds at most 999 characters, however many lines it has.
TEST(PingRouter, WebTextStopsAt999) {
  PingRouter t;
  PingArgs a;
  a.kind = PingArgs::Web;
  a.host = kHost;
  a.count = 40;
  a.timeout = 100;
  uint16_t id = 0;
  t.run([&](Vipr& r) {
    ASSERT_EQ(r.vipr_pingTbl->start(a, 9), SMF_DEFERRED);
    id = r.vipr_pingTbl->lastId;
  });
  t.b.k.run_for(38 * 100 + 50);
  t.run([&](Vipr& r) {
    auto* p = static_cast<WebPing*>(r.vipr_pingTbl->find(id));
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(p->text()).size(), 999u);
    EXPECT_EQ(std::string(p->text()).rfind("Ping request #1 to 10.1.1.9 timed out\n", 0), 0u);
  });
}

// Ids run 1 to 32767 and then start again at 1, passing over one still in use.
TEST(PingRouter, IdAfter32767IsOne) {
  PingRouter t;
  PingArgs a;
  a.kind = PingArgs::Web;
  a.host = kHost;
  t.run([&](Vipr& r) {
    PingTbl& tbl = *r.vipr_pingTbl;
    tbl.lastId = 32766;
    ASSERT_EQ(tbl.start(a, 1), SMF_DEFERRED);
    EXPECT_EQ(tbl.lastId, 32767);
    ASSERT_EQ(tbl.start(a, 2), SMF_DEFERRED);
    EXPECT_EQ(tbl.lastId, 1);
    tbl.lastId = 32767;
    ASSERT_EQ(tbl.start(a, 3), SMF_DEFERRED);
    EXPECT_EQ(tbl.lastId, 2) << "1 is still running";
  });
}

// A web ping's saved request goes with it however the ping ends: answered,
// or freed when there is no table object to answer through.
TEST(PingRouter, WebPingFreesItsSavedRequest) {
  PingRouter t;
  const size_t before = t.b.k.live_buffers();
  PingArgs a;
  a.kind = PingArgs::Web;
  a.host = kHost;
  a.count = 1;
  a.timeout = 100;
  t.run([&](Vipr& r) {
    EXPECT_EQ(r.vipr_pingTbl->start(a, 5, nullptr, smf_nalloc(80, 0xA02)), SMF_DEFERRED);  // ends by time-out
    EXPECT_EQ(r.vipr_pingTbl->start(a, 6, nullptr, smf_nalloc(80, 0xA02)), SMF_DEFERRED);
    EXPECT_EQ(r.vipr_pingTbl->kill(r.vipr_pingTbl->lastId), 1u);  // ends by kill
  });
  t.b.k.run_for(500);
  t.run([&](Vipr& r) { EXPECT_TRUE(r.vipr_pingTbl->pings().empty()); });
  EXPECT_EQ(t.b.k.live_buffers(), before);
}

}  // namespace
