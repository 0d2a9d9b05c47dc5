#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "agent_fixture.h"

using namespace emtest;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

constexpr ose::SIGSELECT kOwn = 0xB200;
constexpr uint32_t kTableId = 7;
constexpr smf_err kPending = static_cast<smf_err>(0xFFFF);


Bytes request(ose::SIGSELECT no, uint32_t req_id, uint16_t flags, const std::string& name) {
  Bytes b = smfw::make_signal(no, smfw::encode({{0x100, text(name)}}));
  ose::wire::put32(b.data(), smfw::kReqId, req_id);
  ose::wire::put32(b.data(), smfw::kTableId, kTableId);
  ose::wire::put16(b.data(), smfw::kFlags, flags);
  return b;
}

struct ClientTest : ScriptedBrokerTest {
  sampleRowTable* t = nullptr;
  std::vector<ose::SIGSELECT> own;
  std::function<void()> on_own;  // run once by the next own signal's handler
  uint32_t reg = 0;
  smf_err result = kPending;
  smf_Signal_t* got = nullptr;

  ClientTest() { user_sigs = {1, kOwn}; }
  void SetUp() override {
    ScriptedBrokerTest::SetUp();
    t = serve("");
    respond(registers()[0].first, kTableId);
    static const dispatch_map_s rows[] = {{kOwn, own_handler}};
    in_agent([&] { dispatch_Register(dispatcher, rows, 1, &reg, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))); });
  }
  static uint8_t own_handler(ose::SIGNAL* s, uint32_t user) {
    auto* self = reinterpret_cast<ClientTest*>(static_cast<uintptr_t>(user));
    self->own.push_back(ose::sig_no(s));
    if (auto f = std::exchange(self->on_own, nullptr)) f();
    return 0;
  }
  void TearDown() override {
    in_agent([&] {
      if (got) smf_free_buf(&got);
    });
    ScriptedBrokerTest::TearDown();
  }
  // A get (or a row count) of the table in the agent's process, which blocks there.
  void start_get(ose::SIGSELECT no = smfw::kGet) {
    tasks.push_back([this, no] {
      smf_Signal_t* s = smf_nalloc(80, no);
      smf_put32(s, smfh::kPayloadLength, 0);
      result = no == smfw::kGet ? lib->getRow(t->tableIndex(), &s, 0) : lib->getRowCount(t->tableIndex(), &s, 0);
      got = s;
    });
    ose::SIGNAL* w = ose::alloc(4, kWake);
    ose::send(&w, agent_pid);
    k.run();
  }
  std::vector<peers::Reply> sent(ose::SIGSELECT no) const {
    std::vector<peers::Reply> out;
    for (const auto& r : fake->log())
      if (r.number == no) out.push_back(r);
    return out;
  }
  void send(const Bytes& b) {
    fake->send(agent_pid, b);
    k.run();
  }
  void answer(uint32_t req_id, uint32_t error) {
    Bytes a = smfw::make_signal(smfw::kResponse, {});
    ose::wire::put32(a.data(), smfw::kReqId, req_id);
    ose::wire::put32(a.data(), smfw::kError, error);
    send(a);
  }
};

TEST_F(ClientTest, AGetIsAnsweredWhileTheProcessKeepsServingItsOwnSignals) {
  start_get();
  auto gets = sent(smfw::kGet);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].u32(smfw::kTableId), kTableId);
  EXPECT_EQ(gets[0].u32(smfw::kVersion), 6u);
  EXPECT_EQ(result, kPending);
  send(Bytes{0, 0, 0xB2, 0x00});
  EXPECT_THAT(own, ElementsAre(kOwn));
  send(request(smfw::kGet, 0x51, 0, "alpha"));  // the broker's own request waits in the queue
  EXPECT_TRUE(sent(smfw::kResponse).empty());
  answer(gets[0].u32(smfw::kReqId), 37);
  EXPECT_EQ(result, 37u);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(smf::sig_no(got), smfw::kResponse);
  ASSERT_EQ(sent(smfw::kResponse).size(), 1u);  // served once the wait is over
  EXPECT_EQ(sent(smfw::kResponse)[0].u32(smfw::kError), 37u);
}

