// A port's impaired wire on the virtual clock: frames lost at the set rate
// and the same ones again with the same seed, held for their delay, some
// overtaken, none lost without loss; the setting's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/hal_agent.h"

using namespace ose;
using namespace peers;

namespace {

constexpr uint32_t kPort = 5;

// One port of a board, registered and enabled, with what leaves it on its
// wire and what arrives at it (after the wire) recorded with the time.
struct Wired {
  Kernel k{KernelConfig{.echo_errors = false}};
  HalAgent hal{k, boards::talvern()};
  struct Seen {
    uint32_t seq;
    uint64_t at_us;
  };
  std::vector<Seen> out, in;
  Wired() {
    HalPort& p = hal.state().ports[kPort - 1];
    p.ifIndex = 0x80000000u | kPort << 16;
    p.enabled = true;
    hal.set_wire(kPort, [this](const uint8_t* f, size_t) { out.push_back({wire::get32(f, 14), k.now_us()}); });
    hal.watch_frames([this](uint32_t, HalAgent::FrameDir d, const uint8_t* f, size_t) {
      if (d == HalAgent::FrameDir::Received) in.push_back({wire::get32(f, 14), k.now_us()});
    });
  }
  // A 64-byte frame carrying its sequence number, one way or the other.
  void frame(bool inbound, uint32_t seq) {
    std::vector<uint8_t> f(64, 0);
    f[0] = 0x02;
    f[12] = 0x08;
    wire::put32(f.data(), 14, seq);
    if (inbound)
      hal.receive(kPort, f.data(), f.size());
    else
      hal.send_frame(kPort, f.data(), f.size());
  }
  const std::vector<Seen>& seen(bool inbound) const { return inbound ? in : out; }
  const HalWireCounts& counts(bool inbound) { return inbound ? hal.state().wires[kPort].in : hal.state().wires[kPort].out; }
  static std::vector<uint32_t> seqs(const std::vector<Seen>& s) {
    std::vector<uint32_t> v;
    for (const Seen& x : s) v.push_back(x.seq);
    return v;
  }
};

// The frames that got through a lossy wire, one way, for a seed.
std::vector<uint32_t> through(bool inbound, uint32_t loss, uint32_t seed, unsigned frames) {
  Wired w;
  EXPECT_TRUE(w.hal.set_wire_setting(kPort, {.loss = loss, .seed = seed}));
  for (uint32_t i = 0; i < frames; ++i) w.frame(inbound, i);
  w.k.run();
  EXPECT_EQ(w.counts(inbound).dropped + w.seen(inbound).size(), frames);
  EXPECT_EQ(w.hal.wire_held(kPort), 0u);
  return Wired::seqs(w.seen(inbound));
}

TEST(HalWire, LossDropsTheSetShareOfFramesTheSameWayForTheSameSeed) {
  constexpr unsigned kFrames = 4000;
  for (bool inbound : {false, true})
    for (uint32_t loss : {0u, 5u, 50u, 100u}) {
      SCOPED_TRACE(std::string(inbound ? "in" : "out") + " loss " + std::to_string(loss));
      const std::vector<uint32_t> a = through(inbound, loss, 7, kFrames);
      // Within five standard deviations of the binomial's mean.
      const double p = loss / 100.0, mean = kFrames * (1 - p), sd = std::sqrt(kFrames * p * (1 - p));
      EXPECT_NEAR(static_cast<double>(a.size()), mean, 5 * sd + 0.5);
      EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));  // loss alone keeps the order
      EXPECT_EQ(through(inbound, loss, 7, kFrames), a);
      if (loss == 5 || loss == 50) {
        EXPECT_NE(through(inbound, loss, 8, kFrames), a);
      }
    }
}

TEST(HalWire, DelayedFramesArriveWhenTheClockReachesThemInTheirOrder) {
  for (bool inbound : {false, true}) {
    SCOPED_TRACE(inbound ? "in" : "out");
    Wired w;
    ASSERT_TRUE(w.hal.set_wire_setting(kPort, {.delay = 20, .jitter = 10}));
    std::vector<uint64_t> sent;
    for (uint32_t i = 0; i < 50; ++i) {
      sent.push_back(w.k.now_us());
      w.frame(inbound, i);
      w.k.run_for(1);
    }
    EXPECT_LT(w.seen(inbound).size(), 50u);
    w.k.run_for(40);
    const auto& s = w.seen(inbound);
    const std::vector<uint32_t> order = Wired::seqs(s);
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    for (const auto& x : s) {
      EXPECT_GE(x.at_us, sent[x.seq] + 10000) << x.seq;
      EXPECT_LE(x.at_us, std::max(sent[x.seq] + 31000, s[x.seq ? x.seq - 1 : 0].at_us)) << x.seq;
    }
    EXPECT_EQ(w.counts(inbound).delayed, 50u);
    EXPECT_EQ(w.counts(inbound).dropped, 0u);
    // Off again: what comes now does not overtake what the wire still holds.
    w.frame(inbound, 100);
    ASSERT_TRUE(w.hal.set_wire_setting(kPort, {}));
    w.frame(inbound, 101);
    EXPECT_EQ(w.hal.wire_held(kPort), 2u);
    w.k.run_for(40);
    EXPECT_EQ(Wired::seqs(w.seen(inbound)).back(), 101u);
    EXPECT_EQ(Wired::seqs(w.seen(inbound)).end()[-2], 100u);
    EXPECT_EQ(w.hal.wire_held(kPort), 0u);
  }
}

