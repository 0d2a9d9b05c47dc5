// The ICMP handler of router 2 on a board whose HAL agent takes what the
// router sends: messages as an IP interface hands them on (checks, answers
// built in place, what goes to ping, traceroute and the socket layer), the
// errors it builds under its switches and gates, ping's echo requests, the counters and the checksum.
#include "vipr/vipr_icmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_events.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_rt_router.h"
#include "vipr_svc_router.h"

namespace {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
namespace pdu = vipr::pdu;
using Bytes = std::vector<uint8_t>;

using viprtest::ip4;
constexpr uint32_t kOwn1 = ip4(10, 1, 0, 1), kOwn2 = ip4(10, 2, 0, 1), kHost1 = ip4(10, 1, 0, 7),
                   kHost2 = ip4(10, 2, 0, 9), kOutside = ip4(10, 9, 0, 5), kMask16 = 0xFFFF0000;
constexpr uint8_t kIcmp = 1, kTcp = 6, kUdp = 17;
constexpr size_t kNet = 16;  // where the tests put the IP header in the data area
constexpr uint32_t kLimBcastMark = 0x10000000;

// An IPv4 packet as a test writes it: a sound header of 20 bytes (or ihl
// words, the options filled with no-operations) and its checksum.
struct Pkt {
  uint32_t src = kHost1, dst = kOwn1;
  uint8_t proto = kIcmp, ttl = 64;
  Bytes body;
  int ihl = 5;
  uint16_t frag = 0;
  uint32_t marks = 0;  // the IP layer's receive marks
  Bytes tail;          // bytes in the data past what the IP length counts
};

// An ICMP message with its checksum.
Bytes msg(uint8_t type, uint8_t code, Bytes rest) {
  Bytes m(4 + rest.size(), 0);
  m[0] = type;
  m[1] = code;
  std::copy(rest.begin(), rest.end(), m.begin() + 4);
  const uint16_t c = icmp_cksum(m.data(), static_cast<uint32_t>(m.size()));
  m[2] = static_cast<uint8_t>(c >> 8);
  m[3] = static_cast<uint8_t>(c);
  return m;
}
Bytes echoRqst(uint16_t id = 1, uint16_t seq = 7) {
  return msg(Icmp::kEchoRequest, 0,
             {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(seq >> 8),
              static_cast<uint8_t>(seq), 'p', 'i', 'n', 'g'});
}
Bytes echoReply(uint16_t id) {
  return msg(Icmp::kEchoReply, 0, {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 1});
}
Bytes maskRqst() { return msg(Icmp::kMaskRequest, 0, {0, 3, 0, 1, 0, 0, 0, 0}); }

// A packet's bytes from its IP header on.
Bytes ipBytes(const Pkt& k) {
  const uint32_t hl = static_cast<uint32_t>(k.ihl) * 4;
  Bytes h(hl, 0);
  h[0] = static_cast<uint8_t>(0x40 | k.ihl);
  put16(h.data(), 2, static_cast<uint16_t>(hl + k.body.size()));
  put16(h.data(), 6, k.frag);
  h[8] = k.ttl;
  h[9] = k.proto;
  put32(h.data(), 12, k.src);
  put32(h.data(), 16, k.dst);
  for (uint32_t i = 20; i < hl; ++i) h[i] = 1;
  put16(h.data(), 10, Vipr::vipr_cksum(h.data(), hl / 2));
  h.insert(h.end(), k.body.begin(), k.body.end());
  return h;
}

// A board whose host process runs, for each job, a router of its own
// (router 2) with two interfaces up on VLANs 1 and 2 and a host with its ARP
// entry and route on each; the HAL agent takes what it sends, and its events
// reach the board's event manager.
struct IcmpRouter {
  tboard::Board b{viprtest::kHardware};
  ose::PROCESS host = b.start("tbip", 4);