TEST_F(ClientTest, PastThreeSecondsRequestsAreRefusedBusyWhileReplayedRowsAndStaleAnswersWait) {
  start_get();
  uint32_t id = sent(smfw::kGet)[0].u32(smfw::kReqId);
  k.run_for(3100);
  send(request(smfw::kGet, 0x52, 0, "alpha"));
  auto refused = sent(smfw::kResponse);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].u32(smfw::kError), 6u);
  EXPECT_EQ(refused[0].u32(smfw::kReqId), 0x52u);
  send(request(smfw::kCreate, 0x53, 0x0108, "zed"));  // a replayed row
  answer(id + 100, 0);                                // stale
  send(Bytes{0, 0, 0xB2, 0x00});
  EXPECT_THAT(own, ElementsAre(kOwn));
  EXPECT_EQ(result, kPending);
  EXPECT_TRUE(t->rows.empty());
  answer(id, 0);
  EXPECT_EQ(result, SMF_OK);
  // Put back into the process's queue: the row is served, the stale answer read and dropped.
  EXPECT_EQ(t->rows.count("zed"), 1u);
  EXPECT_THAT(untaken, Contains(smfw::kResponse));
}

// The image cut after `first` bytes into a first fragment and one continuation.
std::vector<Bytes> fragments(const Bytes& image, size_t first) {
  Bytes head(image.begin(), image.begin() + static_cast<long>(first));
  ose::wire::put16(head.data(), smfw::kFlags,
                   static_cast<uint16_t>(ose::wire::get16(head.data(), smfw::kFlags) | smfw::kMoreFragments));
  Bytes cont(20, 0);
  ose::wire::put32(cont.data(), 0, smfw::kContinuation);
  ose::wire::put32(cont.data(), 4, 6);
  ose::wire::put32(cont.data(), 16, static_cast<uint32_t>(image.size() - first));
  cont.insert(cont.end(), image.begin() + static_cast<long>(first), image.end());
  return {head, cont};
}

// The heap-backed marker is the library's own: a peer's stray 0x0400 is
// dropped on receipt, on a request refused busy and on the answer alike.
TEST_F(ClientTest, AStrayHeapMarkFromThePeerIsDroppedOnReceipt) {
  start_get();
  uint32_t id = sent(smfw::kGet)[0].u32(smfw::kReqId);
  k.run_for(3100);
  send(request(smfw::kGet, 0x52, 0x0400 | smfw::kInteractive, "alpha"));
  auto refused = sent(smfw::kResponse);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].u32(smfw::kError), 6u);
  EXPECT_EQ(ose::wire::get16(refused[0].bytes.data(), smfw::kFlags), smfw::kInteractive);
  Bytes a = smfw::make_signal(smfw::kResponse, {});
  ose::wire::put32(a.data(), smfw::kReqId, id);
  ose::wire::put16(a.data(), smfw::kFlags, 0x0400);
  send(a);
  EXPECT_EQ(result, SMF_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_FALSE(mallocedsignal(got));  // freed as the pool signal it is
}

// A fragmented answer is completed from the broker's continuations, in the
// first phase and in the second.
TEST_F(ClientTest, AFragmentedAnswerIsPutTogether) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "past 3 s" : "within 3 s");
    result = kPending;
    in_agent([&] {
      if (got) smf_free_buf(&got);
    });
    start_get();
    if (late) k.run_for(3100);
    Bytes a = smfw::make_signal(smfw::kResponse, smfw::encode({{0x100, text(std::string(300, 'a'))}, {0x101, u32(5)}}));
    ose::wire::put32(a.data(), smfw::kReqId, sent(smfw::kGet).back().u32(smfw::kReqId));
    for (const Bytes& f : fragments(a, 90)) fake->send(agent_pid, f);
    k.run();
    EXPECT_EQ(result, SMF_OK);
    ASSERT_NE(got, nullptr);
    ASSERT_GE(smf_sigsize(&got), a.size());
    EXPECT_TRUE(std::equal(a.begin() + 76, a.end(), smf::bytes(got) + 76));
    EXPECT_THAT(untaken, ::testing::Not(Contains(smfw::kContinuation)));
  }
}

