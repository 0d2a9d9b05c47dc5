#include "utils/fmt.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace sys {
namespace {

constexpr char kSpaces[] = "                                ";
constexpr char kZeros[] = "00000000000000000000000000000000";
constexpr std::size_t kFillRun = sizeof kSpaces - 1;
static_assert(sizeof kZeros == sizeof kSpaces);

// Digits stop counting once the number reaches this, so 32749 is the largest
// width that can be written (the same bound keeps precisions from overflowing).
constexpr int kCountStop = 3275;

// Significant digits produced for a double; the integer part of the fixed form
// may produce one more.
constexpr int kDigitBudget = 16;
constexpr int kMaxIntDigits = 17;
// Fixed form below 1: "0", up to 323 leading fraction zeros (the smallest
// double is 4.9e-324), the significant digits.
constexpr int kFloatBuf = 1 + 323 + kDigitBudget;

struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int64_t width = 0;
  int64_t prec = -1;  // not given
  char length = 0;
  char conv = 0;
};

int readCount(const char*& p) {
  int n = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (n < kCountStop) n = n * 10 + (*p - '0');
  return n;
}

// Scales m > 0 to 1 <= m < 10 in double arithmetic and returns the decimal
// exponent taken out; 0 stays 0.
int normalise(double& m) {
  int x = 0;
  if (m >= 10) {
    if (m >= 1e16) {
      while (m >= 1e64) m /= 1e64, x += 64;
      while (m >= 1e32) m /= 1e32, x += 32;
      while (m >= 1e16) m /= 1e16, x += 16;
    }
    while (m >= 1e8) m /= 1e8, x += 8;
    while (m >= 1e4) m /= 1e4, x += 4;
    while (m >= 10) m /= 10, x += 1;
  } else if (m > 0 && m < 1) {
    if (m < 1e-15) {
      while (m < 1e-63) m *= 1e64, x -= 64;
      while (m < 1e-31) m *= 1e32, x -= 32;
      while (m < 1e-15) m *= 1e16, x -= 16;
    }
    while (m < 1e-7) m *= 1e8, x -= 8;
    while (m < 0.001) m *= 1e4, x -= 4;
    while (m < 1) m *= 10, x -= 1;
  }
  if (m >= 10) m /= 10, x += 1;
  return x;
}

