// Port mirrors on the booted module: set, changed, re-applied after a port
// returns and removed through their rows, their status and availability
// texts, and the copies the hardware then makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eth_board.h"

namespace {

using namespace ethtest;
using peers::smfw::Entry;
namespace smfw = peers::smfw;

constexpr uint32_t kIn = 1, kOut = 2, kBoth = 3;

std::string mirrorMessage(const peers::MgmtAnswer& a) {
  const Entry* m = a.find(smfw::kMessageTag);
  if (!m || m->value.size() != 4) return "";
  return PortMirrorConfig__meta.messages[get32(m->value.data(), 0) - 1].text;
}
std::vector<uint32_t> inError(const peers::MgmtAnswer& a) {
  std::vector<uint32_t> tags;
  for (const Entry& e : a.entries)
    if (e.tag == smfw::kFieldErrorTag && e.value.size() == 4) tags.push_back(0x100 + get32(e.value.data(), 0));
  return tags;
}

struct MirrorBoard : EthBoard {
  using EthBoard::EthBoard;
  // A PortMirrorConfig request; observer 0, mode or direction -1: left out.
  peers::MgmtAnswer mirror(ose::SIGSELECT op, uint32_t source, uint32_t observer, int mode = -1, int dir = -1) {
    std::vector<Entry> f = {{0x100, word(index(source))}};
    if (observer) f.push_back({0x101, word(index(observer))});
    if (mode >= 0) f.push_back({0x102, {static_cast<uint8_t>(mode)}});
    if (dir >= 0) f.push_back({0x103, word(static_cast<uint32_t>(dir))});
    return request(op, "PortMirrorConfig", f);
  }
  // The port's mirror settings as the hardware holds them.
  struct Mirror {
    uint8_t observer, egress, ingress;
    uint32_t observerIndex;
    bool operator==(const Mirror&) const = default;
  };
  Mirror inHardware(uint32_t port) {
    const auto& c = hw(port).config;
    return {c[ethcfg::kMirrorObserver], c[ethcfg::kMirrorEgress], c[ethcfg::kMirrorIngress],
            get32(c.data(), ethcfg::kMirrorObserverIndex)};
  }
  std::string available() {
    auto a = request(smfw::kGet, "PortMirrorAvailable", {});
    const Entry* t = a.find(0x100);
    return t ? std::string(t->value.begin(), t->value.end() - (t->value.empty() || t->value.back() ? 0 : 1)) : "";
  }
  int operStatus(uint32_t source) {
    auto a = request(smfw::kGet, "PortMirrorStatus", {{0x100, word(index(source))}});
    const Entry* s = a.find(0x101);
    return a.error ? -static_cast<int>(a.error) : s ? static_cast<int>(get32(s->value.data(), 0)) : -1;
  }
  size_t configures(uint32_t port, size_t from) {
    size_t n = 0;
    const auto& all = b.hal.requests();
    for (size_t i = from; i < all.size(); ++i)
      n += all[i].number == 0x1186 && all[i].bytes.size() >= 32 && get32(all[i].bytes.data(), 28) == index(port);
    return n;
  }
};

// One mirror per network processor: the first rule that a request breaks
// answers, with the Part's messages; the ports' settings follow each step.
TEST(PortMirror, AMirrorIsSetChangedAndRemovedThroughItsRow) {
  MirrorBoard e;
  e.stackIp(5);
  e.stackIp(6);
  ASSERT_TRUE(e.b.hal.link_event(5, true, 1, 1));
  ASSERT_TRUE(e.b.hal.link_event(25, true, 1, 0));  // runs at 10M
  e.b.k.run_for(100);
  EXPECT_EQ(e.available(), "eth.2.1-eth.2.44");
  const std::string both = "Port cannot be both a mirror and an observer.";
  using M = MirrorBoard::Mirror;
  struct Step {
    const char* what;
    ose::SIGSELECT op;
    uint32_t source, observer;
    int mode, dir;
    uint32_t error;
    std::string text;
    std::vector<uint32_t> inError;
    M source5, observer1;  // afterwards
    bool observerEnabled;
  } steps[] = {
      {"source and observer one port", smfw::kCreate, 5, 5, -1, -1, 35, both, {0x100}, {}, {}, false},
      {"a 10M source", smfw::kCreate, 25, 26, -1, -1, 35, "Port mirroring not available for 10MB ports.", {0x100},
       {}, {}, false},
      {"an observer in use", smfw::kCreate, 3, 6, -1, -1, 35, "Observer port cannot be stacked.", {0x101}, {}, {},
       false},
      {"an observer the board lacks", smfw::kCreate, 3, 50, -1, -1, 35, "", {0x101}, {}, {}, false},
      {"modify without a mirror", smfw::kModify, 5, 1, 0, -1, 37, "", {}, {}, {}, false},
      {"set", smfw::kCreate, 5, 1, -1, -1, 0, "", {}, {0, 1, 1, 0}, {1, 0, 0, 0}, true},
      {"again", smfw::kCreate, 5, 1, -1, -1, 38, "", {}, {0, 1, 1, 0}, {1, 0, 0, 0}, true},
      {"the same processor", smfw::kCreate, 7, 8, -1, -1, 35, "Port is not available for mirroring.", {0x100},
       {0, 1, 1, 0}, {1, 0, 0, 0}, true},
      {"the observer as source", smfw::kCreate, 1, 3, -1, -1, 35, both, {0x100}, {0, 1, 1, 0}, {1, 0, 0, 0}, true},
      {"the source as observer", smfw::kCreate, 3, 5, -1, -1, 35, both, {0x101}, {0, 1, 1, 0}, {1, 0, 0, 0}, true},
      {"inbound only", smfw::kModify, 5, 0, -1, kIn, 0, "", {}, {0, 0, 1, 0}, {1, 0, 0, 0}, true},
      {"off", smfw::kModify, 5, 0, 0, -1, 0, "", {}, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {"on, outbound", smfw::kModify, 5, 0, 1, kOut, 0, "", {}, {0, 1, 0, 0}, {1, 0, 0, 0}, true},
      {"removed", smfw::kDelete, 5, 0, -1, -1, 0, "", {}, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {"removed again", smfw::kDelete, 5, 0, -1, -1, 37, "", {}, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    size_t from = e.b.hal.requests().size();
    auto a = e.mirror(s.op, s.source, s.observer, s.mode, s.dir);
    EXPECT_EQ(a.error, s.error);
    EXPECT_EQ(mirrorMessage(a), s.text);
    EXPECT_EQ(inError(a), s.inError);
    M src = s.source5, obs = s.observer1;
    if (src.egress || src.ingress) src.observerIndex = e.index(1);
    EXPECT_EQ(e.inHardware(5), src);
    EXPECT_EQ(e.inHardware(1), obs);
    EXPECT_EQ(e.hw(1).enabled, s.observerEnabled);
    if (std::string(s.what) == "inbound only") {
      EXPECT_EQ(e.configures(5, from), 1u);  // the source alone is configured again
      EXPECT_EQ(e.configures(1, from), 0u);
    }
    if (s.error) {
      EXPECT_EQ(e.configures(5, from) + e.configures(1, from), 0u);
    }
  }
  // An observer takes no upper layer; a new observer releases the old one.
  ASSERT_EQ(e.mirror(smfw::kCreate, 5, 1).error, 0u);
  for (const char* upper : {"tbip", "tbvlan", "tblag"}) EXPECT_EQ(e.stack(upper, 3, 1), LSTK_IN_USE_MIRROR) << upper;
  ASSERT_EQ(e.mirror(smfw::kModify, 5, 2).error, 0u);
  EXPECT_EQ(e.inHardware(1), (M{0, 0, 0, 0}));
  EXPECT_FALSE(e.hw(1).enabled);
  EXPECT_EQ(e.inHardware(2), (M{1, 0, 0, 0}));
  EXPECT_TRUE(e.hw(2).enabled);
  EXPECT_EQ(e.inHardware(5), (M{0, 1, 1, e.index(2)}));
}

// The status of a mirror and the ports still free for one, as the texts say.
TEST(PortMirror, StatusAndAvailabilityFollowTheMirrors) {
  MirrorBoard e;
  e.stackIp(5);
  EXPECT_EQ(e.operStatus(5), -37);
  ASSERT_EQ(e.mirror(smfw::kCreate, 5, 1).error, 0u);
  EXPECT_EQ(e.available(), "eth.2.3-eth.2.4,eth.2.25-eth.2.44");
  struct Step {
    const char* what;
    std::function<void()> act;
    int status;
  } steps[] = {
      {"source and observer down", [] {}, 0},
      {"source up", [&] { e.b.hal.link_event(5, true, 1, 1); }, 0},
      {"observer's link up", [&] { e.b.hal.link_event(1, true, 1, 2); }, 1},
      {"mirror off", [&] { e.mirror(smfw::kModify, 5, 0, 0); }, 0},
      {"on again", [&] { e.mirror(smfw::kModify, 5, 0, 1); }, 1},
      {"source down", [&] { e.b.hal.link_event(5, false); }, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    e.b.k.run_for(100);
    EXPECT_EQ(e.operStatus(5), s.status);
  }
  ASSERT_EQ(e.mirror(smfw::kCreate, 25, 3).error, 0u);
  EXPECT_EQ(e.available(), "none");
  // The walks go by slot and by source, and end.
  struct Walk {
    const char* table;
    std::vector<uint32_t> sources;
  } walks[] = {{"PortMirrorStatus", {5, 25}}, {"PortCopyConfig", {5, 25}}};
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.table);
    std::vector<Entry> key = {{0x100, e.word(0x80000000)}};  // the lowest key, as a walk starts
    if (std::string(w.table) == "PortCopyConfig") key.push_back({0x101, e.word(0)});
    std::vector<uint32_t> seen;
    for (int i = 0; i < 4; ++i) {
      auto a = e.request(smfw::kNext, w.table, key);
      if (a.error) {
        EXPECT_EQ(a.error, 37u);
        break;
      }
      ASSERT_TRUE(a.find(0x100));
      seen.push_back((get32(a.find(0x100)->value.data(), 0) >> 16) & 0xFF);
      key[0].value = a.find(0x100)->value;
    }
    EXPECT_EQ(seen, w.sources);
  }
  ASSERT_EQ(e.mirror(smfw::kDelete, 5, 0).error, 0u);
  EXPECT_EQ(e.available(), "eth.2.1-eth.2.2,eth.2.5-eth.2.24");
}

TEST(PortMirror, TheAvailabilityTextNamesTheBoardsFreeProcessors) {
  struct Case {
    uint32_t type, nps;
    std::vector<std::pair<uint32_t, uint32_t>> mirrors;  // source, observer
    std::string text;
  } cases[] = {
      {5, 3, {}, "eth.2.1-eth.2.12"},
      {5, 3, {{5, 6}}, "eth.2.1-eth.2.4,eth.2.9-eth.2.12"},
      {5, 3, {{1, 2}, {9, 10}}, "eth.2.5-eth.2.8"},
      {5, 3, {{1, 2}, {5, 6}, {9, 10}}, "none"},
      {10, 1, {}, "eth.2.1-eth.2.18"},
      {10, 1, {{1, 2}}, "none"},
      {12, 1, {}, "eth.2.1-eth.2.4"},
      {12, 1, {{1, 2}}, "none"},
      {2, 0, {}, "Can not determine."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 100 + c.mirrors.size());
    peers::BoardRecord r = Board::record(c.type == 5 ? 5 : 1);
    r.platform_type = c.type;
    r.num_nps = c.nps;
    MirrorBoard e(r, {});
    ASSERT_EQ(e.slot, 2u);  // the ports are named by it, as everywhere
    for (auto [source, observer] : c.mirrors) EXPECT_EQ(e.mirror(smfw::kCreate, source, observer).error, 0u);
    EXPECT_EQ(e.available(), c.text);
  }
}

// While a mirror is set, the hardware sends a copy of what the source takes
// in or sends, as the direction says, out of the observer onto its wire.
TEST(PortMirror, TheHardwareCopiesTheSourcesFramesOutOfTheObserver) {
  MirrorBoard e;
  e.stackIp(5);
  std::vector<std::vector<uint8_t>> wire;
  e.b.hal.set_wire(1, [&](const uint8_t* f, size_t n) { wire.emplace_back(f, f + n); });
  std::vector<uint8_t> in(60, 0xA1), out(60, 0xB2);
  in[12] = out[12] = 0x88;  // a type the hardware hands nobody
  in[13] = out[13] = 0xB5;
  ASSERT_EQ(e.mirror(smfw::kCreate, 5, 1).error, 0u);
  struct Case {
    const char* what;
    int mode, dir;
    std::vector<std::vector<uint8_t>> copies;
  } cases[] = {
      {"both", 1, kBoth, {in, out}},
      {"in", 1, kIn, {in}},
      {"out", 1, kOut, {out}},
      {"off", 0, kBoth, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(e.mirror(smfw::kModify, 5, 0, c.mode, c.dir).error, 0u);
    wire.clear();
    uint64_t sent = e.hw(1).framesOut;
    e.b.hal.receive(5, in.data(), in.size());
    EXPECT_TRUE(e.b.hal.send_frame(5, out.data(), out.size()));
    EXPECT_EQ(wire, c.copies);
    EXPECT_EQ(e.hw(1).framesOut - sent, c.copies.size());
  }
  // The console's view of the hardware's mirrors.
  EXPECT_EQ(e.b.hal.show("mirrors"), "none\n");
  ASSERT_EQ(e.mirror(smfw::kModify, 5, 0, 1, kIn).error, 0u);
  char text[160];
  snprintf(text, sizeof text, "observer port 1 ifIndex=0x%08x out=%llu\nmirror port 5 in to port 1 (ifIndex 0x%08x)\n",
           e.index(1), static_cast<unsigned long long>(e.hw(1).framesOut), e.index(1));
  EXPECT_EQ(e.b.hal.show("mirrors"), text);
}

// An observer sends copies only while it runs: administratively down it is
// disabled in the hardware and sends none; up again it sends them again. A
// 10/100 observer runs as a gigabit one does.
TEST(PortMirror, AnObserverThatIsDownSendsNoCopies) {
  for (uint32_t observer : {1u, 7u}) {
    SCOPED_TRACE(observer);
    MirrorBoard e;
    e.stackIp(5);
    ASSERT_EQ(e.mirror(smfw::kCreate, 5, observer).error, 0u);
    size_t copies = 0;
    e.b.hal.set_wire(observer, [&](const uint8_t*, size_t) { ++copies; });
    std::vector<uint8_t> out(60, 0xB2);
    out[12] = 0x88;
    out[13] = 0xB5;
    for (uint8_t admin : {1, 0, 1}) {
      SCOPED_TRACE(int{admin});
      EXPECT_EQ(e.request(smfw::kModify, "if_cfg", {{0x100, e.key(observer)}, {0x101, {admin}}}).error, 0u);
      copies = 0;
      EXPECT_TRUE(e.b.hal.send_frame(5, out.data(), out.size()));
      EXPECT_EQ(e.hw(observer).enabled, admin == 1);
      EXPECT_EQ(copies, admin);
    }
  }
}

// A port that comes back with its agent gets its part of the mirror again:
// with its first configuration, or, for a source whose observer returned, as
// the observer's configuration is confirmed.
TEST(PortMirror, AMirrorIsAppliedAgainWhenItsPortsReturn) {
  struct Case {
    const char* what;
    uint32_t observer;
    const char* agent;
  } cases[] = {
      {"both ports' agent", 1, "HALAGENT_PORT_NP:2"},
      {"the observer's agent alone", 25, "HALAGENT_PORT_NP:3"},
      {"the module, from its stored row", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MirrorBoard e;
    e.stackIp(5);
    ASSERT_EQ(e.mirror(smfw::kCreate, 5, c.observer).error, 0u);
    MirrorBoard::Mirror source = e.inHardware(5), observer = e.inHardware(c.observer);
    ASSERT_EQ(observer.observer, 1);
    // The hardware forgets the mirror while its agent or the module is away.
    for (uint32_t p : {5u, c.observer})
      std::fill(e.b.hal.state().ports[p - 1].config.begin() + 41, e.b.hal.state().ports[p - 1].config.end(), 0);
    std::string name = e.name(0).substr(0, e.name(0).size() - 2);  // the module's process, eth.<slot>
    if (c.agent) {
      e.b.hal.restart(c.agent);
    } else {
      ose::kill_proc(e.eth);
    }
    e.b.k.run_for(1000);
    ose::PROCESS now = e.b.pid_of(name.c_str());
    EXPECT_NE(now, 0u);
    EXPECT_EQ(now == e.eth, c.agent != nullptr);
    EXPECT_EQ(e.inHardware(5), source);
    EXPECT_EQ(e.inHardware(c.observer), observer);
    std::vector<std::vector<uint8_t>> wire;
    e.b.hal.set_wire(c.observer, [&](const uint8_t* f, size_t n) { wire.emplace_back(f, f + n); });
    std::vector<uint8_t> frame(60, 0x5A);
    EXPECT_TRUE(e.b.hal.send_frame(5, frame.data(), frame.size()));
    EXPECT_EQ(wire.size(), 1u);
  }
}

// A port copy is a mirror made through the SMON view: it needs a running
// source and an observer with its link, and it copies at once.
TEST(PortMirror, APortCopyNeedsRunningPortsAndSwitchesTheMirrorOn) {
  MirrorBoard e;
  e.stackIp(5);
  auto copy = [&](ose::SIGSELECT op, uint32_t source, uint32_t observer) {
    std::vector<Entry> keys = {{0x100, e.word(e.index(source))}, {0x101, e.word(e.index(observer))}};
    return e.request(op, "PortCopyConfig", keys).error;
  };
  struct Step {
    const char* what;
    std::function<void()> before;
    ose::SIGSELECT op;
    uint32_t observer, error;
    int status;  // of the mirror afterwards; -37: none
  } steps[] = {
      {"source down", [] {}, smfw::kCreate, 1, 35, -37},
      {"observer's link down", [&] { e.b.hal.link_event(5, true, 1, 1); }, smfw::kCreate, 1, 35, -37},
      {"both running", [&] { e.b.hal.link_event(1, true, 1, 2); }, smfw::kCreate, 1, 0, 1},
      {"another observer", [] {}, smfw::kCreate, 2, 35, 1},
      {"removed", [] {}, smfw::kDelete, 1, 0, -37},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    e.b.k.run_for(100);
    EXPECT_EQ(copy(s.op, 5, s.observer), s.error);
    EXPECT_EQ(e.operStatus(5), s.status);
  }
}

}  // namespace
