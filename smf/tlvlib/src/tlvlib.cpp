// TLV helpers on raw management signals.
#include "tlvlib/tlvlib.h"

#include <cstring>

#include "embmgt/smf_signal.h"
#include "loadmod/dize.h"

using namespace smf;

namespace {
constexpr uint32_t kResponseSize = 80;
constexpr uint32_t kSlack = 64;
}  // namespace

const uint8_t* get_field(const uint8_t* payload, uint32_t payload_length, uint32_t tag, uint32_t* length) {
  if (!payload) return nullptr;
  uint64_t off = 0;
  while (off + 8 <= payload_length) {
    uint32_t len = ose::wire::get32(payload, static_cast<size_t>(off) + 4);
    if (len > payload_length - off - 8) return nullptr;  // runs past the payload
    if (ose::wire::get32(payload, static_cast<size_t>(off)) == tag) {
      if (length) *length = len;
      return payload + off + 8;
    }
    off += 8 + ((uint64_t{len} + 3) & ~uint64_t{3});
  }
  return nullptr;
}

smf_Signal_t* make_smf_rsp(const smf_Signal_t* request, uint32_t err) { return make_smf_rsp(request, err, 0); }

smf_Signal_t* make_smf_rsp(const smf_Signal_t* request, uint32_t err, uint32_t msgid) {
  if (!request) return nullptr;
  ose::SIGNAL* s = nalloc(kResponseSize, SIG_RESPONSE);
  if (!s) return nullptr;
  smf_Signal_t* rsp = smf::as_smf(s);
  memset(bytes(rsp) + 4, 0, kResponseSize - 4);
  for (uint32_t off : {kVersion, kSubRealm, kRequestId, kTableId, kTableVersion}) put32(rsp, off, get32(request, off));
  set_error(rsp, err);
  set_flags(rsp, FLAG_NO_ANSWER);
  if (!msgid) return rsp;
  uint8_t v[4];
  ose::wire::put32(v, 0, msgid);
  if (smf_Signal_t* grown = put_field(rsp, 2, v, 4)) return grown;
  ose::free_buf(os(&rsp));
  return nullptr;
}

smf_Signal_t* put_field(smf_Signal_t* sig, uint32_t tag, const void* value, uint32_t length) {
  if (!sig) return nullptr;
  uint32_t plen = payload_length(sig);
  uint64_t padded = (uint64_t{length} + 3) & ~uint64_t{3};
  uint64_t needed = uint64_t{kHeaderSize} + plen + 8 + padded + 4;
  if (needed > UINT32_MAX) return nullptr;
  auto need = static_cast<uint32_t>(needed);
  ose::SIGNAL* s = os(sig);
  uint32_t size = ose::sigsize(&s);
  if (size < need && !ose::set_sigsize(&s, need)) {
    uint32_t want = need + kSlack < 8192 ? need + kSlack : need;
    ose::SIGNAL* bigger = nalloc(want, ose::sig_no(s));
    if (!bigger) return nullptr;  // the caller keeps its signal
    memcpy(ose::bytes(bigger), ose::bytes(s), size);
    memset(ose::bytes(bigger) + size, 0, want - size);
    ose::free_buf(&s);
    s = bigger;
  }
  uint8_t* at = ose::bytes(s) + kHeaderSize + plen;
  ose::wire::put32(at, 0, tag);
  ose::wire::put32(at, 4, length);
  memset(at + 8, 0, static_cast<size_t>(padded));
  if (length) memcpy(at + 8, value, length);
  smf_Signal_t* out = smf::as_smf(s);
  set_payload_length(out, plen + 8 + static_cast<uint32_t>(padded));
  return out;
}
