// A MAC address: six bytes in transmission order, which also read as one
// 32-bit word (bytes 0 to 3) and one 16-bit word (bytes 4 and 5), both
// big-endian. All zeros means no MAC. Copied by value.
#pragma once

#include <cstdint>

class EthMac {
 public:
  EthMac() = default;
  explicit EthMac(const unsigned char* p);

  EthMac& operator=(const unsigned char* p);
  // Three 16-bit words, the first holding bytes 0 (high) and 1.
  EthMac& operator=(const unsigned short* p);

  // The difference (own minus p's) of the first differing byte; 0 when equal.
  int cmp(const unsigned char* p) const;
  // For a word-aligned MAC: the difference of the leading 32-bit words when
  // they differ, else of the trailing 16-bit words; 0 when equal.
  int cmp(const unsigned int* p) const;

  // Adds n to the value taken as a 48-bit number, wrapping modulo 2^48.
  void incr(unsigned char n);

  void cpy(unsigned char* out) const;

  const unsigned char* bytes() const { return b_; }

 private:
  uint32_t high() const;
  uint16_t low() const;
  void set(uint32_t high, uint16_t low);

  unsigned char b_[6] = {};
};

// All six bytes zero: no MAC.
bool ethMacIsZero(const unsigned char* p);
// A MAC made without the platform's: the build's organisationally unique
// identifier (locally administered), 00, then the low byte of the tick
// counter and its complement.
EthMac ethFallbackMac();
