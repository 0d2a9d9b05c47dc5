// The ICMP tables of router 2 on a hardware board, through the broker: the
// switches a modify sets and what the router then answers, its counters after
// traffic, the stored switches after a restart, a request that cannot be read,
// and the view's show commands over the rows.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "icmp_vext.h"
#include "embmgt/smf_signal.h"
#include "ose/wire.h"
#include "testboard/board.h"
#include "utils/dispatch.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_icmp.h"
#include "vipr/vipr_icmp_tbl.h"
#include "vipr/vipr_pdu.h"
#include "vipr_board.h"

namespace {

using ose::wire::get16;
using ose::wire::put16;
using ose::wire::put32;
using peers::smfw::Entry;
using peers::smfw::kGet;
using peers::smfw::kModify;
using viprtest::Answer;
using viprtest::ip4;
using viprtest::ViprBoard;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOwn = ip4(10, 1, 1, 1), kHost = ip4(10, 1, 1, 9), kFar = ip4(10, 9, 9, 9);
constexpr uint32_t kMask24 = 0xFFFFFF00;
// The reasons the network processor hands a packet up with.
constexpr uint32_t kOptions = 4, kUcastMiss = 7, kTtl = 10, kForTheRouter = 11;

// An IPv4 packet with a sound header: 20 bytes, or 24 with a no-operation option.
Bytes ipPacket(uint32_t src, uint32_t dst, uint8_t proto, const Bytes& body, uint8_t ttl = 64, bool option = false) {
  const size_t hl = option ? 24 : 20;
  Bytes b(hl, 0);
  b[0] = static_cast<uint8_t>(0x40 | hl / 4);
  put16(b.data(), 2, static_cast<uint16_t>(hl + body.size()));
  b[8] = ttl;
  b[9] = proto;
  put32(b.data(), 12, src);
  put32(b.data(), 16, dst);
  if (option) std::fill(b.begin() + 20, b.end(), 1);
  put16(b.data(), 10, Vipr::vipr_cksum(b.data(), static_cast<int>(hl / 2)));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// An ICMP message of that type with 8 bytes after its header and its checksum.
Bytes icmpMsg(uint8_t type, uint16_t id = 0x8001) {
  Bytes m(12, 0);
  m[0] = type;
  put16(m.data(), 4, id);
  put16(m.data(), 2, icmp_cksum(m.data(), static_cast<uint32_t>(m.size())));
  return m;
}
Bytes udp() { return Bytes(12, 0x5A); }

// The five switches, what provokes each one's answer and the type of that answer.
struct Switch {
  const char* name;
  uint32_t tag;
  bool byDefault;
  uint32_t reason;
  Bytes packet;
  uint8_t answer;
};
std::vector<Switch> switches() {
  return {
      {"replyToEchos", 0x100, true, kForTheRouter, ipPacket(kHost, kOwn, 1, icmpMsg(Icmp::kEchoRequest)),
       Icmp::kEchoReply},
      {"sendDestUnreachs", 0x101, false, kUcastMiss, ipPacket(kHost, kFar, 17, udp()), Icmp::kDestUnreach},
      {"sendTimeExceeds", 0x102, true, kTtl, ipPacket(kHost, kFar, 17, udp(), 1), Icmp::kTimeExceeded},
      {"sendParamProbs", 0x103, false, kOptions, ipPacket(kHost, kFar, 17, udp(), 64, true), Icmp::kParamProblem},
      {"replyToMasks", 0x104, true, kForTheRouter, ipPacket(kHost, kOwn, 1, icmpMsg(Icmp::kMaskRequest)),
       Icmp::kMaskReply},
  };
}

// Router 2 with 10.1.1.1/24 on port 7 and its host 10.1.1.9 known by ARP;
// what it sends goes to the hardware agent.
struct IcmpBoard : ViprBoard {
  static constexpr uint32_t kPort = 7;
  static constexpr std::array<uint8_t, 6> kHostMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  LayerIfIndex lower = port(kPort);

  IcmpBoard() : ViprBoard(2, viprtest::kHardware, false) {
    know(icmp_vext_document);
    startIp();
    EXPECT_EQ(addIf(lower).error, 0u);
    EXPECT_EQ(addAddr(lower, kOwn, kMask24).error, 0u);
    EXPECT_TRUE(b.hal.link_event(kPort, true));
    learnHost();
  }
  // The host's ARP reply, unasked: the router makes its entry.
  void learnHost() {
    EXPECT_TRUE(b.k.run_until([&] { return hwIpIf(lower) != nullptr; }, 5000));
    Bytes a(28, 0);
    put16(a.data(), 0, 1);
    put16(a.data(), 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    put16(a.data(), 6, 2);
    std::memcpy(a.data() + 8, kHostMac.data(), 6);
    put32(a.data(), 14, kHost);
    put32(a.data(), 24, kOwn);
    EXPECT_TRUE(handUp(0, a, peers::halw::kPktArp));
  }
  bool handUp(uint32_t reason, const Bytes& payload, uint32_t flags = peers::halw::kPktIp) {
    const peers::HalIpIf* hw = hwIpIf(lower);
    if (!hw) return false;
    Bytes frame(14 + payload.size(), 0);
    std::memcpy(frame.data() + 6, kHostMac.data(), 6);
    put16(frame.data(), 12, flags == peers::halw::kPktArp ? 0x0806 : 0x0800);
    std::copy(payload.begin(), payload.end(), frame.begin() + 14);
    bool ok = b.hal.hand_up_frame(ip, hw->ifIndex, kPort, reason, frame, 14, flags);
    b.k.run_for(100);
    return ok;
  }
  // The ICMP messages of that type the router sent the hardware agent.
  size_t sent(uint8_t type) const {
    size_t n = 0;
    for (const auto& q : b.hal.requests()) {
      if (q.number != 0xD00 || q.bytes.size() <= vipr::pdu::kNet) continue;
      const size_t at = vipr::pdu::kData + q.bytes[vipr::pdu::kNet];
      if (q.bytes.size() < at + 20 || q.bytes[at + 9] != 1) continue;
      const size_t msg = at + (q.bytes[at] & 0x0F) * 4u;
      n += q.bytes.size() > msg && q.bytes[msg] == type;
    }
    return n;
  }
  // Whether the router answers the switch's packet.
  bool answers(const Switch& s) {
    const size_t before = sent(s.answer);
    EXPECT_TRUE(handUp(s.reason, s.packet)) << s.name;
    return sent(s.answer) > before;
  }
  Answer setSwitches(const std::vector<std::pair<uint32_t, bool>>& to) {
    std::vector<Entry> f;
    for (auto [tag, on] : to) f.push_back({tag, {static_cast<uint8_t>(on)}});
    return request(kModify, "icmp_cfg", f);
  }
  // A row of the table, by field name; empty when it cannot be read.
  std::map<std::string, uint64_t> row(const char* table) {
    std::map<std::string, uint64_t> out;
    std::optional<peers::MgmtAnswer> a = fetch(kGet, table);
    const em_TableMeta* t = nullptr;
    for (uint32_t i = 0; i < icmp_vext_document.tableCount; ++i)
      if (std::string(icmp_vext_document.tables[i].name) == table) t = &icmp_vext_document.tables[i];
    if (!a || a->error != 0 || !t) return out;
    for (uint32_t i = 0; i < t->fieldCount; ++i)
      if (std::optional<uint64_t> v = number(*a, t->fields[i].tag)) out[t->fields[i].name] = *v;
    return out;
  }
};

// ---- the switches ----------------------------------------------------------------------------

// A modify that carries one switch changes that switch alone: the router's
// answers to the five provoking packets, and the stored row, which holds all five.
TEST(IcmpTables, AModifyOfOneSwitchChangesThatSwitchAlone) {
  IcmpBoard t;
  const std::vector<Switch> all = switches();
  for (const Switch& s : all) EXPECT_EQ(t.answers(s), s.byDefault) << "by default: " << s.name;
  for (const Switch& changed : all) {
    SCOPED_TRACE(changed.name);
    std::vector<std::pair<uint32_t, bool>> defaults;
    for (const Switch& s : all) defaults.push_back({s.tag, s.byDefault});
    ASSERT_EQ(t.setSwitches(defaults).error, 0u);
    ASSERT_EQ(t.setSwitches({{changed.tag, !changed.byDefault}}).error, 0u);
    std::map<std::string, uint64_t> stored = t.row("icmp_cfg");
    for (const Switch& s : all) {
      const bool on = &s == &changed ? !s.byDefault : s.byDefault;
      EXPECT_EQ(t.answers(s), on) << s.name;
      EXPECT_EQ(stored[s.name], on ? 1u : 0u) << "stored " << s.name;
    }
  }
}


// A request whose replyToMasks cannot be read fails, though the four before
// it were read (the decoder marks that field alone): no switch changes.
TEST(IcmpTables, AnUndecodableReplyToMasksFailsAndChangesNoSwitch) {
  IcmpBoard t;
  const std::vector<Switch> all = switches();
  Answer a = t.request(kModify, "icmp_cfg",
                       {{0x100, {0}}, {0x101, {1}}, {0x102, {0}}, {0x103, {1}}, {0x104, {0, 1}}});
  EXPECT_EQ(a.error, 35u);
  for (const Switch& s : all) EXPECT_EQ(t.answers(s), s.byDefault) << s.name;
  EXPECT_TRUE(t.row("icmp_cfg").empty()) << "nothing stored";
}

// Set, stored, and set again from the stored row when the router's process
// starts again.
TEST(IcmpTables, TheStoredSwitchesComeBackAfterARestart) {
  IcmpBoard t;
  const std::vector<Switch> all = switches();
  ASSERT_EQ(t.setSwitches({{0x100, false}, {0x101, true}}).error, 0u);
  const std::map<std::string, uint64_t> stored = t.row("icmp_cfg");
  ASSERT_EQ(stored.size(), 5u);
  ose::kill_proc(t.ip);
  t.b.k.run_for(1000);
  t.ip = t.b.pid_of("ip.2");
  ASSERT_NE(t.ip, 0u);
  ASSERT_TRUE(t.waitUp());
  for (const auto& r : t.b.broker.refused_rows()) ADD_FAILURE() << r.table << " refused " << r.error;
  t.learnHost();
  // replyToEchos off and sendDestUnreachs on, as stored; the others as they were.
  for (const Switch& s : all) EXPECT_EQ(t.answers(s), s.tag == 0x100 ? false : s.tag == 0x101 || s.byDefault) << s.name;
  EXPECT_EQ(t.row("icmp_cfg"), stored);
}

// ---- the counters ----------------------------------------------------------------------------

// Each received type a number of times of its own, two messages too short to
// read, the answers and errors they draw, one answer that cannot be sent and
// a ping's requests: every counter of the row as the traffic made it.
TEST(IcmpTables, EveryCounterAfterTraffic) {
  IcmpBoard t;
  ASSERT_EQ(t.setSwitches({{0x101, true}, {0x103, true}}).error, 0u);
  struct In {
    uint8_t type;
    const char* field;
    int times;
  } in[] = {
      {Icmp::kEchoReply, "IcmpInEchoReps", 1},           {Icmp::kDestUnreach, "IcmpInDestUnreachs", 2},
      {Icmp::kSrcQuench, "IcmpInSrcQuenchs", 3},          {Icmp::kRedirect, "IcmpInRedirects", 4},
      {Icmp::kEchoRequest, "IcmpInEchos", 5},             {Icmp::kRtrAdvert, "IcmpInRtrAdverts", 6},
      {Icmp::kRtrSolicit, "IcmpInRtrSolicits", 7},        {Icmp::kTimeExceeded, "IcmpInTimeExcds", 8},
      {Icmp::kParamProblem, "IcmpInParamProbs", 9},       {Icmp::kTimestamp, "IcmpInTimestamps", 10},
      {Icmp::kTimestampReply, "IcmpInTimestampReps", 11}, {Icmp::kMaskRequest, "IcmpInAddrMasks", 12},
      {Icmp::kMaskReply, "IcmpInAddrMaskReps", 13},
  };
  std::map<std::string, uint64_t> want;
  uint64_t msgs = 0;
  for (const In& c : in) {
    for (int i = 0; i < c.times; ++i) ASSERT_TRUE(t.handUp(kForTheRouter, ipPacket(kHost, kOwn, 1, icmpMsg(c.type))));
    want[c.field] = static_cast<uint64_t>(c.times);
    msgs += static_cast<uint64_t>(c.times);
  }
  // An echo request from where the router has no route: its reply cannot leave.
  ASSERT_TRUE(t.handUp(kForTheRouter, ipPacket(ip4(10, 5, 5, 5), kOwn, 1, icmpMsg(Icmp::kEchoRequest))));
  ++want["IcmpInEchos"];
  ++msgs;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(t.handUp(kForTheRouter, ipPacket(kHost, kOwn, 1, Bytes(7, 0))));
  want["IcmpInErrors"] = 2;
  want["IcmpInMsgs"] = msgs + 2;
  // The errors the router sends, each a number of times of its own.
  const std::map<uint8_t, int> errors = {{Icmp::kDestUnreach, 1}, {Icmp::kTimeExceeded, 2}, {Icmp::kParamProblem, 3}};
  for (const Switch& s : switches()) {
    auto times = errors.find(s.answer);
    for (int i = 0; times != errors.end() && i < times->second; ++i) ASSERT_TRUE(t.handUp(s.reason, s.packet));
  }
  const std::optional<peers::MgmtAnswer> ping =
      t.fetch(peers::smfw::kCreate, "ipPing",
              {{0x100, viprtest::u32(kHost)}, {0x101, viprtest::u32(2)}, {0x104, viprtest::u32(100)}});
  ASSERT_TRUE(ping.has_value());
  ASSERT_TRUE(t.b.k.run_until([&] { return t.sent(Icmp::kEchoRequest) == 2; }, 5000));
  want["IcmpOutEchoReps"] = 5;
  want["IcmpOutAddrMaskReps"] = 12;
  want["IcmpOutDestUnreachs"] = 1;
  want["IcmpOutTimeExcds"] = 2;
  want["IcmpOutParamProbs"] = 3;
  want["IcmpOutEchos"] = 2;
  want["IcmpOutErrors"] = 1;
  want["IcmpOutMsgs"] = 5 + 12 + 1 + 2 + 3 + 2 + 1;
  std::map<std::string, uint64_t> got = t.row("icmp_stats");
  ASSERT_EQ(got.size(), 30u) << "every counter present";
  for (const auto& [field, value] : got) EXPECT_EQ(value, want[field]) << field;
}


// Router 2 in a process of the test's own, with an agent of its own, so that
// a job can set the handler's counters before the table reads them.
struct OwnRouter {
  tboard::Board b{viprtest::kHardware};
  peers::MgmtApp app{b.k, "tester"};
  ose::PROCESS pid = 0;
  using Job = std::function<void(Vipr&)>;

  OwnRouter() {
    ViprBoard::knowDocument(b, icmp_vext_document);
    pid = b.k.spawn("ip.2", [this] { body(); });
    b.k.run_for(1000);
  }
  void body() {
    Vipr* r = sys::make<Vipr>(0, 2);
    em_Lib* lib = em_InitWithEzns(r->dispatcher, r->ezns, 2, nullptr);
    struct Owner {
      Vipr* r;
      em_Lib* lib;
      ~Owner() {
        sys::destroy(r);
        if (lib) em_Cleanup(lib);
      }
    } owner{r, lib};
    r->agent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lib));
    r->icmp->icmp_initMgt();
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
      ose::SIGNAL* sig = ose::receive(any);
      if (const void* job = tboard::job_of(sig)) {
        (*static_cast<const Job*>(job))(*r);
        tboard::job_done(sig);
        continue;
      }
      uint8_t taken = 0;
      if (dispatch_DispatchSignal(r->dispatcher, sig, &taken) != DISPATCH_OK || !taken) ose::free_buf(&sig);
    }
  }
  void run(const Job& job) {
    EXPECT_TRUE(tboard::send_job(pid, &job));
    b.k.run_for(10);
  }
  std::optional<peers::MgmtAnswer> get() {
    peers::MgmtRequest r;
    r.op = kGet;
    r.table = "icmp_stats";
    r.sub_realm = 2;
    auto a = app.request(r);
    b.k.run_for(100);
    return a;
  }
};

