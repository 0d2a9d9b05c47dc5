#include "peers/hal_agent.h"

#include <cstdio>
#include <cstring>

#include "hal_mirror.h"
#include "ose/wire.h"
#include "hal_forward.h"
#include "peers/name_server.h"
#include "publish.h"

namespace peers {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put8;

namespace {

const ose::SIGSELECT kAny[] = {0};
constexpr size_t kStatus = 12;

template <size_t N>
std::array<uint8_t, N> take(const uint8_t* b, size_t off) {
  std::array<uint8_t, N> a{};
  std::memcpy(a.data(), b + off, N);
  return a;
}

HalMac mac_of(const uint8_t* entry) {
  HalMac m;
  std::memcpy(m.mac.data(), entry, 6);
  m.vlanId = get32(entry, 8);
  return m;
}

std::string hex(const uint8_t* b, size_t n) {
  std::string s;
  char x[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(x, sizeof x, "%02x", b[i]);
    s += x;
  }
  return s;
}
std::string mac_text(const uint8_t* m) {
  char t[20];
  snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}
std::string ip_text(uint32_t a) {
  char t[16];
  snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return t;
}
std::string index_text(uint32_t i) {
  char t[12];
  snprintf(t, sizeof t, "0x%08x", i);
  return t;
}

// The settings of a port's configuration block each mask bit governs: byte
// ranges [from, to).
struct CfgSetting {
  uint32_t bit;
  std::initializer_list<std::pair<size_t, size_t>> bytes;
};
const CfgSetting kCfgSettings[] = {
    {0x0001, {{8, 10}}},                                        // duplex and advertised duplex
    {0x0002, {{10, 16}}},                                       // port MAC
    {0x0004, {{16, 22}}},                                       // router MAC
    {0x0008, {{22, 23}}},                                       // pause honoring
    {0x0010, {{23, 24}}},                                       // jumbo frames
    {0x0020, {{24, 25}}},                                       // auto-negotiation
    {0x0040, {{25, 27}}},                                       // speed and advertised speed
    {0x0080, {{28, 29}}},                                       // mode
    {0x0100, {{29, 30}}},                                       // brouter
    {0x1000, {{27, 28}, {30, 33}, {34, 36}, {40, 41}}},         // the further settings
    {0x4000, {{33, 34}, {36, 40}}},                             // default VLAN
    {0x20000, {{41, 42}}},                                      // mirror observer
    {0x40000, {{42, 48}}},                                      // mirror source
};

// Applies the settings a configure request's mask names to the port's block;
// the block's first word keeps the last request's mask.
void apply_config(std::array<uint8_t, 48>& applied, const uint8_t* block) {
  uint32_t mask = get32(block, 0);
  for (const CfgSetting& c : kCfgSettings)
    if (mask & c.bit)
      for (auto [from, to] : c.bytes) std::memcpy(applied.data() + from, block + from, to - from);
  std::memcpy(applied.data(), block, 8);
}

// The port (with its link) or group behind a VLAN's or group's member, for the console.
std::string lower_text(const HalState& hw, uint32_t lower) {
  if (const HalPort* p = hw.port_of(lower))
    return " port=" + std::to_string(p->number) + (p->enabled && p->link ? " up" : " down");
  return hw.lags.count(lower) ? " group" : "";
}

const char* speed_text(uint8_t code) { return code == 0 ? "10M" : code == 1 ? "100M" : code == 2 ? "1000M" : "?"; }

// The fields of a link event 0x1196 (36 bytes) of the port as the hardware holds it.
void fill_link_event(ose::SIGNAL* s, const HalPort& p) {
  put32(s, 24, p.ifIndex);
  put8(s, 32, p.link);
  put8(s, 33, p.duplex);
  put8(s, 34, p.speed);
}

}  // namespace

const HalPort* HalState::port_of(uint32_t ifIndex) const {
  auto it = portOfIf.find(ifIndex);
  return it == portOfIf.end() ? nullptr : &ports[it->second - 1];
}

HalPort* HalState::port_by_handle(uint32_t handle) {
  uint32_t n = handle - halw::kHandleBase;
  return handle > halw::kHandleBase && n <= ports.size() ? &ports[n - 1] : nullptr;
}

uint32_t hal_board_ports(uint32_t type) {
  switch (type) {
    case 1: case 7: return 44;
    case 5: return 12;
    case 10: return 18;
    case 12: return 4;
    case 3: return 21;
    default: return 0;
  }
}

uint32_t hal_port_np(uint32_t type, uint32_t port) {
  switch (type) {
    case 5: return port < 5 ? 0 : port <= 8 ? 1 : 2;
    case 10: case 12: case 3: return 0;
    default: return (port == 1 || port == 2 || (port >= 5 && port <= 24)) ? 0 : 1;
  }
}

std::vector<std::string> hal_agent_names(const BoardRecord& board) {
  std::vector<std::string> names = {"HALAGENT_L2L3", "HALAGENT_POLICY"};
  if (board.platform_type == 3) {
    names.push_back("HALAGENT_PORT_SERVICE:0");
  } else if (hal_board_ports(board.platform_type)) {
    uint32_t first = board.platform_type == 10 ? 3 : board.platform_type == 12 ? 1 : 2;
    for (uint32_t i = 0; i < board.num_nps && i < 3; ++i)
      names.push_back("HALAGENT_PORT_NP:" + std::to_string(i + first));
  }
  return names;
}

struct HalAgent::Impl final : detail::FrameOut {
  struct Agent {
    std::string name;
    int np = -1;  // a port agent's network processor; -1: serves every port
    bool publish = true;
    ose::PROCESS pid = 0;
  };
  HalState hw;
  std::vector<Request> requests;
  std::map<ose::SIGSELECT, uint8_t> status;
  std::map<ose::SIGSELECT, unsigned> statusTimes;  // replies left that carry the status
  std::map<ose::SIGSELECT, std::map<size_t, std::vector<uint8_t>>> replyBytes;
  std::map<ose::SIGSELECT, uint32_t> replySize;
  std::set<ose::SIGSELECT> dieOn, silent;
  std::map<ose::SIGSELECT, ose::OSTIME> delays;
  std::vector<Agent> agents;  // the library's first when there is one
  ose::Kernel* kernel = nullptr;
  std::map<uint32_t, Wire> wires;  // by port number
  std::map<size_t, FrameWatch> frameWatches;
  size_t nextWatch = 1;
  FrameStats frames;
  int switching = 0;  // frames being switched, one inside the other