// An answer whose continuations never come is lost: the wait ends with 44
// once reassembly gives up, in either phase.
TEST_F(ClientTest, AnAnswerWhoseContinuationsNeverComeEndsTheWaitWith44) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "past 3 s" : "within 3 s");
    result = kPending;
    start_get();
    if (late) k.run_for(3100);
    Bytes a = smfw::make_signal(smfw::kResponse, smfw::encode({{0x100, text(std::string(300, 'a'))}}));
    ose::wire::put32(a.data(), smfw::kReqId, sent(smfw::kGet).back().u32(smfw::kReqId));
    fake->send(agent_pid, fragments(a, 90)[0]);
    k.run_for(smf::kReassemblyTimeout - 100);
    EXPECT_EQ(result, kPending);
    k.run_for(200);
    EXPECT_EQ(result, 44u);
  }
}

// Set aside past 3 s and queued again with its sender: a fragmented replayed
// row is completed from the broker's continuations afterwards.
TEST_F(ClientTest, AFragmentedReplayedRowSetAsideIsServedAfterTheWait) {
  start_get();
  uint32_t id = sent(smfw::kGet)[0].u32(smfw::kReqId);
  k.run_for(3100);
  Bytes row = smfw::make_signal(smfw::kCreate, smfw::encode({{0x100, text("zed")}, {0x101, u32(9)}}));
  ose::wire::put32(row.data(), smfw::kTableId, kTableId);
  ose::wire::put16(row.data(), smfw::kFlags, 0x0108);
  for (const Bytes& f : fragments(row, 82)) fake->send(agent_pid, f);
  k.run();
  EXPECT_TRUE(t->rows.empty());
  answer(id, 0);
  EXPECT_EQ(result, SMF_OK);
  ASSERT_EQ(t->rows.count("zed"), 1u);
  EXPECT_EQ(t->rows["zed"].count, 9u);
}

// A handler's own client request inside a wait has a selection of its own,
// and an outer answer it sets aside goes back to the queue as the broker's.
TEST_F(ClientTest, AClientRequestInsideAWaitLeavesTheOuterWaitItsSelectionAndItsAnswer) {
  struct Case {
    const char* label;
    ose::SIGSELECT outer;
    bool early;  // the outer answer comes while the inner request waits
  };
  for (const Case& c : {Case{"a row count answered after the inner get", smfw::kRowCount, false},
                        Case{"a get answered while the inner get waits", smfw::kGet, true}}) {
    SCOPED_TRACE(c.label);
    result = kPending;
    in_agent([&] {
      if (got) smf_free_buf(&got);
    });
    start_get(c.outer);
    uint32_t outer = sent(c.outer).back().u32(smfw::kReqId);
    k.run_for(3100);
    smf_err inner = kPending;
    on_own = [&] {
      smf_Signal_t* s = smf_nalloc(80, smfw::kGet);
      smf_put32(s, smfh::kPayloadLength, 0);
      inner = lib->getRow(t->tableIndex(), &s, 0);
      smf_free_buf(&s);
    };
    send(Bytes{0, 0, 0xB2, 0x00});
    k.run_for(3100);  // the inner wait is past its first phase too
    uint32_t inner_id = sent(smfw::kGet).back().u32(smfw::kReqId);
    auto answer_outer = [&] {
      Bytes a = smfw::make_signal(c.outer == smfw::kGet ? smfw::kResponse : smfw::kRowCountResp,
                                  smfw::encode({{smfw::kRowCountTag, u32(3)}}));
      ose::wire::put32(a.data(), smfw::kReqId, outer);
      send(a);
    };
    if (c.early) answer_outer();
    answer(inner_id, 0);
    EXPECT_EQ(inner, SMF_OK);
    if (!c.early) answer_outer();
    EXPECT_EQ(result, SMF_OK);
  }
}

// Only the broker the agent found answers a client request.
TEST_F(ClientTest, AnAnswerFromAnotherProcessDoesNotEndTheWait) {
  peers::Recorder stranger(k, "stranger");
  start_get();
  uint32_t id = sent(smfw::kGet)[0].u32(smfw::kReqId);
  for (int late : {0, 1}) {
    if (late) k.run_for(3100);
    Bytes a = smfw::make_signal(smfw::kResponse, {});
    ose::wire::put32(a.data(), smfw::kReqId, id);
    ose::wire::put32(a.data(), smfw::kError, 37);
    stranger.send(agent_pid, a);
    k.run();
    EXPECT_EQ(result, kPending);
  }
  answer(id, 0);
  EXPECT_EQ(result, SMF_OK);
}

