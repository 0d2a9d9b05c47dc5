// Longest-prefix match over a set of prefixes, each naming one value: the
// route table keeps its usable routes here. Prefixes of /1 to /16 are
// expanded into a 65536-slot array indexed by the address's top 16 bits (each
// slot holds the longest of them covering it); longer prefixes sit in one
// exact-match hash keyed by prefix and length, and each slot keeps the set of
// longer lengths present under its /16, so that a lookup probes only those.
// A lookup costs one slot read and, under a /16 with longer prefixes, one hash
// probe per length present there; an insert or erase of a prefix longer than
// /16 costs a hash update, of /L up to /16 a walk of its 2^(16-L) slots.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "utils/sysalloc.h"

// The number of leading one bits of a mask (0 to 32).
inline uint16_t ipMaskLen(uint32_t mask) {
  uint16_t n = 0;
  while (n < 32 && (mask & (0x80000000u >> n)) != 0) ++n;
  return n;
}
// The mask of a prefix length (0 to 32).
inline uint32_t ipLenMask(uint32_t len) { return len == 0 ? 0 : 0xFFFFFFFFu << (32 - len); }

template <class T>
class ViprLpm {
 public:
  // Adds the prefix (dest already masked to len); false when it is there already.
  bool insert(uint32_t dest, uint32_t len, T* value) {
    if (!exact_.emplace(key(dest, len), value).second) return false;
    if (len == 0) {
      default_ = value;
    } else if (len <= kRootBits) {
      if (root_.empty()) root_.resize(kSlots);
      forSlots(dest, len, [&](Slot& s) {
        if (!s.best || s.bestLen < len) {
          s.best = value;
          s.bestLen = static_cast<uint8_t>(len);
        }
      });
    } else {
      if (root_.empty()) root_.resize(kSlots);
      if (++longer_[longKey(dest, len)] == 1) root_[dest >> 16].longer |= lenBit(len);
    }
    return true;
  }

  // Removes the prefix; false when it is not there.
  bool erase(uint32_t dest, uint32_t len) {
    auto it = exact_.find(key(dest, len));
    if (it == exact_.end()) return false;
    exact_.erase(it);
    if (len == 0) {
      default_ = nullptr;
    } else if (len <= kRootBits) {
      // Slots this prefix held go to the longest shorter one covering it,
      // which covers all of them alike.
      T* next = nullptr;
      uint32_t nextLen = 0;
      for (uint32_t l = len - 1; l >= 1 && !next; --l)
        if (T* v = exact(dest & ipLenMask(l), l)) {
          next = v;
          nextLen = l;
        }
      forSlots(dest, len, [&](Slot& s) {
        if (s.bestLen != len) return;
        s.best = next;
        s.bestLen = static_cast<uint8_t>(nextLen);
      });
    } else {
      auto c = longer_.find(longKey(dest, len));
      if (c != longer_.end() && --c->second == 0) {
        longer_.erase(c);
        root_[dest >> 16].longer &= static_cast<uint16_t>(~lenBit(len));
      }
    }
    return true;
  }

  // The value of the longest prefix holding addr; none when no prefix does.
  T* find(uint32_t addr) const {
    if (root_.empty()) return default_;
    const Slot& s = root_[addr >> 16];
    for (uint32_t m = s.longer; m != 0;) {
      const uint32_t bit = 31u - static_cast<uint32_t>(__builtin_clz(m));
      const uint32_t len = kRootBits + 1 + bit;
      if (T* v = exact(addr & ipLenMask(len), len)) return v;
      m &= ~(1u << bit);
    }
    return s.best ? s.best : default_;
  }

  // The value of exactly that prefix; none when it is not there.
  T* exact(uint32_t dest, uint32_t len) const {
    auto it = exact_.find(key(dest, len));
    return it == exact_.end() ? nullptr : it->second;
  }

  size_t size() const { return exact_.size(); }

 private:
  static constexpr uint32_t kRootBits = 16, kSlots = 1u << kRootBits;
  struct Slot {
    T* best = nullptr;     // the longest prefix of /1 to /16 covering the slot
    uint16_t longer = 0;   // bit n: prefixes of /(17 + n) present under the slot
    uint8_t bestLen = 0;
  };
  static uint64_t key(uint32_t dest, uint32_t len) { return uint64_t{dest} << 6 | len; }
  // A /16 and one longer length under it.
  static uint32_t longKey(uint32_t dest, uint32_t len) { return (dest & 0xFFFF0000u) | (len - kRootBits - 1); }
  static uint16_t lenBit(uint32_t len) { return static_cast<uint16_t>(1u << (len - kRootBits - 1)); }
  template <class F>
  void forSlots(uint32_t dest, uint32_t len, F f) {
    const uint32_t first = dest >> 16, n = 1u << (kRootBits - len);
    for (uint32_t i = 0; i < n; ++i) f(root_[first + i]);
  }
  struct Hash {
    size_t operator()(uint64_t k) const noexcept {
      // Prefixes differ in their low bits as often as in their high ones.
      k ^= k >> 29;
      k *= 0xBF58476D1CE4E5B9ull;
      return static_cast<size_t>(k ^ (k >> 32));
    }
  };

  std::vector<Slot, sys::StdAllocator<Slot>> root_;  // empty until a prefix of /1 or longer comes
  T* default_ = nullptr;                              // the /0
  std::unordered_map<uint64_t, T*, Hash, std::equal_to<uint64_t>, sys::StdAllocator<std::pair<const uint64_t, T*>>>
      exact_;
  // How many prefixes of one longer length lie under a /16.
  std::unordered_map<uint32_t, uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>,
                     sys::StdAllocator<std::pair<const uint32_t, uint32_t>>>
      longer_;
};
