// The console's setting of a port's wire: shown by interface name, changed
// word by word from what it had, and left as it was by a bad line.
#include <gtest/gtest.h>

#include <string>

#include "board_output.h"

namespace {

// All the lines go to one board, because each result depends on the settings left by the lines
// before it.
TEST(WireConsole, SetsListsAndRefusesWithoutChanging) {
  const std::string out = boardtest::board(
      "hardware wire\n"
      "hardware wire eth.2.5 loss=5 delay=20 jitter=10 reorder=5\n"
      "hardware wire eth.2.5 delay=8\n"
      "hardware wire eth.2.5 loss=101 delay=30\n"
      "hardware wire eth.2.5 rate=3\n"
      "hardware wire eth.9.9 loss=1\n"
      "hardware wire 6 seed=42 loss=1\n"
      "hardware wire eth.2.5 delay=30\n"
      "hardware wire\n"
      "hardware wire eth.2.6 off\n"
      "hardware wire eth.2.7\n"
      "quit\n");
  // No line gives this port a seed, so seed=1 is what a port shows without one.
  const std::string five = "wire eth.2.5 loss=5 delay=20 jitter=10 reorder=5 seed=1 out: dropped=0 delayed=0 "
                           "reordered=0 in: dropped=0 delayed=0 reordered=0\n";
  // The port was named by its number, 6, but is shown as eth.2.6.
  const std::string six = "wire eth.2.6 loss=1 delay=0 jitter=0 reorder=0 seed=42 out: dropped=0 delayed=0 "
                          "reordered=0 in: dropped=0 delayed=0 reordered=0\n";
  // A lone delay=8 is refused because the jitter of 10 set earlier still holds; delay=30 is
  // accepted later and shows loss=5, so the line with loss=101 left the loss alone. "off" clears
  // the four impairments but keeps seed=42. Entries without a final newline match only the start
  // of an answer.
  const std::string steps[] = {
      "smf> hardware wire\nnone\n",
      "smf> hardware wire eth.2.5 loss=5 delay=20 jitter=10 reorder=5\n" + five,
      "smf> hardware wire eth.2.5 delay=8\nline 3: jitter=10 is more than delay=8; nothing changed\n",
      "smf> hardware wire eth.2.5 loss=101 delay=30\nline 4: 'loss=101': loss is a whole number from 0 to 100 "
      "(percent); nothing changed\n",
      "smf> hardware wire eth.2.5 rate=3\nline 5: 'rate=3': a wire setting is off or any of loss=, delay=, jitter=, "
      "reorder=, seed=; nothing changed\n",
      "smf> hardware wire eth.9.9 loss=1\nline 6: no such port 'eth.9.9'",
      "smf> hardware wire 6 seed=42 loss=1\n" + six,
      "smf> hardware wire eth.2.5 delay=30\nwire eth.2.5 loss=5 delay=30 jitter=10 reorder=5 seed=1 ",
      "smf> hardware wire\nwire eth.2.5 loss=5 delay=30 jitter=10 reorder=5 seed=1 out: dropped=0 delayed=0 "
      "reordered=0 in: dropped=0 delayed=0 reordered=0\n" + six,
      "smf> hardware wire eth.2.6 off\nwire eth.2.6 loss=0 delay=0 jitter=0 reorder=0 seed=42 ",
      "smf> hardware wire eth.2.7\nthe wire of port eth.2.7 is not set\n",
  };
  // Each search starts where the last match ended, so the steps must appear in this order and the
  // second listing cannot be satisfied by the first.
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = out.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order:\n" << step << "\nin:\n" << out.substr(at);
    at = found + step.size();
  }
}

}  // namespace
