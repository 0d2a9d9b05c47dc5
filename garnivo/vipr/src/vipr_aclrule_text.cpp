// The rule's texts: address ranges, protocol, port and ICMP names, and the
// one-line summary the management tables show.
#include <cstdio>
#include <cstring>

#include "layer/layer_util.h"
#include "vipr/vipr_aclrule.h"

namespace vipr::acl {

namespace {

// Exactly four dot-separated numbers of one to three digits.
bool dottedShape(const char* p, const char* end) {
  int parts = 0;
  while (p < end) {
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') ++p, ++digits;
    if (digits < 1 || digits > 3) return false;
    ++parts;
    if (p == end) break;
    if (*p != '.' || parts == 4) return false;
    ++p;
    if (p == end) return false;
  }
  return parts == 4;
}

bool prefixShape(const char* p, const char* end) {
  const long n = end - p;
  if (n < 1 || n > 2) return false;
  for (; p < end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

bool parseAddrText(const char* text, uint32_t& low, uint32_t& high) {
  if (!text) return false;
  const size_t len = std::strlen(text);
  if (len == 0 || len >= 32) return false;
  if (std::strcmp(text, "any") != 0 && std::strcmp(text, "ANY") != 0) {
    // The shared parser reads leniently; only the forms a rule takes pass here.
    const char* end = text + len;
    const char* sep = std::strpbrk(text, "-/");
    if (!sep) {
      if (!dottedShape(text, end)) return false;
    } else {
      if (!dottedShape(text, sep)) return false;
      const bool range = *sep == '-';
      if (!dottedShape(sep + 1, end) && (range || !prefixShape(sep + 1, end))) return false;
    }
  }
  unsigned int lo = 0, hi = 0;
  if (!parseIpAddrRange(text, lo, hi, true)) return false;
  low = lo;
  high = hi;
  return true;
}

namespace {

struct ProtoName {
  uint8_t proto;
  const char* name;
};
constexpr ProtoName kProtos[] = {{1, "icmp"},  {2, "igmp"},  {6, "tcp"},    {8, "egp"},   {9, "igrp"},
                                 {17, "udp"},  {45, "idrp"}, {46, "rsvp"},  {47, "gre"},  {50, "esp"},
                                 {51, "ah"},   {89, "ospf"}, {108, "comp"}, {112, "vrrp"}, {124, "isis"}};

struct PortName {
  uint16_t port;
  const char* name;
};
constexpr PortName kUdpPorts[] = {
    {512, "biff"},       {68, "bootpc"},       {67, "bootps"},     {9, "discard"},     {195, "dnsix"},
    {53, "domain"},      {7, "echo"},          {500, "isakmp"},    {434, "mobile-ip"}, {42, "nameserver"},
    {138, "netbios-dgm"}, {137, "netbios-ns"}, {139, "netbios-ss"}, {123, "ntp"},      {496, "pim-auto-rp"},
    {520, "rip"},        {161, "snmp"},        {162, "snmptrap"},  {111, "corvessarpc"}, {514, "syslog"},
    {49, "tacacs"},      {517, "talk"},        {69, "tftp"},       {37, "time"},       {513, "who"},
    {177, "xdmcp"}};
constexpr PortName kTcpPorts[] = {
    {179, "bgp"},    {19, "chargen"}, {13, "daytime"},      {9, "discard"},    {53, "domain"},  {7, "echo"},
    {512, "exec"},   {79, "finger"},  {21, "ftp"},          {20, "ftp_data"},  {70, "gopher"},  {101, "hostname"},
    {113, "ident"},  {194, "irc"},    {543, "klogin"},      {544, "kshell"},   {513, "login"},  {515, "lpd"},
    {119, "nntp"},   {496, "pim_auto_rp"}, {109, "pop2"},   {110, "pop3"},     {25, "smtp"},    {111, "corvessarpc"},
    {514, "syslog"}, {49, "tacacs"},  {517, "talk"},        {23, "telnet"},    {37, "time"},    {540, "uucp"},
    {43, "whois"},   {80, "http"},    {443, "https"}};

constexpr IcmpMsg kIcmp[] = {
    {0, "any", 0x00, 0x00, 0x00, 0x00},
    {1, "administratively-prohibited", 0x03, 0xFF, 0x0D, 0xFF},
    {4, "dod-host-prohibited", 0x03, 0xFF, 0x0A, 0xFF},
    {5, "dod-net-prohibited", 0x03, 0xFF, 0x09, 0xFF},
    {6, "echo", 0x08, 0xFF, 0x00, 0x00},
    {7, "echo-reply", 0x00, 0xFF, 0x00, 0x00},
    {8, "general-parameter-problem", 0x0C, 0xFF, 0x00, 0x00},
    {9, "host-isolated", 0x03, 0xFF, 0x08, 0xFF},
    {10, "host-precedence-unreachable", 0x03, 0xFF, 0x0E, 0xFF},
    {11, "host-redirect", 0x05, 0xFF, 0x01, 0xFF},
    {12, "host-tos-unreachable", 0x03, 0xFF, 0x0C, 0xFF},
    {13, "host-unknown", 0x03, 0xFF, 0x07, 0xFF},
    {14, "host-unreachable", 0x03, 0xFF, 0x01, 0xFF},
    {15, "information-reply", 0x10, 0xFF, 0x00, 0x00},
    {16, "information-request", 0x0F, 0xFF, 0x00, 0x00},
    {17, "mask-reply", 0x12, 0xFF, 0x00, 0x00},
    {18, "mask-request", 0x11, 0xFF, 0x00, 0x00},
    {20, "net-redirect", 0x05, 0xFF, 0x00, 0xFF},
    {21, "net-tos-redirect", 0x05, 0xFF, 0x02, 0xFF},
    {22, "net-tos-unreachable", 0x03, 0xFF, 0x0B, 0xFF},
    {23, "net-unreachable", 0x03, 0xFF, 0x00, 0xFF},
    {24, "net-unknown", 0x03, 0xFF, 0x06, 0xFF},
    {25, "parameter-problem", 0x0C, 0xFF, 0x00, 0x00},
    {26, "port-unreachable", 0x03, 0xFF, 0x03, 0xFF},
    {27, "precedence-unreachable", 0x03, 0xFF, 0x0F, 0xFF},
    {28, "reassembly-timeout", 0x0B, 0xFF, 0x01, 0xFF},
    {29, "redirect", 0x05, 0xFF, 0x00, 0x00},
    {30, "router-advertisement", 0x09, 0xFF, 0x00, 0x00},
    {31, "router-solicitation", 0x0A, 0xFF, 0x00, 0x00},
    {32, "source-quench", 0x04, 0xFF, 0x00, 0x00},
    {33, "source-route-failed", 0x03, 0xFF, 0x05, 0xFF},
    {34, "time-exceeded", 0x0B, 0xFF, 0x00, 0x00},
    {35, "timestamp-reply", 0x0E, 0xFF, 0x00, 0x00},
    {36, "timestamp-request", 0x0D, 0xFF, 0x00, 0x00},
    {37, "traceroute", 0x03, 0xFF, 0x04, 0xFF},
    {38, "ttl-exceeded", 0x0B, 0xFF, 0x00, 0xFF},
    {39, "unreachable", 0x03, 0xFF, 0x00, 0x00}};

template <size_t N>
const char* portName(const PortName (&table)[N], uint16_t port) {
  for (const PortName& p : table)
    if (p.port == port) return p.name;
  return nullptr;
}

std::string dotted(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

std::string rangeText(uint32_t low, uint32_t high) {
  if (low == high) return dotted(low);
  if (low == 0 && high == 0xFFFFFFFFu) return "any";
  return dotted(low) + "-" + dotted(high);
}

std::string format(const char* fmt, unsigned a, unsigned b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

std::string protoText(const PolicyRule& r) {
  if (r.matchKind == kMatchUdp) return "udp";
  if (r.matchKind == kMatchTcp) return "tcp";
  if (r.protoLow == 0 && r.protoHigh == 255) return "any";
  if (r.protoLow != r.protoHigh) return format("%u-%u", r.protoLow, r.protoHigh);
  const char* name = ipProtoStr(r.protoLow);
  return name ? name : format("%u", r.protoLow, 0);
}

}  // namespace

const char* ipProtoStr(uint8_t proto) {
  for (const ProtoName& p : kProtos)
    if (p.proto == proto) return p.name;
  return nullptr;
}
const char* udpPortStr(uint16_t port) { return portName(kUdpPorts, port); }
const char* tcpPortStr(uint16_t port) { return portName(kTcpPorts, port); }

bool ipProtoByName(const char* name, uint8_t& proto) {
  for (const ProtoName& p : kProtos)
    if (name && std::strcmp(p.name, name) == 0) {
      proto = p.proto;
      return true;
    }
  return false;
}

const IcmpMsg* findIcmp(uint32_t value) {
  for (const IcmpMsg& m : kIcmp)
    if (m.value == value) return &m;
  return nullptr;
}

const IcmpMsg* findIcmp(const PolicyRule& r) {
  for (const IcmpMsg& m : kIcmp)
    if (m.typeMask == r.byte1Mask && m.codeMask == r.byte2Mask && m.type == (r.byte1Value & r.byte1Mask) &&
        m.code == (r.byte2Value & r.byte2Mask))
      return &m;
  return nullptr;
}

std::string portRangeStr(uint16_t low, uint16_t high) {
  return low == high ? format("%u", low, 0) : format("%u-%u", low, high);
}

std::string portRangeStr(uint8_t proto, uint16_t low, uint16_t high) {
  if (low == 0 && high == 0xFFFF) return "";
  if (low != high) return format("%u-%u", low, high);
  const char* name = proto == 17 ? udpPortStr(low) : proto == 6 ? tcpPortStr(low) : nullptr;
  return name ? name : format("%u", low, 0);
}

std::string summary(const char* list, uint32_t index, const PolicyRule& r) {
  const std::string a = r.actionType == kActRoute ? "route" : r.drop ? "deny" : "permit";
  const std::string n = r.actionType == kActRoute && r.nextHop ? "nextHop " + dotted(r.nextHop) : "";
  const std::string s = rangeText(r.srcLow, r.srcHigh), d = rangeText(r.dstLow, r.dstHigh);
  const std::string p = protoText(r);
  std::string sp, dp;
  if (r.matchKind == kMatchPayload) {
    char buf[64] = {};
    const IcmpMsg* m = r.protoLow == 1 && r.protoHigh == 1 ? findIcmp(r) : nullptr;
    if (r.protoLow == 1 && r.protoHigh == 1 && !m)
      std::snprintf(buf, sizeof buf, "type 0x%x/0x%x code 0x%x/0x%x", r.byte1Value, r.byte1Mask, r.byte2Value,
                    r.byte2Mask);
    else if (!(r.protoLow == 1 && r.protoHigh == 1))
      std::snprintf(buf, sizeof buf, "payload 0x%x/0x%x 0x%x/0x%x", r.byte1Value, r.byte1Mask, r.byte2Value,
                    r.byte2Mask);
    sp = m ? m->name : buf;
  } else if (r.matchKind == kMatchUdp || r.matchKind == kMatchTcp) {
    const uint8_t proto = r.matchKind == kMatchUdp ? 17 : 6;
    sp = portRangeStr(proto, r.srcPortLow, r.srcPortHigh);
    dp = portRangeStr(proto, r.dstPortLow, r.dstPortHigh);
  }
  std::string head = std::string(list ? list : "") + "." + std::to_string(index) + " " + a + " " + p;
  auto orAny = [](const std::string& t) { return t.empty() ? std::string("any") : t; };
  if (r.matchKind == kMatchTcp && r.established)
    return head + " " + s + " " + d + " " + orAny(sp) + " " + orAny(dp) + " established " + n;
  if (!dp.empty() && dp != "any") return head + " " + s + " " + d + " " + orAny(sp) + " " + dp + " " + n;
  if (!sp.empty() && sp != "any") return head + " " + s + " " + d + " " + sp + " " + n;
  if (d != "any") return head + " " + s + " " + d + " " + n;
  if (s != "any") return head + " " + s + " " + n;
  return head + " " + n;
}

}  // namespace vipr::acl