// An announced size beyond what reassembly takes on is refused with 41 at
// once, before any memory is taken for it.
TEST_F(ClientTest, AFirstFragmentAnnouncingTooMuchIsRefusedWith41) {
  Bytes big = request(smfw::kGet, 0x61, smfw::kMoreFragments, "alpha");
  ose::wire::put32(big.data(), smfw::kPayloadLength, 512u << 20);
  send(big);
  auto refused = sent(smfw::kResponse);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].u32(smfw::kError), 41u);
  EXPECT_EQ(refused[0].u32(smfw::kReqId), 0x61u);

  start_get();
  Bytes a = smfw::make_signal(smfw::kResponse, {});
  ose::wire::put32(a.data(), smfw::kReqId, sent(smfw::kGet)[0].u32(smfw::kReqId));
  ose::wire::put16(a.data(), smfw::kFlags, smfw::kMoreFragments);
  ose::wire::put32(a.data(), smfw::kPayloadLength, smf::kMaxReassembledOutside);
  send(a);
  EXPECT_EQ(result, 41u);
}

TEST_F(ClientTest, TheBrokerLostDuringAWaitGives44AndLaterCallsGive45) {
  start_get();
  send(Bytes{0, 0, 0x0A, 0x17});
  EXPECT_EQ(result, 44u);
  in_agent([&] {
    smf_Signal_t* s = smf_nalloc(80, smfw::kGet);
    EXPECT_EQ(lib->getRow(t->tableIndex(), &s, 0), 45u);
    EXPECT_EQ(lib->counter(1), 1);
    EXPECT_EQ(lib->purge(0), 45u);
    smf_free_buf(&s);
  });
}

TEST_F(ClientTest, BadArgumentsAreRefusedWithoutASignalSent) {
  in_agent([&] {
    smf_Signal_t* s = smf_nalloc(80, smfw::kGet);
    EXPECT_EQ(lib->getRow(99, &s, 0), 33u);
    smf_Signal_t* none = nullptr;
    EXPECT_EQ(lib->createRow(t->tableIndex(), &none, 0), 36u);
    smf_free_buf(&s);
  });
  EXPECT_TRUE(sent(smfw::kGet).empty());
}

// Resolve answers come from outside: their offsets are checked before use.
TEST_F(ClientTest, ResolveTakesOnlyAWellFormedMatchingResponse) {
  auto response = [](uint32_t error, uint32_t index, const std::string& type, const std::string& name,
                     uint32_t name_offset) {
    Bytes b(28 + type.size() + 1 + name.size() + 1, 0);
    ose::wire::put32(b.data(), 0, 0xA14);
    ose::wire::put32(b.data(), 12, error);
    ose::wire::put32(b.data(), 16, index);
    ose::wire::put32(b.data(), 20, 0);
    ose::wire::put32(b.data(), 24, name_offset);
    std::memcpy(b.data() + 28, type.c_str(), type.size());
    std::memcpy(b.data() + 28 + type.size() + 1, name.c_str(), name.size());
    return b;
  };
  uint32_t index = 0;
  tasks.push_back([&] { result = em_resolveName(fake->pid(), "vr", "blue", 0, &index); });
  send(Bytes{0, 0, 0xB0, 0xF0});
  ASSERT_EQ(sent(0xA12).size(), 1u);
  EXPECT_EQ(sent(0xA12)[0].str(20), "blue");
  send(response(0, 1, "vr", "blue", 4000));       // the name's offset past the signal
  Bytes unterminated = response(0, 2, "vr", "blue", 3);
  unterminated.back() = 'x';
  send(unterminated);                              // the name runs to the signal's end
  send(response(0, 3, "vr", "green", 3));          // another name
  // Cut short after the fields were written: the bytes past the signal's end
  // hold a matching name, which must not be read.
  auto send_cut = [&](const Bytes& b, uint32_t size) {
    ose::SIGNAL* c = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), 0xA14);
    std::copy(b.begin(), b.end(), ose::bytes(c));
    ose::set_sigsize(&c, size);
    ose::send_w_s(&c, fake->pid(), agent_pid);
    k.run();
  };
  send_cut(response(0, 5, "vr", "xblue", 4), 28 + 3);     // the name's offset past the end
  send_cut(response(0, 6, "vr", "blue", 3), 28 + 3 + 3);  // the name's end past it
  peers::Recorder stranger(k, "stranger");
  stranger.send(agent_pid, response(0, 7, "vr", "blue", 3));  // not from the broker
  k.run();
  EXPECT_EQ(result, kPending);
  send(response(0, 4, "vr", "blue", 3));
  EXPECT_EQ(result, SMF_OK);
  EXPECT_EQ(index, 4u);

  char name[64] = {};
  result = kPending;
  tasks.push_back([&] { result = em_resolveIndex(fake->pid(), "vr", 9, 0, name); });
  send(Bytes{0, 0, 0xB0, 0xF0});
  send(response(0, 9, "vr", std::string(70, 'n'), 3));
  EXPECT_EQ(result, SMF_OK);
  EXPECT_EQ(std::string(name), std::string(63, 'n'));

  result = kPending;
  tasks.push_back([&] { result = em_resolveIndex(fake->pid(), "vr", 9, 0, name); });
  send(Bytes{0, 0, 0xB0, 0xF0});
  k.run_for(2100);
  EXPECT_EQ(result, 44u);
  in_agent([&] {
    EXPECT_EQ(em_resolveName(0, "vr", "blue", 0, &index), 45u);
    EXPECT_EQ(em_resolveName(fake->pid(), "vr", nullptr, 0, &index), 36u);
  });
}

