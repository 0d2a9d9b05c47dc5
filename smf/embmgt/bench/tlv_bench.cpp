// Encoding and decoding one 20-field table row in the TLV encoding, beside a
// plain big-endian writer and reader of the same bytes and a bare copy of them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "embmgt/smf_codec.h"
#include "ose/kernel.h"

namespace {

// Twenty fields of the kinds tables carry: numbers, flags, names, addresses, lists.
struct Row {
  int ifIndex = 0x08010003;
  unsigned int mtu = 1500;
  unsigned int speed = 1000;
  int adminStatus = 1;
  int operStatus = 1;
  unsigned int inOctets = 123456789;
  unsigned int outOctets = 987654321;
  unsigned long long hcInOctets = 0x0123456789ABCDEFull;
  bool enable = true;
  bool jumbo = false;
  std::string name = "port1/3";
  std::string description = "uplink to the distribution switch";
  std::string alias = "core-a";
  std::string contact = "noc";
  smf_NamedIndex_t vlan;
  smf_NamedIndex_t lag;
  smf_MacAddress_t mac{{0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}};
  std::list<unsigned int> members{1, 2, 3};
  std::vector<unsigned char> portMap{0xFF, 0x0F, 0x00, 0x81, 0x42};
  unsigned int lastChange = 4242;

