// What the socket layer knows, in words, for its downlink's row of the
// interfaces table: registration, addresses, packets, tokens and lookups.
#include <string>

#include "sock/sock.h"
#include "utils/oshelp.h"

namespace {

// Addresses named in the row; the rest are counted.
constexpr uint32_t kNamed = 8;

std::string n(uint32_t v) { return std::to_string(v); }

}  // namespace

std::string Sock::sock_describe() const {
  std::string out = "IP registration ";
  const uint8_t reg = dnlink ? dnlink->regState : 0;
  out += reg == 2 ? "done" : reg == 1 ? "answered, not registered" : "waiting";
  out += "; addresses";
  const uint32_t count = addrs.size();
  if (count == 0) out += " none";
  for (uint32_t i = 0; i < count && i < kNamed; ++i) {
    const uint32_t a = addrs.at(i);
    out += i ? ", " : " ";
    out += ipAddrToChar(a);
    if (a == addrs.active()) out += " (active)";
  }
  if (count > kNamed) out += " and " + n(count - kNamed) + " more";
  out += std::string("; stack ") + (sockStackRunning(this) ? "running" : "not started");
  out += "; packets received " + n(dnlink ? dnlink->received : 0);
  out += "; taken udp " + n(pkts.udp) + ", tcp " + n(pkts.tcp) + ", ospf " + n(pkts.ospf) + ", raw " + n(pkts.raw) +
         ", loopback " + n(pkts.loopback);
  out += "; dropped udp checksum " + n(pkts.udpCksum) + ", udp length " + n(pkts.udpLength) + ", tcp checksum " +
         n(pkts.tcpCksum) + ", protocol " + n(pkts.badProto) + ", unreadable " + n(pkts.unreadable) + ", no stack " +
         n(pkts.noStack) + ", foreign loopback " + n(pkts.loopbackRefused);
  out += "; tokens sent " + n(dnlink ? dnlink->tokensSent : 0);
  out += "; lookups " + n(lookups.asked) + ", answered " + n(lookups.answered) + ", unanswered " +
         n(lookups.unanswered) + ", late answers dropped " + n(lookups.late);
  out += "; notices refused " + n(refusedSigs + refusedAddrs);
  return out;
}
