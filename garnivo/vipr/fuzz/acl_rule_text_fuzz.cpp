// Fuzz target: the fields of an ACL rule row as the rule conversion reads
// them, on create and then on modify of the rule made, and the address
// texts on their own. The input is 24 bytes of fields followed by up to
// four texts separated by newlines:
//   +0  u32 fields present on create (bit per RuleRow::Field)
//   +4  u32 fields present on modify
//   +8  u8 action, u8 protocol, u8 ICMP message, u8 established
//   +12 u16 source port, u16 destination port (TCP and UDP alike)
//   +16 u8 payload byte 1 value, mask, byte 2 value, mask
//   +20 u32 next hop
//   then the create's source and destination texts, and the modify's, each
//   up to its first NUL.
// A record made must encode to the agent's 64-byte form and decode back the
// same, cover itself, and give a summary that names its list and index; an
// address text taken must give the range its form says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "vipr/vipr_aclrule.h"

namespace {

namespace acl = vipr::acl;
using acl::RuleRow;
constexpr size_t kHead = 24;
constexpr uint32_t kAllFields = (1u << RuleRow::kFields) - 1;

uint32_t be32(const uint8_t* p) { return ose::wire::get32(p, 0); }
uint16_t be16(const uint8_t* p) { return ose::wire::get16(p, 0); }

void check(bool ok) {
  if (!ok) std::abort();
}

// An address text the conversion took: one address is a range of one, a
// prefix or mask an aligned block.
void checkAddr(const std::string& text, uint32_t low, uint32_t high) {
  if (text == "any" || text == "ANY") {
    check(low == 0 && high == 0xFFFFFFFFu);
  } else if (text.find('/') != std::string::npos) {
    const uint32_t span = high - low;
    check(low <= high && (span & (span + 1)) == 0 && (low & span) == 0);
  } else if (text.find('-') == std::string::npos) {
    check(low == high);
  }
}

// A record the conversion built.
void checkRecord(const acl::PolicyRule& r) {
  hal_policy_rule_s wire{};
  acl::encode(r, wire);
  acl::PolicyRule back;
  check(acl::decode(wire, back));
  check(back == r);
  check(acl::covers(r, r));
  const std::string s = acl::summary("fuzz", 17, r);
  check(s.rfind("fuzz.17 ", 0) == 0);
}

void fill(RuleRow& row, const uint8_t* h, uint32_t present, const std::string& src, const std::string& dst) {
  row.present = present & kAllFields;
  row.action = h[8] & 3;
  row.proto = h[9];
  row.icmpType = h[10];
  row.tcpEstablished = h[11] & 1;
  row.tcpSrcPort = row.udpSrcPort = be16(h + 12);
  row.tcpDstPort = row.udpDstPort = be16(h + 14);
  row.byte1Value = h[16];
  row.byte1Mask = h[17];
  row.byte2Value = h[18];
  row.byte2Mask = h[19];
  row.nextHop = be32(h + 20);
  row.srcAddrs = src;
  row.dstAddrs = dst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead) return 0;
  std::vector<std::string> texts;
  std::string cur;
  for (size_t i = kHead; i < size && texts.size() < 4; ++i) {
    if (data[i] == '\n') {
      texts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (texts.size() < 4) texts.push_back(cur);
  texts.resize(4);
  // The row's texts are C strings.
  for (std::string& t : texts) t = std::string(t.c_str());

  for (const std::string& t : texts) {
    uint32_t low = 1, high = 2;
    if (acl::parseAddrText(t.c_str(), low, high)) checkAddr(t, low, high);
  }

  RuleRow create;
  fill(create, data, be32(data), texts[0], texts[1]);
  acl::PolicyRule rule;
  if (acl::fromCreateRow(create, rule) != acl::kRowOk) {
    check(create.error != 0 || create.message != RuleRow::NoMessage);
    return 0;
  }
  checkRecord(rule);
  checkAddr(create.srcAddrs, rule.srcLow, rule.srcHigh);
  checkAddr(create.dstAddrs, rule.dstLow, rule.dstHigh);

  // The modify carries the rule's protocol, as the table gives it.
  RuleRow modify;
  fill(modify, data, be32(data + 4), texts[2], texts[3]);
  modify.proto = create.proto;
  acl::PolicyRule changed = rule;
  if (acl::fromModifyRow(modify, changed) != acl::kRowOk) {
    check(changed == rule);
    return 0;
  }
  checkRecord(changed);
  return 0;
}
