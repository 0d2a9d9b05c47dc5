// The main program's console as an operator meets it: on a pseudo-terminal
// (keys typed, the screen read) and on a pipe that stays open.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

namespace {

// The main program with its input and output on a pseudo-terminal or on pipes.
class Board {
 public:
  enum Input { kTerminal, kPipe };

  explicit Board(Input input) {
    if (input == kTerminal) {
      winsize size{50, 200, 0, 0};  // wide enough that no line wraps
      pid_ = forkpty(&out_, nullptr, nullptr, &size);
      if (pid_ == 0) exec();
      in_ = out_;
      return;
    }
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      dup2(from[1], 2);
      close(to[1]);
      close(from[0]);
      exec();
    }
    close(to[0]);
    close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  ~Board() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ != out_ && in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }

  void type(const std::string& keys) { ASSERT_EQ(write(in_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Reads on until `text` shows after what an earlier call found (carriage
  // returns left out); false when the program ends first. A program that
  // hangs is given up after a minute so that the test reports it.
  bool expect(const std::string& text) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      size_t at = seen_.find(text, from_);
      if (at != std::string::npos) {
        from_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > give_up) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;  // the program ended (a terminal's end reads as an error)
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') seen_ += buf[i];
    }
  }
  // The text from what the last expect found up to `text`, which it then finds.
  std::string until(const std::string& text) {
    size_t start = from_;
    if (!expect(text)) return seen_.substr(start);
    return seen_.substr(start, from_ - start);
  }

  int exit_status() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }
  const std::string& seen() const { return seen_; }

 private:
  [[noreturn]] static void exec() {
    execl(CHASSIS, CHASSIS, static_cast<char*>(nullptr));
    _exit(127);
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool exited_ = false;
  std::string seen_;
  size_t from_ = 0;
};

TEST(ConsoleTerminal, EveryLineIsEditedCompletedAndAnsweredWithANewPrompt) {
  Board b(Board::kTerminal);
  ASSERT_TRUE(b.expect("management console")) << b.seen();
  ASSERT_TRUE(b.expect("smf> "));
  // The prompt comes back after each answer, with no key pressed.
  b.type("tables\r");
  ASSERT_TRUE(b.expect("embmgt_startup_prof_cfg  (create modify remove)")) << b.seen();
  ASSERT_TRUE(b.expect("\nsmf> ")) << b.seen();
  // Each key is typed once the one before shows: a key typed ahead of a
  // completion is the terminal's to order, not the console's. The editor
  // writes only what a completion adds after the cursor.
  const std::pair<const char*, const char*> steps[] = {
      // Tab completes field names and, after the '=', enumeration and boolean values.
      {"create chassisNote name=x lev", "name=x lev"}, {"\t", "el="}, {"w", "w"}, {"\t", "arning"},
      {" pin", " pin"}, {"\t", "ned="}, {"t", "t"}, {"\t", "rue"}, {"\r", "ok\nsmf> "},
      {"get chassisNote name=x\r", "\nchassisNote name=x text=\"\" level=warning pinned=true\nsmf> "},
      // '?' lists what may come at the cursor, then the line goes on as it was.
      {"create chassisNote name=y level=", "name=y level="},
      {"?", "\nlevel=info  for information\nlevel=warning  needs attention\nlevel=alarm  needs action now\n"},
      {"", "smf> create chassisNote name=y level="}, {"alarm\r", "ok\nsmf> "},
      {"create chassisNote name=z ", "name=z "},
      {"?", "\ntext=  text  what it says\nlevel=  enumeration: info warning alarm  how much it matters\n"
            "pinned=  true/false  kept at the top\n<Enter>\n"},
      // Ctrl-C drops the line being typed; the board goes on.
      {"\x03", "^C\nsmf> "},
      // An interface field completes the names of the board's interfaces, and '?' says a name is taken.
      {"get vlanIfCfg vlanName=v port=vlanM", "port=vlanM"}, {"\t", "od.0"}, {"\x03", "^C\nsmf> "},
      {"get vlanIfCfg vlanName=v port=", "vlanName=v port="},
      {"?", "\nport=<interface: its name (eth.2.5, vlan.10.2, lag.1, a LAG's own name) or its index>\n"},
      {"\x03", "^C\nsmf> "},
  };
  for (const auto& [keys, shown] : steps) {
    b.type(keys);
    ASSERT_TRUE(b.expect(shown)) << keys << "\n" << b.seen();
  }
  b.type("walk chassisNote\r");
  EXPECT_EQ(b.until("smf> "),
            "walk chassisNote\nchassisNote name=board text=\"built-in default configuration\" level=info pinned=true\n"
            "chassisNote name=x text=\"\" level=warning pinned=true\n"
            "chassisNote name=y text=\"\" level=alarm pinned=false\n"
            "smf> ");
  // Ctrl-D on an empty line ends the console.
  b.type("\x04");
  EXPECT_TRUE(b.expect("chassis: console ended")) << b.seen();
  EXPECT_EQ(b.exit_status(), 0);
}

// While the console waits, the board runs, and a signal ends it.
struct SignalCase {
  Board::Input input;
  int signal;
};

struct ConsoleWaiting : ::testing::TestWithParam<SignalCase> {};

TEST_P(ConsoleWaiting, ASignalEndsTheBoard) {
  const SignalCase& c = GetParam();
  Board b(c.input);
  ASSERT_TRUE(b.expect("management console")) << b.seen();
  // One command answered, then half a line typed.
  b.type(c.input == Board::kTerminal ? "tables\r" : "tables\n");
  ASSERT_TRUE(b.expect("embmgt_startup_prof_cfg")) << b.seen();
  b.type("walk chass");
  kill(b.pid(), c.signal);
  EXPECT_TRUE(b.expect("chassis: interrupted")) << b.seen();
  EXPECT_EQ(b.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConsoleWaiting,
                         ::testing::Values(SignalCase{Board::kTerminal, SIGINT}, SignalCase{Board::kTerminal, SIGTERM},
                                           SignalCase{Board::kPipe, SIGINT}, SignalCase{Board::kPipe, SIGTERM}),
                         [](const auto& i) {
                           return std::string(i.param.input == Board::kTerminal ? "Terminal" : "Pipe") +
                                  (i.param.signal == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace
