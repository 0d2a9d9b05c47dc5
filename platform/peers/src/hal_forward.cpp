#include "hal_forward.h"

#include <array>
#include <cstring>
#include <vector>

#include "hal_policy_match.h"
#include "ose/wire.h"

namespace peers {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;

HalVlan& HalState::vlan_add(uint32_t ifIndex, uint32_t vlanId) {
  HalVlan& v = vlans[ifIndex];
  if (auto old = vlanOfId_.find(v.vlanId); v.vlanId != vlanId && old != vlanOfId_.end() && old->second == ifIndex)
    vlanOfId_.erase(old);
  v.vlanId = vlanId;
  vlanOfId_[vlanId] = ifIndex;
  return v;
}

void HalState::vlan_remove(uint32_t ifIndex) {
  auto v = vlans.find(ifIndex);
  if (v == vlans.end()) return;
  for (const auto& [lower, m] : v->second.members)
    if (auto c = vlansOfIf_.find(lower); c != vlansOfIf_.end() && --c->second == 0) vlansOfIf_.erase(c);
  if (auto id = vlanOfId_.find(v->second.vlanId); id != vlanOfId_.end() && id->second == ifIndex) vlanOfId_.erase(id);
  vlans.erase(v);
}

HalVlanMember* HalState::member_add(uint32_t vlanIfIndex, uint32_t lower) {
  auto v = vlans.find(vlanIfIndex);
  if (v == vlans.end()) return nullptr;
  auto [m, added] = v->second.members.try_emplace(lower);
  if (added) ++vlansOfIf_[lower];
  return &m->second;
}

void HalState::member_remove(uint32_t vlanIfIndex, uint32_t lower) {
  auto v = vlans.find(vlanIfIndex);
  if (v == vlans.end() || !v->second.members.erase(lower)) return;
  if (auto c = vlansOfIf_.find(lower); c != vlansOfIf_.end() && --c->second == 0) vlansOfIf_.erase(c);
}

HalLag& HalState::lag_add(uint32_t lagIfIndex) { return lags[lagIfIndex]; }

void HalState::lag_remove(uint32_t lagIfIndex) {
  auto g = lags.find(lagIfIndex);
  if (g == lags.end()) return;
  for (const auto& [port, m] : g->second.members) lagOfPort_.erase(port);
  lags.erase(g);
}

bool HalState::lag_member_add(uint32_t lagIfIndex, uint32_t portIfIndex, HalLagMember member) {
  auto g = lags.find(lagIfIndex);
  if (g == lags.end()) return false;
  // A port is in one group at most: added to another, it leaves the first.
  auto [at, added] = lagOfPort_.try_emplace(portIfIndex, lagIfIndex);
  if (!added && at->second != lagIfIndex) {
    if (auto old = lags.find(at->second); old != lags.end()) old->second.members.erase(portIfIndex);
    at->second = lagIfIndex;
  }
  g->second.members[portIfIndex] = member;
  return true;
}

bool HalState::lag_member_remove(uint32_t lagIfIndex, uint32_t portIfIndex) {
  auto g = lags.find(lagIfIndex);
  if (g == lags.end()) return false;
  if (g->second.members.erase(portIfIndex)) lagOfPort_.erase(portIfIndex);
  return true;
}

uint32_t HalState::vlan_index_of_id(uint32_t vlanId) const {
  auto it = vlanOfId_.find(vlanId);
  return it == vlanOfId_.end() ? 0 : it->second;
}
HalVlan* HalState::vlan_of_id(uint32_t vlanId) {
  auto it = vlanOfId_.find(vlanId);
  auto v = it == vlanOfId_.end() ? vlans.end() : vlans.find(it->second);
  return v == vlans.end() ? nullptr : &v->second;
}
bool HalState::in_vlan(uint32_t lower) const { return vlansOfIf_.count(lower) != 0; }
uint32_t HalState::lag_of(uint32_t portIfIndex) const {
  auto it = lagOfPort_.find(portIfIndex);
  return it == lagOfPort_.end() ? 0 : it->second;
}

namespace detail {
namespace {

constexpr uint8_t kBpduGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
// The virtual routers' advertisements (224.0.0.18), and their MACs: the VRID last.
constexpr uint8_t kVrrpGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x12};
constexpr uint8_t kVirtualMac[5] = {0x00, 0x00, 0x5E, 0x00, 0x01};
constexpr uint16_t kTagType = 0x8100, kArp = 0x0806, kIpv4 = 0x0800;
constexpr uint32_t kDiscardVlan = 4095, kForRouter = 11;
constexpr size_t kAddr = 12;  // destination and source

// A frame as the hardware parses it: the addresses, an 802.1Q tag when there
// is one, and the type behind it.
struct Frame {
  const uint8_t* f;
  size_t n;
  bool tagged = false;
  uint16_t tci = 0, type = 0;
  uint8_t link = 14;  // the link header's length
  const uint8_t* dst() const { return f; }
  const uint8_t* src() const { return f + 6; }
  bool group() const { return f[0] & 1; }
};

bool all_ones(const uint8_t* a) {
  for (int i = 0; i < 6; ++i)
    if (a[i] != 0xFF) return false;
  return true;
}
bool all_zero(const uint8_t* a) {
  for (int i = 0; i < 6; ++i)
    if (a[i]) return false;
  return true;
}
// The other reserved addresses of bridges (01:80:C2:00:00:01 to 0F): never forwarded.
bool reserved(const uint8_t* a) { return std::memcmp(a, kBpduGroup, 5) == 0 && a[5] <= 0x0F; }

std::string process(const char* kind, uint32_t vRouter) { return std::string(kind) + "." + std::to_string(vRouter); }

// Frames of one flow keep to one member of a group.
uint32_t flow_hash(const uint8_t* addrs) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < kAddr; ++i) h = (h ^ addrs[i]) * 16777619u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}

