// The spanning tree's test world: one process standing for the VLAN
// process, which owns the bridges and ports, routes their timers' expiry
// signals by key, takes frames for cabled ports, and runs the test's calls;
// fake VLANs and VLAN interfaces that log events, traps, flushes, hardware
// programming and frames. All on the kernel's virtual clock.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/ose.h"
#include "ose/wire.h"
#include "stp/bpdu.h"
#include "stp/bridge.h"
#include "stp/port.h"

namespace stp::test {

constexpr ose::SIGSELECT kCall = 0x7F01, kFrame = 0x7F02;

struct Log {
  std::vector<Evt> events;
  std::vector<std::string> args;  // each event's arguments, as "a,b,c"
  size_t count(Evt e) const { return std::count(events.begin(), events.end(), e); }
  void add(Evt e, std::span<const Arg> a) {
    events.push_back(e);
    std::string s;
    for (const Arg& x : a) {
      if (!s.empty()) s += ",";
      if (x.kind == Arg::Text) s += x.text ? x.text : "";
      else if (x.kind == Arg::Value) s += std::to_string(x.value);
      else s += "id";
    }
    args.push_back(s);
  }
  // The arguments of the last event of that kind.
  std::string last(Evt e) const {
    for (size_t i = events.size(); i-- > 0;)
      if (events[i] == e) return args[i];
    return "-";
  }
};

struct FakeVlan final : VlanHost {
  uint32_t key = 0x05000001;
  uint16_t vid = 10;
  unsigned level = 7;
  bool up = true;
  Log log;
  std::vector<Trap> traps;
  int flushes = 0;
  std::vector<bool> halBridge;  // each add (true) or remove
  uint32_t stpKey() const override { return key; }
  unsigned stpLogLevel() const override { return level; }
  void stpEvent(Evt e, std::span<const Arg> a) override { log.add(e, a); }
  bool starved = false;  // no timer signal to be had
  ose::SIGNAL* stpAllocTimer(ose::OSBUFSIZE size, ose::SIGSELECT no) override {
    return starved ? nullptr : ose::alloc(size, no);
  }
  uint16_t stpVlanId() const override { return vid; }
  bool stpVlanUp() const override { return up; }
  void stpTrap(Trap t) override { traps.push_back(t); }
  void stpFlush() override { ++flushes; }
  void stpHalBridge(bool add) override { halBridge.push_back(add); }
  size_t trapCount(Trap t) const { return std::count(traps.begin(), traps.end(), t); }
};

struct World;

struct FakeIf final : IfHost {
  World* world = nullptr;
  uint32_t key = 0;
  uint16_t id = 0;
  uint8_t mac[6] = {};
  bool tagged = false, up = true, lag = false, registered = true, refuse = false;
  bool record = true;  // keeps what it sends
  bool starved = false;  // no timer signal to be had
  unsigned level = 7;
  FakeIf* peer = nullptr;  // the other end of the cable
  std::function<void(const uint8_t*, size_t)> tap;  // sees every frame sent
  uint32_t lower = 0;
  std::string name;
  Log log;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<uint64_t> sentAt;  // virtual microseconds
  bool learn = false, forward = false;
  int programs = 0;
  uint32_t stpKey() const override { return key; }
  unsigned stpLogLevel() const override { return level; }
  void stpEvent(Evt e, std::span<const Arg> a) override { log.add(e, a); }
  ose::SIGNAL* stpAllocTimer(ose::OSBUFSIZE size, ose::SIGSELECT no) override {
    return starved ? nullptr : ose::alloc(size, no);
  }
  uint16_t stpIfId() const override { return id; }
  const uint8_t* stpMac() const override { return mac; }
  bool stpTagged() const override { return tagged; }
  bool stpIfUp() const override { return up; }
  bool stpOnLag() const override { return lag; }
  bool stpRegistered() const override { return registered; }
  const char* stpName() const override { return name.c_str(); }
  uint32_t stpLowerIfIndex() const override { return lower; }
  bool stpTransmit(const uint8_t* f, size_t len) override;
  void stpProgram(bool l, bool f) override {
    learn = l;
    forward = f;
    ++programs;
  }
  // Configuration BPDUs sent, decoded.
  std::vector<bpdu::Config> configs() const {
    std::vector<bpdu::Config> out;
    for (const auto& f : sent) {
      bpdu::Parsed p = bpdu::parse(f.data(), f.size());
      if (p.kind == bpdu::Kind::Config) out.push_back(p.config);
    }
    return out;
  }
  size_t tcns() const {
    size_t n = 0;
    for (const auto& f : sent) n += bpdu::parse(f.data(), f.size()).kind == bpdu::Kind::Tcn;
    return n;
  }
};

struct World {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  ose::PROCESS pid = 0;
  std::deque<std::function<void()>> calls;
  std::function<void(ose::SIGNAL*)> onTimer;  // takes every expiry when set
  std::function<void()> afterEach;            // runs after each signal the process took
  // By the owner's key: 0x05 in the top byte, the VLAN's number in bits 12
  // to 23 and the interface's in the low 12, so a lookup is two indexes
  // (a busy world of thousands of VLANs routes every frame and expiry).
  template <class T>
  struct ByKey {
    std::vector<std::vector<T*>> slots;
    T* find(uint32_t key) const {
      uint32_t v = (key >> 12) & 0xFFF, i = key & 0xFFF;
      return v < slots.size() && i < slots[v].size() ? slots[v][i] : nullptr;
    }
    void set(uint32_t key, T* t) {
      uint32_t v = (key >> 12) & 0xFFF, i = key & 0xFFF;
      if (slots.size() <= v) slots.resize(v + 1);
      if (slots[v].size() <= i) slots[v].resize(i + 1);
      slots[v][i] = t;
    }
  };
  ByKey<SpanningTreeBridge> bridges;
  ByKey<SpanningTreePort> ports;
  std::deque<std::unique_ptr<FakeVlan>> vlans;
  std::deque<std::unique_ptr<FakeIf>> ifs;
  std::vector<std::unique_ptr<SpanningTreeBridge>> ownedBridges;
  std::vector<std::unique_ptr<SpanningTreePort>> ownedPorts;

