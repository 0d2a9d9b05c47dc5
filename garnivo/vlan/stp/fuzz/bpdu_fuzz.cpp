// Fuzz target: any frame a port hands to spanning tree. The decoder reads
// only within the frame; a configuration BPDU it accepts encodes back to the
// same fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stp/bpdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the frame is caught.
  std::vector<uint8_t> frame(data, data + size);
  stp::bpdu::Parsed p = stp::bpdu::parse(frame.data(), frame.size());
  if (p.kind == stp::bpdu::Kind::Short && p.offset + stp::bpdu::kTcnLen <= size) std::abort();
  if (p.kind != stp::bpdu::Kind::Config) return 0;
  uint8_t out[stp::bpdu::kFrameLen];
  const uint8_t src[6] = {0, 1, 2, 3, 4, 5};
  stp::bpdu::encodeConfig(out, src, false, 1, p.config);
  stp::bpdu::Parsed q = stp::bpdu::parse(out, sizeof out);
  const stp::bpdu::Config &a = p.config, &b = q.config;
  if (q.kind != stp::bpdu::Kind::Config || a.flags != b.flags || a.root != b.root || a.cost != b.cost ||
      a.bridge != b.bridge || a.port != b.port || a.messageAge != b.messageAge || a.maxAge != b.maxAge ||
      a.hello != b.hello || a.forwardDelay != b.forwardDelay)
    std::abort();
  return 0;
}