  ose::PROCESS pid_of(const std::string& name) {
    const Agent* a = agent(name);
    return a && kernel->alive(a->pid) ? a->pid : 0;
  }
  void notify(uint32_t port, FrameDir dir, const uint8_t* f, size_t n) {
    for (const auto& [id, watch] : frameWatches) watch(port, dir, f, n);
    hal_mirror_copy(hw, port, dir == FrameDir::Sent, f, n, [this](uint32_t to, const uint8_t* c, size_t m) {
      notify(to, FrameDir::Sent, c, m);
      if (auto w = wires.find(to); w != wires.end() && w->second) w->second(c, m);
    });
  }
  bool drop() {
    ++frames.dropped;
    return false;
  }

  // A 0xD00 as the L2L3 agent hands it up: the data from +56 with the link
  // header's length at +30 and the network header right after it.
  bool hand_up(ose::PROCESS to, uint32_t dest, uint32_t port, uint32_t reason, const uint8_t* data, size_t n,
               uint8_t linkLen, uint32_t flags, uint8_t vSwitch, uint8_t vRouter) {
    ose::PROCESS from = pid_of("HALAGENT_L2L3");
    if (!from || !kernel->alive(to) || halw::kPacketData + n + 4 > halw::kPacketRoom || linkLen > n) return false;
    ose::SIGNAL* s = ose::alloc(halw::kPacketRoom, halw::kPacket);
    std::memset(ose::bytes(s) + 4, 0, halw::kPacketData - 4);
    put32(s, halw::kPktDest, dest);
    put32(s, 20, halw::kPacketSource | (port & 0xFFFF));
    put32(s, 24, reason);
    put8(s, 28, vSwitch);
    put8(s, 29, vRouter);
    put8(s, halw::kPktLinkLen, linkLen);
    put32(s, halw::kPktFlags, flags);
    put8(s, halw::kPktNet, linkLen);
    put32(s, 48, dest);
    put32(s, halw::kPktEnd, static_cast<uint32_t>(n));
    if (n) std::memcpy(ose::bytes(s) + halw::kPacketData, data, n);
    put32(s, halw::kPacketData + n, halw::kPacketGuard);
    ose::send_w_s(&s, from, to);
    return true;
  }

  bool send_frame(uint32_t port, const uint8_t* f, size_t n) {
    if (port == 0 || port > hw.ports.size()) return false;
    HalPort& p = hw.ports[port - 1];
    if (!p.ifIndex || !p.enabled || n < halw::kMinFrame || n > halw::kMaxFrame) return drop();
    ++frames.sent;
    ++p.framesOut;
    p.bytesOut += n;
    hal_count_frame(p, false, f, n);
    notify(port, FrameDir::Sent, f, n);
    if (auto w = wires.find(port); w != wires.end() && w->second) w->second(f, n);
    return true;
  }

  // A packet a layer sent to an agent, checked against its own header before
  // a byte of the frame is read.
  void transmit(const uint8_t* in, uint32_t size) {
    if (size < halw::kPacketData) return void(drop());
    const HalPort* p = hw.port_of(get32(in, halw::kPktDest));
    uint32_t end = get32(in, halw::kPktEnd), net = get8(in, halw::kPktNet), link = get8(in, halw::kPktLinkLen);
    if (!p || link > net || net > end || end > size - halw::kPacketData) return void(drop());
    send_frame(p->number, in + halw::kPacketData + (net - link), end - (net - link));
  }

