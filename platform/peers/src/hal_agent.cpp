/*
 * Simulates a board's switching hardware and the agent processes in front of it. Each agent loops
 * in Impl::serve, which logs a request, applies it to the shared HalState and replies with the
 * next signal number; packets sent to an agent go out through transmit instead. Frames enter at
 * receive and leave at send_frame, passing counters, watches, mirrors and, on an impaired wire, a
 * lane that a separate process empties. The HalAgent object shares Impl with those processes, and
 * its setters change replies, delays and failures while they run.
 */
#include "peers/hal_agent.h"

#include <cstdio>
#include <cstring>

#include "hal_mirror.h"
#include "hal_show.h"
#include "hal_wire.h"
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
constexpr char kPolicyAgent[] = "HALAGENT_POLICY";
constexpr ose::SIGSELECT kWireWake = 0x7A10;
// Offset of the status byte in a reply; 0 stands for success.
constexpr size_t kStatus = 12;

// Copies N bytes without a length check, so the caller has to check first: the policer request
// asks for 56 bytes because it takes 20 from offset 36.
template <size_t N>
std::array<uint8_t, N> take(const uint8_t* b, size_t off) {
  std::array<uint8_t, N> a{};
  std::memcpy(a.data(), b + off, N);
  return a;
}

// Reads the key part of a MAC table entry: the address in bytes 0 to 5 and the VLAN id at 8. Bytes
// 6 and 7 are not looked at.
HalMac mac_of(const uint8_t* entry) {
  HalMac m;
  std::memcpy(m.mac.data(), entry, 6);
  m.vlanId = get32(entry, 8);
  return m;
}

// The settings of a port's configuration block each mask bit governs: byte
// ranges [from, to).
struct CfgSetting {
  uint32_t bit;
  std::initializer_list<std::pair<size_t, size_t>> bytes;
};
// The ranges do not overlap and together cover bytes 8 to 47, so a byte changes under exactly one
// mask bit. A new setting has to keep to that, or one bit would overwrite what another governs.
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
  // A mask of 0x0041 copies bytes 8 to 9 and 25 to 26 and leaves the other settings as earlier
  // requests set them.
  uint32_t mask = get32(block, 0);
  for (const CfgSetting& c : kCfgSettings)
    if (mask & c.bit)
      for (auto [from, to] : c.bytes) std::memcpy(applied.data() + from, block + from, to - from);
  // The first two words are taken over whatever the mask says.
  std::memcpy(applied.data(), block, 8);
}

// The fields of a link event 0x1196 (36 bytes) of the port as the hardware holds it.
void fill_link_event(ose::SIGNAL* s, const HalPort& p) {
  put32(s, 24, p.ifIndex);
  put8(s, 32, p.link);
  put8(s, 33, p.duplex);
  put8(s, 34, p.speed);
}

}  // namespace

// portOfIf holds port numbers, which count from 1, while the vector counts from 0. An unknown
// index gives null.
const HalPort* HalState::port_of(uint32_t ifIndex) const {
  auto it = portOfIf.find(ifIndex);
  return it == portOfIf.end() ? nullptr : &ports[it->second - 1];
}

HalPort* HalState::port_by_handle(uint32_t handle) {
  // For a handle below the base this subtraction wraps; the comparison with the base below rejects
  // that case. Valid handles run from the base plus 1 to the base plus the number of ports.
  uint32_t n = handle - halw::kHandleBase;
  return handle > halw::kHandleBase && n <= ports.size() ? &ports[n - 1] : nullptr;
}

// An unlisted type has no ports, and hal_agent_names then gives it no port agents either.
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

// Maps a port to its network processor, counted from 0. On type 5, ports 1 to 4 give 0, 5 to 8
// give 1 and the rest 2; in the default case ports 3, 4 and those above 24 give 1.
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
    // The number in a port agent's name starts at a value that depends on the board: type 10 with
    // two processors gets the suffixes 3 and 4. The HalAgent constructor repeats this choice to
    // turn a name back into a processor, so the two must change together.
    uint32_t first = board.platform_type == 10 ? 3 : board.platform_type == 12 ? 1 : 2;
    for (uint32_t i = 0; i < board.num_nps && i < 3; ++i)
      names.push_back("HALAGENT_PORT_NP:" + std::to_string(i + first));
  }
  return names;
}

