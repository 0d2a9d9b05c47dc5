#include "peers/broker_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "peers/mgmt_app.h"
#include "peers/name_server.h"
#include "peers/smf_broker.h"
#include "broker_peers.h"

using namespace peers;
using smfw::Entry;
using namespace peers::test;

namespace {

std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "/store_" + name + "_" + std::to_string(getpid());
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void clean(const std::string& path) {
  for (const char* end : {"", ".journal", ".new"}) std::remove((path + end).c_str());
}

// What the broker would hold: rows by table and key.
struct Held {
  std::map<std::string, std::vector<Entry>> rows;
  StoredFile::Apply apply() {
    return [this](const std::string& table, const std::vector<Entry>& row, bool remove) {
      std::string k = table + "/" + std::string(row[0].value.begin(), row[0].value.end());
      if (remove)
        rows.erase(k);
      else
        rows[k] = row;
      return StoredFile::Key(k.begin(), k.end());
    };
  }
  std::string value(const std::string& key) const {
    auto it = rows.find(key);
    if (it == rows.end()) return "(none)";
    return it->second.size() > 1 ? std::string(it->second[1].value.begin(), it->second[1].value.end()) : "";
  }
};

// The rows a board opening the store reads.
size_t rows_read_back(const std::string& path) {
  Held back;
  StoredFile g(simple_store(path));
  std::string why;
  EXPECT_TRUE(g.open(back.apply(), &why)) << why;
  return back.rows.size();
}

StoredFile::Key key_of(const std::string& k) { return StoredFile::Key(k.begin(), k.end()); }
std::vector<Entry> row(const std::string& k, const std::string& v) {
  return {text_entry(smfw::kFieldTag, k), text_entry(smfw::kFieldTag + 1, v)};
}

TEST(StoredFile, ChangesGoToTheJournalAndAFoldKeepsEveryLineInItsPlace) {
  std::string path = scratch("places");
  clean(path);
  const std::string original =
      "# the board's rows\n"
      "\n"
      "t k=a v=1\n"
      "t k=\"open\n"
      "t k=b v=2\n"
      "t k=d v=4  # a remark\n";
  std::ofstream(path) << original;
  std::vector<std::string> reports;
  {
    Held held;
    StoredFile f(simple_store(path, &reports));
    std::string why;
    ASSERT_TRUE(f.open(held.apply(), &why)) << why;
    EXPECT_EQ(reports, (std::vector<std::string>{"4: skipped: a quote is left open"}));
    ASSERT_EQ(f.damaged().size(), 1u);
    EXPECT_EQ(f.damaged()[0].line, 4u);
    EXPECT_EQ(held.value("t/a"), "1");
    EXPECT_TRUE(f.put("t", key_of("t/a"), row("a", "one"), &why));
    EXPECT_TRUE(f.put("t", key_of("t/c"), row("c", "three"), &why));
    EXPECT_TRUE(f.remove("t", key_of("t/b"), row("b", "2"), &why));
    // A change costs a record, not a new file.
    EXPECT_EQ(slurp(path), original);
    EXPECT_EQ(f.folds(), 0u);
  }  // ends without a fold, as a crash would
  Held again;
  StoredFile f(simple_store(path));
  std::string why;
  ASSERT_TRUE(f.open(again.apply(), &why)) << why;
  EXPECT_EQ(again.value("t/a"), "one");
  EXPECT_EQ(again.value("t/b"), "(none)");
  EXPECT_EQ(again.value("t/c"), "three");
  EXPECT_EQ(again.value("t/d"), "4");
  ASSERT_TRUE(f.fold(&why)) << why;
  // What the rows hold (passwords, secrets) is for the board's owner alone,
  // also in a file an earlier board wrote readable to all.
  for (const std::string& p : {path, path + ".journal"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0077, 0u) << p;
  }
  EXPECT_EQ(slurp(path),
            "# the board's rows\n"
            "\n"
            "t k=a v=one\n"
            "t k=\"open\n"
            "t k=c v=three\n"
            "t k=d v=4  # a remark\n");
  EXPECT_EQ(slurp(path + ".journal"), "");
  clean(path);
}

TEST(StoredFile, ATornLastRecordIsDroppedAndTheNextOneFollowsAWholeRecord) {
  std::string path = scratch("torn");
  clean(path);
  std::string why;
  {
    Held held;
    StoredFile f(simple_store(path));
    ASSERT_TRUE(f.open(held.apply(), &why)) << why;
    ASSERT_TRUE(f.put("t", key_of("t/a"), row("a", "1"), &why));
  }
  std::string whole = slurp(path + ".journal");
  // A crash in the middle of the next record's write.
  std::ofstream(path + ".journal", std::ios::app) << whole.substr(0, whole.size() / 2);
  {
    Held held;
    StoredFile f(simple_store(path));
    ASSERT_TRUE(f.open(held.apply(), &why)) << why;
    EXPECT_EQ(held.value("t/a"), "1");
    EXPECT_EQ(held.rows.size(), 1u);
    ASSERT_TRUE(f.put("t", key_of("t/b"), row("b", "2"), &why));
  }
  Held held;
  StoredFile f(simple_store(path));
  ASSERT_TRUE(f.open(held.apply(), &why)) << why;
  EXPECT_EQ(held.value("t/a"), "1");
  EXPECT_EQ(held.value("t/b"), "2");
  clean(path);
}

TEST(StoredFile, TheJournalIsFoldedWhenItOutgrowsTheFile) {
  std::string path = scratch("fold");
  clean(path);
  Held held;
  StoredFile f(simple_store(path));
  std::string why;
  ASSERT_TRUE(f.open(held.apply(), &why)) << why;
  size_t largest = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string k = "row" + std::to_string(i);
    ASSERT_TRUE(f.put("t", key_of("t/" + k), row(k, std::string(20, 'x')), &why)) << why;
    largest = std::max(largest, f.journal_bytes());
  }
  EXPECT_GE(f.folds(), 2u);
  // Never much more than the file (the floor: a small file is not rewritten at every change).
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LE(largest, std::max<size_t>(static_cast<size_t>(st.st_size), 16384) + 64);
  f.close();
  EXPECT_EQ(slurp(path + ".journal"), "");
  EXPECT_EQ(rows_read_back(path), 3000u);
  clean(path);
}

