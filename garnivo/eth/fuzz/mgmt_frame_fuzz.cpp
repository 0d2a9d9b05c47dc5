// Fuzz target: a packet signal from the management port's driver, as the
// port reads it: the frame's bounds in the signal, then its destination and
// protocol. The frame is copied to a buffer of exactly its length, so that a
// read past its end is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "eth/eth_mgmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t own[6] = {0x00, 0x1a, 0x5c, 0x10, 0x00, 0x00};
  std::vector<uint8_t> sig(data, data + size);
  size_t start = 0, length = 0;
  if (ethmgmt::frameBounds(sig.data(), sig.size(), &start, &length)) {
    if (start > size || length > size - start) abort();
    std::vector<uint8_t> frame(sig.begin() + static_cast<long>(start), sig.begin() + static_cast<long>(start + length));
    ethmgmt::Classified c = ethmgmt::classify(frame.data(), frame.size(), own);
    if (c.runt != (length < ethmgmt::kEtherHeader)) abort();
  }
  // The whole input as a frame too.
  ethmgmt::classify(sig.data(), sig.size(), own);
  return 0;
}
