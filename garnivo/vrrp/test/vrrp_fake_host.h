// The VRRP test world: a fake IP layer that records every call VRRP makes
// of it, in order, and one kernel process per engine standing for its IP
// process, which runs the test's calls, routes the engine's timer signals
// back to it and takes the packets of joined engines. The redundancy
// service and the event manager are sinks that keep what they are sent.
// Raised events are read back from the module's early-event queue. All on
// the kernel's virtual clock.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "layer/lcm.h"
#include "loadmod/dize.h"
#include "loadmod/events.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "ose/wire.h"
#include "vrrp/vrrp.h"
#include "vrrp/vrrp_events.h"
#include "vrrp/vrrp_host.h"

namespace vrrp::test {

constexpr ose::SIGSELECT kCall = 0x7F51, kPacket = 0x7F52;

// An IP packet (from its IP header on) in a PDU laid out as the IP layer's:
// the header at `headroom` bytes into the data area.
inline PduSig* makePdu(const std::vector<uint8_t>& ip, uint32_t headroom = pdu::kHeadroom) {
  const uint32_t end = headroom + static_cast<uint32_t>(ip.size());
  PduSig* p = ose::alloc(static_cast<ose::OSBUFSIZE>(pdu::kData + end + 4), lcm::kPdu);
  memset(ose::bytes(p) + 4, 0, pdu::kData + end);
  ose::wire::put8(p, pdu::kNet, static_cast<uint8_t>(headroom));
  ose::wire::put32(p, pdu::kEnd, end);
  if (!ip.empty()) memcpy(ose::bytes(p) + pdu::kData + headroom, ip.data(), ip.size());
  ose::wire::put32(p, pdu::kData + end, lcm::pdu::kGuard);
  return p;
}

// An interface of the fake IP layer.
struct FakeIf {
  bool up = true;
  std::vector<uint32_t> addrs;  // ascending
  std::vector<uint32_t> subnets;  // addresses valid for the interface besides its own (masks: /24)
};

// One call VRRP made of the IP layer.
struct HostCall {
  enum Kind { Sent, RouterState, IcmpState, AddressUpdate } kind;
  uint8_t vrid = 0;
  LayerIfIndex lower = 0;
  uint32_t value = 0;  // forwarding state, ICMP on, or the sent PDU's IP-layer flags
  std::vector<uint8_t> bytes;  // a sent packet from its IP header on
  uint8_t mac[6] = {};
  std::vector<uint32_t> added, removed;
  uint64_t atUs = 0;
};

struct World;

struct FakeHost final : VrrpHost {
  World* world = nullptr;
  std::map<LayerIfIndex, FakeIf> ifs;
  std::vector<HostCall> calls;
  bool refuseSend = false, noPdu = false;
  ose::PROCESS evtMgr = 0, vsrp = 0;
  uint8_t vswitch = 1;
  uint32_t inst = 0x005, agentHandle = 0, level = 7;
  int ended = 0;
  std::function<void(const HostCall&)> onSend;  // sees every packet taken

  FakeIf& iface(LayerIfIndex lower, std::vector<uint32_t> addrs) {
    FakeIf& f = ifs[lower];
    std::sort(addrs.begin(), addrs.end());
    f.addrs = std::move(addrs);
    return f;
  }

