// Runs the management console on the main program's standard input.
#pragma once

#include <cstdio>

#include "console.h"
#include "ose/kernel.h"

// Reads commands until `quit`, the end of input, a stop request of the kernel
// or, with stopOnError, the first command that fails. The kernel runs while
// the console waits for input (the input is watched through the kernel) and
// during commands. On a terminal the line is edited with history, completion
// (Tab) and the choices at the cursor (?); Ctrl-C drops the line, Ctrl-D on an
// empty line ends the console. Otherwise every line is echoed after the
// prompt and answered in turn, a failing command's answer going to standard
// error with its line number. True when every command succeeded.
bool console_run(ose::Kernel& k, Console& console, FILE* in, bool stopOnError = false);
