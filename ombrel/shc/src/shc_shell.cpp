// The command proxy: one per registering process, living in that process's
// block (so inside the module), ending when that process ends. The shell's
// handler of every bound command asks the proxy for a run; the proxy makes a
// child in its block that runs the command's handler, which the proxy looks
// up in its own table: the request names the command, never an address.
#include "shc/shc_shell.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_util.h"
#include "utils/oshelp.h"

namespace {

using ose::wire::get32;
using ose::wire::put32;

constexpr ose::SIGSELECT kRun = 30320, kRunAnswer = 30321, kRunDone = 30322, kNudge = 30328;
constexpr ose::SIGSELECT kAttach = ose::OS_ATTACH_SIG;
// Run request: +4 process type, +8 u8 priority, +12 stack size, +20 user,
// +24/+28/+32 offsets from +48 of the child's name, the argument line and
// the working directory.
constexpr uint32_t kRunType = 4, kRunPriority = 8, kRunStack = 12, kRunUser = 20, kRunNameAt = 24,
                   kRunArgsAt = 28, kRunCwdAt = 32, kRunTexts = 48;
constexpr uint32_t kMaxLine = 1024;
constexpr int kMaxArgs = 16;
constexpr ose::OSTIME kAnswerMs = 5000;
constexpr const char* kAttachVar = "SHELLS_CALLER_ATTACH_PID";
constexpr const char* kBindingPrefix = "SHELL_PROXY:";  // main block: command name -> proxy
constexpr const char* kHandlerPrefix = "CMD:";          // proxy: command name -> handler
constexpr const char* kChildHandler = "SHELL_FN";

// A text of the run request at `offset` from +48, or null when it does not
// lie, terminated, inside the signal.
const char* request_text(ose::SIGNAL* s, uint32_t size, uint32_t at) {
  const uint32_t offset = get32(s, at);
  if (offset >= size - kRunTexts) return nullptr;
  const char* text = reinterpret_cast<const char*>(ose::bytes(s)) + kRunTexts + offset;
  return memchr(text, '\0', size - kRunTexts - offset) ? text : nullptr;
}

bool valid_request(ose::SIGNAL* s) {
  const uint32_t size = ose::sigsize(&s);
  return size > kRunTexts && request_text(s, size, kRunNameAt) && request_text(s, size, kRunArgsAt) &&
         request_text(s, size, kRunCwdAt);
}

void shell_child() {
  static const ose::SIGSELECT sel[] = {1, kRun};
  ose::SIGNAL* req = ose::receive(sel);
  const ose::PROCESS parent = ose::sender(&req);
  auto* handler = reinterpret_cast<ShcShellHandler*>(ose::get_envp(ose::current_process(), kChildHandler));
  int result = -1;
  if (handler && valid_request(req)) {
    const char* line = request_text(req, ose::sigsize(&req), kRunArgsAt);
    ose::set_env(ose::current_process(), "ARGV", line);
    std::string copy(line);
    std::vector<char*> argv;
    for (char* w = strtok(copy.data(), " "); w && argv.size() < kMaxArgs; w = strtok(nullptr, " ")) argv.push_back(w);
    argv.push_back(nullptr);
    result = handler(static_cast<int>(argv.size() - 1), argv.data());
  }
  ose::free_buf(&req);
  ose::SIGNAL* done = ose::alloc(8, kRunDone);
  put32(done, 4, static_cast<uint32_t>(result));
  ose::send(&done, parent);
  ose::kill_proc(ose::current_process());
}

// The run request's command word, in `word` (64 bytes); false when none fits.
bool command_word(const char* line, char* word) {
  size_t n = strcspn(line, " ");
  if (n == 0 || n >= 64) return false;
  memcpy(word, line, n);
  word[n] = '\0';
  return true;
}

void cmd_proxy() {
  const ose::PROCESS me = ose::current_process();
  bool attached = false;
  for (;;) {
    ose::SIGNAL* s = ose::receive(nullptr);
    if (!attached) {
      if (ose::PROCESS owner = ose::get_envp(me, kAttachVar)) {
        ose::SIGNAL* note = ose::alloc(4, kAttach);
        ose::attach(&note, owner);
        attached = true;
      }
    }
    switch (ose::sig_no(s)) {
      case kAttach:
        ose::free_buf(&s);
        ose::kill_proc(me);
        break;
      case kRun: {
        const ose::PROCESS shell = ose::sender(&s);
        ose::SIGNAL* answer = ose::alloc(8, kRunAnswer);
        put32(answer, 4, 0);
        char word[64];
        const char* line = valid_request(s) ? request_text(s, ose::sigsize(&s), kRunArgsAt) : nullptr;
        ose::OSADDRESS handler = 0;
        if (line && command_word(line, word)) handler = ose::get_envp(me, (std::string(kHandlerPrefix) + word).c_str());
        if (handler) {
          const char* name = request_text(s, ose::sigsize(&s), kRunNameAt);
          const uint32_t stack = get32(s, kRunStack);
          ose::PROCESS child = ose::create_process(
              ose::OS_PRI_PROC, *name ? name : word, shell_child, stack >= 4096 && stack <= 65536 ? stack : 16384,
              static_cast<ose::OSPRIORITY>(ose::wire::get8(s, kRunPriority) & 31), 0, ose::get_bid(me), nullptr, 0,
              get32(s, kRunUser));
          if (child) {
            ose::set_envp(child, kChildHandler, handler);
            put32(answer, 4, child);
            ose::send_w_s(&s, shell, child);
          }
        }
        ose::send(&answer, shell);
        break;
      }
      case kNudge:
      default:
        break;
    }
    if (s) ose::free_buf(&s);
  }
}

ose::PROCESS create_proxy() {
  const ose::PROCESS me = ose::current_process();
  char name[40];
  snprintf(name, sizeof name, "ose_cmd_proxy:%08x", me);
  ose::PROCESS proxy = 0;
  if (!ose::hunt(name, 0, &proxy, nullptr)) {
    proxy = ose::create_process(ose::OS_PRI_PROC, name, cmd_proxy, 8192, 20, 0, ose::get_bid(me), nullptr, 0, 0);
    if (!proxy) return 0;
    ose::start(proxy);
  }
  if (ose::PROCESS watched = ose::get_envp(me, kAttachVar)) {
    ose::set_envp(proxy, kAttachVar, watched);
    ose::SIGNAL* nudge = ose::alloc(4, kNudge);
    ose::send(&nudge, proxy);
  }
  return proxy;
}

// The shell's handler of every bound command, in the shell's process: asks
// the command's proxy for a run and waits for the child's result.
int run_bound(int argc, char** argv) {
  if (argc < 1 || !argv[0]) return -1;
  const ose::PROCESS proxy = ose::get_envp(ose::OS_MAIN_BID, (std::string(kBindingPrefix) + argv[0]).c_str());
  if (!proxy || !dize_alive(proxy)) {
    std::string text = std::string(argv[0]) + ": the process that served it has ended\n";
    ose::console_write(text.data(), text.size());
    return 1;
  }
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
  if (line.size() > kMaxLine) {
    static const char kLong[] = "the command line is too long\n";
    ose::console_write(kLong, sizeof kLong - 1);
    return 20;
  }
  const uint32_t size = kRunTexts + 1 + static_cast<uint32_t>(line.size()) + 1 + 1;
  ose::SIGNAL* req = ose::alloc(size, kRun);
  memset(ose::bytes(req) + 4, 0, size - 4);
  put32(req, kRunType, ose::OS_PRI_PROC);
  ose::wire::put8(req, kRunPriority, 20);
  put32(req, kRunStack, 16384);
  put32(req, kRunUser, 0);
  put32(req, kRunNameAt, 0);  // empty: the child takes the command's name
  put32(req, kRunArgsAt, 1);
  memcpy(ose::bytes(req) + kRunTexts + 1, line.c_str(), line.size() + 1);
  put32(req, kRunCwdAt, 1 + static_cast<uint32_t>(line.size()) + 1);
  ose::SIGNAL* gone = ose::alloc(4, kAttach);
  ose::OSATTREF ref = ose::attach(&gone, proxy);
  ose::send(&req, proxy);
  static const ose::SIGSELECT answerSel[] = {2, kRunAnswer, kAttach};
  ose::SIGNAL* answer = ose::receive_from(kAnswerMs, answerSel, proxy);
  ose::detach(&ref);
  const ose::PROCESS child = answer && ose::sig_no(answer) == kRunAnswer && ose::sigsize(&answer) >= 8
                                 ? get32(answer, 4) : 0;
  if (answer) ose::free_buf(&answer);
  if (!child) {
    std::string text = std::string(argv[0]) + ": no such command of its process\n";
    ose::console_write(text.data(), text.size());
    return 1;
  }
  ose::SIGNAL* end = ose::alloc(4, kAttach);
  ose::attach(&end, child);
  ose::start(child);
  static const ose::SIGSELECT doneSel[] = {2, kRunDone, kAttach};
  int result = 1;
  for (;;) {
    ose::SIGNAL* s = ose::receive_from(ose::OS_NO_TMO, doneSel, child);
    const bool done = ose::sig_no(s) == kRunDone;
    if (done && ose::sigsize(&s) >= 8) result = static_cast<int>(get32(s, 4));
    ose::free_buf(&s);
    if (!done) break;  // the child's end: its output is all there
  }
  return result;
}

}  // namespace