// Held through a shared_ptr by the agent processes, the wire process and the HalAgent object. It
// is also the FrameOut that the switching code sends through, by way of out and up.
struct HalAgent::Impl final : detail::FrameOut {
  struct Agent {
    std::string name;
    int np = -1;  // a port agent's network processor; -1: serves every port
    bool publish = true;
    ose::PROCESS pid = 0;
  };
  HalState hw;
  // Filled before a request is looked at further, so it also holds credits, packets and requests
  // that get no reply.
  std::vector<Request> requests;
  std::map<ose::SIGSELECT, uint8_t> status;
  std::map<ose::SIGSELECT, unsigned> statusTimes;  // replies left that carry the status
  // By request, then by offset in the reply; written over the reply after the request has been
  // applied.
  std::map<ose::SIGSELECT, std::map<size_t, std::vector<uint8_t>>> replyBytes;
  // Can shorten a reply but not lengthen it.
  std::map<ose::SIGSELECT, uint32_t> replySize;
  std::map<ose::SIGSELECT, unsigned> dieOn;  // requests left until the one it dies on
  std::set<ose::SIGSELECT> silent;
  std::map<ose::SIGSELECT, ose::OSTIME> delays;
  unsigned downloadPolls = 1, failDownloads = 0;
  std::vector<Agent> agents;  // the library's first when there is one
  ose::Kernel* kernel = nullptr;
  std::map<uint32_t, Wire> wires;  // by port number
  std::map<size_t, FrameWatch> frameWatches;
  size_t nextWatch = 1;
  FrameStats frames;
  int switching = 0;  // frames being switched, one inside the other
  // The impaired wires' held frames, by port: [0] what the port sends, [1]
  // what arrives at it; the process that lets them out when they are due
  // and the time it next wakes at.
  std::map<uint32_t, std::array<detail::WireLane, 2>> lanes;
  ose::PROCESS wirePid = 0;
  // kNone while no held frame is waiting. wake_wire compares against it to see whether a signal is
  // needed.
  uint64_t wireWake = detail::WireLane::kNone;
  const HalPort* relink = nullptr;  // a configuration changed the link's speed or duplex

  ose::PROCESS pid_of(const std::string& name) {
    const Agent* a = agent(name);
    return a && kernel->alive(a->pid) ? a->pid : 0;
  }
  void notify(uint32_t port, FrameDir dir, const uint8_t* f, size_t n) {
    watchers(port, dir, f, n);
    mirror(port, dir, f, n);
  }
  void watchers(uint32_t port, FrameDir dir, const uint8_t* f, size_t n) {
    for (const auto& [id, watch] : frameWatches) watch(port, dir, f, n);
  }
  void mirror(uint32_t port, FrameDir dir, const uint8_t* f, size_t n) {
    // A copy leaves the observer as what the observer sends: counted there,
    // and only while the observer runs and the copy fits it.
    hal_mirror_copy(hw, port, dir == FrameDir::Sent, f, n,
                    [this](uint32_t to, const uint8_t* c, size_t m) { send_frame(to, c, m); });
  }
  // Counts a lost frame and returns false, so that callers can count and fail in one statement.
  bool drop() {
    ++frames.dropped;
    return false;
  }

  // A 0xD00 as the L2L3 agent hands it up: the data from +56 with the link
  // header's length at +30 and the network header right after it.
  bool hand_up(ose::PROCESS to, uint32_t dest, uint32_t port, uint32_t reason, const uint8_t* data, size_t n,
               uint8_t linkLen, uint32_t flags, uint8_t vSwitch, uint8_t vRouter, uint32_t nextHop = 0) {
    ose::PROCESS from = pid_of("HALAGENT_L2L3");
    // The packet goes out in the L2L3 agent's name, so that agent has to be alive as well as the
    // receiver. The 4 is the guard word that follows the data.
    if (!from || !kernel->alive(to) || halw::kPacketData + n + 4 > halw::kPacketRoom || linkLen > n) return false;
    ose::SIGNAL* s = ose::alloc(halw::kPacketRoom, halw::kPacket);
    // Clears the part in front of the data from byte 4 on: the signal number stays, and fields not
    // set below read as 0.
    std::memset(ose::bytes(s) + 4, 0, halw::kPacketData - 4);
    put32(s, halw::kPktDest, dest);
    put32(s, 12, nextHop);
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
    // Sits directly behind the last data byte, so its offset moves with n and need not be aligned.
    put32(s, halw::kPacketData + n, halw::kPacketGuard);
    ose::send_w_s(&s, from, to);
    return true;
  }

