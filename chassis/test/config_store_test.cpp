#include "config_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <csignal>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chassis_vext.h"
#include "ose/wire.h"
#include "stored_values_vext.h"

using peers::smfw::Entry;
using Bytes = std::vector<uint8_t>;

namespace {

const std::vector<const em_DocumentMeta*> kDocs = {&stored_values_vext_document, &chassis_vext_document};
const em_TableMeta& kinds() { return stored_values_vext_document.tables[0]; }

uint32_t tag(const char* field) {
  for (uint32_t i = 0; i < kinds().fieldCount; ++i)
    if (!strcmp(kinds().fields[i].name, field)) return kinds().fields[i].tag;
  ADD_FAILURE() << field;
  return 0;
}

Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
Bytes named(uint32_t n, const std::string& name) {
  Bytes b(4, 0);
  ose::wire::put32(b.data(), 0, n);
  Bytes t = text(name);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}
Bytes list(const std::vector<Bytes>& items) {
  Bytes b(4, 0);
  ose::wire::put32(b.data(), 0, static_cast<uint32_t>(items.size()));
  for (const Bytes& i : items) {
    Bytes len(4, 0);
    ose::wire::put32(len.data(), 0, static_cast<uint32_t>(i.size()));
    b.insert(b.end(), len.begin(), len.end());
    b.insert(b.end(), i.begin(), i.end());
    b.resize((b.size() + 3) & ~size_t{3}, 0);
  }
  return b;
}
Bytes dbl(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  Bytes b(8, 0);
  ose::wire::put64(b.data(), 0, bits);
  return b;
}

std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "/cfg_" + name + "_" + std::to_string(getpid());
}
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void clean(const std::string& path) {
  for (const char* end : {"", ".journal", ".new"}) std::remove((path + end).c_str());
}

