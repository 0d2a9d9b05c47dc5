// An operator's layer-2 configuration through the console and its stored
// file: it comes back after a restart as it was, without a refusal; what is
// removed leaves no line behind; a stacking that a kill cut short is whole or
// absent at the next start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

// A file of this test run's own: other builds run the same tests at the same time.
std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "/" + name + "_" + std::to_string(getpid()) + ".txt";
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& l : lines) out << l << "\n";
}

// The board started on the stored file with the script on its console: its
// exit status and what it printed.
struct BoardRun {
  int status = -1;
  std::string out;
};
BoardRun board(const std::string& script, const std::string& config) {
  std::string input = config + ".script";
  std::ofstream(input) << script;
  std::string cmd = std::string(CHASSIS) + " --config " + config + " < " + input + " 2>&1";
  BoardRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::remove(input.c_str());
  return r;
}

// The board started on the stored file with the script on its console, left
// running until `ready` holds of what it printed and what its journal holds
// (a minute at most). Then `rest` goes to its console and the board's exit
// status is returned, or without one the board is killed (-1). A board that
// ends by itself before is not waited for: its status is returned as it is.
int boardUntil(const std::string& script, const std::string& config,
               const std::function<bool(const std::string& out, const std::string& journal)>& ready,
               const char* rest, std::string* printed = nullptr) {
  std::string out = config + ".out";
  std::remove(out.c_str());
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    FILE* o = std::freopen(out.c_str(), "w", stdout);
    if (!o) _exit(127);
    dup2(1, 2);
    execl(CHASSIS, CHASSIS, "--config", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // A board that died makes a write fail, not end the test.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  auto send = [&](const char* text, size_t n) {
    if (write(in[1], text, n) != static_cast<ssize_t>(n)) ADD_FAILURE() << "the board took no more input";
  };
  send(script.data(), script.size());
  auto slurp = [](const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  auto statusOf = [](int ws) { return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1; };
  std::string seen;
  bool got = false, ended = false;
  int ws = 0;
  for (int tries = 0; tries < 6000 && !got && !ended; ++tries) {
    usleep(10000);
    ended = waitpid(pid, &ws, WNOHANG) == pid;
    seen = slurp(out);
    got = ready(seen, slurp(config + ".journal"));
  }
  EXPECT_TRUE(got) << seen;
  int status = -1;
  if (ended) {
    status = statusOf(ws);
    close(in[1]);
  } else if (rest) {
    send(rest, strlen(rest));
    close(in[1]);
    waitpid(pid, &ws, 0);
    status = statusOf(ws);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(in[1]);
  }
  sigaction(SIGPIPE, &saved, nullptr);
  if (printed) *printed = slurp(out);
  std::remove(out.c_str());
  return status;
}

// The console's answers, without the event lines the board prints between them.
std::string answers(const std::string& out) {
  size_t at = out.find("smf> "), end = out.find("\ndebug ring");
  if (at == std::string::npos) return "";
  std::istringstream in(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 2, "20") != 0 && line.compare(0, 9, "chassis: ") != 0) kept += line + "\n";
  return kept;
}

void remove_store(const std::string& config) {
  std::remove(config.c_str());
  std::remove((config + ".journal").c_str());
}

// The file's lines that a fresh board does not have.
std::vector<std::string> added(const std::string& config, const std::vector<std::string>& fresh) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(config))
    if (std::find(fresh.begin(), fresh.end(), l) == fresh.end()) out.push_back(l);
  return out;
}

// The numbers a stored line gives its fields, decimal or hexadecimal.
std::vector<uint32_t> numbers(const std::string& line) {
  std::vector<uint32_t> out;
  for (size_t at = 0; (at = line.find('=', at)) != std::string::npos;) {
    const char* from = line.c_str() + ++at;
    char* end = nullptr;
    long long v = std::strtoll(from, &end, 0);
    if (end != from && (*end == ' ' || *end == '\0')) out.push_back(static_cast<uint32_t>(v));
  }
  return out;
}