  // Sends a frame out of a port, numbered from 1. A port number out of range returns false without
  // counting; a port that is unregistered or disabled, or a frame that is too short or too long,
  // counts as dropped. True means the port sent it, not that it arrived.
  bool send_frame(uint32_t port, const uint8_t* f, size_t n) {
    if (port == 0 || port > hw.ports.size()) return false;
    HalPort& p = hw.ports[port - 1];
    if (!p.ifIndex || !p.enabled || n < halw::kMinFrame) return drop();
    if (hal_frame_long(p, f, n)) {
      hal_count_drop(p, false);
      return drop();
    }
    ++frames.sent;
    ++p.framesOut;
    p.bytesOut += n;
    hal_count_frame(p, false, f, n);
    notify(port, FrameDir::Sent, f, n);
    // The frame is counted, watched and mirrored before it enters the lane, so one that the wire
    // then loses still counts as sent.
    if (impaired(port, 0)) {
      impair(port, 0, f, n);
      return true;
    }
    onto_wire(port, f, n);
    return true;
  }
  // With no wire attached the frame simply ends here.
  void onto_wire(uint32_t port, const uint8_t* f, size_t n) {
    if (auto w = wires.find(port); w != wires.end() && w->second) w->second(f, n);
  }

  // Whether a frame of that direction goes through the wire's lane: while it
  // is set, or holds frames that one sent now must not overtake.
  bool impaired(uint32_t port, int dir) const {
    auto l = lanes.find(port);
    // at() needs an entry in hw.wires for a port that has lanes; set_wire_setting creates both
    // together.
    return l != lanes.end() && (hw.wires.at(port).setting.any() || !l->second[dir].empty());
  }
  // A frame through a direction of the port's impaired wire: false when lost.
  bool impair(uint32_t port, int dir, const uint8_t* f, size_t n) {
    detail::WireLane& lane = lanes[port][dir];
    HalWire& w = hw.wires[port];
    bool kept = lane.enter(w.setting, dir ? w.in : w.out, kernel->now_us(), f, n, deliverer(port, dir));
    wake_wire(lane.next_due());
    return kept;
  }
  // Direction 0 goes on to the wire and direction 1 into the port. Both enter behind the impaired
  // check, so a released frame does not go into the lane a second time.
  detail::WireLane::Deliver deliverer(uint32_t port, int dir) {
    if (dir == 0) return [this, port](const uint8_t* f, size_t n) { onto_wire(port, f, n); };
    return [this, port](const uint8_t* f, size_t n) { take_in(port, f, n); };
  }
  // The wire's process waits for the earliest held frame; one due sooner wakes it.
  void wake_wire(uint64_t due) {
    // With a wake-up set for 5000, a frame due at 7000 needs no signal, while one due at 3000
    // sends one and lowers wireWake, so later frames that are not due sooner stay quiet.
    if (due >= wireWake || !wirePid || !kernel->alive(wirePid)) return;
    wireWake = due;
    ose::SIGNAL* s = ose::alloc(sizeof(ose::SIGSELECT), kWireWake);
    ose::send(&s, wirePid);
  }
  void serve_wire() {
    static const ose::SIGSELECT wake[] = {1, kWireWake};
    for (;;) {
      // A lane another process is letting frames out of (its delivery
      // preempted) is that process's until it is done; its next frames wake
      // this one then, through impair.
      uint64_t next = detail::WireLane::kNone;
      for (const auto& [port, pair] : lanes)
        for (const detail::WireLane& lane : pair)
          if (!lane.busy()) next = std::min(next, lane.next_due());
      // Set before the wait, so that impair, running in another process, compares with the time
      // this one really wakes at.
      wireWake = next;
      ose::SIGNAL* s = nullptr;
      if (next == detail::WireLane::kNone) {
        s = ose::receive(wake);
      } else {
        const uint64_t now = kernel->now_us();
        // Microseconds become milliseconds rounded up, so the wait does not end before the frame
        // is due: 1500 left gives 2 ms. A time already past gives 0.
        s = ose::receive_w_tmo(static_cast<ose::OSTIME>(next > now ? (next - now + 999) / 1000 : 0), wake);
      }
      // Null after a timeout; the wake signal carries nothing but its number.
      if (s) ose::free_buf(&s);
      // Read again because the wait has taken time; the earlier value would leave due frames in
      // their lanes.
      const uint64_t now = kernel->now_us();
      for (auto& [port, pair] : lanes)
        for (int dir = 0; dir < 2; ++dir) pair[dir].release(now, deliverer(port, dir));
    }
  }