// Each counter a value of its own: every field of the row shows its own source.
TEST(IcmpTables, EachCounterOfTheRowIsItsOwnSourcesValue) {
  OwnRouter t;
  struct Case {
    uint32_t tag;
    bool out;
    int type;  // -1: the total, -2: the errors
  } cases[] = {
      {0x100, false, -1}, {0x101, false, -2}, {0x102, false, 3},  {0x103, false, 11}, {0x104, false, 12},
      {0x105, false, 4},  {0x106, false, 5},  {0x107, false, 8},  {0x108, false, 0},  {0x109, false, 13},
      {0x10A, false, 14}, {0x10B, false, 17}, {0x10C, false, 18}, {0x10D, false, 9},  {0x10E, false, 10},
      {0x10F, true, -1},  {0x110, true, -2},  {0x111, true, 3},   {0x112, true, 11},  {0x113, true, 12},
      {0x114, true, 4},   {0x115, true, 5},   {0x116, true, 8},   {0x117, true, 0},   {0x118, true, 13},
      {0x119, true, 14},  {0x11A, true, 17},  {0x11B, true, 18},  {0x11C, true, 9},   {0x11D, true, 10},
  };
  // A value no other counter has, none of them 0.
  auto value = [](const Case& c) { return (c.out ? 1000u : 100u) + static_cast<uint32_t>(c.type + 2); };
  t.run([&](Vipr& r) {
    Icmp& h = *r.icmp;
    for (const Case& c : cases) {
      uint32_t& cell = c.type == -1 ? (c.out ? h.outMsgs : h.inMsgs)
                       : c.type == -2 ? (c.out ? h.outErrors : h.inErrors)
                                      : (c.out ? h.outType : h.inType)[c.type];
      cell = value(c);
    }
  });
  std::optional<peers::MgmtAnswer> a = t.get();
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->error, 0u);
  for (const Case& c : cases) EXPECT_EQ(ViprBoard::number(*a, c.tag), value(c)) << std::hex << c.tag;
}

