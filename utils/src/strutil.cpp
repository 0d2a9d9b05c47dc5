#include "utils/strutil.h"

#include <cstdarg>
#include <cstring>

#include "utils/fmt.h"
#include "utils/sysmem.h"

namespace sys {
namespace {

int lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

}  // namespace

std::size_t strlcpy(char* dst, const char* src, std::size_t size) {
  const std::size_t len = std::strlen(src);
  if (size > 0) {
    const std::size_t n = len < size ? len : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
  }
  return len;
}

std::size_t strlcat(char* dst, const char* src, std::size_t size) {
  const auto* end = static_cast<const char*>(std::memchr(dst, 0, size));
  if (end == nullptr) return size + std::strlen(src);
  const auto used = static_cast<std::size_t>(end - dst);
  return used + sys::strlcpy(dst + used, src, size - used);
}

char* strdup(const char* s) {
  if (s == nullptr) return nullptr;
  const std::size_t size = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(sys::malloc(size));
  if (copy != nullptr) std::memcpy(copy, s, size);
  return copy;
}

std::size_t snrprintf(char* buf, std::size_t room, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = sys::vsnprintf(buf, room, fmt, ap);
  va_end(ap);
  return n < 0 ? 0 : room - static_cast<std::size_t>(n);
}

int strcasecmp(const char* a, const char* b) {
  return sys::strncasecmp(a, b, static_cast<std::size_t>(-1));
}

int strncasecmp(const char* a, const char* b, std::size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    const int d = lower(*a) - lower(*b);
    if (d != 0 || *a == 0) return d;
  }
  return 0;
}

char getEscapedChar(char c) {
  switch (c) {
    case '0': return '\0';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return c;  // backslash and quotes included
  }
}

int translateEscapeSequences(char* s) {
  if (s == nullptr) return 1;
  char* w = s;
  for (const char* r = s; *r; ++r) {
    if (*r != '\\') {
      *w++ = *r;
    } else if (*++r == 0) {
      break;
    } else {
      *w++ = getEscapedChar(*r);
    }
  }
  *w = 0;
  return 1;
}

}  // namespace sys
