// The socket layer's shell commands: each takes its realm from its own name
// ("sockipstats.3"), finds "sock.<realm>" and the stack of its block, and
// prints through the console.
#include "sock/sock_shell.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "bsdsocket/port_state.h"
#include "netstack/stats.h"
#include "ose/kernel.h"
#include "sock/sock_disp.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"

namespace sock {

namespace {

// Hands the text of the stack's printers straight to the console. It keeps no state or buffer, so
// printStats can make one on its own stack for a single call.
class ConsoleOut final : public netstack::StatsOut {
 public:
  void write(const char* text, size_t len) override { ose::console_write(text, len); }
};

void say(const char* text) { ose::console_write(text, std::strlen(text)); }

// The format attribute stands on this separate declaration because GCC does not take it after the
// declarator of a definition. It lets the compiler check the arguments from the second on against
// the format.
void sayf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void sayf(const char* fmt, ...) {
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  const int n = sys::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text would have had, which can exceed the buffer. A
  // line of 200 characters gives n = 200, but 159 are written, as the last byte of text holds the
  // terminator. A negative n writes nothing.
  if (n > 0) ose::console_write(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

int paramsWrong() {
  say("Number of params wrong.\n");
  return kShellParamsWrong;
}

// The socket-layer process of the realm named by text; 0 none.
ose::PROCESS sockOf(const char* realm) {
  // "sock." and the terminator take 6 of the 32 bytes, so a realm of up to 26 characters fits.
  char name[32];
  sys::snprintf(name, sizeof name, "sock.%s", realm);
  ose::PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

// The realm of a command registered as word.realm.
const char* realmOf(const char* word) {
  // The last dot counts: "sockipstats.3" gives "3". The result points into word and lives as long
  // as it does.
  const char* dot = std::strrchr(word, '.');
  return dot ? dot + 1 : "";
}

// The started stack of the command's realm; null none.
netstack::Stack* stackOf(const char* word) {
  const ose::PROCESS sock = sockOf(realmOf(word));
  if (!sock) return nullptr;
  // The block's environment holds the address of the stack's globals as a number. The variable,
  // the port and the stack in it can each be missing, and callers get null for all three.
  auto* g = reinterpret_cast<bsd::BSD_GVARS*>(
      static_cast<uintptr_t>(ose::get_envp(ose::get_bid(sock), "BSD_GVARS")));
  return g && g->port ? g->port->stack : nullptr;
}

// A decimal count of the whole word; false for anything else.
bool countOf(const char* text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  // An empty word also leaves end at a terminator, so it is tested by itself; "12x" leaves end at
  // the x. strtoul would accept "-1" and negate it. Where unsigned long is wider than 32 bits,
  // 4294967296 would become 0 in the cast below.
  if (!*text || *end || *text == '-' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Registered without a realm in its name, so the realm is argv[1]; argc of 3 counts the command
// word too. A realm with no socket process changes nothing, prints nothing and still returns 0.
int sockDebugLevelCmd(int argc, char** argv) {
  if (argc != 3) return paramsWrong();
  uint32_t level = 0;
  if (!countOf(argv[2], &level)) {
    sayf("Bad level %s.\n", argv[2]);
    return kShellParamsWrong;
  }
  if (const ose::PROCESS sock = sockOf(argv[1])) DBGPRINTF_SET_PRI(ose::get_bid(sock), static_cast<int>(level));
  return 0;
}

// The counters of the command's realm through one of the stack's printers;
// nothing without a stack.
int printStats(char** argv, void (*print)(netstack::Stack&, netstack::StatsOut&)) {
  ConsoleOut out;
  if (netstack::Stack* st = stackOf(argv[0])) print(*st, out);
  return 0;
}

// The handlers differ only in the printer they pass on; extra arguments are ignored.
int sockMbufStatsCmd(int, char** argv) { return printStats(argv, netstack::m_print_mbuf_stats); }
int sockTcpStatsCmd(int, char** argv) { return printStats(argv, netstack::m_print_tcp_stats); }
int sockUdpStatsCmd(int, char** argv) { return printStats(argv, netstack::m_print_udp_stats); }
int sockIpStatsCmd(int, char** argv) { return printStats(argv, netstack::m_print_ip_stats); }

// Shared by the two limit commands: the realm comes from the command word and the number from
// argv[1]. The number is checked before the stack is looked up, so a bad one is reported even
// where no stack runs.
int setLimit(int argc, char** argv, void (*set)(netstack::Stack&, uint32_t)) {
  if (argc != 2) return paramsWrong();
  uint32_t n = 0;
  if (!countOf(argv[1], &n)) {
    sayf("Bad number %s.\n", argv[1]);
    return kShellParamsWrong;
  }
  if (netstack::Stack* st = stackOf(argv[0])) set(*st, n);
  return 0;
}

int sockSetMaxNumMbufs(int argc, char** argv) { return setLimit(argc, argv, netstack::m_set_max_mbufs); }
int sockSetMaxNumNmbclusters(int argc, char** argv) { return setLimit(argc, argv, netstack::m_set_max_nmbclusters); }

int sockPrintfBufferCmd(int argc, char** argv) {
  const ose::PROCESS sock = sockOf(realmOf(argv[0]));
  const SockDisp* d = sock ? sockDispOfBlock(ose::get_bid(sock)) : nullptr;
  if (!d) return 0;
  const bool filtered = argc == 2;
  // Read as hexadecimal to match the pid column printed below, so a pid can be typed as shown,
  // with or without 0x.
  const uint32_t pid = filtered ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 16)) : 0;
  sayf("index %u\n\n", d->traceIndex());
  say("index\ttag\tpid\tcallout\t\targ\n");
  for (size_t i = 0; i < kTraceEntries; ++i) {
    const TraceEntry& e = d->trace()[i];
    // An entry with tag 0 is skipped with or without a filter. The rest come out in slot order,
    // which need not be the order they were written in.
    if (!e.tag || (filtered && e.pid != pid)) continue;
    sayf("%u\t%u\t0x%x\t0x%x\t0x%x\n", static_cast<unsigned>(i), e.tag, e.pid, e.callout, e.arg);
  }
  return 0;
}

struct Cmd {
  const char* word;
  const char* args;
  const char* help;
  ose::ShellHandler* handler;
  // Must agree with how the handler finds its realm: true for those that read it from argv[0]
  // through realmOf, false for one that takes it as an argument.
  bool perRealm;
};
constexpr Cmd kCmds[] = {
    {"sockdebug", "<realmId> <level>", "change socket debug level.", sockDebugLevelCmd, false},
    {"sockmbufstats", "", "BSD TCP statistics", sockMbufStatsCmd, true},
    {"socktcpstats", "", "BSD TCP statistics", sockTcpStatsCmd, true},
    {"sockudpstats", "", "BSD UDP statistics", sockUdpStatsCmd, true},
    {"sockipstats", "", "BSD IP statistics", sockIpStatsCmd, true},
    {"sockmaxmbufs", "", "Maximum number of BSD MBUFS.", sockSetMaxNumMbufs, true},
    {"sockmaxnmbclusters", "", "Maximum number of BSD Clusters.", sockSetMaxNumNmbclusters, true},
    {"sockbuffer", "", "Dump the KEPO trace buffer.", sockPrintfBufferCmd, true},
};

}  // namespace

void sockRegShellCmds(const char* realm) {
  for (const Cmd& c : kCmds) {
    char name[48], usage[80];
    if (c.perRealm)
      sys::snprintf(name, sizeof name, "%s.%s", c.word, realm);
    else
      sys::snprintf(name, sizeof name, "%s", c.word);
    sys::snprintf(usage, sizeof usage, "%s %s", name, c.args);
    ose::shell_add_cmd(name, usage, c.help, c.handler);
  }
}

}  // namespace sock
