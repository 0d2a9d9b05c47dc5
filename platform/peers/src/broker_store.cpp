#include "peers/broker_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace peers {

// A line that does not read is reported with its number and skipped; the rest
// still loads, and the line is kept for the operator to mend.
void store_read(const BrokerStore& st, const std::function<void(const std::string&, const std::vector<smfw::Entry>&)>& put,
                std::vector<std::string>* unread) {
  std::string text = st.defaults;
  if (!st.path.empty()) {
    std::ifstream in(st.path);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    } else if (st.report) {
      st.report(0, "cannot read " + st.path + ", starting from the default configuration");
    }
  }
  std::istringstream lines(text);
  std::string line;
  for (unsigned n = 1; std::getline(lines, line); ++n) {
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string table, why;
    std::vector<smfw::Entry> row;
    if (!st.parse || !st.parse(line, &table, &row, &why)) {
      if (st.report) st.report(n, why.empty() ? "not a row" : why);
      unread->push_back(line);
      continue;
    }
    put(table, row);
  }
}

// A new file renamed over the old one: a crash leaves either the old rows or
// the new ones, never half a file.
void store_write(const BrokerStore& st,
                 const std::map<std::string, std::map<std::vector<uint8_t>, std::vector<smfw::Entry>>>& rows,
                 const std::vector<std::string>& unread) {
  if (st.path.empty() || !st.format) return;
  std::string tmp = st.path + ".new";
  FILE* f = fopen(tmp.c_str(), "w");
  bool ok = f != nullptr;
  for (const auto& [table, stored] : rows)
    for (const auto& [key, row] : stored) {
      if (!ok) break;
      std::string line = st.format(table, row);
      ok = fputs(line.c_str(), f) >= 0 && fputc('\n', f) != EOF;
    }
  for (const std::string& line : unread)
    if (ok) ok = fputs(line.c_str(), f) >= 0 && fputc('\n', f) != EOF;
  if (f) {
    ok = fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
  }
  if (ok) ok = rename(tmp.c_str(), st.path.c_str()) == 0;
  if (!ok) {
    if (f) unlink(tmp.c_str());
    if (st.report) st.report(0, "cannot write " + st.path + ": " + strerror(errno));
  }
}

}  // namespace peers
