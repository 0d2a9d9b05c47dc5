// The board's simulated hardware and its hardware-abstraction agents: one
// process per service name the board publishes ("HALAGENT_L2L3",
// "HALAGENT_POLICY", "HALAGENT_PORT_NP:%d" per network processor or
// "HALAGENT_PORT_SERVICE:0" on the simulated board), each under that name, and
// one unpublished process under the client library's name ("halagent"). They
// share one hardware: what a real agent would hold (ports, VLANs and their
// members, address tables and bridges, IP interfaces, forwarding and ARP
// entries, aggregation groups, policers, policy rules). Every request gets its
// reply (number + 1, the request's bytes with the status at +12) and is
// logged. A test sets the status of a request's replies, its "try again" word
// or other reply bytes, holds its replies back or delays them, makes an agent
// die on a request, kills and restarts an agent (the hardware keeps its
// state), raises the port events and hands packets up.
//
// Records whose layout belongs to the callers are kept as bytes; the agent
// takes a forwarding entry's first 8 bytes (address, prefix length) as its
// key and an ARP entry's first 8 bytes as its key; a policy rule gets a handle
// of the agent's, which its add reply carries (+108) and its removal names.
#pragma once

#include <array>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ose/kernel.h"
#include "peers/platform_process.h"

namespace peers {

namespace halw {
// Reply 0x1181 of the port query 0x1180: +28 u32 entry count, then per port a
// 12-byte entry: u32 the port's HAL handle, u32 network processor, u32 the
// port's number on the board. A port agent lists the ports of its network
// processor, the others every port.
constexpr size_t kPortCount = 28, kPorts = 32, kPortEntry = 12;
constexpr uint32_t kHandleBase = 0x100;  // a port's handle: this plus its number
// Reply 0x1149 of the forwarding query: +44 u8 1 when found, +48 the entry.
constexpr size_t kFwdFound = 44, kFwdEntry = 48;
// Reply 0x1193 of the port state: +32 u8 negotiation complete, +33 u8 duplex
// code, +34 u8 speed code, +36 u8 link (0 down).
constexpr size_t kPortNegotiated = 32, kPortDuplex = 33, kPortSpeed = 34, kPortLink = 36;
// Statistics replies: +16 u32 1 when the query may be sent again. Receive
// 0x118D and transmit 0x118F: u32 counters from +32 (21 and 24). Interface
// 0x1153: eight u64 from +56. Policer 0x126B (+32 u8 policer, +36 port
// ifIndex): u32 counters at +44, +48, +52.
constexpr size_t kTryAgain = 16, kStatsCounters = 32, kIfCounters = 56, kPolicerCounters = 44;
// Positions of the counters the frame path counts (sizes with the 4-byte FCS
// the simulated frames leave out).
// R16 holds the frames the port took in and dropped (too long, or a source no
// station can have); T8 counts the frames too long to send, which are not sent.
enum : unsigned {
  kRxShort = 0, kRx64 = 2, kRxLong = 8, kRxUnicast = 11, kRxBroadcast = 12, kRxMulticast = 13, kRxTotal = 14,
  kRxDiscards = 16, kRxOctets = 18, kRxJumbo = 20, kTxShort = 0, kTx64 = 2, kTxLong = 8, kTxUnicast = 18,
  kTxBroadcast = 19, kTxMulticast = 20, kTxOctets = 21, kTxJumbo = 22,
};
// Events the agents send: link 0x1196 (+24 port ifIndex, +32 u8 link, +33 u8
// duplex, +34 u8 speed), register again 0x1198 (+28 handle), transceiver
// 0x1199 (+28 port ifIndex, +32 u8 media, +33 u8 fixed-speed flag).
constexpr ose::SIGSELECT kLinkEvent = 0x1196, kRegAgain = 0x1198, kMediaChange = 0x1199;
// Packets handed up: 0xD00 with the packet header, source index 0x00FF << 16
// | the port's number, the data's end (+52) counted from the data area at +56
// and the layers' guard word right after the data.
constexpr ose::SIGSELECT kPacket = 0xD00;
constexpr uint32_t kPacketSource = 0x00FF0000, kPacketRoom = 1599, kPacketData = 56, kPacketGuard = 0xEEEEEEEE;
// A packet sent to any agent leaves by the registered port whose interface
// index is at +8: the frame runs from the link header, +30 bytes in front of
// the network header at +40, to the end at +52.
constexpr size_t kPktDest = 8, kPktLinkLen = 30, kPktLinkOff = 31, kPktFlags = 32, kPktNet = 40, kPktEnd = 52;
constexpr uint32_t kPktArp = 0x80000000, kPktIp = 0x40000000;
// Frames on a port's wire, sizes without the FCS: an Ethernet header at
// least; at most 1514 bytes untagged (1518 on the wire), 4 more with a tag,
// and 9014 (9018) with jumbo frames on (the configuration block's byte 23).
constexpr size_t kMinFrame = 14, kFcs = 4, kMaxUntagged = 1514, kMaxJumboUntagged = 9014, kTag = 4;
constexpr size_t kMaxFrame = kMaxUntagged + kTag, kMaxJumboFrame = kMaxJumboUntagged + kTag;
constexpr size_t kJumboAt = 23;
// Unicast entry types of the address query replies.
constexpr uint32_t kLearned = 1, kPermanent = 2;
}  // namespace halw

struct HalPort {
  uint32_t number = 0, np = 0;
  uint32_t ifIndex = 0;  // 0: not registered
  ose::PROCESS owner = 0;  // the registering process, which gets the port's events
  bool enabled = false, configured = false;
  uint8_t link = 0, duplex = 1, speed = 1;
  std::array<uint8_t, 48> config{};
  // Counted on the frame path: what the port took in (registered and
  // enabled), what it sent out on its wire, and what it dropped of either.
  uint64_t framesIn = 0, bytesIn = 0, framesOut = 0, bytesOut = 0, dropsIn = 0, dropsOut = 0;
  // The statistics counters the port's replies give, by position (receive
  // R0-R20, transmit T0-T23, halw); the frame path counts into them, a test
  // may set any.
  std::array<uint32_t, 21> rxStats{};
  std::array<uint32_t, 24> txStats{};
  uint32_t handle() const { return halw::kHandleBase + number; }
};
struct HalVlanMember {
  uint32_t memberIfIndex = 0;
  uint8_t flag = 0, learning = 0, forwarding = 0;  // flag 1: untagged
  // Data frames taken in, sent out, dropped on the way in (not forwarding) and
  // too long for the member once tagged.
  uint64_t framesIn = 0, framesOut = 0, discards = 0, tooLong = 0;
};
struct HalVlan {
  uint8_t vSwitch = 0;
  uint32_t vRouter = 0, vlanId = 0;
  uint8_t option1 = 0, option2 = 0;
  std::map<uint32_t, HalVlanMember> members;  // by lower interface index
};
// Ordered by VLAN, then by address, as the address manager walks a VLAN.
struct HalMac {
  std::array<uint8_t, 6> mac{};
  uint32_t vlanId = 0;
  bool operator==(const HalMac&) const = default;
  auto operator<=>(const HalMac& o) const {
    if (auto c = vlanId <=> o.vlanId; c != 0) return c;
    return mac <=> o.mac;
  }
};
// An address entry: the VLAN layer's 16-bit value; learned ones with their port.
struct HalMacEntry {
  uint16_t value = 0;
  uint32_t port = 0;
  bool learned = false;
};
struct HalIpIf {
  uint32_t ifIndex = 0, mode = 0, mtu = 0;
  uint8_t flag = 0;
};
// A virtual router's realm, held for the process that added it: only that
// process (or one added after it ended) changes the router's realm and IP
// interfaces. value: the request's word at +44.
struct HalRealm {
  uint8_t vSwitch = 0;
  uint32_t ifIndex = 0, value = 0;
  ose::PROCESS owner = 0;
};
// A router's global IP counters as reply 0x1151 gives them: u32 at +40 to
// +96 (every 4 bytes), u64 at +104 to +176 (every 8); a test sets them.
struct HalIpStats {
  std::array<uint32_t, 15> words{};
  std::array<uint64_t, 10> longs{};
};
struct HalLagMember {
  uint16_t weight = 0;
  bool flood = false;
};
struct HalLag {
  bool enabled = false;
  std::map<uint32_t, HalLagMember> members;
};
// A policy rule. Its record names the interface it filters: +16 inbound,
// +20 outbound (0: none). Its hits are the 64-bit count the query and the
// removal give, high word first. A rule added while its router's bracket is
// open is held until that download is applied, and goes when it fails.
struct HalRule {
  static constexpr uint32_t kHeld = UINT32_MAX;  // download: its bracket is still open
  uint32_t vRouter = 0;
  uint8_t vSwitch = 0, option = 0;
  uint32_t value = 0;
  std::array<uint8_t, 64> rule{};
  uint32_t counters[2] = {0, 0};
  ose::PROCESS owner = 0;  // the process that added it
  uint64_t seq = 0;        // add order, the order of its interface's table
  uint32_t download = 0;   // 0: applied; kHeld; else the download applying it
  uint64_t hits() const { return (uint64_t{counters[0]} << 32) | counters[1]; }
  void set_hits(uint64_t n) {
    counters[0] = static_cast<uint32_t>(n >> 32);
    counters[1] = static_cast<uint32_t>(n);
  }
  uint32_t in_if() const;
  uint32_t out_if() const;
};
// The policy rules by handle, with the indexes the packet path and the
// downloads look them up by: each interface's table in a direction (the
// rules whose +16 or +20 field names it, in add order), a router's rules and
// its rules that send to the control processor (action 3 at +32), the
// rules held in a router's open bracket and those of a download. Rules come
// and go only through add, erase and clear, and their download changes only
// through set_download; what else of a rule one may change is its hits.
class HalRules {
 public:
  using Map = std::map<uint32_t, HalRule>;
  // A table: its rules by {seq, handle}.
  using Table = std::map<std::pair<uint64_t, uint32_t>, HalRule*>;
  using Handles = std::set<uint32_t>;

