// Sending with fragmentation and receiving with reassembly.
#include <algorithm>
#include <cstring>

#include "embmgt/embmgt_events.h"
#include "embmgt/smf_signal.h"
#include "heap_signal.h"
#include "loadmod/memory.h"
#include "utils/sysmem.h"

using namespace smf;
using ose::PROCESS;

namespace {

constexpr uint16_t kFragmentFlags = FLAG_HEAP_BACKED | FLAG_MORE_FRAGMENTS;

void send_pool(smf_Signal_t** s, PROCESS from, PROCESS to) { ose::send_w_s(os(s), from, to); }

void fill_continuation(smf_Signal_t* c, uint32_t err, bool more, uint32_t length) {
  put32(c, kSigNo, SIG_CONTINUATION);
  put32(c, kVersion, kVersionCurrent);
  put32(c, kContError, err);
  memset(bytes(c) + kContMore, 0, 4);
  bytes(c)[kContMore] = more ? 1 : 0;
  put32(c, kContLength, length);
}

// The heap-backed signal's image in fragments. 0 when all of it went out.
smf_err send_fragments(smf_Signal_t* sig, uint32_t total, PROCESS from, PROCESS to) {
  uint32_t sent = 0;
  while (sent < total) {
    uint32_t left = total - sent;
    bool first = sent == 0;
    smf_Signal_t* f = nullptr;
    uint32_t size = alloc_avail_sz(first ? left : left + kContHeader, kMinHeapBacked, &f,
                                   first ? sig_no(sig) : SIG_CONTINUATION);
    if (!size) {
      ose::SIGNAL* comp = companion(sig);
      if (!first && comp) {
        // The receiver holds part of the signal: tell it that no more comes.
        set_companion(sig, nullptr);
        ose::set_sigsize(&comp, kContHeader);
        fill_continuation(as_smf(comp), SMF_NO_MEMORY, false, 0);
        ose::send_w_s(&comp, from, to);
      }
      return SMF_NO_MEMORY;
    }
    uint32_t n;
    if (first) {
      n = std::min(size, left);
      memcpy(bytes(f), bytes(sig), n);
      uint16_t fl = static_cast<uint16_t>(flags(f) & ~kFragmentFlags);
      set_flags(f, n < total ? static_cast<uint16_t>(fl | FLAG_MORE_FRAGMENTS) : fl);
      ose::set_sigsize(os(&f), n);
    } else {
      n = std::min(size - kContHeader, left);
      fill_continuation(f, 0, n < left, n);
      memcpy(bytes(f) + kContHeader, bytes(sig) + sent, n);
      ose::set_sigsize(os(&f), kContHeader + n);
    }
    send_pool(&f, from, to);
    sent += n;
  }
  return SMF_OK;
}

// Out of heap for the whole signal: a response goes to the caller marked 41;
// a request is answered with 41 unless nobody waits for an answer.
smf_err refuse_reassembly(smf_Signal_t** io, uint64_t wanted) {
  smf_Signal_t* s = *io;
  genevent(&embmgtevt_outofheap_in_receive, static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX)),
           sig_no(s));
  if (sig_no(s) == SIG_RESPONSE) {
    set_flags(s, static_cast<uint16_t>(flags(s) & ~FLAG_MORE_FRAGMENTS));
    make_empty_response(s, error(s) ? error(s) : SMF_NO_MEMORY);
    return SMF_NO_MEMORY;
  }
  *io = nullptr;
  if (flags(s) & FLAG_NO_ANSWER) {
    ose::free_buf(os(&s));
  } else {
    PROCESS to = ose::sender(os(&s));
    make_empty_response(s, SMF_NO_MEMORY);
    set_flags(s, 0);
    ose::send(os(&s), to);
  }
  return SMF_NO_MEMORY;
}

// The largest block reassembly asks for: what the module heap can ever hold
// inside a module, a stated limit outside one. A sender's announced size is
// not trusted beyond it.
uint64_t reassembly_limit() {
  uint32_t total = 0;
  return dize_heap_status(&total, nullptr) ? kDizeModuleLimit : kMaxReassembledOutside;
}

