// Pings of a host that answers, on a booted router: the command-line ping
// and the switch-level pings (systemPing, systemWebPing) as the console and
// the web start them through the broker, their lines, statistics, final
// results and web answers, the fields each takes, and the requests they
// refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "vipr/vipr.h"
#include "vipr_board.h"
#include "sim_host.h"

namespace {

using peers::smfw::Entry;
using peers::smfw::kCreate;
using peers::smfw::kPushWanted;
using viprtest::ip4;
using viprtest::u32;
using viprtest::ViprBoard;

constexpr uint32_t kMask24 = 0xFFFFFF00;
constexpr uint32_t kPort = 5;
constexpr uint32_t kOwn = ip4(10, 1, 1, 1), kHost = ip4(10, 1, 1, 9), kAbsent = ip4(10, 1, 1, 8);

// The switch-level key: the router by its number and the name the board
// gives it.
viprtest::Bytes vrouterKey(uint32_t vr) {
  viprtest::Bytes b = u32(vr);
  const std::string name = "vr" + std::to_string(vr);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  return b;
}

// Router 1 with 10.1.1.1/24 on VLAN 10 (port 5), the host 10.1.1.9 on port 5.
struct HostBoard : ViprBoard {
  viprtest::SimHost host{b.hal, kPort, kHost};
  HostBoard() : ViprBoard(1, viprtest::kHardware) {
    EXPECT_EQ(makeVlan(10, kPort).error, 0u);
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
  // Pushed lines up to and with the final one, and when each came (ms on
  // the board's clock).
  std::vector<uint64_t> atMs;
  std::vector<peers::PushLine> toFinal(ose::OSTIME maxMs = 30000) {
    std::vector<peers::PushLine> out;
    while (std::optional<peers::PushLine> l = app.take_push(maxMs)) {
      out.push_back(*l);
      atMs.push_back(b.k.now_us() / 1000);
      if (l->final) break;
    }
    return out;
  }
  static std::string text(const peers::MgmtAnswer& a, uint32_t tag) {
    const Entry* e = a.find(tag);
    return e ? std::string(e->value.begin(), std::find(e->value.begin(), e->value.end(), 0)) : std::string();
  }
};

// The command-line pings of the host with its defaults: each of the five
// request lines is replaced by its reply (backspaces over the request
// line, then the reply), the next request 20 ms after, the statistics show
// no loss and the round-trip times, and the final message is empty with
// code 0.
TEST(PingHost, TheDefaultPingOfAnAnsweringHost) {
  struct Case {
    const char* table;
    std::vector<Entry> fields;
    bool forwarding = true;
  } cases[] = {
      {"ipPing", {{0x100, u32(kHost)}}},
      {"systemPing", {{0x100, vrouterKey(1)}, {0x101, u32(kHost)}}},
      // Without forwarding the router routes its own packets by its own
      // routes, the daemon asked nothing (the host known beforehand).
      {"ipPing", {{0x100, u32(kHost)}}, false},
  };
  for (const Case& c : cases) {
    HostBoard t;
    if (!c.forwarding) {
      ASSERT_EQ(t.request(peers::smfw::kModify, "ipCfg", {{0x100, viprtest::Bytes{0}}}).error, 0u);
      t.host.ask(kOwn);
      t.b.k.run_for(100);
    }
    t.send(c.table, c.fields);
    const std::vector<peers::PushLine> lines = t.toFinal();
    ASSERT_GE(lines.size(), 13u) << c.table << c.forwarding;
    for (int seq = 1; seq <= 5; ++seq) {
      const peers::PushLine& rq = lines[2 * (seq - 1)];
      const peers::PushLine& rp = lines[2 * (seq - 1) + 1];
      EXPECT_EQ(rq.text, "Pinging 10.1.1.9 with 56 bytes of data, request #" + std::to_string(seq)) << c.table << c.forwarding;
      const std::string head = std::string(rq.text.size(), '\b') + "Ping reply #" + std::to_string(seq) +
                               " from 10.1.1.9 ipBytes=84 time=";
      EXPECT_EQ(rp.text.substr(0, head.size()), head) << c.table << ": " << rp.text;
      EXPECT_NE(rp.text.find("TTL=64"), std::string::npos) << c.table << ": " << rp.text;
      EXPECT_EQ(rp.error, 4u);
      // The next request follows its reply after 20 ms, not after the time-out.
      if (seq < 5) {
        const uint64_t gap = t.atMs[2 * seq] - t.atMs[2 * seq - 1];
        EXPECT_GE(gap, 20u) << c.table << " #" << seq;
        EXPECT_LT(gap, 1000u) << c.table << " #" << seq;
      }
    }
    EXPECT_EQ(lines[10].text,
              "Ping statistics for 10.1.1.9 \n     Packets: Sent = 5, Received = 5, Lost = 0 (0% loss)\n")
        << c.table << c.forwarding;
    EXPECT_EQ(lines[11].text.rfind("Approximate round trip times in microseconds: \n     Minimum = ", 0), 0u)
        << c.table << c.forwarding;
    EXPECT_TRUE(lines.back().final) << c.table << c.forwarding;
    EXPECT_EQ(lines.back().error, 0u) << c.table << c.forwarding;
    EXPECT_EQ(lines.back().text, "") << c.table << c.forwarding;
    EXPECT_EQ(t.host.echoRequests, 5u) << c.table << c.forwarding;
  }
}

// A switch-level ping takes the fields of its row (count, size, TTL, TOS,
// timeout; the first request, which waits for the host's ARP entry, leaves
// with the TTL asked as the others do) and ends with code 0 when the host
// answered, 36 and the action's ERR_NO_REPLIES (message 2) when it did not;
// a request that names no router is refused before anything is sent.
TEST(PingHost, SystemPingTakesItsFieldsAndEndsByTheReplies) {
  struct Case {
    const char* what;
    std::vector<Entry> fields;
    bool answering;
    uint32_t answer;  // of the request itself
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> ttls;
    std::string stats;
    uint32_t code, message;
  } cases[] = {
      {"fields",
       {{0x100, vrouterKey(1)}, {0x101, u32(kHost)}, {0x102, u32(500)}, {0x103, u32(2)}, {0x104, u32(100)},
        {0x105, u32(9)}, {0x106, u32(0x10)}},
       true, 4, {100, 100}, {9, 9}, "Sent = 2, Received = 2, Lost = 0 (0% loss)", 0, 0},
      {"no answer",
       {{0x100, vrouterKey(1)}, {0x101, u32(kHost)}, {0x102, u32(300)}, {0x103, u32(3)}},
       false, 4, {56, 56, 56}, {64, 64, 64}, "Sent = 3, Received = 0, Lost = 3 (100% loss)", 36, 2},
      {"no router named", {{0x101, u32(kHost)}}, true, 37, {}, {}, "", 0, 0},
  };
  for (const Case& c : cases) {
    HostBoard t;
    t.host.answersEcho = c.answering;
    const uint32_t rq = t.send("systemPing", c.fields);
    std::optional<peers::MgmtAnswer> a = t.app.answer(rq, 5000);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->error, c.answer) << c.what;
    if (c.answer != 4) {
      t.b.k.run_for(3000);
      EXPECT_FALSE(t.app.take_push(0)) << c.what;
      EXPECT_EQ(t.host.echoRequests, 0u) << c.what;
      continue;
    }
    const std::vector<peers::PushLine> lines = t.toFinal();
    ASSERT_GE(lines.size(), 2u) << c.what;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const peers::PushLine& l) {
      return l.text.find(c.stats) != std::string::npos;
    })) << c.what;
    EXPECT_TRUE(lines.back().final) << c.what;
    EXPECT_EQ(lines.back().error, c.code) << c.what;
    EXPECT_EQ(lines.back().message_id, c.message) << c.what;
    EXPECT_EQ(t.host.echoSizes, c.sizes) << c.what;
    EXPECT_EQ(t.host.echoTtls, c.ttls) << c.what;
  }
}