std::vector<smfw::Entry> payload(const peers::Reply& r) {
  std::vector<smfw::Entry> out;
  smfw::decode(r.bytes.data() + 76, r.u32(72), &out);
  return out;
}

// The table object as a client: its fields make the request, the answer's
// fields come back into it, and a walk filter goes with one next only.
TEST_F(ClientTest, TableClientRequestsCarryTheFieldsAndTheFilterAndDecodeTheAnswer) {
  auto run = [&](std::function<smf_err()> call) {
    result = kPending;
    tasks.push_back([&, call] { result = call(); });
    send(Bytes{0, 0, 0xB0, 0xF0});
  };
  auto reply_row = [&](ose::SIGSELECT asked, const std::string& name, uint32_t count) {
    auto reqs = sent(asked);
    Bytes a = smfw::make_signal(smfw::kResponse, smfw::encode({{0x100, text(name)}, {0x101, u32(count)}}));
    ose::wire::put32(a.data(), smfw::kReqId, reqs.back().u32(smfw::kReqId));
    send(a);
  };
  run([&] {
    t->present_reset();
    t->select("alpha");
    return t->get();
  });
  auto gets = sent(smfw::kGet);
  ASSERT_EQ(gets.size(), 1u);
  auto fields = payload(gets[0]);
  ASSERT_EQ(fields.size(), 1u);  // registered: no table name entry
  EXPECT_EQ(fields[0].tag, 0x100u);
  reply_row(smfw::kGet, "alpha", 5);
  EXPECT_EQ(result, SMF_OK);
  EXPECT_EQ(t->count, 5u);

  run([&] {
    t->present_reset();
    t->select("b");
    EXPECT_EQ(t->addQuery(), SMF_OK);
    return t->next();
  });
  fields = payload(sent(smfw::kNext).back());
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].tag, 21u);  // the filter: the fields' own entries
  std::vector<smfw::Entry> inner;
  ASSERT_TRUE(smfw::decode(fields[0].value.data(), fields[0].value.size(), &inner));
  EXPECT_EQ(inner[0].value, text("b"));
  reply_row(smfw::kNext, "bravo", 2);
  EXPECT_EQ(t->name, "bravo");
  run([&] { return t->next(); });
  for (const auto& e : payload(sent(smfw::kNext).back())) EXPECT_NE(e.tag, 21u);  // gone with the answer
  answer(sent(smfw::kNext).back().u32(smfw::kReqId), 37);
  EXPECT_EQ(result, 37u);

  unsigned count = 0;
  run([&] { return t->getRowCount(count); });
  answer(sent(0xA1D).back().u32(smfw::kReqId), 0);  // a 0xA05, not the count: nothing arrives
  EXPECT_EQ(result, kPending);
  Bytes no_count = smfw::make_signal(0xA1E, {});
  ose::wire::put32(no_count.data(), smfw::kReqId, sent(0xA1D).back().u32(smfw::kReqId));
  send(no_count);
  EXPECT_EQ(result, 35u);  // no entry 25
}