  bool receive(uint32_t port, const uint8_t* f, size_t n) {
    if (port == 0 || port > hw.ports.size() || n < halw::kMinFrame || n > halw::kMaxFrame) return drop();
    ++frames.received;
    notify(port, FrameDir::Received, f, n);
    HalPort& p = hw.ports[port - 1];
    if (!p.ifIndex || !p.enabled) return drop();
    ++p.framesIn;
    p.bytesIn += n;
    hal_count_frame(p, true, f, n);
    // A frame back through cables while it is still being switched (a loop,
    // which real wires would storm with) goes no further than so many rounds.
    if (switching >= detail::kMaxRounds) return drop();
    ++switching;
    bool taken = detail::switch_frame(hw, port, f, n, *this);
    --switching;
    return taken || drop();
  }

  bool out(uint32_t port, const uint8_t* f, size_t n) override { return send_frame(port, f, n); }
  bool up(const std::string& process, uint32_t dest, uint32_t port, uint32_t reason, const uint8_t* f, size_t n,
          uint8_t link, uint32_t flags) override {
    ose::PROCESS pid = 0;
    if (!ose::hunt(process.c_str(), 0, &pid, nullptr) || !hand_up(pid, dest, port, reason, f, n, link, flags, 0, 0))
      return false;
    ++frames.handedUp;
    return true;
  }

  Agent* agent(const std::string& name) {
    for (Agent& a : agents)
      if (a.name == name) return &a;
    return nullptr;
  }

  void serve(ose::SIGNAL* s, const Agent& self) {
    ose::SIGSELECT no = ose::sig_no(s);
    uint32_t size = ose::sigsize(&s);
    const uint8_t* in = ose::bytes(s);
    requests.push_back(Request{no, ose::sender(&s), std::vector<uint8_t>(in, in + size), self.name});
    if (dieOn.count(no)) {
      ose::free_buf(&s);
      ose::kill_proc(ose::current_process());
    }
    if (no == halw::kPacket) {  // a packet to send out of a port
      transmit(in, size);
      ose::free_buf(&s);
      return;
    }
    // Credits are the odd-numbered requests: counted, never answered.
    if ((no == 0x12BD && size >= 32) || (no == 0x115D && size >= 36)) {
      if (no == 0x12BD)
        hw.l2Credits += get32(in, 28);
      else
        hw.ipCredits += get32(in, 32);
      ose::free_buf(&s);
      return;
    }
    // Name-server answers and anything odd (a request's number is even, its
    // fields start at +28) get no reply.
    if (size < 32 || (no & 1) != 0 || no < 0x1100 || no >= 0x1300 || silent.count(no)) {
      ose::free_buf(&s);
      return;
    }
    auto st = status.find(no);
    uint8_t code = st == status.end() ? 0 : st->second;
    if (auto t = statusTimes.find(no); t != statusTimes.end() && --t->second == 0) {
      status.erase(no);
      statusTimes.erase(t);
    }
    ose::SIGNAL* r = ose::alloc(reply_size(no, size, self), no + 1);
    std::memcpy(ose::bytes(r) + 4, in + 4, size - 4);
    put8(r, kStatus, code);
    ose::PROCESS from = ose::sender(&s);
    if (code == 0) apply(no, in, size, r, self, from);  // which may fail it
    const HalPort* enabled = no == 0x1188 && get8(r, kStatus) == 0 ? port(get32(in, 28)) : nullptr;
    if (auto rb = replyBytes.find(no); rb != replyBytes.end())
      for (const auto& [off, value] : rb->second)
        if (off + value.size() <= ose::sigsize(&r)) std::memcpy(ose::bytes(r) + off, value.data(), value.size());
    ose::free_buf(&s);
    if (auto cut = replySize.find(no); cut != replySize.end() && cut->second < ose::sigsize(&r))
      ose::set_sigsize(&r, cut->second);
    if (auto d = delays.find(no); d != delays.end()) ose::delay(d->second);
    ose::send(&r, from);
    if (enabled) report_link(*enabled);
  }

  // A port enabled on a link that is already there hears of it after the
  // enable's reply, as it would hear of a link coming up.
  void report_link(const HalPort& p) {
    if (!p.enabled || !p.link || !p.ifIndex || !kernel->alive(p.owner)) return;
    ose::SIGNAL* e = ose::alloc(36, halw::kLinkEvent);
    fill_link_event(e, p);
    ose::send(&e, p.owner);
  }

  bool serves(const Agent& a, const HalPort& p) const { return a.np < 0 || p.np == static_cast<uint32_t>(a.np); }
  uint32_t ports_of(const Agent& a) const {
    uint32_t n = 0;
    for (const HalPort& p : hw.ports) n += serves(a, p);
    return n;
  }

  uint32_t reply_size(ose::SIGSELECT no, uint32_t size, const Agent& self) const {
    if (no == 0x1180) return std::max<uint32_t>(size, static_cast<uint32_t>(halw::kPorts + halw::kPortEntry * ports_of(self)));
    return size;
  }