class Engine {
 public:
  Engine(OutFunc* out, void* ctx, va_list args) : out_(out), ctx_(ctx) { va_copy(args_, args); }
  ~Engine() { va_end(args_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int run(const char* f);

 private:
  bool parse(const char*& f, Spec& s);
  bool convert(const Spec& s);
  bool integer(const Spec& s);
  bool floating(const Spec& s);
  bool text(const Spec& s, const char* t, std::size_t len);
  bool cutText(const Spec& s, const char* t);
  bool put(const char* p, std::size_t n);
  bool fill(const char* run, int64_t n);

  OutFunc* out_;
  void* ctx_;
  va_list args_;
  int64_t count_ = 0;
  bool sinkFailed_ = false;
};

bool Engine::put(const char* p, std::size_t n) {
  if (n == 0) return true;
  // A count that no longer fits the result would be reported as garbage.
  if (count_ + static_cast<int64_t>(n) > INT_MAX) return false;
  if (out_(ctx_, p, n) < 0) {
    sinkFailed_ = true;
    return false;
  }
  count_ += static_cast<int64_t>(n);
  return true;
}

bool Engine::fill(const char* run, int64_t n) {
  for (; n > 0; n -= static_cast<int64_t>(kFillRun))
    if (!put(run, static_cast<std::size_t>(std::min<int64_t>(n, kFillRun)))) return false;
  return true;
}

bool Engine::text(const Spec& s, const char* t, std::size_t len) {
  const int64_t pad = s.width - static_cast<int64_t>(len);
  return (s.left || fill(kSpaces, pad)) && put(t, len) && (!s.left || fill(kSpaces, pad));
}

// Text cut to the precision; never reads past it, so the text needs no NUL
// within the precision.
bool Engine::cutText(const Spec& s, const char* t) {
  std::size_t len = 0;
  while ((s.prec < 0 || static_cast<int64_t>(len) < s.prec) && t[len]) ++len;
  return text(s, t, len);
}

bool Engine::parse(const char*& f, Spec& s) {
  for (;; ++f) {
    if (*f == '-') s.left = true;
    else if (*f == '+') s.plus = true;
    else if (*f == '0') s.zero = true;
    else if (*f == '#') s.alt = true;
    else if (*f == ' ') s.space = true;
    else break;
  }
  if (*f == '*') {
    ++f;
    const int w = va_arg(args_, int);
    if (w < 0) s.left = true;
    s.width = w < 0 ? -static_cast<int64_t>(w) : w;
  } else {
    s.width = readCount(f);
  }
  if (*f == '.') {
    ++f;
    if (*f == '*') {
      ++f;
      s.prec = std::max(va_arg(args_, int), 0);
    } else {
      s.prec = readCount(f);
    }
  }
  if (*f == 'h' || *f == 'l' || *f == 'L') s.length = *f++;
  // A format that ends inside a conversion ends the output there.
  if (*f == 0) return false;
  s.conv = *f++;
  return true;
}

bool Engine::integer(const Spec& s) {
  uint32_t v = s.conv == 'p'
                   ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(args_, void*)))
                   : va_arg(args_, unsigned);
  if (s.prec == 0 && v == 0) return true;

  char prefix[2];
  std::size_t plen = 0;
  unsigned base = 16;
  const char* digits = "0123456789abcdef";
  switch (s.conv) {
    case 'd':
    case 'i':
      base = 10;
      if (static_cast<int32_t>(v) < 0) {
        prefix[plen++] = '-';
        v = 0u - v;
      } else if (s.plus) {
        prefix[plen++] = '+';
      } else if (s.space) {
        prefix[plen++] = ' ';
      }
      break;
    case 'u': base = 10; break;
    case 'o': base = 8; break;
    case 'X': digits = "0123456789ABCDEF"; break;
    default: break;
  }
  if (s.length == 'h' && s.conv != 'd' && s.conv != 'i') v &= 0xFFFF;

  char buf[12];
  char* const end = buf + sizeof buf;
  char* d = end;
  const uint32_t value = v;
  do {
    *--d = digits[v % base];
    v /= base;
  } while (v);
  if (s.alt) {
    if (s.conv == 'o') {
      if (*d != '0') *--d = '0';
    } else if (base == 16 && value != 0) {
      prefix[plen++] = '0';
      prefix[plen++] = s.conv == 'X' ? 'X' : 'x';
    }
  }

  const auto ndig = static_cast<int64_t>(end - d);
  const auto np = static_cast<int64_t>(plen);
  int64_t zeros = std::max<int64_t>(s.prec - ndig, 0);
  if (s.prec < 0 && s.zero && !s.left) zeros = std::max<int64_t>(s.width - np - ndig, 0);
  const int64_t pad = s.width - (np + zeros + ndig);
  return (s.left || fill(kSpaces, pad)) && put(prefix, plen) && fill(kZeros, zeros) &&
         put(d, static_cast<std::size_t>(ndig)) && (!s.left || fill(kSpaces, pad));
}

