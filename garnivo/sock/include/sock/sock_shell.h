// The socket layer's debug shell commands: "sockdebug <realm> <level>" for
// every realm, and per realm r "sockmbufstats.r", "socktcpstats.r",
// "sockudpstats.r", "sockipstats.r", "sockmaxmbufs.r <n>",
// "sockmaxnmbclusters.r <n>" and "sockbuffer.r [<pid>]". A command finds its
// realm's socket layer by name when it runs, in a process of its own, and
// prints to the console; a realm without one prints nothing.
#pragma once

namespace sock {

// Registers the eight commands for the realm (its number as text).
void sockRegShellCmds(const char* realm);

// A wrong argument count: printed, and the command's result.
constexpr int kShellParamsWrong = 20;

}  // namespace sock
