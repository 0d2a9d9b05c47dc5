// Runs the management console on the main program's standard input.
#pragma once

#include <cstdio>

#include "console.h"
#include "ose/kernel.h"

// Reads commands until `quit`, the end of input or a stop request of the
// kernel, which runs between and during commands. On a terminal the line is
// edited with history and completion; otherwise every line is echoed after
// the prompt and answered in turn.
void console_run(ose::Kernel& k, Console& console, FILE* in);
