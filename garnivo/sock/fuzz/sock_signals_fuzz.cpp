// Fuzz target: what the IP layer sends the socket layer, through the real
// socket layer "sock.0" booted on the test board under a test IP layer. The
// input is a list of signals, each a choice byte and a 16-bit size before
// its bytes: the choice picks the number (0xF02, 0xF07, 0xF08, 0x5002, 0xD00
// or the bytes' own) and whether the header is forced to name the socket
// layer's downlink and its peer, and for a packet whether its IPv4 header
// and lengths are made to hold (protocol UDP, TCP, ICMP, OSPF or the
// bytes'), so that the checks behind them are reached. Every signal comes
// from the IP layer's process. After each one the socket layer must still
// run, and every token it sent must be the 16 bytes of a token of 20.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ose/wire.h"
#include "sock_fuzz_board.h"
#include "sock/sock_signals.h"

namespace {

using ose::wire::put16;
using ose::wire::put32;
using tboard::BoardLayer;

constexpr LayerIfIndex kSockDnlink = 0x30001001, kIpUplink = 0x40002001;
constexpr uint32_t kNumbers[6] = {sock::kProtoReged, sock::kAddAddr, sock::kRemAddr, sock::kSaReply, 0xD00, 0};
constexpr uint8_t kProtos[5] = {sock::kUdp, sock::kTcp, sock::kIcmp, sock::kOspf, 0};

struct Fuzzer : sockfuzz::SockFuzzBoard {
  size_t tokensSeen = 0;

  // A packet signal around `bytes`: the IPv4 packet at network offset 2,
  // made to hold when `shape`, the guard word behind it.
  static std::vector<uint8_t> pdu(const std::vector<uint8_t>& bytes, bool shape, uint8_t proto) {
    std::vector<uint8_t> ip(bytes);
    if (shape) {
      if (ip.size() < 20) ip.resize(20, 0);
      ip[0] = 0x45;
      put16(ip.data(), 2, static_cast<uint16_t>(ip.size()));
      put16(ip.data(), 6, 0);
      if (proto) ip[9] = proto;
    }
    std::vector<uint8_t> s(sock::kPduData + 2 + ip.size() + 4, 0);
    put32(s.data(), 0, 0xD00);
    put32(s.data(), 8, kSockDnlink);
    put32(s.data(), sock::kPduSource, kIpUplink);
    s[sock::kPduNet] = 2;
    put32(s.data(), sock::kPduEnd, static_cast<uint32_t>(2 + ip.size()));
    std::copy(ip.begin(), ip.end(), s.begin() + sock::kPduData + 2);
    put32(s.data(), sock::kPduData + 2 + ip.size(), 0xEEEEEEEE);
    return s;
  }

  void send(std::vector<uint8_t> sig) {
    b.run_in(ip, [&](BoardLayer&) {
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(sig.size()), ose::wire::get32(sig.data(), 0));
      std::copy(sig.begin(), sig.end(), ose::bytes(s));
      ose::send(&s, sock);
    });
  }

  void check() {
    if (!b.k.alive(sock) || b.pid_of("sock.0") != sock) abort();
    if (b.evm.events().size() > 4096) b.evm.clear();
    b.run_in(ip, [&](BoardLayer& l) {
      size_t n = 0;
      for (const auto& r : l.received) {
        if (r.no != sock::kPktToken) continue;
        if (n++ < tokensSeen) continue;
        if (r.bytes.size() != sock::kPktTokenSize || ose::wire::get32(r.bytes.data(), 12) != sock::kTokenBatch)
          abort();
      }
      tokensSeen = n;
      // What the test IP layer kept of the traffic stays small.
      if (l.received.size() > 4096) {
        l.received.clear();
        tokensSeen = 0;
      }
    });
  }

  void run(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 3 <= size) {
      const uint8_t choice = data[at];
      const size_t len = ((size_t{data[at + 1]} << 8) | data[at + 2]) % 1600;
      at += 3;
      const size_t have = size - at < len ? size - at : len;
      std::vector<uint8_t> sig(data + at, data + at + have);
      at += have;
      const uint32_t no = kNumbers[(choice & 0x07) % 6];
      if (no == 0xD00) {
        send(pdu(sig, choice & 0x08, kProtos[(choice >> 4) % 5]));
      } else {
        if (sig.size() < 4) sig.resize(4, 0);
        if (no) put32(sig.data(), 0, no);
        if (choice & 0x08) {
          if (sig.size() < sock::kLcmHeaderSize) sig.resize(sock::kLcmHeaderSize, 0);
          put32(sig.data(), sock::kLcmDest, kSockDnlink);
          put32(sig.data(), sock::kLcmSource, kIpUplink);
        }
        // Small counts of addresses from a handful, so that lists fill and empty.
        if ((choice & 0x80) && sig.size() >= sock::kAddrFirst) {
          const uint16_t count = static_cast<uint16_t>(sig[sock::kAddrCount + 1] % 8);
          put16(sig.data(), sock::kAddrCount, count);
          for (size_t i = 0; i < count && sock::kAddrFirst + 4 * i + 4 <= sig.size(); ++i)
            put32(sig.data(), sock::kAddrFirst + 4 * i, 0x0A000001 + sig[sock::kAddrFirst + 4 * i] % 16);
        }
        const uint32_t number = ose::wire::get32(sig.data(), 0);
        // The layer framework's own signals are another target's.
        if (number >= 0xD00 && number <= 0xDFF) continue;
        send(sig);
      }
      b.k.run_for(10);
      check();
    }
    scanHeap();
  }
};

// The board boots once, before the first input: what its processes hold
// lives as long as they do.
Fuzzer* fuzzer = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzer = new Fuzzer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzer->run(data, size);
  return 0;
}
