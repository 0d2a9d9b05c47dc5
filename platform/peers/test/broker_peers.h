// Peers of the broker for its tests: a table owner that registers and
// answers by hand, and a store of simple rows.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/broker_store.h"
#include "peers/recorder.h"
#include "peers/smf_wire.h"

namespace peers::test {

using ose::wire::get32;
using ose::wire::put32;
using smfw::Entry;
using Bytes = std::vector<uint8_t>;
using namespace smfw;

inline Entry text_entry(uint32_t tag, const std::string& s) {
  Entry e{tag, std::vector<uint8_t>(s.begin(), s.end())};
  return e;
}

// Rows of one key text and one value text: "<table> k=<key> v=<value>".
inline BrokerStore simple_store(const std::string& path, std::vector<std::string>* reports = nullptr) {
  BrokerStore st;
  st.path = path;
  st.format = [](const std::string& table, const std::vector<Entry>& row) {
    std::string out = table;
    for (const Entry& e : row)
      out += std::string(e.tag == smfw::kFieldTag ? " k=" : " v=") +
             store_words::quote(std::string(e.value.begin(), e.value.end()));
    return out;
  };
  st.parse = [](const std::string& line, std::string* table, std::vector<Entry>* row, std::string* why) {
    std::vector<std::string> words;
    if (!store_words::split(line, &words, why)) return false;
    if (words.size() < 2 || words[1].rfind("k=", 0) != 0) {
      *why = "no key";
      return false;
    }
    *table = words[0];
    row->clear();
    for (size_t i = 1; i < words.size(); ++i) {
      std::string text;
      if (!store_words::unquote(words[i].substr(2), &text)) {
        *why = "bad escape";
        return false;
      }
      row->push_back(text_entry(words[i][0] == 'k' ? smfw::kFieldTag : smfw::kFieldTag + 1, text));
    }
    return true;
  };
  st.report = [reports](unsigned line, const std::string& why) {
    if (reports) reports->push_back(std::to_string(line) + ": " + why);
  };
  return st;
}

// A table's owner as the broker sees it: it registers by hand and answers
// what it is sent.
struct Owner {
  Recorder rec;
  ose::PROCESS broker;
  Owner(ose::Kernel& k, ose::PROCESS b, const char* name = "owner") : rec(k, name), broker(b) {}

  void register_table(const std::string& table, const std::vector<Entry>& keys = {}) {
    // A word the broker skips, the name's length, the name padded, the keys.
    Bytes k = encode(keys);
    size_t name_end = (8 + table.size() + 1 + 3) & ~size_t{3};
    Bytes payload(name_end + k.size(), 0);
    put32(payload.data(), 4, static_cast<uint32_t>(table.size() + 1));
    std::copy(table.begin(), table.end(), payload.begin() + 8);
    std::copy(k.begin(), k.end(), payload.begin() + static_cast<std::ptrdiff_t>(name_end));
    Bytes s = make_signal(kRegister, payload);
    put32(s.data(), kReqId, 1);
    rec.send(broker, s);
  }
  void answer(const Reply& request, const std::vector<Entry>& fields, uint16_t flags = 0) {
    Bytes a = make_signal(kResponse, encode(fields));
    for (size_t off : {kSubRealm, kReqId, kTableId, kTableVersion}) put32(a.data(), off, get32(request.bytes.data(), off));
    ose::wire::put16(a.data(), kFlags, flags);
    rec.send(broker, a);
  }
};


}  // namespace peers::test
