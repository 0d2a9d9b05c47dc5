// Fuzz target: a management request as a peer may send it, read the way a
// table decodes a row, a question is looked up and a response made. The input
// is the payload length the header claims (4 bytes) and then the payload.
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "embmgt/smf_codec.h"
#include "ose/kernel.h"
#include "tlvlib/tlvlib.h"

namespace {

template <class T>
void field(smf_SignalBuffer& b, uint32_t tag) {
  T v{};
  if (b.seek(tag)) fromSignal(v, b);
}

void read_row(smf_Signal_t* s) {
  smf_SignalBuffer b(s);
  field<bool>(b, 0x100);
  field<int>(b, 0x101);
  field<std::string>(b, 0x102);
  field<smf_NamedIndex_t>(b, 0x103);
  field<std::list<smf_NamedIndex_t>>(b, 0x104);
  field<std::list<std::string>>(b, 0x105);
  field<std::list<unsigned int>>(b, 0x106);
  field<std::vector<unsigned char>>(b, 0x107);
  field<std::vector<unsigned int>>(b, 0x108);
  field<tm>(b, 0x109);
  field<unsigned long long>(b, 0x10A);
  field<double>(b, 0x10B);
  field<smf_MacAddress_t>(b, 0x10C);
  field<smf_UdpAddress_t>(b, 0x10D);
  field<std::list<int>>(b, 0x10E);
  // A list read item by item past its count.
  if (b.seek(0x10F)) {
    b.getNumEntries();
    uint32_t len;
    const uint8_t* v;
    for (int i = 0; i < 64 && b.nextEntry(); ++i) b.getValue(len, v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ose::Kernel* kernel = new ose::Kernel(ose::KernelConfig{.echo_errors = false});
  (void)kernel;
  if (size < 4 || size > 65536) return 0;
  uint32_t claimed = ose::wire::get32(data, 0);
  uint32_t body = static_cast<uint32_t>(size - 4);
  ose::SIGNAL* os = ose::alloc(smf::kHeaderSize + body, smf::SIG_GET);
  smf_Signal_t* s = smf::as_smf(os);
  // A request as it arrives: the header's other fields are 0 (pools leave old bytes).
  memset(ose::bytes(os) + 4, 0, smf::kHeaderSize - 4);
  smf::put32(s, smf::kVersion, smf::kVersionCurrent);
  smf::set_payload_length(s, claimed);
  if (body) memcpy(smf::payload(s), data + 4, body);

  read_row(s);
  {
    smf_SignalBuffer copy(s, true);
    field<std::list<smf_NamedIndex_t>>(copy, 0x100);
  }
  smf_qprops_t props{0, 0, data[0], 0, static_cast<uint16_t>(data[1])};
  std::string answer;
  smf_SignalBuffer::findq(s, props, answer, nullptr);
  smf_SignalBuffer::findq(s, props, answer, "Enter password to encrypt/decrypt private data");
  uint32_t u;
  smf_SignalBuffer::getValue(s, smf::TAG_MESSAGE_ID, u);
  // The helpers are given the payload that the signal really holds.
  uint32_t len;
  get_field(smf::payload(s), claimed < body ? claimed : body, data[2] | 0x100u, &len);
  if (smf_Signal_t* rsp = make_smf_rsp(s, SMF_ERROR, data[3])) smf_free_buf(&rsp);
  smf_free_buf(&s);
  return 0;
}