  // Changes the hardware as the request asks and fills the reply's outputs.
  void apply(ose::SIGSELECT no, const uint8_t* b, uint32_t size, ose::SIGNAL* r, const Agent& self, ose::PROCESS from) {
    uint8_t* out = ose::bytes(r);
    auto need = [&](uint32_t n) { return size >= n; };
    switch (no) {
      case 0x1140:
        if (need(52)) hw.ipIfs[{get32(b, 28), get32(b, 32)}] = HalIpIf{get32(b, 48), get32(b, 36), get32(b, 40), get8(b, 44)};
        break;
      case 0x1142: if (need(36)) hw.ipIfs.erase({get32(b, 28), get32(b, 32)}); break;
      case 0x1144:
        if (need(56)) hw.routes[{get32(b, 28), get32(b, 36), get32(b, 40)}] = take<20>(b, 36);
        break;
      case 0x1146: if (need(44)) hw.routes.erase({get32(b, 28), get32(b, 36), get32(b, 40)}); break;
      case 0x1148:
        if (need(80)) {
          auto it = hw.routes.find({get32(b, 28), get32(b, 36), get16(b, 40)});
          if (it != hw.routes.end()) {
            put8(out, halw::kFwdFound, 1);
            std::memcpy(out + halw::kFwdEntry, it->second.data(), 20);
          }
        }
        break;
      case 0x114A: if (need(52)) hw.arps[{get32(b, 28), ose::wire::get64(b, 36)}] = take<16>(b, 36); break;
      case 0x114C: if (need(44)) hw.arps.erase({get32(b, 28), ose::wire::get64(b, 36)}); break;
      case 0x1158: if (need(40)) hw.vrids[{get32(b, 28), get32(b, 32), get8(b, 37)}] = get8(b, 36); break;
      case 0x1160:
        if (need(48)) {
          HalVlan& v = hw.vlan_add(get32(b, 36), get32(b, 40));
          v.vSwitch = get8(b, 28);
          v.vRouter = get32(b, 32);
          v.option1 = get8(b, 44);
          v.option2 = get8(b, 45);
        }
        break;
      case 0x1162: hw.vlan_remove(get32(b, 28)); break;
      case 0x1164:
        if (need(44)) {
          if (HalVlanMember* m = hw.member_add(get32(b, 28), get32(b, 32))) {
            m->memberIfIndex = get32(b, 36);
            m->flag = get8(b, 40);
          } else {
            put8(out, kStatus, 1);
          }
        }
        break;
      case 0x1166:
        if (need(36)) hw.member_remove(get32(b, 28), get32(b, 32));
        break;
      case 0x1168:
        if (auto v = hw.vlans.find(get32(b, 28)); need(40) && v != hw.vlans.end()) {
          auto m = v->second.members.find(get32(b, 32));
          if (m != v->second.members.end()) {
            m->second.learning = get8(b, 36);
            m->second.forwarding = get8(b, 37);
          }
        }
        break;
      case 0x1180: {
        size_t i = 0;
        for (const HalPort& p : hw.ports) {
          if (!serves(self, p)) continue;
          size_t at = halw::kPorts + halw::kPortEntry * i++;
          put32(out, at, p.handle());
          put32(out, at + 4, p.np);
          put32(out, at + 8, p.number);
        }
        put32(out, halw::kPortCount, static_cast<uint32_t>(i));
        break;
      }
      case 0x1182:
        if (need(36)) {
          HalPort* p = hw.port_by_handle(get32(b, 28));
          if (!p || !serves(self, *p)) {
            put8(out, kStatus, 1);
            break;
          }
          if (p->ifIndex) hw.portOfIf.erase(p->ifIndex);
          p->ifIndex = get32(b, 32);
          p->owner = from;
          hw.portOfIf[p->ifIndex] = p->number;
        }
        break;
      case 0x1184:
        if (HalPort* p = port(get32(b, 28))) {
          hw.portOfIf.erase(p->ifIndex);
          *p = HalPort{p->number, p->np};
        }
        break;
      case 0x1186:
        if (HalPort* p = port(get32(b, 28)); p && need(80)) {
          apply_config(p->config, b + 32);
          p->configured = true;
        }
        break;
      case 0x1188: case 0x118A:
        if (HalPort* p = port(get32(b, 28))) p->enabled = no == 0x1188;
        break;
      case 0x1192:
        if (const HalPort* p = port(get32(b, 28)); p && need(halw::kPortLink + 1)) {
          put8(out, halw::kPortNegotiated, p->link);
          put8(out, halw::kPortDuplex, p->duplex);
          put8(out, halw::kPortSpeed, p->speed);
          put8(out, halw::kPortLink, p->enabled ? p->link : 0);
        }
        break;
      case 0x1240: hw.lag_add(get32(b, 28)); break;
      case 0x1242: hw.lag_remove(get32(b, 28)); break;
      case 0x1244: case 0x1246:
        if (auto g = hw.lags.find(get32(b, 28)); g != hw.lags.end()) g->second.enabled = no == 0x1244;
        break;
      case 0x1248:
        if (!need(44) || !hw.lag_member_add(get32(b, 28), get32(b, 36), HalLagMember{get16(b, 40), get8(b, 42) != 0}))
          put8(out, kStatus, 1);
        break;
      case 0x124A:
        if (!need(44) || !hw.lag_member_remove(get32(b, 28), get32(b, 36))) put8(out, kStatus, 1);
        break;
      case 0x1264: if (need(56)) hw.policers[{get32(b, 32), get8(b, 28)}] = take<20>(b, 36); break;
      case 0x1266: if (need(36)) hw.policers.erase({get32(b, 32), get8(b, 28)}); break;
      case 0x12A0: case 0x12A2: case 0x12A8: case 0x12AA: {
        auto& table = no <= 0x12A2 ? hw.unicast : hw.multicast;
        uint32_t n = get16(b, 28);
        if (!need(52 + 20 * n)) break;
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* e = b + 32 + 20 * i;
          if (no == 0x12A0 || no == 0x12A8)
            table[mac_of(e)] = HalMacEntry{get16(e, 12), get16(e, 12), false};
          else
            table.erase(mac_of(e));
        }
        break;
      }
      case 0x12A4: case 0x12AC:
        if (need(56)) {
          const auto& table = no == 0x12A4 ? hw.unicast : hw.multicast;
          HalMac key = mac_of(b + 32);
          auto it = get8(b, 29) ? table.upper_bound(key) : table.find(key);
          if (it == table.end()) {
            put8(out, kStatus, 1);
          } else {
            std::memset(out + 32, 0, 20);
            std::memcpy(out + 32, it->first.mac.data(), 6);
            put32(out, 40, it->first.vlanId);
            put32(out, 44, it->second.port);
            put32(out, 48, it->second.learned ? halw::kLearned : halw::kPermanent);
          }
        }
        break;
      case 0x12A6:
        // Learned entries of the VLAN go, of one port or of all (port 0); static ones stay.
        if (need(36)) {
          uint32_t vlanId = get32(b, 28), port = get32(b, 32);
          auto it = hw.unicast.lower_bound(HalMac{{}, vlanId});
          while (it != hw.unicast.end() && it->first.vlanId == vlanId)
            it = it->second.learned && (port == 0 || it->second.port == port) ? hw.unicast.erase(it) : std::next(it);
        }
        break;
      case 0x116A:
        // The member's counters; a member the VLAN does not have is an error.
        if (need(40)) {
          auto v = hw.vlans.find(get32(b, 32));
          auto m = v == hw.vlans.end() ? decltype(v->second.members)::iterator{} : v->second.members.find(get32(b, 36));
          if (v == hw.vlans.end() || m == v->second.members.end()) {
            put8(out, kStatus, 1);
          } else if (ose::sigsize(&r) >= 72) {
            ose::wire::put64(out, 40, m->second.framesIn);
            ose::wire::put64(out, 48, m->second.framesOut);
            ose::wire::put64(out, 56, m->second.discards);
            ose::wire::put64(out, 64, m->second.tooLong);
          }
        }
        break;
      case 0x12AE: hw.bridges.insert(get32(b, 28)); break;
      case 0x12B0: hw.bridges.erase(get32(b, 28)); break;
      case 0x12E0:
        if (need(108)) {
          uint32_t vr = get32(b, 32), id = get32(b, 36);
          // A rule id names one rule: one added again under another router moves there.
          if (auto old = hw.ruleRouter.find(id); old != hw.ruleRouter.end() && old->second != vr)
            hw.rules.erase({old->second, id});
          hw.ruleRouter[id] = vr;
          HalRule& rule = hw.rules[{vr, id}];
          rule.vSwitch = get8(b, 28);
          rule.rule = take<64>(b, 36);
          rule.option = get8(b, 101);
          rule.value = get32(b, 104);
        }
        break;
      case 0x12E2:
        if (need(37)) {
          uint32_t vr = get32(b, 32);
          auto from = hw.rules.lower_bound({vr, 0}), to = hw.rules.upper_bound({vr, UINT32_MAX});
          for (auto it = from; it != to; ++it) hw.ruleRouter.erase(it->first.second);
          hw.rules.erase(from, to);
        }
        break;
      case 0x12E4:
        if (get8(b, 32))
          hw.downloading.insert(get32(b, 28));
        else
          hw.downloading.erase(get32(b, 28));
        break;
      case 0x12E6:
        if (need(48)) {
          auto at = hw.ruleRouter.find(get32(b, 28));
          const HalRule* found = at == hw.ruleRouter.end() ? nullptr : &hw.rules.at({at->second, at->first});
          if (!found) {
            put8(out, kStatus, 1);
          } else {
            put32(out, 40, found->counters[0]);
            put32(out, 44, found->counters[1]);
          }
        }
        break;
      default: hal_answer_stats(hw, no, b, size, out); break;
    }
  }