  Row() {
    vlan.setName("default");
    vlan.index = 1;
    // lag gets an index but no name, so the row also exercises the unnamed case, where the name is
    // written as an empty string.
    lag.index = 7;
  }
};

// The one place that pairs field numbers with members; encoders and decoders go through it, so
// both sides keep the same order. The && chain stops at the first f that returns false, which is
// how a decoder gives up on a bad field.
template <class F>
bool each_field(Row& r, F&& f) {
  return f(0, r.ifIndex) && f(1, r.mtu) && f(2, r.speed) && f(3, r.adminStatus) && f(4, r.operStatus) &&
         f(5, r.inOctets) && f(6, r.outOctets) && f(7, r.hcInOctets) && f(8, r.enable) && f(9, r.jumbo) &&
         f(10, r.name) && f(11, r.description) && f(12, r.alias) && f(13, r.contact) && f(14, r.vlan) &&
         f(15, r.lag) && f(16, r.mac) && f(17, r.members) && f(18, r.portMap) && f(19, r.lastChange);
}

// ---- the plain writer and reader: no cursors, no growing, each field written
// or read where the previous one ended -----------------------------------------------------

using ose::wire::get32;
using ose::wire::get64;
using ose::wire::put32;

// Used twice per row: with b null it just advances at, with b set it writes. Since at starts
// behind the header, its value after the counting pass is the size of the whole signal.
struct PlainOut {
  uint8_t* b = nullptr;  // null while counting
  uint32_t at = smf::kHeaderSize;
  void word(uint32_t v) {
    if (b) put32(b, at, v);
    at += 4;
  }
  void raw(const void* d, uint32_t n) {
    if (b) {
      memcpy(b + at, d, n);
      // The padding must be zeroed, since BM_PlainEncodeRow compares whole signals byte by byte. A
      // 6-byte address, for example, is followed by two zero bytes.
      memset(b + at + n, 0, smf::pad4(n) - n);
    }
    at += smf::pad4(n);
  }
  // The length word holds the unpadded n, while raw moves the cursor by the padded size;
  // PlainIn::entry relies on the same split.
  void item(uint32_t n, const void* d) {
    word(n);
    raw(d, n);
  }
};

void plain_item(PlainOut& o, unsigned int v) {
  o.word(4);
  o.word(v);
}
void plain_item(PlainOut& o, int v) { plain_item(o, static_cast<unsigned int>(v)); }
void plain_item(PlainOut& o, unsigned long long v) {
  o.word(8);
  o.word(static_cast<uint32_t>(v >> 32));
  o.word(static_cast<uint32_t>(v));
}
void plain_item(PlainOut& o, bool v) {
  uint8_t b = v;
  o.item(1, &b);
}
// The terminating nul is counted: "core-a" has length 7 and takes 8 bytes, "noc" has length 4 and
// needs no padding.
void plain_item(PlainOut& o, const std::string& v) { o.item(static_cast<uint32_t>(v.size() + 1), v.c_str()); }
// The length covers the index word and the name with its nul: 4 + 8 = 12 for "default", 4 + 1 = 5
// for an unnamed one. Padding the name alone is enough because the index already fills a whole
// word.
void plain_item(PlainOut& o, const smf_NamedIndex_t& v) {
  const char* name = v.named() ? v.name() : "";
  auto n = static_cast<uint32_t>(strlen(name) + 1);
  o.word(4 + n);
  o.word(v.index);
  o.raw(name, n);
}
void plain_item(PlainOut& o, const smf_MacAddress_t& v) { o.item(6, v.addr); }
void plain_item(PlainOut& o, const std::vector<unsigned char>& v) {
  o.item(static_cast<uint32_t>(v.size()), v.data());
}

template <class T>
void plain_entry(PlainOut& o, uint32_t tag, const T& v) {
  o.word(tag);
  plain_item(o, v);
}
// Preferred over the template above for lists. The value is a count followed by the elements, each
// with a length word of its own, so {1, 2, 3} gives length 4 + 8 * 3 = 28.
void plain_entry(PlainOut& o, uint32_t tag, const std::list<unsigned int>& v) {
  o.word(tag);
  o.word(static_cast<uint32_t>(4 + 8 * v.size()));
  o.word(static_cast<uint32_t>(v.size()));
  for (unsigned int e : v) plain_item(o, e);
}

[[gnu::noinline]] smf_Signal_t* plain_encode(Row& row) {
  // The counting pass must visit the same fields as the writing pass below, because the signal is
  // allocated at exactly the counted size and PlainOut does no bounds check.
  PlainOut count;
  each_field(row, [&](uint32_t n, const auto& v) {
    plain_entry(count, smf::TAG_FIELD + n, v);
    return true;
  });
  smf_Signal_t* s = smf_nalloc(count.at, smf::SIG_GET);
  if (!s) return nullptr;
  PlainOut out{smf::bytes(s)};
  // Clears the header from its fifth byte on, leaving the signal number that smf_nalloc set; the
  // payload length is then filled in.
  memset(out.b + 4, 0, smf::kHeaderSize - 4);
  put32(out.b, smf::kPayloadLength, count.at - smf::kHeaderSize);
  each_field(row, [&](uint32_t n, const auto& v) {
    plain_entry(out, smf::TAG_FIELD + n, v);
    return true;
  });
  return s;
}

// Keeps at <= end, so that end - at cannot wrap. end has no default and must be set, to no less
// than the header size, before the first entry().
struct PlainIn {
  const uint8_t* b;
  uint32_t at = smf::kHeaderSize;
  uint32_t end;
  // The next entry when it has the tag and lies within the payload.
  bool entry(uint32_t tag, uint32_t& len, const uint8_t*& v) {
    if (end - at < 8 || get32(b, at) != tag) return false;
    len = get32(b, at + 4);
    // len is tested by itself first: for a value near the 32-bit maximum, rounding up could wrap
    // to a small number and pass the second test. The cursor moves only once both hold.
    if (len > end - at - 8 || smf::pad4(len) > end - at - 8) return false;
    v = b + at + 8;
    at += 8 + smf::pad4(len);
    return true;
  }
};

bool plain_value(uint32_t len, const uint8_t* v, unsigned int& out) {
  if (len != 4) return false;
  out = get32(v, 0);
  return true;
}
bool plain_value(uint32_t len, const uint8_t* v, int& out) {
  if (len != 4) return false;
  out = static_cast<int>(get32(v, 0));
  return true;
}
bool plain_value(uint32_t len, const uint8_t* v, unsigned long long& out) {
  if (len != 8) return false;
  out = get64(v, 0);
  return true;
}
bool plain_value(uint32_t len, const uint8_t* v, bool& out) {
  if (len != 1) return false;
  out = v[0] != 0;
  return true;
}
// Takes the text up to the first nul, or all len bytes when there is none, so a value without a
// terminator is accepted and not read past.
bool plain_value(uint32_t len, const uint8_t* v, std::string& out) {
  const void* nul = memchr(v, 0, len);
  out.assign(reinterpret_cast<const char*>(v), nul ? static_cast<const uint8_t*>(nul) - v : len);
  return true;
}
bool plain_value(uint32_t len, const uint8_t* v, smf_NamedIndex_t& out) {
  if (len < 4) return false;
  uint32_t index = get32(v, 0);
  const char* text = reinterpret_cast<const char*>(v + 4);
  const void* nul = memchr(text, 0, len - 4);
  // The index is stored only after setName has accepted the name, so a refused name leaves the old
  // index in place.
  if (!out.setName(text, nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : len - 4)) return false;
  out.index = index;
  return true;
}
bool plain_value(uint32_t len, const uint8_t* v, smf_MacAddress_t& out) {
  if (len != 6) return false;
  memcpy(out.addr, v, 6);
  return true;
}
bool plain_value(uint32_t len, const uint8_t* v, std::vector<unsigned char>& out) {
  out.assign(v, v + len);
  return true;
}
bool plain_value(uint32_t len, const uint8_t* v, std::list<unsigned int>& out) {
  out.clear();
  if (len < 4) return false;
  uint32_t count = get32(v, 0);
  uint32_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // The count comes from the signal and is not trusted: a count larger than the bytes present
    // fails here at the first missing element. Elements read before that stay in out.
    if (len - at < 8 || get32(v, at) != 4) return false;
    out.push_back(get32(v, at + 4));
    at += 8;
  }
  return true;
}