  Map::iterator begin() { return rules_.begin(); }
  Map::iterator end() { return rules_.end(); }
  Map::const_iterator begin() const { return rules_.begin(); }
  Map::const_iterator end() const { return rules_.end(); }
  Map::iterator find(uint32_t handle) { return rules_.find(handle); }
  Map::const_iterator find(uint32_t handle) const { return rules_.find(handle); }
  HalRule& at(uint32_t handle) { return rules_.at(handle); }
  const HalRule& at(uint32_t handle) const { return rules_.at(handle); }
  size_t count(uint32_t handle) const { return rules_.count(handle); }
  size_t size() const { return rules_.size(); }
  bool empty() const { return rules_.empty(); }

  // Adds the rule under that handle, in place of one there.
  HalRule& add(uint32_t handle, const HalRule& rule);
  size_t erase(uint32_t handle);  // the count erased, as a map's
  void clear();
  void set_download(uint32_t handle, uint32_t download);

  // The table of an interface and direction (null: none), and the tables
  // there are, {interface, inbound} in order.
  const Table* table(uint32_t ifIndex, bool inbound) const;
  std::vector<std::pair<uint32_t, bool>> tables() const;
  // A router's rules, its rules to the control processor, the rules held in
  // its open bracket, and the rules of a download (an id, not kHeld).
  const Handles& of_router(uint32_t vRouter) const { return find_in(ofRouter_, vRouter); }
  const Handles& to_cp(uint32_t vRouter) const { return find_in(toCp_, vRouter); }
  const Handles& held(uint32_t vRouter) const { return find_in(held_, vRouter); }
  const Handles& in_download(uint32_t id) const { return find_in(applying_, id); }