  HalPort* port(uint32_t ifIndex) { return const_cast<HalPort*>(hw.port_of(ifIndex)); }
};

HalAgent::HalAgent(ose::Kernel& kernel, const BoardRecord& board, const char* name, ose::OSPRIORITY priority)
    : kernel_(kernel), impl_(std::make_shared<Impl>()), priority_(priority) {
  impl_->kernel = &kernel;
  uint32_t n = hal_board_ports(board.platform_type);
  for (uint32_t p = 1; p <= n; ++p) impl_->hw.ports.push_back(HalPort{p, hal_port_np(board.platform_type, p)});
  if (name && *name) impl_->agents.push_back(Impl::Agent{name, -1, false});
  for (const std::string& service : hal_agent_names(board)) {
    int np = -1;
    if (service.rfind("HALAGENT_PORT_NP:", 0) == 0) {
      // Numbered from the board's first; the network processors count from 0.
      uint32_t first = board.platform_type == 10 ? 3 : board.platform_type == 12 ? 1 : 2;
      np = std::stoi(service.substr(17)) - static_cast<int>(first);
    }
    impl_->agents.push_back(Impl::Agent{service, np, true});
  }
  for (const Impl::Agent& a : impl_->agents) spawn(a.name);
}

void HalAgent::spawn(const std::string& agent) {
  Impl::Agent* a = impl_->agent(agent);
  if (!a) return;
  a->pid = kernel_.spawn(a->name.c_str(), [st = impl_, self = *a] {
    ose::PROCESS ns = 0;
    if (self.publish && ose::hunt(NameServer::kProcessName, 0, &ns, nullptr)) detail::publish_service(self.name.c_str());
    for (;;) st->serve(ose::receive(kAny), self);
  }, priority_);
}

