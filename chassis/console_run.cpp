#include "console_run.h"

#include <histedit.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace {

// The driver's watch of the console's descriptor has fired.
constexpr ose::SIGSELECT kInputReady = 0x7C0A01;

void print_now(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

// Waits until fd has input (or its end), the board running meanwhile: its
// processes, time-outs and signals go on, and a stop request ends the wait.
// False on a stop request.
bool wait_input(ose::Kernel& k, int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0) return true;
  static const ose::SIGSELECT ready[] = {1, kInputReady};
  ose::SIGNAL* s = ose::alloc(sizeof(ose::SIGSELECT), kInputReady);
  ose::OSADDRESS watch = ose::fd_watch(fd, POLLIN, &s);
  while (!k.stop_requested())
    if (ose::SIGNAL* got = ose::receive(ready)) {
      ose::free_buf(&got);
      return true;
    }
  if (ose::SIGNAL* back = ose::cancel_fd_watch(&watch)) ose::free_buf(&back);
  return false;
}

// One byte as the board runs; false at the end of input or on a stop request.
bool read_byte(ose::Kernel& k, int fd, char* c) {
  for (;;) {
    if (!wait_input(k, fd)) return false;
    ssize_t n = read(fd, c, 1);
    if (n == 1) return true;
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) return false;
  }
}

// Lines of a script; the bytes read are wiped once taken, as a line may be a
// password.
class LineReader {
 public:
  LineReader(ose::Kernel& k, int fd) : k_(k), fd_(fd) {}
  ~LineReader() { wipe(buf_.size()); }

  // The next line without its end; false at the end of input or on a stop request.
  bool next(std::string* line) {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos || (eof_ && !buf_.empty())) {
        size_t len = nl == std::string::npos ? buf_.size() : nl;
        line->assign(buf_, 0, len);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        size_t taken = std::min(buf_.size(), len + 1);
        wipe(taken);
        buf_.erase(0, taken);
        return true;
      }
      if (eof_ || !wait_input(k_, fd_)) return false;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) eof_ = true;
      else buf_.append(chunk, static_cast<size_t>(n));
      memset(chunk, 0, sizeof chunk);
    }
  }

 private:
  void wipe(size_t n) { std::fill(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n), '\0'); }

  ose::Kernel& k_;
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

bool run_script(ose::Kernel& k, Console& console, int fd, bool stopOnError) {
  LineReader in(k, fd);
  bool allOk = true;
  unsigned number = 0;
  std::string text;
  console.set_printer(print_now);
  while (!console.done() && !k.stop_requested() && in.next(&text)) {
    ++number;
    bool hidden = console.secret();
    printf("%s%s\n", console.prompt(), hidden ? "(not shown)" : console_escape(text).c_str());
    std::string answer = console.execute(text);
    if (hidden) std::fill(text.begin(), text.end(), '\0');
    if (console.failed()) {
      // Diagnostics apart from the answers, in their place among them.
      fflush(stdout);
      fprintf(stderr, "line %u: %s", number, answer.c_str());
      allOk = false;
      if (stopOnError) break;
    } else {
      print_now(answer);
    }
    k.run();
  }
  console.set_printer(nullptr);
  return allOk;
}

// ---- the terminal ----------------------------------------------------------------

struct Terminal {
  ose::Kernel& k;
  Console& console;
  int fd;
  bool dropped = false;  // Ctrl-C: the line is not run
  mbstate_t shift{};
};

Terminal& terminal_of(EditLine* e) {
  void* t = nullptr;
  el_get(e, EL_CLIENTDATA, &t);
  return *static_cast<Terminal*>(t);
}

char* prompt_of(EditLine* e) { return const_cast<char*>(terminal_of(e).console.prompt()); }

// The editor's input: the board runs while it waits for a key.
int read_char(EditLine* e, wchar_t* out) {
  Terminal& t = terminal_of(e);
  char c;
  while (read_byte(t.k, t.fd, &c)) {
    wchar_t w;
    size_t r = mbrtowc(&w, &c, 1, &t.shift);
    if (r == static_cast<size_t>(-2)) continue;  // more bytes of the character follow
    if (r == static_cast<size_t>(-1)) {          // not of the locale: the byte itself
      t.shift = mbstate_t{};
      w = static_cast<unsigned char>(c);
    }
    *out = w;
    return 1;
  }
  return 0;
}

// The line up to the cursor, split at the start of the word being typed.
void word_at_cursor(EditLine* e, std::string* before, std::string* word) {
  const LineInfo* li = el_line(e);
  *before = std::string(li->buffer, static_cast<size_t>(li->cursor - li->buffer));
  size_t start = before->find_last_of(" \t");
  start = start == std::string::npos ? 0 : start + 1;
  *word = before->substr(start);
  before->resize(start);
}

bool in_quote(const std::string& text) {
  std::vector<std::string> words;
  return !console_split(text, &words);
}

void show_below(const std::string& text) {
  print_now("\n" + text);
}

