// The ICMP handler of one virtual router: it checks every ICMP message for
// the router, answers echo and address-mask requests in the packet they came
// in, hands echo replies to ping and errors about traceroute probes to
// traceroute, and builds ping's echo requests and the errors the IP layer
// decides to send, under its five switches, counting as the ICMP group of
// MIB-2 does.
//
// What ping and traceroute take from it, through their tables:
//   void PingTbl::rxReply(PduSig*)         an echo reply whose identifier is
//                                          1..32767; always consumes it.
//   uint32_t TraceRtTbl::rxReply(PduSig*)  a destination unreachable (3) or
//                                          time exceeded (11): 1 taken and
//                                          consumed, 0 not about one of its
//                                          probes (the packet stays ICMP's).
// Either gets the IP packet at the PDU's network offset, its ICMP message
// at least 8 bytes long with a sound checksum; what it quotes is unchecked.
#pragma once

#include <cstdint>

#include "vipr/vipr_pdu.h"

class Vipr;
class ViprDnlink;
class icmp_cfgTable;
class icmp_statsTable;

class Icmp {
 public:
  // Switches at their defaults, counters 0.
  explicit Icmp(Vipr& r);
  ~Icmp();
  Icmp(const Icmp&) = delete;
  Icmp& operator=(const Icmp&) = delete;

  // One ICMP message for the router (the packet at the PDU's network
  // offset, on the interface that took it in, none when not known): 1 taken
  // (answered, handed to ping or traceroute, or freed), 0 for the IP layer
  // to pass up to the socket layer.
  uint32_t icmp_rxPdu(PduSig* p, ViprDnlink* on);

  // An echo request of `size` data bytes (at least 4: the send time in µs
  // first, then the pattern, or the byte's offset when none). 0 sent,
  // kNoPdu none could be had, kNotSent the send path refused it.
  static constexpr uint32_t kSent = 0, kNoPdu = 0x50000, kNotSent = 0x20000;
  uint32_t icmp_sendEchoRqst(uint32_t src, uint32_t dst, uint16_t size, uint8_t ttl, uint8_t tos, bool dontFragment,
                             uint16_t id, uint16_t seq, const uint8_t* pattern, uint32_t patternLen);

  // An error of that type and code about the packet, from `source` (0: the
  // send path chooses), `extra` the redirect's gateway or, for destination
  // unreachable code 4, the next-hop MTU. Sent unless a gate or switch rules
  // it out; the packet stays the caller's.
  void sendError(PduSig* offending, uint8_t type, uint8_t code, uint32_t source, uint32_t extra);

  // Echo replies with identifiers 1..32767 are ping's; the others (0, and
  // those with bit 15 set) go to the socket layer's raw sockets.
  static constexpr bool forPing(uint16_t id) { return id != 0 && (id & 0x8000) == 0; }

  // A message of that type that the router sent without building it here
  // (the socket layer's router advertisements).
  void countOut(uint8_t type);

  static constexpr uint8_t kEchoReply = 0, kDestUnreach = 3, kSrcQuench = 4, kRedirect = 5, kEchoRequest = 8,
                           kRtrAdvert = 9, kRtrSolicit = 10, kTimeExceeded = 11, kParamProblem = 12, kTimestamp = 13,
                           kTimestampReply = 14, kInfoRequest = 15, kInfoReply = 16, kMaskRequest = 17, kMaskReply = 18;
  static constexpr uint32_t kTypes = 19;
  static constexpr uint32_t kQuoteMax = 548;  // bytes of the offending packet an error carries

  // The switches (the icmp_cfg table sets them).
  bool replyToEchos = true;
  bool sendDestUnreachs = false;
  bool sendTimeExceeds = true;
  bool sendParamProbs = false;
  bool replyToMasks = true;
  // The counters (icmp_stats), never reset.
  uint32_t inMsgs = 0;
  uint32_t inErrors = 0;  // too short, a bad checksum, or a type nothing handles
  uint32_t inType[kTypes] = {};
  uint32_t outMsgs = 0;
  uint32_t outErrors = 0;  // refused by the send path
  uint32_t outType[kTypes] = {};

  // What the IP layer asked for, sent or not: the last error and the errors
  // per type; and the last message taken in. The IP layer's tests read them.
  struct Error {
    uint8_t type = 0, code = 0;
    uint32_t source = 0, extra = 0;
    uint32_t to = 0;  // the packet's source, 0 when its header is unreadable
  };
  Error last;
  uint64_t errorsByType[256] = {};
  struct Received {
    uint8_t type = 0;
    uint32_t src = 0, dst = 0;
    const ViprDnlink* on = nullptr;
  };
  Received lastIn;

  Vipr& router;

  // ---- management (vipr_icmp_tbl.cpp) ----
  // Makes the icmp_cfg and icmp_stats tables on the router's agent, registers
  // their rows and has the stored switches replayed; nothing without an agent.
  void icmp_initMgt();

 private:
  // The tables, gone with the handler.
  struct Tables {
    Tables() = default;
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
    ~Tables();
    icmp_cfgTable* cfg = nullptr;
    icmp_statsTable* stats = nullptr;
  };
  Tables tables_;

  uint32_t echoReply(PduSig* p, const ViprIp& ip);
  uint32_t maskReply(PduSig* p, const ViprIp& ip, ViprDnlink* on);
  // Counts and sends a message built here, freed when refused: whether it left.
  bool send(PduSig*& p, uint8_t type);
  // Logs a received message that nothing here answers.
  void logReceived(const ViprIp& ip, const uint8_t* msg, uint32_t len);
};

// The Internet checksum over `length` bytes, an odd last byte taken as the
// high byte of a 16-bit word.
uint16_t icmp_cksum(const uint8_t* msg, uint32_t length);