  void run(const std::function<void(Vipr&)>& job) {
    EXPECT_TRUE(b.run_in(host, [&](tboard::BoardLayer&) {
      Vipr r(0, viprtest::kVr);
      r.halPid = b.hal.pid();
      r.halInited = true;
      if1 = addIf(r, 1, kOwn1, kHost1);
      if2 = addIf(r, 2, kOwn2, kHost2);
      job(r);
      // The interfaces made by hand leave their routes before they go.
      for (ViprDnlink* d = r.firstIf(); d; d = r.nextIf(d)) r.vipr_rtTbl->rtIfDown(d);
    }));
    b.k.run_for(100);
  }
  static ViprDnlink* addIf(Vipr& r, uint16_t n, uint32_t addr, uint32_t host) {
    ViprDnlink* d = viprtest::RtRouter::addIf(r, n, addr, kMask16);
    d->lif_connState = LCS_CONNECTED;
    d->lif_connFlags |= LIF_ETHER_PEER;
    d->lif_remState = LS_UP;
    static const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
    d->arpCache->arp_setEntry(host, mac);
    IpRtCfg to = viprtest::RtRouter::cfg(host, 0xFFFFFFFF, host, d->lif_ifIndex);
    EXPECT_EQ(r.vipr_rtTbl->addIpRt(to, 7, false), 0u);
    return d;
  }
  static PduSig* make(Vipr& r, const Pkt& k) {
    Bytes ip = ipBytes(k);
    ip.insert(ip.end(), k.tail.begin(), k.tail.end());
    PduSig* p = r.l_allocPdu(static_cast<uint16_t>(ip.size()), kNet);
    std::copy(ip.begin(), ip.end(), pdu::data(p) + kNet);
    put32(p, pdu::kFlags, pdu::kIpFrame);
    put32(p, pdu::kIpFlags, k.marks);
    return p;
  }
  // The IP packets the router sent the HAL agent, each from its header on.
  std::vector<Bytes> sent() const {
    std::vector<Bytes> out;
    for (const auto& q : b.hal.requests()) {
      if (q.number != 0xD00) continue;
      const size_t at = pdu::kData + get8(q.bytes.data(), pdu::kNet),
                   end = pdu::kData + get32(q.bytes.data(), pdu::kEnd);
      out.emplace_back(q.bytes.begin() + static_cast<long>(at), q.bytes.begin() + static_cast<long>(end));
    }
    return out;
  }
  // The texts of the events with that record raised so far, from its text slot at `at`.
  std::vector<std::string> texts(const EventRecord& rec, size_t at) const {
    std::vector<std::string> out;
    for (const peers::Reply& e : b.evm.events())
      if (e.u32(peers::evtmgr::kId) == rec.id) out.push_back(e.str(at));
    return out;
  }
  bool logged(const std::string& text) const {
    for (const std::string& t : texts(vipr_evt_info_msg, 80))
      if (t == text) return true;
    return false;
  }