bool send_out(HalState& hw, uint32_t ifIndex, const uint8_t* f, size_t n, FrameOut& to);

class Switch {
 public:
  Switch(HalState& hw, HalPort& port, const Frame& fr, FrameOut& to) : hw_(hw), port_(port), fr_(fr), to_(to) {}

  // A frame of the control processor's, or one routed onto a VLAN: out of
  // the VLAN's members as a frame that came from none of them.
  bool out_on(HalVlan& v) {
    if (v.vlanId == 0 || v.vlanId >= kDiscardVlan) return false;
    vlan_ = &v;
    vid_ = v.vlanId;
    in_ = 0;
    return forward();
  }

  bool run() {
    in_ = port_.ifIndex;
    if (auto g = hw_.lags.find(hw_.lag_of(in_)); g != hw_.lags.end()) {
      // Frames from any member are the group's; a disabled group takes none.
      if (!g->second.enabled) return discard();
      in_ = g->first;
    }
    if (!hw_.in_vlan(in_)) return routed();
    // No station sends from a group or the all-zero address: such a frame
    // would be learned or flooded as if one did, so it is dropped and counted.
    if ((fr_.src()[0] & 1) || all_zero(fr_.src())) return discard();
    uint32_t vid = fr_.tci & 0xFFF;
    if (vid == 0) vid = get32(port_.config.data(), 36);  // untagged or priority-tagged: the port's default VLAN
    HalVlan* v = vid == 0 || vid >= kDiscardVlan ? nullptr : hw_.vlan_of_id(vid);
    auto m = v ? v->members.find(in_) : std::map<uint32_t, HalVlanMember>::iterator{};
    if (!v || m == v->members.end()) return discard();  // a VLAN the port is not in, or the discard VLAN
    if (std::memcmp(fr_.dst(), kBpduGroup, 6) == 0)
      // The spanning tree hears its BPDUs whatever the member's state.
      return to_.up(process("vlan", v->vRouter), m->second.memberIfIndex, port_.number, 0, fr_.f, fr_.n, fr_.link, 0);
    vlan_ = v;
    vid_ = vid;
    // A member that learns but does not forward (the learning state) learns all the same.
    if (!reserved(fr_.dst()) && v->option1 && m->second.learning) learn();
    if (reserved(fr_.dst()) || !m->second.forwarding) {
      ++m->second.discards;
      return false;
    }
    ++m->second.framesIn;
    bool forRouter = false, up = to_router(forRouter);
    if (forRouter) return up;
    return forward() || up;
  }

 private:
  HalState& hw_;
  HalPort& port_;
  const Frame& fr_;
  FrameOut& to_;
  uint32_t in_ = 0, vid_ = 0;  // the receiving interface (the port or its group), the frame's VLAN
  HalVlan* vlan_ = nullptr;
  std::vector<uint8_t> buf_;  // a frame as a member sends it

  // A frame the port took in and drops, counted there.
  bool discard() {
    hal_count_drop(port_, true);
    return false;
  }

