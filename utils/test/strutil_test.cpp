#include "utils/strutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/sysmem.h"

namespace {

TEST(StrUtil, BoundedCopyAndAppend) {
  struct Case {
    bool append;
    const char* dst;  // initial contents; "abcd" fills a 4-byte buffer without NUL
    const char* src;
    std::size_t size;
    const char* expect;
    std::size_t result;
  };
  const Case cases[] = {
      {false, "", "abcdef", 4, "abc", 6},
      {false, "", "ab", 4, "ab", 2},
      {false, "xyz", "abcdef", 0, "xyz", 6},
      {true, "ab", "def", 4, "abd", 5},
      {true, "ab", "c", 8, "abc", 3},
      {true, "abc", "de", 4, "abc", 5},
      {true, "abcd", "xyz", 4, "abcd", 7},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, c.dst, std::strlen(c.dst));
    const std::size_t r =
        c.append ? sys::strlcat(buf, c.src, c.size) : sys::strlcpy(buf, c.src, c.size);
    EXPECT_EQ(r, c.result) << c.dst << (c.append ? " += " : " = ") << c.src;
    EXPECT_STREQ(buf, c.expect) << c.dst << (c.append ? " += " : " = ") << c.src;
  }
}

TEST(StrUtil, Duplicate) {
  const char* text = "dup me";
  char* copy = sys::strdup(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  sys::free(copy);
  EXPECT_EQ(sys::strdup(nullptr), nullptr);
}

TEST(StrUtil, SnrprintfReportsTheRoomLeft) {
  char buf[100];
  EXPECT_EQ(sys::snrprintf(buf, 100, "%s", "12345678901234567890"), 80u);
  EXPECT_EQ(sys::snrprintf(buf, 10, "%s", "12345678901234567890"), 0u);
  EXPECT_STREQ(buf, "123456789");
  buf[0] = '#';
  EXPECT_EQ(sys::snrprintf(buf, 0, "abc"), 0u);
  EXPECT_EQ(buf[0], '#');

  // One text of many lines in a fixed buffer: the line that does not fit is
  // cut, and nothing is written once no room is left.
  char text[16];
  std::size_t room = sizeof text;
  for (int i = 1; i <= 4; ++i)
    room = sys::snrprintf(text + sizeof text - room, room, "line %d\n", i);
  EXPECT_EQ(room, 0u);
  EXPECT_STREQ(text, "line 1\nline 2\nl");
}

TEST(StrUtil, CaseInsensitiveCompare) {
  EXPECT_EQ(sys::strncasecmp("ABc", "abd", 2), 0);
  EXPECT_LT(sys::strncasecmp("ABc", "abd", 3), 0);
  EXPECT_EQ(sys::strncasecmp("x", "y", 0), 0);
  EXPECT_LT(sys::strcasecmp("a", "B"), 0);
  EXPECT_EQ(sys::strcasecmp("Hello", "hELLO"), 0);
  EXPECT_EQ(sys::strcasecmp("abc", "ab"), 'c');
  EXPECT_EQ(sys::strcasecmp("[", "a"), '[' - 'a');  // compared after lower-casing
}

TEST(StrUtil, EscapeSequences) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\\tb", "a\tb"},
      {"a\\qb", "aqb"},
      {"ab\\", "ab"},
      {"\\\\n\\\"", "\\n\""},
      {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
      {"a\\0b", "a"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(sys::translateEscapeSequences(s.data()), 1);
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
  EXPECT_EQ(sys::translateEscapeSequences(nullptr), 1);
}

}  // namespace