bool Engine::floating(const Spec& s) {
  double m = va_arg(args_, double);
  const auto bits = std::bit_cast<uint64_t>(m);
  const auto hi = static_cast<uint32_t>(bits >> 32);
  const auto lo = static_cast<uint32_t>(bits);
  if ((hi & 0x7FF00000) == 0x7FF00000) {
    const bool nan = (hi & 0x000FFFFF) != 0 || lo != 0;
    const bool neg = (hi & 0x80000000) != 0;
    return cutText(s, nan ? (neg ? "-NaN" : "NaN") : (neg ? "-Inf" : "Inf"));
  }

  // Negative zero counts as positive.
  char sign = 0;
  if (hi > 0x80000000u || (hi == 0x80000000u && lo != 0)) {
    sign = '-';
    m = -m;
  } else if (s.plus) {
    sign = '+';
  } else if (s.space) {
    sign = ' ';
  }

  int x = normalise(m);
  const bool g = s.conv == 'g' || s.conv == 'G';
  const bool upper = s.conv == 'E' || s.conv == 'G';
  const int64_t given = s.prec < 0 ? 6 : s.prec;
  const int64_t expPrec = std::max<int64_t>(given - 1, 0);  // of g's exponent form
  bool expForm = s.conv == 'e' || s.conv == 'E';
  int64_t p = given;  // fraction places of the chosen form
  if (g) {
    expForm = x < -4 || x >= given;
    p = expForm ? expPrec : std::max<int64_t>((given ? given : 1) - (x + 1), 0);
  }

  // Produced digits, integer part first; places past them print as zeros.
  char d[kFloatBuf + 1];
  int n = 0;
  int intLen = 1;
  int64_t intZeros = 0;
  bool round = true;
  auto next = [&m] {
    const int v = std::min(static_cast<int>(m), 9);
    m = (m - v) * 10;
    return static_cast<char>('0' + v);
  };
  if (expForm) {
    d[n++] = next();
    while (n - 1 < p && n < kDigitBudget) d[n++] = next();
    round = n - 1 == p;  // not when the budget cut the precision short
  } else if (x >= 0) {
    intLen = std::min(x + 1, kMaxIntDigits);
    intZeros = x + 1 - intLen;
    while (n < intLen) d[n++] = next();
    while (n - intLen < p && n < kDigitBudget) d[n++] = next();
    round = p == 0 || n > intLen;  // not when the integer part took the budget
  } else {
    d[n++] = '0';
    const int lead = static_cast<int>(std::min<int64_t>(p, -x - 1));
    std::memset(d + n, '0', static_cast<std::size_t>(lead));
    n += lead;
    for (int sig = 1; n - 1 < p && sig < kDigitBudget; ++sig) d[n++] = next();
    // When the precision ends in the leading zeros, m belongs to a place
    // further right: below half a unit of the last printed place.
    round = !(lead == p && -x - 1 > p);
  }

  if (round && m >= 5) {
    int i = n - 1;
    while (i >= 0 && d[i] == '9') d[i--] = '0';
    if (i >= 0) {
      ++d[i];
    } else {
      // Carry out of the leading digit: all produced digits are 0 now.
      d[0] = '1';
      if (expForm) {
        ++x;
      } else if (g && x + 1 >= given) {
        expForm = true;
        ++x;
        p = expPrec;
        n = intLen = 1;
      } else {
        d[n++] = '0';
        ++intLen;
      }
    }
  }

  int64_t fracZeros = p - (n - intLen);
  bool point = p != 0 || s.alt;
  if (g && !s.alt) {
    while (n > intLen && d[n - 1] == '0') --n;
    fracZeros = 0;
    point = n > intLen;
  }

  char e[5];
  std::size_t elen = 0;
  if (expForm) {
    const int ax = x < 0 ? -x : x;
    e[elen++] = upper ? 'E' : 'e';
    e[elen++] = x < 0 ? '-' : '+';
    if (ax >= 100) e[elen++] = static_cast<char>('0' + ax / 100);
    e[elen++] = static_cast<char>('0' + ax / 10 % 10);
    e[elen++] = static_cast<char>('0' + ax % 10);
  }

  const std::size_t slen = sign ? 1 : 0;
  const int64_t total = static_cast<int64_t>(slen) + n + intZeros + (point ? 1 : 0) + fracZeros +
                        static_cast<int64_t>(elen);
  const int64_t pad = s.width - total;
  const bool zeroFill = s.zero && !s.left;
  return (s.left || zeroFill || fill(kSpaces, pad)) && put(&sign, slen) &&
         (!zeroFill || fill(kZeros, pad)) && put(d, static_cast<std::size_t>(intLen)) &&
         fill(kZeros, intZeros) && put(".", point ? 1 : 0) &&
         put(d + intLen, static_cast<std::size_t>(n - intLen)) && fill(kZeros, fracZeros) &&
         put(e, elen) && (!s.left || fill(kSpaces, pad));
}

