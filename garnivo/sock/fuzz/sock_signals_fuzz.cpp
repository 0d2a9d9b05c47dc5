// Fuzz target: the IP-layer control signals the socket layer's stand-in
// takes, read and applied to its address list. The input is a list of
// signals, each a byte of choices and a size byte before the signal's bytes:
// whether the sender is the connected peer's process, whether the destination
// and the source words are forced to the receiver's own and its peer's (so
// that the body is reached), and the number of the family it carries. After
// each signal the list must hold every address at most once and no more than
// its room. Signals numbered as socket-API requests are refused as the
// stand-in refuses them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "ose/wire.h"
#include "sock/sock_signals.h"

namespace {

constexpr LayerIfIndex kOwn = 0x30001001, kPeer = 0x40002001;
constexpr uint32_t kNumbers[4] = {sock::kProtoReged, sock::kAddAddr, sock::kRemAddr, 0xF0B};

void check(const sock::AddrList& list) {
  if (list.size() > sock::kMaxAddrs) abort();
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < list.size(); ++i)
    if (!seen.insert(list.at(i)).second) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sock::AddrList list;
  uint32_t refused = 0;
  size_t at = 0;
  while (at + 2 <= size) {
    uint8_t choice = data[at];
    // Sizes up to 24 + 4 * 63: past the count of a notice, and short of it.
    size_t len = data[at + 1] % 277;
    at += 2;
    size_t have = size - at < len ? size - at : len;
    // The signal in a buffer of its own, so that a read past its end is seen.
    std::vector<uint8_t> sig(data + at, data + at + have);
    at += have;
    if (sig.size() >= 4 && (choice & 0x08)) ose::wire::put32(sig.data(), 0, kNumbers[(choice >> 4) & 3]);
    if (sig.size() >= 16 && (choice & 0x02)) ose::wire::put32(sig.data(), sock::kLcmDest, kOwn);
    if (sig.size() >= 20 && (choice & 0x04)) ose::wire::put32(sig.data(), sock::kLcmSource, kPeer);
    sock::Receiver r{kOwn, kPeer, (choice & 0x01) != 0};
    sock::Notice n;
    sock::Verdict v = sock::readNotice(sig.data(), sig.size(), r, &n);
    if (v == sock::Verdict::Ok) {
      if (n.count && n.addrs + size_t{n.count} * 4 > sig.data() + sig.size()) abort();
      sock::applyNotice(n, list, &refused);
    }
    check(list);
    // A socket-API request is refused within its size, and one too short is
    // never answered.
    if (sig.size() >= 4 && sock::isApiRequest(ose::wire::get32(sig.data(), 0))) {
      bool answered = sock::refuseApiRequest(sig.data(), sig.size());
      if (answered && (sig.size() < sock::kApiHeaderSize ||
                       ose::wire::get32(sig.data(), sock::kApiErrno) != sock::kApiNetUnreachable))
        abort();
    }
  }
  return 0;
}
