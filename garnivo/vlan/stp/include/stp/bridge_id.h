// A bridge identifier: bytes 0 and 1 the priority (big-endian), bytes 2 to 7
// a MAC address. Values compare as 64-bit big-endian numbers, the lower one
// being the better.
#pragma once

#include <cstdint>
#include <cstring>

namespace stp {

class BridgeId {
 public:
  BridgeId() = default;
  explicit BridgeId(const unsigned char* p) { *this = p; }

  void setMac(const unsigned char* mac) {
    memcpy(b_ + 2, mac, 6);
    sync();
  }
  void setPriority(uint32_t prio) {
    b_[0] = static_cast<unsigned char>(prio >> 8);
    b_[1] = static_cast<unsigned char>(prio);
    sync();
  }
  BridgeId& operator=(const unsigned char* p) {
    memcpy(b_, p, 8);
    sync();
    return *this;
  }
  bool macEquals(const unsigned char* mac) const { return memcmp(b_ + 2, mac, 6) == 0; }
  void clear() {
    memset(b_, 0, 8);
    n_ = 0;
  }
  bool unset() const { return n_ == 0; }
  const unsigned char* bytes() const { return b_; }
  const unsigned char* mac() const { return b_ + 2; }
  // The value as the number it compares as.
  uint64_t value() const { return n_; }

  int cmp(const BridgeId& o) const { return n_ < o.n_ ? -1 : n_ > o.n_ ? 1 : 0; }
  bool operator==(const BridgeId& o) const { return n_ == o.n_; }
  bool operator!=(const BridgeId& o) const { return n_ != o.n_; }
  bool operator<(const BridgeId& o) const { return n_ < o.n_; }
  bool operator>(const BridgeId& o) const { return n_ > o.n_; }

 private:
  // Every selection compares identifiers, each BPDU many times: they compare
  // as one number, kept beside the bytes that go on the wire.
  void sync() {
    n_ = 0;
    for (unsigned char c : b_) n_ = n_ << 8 | c;
  }
  unsigned char b_[8] = {};
  uint64_t n_ = 0;
};

}  // namespace stp