bool Engine::convert(const Spec& s) {
  switch (s.conv) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      return integer(s);
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      return floating(s);
    case 's': {
      const char* t = va_arg(args_, const char*);
      return cutText(s, t ? t : "(null)");
    }
    case 'A': {
      const void* ref = va_arg(args_, const void*);
      const unsigned char* sa = nullptr;
      if (ref) std::memcpy(&sa, ref, sizeof sa);
      // A missing address prints like one of another family.
      char dotted[16] = "";
      if (sa && sa[1] == 2)
        sys::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", sa[4], sa[5], sa[6], sa[7]);
      return cutText(s, dotted);
    }
    case 'c': {
      const char c = static_cast<char>(va_arg(args_, int));
      return text(s, &c, 1);
    }
    case 'n': {
      void* dst = va_arg(args_, void*);
      if (s.length == 'h') {
        const auto v = static_cast<int16_t>(count_);
        std::memcpy(dst, &v, sizeof v);
      } else {
        const auto v = static_cast<int32_t>(count_);
        std::memcpy(dst, &v, sizeof v);
      }
      return true;
    }
    default:  // "%" and any character without a meaning print as themselves
      return text(s, &s.conv, 1);
  }
}

int Engine::run(const char* f) {
  bool ok = true;
  while (ok && *f) {
    if (*f != '%') {
      const char* start = f;
      while (*f && *f != '%') ++f;
      ok = put(start, static_cast<std::size_t>(f - start));
      continue;
    }
    ++f;
    Spec s;
    if (!parse(f, s)) break;
    ok = convert(s);
  }
  if (sinkFailed_) return -1;
  // The end call comes also after an overflowing count, so a buffer is left
  // terminated.
  const int end = out_(ctx_, nullptr, 0);
  return ok && end >= 0 ? static_cast<int>(count_) : -1;
}

}  // namespace

int _vsOutFmt(OutFunc* out, void* ctx, const char* fmt, va_list args) {
  Engine e(out, ctx, args);
  return e.run(fmt);
}

int snprintfOutFoo(void* ctx, const char* data, std::size_t len) {
  auto* b = static_cast<SnprintfBuffer*>(ctx);
  if (data == nullptr) {
    if (b->room == 0) return -1;
    *b->pos = 0;
    return 0;
  }
  for (; len > 0 && b->room > 1; --len, --b->room) *b->pos++ = *data++;
  if (len == 0) return 0;
  // No room at all means no byte of the buffer may be touched, not even a NUL.
  if (b->room > 0) *b->pos = 0;
  return -1;
}

int vsnprintf(char* buf, std::size_t size, const char* fmt, va_list args) {
  if (size == 0) return -1;
  SnprintfBuffer b{buf, static_cast<uint32_t>(std::min<std::size_t>(size, UINT32_MAX))};
  return _vsOutFmt(snprintfOutFoo, &b, fmt, args);
}

int snprintf(char* buf, std::size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = sys::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

int vsprintf(char* buf, const char* fmt, va_list args) {
  SnprintfBuffer b{buf, UINT32_MAX};
  return _vsOutFmt(snprintfOutFoo, &b, fmt, args);
}

int sprintf(char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = sys::vsprintf(buf, fmt, ap);
  va_end(ap);
  return r;
}

}  // namespace sys