  // A packet a layer sent to an agent, checked against its own header before
  // a byte of the frame is read.
  void transmit(const uint8_t* in, uint32_t size) {
    if (size < halw::kPacketData) return void(drop());
    const uint32_t dest = get32(in, halw::kPktDest);
    const HalPort* p = hw.port_of(dest);
    const bool vlan = !p && hw.vlans.count(dest);
    uint32_t end = get32(in, halw::kPktEnd), net = get8(in, halw::kPktNet), link = get8(in, halw::kPktLinkLen);
    // The order of the tests matters: net must be known to be no larger than end before end - net
    // is taken, and the version nibble is read only once 20 bytes of header are known to be there.
    const bool ipv4 = net <= end && end <= size - halw::kPacketData && end - net >= 20 &&
                      (in[halw::kPacketData + net] >> 4) == 4;
    // No interface or no link header on an IPv4 packet means that it still has to be routed.
    if ((dest == 0 || link == 0) && ipv4) return route_sent(in, dest, net, end);
    if ((!p && !vlan) || link > net || net > end || end > size - halw::kPacketData) return void(drop());
    // The frame starts link bytes in front of the network header. With net 18, link 14 and end 64
    // it begins 4 bytes into the data and is 60 long.
    const uint8_t* f = in + halw::kPacketData + (net - link);
    // On a VLAN interface the frame goes out as the VLAN switches it.
    if (vlan) {
      if (!detail::send_on_vlan(hw, dest, f, end - (net - link), *this)) drop();
      return;
    }
    send_frame(p->number, f, end - (net - link));
  }

  // A packet of the router without its link header, or one it leaves to the
  // hardware to route (no interface): routed by detail::hal_route_sent, out
  // with its Ethernet header or up for ARP.
  void route_sent(const uint8_t* in, uint32_t dest, uint32_t net, uint32_t end) {
    const uint8_t* ip = in + halw::kPacketData + net;
    const size_t n = end - net;
    const uint32_t vRouter = get8(in, 28);
    std::array<uint8_t, 6> routerMac{};
    const detail::HalRoute rt = detail::hal_route_sent(hw, vRouter, dest, get32(in, 12), ip, n, &routerMac);
    if (rt.up) {
      // Only reason 5 with an interface goes up, to the IP process of the packet's virtual router,
      // such as ip.2 for router 2. Other packets the route sends up are dropped.
      if (rt.reason != 5 || !rt.upIf || !up("ip." + std::to_string(vRouter), rt.upIf, 0, rt.reason, ip, n, 0,
                                           halw::kPktIp, rt.nextHop))
        drop();
      return;
    }
    // The Ethernet header takes 14 bytes: the route's MAC, the router's own MAC and type 0x0800
    // for IPv4. An 84-byte packet becomes a 98-byte frame.
    std::vector<uint8_t> f(14 + n);
    std::memcpy(f.data(), rt.mac.data(), 6);
    std::memcpy(f.data() + 6, routerMac.data(), 6);
    ose::wire::put16(f.data(), 12, 0x0800);
    std::memcpy(f.data() + 14, ip, n);
    const HalPort* p = hw.port_of(rt.outIf);
    if (p ? !send_frame(p->number, f.data(), f.size()) : !detail::send_on_vlan(hw, rt.outIf, f.data(), f.size(), *this))
      drop();
  }

  // On an impaired wire the result tells whether the lane kept the frame, not whether the port
  // took it; take_in decides that when the lane lets it out.
  bool receive(uint32_t port, const uint8_t* f, size_t n) {
    return impaired(port, 1) ? impair(port, 1, f, n) : take_in(port, f, n);
  }
  bool take_in(uint32_t port, const uint8_t* f, size_t n) {
    if (port == 0 || port > hw.ports.size()) return drop();
    HalPort& p = hw.ports[port - 1];
    // A port runs once it has been registered and enabled; either alone is not enough.
    bool running = p.ifIndex && p.enabled;
    // No Ethernet header: no frame to watch or mirror, a runt the port drops.
    if (n < halw::kMinFrame) {
      if (running) {
        ++p.rxStats[halw::kRxShort];
        ++p.rxStats[halw::kRxTotal];
        p.rxStats[halw::kRxOctets] += static_cast<uint32_t>(n + halw::kFcs);
        hal_count_drop(p, true);
      }
      return drop();
    }
    // Counted and shown to the watches before the running check, so a frame to a stopped port
    // appears there and among the drops, but not in the port's own counters or at a mirror.
    ++frames.received;
    watchers(port, FrameDir::Received, f, n);
    if (!running) return drop();
    ++p.framesIn;
    p.bytesIn += n;
    hal_count_frame(p, true, f, n);
    // A long frame is counted as long and goes no further, not even to a mirror.
    if (hal_frame_long(p, f, n)) {
      hal_count_drop(p, true);
      return drop();
    }
    mirror(port, FrameDir::Received, f, n);
    // A frame back through cables while it is still being switched (a loop,
    // which real wires would storm with) goes no further than so many rounds.
    if (switching >= detail::kMaxRounds) return drop();
    // Cables deliver within the call that sends, so a frame that comes back reenters take_in
    // before this one returns, and the counter shows how deep that has gone.
    ++switching;
    bool taken = detail::switch_frame(hw, port, f, n, *this);
    --switching;
    return taken || drop();
  }