  // The process allocates from the system pool, or from a pool of its own
  // block of that many bytes and buffer sizes (count first).
  explicit World(uint32_t poolBytes = 0, const uint32_t* bufferSizes = nullptr) {
    ose::PROCESS block = 0;
    if (poolBytes) {
      block = ose::create_block("vlan");
      ose::create_pool(block, 0, poolBytes, bufferSizes, nullptr);
    }
    pid = k.spawn("vlan.0", [this] {
      static const ose::SIGSELECT any[] = {0};
      for (;;) {
        ose::SIGNAL* s = ose::receive(any);
        ose::SIGSELECT n = ose::sig_no(s);
        if (n == kCall) {
          while (!calls.empty()) {
            auto f = std::move(calls.front());
            calls.pop_front();
            f();
          }
        } else if (n == kFrame) {
          SpanningTreePort* p = ports.find(ose::wire::get32(s, 4));
          uint32_t len = ose::wire::get32(s, 8);
          if (p) p->rxFrame(ose::bytes(s) + 12, len);
        } else if (onTimer && n >= kTimerSigFirst && n <= kTimerSigLast) {
          onTimer(s);
        } else if (isBridgeTimerSig(n)) {
          if (SpanningTreeBridge* b = bridges.find(ose::wire::get32(s, kTimerKey)))
            b->timerExpired(ose::wire::get8(s, kTimerType));
        } else if (isPortTimerSig(n)) {
          if (SpanningTreePort* p = ports.find(ose::wire::get32(s, kTimerKey)))
            p->timerExpired(ose::wire::get8(s, kTimerType));
        }
        ose::free_buf(&s);
        if (afterEach) afterEach();
      }
    }, 16, block);
  }
  ~World() {
    // Timers go with their owners inside the process that requested them.
    in([this] {
      ownedPorts.clear();
      ownedBridges.clear();
    });
  }

  // Runs f in the VLAN process, and everything it sets off at this instant.
  void in(std::function<void()> f) {
    calls.push_back(std::move(f));
    ose::SIGNAL* s = ose::alloc(8, kCall);
    ose::send(&s, pid);
    k.run();
  }
  void advance(uint32_t ms) { k.run_for(ms); }
  uint64_t nowMs() const { return k.now_us() / 1000; }

