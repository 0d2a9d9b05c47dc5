// Allocation, size, copy and release of management signals, plain and
// heap-backed.
#include <cstring>

#include "embmgt/smf_signal.h"
#include "heap_signal.h"
#include "loadmod/dize.h"
#include "utils/sysmem.h"

using ose::wire::get32;
using ose::wire::put32;

namespace smf {

void wipe_payload(smf_Signal_t* s) {
  uint32_t size = smf_sigsize(&s);
  if (size > kHeaderSize) memset(bytes(s) + kHeaderSize, 0, size - kHeaderSize);
}

bool carries_answers(const smf_Signal_t* s) {
  return fragmentable_smfsig(sig_no(s)) && (flags(s) & FLAG_INTERACTIVE);
}

void make_empty_response(smf_Signal_t* s, uint32_t err) {
  // The request's fields (an answer given to a question among them) must not
  // travel back in the response's unused bytes.
  wipe_payload(s);
  put32(s, kSigNo, SIG_RESPONSE);
  put32(s, kVersion, kVersionCurrent);
  set_error(s, err);
  bytes(s)[kReserved] = 0;
  set_payload_length(s, 0);
}

uint8_t* heap_block(smf_Signal_t* s) { return bytes(s) - kHeapPrefix; }
ose::SIGNAL* companion(smf_Signal_t* s) {
  return static_cast<ose::SIGNAL*>(ose::wire::getptr(heap_block(s), 0));
}
void set_companion(smf_Signal_t* s, ose::SIGNAL* c) { ose::wire::putptr(heap_block(s), 0, c); }
uint32_t heap_size(const smf_Signal_t* s) { return ose::wire::get32(bytes(s) - kHeapPrefix, 4); }

smf_Signal_t* pool_signal(uint32_t size, uint32_t signo) {
  ose::SIGNAL* s = nalloc(size, signo);
  if (!s) return nullptr;
  // A reserve-pool buffer may hold a previous user's bytes.
  if (size > 4) memset(ose::bytes(s) + 4, 0, size - 4);
  return as_smf(s);
}

smf_Signal_t* heap_signal(uint32_t size, uint32_t signo) {
  if (size > UINT32_MAX - kHeapPrefix) return nullptr;
  ose::SIGNAL* comp = nalloc(kCompanionSize, signo);
  auto* block = static_cast<uint8_t*>(sys::malloc(size + kHeapPrefix));
  if (!block) {
    if (comp) ose::free_buf(&comp);
    return nullptr;
  }
  memset(block, 0, size + kHeapPrefix);
  ose::wire::putptr(block, 0, comp);
  ose::wire::put32(block, 4, size);
  auto* s = reinterpret_cast<smf_Signal_t*>(block + kHeapPrefix);
  smf::put32(s, kSigNo, signo);
  set_flags(s, FLAG_HEAP_BACKED);
  return s;
}

}  // namespace smf

using namespace smf;

bool fragmentable_smfsig(uint32_t signo) { return signo >= SIG_GET && signo <= SIG_DOWNGRADE; }

bool mallocedsignal(const smf_Signal_t* sig) {
  return sig && fragmentable_smfsig(sig_no(sig)) && (flags(sig) & FLAG_HEAP_BACKED);
}

smf_Signal_t* smf_nalloc(uint32_t size, uint32_t signo) {
  if (fragmentable_smfsig(signo) && size > kMinHeapBacked) {
    if (size <= kMaxPoolSignal)
      if (smf_Signal_t* s = pool_signal(size, signo)) return s;
    return heap_signal(size, signo);
  }
  // Pool signals come zero-filled, so the flags word of a management number is clear.
  return pool_signal(size, signo);
}

uint32_t smf_sigsize(smf_Signal_t* const* sig) {
  if (!sig || !*sig) return 0;
  if (mallocedsignal(*sig)) return heap_size(*sig);
  return ose::sigsize(reinterpret_cast<ose::SIGNAL* const*>(sig));
}

bool smf_set_sigsize(smf_Signal_t** sig, uint32_t size) {
  if (!sig || !*sig) return false;
  if (mallocedsignal(*sig)) {
    if (size >= heap_size(*sig)) return false;
    ose::wire::put32(heap_block(*sig), 4, size);
    return true;
  }
  return ose::set_sigsize(os(sig), size) != 0;
}

void smf_sigcpy(smf_Signal_t* dst, const smf_Signal_t* src, uint32_t n) {
  bool keep = n > kFlags + 1 && fragmentable_smfsig(sig_no(dst));
  uint16_t marker = keep ? flags(dst) & FLAG_HEAP_BACKED : 0;
  memmove(bytes(dst), bytes(src), n);
  if (keep) set_flags(dst, static_cast<uint16_t>((flags(dst) & ~FLAG_HEAP_BACKED) | marker));
}

void smf_free_buf(smf_Signal_t** sig) {
  if (!sig || !*sig) return;
  // An interactive request may hold a password given in answer to a question.
  if (carries_answers(*sig)) wipe_payload(*sig);
  if (mallocedsignal(*sig)) {
    ose::SIGNAL* comp = companion(*sig);
    if (comp && ose::sigsize(&comp) >= kHeaderSize && carries_answers(as_smf(comp))) wipe_payload(as_smf(comp));
    if (comp) ose::free_buf(&comp);
    sys::free(heap_block(*sig));
  } else {
    ose::free_buf(os(sig));
  }
  *sig = nullptr;
}

ose::PROCESS smf_sender(smf_Signal_t* const* sig) {
  if (!sig || !*sig) return 0;
  if (mallocedsignal(*sig)) {
    ose::SIGNAL* comp = companion(*sig);
    return comp ? ose::sender(&comp) : 0;
  }
  return ose::sender(reinterpret_cast<ose::SIGNAL* const*>(sig));
}

bool smf::pool_sizes(ose::PoolInfo& info) { return ose::get_pool_info(ose::current_process(), &info) != 0; }

smf_Signal_t* smf_nalloc_largest_available(uint32_t min, uint32_t signo) {
  ose::PoolInfo info;
  if (!pool_sizes(info)) return nullptr;
  const uint32_t* sizes = info.sizes + 1;
  for (uint32_t n = info.sizes[0]; n-- > 0;) {
    if (sizes[n] < min) break;
    if (sizes[n] > kMaxPoolSignal) continue;
    if (smf_Signal_t* s = pool_signal(sizes[n], signo)) return s;
  }
  return nullptr;
}

uint32_t alloc_avail_sz(uint32_t wanted, uint32_t floor, smf_Signal_t** out, uint32_t signo) {
  *out = nullptr;
  ose::PoolInfo info;
  if (!pool_sizes(info) || info.sizes[0] == 0) return 0;
  const uint32_t count = info.sizes[0];
  const uint32_t* sizes = info.sizes + 1;
  uint32_t n = 0;
  while (n < count && sizes[n] < wanted) ++n;
  if (n == count) --n;  // none large enough: start at the largest
  uint32_t stop = wanted < floor ? wanted : floor;
  for (;; --n) {
    if (sizes[n] <= stop) return 0;
    if (sizes[n] <= kMaxPoolSignal)
      if ((*out = pool_signal(sizes[n], signo))) return sizes[n];
    if (n == 0) return 0;
  }
}
