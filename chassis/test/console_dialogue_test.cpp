// The console with a table that pushes lines and asks questions, served by a
// process of the test through the broker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "console_run.h"
#include "peers/mgmt_app.h"
#include "peers/name_server.h"
#include "peers/reserve_pool.h"
#include "peers/smf_broker.h"
#include "probe_run_vext.h"
#include "utils/dispatch.h"

namespace {

// A create sends its probes as lines once it has answered that they follow;
// a remove needs a yes; a modify needs the export password.
class probeRunTable : public probeRunBaseTable {
 public:
  explicit probeRunTable(em_Lib* lib) : probeRunBaseTable(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib))) {}
  std::map<std::string, unsigned> runs;
  ose::PROCESS asker = 0;  // the application that waits for lines
  unsigned due = 0;
  std::string password;

 protected:
  smf_err get_imp() override {
    auto it = runs.find(name);
    if (it == runs.end()) return SMF_NO_SUCH_ROW;
    count = it->second;
    setPresent(f_count);
    return SMF_OK;
  }
  smf_err create_imp() override {
    if (!isPresent(f_count)) {
      std::string value;
      if (!ask(2, value, false, false)) return static_cast<smf_err>(1);
      count = static_cast<unsigned>(std::stoul(value));
    }
    if (count > 10 && reject(3, 1)) return static_cast<smf_err>(1);
    runs[name] = count;
    if (name == "now") {  // the table opens the conversation itself and reports at once
      if (lib_->initPushMessageCookie(request_) != SMF_OK) return SMF_NO_MEMORY;
      for (unsigned n = 1; n <= count; ++n)
        em_appPushMessage(lib_, getMgmtAppPid(), ("probe " + std::to_string(n) + ": reply").c_str(),
                          static_cast<smf_err>(4), 0);
      em_appPushMessage(lib_, getMgmtAppPid(), "all replied", SMF_OK, 4);
      return SMF_OK;
    }
    asker = getMgmtAppPid();
    due = count;
    return static_cast<smf_err>(4);
  }
  smf_err remove_imp() override {
    if (!confirm(1)) return static_cast<smf_err>(1);
    return runs.erase(name) ? SMF_OK : SMF_NO_SUCH_ROW;
  }
  smf_err next_imp() override {
    auto it = isPresent(f_name) ? runs.upper_bound(name) : runs.begin();
    if (it == runs.end()) return SMF_NO_SUCH_ROW;
    name = it->first;
    count = it->second;
    setPresent(f_name);
    setPresent(f_count);
    return SMF_OK;
  }
  smf_err modify_imp() override {
    const char* secret = getExportPassword();
    if (!secret) return static_cast<smf_err>(1);
    password = secret;
    runs[name] = count;
    return SMF_OK;
  }
};

struct ConsoleDialogue : ::testing::Test {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::ReservePool pool{k};
  std::unique_ptr<peers::SmfBroker> broker;
  probeRunTable* table = nullptr;
  bool stop = false;
  std::vector<std::string> printed;

  void SetUp() override {
    peers::NameServer::start(k);
    broker = std::make_unique<peers::SmfBroker>(k);
    k.spawn("probes", [this] { serve(); }, 16, 0, true, 65536);
    k.run_for(100);
    ASSERT_TRUE(table);
  }
  void TearDown() override {
    stop = true;
    k.run_for(50);  // the process ends its agent
  }

  void serve() {
    static const ose::SIGSELECT any[] = {0};
    uint32_t dispatcher = 0;
    dispatch_Init(&dispatcher);
    em_Lib* lib = em_Init(dispatcher, 0, nullptr);
    auto t = std::make_unique<probeRunTable>(lib);
    table = t.get();
    t->registerRows();
    while (!stop) {
      ose::SIGNAL* s = ose::receive_w_tmo(10, any);
      if (!s) continue;
      uint8_t taken = 0;
      dispatch_DispatchSignal(dispatcher, s, &taken);
      if (!taken) ose::free_buf(&s);
      // The probes of a run that has answered.
      for (unsigned n = 1; t->due && n <= t->due; ++n)
        em_appPushMessage(lib, t->asker, ("probe " + std::to_string(n) + ": reply").c_str(),
                          static_cast<smf_err>(4), 0);
      if (t->due) em_appPushMessage(lib, t->asker, "all replied", SMF_OK, 4);
      t->due = 0;
    }
    t.reset();
    em_Cleanup(lib);
    dispatch_Cleanup(dispatcher);
  }
};