TEST(StoredFile, APathThatCannotBeTheStoreIsRefusedWithTheReason) {
  std::string dir = scratch("dir");
  mkdir(dir.c_str(), 0755);
  std::string locked = scratch("locked");
  clean(locked);
  Held held;
  StoredFile first(simple_store(locked));
  std::string why;
  ASSERT_TRUE(first.open(held.apply(), &why)) << why;
  struct Case {
    std::string path, reason;
  };
  for (const Case& c : {Case{dir, dir + " is a directory"},
                        Case{dir + "/missing/board.cfg", "cannot create the journal " + dir + "/missing/board.cfg.journal"},
                        Case{"/proc/self/board.cfg", "cannot create the journal /proc/self/board.cfg.journal"},
                        Case{locked, locked + " is in use by another board"}}) {
    SCOPED_TRACE(c.path);
    Held none;
    StoredFile f(simple_store(c.path));
    std::string reason;
    EXPECT_FALSE(f.open(none.apply(), &reason));
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason);
    EXPECT_TRUE(none.rows.empty());
  }
  rmdir(dir.c_str());
  clean(locked);
}

TEST(StoredFile, ATemporaryFileLeftByAFoldThatDidNotEndIsRemoved) {
  std::string path = scratch("leftover");
  clean(path);
  std::ofstream(path) << "t k=a v=1\n";
  std::ofstream(path + ".new") << "t k=half";
  Held held;
  StoredFile f(simple_store(path));
  std::string why;
  ASSERT_TRUE(f.open(held.apply(), &why)) << why;
  EXPECT_FALSE(std::ifstream(path + ".new"));
  EXPECT_EQ(held.value("t/a"), "1");
  clean(path);
}

