/*
 * Turns layer and connection states into text and MIB numbers, and parses dotted IPv4 addresses,
 * subnets and ranges. The functions keep no state. parseIpAddrRange builds on sscanIpAddr and
 * invalidSubnet, and both parsers write their results only on success, so a caller's values
 * survive a refused text.
 */
#include "layer/layer_util.h"

#include <cstdlib>
#include <cstring>

#include "layer/layer_if.h"
#include "utils/scan.h"

const char* ifDirStr(LayerIfDir dir) { return lifDirText(dir); }

const char* ifConnStateStr(uint32_t s) {
  static const char* const texts[] = {"disconnected", "hunting", "connecting", "connected"};
  return s <= LCS_CONNECTED ? texts[s] : "<invalid>";
}

uint32_t layerStateToMib(LayerState s) {
  switch (s) {
    case LS_UNINIT: return 5;
    case LS_DOWN: return 2;
    case LS_TESTING: return 3;
    case LS_UP: return 1;
    default: return 4;
  }
}

// Hunting has no number of its own and shares 4 with unknown values.
uint32_t ifConnStateToMib(uint32_t s) {
  switch (s) {
    case LCS_DISCONNECTED: return 1;
    case LCS_CONNECTING: return 2;
    case LCS_CONNECTED: return 3;
    default: return 4;
  }
}

bool invalidSubnet(unsigned int addr, unsigned int mask, bool allowHost) {
  if (addr == 0 || mask == 0) return true;
  if (!allowHost && mask == 0xFFFFFFFFu) return true;
  // For 0xFFFFFF00 the inverse 0xFF and 0x100 share no bit; for 0xFF00FF00 the test leaves
  // 0x00FF0000, so the mask is refused.
  if ((~mask & (~mask + 1)) != 0) return true;  // the inverse must be 2^n - 1
  if ((addr & mask) == 0) return true;
  return (addr & ~mask) != 0;
}

bool sscanIpAddr(const char* text, unsigned int& addr) {
  for (const char* p = text; *p; ++p)
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  unsigned int a = 0, b = 0, c = 0, d = 0;
  // Four digits are read for the last part so that 1.2.3.1234 fails the range check instead of
  // passing as 1.2.3.123.
  if (sys::sscanf(text, "%3u.%3u.%3u.%4u", &a, &b, &c, &d) < 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  addr = a << 24 | b << 16 | c << 8 | d;
  return true;
}

bool parseIpAddrRange(const char* text, unsigned int& lo, unsigned int& hi, bool allowHost) {
  if (!text || !*text || std::strlen(text) >= 32) return false;
  char buf[32];
  std::strcpy(buf, text);
  if (!std::strcmp(buf, "any") || !std::strcmp(buf, "ANY")) {
    lo = 0;
    hi = 0xFFFFFFFFu;
    return true;
  }
  if (char* dash = std::strchr(buf, '-')) {
    *dash = 0;
    unsigned int a = 0, b = 0;
    if (!sscanIpAddr(buf, a) || !sscanIpAddr(dash + 1, b)) return false;
    lo = a;
    hi = b;
    return true;
  }
  if (char* slash = std::strchr(buf, '/')) {
    *slash = 0;
    unsigned int a = 0, m = 0;
    if (!sscanIpAddr(buf, a)) return false;
    if (sscanIpAddr(slash + 1, m)) {
      if (!(m & 0x80000000u)) m = ~m;  // a wildcard mask
    } else {
      int n = std::atoi(slash + 1);
      if (n < 8 || n > 32 || (n == 32 && !allowHost)) return false;
      // For 24, the shift gives 0xFF and the mask 0xFFFFFF00. 32 is set apart because shifting a
      // 32-bit value by 32 is undefined.
      m = n == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
    }
    if (invalidSubnet(a, m, allowHost)) return false;
    lo = a;
    hi = a | ~m;
    return true;
  }
  unsigned int a = 0;
  if (!sscanIpAddr(buf, a)) return false;
  lo = hi = a;
  return true;
}
