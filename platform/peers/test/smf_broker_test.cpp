#include "peers/smf_broker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/mgmt_app.h"
#include "peers/name_server.h"
#include "peers/recorder.h"
#include "broker_peers.h"

using namespace peers;
using namespace peers::smfw;
using namespace peers::test;
using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put32;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

struct BrokerTest : ::testing::Test {
  ose::Kernel k;
  ose::PROCESS ns = NameServer::start(k);
  SmfBroker broker{k};
  MgmtApp app{k, "app"};
  Owner owner{k, broker.pid()};

  void SetUp() override {
    owner.register_table("t");
    k.run();
    ASSERT_TRUE(owner.rec.wait_for(kRegResp, 0));
  }
};

// A forwarded request carries the broker's header: the application's own
// header bytes (local marks, a claimed replay, a forged application) stay out.
TEST_F(BrokerTest, ForwardedRequestsAndRelayedAnswersCarryTheBrokersOwnHeader) {
  MgmtRequest r;
  r.op = kCreate;
  r.table = "t";
  r.fields = {{kFieldTag, text("a")}};
  r.flags = kHeapBacked | kReplayed | 0x0080 | 0x0004 | kInteractive | kPushWanted;
  r.table_version = 3;
  uint32_t id = app.send(r);
  k.run();
  auto fwd = owner.rec.wait_for(kCreate, 0);
  ASSERT_TRUE(fwd);
  const Bytes& b = fwd->bytes;
  EXPECT_EQ(get32(b.data(), kVersion), kVersion6);
  EXPECT_EQ(get16(b.data(), kFlags), kInteractive | kPushWanted);
  EXPECT_EQ(get32(b.data(), kMgmtApp), app.pid());
  EXPECT_EQ(get32(b.data(), kAppReqId), id);
  EXPECT_EQ(get32(b.data(), kTableVersion), 3u);
  EXPECT_EQ(Bytes(b.begin() + 38, b.begin() + kPayloadLength), Bytes(kPayloadLength - 38, 0));
  owner.answer(*fwd, r.fields, kHeapBacked);
  k.run();
  auto a = app.answer(id, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(a->flags, 0u);
}

// Above the management signal limit the broker sends in fragments, each at
// most 8192 bytes: a large request to the owner and its large answer to the
// application, which puts it together.
TEST_F(BrokerTest, RequestsAndAnswersAboveTheSignalLimitGoInFragments) {
  const std::string big(20000, 'x');
  MgmtRequest r;
  r.op = kModify;
  r.table = "t";
  r.fields = {{kFieldTag, text("a")}, {kFieldTag + 1, text(big)}};
  uint32_t id = app.send(r);
  k.run();
  auto first = owner.rec.wait_for(kModify, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes.size(), 8192u);
  EXPECT_TRUE(get16(first->bytes.data(), kFlags) & kMoreFragments);
  size_t continuations = 0;
  for (const Reply& s : owner.rec.log())
    if (s.number == kContinuation) {
      EXPECT_LE(s.bytes.size(), 8192u);
      ++continuations;
    }
  EXPECT_EQ(continuations, 2u);
  owner.answer(*first, r.fields);
  k.run();
  auto a = app.answer(id, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(app.fragmented_answers(), 1u);
  ASSERT_EQ(a->entries.size(), 2u);
  EXPECT_EQ(a->entries[1].value, text(big));
  for (const Reply& s : app.received()) EXPECT_LE(s.bytes.size(), 8192u);
}

// Stored rows are replayed on a request of the replay version, 7; one of
// another version gets no rows and a done signal that says why.
TEST_F(BrokerTest, AReplayRequestOfAnotherVersionGetsNoRows) {
  ASSERT_TRUE(broker.store_row("t", {{kFieldTag, text("a")}}));
  for (uint32_t version : {6u, 7u}) {
    SCOPED_TRACE(version);
    owner.rec.clear();
    Bytes replay = make_signal(kReplay, {});
    put32(replay.data(), kVersion, version);
    put32(replay.data(), kReqId, 9);
    put32(replay.data(), kTableId, 1);
    owner.rec.send(broker.pid(), replay);
    k.run();
    auto done = owner.rec.wait_for(kReplayDone, 0);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->u32(kError), version == 7 ? 0u : 35u);
    EXPECT_EQ(owner.rec.wait_for(kCreate, 0).has_value(), version == 7);
  }
}

// A table the board's schema names but nobody registered rows of has no
// rows: every request finds none. One the board does not know is not there.
TEST_F(BrokerTest, ATableOfTheSchemaWithoutRegistrationsHasNoRows) {
  broker.set_operations("known", kOpGet | kOpNext | kOpCreate | kOpModify | kOpRemove);
  struct Case {
    const char* table;
    ose::SIGSELECT op;
    uint32_t error;
  } cases[] = {{"known", kNext, 37}, {"known", kGet, 37}, {"known", kModify, 37}, {"known", kCreate, 37},
               {"known", kDelete, 37}, {"unknown", kNext, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.op));
    MgmtRequest r;
    r.op = c.op;
    r.table = c.table;
    r.fields = {{kFieldTag, text("a")}};
    auto a = app.request(r, 1000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, c.error);
  }
}

}  // namespace

