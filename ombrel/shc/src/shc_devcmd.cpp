// The development command "shc.<subscriber>": shows and sets the settings
// of shcEnv and shows and clears its statistics. Values are checked before
// anything is set: a bad one is answered and changes nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_shell.h"
#include "shc/shc_util.h"

namespace {

constexpr size_t kWord = 40;

const char* const kHelp =
    " shc Development API\n"
    "      shc: <cmd> <arg1> <arg2> <...>\n"
    "      debug-level <value>     - debug classes to print (bits below)\n"
    "      debug-pid <pidInHex>    - print only for this process, 0 for all\n"
    "      wait-delay <value>      - wait unit after a refused transaction\n"
    "      otw-retry <value>       - on-the-wire retries of a timed-out transaction\n"
    "      stagger <value>         - allow stagger of probes 0-off, 1-x in microseconds\n"
    "      proc-share <0|1>        - one probe process per type and vRouter (1) or per group (0)\n"
    "      proc-priority <0-31>    - priority value of spawned task, with 31 lowest, 0-highest\n"
    "      far-end-offset <0-255>  - added to a real service's address for its far end, 0 off\n"
    "      raw-tcp-frag-delay <ms> - raw TCP steps this far apart, 0 off\n"
    "      scriptDebugMode <bits>  - 0x01: timed-out scripts are not stopped\n"
    "      permDownEventTimer <s>  - permanently-down report interval, 0 the profile's\n"
    "      probe-list-dump <0|1>   - probes print their target lists\n"
    "      error-stop <0|1>        - error handlers hold the failing process\n"
    "      il-failure-wgt-adj <0|1> - in-line status counts in the alive decision\n"
    "      stats-show              - the statistics\n"
    "      stats-clear             - zeroes the statistics\n"
    "      malloc-mode [mode [retries [delay]]] - heap failure mode 1-simple, 2-graceful, 3-stop\n"
    "      alloc-mode [mode [retries [delay]]]  - signal failure mode 1-simple, 2-graceful, 3-stop\n"
    "      probe-state <abort|suspend|resume> <pidInHex> - tells a probe process\n"
    " other commands: shc-pRm.x (realm master), shc-oasp.x (load-balancer simulator), shc.x (this one)\n";

const char* const kClassNames[] = {"Error",     "RxError", "NmError",  "Warn",    "RxWarn",   "Info",
                                   "RxInfo",    "Trace",   "RxTrace",  "timeStamp", "NmTrace", "SigTrace",
                                   "txPkt",     "rxPkt",   "devDetail", "rtcTimer", "malloc",  "halDetail"};

// A whole 32-bit number, decimal or 0x-hexadecimal (`base` 16: hexadecimal
// without the prefix too).
bool number(const char* text, uint32_t* out, int base = 0) {
  if (!text || !*text || *text == '-' || *text == '+' || *text == ' ') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, base);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

struct Args {
  char cmd[kWord] = "help";
  char arg[5][kWord] = {};
  bool given[6] = {};
};

// Sets `field` from arg1 when it is given and within [low, high].
bool set_word(const Args& a, uint32_t* field, uint32_t low, uint32_t high) {
  if (!a.given[1]) return true;
  uint32_t v = 0;
  if (!number(a.arg[0], &v) || v < low || v > high) {
    shc_printf(" bad value '%s' (%u to %u); nothing changed\n\n", a.arg[0], low, high);
    return false;
  }
  *field = v;
  return true;
}

struct Setting {
  const char* name;
  const char* heading;
  const char* shown;
  uint32_t ShcEnv::*field;
  uint32_t low, high;
};

const Setting kSettings[] = {
    {"wait-delay", "wait-delay\n\n", " the current wait-delay is %d\n\n", &ShcEnv::waitDelay, 0, 0xFFFFFFFF},
    {"otw-retry", "on the wire retry\n\n", " the current on-the-wire-retry is %d\n\n", &ShcEnv::otwRetry, 0, 0xFFFFFFFF},
    {"stagger", "  stagger...\n\n", " the current stagger value is %d\n\n", &ShcEnv::stagger, 0, 0xFFFFFFFF},
    {"proc-priority", "  proc-priority...\n\n", " the current proc-priority is %d\n\n", &ShcEnv::procPriority, 0, 31},
    {"far-end-offset", "  far-end-offset...\n\n", " the current far-end-offset is %d\n\n", &ShcEnv::farEndOffset, 0,
     255},
    {"raw-tcp-frag-delay", "  raw-tcp-frag-delay...\n\n", " the current raw-tcp-frag-delay is %d ms\n\n",
     &ShcEnv::rawTcpFragDelay, 0, 0xFFFFFFFF},
    {"scriptDebugMode", "  scriptDebugMode...\n\n", " the current scriptDebugMode is %d \n\n",
     &ShcEnv::scriptDebugMode, 0, 0xFFFFFFFF},
    {"permDownEventTimer", "  permDownEventTimer...\n\n", " the current permDownEventTimer is %d \n\n",
     &ShcEnv::permDownEventTimer, 0, 0xFFFFFFFF},
    {"proc-share", "  proc-sharing...\n\n", " the current proc-sharing is %d\n\n", &ShcEnv::procShare, 0, 1},
    {"probe-list-dump", "  ...\n\n", " the current probe-list-dump is %d\n\n", &ShcEnv::probeListDump, 0, 1},
    {"error-stop", "  error-stop...\n\n", " the current ErrorStop value is %d\n\n", &ShcEnv::errorStop, 0, 1},
    {"il-failure-wgt-adj", "il-failure-wgt-adj\n\n", " the current il-failure-wgt-adj is %d\n\n",
     &ShcEnv::ilFailureWgtAdj, 0, 1},
};

void show_block(const ShcEnv& e) {
  shc_printf(" settings: debug-level 0x%x, debug-pid 0x%x, wait-delay %u, otw-retry %u, proc-share %u,\n"
             "   probe-list-dump %u, proc-priority %u, stagger %u, error-stop %u, il-failure-wgt-adj %u,\n"
             "   malloc-mode %u/%u/%u, alloc-mode %u/%u/%u, far-end-offset %u, raw-tcp-frag-delay %u,\n"
             "   scriptDebugMode %u, permDownEventTimer %u\n",
             e.debugLevel, e.debugPid, e.waitDelay, e.otwRetry, e.procShare, e.probeListDump, e.procPriority,
             e.stagger, e.errorStop, e.ilFailureWgtAdj, e.mallocMode, e.mallocRetries, e.mallocDelay, e.allocMode,
             e.allocRetries, e.allocDelay, e.farEndOffset, e.rawTcpFragDelay, e.scriptDebugMode,
             e.permDownEventTimer);
}

void stats_show(const ShcStats& s) {
  shc_printf("  stats-show...\n\n \n    rm_tx_cfg_hc    %lu\n    rm_tx_cfg_sg    %lu\n \n",
             static_cast<unsigned long>(s.rm_tx_cfg_hc), static_cast<unsigned long>(s.rm_tx_cfg_sg));
  shc_printf("    shcEnv.stats.rm_rxVsaSgAdd %lu\n    shcEnv.stats.rm_rxVsaSgDel %lu\n"
             "    shcEnv.stats.rm_rxVsaRsAdd %lu\n    shcEnv.stats.rm_rxVsaRsDel %lu\n \n",
             static_cast<unsigned long>(s.rm_rxVsaSgAdd), static_cast<unsigned long>(s.rm_rxVsaSgDel),
             static_cast<unsigned long>(s.rm_rxVsaRsAdd), static_cast<unsigned long>(s.rm_rxVsaRsDel));
  shc_printf("    http_rx_cfg_tot %lu\n    http_rx_cfg_hc  %lu\n    http_rx_cfg_sg  %lu\n \n",
             static_cast<unsigned long>(s.http_rx_cfg_tot), static_cast<unsigned long>(s.http_rx_cfg_hc),
             static_cast<unsigned long>(s.http_rx_cfg_sg));
}

// mode [retries [delay]] into the three words; all checked before any is set.
bool failure_mode(const Args& a, uint32_t* mode, uint32_t* retries, uint32_t* delay) {
  uint32_t v[3] = {*mode, *retries, *delay};
  for (int i = 0; i < 3; ++i)
    if (a.given[i + 1] && !number(a.arg[i], &v[i])) {
      shc_printf(" bad value '%s'; nothing changed\n", a.arg[i]);
      return false;
    }
  *mode = v[0];
  *retries = v[1];
  *delay = v[2];
  return true;
}

bool probe_state(const Args& a) {
  shc_printf("probe-state\n\n");
  if (!a.given[2]) {
    shc_printf("probe-state <abort|resume|suspend> <pidInHex> \n");
    return false;
  }
  ose::SIGSELECT no = !strcmp(a.arg[0], "abort")     ? shcsig::kProbeAbort
                      : !strcmp(a.arg[0], "suspend") ? shcsig::kProbeSuspend
                      : !strcmp(a.arg[0], "resume")  ? shcsig::kProbeResume
                                                     : 0;
  uint32_t pid = 0;
  bool sent = false;
  if (!no) {
    shc_printf(" ..error, unexpected state '%s'\n", a.arg[0]);
  } else if (!number(a.arg[1], &pid, 16) || !pid) {
    shc_printf(" ..error, bad process id '%s'\n", a.arg[1]);
  } else if (ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL | ose::OS_BLOCK)) {
    shc_printf(" ..error, no process %08x\n", pid);
  } else if (ose::SIGNAL* s = SHC_SIGALLOC_ZERO(20, no)) {
    ose::send(&s, pid);
    shc_printf("...send '%s' to pid %08x\n", a.arg[0], pid);
    sent = true;
  } else {
    shc_printf(" ..error, nothing to send, sig is NULL \n");
  }
  shc_printf("\n");
  return sent;
}