// A row of a sub-realm other than 0 begins with it; a line without it is of
// sub-realm 0, and one whose sub-realm does not read is skipped and kept.
TEST(StoredFile, ARowsLineBeginsWithItsSubRealmUnlessItIsZero) {
  std::string path = scratch("subrealm");
  clean(path);
  std::ofstream(path) << "t k=a v=1\n"
                         "subRealm=0x0400 t k=a v=2\n"
                         "  subRealm=7 t k=b v=3\n"
                         "subRealm=0x1zz t k=c v=4\n"
                         "subRealm= t k=d v=5\n"
                         "subRealm=0x123456789 t k=e v=6\n";
  std::vector<std::string> read;
  StoredFile f(simple_store(path));
  auto apply = [&](const std::string& table, uint32_t sub_realm, const std::vector<Entry>& r, bool) {
    std::string k = std::to_string(sub_realm) + " " + table + "/" + std::string(r[0].value.begin(), r[0].value.end());
    read.push_back(k);
    return key_of(k);
  };
  std::string why;
  ASSERT_TRUE(f.open(apply, &why)) << why;
  EXPECT_EQ(read, (std::vector<std::string>{"0 t/a", "1024 t/a", "7 t/b"}));
  std::vector<std::string> damaged;
  for (const auto& d : f.damaged()) damaged.push_back(std::to_string(d.line) + " " + d.why);
  EXPECT_EQ(damaged, (std::vector<std::string>{"4 bad sub-realm '0x1zz'", "5 bad sub-realm ''",
                                               "6 bad sub-realm '0x123456789'"}));
  ASSERT_TRUE(f.put("t", 0x0300, key_of("768 t/f"), row("f", "7"), &why)) << why;
  ASSERT_TRUE(f.put("t", 0, key_of("0 t/g"), row("g", "8"), &why)) << why;
  ASSERT_TRUE(f.fold(&why)) << why;
  std::string text = slurp(path);
  // New rows go beside their neighbours in key order; the others keep their lines.
  EXPECT_EQ(text,
            "t k=a v=1\n"
            "t k=g v=8\n"
            "subRealm=0x0400 t k=a v=2\n"
            "  subRealm=7 t k=b v=3\n"
            "subRealm=0x0300 t k=f v=7\n"
            "subRealm=0x1zz t k=c v=4\n"
            "subRealm= t k=d v=5\n"
            "subRealm=0x123456789 t k=e v=6\n");
  f.close();
  clean(path);
}

TEST(StoreWords, EveryByteStringReadsBackAsItWas) {
  for (const std::string& s : {std::string(""), std::string("plain"), std::string("two words"), std::string("a,b"),
                               std::string("line\nbreak"), std::string("nul\0inside", 10), std::string("q\"uo\\te"),
                               std::string("tab\there\r"), std::string("\x01\x7f\xff"), std::string("k=v"),
                               std::string("#hash")}) {
    std::string w = store_words::quote(s), back;
    EXPECT_EQ(w.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << w;
    std::vector<std::string> split;
    std::string why;
    ASSERT_TRUE(store_words::split("t v=" + w, &split, &why)) << w;
    ASSERT_EQ(split.size(), 2u) << w;
    ASSERT_TRUE(store_words::unquote(split[1].substr(2), &back)) << w;
    EXPECT_EQ(back, s) << w;
  }
  std::vector<std::string> parts;
  ASSERT_TRUE(store_words::elements("", &parts));
  EXPECT_TRUE(parts.empty());
  ASSERT_TRUE(store_words::elements("\"\"", &parts));
  EXPECT_EQ(parts, std::vector<std::string>{""});
  ASSERT_TRUE(store_words::elements("a,\"b,c\",\"\"", &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b,c", ""}));
  std::string why;
  std::vector<std::string> words;
  EXPECT_FALSE(store_words::split(std::string("t v=a\0b", 7), &words, &why));
  EXPECT_EQ(why, "a control byte outside quotes");
}

// The journal can take no more bytes while `run` runs (the file size limit
// of the process at the journal's size).
template <class F>
void with_full_disk(const std::string& journal, F run) {
  struct stat st{};
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit full = old;
  full.rlim_cur = static_cast<rlim_t>(st.st_size);
  setrlimit(RLIMIT_FSIZE, &full);
  run();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
}

// A fold that cannot be written (here: a folder where its new file goes) is
// said once with its reason, while every change still goes to the journal;
// once a fold succeeds, a later failure is said again.
TEST(StoredFile, AFoldThatFailsIsSaidOnceAndChangesGoOnInTheJournal) {
  std::string path = scratch("fold_fails");
  clean(path);
  std::filesystem::remove_all(path + ".new");
  Held held;
  std::vector<std::string> reports;
  StoredFile f(simple_store(path, &reports));
  std::string why;
  ASSERT_TRUE(f.open(held.apply(), &why)) << why;
  reports.clear();
  auto changes = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string k = "row" + std::to_string(i);
      ASSERT_TRUE(f.put("t", key_of("t/" + k), row(k, std::string(20, 'x')), &why)) << why;
    }
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(std::filesystem::create_directory(path + ".new"));
    size_t folds = f.folds();
    changes(round * 3000, round * 3000 + 2000);
    EXPECT_EQ(f.folds(), folds);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("the journal cannot be folded into " + path + " (cannot write " + path),
              std::string::npos)
        << reports[0];
    std::filesystem::remove(path + ".new");
    changes(round * 3000 + 2000, round * 3000 + 3000);
    EXPECT_GT(f.folds(), folds);
    reports.clear();
  }
  f.close();
  EXPECT_EQ(rows_read_back(path), 6000u);
  clean(path);
}

