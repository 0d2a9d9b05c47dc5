// Fuzz target: whatever a peer sends where a fragmented management signal is
// expected. The input is a list of signals, each a 2-byte length and its
// bytes: the first is taken as a first fragment of a request or response, the
// others as continuations (or, by their first byte, the broker's attach
// signal). A receiver takes them with reassembly; the sender then ends.
#include <cstdint>
#include <cstring>
#include <vector>

#include "embmgt/smf_signal.h"
#include "fuzz_split.h"
#include "ose/kernel.h"

namespace {

constexpr ose::SIGSELECT kAny[] = {0};

ose::SIGNAL* make(const std::vector<uint8_t>& bytes, bool first) {
  uint32_t n = static_cast<uint32_t>(bytes.size() < 4 ? 4 : bytes.size());
  ose::SIGSELECT no = first ? (bytes.empty() || bytes[0] & 1 ? smf::SIG_RESPONSE : smf::SIG_GET)
                            : (bytes.empty() || bytes[0] != 0xA1 ? smf::SIG_CONTINUATION : smf::SIG_ATTACH);
  ose::SIGNAL* s = ose::alloc(n, no);
  if (bytes.size() > 4) memcpy(ose::bytes(s) + 4, bytes.data() + 4, bytes.size() - 4);
  if (first && n >= smf::kHeaderSize) {
    uint8_t* b = ose::bytes(s);
    b[smf::kFlags + 1] |= smf::FLAG_MORE_FRAGMENTS;
    // Announced sizes stay within what the host can allocate, or overflow the
    // size of the block that would hold them.
    uint32_t claimed = ose::wire::get32(b, smf::kPayloadLength);
    ose::wire::put32(b, smf::kPayloadLength, bytes[1] & 0x80 ? claimed | 0xFFFFFF80u : claimed % (1u << 20));
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ose::Kernel* k = new ose::Kernel(ose::KernelConfig{.echo_errors = false});
  std::vector<std::vector<uint8_t>> signals = fuzz_split(data, size, 16);
  if (signals.empty()) return 0;
  ose::PROCESS receiver = k->spawn("receiver", [] {
    for (;;) {
      smf_Signal_t* s = nullptr;
      smf_receive_w_tmo(100, kAny, &s);
      if (!s) {
        // Nothing more came: done, unless a signal that is no fragment waits.
        if (!(s = smf::as_smf(ose::receive_w_tmo(0, kAny)))) return;
      }
      uint32_t size = smf_sigsize(&s);
      if (size >= smf::kHeaderSize && fragmentable_smfsig(smf::sig_no(s))) {
        uint32_t plen = smf::payload_length(s);
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < plen && smf::kHeaderSize + i < size; i += 97) sink = sink + smf::payload(s)[i];
        (void)sink;
      }
      smf_free_buf(&s);
    }
  });
  ose::PROCESS sender = k->spawn("sender", [&signals, receiver] {
    for (size_t i = 0; i < signals.size(); ++i) {
      ose::SIGNAL* s = make(signals[i], i == 0);
      ose::send(&s, receiver);
    }
    // Answers to refused requests come back here.
    while (ose::SIGNAL* r = ose::receive_w_tmo(200000, kAny)) ose::free_buf(&r);
  });
  k->run_for(400000);
  for (ose::PROCESS p : {receiver, sender})
    if (k->alive(p)) ose::kill_proc(p);
  k->run();
  return 0;
}
