// The broker's stored rows on disk: the file grammar and its reading and
// writing, apart from the broker's routing.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peers/smf_wire.h"

namespace peers {

// Where the broker keeps its stored rows: one text file, a row a line, in
// the words of the board's console. The broker knows no field names; the
// board gives it the two conversions.
struct BrokerStore {
  std::string path;      // empty: the rows live in memory only
  std::string defaults;  // the rows to start from when there is no file
  std::function<std::string(const std::string& table, const std::vector<smfw::Entry>& row)> format;
  // False with the reason when the line is no row.
  std::function<bool(const std::string& line, std::string* table, std::vector<smfw::Entry>* row, std::string* why)>
      parse;
  // A line that was skipped, or a file that could not be read or written (line 0).
  std::function<void(unsigned line, const std::string& why)> report;
};

// The store's text (the file, or the defaults when there is none): each line
// that reads goes to `row`; those that do not are reported and kept in `unread`.
void store_read(const BrokerStore& st, const std::function<void(const std::string& table, const std::vector<smfw::Entry>& row)>& row,
                std::vector<std::string>* unread);
// The rows, table by table in key order, then the unread lines; a new file
// renamed over the old one.
void store_write(const BrokerStore& st,
                 const std::map<std::string, std::map<std::vector<uint8_t>, std::vector<smfw::Entry>>>& rows,
                 const std::vector<std::string>& unread);

}  // namespace peers
