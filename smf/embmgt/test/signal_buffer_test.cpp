/*
 * Builds management signals through smf_SignalBuffer and checks the payload bytes it writes as
 * well as what its readers return. An entry is a 4-byte tag, a 4-byte length and a value padded to
 * 4 bytes, all big-endian, with the length counting the value without its padding. Writers fill a
 * buffer and hand its signal over through take(), while readers wrap that signal, seek a tag and
 * then read the value or step through a list. The later tests hand-build payloads whose lengths,
 * counts or strings do not agree, and check that reads stop at the entry or payload that holds
 * them.
 */
#include "embmgt/smf_signal_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smf_test_util.h"

using namespace smftest;
using smf::kHeaderSize;

namespace {

struct SignalBufferTest : KernelTest {
  // What a buffer yields, freed at the end of the test.
  std::vector<smf_Signal_t*> taken;
  // This runs before the base class destroys its kernel, so the buffers go back while their pool
  // still exists.
  ~SignalBufferTest() override {
    for (smf_Signal_t*& s : taken) smf_free_buf(&s);
  }
  // signalBuffer() hands the finished signal to the caller, so the fixture records it and frees it
  // later. A null result is returned but not recorded, which lets a test assert on it.
  smf_Signal_t* take(smf_SignalBuffer& b) {
    smf_Signal_t* s = b.signalBuffer();
    if (s) taken.push_back(s);
    return s;
  }
  // For signals made without a buffer: it records them for the same release at the end of the
  // test.
  smf_Signal_t* keep(smf_Signal_t* s) {
    taken.push_back(s);
    return s;
  }
};

TEST_F(SignalBufferTest, EntriesHaveTheDocumentedLayout) {
  const uint8_t three[] = {0xAA, 0xBB, 0xCC};
  const uint8_t four[] = {1, 2, 3, 4};
  struct Case {
    const char* label;
    // Plain function pointers suffice because the lambdas capture nothing; the two byte arrays
    // come in as arguments instead. The && chains skip a put when the tag before it was refused.
    void (*write)(smf_SignalBuffer&, const uint8_t*, const uint8_t*);
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {
      {"a 3-byte value takes 12 bytes, its padding zero",
       [](smf_SignalBuffer& b, const uint8_t* v3, const uint8_t*) { b.putTag(0x101) && b.put(3, v3); },
       {0, 0, 1, 1, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC, 0}},
      {"a list of no items is its count alone",
       [](smf_SignalBuffer& b, const uint8_t*, const uint8_t*) { b.putTag(0x102) && b.put(0u); },
       words({0x102, 4, 0})},
      {"a list of one 4-byte item",
       [](smf_SignalBuffer& b, const uint8_t*, const uint8_t* v4) { b.putTag(0x102) && b.put(1u) && b.put(4, v4); },
       words({0x102, 12, 1, 4, 0x01020304})},
      {"an entry without value",
       [](smf_SignalBuffer& b, const uint8_t*, const uint8_t*) { b.putTag(0x103); }, words({0x103, 0})},
      {"the top byte of a tag is written as 0",
       [](smf_SignalBuffer& b, const uint8_t*, const uint8_t*) { b.putTag(0x7F000105) && b.put(7u); },
       words({0x105, 4, 7})},
      {"two items of unequal length in one item put",
       [](smf_SignalBuffer& b, const uint8_t* v3, const uint8_t* v4) { b.putTag(0x106) && b.put(3, v3, 2, v4); },
       {0, 0, 1, 6, 0, 0, 0, 6, 0xAA, 0xBB, 0xCC, 0, 1, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    smf_SignalBuffer b;
    c.write(b, three, four);
    smf_Signal_t* s = take(b);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(payload_of(s), c.payload);
    // The signal handed over is cut to its contents: a 12-byte payload gives the header plus 12,
    // not the larger size the buffer starts with.
    EXPECT_EQ(smf_sigsize(&s), kHeaderSize + c.payload.size());
    EXPECT_EQ(smf::sig_no(s), smf::SIG_GET);
    // The first 4 bytes are the signal number, checked just above; the header fields between it
    // and the payload length must be zero, since nothing has set them.
    for (uint32_t i = 4; i < smf::kPayloadLength; ++i) ASSERT_EQ(smf::bytes(s)[i], 0) << "header byte " << i;
  }
}

TEST_F(SignalBufferTest, GrowsOnlyWhenAnEntryDoesNotFit) {
  smf_SignalBuffer b;
  smf_Signal_t* start = b.signal();
  EXPECT_EQ(smf_sigsize(&start), 120u);
  EXPECT_FALSE(b.good());  // nothing to read in an empty payload
  // The first signal holds 44 payload bytes: three 4-byte entries.
  for (uint32_t n = 0; n < 3; ++n) ASSERT_TRUE(b.putTag(0x100 + n) && b.put(n));
  // Three entries of 12 bytes use 36 of the 44, so the signal has not been replaced yet.
  EXPECT_EQ(b.signal(), start);
  // Only 8 bytes are left and this entry needs 16 (4 tag, 4 length, 8 value), so it is the first
  // that forces a larger signal.
  ASSERT_TRUE(b.putTag(0x103) && b.put(0x1122334455667788ull));
  // Growing moves the entries into a larger signal.
  std::string text(9000, 'x');
  ASSERT_TRUE(b.putTag(0x104) && b.put(static_cast<uint32_t>(text.size() + 1), text.c_str()));
  smf_Signal_t* s = take(b);
  EXPECT_TRUE(mallocedsignal(s));  // past 8192 bytes it lives on the heap
  // The text is put with its terminator, 9001 bytes, which pads to 9004; the 8 are that entry's
  // tag and length.
  EXPECT_EQ(smf::payload_length(s), 3 * 12 + 16 + 8 + 9004u);
  smf_SignalBuffer r(s);
  for (uint32_t n = 0; n < 3; ++n) {
    // None of the entries holds 99, so a read that reports success without storing a value would
    // show.
    uint32_t v = 99;
    ASSERT_TRUE(r.seek(0x100 + n) && r.getValue(v));
    EXPECT_EQ(v, n);
  }
  uint32_t len;
  const uint8_t* value;
  ASSERT_TRUE(r.seek(0x104) && r.getValue(len, value));
  // The terminator was stored as part of the value, so the string can be rebuilt without using
  // len.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value)), text);
}

TEST_F(SignalBufferTest, SeekOnlyWalksForward) {
  smf_SignalBuffer w;
  for (uint32_t tag : {0x100u, 0x102u, 0x104u}) ASSERT_TRUE(w.putTag(tag) && w.put(tag));
  smf_Signal_t* s = take(w);
  smf_SignalBuffer r(s);
  uint32_t v;
  EXPECT_FALSE(r.seek(0x101));  // absent: the cursor stays on the first entry
  ASSERT_TRUE(r.seek(0x100) && r.getValue(v));
  ASSERT_TRUE(r.seek(0x104) && r.getValue(v));
  EXPECT_EQ(v, 0x104u);
  EXPECT_FALSE(r.seek(0x102));  // it lies before the cursor
  // Neither reading the value nor the failed seek moved the cursor off this entry, so it is found
  // again.
  EXPECT_TRUE(r.seek(0x104));
  // The static form searches the signal from its beginning and does not depend on where r stands,
  // so it finds the entry r has passed.
  EXPECT_TRUE(smf_SignalBuffer::getValue(s, 0x102, v));
  EXPECT_EQ(v, 0x102u);
}

TEST_F(SignalBufferTest, ACopyIsOwnedAndAWrappedSignalIsOnlyRead) {
  smf_SignalBuffer w;
  ASSERT_TRUE(w.putTag(0x100) && w.put(5u));
  smf_Signal_t* s = take(w);
  smf::put32(s, smf::kRequestId, 77);
  {
    // The copy gets a signal of its own, header fields included, and releases it at the end of
    // this block. The original must outlive that, as it is wrapped and read below.
    smf_SignalBuffer copy(s, true);
    ASSERT_NE(copy.signal(), s);
    EXPECT_EQ(smf::get32(copy.signal(), smf::kRequestId), 77u);
    uint32_t v;
    EXPECT_TRUE(copy.seek(0x100) && copy.getValue(v));
  }
  // Without the second argument the buffer works on the caller's signal itself: it refuses to add
  // an entry, and the payload length stays at the 12 bytes of the first one.
  smf_SignalBuffer wrapped(s);
  EXPECT_FALSE(wrapped.putTag(0x101));
  EXPECT_EQ(smf::payload_length(s), 12u);
}

// Payloads that lie about their lengths: each read stops at the payload's end.
TEST_F(SignalBufferTest, MalformedPayloadsAreNeverReadPastTheirEnd) {
  struct Case {
    const char* label;
    std::vector<uint8_t> payload;
    uint32_t announced;  // the payload length the header claims
    bool seek_ok;        // seek(0x100) finds an entry
    bool value_ok;       // its item reads
  };
  // The length 0xFFFFFFF0 also probes the arithmetic: added to the 20 bytes before it in 32 bits
  // it wraps to 4, which would look like an end inside the payload.
  const Case cases[] = {
      {"payload length past the signal", words({0x100, 4, 1}), 400, false, false},
      {"entry length past the payload", words({0x100, 100, 1}), 12, false, false},
      {"entry header cut short", words({0x100}), 4, false, false},
      {"a later entry overruns, the first still reads", words({0x100, 4, 1, 0x101, 0xFFFFFFF0}), 20, true, true},
      {"an item longer than its list", words({0x100, 12, 1, 40, 7}), 20, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    smf_Signal_t* s = keep(make_signal(smf::SIG_GET, c.payload));
    // make_signal has stored the true length, so the claimed one has to be set afterwards. Only
    // the first case differs, with 400 claimed for 12 bytes.
    smf::set_payload_length(s, c.announced);
    smf_SignalBuffer r(s);
    ASSERT_EQ(r.seek(0x100), c.seek_ok);
    if (!c.seek_ok) continue;
    // Whichever branch runs, the read must succeed just when value_ok says so. In the last case
    // the item claims 40 bytes while its entry has 4 left.
    if (r.getNumEntries() != 0xFFFFFFFF && r.nextEntry()) {
      uint32_t len;
      const uint8_t* v;
      EXPECT_EQ(r.getValue(len, v), c.value_ok);
    } else {
      uint32_t v;
      EXPECT_EQ(r.getValue(v), c.value_ok);
    }
    // In the fourth case the 0x101 entry is there but overruns the payload; in the fifth there is
    // none. Both must end the search.
    EXPECT_FALSE(r.seek(0x101));
  }
}

TEST_F(SignalBufferTest, AShortListStopsAtItsOwnEntry) {
  // The count says 3, the entry holds 2; the next entry is not taken for the third.
  smf_Signal_t* s = keep(make_signal(smf::SIG_GET, words({0x100, 20, 3, 4, 10, 4, 11, 0x101, 4, 99})));
  smf_SignalBuffer r(s);
  ASSERT_TRUE(r.seek(0x100));
  EXPECT_EQ(r.getNumEntries(), 3u);
  std::vector<uint32_t> items;
  uint32_t v;
  while (r.nextEntry() && r.getValue(v)) items.push_back(v);
  // The 20 bytes of the entry are the count and two pairs of length and value. Going by the count
  // alone would take the tag 0x101 as the length of a third item.
  EXPECT_EQ(items, (std::vector<uint32_t>{10, 11}));
  ASSERT_TRUE(r.seek(0x101) && r.getValue(v));
  EXPECT_EQ(v, 99u);
}

// An item whose length runs past its own entry, though not past the payload,
// is not read: the next entry's bytes are not its value.
TEST_F(SignalBufferTest, AListItemLongerThanItsEntryIsNotRead) {
  // The entry's 12 bytes are the count 1, the item length 8 and the word 10. Eight bytes of value
  // would take in the following tag 0x101 as well.
  smf_Signal_t* s = keep(make_signal(smf::SIG_GET, words({0x100, 12, 1, 8, 10, 0x101, 4, 99})));
  smf_SignalBuffer r(s);
  ASSERT_TRUE(r.seek(0x100));
  EXPECT_EQ(r.getNumEntries(), 1u);
  ASSERT_TRUE(r.nextEntry());
  uint32_t len = 0;
  const uint8_t* value = nullptr;
  EXPECT_FALSE(r.getValue(len, value));
  uint32_t v;
  ASSERT_TRUE(r.seek(0x101) && r.getValue(v));
  EXPECT_EQ(v, 99u);
}

// Writing into a signal whose bytes past its payload hold what an earlier
// user left: an item's padding is written as zeros all the same.
TEST_F(SignalBufferTest, PaddingIsZeroOverOldBytes) {
  smf_Signal_t* old = keep(make_signal(smf::SIG_GET, {}, 0, 200));
  memset(smf::bytes(old) + kHeaderSize, 0xEE, 200 - kHeaderSize);
  // A buffer that merely wraps the signal would refuse putTag, so this one copies. The payload
  // length is 0, so the entries start at the payload's beginning.
  smf_SignalBuffer b(old, true);
  const char seven[] = "abcdefg";
  // Only the 7 letters are passed, not the array's terminator, so the zero expected after 'g' has
  // to come from the padding.
  ASSERT_TRUE(b.putTag(0x101) && b.put(7, seven));
  ASSERT_TRUE(b.putTag(0x102) && b.put(1u));
  smf_Signal_t* s = take(b);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(payload_of(s), (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 0, 7, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0,
                                                 0, 0, 1, 2, 0, 0, 0, 4, 0, 0, 0, 1}));
}

TEST_F(SignalBufferTest, QuestionsAreFoundByTheirPromptOrTheirTableAndMessage) {
  smf_SignalBuffer w;
  // The initializers are flags, prompt length, message number, reason and table number. This
  // question is message 4 of table 12, still without an answer.
  smf_qprops_t asked{smf::Q_CONFIRM, 0, 4, 0, 12};
  ASSERT_TRUE(w.putQuestion(asked, "", "", ""));
  ASSERT_TRUE(w.putQuestion(smf_qprops_t{smf::Q_ANSWERED, 0, 5, 0, 12}, "other", "", ""));
  // The same table and message as the first question, now answered. A search for them has to pass
  // over the unanswered one to reach "yes".
  ASSERT_TRUE(w.putQuestion(smf_qprops_t{smf::Q_CONFIRM | smf::Q_ANSWERED, 0, 4, 2, 12}, "yes", "", ""));
  ASSERT_TRUE(w.putQuestion(smf_qprops_t{smf::Q_ANSWERED, 9, 0, 0, 0}, "secret", "", "Password:"));
  smf_Signal_t* s = take(w);
  // The unanswered question (no prompt) is 11 bytes long.
  EXPECT_EQ(ose::wire::get32(smf::payload(s), 4), 11u);

  smf_qprops_t props{0, 0, 4, 0, 12};
  std::string answer;
  ASSERT_TRUE(smf_SignalBuffer::findq(s, props, answer, nullptr));
  EXPECT_EQ(answer, "yes");
  EXPECT_EQ(props.flags, smf::Q_CONFIRM | smf::Q_ANSWERED);
  EXPECT_EQ(props.reason, 2);

  // With all properties zero there is no table or message to go by, so the prompt selects the
  // question; the match then fills in its length, 9 for "Password:".
  smf_qprops_t any{};
  ASSERT_TRUE(smf_SignalBuffer::findq(s, any, answer, "Password:"));
  EXPECT_EQ(answer, "secret");
  EXPECT_EQ(any.prompt_length, 9);
  EXPECT_FALSE(smf_SignalBuffer::findq(s, any, answer, "Passphrase:"));

  smf_qprops_t missing{0, 0, 6, 0, 12};
  EXPECT_FALSE(smf_SignalBuffer::findq(s, missing, answer, nullptr));
}

TEST_F(SignalBufferTest, AQuestionWhoseStringsRunOffItsEntryIsNotAnAnswer) {
  // Table 12, message 4, answer "abcd" with no terminator before the entry ends.
  smf_Signal_t* s = keep(make_signal(smf::SIG_GET, {0, 0, 0, 18, 0, 0, 0, 12, 0x10, 0, 0, 0, 4, 0, 0, 12,
                                                    'a', 'b', 'c', 'd'}));
  // This asks for the very table and message in the entry, whose 12 bytes are 8 fixed ones and the
  // four letters. The string would have to run past the entry to find its end.
  smf_qprops_t props{0, 0, 4, 0, 12};
  std::string answer;
  EXPECT_FALSE(smf_SignalBuffer::findq(s, props, answer, nullptr));
}

}  // namespace
