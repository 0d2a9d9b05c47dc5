// The route table's routes by destination and mask, in that order: one
// ordered bucket per /16 of destination, found by the destination's top 16
// bits, and a bit per bucket for the walk to the next one. A table of many
// /16s keeps each bucket small, so that an access descends a few nodes
// instead of the whole table's; a /16 of many routes is an ordered map of its own.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <new>
#include <vector>

#include "utils/sysalloc.h"

class ViprRt;

struct IpRtKey {
  uint32_t destination = 0;
  uint32_t mask = 0;
  auto operator<=>(const IpRtKey&) const = default;
};
// Map order: destination, then mask, unsigned.
struct ltrt {
  bool operator()(const IpRtKey& a, const IpRtKey& b) const { return a < b; }
};

class ViprRtMap {
 public:
  ViprRtMap() = default;
  ViprRtMap(const ViprRtMap&) = delete;
  ViprRtMap& operator=(const ViprRtMap&) = delete;
  ~ViprRtMap() {
    for (Bucket* b : buckets_) sys::destroy(b);
  }

  ViprRt* find(const IpRtKey& k) const {
    const Bucket* b = bucketOf(k);
    if (!b) return nullptr;
    auto it = b->find(k);
    return it == b->end() ? nullptr : it->second;
  }
  // False when the key is there already; std::bad_alloc without memory.
  bool emplace(const IpRtKey& k, ViprRt* rt) {
    if (buckets_.empty()) {
      buckets_.resize(kBuckets, nullptr);
      used_.resize(kBuckets / 64, 0);
    }
    const uint32_t i = k.destination >> 16;
    if (!buckets_[i]) {
      buckets_[i] = sys::make<Bucket>();
      if (!buckets_[i]) throw std::bad_alloc();
      used_[i / 64] |= uint64_t{1} << (i % 64);
    }
    if (!buckets_[i]->emplace(k, rt).second) return false;
    ++size_;
    return true;
  }
  bool erase(const IpRtKey& k) {
    Bucket* b = bucketOf(k);
    if (!b || b->erase(k) == 0) return false;
    --size_;
    if (b->empty()) {
      const uint32_t i = k.destination >> 16;
      sys::destroy(b);
      buckets_[i] = nullptr;
      used_[i / 64] &= ~(uint64_t{1} << (i % 64));
    }
    return true;
  }
  // The first route whose key is at least k (after: greater than k); none.
  ViprRt* lowerBound(const IpRtKey& k, bool after = false) const {
    if (buckets_.empty()) return nullptr;
    uint32_t i = k.destination >> 16;
    if (const Bucket* b = buckets_[i]) {
      auto it = after ? b->upper_bound(k) : b->lower_bound(k);
      if (it != b->end()) return it->second;
    }
    const int64_t n = nextUsed(i + 1);
    return n < 0 ? nullptr : buckets_[static_cast<uint32_t>(n)]->begin()->second;
  }
  ViprRt* first() const { return lowerBound(IpRtKey{}); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Every route in key order.
  template <class F>
  void forEach(F f) const {
    for (int64_t i = nextUsed(0); i >= 0; i = nextUsed(static_cast<uint32_t>(i) + 1))
      for (const auto& [k, rt] : *buckets_[static_cast<uint32_t>(i)]) f(k, rt);
  }

 private:
  using Bucket = std::map<IpRtKey, ViprRt*, ltrt, sys::StdAllocator<std::pair<const IpRtKey, ViprRt*>>>;
  static constexpr uint32_t kBuckets = 1u << 16;
  Bucket* bucketOf(const IpRtKey& k) const { return buckets_.empty() ? nullptr : buckets_[k.destination >> 16]; }
  // The first bucket in use from i on; -1 none.
  int64_t nextUsed(uint32_t i) const {
    if (used_.empty()) return -1;
    for (uint32_t w = i / 64; w < used_.size(); ++w) {
      uint64_t bits = used_[w];
      if (w == i / 64) bits &= ~uint64_t{0} << (i % 64);
      if (bits) return int64_t{w} * 64 + __builtin_ctzll(bits);
    }
    return -1;
  }

  std::vector<Bucket*, sys::StdAllocator<Bucket*>> buckets_;  // empty until the first route
  std::vector<uint64_t, sys::StdAllocator<uint64_t>> used_;
  size_t size_ = 0;
};