TEST_F(ClientTest, TheWrapperMapsItsNumbersAndRefusesOthersWith33) {
  in_agent([&] {
    uint32_t indexes[] = {t->tableIndex()};
    em_Vext v{lib, 1, em_Owner, 0, indexes};
    smf_Signal_t* s = nullptr;
    EXPECT_EQ(em_getRow(&v, 1, &s), 33u);
    EXPECT_EQ(em_replay(&v, 1, nullptr), 33u);
    EXPECT_EQ(em_replay(&v, 0, nullptr), SMF_OK);
    // Without an agent the calls refuse, the request stays the caller's.
    smf_Signal_t* req = smf_nalloc(80, smfw::kGet);
    EXPECT_EQ(em_sendResponse(nullptr, &req, SMF_OK), 45u);
    EXPECT_NE(req, nullptr);
    smf_free_buf(&req);
    EXPECT_EQ(em_purge(nullptr, 0), 45u);
    EXPECT_EQ(em_replayTables(nullptr, nullptr), 45u);
  });
  EXPECT_TRUE(sent(smfw::kGet).empty());
  EXPECT_EQ(sent(0xA0E).size(), 1u);
}

// The simulated broker answers row counts, purges and resolves from its store.
TEST_F(AgentTest, RowCountPurgeAndResolveAgainstTheBrokersStore) {
  sampleRowTable* t = serve("");
  start_broker();
  broker->store_row("sampleRow", {{0x100, text("a")}});
  broker->store_row("sampleRow", {{0x100, text("b")}});
  broker->add_named_index("vr", "blue", 12);
  in_agent([&] {
    smf_Signal_t* s = smf_nalloc(80, 0xA1D);
    smf_put32(s, smfh::kPayloadLength, 0);
    ASSERT_EQ(lib->getRowCount(t->tableIndex(), &s, 0), SMF_OK);
    ASSERT_EQ(smf::sig_no(s), 0xA1Eu);
    std::vector<smfw::Entry> entries;
    ASSERT_TRUE(smfw::decode(smf::bytes(s) + 76, smf_get32(s, 72), &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].tag, 25u);
    EXPECT_EQ(as_u32(entries[0].value), 2u);
    smf_free_buf(&s);
    EXPECT_EQ(em_purge(lib, 0), SMF_OK);
    uint32_t index = 0;
    EXPECT_EQ(em_resolveName(em_getBrokerPid(lib), "vr", "blue", 0, &index), SMF_OK);
    EXPECT_EQ(index, 12u);
    char name[64];
    EXPECT_EQ(em_resolveIndex(em_getBrokerPid(lib), "vr", 13, 0, name), 37u);
  });
  EXPECT_TRUE(broker->rows("sampleRow").empty());
}

}  // namespace

namespace {

// Removing a row needs the user's yes.
class ConfirmingTable : public sampleRowTable {
 public:
  using sampleRowTable::sampleRowTable;