 private:
  Map rules_;
  std::map<std::pair<uint32_t, bool>, Table> tables_;  // {interface, inbound}
  std::map<uint32_t, Handles> ofRouter_, toCp_, held_;  // by virtual router
  std::map<uint32_t, Handles> applying_;                // by download id
  static const Handles& find_in(const std::map<uint32_t, Handles>& m, uint32_t key);
  void index(uint32_t handle, HalRule& rule, bool on);
  void index_download(uint32_t handle, const HalRule& rule, bool on);
};
// A rule download of a router's process: the end of its bracket (0x12E4
// with +32 0) gives it an id, which the end's reply carries at +36; the
// statistics requests (0x12E8) of that process count as its polls, and at
// the poll a test set it completes or fails. The statistics reply carries
// the process's last completed (+96) and last failed (+100) download ids.
struct HalDownload {
  enum class State : uint8_t { Applying, Completed, Failed };
  uint32_t vRouter = 0;
  ose::PROCESS owner = 0;
  State state = State::Applying;
  unsigned polls = 0;  // statistics polls seen while applying
  bool fail = false;   // fails when it is decided
};
namespace halw {
constexpr size_t kDownloadStart = 32, kDownloadId = 36, kLastCompleted = 96, kLastFailed = 100;
}  // namespace halw

// A port's wire as a bad path makes it, in both directions between the port
// and its wire: `loss` percent of the frames lost, each delayed by `delay`
// ms +/- `jitter` (at most the delay; frames keep their order), and
// `reorder` percent held back until the next frame of that direction has
// gone (or kWireHoldMs at most). Each direction draws from its own
// generator, seeded from `seed` and the port whenever the setting is made,
// so a run with the same frames makes the same choices.
struct HalWireSetting {
  uint32_t loss = 0, delay = 0, jitter = 0, reorder = 0, seed = 1;
  bool any() const { return loss || delay || reorder; }
  bool operator==(const HalWireSetting&) const = default;
};
constexpr uint32_t kWireMaxDelayMs = 10000, kWireHoldMs = 100;
// What a direction of the wire did: frames lost, delayed and overtaken.
struct HalWireCounts {
  uint64_t dropped = 0, delayed = 0, reordered = 0;
};
struct HalWire {
  HalWireSetting setting;
  HalWireCounts out, in;  // out: what the port sends; in: what arrives at it
};
// "loss=<%> delay=<ms> jitter=<ms> reorder=<%> seed=<n>" (any of them, in
// any order) or "off" applied to `base`; empty with the reason in *error
// for any other word or value out of range, `base` untouched.
std::optional<HalWireSetting> parse_wire_setting(const std::vector<std::string>& words, const HalWireSetting& base,
                                                 std::string* error);

// The hardware as the agent holds it.
struct HalState {
  std::vector<HalPort> ports;  // by HAL port number - 1
  std::map<uint32_t, uint32_t> portOfIf;  // registered interface index -> HAL port number
  std::map<uint32_t, HalVlan> vlans;           // by VLAN interface index
  std::map<HalMac, HalMacEntry> unicast, multicast;
  std::set<uint32_t> bridges;
  std::map<uint32_t, HalRealm> realms;                       // by virtual router
  std::map<uint32_t, HalIpStats> ipStats;                    // by virtual router
  std::map<std::pair<uint32_t, uint32_t>, HalIpIf> ipIfs;  // {vRouter, lower ifIndex}
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::array<uint8_t, 20>> routes;  // {vRouter, addr, len}
  std::map<std::pair<uint32_t, uint64_t>, std::array<uint8_t, 16>> arps;  // {vRouter, key}
  std::map<std::tuple<uint32_t, uint32_t, uint8_t>, uint8_t> vrids;  // {vRouter, lower, vrid} -> forwarding
  std::map<uint32_t, HalLag> lags;
  std::map<std::pair<uint32_t, uint8_t>, std::array<uint8_t, 20>> policers;  // {ifIndex, policer}
  // A policer's counters as its statistics reply gives them at +44, +48, +52.
  std::map<std::pair<uint32_t, uint8_t>, std::array<uint32_t, 3>> policerCounters;
  HalRules rules;
  uint32_t lastRuleHandle = 0;
  uint64_t lastRuleSeq = 0;
  std::set<uint32_t> downloading;  // virtual routers in a rule download
  std::map<uint32_t, HalDownload> downloads;  // by id, ended downloads
  // The downloads still applying, and each process's highest completed and
  // failed download, so that a statistics poll looks at no ended download.
  std::set<uint32_t> applyingDownloads;
  std::map<ose::PROCESS, std::pair<uint32_t, uint32_t>> downloadOutcome;
  uint32_t lastDownloadId = 0;
  uint32_t ipCredits = 0, l2Credits = 0;
  std::map<uint32_t, HalWire> wires;  // by port number: the ports whose wire was ever set

