/*
 * Checks the exact text, return value and piece-by-piece output of the printf-style functions in
 * sys. A table of lambdas sends conversions through sys::snprintf and compares text and length.
 * Recorder and countOut take the place of the output function of sys::_vsOutFmt: one keeps the
 * pieces it is handed, the other adds up their lengths, so a result of two billion characters
 * needs no memory. The remaining tests cover the edges of the destination buffer, the largest
 * width and precision, and a character count that outgrows an int.
 */
#include "utils/fmt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Socket addresses as %A sees them: length, family, port, IPv4 address.
const unsigned char kInet[16] = {16, 2, 0, 80, 10, 1, 2, 3};
// Differs from kInet in the family byte, 10 instead of 2, which makes %A print an empty text.
const unsigned char kOther[16] = {16, 10, 0, 80, 10, 1, 2, 3};
// %A takes the address of a pointer to the socket address, so the table needs named pointers to
// refer to. kNullRef gives a valid argument whose target is null, a different case from a null
// argument.
const unsigned char* const kInetRef = kInet;
const unsigned char* const kOtherRef = kOther;
const unsigned char* const kNullRef = nullptr;

struct OutCase {
  const char* expect;
  std::function<int(char*, std::size_t)> format;
};

// Wraps one call in a lambda without captures, so rows with different argument types fit the same
// std::function. The arguments are evaluated when the row runs and may name nothing but objects of
// static storage.
#define FMT(...) [](char* b, std::size_t n) { return sys::snprintf(b, n, __VA_ARGS__); }

// Some rows differ from the C library: %lld prints the letters "ld", %hd prints 0x12345 in full as
// 74565 while %hx cuts it to 2345, and %p has no 0x without the # flag. Precision also cuts the
// names of special values: %5.2f of infinity keeps "In" and pads it to five characters. A zero
// flag does not zero-fill NaN, and -0.0 prints without a sign.
const OutCase kOutCases[] = {
    // integers
    {"  -42|-42  |-0042", FMT("%5d|%-5d|%05d", -42, -42, -42)},
    {"[][]", FMT("[%.0d][%5.0d]", 0, 0)},
    {"0xff 0 0X1F 1f 0x1f", FMT("%#x %#x %#X %p %#p", 255, 0, 0x1F, (void*)0x1F, (void*)0x1F)},
    {"010 0 00010", FMT("%#o %#o %#.5o", 8, 0, 8)},
    {"2345 74565 65535", FMT("%hx %hd %hu", 0x12345, 0x12345, -1)},
    {"+5 -5  5", FMT("%+d %+d % d", 5, -5, 5)},
    {"-2147483648 4294967295", FMT("%d %u", INT_MIN, UINT_MAX)},
    {"  0042|0042  |   42", FMT("%6.4d|%-06.4d|%05.2d", 42, 42, 42)},
    {"   -5|-5   |[]", FMT("%*d|%*d|[%.*d]", 5, -5, -5, -5, -1, 0)},
    {"ld", FMT("%lld", 5)},
    // texts
    {"(null)", FMT("%s", (const char*)nullptr)},
    {"abc|  ab|ab  ", FMT("%.3s|%4.2s|%-4.2s", "abcdef", "abc", "abc")},
    {"    %|x  |z", FMT("%5%|%-3c|%z", 'x')},
    {"abc", FMT("abc%")},
    {"abc", FMT("abc%-5")},
    {"10.1.2.3|  10.1.2.3|10.1|[]|[]|[]", FMT("%A|%10A|%.4A|[%A]|[%A]|[%A]", &kInetRef, &kInetRef,
                                              &kInetRef, &kOtherRef, &kNullRef, (void*)nullptr)},
    // floating point
    {"1.500000", FMT("%f", 1.5)},
    {"0.10", FMT("%.2f", 0.0999)},
    {"10.0", FMT("%.1f", 9.96)},
    {"1.0", FMT("%.1f", 0.99)},
    {"1.234568e+04", FMT("%e", 12345.678)},
    {"1.0e+01 1.000000e+100 1.50E-10", FMT("%.1e %e %.2E", 9.96, 1e100, 1.5e-10)},
    {"0.0001234 1e-05 100000 1e+06", FMT("%g %g %g %g", 0.0001234, 0.00001, 100000.0, 1000000.0)},
    {"5e+00", FMT("%.0g", 5.0)},
    {"1e+02 10 1.5 1.50000 3. 0",
     FMT("%.2g %g %g %#g %#.0f %g", 99.7, 9.9999996, 1.5, 1.5, 3.0, 0.0)},
    {"0.001 0.01 0.00 0", FMT("%.3f %.2f %.2f %.0f", 0.0005, 0.009, 0.000000009, 0.06)},
    {"0.000000", FMT("%f", -0.0)},
    {"-003.142|+1.50e+00| 2.5|2.5  ", FMT("%08.3f|%+.2e|% .1f|%-5.1f", -3.14159, 1.5, 2.5, 2.5)},
    {"   In", FMT("%5.2f", kInf)},
    {"-NaN NaN -Inf   NaN", FMT("%f %e %g %05f", -kNaN, kNaN, -kInf, kNaN)},
    // 16 significant digits at most: the integer part takes the budget (no
    // rounding, zeros after 17 digits), and the exponent form rounds only
    // while the precision is within the budget
    {"100000000000000000000.000000", FMT("%f", 1e20)},
    {"1.000000000000001e+00 1.0000000000000000e+00",
     FMT("%.15e %.16e", 1.0000000000000007, 1.0000000000000007)},
};