// Whether a stored line is of LAG 1: a row of a LAG table, or one that names
// lag.1 or one of its members (interfaces 0x6001xxxx).
bool namesLag1(const std::string& line) {
  if (line.compare(0, 3, "lag") == 0) return true;
  std::vector<uint32_t> n = numbers(line);
  return std::any_of(n.begin(), n.end(), [](uint32_t v) { return v >> 16 == 0x6001; });
}

bool names(const std::string& line, uint32_t value) {
  std::vector<uint32_t> n = numbers(line);
  return std::find(n.begin(), n.end(), value) != n.end();
}

std::vector<std::string> fresh_lines() {
  std::string config = scratch("stored_fresh");
  remove_store(config);
  board("quit\n", config);
  std::vector<std::string> lines = lines_of(config);
  remove_store(config);
  return lines;
}

const char kConfiguration[] =
    "create vlanId vlanName=v10 vlanId=10\n"
    "create vlanId vlanName=v20 vlanId=20\n"
    "create vlanIfAdd vlanName=v10 port=eth.2.1\n"
    "create vlanIfAdd vlanName=v10 port=eth.2.2\n"
    "modify vlanIfCfg vlanName=v10 port=eth.2.2 tagging=true\n"
    "create vlanIfAdd vlanName=v20 port=eth.2.2\n"
    "modify vlanIfCfg vlanName=v20 port=eth.2.2 tagging=true\n"
    "create vlanIfAdd vlanName=v20 port=eth.2.3\n"
    "modify VLANStpConfig vlanId=10 adminState=enabled priority=4096\n"
    "modify VLANStpInterfaceConfig vlanId=10 port=eth.2.1 priority=64 pathcost=100\n"
    "modify VLANStpInterfaceConfig vlanId=20 port=eth.2.3 pathcost=250\n"
    "create vlanStaticAddrs vlanName=v10 macAddress=02:00:00:00:00:09 port=eth.2.1\n"
    "create lagId lagName=foo#1\n"
    "create lagAddPort lagName=foo#1 port=eth.2.5\n"
    "create lagAddPort lagName=foo#1 port=eth.2.6\n"
    "create vlanIfAdd vlanName=v20 port=lag.1\n"
    "create PortMirrorConfig ifindex=eth.2.7 observerPort=eth.2.8\n"
    "modify dot3PortConfig ifIndex=eth.2.9 physpeed=10M\n";

const char kWalks[] =
    "walk vlanStatus\nwalk vlanIfAdd\nwalk vlanIfCfg\nwalk vlanIfStatus\nwalk vlanStaticAddrs\nwalk VLANStpConfig\n"
    "walk VLANStpInterfaceConfig\nwalk lagIfStatus\nwalk PortMirrorConfig\nget dot3PortConfig ifIndex=eth.2.9\n";

