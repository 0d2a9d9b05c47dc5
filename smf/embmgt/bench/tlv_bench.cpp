// Encoding and decoding one 20-field table row in the TLV encoding, beside a
// copy of the same bytes into a signal of the same size.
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
    lag.index = 7;
  }
};

template <class F>
bool each_field(Row& r, F&& f) {
  return f(0, r.ifIndex) && f(1, r.mtu) && f(2, r.speed) && f(3, r.adminStatus) && f(4, r.operStatus) &&
         f(5, r.inOctets) && f(6, r.outOctets) && f(7, r.hcInOctets) && f(8, r.enable) && f(9, r.jumbo) &&
         f(10, r.name) && f(11, r.description) && f(12, r.alias) && f(13, r.contact) && f(14, r.vlan) &&
         f(15, r.lag) && f(16, r.mac) && f(17, r.members) && f(18, r.portMap) && f(19, r.lastChange);
}

smf_Signal_t* encode(Row& row) {
  smf_SignalBuffer b;
  each_field(row, [&](uint32_t n, const auto& v) { return b.putTag(smf::TAG_FIELD + n) && toSignal(v, b); });
  return b.signalBuffer();
}

bool decode(smf_Signal_t* s, Row& row) {
  smf_SignalBuffer b(s);
  return each_field(row, [&](uint32_t n, auto& v) { return b.seek(smf::TAG_FIELD + n) && fromSignal(v, b); });
}

void BM_EncodeRow(benchmark::State& state) {
  ose::Kernel k;
  Row row;
  for (auto _ : state) {
    smf_Signal_t* s = encode(row);
    uint32_t length = smf::payload_length(s);
    benchmark::DoNotOptimize(length);
    smf_free_buf(&s);
  }
}

void BM_DecodeRow(benchmark::State& state) {
  ose::Kernel k;
  Row row;
  smf_Signal_t* s = encode(row);
  Row out;
  for (auto _ : state) {
    bool ok = decode(s, out);
    benchmark::DoNotOptimize(ok);
  }
  smf_free_buf(&s);
}

// Baseline: a signal of the encoded row's size, the same bytes copied in, freed.
void BM_CopyRowBytes(benchmark::State& state) {
  ose::Kernel k;
  Row row;
  smf_Signal_t* encoded = encode(row);
  uint32_t size = smf_sigsize(&encoded);
  state.counters["bytes"] = size;
  for (auto _ : state) {
    smf_Signal_t* s = smf_nalloc(size, smf::SIG_RESPONSE);
    memcpy(smf::bytes(s), smf::bytes(encoded), size);
    benchmark::ClobberMemory();
    smf_free_buf(&s);
  }
  smf_free_buf(&encoded);
}

}  // namespace

BENCHMARK(BM_EncodeRow);
BENCHMARK(BM_DecodeRow);
BENCHMARK(BM_CopyRowBytes);
BENCHMARK_MAIN();