TEST(OutFmt, Conversions) {
  for (std::size_t i = 0; i < std::size(kOutCases); ++i) {
    const OutCase& c = kOutCases[i];
    char buf[128];
    // The fill holds no zero byte, so a terminator inside the buffer must come from the formatter.
    std::memset(buf, '#', sizeof buf);
    const int r = c.format(buf, sizeof buf);
    EXPECT_STREQ(buf, c.expect) << "case " << i;
    // The returned length leaves out the terminator: the first row is three fields of 5 and two
    // bars, 17.
    EXPECT_EQ(r, static_cast<int>(std::strlen(c.expect))) << "case " << i;
  }
}

TEST(OutFmt, FractionBeyondTheBudgetPrintsZeros) {
  char buf[64];
  // 22 characters are "0." and the 20 digits asked for; the last five of them are zeros where
  // exact division would go on with 3.
  ASSERT_EQ(sys::snprintf(buf, sizeof buf, "%.20f", 1.0 / 3), 22);
  EXPECT_EQ(std::string(buf, 17), "0.333333333333333");  // "0." and 15 computed digits
  EXPECT_STREQ(buf + 17, "00000");
}

// One call of the output function. The end call is marked by null data, which keeps it apart from
// an empty piece.
struct Piece {
  bool end;
  std::string text;
};

struct Recorder {
  std::vector<Piece> pieces;
  // The default -1 matches no call, since the index compared with it starts at 0.
  int failAt = -1;  // index of the call that fails

  // Stores the piece before deciding whether to fail, so a refused piece is recorded too and the
  // current call has index size() - 1. The text is copied because the data pointer is not kept
  // beyond the call.
  static int out(void* ctx, const char* data, std::size_t len) {
    auto* r = static_cast<Recorder*>(ctx);
    r->pieces.push_back({data == nullptr, data ? std::string(data, len) : std::string()});
    return static_cast<int>(r->pieces.size()) - 1 == r->failAt ? -1 : 0;
  }

  int format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = sys::_vsOutFmt(out, this, fmt, ap);
    va_end(ap);
    return r;
  }
};

TEST(OutFmt, HandsOverPiecesAndEndsWithTheEndCall) {
  Recorder r;
  int n = -1;
  short h[2] = {-1, 77};
  // The count is 2 + 40 + 2 = 44. The 39 blanks in front of the 7 arrive as one piece of 32 and
  // one of 7, so padding is handed over in blocks.
  EXPECT_EQ(r.format("ab%40dcd%n%hn", 7, &n, &h[0]), 44);
  EXPECT_EQ(n, 44);
  EXPECT_EQ(h[0], 44);
  EXPECT_EQ(h[1], 77);  // %hn stores 16 bits only
  const std::vector<std::string> texts = {"ab", std::string(32, ' '), std::string(7, ' '), "7",
                                          "cd"};
  // Must stop the test on a mismatch, because the loop below indexes pieces by the positions in
  // texts. The extra one is the end call.
  ASSERT_EQ(r.pieces.size(), texts.size() + 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_FALSE(r.pieces[i].end);
    EXPECT_EQ(r.pieces[i].text, texts[i]);
  }
  EXPECT_TRUE(r.pieces.back().end);
}