HalAgent::~HalAgent() {
  for (const Impl::Agent& a : impl_->agents)
    if (kernel_.alive(a.pid)) ose::kill_proc(a.pid);
}

ose::PROCESS HalAgent::pid() const {
  if (impl_->agents.empty()) return 0;
  const Impl::Agent& first = impl_->agents.front();
  return first.publish ? pid("HALAGENT_L2L3") : (kernel_.alive(first.pid) ? first.pid : 0);
}
ose::PROCESS HalAgent::pid(const std::string& agent) const {
  const Impl::Agent* a = impl_->agent(agent);
  return a && kernel_.alive(a->pid) ? a->pid : 0;
}
std::vector<std::string> HalAgent::agents() const {
  std::vector<std::string> names;
  for (const Impl::Agent& a : impl_->agents) names.push_back(a.name);
  return names;
}
bool HalAgent::alive() const { return pid() != 0; }
void HalAgent::kill(const std::string& agent) {
  if (ose::PROCESS p = pid(agent)) ose::kill_proc(p);
}
void HalAgent::restart(const std::string& agent) {
  kill(agent);
  spawn(agent);
}
std::string HalAgent::agent_of_port(uint32_t number) const {
  for (const Impl::Agent& a : impl_->agents)
    if (a.np >= 0 && number >= 1 && number <= impl_->hw.ports.size() &&
        impl_->hw.ports[number - 1].np == static_cast<uint32_t>(a.np))
      return a.name;
  for (const Impl::Agent& a : impl_->agents)
    if (a.name == "HALAGENT_PORT_SERVICE:0") return a.name;
  return "HALAGENT_L2L3";
}

HalState& HalAgent::state() { return impl_->hw; }
const HalState& HalAgent::state() const { return impl_->hw; }
void HalAgent::set_status(ose::SIGSELECT request, uint8_t status) {
  impl_->status[request] = status;
  impl_->statusTimes.erase(request);
}
void HalAgent::set_status_times(ose::SIGSELECT request, uint8_t status, unsigned times) {
  set_status(request, times ? status : 0);
  if (times) impl_->statusTimes[request] = times;
}
void HalAgent::set_reply_bytes(ose::SIGSELECT request, size_t offset, std::vector<uint8_t> value) {
  if (value.empty())
    impl_->replyBytes[request].erase(offset);
  else
    impl_->replyBytes[request][offset] = std::move(value);
}
void HalAgent::set_reply_size(ose::SIGSELECT request, uint32_t size) {
  if (size)
    impl_->replySize[request] = size;
  else
    impl_->replySize.erase(request);
}
void HalAgent::set_try_again(ose::SIGSELECT request, uint32_t word) {
  std::vector<uint8_t> b(4);
  put32(b.data(), 0, word);
  set_reply_bytes(request, halw::kTryAgain, b);
}
void HalAgent::no_reply(ose::SIGSELECT request, bool on) {
  if (on)
    impl_->silent.insert(request);
  else
    impl_->silent.erase(request);
}
void HalAgent::delay(ose::SIGSELECT request, ose::OSTIME ms) {
  if (ms)
    impl_->delays[request] = ms;
  else
    impl_->delays.erase(request);
}
void HalAgent::die_on(ose::SIGSELECT request) { impl_->dieOn.insert(request); }
const std::vector<HalAgent::Request>& HalAgent::requests() const { return impl_->requests; }
size_t HalAgent::count(ose::SIGSELECT number) const {
  size_t n = 0;
  for (const Request& r : impl_->requests) n += r.number == number;
  return n;
}

bool HalAgent::send_event(uint32_t port, ose::SIGSELECT no, uint32_t size,
                          const std::function<void(ose::SIGNAL*)>& fill) {
  if (port == 0 || port > impl_->hw.ports.size()) return false;
  const HalPort& p = impl_->hw.ports[port - 1];
  ose::PROCESS from = pid(agent_of_port(port));
  if (!p.ifIndex || !from || !kernel_.alive(p.owner)) return false;
  ose::SIGNAL* s = ose::alloc(size, no);
  fill(s);
  ose::send_w_s(&s, from, p.owner);
  return true;
}