  bool ifExists(LayerIfIndex lower) override { return ifs.count(lower) != 0; }
  bool ifUp(LayerIfIndex lower) override {
    auto it = ifs.find(lower);
    return it != ifs.end() && it->second.up;
  }
  // The interface's own addresses and the rest of their /24.
  bool addrValidForIf(uint32_t addr, LayerIfIndex lower) override {
    auto it = ifs.find(lower);
    if (it == ifs.end()) return false;
    for (uint32_t a : it->second.addrs)
      if ((a & 0xFFFFFF00u) == (addr & 0xFFFFFF00u)) return true;
    return false;
  }
  uint32_t nextIfAddr(LayerIfIndex lower, uint32_t addr) override {
    auto it = ifs.find(lower);
    if (it == ifs.end()) return 0;
    for (uint32_t a : it->second.addrs)
      if (a > addr) return a;
    return 0;
  }
  uint32_t allocLen = 0, allocHeadroom = 0;  // of the last PDU asked for
  PduSig* allocPdu(uint32_t len, uint32_t headroom) override {
    allocLen = len;
    allocHeadroom = headroom;
    if (noPdu) return nullptr;
    return makePdu(std::vector<uint8_t>(len), headroom);
  }
  bool sendPdu(PduSig* p) override;
  void routerState(uint8_t vrid, LayerIfIndex lower, VrrpFwdState st) override {
    calls.push_back({.kind = HostCall::RouterState, .vrid = vrid, .lower = lower, .value = st});
  }
  void icmpState(uint8_t vrid, LayerIfIndex lower, bool on) override {
    calls.push_back({.kind = HostCall::IcmpState, .vrid = vrid, .lower = lower, .value = on});
  }
  void addressUpdate(LayerIfIndex lower, const uint8_t mac[6], const std::vector<uint32_t>& added,
                     const std::vector<uint32_t>& removed) override {
    HostCall c{.kind = HostCall::AddressUpdate, .lower = lower, .added = added, .removed = removed};
    memcpy(c.mac, mac, 6);
    calls.push_back(std::move(c));
  }
  ose::PROCESS evtMgrPid() override { return evtMgr; }
  ose::PROCESS vsrpPid() override { return vsrp; }
  uint8_t vSwitch() override { return vswitch; }
  uint32_t instance() override { return inst; }
  uint32_t agent() override { return agentHandle; }
  uint32_t logLevel() override { return level; }
  void endProcess() override { ++ended; }

  // The calls of one kind, in order.
  std::vector<HostCall> of(HostCall::Kind k) const {
    std::vector<HostCall> out;
    for (const HostCall& c : calls)
      if (c.kind == k) out.push_back(c);
    return out;
  }
  std::vector<HostCall> sent() const { return of(HostCall::Sent); }
  void clear() { calls.clear(); }
};

// A peer process that keeps every signal it is sent.
struct Sink {
  ose::PROCESS pid = 0;
  std::vector<std::vector<uint8_t>> got;
  size_t count(ose::SIGSELECT no) const {
    return std::count_if(got.begin(), got.end(), [no](const auto& b) { return ose::wire::get32(b.data(), 0) == no; });
  }
};

// One raised event: the signal's image from offset 0.
struct RaisedEvent {
  std::vector<uint8_t> bytes;
  uint32_t id() const { return ose::wire::get32(bytes.data(), evt::kId); }
  ose::PROCESS pid() const { return ose::wire::get32(bytes.data(), evt::kPid); }
  uint32_t u32(size_t off) const { return ose::wire::get32(bytes.data(), off); }
  uint8_t u8(size_t off) const { return bytes[off]; }
  std::string str(size_t off) const { return reinterpret_cast<const char*>(bytes.data() + off); }
};

// One engine in its own IP process.
struct Node {
  World* world = nullptr;
  FakeHost host;
  Vrrp* v = nullptr;
  ose::PROCESS pid = 0;
  std::deque<std::function<void()>> calls;
  // Where each interface's packets go: the other node and its interface.
  std::map<LayerIfIndex, std::pair<Node*, LayerIfIndex>> links;
  bool keepTimers = true;  // false: timer signals are freed unseen
  bool holdTimers = false;  // true: timer signals wait in `held` until release()
  std::vector<ose::SIGNAL*> held;

  // Runs f in this node's process, and everything it sets off at this instant.
  void in(std::function<void()> f);
  // A packet arriving on an interface, handed to vrrp_rxPdu.
  void deliver(LayerIfIndex lower, const std::vector<uint8_t>& ip);
  // The held timer signals handed to the engine now, as if they had just come back.
  void release();
  // A router built, added and, unless told otherwise, started in the process.
  VrrpVirtRouter* router(LayerIfIndex lower, uint8_t vrid, std::list<uint32_t> addrs, uint8_t prio = 100,
                         uint32_t preempt = kTrue, uint32_t primary = 0, bool icmp = false, bool start = true,
                         uint16_t interval = 1);
};

struct World {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  std::deque<std::unique_ptr<Node>> nodes;
  Sink vsrp, evtMgr;