TEST(OutFmt, StopsAtTheFirstFailedPiece) {
  Recorder r;
  r.failAt = 1;
  // Piece 0 is "ab"; piece 1, the four blanks before the 7, is the one refused.
  EXPECT_EQ(r.format("ab%5dcd", 7), -1);
  EXPECT_EQ(r.pieces.size(), 2u);  // nothing after the failure, no end call
}

TEST(OutFmt, BufferBounds) {
  char buf[8];
  auto reset = [&] { std::memset(buf, '#', sizeof buf); };

  reset();
  EXPECT_EQ(sys::snprintf(buf, sizeof buf, "%s", "1234567"), 7);
  EXPECT_STREQ(buf, "1234567");
  reset();
  // Output that does not fit gives -1, not the length it would have had. The buffer still gets the
  // leading characters and a terminator, seven and one for a size of 8.
  EXPECT_EQ(sys::snprintf(buf, sizeof buf, "%d", 12345678), -1);
  EXPECT_STREQ(buf, "1234567");
  reset();
  EXPECT_EQ(sys::snprintf(buf, sizeof buf, "%20d", 1), -1);
  EXPECT_STREQ(buf, "       ");
  reset();
  // With size 0 not even the terminator may be written; with size 1, below, the terminator is all
  // that fits.
  EXPECT_EQ(sys::snprintf(buf, 0, "x"), -1);
  EXPECT_EQ(buf[0], '#');
  reset();
  EXPECT_EQ(sys::snprintf(buf, 1, ""), 0);
  EXPECT_EQ(buf[0], 0);
  reset();
  EXPECT_EQ(sys::snprintf(buf, 1, "a"), -1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], '#');

  // A width of INT_MIN taken from the arguments is a left-justified huge field.
  reset();
  // The width cannot be negated within an int, so plain negation would overflow here.
  EXPECT_EQ(sys::snprintf(buf, sizeof buf, "%*d", INT_MIN, 1), -1);
  EXPECT_STREQ(buf, "1      ");

  // The output function itself never writes into a buffer without room.
  reset();
  sys::SnprintfBuffer none{buf, 0};
  EXPECT_EQ(sys::snprintfOutFoo(&none, "a", 1), -1);
  // The end call fails as well, because the terminator needs a byte of its own.
  EXPECT_EQ(sys::snprintfOutFoo(&none, nullptr, 0), -1);
  EXPECT_EQ(buf[0], '#');

  char big[32];
  EXPECT_EQ(sys::sprintf(big, "%s-%d", "x", 5), 3);
  EXPECT_STREQ(big, "x-5");
}

// Skips the end call and sums in 64 bits, so a total past INT_MAX would show up instead of
// wrapping.
int countOut(void* ctx, const char* data, std::size_t len) {
  if (data) *static_cast<int64_t*>(ctx) += static_cast<int64_t>(len);
  return 0;
}

struct Counted {
  int result;
  int64_t handed;  // characters given to the output function
};

Counted count(const char* fmt, ...) {
  Counted c{0, 0};
  va_list ap;
  va_start(ap, fmt);
  c.result = sys::_vsOutFmt(countOut, &c.handed, fmt, ap);
  va_end(ap);
  return c;
}

TEST(OutFmt, FieldSizeLimits) {
  // A digit that would push the number over the limit is dropped: 9999 stays 9999 when the fifth 9
  // arrives. 32749 is still accepted, while 32750 loses its last digit and becomes 3275. Precision
  // follows the same rule.
  EXPECT_EQ(count("%99999d", 1).result, 9999);
  EXPECT_EQ(count("%32749d", 1).result, 32749);
  EXPECT_EQ(count("%32750d", 1).result, 3275);
  EXPECT_EQ(count("%.99999d", 1).result, 9999);
}

TEST(OutFmt, FailsWhenTheCountNoLongerFitsAnInt) {
  // The field gives INT_MAX - 1 characters and the x brings the count to INT_MAX, so the final 2
  // is the first character that no longer fits.
  const Counted c = count("%*dx%d", INT_MAX - 1, 1, 2);
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.handed, INT_MAX);  // everything up to the limit, nothing past it
}

}  // namespace