namespace {

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Requests are routed by an index of registration keys: with 1,000 keyed
// registrations, a request looks at the one its keys name, a walk at each
// owner once; a deregistration and a process's end take theirs out.
TEST(BrokerRouting, RequestsFindTheirRegistrationByItsKeys) {
  ose::Kernel k;
  NameServer::start(k);
  SmfBroker broker(k);
  MgmtApp app(k, "app");
  Owner first(k, broker.pid(), "first"), second(k, broker.pid(), "second");
  for (uint32_t i = 0; i < 1000; ++i) (i < 500 ? first : second).register_table("t", {{kFieldTag, be32(i)}});
  k.run();
  ASSERT_EQ(broker.registrations().size(), 1000u);
  struct Case {
    uint32_t key;
    Owner* owner;
  };
  for (const Case& c : {Case{7, &first}, Case{742, &second}}) {
    uint64_t before = broker.registrations_examined();
    MgmtRequest r;
    r.op = kGet;
    r.table = "t";
    r.fields = {{kFieldTag, be32(c.key)}};
    app.send(r);
    k.run();
    EXPECT_EQ(broker.registrations_examined() - before, 1u);
    auto got = c.owner->rec.wait_for(kGet, 0);
    ASSERT_TRUE(got) << c.key;
    std::vector<Entry> fields;
    decode(got->bytes.data() + kPayload, got->u32(kPayloadLength), &fields);
    EXPECT_EQ(fields.at(0).value, be32(c.key));
  }
  // A walk starts at the owner of the lowest keys.
  uint64_t before = broker.registrations_examined();
  MgmtRequest walk;
  walk.op = kNext;
  walk.table = "t";
  app.send(walk);
  k.run();
  EXPECT_EQ(broker.registrations_examined() - before, 2u);
  EXPECT_TRUE(first.rec.wait_for(kNext, 0));
  EXPECT_FALSE(second.rec.wait_for(kNext, 0));
  // Deregistration by the keys, and the end of a process, take theirs out.
  Bytes dereg = make_signal(kDeregister, encode({{kFieldTag, be32(3)}}));
  put32(dereg.data(), kTableId, 1);
  first.rec.send(broker.pid(), dereg);
  k.run();
  EXPECT_EQ(broker.registrations().size(), 999u);
  ose::kill_proc(second.rec.pid());
  k.run();
  EXPECT_EQ(broker.registrations().size(), 499u);
  for (const BrokerRegistration& r : broker.registrations()) EXPECT_EQ(r.pid, first.rec.pid());
}

}  // namespace
