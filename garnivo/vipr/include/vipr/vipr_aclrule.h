// One rule of an IP access-control list: its policy record as the network
// processor takes it, the management row it is made from, its texts and the
// test of whether a higher rule of the same list already covers it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "embmgt/smf_signal.h"
#include "hal/halapi.h"

namespace vipr::acl {

enum MatchKind : uint32_t { kMatchProto = 0, kMatchPayload = 1, kMatchUdp = 2, kMatchTcp = 3 };
enum ActionType : uint32_t { kActFilter = 0, kActRoute = 2 };
// The row's action values.
enum RowAction : uint32_t { kRowDeny = 1, kRowPermit = 2, kRowRoute = 3 };
constexpr uint32_t kFinalIndex = 4096;
constexpr uint8_t kPortFlagsTcpUdp = 0x11;

// The policy record, field by field; encode/decode give its 64-byte form.
struct PolicyRule {
  uint32_t srcLow = 0, srcHigh = 0xFFFFFFFFu, dstLow = 0, dstHigh = 0xFFFFFFFFu;
  uint32_t inIfIndex = 0, outIfIndex = 0;
  uint8_t portFlags = 0;
  uint16_t priority = 0;
  uint32_t actionType = kActFilter;
  bool drop = false;     // filter rules
  uint32_t nextHop = 0;  // route rules
  uint32_t matchKind = kMatchProto;
  // Kinds 0 and 1.
  uint8_t protoLow = 0, protoHigh = 255, byte1Mask = 0, byte1Value = 0, byte2Mask = 0, byte2Value = 0;
  // Kinds 2 and 3.
  uint16_t srcPortLow = 0, srcPortHigh = 0xFFFF, dstPortLow = 0, dstPortHigh = 0xFFFF;
  bool established = false;  // TCP: only segments with ACK set

  bool operator==(const PolicyRule&) const = default;
};

// Byte offsets of the record.
enum PolicyOff : size_t {
  kPrSrcLow = 0, kPrSrcHigh = 4, kPrDstLow = 8, kPrDstHigh = 12, kPrInIf = 16, kPrOutIf = 20, kPrPortFlags = 24,
  kPrPriority = 28, kPrActionType = 32, kPrDropNextHop = 36, kPrMatchKind = 48, kPrMatch = 52, kPrEstablished = 60
};
void encode(const PolicyRule& r, hal_policy_rule_s& out);
// False for a record of an action or match kind this layer never builds.
bool decode(const hal_policy_rule_s& in, PolicyRule& out);

// The implicit last rule of every list: deny everything.
PolicyRule finalRule();

// Source and destination texts: "any", an address, "a-b" as written,
// "a/prefix" (8 to 32) or "a/mask" (a reverse mask is inverted). False for
// anything else, a zero address, a mask that is not contiguous or host bits
// set.
bool parseAddrText(const char* text, uint32_t& low, uint32_t& high);

// Names of protocols and well-known ports; none when unnamed.
const char* ipProtoStr(uint8_t proto);
const char* udpPortStr(uint16_t port);
const char* tcpPortStr(uint16_t port);
// A protocol named in the protocol table: true and its number.
bool ipProtoByName(const char* name, uint8_t& proto);

struct IcmpMsg {
  uint32_t value;
  const char* name;
  uint8_t type, typeMask, code, codeMask;
};
const IcmpMsg* findIcmp(uint32_t value);
// The first message whose masks are the rule's and whose type and code are
// the rule's masked payload bytes.
const IcmpMsg* findIcmp(const PolicyRule& r);

// "%u" for one port, else "%u-%u".
std::string portRangeStr(uint16_t low, uint16_t high);
// As the summary shows a port range of that protocol: empty for every port,
// the service name or the number for one port, else "%u-%u".
std::string portRangeStr(uint8_t proto, uint16_t low, uint16_t high);

// The one-line summary of rule `index` of list `list`.
std::string summary(const char* list, uint32_t index, const PolicyRule& r);

// The management row of a rule as the conversions read and write it: the
// fields a request carries (bit per field in `present`), the fields found in
// error and the table message set.
struct RuleRow {
  enum Field : uint32_t {
    Action, NextHop, SrcAddrs, DstAddrs, Proto, TcpSrcPort, TcpDstPort, TcpEstablished, UdpSrcPort, UdpDstPort,
    IcmpType, Byte1Value, Byte1Mask, Byte2Value, Byte2Mask, SrcPorts, DstPorts, kFields
  };
  enum Message : uint32_t {
    NoMessage, InvalidNextHopAddress, NextHopDoesNotApply, ProtoNoModify, RuleMasks, RuleMasked
  };
  uint32_t present = 0, error = 0;
  Message message = NoMessage;
  uint32_t action = 0, nextHop = 0, proto = 0;
  uint32_t tcpSrcPort = 0, tcpDstPort = 0, udpSrcPort = 0, udpDstPort = 0;
  bool tcpEstablished = false;
  uint32_t icmpType = 0;
  uint32_t byte1Value = 0, byte1Mask = 0, byte2Value = 0, byte2Mask = 0;
  std::string srcAddrs, dstAddrs, srcPorts, dstPorts;

