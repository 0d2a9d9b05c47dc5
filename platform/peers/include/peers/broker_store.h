// The broker's stored rows on disk: one text file, a row a line, and a journal
// beside it. A change is durable once its journal record is written and
// synced; the journal is folded into a new file when it outgrows the file and
// when the store is closed. Comments, blank lines and lines that do not read
// keep their places in the file. A row of a sub-realm other than 0 begins
// with it: "subRealm=0x0400 <row>"; a line without it is of sub-realm 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peers/smf_wire.h"

namespace peers {

// Where the broker keeps its stored rows: the file, in the words of the
// board's console. The broker knows no field names; the board gives it the
// two conversions, which use the word grammar below.
struct BrokerStore {
  std::string path;      // empty: the rows live in memory only
  std::string defaults;  // the rows to start from when there is no file
  // Empty when the row has no written form (its table unknown): it cannot be stored.
  std::function<std::string(const std::string& table, const std::vector<smfw::Entry>& row)> format;
  // False with the reason when the line is no row.
  std::function<bool(const std::string& line, std::string* table, std::vector<smfw::Entry>* row, std::string* why)>
      parse;
  // A line that was skipped, or the file or its journal that could not be read or written (line 0).
  std::function<void(unsigned line, const std::string& why)> report;
};

// The words of a stored line. A word is bare when it holds no blank, quote,
// backslash, '=', ',' or control byte and is not empty; otherwise it is
// written in double quotes, with \" \\ \n \r \t and \xHH for the other
// control bytes, so that every byte string reads back as it was.
namespace store_words {
std::string quote(std::string_view text);
// The words of a line at its unquoted blanks, quotes and escapes kept; a word
// that begins with '#' starts a comment to the end of the line. False with
// the reason when a quote is left open or a control byte stands outside
// quotes.
bool split(std::string_view line, std::vector<std::string>* words, std::string* why);
// A word (or a part of one) with its quotes and escapes taken out; false when
// an escape does not read.
bool unquote(std::string_view raw, std::string* out);
// A list value: its parts at the unquoted commas, each unquoted. An empty
// value is an empty list; `""` is a list of one empty text.
bool elements(std::string_view raw, std::vector<std::string>* out);
}  // namespace store_words

class StoredFile {
 public:
  using Row = std::vector<smfw::Entry>;
  using Key = std::vector<uint8_t>;
  // The broker takes in a row read from the file or the journal (or drops it,
  // `remove`) and gives back the row's key, which tells rows of one table
  // and different sub-realms apart.
  using RealmApply = std::function<Key(const std::string& table, uint32_t sub_realm, const Row& row, bool remove)>;
  // For stores whose rows are all of sub-realm 0.
  using Apply = std::function<Key(const std::string& table, const Row& row, bool remove)>;
  // A stored row that is damaged as stored; kept in place, reported, listed.
  struct Damaged {
    unsigned line;  // in the file; 0 for a record of the journal
    std::string text, why;
  };

  explicit StoredFile(BrokerStore cfg);
  ~StoredFile();  // lets the lock go; folds nothing (close does)
  StoredFile(const StoredFile&) = delete;
  StoredFile& operator=(const StoredFile&) = delete;

  // Takes the file's lock, removes a temporary file left by a fold that did
  // not end, reads the file (the defaults when there is none) and then the
  // journal, whose torn last record is dropped. False with the reason when the
  // file cannot be the board's store: a directory, unreadable, its folder not
  // writable, or locked by another board.
  bool open(const RealmApply& apply, std::string* why);
  bool open(const Apply& apply, std::string* why);
  // Makes a row's new state durable: one appended and synced journal record.
  // False with the reason when it could not be written; nothing is kept then.
  bool put(const std::string& table, uint32_t sub_realm, const Key& key, const Row& row, std::string* why);
  bool remove(const std::string& table, uint32_t sub_realm, const Key& key, const Row& old, std::string* why);
  bool put(const std::string& table, const Key& key, const Row& row, std::string* why) {
    return put(table, 0, key, row, why);
  }
  bool remove(const std::string& table, const Key& key, const Row& old, std::string* why) {
    return remove(table, 0, key, old, why);
  }
  // The row's line as the file holds it; empty when it has no written form.
  std::string line(const std::string& table, uint32_t sub_realm, const Row& row) const;
  // Writes the file anew (a temporary file synced and renamed over it, the
  // folder synced) with every change in place, and empties the journal.
  bool fold(std::string* why);
  // Folds and lets the lock go.
  void close();

  const std::vector<Damaged>& damaged() const { return damaged_; }
  // The row's line in the file as it will be written (1 the first); 0 when
  // it has none.
  unsigned line_of(const std::string& table, const Key& key) const;
  const BrokerStore& config() const { return cfg_; }
  size_t journal_bytes() const { return journal_bytes_; }
  size_t folds() const { return folds_; }

 private:
  struct Line {
    std::string text;
    bool row = false;
    std::string table;
    Key key;
  };
  using RowId = std::pair<std::string, Key>;
  bool record(char op, const std::string& table, const std::string& line, std::string* why);
  bool read_row(const std::string& line, std::string* table, uint32_t* sub_realm, Row* row, std::string* why) const;
  void place(const std::string& table, const Key& key, std::string text);
  void unplace(const std::string& table, const Key& key);
  void drop_superseded(const RowId& id);
  void read_journal(const RealmApply& apply);
  void fold_when_outgrown();
  bool memory() const { return cfg_.path.empty(); }

  BrokerStore cfg_;
  std::list<Line> lines_;
  std::map<RowId, std::list<Line>::iterator> index_;
  std::multimap<RowId, std::list<Line>::iterator> superseded_;
  std::vector<Damaged> damaged_;
  int journal_ = -1;
  size_t journal_bytes_ = 0, file_bytes_ = 0, folds_ = 0;
  bool fold_failing_ = false;  // said once
};

}  // namespace peers