  // A port in no VLAN: BPDUs, ARP and IPv4 for an IP interface on it go up;
  // the network processor switches nothing else for the control processor.
  bool routed() {
    const char* to = nullptr;
    uint32_t dest = 0, reason = 0, flags = 0;
    if (std::memcmp(fr_.dst(), kBpduGroup, 6) == 0) {
      to = "vlan.0";
      dest = in_;
    } else if (fr_.type == kArp) {
      to = "ip.0";
      flags = halw::kPktArp;
    } else if (fr_.type == kIpv4) {
      auto ipIf = hw_.ipIfs.find({0, in_});
      if (ipIf == hw_.ipIfs.end()) return false;
      // The port's inbound policy table: it is routed by the control processor, so only a denial acts here.
      const PolicyIf at = hal_policy_if(hw_, 0, in_);
      if (hal_policy_apply(hw_, fr_.f + fr_.link, fr_.n - fr_.link, at, {}, true).act == PolicyVerdict::Act::Drop)
        return false;
      to = "ip.0";
      dest = ipIf->second.ifIndex;
      reason = kForRouter;
      flags = halw::kPktIp;
    } else {
      return false;
    }
    return to_.up(to, dest, port_.number, reason, fr_.f, fr_.n, fr_.link, flags);
  }

  // The source is learned on the receiving interface; a static entry stays.
  void learn() {
    if (fr_.src()[0] & 1 || all_zero(fr_.src())) return;
    HalMac key;
    std::memcpy(key.mac.data(), fr_.src(), 6);
    key.vlanId = vid_;
    HalMacEntry learned{static_cast<uint16_t>(in_ >> 16), in_, true};
    if (auto it = hw_.unicast.find(key); it != hw_.unicast.end()) {
      if (it->second.learned) it->second = learned;
    } else if (hw_.unicast.size() < kMaxUnicast) {
      hw_.unicast.emplace(key, learned);
    }
  }

  // A virtual router's MAC is the router's only while the IP interface
  // forwards for that VRID; otherwise it is any other station's.
  bool virtual_mac_forwards(uint32_t lower) const {
    if (std::memcmp(fr_.dst(), kVirtualMac, 5) != 0) return false;
    auto v = hw_.vrids.find({vlan_->vRouter, lower, fr_.dst()[5]});
    return v != hw_.vrids.end() && v->second == 1;
  }

  // ARP and IPv4 for the VLAN's IP interface go up: those to the router's
  // address (or a virtual router's it forwards for) instead of being
  // switched, broadcast ARP and the virtual routers' advertisements besides.
  bool to_router(bool& forRouter) {
    const uint8_t* mac = port_.config.data() + 16;
    const uint32_t lower = hw_.vlan_index_of_id(vid_);
    auto ipIf = hw_.ipIfs.find({vlan_->vRouter, lower});
    forRouter = !all_zero(mac) && std::memcmp(fr_.dst(), mac, 6) == 0;
    if (ipIf == hw_.ipIfs.end()) return false;
    forRouter = forRouter || virtual_mac_forwards(lower);
    uint32_t dest = ipIf->second.ifIndex;
    if (fr_.type == kArp && (forRouter || all_ones(fr_.dst())))
      return to_.up(process("ip", vlan_->vRouter), dest, port_.number, 0, fr_.f, fr_.n, fr_.link, halw::kPktArp);
    if (fr_.type == kIpv4 && std::memcmp(fr_.dst(), kVrrpGroup, 6) == 0)
      return to_.up(process("ip", vlan_->vRouter), dest, port_.number, kForRouter, fr_.f, fr_.n, fr_.link,
                    halw::kPktIp);
    if (fr_.type != kIpv4 || !forRouter) return false;
    HalRoute rt = hal_route(hw_, vlan_->vRouter, hw_.vlan_index_of_id(vid_), fr_.f + fr_.link, fr_.n - fr_.link);
    if (rt.drop) return false;
    if (rt.up)
      return to_.up(process("ip", vlan_->vRouter), rt.reason == kForRouter || !rt.upIf ? dest : rt.upIf,
                    port_.number, rt.reason, fr_.f, fr_.n, fr_.link, halw::kPktIp, rt.nextHop);
    return route_out(rt, mac);
  }

  // Forwarded in hardware: the next hop's MAC and the router's, TTL one
  // lower, untagged in front of the interface it leaves by.
  bool route_out(const HalRoute& rt, const uint8_t* routerMac) {
    std::vector<uint8_t> f(fr_.n - fr_.link + kAddr + 2);
    std::memcpy(f.data(), rt.mac.data(), 6);
    std::memcpy(f.data() + 6, routerMac, 6);
    put16(f.data(), kAddr, kIpv4);
    std::memcpy(f.data() + kAddr + 2, fr_.f + fr_.link, fr_.n - fr_.link);
    hal_route_ttl(f.data() + kAddr + 2);
    return send_out(hw_, rt.outIf, f.data(), f.size(), to_);
  }

