// The kernel's time-outs, earliest first, found by id. Every protocol timer of
// every process is one of these, tens of thousands at a time on a loaded
// board, armed, cancelled and fired all the while: so no node a time-out. The
// order is a heap of (due, id) in one array, the earliest and of equal times
// the first made on top; the time-outs themselves sit in an open-addressed
// table by id, from which a cancel removes at once. A cancelled time-out's
// heap entry stays until it comes to the top, where it is dropped; when those
// outnumber the live ones the heap is rebuilt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ose::detail {

// Spreads sequential ids over the table.
inline uint64_t spreadId(uint64_t id) { return (id * 0x9E3779B97F4A7C15ull) >> 32; }

template <class T, uint64_t (*Spread)(uint64_t) = spreadId>
class TimerQueue {
 public:
  bool empty() const { return live_ == 0; }
  size_t size() const { return live_; }

  // A new time-out, due at `due`, under an id never used before.
  uint64_t add(uint64_t due, const T& t) {
    uint64_t id = next_++;
    insert(Slot{id, t});
    heap_.push_back(Entry{due, id});
    sift_up(heap_.size() - 1);
    return id;
  }

  // Takes the time-out out; false when there is none under the id (fired,
  // cancelled or never made).
  bool remove(uint64_t id, T* out = nullptr) {
    size_t i = find(id);
    if (i == npos) return false;
    if (out) *out = slots_[i].t;
    erase_at(i);
    if (heap_.size() > 64 && heap_.size() > 2 * live_) rebuild();
    return true;
  }

  // When the earliest time-out falls due. Only while not empty.
  uint64_t next_due() {
    prune();
    return heap_.front().due;
  }

  // Takes the earliest time-out when it is due at t.
  bool pop_due(uint64_t t, uint64_t* id, T* out) {
    if (empty()) return false;
    prune();
    if (heap_.front().due > t) return false;
    Entry e = heap_.front();
    pop_top();
    size_t i = find(e.id);
    *id = e.id;
    *out = slots_[i].t;
    erase_at(i);
    return true;
  }

  // Every time-out, in no order.
  template <class F>
  void for_each(F f) const {
    for (const Slot& s : slots_)
      if (s.id) f(s.id, s.t);
  }
  // Takes out every time-out the predicate picks, handing each to `gone`.
  template <class P, class G>
  void remove_if(P pick, G gone) {
    std::vector<uint64_t> ids;
    for (const Slot& s : slots_)
      if (s.id && pick(s.t)) ids.push_back(s.id);
    for (uint64_t id : ids) {
      T t{};
      if (remove(id, &t)) gone(t);
    }
  }

 private:
  struct Entry {
    uint64_t due, id;
  };
  struct Slot {
    uint64_t id = 0;  // 0: empty
    T t{};
  };
  static constexpr size_t npos = SIZE_MAX;

  size_t home(uint64_t id) const { return static_cast<size_t>(Spread(id)) & (slots_.size() - 1); }

  size_t find(uint64_t id) const {
    if (slots_.empty()) return npos;
    for (size_t i = home(id);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].id == id) return i;
      if (slots_[i].id == 0) return npos;
    }
  }

  void insert(const Slot& s) {
    if (4 * (live_ + 1) > 3 * slots_.size()) grow();
    size_t i = home(s.id);
    while (slots_[i].id) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = s;
    ++live_;
  }

  // Backward-shift deletion: the probe runs stay whole, no tombstones.
  void erase_at(size_t i) {
    size_t mask = slots_.size() - 1;
    slots_[i] = Slot{};
    --live_;
    for (size_t j = (i + 1) & mask; slots_[j].id; j = (j + 1) & mask) {
      size_t h = home(slots_[j].id);
      // Slot j may move to the hole at i when its home is not within (i, j].
      bool between = i <= j ? (h > i && h <= j) : (h > i || h <= j);
      if (!between) {
        slots_[i] = slots_[j];
        slots_[j] = Slot{};
        i = j;
      }
    }
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    live_ = 0;
    for (const Slot& s : old)
      if (s.id) insert(s);
  }

  // Drops cancelled entries from the top.
  void prune() {
    while (!heap_.empty() && find(heap_.front().id) == npos) pop_top();
  }

  void rebuild() {
    heap_.erase(std::remove_if(heap_.begin(), heap_.end(), [this](const Entry& e) { return find(e.id) == npos; }),
                heap_.end());
    for (size_t i = heap_.size() / kArity + 1; i-- > 0;) sift_down(i);
  }

  // A four-ary heap: half the levels of a binary one, and a node's children
  // side by side in one cache line.
  static constexpr size_t kArity = 4;
  static bool before(const Entry& a, const Entry& b) { return a.due != b.due ? a.due < b.due : a.id < b.id; }
  // The earliest of node i's children among the first n entries; npos for a leaf.
  size_t earliest_child(size_t i, size_t n) const {
    size_t first = i * kArity + 1;
    if (first >= n) return npos;
    size_t best = first;
    for (size_t c = first + 1; c < std::min(first + kArity, n); ++c)
      if (before(heap_[c], heap_[best])) best = c;
    return best;
  }
  void sift_up(size_t i) {
    Entry e = heap_[i];
    while (i > 0) {
      size_t parent = (i - 1) / kArity;
      if (!before(e, heap_[parent])) break;
      heap_[i] = heap_[parent];
      i = parent;
    }
    heap_[i] = e;
  }
  void sift_down(size_t i) {
    size_t n = heap_.size();
    if (i >= n) return;
    Entry e = heap_[i];
    for (size_t best; (best = earliest_child(i, n)) != npos && before(heap_[best], e); i = best)
      heap_[i] = heap_[best];
    heap_[i] = e;
  }
  // The hole at the top goes down along the earliest children to the bottom,
  // where the last entry (late, as a rule) goes in and rises: about a quarter
  // fewer comparisons than sifting the last entry down from the top.
  void pop_top() {
    Entry last = heap_.back();
    heap_.pop_back();
    size_t n = heap_.size();
    if (n == 0) return;
    size_t i = 0;
    for (size_t best; (best = earliest_child(i, n)) != npos; i = best) heap_[i] = heap_[best];
    heap_[i] = last;
    sift_up(i);
  }

  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  size_t live_ = 0;
  uint64_t next_ = 1;
};

}  // namespace ose::detail
