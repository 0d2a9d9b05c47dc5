// Fuzz target: a whole request (0xA00 to 0xA08, any header fields and payload)
// reaching an agent whose tables are registered with the broker, from a
// management application. The input is a list of signals, each a 2-byte
// length and its bytes: the first is the request, its number chosen by its
// first byte and, when its second byte is odd, its table id replaced by one
// the broker gave; the others follow as continuations. The agent serves the
// request (questions, password, rejection, every field type among its
// tables); the application takes whatever comes back.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "embmgt/em_lib.h"
#include "fuzz_split.h"
#include "ose/kernel.h"
#include "peers/name_server.h"
#include "peers/smf_broker.h"
#include "sample_vext.h"
#include "utils/dispatch.h"

namespace {

constexpr ose::SIGSELECT kAny[] = {0};

class Rows : public sampleRowBaseTable {
 public:
  explicit Rows(em_Lib* lib) : sampleRowBaseTable(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib))) {}
  std::map<std::string, unsigned> rows{{"alpha", 1}, {"bravo", 2}};

 protected:
  void fill(const std::string& n, unsigned c) {
    name = n;
    count = c;
    for (unsigned f : {f_name, f_count, f_mode, f_enabled, f_mask}) setPresent(f);
  }
  smf_err get_imp() override {
    auto it = rows.find(name);
    if (it == rows.end()) return SMF_NO_SUCH_ROW;
    fill(it->first, it->second);
    return SMF_OK;
  }
  smf_err next_imp() override {
    auto it = isPresent(f_name) ? rows.upper_bound(name) : rows.begin();
    if (it == rows.end()) return SMF_NO_SUCH_ROW;
    fill(it->first, it->second);
    return SMF_OK;
  }
  smf_err create_imp() override {
    if (name == "secret" && !getExportPassword()) return SMF_QUESTION;
    if (isPresent(f_count) && count >= 1000 && reject(1, 3)) return SMF_QUESTION;
    if (rows.size() < 64) rows[name] = isPresent(f_count) ? count : 0;
    return SMF_OK;
  }
  smf_err modify_imp() override {
    if (!isPresent(f_count)) {
      std::string value;
      if (!ask(1, value, true, false)) return SMF_QUESTION;
    }
    auto it = rows.find(name);
    if (it == rows.end()) return SMF_NO_SUCH_ROW;
    it->second = count;
    return SMF_OK;
  }
  smf_err remove_imp() override {
    if (!confirm(1)) return SMF_QUESTION;
    return rows.erase(name) ? SMF_OK : SMF_NO_SUCH_ROW;
  }
};

// Every field type in the answer.
class Kinds : public sampleKindsBaseTable {
 public:
  explicit Kinds(em_Lib* lib) : sampleKindsBaseTable(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib))) {}

 protected:
  smf_err get_imp() override {
    names = {"a", "b"};
    ports = {1, 2};
    for (unsigned f = 0; f < 15; ++f) setPresent(f);
    return SMF_OK;
  }
};

struct Board {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  std::unique_ptr<peers::SmfBroker> broker;
  ose::PROCESS agent = 0;
  std::vector<uint32_t> ids;  // the broker's table ids
  // Held here rather than on the agent process's stack, so that what a
  // request leaves in them is seen.
  uint32_t dispatcher = 0;
  em_Lib* lib = nullptr;
  std::unique_ptr<Rows> rows;
  std::unique_ptr<Kinds> kinds;

  Board() {
    peers::NameServer::start(k);
    agent = k.spawn("agentProc", [this] {
      dispatch_Init(&dispatcher);
      lib = em_Init(dispatcher, 0, nullptr);
      rows = std::make_unique<Rows>(lib);
      kinds = std::make_unique<Kinds>(lib);
      rows->registerRows();
      kinds->registerRows();
      for (;;) {
        ose::SIGNAL* s = ose::receive(kAny);
        uint8_t taken = 0;
        dispatch_DispatchSignal(dispatcher, s, &taken);
        if (!taken) ose::free_buf(&s);
      }
    }, 16, 0, true, 1 << 20);
    k.run();
    broker = std::make_unique<peers::SmfBroker>(k);
    k.run_for(100);
    for (const auto& r : broker->registrations()) ids.push_back(r.table_id);
  }
};

ose::SIGNAL* make(const std::vector<uint8_t>& bytes, bool first, const std::vector<uint32_t>& ids) {
  uint32_t n = static_cast<uint32_t>(bytes.size() < 4 ? 4 : bytes.size());
  ose::SIGSELECT no = first ? smf::SIG_GET + (bytes.empty() ? 0 : bytes[0] % 9) : smf::SIG_CONTINUATION;
  ose::SIGNAL* s = ose::alloc(n, no);
  if (bytes.size() > 4) memcpy(ose::bytes(s) + 4, bytes.data() + 4, bytes.size() - 4);
  if (first && n >= smf::kHeaderSize && bytes[1] & 1 && !ids.empty())
    ose::wire::put32(ose::bytes(s), smf::kTableId, ids[bytes[2] % ids.size()]);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The board lives as long as the run: what its processes set up once is
  // held on their stacks, where the leak checker does not look.
  static Board* board = [] {
    __lsan::ScopedDisabler once;
    return new Board;
  }();
  std::vector<std::vector<uint8_t>> signals = fuzz_split(data, size, 8);
  if (signals.empty()) return 0;
  ose::Kernel& k = board->k;
  ose::PROCESS app = k.spawn("mgmtApp", [&signals] {
    for (size_t i = 0; i < signals.size(); ++i) {
      ose::SIGNAL* s = make(signals[i], i == 0, board->ids);
      ose::send(&s, board->agent);
    }
    // Answers and push messages come back here.
    while (ose::SIGNAL* r = ose::receive_w_tmo(200000, kAny)) ose::free_buf(&r);
  });
  k.run_for(400000);
  if (k.alive(app)) ose::kill_proc(app);
  k.run();
  return 0;
}