 protected:
  smf_err remove_imp() override { return confirm(7) ? sampleRowTable::remove_imp() : static_cast<smf_err>(1); }
};

Bytes question_entry(uint16_t flags, const std::string& answer) {
  std::string s = std::string(8, '\0') + answer + std::string(3, '\0');
  Bytes v(s.begin(), s.end());
  ose::wire::put16(v.data(), 0, flags);
  v[4] = 7;
  ose::wire::put16(v.data(), 6, kTableId);
  return v;
}

TEST_F(ScriptedBrokerTest, AQuestionRoundTripsThroughConfirm) {
  ConfirmingTable* t = nullptr;
  in_agent([&] {
    auto owned = std::make_unique<ConfirmingTable>(lib);
    t = owned.get();
    t->rows = {{"alpha", {}}, {"bravo", {}}};
    tables.push_back(std::move(owned));
    t->registerRows();
  });
  respond(registers()[0].first, kTableId);
  auto remove = [&](const std::string& name, uint16_t flags, std::vector<smfw::Entry> extra) {
    std::vector<smfw::Entry> entries = {{0x100, text(name)}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    Bytes b = smfw::make_signal(smfw::kDelete, smfw::encode(entries));
    ose::wire::put32(b.data(), smfw::kTableId, kTableId);
    ose::wire::put16(b.data(), smfw::kFlags, flags);
    fake->clear();
    fake->send(agent_pid, b);
    k.run();
    auto a = fake->wait_for(smfw::kResponse, 0);
    EXPECT_TRUE(a);
    return a ? *a : peers::Reply{};
  };
  auto a = remove("alpha", 0x0010, {});
  EXPECT_EQ(a.u32(smfw::kError), 1u);
  std::vector<smfw::Entry> entries;
  smfw::decode(a.bytes.data() + 76, a.u32(72), &entries);
  auto q = std::find_if(entries.begin(), entries.end(), [](const smfw::Entry& e) { return e.tag == 18; });
  ASSERT_NE(q, entries.end());
  EXPECT_EQ(q->value.size(), 11u);  // the properties and three empty strings
  EXPECT_EQ(ose::wire::get16(q->value.data(), 0), 0xE000);
  EXPECT_EQ(q->value[4], 7);
  EXPECT_EQ(t->rows.count("alpha"), 1u);
  // The user's "n", then "yes"; a request that is not interactive is not asked.
  EXPECT_EQ(remove("alpha", 0x0010, {{18, question_entry(0xF000, "n")}}).u32(smfw::kError), 1u);
  EXPECT_EQ(remove("alpha", 0x0010, {{18, question_entry(0xF000, "yes")}}).u32(smfw::kError), 0u);
  EXPECT_EQ(t->rows.count("alpha"), 0u);
  EXPECT_EQ(remove("bravo", 0, {}).u32(smfw::kError), 0u);
}

}  // namespace

namespace {

// Asks the user before a remove, for the count of a modify that gives none,
// and rejects a create whose count is too large.
class AskingTable : public sampleRowTable {
 public:
  using sampleRowTable::sampleRowTable;