// Every value that a table can hold is written on one line and reads back as it was.
TEST(StoredConfiguration, EveryValueReadsBackAsItWasWritten) {
  struct Case {
    const char* field;
    Bytes value;
    const char* written;  // the value's word in the file
  };
  const uint32_t kUnnumbered = 0xFFFFFFFF;
  for (const Case& c : {
           Case{"text", text("two\nlines"), "\"two\\nlines\""},
           Case{"text", text(std::string("nul\0inside", 10)), "\"nul\\x00inside\""},
           Case{"text", text("say \"hi\" \\ there"), "\"say \\\"hi\\\" \\\\ there\""},
           Case{"text", text(""), "\"\""},
           Case{"text", text("a,b"), "\"a,b\""},
           Case{"names", list({text("a,b"), text("c")}), "\"a,b\",c"},
           Case{"names", list({text("")}), "\"\""},
           Case{"names", list({}), ""},
           Case{"names", list({text(""), text("")}), "\"\",\"\""},
           Case{"names", list({text("line\nbreak"), text("x y")}), "\"line\\nbreak\",\"x y\""},
           Case{"vlan", named(kUnnumbered, ""), "#"},
           Case{"vlan", named(kUnnumbered, "eth1"), "eth1"},
           Case{"vlan", named(kUnnumbered, "123"), "123#"},
           Case{"vlan", named(kUnnumbered, "a#7"), "a#7#"},
           Case{"vlan", named(7, "a#7"), "a#7#7"},
           Case{"vlan", named(5, ""), "5"},
           Case{"vlan", named(0, "my vlan"), "\"my vlan#0\""},
           Case{"vlans", list({named(kUnnumbered, ""), named(3, "x"), named(kUnnumbered, "1")}), "#,x#3,1#"},
           Case{"ratio", dbl(0.1 + 0.2), "0.30000000000000004"},
           Case{"ratio", dbl(-1e-300), "-1e-300"},
           // A number that is no token of the enumeration (a table's own value, say).
           Case{"mode", Bytes{0, 0, 0, 7}, "7"},
           Case{"mode", Bytes{0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
           Case{"modes", list({{0, 0, 0, 1}, {0, 0, 0, 9}}), "on,9"},
       }) {
    SCOPED_TRACE(c.field);
    std::vector<Entry> row = {{tag("name"), text("r 1")}, {tag(c.field), c.value}};
    std::string line = config_row(kinds(), row);
    EXPECT_EQ(line, std::string("storedKinds name=\"r 1\" ") + c.field + "=" + c.written);
    std::string table, why;
    std::vector<Entry> back;
    ASSERT_TRUE(config_parse_row(kDocs, line, &table, &back, &why)) << line << ": " << why;
    EXPECT_EQ(table, "storedKinds");
    ASSERT_EQ(back.size(), 2u) << line;
    EXPECT_EQ(back[1].tag, tag(c.field));
    EXPECT_EQ(back[1].value, c.value) << line;
  }
}

// A row of a table the board has no words for gets no line, which the broker
// takes for a change it cannot store: it is refused, not kept as a comment
// that would lose it at the next start.
TEST(StoredConfiguration, ARowOfATableWithoutWordsGetsNoLine) {
  peers::BrokerStore st = config_store(scratch("nowords"), kDocs);
  std::vector<Entry> row = {{tag("name"), text("r 1")}};
  EXPECT_EQ(st.format("noSuchTable", row), "");
  EXPECT_EQ(st.format("storedKinds", row), config_row(kinds(), row));
}

// Rows the console printed read as rows of the file.
TEST(StoredConfiguration, TheConsolesRowWordsRead) {
  struct Case {
    const char* line;
    const char* field;
    Bytes value;
  };
  for (const Case& c : {Case{"storedKinds name=x vlan=defaultSyslog#0", "vlan", named(0, "defaultSyslog")},
                        Case{"storedKinds name=x vlan=mine", "vlan", named(0xFFFFFFFF, "mine")},
                        Case{"storedKinds name=x vlan=12", "vlan", named(12, "")},
                        Case{"storedKinds name=x text=\"fan 2 is loud\"", "text", text("fan 2 is loud")},
                        Case{"storedKinds name=x mode=on  # the remark", "mode", Bytes{0, 0, 0, 1}},
                        Case{"storedKinds name=x ports=1,2", "ports", list({{0, 0, 0, 1}, {0, 0, 0, 2}})}}) {
    std::string table, why;
    std::vector<Entry> row;
    ASSERT_TRUE(config_parse_row(kDocs, c.line, &table, &row, &why)) << c.line << ": " << why;
    ASSERT_EQ(row.size(), 2u) << c.line;
    EXPECT_EQ(row[1].tag, tag(c.field)) << c.line;
    EXPECT_EQ(row[1].value, c.value) << c.line;
  }
}

// Through the store: a row holding a line break and a NUL survives the
// journal and a fold; a damaged line holding a NUL is kept byte for byte.
TEST(StoredConfiguration, RowsAndDamagedLinesSurviveTheJournalAndAFold) {
  std::string path = scratch("survive");
  clean(path);
  const std::string damaged("storedKinds name=bad\0 text=x", 28);
  std::ofstream(path, std::ios::binary) << "# kept\n" << damaged << "\n";
  std::vector<Entry> row = {{tag("name"), text("two\nlines")}, {tag("text"), text(std::string("a\0b", 3))}};
  auto apply_into = [](std::vector<std::vector<Entry>>* held) {
    return [held](const std::string&, const std::vector<Entry>& r, bool remove) {
      if (!remove) held->push_back(r);
      return peers::StoredFile::Key(r[0].value.begin(), r[0].value.end());
    };
  };
  std::string why;
  {
    std::vector<std::vector<Entry>> held;
    peers::StoredFile f(config_store(path, kDocs));
    ASSERT_TRUE(f.open(apply_into(&held), &why)) << why;
    ASSERT_EQ(f.damaged().size(), 1u);
    EXPECT_EQ(f.damaged()[0].line, 2u);
    ASSERT_TRUE(f.put("storedKinds", peers::StoredFile::Key(row[0].value.begin(), row[0].value.end()), row, &why));
  }
  for (bool folded : {false, true}) {
    SCOPED_TRACE(folded ? "after a fold" : "from the journal");
    std::vector<std::vector<Entry>> held;
    peers::StoredFile f(config_store(path, kDocs));
    ASSERT_TRUE(f.open(apply_into(&held), &why)) << why;
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(held[0].size(), 2u);
    EXPECT_EQ(held[0][0].value, row[0].value);
    EXPECT_EQ(held[0][1].value, row[1].value);
    f.close();
    EXPECT_EQ(slurp(path), "# kept\n" + damaged + "\nstoredKinds name=\"two\\nlines\" text=\"a\\x00b\"\n");
  }
  clean(path);
}

// The main program with `script` on its standard input (none: it runs 1 ms);
// its exit status and its output.
int run_board(const std::string& args, const std::string& script, std::string* out) {
  std::string input = scratch("script");
  std::ofstream(input) << script;
  std::string cmd = std::string(CHASSIS) + (script.empty() ? " --run-ms 1 " : " ") + args + " 2>&1 <" + input;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  std::remove(input.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(StoredConfiguration, TheBoardRefusesAFileThatCannotBeItsStore) {
  std::string dir = scratch("dir");
  mkdir(dir.c_str(), 0755);
  std::string locked = scratch("locked");
  clean(locked);
  peers::StoredFile other(config_store(locked, kDocs));
  std::string why;
  ASSERT_TRUE(other.open([](const std::string&, const std::vector<Entry>& r, bool) {
    return peers::StoredFile::Key(r[0].value.begin(), r[0].value.end());
  }, &why)) << why;
  struct Case {
    std::string path, message;
  };
  for (const Case& c : {Case{dir, dir + " is a directory"},
                        Case{dir + "/none/board.cfg", "cannot create the journal " + dir + "/none/board.cfg.journal"},
                        Case{locked, locked + " is in use by another board"}}) {
    SCOPED_TRACE(c.path);
    std::string out;
    EXPECT_EQ(run_board("--config " + c.path, "", &out), 1) << out;
    EXPECT_NE(out.find("chassis: configuration " + c.path + " refused: " + c.message), std::string::npos) << out;
    EXPECT_EQ(out.find("management console"), std::string::npos);
  }
  rmdir(dir.c_str());
  clean(locked);
}

}  // namespace

namespace {

// A burst of 1,000 creates killed at random points, 20 times over one file:
// the file and its journal always load, with every acknowledged row.
TEST(StoredConfiguration, EveryAcknowledgedRowSurvivesAKillAtAnyPoint) {
  std::string path = scratch("killed");
  clean(path);
  std::mt19937 random(26);
  std::set<std::string> acknowledged;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::string prefix = "r" + std::to_string(run) + "_";
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(STORE_BURST, STORE_BURST, path.c_str(), prefix.c_str(), "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Killed after a random number of acknowledgements, while it goes on.
    int stop_after = std::uniform_int_distribution<int>(1, 999)(random), seen = 0;
    FILE* acks = fdopen(out[0], "r");
    char line[64];
    while (seen < stop_after && fgets(line, sizeof line, acks)) {
      int n;
      if (sscanf(line, "ok %d", &n) == 1) {
        acknowledged.insert(prefix + std::to_string(n));
        ++seen;
      }
    }
    kill(pid, SIGKILL);
    // What it wrote before the kill arrived was acknowledged too.
    while (fgets(line, sizeof line, acks)) {
      int n;
      if (sscanf(line, "ok %d", &n) == 1) acknowledged.insert(prefix + std::to_string(n));
    }
    fclose(acks);
    int status = 0;
    waitpid(pid, &status, 0);
    std::set<std::string> loaded;
    std::string why;
    {
      peers::StoredFile f(config_store(path, kDocs));
      ASSERT_TRUE(f.open([&](const std::string&, const std::vector<Entry>& r, bool remove) {
        std::string name(r[0].value.begin(), r[0].value.end() - 1);
        if (!remove) loaded.insert(name);
        return peers::StoredFile::Key(r[0].value.begin(), r[0].value.end());
      }, &why)) << why;
      EXPECT_TRUE(f.damaged().empty());
    }
    for (const std::string& name : acknowledged)
      if (!loaded.count(name)) ADD_FAILURE() << name << " was acknowledged and is gone";
  }
  clean(path);
}

}  // namespace

namespace {

// A stored row that its table refuses at start is reported with its line,
// the table's error and message, listed by `stored`, and kept in the file.
TEST(StoredConfiguration, ARowItsTableRefusesAtStartIsReportedListedAndKept) {
  std::string path = scratch("refused");
  clean(path);
  const std::string long_row = "chassisNote name=long text=" + std::string(81, 'x');
  const std::string stored = "chassisNote name=ok text=fine\n" + long_row + "\nchassisNote nme=y\n";
  std::ofstream(path) << stored;
  std::string out;
  EXPECT_EQ(run_board("--config " + path, "stored\nwalk chassisNote\nquit\n", &out), 0);
  EXPECT_NE(out.find("chassis: configuration " + path + " line 2 refused by table chassisNote: error 35, message 1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("smf> stored\n"
                     "line 3 skipped: unknown field 'nme' in table chassisNote: \"chassisNote nme=y\"\n"
                     "line 2 refused by chassisNote (error 35: A note's text is at most 80 characters.): " +
                     long_row + "\n"
                     "smf> walk chassisNote\n"
                     "chassisNote name=ok text=fine level=info pinned=false\n"),
            std::string::npos)
      << out;
  std::string kept = slurp(path);
  EXPECT_NE(kept.find(stored), std::string::npos) << kept;
  clean(path);
}

}  // namespace

namespace {

// A row the board has words for is stored, whoever writes it; one it has none
// for is refused, and the reason names its table.
TEST(StoredConfiguration, EveryRowAnOwnerWritesIsStoredOrRefusedNamingItsTable) {
  std::string path = scratch("owner_rows");
  clean(path);
  {
    std::string why;
    peers::StoredFile f(config_store(path, kDocs));
    ASSERT_TRUE(f.open([](const std::string&, const std::vector<Entry>&, bool) { return peers::StoredFile::Key{}; },
                       &why))
        << why;
    std::vector<Entry> row = {{tag("name"), text("x")}};
    EXPECT_FALSE(f.put("noSuchTable", peers::StoredFile::Key{1}, row, &why));
    EXPECT_NE(why.find("table noSuchTable"), std::string::npos) << why;
  }
  clean(path);
  // A port's bandwidth row, written by the port itself once a VLAN uses it.
  std::string out;
  EXPECT_EQ(run_board("--config " + path,
                      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nquit\n", &out),
            0)
      << out;
  EXPECT_EQ(out.find("written form"), std::string::npos) << out;
  EXPECT_NE(slurp(path).find("portBandwidthResource ifIndex=-2113601536 "), std::string::npos) << slurp(path);
  // At the next start the port makes its resource again as the member comes back: its stored row is no refusal.
  EXPECT_EQ(run_board("--config " + path, "quit\n", &out), 0) << out;
  EXPECT_EQ(out.find("refused by table portBandwidthResource"), std::string::npos) << out;
  clean(path);
}

}  // namespace
