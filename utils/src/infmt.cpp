#include "utils/scan.h"

#include "ose/ose.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sys {
namespace {

#define INFMT_ASSERT(expr) OSE_ASSERT(expr)

// Characters an integer conversion collects, at most; the rest stay in the input.
constexpr int kMaxIntChars = 39;

bool isSpace(int c) { return c >= 0 && std::isspace(c); }

// Stores the low 16 or all 32 bits of v into whatever integer the caller
// passed, without assuming its signedness.
void store(void* dst, uint32_t v, bool half) {
  if (half) {
    const auto v16 = static_cast<uint16_t>(v);
    std::memcpy(dst, &v16, sizeof v16);
  } else {
    std::memcpy(dst, &v, sizeof v);
  }
}

class Scanner {
 public:
  Scanner(PeekFunc* peek, GetFunc* get, UngetFunc* unget, void* src, va_list args)
      : peek_(peek), get_(get), unget_(unget), src_(src) {
    va_copy(args_, args);
  }
  ~Scanner() { va_end(args_); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  int run(const char* f);

 private:
  struct Spec {
    int width = 0;  // 0: none
    bool suppress = false;
    bool half = false;
    char conv = 0;
  };

  int peek() { return peek_(src_); }
  int take() {
    const int c = get_(src_);
    if (c >= 0) ++read_;
    return c;
  }
  void giveBack(int c) {
    unget_(src_, c);
    --read_;
  }
  void skipSpace() {
    while (isSpace(peek())) take();
  }
  // The literal c from the format: taken when the input has it.
  bool match(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    take();
    return true;
  }
  // Result of a string or character conversion that finds no input.
  int endOfInput() const { return assigned_ ? assigned_ : -1; }

  bool integer(const Spec& s);
  void* dest(const Spec& s) { return s.suppress ? nullptr : va_arg(args_, void*); }

  PeekFunc* peek_;
  GetFunc* get_;
  UngetFunc* unget_;
  void* src_;
  va_list args_;
  int assigned_ = 0;
  uint32_t read_ = 0;
};

// False when no digit was found; the scan ends then.
bool Scanner::integer(const Spec& s) {
  const char conv = s.conv;
  int base = conv == 'i' ? 0 : conv == 'o' ? 8 : conv == 'd' || conv == 'u' ? 10 : 16;
  const bool prefixOk = conv == 'i' || conv == 'x' || conv == 'p';
  const int max = s.width == 0 || s.width > kMaxIntChars ? kMaxIntChars : s.width;
  char buf[kMaxIntChars + 1];
  int len = 0;
  while (len < max) {
    const int c = peek();
    bool ok;
    if (c == '+' || c == '-') {
      ok = len == 0;
    } else if (c == '0') {
      ok = true;
      if (base == 0 && len == 0) base = 8;
    } else if (c == 'x' || c == 'X') {
      ok = prefixOk && len == 1 && buf[0] == '0';
      if (ok) base = 16;
    } else if (c >= '1' && c <= '7') {
      ok = true;
      if (base == 0) base = 10;
    } else if (c == '8' || c == '9') {
      ok = (base ? base : 10) > 8;
    } else {
      ok = c >= 0 && std::isxdigit(c) && base > 10;
    }
    if (!ok) break;
    buf[len++] = static_cast<char>(take());
  }
  if (len == 0 || (len == 1 && (buf[0] == '+' || buf[0] == '-'))) {
    if (len) giveBack(buf[0]);
    return false;
  }
  // "0x" without a digit reads as 0 and leaves the x.
  if (buf[len - 1] == 'x' || buf[len - 1] == 'X') giveBack(buf[--len]);
  buf[len] = 0;
  // Still 0 only for a sign followed by zeros and 8s or 9s, collected as
  // decimal: strtol must not take the zero for an octal prefix.
  if (base == 0) base = 10;
  if (!s.suppress) {
    void* dst = va_arg(args_, void*);
    if (conv == 'd' || conv == 'i')
      store(dst, static_cast<uint32_t>(std::strtol(buf, nullptr, base)), s.half);
    else
      store(dst, static_cast<uint32_t>(std::strtoul(buf, nullptr, base)), s.half && conv != 'p');
    ++assigned_;
  }
  return true;
}

int Scanner::run(const char* f) {
  for (;;) {
    const char fc = *f++;
    if (fc == 0) return assigned_;
    if (isSpace(static_cast<unsigned char>(fc))) {
      skipSpace();
      continue;
    }
    if (fc != '%') {
      if (!match(fc)) return assigned_;
      continue;
    }

    Spec s;
    for (;; ++f) {
      if (*f >= '0' && *f <= '9') {
        const int d = *f - '0';
        s.width = s.width <= (INT_MAX - d) / 10 ? s.width * 10 + d : INT_MAX;
      } else if (*f == '*') {
        s.suppress = true;
      } else if (*f == 'h') {
        s.half = true;
      } else if (*f != 'l' && *f != 'L') {
        break;
      }
    }
    // A format that ends inside a conversion ends the scan.
    if (*f == 0) return assigned_;
    s.conv = *f++;

    switch (s.conv) {
      case '%':
        if (!match('%')) return assigned_;
        break;
      case 'n':
        if (!s.suppress) store(va_arg(args_, void*), read_, s.half);
        break;
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'p':
        skipSpace();
        if (!integer(s)) return assigned_;
        break;
      case 's': {
        skipSpace();
        if (peek() < 0) return endOfInput();
        auto* dst = static_cast<char*>(dest(s));
        for (int n = 0; (s.width == 0 || n < s.width) && peek() >= 0 && !isSpace(peek()); ++n) {
          const char c = static_cast<char>(take());
          if (dst) *dst++ = c;
        }
        if (dst) {
          *dst = 0;
          ++assigned_;
        }
        break;
      }
      case 'c': {
        if (peek() < 0) return endOfInput();
        auto* dst = static_cast<char*>(dest(s));
        for (int n = 0; n < (s.width ? s.width : 1) && peek() >= 0; ++n) {
          const char c = static_cast<char>(take());
          if (dst) *dst++ = c;
        }
        if (!s.suppress) ++assigned_;
        break;
      }
      case '[': {
        unsigned char set[256];
        f = compute_scanset(set, f);
        const int first = peek();
        if (first < 0 || !set[first]) return assigned_;
        auto* dst = static_cast<char*>(dest(s));
        for (int n = 0, c; (s.width == 0 || n < s.width) && (c = peek()) >= 0 && set[c]; ++n) {
          take();
          if (dst) *dst++ = static_cast<char>(c);
        }
        if (dst) {
          *dst = 0;
          ++assigned_;
        }
        break;
      }
      default:  // floating point and unknown conversions read nothing
        skipSpace();
        break;
    }
  }
}

}  // namespace

const char* compute_scanset(unsigned char table[256], const char* f) {
  std::memset(table, 0, 256);
  const bool invert = *f == '^';
  if (invert) ++f;
  // The first character is a member even when it is "]".
  int prev = -1;  // last member, the start of a possible range
  if (*f) {
    prev = static_cast<unsigned char>(*f++);
    table[prev] = 1;
  }
  while (*f && *f != ']') {
    const auto c = static_cast<unsigned char>(*f++);
    const auto hi = static_cast<unsigned char>(*f);
    if (c == '-' && prev >= 0 && hi != 0 && hi != ']' && hi >= prev) {
      for (int i = prev; i <= hi; ++i) table[i] = 1;
      ++f;
      prev = hi;  // a further "-" goes on from the range's end: a-c-e is a to e
      continue;
    }
    table[c] = 1;
    prev = c;
  }
  if (*f == ']') ++f;
  if (invert)
    for (int i = 0; i < 256; ++i) table[i] = !table[i];
  return f;
}

int _vsInFmt(PeekFunc* peek, GetFunc* get, UngetFunc* unget, void* src, const char* fmt,
             va_list args) {
  Scanner s(peek, get, unget, src, args);
  return s.run(fmt);
}

int peekch(void* src) {
  const auto* data = static_cast<const StringSource*>(src);
  const auto c = static_cast<unsigned char>(data->buffer[data->index]);
  return c ? c : -1;
}

int getch(void* src) {
  auto* data = static_cast<StringSource*>(src);
  const int c = peekch(src);
  if (c >= 0) ++data->index;
  return c;
}

void ungetch(void* src, int c) {
  auto* data = static_cast<StringSource*>(src);
  INFMT_ASSERT(c >= 0 && c <= 0xff);
  INFMT_ASSERT(data->index > 0);
  --data->index;
  INFMT_ASSERT((unsigned char)data->buffer[data->index] == c);
}

int sscanf(const char* str, const char* fmt, ...) {
  StringSource src{0, str};
  va_list ap;
  va_start(ap, fmt);
  const int r = _vsInFmt(peekch, getch, ungetch, &src, fmt, ap);
  va_end(ap);
  return r;
}

}  // namespace sys