// A broker storing in a scratch file, with an application to ask it.
struct StoringBroker {
  std::string path;
  ose::Kernel k;
  ose::PROCESS ns = NameServer::start(k);
  SmfBroker broker{k};
  MgmtApp app{k, "app"};
  explicit StoringBroker(const std::string& name) : path(scratch(name)) {
    clean(path);
    std::string why;
    EXPECT_TRUE(broker.set_store(simple_store(path), &why)) << why;
  }
  ~StoringBroker() { clean(path); }
};

// An application's create whose owner took it is answered 43 when the board
// could not store it, or could not store a row the owner wrote (of another
// table) while it handled the create, though the create itself could be: the
// answer is true for every row the change caused. What could not be stored is
// not kept: a read from the store does not find it.
TEST(StoredBroker, AnApplicationHearsThatItsChangeCouldNotBeStored) {
  struct Case {
    const char* what;
    bool own_row;  // the owner writes a row of its own before it answers
  };
  for (const Case& c : {Case{"the change", false}, Case{"a row its owner wrote", true}}) {
    SCOPED_TRACE(c.what);
    std::string path = scratch("owner_full");
    clean(path);
    ose::Kernel k;
    NameServer::start(k);
    SmfBroker broker(k);
    std::string why;
    ASSERT_TRUE(broker.set_store(simple_store(path), &why)) << why;
    MgmtApp app(k, "app");
    Owner owner(k, broker.pid());
    owner.register_table("t");
    owner.register_table("u");
    k.run();
    for (bool full : {true, false}) {
      SCOPED_TRACE(full ? "disk full" : "room again");
      MgmtRequest r;
      r.op = smfw::kCreate;
      r.table = "t";
      r.fields = row(full ? "lost" : "kept", "1");
      uint32_t id = app.send(r);
      k.run();
      auto fwd = owner.rec.wait_for(smfw::kCreate, 0);
      ASSERT_TRUE(fwd);
      owner.rec.clear();
      auto write_own = [&] {
        Bytes own = make_signal(smfw::kCreate, encode(row(full ? "own-lost" : "own-kept", "2")));
        put32(own.data(), kTableId, 2);
        owner.rec.send(broker.pid(), own);
        k.run();
        auto own_answer = owner.rec.wait_for(kResponse, 0);
        ASSERT_TRUE(own_answer);
        EXPECT_EQ(own_answer->u32(kError), full ? SmfBroker::kNotStored : 0u);
      };
      auto answer = [&] {
        owner.answer(*fwd, r.fields);
        k.run();
      };
      if (c.own_row) {
        if (full)
          with_full_disk(path + ".journal", write_own);
        else
          write_own();
        answer();
      } else if (full) {
        with_full_disk(path + ".journal", answer);
      } else {
        answer();
      }
      auto a = app.answer(id, 0);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->error, full ? SmfBroker::kNotStored : 0u);
    }
    if (!c.own_row) {
      ASSERT_EQ(broker.rows("t").size(), 1u);
      EXPECT_EQ(broker.rows("t")[0][0].value, text_entry(0, "kept").value);
    } else {
      ASSERT_EQ(broker.rows("u").size(), 1u);
      EXPECT_EQ(broker.rows("u")[0][0].value, text_entry(0, "own-kept").value);
    }
    clean(path);
  }
}