// The same configuration a second time on its stored file: no refusal at the
// start, the same rows in every table and in the file. Then each object
// removed: no line names a VLAN, a VLAN member or the mirror any more.
TEST(StoredVlans, AnOperatorsConfigurationComesBackAsItWasAndEachRemovalTakesItsLines) {
  const std::vector<std::string> fresh = fresh_lines();
  std::string config = scratch("stored_vlans");
  remove_store(config);
  BoardRun first = board(std::string(kConfiguration) + kWalks + "quit\n", config);
  ASSERT_EQ(first.status, 0) << answers(first.out);
  std::string walked = answers(first.out);
  walked = walked.substr(walked.find("smf> walk vlanStatus"));
  std::vector<std::string> stored = lines_of(config);

  BoardRun second = board(std::string("stored\n") + kWalks + "quit\n", config);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out.find("refused"), std::string::npos) << second.out;
  std::string again = answers(second.out);
  EXPECT_EQ(again, "smf> stored\nevery stored line loaded\n" + walked);
  EXPECT_EQ(lines_of(config), stored);

  BoardRun removal = board(
      "remove PortMirrorConfig ifindex=eth.2.7\nremove vlanIfAdd vlanName=v10 port=eth.2.2\n"
      "remove vlanId vlanName=v10\nremove vlanId vlanName=v20\nremove lagId lagName=foo#1\nquit\n",
      config);
  EXPECT_EQ(removal.status, 0) << answers(removal.out);
  std::vector<std::string> left = added(config, fresh);
  for (const std::string& l : left)
    for (const char* word : {"v10", "v20", "vlanId=10", "vlanId=20", "0x500a", "0x5014", "Mirror", "vlanIf", "lagId",
                             "lagAddPort"})
      EXPECT_EQ(l.find(word), std::string::npos) << l;
  for (const std::string& l : left) EXPECT_FALSE(namesLag1(l)) << l;
  // The port at 10M stays so.
  EXPECT_NE(std::find_if(left.begin(), left.end(),
                         [](const std::string& l) { return l.find("physpeed=10M") != std::string::npos; }),
            left.end());
  remove_store(config);
}

// A LAG's lines: its id, configuration and interface rows, its members'
// stacking pairs, configuration and add-port rows. A member removed takes its
// own, and its port added again has its default weight; the LAG removed while
// a VLAN still holds it takes every line of it and of its members.
TEST(StoredVlans, ARemovedLagOrMemberTakesEveryLineItOwns) {
  const std::vector<std::string> fresh = fresh_lines();
  std::string config = scratch("stored_lag");
  remove_store(config);
  // The VLAN interface's pair can reach the broker before the interface's
  // registration and is saved again later: the board ends once it is in.
  ASSERT_EQ(boardUntil("create vlanId vlanName=v30 vlanId=30\ncreate lagId lagName=foo#1\n"
                       "create lagAddPort lagName=foo#1 port=eth.2.5\ncreate lagAddPort lagName=foo#1 port=eth.2.6\n"
                       "modify lagCfg lagName=foo#1 jumboFrames=true\n"
                       "modify lagIfCfg lagName=foo#1 port=eth.2.6 weight=40\n"
                       "create vlanIfAdd vlanName=v30 port=lag.1\n",
                       config,
                       [](const std::string&, const std::string& journal) {
                         return journal.find("if_stack_cfg IfHigherLayer=0x501e1001 IfLowerLayer=0x60010000\n") !=
                                std::string::npos;
                       },
                       "quit\n"),
            0);
  constexpr uint32_t kPort6 = 0x82060000, kMember2 = 0x60011002;  // eth.2.6 and its member of lag.1
  // The port's own rows (its configuration and bandwidth) are not the member's.
  auto portsOwn = [](const std::string& l) {
    return l.compare(0, 14, "dot3PortConfig") == 0 || l.compare(0, 21, "portBandwidthResource") == 0;
  };
  auto ofPort6 = [&](const std::string& l) { return !portsOwn(l) && (names(l, kPort6) || names(l, kMember2)); };
  const std::vector<std::string> before = added(config, fresh);
  // The member's interface row, its two pairs, its lagIfCfg and lagAddPort rows.
  ASSERT_EQ(std::count_if(before.begin(), before.end(), ofPort6), 5);

  BoardRun r = board("remove lagAddPort lagName=foo#1 port=eth.2.6\nwalk lagIfCfg\nquit\n", config);
  EXPECT_EQ(r.status, 0) << answers(r.out);
  std::vector<std::string> left = added(config, fresh);
  for (const std::string& l : left) EXPECT_FALSE(ofPort6(l)) << l;
  // The LAG and its other member keep theirs.
  EXPECT_EQ(std::count_if(left.begin(), left.end(), namesLag1),
            std::count_if(before.begin(), before.end(), namesLag1) - 5);
  std::string walked = answers(r.out);
  walked = walked.substr(walked.find("smf> walk lagIfCfg"));
  EXPECT_NE(walked.find("\nlagIfCfg lagName=foo#1 "), std::string::npos) << walked;
  for (const char* port : {"port=-2113536000", "port=eth.2.6"})
    EXPECT_EQ(walked.find(port), std::string::npos) << walked;

  r = board("create lagAddPort lagName=foo#1 port=eth.2.6\nget lagIfCfg lagName=foo#1 port=eth.2.6\nquit\n", config);
  std::string got = answers(r.out);
  got = got.substr(got.find("smf> get lagIfCfg"));
  EXPECT_NE(got.find(" weight=100"), std::string::npos) << got;

  r = board("remove lagId lagName=foo#1\nquit\n", config);
  EXPECT_EQ(r.status, 0) << answers(r.out);
  left = added(config, fresh);
  for (const std::string& l : left) EXPECT_FALSE(namesLag1(l)) << l;
  EXPECT_NE(std::find(left.begin(), left.end(), "vlanId vlanName=v30 vlanId=30"), left.end());
  remove_store(config);
}

