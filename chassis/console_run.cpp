#include "console_run.h"

#include <editline/readline.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ose::OSTIME kSliceMs = 20;

// libedit's callbacks carry no user data: the console of the running loop.
Console* g_console = nullptr;
bool g_eof = false;
std::vector<std::string> g_matches;

void print_now(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

void on_line(char* line) {
  if (!line) {
    g_eof = true;
    printf("\n");
    return;
  }
  if (*line && !g_console->secret()) add_history(line);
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

// A secret answer is read without echo, the board running meanwhile.
std::string read_hidden(ose::Kernel& k, const char* prompt) {
  print_now(prompt);
  termios saved{}, quiet{};
  bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  for (bool end = false; !end && !k.stop_requested();) {
    k.run_for(kSliceMs);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    char c;
    while (!end && poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
      if (read(STDIN_FILENO, &c, 1) != 1) end = true;
      else if (c == '\n') end = true;
      else line += c;
    }
  }
  if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  printf("\n");
  return line;
}

void run_terminal(ose::Kernel& k, Console& console) {
  g_console = &console;
  g_eof = false;
  rl_readline_name = "chassis";
  rl_attempted_completion_function = complete;
  using_history();
  console.set_printer(print_now);
  std::string prompt = console.prompt();
  rl_callback_handler_install(prompt.c_str(), on_line);
  while (!g_eof && !console.done() && !k.stop_requested()) {
    k.run_for(kSliceMs);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (!g_eof && !console.done() && prompt == console.prompt() && !console.secret() && poll(&p, 1, 0) > 0 &&
           (p.revents & (POLLIN | POLLHUP)))
      rl_callback_read_char();
    if (console.secret()) {
      rl_callback_handler_remove();
      std::string answer = read_hidden(k, console.prompt());
      print_now(console.execute(answer));
      std::fill(answer.begin(), answer.end(), '\0');
      prompt.clear();
    }
    // A question changes the prompt, and its answer changes it back.
    if (prompt != console.prompt()) {
      if (!prompt.empty()) rl_callback_handler_remove();
      prompt = console.prompt();
      rl_callback_handler_install(prompt.c_str(), on_line);
    }
  }
  rl_callback_handler_remove();
  console.set_printer(nullptr);
  g_console = nullptr;
}

void run_script(ose::Kernel& k, Console& console, FILE* in) {
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  console.set_printer(print_now);
  while (!console.done() && !k.stop_requested() && (n = getline(&line, &cap, in)) >= 0) {
    std::string text(line, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    bool hidden = console.secret();
    printf("%s%s\n", console.prompt(), hidden ? "(not shown)" : text.c_str());
    print_now(console.execute(text));
    if (hidden) {
      std::fill(text.begin(), text.end(), '\0');
      memset(line, 0, static_cast<size_t>(n));
    }
    k.run();
  }
  console.set_printer(nullptr);
  free(line);
}

}  // namespace

void console_run(ose::Kernel& k, Console& console, FILE* in) {
  if (isatty(fileno(in)) && in == stdin)
    run_terminal(k, console);
  else
    run_script(k, console, in);
}