  const HalPort* port_of(uint32_t ifIndex) const;
  // The policy table of an interface and direction: its rules' handles in
  // the order they were added, held ones included.
  std::vector<uint32_t> policy_table(uint32_t ifIndex, bool inbound) const;
  // The tables there are: {interface, inbound} in order.
  std::vector<std::pair<uint32_t, bool>> policy_tables() const;
  HalPort* port_by_handle(uint32_t handle);

  // VLANs, their members and the groups' members change through these, which
  // keep the frame path's indexes (a VLAN by its id, the VLANs of a lower
  // interface, the group of a port). vlan_add keeps the members of a VLAN
  // added again; member_add gives null when there is no such VLAN.
  HalVlan& vlan_add(uint32_t ifIndex, uint32_t vlanId);
  void vlan_remove(uint32_t ifIndex);
  HalVlanMember* member_add(uint32_t vlanIfIndex, uint32_t lower);
  void member_remove(uint32_t vlanIfIndex, uint32_t lower);
  HalLag& lag_add(uint32_t lagIfIndex);
  void lag_remove(uint32_t lagIfIndex);
  // False when there is no such group or the port is in another one.
  bool lag_member_add(uint32_t lagIfIndex, uint32_t portIfIndex, HalLagMember member);
  bool lag_member_remove(uint32_t lagIfIndex, uint32_t portIfIndex);  // false: no such group
  // The VLAN of that id (null: none), whether an interface is in any VLAN,
  // and the group of a port (0: none).
  HalVlan* vlan_of_id(uint32_t vlanId);
  uint32_t vlan_index_of_id(uint32_t vlanId) const;
  bool in_vlan(uint32_t lower) const;
  uint32_t lag_of(uint32_t portIfIndex) const;