  ViprDnlink* if1 = nullptr;
  ViprDnlink* if2 = nullptr;
};

// The counters of the handler, to compare before and after.
struct Counts {
  uint32_t inMsgs, inErrors, outMsgs, outErrors;
  std::vector<uint32_t> inType, outType;
  explicit Counts(const Icmp& i)
      : inMsgs(i.inMsgs),
        inErrors(i.inErrors),
        outMsgs(i.outMsgs),
        outErrors(i.outErrors),
        inType(std::begin(i.inType), std::end(i.inType)),
        outType(std::begin(i.outType), std::end(i.outType)) {}
};

bool soundIcmp(const Bytes& ip) {
  const uint32_t hl = (ip[0] & 0x0F) * 4u;
  return ip.size() >= hl + 8 && icmp_cksum(ip.data() + hl, static_cast<uint32_t>(ip.size() - hl)) == 0;
}

// ---- receive ----------------------------------------------------------------------------

// What one received message does: the handler's answer (1 taken, 0 to the
// socket layer), whether it counts as an error, the type counted, the reply
// sent (-1 none) and the bad-message reason raised (none: nullptr).
struct RxCase {
  const char* name;
  Pkt pkt;
  uint32_t result;
  bool error;
  int type;   // counted in inType, -1 none
  int reply;  // the type sent back, -1 none
  const char* reason = nullptr;
  std::function<void(Icmp&)> set = nullptr;
  int on = 1;  // the interface it came in on
};

TEST(ViprIcmp, ReceivedMessagesTable) {
  Pkt sevenBytes{.body = {Icmp::kEchoRequest, 0, 0, 0, 0, 0, 0}};
  Bytes badSum = echoRqst();
  badSum[9] ^= 0x40;
  const std::vector<RxCase> cases = {
      {"a 7-byte message", sevenBytes, 1, true, -1, -1, "Bad ICMP length 7"},
      {"an empty message", Pkt{}, 1, true, -1, -1, "Bad ICMP length 0"},
      {"a bad checksum", {.body = badSum}, 1, true, -1, -1, "Bad ICMP checksum"},
      {"an echo request answered", {.body = echoRqst()}, 1, false, 8, 0},
      {"an echo request padded past its IP length", {.body = echoRqst(), .tail = Bytes(6, 0xEE)}, 1, false, 8, 0},
      {"an echo request with replyToEchos off",
       {.body = echoRqst()},
       1,
       false,
       8,
       -1,
       nullptr,
       [](Icmp& i) { i.replyToEchos = false; }},
      {"an echo reply of identifier 0x8001 to the socket layer", {.body = echoReply(0x8001)}, 0, false, 0, -1},
      {"an echo reply of identifier 0 to the socket layer", {.body = echoReply(0)}, 0, false, 0, -1},
      {"an echo reply of identifier 5 to ping", {.body = echoReply(5)}, 1, false, 0, -1},
      {"an echo reply of identifier 0x7FFF to ping", {.body = echoReply(0x7FFF)}, 1, false, 0, -1},
      {"a timestamp request passed on unanswered", {.body = msg(Icmp::kTimestamp, 0, Bytes(16, 0))}, 0, false, 13, -1},
      {"an information request passed on", {.body = msg(Icmp::kInfoRequest, 0, Bytes(4, 0))}, 0, false, 15, -1},
      {"a router advertisement passed on", {.body = msg(Icmp::kRtrAdvert, 0, Bytes(12, 0))}, 0, false, 9, -1},
      {"a mask request answered", {.body = maskRqst()}, 1, false, 17, 18},
      {"a mask request from outside the interface's subnets", {.src = kOutside, .body = maskRqst()}, 0, false, 17, -1},
      {"a mask request of the other interface's subnet",
       {.src = kHost2, .dst = kOwn2, .body = maskRqst()},
       0,
       false,
       17,
       -1},
      {"a mask request with replyToMasks off",
       {.body = maskRqst()},
       1,
       false,
       17,
       -1,
       nullptr,
       [](Icmp& i) { i.replyToMasks = false; }},
      {"a mask request without room for the mask", {.body = msg(Icmp::kMaskRequest, 0, {0, 3, 0, 1})}, 1, true, 17, -1},
      {"an echo request to the limited broadcast", {.dst = 0xFFFFFFFF, .body = echoRqst()}, 1, false, 8, -1},
      {"an echo request to a directed broadcast", {.dst = ip4(10, 1, 255, 255), .body = echoRqst()}, 1, false, 8, -1},
      {"an echo request marked as to the limited broadcast",
       {.body = echoRqst(), .marks = kLimBcastMark},
       1,
       false,
       8,
       -1},
      {"a mask request to the limited broadcast", {.dst = 0xFFFFFFFF, .body = maskRqst()}, 1, false, 17, -1},
      {"a mask request to a directed broadcast", {.dst = ip4(10, 1, 255, 255), .body = maskRqst()}, 1, false, 17, -1},
      {"type 1 has no handler", {.body = msg(1, 0, Bytes(4, 0))}, 0, true, 1, -1},
      {"type 40 has no handler", {.body = msg(40, 0, Bytes(4, 0))}, 0, true, -1, -1},
  };
  IcmpRouter t;
  for (const RxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sentBefore = t.sent().size();
    const size_t badBefore = t.texts(vipr_evt_bad_icmp, 85).size();
    t.run([&](Vipr& r) {
      Icmp& i = *r.icmp;
      const Counts before(i);
      if (c.set) c.set(i);
      PduSig* p = IcmpRouter::make(r, c.pkt);
      const uint32_t taken = i.icmp_rxPdu(p, c.on == 1 ? t.if1 : t.if2);
      EXPECT_EQ(taken, c.result);
      if (!taken) ose::free_buf(&p);
      EXPECT_EQ(i.inMsgs, before.inMsgs + 1);
      EXPECT_EQ(i.inErrors, before.inErrors + (c.error ? 1 : 0));
      for (uint32_t k = 0; k < Icmp::kTypes; ++k)
        EXPECT_EQ(i.inType[k], before.inType[k] + (static_cast<int>(k) == c.type ? 1 : 0)) << "in type " << k;
      EXPECT_EQ(i.outMsgs, before.outMsgs + (c.reply >= 0 ? 1 : 0));
      if (c.reply >= 0) {
        EXPECT_EQ(i.outType[c.reply], before.outType[c.reply] + 1);
      }
      i.replyToEchos = i.replyToMasks = true;
    });
    const auto sent = t.sent();
    const auto bad = t.texts(vipr_evt_bad_icmp, 85);
    EXPECT_EQ(bad.size(), badBefore + (c.reason ? 1 : 0));
    if (c.reason && bad.size() > badBefore) {
      EXPECT_EQ(bad.back(), c.reason);
    }
    EXPECT_EQ(sent.size(), sentBefore + (c.reply >= 0 ? 1 : 0));
    if (c.reply < 0 || sent.size() == sentBefore) continue;
    // The answer: from the address asked to the asker, a sound message of the reply's type.
    const Bytes& out = sent.back();
    ASSERT_GE(out.size(), 28u);
    EXPECT_EQ(out[0], 0x45);
    EXPECT_EQ(get32(out.data(), 12), c.pkt.dst);
    EXPECT_EQ(get32(out.data(), 16), c.pkt.src);
    EXPECT_EQ(out[9], kIcmp);
    EXPECT_EQ(get16(out.data(), 2), out.size());
    EXPECT_EQ(Vipr::vipr_cksum(out.data(), 10), 0);
    EXPECT_TRUE(soundIcmp(out));
    EXPECT_EQ(out[20], c.reply);
    if (c.reply == Icmp::kEchoReply) {
      // Identifier, sequence and data as they came.
      EXPECT_EQ(Bytes(out.begin() + 24, out.end()), Bytes(c.pkt.body.begin() + 4, c.pkt.body.end()));
    } else {
      EXPECT_EQ(get32(out.data(), 28), kMask16);
      EXPECT_EQ(out.size(), 32u);
    }
  }
}

// The send path writes a 20-byte header: an answer to a request with
// options carries the message right behind it, not the options.
TEST(ViprIcmp, AnEchoRequestWithOptionsIsAnsweredWithoutThem) {
  IcmpRouter t;
  const Bytes rq = echoRqst(3, 9);
  t.run([&](Vipr& r) { EXPECT_EQ(r.icmp->icmp_rxPdu(IcmpRouter::make(r, {.body = rq, .ihl = 7}), t.if1), 1u); });
  const auto sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& out = sent.back();
  EXPECT_EQ(out[0], 0x45);
  ASSERT_EQ(out.size(), 20 + rq.size());
  EXPECT_TRUE(soundIcmp(out));
  EXPECT_EQ(Bytes(out.begin() + 24, out.end()), Bytes(rq.begin() + 4, rq.end()));
}

// The whole road: an echo request for the router taken in by its interface
// is answered; one to the directed broadcast is not.
TEST(ViprIcmp, AnEchoRequestThroughTheInterfaceIsAnsweredOnce) {
  IcmpRouter t;
  t.run([&](Vipr& r) {
    EXPECT_EQ(r.l_rxDnlinkPdu(t.if1, IcmpRouter::make(r, {.body = echoRqst()})), 1);
    EXPECT_EQ(r.l_rxDnlinkPdu(t.if1, IcmpRouter::make(r, {.dst = ip4(10, 1, 255, 255), .body = echoRqst()})), 1);
  });
  const auto sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(get32(sent[0].data(), 16), kHost1);
  EXPECT_EQ(sent[0][20], Icmp::kEchoReply);
}

// Errors received: offered to traceroute first (none of its probes here),
// then logged from what the message holds of its quote, and passed on.
TEST(ViprIcmp, ReceivedErrorsAreLoggedFromTheirQuoteAndPassedOn) {
  const Bytes udp = ipBytes({.src = kOwn1, .dst = kHost2, .proto = kUdp, .body = {0x12, 0x34, 0x82, 0x9A, 0, 8, 0, 0}});
  const Bytes tcp = ipBytes({.src = kOwn1, .dst = kHost2, .proto = kTcp, .body = {0x12, 0x34, 0, 80, 0, 0, 0, 0}});
  auto error = [](uint8_t type, uint8_t code, const Bytes& quote, size_t keep, Bytes word = {0, 0, 0, 0}) {
    Bytes rest = word;
    rest.insert(rest.end(), quote.begin(), quote.begin() + static_cast<long>(std::min(keep, quote.size())));
    return msg(type, code, rest);
  };
  const Bytes junk(40, 0xEE);  // after the message: never read
  struct Case {
    const char* name;
    Bytes body;
    int type;
    std::string text;
  } cases[] = {
      {"unreachable quoting UDP", error(3, 3, udp, 28), 3,
       "ICMP Destination Unreachable Received: from 10.1.0.7 dest 10.2.0.9 UDP "
       "dest port 33434 code 3"},
      {"unreachable quoting TCP", error(3, 1, tcp, 28), 3,
       "ICMP Destination Unreachable Received: from 10.1.0.7 dest 10.2.0.9 TCP "
       "dest port 80 code 1"},
      {"unreachable whose quote stops before the ports", error(3, 1, udp, 22), 3,
       "ICMP Destination Unreachable Received: from 10.1.0.7 dest 10.2.0.9 "
       "code 1"},
      {"unreachable whose quote stops inside the header", error(3, 1, udp, 12), 3,
       "ICMP Destination Unreachable Received: from 10.1.0.7 dest 0.0.0.0 code "
       "1"},
      {"time exceeded without a quote", error(11, 0, udp, 0), 11,
       "ICMP Time Exceeded Received: from 10.1.0.7 dest 0.0.0.0 code 0"},
      {"redirect", error(5, 1, udp, 28, {10, 1, 0, 254}), 5,
       "ICMP Redirect Received: from 10.1.0.7 dest 10.2.0.9 new gateway "
       "10.1.0.254"},
      {"parameter problem", error(12, 0, udp, 28, {9, 0, 0, 0}), 12,
       "ICMP Paramater Problem Received: from 10.1.0.7 dest 10.2.0.9 ptr 9"},
      {"source quench", error(4, 0, udp, 28), 4, "ICMP Source Quench Received: from 10.1.0.7 dest 10.2.0.9 code 0"},
  };
  IcmpRouter t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.run([&](Vipr& r) {
      const uint32_t before = r.icmp->inType[c.type];
      PduSig* p = IcmpRouter::make(r, {.body = c.body, .tail = junk});
      EXPECT_EQ(r.icmp->icmp_rxPdu(p, t.if1), 0u);
      ose::free_buf(&p);
      EXPECT_EQ(r.icmp->inType[c.type], before + 1);
    });
    EXPECT_TRUE(t.logged(c.text)) << c.text;
  }
}

