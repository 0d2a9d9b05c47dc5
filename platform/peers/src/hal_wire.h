// One direction of a port's impaired wire (HalWireSetting): the frames it
// holds and when each is due.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "peers/hal_agent.h"

namespace peers::detail {

class WireLane {
 public:
  using Deliver = std::function<void(const uint8_t* frame, size_t size)>;
  static constexpr uint64_t kNone = UINT64_MAX;

  // Starts the lane's generator again from this seed.
  void reseed(uint64_t seed);
  // A frame entering the lane at `now` (microseconds): false when the wire
  // loses it. What is due by then leaves through `deliver` before this
  // returns, the frame itself too when the setting holds it for no time.
  bool enter(const HalWireSetting& s, HalWireCounts& c, uint64_t now, const uint8_t* f, size_t n,
             const Deliver& deliver);
  // Lets out what is due by `now`, in order.
  void release(uint64_t now, const Deliver& deliver);
  // When the next held frame is due; kNone when the lane holds none.
  uint64_t next_due() const;
  bool empty() const { return queue_.empty() && !back_; }
  // Letting frames out in some process: another finds nothing to do here
  // until it is done.
  bool busy() const { return releasing_; }
  size_t held() const { return queue_.size() + (back_ ? 1 : 0); }

 private:
  struct Held {
    std::vector<uint8_t> frame;
    uint64_t due = 0;
  };
  uint64_t rng_ = 1;
  std::deque<Held> queue_;    // in the order they leave, due times never falling
  std::optional<Held> back_;  // held back behind the next frame to enter
  uint64_t lastDue_ = 0;
  bool releasing_ = false;    // a delivery's frames coming back in wait for the loop
  uint32_t draw(uint32_t bound);
};

}  // namespace peers::detail
