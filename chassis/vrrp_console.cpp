/*
 * Turns the words of a "vsrp" or "evtmgr" console line into calls on the simulated redundancy
 * service and event manager, and their outcome into the text shown. Arguments are checked in full
 * before a peer is touched, so a refused line changes nothing. A state change also sends the
 * matching event, and both commands report events through the same formatter.
 */
#include "vrrp_console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t kBecameActive = 0x4C000D, kBecameStandby = 0x4C000F;

// A number in decimal or 0x... hexadecimal, the whole word, at most `max`.
bool number(const std::string& word, uint32_t max, uint32_t* out) {
  // strtoull accepts a sign and wraps negative numbers, so signs are refused beforehand.
  if (word.empty() || word[0] == '-' || word[0] == '+' || word.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(word.c_str(), &end, 0);
  // The range is checked at full width, before the cast could cut 0x1FFFFFFFF down to 0xFFFFFFFF.
  if (errno || *end || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

const char* const kUsage =
    "vsrp takes state <n> (0 to 65535, 1 active), die, unname or reports\n";

}  // namespace

std::string VrrpConsole::sent(uint32_t id, uint32_t vswitch, size_t to) const {
  char t[96];
  snprintf(t, sizeof t, "event 0x%06x vswitch %u sent to %zu subscriber%s\n", id, vswitch, to, to == 1 ? "" : "s");
  return t;
}

Console::Reply VrrpConsole::vsrp(const std::vector<std::string>& args) {
  if (args.empty()) return {kUsage, false};
  const std::string& what = args[0];
  if (what == "state") {
    uint32_t state = 0;
    if (args.size() != 2 || !number(args[1], 0xFFFF, &state))
      return {"vsrp state takes one number from 0 to 65535 (1 active, any other standby)\n", false};
    // The state is set before the event goes out, so a subscriber asking on the event can get the
    // new one.
    vsrp_.set_state(static_cast<uint16_t>(state));
    const uint32_t id = state == 1 ? kBecameActive : kBecameStandby;
    return "redundancy state " + std::to_string(state) + (state == 1 ? " (active)\n" : " (standby)\n") +
           sent(id, 0, evtmgr_.send_event(id));
  }
  if (args.size() != 1) return {"vsrp " + what + " takes no arguments\n", false};
  if (what == "reports") return vsrp_.show_reports();
  if (what != "die" && what != "unname") return {kUsage, false};
  if (!vsrp_.alive()) return {"VSRP_service is not running\n", false};
  if (what == "die") {
    vsrp_.kill();
    return "VSRP_service ended\n";
  }
  vsrp_.remove_name();
  return "VSRP_service removed its name\n";
}

Console::Reply VrrpConsole::evtmgr(const std::vector<std::string>& args) {
  const char* usage = "evtmgr takes event <id> [vswitch <n>] (an id of 32 bits, a virtual switch from 0 to 255)\n";
  uint32_t id = 0, vswitch = 0;
  if ((args.size() != 2 && args.size() != 4) || args[0] != "event" || !number(args[1], 0xFFFFFFFF, &id))
    return {usage, false};
  if (args.size() == 4 && (args[2] != "vswitch" || !number(args[3], 0xFF, &vswitch))) return {usage, false};
  // Without the vswitch words the event goes out for virtual switch 0.
  return sent(id, vswitch, evtmgr_.send_event(id, static_cast<uint8_t>(vswitch)));
}