// A change two owners share that the board cannot store goes no further
// than the owner that took it, and its application hears 43; the owner's
// own change on its rows, which the store answers, is refused alike.
TEST(StoredBroker, AChangeThatCannotBeStoredIsPassedOnToNoOtherOwnerAndAnswered43) {
  StoringBroker b("shared_full");
  auto& [path, k, ns, broker, app] = b;
  Owner first(k, broker.pid(), "first"), second(k, broker.pid(), "second");
  first.register_table("t");
  k.run();
  second.register_table("t");
  k.run();
  // Long enough to travel to the owners in fragments.
  broker.set_fragment_size(200);
  MgmtRequest r;
  r.op = smfw::kCreate;
  r.table = "t";
  r.fields = row("lost", std::string(600, 'x'));
  uint32_t id = app.send(r);
  k.run();
  EXPECT_TRUE(first.rec.wait_for(smfw::kContinuation, 0));
  auto fwd = first.rec.wait_for(smfw::kCreate, 0);
  ASSERT_TRUE(fwd);
  with_full_disk(path + ".journal", [&] {
    first.answer(*fwd, r.fields);
    k.run();
  });
  auto a = app.answer(id, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, SmfBroker::kNotStored);
  EXPECT_FALSE(second.rec.wait_for(smfw::kCreate, 0));
  EXPECT_TRUE(broker.rows("t").empty());
  broker.set_fragment_size(0);

  // The one owner of the rows changes them itself: the store answers it.
  Owner alone(k, broker.pid(), "alone");
  alone.register_table("u");
  k.run();
  auto reg = alone.rec.wait_for(smfw::kRegResp, 0);
  ASSERT_TRUE(reg);
  Bytes own = make_signal(smfw::kCreate, encode(row("mine", "2")));
  put32(own.data(), smfw::kReqId, 77);
  put32(own.data(), smfw::kTableId, reg->u32(smfw::kTableId));
  with_full_disk(path + ".journal", [&] {
    alone.rec.send(broker.pid(), own);
    k.run();
  });
  auto answer = alone.rec.wait_for(smfw::kResponse, 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->u32(smfw::kError), SmfBroker::kNotStored);
  EXPECT_TRUE(broker.rows("u").empty());
  clean(path);
}

// With the disk full the broker answers that it could not store the change
// and keeps nothing of it; once there is room again, changes are stored.
TEST(StoredBroker, AChangeThatCannotBeStoredIsNotKept) {
  std::string path = scratch("full");
  clean(path);
  ose::Kernel k;
  auto owned = std::make_unique<SmfBroker>(k);
  SmfBroker& broker = *owned;
  std::string why;
  ASSERT_TRUE(broker.set_store(simple_store(path), &why)) << why;
  ASSERT_TRUE(broker.store_row("t", row("a", "1")));
  bool stored = true;
  with_full_disk(path + ".journal", [&] { stored = broker.store_row("t", row("b", "2")); });
  EXPECT_FALSE(stored);
  EXPECT_EQ(broker.rows("t").size(), 1u);
  EXPECT_TRUE(broker.store_row("t", row("c", "3")));
  EXPECT_EQ(broker.rows("t").size(), 2u);
  // The next board reads what was acknowledged.
  owned.reset();
  SmfBroker next(k);
  ASSERT_TRUE(next.set_store(simple_store(path), &why)) << why;
  EXPECT_EQ(next.rows("t").size(), 2u);
  clean(path);
}

