// A rule's policy record from its management row, on create and on modify.
#include "vipr/vipr_aclrule.h"

namespace vipr::acl {

namespace {

using F = RuleRow::Field;

// Sets the field's bit in row.error and returns kRowBad, so a caller can record the error and
// leave in one statement.
uint32_t fail(RuleRow& row, F field) {
  row.error |= 1u << field;
  return kRowBad;
}

// Reports through a message instead of a field bit; the next hop is flagged as well only when the
// caller asks for it.
uint32_t failMsg(RuleRow& row, RuleRow::Message m, bool markNextHop) {
  row.message = m;
  if (markNextHop) row.error |= 1u << RuleRow::NextHop;
  return kRowBad;
}

// The first octet sits in the top bits, so a top nibble of 0xE or 0xF marks the refused ranges;
// zero is refused too.
bool badNextHop(uint32_t a) { return a == 0 || (a >> 28) >= 0xE; }  // 224.0.0.0/4 and 240.0.0.0/4

// The action fields, the same on create and modify.
uint32_t takeAction(RuleRow& row, PolicyRule& r) {
  if (row.action == kRowRoute) {
    r.actionType = kActRoute;
    r.drop = false;
    // Cleared first, so a route action without a next hop ends with 0, and on modify the earlier
    // next hop is not carried over.
    r.nextHop = 0;
    if (row.has(RuleRow::NextHop)) {
      if (badNextHop(row.nextHop)) return failMsg(row, RuleRow::InvalidNextHopAddress, true);
      r.nextHop = row.nextHop;
    }
    return kRowOk;
  }
  if (row.has(RuleRow::NextHop)) return failMsg(row, RuleRow::NextHopDoesNotApply, true);
  r.actionType = kActFilter;
  r.nextHop = 0;
  // Route has been handled above, so whatever is not a permit becomes a drop.
  r.drop = row.action != kRowPermit;
  return kRowOk;
}

// One port field: 0 is every port.
void takePort(RuleRow& row, uint32_t value, uint16_t& low, uint16_t& high, std::string& text, F textField) {
  // Port 80 becomes 80..80 and 0 becomes 0..65535. The text is rebuilt from the resulting range
  // and marked as present in the row.
  const uint16_t v = static_cast<uint16_t>(value);
  low = v;
  high = v == 0 ? 0xFFFF : v;
  text = portRangeStr(low, high);
  row.mark(textField);
}

// The payload tests of an ICMP message; false for a value without a message.
bool takeIcmp(uint32_t value, PolicyRule& r) {
  // The lookup comes before any assignment, so an unknown value leaves the rule's byte tests
  // alone.
  const IcmpMsg* m = findIcmp(value);
  if (!m) return false;
  r.byte1Value = m->type;
  r.byte1Mask = m->typeMask;
  r.byte2Value = m->code;
  r.byte2Mask = m->codeMask;
  return true;
}

}  // namespace

// Builds a rule from PolicyRule's defaults and the fields present, writing the defaults it chose
// back into the row. The rule reaches out only on success, but a row that fails midway may already
// hold some of those defaults.
uint32_t fromCreateRow(RuleRow& row, PolicyRule& out) {
  PolicyRule r;
  if (row.has(RuleRow::Action)) {
    if (const uint32_t e = takeAction(row, r)) return e;
  } else if (row.has(RuleRow::NextHop)) {
    return failMsg(row, RuleRow::NextHopDoesNotApply, true);
  }
  // The entries hold references, so the loop below writes straight into the row's text and the
  // rule's bounds.
  const struct {
    F field;
    std::string& text;
    uint32_t &low, &high;
  } addrs[] = {{RuleRow::SrcAddrs, row.srcAddrs, r.srcLow, r.srcHigh}, {RuleRow::DstAddrs, row.dstAddrs, r.dstLow, r.dstHigh}};
  for (const auto& a : addrs) {
    if (!row.has(a.field)) {
      a.text = "any";
      row.mark(a.field);
      a.low = 0;
      a.high = 0xFFFFFFFFu;
    } else if (!parseAddrText(a.text.c_str(), a.low, a.high)) {
      return fail(row, a.field);
    }
  }
  // Protocol 0 stands for every protocol and becomes the range 0..255 further down.
  if (!row.has(RuleRow::Proto)) {
    row.proto = 0;
    row.mark(RuleRow::Proto);
  }
  const uint8_t p = static_cast<uint8_t>(row.proto);
  if (p == 6 || p == 17) {
    const bool tcp = p == 6;
    r.matchKind = tcp ? kMatchTcp : kMatchUdp;
    r.portFlags = kPortFlagsTcpUdp;
    r.protoLow = r.protoHigh = p;
    const F srcF = tcp ? RuleRow::TcpSrcPort : RuleRow::UdpSrcPort, dstF = tcp ? RuleRow::TcpDstPort : RuleRow::UdpDstPort;
    uint32_t& src = tcp ? row.tcpSrcPort : row.udpSrcPort;
    uint32_t& dst = tcp ? row.tcpDstPort : row.udpDstPort;
    // An absent port is set to 0, which takePort widens to the full range; both ports are then
    // marked, so the row shows what was applied.
    if (!row.has(srcF)) src = 0;
    if (!row.has(dstF)) dst = 0;
    row.mark(srcF);
    row.mark(dstF);
    takePort(row, src, r.srcPortLow, r.srcPortHigh, row.srcPorts, RuleRow::SrcPorts);
    takePort(row, dst, r.dstPortLow, r.dstPortHigh, row.dstPorts, RuleRow::DstPorts);
    r.established = tcp && row.has(RuleRow::TcpEstablished) && row.tcpEstablished;
  } else if (p == 1) {
    r.matchKind = kMatchPayload;
    r.protoLow = r.protoHigh = 1;
    // Without a type the lookup is made with 0, and it must still find a message or the row fails.
    if (!takeIcmp(row.has(RuleRow::IcmpType) ? row.icmpType : 0, r)) return fail(row, RuleRow::IcmpType);
  } else {
    r.protoLow = p;
    r.protoHigh = p == 0 ? 255 : p;
    bool defaulted = false;
    const struct {
      F valueF, maskF;
      uint32_t &rowValue, &rowMask;
      uint8_t &value, &mask;
    } bytes[] = {{RuleRow::Byte1Value, RuleRow::Byte1Mask, row.byte1Value, row.byte1Mask, r.byte1Value, r.byte1Mask},
                 {RuleRow::Byte2Value, RuleRow::Byte2Mask, row.byte2Value, row.byte2Mask, r.byte2Value, r.byte2Mask}};
    // A value without a mask is compared in full (mask 0xFF), a mask without a value is an error,
    // and with neither the byte is not tested.
    for (const auto& b : bytes) {
      if (row.has(b.valueF)) {
        b.value = static_cast<uint8_t>(b.rowValue);
        b.mask = row.has(b.maskF) ? static_cast<uint8_t>(b.rowMask) : 0xFF;
        defaulted |= !row.has(b.maskF);
      } else if (row.has(b.maskF)) {
        return fail(row, b.maskF);
      } else {
        b.value = b.mask = 0;
        defaulted = true;
      }
    }
    r.matchKind = (r.byte1Value & r.byte1Mask) || (r.byte2Value & r.byte2Mask) ? kMatchPayload : kMatchProto;
    // If anything was defaulted, both bytes are written back, so the row shows the values and
    // masks in effect.
    if (defaulted) {
      for (const auto& b : bytes) {
        b.rowValue = b.value;
        b.rowMask = b.mask;
        row.mark(b.valueF);
        row.mark(b.maskF);
      }
    }
  }
  out = r;
  return kRowOk;
}

// Changes are made on a copy that replaces the rule at the very end, so a failed modify leaves the
// rule untouched. Fields missing from the row mostly keep their old values.
uint32_t fromModifyRow(RuleRow& row, PolicyRule& rule) {
  PolicyRule r = rule;
  if (row.has(RuleRow::Action)) {
    if (const uint32_t e = takeAction(row, r)) return e;
  } else if (row.has(RuleRow::NextHop)) {
    // A next hop alone changes a route rule's next hop only.
    if (r.actionType != kActRoute) return failMsg(row, RuleRow::NextHopDoesNotApply, true);
    if (badNextHop(row.nextHop)) return failMsg(row, RuleRow::InvalidNextHopAddress, true);
    r.nextHop = row.nextHop;
  }
  if (row.has(RuleRow::SrcAddrs) && !parseAddrText(row.srcAddrs.c_str(), r.srcLow, r.srcHigh)) {
    // Text that is no address may be a protocol name. Naming another protocol than the rule's own
    // gets the protocol message; the rule's own name, or any other text, is an ordinary source
    // address error.
    uint8_t named = 0;
    const uint8_t own = r.matchKind == kMatchTcp ? 6 : r.matchKind == kMatchUdp ? 17 : r.protoLow;
    if (ipProtoByName(row.srcAddrs.c_str(), named) && named != own)
      return failMsg(row, RuleRow::ProtoNoModify, false);
    return fail(row, RuleRow::SrcAddrs);
  }
  if (row.has(RuleRow::DstAddrs) && !parseAddrText(row.dstAddrs.c_str(), r.dstLow, r.dstHigh))
    return fail(row, RuleRow::DstAddrs);
  // Read without a has() test, so the row must already carry the rule's protocol: it picks the
  // branch below and with it the match kind.
  const uint8_t p = static_cast<uint8_t>(row.proto);
  if (p == 6 || p == 17) {
    const bool tcp = p == 6;
    r.matchKind = tcp ? kMatchTcp : kMatchUdp;
    const F srcF = tcp ? RuleRow::TcpSrcPort : RuleRow::UdpSrcPort, dstF = tcp ? RuleRow::TcpDstPort : RuleRow::UdpDstPort;
    // Each port changes only when present, so setting a destination port keeps the old source
    // range.
    if (row.has(srcF))
      takePort(row, tcp ? row.tcpSrcPort : row.udpSrcPort, r.srcPortLow, r.srcPortHigh, row.srcPorts,
               RuleRow::SrcPorts);
    if (row.has(dstF))
      takePort(row, tcp ? row.tcpDstPort : row.udpDstPort, r.dstPortLow, r.dstPortHigh, row.dstPorts,
               RuleRow::DstPorts);
    if (tcp && row.has(RuleRow::TcpEstablished)) r.established = row.tcpEstablished;
  } else if (p == 1) {
    r.matchKind = kMatchPayload;
    // Without a type in the row, the byte tests already in the rule stay.
    if (row.has(RuleRow::IcmpType) && !takeIcmp(row.icmpType, r)) return fail(row, RuleRow::IcmpType);
  } else {
    const struct {
      F valueF, maskF;
      uint32_t rowValue, rowMask;
      uint8_t &value, &mask;
    } bytes[] = {{RuleRow::Byte1Value, RuleRow::Byte1Mask, row.byte1Value, row.byte1Mask, r.byte1Value, r.byte1Mask},
                 {RuleRow::Byte2Value, RuleRow::Byte2Mask, row.byte2Value, row.byte2Mask, r.byte2Value, r.byte2Mask}};
    for (const auto& b : bytes) {
      if (row.has(b.valueF)) {
        // Has to look at the old value before it is replaced. A byte with no test so far gets mask
        // 0xFF, while one with mask 0xF0 keeps it; a mask given in the row then overrides either.
        if (b.value == 0 && b.mask == 0) b.mask = 0xFF;
        b.value = static_cast<uint8_t>(b.rowValue);
      }
      if (row.has(b.maskF)) b.mask = static_cast<uint8_t>(b.rowMask);
    }
    // Chosen afresh from the merged bytes, since a new value or mask can change whether any masked
    // value is nonzero.
    r.matchKind = (r.byte1Value & r.byte1Mask) || (r.byte2Value & r.byte2Mask) ? kMatchPayload : kMatchProto;
  }
  rule = r;
  return kRowOk;
}

// Messages without a text give an empty string, not null. The two overlap texts belong to the
// values AclRule::rulesOverlap sets, seen from the rule it was called on.
const char* messageText(RuleRow::Message m) {
  switch (m) {
    case RuleRow::InvalidNextHopAddress: return "Invalid nextHop IP address.";
    case RuleRow::NextHopDoesNotApply: return "NextHop IP address is not valid for permit or deny ACL action type.";
    case RuleRow::ProtoNoModify: return "Cannot modify protocol.";
    case RuleRow::RuleMasks: return "Rule overlaps lower priority rule.";
    case RuleRow::RuleMasked: return "Rule is overlapped by higher priority rule.";
    default: return "";
  }
}

}  // namespace vipr::acl