  bool out(uint32_t port, const uint8_t* f, size_t n) override { return send_frame(port, f, n); }
  bool up(const std::string& process, uint32_t dest, uint32_t port, uint32_t reason, const uint8_t* f, size_t n,
          uint8_t link, uint32_t flags, uint32_t nextHop) override {
    ose::PROCESS pid = 0;
    // The receiver is looked up by name for each packet, so one that was restarted is found again.
    // Only a delivery that succeeds is counted as handed up.
    if (!ose::hunt(process.c_str(), 0, &pid, nullptr) ||
        !hand_up(pid, dest, port, reason, f, n, link, flags, 0, 0, nextHop))
      return false;
    ++frames.handedUp;
    return true;
  }

  // The first match wins. The constructor alone fills the vector, so the pointers stay valid
  // afterwards.
  Agent* agent(const std::string& name) {
    for (Agent& a : agents)
      if (a.name == name) return &a;
    return nullptr;
  }

  // Handles one signal from receipt to reply and owns the buffer: each way out frees it. The order
  // is record, die, packet, credit, ignore, then apply and reply.
  void serve(ose::SIGNAL* s, const Agent& self) {
    ose::SIGSELECT no = ose::sig_no(s);
    uint32_t size = ose::sigsize(&s);
    const uint8_t* in = ose::bytes(s);
    requests.push_back(Request{no, ose::sender(&s), std::vector<uint8_t>(in, in + size), self.name});
    // With a count of 3, two requests are handled as usual and the third ends the process. The
    // entry goes first, so a restarted agent does not die on the next one.
    if (auto d = dieOn.find(no); d != dieOn.end() && --d->second == 0) {
      dieOn.erase(d);
      ose::free_buf(&s);
      if (self.name == kPolicyAgent) hal_policy_died(hw);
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
    // The code has been read above, so the last counted reply still carries it: a count of 2 fails
    // two requests and the third is applied.
    if (auto t = statusTimes.find(no); t != statusTimes.end() && --t->second == 0) {
      status.erase(no);
      statusTimes.erase(t);
    }
    // The reply starts as a copy of the request behind its number, so fields that apply does not
    // fill echo what was asked. reply_size is never below the request's size, which keeps the copy
    // inside the buffer.
    ose::SIGNAL* r = ose::alloc(reply_size(no, size, self), no + 1);
    std::memcpy(ose::bytes(r) + 4, in + 4, size - 4);
    put8(r, kStatus, code);
    ose::PROCESS from = ose::sender(&s);
    // A status set from outside skips this, so a request failed that way leaves the hardware
    // unchanged.
    if (code == 0) apply(no, in, size, r, self, from);  // which may fail it
    // Taken before the overrides below, which change what the requester reads but not what
    // happened to the port.
    const HalPort* enabled = no == 0x1188 && get8(r, kStatus) == 0 ? port(get32(in, 28)) : nullptr;
    if (auto rb = replyBytes.find(no); rb != replyBytes.end())
      for (const auto& [off, value] : rb->second)
        if (off + value.size() <= ose::sigsize(&r)) std::memcpy(ose::bytes(r) + off, value.data(), value.size());
    ose::free_buf(&s);
    if (auto cut = replySize.find(no); cut != replySize.end() && cut->second < ose::sigsize(&r))
      ose::set_sigsize(&r, cut->second);
    // Blocks this agent, so its later requests wait too, while the other agents go on serving.
    if (auto d = delays.find(no); d != delays.end()) ose::delay(d->second);
    // The reply goes out before the link events below, so the requester learns the result of its
    // request first.
    ose::send(&r, from);
    if (enabled) report_link(*enabled);
    if (const HalPort* p = relink; p && kernel->alive(p->owner)) {
      relink = nullptr;
      // The owner hears of the link going down and then of it coming back with the new speed and
      // duplex.
      for (uint8_t up : {uint8_t{0}, p->link}) {
        ose::SIGNAL* e = ose::alloc(36, halw::kLinkEvent);
        fill_link_event(e, *p);
        // Overwrites the link byte that fill_link_event took from the port, so the stored link
        // state is not touched.
        put8(e, 32, up);
        ose::send(&e, p->owner);
      }
    }
    // Cleared even if the owner is gone, or a later request would send the events for this one.
    relink = nullptr;
  }

  // A port enabled on a link that is already there hears of it after the
  // enable's reply, as it would hear of a link coming up.
  void report_link(const HalPort& p) {
    if (!p.enabled || !p.link || !p.ifIndex || !kernel->alive(p.owner)) return;
    ose::SIGNAL* e = ose::alloc(36, halw::kLinkEvent);
    fill_link_event(e, p);
    ose::send(&e, p.owner);
  }

  // An agent without a processor of its own serves all ports.
  bool serves(const Agent& a, const HalPort& p) const { return a.np < 0 || p.np == static_cast<uint32_t>(a.np); }
  uint32_t ports_of(const Agent& a) const {
    uint32_t n = 0;
    for (const HalPort& p : hw.ports) n += serves(a, p);
    return n;
  }

  // The port list is the one reply that grows, to hold the ports this agent serves.
  uint32_t reply_size(ose::SIGSELECT no, uint32_t size, const Agent& self) const {
    if (no == 0x1180) return std::max<uint32_t>(size, static_cast<uint32_t>(halw::kPorts + halw::kPortEntry * ports_of(self)));
    return size;
  }

  // Changes the hardware as the request asks and fills the reply's outputs.
  void apply(ose::SIGSELECT no, const uint8_t* b, uint32_t size, ose::SIGNAL* r, const Agent& self, ose::PROCESS from) {
    uint8_t* out = ose::bytes(r);
    auto need = [&](uint32_t n) { return size >= n; };
    switch (no) {
      case 0x1140: case 0x1142: case 0x1154: case 0x1156:
      case 0x1144: case 0x1146: case 0x1148: case 0x114A: case 0x114C:
        hal_answer_vipr(hw, no, b, size, out, from, [this](ose::PROCESS p) { return kernel->alive(p); });
        break;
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
        // Counts only the ports this agent serves, so the table has no gaps and its length matches
        // the count written below.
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
          // An agent refuses a port that belongs to another processor, just as it refuses an
          // unknown handle.
          if (!p || !serves(self, *p)) {
            put8(out, kStatus, 1);
            break;
          }
          // The old index goes first, or it would still lead to this port after a second
          // registration under a new one. The sender becomes the owner and receives the port's
          // events.
          if (p->ifIndex) hw.portOfIf.erase(p->ifIndex);
          p->ifIndex = get32(b, 32);
          p->owner = from;
          hw.portOfIf[p->ifIndex] = p->number;
        }
        break;
      case 0x1184:
        // The port keeps its number and processor and loses the rest, its owner, configuration,
        // counters and link state included.
        if (HalPort* p = port(get32(b, 28))) {
          hw.portOfIf.erase(p->ifIndex);
          *p = HalPort{p->number, p->np};
        }
        break;
      case 0x1186:
        if (HalPort* p = port(get32(b, 28)); p && need(80)) {
          apply_config(p->config, b + 32);
          p->configured = true;
          // Speed and duplex set rather than negotiated are what the link
          // runs at; a link that changes them comes up again with them.
          const uint8_t* c = p->config.data();
          // Bytes 24, 25 and 8 are auto-negotiation, speed and duplex, as in kCfgSettings. They
          // are read from the applied block, so settings that the mask leaves out count with their
          // stored values.
          if (!c[24] && (c[25] != p->speed || c[8] != p->duplex)) {
            p->speed = c[25];
            p->duplex = c[8];
            // Just a note for serve, which sends the events once the reply is out.
            if (p->link) relink = p;
          }
        }
        break;
      case 0x1188: case 0x118A:
        if (HalPort* p = port(get32(b, 28))) p->enabled = no == 0x1188;
        break;
      case 0x1192:
        // The negotiated byte shows the link as it is; the link byte reads 0 while the port is
        // disabled.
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
        // The two lower request numbers work on the unicast table and the two higher ones on the
        // multicast table.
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
          // A nonzero byte at 29 asks for the entry after the key rather than the key itself. A
          // caller that passes back the key it last got walks the table until status 1 marks the
          // end.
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
          // erase hands back the following entry, so the walk continues from a valid iterator. It
          // stops at the first entry of another VLAN and so relies on the table keeping a VLAN's
          // entries together.
          while (it != hw.unicast.end() && it->first.vlanId == vlanId)
            it = it->second.learned && (port == 0 || it->second.port == port) ? hw.unicast.erase(it) : std::next(it);
        }
        break;
      case 0x116A:
        // The member's counters; a member the VLAN does not have is an error.
        if (need(40)) {
          auto v = hw.vlans.find(get32(b, 32));
          // Without the VLAN, m is an empty iterator that must not be compared; the test below
          // checks the VLAN first. The four 64-bit counters fill bytes 40 to 71, so a reply
          // shorter than 72 bytes goes back without them.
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
      case 0x12E0: case 0x12E2: case 0x12E4: case 0x12E6: case 0x12E8:
        hal_answer_policy(hw, no, b, size, out, from, downloadPolls, failDownloads);
        break;
      default: hal_answer_stats(hw, no, b, size, out); break;
    }
  }