[[gnu::noinline]] bool plain_decode(smf_Signal_t* s, Row& row) {
  // A payload that the signal does not hold is not read.
  uint32_t size = smf_sigsize(&s);
  // The header test has to come first, because payload_length reads the header and the subtraction
  // would wrap for a smaller signal.
  if (size < smf::kHeaderSize || smf::payload_length(s) > size - smf::kHeaderSize) return false;
  PlainIn in{smf::bytes(s)};
  in.end = smf::kHeaderSize + smf::payload_length(s);
  return each_field(row, [&](uint32_t n, auto& v) {
    uint32_t len;
    const uint8_t* p;
    return in.entry(smf::TAG_FIELD + n, len, p) && plain_value(len, p, v);
  });
}

// ---- the signal buffer and the codecs ---------------------------------------------------

[[gnu::noinline]] smf_Signal_t* encode(Row& row) {
  // Adds up the field sizes first, so that the buffer is constructed with the total for the row.
  uint32_t size = 0;
  each_field(row, [&](uint32_t, const auto& v) {
    size += smf::fieldSize(v);
    return true;
  });
  smf_SignalBuffer b(size);
  each_field(row, [&](uint32_t n, const auto& v) { return b.putTag(smf::TAG_FIELD + n) && toSignal(v, b); });
  // The signal is used after b is gone; the caller frees it.
  return b.signalBuffer();
}

[[gnu::noinline]] bool decode(smf_Signal_t* s, Row& row) {
  smf_SignalBuffer b(s);
  return each_field(row, [&](uint32_t n, auto& v) { return b.seek(smf::TAG_FIELD + n) && fromSignal(v, b); });
}

// The encoder is a template argument, so both encoders run in an identical loop. Allocating and
// freeing the signal are part of the measured time.
template <smf_Signal_t* (*Encode)(Row&)>
void encode_each(benchmark::State& state, Row& row) {
  for (auto _ : state) {
    smf_Signal_t* s = Encode(row);
    uint32_t length = smf::payload_length(s);
    benchmark::DoNotOptimize(length);
    smf_free_buf(&s);
  }
}

// Decodes the same signal in each iteration, so Decode must neither free nor change it. The Row is
// reused too: its strings and vector keep their capacity, while the list is cleared and rebuilt.
template <bool (*Decode)(smf_Signal_t*, Row&)>
void decode_each(benchmark::State& state, smf_Signal_t* s) {
  Row out;
  for (auto _ : state) {
    bool ok = Decode(s, out);
    benchmark::DoNotOptimize(ok);
  }
}

void BM_EncodeRow(benchmark::State& state) {
  ose::Kernel k;
  Row row;
  encode_each<encode>(state, row);
}

// A kernel and the row encoded by the signal buffer.
struct Encoded {
  // Member order matters: s is initialised from row, and the destructor body frees s while k still
  // exists.
  ose::Kernel k;
  Row row;
  smf_Signal_t* s = encode(row);
  ~Encoded() { smf_free_buf(&s); }
};

void BM_DecodeRow(benchmark::State& state) {
  Encoded e;
  decode_each<decode>(state, e.s);
}

// Baselines: the plain writer and reader of the same bytes.
void BM_PlainEncodeRow(benchmark::State& state) {
  Encoded e;
  smf_Signal_t* b = plain_encode(e.row);
  uint32_t size = smf_sigsize(&e.s);
  // Sizes are compared first so that memcmp stays within both signals. The header is compared as
  // well, signal number included. After SkipWithError the timing loop below runs no iterations.
  if (smf_sigsize(&b) != size || memcmp(smf::bytes(e.s), smf::bytes(b), size) != 0)
    state.SkipWithError("the plain writer's bytes differ");
  smf_free_buf(&b);
  encode_each<plain_encode>(state, e.row);
}

void BM_PlainDecodeRow(benchmark::State& state) {
  Encoded e;
  Row out;
  if (!plain_decode(e.s, out) || out.description != e.row.description || out.members != e.row.members ||
      !(out.vlan == e.row.vlan) || out.hcInOctets != e.row.hcInOctets || out.portMap != e.row.portMap)
    state.SkipWithError("the plain reader reads another row");
  decode_each<plain_decode>(state, e.s);
}

// A signal of the encoded row's size, the same bytes copied in, freed.
void BM_CopyRowBytes(benchmark::State& state) {
  Encoded e;
  uint32_t size = smf_sigsize(&e.s);
  state.counters["bytes"] = size;
  for (auto _ : state) {
    smf_Signal_t* s = smf_nalloc(size, smf::SIG_RESPONSE);
    // The copy starts at the first byte, so it also replaces the signal number given to
    // smf_nalloc.
    memcpy(smf::bytes(s), smf::bytes(e.s), size);
    // Makes the copied bytes count as observed; otherwise the compiler might drop a copy into a
    // signal that is freed at once.
    benchmark::ClobberMemory();
    smf_free_buf(&s);
  }
}

}  // namespace

BENCHMARK(BM_EncodeRow);
BENCHMARK(BM_DecodeRow);
BENCHMARK(BM_PlainEncodeRow);
BENCHMARK(BM_PlainDecodeRow);
BENCHMARK(BM_CopyRowBytes);
BENCHMARK_MAIN();
