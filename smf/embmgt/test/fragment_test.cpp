#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "embmgt/smf_signal.h"
#include "smf_test_util.h"

using namespace smftest;
using ose::PROCESS;
using ose::SIGSELECT;

namespace {

constexpr SIGSELECT kGo = 0x7001;
const SIGSELECT kGoSel[] = {1, kGo};
const SIGSELECT kAny[] = {0};

struct FragmentTest : KernelTest {
  // A heap-backed request whose payload is n bytes of a running pattern.
  static smf_Signal_t* big_request(uint32_t n, uint32_t signo = smf::SIG_RESPONSE) {
    smf_Signal_t* s = smf_nalloc(n + smf::kHeaderSize + smf::kImageSlack, signo);
    smf::put32(s, smf::kVersion, smf::kVersionCurrent);
    smf::put32(s, smf::kRequestId, 0x1234);
    smf::set_payload_length(s, n);
    for (uint32_t i = 0; i < n; ++i) smf::payload(s)[i] = static_cast<uint8_t>(i * 7 + 1);
    return s;
  }
  static bool same_pattern(const smf_Signal_t* s, uint32_t n) {
    if (smf::payload_length(s) != n) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (smf::payload(s)[i] != static_cast<uint8_t>(i * 7 + 1)) return false;
    return true;
  }
  void go(PROCESS to) {
    ose::SIGNAL* g = ose::alloc(4, kGo);
    ose::send(&g, to);
  }
  // A continuation {0xA1C, 6, err, more, length, data} as a sender builds it.
  static ose::SIGNAL* continuation(uint32_t err, bool more, uint32_t length, const std::vector<uint8_t>& data,
                                   uint32_t size = 0) {
    uint32_t n = size ? size : smf::kContHeader + static_cast<uint32_t>(data.size());
    ose::SIGNAL* c = ose::alloc(n, smf::SIG_CONTINUATION);
    ose::wire::put32(c, 4, 6);
    ose::wire::put32(c, smf::kContError, err);
    ose::wire::put8(c, smf::kContMore, more ? 1 : 0);
    ose::wire::put32(c, smf::kContLength, length);
    for (size_t i = 0; i < data.size() && smf::kContHeader + i < n; ++i) ose::bytes(c)[smf::kContHeader + i] = data[i];
    return c;
  }
};

TEST_F(FragmentTest, LargeSignalsFragmentAndReassembleBetweenProcesses) {
  struct Case {
    uint32_t payload;
    size_t continuations;
  };
  // With the system pool (powers of two up to 1 MB) fragments are 8192 bytes.
  const Case cases[] = {{8000, 0}, {8112, 0}, {8113, 1}, {20000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    size_t live = k.live_buffers();
    uint16_t first_flags = 0;
    bool intact = false, heap = false;
    smf_err result = SMF_NO_MEMORY;
    PROCESS sent_by = 0, seen_sender = 0;
    PROCESS receiver = k.spawn("receiver", [&] {
      ose::SIGNAL* g = ose::receive(kGoSel);
      ose::free_buf(&g);
      smf_Signal_t* s = smf::as_smf(ose::receive(kAny));  // the first fragment as the OS hands it over
      first_flags = smf::flags(s);
      result = smf_receive_frags(kAny, &s);
      ASSERT_NE(s, nullptr);
      intact = same_pattern(s, c.payload) && smf::get32(s, smf::kRequestId) == 0x1234;
      heap = mallocedsignal(s);
      seen_sender = smf_sender(&s);
      smf_free_buf(&s);
    });
    sent_by = k.spawn("sender", [&] {
      smf_Signal_t* s = big_request(c.payload);
      EXPECT_EQ(smf_send(&s, receiver), SMF_OK);
      EXPECT_EQ(s, nullptr);
    });
    k.run();
    std::vector<SIGSELECT> queued = k.queue(receiver);
    ASSERT_EQ(queued.size(), 1 + c.continuations);
    EXPECT_EQ(queued[0], smf::SIG_RESPONSE);
    for (size_t i = 1; i < queued.size(); ++i) EXPECT_EQ(queued[i], smf::SIG_CONTINUATION);
    go(receiver);
    k.run();
    EXPECT_EQ(result, SMF_OK);
    EXPECT_TRUE(intact);
    EXPECT_EQ(first_flags & smf::FLAG_HEAP_BACKED, 0);
    EXPECT_EQ((first_flags & smf::FLAG_MORE_FRAGMENTS) != 0, c.continuations > 0);
    EXPECT_EQ(heap, c.continuations > 0);
    if (c.continuations) {
      EXPECT_EQ(seen_sender, sent_by);
    }
    EXPECT_EQ(k.live_buffers(), live);
  }
}

// A receiver in the middle of a reassembly waits 60 s for each continuation.
// A heap-backed signal whose payload length claims more than its block is
// sent no further than the block: the fragments of its 20000 bytes.
TEST_F(FragmentTest, AHeapBackedSignalIsSentNoFurtherThanItsBlock) {
  PROCESS receiver = k.spawn("receiver", [] {
    static const SIGSELECT never[] = {1, 0x7FFF};
    ose::receive(never);
  });
  k.spawn("sender", [&] {
    smf_Signal_t* s = big_request(20000);
    ASSERT_TRUE(mallocedsignal(s));
    smf::set_payload_length(s, 1000000);
    smf_send(&s, receiver);
  });
  k.run();
  EXPECT_EQ(k.queue(receiver).size(), 3u) << "as for 20000 payload bytes";
  ose::kill_proc(receiver);
}

#ifndef SCP_SANITIZE  // a freed buffer stays in the emulated pool; the sanitizer forbids the look
// An answer in an interactive request that came in fragments outlives none
// of them: the first fragment and each continuation are wiped when let go.
TEST_F(FragmentTest, AnswersInAReassembledRequestAreWipedFromEveryFragment) {
  auto holds_secret = [](const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 6 <= n; ++i)
      if (memcmp(p + i, "SECRET", 6) == 0) return true;
    return false;
  };
  const uint8_t *first_left = nullptr, *rest_left = nullptr;
  bool first_kept = true, rest_kept = true;
  PROCESS receiver = k.spawn("receiver", [&] {
    smf_Signal_t* s = nullptr;
    ASSERT_EQ(smf_receive_w_tmo(1000, kAny, &s), SMF_OK);
    ASSERT_TRUE(s && mallocedsignal(s));
    smf_free_buf(&s);
    first_kept = holds_secret(first_left, 8116);
    rest_kept = holds_secret(rest_left, 84);
  });
  k.spawn("peer", [&] {
    std::vector<uint8_t> head(8116, 1), tail(84, 2);
    memcpy(head.data() + 100, "SECRET", 6);
    memcpy(tail.data() + 10, "SECRET", 6);
    smf_Signal_t* first =
        make_signal(smf::SIG_MODIFY, head, static_cast<uint16_t>(smf::FLAG_MORE_FRAGMENTS | smf::FLAG_INTERACTIVE));
    smf::set_payload_length(first, 8200);
    first_left = smf::payload(first);
    ose::send(smf::os(&first), receiver);
    ose::SIGNAL* rest = continuation(0, false, 84, tail);
    rest_left = ose::bytes(rest) + smf::kContHeader;
    ose::send(&rest, receiver);
  });
  k.run();
  ASSERT_NE(first_left, nullptr);
  EXPECT_FALSE(first_kept);
  EXPECT_FALSE(rest_kept);
}
#endif

TEST_F(FragmentTest, AContinuationGapOfSixtySecondsFails) {
  struct Case {
    ose::OSTIME gap;
    smf_err result;
  };
  for (const Case& c : {Case{59000, SMF_OK}, Case{60001, SMF_REASSEMBLY_FAILED}}) {
    SCOPED_TRACE(c.gap);
    size_t live = k.live_buffers();
    smf_err result = SMF_OK;
    bool delivered = true;
    uint64_t waited_us = 0;
    PROCESS receiver = k.spawn("receiver", [&] {
      smf_Signal_t* s = nullptr;
      uint64_t t0 = k.now_us();
      result = smf_receive_w_tmo(1000, kAny, &s);
      waited_us = k.now_us() - t0;
      delivered = s != nullptr;
      smf_free_buf(&s);
    });
    k.spawn("sender", [&] {
      // The first fragment of a 9000-byte payload, then the rest after the gap.
      smf_Signal_t* first = make_signal(smf::SIG_GET, std::vector<uint8_t>(8000, 1), smf::FLAG_MORE_FRAGMENTS);
      smf::set_payload_length(first, 9000);
      ose::send(smf::os(&first), receiver);
      ose::delay(c.gap);
      ose::SIGNAL* rest = continuation(0, false, 1004, std::vector<uint8_t>(1004, 2));
      ose::send(&rest, receiver);
    });
    k.run_for(200000);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(delivered, c.result == SMF_OK);
    if (c.result) {
      EXPECT_GE(waited_us, 60000000u);
    }
    k.run();
    // A continuation that comes too late stays with the receiver's queue, freed when it ends.
    EXPECT_LE(k.live_buffers(), live + 1);
  }
}

TEST_F(FragmentTest, LosingTheBrokerEndsTheReassembly) {
  smf_err result = SMF_OK;
  bool delivered = true;
  PROCESS attach_from = 0;
  PROCESS broker = 0;
  PROCESS agent = k.spawn("agent", [&] {
    ose::SIGNAL* g = ose::receive(kGoSel);
    PROCESS broker_pid = ose::sender(&g);
    ose::free_buf(&g);
    ose::SIGNAL* a = ose::alloc(4, smf::SIG_ATTACH);
    ose::attach(&a, broker_pid);
    smf_Signal_t* s = nullptr;
    result = smf_receive_w_tmo(5000, kAny, &s);
    delivered = s != nullptr;
    smf_free_buf(&s);
    // The attach signal is there again for the agent's own handling.
    static const SIGSELECT attach_sel[] = {1, smf::SIG_ATTACH};
    if (ose::SIGNAL* again = ose::receive_w_tmo(0, attach_sel)) {
      attach_from = ose::sender(&again);
      ose::free_buf(&again);
    }
  });
  broker = k.spawn("SMFBroker", [&] {
    go(agent);
    ose::delay(10);
    smf_Signal_t* first = make_signal(smf::SIG_GET, std::vector<uint8_t>(8000, 1), smf::FLAG_MORE_FRAGMENTS);
    smf::set_payload_length(first, 9000);
    ose::send(smf::os(&first), agent);
    ose::delay(1000);
    ose::kill_proc(ose::current_process());  // gone in the middle of the signal
  });
  k.run_for(5000);
  EXPECT_EQ(result, SMF_REASSEMBLY_FAILED);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(attach_from, broker);
  EXPECT_LT(k.now_us(), 60000000u);  // no waiting for the time-out
}

TEST_F(FragmentTest, ASenderOutOfSignalsEndsTheSignalWithError41) {
  smf_err sent = SMF_OK, received = SMF_OK;
  bool delivered = true;
  PROCESS receiver = k.spawn("receiver", [&] {
    smf_Signal_t* s = nullptr;
    received = smf_receive_w_tmo(1000, kAny, &s);
    delivered = s != nullptr;
    smf_free_buf(&s);
  });
  k.spawn("sender", [&] {
    smf_Signal_t* s = big_request(20000);
    pool.refuse_after(1);  // the first fragment, then nothing
    sent = smf_send(&s, receiver);
    EXPECT_EQ(s, nullptr);
  });
  size_t live = k.live_buffers();
  k.run();
  EXPECT_EQ(sent, SMF_NO_MEMORY);
  EXPECT_EQ(received, SMF_NO_MEMORY);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(k.live_buffers(), live);
}

// The final continuation is made of the signal's companion, whose bytes are
// as the pool left them: every field of it is written.
TEST_F(FragmentTest, TheFinalContinuationOfASenderOutOfSignalsIsWrittenWhole) {
  std::vector<uint8_t> last;
  PROCESS receiver = k.spawn("receiver", [&] {
    ose::SIGNAL* first = ose::receive(kAny);
    ose::free_buf(&first);
    ose::SIGNAL* end = ose::receive(kAny);
    last.assign(ose::bytes(end), ose::bytes(end) + ose::sigsize(&end));
    ose::free_buf(&end);
  });
  k.spawn("sender", [&] {
    smf_Signal_t* s = big_request(20000);
    pool.refuse_after(1);
    smf_send(&s, receiver);
  });
  k.run();
  EXPECT_EQ(last, words({smf::SIG_CONTINUATION, 6, SMF_NO_MEMORY, 0, 0}));
}

// A first fragment announcing more than the heap can hold.
TEST_F(FragmentTest, NoHeapForTheWholeSignalAnswers41) {
  struct Case {
    const char* label;
    uint32_t signo;
    uint16_t flags;
    bool delivered;  // the caller gets the fragment back
    bool answered;   // the sender gets a 41 response
  };
  const Case cases[] = {
      {"a response is delivered marked 41", smf::SIG_RESPONSE, 0, true, false},
      {"a request is answered with 41", smf::SIG_CREATE, 0, false, true},
      {"a request that wants no answer is dropped", smf::SIG_CREATE, smf::FLAG_NO_ANSWER, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    smf_err result = SMF_OK;
    uint32_t error = 0, plen = 1;
    bool delivered = false;
    PROCESS receiver = k.spawn("receiver", [&] {
      smf_Signal_t* s = nullptr;
      result = smf_receive_w_tmo(1000, kAny, &s);
      delivered = s != nullptr;
      if (s) {
        error = smf::error(s);
        plen = smf::payload_length(s);
      }
      smf_free_buf(&s);
    });
    std::vector<uint32_t> answer;
    k.spawn("peer", [&] {
      smf_Signal_t* first = make_signal(c.signo, std::vector<uint8_t>(100, 1),
                                        static_cast<uint16_t>(c.flags | smf::FLAG_MORE_FRAGMENTS));
      smf::put32(first, smf::kRequestId, 55);
      smf::bytes(first)[smf::kReserved] = 0xEE;  // not to come back in an answer
      smf::set_payload_length(first, 0xFFFFFFF0);  // past what any heap block can be
      ose::send(smf::os(&first), receiver);
      if (ose::SIGNAL* r = ose::receive_w_tmo(2000, kAny)) {
        smf_Signal_t* m = smf::as_smf(r);
        answer = {smf::sig_no(m), smf::get32(m, smf::kVersion), smf::error(m), smf::flags(m), smf::payload_length(m),
                  smf::get32(m, smf::kRequestId), smf::bytes(m)[smf::kReserved]};
        ose::free_buf(&r);
      }
    });
    k.run_for(5000);
    EXPECT_EQ(result, SMF_NO_MEMORY);
    EXPECT_EQ(delivered, c.delivered);
    if (c.delivered) {
      EXPECT_EQ(error, SMF_NO_MEMORY);
      EXPECT_EQ(plen, 0u);
    }
    if (c.answered) {
      EXPECT_EQ(answer, (std::vector<uint32_t>{smf::SIG_RESPONSE, 6, SMF_NO_MEMORY, 0, 0, 55, 0}));
    } else {
      EXPECT_TRUE(answer.empty());
    }
  }
}

TEST_F(FragmentTest, UntrustworthySignalsAreHandledSafely) {
  smf_err short_result = SMF_OK, stray_result = SMF_ERROR, long_result = SMF_ERROR;
  bool short_delivered = true;
  bool stray_is_pool = false;
  uint32_t long_size = 0;
  bool long_intact = false;
  smf_err overclaim_result = SMF_ERROR;
  bool overclaim_own_bytes_only = false;
  PROCESS receiver = k.spawn("receiver", [&] {
    smf_Signal_t* s = nullptr;
    // Too short for the header its number claims: dropped.
    short_result = smf_receive_w_tmo(1000, kAny, &s);
    short_delivered = s != nullptr;
    smf_free_buf(&s);
    // A peer's stray heap marker: still a pool signal, freed as one.
    stray_result = smf_receive_w_tmo(1000, kAny, &s);
    stray_is_pool = s && !mallocedsignal(s);
    smf_free_buf(&s);
    // A continuation that claims more than its signal and the announced size.
    long_result = smf_receive_w_tmo(1000, kAny, &s);
    if (s) {
      long_size = smf_sigsize(&s);
      long_intact = smf::payload(s)[8115] == 1 && smf::payload(s)[8116] == 2 && smf::payload(s)[8199] == 2;
    }
    smf_free_buf(&s);
    // A continuation that claims more than its own signal holds, within the
    // announced size: only its own bytes are taken.
    overclaim_result = smf_receive_w_tmo(1000, kAny, &s);
    if (s) {
      const uint8_t* p = smf::payload(s);
      overclaim_own_bytes_only = p[8115] == 1 && p[8116] == 2 && p[8215] == 2 &&
                                 std::count(p + 8216, p + 9000, 0) == 9000 - 8216;
    }
    smf_free_buf(&s);
  });
  k.spawn("peer", [&] {
    ose::SIGNAL* tiny = ose::alloc(8, smf::SIG_GET);
    ose::send(&tiny, receiver);
    smf_Signal_t* stray = make_signal(smf::SIG_GET, words({0x100, 4, 1}), smf::FLAG_HEAP_BACKED);
    ose::send(smf::os(&stray), receiver);
    // 8200 payload bytes: 8192 - 76 in the first fragment, 84 to come.
    smf_Signal_t* first = make_signal(smf::SIG_GET, std::vector<uint8_t>(8116, 1), smf::FLAG_MORE_FRAGMENTS);
    smf::set_payload_length(first, 8200);
    ose::send(smf::os(&first), receiver);
    ose::SIGNAL* rest = continuation(0, false, 100000, std::vector<uint8_t>(200, 2));
    ose::send(&rest, receiver);
    smf_Signal_t* second = make_signal(smf::SIG_GET, std::vector<uint8_t>(8116, 1), smf::FLAG_MORE_FRAGMENTS);
    smf::set_payload_length(second, 9000);
    ose::send(smf::os(&second), receiver);
    ose::SIGNAL* short_one = continuation(0, false, 9000 - 8116, std::vector<uint8_t>(100, 2));
    ose::send(&short_one, receiver);
  });
  k.run();
  EXPECT_EQ(short_result, SMF_ERROR);
  EXPECT_FALSE(short_delivered);
  EXPECT_EQ(stray_result, SMF_OK);
  EXPECT_TRUE(stray_is_pool);
  EXPECT_EQ(long_result, SMF_OK);
  EXPECT_EQ(long_size, 8200u + 80u);
  EXPECT_TRUE(long_intact);
  EXPECT_EQ(overclaim_result, SMF_OK);
  EXPECT_TRUE(overclaim_own_bytes_only);
}

}  // namespace
