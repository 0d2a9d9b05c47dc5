/*
 * Checks how typed values are written as tagged entries in a management signal and read back. An
 * entry is a tag word, a word with the value's unpadded length, and the value padded to four
 * bytes. The fixture's encode and decode each handle one entry under tag 0x100, and roundtrip
 * joins them; the tests use these helpers, or a signal buffer directly, and compare values, exact
 * bytes and sizes. Hand-written payloads cover lengths that the encoder would not produce. The
 * last two tests leave the wire aside and cover comparison and name sharing of named indexes.
 */
#include "embmgt/smf_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "smf_test_util.h"

using namespace smftest;

namespace {

enum Color : int { Red = 1, Blue = 7 };

struct CodecTest : KernelTest {
  // The payload of one entry 0x100 holding the value, written into a buffer
  // sized from the value: the size is exact, so nothing grows or is left over.
  template <class T>
  std::vector<uint8_t> encode(const T& v) {
    // The size takes in the tag and length words and the padding: three raw bytes need 8 + 4 = 12.
    uint32_t size = smf::fieldSize(v);
    smf_SignalBuffer b(size);
    // signal() only looks at the buffer's signal, whereas signalBuffer() below hands it over, so
    // the helper has to free that one itself.
    smf_Signal_t* start = b.signal();
    uint32_t room = smf_sigsize(&start);
    EXPECT_TRUE(b.putTag(0x100));
    EXPECT_TRUE(toSignal(v, b));
    // Address and size are both compared with the values taken before writing, so growth shows
    // whether or not the signal moved.
    EXPECT_EQ(b.signal(), start);
    EXPECT_EQ(smf_sigsize(&start), room) << "grown";
    smf_Signal_t* s = b.signalBuffer();
    std::vector<uint8_t> p = payload_of(s);
    EXPECT_EQ(p.size(), size);
    smf_free_buf(&s);
    return p;
  }
  // Returns false both when the tag is not found and when the value's type refuses the entry. A
  // false result does not mean that out is unchanged: a list can keep the items read before the
  // bad one.
  template <class T>
  bool decode(const std::vector<uint8_t>& payload, T& out) {
    smf_Signal_t* s = make_signal(smf::SIG_GET, payload);
    bool ok;
    {
      // The buffer only reads a signal that stays the caller's, so it lives in an inner scope and
      // is gone before the signal is freed.
      smf_SignalBuffer b(s);
      ok = b.seek(0x100) && fromSignal(out, b);
    }
    smf_free_buf(&s);
    return ok;
  }
  // Encodes, checks the entry's length word, decodes into a fresh value.
  template <class T>
  T roundtrip(const T& v, uint32_t entry_length) {
    std::vector<uint8_t> p = encode(v);
    // The payload is padded but the length word is not: "eth1" with its terminator gives length 5
    // and a payload of 8 + 8 = 16 bytes.
    EXPECT_EQ(p.size(), 8 + smf::pad4(entry_length));
    EXPECT_EQ(ose::wire::get32(p.data(), 4), entry_length);
    T out{};
    EXPECT_TRUE(decode(p, out));
    return out;
  }
};

// Stricter than the type's own ==, which accepts a match of index alone or name alone and ignores
// the indexes of unnamed values. A round trip has to preserve both parts.
bool same_name(const smf_NamedIndex_t& a, const smf_NamedIndex_t& b) {
  return a.index == b.index && (a.named() ? b.named() && strcmp(a.name(), b.name()) == 0 : !b.named());
}

smf_NamedIndex_t named(uint32_t index, const char* name) {
  smf_NamedIndex_t n;
  // The name goes first because setName resets the index to kUnset; in the other order the given
  // index would be lost.
  n.setName(name);
  n.index = index;
  return n;
}

TEST_F(CodecTest, EveryTypeRoundTrips) {
  tm when{};
  when.tm_sec = 5, when.tm_min = 4, when.tm_hour = 3, when.tm_mday = 2, when.tm_mon = 1, when.tm_year = 127;
  when.tm_wday = 6, when.tm_yday = 31, when.tm_isdst = -1;
  const smf_MacAddress_t mac{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
  struct Case {
    const char* label;
    std::function<void()> check;
  };
  // The second argument of roundtrip is the unpadded entry length. Text counts its terminator, so
  // empty text has length 1, while an empty vector has length 0 and an empty list still has its
  // 4-byte count.
  const Case cases[] = {
      {"bool", [&] { EXPECT_EQ(roundtrip(true, 1), true); }},
      {"int", [&] { EXPECT_EQ(roundtrip(-5, 4), -5); }},
      {"unsigned int", [&] { EXPECT_EQ(roundtrip(0xDEADBEEFu, 4), 0xDEADBEEFu); }},
      {"unsigned long", [&] { EXPECT_EQ(roundtrip(123456ul, 4), 123456ul); }},
      {"unsigned long long", [&] { EXPECT_EQ(roundtrip(0x0102030405060708ull, 8), 0x0102030405060708ull); }},
      {"double", [&] { EXPECT_EQ(roundtrip(-2.5, 8), -2.5); }},
      {"enumeration", [&] { EXPECT_EQ(roundtrip(Blue, 4), Blue); }},
      {"tm",
       [&] {
         tm out = roundtrip(when, 36);
         // Only the nine standard int fields travel, 9 * 4 = 36 bytes; a platform's tm may hold
         // more members after them, which the comparison leaves out.
         EXPECT_EQ(std::memcmp(&out, &when, sizeof(int) * 9), 0);
       }},
      {"MAC address", [&] { EXPECT_EQ(roundtrip(mac, 6), mac); }},
      {"UDP address",
       [&] { EXPECT_EQ(roundtrip(smf_UdpAddress_t{0x0A000001, 161}, 8), (smf_UdpAddress_t{0x0A000001, 161})); }},
      {"connection index", [&] { EXPECT_EQ(roundtrip(smf_ConnIfIndex_t{3, 9}, 8), (smf_ConnIfIndex_t{3, 9})); }},
      {"empty text", [&] { EXPECT_EQ(roundtrip(std::string(), 1), ""); }},
      {"text", [&] { EXPECT_EQ(roundtrip(std::string("eth1"), 5), "eth1"); }},
      {"empty byte vector", [&] { EXPECT_TRUE(roundtrip(std::vector<unsigned char>{}, 0).empty()); }},
      {"byte vector",
       [&] { EXPECT_EQ(roundtrip(std::vector<unsigned char>{1, 0, 3}, 3), (std::vector<unsigned char>{1, 0, 3})); }},
      {"empty word vector", [&] { EXPECT_TRUE(roundtrip(std::vector<unsigned int>{}, 0).empty()); }},
      {"word vector",
       [&] {
         // Vectors carry no count word, so two words take just 8 bytes; the reader gets the number
         // of elements from the entry length.
         EXPECT_EQ(roundtrip(std::vector<unsigned int>{1, 0xFFFFFFFF}, 8), (std::vector<unsigned int>{1, 0xFFFFFFFF}));
       }},
      {"named index with a name", [&] { EXPECT_TRUE(same_name(roundtrip(named(3, "port1"), 10), named(3, "port1"))); }},
      {"unnamed index comes back with an empty name",
       [&] { EXPECT_TRUE(same_name(roundtrip(smf_NamedIndex_t(7), 5), named(7, ""))); }},
      {"empty list", [&] { EXPECT_TRUE(roundtrip(std::list<unsigned int>{}, 4).empty()); }},
      {"one-element list", [&] { EXPECT_EQ(roundtrip(std::list<unsigned int>{9}, 12), std::list<unsigned int>{9}); }},
      {"list of int", [&] { EXPECT_EQ(roundtrip(std::list<int>{-1, 2, -3}, 28), (std::list<int>{-1, 2, -3})); }},
      {"list of enumerations", [&] { EXPECT_EQ(roundtrip(std::list<Color>{Red, Blue}, 20), (std::list<Color>{Red, Blue})); }},
      {"list of text",
       [&] {
         // A list is a count word followed by items, each with its own length word and padding: 4
         // + (4 + 4) for "a" + (4 + 8) for "bcdef" = 24.
         EXPECT_EQ(roundtrip(std::list<std::string>{"a", "bcdef"}, 24), (std::list<std::string>{"a", "bcdef"}));
       }},
      {"empty list of text", [&] { EXPECT_TRUE(roundtrip(std::list<std::string>{}, 4).empty()); }},
      {"one-element list of named indexes",
       [&] {
         auto out = roundtrip(std::list<smf_NamedIndex_t>{named(1, "vlan1")}, 4 + 4 + 12);
         ASSERT_EQ(out.size(), 1u);
         EXPECT_TRUE(same_name(out.front(), named(1, "vlan1")));
       }},
      {"list of named indexes",
       [&] {
         // The item "ab" holds 4 + 3 = 7 bytes, padded to 8, and the unnamed one 4 + 1 = 5, also
         // padded to 8. With a length word each takes 12.
         auto out = roundtrip(std::list<smf_NamedIndex_t>{named(1, "ab"), smf_NamedIndex_t(2)}, 4 + 12 + 12);
         ASSERT_EQ(out.size(), 2u);
         EXPECT_TRUE(same_name(out.front(), named(1, "ab")));
         EXPECT_TRUE(same_name(out.back(), named(2, "")));
       }},
      {"empty list of named indexes", [&] { EXPECT_TRUE(roundtrip(std::list<smf_NamedIndex_t>{}, 4).empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.check();
  }
}

TEST_F(CodecTest, ABufferSizedFromItsFieldsHoldsThemWithoutGrowing) {
  const std::string text(300, 't');
  const std::list<smf_NamedIndex_t> vlans{named(1, "default"), smf_NamedIndex_t(2), named(3, "voice")};
  const std::vector<unsigned char> raw(37, 0x5A);
  const unsigned long long big = 0x0102030405060708ull;
  auto write = [&](smf_SignalBuffer& b) {
    return b.putTag(0x100) && toSignal(text, b) && b.putTag(0x101) && toSignal(vlans, b) && b.putTag(0x102) &&
           toSignal(raw, b) && b.putTag(0x103) && toSignal(big, b);
  };
  // The sum is 312 for the text, 56 for the list, 48 for the raw bytes and 16 for the number, 432
  // in all. Each fieldSize includes its own tag and length words, so nothing is added for the four
  // tags.
  const uint32_t size = smf::fieldSize(text) + smf::fieldSize(vlans) + smf::fieldSize(raw) + smf::fieldSize(big);
  smf_SignalBuffer grown;
  ASSERT_TRUE(write(grown));
  smf_Signal_t* expected = grown.signalBuffer();
  ASSERT_EQ(smf::payload_length(expected), size);
  // Sized right it never grows; a byte short it must.
  for (uint32_t short_by : {0u, 1u}) {
    SCOPED_TRACE(short_by);
    smf_SignalBuffer b(size - short_by);
    smf_Signal_t* start = b.signal();
    const uint32_t room = smf_sigsize(&start);
    ASSERT_TRUE(write(b));
    smf_Signal_t* now = b.signal();
    // One check serves both rounds: with the full size, address and room must be unchanged, and
    // with one byte less at least one of them must differ. The signal is fetched again after
    // writing because growth may replace it.
    EXPECT_EQ(now == start && smf_sigsize(&now) == room, short_by == 0);
    smf_Signal_t* s = b.signalBuffer();
    // Growth must also keep what was already written, so both rounds have to give the reference
    // payload.
    EXPECT_EQ(payload_of(s), payload_of(expected));
    smf_free_buf(&s);
  }
  smf_free_buf(&expected);
}

TEST_F(CodecTest, NumbersTravelBigEndian) {
  EXPECT_EQ(encode(0x0102030405060708ull), words({0x100, 8, 0x01020304, 0x05060708}));
  // -2.5 is -1.25 * 2^1: the sign bit, exponent 0x400 and fraction 0.25 give the high word
  // 0xC0040000, and the low word is zero.
  EXPECT_EQ(encode(-2.5), words({0x100, 8, 0xC0040000, 0}));
  EXPECT_EQ(encode(named(0x0A0B0C0D, "x")), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 6, 0x0A, 0x0B, 0x0C, 0x0D,
                                                                   'x', 0, 0, 0}));
}

TEST_F(CodecTest, NamedIndexesDecodeByTheirItemLength) {
  struct Case {
    const char* label;
    std::vector<uint8_t> payload;
    uint32_t index;
    const char* name;  // null: unnamed
  };
  const Case cases[] = {
      {"length 0: unset, no name", words({0x100, 0}), 0xFFFFFFFF, nullptr},
      {"length 4: the index, no name", words({0x100, 4, 7}), 7, nullptr},
      {"length 5: the index and an empty name", words({0x100, 5, 7, 0}), 7, ""},
      {"a longer item: index and name", {0, 0, 1, 0, 0, 0, 0, 8, 0, 0, 0, 2, 'a', 'b', 'c', 0}, 2, "abc"},
      {"a name without terminator ends with the item", {0, 0, 1, 0, 0, 0, 0, 6, 0, 0, 0, 2, 'a', 'b', 0, 0}, 2, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Decoding starts from a value with an index and a name, so anything left over from before
    // would show, above all in the cases that must end unnamed.
    smf_NamedIndex_t out = named(99, "old");
    ASSERT_TRUE(decode(c.payload, out));
    EXPECT_EQ(out.index, c.index);
    if (c.name) {
      ASSERT_TRUE(out.named());
      EXPECT_STREQ(out.name(), c.name);
    } else {
      EXPECT_FALSE(out.named());
    }
  }
}

// A longer entry is refused as well as a shorter one: an int wants 4 bytes, a bool 1, a MAC
// address 6 and an unsigned long long 8. Word vectors are the exception and take the whole words
// that fit.
TEST_F(CodecTest, FixedSizesMustMatchExactly) {
  int i;
  bool b;
  smf_MacAddress_t mac;
  unsigned long long u64;
  EXPECT_FALSE(decode(words({0x100, 8, 1, 2}), i));
  EXPECT_FALSE(decode(words({0x100, 4, 1}), b));
  EXPECT_FALSE(decode(words({0x100, 4, 1}), mac));
  EXPECT_FALSE(decode(words({0x100, 4, 1}), u64));
  std::vector<unsigned int> w;
  ASSERT_TRUE(decode({0, 0, 1, 0, 0, 0, 0, 6, 0, 0, 0, 5, 1, 2, 0, 0}, w));
  EXPECT_EQ(w, std::vector<unsigned int>{5});  // the trailing half word is ignored
}

TEST_F(CodecTest, ListsEndEarlyOrFailAtABadElement) {
  std::list<int> l{42};
  // The count says 3, the entry holds 2 items.
  ASSERT_TRUE(decode(words({0x100, 20, 3, 4, 10, 4, 11}), l));
  // The entry's 20 bytes are the count and two items of 4 + 4, so reading stops there despite the
  // count of 3 and still succeeds. The initial 42 is gone because decoding replaces the list's
  // contents.
  EXPECT_EQ(l, (std::list<int>{10, 11}));
  // The second item is 8 bytes: the first stays in the list.
  EXPECT_FALSE(decode(words({0x100, 24, 2, 4, 10, 8, 1, 2}), l));
  // The entry length itself is right, 4 + 8 + 12 = 24; it is the item length of 8 that an int
  // refuses.
  EXPECT_EQ(l, std::list<int>{10});
  // An entry too short for its count is no list.
  EXPECT_FALSE(decode(words({0x100, 0}), l));
}

TEST_F(CodecTest, NamedIndexComparison) {
  smf_NamedIndex_t five(5), seven(7), unset, a = named(1, "a"), b = named(2, "b"), a2 = named(3, "a");
  EXPECT_TRUE(five == seven);  // unnamed ones are equal whatever their indexes
  EXPECT_FALSE(five < seven || seven < five);
  EXPECT_TRUE(unset == five);
  // An unnamed index sorts before a named one, here 5 before 1, so the index numbers do not
  // decide.
  EXPECT_TRUE(five < a);
  EXPECT_FALSE(a < five);
  EXPECT_TRUE(a < b);
  // Between two named values, a match of either part is enough: 3/"a" equals 1/"a" by name, and
  // 1/"a" equals 1/"b" by index. Only 1/"a" and 2/"b", which differ in both, are unequal.
  EXPECT_TRUE(a2 == a);  // named with unset indexes: by name
  EXPECT_TRUE(named(1, "a") == named(1, "b"));  // equal set indexes suffice
  EXPECT_FALSE(named(1, "a") == b);
  EXPECT_TRUE(a == "a");
  EXPECT_FALSE(a == "b");
  // A null text stands for having no name, so it equals an unnamed index and no named one.
  EXPECT_TRUE(five == static_cast<const char*>(nullptr));
  EXPECT_FALSE(a == static_cast<const char*>(nullptr));
}

TEST_F(CodecTest, CopiesShareTheirName) {
  smf_NamedIndex_t original = named(1, "shared");
  smf_NamedIndex_t copy(original);
  // The pointers themselves are compared, not the characters: a copy holds the same name storage.
  EXPECT_EQ(copy.name(), original.name());
  // Self-assignment must keep the copy's hold on the name; if it were lost, the cleanup of the
  // original would leave copy.name() invalid.
  copy = copy;
  original.cleanup();
  EXPECT_FALSE(original.named());
  EXPECT_STREQ(copy.name(), "shared");  // still held by the copy
  ASSERT_TRUE(copy.setName("fresh"));
  EXPECT_EQ(copy.index, smf_NamedIndex_t::kUnset);
  // Setting a null name succeeds and leaves the index unnamed.
  EXPECT_TRUE(copy.setName(nullptr));
  EXPECT_FALSE(copy.named());
}

}  // namespace
