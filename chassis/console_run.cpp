#include "console_run.h"

#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kPrompt[] = "smf> ";
constexpr ose::OSTIME kSliceMs = 20;

// libedit's callbacks carry no user data: the console of the running loop.
Console* g_console = nullptr;
bool g_eof = false;
std::vector<std::string> g_matches;

void on_line(char* line) {
  if (!line) {
    g_eof = true;
    printf("\n");
    return;
  }
  if (*line) add_history(line);
  fputs(g_console->execute(line).c_str(), stdout);
  fflush(stdout);
  free(line);
}

char* next_match(const char*, int state) {
  static size_t i;
  if (state == 0) i = 0;
  return i < g_matches.size() ? strdup(g_matches[i++].c_str()) : nullptr;
}

char** complete(const char* text, int start, int) {
  rl_attempted_completion_over = 1;
  g_matches = g_console->complete(std::string(rl_line_buffer, static_cast<size_t>(start)), text);
  rl_completion_append_character = g_matches.size() == 1 && g_matches[0].back() == '=' ? '\0' : ' ';
  return g_matches.empty() ? nullptr : rl_completion_matches(text, next_match);
}

void run_terminal(ose::Kernel& k, Console& console) {
  g_console = &console;
  g_eof = false;
  rl_readline_name = "chassis";
  rl_attempted_completion_function = complete;
  using_history();
  rl_callback_handler_install(kPrompt, on_line);
  while (!g_eof && !console.done() && !k.stop_requested()) {
    k.run_for(kSliceMs);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (!g_eof && !console.done() && poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) rl_callback_read_char();
  }
  rl_callback_handler_remove();
  g_console = nullptr;
}

void run_script(ose::Kernel& k, Console& console, FILE* in) {
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while (!console.done() && !k.stop_requested() && (n = getline(&line, &cap, in)) >= 0) {
    std::string text(line, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    printf("%s%s\n", kPrompt, text.c_str());
    fputs(console.execute(text).c_str(), stdout);
    fflush(stdout);
    k.run();
  }
  free(line);
}

}  // namespace

void console_run(ose::Kernel& k, Console& console, FILE* in) {
  if (isatty(fileno(in)) && in == stdin)
    run_terminal(k, console);
  else
    run_script(k, console, in);
}