// Without an IP router behind it, neither table has a row.
TEST(IcmpTables, WithoutItsRouterNeitherTableHasARow) {
  OwnRouter t;
  t.run([&](Vipr& r) {
    icmp_cfgTable cfg(r.agent, nullptr);
    icmp_statsTable stats(r.agent, nullptr);
    for (em_Table* table : {static_cast<em_Table*>(&cfg), static_cast<em_Table*>(&stats)}) {
      const uint32_t op = table == &cfg ? smf::SIG_MODIFY : smf::SIG_GET;
      smf_Signal_t* rq = smf_nalloc(80, op);
      smf::put32(rq, smf::kVersion, 6);
      smf::set_payload_length(rq, 0);
      smf_Signal_t* resp = nullptr;
      (*table)(rq, &resp);
      ASSERT_NE(resp, nullptr);
      EXPECT_EQ(smf::error(resp), 37u) << table->props()->name;
      if (resp != rq) smf_free_buf(&resp);
      smf_free_buf(&rq);
    }
  });
}

// ---- the presentation ------------------------------------------------------------------------

// A show command of the view over the rows: one field a line, its header in
// a column of its width, then the value.
std::vector<std::string> show(const char* command, const std::map<std::string, uint64_t>& cfg,
                              const std::map<std::string, uint64_t>& stats) {
  pugi::xml_document xml;
  std::vector<std::string> out;
  if (!xml.load_buffer(icmp_vext_document.text, icmp_vext_document.size)) return out;
  pugi::xml_node app = xml.child("application");
  pugi::xml_node view = app.find_child_by_attribute("view", "name", "icmp_view");
  pugi::xml_node cmd = view.child("cli").find_child_by_attribute("command", "name", command);
  for (pugi::xml_node col : cmd.children("column")) {
    const std::string field = col.attribute("field").value();
    pugi::xml_node f;
    for (pugi::xml_node t : app.children("table"))
      if (!f) f = t.find_child_by_attribute("field", "name", field.c_str());
    std::string line = f.attribute("header").value();
    line.resize(std::max<size_t>(line.size(), col.attribute("width").as_uint()), ' ');
    if (auto v = cfg.find(field); v != cfg.end()) line += v->second ? "true" : "false";
    if (auto v = stats.find(field); v != stats.end()) line += std::to_string(v->second);
    out.push_back(line);
  }
  return out;
}