// The shell's code for arguments it refused.
constexpr int kBadArguments = 20;

}  // namespace

int shcTestApi(int argc, char** argv) {
  ShcEnv* e = shc_env();
  if (!e) {
    shc_printf("shc: not inside the health-check module\n");
    return 0;
  }
  Args a;
  for (int i = 1; i < argc && i <= 6; ++i) {
    if (!argv[i]) break;
    if (strlen(argv[i]) >= kWord) {
      shc_printf("shc: argument %d is longer than %zu characters; nothing done\n", i, kWord - 1);
      return kBadArguments;
    }
    strcpy(i == 1 ? a.cmd : a.arg[i - 2], argv[i]);
    a.given[i - 1] = true;
  }
  if (!a.given[0]) {
    shc_printf("%s", kHelp);
    show_block(*e);
    return 0;
  }
  const char* cmd = a.cmd;
  bool good = true;
  if (!strcmp(cmd, "help")) {
    shc_printf("%s", kHelp);
  } else if (!strcmp(cmd, "debug-level")) {
    shc_printf("debug-level\n\n");
    good = set_word(a, &e->debugLevel, 0, 0xFFFFFFFF);
    shc_printf(" the current debug level is %d\n\n   where...  \n", static_cast<int>(e->debugLevel));
    for (uint32_t i = 0; i < 18; ++i)
      shc_printf("  %9s:  %08x %lu\n", kClassNames[i], 1u << i, static_cast<unsigned long>(1u << i));
  } else if (!strcmp(cmd, "debug-pid")) {
    shc_printf("debug-pid\n\n");
    uint32_t pid = 0;
    if (a.given[1]) {
      good = number(a.arg[0], &pid, 16);
      if (good) e->debugPid = pid;
      else shc_printf(" bad process id '%s' (hexadecimal); nothing changed\n\n", a.arg[0]);
    }
    shc_printf(" the current debug-pid is 0x%x (%u)\n\n", e->debugPid, e->debugPid);
  } else if (!strcmp(cmd, "stats-show")) {
    stats_show(e->stats);
  } else if (!strcmp(cmd, "stats-clear")) {
    shc_printf("  stats-clear...\n\n");
    e->stats = {};
  } else if (!strcmp(cmd, "malloc-mode")) {
    shc_printf("malloc-mode\n\n");
    good = failure_mode(a, &e->mallocMode, &e->mallocRetries, &e->mallocDelay);
    shc_printf(" Malloc-Cfg mode: %d, retries: %d, delay: %d (mode: 1-simple, 2-graceful, 3-stop)\n"
               " Malloc-Stats failures: %lu, retries: %lu, fatals: %lu\n\n",
               static_cast<int>(e->mallocMode), static_cast<int>(e->mallocRetries), static_cast<int>(e->mallocDelay),
               static_cast<unsigned long>(e->stats.mallocFailures), static_cast<unsigned long>(e->stats.mallocRetries),
               static_cast<unsigned long>(e->stats.mallocFatals));
  } else if (!strcmp(cmd, "alloc-mode")) {
    shc_printf("alloc-mode\n\n");
    good = failure_mode(a, &e->allocMode, &e->allocRetries, &e->allocDelay);
    shc_printf(" SigAlloc-Cfg mode: %d, retries: %d, delay: %d (mode: 1-simple, 2-graceful, 3-stop)\n"
               " SigAlloc-Stats failures: %lu, retries: %lu, fatals: %lu\n\n",
               static_cast<int>(e->allocMode), static_cast<int>(e->allocRetries), static_cast<int>(e->allocDelay),
               static_cast<unsigned long>(e->stats.allocFailures), static_cast<unsigned long>(e->stats.allocRetries),
               static_cast<unsigned long>(e->stats.allocFatals));
  } else if (!strcmp(cmd, "probe-state")) {
    good = probe_state(a);
  } else {
    for (const Setting& s : kSettings) {
      if (strcmp(cmd, s.name)) continue;
      shc_printf("%s", s.heading);
      good = set_word(a, &(e->*s.field), s.low, s.high);
      shc_printf(s.shown, static_cast<int>(e->*s.field));
      return good ? 0 : kBadArguments;
    }
    shc_printf("shcTest: unhandled command\n");
    good = false;
  }
  return good ? 0 : kBadArguments;
}

int shc_initShcDevShellCmd() {
  return shc_shell_cmd_subscriber("shc", "%s dev/debug command for shc, subscriber %lu", shcTestApi);
}
