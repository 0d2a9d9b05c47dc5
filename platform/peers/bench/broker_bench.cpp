// The broker simulator's costs that must not grow with what it holds:
// creates through the stored configuration with 100 and with 100,000 stored
// rows, and routing a request with 250 and with 1,000 registrations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ose/wire.h"
#include "peers/mgmt_app.h"
#include "peers/name_server.h"
#include "peers/recorder.h"
#include "peers/smf_broker.h"

namespace {

using peers::smfw::Entry;
using Bytes = std::vector<uint8_t>;

// Field values carry a terminating zero, which the store's format drops again before quoting, so a
// value built here is never empty.
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Rows "t k=<key> v=<value>" in the store's words.
peers::BrokerStore store_at(const std::string& path) {
  peers::BrokerStore st;
  st.path = path;
  // Turns a row into one line, as in t k=new0 v="a new row". The tag alone decides between k and
  // v.
  st.format = [](const std::string& table, const std::vector<Entry>& row) {
    std::string out = table;
    for (const Entry& e : row)
      out += std::string(e.tag == peers::smfw::kFieldTag ? " k=" : " v=") +
             peers::store_words::quote(std::string(e.value.begin(), e.value.end() - 1));
    return out;
  };
  st.parse = [](const std::string& line, std::string* table, std::vector<Entry>* row, std::string* why) {
    std::vector<std::string> words;
    // A line needs the table name and at least one field to count as a row.
    if (!peers::store_words::split(line, &words, why) || words.size() < 2) return false;
    *table = words[0];
    row->clear();
    for (size_t i = 1; i < words.size(); ++i) {
      std::string v;
      // substr(2) drops the "k=" or "v=" in front, leaving the quoted value. The first letter then
      // picks the tag, the reverse of what format does.
      if (!peers::store_words::unquote(words[i].substr(2), &v)) return false;
      row->push_back({words[i][0] == 'k' ? peers::smfw::kFieldTag : peers::smfw::kFieldTag + 1, text(v)});
    }
    return true;
  };
  return st;
}

void StoredCreates(benchmark::State& state) {
  std::string path = "/tmp/broker_bench_" + std::to_string(getpid()) + ".cfg";
  // Clears the store and its two companion files, so that the broker loads just the rows written
  // below. The process id in the path keeps concurrent runs apart.
  for (const char* end : {"", ".journal", ".new"}) std::remove((path + end).c_str());
  {
    std::ofstream out(path);
    for (int64_t i = 0; i < state.range(0); ++i) out << "t k=stored" << i << " v=\"a stored row\"\n";
  }
  ose::Kernel k;
  peers::SmfBroker broker(k);
  std::string why;
  // After SkipWithError the timed loop runs no iterations, so a store that failed to load gives no
  // figures.
  if (!broker.set_store(store_at(path), &why)) state.SkipWithError(why.c_str());
  uint64_t n = 0;
  for (auto _ : state) {
    // The "new" keys never meet the "stored" ones or repeat, so no create hits an existing key.
    // The store also grows by one row per iteration.
    std::string key = "new" + std::to_string(n++);
    if (!broker.store_row("t", {{peers::smfw::kFieldTag, text(key)}, {peers::smfw::kFieldTag + 1, text("a new row")}}))
      state.SkipWithError("not stored");
  }
  state.SetItemsProcessed(state.iterations());
  for (const char* end : {"", ".journal", ".new"}) std::remove((path + end).c_str());
}
BENCHMARK(StoredCreates)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();  // the disk waits count

// One get routed to its owner among `registrations` keyed registrations of
// one table (half in each of two processes).
void RoutedRequests(benchmark::State& state) {
  ose::Kernel k;
  peers::NameServer::start(k);
  peers::SmfBroker broker(k);
  peers::MgmtApp app(k, "app");
  peers::Recorder a(k, "ownerA"), b(k, "ownerB");
  uint32_t count = static_cast<uint32_t>(state.range(0));
  for (uint32_t i = 0; i < count; ++i) {
    Bytes payload(16, 0);
    ose::wire::put32(payload.data(), 4, 2);
    payload[8] = 't';
    Bytes key(4, 0);
    ose::wire::put32(key.data(), 0, i);
    Bytes keys = peers::smfw::encode({{peers::smfw::kFieldTag, key}});
    // The payload is cut to 12 bytes, ending with the table name "t" padded by zeros in bytes 8 to
    // 11, and the encoded key follows directly.
    payload.resize(12);
    payload.insert(payload.end(), keys.begin(), keys.end());
    Bytes s = peers::smfw::make_signal(peers::smfw::kRegister, payload);
    (i % 2 ? a : b).send(broker.pid(), s);
  }
  // The registrations are handled here, before timing starts.
  k.run();
  uint32_t n = 0;
  for (auto _ : state) {
    Bytes key(4, 0);
    // Keys rotate through those registered: with 250, request 250 asks for key 0 again.
    // Consecutive requests alternate between the two owners, since even keys went to b and odd
    // ones to a.
    ose::wire::put32(key.data(), 0, n++ % count);
    peers::MgmtRequest r;
    r.op = peers::smfw::kGet;
    r.table = "t";
    r.fields = {{peers::smfw::kFieldTag, key}};
    r.flags = peers::smfw::kNoAnswer;  // nothing is left waiting
    app.send(r);
    k.run();
    // Emptying both recorders every 1024 requests keeps what they hold from growing with the
    // iteration count.
    if (n % 1024 == 0) {
      a.clear();
      b.clear();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RoutedRequests)->Arg(250)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
