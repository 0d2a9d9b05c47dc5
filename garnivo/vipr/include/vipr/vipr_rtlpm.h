// Longest-prefix match over a set of prefixes, each naming one value: the
// route table keeps its usable routes here. Prefixes of /1 to /16 are
// expanded into a 65536-slot array indexed by the address's top 16 bits (each
// slot holds the longest of them covering it) and kept in an exact-match hash
// keyed by prefix and length. Longer prefixes under a slot's /16 sit in a
// small array of the slot, longest first, while they are few; a slot with
// more moves them into the hash and keeps the set of their lengths, so that a
// lookup probes only those.
// A lookup costs one slot read and a scan of at most kFew entries, or one
// hash probe per length present under a crowded /16; an insert or erase of a
// prefix longer than /16 costs a hash update and a small array's, of /L up to
// /16 a walk of its 2^(16-L) slots.
#pragma once

#include <cstdint>
#include <cstring>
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
  ViprLpm() = default;
  ViprLpm(const ViprLpm&) = delete;
  ViprLpm& operator=(const ViprLpm&) = delete;
  ~ViprLpm() {
    for (Slot& s : root_) sys::free(s.few);
  }

  // Adds the prefix (dest already masked to len); false when it is there already.
  bool insert(uint32_t dest, uint32_t len, T* value) {
    if (len == 0) {
      if (default_) return false;
      default_ = value;
    } else if (len <= kRootBits) {
      if (!exact_.emplace(key(dest, len), value).second) return false;
      if (root_.empty()) root_.resize(kSlots);
      forSlots(dest, len, [&](Slot& s) {
        if (!s.best || s.bestLen < len) {
          s.best = value;
          s.bestLen = static_cast<uint8_t>(len);
        }
      });
    } else {
      if (root_.empty()) root_.resize(kSlots);
      Slot& s = root_[dest >> 16];
      if (!s.crowded) {
        if (fewAt(s, dest, len) < s.nFew) return false;
        if (fewAdd(s, dest, len, value)) {
          ++count_;
          return true;
        }
        crowd(s);
      }
      if (!exact_.emplace(key(dest, len), value).second) return false;
      longerAdd(s, dest, len);
    }
    ++count_;
    return true;
  }

  // Removes the prefix; false when it is not there.
  bool erase(uint32_t dest, uint32_t len) {
    if (len == 0) {
      if (!default_) return false;
      default_ = nullptr;
    } else if (len <= kRootBits) {
      auto it = exact_.find(key(dest, len));
      if (it == exact_.end()) return false;
      exact_.erase(it);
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
      if (root_.empty()) return false;
      Slot& s = root_[dest >> 16];
      if (!s.crowded) {
        const uint32_t at = fewAt(s, dest, len);
        if (at >= s.nFew) return false;
        std::memmove(&s.few[at], &s.few[at + 1], (s.nFew - at - 1) * sizeof(Entry));
        if (--s.nFew == 0) {
          sys::free(s.few);
          s.few = nullptr;
        }
      } else {
        auto it = exact_.find(key(dest, len));
        if (it == exact_.end()) return false;
        exact_.erase(it);
        longerRm(s, dest, len);
      }
    }
    --count_;
    return true;
  }

  // The value of the longest prefix holding addr; none when no prefix does.
  T* find(uint32_t addr) const {
    if (root_.empty()) return default_;
    const Slot& s = root_[addr >> 16];
    if (!s.crowded) {
      for (uint32_t i = 0; i < s.nFew; ++i)
        if ((addr & ipLenMask(s.few[i].len)) == s.few[i].dest) return s.few[i].value;
      return s.best ? s.best : default_;
    }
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
    if (len == 0) return default_;
    if (len > kRootBits && !root_.empty()) {
      const Slot& s = root_[dest >> 16];
      if (!s.crowded) {
        const uint32_t at = fewAt(s, dest, len);
        return at < s.nFew ? s.few[at].value : nullptr;
      }
    }
    auto it = exact_.find(key(dest, len));
    return it == exact_.end() ? nullptr : it->second;
  }

  size_t size() const { return count_; }

 private:
  static constexpr uint32_t kRootBits = 16, kSlots = 1u << kRootBits, kFew = 8;
  struct Entry {
    uint32_t dest;
    uint32_t len;
    T* value;
  };
  // A slot's prefixes longer than /16 are in its small array, longest
  // first, while they are few; once more come (or no array can be had) they
  // are in the hash, with the set of their lengths, until the last one goes.
  struct Slot {
    T* best = nullptr;     // the longest prefix of /1 to /16 covering the slot
    Entry* few = nullptr;  // while not crowded
    uint16_t longer = 0;   // crowded: bit n, prefixes of /(17 + n) present
    uint8_t bestLen = 0;
    uint8_t nFew = 0;
    bool crowded = false;
    uint32_t nLonger = 0;  // crowded: its prefixes in the hash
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
  static uint32_t fewAt(const Slot& s, uint32_t dest, uint32_t len) {
    uint32_t i = 0;
    while (i < s.nFew && (s.few[i].dest != dest || s.few[i].len != len)) ++i;
    return i;
  }
  bool fewAdd(Slot& s, uint32_t dest, uint32_t len, T* value) {
    if (s.nFew == kFew) return false;
    if (!s.few && !(s.few = static_cast<Entry*>(sys::malloc(kFew * sizeof(Entry))))) return false;
    uint32_t at = 0;
    while (at < s.nFew && s.few[at].len >= len) ++at;
    std::memmove(&s.few[at + 1], &s.few[at], (s.nFew - at) * sizeof(Entry));
    s.few[at] = {dest, len, value};
    ++s.nFew;
    return true;
  }
  // The small array's prefixes move to the hash.
  void crowd(Slot& s) {
    for (uint32_t i = 0; i < s.nFew; ++i) {
      exact_.emplace(key(s.few[i].dest, s.few[i].len), s.few[i].value);
      longerAdd(s, s.few[i].dest, s.few[i].len);
    }
    sys::free(s.few);
    s.few = nullptr;
    s.nFew = 0;
    s.crowded = true;
  }
  void longerAdd(Slot& s, uint32_t dest, uint32_t len) {
    if (++longer_[longKey(dest, len)] == 1) s.longer |= lenBit(len);
    ++s.nLonger;
  }
  void longerRm(Slot& s, uint32_t dest, uint32_t len) {
    auto c = longer_.find(longKey(dest, len));
    if (c != longer_.end() && --c->second == 0) {
      longer_.erase(c);
      s.longer &= static_cast<uint16_t>(~lenBit(len));
    }
    if (--s.nLonger == 0) s.crowded = false;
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
  size_t count_ = 0;
  // Prefixes of /1 to /16, and the longer ones of crowded slots.
  std::unordered_map<uint64_t, T*, Hash, std::equal_to<uint64_t>, sys::StdAllocator<std::pair<const uint64_t, T*>>>
      exact_;
  // How many prefixes of one longer length lie under a crowded /16.
  std::unordered_map<uint32_t, uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>,
                     sys::StdAllocator<std::pair<const uint32_t, uint32_t>>>
      longer_;
};