TEST(HalWire, ReorderedFramesOvertakeNoMoreThanTheNextAndNoneIsLost) {
  struct Case {
    HalWireSetting s;
  } cases[] = {{{.reorder = 100}}, {{.reorder = 20}}, {{.delay = 20, .jitter = 10, .reorder = 20}}};
  for (const Case& c : cases)
    for (bool inbound : {false, true}) {
      SCOPED_TRACE(std::string(inbound ? "in" : "out") + " delay " + std::to_string(c.s.delay) + " reorder " +
                   std::to_string(c.s.reorder));
      Wired w;
      ASSERT_TRUE(w.hal.set_wire_setting(kPort, c.s));
      constexpr uint32_t kFrames = 501;
      for (uint32_t i = 0; i < kFrames; ++i) {
        w.frame(inbound, i);
        w.k.run_for(1);
      }
      w.k.run_for(kWireHoldMs + 50);
      std::vector<uint32_t> got = Wired::seqs(w.seen(inbound));
      ASSERT_EQ(got.size(), kFrames);
      // A frame held back comes right after the one that entered after it.
      uint64_t swapped = 0;
      for (size_t i = 0; i + 1 < got.size(); ++i)
        if (got[i] > got[i + 1]) {
          EXPECT_EQ(got[i], got[i + 1] + 1) << i;
          ++swapped;
        }
      EXPECT_EQ(swapped, w.counts(inbound).reordered);
      if (c.s.reorder == 100) {
        EXPECT_EQ(swapped, kFrames / 2);
        // The odd one out has nothing behind it and leaves once it was held long enough.
        EXPECT_EQ(got.back(), kFrames - 1);
      } else {
        EXPECT_GT(swapped, 20u);
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
    }
}

// A process whose delivery is preempted keeps its lane: the wire's process
// waits for it instead of spinning on the frame it finds due behind it.
TEST(HalWire, ADeliveryThatBlocksHoldsUpNothingButItsLane) {
  Wired w;
  ASSERT_TRUE(w.hal.set_wire_setting(kPort, {.reorder = 100}));
  bool blocked = false;
  w.hal.watch_frames([&](uint32_t, HalAgent::FrameDir d, const uint8_t*, size_t) {
    if (d != HalAgent::FrameDir::Received || blocked) return;
    blocked = true;
    ose::delay(2 * kWireHoldMs);  // the wire wakes for the held frame meanwhile
  });
  w.frame(true, 0);  // held back
  w.frame(true, 1);  // lets 1 out, then 0, from this process
  w.k.run_for(3 * kWireHoldMs);
  EXPECT_EQ(Wired::seqs(w.in), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(w.hal.wire_held(kPort), 0u);
}

TEST(HalWire, TheSettingsWordsAndWhatTheyRefuse) {
  const HalWireSetting base{.loss = 1, .delay = 30, .jitter = 5, .reorder = 2, .seed = 9};
  struct Case {
    std::vector<std::string> words;
    bool ok;
    HalWireSetting want;
  } cases[] = {
      {{"loss=5", "delay=20", "jitter=10", "reorder=5"}, true, {.loss = 5, .delay = 20, .jitter = 10, .reorder = 5, .seed = 9}},
      {{"seed=4"}, true, {.loss = 1, .delay = 30, .jitter = 5, .reorder = 2, .seed = 4}},
      {{"off"}, true, {.seed = 9}},
      {{"off", "loss=100"}, true, {.loss = 100, .seed = 9}},
      {{"delay=10000", "jitter=10000"}, true, {.loss = 1, .delay = 10000, .jitter = 10000, .reorder = 2, .seed = 9}},
      {{}, false, base},
      {{"loss=101"}, false, base},
      {{"reorder=-1"}, false, base},
      {{"delay=10001"}, false, base},
      {{"delay=4"}, false, base},  // less than the jitter
      {{"loss=5", "jitter=31"}, false, base},
      {{"loss="}, false, base},
      {{"loss=5x"}, false, base},
      {{"loss"}, false, base},
      {{"rate=5"}, false, base},
      {{"seed=4294967296"}, false, base},
      {{"delay=+5"}, false, base},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.words) joined += w + " ";
    SCOPED_TRACE(joined);
    std::string error;
    auto got = parse_wire_setting(c.words, base, &error);
    ASSERT_EQ(got.has_value(), c.ok) << error;
    if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  // The hardware refuses what the words would, and no port changes.
  Wired w;
  EXPECT_FALSE(w.hal.set_wire_setting(kPort, {.delay = 5, .jitter = 6}));
  EXPECT_FALSE(w.hal.set_wire_setting(kPort, {.loss = 101}));
  EXPECT_FALSE(w.hal.set_wire_setting(0, {.loss = 1}));
  EXPECT_FALSE(w.hal.set_wire_setting(static_cast<uint32_t>(w.hal.state().ports.size() + 1), {.loss = 1}));
  EXPECT_TRUE(w.hal.state().wires.empty());
  ASSERT_TRUE(w.hal.set_wire_setting(kPort, {.loss = 5, .delay = 20, .jitter = 10, .reorder = 5}));
  EXPECT_NE(w.hal.show("wire").find("loss=5 delay=20 jitter=10 reorder=5 seed=1 out: dropped=0 delayed=0 reordered=0 "
                                    "in: dropped=0"),
            std::string::npos)
      << w.hal.show("wire");
}

}  // namespace
