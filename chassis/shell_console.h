// The console's way to the operating system's debug shell: "shell <command>
// [<argument>...]" runs a command a module registered (shc.1) and shows what
// it printed.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "ose/kernel.h"

Console::Reply console_shell(ose::Kernel& k, const std::vector<std::string>& args);