// Completes the first fragment *io from its sender's continuations.
smf_err reassemble(smf_Signal_t** io) {
  smf_Signal_t* first = *io;
  uint64_t total = uint64_t{payload_length(first)} + kHeaderSize + kImageSlack;
  uint64_t wanted = total + kHeapPrefix;
  auto* block =
      wanted <= reassembly_limit() ? static_cast<uint8_t*>(sys::malloc(static_cast<size_t>(wanted))) : nullptr;
  if (!block) return refuse_reassembly(io, wanted);
  memset(block, 0, static_cast<size_t>(wanted));
  PROCESS from = ose::sender(os(&first));
  ose::wire::putptr(block, 0, first);
  ose::wire::put32(block, 4, static_cast<uint32_t>(total));
  auto* sig = reinterpret_cast<smf_Signal_t*>(block + kHeapPrefix);
  uint32_t size = static_cast<uint32_t>(total);
  uint32_t filled = std::min(ose::sigsize(os(&first)), size);
  memcpy(bytes(sig), bytes(first), filled);
  set_flags(sig, static_cast<uint16_t>((flags(sig) & ~FLAG_MORE_FRAGMENTS) | FLAG_HEAP_BACKED));

  bool secret = carries_answers(sig);
  static const ose::SIGSELECT sel[] = {2, SIG_CONTINUATION, SIG_ATTACH};
  uint32_t err = SMF_OK;
  for (;;) {
    ose::SIGNAL* c = ose::receive_from(kReassemblyTimeout, sel, from);
    if (!c) {
      err = SMF_REASSEMBLY_FAILED;
      break;
    }
    if (ose::sig_no(c) == SIG_ATTACH) {
      // The broker is gone; the agent's own attach handling must still see it.
      ose::send_w_s(&c, ose::sender(&c), ose::current_process());
      err = SMF_REASSEMBLY_FAILED;
      break;
    }
    uint32_t csize = ose::sigsize(&c);
    if (csize < kContHeader) {
      ose::free_buf(&c);
      err = SMF_REASSEMBLY_FAILED;
      break;
    }
    if (uint32_t cerr = ose::wire::get32(c, kContError)) {
      ose::free_buf(&c);
      err = cerr;
      break;
    }
    bool more = ose::wire::get8(c, kContMore) != 0;
    uint32_t n = std::min({ose::wire::get32(c, kContLength), csize - kContHeader, size - filled});
    memcpy(bytes(sig) + filled, ose::bytes(c) + kContHeader, n);
    filled += n;
    if (secret) memset(ose::bytes(c) + kContHeader, 0, csize - kContHeader);
    ose::free_buf(&c);
    if (!more) break;
  }
  if (err) {
    smf_free_buf(&sig);
    *io = nullptr;
    return static_cast<smf_err>(err);
  }
  *io = sig;
  return SMF_OK;
}

// The common step: receive unless the caller brings a signal, then complete it.
smf_err receive_step(ose::OSTIME ms, const ose::SIGSELECT* sel, bool restricted, PROCESS from, smf_Signal_t** io) {
  if (!*io) {
    ose::SIGNAL* s = restricted ? ose::receive_from(ms, sel, from)
                     : ms == ose::OS_NO_TMO ? ose::receive(sel)
                                            : ose::receive_w_tmo(ms, sel);
    *io = as_smf(s);
  }
  if (!*io || !fragmentable_smfsig(sig_no(*io))) return SMF_OK;
  if (ose::sigsize(os(io)) < kHeaderSize) {
    // Too short for the header it claims: nothing in it can be trusted.
    ose::free_buf(os(io));
    return SMF_ERROR;
  }
  // The heap-backed marker is ours alone; a peer's stray bit must not make a
  // pool signal look like a heap block.
  set_flags(*io, static_cast<uint16_t>(flags(*io) & ~FLAG_HEAP_BACKED));
  if (!(flags(*io) & FLAG_MORE_FRAGMENTS)) return SMF_OK;
  return reassemble(io);
}

}  // namespace

smf_err smf_send(smf_Signal_t** sig, PROCESS to) { return smf_send_w_s(sig, ose::current_process(), to); }

smf_err smf_send_w_s(smf_Signal_t** sig, PROCESS from, PROCESS to) {
  if (!sig || !*sig) return SMF_OK;
  if (!mallocedsignal(*sig)) {
    send_pool(sig, from, to);
    return SMF_OK;
  }
  smf_Signal_t* s = *sig;
  *sig = nullptr;
  uint64_t image = uint64_t{payload_length(s)} + kHeaderSize + kImageSlack;
  // Never more than the block holds, whatever the payload length says.
  uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(image, heap_size(s)));
  smf_err result = SMF_OK;
  smf_Signal_t* p = total <= kMaxPoolSignal ? pool_signal(total, sig_no(s)) : nullptr;
  if (p) {
    memcpy(bytes(p), bytes(s), total);
    set_flags(p, static_cast<uint16_t>(flags(p) & ~kFragmentFlags));
    send_pool(&p, from, to);
  } else {
    result = send_fragments(s, total, from, to);
  }
  smf_free_buf(&s);
  return result;
}

smf_err smf_receive(const ose::SIGSELECT* sel, smf_Signal_t** out) {
  smf_err r;
  do {
    *out = nullptr;
    r = receive_step(ose::OS_NO_TMO, sel, false, 0, out);
  } while (!*out);
  return r;
}

smf_err smf_receive_w_tmo(ose::OSTIME ms, const ose::SIGSELECT* sel, smf_Signal_t** out) {
  *out = nullptr;
  return receive_step(ms, sel, false, 0, out);
}

smf_err smf_receive_from(ose::OSTIME ms, const ose::SIGSELECT* sel, PROCESS from, smf_Signal_t** out) {
  *out = nullptr;
  return receive_step(ms, sel, true, from, out);
}

smf_err smf_receive_frags(const ose::SIGSELECT* sel, smf_Signal_t** sig) {
  return receive_step(ose::OS_NO_TMO, sel, false, 0, sig);
}