// The web's switch-level ping answers once, when its run is done, with its
// text in `result` (at most 999 characters, no line overwriting) and
// `smf_ok_extended` 0 with replies, 46 without; no line is pushed.
TEST(PingHost, SystemWebPingAnswersOnceWithItsText) {
  struct Case {
    const char* what;
    std::vector<Entry> fields;
    bool answering;
    std::string text;
    int status;
  } cases[] = {
      {"two replies",
       {{0x100, vrouterKey(1)}, {0x101, u32(kHost)}, {0x103, u32(2)}},
       true, "Ping statistics for 10.1.1.9 \n     Packets: Sent = 2, Received = 2, Lost = 0 (0% loss)\n", 0},
      {"no reply",
       {{0x100, vrouterKey(1)}, {0x101, u32(kAbsent)}, {0x102, u32(200)}, {0x103, u32(2)}},
       true,
       "Ping request #1 to 10.1.1.8 timed out\nPing request #2 to 10.1.1.8 timed out\n"
       "Ping statistics for 10.1.1.8 \n     Packets: Sent = 2, Received = 0, Lost = 2 (100% loss)\n",
       46},
  };
  for (const Case& c : cases) {
    HostBoard t;
    t.host.answersEcho = c.answering;
    const uint32_t rq = t.send("systemWebPing", c.fields, 0);
    std::optional<peers::MgmtAnswer> a = t.app.answer(rq, 10000);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->error, 0u) << c.what;
    const std::string text = HostBoard::text(*a, 0x107);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(text.find('\b'), std::string::npos) << c.what;
    EXPECT_LE(text.size(), 999u) << c.what;
    EXPECT_EQ(ViprBoard::number(*a, 0x108), uint64_t(uint32_t(c.status))) << c.what;
    EXPECT_FALSE(t.app.answer(rq, 3000)) << c.what << ": answered twice";
    EXPECT_FALSE(t.app.take_push(0)) << c.what;
  }
}

}  // namespace
