#include "mgmt_link_console.h"

Console::Reply console_mgmtlink(peers::EthMgmtLink& link, const std::vector<std::string>& args) {
  if (args.size() > 1 || (args.size() == 1 && args[0] != "up" && args[0] != "down"))
    return {"mgmtlink takes up or down at most\n", false};
  if (!args.empty()) {
    bool up = args[0] == "up";
    // Taken as the wire's state even while no port listens: a port hears of it when it speaks.
    link.set_link(up);
  }
  return link.show();
}
