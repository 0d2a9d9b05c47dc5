#include "eth/eth_mac.h"

#include <cstring>

#include "ose/ose.h"

EthMac::EthMac(const unsigned char* p) { std::memcpy(b_, p, sizeof b_); }

EthMac& EthMac::operator=(const unsigned char* p) {
  std::memcpy(b_, p, sizeof b_);
  return *this;
}

EthMac& EthMac::operator=(const unsigned short* p) {
  for (int i = 0; i < 3; ++i) {
    b_[2 * i] = static_cast<unsigned char>(p[i] >> 8);
    b_[2 * i + 1] = static_cast<unsigned char>(p[i]);
  }
  return *this;
}

int EthMac::cmp(const unsigned char* p) const {
  for (int i = 0; i < 6; ++i)
    if (b_[i] != p[i]) return int(b_[i]) - int(p[i]);
  return 0;
}

int EthMac::cmp(const unsigned int* p) const {
  // The other MAC's bytes are read one by one, so the words come out
  // big-endian whatever the host's byte order.
  EthMac other(reinterpret_cast<const unsigned char*>(p));
  if (high() != other.high()) return static_cast<int>(high() - other.high());
  return int(low()) - int(other.low());
}

void EthMac::incr(unsigned char n) {
  uint32_t h = high();
  uint16_t l = low();
  for (unsigned i = 0; i < n; ++i)
    if (++l == 0) ++h;
  set(h, l);
}

void EthMac::cpy(unsigned char* out) const { std::memcpy(out, b_, sizeof b_); }

uint32_t EthMac::high() const {
  return uint32_t(b_[0]) << 24 | uint32_t(b_[1]) << 16 | uint32_t(b_[2]) << 8 | b_[3];
}

uint16_t EthMac::low() const { return static_cast<uint16_t>(b_[4] << 8 | b_[5]); }

void EthMac::set(uint32_t high, uint16_t low) {
  b_[0] = static_cast<unsigned char>(high >> 24);
  b_[1] = static_cast<unsigned char>(high >> 16);
  b_[2] = static_cast<unsigned char>(high >> 8);
  b_[3] = static_cast<unsigned char>(high);
  b_[4] = static_cast<unsigned char>(low >> 8);
  b_[5] = static_cast<unsigned char>(low);
}

bool ethMacIsZero(const unsigned char* p) {
  static const unsigned char zero[6] = {};
  return std::memcmp(p, zero, 6) == 0;
}

EthMac ethFallbackMac() {
  constexpr unsigned char kOui[3] = {0x02, 0x45, 0x54};
  auto t = static_cast<unsigned char>(ose::get_ticks());
  const unsigned char mac[6] = {kOui[0], kOui[1], kOui[2], 0, t, static_cast<unsigned char>(~t)};
  return EthMac(mac);
}