// A board on the virtual clock whose broker keeps table "t" (of the given
// scope, read from the store) in a file, and the table's owner, whose own
// requests the store answers.
struct RealmBoard {
  ose::Kernel k;
  ose::PROCESS ns = NameServer::start(k);
  SmfBroker broker{k};
  Owner owner{k, broker.pid()};
  RealmBoard(const std::string& path, uint8_t scope) {
    broker.set_scope("t", scope);
    broker.set_operations("t", smfw::kOpCreate | smfw::kOpModify | smfw::kOpRemove);
    std::string why;
    EXPECT_TRUE(broker.set_store(simple_store(path), &why)) << why;
    owner.register_table("t");
    k.run();
  }
  Bytes request(ose::SIGSELECT no, uint32_t sub_realm, const std::vector<Entry>& fields) {
    Bytes s = make_signal(no, encode(fields));
    put32(s.data(), kSubRealm, sub_realm);
    put32(s.data(), kTableId, 1);
    return s;
  }
  // The answer's value, or its error.
  std::string ask(ose::SIGSELECT op, uint32_t sub_realm, const std::vector<Entry>& fields) {
    owner.rec.clear();
    owner.rec.send(broker.pid(), request(op, sub_realm, fields));
    k.run();
    auto a = owner.rec.wait_for(kResponse, 0);
    if (!a || a->u32(kError)) return a ? "error " + std::to_string(a->u32(kError)) : "no answer";
    std::vector<Entry> row;
    decode(a->bytes.data() + kPayload, a->u32(kPayloadLength), &row);
    return row.size() > 1 ? std::string(row[1].value.begin(), row[1].value.end()) : "";
  }
  // Every row a walk in the sub-realm gives, by value.
  std::vector<std::string> walk(uint32_t sub_realm) {
    std::vector<std::string> out;
    std::vector<Entry> at;
    for (;;) {
      owner.rec.clear();
      owner.rec.send(broker.pid(), request(kNext, sub_realm, at));
      k.run();
      auto a = owner.rec.wait_for(kResponse, 0);
      if (!a || a->u32(kError)) return out;
      std::vector<Entry> row;
      decode(a->bytes.data() + kPayload, a->u32(kPayloadLength), &row);
      out.push_back(std::string(row[1].value.begin(), row[1].value.end()));
      at = {row[0]};
    }
  }
  // The replayed rows as "<value>@<sub-realm>", the part of the sub-realm the scope keeps.
  std::vector<std::string> replay(uint32_t sub_realm, uint32_t mask) {
    owner.rec.clear();
    Bytes r = request(kReplay, sub_realm, {});
    put32(r.data(), kVersion, 7);
    owner.rec.send(broker.pid(), r);
    k.run();
    std::vector<std::string> out;
    for (const Reply& s : owner.rec.log())
      if (s.number == kCreate) {
        std::vector<Entry> row;
        decode(s.bytes.data() + kPayload, s.u32(kPayloadLength), &row);
        char at[16];
        snprintf(at, sizeof at, "@%x", s.u32(kSubRealm) & mask);
        out.push_back(std::string(row.at(1).value.begin(), row.at(1).value.end()) + at);
      }
    return out;
  }
};

// Two rows of one key in two sub-realms: a table whose scope tells them apart
// keeps, reads, replays (each with its sub-realm) and removes each in its own,
// and so does the file across restarts of the board; where the scope does not
// tell them apart the second overwrites the first. A line written without a
// sub-realm is of sub-realm 0.
TEST(StoredBroker, RowsOfOneKeyInTwoSubRealmsAreKeptApartAsTheTablesScopeTells) {
  struct Case {
    const char* what;
    uint8_t scope;
    uint32_t mask, first, second;
    std::string first_sees;
    std::vector<std::string> walk_first, replayed, replayed_second, after_remove;
  } cases[] = {
      {"two virtual switches", 1, 0xFF00, 0x0300, 0x0400, "one", {"one"}, {"old@0", "one@300", "two@400"},
       {"two@400"}, {"old@0", "two@400"}},
      {"two realms", 2, 0x00FF, 0x0305, 0x0306, "one", {"one"}, {"old@0", "one@5", "two@6"}, {"two@6"},
       {"old@0", "two@6"}},
      {"two realms of one switch in a table of switches", 1, 0xFF00, 0x0305, 0x0306, "two", {"two"},
       {"old@0", "two@300"}, {"two@300"}, {"old@0"}},
      {"a system table", 0, 0, 0x0300, 0x0400, "two", {"two", "old"}, {"two@0", "old@0"}, {"two@0", "old@0"},
       {"old@0"}},
  };
  std::string path = scratch("realms");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clean(path);
    std::ofstream(path) << "t k=o v=old\n";
    {
      RealmBoard b(path, c.scope);
      EXPECT_EQ(b.ask(kCreate, c.first, row("a", "one")), "one");
      EXPECT_EQ(b.ask(kCreate, c.second, row("a", "two")), "two");
      EXPECT_EQ(b.ask(kGet, c.first, {row("a", "")[0]}), c.first_sees);
      EXPECT_EQ(b.ask(kGet, c.second, {row("a", "")[0]}), "two");
      EXPECT_EQ(b.walk(c.first), c.walk_first);
      EXPECT_EQ(b.replay(0xFE01, c.mask), c.replayed);
      EXPECT_EQ(b.replay(c.second, c.mask), c.replayed_second);
    }
    {
      RealmBoard b(path, c.scope);
      EXPECT_EQ(b.replay(0xFE01, c.mask), c.replayed) << "after a restart";
      EXPECT_EQ(b.ask(kDelete, c.first, {row("a", "")[0]}), "");
    }
    RealmBoard b(path, c.scope);
    EXPECT_EQ(b.replay(0xFE01, c.mask), c.after_remove) << "removed, after a restart";
    EXPECT_EQ(b.broker.rows("t", 0).size(), 1u);
  }
  clean(path);
}

}  // namespace
