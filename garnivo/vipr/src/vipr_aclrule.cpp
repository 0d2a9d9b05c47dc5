// The rule's policy record in its wire form, and the shadow test.
#include "vipr/vipr_aclrule.h"

#include "ose/wire.h"

namespace vipr::acl {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

// Packs the rule into the byte record at the kPr offsets; decode reads the same layout back, so
// any change to offsets, widths or the two shared areas has to be made in both.
void encode(const PolicyRule& r, hal_policy_rule_s& out) {
  // Clearing first matters because some branches fill only part of an area: a filter writes one
  // byte where a route writes a 32-bit next hop, and the byte tests take six bytes where ports
  // take eight.
  out = {};
  uint8_t* b = out.bytes;
  put32(b, kPrSrcLow, r.srcLow);
  put32(b, kPrSrcHigh, r.srcHigh);
  put32(b, kPrDstLow, r.dstLow);
  put32(b, kPrDstHigh, r.dstHigh);
  put32(b, kPrInIf, r.inIfIndex);
  put32(b, kPrOutIf, r.outIfIndex);
  put8(b, kPrPortFlags, r.portFlags);
  put16(b, kPrPriority, r.priority);
  put32(b, kPrActionType, r.actionType);
  // One area serves both actions, so the action type decides how a reader must interpret it.
  if (r.actionType == kActRoute)
    put32(b, kPrDropNextHop, r.nextHop);
  else
    put8(b, kPrDropNextHop, r.drop ? 1 : 0);
  put32(b, kPrMatchKind, r.matchKind);
  if (r.matchKind == kMatchUdp || r.matchKind == kMatchTcp) {
    put16(b, kPrMatch, r.srcPortLow);
    put16(b, kPrMatch + 2, r.srcPortHigh);
    put16(b, kPrMatch + 4, r.dstPortLow);
    put16(b, kPrMatch + 6, r.dstPortHigh);
  } else {
    const uint8_t m[6] = {r.protoLow, r.protoHigh, r.byte1Mask, r.byte1Value, r.byte2Mask, r.byte2Value};
    for (size_t i = 0; i < 6; ++i) put8(b, kPrMatch + i, m[i]);
  }
  put8(b, kPrEstablished, r.established ? 1 : 0);
}

// Fills a local rule and copies it to out only at the end, so a false return leaves out as it was.
bool decode(const hal_policy_rule_s& in, PolicyRule& out) {
  const uint8_t* b = in.bytes;
  PolicyRule r;
  r.actionType = get32(b, kPrActionType);
  r.matchKind = get32(b, kPrMatchKind);
  // The two kinds are checked before anything else because they select how the shared action and
  // match areas are read.
  if ((r.actionType != kActFilter && r.actionType != kActRoute) || r.matchKind > kMatchTcp) return false;
  r.srcLow = get32(b, kPrSrcLow);
  r.srcHigh = get32(b, kPrSrcHigh);
  r.dstLow = get32(b, kPrDstLow);
  r.dstHigh = get32(b, kPrDstHigh);
  r.inIfIndex = get32(b, kPrInIf);
  r.outIfIndex = get32(b, kPrOutIf);
  r.portFlags = get8(b, kPrPortFlags);
  r.priority = get16(b, kPrPriority);
  if (r.actionType == kActRoute)
    r.nextHop = get32(b, kPrDropNextHop);
  else
    r.drop = get8(b, kPrDropNextHop) != 0;
  if (r.matchKind == kMatchUdp || r.matchKind == kMatchTcp) {
    // The match area holds ports here and has no room for a protocol, so the protocol is restored
    // from the match kind.
    r.protoLow = r.protoHigh = r.matchKind == kMatchTcp ? 6 : 17;
    r.srcPortLow = get16(b, kPrMatch);
    r.srcPortHigh = get16(b, kPrMatch + 2);
    r.dstPortLow = get16(b, kPrMatch + 4);
    r.dstPortHigh = get16(b, kPrMatch + 6);
  } else {
    r.protoLow = get8(b, kPrMatch);
    r.protoHigh = get8(b, kPrMatch + 1);
    r.byte1Mask = get8(b, kPrMatch + 2);
    r.byte1Value = get8(b, kPrMatch + 3);
    r.byte2Mask = get8(b, kPrMatch + 4);
    r.byte2Value = get8(b, kPrMatch + 5);
  }
  r.established = get8(b, kPrEstablished) != 0;
  out = r;
  return true;
}

// Everything except drop keeps PolicyRule's own defaults; the two-argument AclRule constructor
// starts from this rule.
PolicyRule finalRule() {
  PolicyRule r;
  r.drop = true;
  return r;
}

namespace {

// Both ends are inclusive, so a range contains itself: 10..20 holds 10..20 and 12..15, but not
// 15..25.
bool within(uint32_t hiLow, uint32_t hiHigh, uint32_t loLow, uint32_t loHigh) {
  return hiLow <= loLow && loHigh <= hiHigh;
}

// The protocols a rule matches.
void protoRange(const PolicyRule& r, uint8_t& low, uint8_t& high) {
  if (r.matchKind == kMatchTcp || r.matchKind == kMatchUdp) {
    low = high = r.matchKind == kMatchTcp ? 6 : 17;
  } else {
    low = r.protoLow;
    high = r.protoHigh;
  }
}

// A payload byte test: only kind 1 tests the payload at all.
struct ByteTest {
  uint8_t mask, value;
};
// The value is cut down to its tested bits, since byteCovers compares values for equality and a
// stray untested bit would spoil that. Value 0x35 under mask 0xF0 becomes 0x30.
ByteTest byteTest(const PolicyRule& r, bool second) {
  if (r.matchKind != kMatchPayload) return {0, 0};
  const uint8_t mask = second ? r.byte2Mask : r.byte1Mask;
  const uint8_t value = second ? r.byte2Value : r.byte1Value;
  return {mask, static_cast<uint8_t>(value & mask)};
}

// Every byte `lo` lets through passes `hi`: hi tests no bit lo leaves open,
// and both want the same value in the bits hi tests.
bool byteCovers(ByteTest hi, ByteTest lo) {
  // With hi 0x30 under 0xF0 and lo 0x35 under 0xFF, hi covers lo; swapped, the low four bits are
  // tested by hi alone and the result is false. A zero mask covers every test.
  return (hi.mask & ~lo.mask) == 0 && hi.value == (lo.value & hi.mask);
}

}  // namespace

bool matchesAll(const PolicyRule& r) {
  return r.matchKind == kMatchProto && r.protoLow == 0 && r.protoHigh == 255 && r.srcLow == 0 &&
         r.srcHigh == 0xFFFFFFFFu && r.dstLow == 0 && r.dstHigh == 0xFFFFFFFFu;
}

// True only when both of lo's address ranges lie wholly inside hi's; a partial overlap gives
// false.
bool checkAddressOverlap(const PolicyRule& hi, const PolicyRule& lo) {
  return within(hi.srcLow, hi.srcHigh, lo.srcLow, lo.srcHigh) && within(hi.dstLow, hi.dstHigh, lo.dstLow, lo.dstHigh);
}

bool covers(const PolicyRule& hi, const PolicyRule& lo) {
  if (!checkAddressOverlap(hi, lo)) return false;
  switch (hi.matchKind) {
    case kMatchProto:
    case kMatchPayload: {
      uint8_t hl = 0, hh = 0, ll = 0, lh = 0;
      protoRange(hi, hl, hh);
      protoRange(lo, ll, lh);
      // A TCP or UDP lo counts as having no byte tests, so a hi that tests payload bits cannot
      // cover it.
      return hl <= ll && lh <= hh && byteCovers(byteTest(hi, false), byteTest(lo, false)) &&
             byteCovers(byteTest(hi, true), byteTest(lo, true));
    }
    case kMatchUdp:
    case kMatchTcp:
      // Kinds must be equal here, so a port rule never covers a rule that is given by protocol
      // number.
      return lo.matchKind == hi.matchKind && within(hi.srcPortLow, hi.srcPortHigh, lo.srcPortLow, lo.srcPortHigh) &&
             within(hi.dstPortLow, hi.dstPortHigh, lo.dstPortLow, lo.dstPortHigh) &&
             (hi.matchKind == kMatchUdp || hi.established == lo.established);
    default:
      return false;
  }
}

}  // namespace vipr::acl

