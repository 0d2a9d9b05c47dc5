// The board's hardware-abstraction agent: the processes that program the
// forwarding hardware. It keeps what a real agent would hold (ports, VLANs and
// their members, address tables and bridges, IP interfaces, forwarding and
// ARP entries, aggregation groups, policers, policy rules), answers every
// request with its reply (number + 1, the request's bytes with the status at
// +12), and logs every request. A test sets the status of a request's replies,
// or makes the agent die on a request before it answers.
//
// Records whose layout belongs to the callers are kept as bytes; the agent
// takes a forwarding entry's first 8 bytes (address, prefix length) as its
// key, an ARP entry's first 8 bytes as its key, and a policy rule's first word
// as its rule id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ose/kernel.h"
#include "peers/platform_process.h"

namespace peers {

namespace halw {
// Reply of the port query 0x1180: +28 u32 port count, then per port u32 HAL
// port number and u32 network processor.
constexpr size_t kPortCount = 28, kPorts = 32, kPortEntry = 8;
// Reply 0x1149 of the forwarding query: +44 u8 1 when found, +48 the entry.
constexpr size_t kFwdFound = 44, kFwdEntry = 48;
// Reply 0x1193 of the port state: +32 u32 1 when the port is enabled.
constexpr size_t kPortUp = 32;
}  // namespace halw

struct HalPort {
  uint32_t number = 0, np = 0;
  uint32_t ifIndex = 0;  // 0: not registered
  bool enabled = false, configured = false;
  std::array<uint8_t, 48> config{};
};
struct HalVlanMember {
  uint32_t memberIfIndex = 0;
  uint8_t flag = 0, learning = 0, forwarding = 0;
};
struct HalVlan {
  uint8_t vSwitch = 0;
  uint32_t vRouter = 0, vlanId = 0;
  uint8_t option1 = 0, option2 = 0;
  std::map<uint32_t, HalVlanMember> members;  // by lower interface index
};
struct HalMac {
  std::array<uint8_t, 6> mac{};
  uint32_t vlanId = 0;
  auto operator<=>(const HalMac&) const = default;
};
struct HalIpIf {
  uint32_t ifIndex = 0, mode = 0, mtu = 0;
  uint8_t flag = 0;
};
struct HalLagMember {
  uint16_t weight = 0;
  bool flood = false;
};
struct HalLag {
  bool enabled = false;
  std::map<uint32_t, HalLagMember> members;
};
struct HalRule {
  uint8_t vSwitch = 0, option = 0;
  uint32_t value = 0;
  std::array<uint8_t, 64> rule{};
  uint32_t counters[2] = {0, 0};
};

// The hardware as the agent holds it.
struct HalState {
  std::vector<HalPort> ports;  // by HAL port number - 1
  std::map<uint32_t, uint32_t> portOfIf;  // registered interface index -> HAL port number
  std::map<uint32_t, HalVlan> vlans;           // by VLAN interface index
  std::map<HalMac, uint16_t> unicast, multicast;  // entry -> the VLAN layer's value
  std::set<uint32_t> bridges;
  std::map<std::pair<uint32_t, uint32_t>, HalIpIf> ipIfs;  // {vRouter, lower ifIndex}
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::array<uint8_t, 20>> routes;  // {vRouter, addr, len}
  std::map<std::pair<uint32_t, uint64_t>, std::array<uint8_t, 16>> arps;  // {vRouter, key}
  std::map<std::tuple<uint32_t, uint32_t, uint8_t>, uint8_t> vrids;  // {vRouter, lower, vrid} -> forwarding
  std::map<uint32_t, HalLag> lags;
  std::map<std::pair<uint32_t, uint8_t>, std::array<uint8_t, 20>> policers;  // {ifIndex, policer}
  std::map<std::pair<uint32_t, uint32_t>, HalRule> rules;  // {vRouter, rule id}
  std::map<uint32_t, uint32_t> ruleRouter;                  // rule id -> vRouter
  std::set<uint32_t> downloading;  // virtual routers in a rule download
  uint32_t ipCredits = 0, l2Credits = 0;

  const HalPort* port_of(uint32_t ifIndex) const;
};

// The ports of a board type and the network processor of each.
uint32_t hal_board_ports(uint32_t platform_type);
uint32_t hal_port_np(uint32_t platform_type, uint32_t port);
// The name-service names of the agent on that board.
std::vector<std::string> hal_agent_names(const BoardRecord& board);

class HalAgent {
 public:
  static constexpr char kProcessName[] = "halagent";
  struct Request {
    ose::SIGSELECT number;
    ose::PROCESS sender;
    std::vector<uint8_t> bytes;
  };

  // Spawns the agent with the ports of the board; when the name server runs it
  // publishes the agent's names.
  HalAgent(ose::Kernel& kernel, const BoardRecord& board, const char* name = kProcessName,
           ose::OSPRIORITY priority = 12);
  ~HalAgent();
  HalAgent(const HalAgent&) = delete;
  HalAgent& operator=(const HalAgent&) = delete;

  ose::PROCESS pid() const { return pid_; }
  bool alive() const;
  HalState& state();
  const HalState& state() const;
  // Replies to this request carry the status (0 again restores success).
  void set_status(ose::SIGSELECT request, uint8_t status);
  // The agent dies on receiving this request, without answering it.
  void die_on(ose::SIGSELECT request);
  const std::vector<Request>& requests() const;
  size_t count(ose::SIGSELECT number) const;

  // The hardware in words, for the console: what is "ports", "vlans", "macs",
  // "ip", "routes", "arp", "lags", "policers", "rules" or empty for all.
  std::string show(const std::string& what = "") const;

 private:
  struct Impl;
  ose::Kernel& kernel_;
  std::shared_ptr<Impl> impl_;
  ose::PROCESS pid_ = 0;
};

}  // namespace peers
