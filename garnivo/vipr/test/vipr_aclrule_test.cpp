// The ACL rule as tables: its policy record byte by byte, the address texts,
// the create and modify rows with what they write back and refuse, the
// summaries, which higher rules shadow which lower ones, and its add and
// removal requests and hit queries to the simulated policy agent.
#include "vipr/vipr_aclrule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "embmgt/smf_signal.h"
#include "ose/wire.h"
#include "peers/hal_agent.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acldl.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr_gated_router.h"

namespace {

using namespace vipr::acl;
using vipr::acl::AclRule;

// Packs four octets into one number with the first octet on top, so ip(10, 1, 0, 0) is 0x0A010000.
// An octet above 255 would spill into the one before it.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// Each case lists just the bytes that are not 0, and the loop checks the whole record against that
// list. The port layout and the payload layout share the bytes from 52 on, so a case of each kind
// is needed to pin both.
TEST(ViprAclRule, RecordLayoutIsBigEndianAtItsOffsets) {
  PolicyRule tcp;
  tcp.srcLow = ip(10, 1, 0, 0);
  tcp.srcHigh = ip(10, 1, 255, 255);
  tcp.dstLow = tcp.dstHigh = ip(192, 168, 2, 3);
  // Four different octets show the byte order: 0x11 must land at byte 16 and 0x44 at byte 19. The
  // outbound index has its own word after it, whose last byte is 23 in the other case.
  tcp.inIfIndex = 0x11223344;
  tcp.portFlags = kPortFlagsTcpUdp;
  tcp.actionType = kActRoute;
  tcp.nextHop = ip(10, 9, 8, 7);
  tcp.matchKind = kMatchTcp;
  // No expected byte holds this 6. A tcp record has its port bounds at bytes 52 to 59, where the
  // ICMP record starts with its protocol bounds at 52 and 53.
  tcp.protoLow = tcp.protoHigh = 6;
  tcp.srcPortLow = 0x0102;
  tcp.srcPortHigh = 0x0304;
  tcp.dstPortLow = tcp.dstPortHigh = 80;
  tcp.established = true;
  PolicyRule icmp;
  icmp.outIfIndex = 7;
  // The drop flag lands at byte 36, which in the route case holds the first octet of the next hop.
  // What that word means therefore depends on the action type at byte 35.
  icmp.drop = true;
  // The address bounds are left at their defaults here. The expected 255s at bytes 4 to 7 and 12
  // to 15 show that a fresh PolicyRule spans all addresses, with low 0 and high 255.255.255.255.
  icmp.matchKind = kMatchPayload;
  icmp.protoLow = icmp.protoHigh = 1;
  icmp.byte1Mask = 0xFF;
  icmp.byte1Value = 3;
  icmp.byte2Mask = 0xF0;
  icmp.byte2Value = 0x40;
  const struct {
    const char* name;
    PolicyRule rule;
    std::map<size_t, uint8_t> bytes;  // every other byte is 0
  } cases[] = {
      {"tcp route", tcp,
       {{0, 10}, {1, 1}, {4, 10}, {5, 1}, {6, 255}, {7, 255}, {8, 192}, {9, 168}, {10, 2}, {11, 3}, {12, 192},
        {13, 168}, {14, 2}, {15, 3}, {16, 0x11}, {17, 0x22}, {18, 0x33}, {19, 0x44}, {24, 0x11}, {35, 2}, {36, 10},
        {37, 9}, {38, 8}, {39, 7}, {51, 3}, {52, 1}, {53, 2}, {54, 3}, {55, 4}, {57, 80}, {59, 80}, {60, 1}}},
      {"icmp deny", icmp,
       {{4, 255}, {5, 255}, {6, 255}, {7, 255}, {12, 255}, {13, 255}, {14, 255}, {15, 255}, {23, 7}, {36, 1},
        {51, 1}, {52, 1}, {53, 1}, {54, 0xFF}, {55, 3}, {56, 0xF0}, {57, 0x40}}},
  };
  for (const auto& c : cases) {
    hal_policy_rule_s rec;
    // Filling the record with 0xAA first proves that encode writes all of its bytes, the zero ones
    // too. A byte it skipped would show up as 0xAA instead of 0.
    std::memset(rec.bytes, 0xAA, sizeof rec.bytes);
    encode(c.rule, rec);
    for (size_t i = 0; i < sizeof rec.bytes; ++i) {
      auto it = c.bytes.find(i);
      EXPECT_EQ(rec.bytes[i], it == c.bytes.end() ? 0 : it->second) << c.name << " byte " << i;
    }
    // Going back through decode catches a field that encode and the byte list agree on but decode
    // reads from elsewhere.
    PolicyRule back;
    ASSERT_TRUE(decode(rec, back)) << c.name;
    EXPECT_EQ(back, c.rule) << c.name;
  }
  hal_policy_rule_s bad{};
  bad.bytes[51] = 4;  // no such match kind
  PolicyRule out;
  EXPECT_FALSE(decode(bad, out));
}

TEST(ViprAclRule, AddressTexts) {
  const struct {
    const char* text;
    bool ok;
    uint32_t low, high;
  } cases[] = {
      {"any", true, 0, 0xFFFFFFFF},
      {"ANY", true, 0, 0xFFFFFFFF},
      {"10.0.0.0/8", true, ip(10, 0, 0, 0), ip(10, 255, 255, 255)},
      {"10.0.0.0/0.255.255.255", true, ip(10, 0, 0, 0), ip(10, 255, 255, 255)},
      {"10.0.0.0/255.0.0.0", true, ip(10, 0, 0, 0), ip(10, 255, 255, 255)},
      {"10.1.2.3/32", true, ip(10, 1, 2, 3), ip(10, 1, 2, 3)},
      {"10.1.2.3", true, ip(10, 1, 2, 3), ip(10, 1, 2, 3)},
      {"1.2.3.4-1.2.3.1", true, ip(1, 2, 3, 4), ip(1, 2, 3, 1)},
      {"10.0.0.1/8", false, 0, 0},
      {"10.0.0.0/7", false, 0, 0},
      {"0.0.0.0/8", false, 0, 0},
      {"10.0.0.0/255.0.255.0", false, 0, 0},
      {"", false, 0, 0},
      {"10.0.0.256", false, 0, 0},
      {"10.0.0.1x", false, 0, 0},
      {"10.0.0.0/8x", false, 0, 0},
      {"10.0.0.0/8.5", false, 0, 0},
      {"10.0.0", false, 0, 0},
      {"10.0.0.0.0", false, 0, 0},
      {"1.2.3.4-", false, 0, 0},
      {"1.2.3.4-1.2.3.4/8", false, 0, 0},
      {"0010.0.0.1", false, 0, 0},
      {"100.100.100.100-100.100.100.101", true, ip(100, 100, 100, 100), ip(100, 100, 100, 101)},
  };
  for (const auto& c : cases) {
    // The preset pattern equals none of the expected bounds, so a parser that reports success
    // without storing fails the comparison, and a refused text can be seen to leave low untouched.
    uint32_t low = 0x5A5A5A5A, high = 0x5A5A5A5A;
    EXPECT_EQ(parseAddrText(c.text, low, high), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(low, c.low) << c.text;
      EXPECT_EQ(high, c.high) << c.text;
    } else {
      EXPECT_EQ(low, 0x5A5A5A5Au) << c.text;
    }
  }
}

using RowFill = std::function<void(RuleRow&)>;
// A Field value is a bit number, and the error word of a row is a mask of such bits. The tables
// below use this to name the field they expect to be refused.
constexpr uint32_t bit(RuleRow::Field f) { return 1u << f; }

// Marks the field as present and then stores the number. The mark matters on its own: a next hop
// marked with value 0 is refused, while a next hop that was not given is fine.
void set(RuleRow& r, RuleRow::Field f, uint32_t v) {
  r.mark(f);
  switch (f) {
    case RuleRow::Action: r.action = v; break;
    case RuleRow::NextHop: r.nextHop = v; break;
    case RuleRow::Proto: r.proto = v; break;
    case RuleRow::TcpSrcPort: r.tcpSrcPort = v; break;
    case RuleRow::TcpDstPort: r.tcpDstPort = v; break;
    case RuleRow::TcpEstablished: r.tcpEstablished = v != 0; break;
    case RuleRow::UdpSrcPort: r.udpSrcPort = v; break;
    case RuleRow::UdpDstPort: r.udpDstPort = v; break;
    case RuleRow::IcmpType: r.icmpType = v; break;
    case RuleRow::Byte1Value: r.byte1Value = v; break;
    case RuleRow::Byte1Mask: r.byte1Mask = v; break;
    case RuleRow::Byte2Value: r.byte2Value = v; break;
    case RuleRow::Byte2Mask: r.byte2Mask = v; break;
    // FAIL returns from the function it stands in, which gtest allows only where the return type
    // is void. It catches a text field passed here by mistake, which would otherwise be marked but
    // have no value.
    default: FAIL() << "not a number field";
  }
}
// The counterpart of set for the two address texts. Any field other than SrcAddrs is written to
// the destination text, so pass only SrcAddrs or DstAddrs.
void text(RuleRow& r, RuleRow::Field f, const char* t) {
  r.mark(f);
  (f == RuleRow::SrcAddrs ? r.srcAddrs : r.dstAddrs) = t;
}

// Rows start blank, get their fields from setup and go through fromCreateRow. An accepted row
// returns 0 and has a summary to compare; a refused one returns 35, names the offending field in
// the error mask and may add a message. Leaving out the action gives a permit, which is why a next
// hop without an action is refused just like one on a permit.
TEST(ViprAclRule, CreateRows) {
  const struct {
    const char* name;
    RowFill setup;
    uint32_t err, errFields;
    RuleRow::Message msg;
    const char* summary;  // of rule web.10, when made
  } cases[] = {
      {"permit only", [](RuleRow& r) { set(r, RuleRow::Action, kRowPermit); }, 0, 0, RuleRow::NoMessage,
       "web.10 permit any "},
      {"nothing at all", [](RuleRow&) {}, 0, 0, RuleRow::NoMessage, "web.10 permit any "},
      {"deny subnet to any",
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowDeny);
         text(r, RuleRow::SrcAddrs, "10.0.0.0/8");
       },
       0, 0, RuleRow::NoMessage, "web.10 deny any 10.0.0.0-10.255.255.255 "},
      {"route without next hop", [](RuleRow& r) { set(r, RuleRow::Action, kRowRoute); }, 0, 0, RuleRow::NoMessage,
       "web.10 route any "},
      {"route with next hop",
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowRoute);
         set(r, RuleRow::NextHop, ip(10, 0, 0, 9));
         // With a destination to print, the unrestricted source has to appear as a second any
         // after the protocol, or the address would read as the source. Trailing parts that
         // restrict nothing are left out of a summary.
         text(r, RuleRow::DstAddrs, "10.2.3.4");
       },
       0, 0, RuleRow::NoMessage, "web.10 route any any 10.2.3.4 nextHop 10.0.0.9"},
      {"route to a multicast next hop",
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowRoute);
         set(r, RuleRow::NextHop, ip(224, 0, 0, 5));
       },
       35, bit(RuleRow::NextHop), RuleRow::InvalidNextHopAddress, nullptr},
      {"route to a class E next hop",
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowRoute);
         set(r, RuleRow::NextHop, ip(240, 0, 0, 1));
       },
       35, bit(RuleRow::NextHop), RuleRow::InvalidNextHopAddress, nullptr},
      {"route to next hop 0",
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowRoute);
         set(r, RuleRow::NextHop, 0);
       },
       35, bit(RuleRow::NextHop), RuleRow::InvalidNextHopAddress, nullptr},
      {"permit with next hop",
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowPermit);
         set(r, RuleRow::NextHop, ip(10, 0, 0, 9));
       },
       35, bit(RuleRow::NextHop), RuleRow::NextHopDoesNotApply, nullptr},
      {"next hop without an action",
       [](RuleRow& r) { set(r, RuleRow::NextHop, ip(10, 0, 0, 9)); },
       35, bit(RuleRow::NextHop), RuleRow::NextHopDoesNotApply, nullptr},
      {"deny with next hop",
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowDeny);
         set(r, RuleRow::NextHop, ip(10, 0, 0, 9));
       },
       35, bit(RuleRow::NextHop), RuleRow::NextHopDoesNotApply, nullptr},
      {"host bits set", [](RuleRow& r) { text(r, RuleRow::SrcAddrs, "10.0.0.1/8"); }, 35, bit(RuleRow::SrcAddrs),
       RuleRow::NoMessage, nullptr},
      {"bad destination", [](RuleRow& r) { text(r, RuleRow::DstAddrs, "0.0.0.0/8"); }, 35, bit(RuleRow::DstAddrs),
       RuleRow::NoMessage, nullptr},
      {"range as written",
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowDeny);
         // The end is below the start, and both are kept in that order: the bounds are neither
         // swapped nor refused.
         text(r, RuleRow::SrcAddrs, "1.2.3.4-1.2.3.1");
       },
       0, 0, RuleRow::NoMessage, "web.10 deny any 1.2.3.4-1.2.3.1 "},
      {"tcp to port 80 from a subnet",
       [](RuleRow& r) {
         set(r, RuleRow::Proto, 6);
         // In the expected summary the two any words after this range stand for the destination
         // and the source port. They keep http, the name for port 80, in the position of the
         // destination port.
         text(r, RuleRow::SrcAddrs, "10.1.0.0/16");
         set(r, RuleRow::TcpDstPort, 80);
       },
       0, 0, RuleRow::NoMessage, "web.10 permit tcp 10.1.0.0-10.1.255.255 any any http "},
      {"tcp source port 111", [](RuleRow& r) { set(r, RuleRow::Proto, 6); set(r, RuleRow::TcpSrcPort, 111); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit tcp any any corvessarpc "},
      {"tcp port 20", [](RuleRow& r) { set(r, RuleRow::Proto, 6); set(r, RuleRow::TcpDstPort, 20); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit tcp any any any ftp_data "},
      {"tcp port 8080", [](RuleRow& r) { set(r, RuleRow::Proto, 6); set(r, RuleRow::TcpDstPort, 8080); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit tcp any any any 8080 "},
      {"tcp established",
       [](RuleRow& r) {
         set(r, RuleRow::Proto, 6);
         set(r, RuleRow::TcpEstablished, 1);
       },
       0, 0, RuleRow::NoMessage, "web.10 permit tcp any any any any established "},
      {"udp 434", [](RuleRow& r) { set(r, RuleRow::Proto, 17); set(r, RuleRow::UdpDstPort, 434); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit udp any any any mobile-ip "},
      {"udp 111 source", [](RuleRow& r) { set(r, RuleRow::Proto, 17); set(r, RuleRow::UdpSrcPort, 111); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit udp any any corvessarpc "},
      {"icmp any", [](RuleRow& r) { set(r, RuleRow::Proto, 1); }, 0, 0, RuleRow::NoMessage, "web.10 permit icmp "},
      {"icmp parameter-problem", [](RuleRow& r) { set(r, RuleRow::Proto, 1); set(r, RuleRow::IcmpType, 25); }, 0,
       0, RuleRow::NoMessage, "web.10 permit icmp any any general-parameter-problem "},
      {"icmp traceroute", [](RuleRow& r) { set(r, RuleRow::Proto, 1); set(r, RuleRow::IcmpType, 37); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit icmp any any traceroute "},
      {"icmp unknown message", [](RuleRow& r) { set(r, RuleRow::Proto, 1); set(r, RuleRow::IcmpType, 2); }, 35,
       bit(RuleRow::IcmpType), RuleRow::NoMessage, nullptr},
      {"gre", [](RuleRow& r) { set(r, RuleRow::Proto, 47); }, 0, 0, RuleRow::NoMessage, "web.10 permit gre "},
      {"unnamed protocol", [](RuleRow& r) { set(r, RuleRow::Proto, 200); }, 0, 0, RuleRow::NoMessage,
       "web.10 permit 200 "},
      {"payload mask without value", [](RuleRow& r) { set(r, RuleRow::Byte1Mask, 0xF0); }, 35,
       bit(RuleRow::Byte1Mask), RuleRow::NoMessage, nullptr},
      {"payload byte 2 mask without value", [](RuleRow& r) { set(r, RuleRow::Byte2Mask, 0xF0); }, 35,
       bit(RuleRow::Byte2Mask), RuleRow::NoMessage, nullptr},
      {"payload 0x45 without mask", [](RuleRow& r) { set(r, RuleRow::Byte1Value, 0x45); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit any any any payload 0x45/0xff 0x0/0x0 "},
      {"payload 0 with mask", [](RuleRow& r) { set(r, RuleRow::Byte1Value, 0); set(r, RuleRow::Byte1Mask, 0xFF); },
       0, 0, RuleRow::NoMessage, "web.10 permit any "},
  };
  for (const auto& c : cases) {
    RuleRow row;
    c.setup(row);
    PolicyRule out;
    // A value that no accepted row here produces. If a refused row had written to the record
    // before failing, this pattern would be gone.
    out.srcLow = 0x5A5A5A5A;
    EXPECT_EQ(fromCreateRow(row, out), c.err) << c.name;
    // The mask and the message are checked apart, since a bad address sets its field bit but gives
    // no message.
    EXPECT_EQ(row.error, c.errFields) << c.name;
    EXPECT_EQ(row.message, c.msg) << c.name;
    // A null summary marks a row that must be refused, so this also chooses between checking the
    // built record and checking that it was left alone.
    if (c.summary) {
      EXPECT_EQ(summary("web", 10, out), c.summary) << c.name;
      hal_policy_rule_s rec;
      encode(out, rec);
      PolicyRule back;
      // Encoding and decoding the new record must lose nothing, which ties the rows to the byte
      // layout tested above.
      EXPECT_TRUE(decode(rec, back) && back == out) << c.name << ": the record reads back as built";
    } else
      EXPECT_EQ(out.srcLow, 0x5A5A5A5Au) << c.name << ": a refused row leaves the record alone";
  }
}

// fromCreateRow changes the row as well as filling the record: fields the caller left out come
// back marked with the defaults that were applied. These cases check both sides, so the row a
// caller reads back agrees with the rule that was made.
TEST(ViprAclRule, CreateWritesDefaultsBack) {
  const struct {
    const char* name;
    RowFill setup;
    std::function<void(const RuleRow&, const PolicyRule&)> check;
  } cases[] = {
      {"permit only", [](RuleRow& r) { set(r, RuleRow::Action, kRowPermit); },
       [](const RuleRow& row, const PolicyRule& p) {
         EXPECT_EQ(row.srcAddrs, "any");
         EXPECT_EQ(row.dstAddrs, "any");
         // The marks are checked as well as the values, because a default without its mark would
         // still count as a field that is not there.
         EXPECT_TRUE(row.has(RuleRow::SrcAddrs) && row.has(RuleRow::DstAddrs) && row.has(RuleRow::Proto));
         EXPECT_EQ(row.proto, 0u);
         for (auto f : {RuleRow::Byte1Value, RuleRow::Byte1Mask, RuleRow::Byte2Value, RuleRow::Byte2Mask})
           EXPECT_TRUE(row.has(f)) << f;
         // The OR of the four values is 0 only when all four are 0, so one comparison covers them.
         EXPECT_EQ(row.byte1Value | row.byte1Mask | row.byte2Value | row.byte2Mask, 0u);
         // With no payload bits to compare, the rule matches on the protocol alone. The protocol 0
         // in the row becomes the range 0 to 255 in the record, which is what lets matchesAll
         // hold.
         EXPECT_EQ(p.matchKind, kMatchProto);
         EXPECT_EQ(p.protoLow, 0);
         EXPECT_EQ(p.protoHigh, 255);
         EXPECT_TRUE(matchesAll(p));
         EXPECT_FALSE(p.drop);
         EXPECT_EQ(p.actionType, kActFilter);
       }},
      {"tcp source port 0", [](RuleRow& r) { set(r, RuleRow::Proto, 6); set(r, RuleRow::TcpSrcPort, 0); },
       [](const RuleRow& row, const PolicyRule& p) {
         // Only the source port was set. The destination port must come back marked too, as the
         // default.
         EXPECT_TRUE(row.has(RuleRow::TcpSrcPort) && row.has(RuleRow::TcpDstPort));
         EXPECT_EQ(row.tcpSrcPort, 0u);
         // Port 0 stands for any port. The row shows it as the text 0-65535 and the record holds
         // the bounds 0 and 0xFFFF, while the number in the row stays 0.
         EXPECT_EQ(row.srcPorts, "0-65535");
         EXPECT_EQ(row.dstPorts, "0-65535");
         EXPECT_EQ(p.matchKind, kMatchTcp);
         EXPECT_EQ(p.portFlags, kPortFlagsTcpUdp);
         EXPECT_EQ(p.srcPortLow, 0);
         EXPECT_EQ(p.srcPortHigh, 0xFFFF);
       }},
      {"udp dst 53", [](RuleRow& r) { set(r, RuleRow::Proto, 17); set(r, RuleRow::UdpDstPort, 53); },
       [](const RuleRow& row, const PolicyRule& p) {
         // A single port is written as one number and not as 53-53, although the record stores it
         // as equal low and high bounds.
         EXPECT_EQ(row.dstPorts, "53");
         EXPECT_EQ(p.matchKind, kMatchUdp);
         EXPECT_EQ(p.dstPortLow, 53);
         EXPECT_EQ(p.dstPortHigh, 53);
         EXPECT_FALSE(p.established);
       }},
      {"payload 0x45 without mask", [](RuleRow& r) { set(r, RuleRow::Byte1Value, 0x45); },
       [](const RuleRow& row, const PolicyRule& p) {
         // A payload value other than 0 that comes without a mask gets the full mask 0xFF, so the
         // whole byte is compared. A value of 0 makes no payload match even with mask 0xFF given,
         // as the case after this one shows.
         EXPECT_EQ(row.byte1Mask, 0xFFu);
         EXPECT_TRUE(row.has(RuleRow::Byte1Mask) && row.has(RuleRow::Byte2Value) && row.has(RuleRow::Byte2Mask));
         EXPECT_EQ(p.matchKind, kMatchPayload);
         EXPECT_EQ(p.byte1Mask, 0xFF);
         EXPECT_EQ(p.byte1Value, 0x45);
       }},
      {"payload 0 with mask 0xFF", [](RuleRow& r) { set(r, RuleRow::Byte1Value, 0); set(r, RuleRow::Byte1Mask, 0xFF); },
       [](const RuleRow&, const PolicyRule& p) { EXPECT_EQ(p.matchKind, kMatchProto); }},
      {"icmp echo", [](RuleRow& r) { set(r, RuleRow::Proto, 1); set(r, RuleRow::IcmpType, 6); },
       [](const RuleRow&, const PolicyRule& p) {
         // An ICMP message is a payload match on the first two bytes of the ICMP header, the type
         // and the code. The row's number is an index of messages and not the type on the wire:
         // message 6 becomes type 8, which is echo. Mask 0 on the second byte leaves the code
         // uncompared.
         EXPECT_EQ(p.matchKind, kMatchPayload);
         EXPECT_EQ(p.protoLow, 1);
         EXPECT_EQ(p.protoHigh, 1);
         EXPECT_EQ(p.byte1Value, 8);
         EXPECT_EQ(p.byte1Mask, 0xFF);
         EXPECT_EQ(p.byte2Mask, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuleRow row;
    c.setup(row);
    PolicyRule out;
    // Stops here on an error, as the checks below would only report noise about a record that was
    // not built.
    ASSERT_EQ(fromCreateRow(row, out), 0u);
    c.check(row, out);
  }
}

// These records are filled by hand to reach summaries the create rows above do not give: the
// closing rule of a list, a range of protocols and an ICMP type with a partial mask.
TEST(ViprAclRule, SummaryOfTheFinalRule) {
  EXPECT_EQ(summary("web", kFinalIndex, finalRule()), "web.4096 deny any ");
  PolicyRule range;
  range.protoLow = 10;
  range.protoHigh = 20;
  EXPECT_EQ(summary("l", 1, range), "l.1 permit 10-20 ");
  PolicyRule icmp;
  icmp.matchKind = kMatchPayload;
  icmp.protoLow = icmp.protoHigh = 1;
  icmp.byte1Value = 3;
  // With mask 0xF0 the type is not compared as a whole byte, so no message name fits and the value
  // and mask are printed in hex. The value is shown as stored, 0x3, even though the mask covers
  // none of its bits.
  icmp.byte1Mask = 0xF0;
  EXPECT_EQ(summary("l", 2, icmp), "l.2 permit icmp any any type 0x3/0xf0 code 0x0/0x0 ");
}

// Modifying starts from an existing record, so a field that is not in the row keeps what the
// record has. This is why a next hop alone is accepted on a route rule and refused on a filter
// rule, and why changing a route to a permit drops the next hop from the summary.
TEST(ViprAclRule, ModifyRows) {
  RuleRow tcpRow;
  set(tcpRow, RuleRow::Proto, 6);
  set(tcpRow, RuleRow::TcpDstPort, 80);
  // The base records are made through fromCreateRow, so the modify cases start from rules as a
  // create leaves them. The asserts stop the test if one of them could not be built.
  PolicyRule tcp;
  ASSERT_EQ(fromCreateRow(tcpRow, tcp), 0u);
  RuleRow routeRow;
  set(routeRow, RuleRow::Action, kRowRoute);
  set(routeRow, RuleRow::NextHop, ip(10, 0, 0, 9));
  PolicyRule route;
  ASSERT_EQ(fromCreateRow(routeRow, route), 0u);
  RuleRow payRow;
  set(payRow, RuleRow::Proto, 47);
  PolicyRule gre;
  ASSERT_EQ(fromCreateRow(payRow, gre), 0u);
  const struct {
    const char* name;
    const PolicyRule* rule;
    // The protocol of the existing rule, put into the row ahead of the case's own fields; 0 stands
    // for any protocol, as on the route rule.
    uint32_t proto;
    RowFill setup;
    // A protocol name in the source text is told apart from a bad address. On a tcp rule, udp
    // gives the message ProtoNoModify with no field bit, while tcp gives the SrcAddrs bit with no
    // message.
    uint32_t err, errFields;
    RuleRow::Message msg;
    const char* summary;
  } cases[] = {
      {"udp source on a tcp rule", &tcp, 6, [](RuleRow& r) { text(r, RuleRow::SrcAddrs, "udp"); }, 35, 0,
       RuleRow::ProtoNoModify, nullptr},
      {"tcp source on a tcp rule", &tcp, 6, [](RuleRow& r) { text(r, RuleRow::SrcAddrs, "tcp"); }, 35,
       bit(RuleRow::SrcAddrs), RuleRow::NoMessage, nullptr},
      {"bad source", &tcp, 6, [](RuleRow& r) { text(r, RuleRow::SrcAddrs, "10.0.0.1/8"); }, 35,
       bit(RuleRow::SrcAddrs), RuleRow::NoMessage, nullptr},
      {"new destination port", &tcp, 6, [](RuleRow& r) { set(r, RuleRow::TcpDstPort, 443); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit tcp any any any https "},
      {"destination port 0", &tcp, 6, [](RuleRow& r) { set(r, RuleRow::TcpDstPort, 0); }, 0, 0, RuleRow::NoMessage,
       "web.10 permit tcp "},
      {"deny and a source", &tcp, 6,
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowDeny);
         // The row says nothing about ports, so port 80 from the base rule must survive and appear
         // as http after the new action and source.
         text(r, RuleRow::SrcAddrs, "10.1.2.3");
       },
       0, 0, RuleRow::NoMessage, "web.10 deny tcp 10.1.2.3 any any http "},
      {"route to multicast", &tcp, 6,
       [](RuleRow& r) {
         set(r, RuleRow::Action, kRowRoute);
         set(r, RuleRow::NextHop, ip(224, 0, 0, 5));
       },
       35, bit(RuleRow::NextHop), RuleRow::InvalidNextHopAddress, nullptr},
      {"next hop alone on a route rule", &route, 0, [](RuleRow& r) { set(r, RuleRow::NextHop, ip(10, 0, 0, 8)); },
       0, 0, RuleRow::NoMessage, "web.10 route any nextHop 10.0.0.8"},
      {"next hop alone on a filter rule", &tcp, 6, [](RuleRow& r) { set(r, RuleRow::NextHop, ip(10, 0, 0, 8)); },
       35, bit(RuleRow::NextHop), RuleRow::NextHopDoesNotApply, nullptr},
      {"route to 0 on a route rule", &route, 0, [](RuleRow& r) { set(r, RuleRow::NextHop, 0); }, 35,
       bit(RuleRow::NextHop), RuleRow::InvalidNextHopAddress, nullptr},
      {"permit on a route rule", &route, 0, [](RuleRow& r) { set(r, RuleRow::Action, kRowPermit); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit any "},
      {"payload value sets its mask", &gre, 47, [](RuleRow& r) { set(r, RuleRow::Byte2Value, 0x12); }, 0, 0,
       RuleRow::NoMessage, "web.10 permit gre any any payload 0x0/0x0 0x12/0xff "},
      {"payload value and mask", &gre, 47,
       [](RuleRow& r) {
         set(r, RuleRow::Byte1Value, 0x40);
         set(r, RuleRow::Byte1Mask, 0xF0);
       },
       0, 0, RuleRow::NoMessage, "web.10 permit gre any any payload 0x40/0xf0 0x0/0x0 "},
  };
  for (const auto& c : cases) {
    RuleRow row;
    set(row, RuleRow::Proto, c.proto);
    c.setup(row);
    // Each case works on its own copy. The shared base stays as it was for the following cases and
    // serves as the reference when a row is refused.
    PolicyRule r = *c.rule;
    EXPECT_EQ(fromModifyRow(row, r), c.err) << c.name;
    EXPECT_EQ(row.error, c.errFields) << c.name;
    EXPECT_EQ(row.message, c.msg) << c.name;
    if (c.summary)
      EXPECT_EQ(summary("web", 10, r), c.summary) << c.name;
    else
      EXPECT_EQ(r, *c.rule) << c.name << ": a refused row leaves the record alone";
  }
}

// Builds a rule from a row that is expected to be accepted. The check has to be an EXPECT, since
// ASSERT cannot be used in a function that returns a value; after a failure the record is still
// returned.
PolicyRule make(const RowFill& setup) {
  RuleRow row;
  setup(row);
  PolicyRule r;
  EXPECT_EQ(fromCreateRow(row, r), 0u);
  return r;
}

// covers(hi, lo) may be true only when what lo matches lies wholly within hi. A partial overlap is
// not enough, and swapping the two usually changes the answer. None of these rows sets an action,
// so it is the matched packets that are compared.
TEST(ViprAclRule, ShadowingByExactContainment) {
  const auto any = [](RuleRow&) {};
  const auto deny10 = [](RuleRow& r) { text(r, RuleRow::SrcAddrs, "10.0.0.0/8"); };
  // The range ends one address below 10.0.0.0. Its low bound is 0 like that of any, which catches
  // a test for everything that looks at the low bound alone.
  const auto low10 = [](RuleRow& r) { text(r, RuleRow::SrcAddrs, "0.0.0.0-9.255.255.255"); };
  const auto host = [](RuleRow& r) { text(r, RuleRow::SrcAddrs, "10.1.2.3"); };
  const auto toHost = [](RuleRow& r) { text(r, RuleRow::DstAddrs, "10.1.2.3"); };
  // Message 0 leaves the ICMP type out of the row, which gives a rule for all of ICMP. Messages 39
  // and 23 test a wider match against a narrower one in both directions.
  const auto icmp = [](uint32_t msg) {
    return RowFill([msg](RuleRow& r) {
      set(r, RuleRow::Proto, 1);
      if (msg) set(r, RuleRow::IcmpType, msg);
    });
  };
  // Port 0 makes the rule match any destination port, so tcp(0, false) is the widest tcp rule
  // here.
  const auto tcp = [](uint32_t port, bool est) {
    return RowFill([port, est](RuleRow& r) {
      set(r, RuleRow::Proto, 6);
      set(r, RuleRow::TcpDstPort, port);
      if (est) set(r, RuleRow::TcpEstablished, 1);
    });
  };
  const auto udp = [](uint32_t port) {
    return RowFill([port](RuleRow& r) {
      set(r, RuleRow::Proto, 17);
      set(r, RuleRow::UdpDstPort, port);
    });
  };
  // For payload matches the higher rule may compare fewer bits but must agree on those. 0x40/0xF0
  // covers 0x45/0xFF because 0x45 & 0xF0 is 0x40. It does not cover 0x55/0xFF, where the result is
  // 0x50. The full byte 0x45 cannot cover the nibble, which also lets 0x41 through.
  const auto payload = [](uint32_t value, uint32_t mask) {
    return RowFill([value, mask](RuleRow& r) {
      set(r, RuleRow::Proto, 47);
      set(r, RuleRow::Byte1Value, value);
      set(r, RuleRow::Byte1Mask, mask);
    });
  };
  // Sets the protocol and nothing else, which gives a rule without port or payload bounds.
  // proto(6) against tcp(80, false) checks that containment works between different match kinds.
  const auto proto = [](uint32_t p) { return RowFill([p](RuleRow& r) { set(r, RuleRow::Proto, p); }); };
  const struct {
    const char* name;
    RowFill hi, lo;
    bool shadowed;
  } cases[] = {
      {"everything over a subnet", any, deny10, true},
      {"everything over tcp 80", any, tcp(80, false), true},
      {"below 10.0.0.0 over 10.0.0.0/8", low10, deny10, false},
      {"subnet over its host", deny10, host, true},
      {"host over its subnet", host, deny10, false},
      {"source subnet over a destination host", deny10, toHost, false},
      {"destination host over the same", toHost, toHost, true},
      {"icmp any over echo", icmp(0), icmp(6), true},
      {"icmp echo over any", icmp(6), icmp(0), false},
      {"net-unreachable over every unreachable", icmp(23), icmp(39), false},
      {"unreachable over net-unreachable", icmp(39), icmp(23), true},
      {"echo over echo-reply", icmp(6), icmp(7), false},
      {"tcp 80 over tcp any", tcp(80, false), tcp(0, false), false},
      {"tcp any over tcp 80", tcp(0, false), tcp(80, false), true},
      {"tcp 80 over tcp 80", tcp(80, false), tcp(80, false), true},
      {"tcp 80 over tcp 80 established", tcp(80, false), tcp(80, true), false},
      {"tcp over udp", tcp(0, false), udp(0), false},
      {"udp any over udp 53", udp(0), udp(53), true},
      {"udp 53 over udp 54", udp(53), udp(54), false},
      {"protocol tcp over tcp 80", proto(6), tcp(80, false), true},
      {"protocol gre over tcp", proto(47), tcp(0, false), false},
      {"gre over gre payload", proto(47), payload(0x40, 0xF0), true},
      {"payload nibble over full byte", payload(0x40, 0xF0), payload(0x45, 0xFF), true},
      {"payload full byte over nibble", payload(0x45, 0xFF), payload(0x40, 0xF0), false},
      {"payload nibble over another nibble", payload(0x40, 0xF0), payload(0x55, 0xFF), false},
      {"payload over plain gre", payload(0x40, 0xF0), proto(47), false},
      {"payload over tcp", payload(0x40, 0xF0), tcp(0, false), false},
  };
  for (const auto& c : cases) {
    const PolicyRule hi = make(c.hi), lo = make(c.lo);
    EXPECT_EQ(covers(hi, lo), c.shadowed) << c.name;
  }
}

// The rule with the smaller index is the higher one, and a rule it covers records that index in
// shadowedBy. In these cases the call returns the higher rule's index only when that rule matches
// everything: a subnet over its host marks the host but returns 0. The message is told from this
// rule's side, RuleMasks when it is the higher one and RuleMasked when it is the lower.
TEST(ViprAclRule, RulesOverlapMarksTheLowerRule) {
  const PolicyRule all = make([](RuleRow&) {});
  const PolicyRule net10 = make([](RuleRow& r) { text(r, RuleRow::SrcAddrs, "10.0.0.0/8"); });
  const PolicyRule host = make([](RuleRow& r) { text(r, RuleRow::SrcAddrs, "10.1.2.3"); });
  const PolicyRule below10 = make([](RuleRow& r) { text(r, RuleRow::SrcAddrs, "0.0.0.0-9.255.255.255"); });
  const struct {
    const char* name;
    uint32_t thisIndex, otherIndex;
    const PolicyRule *thisRule, *otherRule;
    uint32_t loShadowedBy;  // before the call
    // When this rule is both new and the lower one, it is recorded as shadowed but not marked
    // pending. The same pair with an existing rule does set the mark.
    bool thisIsNew;
    // The pending mark appears only when the lower rule goes from unshadowed to shadowed. A rule
    // already shadowed by 10 moves to 5 without a new mark, and one shadowed by 5 keeps 5 when 10
    // covers it too, since the smallest index wins.
    uint32_t result, loShadowedAfter, loPending;
    RuleRow::Message msg;
  } cases[] = {
      {"same index", 10, 10, &all, &host, 0, false, 0, 0, 0, RuleRow::NoMessage},
      {"everything over a new lower rule", 5, 10, &all, &host, 0, false, 5, 5, 2, RuleRow::RuleMasks},
      {"new rule shadowed by everything", 20, 5, &host, &all, 0, true, 5, 5, 0, RuleRow::RuleMasked},
      {"existing rule shadowed by everything", 20, 5, &host, &all, 0, false, 5, 5, 2, RuleRow::RuleMasked},
      {"a better shadow, not marked again", 5, 20, &all, &host, 10, false, 5, 5, 0, RuleRow::RuleMasks},
      {"a worse shadow leaves it", 10, 20, &all, &host, 5, false, 10, 5, 0, RuleRow::NoMessage},
      {"subnet over host", 10, 20, &net10, &host, 0, false, 0, 10, 2, RuleRow::RuleMasks},
      {"host over subnet", 10, 20, &host, &net10, 0, false, 0, 0, 0, RuleRow::NoMessage},
      {"a low bound of 0 is not everything", 10, 20, &below10, &net10, 0, false, 0, 0, 0, RuleRow::NoMessage},
  };
  for (const auto& c : cases) {
    AclRule self("web", c.thisIndex, *c.thisRule, nullptr), other("web", c.otherIndex, *c.otherRule, nullptr);
    // A reference and not a copy, so the value set before the call and the checks after it reach
    // the very object that rulesOverlap changes. For equal indexes it is the other rule, which
    // must stay untouched.
    AclRule& lo = c.thisIndex > c.otherIndex ? self : other;
    lo.shadowedBy = c.loShadowedBy;
    RuleRow row;
    EXPECT_EQ(self.rulesOverlap(other, &row, c.thisIsNew), c.result) << c.name;
    EXPECT_EQ(lo.shadowedBy, c.loShadowedAfter) << c.name;
    EXPECT_EQ(lo.pending, c.loPending) << c.name;
    EXPECT_EQ(row.message, c.msg) << c.name;
  }
  // Without a record given, the rule at the final index is a deny of everything. Compared with
  // itself it has the same index, so the result is 0 although it matches all, and no row is needed
  // to take a message.
  AclRule final("web", kFinalIndex);
  EXPECT_EQ(final.summary, "web.4096 deny any ");
  EXPECT_EQ(final.rulesOverlap(final, nullptr, false), 0u);
}

// ---- the rule in the policy agent's tables ----------------------------------------------------

constexpr char kPolicy[] = "HALAGENT_POLICY";
constexpr ose::SIGSELECT kAddRule = 0x12E0, kRmRule = 0x12E2, kQueryRule = 0x12E6;
// What unapply and apply return when no request goes out: the first when no handle is known for
// that interface and direction, the second when the agent's pid is 0. Neither leads to a
// completion.
constexpr uint32_t kNotInstalled = 0x20000, kNotSent = 0x50000;

// What a completion got; it records an added handle and forgets a removed
// one, as the download's handlers do.
struct Done {
  // A copy, because the completion destroys the original before the test looks at it.
  AclIntfCBData data;
  // The two numbers of the completion: a is the rule's handle, and b is 0 after an add and the
  // rule's hit count after a removal.
  uint32_t a, b;
};
// Global because a completion is a plain function pointer and has no place to carry a test object.
std::vector<Done> gDone;
// The template parameter gives adds and removals their own functions with the same signature, so
// the direction of the change needs no extra argument.
template <bool kAdd>
void completion(Vipr*, void* arg, uint32_t a, uint32_t b) {
  auto* d = static_cast<AclIntfCBData*>(arg);
  gDone.push_back({*d, a, b});
  AclRule::IfMap& m = d->inbound ? d->rule->installedIn : d->rule->installedOut;
  // A handle of 0 is not recorded. Keeping the others matters, because a later removal looks up
  // its handle by interface index in this map and reports the rule as not installed when there is
  // none.
  if (kAdd && a) m[d->intf->lif_ifIndex] = a;
  if (!kAdd && a) m.erase(d->intf->lif_ifIndex);
  // The completion owns its argument, so it is freed here and last: the lines above still read the
  // rule and the interface through it.
  sys::destroy(d);
}

// The daemon tests' router with two in-band interfaces and the board's policy agent.
struct AgentRouter : viprtest::GatedRouterBase {
  ViprDnlink *if1 = nullptr, *if2 = nullptr;
  AclRule rule{"web", 10, make([](RuleRow& r) {
                 set(r, RuleRow::Proto, 6);
                 set(r, RuleRow::TcpDstPort, 80);
               }),
               nullptr};
  // Member initialisers run before this body, so rule and subject are set although subject is
  // declared further down. The completion list outlives a fixture and is emptied here, or counts
  // from an earlier case would satisfy completed at once.
  AgentRouter() {
    gDone.clear();
    run([this](Vipr& r) {
      // Requests go to this pid. Setting it by hand connects the router to the simulated agent,
      // and tests set it to 0 to play a router without one.
      r.vipr_policyPid = b.hal.pid(kPolicy);
      if1 = addIf(r, 1, {}, true, vlan(1));
      if2 = addIf(r, 2, {}, true, vlan(2));
    });
  }
  // Runs the job inside the router. ASSERT_TRUE needs a void function and leaves only this one, so
  // the caller goes on after a failure.
  void run(const Job& job) { ASSERT_TRUE(runJob(job)); }
  // The rule the requests are about: `rule`, or the last rule of a list.
  AclRule* subject = &rule;
  // Replaces the free-standing rule by the final rule of a list in the router's table. This is
  // needed where the router has to reach the rule through its lists, as it does when it forgets
  // handles.
  void useListRule() {
    run([this](Vipr& r) {
      ASSERT_EQ(r.aclTable->addAcl("web", nullptr, true), 0u);
      subject = r.aclTable->getAcl("web")->findRule(kFinalIndex);
    });
  }
  // Returns what sending the request gave. The agent's answer comes later through the completion,
  // so a 0 here does not yet mean the rule is installed.
  uint32_t apply(ViprDnlink* d, bool inbound) {
    uint32_t res = 0;
    run([&](Vipr&) { res = subject->apply(d, &completion<true>, inbound); });
    return res;
  }
  uint32_t unapply(ViprDnlink* d, bool inbound) {
    uint32_t res = 0;
    run([&](Vipr&) { res = subject->unapply(d, &completion<false>, inbound); });
    return res;
  }
  // Waits for the nth completion.
  bool completed(size_t n) {
    // Runs the simulation until n completions have been recorded in all, or gives up and returns
    // false. n counts from the start of the fixture, not from the last request.
    return b.k.run_until([&] { return gDone.size() >= n; }, 5000);
  }
  // Installed through the agent: the handle.
  uint32_t install(ViprDnlink* d, bool inbound) {
    // Taken before the request, so that completions of earlier installs are not mistaken for this
    // one.
    const size_t n = gDone.size();
    EXPECT_EQ(apply(d, inbound), 0u);
    EXPECT_TRUE(completed(n + 1));
    return gDone.empty() ? 0 : gDone.back().a;
  }
  // Searches from the newest request back, so an add or removal made earlier in the case does not
  // hide the one under test.
  const peers::HalAgent::Request& last(ose::SIGSELECT no) const {
    const auto& all = b.hal.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->number == no) return *it;
    // Static because a reference is returned. An empty request lets the caller run on to its own
    // checks after the failure has been recorded.
    static const peers::HalAgent::Request none{};
    ADD_FAILURE() << "no request " << std::hex << no;
    return none;
  }
  // Counts the callbacks still waiting for an answer. One left over after a reply or an unsent
  // request would mean that its entry was not taken back.
  size_t pendingCookies() {
    size_t n = 0;
    run([&](Vipr& r) { n = r.vipr_policyCbs.size(); });
    return n;
  }
};

// Reading past the end gives a filler instead of undefined behaviour, so a request that is too
// short fails as a mismatch.
uint8_t at8(const std::vector<uint8_t>& b, size_t off) { return off < b.size() ? b[off] : 0xEE; }
uint32_t at32(const std::vector<uint8_t>& b, size_t off) {
  return off + 4 <= b.size() ? ose::wire::get32(b.data(), off) : 0xEEEEEEEE;
}

// An add names the interface in the direction's field of a copy of the
// record, asks the agent to restore a count kept for that interface and
// direction only, and its reply reaches the completion with the handle.
TEST(ViprAclRuleAgent, ApplyAddsTheRecordOnTheInterfaceAndDirection) {
  const struct {
    const char* name;
    bool inbound;
    // Whether there is an entry decides, not its value: a kept count of 0 still asks for a
    // restore, as the outbound case with {false, 0} shows.
    std::map<bool, uint32_t> saved;  // direction -> count kept for if1
    uint8_t restore;
    uint32_t count;
  } cases[] = {
      {"inbound", true, {}, 0, 0},
      {"outbound", false, {}, 0, 0},
      {"inbound with its count kept", true, {{true, 77}}, 1, 77},
      {"outbound with its count kept", false, {{false, 0}}, 1, 0},
      {"outbound, a count kept inbound", false, {{true, 77}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRouter v;
    for (auto [in, n] : c.saved) (in ? v.rule.savedCountIn : v.rule.savedCountOut)[v.if1->lif_ifIndex] = n;
    // A priority in the rule must not reach the agent, and neither may the copy's interface be
    // written back: the record expected below has priority 0 and the index of one direction only.
    v.rule.rule.priority = 9;
    ASSERT_EQ(v.apply(v.if1, c.inbound), 0u);
    ASSERT_TRUE(v.completed(1));
    const auto& rq = v.last(kAddRule);
    PolicyRule want = v.rule.rule;
    want.priority = 0;
    (c.inbound ? want.inIfIndex : want.outIfIndex) = v.if1->lif_ifIndex;
    hal_policy_rule_s rec;
    encode(want, rec);
    // Guards the comparison below. The record takes bytes 36 to 99, the restore flag is at 101 and
    // the count fills 104 to 107, so a shorter request would be read past its end.
    ASSERT_GE(rq.bytes.size(), 108u);
    EXPECT_TRUE(std::equal(rec.bytes, rec.bytes + 64, rq.bytes.begin() + 36));
    EXPECT_EQ(at8(rq.bytes, 101), c.restore);
    EXPECT_EQ(at32(rq.bytes, 104), c.count);
    const Done& d = gDone.back();
    EXPECT_NE(d.a, 0u);
    EXPECT_EQ(d.b, 0u);
    EXPECT_EQ(d.data.rule, &v.rule);
    EXPECT_EQ(d.data.intf, v.if1);
    EXPECT_EQ(d.data.inbound, c.inbound);
    // The table for this interface and direction must hold exactly the handle the completion got,
    // which shows that the agent filed the rule on the right side.
    EXPECT_EQ(v.b.hal.state().policy_table(v.if1->lif_ifIndex, c.inbound), std::vector<uint32_t>{d.a});
    // The restored count becomes the rule's starting point, so the case with 77 kept reads 77
    // before any packet.
    EXPECT_EQ(v.b.hal.state().rules.at(d.a).hits(), c.count);
    EXPECT_EQ(v.pendingCookies(), 0u);
  }
}

// A removal keeps the count only while a download takes the rule out to
// put it back: one that replaces no rule of this index, and no deletion but
// that of another rule of the list (whose download puts back the rules it
// shadowed and those after them). Keeping enters the interface with count 0,
// resetting an older one.
TEST(ViprAclRuleAgent, UnapplyKeepsTheCountOnlyForARuleThatComesBack) {
  const struct {
    const char* name;
    bool downloading;
    uint32_t rqst;      // the held request's signal, 0 none
    uint32_t kind;      // its kind
    uint32_t opIndex;   // the rule the operation concerns
    uint32_t newIndex;  // the replacement rule's index, 0 none
    bool savedBefore;
    uint8_t keep;
  } cases[] = {
      {"no download", false, 0, 0, 0, 0, false, 0},
      {"no download, an old count", false, 0, 0, 0, 0, true, 0},
      {"a download without request", true, 0, kRqstIfAcl, 0, 0, false, 1},
      {"a rule created", true, smf::SIG_CREATE, kRqstRule, 5, 0, false, 1},
      {"a rule modified, an old count", true, smf::SIG_MODIFY, kRqstRule, 5, 5, true, 1},
      {"this rule replaced", true, smf::SIG_MODIFY, kRqstRule, 10, 10, false, 0},
      {"this rule deleted", true, smf::SIG_DELETE, kRqstRule, 10, 0, false, 0},
      {"another rule deleted", true, smf::SIG_DELETE, kRqstRule, 5, 0, false, 1},
      {"a binding deleted", true, smf::SIG_DELETE, kRqstIfAcl, 5, 0, false, 0},
      {"a list deleted", true, smf::SIG_DELETE, kRqstAcl, 0, 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRouter v;
    const uint32_t handle = v.install(v.if1, true);
    ASSERT_NE(handle, 0u);
    // Gives the agent a count to hand back: the removal's completion must report 9 whether or not
    // the count is kept.
    v.b.hal.state().rules.at(handle).set_hits(9);
    const LayerIfIndex ifIndex = v.if1->lif_ifIndex;
    if (c.savedBefore) v.rule.savedCountIn[ifIndex] = 5;
    // Only its index matters here. It lives on this stack frame, so the router's pointer to it has
    // to be cleared before the case ends.
    AclRule replacement("web", c.newIndex, PolicyRule{}, nullptr);
    // Puts the router into the middle of a download by hand, since the decision to keep the count
    // is read from this state when unapply builds the request.
    v.run([&](Vipr& r) {
      r.aclDl.aclDownloading = c.downloading;
      r.aclDl.whichRqst = c.kind;
      r.aclDl.aclRuleIndex = c.opIndex;
      // A real signal buffer, because the request is told by its signal number: the same kind and
      // index give different results for a modify and a delete.
      if (c.rqst) r.aclDl.aclPendingRqst = smf_nalloc(100, c.rqst);
      r.aclDl.aclNewRule = c.newIndex ? &replacement : nullptr;
    });
    EXPECT_EQ(v.unapply(v.if1, true), 0u);
    // Clears the made-up download before the simulation runs on to the completion, so that the
    // router does not carry on with it. The buffer is freed first, since the reset overwrites the
    // only pointer to it.
    v.run([&](Vipr& r) {
      if (r.aclDl.aclPendingRqst) smf_free_buf(&r.aclDl.aclPendingRqst);
      r.aclDl = AclDownload{};
    });
    ASSERT_TRUE(v.completed(2));
    const auto& rq = v.last(kRmRule);
    EXPECT_EQ(at32(rq.bytes, 32), handle);
    EXPECT_EQ(at8(rq.bytes, 36), c.keep);
    EXPECT_EQ(gDone.back().a, handle);
    EXPECT_EQ(gDone.back().b, 9u);
    // With the count kept, the map holds this interface alone at 0, even where 5 was there before.
    // Otherwise it is left alone, and the old entry is still present.
    if (c.keep)
      EXPECT_EQ(v.rule.savedCountIn, AclRule::IfMap({{ifIndex, 0}}));
    else
      EXPECT_EQ(v.rule.savedCountIn.count(ifIndex), c.savedBefore ? 1u : 0u);
    EXPECT_TRUE(v.b.hal.state().policy_table(ifIndex, true).empty());
  }
}

// A request that is not sent leaves nothing behind: no cookie waits, and
// the agent sees nothing.
TEST(ViprAclRuleAgent, RequestsNotSent) {
  const struct {
    const char* name;
    bool installIf1, noAgent, removing, onIf2, inbound;
    uint32_t result;
  } cases[] = {
      {"removal where never applied", false, false, true, false, true, kNotInstalled},
      {"removal on another interface", true, false, true, true, true, kNotInstalled},
      {"removal in the other direction", true, false, true, false, false, kNotInstalled},
      {"add without an agent", false, true, false, false, true, kNotSent},
      {"removal without an agent", true, true, true, false, true, kNotSent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRouter v;
    // The install needs the agent, so it comes before the pid is cleared. That order gives a
    // removal that finds its handle and still cannot be sent.
    if (c.installIf1) v.install(v.if1, true);
    if (c.noAgent) v.run([](Vipr& r) { r.vipr_policyPid = 0; });
    // Counted after the install, whose own add and completion must not be taken for those of the
    // request under test.
    const size_t adds = v.b.hal.count(kAddRule), removals = v.b.hal.count(kRmRule);
    const size_t done = gDone.size();
    ViprDnlink* d = c.onIf2 ? v.if2 : v.if1;
    EXPECT_EQ(c.removing ? v.unapply(d, c.inbound) : v.apply(d, c.inbound), c.result);
    EXPECT_EQ(v.pendingCookies(), 0u);
    // Gives a request that was sent by mistake time to arrive, since the counts checked below
    // would not show it straight away.
    v.b.k.run_for(100);
    EXPECT_EQ(v.b.hal.count(kAddRule), adds);
    EXPECT_EQ(v.b.hal.count(kRmRule), removals);
    EXPECT_EQ(gDone.size(), done);
  }
}

// Hits: the software hits plus what the agent counts for every handle,
// queried without clearing; shown only when a query was answered, the sum
// is not 0 or the list is active on the management interface. An agent
// that dies on a query makes the router forget every handle of its lists,
// the rule's too, while the queries go on.
TEST(ViprAclRuleAgent, StatusAddsTheAgentsCountsToTheSoftwareHits) {
  const struct {
    const char* name;
    uint32_t softIn, softOut;
    std::vector<std::pair<bool, uint64_t>> installed;  // {on if2 outbound, hits} else if1 inbound
    bool dropAgent, agentDies;
    // The sum must be kept in 64 bits. With 1 software hit, 5 on the first interface and 2^32 + 2
    // on the second it is 2^32 + 8, which would shrink to 8 in 32 bits.
    uint64_t hits;
    bool shown;
  } cases[] = {
      {"installed nowhere", 0, 0, {}, false, false, 0, false},
      {"software hits only", 3, 4, {}, false, false, 7, true},
      {"installed, nothing counted", 0, 0, {{false, 0}}, false, false, 0, true},
      {"two interfaces and 64-bit counts", 1, 0, {{false, 5}, {true, (uint64_t{1} << 32) + 2}}, false, false,
       (uint64_t{1} << 32) + 8, true},
      {"installed, no agent", 0, 0, {{false, 5}}, true, false, 0, false},
      {"the agent dies on the query", 0, 2, {{false, 5}, {true, 6}}, false, true, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRouter v;
    // Only a rule in one of the router's lists has its handles forgotten when the agent dies, so
    // this case cannot use the free-standing rule.
    if (c.agentDies) v.useListRule();
    AclRule& rule = *v.subject;
    rule.softHitsIn = c.softIn;
    rule.softHitsOut = c.softOut;
    std::vector<uint32_t> handles;
    for (auto [second, hits] : c.installed) {
      // The flag picks both at once: the second interface goes outbound and the first inbound, so
      // one case covers both handle maps.
      const uint32_t h = v.install(second ? v.if2 : v.if1, !second);
      v.b.hal.state().rules.at(h).set_hits(hits);
      handles.push_back(h);
    }
    // Done after the installs, so the handles are there but no query can go out. The 5 hits in the
    // agent are then missing from the sum and the rule is not shown.
    if (c.dropAgent) v.run([](Vipr& r) { r.vipr_policyPid = 0; });
    if (c.agentDies) v.b.hal.die_on(kQueryRule, 1);
    // Both outputs start with values the case does not expect, so a getStatus that leaves one of
    // them unset fails the checks.
    uint64_t hits = 99;
    bool shown = !c.shown;
    // SMF_OK is expected in all the cases: a missing or dying agent lowers the sum to the software
    // hits but is not an error to the caller.
    v.run([&](Vipr& r) { EXPECT_EQ(rule.getStatus(r, hits, shown), SMF_OK); });
    EXPECT_EQ(hits, c.hits);
    EXPECT_EQ(shown, c.shown);
    // The rules in the agent went with it, so there are no counts left to compare. What remains to
    // check is that the router dropped the pid and the handles in both directions.
    if (c.agentDies) {
      v.run([](Vipr& r) { EXPECT_EQ(r.vipr_policyPid, 0u); });
      EXPECT_TRUE(rule.installedIn.empty() && rule.installedOut.empty());
      continue;
    }
    // The query leaves the agent's counts as they were.
    for (size_t i = 0; i < handles.size(); ++i)
      EXPECT_EQ(v.b.hal.state().rules.at(handles[i]).hits(), c.installed[i].second);
  }
}

}  // namespace