namespace vipr::acl {

AclRule::AclRule(const char* l, uint32_t i, const PolicyRule& r, const char* d)
    : rule(r), list(l ? l : ""), index(i), descr(d ? d : "") {
  // Runs in the body because the summary is built from list, index and rule, which must be
  // initialised by then.
  updateSummary();
}

AclRule::AclRule(const char* l, uint32_t i) : AclRule(l, i, finalRule(), nullptr) {}

void AclRule::updateSummary() { summary = acl::summary(list.c_str(), index, rule); }

// Compares two rules, the lower index taking precedence, and records on the later one which rule
// shadows it. The result is the earlier rule's index if that rule matches everything, otherwise 0,
// whether or not a shadow was recorded.
uint32_t AclRule::rulesOverlap(AclRule& other, RuleRow* row, bool thisIsNew) {
  if (other.index == index) return 0;
  AclRule& hi = index < other.index ? *this : other;
  AclRule& lo = index < other.index ? other : *this;
  // Must be worked out before shadowedBy is overwritten below. Only a rule not shadowed until now
  // is marked pending, and not when it is the new rule itself.
  const bool marking = lo.shadowedBy == 0 && !(&lo == this && thisIsNew);
  // Keeps the lowest shadowing index: with 7 recorded, rule 3 replaces it and rule 9 does not.
  const bool better = lo.shadowedBy == 0 || hi.index < lo.shadowedBy;
  const bool all = matchesAll(hi.rule);
  const bool shadows = better && (all || covers(hi.rule, lo.rule));
  if (shadows) {
    lo.shadowedBy = hi.index;
    if (marking) lo.pending = kPendingShadowed;
    if (row) row->message = &hi == this ? RuleRow::RuleMasks : RuleRow::RuleMasked;
  }
  return all ? hi.index : 0;
}

}  // namespace vipr::acl
