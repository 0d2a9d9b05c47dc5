// Management requests run straight through a table object, as the agent
// hands them over, and what the answer says.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "embmgt/em_table.h"
#include "ose/wire.h"
#include "peers/smf_wire.h"

namespace ethtest {

// subRealm: bits 15-8 the virtual switch, 7-0 the virtual router.
inline smf_Signal_t* request(uint32_t no, const std::vector<peers::smfw::Entry>& entries, uint32_t subRealm = 0) {
  std::vector<uint8_t> payload = peers::smfw::encode(entries);
  smf_Signal_t* s = smf_nalloc(static_cast<uint32_t>(80 + payload.size()), no);
  smf::put32(s, smf::kVersion, 6);
  smf::put32(s, smf::kSubRealm, subRealm);
  smf::set_payload_length(s, static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), smf::payload(s));
  return s;
}

// The fields a request set and those it marked in error, as the table
// decoded it; a decoded request is handed back to the caller and freed.
struct Decoded {
  bool ok;
  std::vector<unsigned> present, error;
};
template <class T>
Decoded decode(T& t, const std::vector<peers::smfw::Entry>& entries) {
  smf_Signal_t* s = request(smf::SIG_MODIFY, entries);
  Decoded d{t.unmarshall(s), {}, {}};
  for (unsigned f = 0; f < 255; ++f) {
    if (t.isPresent(f)) d.present.push_back(f);
    if (t.isError(f)) d.error.push_back(f);
  }
  if (d.ok) t.takeRequest();  // a decoded request is the table's until taken back
  smf_free_buf(&s);
  return d;
}

struct Answer {
  uint32_t error = 0xFFFFFFFF;
  std::vector<peers::smfw::Entry> entries;
  // The message number (0: none) and the tags of the fields in error.
  uint32_t message() const {
    for (const auto& e : entries)
      if (e.tag == peers::smfw::kMessageTag && e.value.size() == 4) return word(e);
    return 0;
  }
  std::vector<uint32_t> inError() const {
    std::vector<uint32_t> out;
    for (const auto& e : entries)
      if (e.tag == peers::smfw::kFieldErrorTag && e.value.size() == 4) out.push_back(word(e));
    return out;
  }
  const peers::smfw::Entry* find(uint32_t tag) const {
    for (const auto& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  static uint32_t word(const peers::smfw::Entry& e) { return ose::wire::get32(e.value.data(), 0); }
};

// Runs one request through the table and reads its answer.
template <class T>
Answer answer(T& t, uint32_t no, const std::vector<peers::smfw::Entry>& entries, uint32_t subRealm = 0) {
  smf_Signal_t* req = request(no, entries, subRealm);
  smf_Signal_t* resp = nullptr;
  t(req, &resp);
  Answer a;
  if (resp) {
    a.error = smf::error(resp);
    EXPECT_TRUE(peers::smfw::decode(smf::payload(resp), smf::payload_length(resp), &a.entries));
  }
  if (resp && resp != req) smf_free_buf(&resp);
  smf_free_buf(&req);
  return a;
}

// The answer's error code alone.
template <class T>
uint32_t run(T& t, uint32_t no, const std::vector<peers::smfw::Entry>& entries) {
  return answer(t, no, entries).error;
}

// A generated table whose granted handlers accept everything, to reach the
// codecs: what the schema grants is accepted, the rest keeps the base's answer.
template <class Base>
class Open : public Base {
 public:
  explicit Open(em_Lib* lib) : Base(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib))) {}
  std::vector<peers::smfw::Entry> encoded() {
    smf_SignalBuffer buf;
    EXPECT_TRUE(this->toSignal_(buf));
    smf_Signal_t* s = buf.signalBuffer();
    std::vector<peers::smfw::Entry> out;
    EXPECT_TRUE(peers::smfw::decode(smf::payload(s), smf::payload_length(s), &out));
    smf_free_buf(&s);
    return out;
  }
  int handled = 0;

 protected:
  smf_err get_imp() override { return granted(0x20) ? SMF_OK : em_Table::get_imp(); }
  smf_err next_imp() override { return granted(0x10) ? SMF_OK : em_Table::next_imp(); }
  smf_err create_imp() override { return granted(0x08) ? SMF_OK : em_Table::create_imp(); }
  smf_err modify_imp() override { return granted(0x04) ? SMF_OK : em_Table::modify_imp(); }
  smf_err remove_imp() override { return granted(0x02) ? SMF_OK : em_Table::remove_imp(); }

 private:
  bool granted(uint8_t op) {
    if (!(this->props()->flags & op)) return false;
    ++handled;
    return true;
  }
};

}  // namespace ethtest
