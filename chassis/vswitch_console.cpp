/*
 * Reads an optional number, keeps it in the console's sub-realm eight bits up (3 becomes 0x300),
 * and answers with the number now in force.
 */
#include "vswitch_console.h"

#include <cstdlib>

Console::Reply console_vswitch(Console& console, const std::vector<std::string>& args) {
  if (args.size() > 1) return {"vswitch takes one number at most (0 to 255)\n", false};
  if (!args.empty()) {
    const std::string& w = args[0];
    char* end = nullptr;
    unsigned long n = std::strtoul(w.c_str(), &end, 10);
    // strtoul itself takes a sign, hence the separate tests.
    if (w.empty() || *end || w[0] == '-' || w[0] == '+' || n > 255)
      return {"bad virtual switch '" + w + "' (0 to 255)\n", false};
    console.set_sub_realm(static_cast<uint32_t>(n) << 8);
  }
  return "vswitch " + std::to_string(console.sub_realm() >> 8) + "\n";
}