// The board killed once its output holds `until`: the changes it made stay in
// the journal, in the order it made them, without the fold of an ordinary end.
std::vector<std::string> journalUntilKilled(const std::string& script, const std::string& until,
                                            const std::string& config) {
  auto printed = [&](const std::string& out, const std::string&) { return out.find(until) != std::string::npos; };
  boardUntil(script, config, printed, nullptr);
  std::vector<std::string> changes;
  for (const std::string& rec : lines_of(config + ".journal"))
    if (rec.size() > 10 && rec[0] == '+') changes.push_back(rec.substr(10));
  return changes;
}

// The rows a member's stacking writes: the VLAN's pair, the member's pair,
// the member's interface row, its vlanIfAdd, vlanIfCfg and spanning-tree
// rows. A kill after any of them leaves, at the next start, all of the
// member's rows or none.
TEST(StoredVlans, AStackingCutShortAtAnyRowIsWholeOrAbsentAfterTheRestart) {
  std::string config = scratch("stored_cut");
  remove_store(config);
  ASSERT_EQ(board("create vlanId vlanName=v10 vlanId=10\nquit\n", config).status, 0);
  const std::vector<std::string> base = lines_of(config);
  std::vector<std::string> rows;
  // The port's own rows (its configuration, its bandwidth for the virtual switch) are not the stacking's.
  for (const std::string& l : journalUntilKilled("create vlanIfAdd vlanName=v10 port=eth.2.5\nwalk vlanIfStatus\n",
                                                 "vlanIfStatus vlanName=v10", config))
    if (l.compare(0, 14, "dot3PortConfig") != 0 && l.compare(0, 21, "portBandwidthResource") != 0 &&
        std::find(rows.begin(), rows.end(), l) == rows.end())
      rows.push_back(l);
  ASSERT_EQ(rows.size(), 6u);
  auto rank = [](const std::string& l) {
    const char* order[] = {"if_stack_cfg IfHigherLayer=0x500a0000", "if_stack_cfg", "if_cfg", "vlanIfAdd",
                           "vlanIfCfg", "VLANStpInterfaceConfig"};
    for (size_t i = 0; i < std::size(order); ++i)
      if (l.compare(0, strlen(order[i]), order[i]) == 0) return i;
    return std::size(order);
  };
  // The member's interface row follows both pairs: alone it would stay.
  size_t firstCfg = rows.size(), lastPair = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rank(rows[i]) == 2) firstCfg = std::min(firstCfg, i);
    if (rank(rows[i]) < 2) lastPair = i;
  }
  EXPECT_GT(firstCfg, lastPair);
  // The kills below follow the framework's order of its rows; the member's
  // own rows come after them.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rank(rows[i]), i) << rows[i];

  for (size_t kept = 0; kept <= rows.size(); ++kept) {
    SCOPED_TRACE(kept);
    std::vector<std::string> cut = base;
    cut.insert(cut.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept));
    remove_store(config);
    write_lines(config, cut);
    BoardRun r = board("stored\nwalk vlanIfStatus\nquit\n", config);
    EXPECT_NE(r.out.find("every stored line loaded"), std::string::npos) << answers(r.out);
    std::vector<std::string> after = added(config, base);
    bool member = answers(r.out).find("vlanIfStatus vlanName=v10") != std::string::npos;
    // Whole, each row once, or nothing of it.
    for (const std::string& row : rows) EXPECT_EQ(std::count(after.begin(), after.end(), row), member ? 1 : 0) << row;
    for (const std::string& l : after) EXPECT_EQ(l.find("port=0 "), std::string::npos) << l;
    // From the member's own pair on, the member is back.
    EXPECT_EQ(member, kept >= 2);
  }
  remove_store(config);
}

