/*
 * Keeps rows of tables in a text file, with a journal beside it that takes the changes made since
 * the file was last written. Opening reads the file (or the default text), hands the rows it can
 * read to a callback that gives their keys, then replays the journal over them. Each put or remove
 * goes to the journal first and then to the list of lines in memory. A fold writes that list out
 * as the new file and empties the journal. Helpers at the top quote, split and unquote the words
 * of a line.
 */
#include "peers/broker_store.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace peers {

namespace store_words {

namespace {
// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 text, are not counted as control
// bytes.
bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string quote(std::string_view text) {
  // An empty text is not bare: it is written as "" so that split still finds a word there.
  bool bare = !text.empty();
  for (char c : text)
    if (blank(c) || control(static_cast<unsigned char>(c)) || c == '"' || c == '\\' || c == '=' || c == ',') bare = false;
  if (bare) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (control(static_cast<unsigned char>(c))) {
          char b[8];
          snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(c));
          out += b;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Words come out raw, with quotes and escapes still in them, so that a later step can tell a
// quoted comma or '=' from a bare one. For example name="a b" x gives the two words name="a b" and
// x. On false, words may hold those found before the fault.
bool split(std::string_view line, std::vector<std::string>* words, std::string* why) {
  words->clear();
  std::string cur;
  bool in_word = false, in_quote = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_quote) {
      cur += c;
      // The byte after a backslash is taken along unseen, so an escaped quote does not close the
      // quoted part.
      if (c == '\\' && i + 1 < line.size()) cur += line[++i];
      else if (c == '"') in_quote = false;
    } else if (blank(c)) {
      // Blanks are tested before control bytes because tab and carriage return are both, and
      // outside quotes they only separate words.
      if (in_word) words->push_back(cur);
      cur.clear();
      in_word = false;
    } else if (control(static_cast<unsigned char>(c))) {
      *why = "a control byte outside quotes";
      return false;
    } else if (c == '#' && !in_word) {
      break;  // a comment to the end of the line
    } else {
      // A quote may also open in the middle of a word, as after name=. A '#' reaches here only
      // inside a word, so a#b stays whole.
      in_quote = c == '"';
      cur += c;
      in_word = true;
    }
  }
  if (in_quote) {
    *why = "a quote is left open";
    return false;
  }
  if (in_word) words->push_back(cur);
  return true;
}

// Quotes may open and close several times within one word, and a backslash outside them is an
// ordinary character. False means an unknown or incomplete escape or an open quote, and out then
// holds only what came before.
bool unquote(std::string_view raw, std::string* out) {
  out->clear();
  bool in_quote = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      in_quote = !in_quote;
    } else if (in_quote && c == '\\') {
      if (++i == raw.size()) return false;
      switch (raw[i]) {
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case '"':
        case '\\': *out += raw[i]; break;
        case 'x': {
          // Both digits must be present; the second is looked at only when the first is a hex
          // digit. So \x41 gives the byte 65.
          int h = i + 2 < raw.size() ? hexval(raw[i + 1]) : -1, l = h >= 0 ? hexval(raw[i + 2]) : -1;
          if (l < 0) return false;
          *out += static_cast<char>(h * 16 + l);
          i += 2;
          break;
        }
        default: return false;
      }
    } else {
      *out += c;
    }
  }
  return !in_quote;
}

// Cuts a raw value at the commas outside quotes and unquotes each piece. For example a,"b,c" gives
// a and b,c, while a trailing comma gives a last empty element. An empty value has no elements,
// but "" has one empty element.
bool elements(std::string_view raw, std::vector<std::string>* out) {
  out->clear();
  if (raw.empty()) return true;
  bool in_quote = false;
  size_t from = 0;
  // Runs one step past the end so that the last element, which no comma follows, is taken by the
  // same branch.
  for (size_t i = 0; i <= raw.size(); ++i) {
    if (i < raw.size() && in_quote && raw[i] == '\\') {
      ++i;
    } else if (i < raw.size() && raw[i] == '"') {
      in_quote = !in_quote;
    } else if (i == raw.size() || (!in_quote && raw[i] == ',')) {
      std::string e;
      if (!unquote(raw.substr(from, i - from), &e)) return false;
      out->push_back(std::move(e));
      from = i + 1;
    }
  }
  return true;
}

}  // namespace store_words