 private:
  std::map<uint32_t, uint32_t> vlanOfId_;   // VLAN id -> VLAN interface index
  std::map<uint32_t, uint32_t> vlansOfIf_;  // lower interface -> VLANs it is in
  std::map<uint32_t, uint32_t> lagOfPort_;  // port interface index -> its group
};

// The statistics counters' part of the hardware (hal_stats.cpp). One size
// rule serves forwarding and counting: a frame is long past the port's
// limit, which its tag and the port's jumbo setting decide. hal_count_frame
// counts a frame (of kMinFrame bytes at least) a port took in or sent; a
// long one counts as long and in no size or address class.
size_t hal_frame_limit(const HalPort& p, bool tagged);
bool hal_frame_long(const HalPort& p, const uint8_t* frame, size_t size);
void hal_count_frame(HalPort& p, bool received, const uint8_t* frame, size_t size);
// A frame the port took in and dropped, or one it could not send (too long).
void hal_count_drop(HalPort& p, bool received);
// Fills a statistics reply (false for a request that is not a statistics query).

bool hal_answer_stats(HalState& hw, ose::SIGSELECT no, const uint8_t* request, uint32_t size, uint8_t* reply);
// The virtual router's realm and IP interface requests, its forwarding and
// ARP entries (hal_vipr.cpp): false for any other. A short request fails
// (status 1) and changes nothing; so does a realm or IP interface request
// from a process other than the live owner of the router's realm. A realm
// taken over from an ended process loses the rules of the router that ended
// processes added: their handles went with them, nobody can remove them.
bool hal_answer_vipr(HalState& hw, ose::SIGSELECT no, const uint8_t* request, uint32_t size, uint8_t* reply,
                     ose::PROCESS from, const std::function<bool(ose::PROCESS)>& alive);

// The policy service's rule downloads and statistics (hal_policy.cpp): false
// for another request. A download ends decided at once with polls 0, else
// at that poll; failNext downloads fail (counted down).
// Rule adds (0x12E0: +101 u8 restore, +104 u32 the count restored), removals
// (0x12E2: +36 u8 keep; the reply gives the count at +40) and hit queries
// (0x12E6: +32 u8 clear) are the service's too.
bool hal_answer_policy(HalState& hw, ose::SIGSELECT no, const uint8_t* request, uint32_t size, uint8_t* reply,
                       ose::PROCESS from, unsigned polls, unsigned& failNext);
// The policy agent died: its open brackets end with their held rules, and
// the downloads it was applying fail.
void hal_policy_died(HalState& hw);

// The ports of a board type and the network processor of each.
uint32_t hal_board_ports(uint32_t platform_type);
uint32_t hal_port_np(uint32_t platform_type, uint32_t port);
// The name-service names of the agent on that board.
std::vector<std::string> hal_agent_names(const BoardRecord& board);

class HalAgent {
 public:
  static constexpr char kProcessName[] = "halagent";  // the client library's name
  struct Request {
    ose::SIGSELECT number;
    ose::PROCESS sender;
    std::vector<uint8_t> bytes;
    std::string agent;  // the process that took it
  };

