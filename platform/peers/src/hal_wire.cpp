/*
 * Parses the settings of an impaired wire and carries one direction's frames through it. enter()
 * decides by seeded draws whether a frame is lost, delayed or held back, and release() hands on
 * what is due; next_due() tells the caller when release() has work again. Clock times are
 * microseconds, the delays in a setting milliseconds. The queue stays sorted by due time because
 * lastDue_ never falls.
 */
#include "hal_wire.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace peers {

std::optional<HalWireSetting> parse_wire_setting(const std::vector<std::string>& words, const HalWireSetting& base,
                                                 std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<HalWireSetting> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (words.empty()) return fail("a wire setting is off or any of loss=, delay=, jitter=, reorder=, seed=");
  HalWireSetting s = base;
  for (const std::string& w : words) {
    if (w == "off") {
      // Keeps the seed and puts the other fields back to their defaults. Later words still apply,
      // as in "off loss=5".
      s = HalWireSetting{.seed = s.seed};
      continue;
    }
    const size_t eq = w.find('=');
    const std::string key = w.substr(0, eq == std::string::npos ? w.size() : eq);
    const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    uint32_t* field = key == "loss"      ? &s.loss
                      : key == "delay"   ? &s.delay
                      : key == "jitter"  ? &s.jitter
                      : key == "reorder" ? &s.reorder
                      : key == "seed"    ? &s.seed
                                         : nullptr;
    if (!field || eq == std::string::npos)
      return fail("'" + w + "': a wire setting is off or any of loss=, delay=, jitter=, reorder=, seed=");
    const uint64_t limit = key == "loss" || key == "reorder" ? 100 : key == "seed" ? UINT32_MAX : kWireMaxDelayMs;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    // strtoull alone would take a sign, leading blanks or trailing text. Ten digits are enough for
    // the largest seed, 4294967295, and cannot overflow 64 bits.
    if (value.empty() || value.size() > 10 || *end || value[0] < '0' || value[0] > '9' || v > limit)
      return fail("'" + w + "': " + key + " is a whole number from 0 to " + std::to_string(limit) +
                  (key == "loss" || key == "reorder" ? " (percent)" : key == "seed" ? "" : " (ms)"));
    *field = static_cast<uint32_t>(v);
  }
  // Checked after the last word, so "jitter=5 delay=20" works in either order. enter() relies on
  // it to keep a delay from going below zero.
  if (s.jitter > s.delay)
    return fail("jitter=" + std::to_string(s.jitter) + " is more than delay=" + std::to_string(s.delay));
  return s;
}

namespace detail {

void WireLane::reseed(uint64_t seed) {
  // splitmix64's first step, so that nearby seeds start far apart.
  uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // The state must not be zero: draw()'s shifts would then give zero for ever.
  rng_ = (z ^ (z >> 31)) | 1;
}

uint32_t WireLane::draw(uint32_t bound) {
  // xorshift64*: cheap, and the same on every host.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return static_cast<uint32_t>(((rng_ * 0x2545F4914F6CDD1Dull) >> 32) % bound);
}

bool WireLane::enter(const HalWireSetting& s, HalWireCounts& c, uint64_t now, const uint8_t* f, size_t n,
                     const Deliver& deliver) {
  if (s.loss && draw(100) < s.loss) {
    ++c.dropped;
    return false;
  }
  uint64_t due = now;
  if (s.delay) {
    // Spreads evenly around the delay: delay=20 with jitter=5 draws 0 to 10, which makes 15 to 25
    // ms.
    const uint32_t jitter = s.jitter ? draw(2 * s.jitter + 1) : s.jitter;
    due += (uint64_t{s.delay} + jitter - s.jitter) * 1000;
    ++c.delayed;
  }
  // A shorter delay does not overtake: after a frame due at 25000, one worked out for 18000 is due
  // at 25000 too.
  due = std::max(due, lastDue_);
  // One frame at a time is held back. lastDue_ stays as it is, so the next frame can go ahead of
  // it; kWireHoldMs bounds the wait when none follows.
  if (s.reorder && !back_ && draw(100) < s.reorder) {
    back_ = Held{std::vector<uint8_t>(f, f + n), due + uint64_t{kWireHoldMs} * 1000};
    return true;
  }
  lastDue_ = due;
  queue_.push_back(Held{std::vector<uint8_t>(f, f + n), due});
  if (back_) {
    // The frame held back leaves right behind the one that entered after it.
    back_->due = due;
    queue_.push_back(std::move(*back_));
    back_.reset();
    ++c.reordered;
  }
  release(now, deliver);
  return true;
}

void WireLane::release(uint64_t now, const Deliver& deliver) {
  if (back_ && back_->due <= now) {
    // Nothing came after it in time: it leaves in its place.
    lastDue_ = std::max(lastDue_, back_->due);
    back_->due = lastDue_;
    queue_.push_back(std::move(*back_));
    back_.reset();
  }
  // A deliver that brings a frame back into this lane gets here again; the frame is only queued,
  // and the outer loop sends it if it is due.
  if (releasing_) return;
  releasing_ = true;
  while (!queue_.empty() && queue_.front().due <= now) {
    // Taken off the queue before the call, since deliver may add to the queue.
    Held h = std::move(queue_.front());
    queue_.pop_front();
    deliver(h.frame.data(), h.frame.size());
  }
  releasing_ = false;
}

uint64_t WireLane::next_due() const {
  uint64_t next = queue_.empty() ? kNone : queue_.front().due;
  return back_ ? std::min(next, back_->due) : next;
}

}  // namespace detail
}  // namespace peers