 protected:
  smf_err remove_imp() override { return confirm(1) ? sampleRowTable::remove_imp() : static_cast<smf_err>(1); }
  smf_err modify_imp() override {
    if (!isPresent(f_count)) {
      std::string value;
      if (!ask(1, value, false, false)) return static_cast<smf_err>(1);
      count = static_cast<unsigned>(std::stoul(value));
      setPresent(f_count);
    }
    return sampleRowTable::modify_imp();
  }
  smf_err create_imp() override {
    if (isPresent(f_count) && count >= 1000 && reject(1, 3)) return static_cast<smf_err>(1);
    return sampleRowTable::create_imp();
  }
};

// The management-application simulator answers the handler's questions
// through the broker.
TEST_F(AgentTest, QuestionsRoundTripThroughTheBrokerToTheApplication) {
  start_broker();
  AskingTable* t = nullptr;
  in_agent([&] {
    auto owned = std::make_unique<AskingTable>(lib);
    t = owned.get();
    t->rows = {{"alpha", {}}, {"bravo", {}}};
    tables.push_back(std::move(owned));
    t->registerRows();
  });
  k.run_for(100);
  struct Case {
    const char* label;
    ose::SIGSELECT op;
    std::vector<smfw::Entry> fields;
    std::optional<std::string> reply;  // the user's answer
    uint32_t error;
    int asked;            // how often the user was asked
    uint16_t flags;       // of the question the user saw
    bool rejected, declined;
  };
  const Case cases[] = {
      {"no: the row stays", smfw::kDelete, {{0x100, text("alpha")}}, "no", 1, 1, 0xE000, false, true},
      {"no answer: the row stays", smfw::kDelete, {{0x100, text("alpha")}}, std::nullopt, 1, 1, 0xE000, false, false},
      {"an empty answer: the row stays", smfw::kDelete, {{0x100, text("alpha")}}, "", 1, 1, 0xE000, false, true},
      {"yes: removed", smfw::kDelete, {{0x100, text("alpha")}}, "yes", 0, 1, 0xE000, false, false},
      {"a value", smfw::kModify, {{0x100, text("bravo")}}, "42", 0, 1, 0, false, false},
      {"rejected without a question", smfw::kCreate, {{0x100, text("big")}, {0x101, u32(1000)}}, "yes", 1, 0, 0,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int asked = 0;
    uint16_t flags = 0xFFFF;
    auto a = app->dialogue({.op = c.op, .table = "sampleRow", .fields = c.fields}, [&](const peers::MgmtQuestion& q) {
      ++asked;
      flags = q.flags;
      EXPECT_EQ(q.message_id, 1);
      return c.reply;
    });
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, c.error);
    EXPECT_EQ(asked, c.asked);
    if (asked) {
      EXPECT_EQ(flags, c.flags);
    }
    auto q = a->question();
    EXPECT_EQ(q.has_value(), c.error == 1);
    if (q) {
      EXPECT_EQ(q->rejected(), c.rejected);
      EXPECT_EQ(q->answered(), c.declined);
      if (c.rejected) {
        EXPECT_EQ(q->reason, 3);
      }
    }
  }
  EXPECT_EQ(t->rows.count("alpha"), 0u);
  EXPECT_EQ(t->rows.at("bravo").count, 42u);
  EXPECT_EQ(t->rows.count("big"), 0u);
  // A request that is not interactive is not asked: the remove goes ahead.
  auto a = app->request({.op = smfw::kDelete, .table = "sampleRow", .fields = {{0x100, text("bravo")}}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_TRUE(t->rows.empty());
}

}  // namespace

namespace {

// Asks for confirmation and fails otherwise, takes the export password, or
// rejects after asking for it.
class PasswordTable : public sampleRowTable {
 public:
  using sampleRowTable::sampleRowTable;
  const char* password = nullptr;  // as the handler saw it
  size_t length = 0;

 protected:
  smf_err create_imp() override {
    confirm(7);
    return SMF_NO_SUCH_ROW;  // an error of its own: no question goes with it
  }
  smf_err modify_imp() override {
    password = getExportPassword();
    if (!password) return SMF_QUESTION;
    length = std::strlen(password);
    return SMF_OK;
  }
  smf_err remove_imp() override {
    getExportPassword();
    reject(3, 4);
    return SMF_QUESTION;
  }
};

TEST_F(ScriptedBrokerTest, TheQuestionEntryGoesWithError1AndThePasswordIsWipedAfterItsRequest) {
  PasswordTable* t = nullptr;
  in_agent([&] {
    auto owned = std::make_unique<PasswordTable>(lib);
    t = owned.get();
    tables.push_back(std::move(owned));
    t->registerRows();
  });
  respond(registers()[0].first, kTableId);
  auto ask = [&](ose::SIGSELECT op, std::vector<smfw::Entry> extra) {
    std::vector<smfw::Entry> entries = {{0x100, text("alpha")}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    Bytes b = smfw::make_signal(op, smfw::encode(entries));
    ose::wire::put32(b.data(), smfw::kTableId, kTableId);
    ose::wire::put16(b.data(), smfw::kFlags, smfw::kInteractive);
    fake->clear();
    fake->send(agent_pid, b);
    k.run();
    auto a = fake->wait_for(smfw::kResponse, 0);
    EXPECT_TRUE(a);
    std::vector<smfw::Entry> got;
    if (a) smfw::decode(a->bytes.data() + 76, a->u32(72), &got);
    auto q = std::find_if(got.begin(), got.end(), [](const smfw::Entry& e) { return e.tag == 18; });
    return std::make_pair(a ? a->u32(smfw::kError) : 0xFFFFFFFF, q == got.end() ? Bytes{} : q->value);
  };
  auto [error, question] = ask(smfw::kCreate, {});
  EXPECT_EQ(error, 37u);
  EXPECT_TRUE(question.empty());

  // A rejection keeps the prompt length the password question set.
  std::tie(error, question) = ask(smfw::kDelete, {});
  EXPECT_EQ(error, 1u);
  ASSERT_GE(question.size(), 8u);
  EXPECT_EQ(ose::wire::get16(question.data(), 2), 46u);
  EXPECT_EQ(question[5], 4);

  const std::string prompt = "Enter password to encrypt/decrypt private data";
  std::string v = std::string(8, '\0') + "hunter2secret" + '\0' + '\0' + prompt + '\0';
  Bytes answered(v.begin(), v.end());
  ose::wire::put16(answered.data(), 0, 0x1000);
  ose::wire::put16(answered.data(), 2, static_cast<uint16_t>(prompt.size()));
  std::tie(error, question) = ask(smfw::kModify, {{18, answered}});
  EXPECT_EQ(error, 0u);
  ASSERT_NE(t->password, nullptr);
  EXPECT_EQ(t->length, 13u);
  // The table's copy held the secret until the request was done: nothing of it is left.
  EXPECT_EQ(std::string(t->password, t->length), std::string(13, '\0'));
}

}  // namespace