// An error quoting the probe of a running traceroute is traceroute's; one
// quoting another UDP packet stays for the socket layer.
TEST(ViprIcmp, AnErrorQuotingATracerouteProbeGoesToTraceroute) {
  viprtest::SvcRouter t;
  TraceRtArgs a;
  a.web = true;
  a.host = viprtest::SvcRouter::kHost;
  t.run([&](Vipr& r) { ASSERT_EQ(r.vipr_traceRtTbl->start(a, 0x55), SMF_DEFERRED); });
  const auto probes = t.sent(kUdp);
  ASSERT_FALSE(probes.empty());
  const Bytes probe(probes.back().begin(), probes.back().begin() + 28);
  Bytes other = probe;
  other[20] ^= 0x40;  // another source port, of no traceroute
  const uint32_t hop = ip4(10, 1, 1, 254);
  for (const auto& [quote, taken] : {std::pair{probe, 1u}, std::pair{other, 0u}}) {
    SCOPED_TRACE(taken);
    Bytes rest = {0, 0, 0, 0};
    rest.insert(rest.end(), quote.begin(), quote.end());
    t.run([&](Vipr& r) {
      const uint32_t before = r.icmp->inType[Icmp::kTimeExceeded];
      PduSig* p = viprtest::SvcRouter::packet(
          r, ipBytes({.src = hop, .dst = viprtest::SvcRouter::kOwn, .body = msg(Icmp::kTimeExceeded, 0, rest)}));
      const uint32_t got = r.icmp->icmp_rxPdu(p, nullptr);
      EXPECT_EQ(got, taken);
      if (!got) ose::free_buf(&p);
      EXPECT_EQ(r.icmp->inType[Icmp::kTimeExceeded], before + 1);
    });
  }
}