bool HalAgent::link_event(uint32_t port, bool up, uint8_t duplex, uint8_t speed) {
  return send_event(port, halw::kLinkEvent, 36, [&](ose::SIGNAL* s) {
    HalPort& p = impl_->hw.ports[port - 1];
    p.link = up;
    p.duplex = duplex;
    p.speed = speed;
    fill_link_event(s, p);
  });
}

bool HalAgent::register_again(uint32_t port) {
  return send_event(port, halw::kRegAgain, 32,
                    [&](ose::SIGNAL* s) { put32(s, 28, impl_->hw.ports[port - 1].handle()); });
}

bool HalAgent::media_change(uint32_t port, uint8_t media, uint8_t fixedSpeed) {
  return send_event(port, halw::kMediaChange, 36, [&](ose::SIGNAL* s) {
    put32(s, 28, impl_->hw.ports[port - 1].ifIndex);
    put8(s, 32, media);
    put8(s, 33, fixedSpeed);
  });
}

void HalAgent::learn(const std::array<uint8_t, 6>& mac, uint32_t vlanId, uint32_t portIfIndex, uint16_t value) {
  impl_->hw.unicast[HalMac{mac, vlanId}] = HalMacEntry{value, portIfIndex, true};
}

bool HalAgent::hand_up(ose::PROCESS to, uint32_t dest, uint32_t port, uint32_t reason,
                       const std::vector<uint8_t>& payload, uint8_t vSwitch, uint8_t vRouter) {
  return impl_->hand_up(to, dest, port, reason, payload.data(), payload.size(), 0, 0, vSwitch, vRouter);
}

size_t HalAgent::watch_frames(FrameWatch watch) {
  size_t id = impl_->nextWatch++;
  impl_->frameWatches[id] = std::move(watch);
  return id;
}
void HalAgent::unwatch_frames(size_t id) { impl_->frameWatches.erase(id); }
void HalAgent::set_wire(uint32_t port, Wire out) {
  if (out)
    impl_->wires[port] = std::move(out);
  else
    impl_->wires.erase(port);
}
bool HalAgent::receive(uint32_t port, const uint8_t* frame, size_t size) { return impl_->receive(port, frame, size); }
bool HalAgent::send_frame(uint32_t port, const uint8_t* frame, size_t size) {
  return impl_->send_frame(port, frame, size);
}
HalAgent::FrameStats HalAgent::frame_stats() const { return impl_->frames; }

void HalAgent::cable(HalAgent& a, uint32_t portA, HalAgent& b, uint32_t portB) {
  // Each end holds the other's hardware weakly: a board taken away cuts the cable.
  auto join = [](HalAgent& from, uint32_t port, HalAgent& to, uint32_t toPort) {
    from.set_wire(port, [far = std::weak_ptr<Impl>(to.impl_), toPort](const uint8_t* f, size_t n) {
      if (auto hw = far.lock()) hw->receive(toPort, f, n);
    });
  };
  join(a, portA, b, portB);
  join(b, portB, a, portA);
}

void HalAgent::carrier(uint32_t port, bool up) {
  if (port == 0 || port > impl_->hw.ports.size()) return;
  HalPort& p = impl_->hw.ports[port - 1];
  if (p.link == up) return;
  p.link = up;
  link_event(port, up, p.duplex, p.speed);
}

