/*
 * Checks reading and appending tagged fields in a signal's payload, and building a response from a
 * request. A field is a big-endian tag word, a length word and the value, zero-padded to a
 * multiple of 4. Expected results are byte offsets, whole payloads and buffer sizes. The tests
 * also fix who owns each signal afterwards, since they free the buffers themselves.
 */
#include "tlvlib/tlvlib.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../embmgt/test/smf_test_util.h"

using namespace smftest;

namespace {

using TlvlibTest = KernelTest;

TEST_F(TlvlibTest, GetFieldFollowsEntriesWithinThePayload) {
  // Tag 0x101 with 5 bytes (16 with padding), then tag 0x102.
  std::vector<uint8_t> p = words({0x101, 5, 0x41424344, 0x45000000, 0x102, 4, 9});
  struct Case {
    const char* label;
    uint32_t tag;
    uint32_t payload_length;
    long offset;  // of the value, -1 when not found
    // Compared only when the field is found; the absent cases stop at the null pointer.
    uint32_t length;
  };
  const Case cases[] = {
      {"first entry", 0x101, 28, 8, 5},
      {"second entry after the padded first", 0x102, 28, 24, 4},
      {"absent tag", 0x103, 28, -1, 0},
      {"second entry cut off by the payload length", 0x102, 26, -1, 0},
      {"all 32 bits of the tag count", 0x01000102, 28, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    uint32_t len = 0;
    const uint8_t* v = get_field(p.data(), c.payload_length, c.tag, &len);
    if (c.offset < 0) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    EXPECT_EQ(v, p.data() + c.offset);
    EXPECT_EQ(len, c.length);
  }
  // A length that claims more than the payload holds ends the walk.
  std::vector<uint8_t> bad = words({0x101, 0xFFFFFFF8, 0x102, 4, 9});
  // 0xFFFFFFF8 plus the 8 header bytes is 0 in 32-bit arithmetic, so a bound computed that way
  // would seem to fit.
  EXPECT_EQ(get_field(bad.data(), static_cast<uint32_t>(bad.size()), 0x102, nullptr), nullptr);
  std::vector<uint8_t> top = words({0x01000102, 4, 1, 0x102, 4, 2});
  uint32_t len;
  const uint8_t* v = get_field(top.data(), static_cast<uint32_t>(top.size()), 0x102, &len);
  // The first entry differs from 0x102 only in its top byte and takes 12 bytes, which puts the
  // wanted value at 12 + 8 = 20.
  EXPECT_EQ(v, top.data() + 20);
}

TEST_F(TlvlibTest, ResponsesEchoTheRequest) {
  smf_Signal_t* req = make_signal(smf::SIG_GET, words({0x100, 4, 1}), smf::FLAG_INTERACTIVE);
  const uint32_t fields[][2] = {{smf::kSubRealm, 0x0102}, {smf::kRequestId, 77}, {smf::kMgmtApp, 5},
                                {smf::kTableId, 9}, {smf::kTableVersion, 2}};
  for (auto [off, v] : fields) smf::put32(req, off, v);
  // Nonzero so that a response made by copying the whole header fails the zero check below.
  smf::bytes(req)[smf::kReserved] = 0xEE;

  smf_Signal_t* plain = make_smf_rsp(req, 37);
  smf_Signal_t* with_msg = make_smf_rsp(req, 35, 7);
  ASSERT_TRUE(plain && with_msg);
  for (smf_Signal_t* r : {plain, with_msg}) {
    EXPECT_EQ(smf::sig_no(r), smf::SIG_RESPONSE);
    EXPECT_EQ(smf::get32(r, smf::kVersion), 6u);
    EXPECT_EQ(smf::get32(r, smf::kSubRealm), 0x0102u);
    EXPECT_EQ(smf::get32(r, smf::kRequestId), 77u);
    EXPECT_EQ(smf::get32(r, smf::kMgmtApp), 0u);  // not copied
    EXPECT_EQ(smf::get32(r, smf::kTableId), 9u);
    EXPECT_EQ(smf::get32(r, smf::kTableVersion), 2u);
    EXPECT_EQ(smf::flags(r), smf::FLAG_NO_ANSWER);
    EXPECT_EQ(smf::bytes(r)[smf::kReserved], 0);
  }
  EXPECT_EQ(smf::error(plain), 37u);
  EXPECT_EQ(smf::payload_length(plain), 0u);
  EXPECT_EQ(ose::sigsize(smf::os(&plain)), 80u);
  // The optional third argument arrives as one field: tag 2, length 4, value 7.
  EXPECT_EQ(payload_of(with_msg), words({2, 4, 7}));
  for (smf_Signal_t* s : {req, plain, with_msg}) ose::free_buf(smf::os(&s));
}

TEST_F(TlvlibTest, PutFieldPadsWithZerosAndGrows) {
  smf_Signal_t* s = make_signal(smf::SIG_RESPONSE, {}, 0, 200);
  memset(smf::payload(s), 0xEE, 200 - smf::kHeaderSize);  // leftovers of an earlier use
  const uint8_t one = 0x5A;
  ASSERT_EQ(put_field(s, 0x100, &one, 1), s);  // room in place
  EXPECT_EQ(payload_of(s), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 1, 0x5A, 0, 0, 0}));
  std::vector<uint8_t> big(500, 0x11);
  // 12 + 8 + 500 = 520 payload bytes exceed the 200-byte signal, so from here on only the returned
  // pointer is used and freed.
  smf_Signal_t* grown = put_field(s, 0x101, big.data(), 500);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(smf::payload_length(grown), 12u + 508u);
  EXPECT_GE(ose::sigsize(smf::os(&grown)), smf::kHeaderSize + 12 + 508 + 4);
  uint32_t len;
  const uint8_t* v = get_field(smf::payload(grown), smf::payload_length(grown), 0x101, &len);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(v, v + len), big);
  EXPECT_EQ(put_field(nullptr, 0x100, &one, 1), nullptr);
  ose::free_buf(smf::os(&grown));
}

TEST_F(TlvlibTest, PutFieldThatCannotGrowLeavesTheSignalWithTheCaller) {
  smf_Signal_t* s = make_signal(smf::SIG_RESPONSE, words({0x100, 4, 1}));
  std::vector<uint8_t> before = payload_of(s);
  // Set only after the signal exists, because its own allocation must still succeed.
  pool.refuse(true);
  std::vector<uint8_t> big(1000, 1);
  EXPECT_EQ(put_field(s, 0x101, big.data(), 1000), nullptr);
  // Still the caller's and unchanged.
  EXPECT_EQ(payload_of(s), before);
  EXPECT_EQ(make_smf_rsp(s, 0), nullptr);
  ose::free_buf(smf::os(&s));
}

}  // namespace
