#include "address_console.h"

#include "ose/ose.h"
#include "peers/if_names.h"

namespace {
// An address the system put on the interface (IpIfAddr flag bit 31).
constexpr uint32_t kSystemAddr = 1u << 31;
// A change wakes the daemon, which pulls again: the list is read once the
// wake-up that a change just sent is in and answered, or after a second.
constexpr ose::OSTIME kSettleMs = 100, kPullMs = 1000;
}  // namespace

std::string console_address_lines(const std::vector<peers::GatedAddr>& addrs) {
  std::string out;
  for (const peers::GatedAddr& a : addrs) {
    out += peers::if_text(a.lower) + " " + console_dotted(a.address) + "/" +
           std::to_string(__builtin_popcount(a.mask));
    if (a.flags & kSystemAddr) out += " system";
    out += "\n";
  }
  return out.empty() ? "no addresses\n" : out;
}

Console::Reply console_addresses(const peers::GatedCore& gated, const std::vector<std::string>& args) {
  if (!args.empty()) return {"addresses takes nothing\n", false};
  ose::delay(kSettleMs);
  const uint64_t until = ose::get_milliseconds() + kPullMs;
  while (gated.wakes() != gated.wakeAnswers() && ose::get_milliseconds() < until) ose::delay(10);
  if (!gated.pulls()) return "no addresses pulled from ip.0 yet\n";
  return console_address_lines(gated.addresses());
}