  // port_of is const because the read-only callers share it. hw itself is not const here, so
  // casting the const away is allowed.
  HalPort* port(uint32_t ifIndex) { return const_cast<HalPort*>(hw.port_of(ifIndex)); }
};

// The agent list is complete before the first process is spawned, since agents look each other up
// in it as soon as they run. A name passed in goes first, which is where pid() looks for it.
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
      // The number follows the 17 characters of the prefix. On type 10, suffix 4 gives 4 - 3 = 1,
      // the second processor.
      np = std::stoi(service.substr(17)) - static_cast<int>(first);
    }
    impl_->agents.push_back(Impl::Agent{service, np, true});
  }
  for (const Impl::Agent& a : impl_->agents) spawn(a.name);
}

void HalAgent::spawn(const std::string& agent) {
  Impl::Agent* a = impl_->agent(agent);
  if (!a) return;
  // The process gets its own copy of the entry, made before the new pid is stored, so self.pid is
  // not its own; pid_of gives the current one.
  a->pid = kernel_.spawn(a->name.c_str(), [st = impl_, self = *a] {
    ose::PROCESS ns = 0;
    // Runs at each start, so a restarted agent publishes its name again.
    if (self.publish && ose::hunt(NameServer::kProcessName, 0, &ns, nullptr)) detail::publish_service(self.name.c_str());
    for (;;) st->serve(ose::receive(kAny), self);
  }, priority_);
}

