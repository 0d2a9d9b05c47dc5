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
  explicit BridgeId(const unsigned char* p) { memcpy(b_, p, 8); }

  void setMac(const unsigned char* mac) { memcpy(b_ + 2, mac, 6); }
  void setPriority(uint32_t prio) {
    b_[0] = static_cast<unsigned char>(prio >> 8);
    b_[1] = static_cast<unsigned char>(prio);
  }
  BridgeId& operator=(const unsigned char* p) {
    memcpy(b_, p, 8);
    return *this;
  }
  bool macEquals(const unsigned char* mac) const { return memcmp(b_ + 2, mac, 6) == 0; }
  void clear() { memset(b_, 0, 8); }
  bool unset() const {
    for (unsigned char c : b_)
      if (c) return false;
    return true;
  }
  const unsigned char* bytes() const { return b_; }
  const unsigned char* mac() const { return b_ + 2; }

  int cmp(const BridgeId& o) const { return memcmp(b_, o.b_, 8); }
  bool operator==(const BridgeId& o) const { return cmp(o) == 0; }
  bool operator!=(const BridgeId& o) const { return cmp(o) != 0; }
  bool operator<(const BridgeId& o) const { return cmp(o) < 0; }
  bool operator>(const BridgeId& o) const { return cmp(o) > 0; }

 private:
  unsigned char b_[8] = {};
};

}  // namespace stp