int shc_shell_cmd(const char* name, const char* usage, const char* help, ShcShellHandler* handler) {
  if (!name || !*name || !usage || !help || !handler || strlen(name) >= 64 || strchr(name, ' ')) return -1;
  ose::set_envp(ose::current_process(), kAttachVar, ose::current_process());
  const ose::PROCESS proxy = create_proxy();
  if (!proxy) return 0;
  ose::set_envp(proxy, (std::string(kHandlerPrefix) + name).c_str(), reinterpret_cast<ose::OSADDRESS>(handler));
  ose::set_envp(ose::OS_MAIN_BID, (std::string(kBindingPrefix) + name).c_str(), proxy);
  return ose::shell_add_cmd(name, usage, help, run_bound) == 0 ? 1 : 0;
}

int shc_shell_cmd_subscriber(const char* prefix, const char* helpFormat, ShcShellHandler* handler) {
  if (!prefix || !helpFormat) return -1;
  const unsigned long sub = shcSubscriber();
  char name[64], help[160];
  snprintf(name, sizeof name, "%s.%lu", prefix, sub);
  snprintf(help, sizeof help, helpFormat, prefix, sub);
  return shc_shell_cmd(name, name, help, handler);
}

void shc_printf(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (n < 0) return;
  ose::console_write(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}