// ---- errors -----------------------------------------------------------------------------

// What sendError makes of an offending packet: sent or not, and when sent
// the code, the word after the checksum and the quote's length.
struct ErrCase {
  const char* name;
  Pkt offending;
  uint8_t type, code;
  uint32_t extra;
  bool sent;
  uint8_t sentCode = 0;
  uint32_t word = 0;
  size_t quote = 0;
  std::function<void(Icmp&)> set = nullptr;
};

TEST(ViprIcmp, ErrorsTable) {
  const Pkt tcp{.src = kHost1, .dst = kHost2, .proto = kTcp, .ttl = 1, .body = Bytes(20, 7)};
  Pkt big = tcp;
  big.body = Bytes(1480, 0);
  for (size_t k = 0; k < big.body.size(); ++k) big.body[k] = static_cast<uint8_t>(k * 7);
  Pkt hundred = tcp;
  hundred.body = Bytes(80, 9);
  const Pkt echo{.src = kHost1, .dst = kHost2, .ttl = 1, .body = echoRqst()};
  const Pkt timeExceeded{.src = kHost1, .dst = kHost2, .ttl = 1, .body = msg(11, 0, Bytes(32, 0))};
  Pkt laterFragment = tcp;
  laterFragment.frag = 0x0010;
  Pkt firstFragment = tcp;
  firstFragment.frag = 0x2000;
  Pkt broadcast = tcp;
  broadcast.marks = kLimBcastMark;
  auto all = [](Icmp& i) { i.sendDestUnreachs = i.sendParamProbs = true; };
  const std::vector<ErrCase> cases = {
      {"time exceeded about a TCP packet", tcp, 11, 0, 0, true, 0, 0, 40},
      {"time exceeded about an echo request", echo, 11, 0, 0, true, 0, 0, 32},
      {"no error about an error", timeExceeded, 11, 0, 0, false},
      {"a redirect about an error", timeExceeded, 5, 1, kOwn1 + 1, true, 1, kOwn1 + 1, 56},
      {"type 3 off by default", tcp, 3, 0, 0, false},
      {"type 3 once switched on, with the MTU for code 4", tcp, 3, 4, 1400, true, 4, 1400, 40, all},
      {"type 11 switched off", tcp, 11, 0, 0, false, 0, 0, 0, [](Icmp& i) { i.sendTimeExceeds = false; }},
      {"type 12 off by default", tcp, 12, 20, 0, false},
      {"type 12 with code 20 gives code 0 and pointer 20", tcp, 12, 20, 0, true, 0, 20u << 24, 40, all},
      {"a 1500-byte packet quoted with 548 bytes", big, 11, 0, 0, true, 0, 0, 548},
      {"a 100-byte packet quoted whole", hundred, 11, 0, 0, true, 0, 0, 100},
      {"a later fragment", laterFragment, 11, 0, 0, false},
      {"the first fragment", firstFragment, 11, 0, 0, true, 0, 0, 40},
      {"a packet to a broadcast", broadcast, 11, 0, 0, false},
  };
  IcmpRouter t;
  for (const ErrCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sentBefore = t.sent().size();
    Bytes offending;
    t.run([&](Vipr& r) {
      Icmp& i = *r.icmp;
      const Counts before(i);
      if (c.set) c.set(i);
      PduSig* p = IcmpRouter::make(r, c.offending);
      offending.assign(pdu::data(p) + kNet, pdu::data(p) + get32(p, pdu::kEnd));
      i.sendError(p, c.type, c.code, 0, c.extra);
      ose::free_buf(&p);
      EXPECT_EQ(i.outMsgs, before.outMsgs + (c.sent ? 1 : 0));
      EXPECT_EQ(i.outType[c.type], before.outType[c.type] + (c.sent ? 1 : 0));
      i.sendDestUnreachs = i.sendParamProbs = false;
      i.sendTimeExceeds = true;
    });
    const auto sent = t.sent();
    EXPECT_EQ(sent.size(), sentBefore + (c.sent ? 1 : 0));
    if (!c.sent || sent.size() == sentBefore) continue;
    const Bytes& out = sent.back();
    ASSERT_EQ(out.size(), 28 + c.quote);
    EXPECT_EQ(get16(out.data(), 2), 28 + c.quote);
    EXPECT_EQ(get32(out.data(), 16), c.offending.src);
    EXPECT_EQ(out[9], kIcmp);
    EXPECT_EQ(get16(out.data(), 6), 0) << "not a fragment";
    EXPECT_TRUE(soundIcmp(out));
    EXPECT_EQ(out[20], c.type);
    EXPECT_EQ(out[21], c.sentCode);
    EXPECT_EQ(get32(out.data(), 24), c.word);
    EXPECT_EQ(Bytes(out.begin() + 28, out.end()),
              Bytes(offending.begin(), offending.begin() + static_cast<long>(c.quote)));
  }
}

// ---- echo requests ----------------------------------------------------------------------

TEST(ViprIcmp, EchoRequestsCarryTheSendTimeAndThePattern) {
  struct Case {
    const char* name;
    uint16_t size;
    const char* pattern;
    uint8_t ttl, tos;
    bool df;
    size_t data;  // the data bytes sent
    std::function<uint8_t(size_t)> byte;
  } cases[] = {
      {"size 2 carries the send time alone", 2, nullptr, 64, 0, false, 4, nullptr},
      {"size 56 with pattern ab", 56, "ab", 30, 0x10, true, 56, [](size_t k) { return k % 2 ? 'b' : 'a'; }},
      {"size 56 without a pattern", 56, nullptr, 255, 0, false, 56, [](size_t k) { return static_cast<uint8_t>(k); }},
  };
  IcmpRouter t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sentBefore = t.sent().size();
    t.run([&](Vipr& r) {
      const uint32_t out8 = r.icmp->outType[8];
      const auto* pat = reinterpret_cast<const uint8_t*>(c.pattern);
      EXPECT_EQ(r.icmp->icmp_sendEchoRqst(kOwn2, kHost2, c.size, c.ttl, c.tos, c.df, 0x1234, 3, pat,
                                          c.pattern ? static_cast<uint32_t>(std::strlen(c.pattern)) : 0),
                Icmp::kSent);
      EXPECT_EQ(r.icmp->outType[8], out8 + 1);
    });
    const auto sent = t.sent();
    ASSERT_EQ(sent.size(), sentBefore + 1);
    const Bytes& out = sent.back();
    ASSERT_EQ(out.size(), 28 + c.data);
    EXPECT_EQ(out[1], c.tos);
    EXPECT_EQ(get16(out.data(), 6), c.df ? 0x4000 : 0);
    EXPECT_EQ(out[8], c.ttl);
    EXPECT_EQ(get32(out.data(), 12), kOwn2);
    EXPECT_EQ(get32(out.data(), 16), kHost2);
    EXPECT_TRUE(soundIcmp(out));
    EXPECT_EQ(out[20], Icmp::kEchoRequest);
    EXPECT_EQ(get16(out.data(), 24), 0x1234);
    EXPECT_EQ(get16(out.data(), 26), 3);
    for (size_t k = 4; k < c.data; ++k) EXPECT_EQ(out[28 + k], c.byte(k)) << "byte " << k;
  }
}

