// The console's view of the management port's driver.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "peers/eth_mgmt_link.h"

// "mgmtlink": the driver's line; "mgmtlink up|down" changes its link first.
Console::Reply console_mgmtlink(peers::EthMgmtLink& link, const std::vector<std::string>& args);