  bool has(Field f) const { return present & (1u << f); }
  void mark(Field f) { present |= 1u << f; }
  bool inError(Field f) const { return error & (1u << f); }
};
const char* messageText(RuleRow::Message m);

constexpr uint32_t kRowOk = 0, kRowBad = 35;
// A new rule's record from a create row; defaults are written back into the
// row. 35 with the field in error (and a message for next-hop faults).
uint32_t fromCreateRow(RuleRow& row, PolicyRule& out);
// Applies the fields a modify row carries to a copy of the rule's record; the
// protocol stays the rule's.
uint32_t fromModifyRow(RuleRow& row, PolicyRule& rule);

// Shadowing by exact containment: true when every packet `lo` matches, `hi`
// matches too.
bool matchesAll(const PolicyRule& r);
bool checkAddressOverlap(const PolicyRule& hi, const PolicyRule& lo);
bool covers(const PolicyRule& hi, const PolicyRule& lo);

}  // namespace vipr::acl

class Vipr;
class ViprDnlink;

namespace vipr::acl {

class Acl;
using AclCompletion = void (*)(Vipr* router, void* data, uint32_t a, uint32_t b);

// A rule of a list: its record, index and texts, and which higher rule of
// the list shadows it.
class AclRule {
 public:
  static constexpr uint32_t kPendingShadowed = 2;
  AclRule(const char* list, uint32_t index, const PolicyRule& rule, const char* descr);
  // The implicit last rule of the list.
  AclRule(const char* list, uint32_t index);

  void updateSummary();
  // Shadows the lower-index rule of this and `other` when the higher one
  // covers it (and shadows it no better yet): the higher index when the
  // higher rule matches everything, else 0. With a row, its message says
  // which side was shadowed; a rule just created (`thisIsNew`) is not marked
  // pending.
  uint32_t rulesOverlap(AclRule& other, RuleRow* row, bool thisIsNew);

  // Sends the rule to the interface's table in that direction (0 sent,
  // 0x20000 not installed there, 0x50000 not sent); the completion gets an
  // AclIntfCBData it releases.
  uint32_t apply(ViprDnlink* intf, AclCompletion done, bool inbound);
  uint32_t unapply(ViprDnlink* intf, AclCompletion done, bool inbound);
  // Hits of the rule: its software hits and what the policy service counted
  // on every interface it is installed on; hitsSet when the row shows them.
  smf_err getStatus(Vipr& router, uint64_t& hits, bool& hitsSet);
  // Deletes the rule's stored row: the remove's answer, 37 without its list
  // or the router's rule table, 41 when the list's name cannot be given.
  smf_err unsave();

  using IfMap = std::map<uint32_t, uint32_t>;  // interface index -> handle or count
  PolicyRule rule;
  std::string list;
  uint32_t index = 0;
  std::string descr, summary;
  uint32_t shadowedBy = 0, pending = 0;
  Acl* acl = nullptr;  // the list that holds the rule
  IfMap installedIn, installedOut, savedCountIn, savedCountOut;
  uint32_t softHitsIn = 0, softHitsOut = 0;
};

}  // namespace vipr::acl
