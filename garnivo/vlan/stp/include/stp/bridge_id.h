// A bridge identifier: bytes 0 and 1 the priority (big-endian), bytes 2 to 7
// a MAC address. Values compare as 64-bit big-endian numbers, the lower one
// being the better.
#pragma once

#include <array>
#include <cstdint>

namespace stp {

// Kept as the number it compares as: every selection compares identifiers,
// each BPDU many times, and a port holds two of them.
class BridgeId {
 public:
  BridgeId() = default;
  explicit BridgeId(const unsigned char* p) { *this = p; }

  void setMac(const unsigned char* mac) {
    uint64_t m = 0;
    for (int i = 0; i < 6; ++i) m = m << 8 | mac[i];
    n_ = (n_ & ~kMacMask) | m;
  }
  void setPriority(uint32_t prio) { n_ = (n_ & kMacMask) | uint64_t{prio & 0xFFFF} << 48; }
  BridgeId& operator=(const unsigned char* p) {
    n_ = 0;
    for (int i = 0; i < 8; ++i) n_ = n_ << 8 | p[i];
    return *this;
  }
  bool macEquals(const unsigned char* mac) const {
    BridgeId o;
    o.setMac(mac);
    return (n_ & kMacMask) == o.n_;
  }
  void clear() { n_ = 0; }
  bool unset() const { return n_ == 0; }
  // The eight bytes as they go on the wire.
  std::array<unsigned char, 8> bytes() const {
    std::array<unsigned char, 8> b;
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(n_ >> (56 - 8 * i));
    return b;
  }
  // The value as the number it compares as.
  uint64_t value() const { return n_; }

  int cmp(const BridgeId& o) const { return n_ < o.n_ ? -1 : n_ > o.n_ ? 1 : 0; }
  bool operator==(const BridgeId& o) const { return n_ == o.n_; }
  bool operator!=(const BridgeId& o) const { return n_ != o.n_; }
  bool operator<(const BridgeId& o) const { return n_ < o.n_; }
  bool operator>(const BridgeId& o) const { return n_ > o.n_; }

 private:
  static constexpr uint64_t kMacMask = 0x0000FFFFFFFFFFFFull;
  uint64_t n_ = 0;
};

}  // namespace stp