  World() {
    // The module's context for the processes of the test, so that raised
    // events wait in its early-event queue.
    k.spawn("setup", [this] {
      auto* c = new ModuleContext;
      events_ = &c->events;
      ose::set_module_data(c, [](void* d) { delete static_cast<ModuleContext*>(d); });
    });
    k.run();
    vsrp.pid = sink("VSRP_service", vsrp);
    evtMgr.pid = sink("evtmgr", evtMgr);
  }
  ~World() {
    for (auto& n : nodes)
      if (n->v) n->in([&n] {
          vrrp_destroy(n->v);
          n->v = nullptr;
        });
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  ose::PROCESS sink(const char* name, Sink& s) {
    ose::PROCESS pid = k.spawn(name, [&s] {
      static const ose::SIGSELECT any[] = {0};
      for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        const uint8_t* b = ose::bytes(sig);
        s.got.emplace_back(b, b + ose::sigsize(&sig));
        ose::free_buf(&sig);
      }
    });
    k.run();
    return pid;
  }

  // A node whose engine is created in its process.
  Node& node(const char* name = "ip.0") {
    nodes.push_back(std::make_unique<Node>());
    Node& n = *nodes.back();
    n.world = this;
    n.host.world = this;
    n.pid = k.spawn(name, [&n] {
      static const ose::SIGSELECT any[] = {0};
      for (;;) {
        ose::SIGNAL* s = ose::receive(any);
        const ose::SIGSELECT no = ose::sig_no(s);
        if (no == kCall) {
          while (!n.calls.empty()) {
            auto f = std::move(n.calls.front());
            n.calls.pop_front();
            f();
          }
        } else if (no == kPacket) {
          const LayerIfIndex lower = ose::wire::get32(s, 4);
          const uint32_t len = ose::wire::get32(s, 8);
          PduSig* p = makePdu(std::vector<uint8_t>(ose::bytes(s) + 12, ose::bytes(s) + 12 + len));
          vrrp_rxPdu(n.v, p, lower);
        } else if (no == sig::kTimer && n.holdTimers) {
          n.held.push_back(s);
          continue;
        } else if (no == sig::kTimer && n.keepTimers) {
          if (vrrp_handleTimeout(n.v, s)) continue;
        }
        ose::free_buf(&s);
      }
    });
    k.run();
    n.in([&n] { n.v = vrrp_create(&n.host); });
    return n;
  }

  // Packets sent by a on its interface la arrive at b on lb, and back.
  static void join(Node& a, LayerIfIndex la, Node& b, LayerIfIndex lb) {
    a.links[la] = {&b, lb};
    b.links[lb] = {&a, la};
  }

  void advance(uint32_t ms) { k.run_for(ms); }
  uint64_t nowMs() const { return k.now_us() / 1000; }

  // Raised events (of one process, when given).
  std::vector<RaisedEvent> events(const EventRecord& rec, ose::PROCESS pid = 0) {
    std::vector<RaisedEvent> out;
    if (!events_) return out;
    for (const SavedEvent& e : events_->pending_events) {
      RaisedEvent r{e.bytes};
      if (r.id() == rec.id && (!pid || r.pid() == pid)) out.push_back(std::move(r));
    }
    return out;
  }
  size_t count(const EventRecord& rec, ose::PROCESS pid = 0) { return events(rec, pid).size(); }
  // The last event of that record; an empty one when none was raised.
  RaisedEvent last(const EventRecord& rec, ose::PROCESS pid = 0) {
    auto all = events(rec, pid);
    return all.empty() ? RaisedEvent{std::vector<uint8_t>(rec.size)} : all.back();
  }
  // The texts of the debug events raised.
  std::vector<std::string> debugTexts(ose::PROCESS pid = 0) {
    std::vector<std::string> out;
    for (const RaisedEvent& e : events(vrrpevt_generic_debug, pid)) out.push_back(e.str(80));
    return out;
  }
  void clearEvents() {
    if (events_) events_->pending_events.clear();
  }
  ModuleEvents* events_ = nullptr;
};

inline void Node::in(std::function<void()> f) {
  calls.push_back(std::move(f));
  ose::SIGNAL* s = ose::alloc(8, kCall);
  ose::send(&s, pid);
  world->k.run();
}

inline void Node::deliver(LayerIfIndex lower, const std::vector<uint8_t>& ip) {
  ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(12 + ip.size()), kPacket);
  ose::wire::put32(s, 4, lower);
  ose::wire::put32(s, 8, static_cast<uint32_t>(ip.size()));
  if (!ip.empty()) memcpy(ose::bytes(s) + 12, ip.data(), ip.size());
  ose::send(&s, pid);
  world->k.run();
}