// Refuses percentages above 100, a delay over the limit and a jitter larger than the delay, and
// then changes nothing.
bool HalAgent::set_wire_setting(uint32_t port, const HalWireSetting& setting) {
  if (port == 0 || port > impl_->hw.ports.size() || setting.loss > 100 || setting.reorder > 100 ||
      setting.delay > kWireMaxDelayMs || setting.jitter > setting.delay)
    return false;
  impl_->hw.wires[port].setting = setting;
  auto& pair = impl_->lanes[port];
  // Each direction of each port gets its own sequence, and the same seed repeats it: seed 1 on
  // port 3 gives 0x100000006 for sending and 0x100000007 for receiving.
  for (uint64_t dir = 0; dir < 2; ++dir) pair[dir].reseed(uint64_t{setting.seed} << 32 | port << 1 | dir);
  // The first setting starts the wire process, and a later one starts it again if it has died.
  if (!kernel_.alive(impl_->wirePid))
    impl_->wirePid = kernel_.spawn("halWire", [st = impl_] { st->serve_wire(); }, priority_);
  return true;
}

size_t HalAgent::wire_held(uint32_t port) const {
  auto l = impl_->lanes.find(port);
  return l == impl_->lanes.end() ? 0 : l->second[0].held() + l->second[1].held();
}

HalAgent::~HalAgent() {
  if (impl_->wirePid && kernel_.alive(impl_->wirePid)) ose::kill_proc(impl_->wirePid);
  for (const Impl::Agent& a : impl_->agents)
    if (kernel_.alive(a.pid)) ose::kill_proc(a.pid);
}