  // Spawns the agents with the ports of the board: one per service name and,
  // unless `name` is empty, the library's one under `name`; when the name
  // server runs each publishes its name.
  HalAgent(ose::Kernel& kernel, const BoardRecord& board, const char* name = kProcessName,
           ose::OSPRIORITY priority = 12);
  ~HalAgent();
  HalAgent(const HalAgent&) = delete;
  HalAgent& operator=(const HalAgent&) = delete;

  // The library's process (the L2L3 agent's when there is none), or the
  // process of the agent under that name; 0 when none runs.
  ose::PROCESS pid() const;
  ose::PROCESS pid(const std::string& agent) const;
  // The agents' names, the library's first when there is one.
  std::vector<std::string> agents() const;
  bool alive() const;
  // Ends an agent; restart spawns it again under its name (a new process that
  // publishes its name again) on the same hardware.
  void kill(const std::string& agent);
  void restart(const std::string& agent);
  // The agent that serves a port: its network processor's, else the L2L3 one.
  std::string agent_of_port(uint32_t number) const;

  HalState& state();
  const HalState& state() const;
  // Replies to this request carry the status (0 again restores success).
  void set_status(ose::SIGSELECT request, uint8_t status);
  // Replies to this request carry these bytes at `offset` (the "try again"
  // word, counters); an empty value forgets the offset.
  void set_reply_bytes(ose::SIGSELECT request, size_t offset, std::vector<uint8_t> value);
  void set_try_again(ose::SIGSELECT request, uint32_t word);
  // Only the next `times` replies to this request carry the status.
  void set_status_times(ose::SIGSELECT request, uint8_t status, unsigned times);
  // Replies to this request are cut to `size` bytes (0 again: whole); what
  // lies past the cut stays in the buffer, as a peer's stale bytes would.
  void set_reply_size(ose::SIGSELECT request, uint32_t size);
  // Requests of this number are taken and logged but never answered.
  void no_reply(ose::SIGSELECT request, bool on = true);
  // The agent waits this long before it answers a request of this number.
  void delay(ose::SIGSELECT request, ose::OSTIME ms);
  // The agent dies on receiving this request, without answering it.
  void die_on(ose::SIGSELECT request);
  // ...on the nth request of this number from now (1: the next).
  void die_on(ose::SIGSELECT request, unsigned nth);
  // Rule downloads complete (or fail) at this statistics poll of their
  // process after their end (1, the default: the first; 0: at the end).
  void set_download_polls(unsigned polls);
  // The next `count` downloads fail.
  void fail_downloads(unsigned count = 1);
  const std::vector<Request>& requests() const;
  size_t count(ose::SIGSELECT number) const;

  // Events of a registered port, sent by its agent to the process that
  // registered it; false when the port is not registered or its agent is not
  // running.
  bool link_event(uint32_t port, bool up, uint8_t duplex = 1, uint8_t speed = 1);
  bool register_again(uint32_t port);
  bool media_change(uint32_t port, uint8_t media, uint8_t fixedSpeed = 0);
  // A learned unicast entry, as the hardware learns it from a frame.
  void learn(const std::array<uint8_t, 6>& mac, uint32_t vlanId, uint32_t portIfIndex, uint16_t value = 0);
  // Hands a packet up to `to` as the L2L3 agent: a 0xD00 of 1599 bytes for
  // the HAL interface `dest`, received on port `port`, with the reason code.
  bool hand_up(ose::PROCESS to, uint32_t dest, uint32_t port, uint32_t reason, const std::vector<uint8_t>& payload,
               uint8_t vSwitch = 0, uint8_t vRouter = 0);
  // The same for a whole frame: its link header of linkLen bytes in front of
  // the network header, the frame flags (halw::kPktArp, kPktIp) and the next
  // hop at +12 that reasons 5 and 6 carry.
  bool hand_up_frame(ose::PROCESS to, uint32_t dest, uint32_t port, uint32_t reason, const std::vector<uint8_t>& frame,
                     uint8_t linkLen, uint32_t flags, uint32_t nextHop = 0);