  // To the member that holds the destination, or flooded to the others.
  bool forward() {
    HalMac key;
    std::memcpy(key.mac.data(), fr_.dst(), 6);
    key.vlanId = vid_;
    const auto& table = fr_.group() ? hw_.multicast : hw_.unicast;
    if (auto e = table.find(key); e != table.end()) {
      // Learned entries hold the interface, static ones its layer's id.
      uint32_t lower = e->second.learned ? e->second.port : static_cast<uint32_t>(e->second.port) << 16;
      if (lower == in_) return false;  // it stays on the segment it came from
      if (auto m = vlan_->members.find(lower); m != vlan_->members.end()) return send(lower, m->second, false);
    }
    bool sent = false;
    for (auto& [lower, m] : vlan_->members)
      if (lower != in_) sent |= send(lower, m, true);
    return sent;
  }

  // Out of a member, tagged or not, through the group's ports when it is one.
  bool send(uint32_t lower, HalVlanMember& m, bool flood) {
    if (!m.forwarding) return false;
    size_t body = fr_.link - 2;  // where the type and the data start
    size_t n = kAddr, rest = fr_.n - body;
    buf_.resize(fr_.n + halw::kTag);
    std::memcpy(buf_.data(), fr_.f, kAddr);
    if (!m.flag) {
      put16(buf_.data(), kAddr, kTagType);
      put16(buf_.data(), kAddr + 2, static_cast<uint16_t>((fr_.tci & 0xF000) | vid_));
      n += 4;
    }
    std::memcpy(buf_.data() + n, fr_.f + body, rest);
    n += rest;
    uint32_t port = 0;
    if (auto g = hw_.lags.find(lower); g != hw_.lags.end())
      port = group_port(g->second, flood);
    else if (const HalPort* p = hw_.port_of(lower))
      port = p->number;
    if (!port) return false;
    // Too long for the port it leaves by (the tag added, or its jumbo setting):
    // counted at the member here and at the port as it refuses it.
    if (hal_frame_long(hw_.ports[port - 1], buf_.data(), n)) ++m.tooLong;
    if (!to_.out(port, buf_.data(), n)) return false;
    ++m.framesOut;
    return true;
  }

  bool member_up(uint32_t portIfIndex) const {
    const HalPort* p = hw_.port_of(portIfIndex);
    return p && p->enabled && p->link;
  }
  // A group's floods leave by its flood port only; the rest is spread over
  // the members that are up by the flow's hash, in proportion to the weights.
  uint32_t group_port(const HalLag& g, bool flood) const {
    if (!g.enabled) return 0;
    uint32_t total = 0, up = 0;
    for (const auto& [p, m] : g.members) {
      if (!member_up(p)) continue;
      if (flood && m.flood) return hw_.port_of(p)->number;
      total += m.weight;
      ++up;
    }
    if (flood || up == 0) return 0;
    uint32_t at = flow_hash(fr_.f) % (total ? total : up);
    for (const auto& [p, m] : g.members) {
      if (!member_up(p)) continue;
      uint32_t share = total ? m.weight : 1;
      if (at < share) return hw_.port_of(p)->number;
      at -= share;
    }
    return 0;
  }
};


bool parse(Frame& fr) {
  fr.type = get16(fr.f, 12);
  if (fr.type == kTagType) {
    if (fr.n < 18) return false;
    fr.tagged = true;
    fr.tci = get16(fr.f, 14);
    fr.type = get16(fr.f, 16);
    fr.link = 18;
  }
  return true;
}

// Out of a VLAN, or of a port in none, untagged there.
bool send_out(HalState& hw, uint32_t ifIndex, const uint8_t* f, size_t n, FrameOut& to) {
  if (hw.vlans.count(ifIndex)) return send_on_vlan(hw, ifIndex, f, n, to);
  const HalPort* p = hw.port_of(ifIndex);
  return p && to.out(p->number, f, n);
}

}  // namespace

bool switch_frame(HalState& hw, uint32_t port, const uint8_t* f, size_t n, FrameOut& to) {
  Frame fr{f, n};
  if (!parse(fr)) return false;
  Switch sw(hw, hw.ports[port - 1], fr, to);
  return sw.run();
}

bool send_on_vlan(HalState& hw, uint32_t vlanIfIndex, const uint8_t* f, size_t n, FrameOut& to) {
  auto v = hw.vlans.find(vlanIfIndex);
  Frame fr{f, n};
  if (v == hw.vlans.end() || n < halw::kMinFrame || !parse(fr) || hw.ports.empty()) return false;
  // The frame comes from no port: out_on reads nothing of the switch's port.
  Switch sw(hw, hw.ports[0], fr, to);
  return sw.out_on(v->second);
}

}  // namespace detail
}  // namespace peers