// The name passed to the constructor stands first and unpublished, and its process is the answer
// if there is one; otherwise it is the L2L3 agent's. 0 means not running.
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
  ose::PROCESS p = pid(agent);
  if (!p) return;
  // The hardware is told before the process goes, as in serve when the policy agent dies on a
  // request.
  if (agent == kPolicyAgent) hal_policy_died(impl_->hw);
  ose::kill_proc(p);
}
// The hardware state, the request log and the reply settings live in Impl, so they carry over to
// the new process.
void HalAgent::restart(const std::string& agent) {
  kill(agent);
  spawn(agent);
}
// Looks for the agent of the port's processor, then for the port service, and falls back on the
// L2L3 agent. On type 5 with three processors, port 6 is on processor 1 and so belongs to
// HALAGENT_PORT_NP:3. The agent named need not be running.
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
  // Drops a count left by set_status_times, so this status holds until it is changed.
  impl_->statusTimes.erase(request);
}
void HalAgent::set_status_times(ose::SIGSELECT request, uint8_t status, unsigned times) {
  // Has to come before the count is stored, because set_status erases it. Zero times puts the
  // status back to success.
  set_status(request, times ? status : 0);
  if (times) impl_->statusTimes[request] = times;
}
// An empty value takes the override at that offset away again.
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
// A word of 0 is still written over the reply; only set_reply_bytes with an empty value at that
// offset removes it.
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
void HalAgent::die_on(ose::SIGSELECT request) { die_on(request, 1); }
// serve counts down before it compares with 0, so a stored 0 would wrap around; it is taken as 1.
void HalAgent::die_on(ose::SIGSELECT request, unsigned nth) { impl_->dieOn[request] = nth ? nth : 1; }
void HalAgent::set_download_polls(unsigned polls) { impl_->downloadPolls = polls; }
void HalAgent::fail_downloads(unsigned count) { impl_->failDownloads = count; }
const std::vector<HalAgent::Request>& HalAgent::requests() const { return impl_->requests; }
size_t HalAgent::count(ose::SIGSELECT number) const {
  size_t n = 0;
  for (const Request& r : impl_->requests) n += r.number == number;
  return n;
}

// Sends an event to the port's owner in the name of the agent that serves the port. fill runs only
// after the checks have passed, so what it changes in the port stays unchanged if the event cannot
// be sent.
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

// The port takes on the new values inside fill, so an unregistered port returns false and keeps
// its old link.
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

// Replaces an entry with the same MAC and VLAN, a static one included, and the result can be
// flushed as learned.
void HalAgent::learn(const std::array<uint8_t, 6>& mac, uint32_t vlanId, uint32_t portIfIndex, uint16_t value) {
  impl_->hw.unicast[HalMac{mac, vlanId}] = HalMacEntry{value, portIfIndex, true};
}

bool HalAgent::hand_up(ose::PROCESS to, uint32_t dest, uint32_t port, uint32_t reason,
                       const std::vector<uint8_t>& payload, uint8_t vSwitch, uint8_t vRouter) {
  return impl_->hand_up(to, dest, port, reason, payload.data(), payload.size(), 0, 0, vSwitch, vRouter);
}

bool HalAgent::hand_up_frame(ose::PROCESS to, uint32_t dest, uint32_t port, uint32_t reason,
                             const std::vector<uint8_t>& frame, uint8_t linkLen, uint32_t flags, uint32_t nextHop) {
  return impl_->hand_up(to, dest, port, reason, frame.data(), frame.size(), linkLen, flags, 0, 0, nextHop);
}

size_t HalAgent::watch_frames(FrameWatch watch) {
  // Ids start at 1 and are not reused, so removing a watch twice cannot hit a newer one.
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
    // With strong pointers the two ends of a cable would keep each other alive.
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
  // Stored here too because link_event changes the port only if the event can go out. A port
  // without an owner thus remembers its link and hears of it after being enabled.
  p.link = up;
  link_event(port, up, p.duplex, p.speed);
}

std::string HalAgent::show(const std::string& what, const std::function<std::string(uint32_t)>& name) const {
  std::string out = hal_state_text(impl_->hw, what, name);
  char t[256];
  if (what == "agents")  // not part of the whole hardware
    for (const Impl::Agent& a : impl_->agents) {
      ose::PROCESS p = pid(a.name);
      char running[16];
      snprintf(running, sizeof running, "pid=0x%08x", p);
      snprintf(t, sizeof t, "agent %s %s%s\n", a.name.c_str(), p ? running : "not running",
               a.publish ? "" : " (the library's name, not published)");
      out += t;
    }
  if (out.empty()) {
    static const char* const kinds[] = {"ports", "vlans", "macs", "ip", "routes", "arp", "vrids",
                                        "lags", "policers", "rules", "downloads", "mirrors", "wire", "agents"};
    // Tells a known kind with nothing to show, which gives "none", from a word that is no kind at
    // all. An empty request counts as known.
    bool known = what.empty();
    for (const char* k : kinds) known |= what == k;
    out = known ? "none\n"
                : "unknown: " + what + " (ports, vlans, macs, ip, routes, arp, vrids, lags, policers, rules, downloads, "
                  "mirrors, wire, agents)\n";
  }
  return out;
}

}  // namespace peers