inline void Node::release() {
  in([this] {
    for (ose::SIGNAL* s : held)
      if (!vrrp_handleTimeout(v, s)) ose::free_buf(&s);
    held.clear();
  });
}

inline VrrpVirtRouter* Node::router(LayerIfIndex lower, uint8_t vrid, std::list<uint32_t> addrs, uint8_t prio,
                                    uint32_t preempt, uint32_t primary, bool icmp, bool start, uint16_t interval) {
  VrrpVirtRouter* r = nullptr;
  in([&] {
    auto u = std::make_unique<VrrpVirtRouter>(*v, lower, vrid, addrs, primary, prio, interval, preempt, icmp);
    r = u.get();
    v->addVirtualRouter(std::move(u));
    if (start) v->startVirtualRouter(r);
  });
  return r;
}

inline bool FakeHost::sendPdu(PduSig* p) {
  if (refuseSend) return false;
  const uint32_t end = ose::wire::get32(p, pdu::kEnd), net = ose::wire::get8(p, pdu::kNet);
  HostCall c{.kind = HostCall::Sent, .value = ose::wire::get32(p, pdu::kIpFlags)};
  c.bytes.assign(ose::bytes(p) + pdu::kData + net, ose::bytes(p) + pdu::kData + end);
  c.atUs = world ? world->k.now_us() : 0;
  // It leaves by the interface that owns its source address.
  const uint32_t src = c.bytes.size() >= 20 ? ose::wire::get32(c.bytes.data(), 12) : 0;
  for (const auto& [lower, f] : ifs)
    if (std::find(f.addrs.begin(), f.addrs.end(), src) != f.addrs.end()) c.lower = lower;
  ose::free_buf(&p);
  if (world)
    for (auto& n : world->nodes) {
      if (&n->host != this) continue;
      auto it = n->links.find(c.lower);
      if (it == n->links.end() || !ifUp(c.lower)) break;
      Node& to = *it->second.first;
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(12 + c.bytes.size()), kPacket);
      ose::wire::put32(s, 4, it->second.second);
      ose::wire::put32(s, 8, static_cast<uint32_t>(c.bytes.size()));
      memcpy(ose::bytes(s) + 12, c.bytes.data(), c.bytes.size());
      ose::send(&s, to.pid);
      break;
    }
  if (onSend) onSend(c);
  calls.push_back(std::move(c));
  return true;
}

// Advertisements as a foreign router sends them, from the IP header on.
struct Adv {
  uint8_t versionType = 0x21, vrid = 1, priority = 100, authType = 0, interval = 1, ttl = 255;
  uint32_t src = 0x0A000002;
  std::vector<uint32_t> addrs{0x0A000064};
  int count = -1;          // the count byte; -1: the number of addresses
  int ipTotal = -1;        // the IP total length; -1: as built
  int cutTo = -1;          // bytes kept; -1: all
  bool badChecksum = false;
  uint8_t ihl = 5;

  std::vector<uint8_t> bytes() const {
    const uint32_t hl = ihl * 4u;
    const uint32_t n = static_cast<uint32_t>(addrs.size());
    std::vector<uint8_t> b(hl + adv::kFixed + 4 * n);
    b[0] = static_cast<uint8_t>(0x40 | ihl);
    ose::wire::put16(b.data(), 2, static_cast<uint16_t>(ipTotal >= 0 ? ipTotal : b.size()));
    b[8] = ttl;
    b[9] = adv::kProto;
    ose::wire::put32(b.data(), 12, src);
    ose::wire::put32(b.data(), 16, adv::kGroup);
    uint8_t* a = b.data() + hl;
    a[adv::kVersion] = versionType;
    a[adv::kVrid] = vrid;
    a[adv::kPriority] = priority;
    a[adv::kCount] = static_cast<uint8_t>(count >= 0 ? count : n);
    a[adv::kAuthType] = authType;
    a[adv::kInterval] = interval;
    for (uint32_t i = 0; i < n; ++i) ose::wire::put32(a, adv::kAddrs + 4 * i, addrs[i]);
    uint16_t ck = inetChecksum(a, adv::kFixed + 4 * n);
    if (badChecksum) ck ^= 0x0101;
    ose::wire::put16(a, adv::kChecksum, ck);
    if (cutTo >= 0 && static_cast<size_t>(cutTo) < b.size()) b.resize(cutTo);
    return b;
  }
};

}  // namespace vrrp::test
