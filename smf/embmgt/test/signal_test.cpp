/*
 * Checks where management signals get their memory, how their size may change, and that answers to
 * questions are wiped from memory given up. A signal comes from the kernel pool or from the heap,
 * and a marker in its flags tells which; the heap kind may have a small companion buffer in the
 * pool. The reserve-pool service of the fixture can refuse allocations, which brings out the
 * fallback to the heap and the failures.
 */
#include "embmgt/smf_signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "embmgt/smf_signal_buffer.h"

#include "smf_test_util.h"

using namespace smftest;

namespace {

using SignalTest = KernelTest;

TEST_F(SignalTest, AllocationPicksPoolOrHeap) {
  struct Case {
    const char* label;
    uint32_t size, signo;
    bool refuse_pool;
    bool heap;
  };
  const Case cases[] = {
      {"81 bytes of a request: pool", 81, smf::SIG_GET, false, false},
      {"80 bytes: pool (the limit is exclusive)", 80, smf::SIG_GET, false, false},
      {"8192 bytes: pool", 8192, smf::SIG_CREATE, false, false},
      {"9000 bytes of a response: heap", 9000, smf::SIG_RESPONSE, false, true},
      {"a refused pool: heap", 200, smf::SIG_MODIFY, true, true},
      {"not fragmentable: pool whatever the size", 9000, smf::SIG_REGISTER, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Set anew for each case, so a refusal does not carry over into the next one.
    pool.refuse(c.refuse_pool);
    size_t live = k.live_buffers();
    smf_Signal_t* s = smf_nalloc(c.size, c.signo);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(mallocedsignal(s), c.heap);
    EXPECT_EQ(smf::flags(s), c.heap ? smf::FLAG_HEAP_BACKED : 0);
    EXPECT_EQ(smf::sig_no(s), c.signo);
    EXPECT_EQ(smf_sigsize(&s), c.size);
    for (uint32_t i = 4; i < c.size; ++i) {
      // These two bytes are the flags, which hold the heap marker and were compared above; the
      // rest after the signal number must be zero.
      if (i == smf::kFlags || i == smf::kFlags + 1) continue;
      ASSERT_EQ(smf::bytes(s)[i], 0) << "byte " << i;
    }
    smf_free_buf(&s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(k.live_buffers(), live);  // the companion went with the block
  }
  pool.refuse(true);
  // At 40 bytes there is no fallback to the heap, unlike the 200-byte case above, so a refused
  // pool means null.
  EXPECT_EQ(smf_nalloc(40, smf::SIG_GET), nullptr);
}

TEST_F(SignalTest, HeapBackedSignalsShrinkButNeverGrow) {
  smf_Signal_t* s = smf_nalloc(9000, smf::SIG_GET);
  EXPECT_FALSE(smf_set_sigsize(&s, 9001));
  // Asking for the present size is refused as well: a heap signal takes only a smaller one.
  EXPECT_FALSE(smf_set_sigsize(&s, 9000));
  EXPECT_TRUE(smf_set_sigsize(&s, 8500));
  EXPECT_EQ(smf_sigsize(&s), 8500u);
  // A copy keeps the destination's marker: the pool copy stays a pool signal.
  smf_Signal_t* p = smf_nalloc(200, smf::SIG_GET);
  smf::put32(s, smf::kRequestId, 42);
  smf_sigcpy(p, s, 200);
  EXPECT_FALSE(mallocedsignal(p));
  EXPECT_EQ(smf::get32(p, smf::kRequestId), 42u);
  // The 200 bytes copied back include the header of a pool signal, yet s must stay marked as heap:
  // the marker says where the block itself lives, not where its contents came from.
  smf_sigcpy(s, p, 200);
  EXPECT_TRUE(mallocedsignal(s));
  smf_free_buf(&p);
  smf_free_buf(&s);
}

// (The sender through the companion is checked on reassembled signals.)
TEST_F(SignalTest, AHeapSignalWithoutCompanionHasNoSender) {
  pool.refuse(true);  // no companion, but the heap still gives the block
  smf_Signal_t* without = smf_nalloc(9000, smf::SIG_GET);
  ASSERT_NE(without, nullptr);
  EXPECT_EQ(smf_sender(&without), 0u);
  smf_free_buf(&without);
}

TEST_F(SignalTest, FragmentSizesComeFromTheCallersPool) {
  ose::PROCESS blk = ose::create_block("smf");
  const uint32_t sizes[] = {5, 64, 256, 1024, 4096, 16384};
  ose::create_pool(blk, 0, 1u << 20, sizes, nullptr);
  struct Case {
    uint32_t wanted, floor;
    bool refuse;
    uint32_t got;
  };
  // The result is the size of a whole pool buffer: 300 gives 1024, and 40 gives 64 even though the
  // floor is 80. It stops at 4096, so 5000 does not get the 16384 buffer. A refused pool gives 0.
  const Case cases[] = {
      {300, 80, false, 1024}, {20000, 80, false, 4096}, {5000, 80, false, 4096},
      {40, 80, false, 64},    {50, 10, false, 64},      {300, 80, true, 0},
  };
  std::vector<uint32_t> got, largest;
  // The pool used is that of the calling process, so the calls run in a process created in the
  // block that owns these sizes.
  k.spawn("frag", [&] {
    for (const Case& c : cases) {
      pool.refuse(c.refuse);
      smf_Signal_t* s = nullptr;
      got.push_back(alloc_avail_sz(c.wanted, c.floor, &s, smf::SIG_CONTINUATION));
      if (s) {
        EXPECT_EQ(smf_sigsize(&s), got.back());
        smf_free_buf(&s);
      }
    }
    // The last case leaves the pool refusing, which would make the calls below fail.
    pool.refuse(false);
    for (uint32_t min : {100u, 4096u, 5000u}) {
      smf_Signal_t* s = smf_nalloc_largest_available(min, smf::SIG_GET);
      largest.push_back(smf_sigsize(&s));
      smf_free_buf(&s);
    }
  }, 16, blk);
  // The process body runs in here; got and largest are filled only once this returns.
  k.run();
  std::vector<uint32_t> want;
  for (const Case& c : cases) want.push_back(c.got);
  EXPECT_EQ(got, want);
  EXPECT_EQ(largest, (std::vector<uint32_t>{4096, 4096, 0}));
}

TEST_F(SignalTest, AnswersToQuestionsDoNotOutliveTheirSignal) {
  const std::vector<uint8_t> secret = words({18, 8, 0x53454352, 0x45540000});  // "SECRET"
  // Looks for the six letters at each offset. The bound i + 6 <= n keeps the comparison inside the
  // n bytes and gives false when n is below 6.
  auto holds_secret = [](const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 6 <= n; ++i)
      if (memcmp(p + i, "SECRET", 6) == 0) return true;
    return false;
  };
  // A request turned into its own response keeps none of its fields.
  smf_Signal_t* req = make_signal(smf::SIG_MODIFY, secret, smf::FLAG_INTERACTIVE);
  smf::make_empty_response(req, SMF_QUESTION);
  EXPECT_EQ(smf::payload_length(req), 0u);
  EXPECT_FALSE(holds_secret(smf::payload(req), secret.size()));
  ose::free_buf(smf::os(&req));
#ifndef SCP_SANITIZE  // a freed buffer stays in the emulated pool; the sanitizer forbids the look
  smf_Signal_t* interactive = make_signal(smf::SIG_MODIFY, secret, smf::FLAG_INTERACTIVE);
  // The address is taken first because smf_free_buf sets the pointer to null.
  const uint8_t* left = smf::payload(interactive);
  smf_free_buf(&interactive);
  EXPECT_FALSE(holds_secret(left, secret.size()));
  const uint8_t* written;
  {
    smf_SignalBuffer b;
    ASSERT_TRUE(b.putQuestion(smf_qprops_t{smf::Q_ANSWERED, 6, 0, 0, 0}, "SECRET", "", "Password:"));
    written = smf::payload(b.signal());
  }
  // The entry takes 36 bytes: 8 of tag and length, 8 fixed, 18 of strings with their terminators,
  // and 2 of padding. So 40 bytes cover the whole answer.
  EXPECT_FALSE(holds_secret(written, 40));
  // A buffer that grows into a larger signal wipes the one it leaves.
  {
    smf_SignalBuffer b;
    ASSERT_TRUE(b.putQuestion(smf_qprops_t{smf::Q_ANSWERED, 6, 0, 0, 0}, "SECRET", "", "Password:"));
    written = smf::payload(b.signal());
    std::string big(2000, 'x');
    ASSERT_TRUE(b.putTag(0x100) && b.put(static_cast<uint32_t>(big.size() + 1), big.c_str()));
    // Shows that the buffer really moved. The look at the old bytes comes while b still exists, so
    // the wipe must have come from growing and not from the destructor.
    ASSERT_NE(smf::payload(b.signal()), written);
    EXPECT_FALSE(holds_secret(written, 40));
  }
#endif
}

}  // namespace
