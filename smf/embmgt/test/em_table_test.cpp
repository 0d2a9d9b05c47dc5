#include <gtest/gtest.h>

#include "agent_fixture.h"

using namespace emtest;

namespace {

// Grants get and next only; the generated class keeps the others at 36.
class samplePairTable : public samplePairBaseTable {
 public:
  using samplePairBaseTable::samplePairBaseTable;
  smf_err get_imp() override { return SMF_NO_SUCH_ROW; }
  smf_err next_imp() override { return SMF_NO_SUCH_ROW; }
};

// Every member type; its encoder and its size are looked at directly.
class sampleKindsTable : public sampleKindsBaseTable {
 public:
  using sampleKindsBaseTable::encodedSize_;
  using sampleKindsBaseTable::sampleKindsBaseTable;
  using sampleKindsBaseTable::toSignal_;
  smf_err get_imp() override { return SMF_NO_SUCH_ROW; }
};

smf_Signal_t* request(uint32_t no, const Bytes& payload, uint16_t flags = 0) {
  smf_Signal_t* s = smf_nalloc(static_cast<uint32_t>(80 + payload.size()), no);
  smf::put32(s, smf::kVersion, 6);
  smf::set_flags(s, flags);
  smf::set_payload_length(s, static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), smf::payload(s));
  return s;
}

Bytes entries(std::initializer_list<std::pair<uint32_t, Bytes>> list) {
  std::vector<peers::smfw::Entry> e;
  for (const auto& [t, v] : list) e.push_back({t, v});
  return peers::smfw::encode(e);
}

TEST_F(AgentTest, TheBaseClassAnswersWhatATableDoesNotServe) {
  in_agent([&] {
    samplePairTable t(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)));
    Bytes keys = entries({{0x100, u32(1)}, {0x101, u32(2)}, {0x102, text("x")}});
    struct Case {
      uint32_t no;
      Bytes payload;
      uint16_t flags;
      bool answered;
      uint32_t error;
    } cases[] = {
        {smf::SIG_CREATE, keys, 0, true, 36},          // not granted: the default handler
        {smf::SIG_RESPONSE, keys, 0, true, 36},        // not a request at all
        {smf::SIG_GET, entries({{0x101, u32(2)}}), 0, true, 35},  // a key field is missing
        {smf::SIG_GET, keys, 0, true, 37},
        {smf::SIG_CREATE, keys, 0x0008, false, 0},     // no answer, even for an error
    };
    for (const Case& c : cases) {
      smf_Signal_t* req = request(c.no, c.payload, c.flags);
      smf_Signal_t* resp = nullptr;
      bool consumed = t(req, &resp);
      EXPECT_EQ(resp != nullptr, c.answered) << std::hex << c.no;
      if (resp) {
        EXPECT_EQ(smf::sig_no(resp), smf::SIG_RESPONSE);
        EXPECT_EQ(smf::error(resp), c.error) << std::hex << c.no;
        if (c.error == 36 || c.error == 35) {
          EXPECT_EQ(smf::payload_length(resp), 0u);
        }
        EXPECT_EQ(consumed, resp == req);  // made from the request itself, or a new signal
      }
      if (resp && resp != req) smf_free_buf(&resp);
      smf_free_buf(&req);
    }
    EXPECT_EQ(lib->counter(11), 1);  // the undecodable one
  });
}

TEST_F(AgentTest, AHandlerThatDefersWithoutTakingTheRequestLeavesItToTheCaller) {
  in_agent([&] {
    sampleRowTable t(lib);
    t.rows["a"] = {};
    smf_Signal_t* req = request(smf::SIG_GET, entries({{0x100, text("a")}}));
    t.defer = true;
    smf_Signal_t* resp = nullptr;
    EXPECT_TRUE(t(req, &resp));  // taken by the handler
    EXPECT_EQ(resp, nullptr);
    EXPECT_EQ(t.deferred, req);
  });
}

TEST_F(AgentTest, AGeneratedTableSizesItsPresentFieldsExactly) {
  in_agent([&] {
    sampleKindsTable t(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)));
    t.id = 4;
    t.big = 1ull << 40;
    t.mac = {{1, 2, 3, 4, 5, 6}};
    t.vlan.setName("default");
    t.raw = {1, 2, 3, 4, 5};
    t.words = {7, 8, 9};
    t.ports = {1, 2};
    t.names = {"a", "longer name", ""};
    t.vlans = {smf_NamedIndex_t(3), smf_NamedIndex_t(4)};
    t.vlans.back().setName("voice");
    // All present, none present, and every other one.
    for (unsigned pattern : {0x7FFFu, 0u, 0x5555u}) {
      SCOPED_TRACE(pattern);
      for (unsigned n = 0; n < 15; ++n)
        if (pattern >> n & 1) t.setPresent(n);
        else t.clearPresent(n);
      smf_SignalBuffer b;
      ASSERT_TRUE(t.toSignal_(b));
      smf_Signal_t* s = b.signalBuffer();
      EXPECT_EQ(t.encodedSize_(), smf::payload_length(s));
      smf_free_buf(&s);
    }
  });
}

}  // namespace
