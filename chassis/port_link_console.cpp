#include "port_link_console.h"

#include <cstdlib>

#include "peers/if_names.h"

namespace {

// A front port by its name (eth.2.5) or its number in "hardware ports"; 0 for none.
uint32_t port_of(const peers::HalAgent& hal, const std::string& word) {
  const auto& ports = hal.state().ports;
  uint32_t index = 0;
  if (peers::if_index(word, &index)) {
    for (const peers::HalPort& p : ports)
      if (p.ifIndex && p.ifIndex == index) return p.number;
    return 0;
  }
  char* end = nullptr;
  unsigned long port = std::strtoul(word.c_str(), &end, 10);
  return word.empty() || *end || word[0] == '-' || port > ports.size() ? 0 : static_cast<uint32_t>(port);
}

}  // namespace

Console::Reply console_portlink(peers::HalAgent& hal, const std::vector<std::string>& args) {
  const size_t ports = hal.state().ports.size();
  const std::string usage = "portlink takes a port (its name, eth.2.5, or its number from 1 to " +
                            std::to_string(ports) + ") and up or down\n";
  if (args.size() != 2 || (args[1] != "up" && args[1] != "down")) return {usage, false};
  uint32_t port = port_of(hal, args[0]);
  if (!port) return {"no such port '" + args[0] + "'; " + usage, false};
  hal.carrier(port, args[1] == "up");
  // The port's line as "hardware ports" shows it.
  std::string all = hal.show("ports", peers::if_text), head = "port " + std::to_string(port) + " ";
  size_t at = all.rfind(head, 0) == 0 ? 0 : all.find("\n" + head);
  if (at == std::string::npos) return "port " + std::to_string(port) + " link " + args[1] + "\n";
  if (at) ++at;
  size_t eol = all.find('\n', at);
  return all.substr(at, eol == std::string::npos ? std::string::npos : eol - at + 1);
}

Console::Reply console_wire(peers::HalAgent& hal, const std::vector<std::string>& args) {
  // args[0] is "wire".
  if (args.size() == 1) return hal.show("wire", peers::if_text);
  const std::string usage = "hardware wire takes a port (its name, eth.2.5, or its number from 1 to " +
                            std::to_string(hal.state().ports.size()) +
                            ") and off or loss=<percent> delay=<ms> jitter=<ms> reorder=<percent> seed=<n>\n";
  const uint32_t port = port_of(hal, args[1]);
  if (!port) return {"no such port '" + args[1] + "'; " + usage, false};
  const auto& wires = hal.state().wires;
  if (args.size() > 2) {
    auto had = wires.find(port);
    std::string error;
    auto setting = peers::parse_wire_setting({args.begin() + 2, args.end()},
                                             had == wires.end() ? peers::HalWireSetting{} : had->second.setting, &error);
    if (!setting) return {error + "; nothing changed\n", false};
    if (!hal.set_wire_setting(port, *setting)) return {"the wire of port " + args[1] + " was not set\n", false};
  }
  // The port's line of "hardware wire".
  std::string all = hal.show("wire", peers::if_text), mine;
  size_t index = 0;
  for (const auto& [number, w] : wires) {
    size_t eol = all.find('\n', index);
    if (number == port) mine = all.substr(index, eol - index + 1);
    index = eol + 1;
  }
  return mine.empty() ? "the wire of port " + args[1] + " is not set\n" : mine;
}