// A board without VLANs answers the walk of each layer-2 table with no rows
// and a change to a missing VLAN names the row it looked for; a refusal
// names the values its message speaks of.
TEST(StoredVlans, AnEmptyBoardAnswersItsTablesAndMessagesNameTheirValues) {
  std::string config = scratch("stored_empty");
  remove_store(config);
  BoardRun r = board(
      "walk vlanStatus\nwalk VLANStpConfig\nwalk lagStatus\nwalk vlanAddrs\n"
      "modify vlanCfg vlanId=33 learning=false\ncreate vlanId vlanName=v10\ncreate vlanId vlanName=v10 vlanId=10\n"
      "create vlanId vlanName=v11 vlanId=10\ncreate vlanId vlanName=v10 vlanId=11\n"
      "create vlanIfAdd vlanName=v11 port=eth.2.5\ncreate vlanId vlanName=v20 vlanId=20\n"
      "create vlanIfAdd vlanName=v10 port=eth.2.5\ncreate vlanIfAdd vlanName=v20 port=eth.2.5\nwalk vlanStatus\nquit\n",
      config);
  std::string a = answers(r.out);
  for (const char* table : {"vlanStatus", "VLANStpConfig", "lagStatus", "vlanAddrs"})
    EXPECT_NE(a.find("smf> walk " + std::string(table) + "\nno rows\n"), std::string::npos) << table << "\n" << a;
  const char* expected[] = {
      "line 5: error 37: no such row: vlanCfg vlanId=33\n",
      "line 6: error 35: refused: VLAN Ids are between 1 and 4094. (in vlanId)\n",
      "line 8: error 35: refused: VLAN Id 10 already being used. (in vlanId)\n",
      "line 9: error 35: refused: VLAN Name v10 is already being used. (in vlanName)\n",
      "line 10: error 37: no such row: vlanIfAdd vlanName=v11 port=",
      "The default VLAN for port -2113601536 will be changed.",
      "smf> walk vlanStatus\nvlanStatus vlanId=10 ",
  };
  for (const char* e : expected) EXPECT_NE(a.find(e), std::string::npos) << e << "\n" << a;
  EXPECT_EQ(a.find('$'), std::string::npos) << a;
  remove_store(config);
}

// A stored row its table refuses at the start is listed with the message the
// table gave, filled with the row's values.
TEST(StoredVlans, ARefusedStoredRowShowsItsMessageWithItsValues) {
  std::string config = scratch("stored_refused");
  remove_store(config);
  write_lines(config, {"vlanId vlanName=v10 vlanId=10", "vlanId vlanName=v13 vlanId=10"});
  BoardRun r = board("stored\nquit\n", config);
  EXPECT_NE(answers(r.out).find("refused by vlanId (error 35: VLAN Id 10 already being used.): vlanId vlanName=v13 "
                                "vlanId=10\n"),
            std::string::npos)
      << answers(r.out);
  remove_store(config);
}

}  // namespace