namespace {

constexpr size_t kFoldFloor = 16384;  // a small file is not rewritten at every change

// A journal record carries its checksum, so that a torn or overwritten record
// is told from a whole one.
uint32_t checksum(char op, std::string_view line) {
  // 32-bit FNV-1a over the operation and the line. The operation is included so that a '+' damaged
  // into a '-' does not pass as a removal.
  uint32_t h = 2166136261u;
  auto step = [&](unsigned char c) { h = (h ^ c) * 16777619u; };
  step(static_cast<unsigned char>(op));
  for (char c : line) step(static_cast<unsigned char>(c));
  return h;
}

std::string errtext(const std::string& what) { return what + ": " + strerror(errno); }

// A write may take only part of the data, so it goes on from where the last one ended. On false
// some bytes may already be in the file, and the caller has to deal with them.
bool write_all(int fd, const std::string& data) {
  for (size_t at = 0; at < data.size();) {
    ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Appends to out without clearing it, so the caller passes an empty string when it wants the file
// alone.
bool read_all(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// For example a/b gives a, /b gives / and a plain b gives the current folder.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncing a file does not make its name durable; a new or renamed entry needs its folder synced
// too. This is best effort, and a failure is not told to the caller.
void sync_folder(const std::string& path) {
  int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool comment_or_blank(const std::string& line) {
  size_t first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#';
}

}  // namespace

StoredFile::StoredFile(BrokerStore cfg) : cfg_(std::move(cfg)) {}

// Closes the journal without a fold. Its records stay there, and the next open replays them.
StoredFile::~StoredFile() {
  if (journal_ >= 0) ::close(journal_);
}

// A failed fold is only reported, since the changes are still in the journal. Closing the
// descriptor also gives up the lock, so the fold has to come first. A second call does nothing.
void StoredFile::close() {
  if (journal_ < 0) return;
  std::string why;
  if (!fold(&why) && cfg_.report) cfg_.report(0, why);
  ::close(journal_);
  journal_ = -1;
}

bool StoredFile::open(const Apply& apply, std::string* why) {
  // Adapts a callback that does not care about sub-realms by dropping that argument.
  return open([&apply](const std::string& table, uint32_t, const Row& row, bool remove) {
    return apply(table, row, remove);
  }, why);
}

bool StoredFile::open(const RealmApply& apply, std::string* why) {
  // The defaults are the text to read unless an existing file replaces them below; with memory()
  // true no file or journal is touched.
  std::string text = cfg_.defaults;
  bool fresh = false;
  if (!memory()) {
    const std::string& p = cfg_.path;
    struct stat st{};
    bool exists = ::stat(p.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      *why = p + " is a directory";
      return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      *why = p + " is not a regular file";
      return false;
    }
    std::string jpath = p + ".journal";
    // The rows hold the profiles' passwords and secrets: the owner alone reads them.
    journal_ = ::open(jpath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The mode given to open counts only when the file is created, so a journal that was there
    // before gets its mode here.
    if (journal_ >= 0 && ::fchmod(journal_, 0600) != 0) {
      ::close(journal_);
      journal_ = -1;
    }
    if (journal_ < 0) {
      *why = errtext("cannot create the journal " + jpath);
      return false;
    }
    // The lock is on the journal and not on the main file, because each fold puts a new file under
    // the main name while the journal stays the same file.
    if (::flock(journal_, LOCK_EX | LOCK_NB) != 0) {
      *why = errno == EWOULDBLOCK ? p + " is in use by another board" : errtext("cannot lock " + jpath);
      ::close(journal_);
      journal_ = -1;
      return false;
    }
    sync_folder(p);  // the journal's name is as durable as its records
    // Ours now: a temporary file left here is from a fold that did not end.
    std::string tmp = p + ".new";
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
      *why = errtext("cannot remove " + tmp);
      return false;
    }
    // Creates and removes the temporary file once, so that a folder where a fold could not work is
    // found at open and not at a later change.
    int probe = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (probe < 0) {
      *why = errtext("cannot write in the folder of " + p);
      return false;
    }
    ::close(probe);
    ::unlink(tmp.c_str());
    if (exists) {
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      // An existing file replaces the defaults entirely, even when it is empty.
      text.clear();
      bool ok = fd >= 0 && read_all(fd, &text);
      if (fd >= 0) ::close(fd);
      if (!ok) {
        *why = errtext("cannot read " + p);
        return false;
      }
      file_bytes_ = text.size();
    } else {
      fresh = true;
      if (cfg_.report) cfg_.report(0, "no file " + p + " yet, starting from the default configuration");
    }
  }
  lines_.clear();
  index_.clear();
  superseded_.clear();
  damaged_.clear();
  unsigned n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // A last line without a line break is still read, and a final line break does not add an empty
    // line.
    at = nl == std::string::npos ? text.size() : nl + 1;
    ++n;
    if (comment_or_blank(line)) {
      // Comments, blank lines and lines that do not read stay in the list, so a fold writes them
      // back in their places.
      lines_.push_back({line});
      continue;
    }
    std::string table, bad;
    uint32_t sub_realm = 0;
    Row row;
    if (!read_row(line, &table, &sub_realm, &row, &bad)) {
      if (bad.empty()) bad = "not a row";
      if (cfg_.report) cfg_.report(n, "skipped: " + bad);
      damaged_.push_back({n, line, bad});
      lines_.push_back({line});
      continue;
    }
    Key key = apply(table, sub_realm, row, false);
    // The index keeps list iterators, which stay valid while other lines are inserted or erased.
    auto it = lines_.insert(lines_.end(), Line{line, true, table, key});
    // A row written twice: both lines read again give the same row, until
    // it changes and one line holds it whole.
    auto [known, first] = index_.try_emplace({table, key}, it);
    if (!first) {
      // The index points at the last of the duplicate lines and the earlier ones are noted here.
      // With three lines for one key, two end up in superseded_.
      superseded_.emplace(known->first, known->second);
      known->second = it;
    }
  }
  if (memory()) return true;
  read_journal(apply);
  // The first start writes the file at once, with any journal records already applied. Here a
  // failed fold fails the open, whereas after a change it is only reported.
  if (fresh && !fold(why)) return false;
  return true;
}

// Records are "<op><checksum> <line>\n": '+' a row's state after a change,
// '-' a row that went.
void StoredFile::read_journal(const RealmApply& apply) {
  std::string j;
  ::lseek(journal_, 0, SEEK_SET);
  if (!read_all(journal_, &j)) {
    if (cfg_.report) cfg_.report(0, errtext("cannot read the journal of " + cfg_.path));
    return;
  }
  // Offset just past the last record to keep. With two whole records of 40 bytes and 12 bytes of a
  // torn one, it ends at 80 and the journal is cut there.
  size_t good = 0;
  for (size_t at = 0; at < j.size();) {
    size_t nl = j.find('\n', at);
    if (nl == std::string::npos) break;  // the record a crash cut short
    std::string rec = j.substr(at, nl - at);
    at = nl + 1;
    size_t space = rec.find(' ');
    char op = rec.empty() ? 0 : rec[0];
    std::string line = space == std::string::npos ? "" : rec.substr(space + 1);
    char sum[16];
    snprintf(sum, sizeof sum, "%08x", checksum(op, line));
    // One byte of operation and eight hex digits put the space at index 9.
    if ((op != '+' && op != '-') || space != 9 || rec.compare(1, 8, sum) != 0) {
      if (at < j.size()) {
        // Not the last: a damaged record amid whole ones.
        if (cfg_.report) cfg_.report(0, "a damaged record in the journal of " + cfg_.path + " skipped");
        // Whole records follow, so the cut below must not fall before this one.
        good = at;
      }
      continue;
    }
    good = at;
    std::string table, bad;
    uint32_t sub_realm = 0;
    Row row;
    if (!read_row(line, &table, &sub_realm, &row, &bad)) {
      // Its table changed since: the line is kept in the file for the operator.
      if (cfg_.report) cfg_.report(0, "a journal record does not read (" + bad + "), kept in the file: " + line);
      damaged_.push_back({0, line, bad});
      lines_.push_back({line});
      continue;
    }
    // A '+' record holds the whole row, so replaying one that the file already contains gives the
    // same state.
    Key key = apply(table, sub_realm, row, op == '-');
    if (op == '+')
      place(table, key, line);
    else
      unplace(table, key);
  }
  // New records go after the last whole one.
  if (good < j.size() && ::ftruncate(journal_, static_cast<off_t>(good)) != 0 && cfg_.report)
    cfg_.report(0, errtext("cannot cut the torn record of the journal of " + cfg_.path));
  journal_bytes_ = good;
}

// A changed row keeps its line; a new one goes beside its neighbour in key
// order, so that rows of one table stay together.
void StoredFile::place(const std::string& table, const Key& key, std::string text) {
  RowId id{table, key};
  // Older duplicates go now; left in the file, they would give the row's former state again when
  // it is read.
  drop_superseded(id);
  auto it = index_.lower_bound(id);
  if (it != index_.end() && it->first == id) {
    it->second->text = std::move(text);
    return;
  }
  // A table with no rows yet starts at the end of the file.
  std::list<Line>::iterator at = lines_.end();
  if (it != index_.end() && it->first.first == table) {
    // With keys 2 and 5 present, a new 3 goes just above the line of 5, and a new 7 just below it.
    at = it->second;
  } else if (it != index_.begin() && std::prev(it)->first.first == table) {
    at = std::next(std::prev(it)->second);
  }
  index_.emplace_hint(it, id, lines_.insert(at, Line{std::move(text), true, table, key}));
}

void StoredFile::unplace(const std::string& table, const Key& key) {
  RowId id{table, key};
  // The duplicates must go as well, or an earlier line would bring the removed row back at the
  // next open. A row that is not in the index is otherwise left alone.
  drop_superseded(id);
  if (auto it = index_.find(id); it != index_.end()) {
    lines_.erase(it->second);
    index_.erase(it);
  }
}

void StoredFile::drop_superseded(const RowId& id) {
  auto [from, to] = superseded_.equal_range(id);
  for (auto it = from; it != to; ++it) lines_.erase(it->second);
  superseded_.erase(from, to);
}

// Counts from 1 in the list as it is now, which may differ from the file on disk until the next
// fold. Gives 0 for a row that is not in the index.
unsigned StoredFile::line_of(const std::string& table, const Key& key) const {
  auto it = index_.find({table, key});
  if (it == index_.end()) return 0;
  unsigned n = 1;
  for (auto l = lines_.begin(); l != it->second; ++l) ++n;  // only for a refusal's report
  return n;
}

bool StoredFile::record(char op, const std::string& table, const std::string& line, std::string* why) {
  if (memory()) return true;
  if (journal_ < 0) {
    *why = "the store of " + cfg_.path + " is closed";
    return false;
  }
  // A line break ends a record, so a line that contains one would be read back as two broken
  // records.
  if (line.empty() || line.find('\n') != std::string::npos) {
    *why = (line.empty() ? "a row of table " + table + " has no written form"
                         : "a row's line of table " + table + " holds a line break") +
           ": it cannot be stored";
    return false;
  }
  char head[16];
  snprintf(head, sizeof head, "%c%08x ", op, checksum(op, line));
  std::string rec = head + line + "\n";
  // Synced before returning true, so that a change the caller sees accepted is already on disk.
  if (!write_all(journal_, rec) || ::fdatasync(journal_) != 0) {
    *why = errtext("cannot write the journal of " + cfg_.path);
    // What a failed write left goes, so that the next record follows a whole one.
    int cut = ::ftruncate(journal_, static_cast<off_t>(journal_bytes_));
    (void)cut;
    return false;
  }
  journal_bytes_ += rec.size();
  return true;
}

namespace {
constexpr std::string_view kSubRealmWord = "subRealm=";
}

std::string StoredFile::line(const std::string& table, uint32_t sub_realm, const Row& row) const {
  std::string text = cfg_.format ? cfg_.format(table, row) : std::string();
  // Sub-realm 0 is written without the word, and reading a line without it gives 0 again. An empty
  // text is passed on as it is, for record to refuse.
  if (text.empty() || sub_realm == 0) return text;
  char word[32];
  // For example sub-realm 18 gives subRealm=0x0012 and a space before the row.
  snprintf(word, sizeof word, "%.*s0x%04x ", static_cast<int>(kSubRealmWord.size()), kSubRealmWord.data(), sub_realm);
  return word + text;
}

// The sub-realm word is the store's; the board reads the row after it.
bool StoredFile::read_row(const std::string& text, std::string* table, uint32_t* sub_realm, Row* row,
                          std::string* why) const {
  *sub_realm = 0;
  std::string_view rest = text;
  size_t first = rest.find_first_not_of(" \t\r");
  if (first != std::string_view::npos && rest.substr(first).starts_with(kSubRealmWord)) {
    rest.remove_prefix(first + kSubRealmWord.size());
    std::string_view value = rest.substr(0, rest.find_first_of(" \t\r"));
    rest.remove_prefix(value.size());
    // from_chars does not take a 0x prefix, so it is cut off here. A lone 0x is treated as decimal
    // and refused below, because the x is left over.
    bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    std::string_view digits = hex ? value.substr(2) : value;
    const char* end = digits.data() + digits.size();
    auto [at, err] = std::from_chars(digits.data(), end, *sub_realm, hex ? 16 : 10);
    if (digits.empty() || err != std::errc() || at != end) {
      *why = "bad sub-realm '" + std::string(value) + "'";
      return false;
    }
  }
  // Without a parser no line reads, and why stays empty.
  return cfg_.parse && cfg_.parse(std::string(rest), table, row, why);
}

bool StoredFile::put(const std::string& table, uint32_t sub_realm, const Key& key, const Row& row, std::string* why) {
  if (memory()) return true;
  std::string text = line(table, sub_realm, row);
  // The journal comes first: when it refuses the record, the lines in memory stay as they were.
  if (!record('+', table, text, why)) return false;
  place(table, key, std::move(text));
  fold_when_outgrown();
  return true;
}

bool StoredFile::remove(const std::string& table, uint32_t sub_realm, const Key& key, const Row& old,
                        std::string* why) {
  if (memory()) return true;
  // The removal is stored as the old row's full line, because the replay gets the key by passing a
  // parsed row to the callback.
  if (!record('-', table, line(table, sub_realm, old), why)) return false;
  unplace(table, key);
  fold_when_outgrown();
  return true;
}

// The change is in the journal already; a fold that fails is tried again at
// the next change and said once, until one succeeds.
void StoredFile::fold_when_outgrown() {
  // The limit is the file's own size, but at least the floor: a 5000-byte file is folded once the
  // journal passes 16384 bytes, a 50000-byte one once it passes 50000.
  if (journal_bytes_ <= std::max(file_bytes_, kFoldFloor)) return;
  std::string why;
  if (fold(&why)) {
    fold_failing_ = false;
    return;
  }
  if (!fold_failing_ && cfg_.report)
    cfg_.report(0, "the journal cannot be folded into " + cfg_.path + " (" + why +
                       "); changes are still stored in the journal, which grows until a fold succeeds");
  fold_failing_ = true;
}

bool StoredFile::fold(std::string* why) {
  if (memory() || journal_ < 0) return true;
  std::string all;
  for (const Line& l : lines_) {
    all += l.text;
    all += '\n';
  }
  std::string tmp = cfg_.path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The content is synced before the rename, so that after a crash the main name does not lead to
  // a half-written file.
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 && write_all(fd, all) && ::fsync(fd) == 0;
  // The descriptor is closed whatever happened before, and an error from close counts as a failed
  // write.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  // The rename swaps the files in one step; until then the old file and the journal still hold
  // everything.
  if (ok) ok = ::rename(tmp.c_str(), cfg_.path.c_str()) == 0;
  if (!ok) {
    *why = errtext("cannot write " + cfg_.path);
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename is durable before the journal that it replaces is emptied.
  sync_folder(cfg_.path);
  file_bytes_ = all.size();
  ++folds_;
  if (::ftruncate(journal_, 0) != 0 || ::fsync(journal_) != 0) {
    // The journal's records are in the file too: read again they change nothing.
    *why = errtext("cannot empty the journal of " + cfg_.path);
    return false;
  }
  // Reset only once the journal is really empty, since record cuts back to this length after a
  // failed write.
  journal_bytes_ = 0;
  return true;
}

}  // namespace peers
