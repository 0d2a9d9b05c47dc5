// Cuts a fuzz input into signals for a process under test, at most 16: each a
// 4-byte head (which signal, the body's length modulo 93, who sends it, how
// long the board runs after it) and that many bytes of body, or what is left.
// A body word whose first byte is 0xFE becomes known(its last byte): an index,
// a process or a value the board has, read when the signal is taken, so that
// it names what the board holds by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ose/wire.h"

namespace tboard {

struct FuzzSignal {
  uint8_t which = 0, how = 0, rounds = 0;
  std::vector<uint8_t> bytes;  // the number's 4 bytes (zero) and the body
};

class FuzzSignals {
 public:
  FuzzSignals(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <class Known>
  bool next(FuzzSignal* s, Known known) {
    if (taken_ == 16 || at_ + 4 > size_) return false;
    ++taken_;
    s->which = data_[at_];
    s->how = data_[at_ + 2];
    s->rounds = data_[at_ + 3];
    s->bytes.assign(4 + data_[at_ + 1] % 93, 0);
    at_ += 4;
    size_t body = s->bytes.size() - 4 < size_ - at_ ? s->bytes.size() - 4 : size_ - at_;
    memcpy(s->bytes.data() + 4, data_ + at_, body);
    at_ += body;
    for (size_t off = 4; off + 4 <= s->bytes.size(); off += 4)
      if (s->bytes[off] == 0xFE) ose::wire::put32(s->bytes.data(), off, known(s->bytes[off + 3]));
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
  int taken_ = 0;
};

}  // namespace tboard