  FakeVlan& vlan(uint16_t vid = 10) {
    vlans.push_back(std::make_unique<FakeVlan>());
    FakeVlan& v = *vlans.back();
    v.vid = vid;
    v.key = 0x05000000u | (static_cast<uint32_t>(vlans.size()) << 12);
    return v;
  }
  SpanningTreeBridge& bridge(FakeVlan& v) {
    SpanningTreeBridge* b = nullptr;
    in([&] {
      ownedBridges.push_back(std::make_unique<SpanningTreeBridge>(v));
      b = ownedBridges.back().get();
    });
    bridges.set(v.key, b);
    return *b;
  }
  // An interface with its number, MAC's last byte and link report.
  FakeIf& iface(FakeVlan& v, uint16_t id, uint8_t macLast) {
    ifs.push_back(std::make_unique<FakeIf>());
    FakeIf& f = *ifs.back();
    f.world = this;
    f.id = id;
    f.key = v.key | id;
    f.lower = 0x02000000u | id;
    f.name = "eth.2." + std::to_string(id);
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, static_cast<uint8_t>(v.vid), macLast};
    memcpy(f.mac, mac, 6);
    return f;
  }
  SpanningTreePort& port(FakeIf& f, SpanningTreeBridge& b) {
    SpanningTreePort* p = nullptr;
    in([&] {
      ownedPorts.push_back(std::make_unique<SpanningTreePort>(f, b));
      p = ownedPorts.back().get();
    });
    ports.set(f.key, p);
    return *p;
  }
  void destroy(SpanningTreePort& p) {
    ports.set(p.vif().stpKey(), nullptr);
    in([&] {
      std::erase_if(ownedPorts, [&](const auto& o) { return o.get() == &p; });
    });
  }
  static void cable(FakeIf& a, FakeIf& b) {
    a.peer = &b;
    b.peer = &a;
  }
  // A frame sent on a cable, to arrive at the interface of that key.
  void carry(uint32_t toKey, const uint8_t* f, size_t len) {
    // As large as the packet the VLAN interface sends it in (64 bytes of
    // packet header before the frame), so the process's pool holds as much.
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(64 + len), kFrame);
    ose::wire::put32(s, 4, toKey);
    ose::wire::put32(s, 8, static_cast<uint32_t>(len));
    memcpy(ose::bytes(s) + 12, f, len);
    ose::send(&s, pid);
  }
  // A frame arriving on the interface, as a foreign bridge sends it.
  void deliver(const FakeIf& to, const std::vector<uint8_t>& frame) {
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(12 + frame.size()), kFrame);
    ose::wire::put32(s, 4, to.key);
    ose::wire::put32(s, 8, static_cast<uint32_t>(frame.size()));
    if (!frame.empty()) memcpy(ose::bytes(s) + 12, frame.data(), frame.size());
    ose::send(&s, pid);
    k.run();
  }
};

inline bool FakeIf::stpTransmit(const uint8_t* f, size_t len) {
  if (refuse) return false;
  if (record) {
    sent.emplace_back(f, f + len);
    sentAt.push_back(world->k.now_us());
  }
  if (tap) tap(f, len);
  if (peer && peer->up) world->carry(peer->key, f, len);
  return true;
}

// A foreign bridge's BPDUs.
inline BridgeId bid(uint16_t prio, uint8_t macLast) {
  uint8_t b[8] = {static_cast<uint8_t>(prio >> 8), static_cast<uint8_t>(prio), 0x00, 0xAA, 0xBB, 0xCC, 0xDD, macLast};
  return BridgeId(b);
}
inline std::vector<uint8_t> configFrame(const bpdu::Config& c, bool tagged = false, uint16_t vid = 10) {
  static constexpr uint8_t src[6] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  std::vector<uint8_t> f(bpdu::kFrameLen);
  bpdu::encodeConfig(f.data(), src, tagged, vid, c);
  return f;
}
inline std::vector<uint8_t> tcnFrame(bool tagged = false, uint16_t vid = 10) {
  static constexpr uint8_t src[6] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  std::vector<uint8_t> f(bpdu::kFrameLen);
  bpdu::encodeTcn(f.data(), src, tagged, vid);
  return f;
}
// A root's configuration BPDU with the usual times.
inline bpdu::Config rootConfig(const BridgeId& root, uint32_t cost = 0, const BridgeId* sender = nullptr,
                               uint16_t port = 0x8001, uint16_t msgAgeS = 0, uint16_t maxAgeS = 20) {
  bpdu::Config c;
  c.root = root;
  c.cost = cost;
  c.bridge = sender ? *sender : root;
  c.port = port;
  c.messageAge = static_cast<uint16_t>(msgAgeS * 256);
  c.maxAge = static_cast<uint16_t>(maxAgeS * 256);
  c.hello = 2 * 256;
  c.forwardDelay = 15 * 256;
  return c;
}

}  // namespace stp::test
