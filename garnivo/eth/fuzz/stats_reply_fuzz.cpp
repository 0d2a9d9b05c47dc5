// Fuzz target: the readers of a port agent's statistics replies. The input is
// one reply's bytes, exactly as long as the signal; every reader must stay
// inside it and agree with what the bytes say.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "eth/eth_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ethstats;
  // A buffer of the reply's own size, so that a read past it is caught.
  std::vector<uint8_t> reply(data, data + size);
  const uint8_t* b = reply.data();
  uint32_t id = 0;
  if (requestId(b, size, id) != (size >= kRequestId + 4)) abort();
  tryAgain(b, size);
  uint32_t rx[kRxCounters], tx[kTxCounters];
  bool ok = counters(b, size, kRxCounters, rx);
  if (ok && size < kCounters + 4 * kRxCounters) abort();
  counters(b, size, kTxCounters, tx);
  PortState state;
  portState(b, size, state);
  Policer p;
  policer(b, size, p);
  uint64_t v[kIfCounters];
  ifCounters(b, size, v);
  return 0;
}
