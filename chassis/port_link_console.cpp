#include "port_link_console.h"

#include <cstdlib>

Console::Reply console_portlink(peers::HalAgent& hal, const std::vector<std::string>& args) {
  const size_t ports = hal.state().ports.size();
  const std::string usage = "portlink takes a port from 1 to " + std::to_string(ports) + " and up or down\n";
  if (args.size() != 2 || (args[1] != "up" && args[1] != "down")) return {usage, false};
  char* end = nullptr;
  unsigned long port = std::strtoul(args[0].c_str(), &end, 10);
  if (args[0].empty() || *end || port == 0 || port > ports) return {usage, false};
  hal.carrier(static_cast<uint32_t>(port), args[1] == "up");
  // The port's line as "hardware ports" shows it.
  std::string all = hal.show("ports"), head = "port " + args[0] + " ";
  size_t at = all.rfind(head, 0) == 0 ? 0 : all.find("\n" + head);
  if (at == std::string::npos) return std::string("port ") + args[0] + " link " + args[1] + "\n";
  if (at) ++at;
  size_t eol = all.find('\n', at);
  return all.substr(at, eol == std::string::npos ? std::string::npos : eol - at + 1);
}
