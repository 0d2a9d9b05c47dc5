/*
 * Runs a table of formatted scans and compares one string per row, made of the return value
 * followed by each destination, so a destination that must stay untouched is checked as strictly
 * as a stored one. A row's lambda builds fresh Slots and hands pointers into them to scan, which
 * calls sys::sscanf and then renders the same pointers through the show overload for their type. A
 * second test gives characters back to a StringSource inside a spawned process and expects the
 * process to die, with the failed check named in the kernel's error report.
 */
#include "utils/scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "ose/kernel.h"

namespace {

// Destinations with recognisable contents, so that what a scan left alone
// shows as well as what it stored.
struct Slots {
  int i[2] = {-99, -99};
  unsigned u = 99;
  // Two neighbours, so that a short conversion storing too many bytes shows: "7" with "%hd" must
  // leave h[1] at -1.
  short h[2] = {-1, -1};
  void* p = nullptr;
  // Seven tildes and a terminator. "%c" adds no terminator of its own, so 'a' reads back as
  // "a~~~~~~" and the last byte still ends the string.
  char s[2][8] = {"~~~~~~~", "~~~~~~~"};
};

std::string show(const int* v) { return std::to_string(*v); }
std::string show(const unsigned* v) { return std::to_string(*v); }
std::string show(const short* v) { return std::to_string(*v); }
std::string show(void* const* v) {
  char b[16];
  std::snprintf(b, sizeof b, "%p", *v);
  return b;
}
std::string show(const char* v) { return "[" + std::string(v) + "]"; }

// "result value value ..." of one scan.
template <class... T>
std::string scan(const char* in, const char* fmt, T*... dst) {
  // The scan finishes before any destination is read. Without destinations the fold below adds
  // nothing and the result is the bare count, as in the "%f" row.
  std::string out = std::to_string(sys::sscanf(in, fmt, dst...));
  ((out += ' ', out += show(dst)), ...);
  return out;
}

struct ScanCase {
  const char* input;
  const char* format;
  const char* expect;
  std::function<std::string(const char*, const char*)> run;
};

// The destination arguments are pasted inside the lambda, so v in a row means that run's own
// Slots.
#define ROW(input, format, expect, ...)                                        \
  {                                                                            \
    input, format, expect, [](const char* in, const char* f) {                 \
      Slots v;                                                                 \
      return scan(in, f __VA_OPT__(, ) __VA_ARGS__);                           \
    }                                                                          \
  }

// 39 ones fill the first "%d", which saturates at 2147483647, and the 7 is left for the second.
// The table keeps this string's c_str(), so it must be defined before the table and stay
// unchanged.
const std::string kDigits40 = std::string(39, '1') + "7";

// On empty input "%s" and "%c" give -1, while "%d" and a set give 0. "%hd" keeps the low 16 bits:
// 70000 - 65536 = 4464. "%n" stores the characters consumed but is not counted.
const ScanCase kScanCases[] = {
    // integers
    ROW("12 -7", "%d%d", "2 12 -7", &v.i[0], &v.i[1]),
    ROW("0x1F", "%i", "1 31", &v.i[0]),
    ROW("017", "%i", "1 15", &v.i[0]),
    ROW("0x", "%x%c", "2 0 [x~~~~~~]", &v.u, v.s[0]),
    ROW("+0x1F", "%i%s", "2 0 [x1F]", &v.i[0], v.s[0]),
    ROW("0x5", "%d%s", "2 0 [x5]", &v.i[0], v.s[0]),
    ROW("-08 09", "%i%i%s", "3 -8 0 [9]", &v.i[0], &v.i[1], v.s[0]),
    ROW("", "%d", "0 -99", &v.i[0]),
    ROW("abc", "%d", "0 -99", &v.i[0]),
    ROW("-x", "%d%s", "0 -99 [~~~~~~~]", &v.i[0], v.s[0]),
    ROW("12345", "%3d%d", "2 123 45", &v.i[0], &v.i[1]),
    ROW("777 4000000000 0xbeef", "%o%u%p", "3 511 4000000000 0xbeef", &v.i[0], &v.u, &v.p),
    ROW("70000 -1", "%hd%hu", "2 4464 -1", &v.h[0], &v.h[1]),
    ROW("7", "%hd", "1 7 -1", &v.h[0], &v.h[1]),
    // at most 39 characters per integer; an overflowing value saturates
    ROW(kDigits40.c_str(), "%d%d", "2 2147483647 7", &v.i[0], &v.i[1]),
    ROW("1 2", "%*d %d", "1 2", &v.i[0]),
    // strings, characters, sets
    ROW("", "%s", "-1 [~~~~~~~]", v.s[0]),
    ROW("   ", "%s", "-1 [~~~~~~~]", v.s[0]),
    ROW("abcdef", "%3s%s", "2 [abc] [def]", v.s[0], v.s[1]),
    ROW("ab", "%c%c", "2 [a~~~~~~] [b~~~~~~]", v.s[0], v.s[1]),
    ROW("ab", "%3c%c", "1 [ab~~~~~] [~~~~~~~]", v.s[0], v.s[1]),
    ROW("", "%c", "-1 [~~~~~~~]", v.s[0]),
    ROW("", "%[a-z]", "0 [~~~~~~~]", v.s[0]),
    ROW("abcabd", "%[a-c]", "1 [abcab]", v.s[0]),
    ROW("abcdef", "%2[a-z]%s", "2 [ab] [cdef]", v.s[0], v.s[1]),
    ROW("key,5", "%[^,],%d", "2 [key] 5", v.s[0], &v.i[0]),
    ROW("]a]b", "%[]a]", "1 []a]]", v.s[0]),
    ROW("ab]c", "%[^]]", "1 [ab]", v.s[0]),
    ROW("az-b", "%[z-a]", "1 [az-]", v.s[0]),
    ROW("-a-b", "%[a-]", "1 [-a-]", v.s[0]),
    ROW("adcbe-f", "%[a-c-e]", "1 [adcbe]", v.s[0]),  // a chained range runs from a to e
    ROW("acb-d", "%[a-c-b]", "1 [acb-]", v.s[0]),     // but not back down to b
    ROW("ab", "%[a-b", "1 [ab]", v.s[0]),
    // literals, counts, conversions without input
    ROW("  42  x", "%d %n%c", "2 42 6 [x~~~~~~]", &v.i[0], &v.i[1], v.s[0]),
    ROW("42", "%d%n", "1 42 2", &v.i[0], &v.i[1]),
    ROW("a1 b2", "a%d c%d", "1 1 -99", &v.i[0], &v.i[1]),
    ROW("5%6", "%d%%%d", "2 5 6", &v.i[0], &v.i[1]),
    ROW("1.5", "%f", "0"),
    ROW("1.5", "%f%d", "1 1", &v.i[0]),
    ROW("5 6", "%d %", "1 5", &v.i[0]),
    ROW("5 6", "%d %5", "1 5", &v.i[0]),
};

TEST(InFmt, Conversions) {
  for (const ScanCase& c : kScanCases)
    EXPECT_EQ(c.run(c.input, c.format), c.expect) << c.format << " on \"" << c.input << '"';
}

TEST(InFmt, GivingBackWhatWasNotTakenEndsTheProcess) {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  struct Case {
    sys::StringSource src;
    int c;
    const char* check;
  };
  // The first source has nothing taken yet; the second has taken 'a' but is offered 'b'.
  const Case cases[] = {{{0, "ab"}, 'a', "data->index > 0"}, {{1, "ab"}, 'b', "data->buffer[data->index] == c"}};
  for (const Case& c : cases) {
    bool returned = false;
    sys::StringSource src = c.src;
    ose::PROCESS p = k.spawn("scanner", [&] {
      sys::ungetch(&src, c.c);
      returned = true;
    });
    k.run();
    EXPECT_FALSE(returned);
    EXPECT_FALSE(k.alive(p));
    // Stops here if there is no report, since back() on an empty container is undefined.
    ASSERT_FALSE(k.error_reports().empty());
    EXPECT_NE(k.error_reports().back().find(c.check), std::string::npos) << k.error_reports().back();
  }
}

}  // namespace
