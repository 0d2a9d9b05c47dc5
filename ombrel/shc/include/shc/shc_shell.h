// Debug shell commands of the health-check module. A command runs inside the
// module, bound to the process that registered it: the shell asks that
// process's command proxy ("ose_cmd_proxy:<pid in hex>", which ends with the
// process) to run it, the proxy's short-lived child runs the handler, and
// what the handler prints (shc_printf) goes to the shell's console.
#pragma once

#include <cstdint>

#include "ose/ose.h"

using ShcShellHandler = int(int argc, char** argv);

// Registers `name` bound to the calling process: 1 registered, 0 when no
// proxy could be made, -1 for a missing argument.
int shc_shell_cmd(const char* name, const char* usage, const char* help, ShcShellHandler* handler);
// "%s.%lu" of the prefix and the caller's subscriber, as the name and usage,
// and `helpFormat` (with %s and %lu) formed the same way. Result as above.
int shc_shell_cmd_subscriber(const char* prefix, const char* helpFormat, ShcShellHandler* handler);
// Output of a command, to the shell's console.
void shc_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The development command "shc.<subscriber>" that shows and sets shcEnv; the
// realm master registers it with its other commands.
int shc_initShcDevShellCmd();
int shcTestApi(int argc, char** argv);