  // Frames. What a port sends (a packet sent to an agent, see halw) goes out
  // on its wire; what arrives from the wire is switched over the VLANs and
  // groups programmed into the hardware, and what the hardware does not
  // switch is handed up by the L2L3 agent: BPDUs to their VLAN interface, ARP
  // for the router to the VLAN's IP interface, IPv4 for the router MAC as the
  // network processor routes it (forwarded, or up with its reason, see
  // hal_route in hal_forward.h); a packet sent to a VLAN's interface index
  // leaves as the VLAN switches it; on a port in no VLAN,
  // BPDUs to "vlan.0" for the port, ARP to "ip.0" and IPv4 to "ip.0" for the
  // IP interface stacked on the port. A port sends and hands up only while
  // registered and enabled; a frame under kMinFrame bytes or long for the
  // port (hal_frame_long) is dropped and counted at the port, and so is a
  // frame to be switched whose source is a group or the all-zero address, or
  // whose VLAN the port (or its group, while disabled) does not take.
  // Watchers see every frame a port sends or that arrives at it. A port
  // configured as a mirror source has what it takes in or sends copied out
  // of its observer port (the block's bytes 41 to 47), while that runs.
  enum class FrameDir : uint8_t { Received, Sent };
  using FrameWatch = std::function<void(uint32_t port, FrameDir dir, const uint8_t* frame, size_t size)>;
  using Wire = std::function<void(const uint8_t* frame, size_t size)>;
  struct FrameStats {
    uint64_t sent = 0, received = 0, handedUp = 0, dropped = 0;
  };
  size_t watch_frames(FrameWatch watch);  // an id for unwatch_frames
  void unwatch_frames(size_t id);
  // What the port sends goes to `out` (empty: nowhere).
  void set_wire(uint32_t port, Wire out);
  // A frame arriving at the port from its wire; false when it is dropped.
  bool receive(uint32_t port, const uint8_t* frame, size_t size);
  // Sends a frame out of the port as the transmit road does.
  bool send_frame(uint32_t port, const uint8_t* frame, size_t size);
  // A test cable: what either port sends arrives at the other (boards may differ).
  static void cable(HalAgent& a, uint32_t portA, HalAgent& b, uint32_t portB);
  // The port's carrier as its wire sees it: the hardware holds the link and,
  // on a change, a registered port's agent sends the link event.
  void carrier(uint32_t port, bool up);
  FrameStats frame_stats() const;
  // The port's wire from now on (HalWireSetting); false, changing nothing,
  // for no such port or a setting out of range. Frames already held keep
  // the times they were given. Held frames are released by a process of
  // the hardware ("halWire") waiting on the kernel's clock.
  bool set_wire_setting(uint32_t port, const HalWireSetting& setting);
  // The frames the port's wire holds now, both directions.
  size_t wire_held(uint32_t port) const;

  // The hardware in words, for the console: what is "ports", "vlans", "macs",
  // "ip", "routes", "arp", "lags", "policers", "rules", "downloads", "mirrors", "wire", "agents"
  // or empty for all; interface indexes in hexadecimal, or as `name` writes them.
  std::string show(const std::string& what = "", const std::function<std::string(uint32_t)>& name = nullptr) const;

 private:
  struct Impl;
  ose::Kernel& kernel_;
  std::shared_ptr<Impl> impl_;
  ose::OSPRIORITY priority_;
  void spawn(const std::string& agent);
  bool send_event(uint32_t port, ose::SIGSELECT no, uint32_t size, const std::function<void(ose::SIGNAL*)>& fill);
};

}  // namespace peers
