// The virtual switch the console's table commands address.
#pragma once

#include <string>
#include <vector>

#include "console.h"

// "vswitch [<n>]": shows, or sets to n (0 to 255; 0 the system's own rows),
// the virtual switch whose rows the next table commands read and change.
Console::Reply console_vswitch(Console& console, const std::vector<std::string>& args);