std::string HalAgent::show(const std::string& what, const std::function<std::string(uint32_t)>& name) const {
  const HalState& hw = impl_->hw;
  auto index_text = [&name](uint32_t i) { return name ? name(i) : peers::index_text(i); };
  std::string out;
  auto want = [&](const char* w) { return what.empty() || what == w; };
  auto line = [&](const std::string& s) { out += s + "\n"; };
  char t[256];
  if (want("ports"))
    for (const HalPort& p : hw.ports) {
      // The link as the hardware last reported it, the settings as applied.
      snprintf(t, sizeof t, "port %u np=%u ifIndex=%s %s link=%s speed=%s duplex=%s", p.number, p.np,
               p.ifIndex ? index_text(p.ifIndex).c_str() : "-", p.enabled ? "enabled" : "disabled",
               p.link ? "up" : "down", p.link ? speed_text(p.speed) : "-", p.link ? (p.duplex ? "full" : "half") : "-");
      std::string text = t;
      if (p.configured) {
        const uint8_t* c = p.config.data();
        snprintf(t, sizeof t,
                 " config: autoNeg=%s speed=%s duplex=%s advSpeed=%u advDuplex=%u mode=%s jumbo=%s brouter=%u vlan=%u"
                 " mac=%s",
                 c[24] ? "on" : "off", speed_text(c[25]), c[8] ? "full" : "half", c[26], c[9],
                 c[28] ? "loopback" : "normal", c[23] ? "on" : "off", c[29], get32(c, 36), mac_text(c + 10).c_str());
        text += t;
      }
      // Frames and bytes, in and out.
      snprintf(t, sizeof t, " counters: in=%llu/%llu out=%llu/%llu", static_cast<unsigned long long>(p.framesIn),
               static_cast<unsigned long long>(p.bytesIn), static_cast<unsigned long long>(p.framesOut),
               static_cast<unsigned long long>(p.bytesOut));
      text += t;
      line(text);
    }
  if (want("vlans"))
    for (const auto& [idx, v] : hw.vlans) {
      snprintf(t, sizeof t, "vlan %u ifIndex=%s vSwitch=%u vRouter=%u options=%u,%u members=%zu", v.vlanId,
               index_text(idx).c_str(), v.vSwitch, v.vRouter, v.option1, v.option2, v.members.size());
      line(t);
      for (const auto& [lower, m] : v.members) {
        const char* state = m.forwarding ? "forwarding" : m.learning ? "learning" : "blocking";
        snprintf(t, sizeof t, "  member lower=%s%s ifIndex=%s %s %s in=%llu out=%llu discards=%llu tooLong=%llu",
                 index_text(lower).c_str(), lower_text(hw, lower).c_str(), index_text(m.memberIfIndex).c_str(),
                 m.flag ? "untagged" : "tagged", state, static_cast<unsigned long long>(m.framesIn),
                 static_cast<unsigned long long>(m.framesOut), static_cast<unsigned long long>(m.discards),
                 static_cast<unsigned long long>(m.tooLong));
        line(t);
      }
    }
  if (want("macs")) {
    for (const auto* table : {&hw.unicast, &hw.multicast})
      for (const auto& [e, value] : *table) {
        snprintf(t, sizeof t, "%s %s vlan=%u value=0x%04x%s%s", table == &hw.unicast ? "umac" : "mmac",
                 mac_text(e.mac.data()).c_str(), e.vlanId, value.value, value.learned ? " learned port=" : "",
                 value.learned ? index_text(value.port).c_str() : "");
        line(t);
      }
    for (uint32_t b : hw.bridges) line("bridge ifIndex=" + index_text(b));
  }
  if (want("ip"))
    for (const auto& [key, i] : hw.ipIfs) {
      snprintf(t, sizeof t, "ipif vRouter=%u lower=%s ifIndex=%s mode=%u mtu=%u", key.first,
               index_text(key.second).c_str(), index_text(i.ifIndex).c_str(), i.mode, i.mtu);
      line(t);
    }
  if (want("routes"))
    for (const auto& [key, e] : hw.routes) {
      snprintf(t, sizeof t, "route vRouter=%u %s/%u entry=%s", std::get<0>(key), ip_text(std::get<1>(key)).c_str(),
               std::get<2>(key), hex(e.data(), e.size()).c_str());
      line(t);
    }
  if (want("arp"))
    for (const auto& [key, e] : hw.arps) {
      snprintf(t, sizeof t, "arp vRouter=%u key=%s mac=%s", key.first, hex(e.data(), 8).c_str(),
               mac_text(e.data() + 8).c_str());
      line(t);
    }
  if (want("lags"))
    for (const auto& [idx, g] : hw.lags) {
      snprintf(t, sizeof t, "lag ifIndex=%s %s members=%zu", index_text(idx).c_str(), g.enabled ? "enabled" : "disabled",
               g.members.size());
      line(t);
      for (const auto& [m, info] : g.members) {
        snprintf(t, sizeof t, "  member ifIndex=%s%s weight=%u%s", index_text(m).c_str(), lower_text(hw, m).c_str(),
                 info.weight, info.flood ? " flood" : "");
        line(t);
      }
    }
  if (want("policers"))
    for (const auto& [key, p] : hw.policers) {
      snprintf(t, sizeof t, "policer %u ifIndex=%s parameters=%s", key.second, index_text(key.first).c_str(),
               hex(p.data(), p.size()).c_str());
      line(t);
    }
  if (want("rules"))
    for (const auto& [key, r] : hw.rules) {
      snprintf(t, sizeof t, "rule %u vRouter=%u vSwitch=%u option=%u value=%u", key.second, key.first, r.vSwitch,
               r.option, r.value);
      line(t);
    }
  if (want("mirrors")) out += hal_mirror_text(hw, index_text);
  if (what == "agents")  // not part of the whole hardware
    for (const Impl::Agent& a : impl_->agents) {
      ose::PROCESS p = pid(a.name);
      snprintf(t, sizeof t, "agent %s %s%s", a.name.c_str(), p ? ("pid=" + peers::index_text(p)).c_str() : "not running",
               a.publish ? "" : " (the library's name, not published)");
      line(t);
    }
  if (out.empty()) {
    static const char* const kinds[] = {"ports", "vlans", "macs", "ip", "routes", "arp",
                                        "lags", "policers", "rules", "mirrors", "agents"};
    bool known = what.empty();
    for (const char* k : kinds) known |= what == k;
    out = known ? "none\n"
                : "unknown: " + what + " (ports, vlans, macs, ip, routes, arp, lags, policers, rules, mirrors, agents)\n";
  }
  return out;
}

}  // namespace peers