TEST_F(ConsoleDialogue, PushedLinesShowAsTheyComeAndQuestionsTakeTheNextLine) {
  peers::MgmtApp app(k, "console");
  Console console(app, {&probe_run_vext_document});
  console.set_printer([this](const std::string& s) { printed.push_back(s); });
  struct Step {
    std::string line, answer, prompt;
    std::vector<std::string> printed;
  };
  const Step steps[] = {
      {"create probeRun name=a", "question: How many probes?\n", "answer> ", {}},
      {"3", "all replied\nok: Every probe was answered.\n", "smf> ", {"probe 1: reply\n", "probe 2: reply\n", "probe 3: reply\n"}},
      {"get probeRun name=a", "probeRun name=a count=3\n", "smf> ", {}},
      {"create probeRun name=b count=20", "rejected: A run sends at most 10 probes. (reason 1)\n", "smf> ", {}},
      {"create probeRun name=c", "question: How many probes?\n", "answer> ", {}},
      {"", "not done: no answer\n", "smf> ", {}},
      {"remove probeRun name=a", "question: Stop the probe run? (yes/no)\n", "answer> ", {}},
      {"no", "not done: the answer was not taken\n", "smf> ", {}},
      {"remove probeRun name=a", "question: Stop the probe run? (yes/no)\n", "answer> ", {}},
      {"yes", "ok\n", "smf> ", {}},
      {"get probeRun name=a", "error 37: no such row: probeRun name=a\n", "smf> ", {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    printed.clear();
    EXPECT_EQ(console.execute(s.line), s.answer);
    EXPECT_EQ(console.prompt(), s.prompt);
    EXPECT_EQ(printed, s.printed);
    EXPECT_FALSE(console.secret());
  }
  EXPECT_EQ(table->runs.count("b") + table->runs.count("c"), 0u);

  // The export password: a secret question, its answer taken by the table.
  EXPECT_EQ(console.execute("modify probeRun name=d count=1"),
            "question: Enter password to encrypt/decrypt private data\n");
  EXPECT_TRUE(console.secret());
  EXPECT_EQ(console.execute("s3cret"), "ok\n");
  EXPECT_FALSE(console.secret());
  EXPECT_EQ(table->password, "s3cret");
  EXPECT_EQ(table->runs.at("d"), 1u);
}

// Without a printer the lines are part of the command's answer.
TEST_F(ConsoleDialogue, WithoutAPrinterTheLinesComeWithTheAnswer) {
  peers::MgmtApp app(k, "console");
  Console console(app, {&probe_run_vext_document});
  EXPECT_EQ(console.execute("create probeRun name=a count=2"),
            "probe 1: reply\nprobe 2: reply\nall replied\nok: Every probe was answered.\n");
  // Lines from a conversation the table started itself, then the next command.
  EXPECT_EQ(console.execute("create probeRun name=now count=1"),
            "probe 1: reply\nall replied\nok: Every probe was answered.\n");
  EXPECT_EQ(console.execute("get probeRun name=now"), "probeRun name=now count=1\n");
}

}  // namespace

namespace {

// From a script: the answer's prompt and the answer echoed, but never a secret.
TEST_F(ConsoleDialogue, AScriptAnswersOnTheNextLine) {
  peers::MgmtApp app(k, "console");
  Console console(app, {&probe_run_vext_document});
  FILE* in = tmpfile();
  ASSERT_TRUE(in);
  fputs("create probeRun name=a\n2\nmodify probeRun name=a count=1\ns3cret\nquit\n", in);
  rewind(in);
  ::testing::internal::CaptureStdout();
  console_run(k, console, in);
  std::string out = ::testing::internal::GetCapturedStdout();
  fclose(in);
  EXPECT_EQ(out,
            "smf> create probeRun name=a\n"
            "question: How many probes?\n"
            "answer> 2\n"
            "probe 1: reply\n"
            "probe 2: reply\n"
            "all replied\n"
            "ok: Every probe was answered.\n"
            "smf> modify probeRun name=a count=1\n"
            "question: Enter password to encrypt/decrypt private data\n"
            "answer> (not shown)\n"
            "ok\n"
            "smf> quit\n");
  EXPECT_EQ(table->password, "s3cret");
}

}  // namespace

namespace {

// The console waits for its next line through the kernel: the board's
// processes and time-outs go on meanwhile, here the one that types the lines.
TEST_F(ConsoleDialogue, TheBoardRunsWhileTheConsoleWaitsForALine) {
  peers::MgmtApp app(k, "console");
  Console console(app, {&probe_run_vext_document});
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  k.spawn("typist", [&] {
    for (const char* line : {"create probeRun name=late count=1\n", "quit\n"}) {
      ose::delay(500);
      ASSERT_GT(write(p[1], line, strlen(line)), 0);
    }
  });
  FILE* in = fdopen(p[0], "r");
  ASSERT_TRUE(in);
  // A console that waits without the board running would wait for ever.
  alarm(60);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(console_run(k, console, in));
  std::string out = ::testing::internal::GetCapturedStdout();
  alarm(0);
  fclose(in);
  close(p[1]);
  EXPECT_EQ(out, "smf> create probeRun name=late count=1\nprobe 1: reply\nall replied\nok: Every probe was answered.\n"
                 "smf> quit\n");
  EXPECT_EQ(table->runs.count("late"), 1u);
  EXPECT_GE(k.now_us(), 1000000u);
}

// A walk prints each row as it comes, all of them.
TEST_F(ConsoleDialogue, AWalkPrintsEveryRowAsItComes) {
  peers::MgmtApp app(k, "console");
  Console console(app, {&probe_run_vext_document});
  const unsigned rows = 10050;
  char name[16];
  for (unsigned n = 0; n < rows; ++n) {
    snprintf(name, sizeof name, "r%05u", n);
    table->runs[name] = n % 7;
  }
  size_t printed_rows = 0;
  std::string last;
  console.set_printer([&](const std::string& s) {
    ++printed_rows;
    last = s;
  });
  EXPECT_EQ(console.execute("walk probeRun"), "");
  EXPECT_FALSE(console.failed());
  EXPECT_EQ(printed_rows, rows);
  EXPECT_EQ(last, "probeRun name=r10049 count=4\n");
}

}  // namespace