TEST(ViprIcmp, AnEchoRequestWithoutARouteIsNotSentAndCounted) {
  IcmpRouter t;
  t.run([&](Vipr& r) {
    const uint32_t errors = r.icmp->outErrors, msgs = r.icmp->outMsgs;
    EXPECT_EQ(r.icmp->icmp_sendEchoRqst(0, ip4(20, 0, 0, 1), 56, 64, 0, false, 1, 1, nullptr, 0), Icmp::kNotSent);
    EXPECT_EQ(r.icmp->outErrors, errors + 1);
    EXPECT_EQ(r.icmp->outMsgs, msgs + 1);
    EXPECT_EQ(r.icmp->outType[8], 0u);
  });
  EXPECT_TRUE(t.sent().empty());
}

// ---- counters and the checksum ----------------------------------------------------------

TEST(ViprIcmp, StartsWithItsDefaultsAndCountsWhatOthersSend) {
  IcmpRouter t;
  t.run([&](Vipr& r) {
    const Icmp& i = *r.icmp;
    EXPECT_TRUE(i.replyToEchos);
    EXPECT_FALSE(i.sendDestUnreachs);
    EXPECT_TRUE(i.sendTimeExceeds);
    EXPECT_FALSE(i.sendParamProbs);
    EXPECT_TRUE(i.replyToMasks);
    r.icmp->countOut(Icmp::kRtrAdvert);
    EXPECT_EQ(i.outType[Icmp::kRtrAdvert], 1u);
    EXPECT_EQ(i.outMsgs, 1u);
  });
}

TEST(ViprIcmp, TheChecksumTakesAnOddLastByteAsTheHighByte) {
  const uint8_t three[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(icmp_cksum(three, 3), static_cast<uint16_t>(~(0x0102 + 0x0300)));
  const uint8_t carry[] = {0xFF, 0xFF, 0x00, 0x01};
  EXPECT_EQ(icmp_cksum(carry, 4), 0xFFFE);
  EXPECT_EQ(icmp_cksum(three, 0), 0xFFFF);
}

}  // namespace