// show-outStats: 14 lines, none for the destination unreachables sent, which
// the table still counts.
TEST(IcmpTables, TheShowCommandsOverTheRows) {
  IcmpBoard t;
  ASSERT_EQ(t.setSwitches({{0x101, true}, {0x103, true}}).error, 0u);
  for (const Switch& s : switches()) ASSERT_TRUE(t.answers(s)) << s.name;
  const std::map<std::string, uint64_t> cfg = t.row("icmp_cfg"), stats = t.row("icmp_stats");
  ASSERT_EQ(stats.at("IcmpOutDestUnreachs"), 1u);
  struct Case {
    const char* command;
    size_t lines;
    std::string first, last;
  } cases[] = {
      {"show", 8, "Reply To Echos                          true", "Out Errors                              0"},
      {"show-inStats", 15, "In Messages                             2", "In Router Solicits                      0"},
      {"show-outStats", 14, "Out Messages                            5", "Out Router Solicits                     0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = show(c.command, cfg, stats);
    ASSERT_EQ(lines.size(), c.lines) << c.command;
    EXPECT_EQ(lines.front(), c.first) << c.command;
    EXPECT_EQ(lines.back(), c.last) << c.command;
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("Out Dest Unreachables", 0), std::string::npos) << c.command;
  }
  const std::vector<std::string> out = show("show-outStats", cfg, stats);
  EXPECT_NE(std::find(out.begin(), out.end(), "Out Time Exceededs                      1"), out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "Out Param Problems                      1"), out.end());
}

}  // namespace