unsigned char on_complete(EditLine* e, int) {
  Terminal& t = terminal_of(e);
  std::string before, word;
  word_at_cursor(e, &before, &word);
  if (in_quote(before + word)) return CC_REFRESH_BEEP;
  std::vector<std::string> matches = t.console.complete(before, word);
  if (matches.empty()) return CC_REFRESH_BEEP;
  std::string common = matches[0];
  for (const std::string& m : matches)
    common.resize(static_cast<size_t>(std::mismatch(common.begin(), common.end(), m.begin(), m.end()).first -
                                      common.begin()));
  // One choice is taken whole, and the next word may follow at once.
  if (matches.size() == 1 && common.back() != '=') common += ' ';
  if (common.size() > word.size()) {
    el_insertstr(e, common.substr(word.size()).c_str());
    return CC_REFRESH;
  }
  std::string list;
  for (const std::string& m : matches) list += m + "\n";
  show_below(list);
  return CC_REDISPLAY;
}

unsigned char on_choices(EditLine* e, int) {
  Terminal& t = terminal_of(e);
  std::string before, word;
  word_at_cursor(e, &before, &word);
  if (in_quote(before + word)) {  // a question mark in a text
    el_insertstr(e, "?");
    return CC_REFRESH;
  }
  std::string text = t.console.choices(before, word);
  if (text.empty()) return CC_REFRESH_BEEP;
  show_below(text);
  return CC_REDISPLAY;
}

unsigned char on_drop(EditLine* e, int) {
  terminal_of(e).dropped = true;
  const LineInfo* li = el_line(e);
  el_cursor(e, static_cast<int>(li->lastchar - li->cursor));
  el_insertstr(e, "^C");
  el_push(e, "\n");  // ends the line as Enter does; it is not run
  return CC_REFRESH;
}

// A secret answer: not echoed, the board running meanwhile; Ctrl-C drops it.
std::string read_secret(Terminal& t) {
  print_now(t.console.prompt());
  termios saved{}, quiet{};
  bool tty = tcgetattr(t.fd, &saved) == 0;
  if (tty) {
    quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(t.fd, TCSANOW, &quiet);
  }
  std::string line;
  for (char c; read_byte(t.k, t.fd, &c) && c != '\n' && c != '\r';) {
    if (c == 3) {
      std::fill(line.begin(), line.end(), '\0');
      line.clear();
      break;
    }
    if (c == 0x7f || c == 8) {  // a backspace
      if (!line.empty()) {
        line.back() = '\0';
        line.pop_back();
      }
    } else if (c == 4) {
      if (line.empty()) break;
    } else {
      line += c;
    }
  }
  if (tty) tcsetattr(t.fd, TCSANOW, &saved);
  print_now("\n");
  return line;
}

bool run_terminal(ose::Kernel& k, Console& console, int fd, bool stopOnError) {
  setlocale(LC_CTYPE, "");
  Terminal t{k, console, fd};
  EditLine* e = el_init("chassis", stdin, stdout, stderr);
  History* history_of = history_init();
  HistEvent ev;
  history(history_of, &ev, H_SETSIZE, 500);
  el_set(e, EL_CLIENTDATA, &t);
  el_set(e, EL_EDITOR, "emacs");
  el_set(e, EL_HIST, history, history_of);
  el_set(e, EL_PROMPT, prompt_of);
  el_set(e, EL_GETCFN, read_char);
  // Ctrl-C reaches the editor as a key, while it edits and while a command runs.
  el_set(e, EL_SETTY, "-d", "-isig", nullptr);
  el_set(e, EL_SETTY, "-x", "-isig", nullptr);
  // Keys typed ahead while a command runs are shown once, by the editor when
  // it takes them, not also by the terminal as they come.
  el_set(e, EL_SETTY, "-x", "-echo", nullptr);
  // The wide form keeps the names as given (the narrow one copies them for good).
  el_wset(e, EL_ADDFN, L"console-complete", L"complete the word", on_complete);
  el_wset(e, EL_ADDFN, L"console-choices", L"list what may come here", on_choices);
  el_wset(e, EL_ADDFN, L"console-drop", L"drop the line", on_drop);
  el_set(e, EL_BIND, "^I", "console-complete", nullptr);
  el_set(e, EL_BIND, "?", "console-choices", nullptr);
  el_set(e, EL_BIND, "^C", "console-drop", nullptr);
  console.set_printer(print_now);
  bool allOk = true;
  while (!console.done() && !k.stop_requested()) {
    std::string line;
    if (console.secret()) {
      line = read_secret(t);
    } else {
      t.dropped = false;
      int n = 0;
      const char* got = el_gets(e, &n);
      if (!got || n <= 0) {  // Ctrl-D on an empty line, the end of input or a stop request
        if (!k.stop_requested()) print_now("\n");
        break;
      }
      line.assign(got, static_cast<size_t>(n));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // A dropped line is not run; a question it was to answer stays undone.
      if (t.dropped) {
        line.clear();
        if (!console.asking()) continue;
      } else if (!line.empty()) {
        history(history_of, &ev, H_ENTER, line.c_str());
      }
    }
    print_now(console.execute(line));
    std::fill(line.begin(), line.end(), '\0');
    if (console.failed()) {
      allOk = false;
      if (stopOnError) break;
    }
  }
  console.set_printer(nullptr);
  history_end(history_of);
  el_end(e);
  return allOk;
}

}  // namespace

bool console_run(ose::Kernel& k, Console& console, FILE* in, bool stopOnError) {
  int fd = fileno(in);
  if (isatty(fd) && in == stdin) return run_terminal(k, console, fd, stopOnError);
  return run_script(k, console, fd, stopOnError);
}
