// A probe's realms and connections against the scripted socket layers of
// its virtual routers, on the virtual clock: realm runs and their selection
// with one environment per realm, the non-blocking connect and its
// validation, pass-through, address sharing and the close of a group.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ombrel/schema/shc_record.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/sock_script.h"
#include "shc/shc_alloc.h"
#include "shc/shc_probe.h"
#include "shc_fixture.h"
#include "sockApi/kepo.h"
#include "utils/oshelp.h"

using namespace ose;
using peers::SockAnswer;

namespace {

constexpr SIGSELECT kConnect = 0x1706, kClose = peers::sockw::kClose, kSocket = peers::sockw::kSocket;
constexpr uint32_t kSg = 7;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

struct TestProbe : ShcProbe {
  void HandleSignal() override {}
};

struct Place {
  uint32_t server;
  uint16_t port;
  uint32_t realm;
};

// A group of the probe with one target per place (server, port, realm), in order.
ShcProbeTargetMasterListEntry* addGroup(ShcProbe& p, uint32_t sg, const std::vector<Place>& places) {
  ShcProbeTargetMasterListEntry* e = shc_newMasterListEntry(sg);
  e->prev = p.shcProbeTargetMasterListTail;
  (p.shcProbeTargetMasterListTail ? p.shcProbeTargetMasterListTail->next : p.shcProbeTargetMasterListHead) = e;
  p.shcProbeTargetMasterListTail = e;
  for (const Place& s : places) {
    ShcProbeTarget* t = shc_newProbeTarget(sg, s.server, s.port, s.realm);
    t->prev = e->shcProbeTargetListTail;
    (e->shcProbeTargetListTail ? e->shcProbeTargetListTail->next : e->shcProbeTargetListHead) = t;
    e->shcProbeTargetListTail = t;
    ++e->targetCount;
  }
  return e;
}

std::vector<ShcProbeTarget*> targetsOf(const ShcProbeTargetMasterListEntry* e) {
  std::vector<ShcProbeTarget*> out;
  for (ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) out.push_back(t);
  return out;
}

void freeGroups(ShcProbe& p) {
  while (ShcProbeTargetMasterListEntry* e = p.shcProbeTargetMasterListHead) {
    p.shcProbeTargetMasterListHead = e->next;
    while (ShcProbeTarget* t = e->shcProbeTargetListHead) {
      e->shcProbeTargetListHead = t->next;
      SHC_FREE(t);
    }
    SHC_FREE(e);
  }
  p.shcProbeTargetMasterListTail = nullptr;
}

SOCK_ENV* sockEnvVar() { return reinterpret_cast<SOCK_ENV*>(get_envp(current_process(), "SOCK_ENV")); }
uint32_t ownRealm() { return static_cast<uint32_t>(get_envp(current_process(), "DIZE_REALM")); }

// A kernel outside any module (the socket API's environments come from the
// host's heap) with a name server, the scripted socket layers of the realms
// given, and a block for the probes whose DIZE_REALM is 3.
struct RealmBoard {
  Kernel k;
  PROCESS names = peers::NameServer::start(k);
  peers::SockScript sock;
  PROCESS block = 0;

  explicit RealmBoard(std::vector<uint8_t> realms = {3, 5}) : sock(k, std::move(realms)) {
    k.spawn("setup", [this] {
      block = create_block("shcProbes");
      set_envp(block, "DIZE_REALM", 3);
    });
    k.run_for(10);
  }
  // Runs body in a probe process of the block until it returns (false when
  // it has not within maxMs of the virtual clock); its groups are freed.
  bool probe(const std::function<void(TestProbe&)>& body, OSTIME maxMs = 60000) {
    return in("shcLayerFour.1.7", body, maxMs);
  }
  bool in(const char* name, const std::function<void(TestProbe&)>& body, OSTIME maxMs = 60000) {
    bool done = false;
    k.spawn(
        name,
        [&] {
          TestProbe p;
          body(p);
          freeGroups(p);
          done = true;
        },
        16, block, true, 64 * 1024);
    return k.run_until([&] { return done; }, maxMs);
  }
  std::vector<uint32_t> closed(uint8_t realm) const {
    std::vector<uint32_t> out;
    for (const peers::SockRequest& r : sock.requests(kClose))
      if (r.realm == realm) out.push_back(r.word(28));
    return out;
  }
  size_t requestsIn(uint8_t realm, SIGSELECT no) const {
    size_t n = 0;
    for (const peers::SockRequest& r : sock.requests(no)) n += r.realm == realm;
    return n;
  }
};

// ---- Realms ----------------------------------------------------------------------------

TEST(ProbeRealms, RunsAreCountedAndSelectedInListOrder) {
  struct Case {
    const char* what;
    std::vector<uint32_t> realms;  // of the targets, in list order
    std::vector<uint32_t> runs;    // realm of each run
  };
  const Case cases[] = {
      {"realms 3, 3, 5 count two", {3, 3, 5}, {3, 5}},
      {"a realm met again counts again", {3, 5, 3}, {3, 5, 3}},
      {"one realm", {9, 9, 9}, {9}},
      {"no targets", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealmBoard b;
    ASSERT_TRUE(b.probe([&](TestProbe& p) {
      std::vector<Place> places;
      for (uint32_t i = 0; i < c.realms.size(); ++i) places.push_back({ip(10, 0, 0, 1 + i), 80, c.realms[i]});
      ShcProbeTargetMasterListEntry* e = addGroup(p, kSg, places);
      EXPECT_EQ(p.shc_CountRealms(kSg), c.runs.size());
      EXPECT_EQ(e->numRsRealms, c.runs.size());
      EXPECT_EQ(p.shc_CountRealms(kSg + 1), 0u);
      for (uint32_t i = 0; i < c.runs.size(); ++i) {
        EXPECT_EQ(p.shc_GetRealmIdForIndex(kSg, i + 1), c.runs[i]);
        EXPECT_EQ(p.shc_SetRealmIndex(kSg, i + 1), c.runs[i]);
        EXPECT_EQ(e->currentRealmIndex, i + 1);
        EXPECT_EQ(e->currentRealm, c.runs[i]);
        EXPECT_EQ(ownRealm(), c.runs[i]);
      }
      EXPECT_EQ(p.shc_GetRealmIdForIndex(kSg, static_cast<uint32_t>(c.runs.size()) + 1), 0u);
      // Each realm's first target at or after the head.
      const std::vector<ShcProbeTarget*> t = targetsOf(e);
      for (uint32_t i = 0; i < t.size(); ++i) {
        uint32_t first = 0;
        while (c.realms[first] != c.realms[i]) ++first;
        EXPECT_EQ(p.shc_GetRealmTarget(e->shcProbeTargetListHead, c.realms[i]), t[first]);
        EXPECT_EQ(p.shc_GetRealmTarget(t[i], c.realms[i]), t[i]);
      }
    }));
  }
}

TEST(ProbeRealms, RefusedSelectionsChangeNothing) {
  RealmBoard b;
  ASSERT_TRUE(b.probe([&](TestProbe& p) {
    ShcProbeTargetMasterListEntry* e =
        addGroup(p, kSg, {{ip(10, 0, 0, 1), 80, 3}, {ip(10, 0, 0, 2), 80, 3}, {ip(10, 0, 0, 3), 80, 5}});
    ASSERT_EQ(p.shc_CountRealms(kSg), 2u);
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 3u);
    SOCK_ENV* env3 = sockEnvVar();
    ASSERT_NE(env3, nullptr);
    struct Refused {
      const char* what;
      std::function<uint32_t()> call;
    };
    const Refused refused[] = {
        {"realm 0", [&] { return p.shc_SetRealmInfo(kSg, 0, 2); }},
        {"realm 255", [&] { return p.shc_SetRealmInfo(kSg, 255, 2); }},
        {"index 0", [&] { return p.shc_SetRealmInfo(kSg, 5, 0); }},
        {"index above the runs", [&] { return p.shc_SetRealmInfo(kSg, 5, 3); }},
        {"unknown group", [&] { return p.shc_SetRealmInfo(kSg + 1, 5, 1); }},
        {"index above the runs by index", [&] { return p.shc_SetRealmIndex(kSg, 3); }},
    };
    for (const Refused& r : refused) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(r.call(), 0u);
      EXPECT_EQ(sockEnvVar(), env3);
      EXPECT_EQ(ownRealm(), 3u);
      EXPECT_EQ(e->currentRealm, 3u);
      EXPECT_EQ(e->currentRealmIndex, 1u);
    }
    EXPECT_EQ(p.shc_GetRealmTarget(nullptr, 3), nullptr);
    EXPECT_EQ(p.shc_GetRealmTarget(e->shcProbeTargetListHead, 0), nullptr);
    EXPECT_EQ(p.shc_GetRealmTarget(e->shcProbeTargetListHead, 256), nullptr);
    EXPECT_EQ(p.shc_GetRealmTarget(e->shcProbeTargetListHead, 4), nullptr);
  }));
}

TEST(ProbeRealms, EachRealmKeepsOneEnvironmentOnItsOwnSocketLayer) {
  RealmBoard b;
  ASSERT_TRUE(b.probe([&](TestProbe& p) {
    addGroup(p, kSg, {{ip(10, 0, 0, 1), 80, 5}, {ip(10, 0, 0, 2), 80, 3}});
    ASSERT_EQ(p.shc_CountRealms(kSg), 2u);
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 5u);
    SOCK_ENV* env5 = sockEnvVar();
    ASSERT_NE(env5, nullptr);
    EXPECT_EQ(env5->huntLimit, ShcProbe::kRealmHuntLimit);
    EXPECT_EQ(env5->sockPid, 0u);  // found by the first call
    EXPECT_GE(kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0), 0);
    EXPECT_EQ(env5->sockPid, b.sock.pid(5));
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 2), 3u);
    SOCK_ENV* env3 = sockEnvVar();
    EXPECT_NE(env3, env5);
    EXPECT_GE(kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0), 0);
    EXPECT_EQ(env3->sockPid, b.sock.pid(3));
    EXPECT_EQ(p.sockEnv(5), env5);
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 5u);
    EXPECT_EQ(sockEnvVar(), env5);
    EXPECT_GE(kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0), 0);
    EXPECT_EQ(p.sockEnv(3), env3);
  }));
  EXPECT_EQ(b.requestsIn(5, kSocket), 2u);
  EXPECT_EQ(b.requestsIn(3, kSocket), 1u);
}

// An environment the probe did not make (the library's own, or one of a
// realm out of range) is kept in its realm's slot or let go.
TEST(ProbeRealms, AnEnvironmentMadeBehindTheProbesBackIsKeptOrLetGo) {
  RealmBoard b;
  ASSERT_TRUE(b.probe([&](TestProbe& p) {
    addGroup(p, kSg, {{ip(10, 0, 0, 1), 80, 3}, {ip(10, 0, 0, 2), 80, 5}});
    ASSERT_EQ(p.shc_CountRealms(kSg), 2u);
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 3u);
    SOCK_ENV* mine = sockEnvVar();
    // The library makes its own for realm 3: it replaces the slot's.
    set_envp(current_process(), "SOCK_ENV", 0);
    EXPECT_GE(kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0), 0);
    SOCK_ENV* library = sockEnvVar();
    ASSERT_NE(library, nullptr);
    ASSERT_NE(library, mine);
    EXPECT_EQ(library->realm, 3u);
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 2), 5u);
    EXPECT_EQ(p.sockEnv(3), library);
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 3u);
    EXPECT_EQ(sockEnvVar(), library);
    EXPECT_GE(kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0), 0);
    // One of no realm a probe can serve is dropped.
    auto* stray = static_cast<SOCK_ENV*>(bmalloc(sizeof(SOCK_ENV)));
    stray->realm = 300;
    set_envp(current_process(), "SOCK_ENV", reinterpret_cast<OSADDRESS>(stray));
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 2), 5u);
    EXPECT_NE(sockEnvVar(), stray);
    EXPECT_EQ(sockEnvVar(), p.sockEnv(5));
    for (uint32_t r = 0; r < ShcProbe::kRealms; ++r) EXPECT_NE(p.sockEnv(r), stray);
  }));
  EXPECT_EQ(b.requestsIn(3, kSocket), 2u);
}

// The block's DIZE_REALM belongs to every process of the block.
TEST(ProbeRealmMends, SelectingARealmSetsOnlyTheProcesssOwnRealm) {
  RealmBoard b;
  ASSERT_TRUE(b.probe([&](TestProbe& p) {
    addGroup(p, kSg, {{ip(10, 0, 0, 1), 80, 5}});
    ASSERT_EQ(p.shc_CountRealms(kSg), 1u);
    ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 5u);
    EXPECT_EQ(ownRealm(), 5u);
    EXPECT_GE(kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0), 0);
  }));
  EXPECT_EQ(get_envp(b.block, "DIZE_REALM"), 3u);
  // Another process of the block still talks to its own realm's socket layer.
  ASSERT_TRUE(b.in("shcDatabase.1", [](TestProbe&) { EXPECT_GE(kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0), 0); }));
  EXPECT_EQ(b.requestsIn(5, kSocket), 1u);
  EXPECT_EQ(b.requestsIn(3, kSocket), 1u);
}

// A realm without a socket layer must not hold up the group's other realms.
TEST(ProbeRealmMends, ARealmWithoutASocketLayerFailsOnlyItsTargetsForTheCycle) {
  RealmBoard b({5});
  b.sock.rule(kConnect, {SockAnswer::fail(KEPO_EINPROGRESS), SockAnswer::fail(KEPO_EISCONN)});
  std::vector<uint32_t> statuses;
  auto cycle = [&](TestProbe& p) {
    statuses.clear();
    const uint32_t runs = p.shc_CountRealms(kSg);
    for (uint32_t i = 1; i <= runs; ++i) {
      const uint32_t realm = p.shc_SetRealmIndex(kSg, i);
      ShcProbeTarget* head = p.shcProbeTargetMasterListHead->shcProbeTargetListHead;
      for (ShcProbeTarget* t = p.shc_GetRealmTarget(head, realm); t; t = p.shc_GetRealmTarget(t->next, realm)) {
        t->status = 0;
        if (p.InitiateConnection(t)) p.ValidateConnection(t, 1, 1);
      }
    }
    for (ShcProbeTarget* t : targetsOf(p.shcProbeTargetMasterListHead)) statuses.push_back(t->status);
  };
  uint64_t took = 0;
  ASSERT_TRUE(b.probe(
      [&](TestProbe& p) {
        addGroup(p, kSg, {{ip(10, 0, 0, 1), 80, 3}, {ip(10, 0, 0, 2), 80, 5}});
        const uint64_t t0 = get_milliseconds();
        cycle(p);
        took = get_milliseconds() - t0;
        EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 2}));
        // The socket layer comes: the next cycle finds it.
        b.sock.start(3);
        cycle(p);
        EXPECT_EQ(statuses, (std::vector<uint32_t>{2, 2}));
      },
      30000));
  EXPECT_LT(took, 1000u);
}

// ---- Connections ---------------------------------------------------------------------

TEST(ProbeConnections, ValidationWaitsForTheConnectUntilItsDeadline) {
  struct Case {
    const char* what;
    std::vector<SockAnswer> connects;  // the socket's connects in turn
    unsigned closeWhenDone;
    uint32_t result, status;
    uint64_t waitedMs;  // virtual
    uint32_t latency;
    bool closed;
  };
  const Case cases[] = {
      {"a server that never answers: 0 after 2 s, closed",
       {SockAnswer::fail(KEPO_EINPROGRESS), SockAnswer::fail(KEPO_EALREADY)},
       1,
       0,
       0,
       2000,
       0,
       true},
      {"connected at the third poll: the latency since the connect began",
       {SockAnswer::fail(KEPO_EINPROGRESS), SockAnswer::fail(KEPO_EALREADY), SockAnswer::fail(KEPO_EALREADY),
        SockAnswer::fail(KEPO_EISCONN)},
       1,
       1,
       2,
       10,
       10000,
       true},
      {"connected at once and kept open",
       {SockAnswer::fail(KEPO_EINPROGRESS), SockAnswer::fail(KEPO_EISCONN)},
       0,
       1,
       2,
       0,
       0,
       false},
      {"refused: polled until the deadline, closed",
       {SockAnswer::fail(KEPO_EINPROGRESS), SockAnswer::fail(KEPO_ENETUNREACH)},
       1,
       0,
       0,
       2000,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealmBoard b;
    b.sock.rule(kConnect, c.connects);
    int32_t socket = -1;
    uint32_t result = 99;
    uint64_t waited = 0;
    ShcProbeTarget seen{};
    ASSERT_TRUE(b.probe([&](TestProbe& p) {
      ShcProbeTargetMasterListEntry* e = addGroup(p, kSg, {{ip(10, 1, 1, 5), 80, 3}});
      ASSERT_EQ(p.shc_CountRealms(kSg), 1u);
      ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 3u);
      ShcProbeTarget* t = e->shcProbeTargetListHead;
      ASSERT_EQ(p.InitiateConnection(t), 1u);
      EXPECT_EQ(t->status, 3u);
      socket = t->socket;
      const uint64_t t0 = get_milliseconds();
      result = p.ValidateConnection(t, 2, c.closeWhenDone);
      waited = get_milliseconds() - t0;
      seen = *t;
    }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(seen.status, c.status);
    EXPECT_EQ(seen.latency, c.latency);
    EXPECT_GE(waited, c.waitedMs);
    EXPECT_LT(waited, c.waitedMs + 10);
    EXPECT_EQ(seen.socket, c.closed ? -1 : socket);
    EXPECT_EQ(b.closed(3), c.closed ? std::vector<uint32_t>{static_cast<uint32_t>(socket)} : std::vector<uint32_t>{});
  }
}

TEST(ProbeConnections, SocketsAreMadeNonBlockingOrGivenUpAfterTenAttempts) {
  constexpr SIGSELECT kFcntl = 0x170A;
  struct Case {
    const char* what;
    uint32_t probeType;
    std::vector<SockAnswer> sockets;  // answers to the socket requests in turn
    std::vector<SockAnswer> flags;    // answers to F_GETFL
    uint32_t result;
    int32_t socket;
    std::vector<uint32_t> made;  // domain, type, protocol of the requests
    size_t setFlags;             // F_SETFL 0x20 sent
    uint64_t ms;
  };
  const std::vector<SockAnswer> fresh{SockAnswer{.newSocket = true}};
  const std::vector<SockAnswer> failing(10, SockAnswer::fail(KEPO_EMFILE));
  std::vector<SockAnswer> lateSocket = failing;
  lateSocket.back() = SockAnswer::ok(0);
  const Case cases[] = {
      {"a stream socket", SHC_TYPE_TCP, fresh, {SockAnswer::ok(0x6)}, 1, 3, {2, 1, 0}, 1, 0},
      {"a datagram socket for raw UDP", SHC_TYPE_RAW_UDP, fresh, {SockAnswer::ok(0)}, 1, 3, {2, 2, 17}, 1, 0},
      {"flags that cannot be read are left",
       SHC_TYPE_TCP,
       fresh,
       {SockAnswer::fail(KEPO_EBADF)},
       1,
       3,
       {2, 1, 0},
       0,
       0},
      {"descriptor 0 at the last attempt", SHC_TYPE_TCP, lateSocket, {SockAnswer::ok(0)}, 1, 0, {2, 1, 0}, 1, 45},
      {"ten failures: none", SHC_TYPE_TCP, failing, {}, 0, -1, {2, 1, 0}, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealmBoard b;
    for (const SockAnswer& a : c.sockets) b.sock.push(3, kSocket, a);
    for (const SockAnswer& a : c.flags) b.sock.push(3, kFcntl, a);
    uint32_t result = 9;
    int32_t socket = 9;
    uint64_t ms = 0;
    ASSERT_TRUE(b.probe([&](TestProbe& p) {
      ShcProbeTargetMasterListEntry* e = addGroup(p, kSg, {{ip(10, 0, 0, 1), 80, 3}});
      ShcProbeTarget* t = e->shcProbeTargetListHead;
      t->probeType = c.probeType;
      ASSERT_EQ(p.shc_CountRealms(kSg), 1u);
      ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 3u);
      const uint64_t t0 = get_milliseconds();
      result = p.InitializeSocket(t);
      ms = get_milliseconds() - t0;
      socket = t->socket;
    }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(socket, c.socket);
    EXPECT_EQ(ms, c.ms);
    const std::vector<peers::SockRequest> made = b.sock.requests(kSocket);
    ASSERT_EQ(made.size(), c.sockets.size());
    for (const peers::SockRequest& r : made)
      EXPECT_EQ((std::vector<uint32_t>{r.word(28), r.word(36), r.word(44)}), c.made);
    size_t set = 0;
    for (const peers::SockRequest& r : b.sock.requests(kFcntl)) {
      if (r.word(36) != KEPO_F_SETFL) continue;
      EXPECT_EQ(r.word(44), uint32_t{KEPO_O_NONBLOCK});
      ++set;
    }
    EXPECT_EQ(set, c.setFlags);
  }
}

// A connect request's address (+56) and route word (+52).
struct Connect {
  uint32_t addr;
  uint16_t port;
  uint32_t route;
  bool operator==(const Connect&) const = default;
};
Connect connectOf(const peers::SockRequest& r) {
  const uint8_t* a = r.bytes.data() + 56;
  EXPECT_GE(r.size(), 72u);
  EXPECT_EQ(a[1], 2);  // family
  return {wire::get32(a, 4), static_cast<uint16_t>(a[2] << 8 | a[3]), r.word(52)};
}

TEST(ProbeConnections, PassThroughConnectsViaTheServerAndValidatesWithIt) {
  struct Case {
    const char* what;
    uint32_t mode, dstAddress, dstPort;
    uint32_t passThru;
    Connect first;
  };
  const uint32_t server = ip(10, 1, 1, 5);
  const Connect validate{server, 80, 0};
  const Case cases[] = {
      {"pass-through 10.1.1.9 for server 10.1.1.5",
       1,
       ip(10, 1, 1, 9),
       8080,
       ip(10, 1, 1, 9),
       {ip(10, 1, 1, 9), 8080, server}},
      {"no destination: through the server to itself", 1, 0, 8080, server, {server, 8080, server}},
      {"pass-through off: the server directly", 0, ip(10, 1, 1, 9), 8080, 0, {server, 80, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealmBoard b;
    b.sock.rule(kConnect, {SockAnswer::fail(KEPO_EINPROGRESS), SockAnswer::fail(KEPO_EISCONN)});
    uint32_t passThru = 1;
    ASSERT_TRUE(b.probe([&](TestProbe& p) {
      HealthCheckConfigRecord profile;
      profile.setWord(HealthCheckConfigRecord::kPassThruMode, c.mode);
      profile.setWord(HealthCheckConfigRecord::kDstAddress, c.dstAddress);
      profile.setWord(HealthCheckConfigRecord::kDstPort, c.dstPort);
      ShcProbeTargetMasterListEntry* e = addGroup(p, kSg, {{server, 80, 3}});
      ShcProbeTarget* t = e->shcProbeTargetListHead;
      EXPECT_EQ(p.shc_Init_ProbeTarget_PassThru(nullptr, &profile), 0u);
      EXPECT_EQ(p.shc_Init_ProbeTarget_PassThru(t, nullptr), 0u);
      ASSERT_EQ(p.shc_Init_ProbeTarget_PassThru(t, &profile), 1u);
      passThru = t->passThruAddress;
      ASSERT_EQ(p.shc_CountRealms(kSg), 1u);
      ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 3u);
      ASSERT_EQ(p.InitiateConnection(t), 1u);
      EXPECT_EQ(p.ValidateConnection(t, 1, 1), 1u);
    }));
    EXPECT_EQ(passThru, c.passThru);
    const std::vector<peers::SockRequest> connects = b.sock.requests(kConnect);
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connectOf(connects[0]), c.first);
    EXPECT_EQ(connectOf(connects[1]), validate);
  }
}

// A send request's route word (+76), address (+80) and first data bytes (+96).
struct Sent {
  uint32_t route, addr;
  uint16_t port;
  uint32_t data;
  bool operator==(const Sent&) const = default;
};

TEST(ProbeConnections, SendsGoToTheServerOrThroughIt) {
  const uint32_t server = ip(10, 1, 1, 5), far = ip(10, 1, 1, 9);
  struct Case {
    const char* what;
    bool datagram;  // sendto, else send
    uint32_t passThru;
    Sent sent;
  };
  const Case cases[] = {
      {"sendto the server", true, 0, {0, server, 53, 0x01020304}},
      {"sendto the far end via the server", true, far, {server, far, 5353, 0x01020304}},
      {"send on the connection", false, 0, {0, 0, 0, 0x01020304}},
      {"send via the server", false, far, {server, 0, 0, 0x01020304}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealmBoard b;
    b.sock.rule(0x170F, {SockAnswer::ok(4)});
    int sent = -2, absent = -2;
    ASSERT_TRUE(b.probe([&](TestProbe& p) {
      ShcProbeTargetMasterListEntry* e = addGroup(p, kSg, {{server, 53, 3}});
      ShcProbeTarget* t = e->shcProbeTargetListHead;
      t->passThruAddress = c.passThru;
      t->passThruSockAddress = {0, 2, 5353, c.passThru, {}};
      t->socket = 4;
      ASSERT_EQ(p.shc_CountRealms(kSg), 1u);
      ASSERT_EQ(p.shc_SetRealmIndex(kSg, 1), 3u);
      const uint8_t data[4] = {1, 2, 3, 4};
      absent = c.datagram ? p.shc_sendto(t, nullptr, 4, 0) + p.shc_sendto(nullptr, data, 4, 0)
                          : p.shc_send(t, nullptr, 4, 0) + p.shc_send(nullptr, data, 4, 0);
      sent = c.datagram ? p.shc_sendto(t, data, 4, 0) : p.shc_send(t, data, 4, 0);
    }));
    EXPECT_EQ(absent, 0);
    EXPECT_EQ(sent, 4);
    const std::vector<peers::SockRequest> r = b.sock.requests(0x170F);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_GE(r[0].size(), 100u);
    const uint8_t* a = r[0].bytes.data() + 80;
    EXPECT_EQ((Sent{r[0].word(76), wire::get32(a, 4), static_cast<uint16_t>(a[2] << 8 | a[3]), r[0].word(96)}), c.sent);
    EXPECT_EQ(r[0].word(28), 4u);
  }
}

// The sockets of a group are closed each in its own realm's socket layer,
// descriptor 0 among them; only -1 means none.
TEST(ProbeRealmMends, ClosingAGroupClosesEverySocketButNone) {
  RealmBoard b;
  std::vector<int32_t> after;
  ASSERT_TRUE(b.probe([&](TestProbe& p) {
    ShcProbeTargetMasterListEntry* e = addGroup(
        p, kSg,
        {{ip(10, 0, 0, 1), 80, 3}, {ip(10, 0, 0, 2), 80, 3}, {ip(10, 0, 0, 3), 80, 3}, {ip(10, 0, 0, 4), 80, 5}});
    ASSERT_EQ(p.shc_CountRealms(kSg), 2u);
    const int32_t sockets[] = {7, 0, -1, 0};
    for (uint32_t i = 1; i <= 2; ++i) {
      ASSERT_NE(p.shc_SetRealmIndex(kSg, i), 0u);
      EXPECT_GE(kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0), 0);  // finds the realm's socket layer
    }
    std::vector<ShcProbeTarget*> t = targetsOf(e);
    for (size_t i = 0; i < t.size(); ++i) t[i]->socket = sockets[i];
    p.CloseNetworkInterface(e);
    for (ShcProbeTarget* x : t) after.push_back(x->socket);
  }));
  EXPECT_EQ(b.closed(3), (std::vector<uint32_t>{7, 0}));
  EXPECT_EQ(b.closed(5), (std::vector<uint32_t>{0}));
  EXPECT_EQ(after, (std::vector<int32_t>{-1, -1, -1, -1}));
}

// ---- Address sharing -------------------------------------------------------------------

TEST(ProbeAddressSharing, DuplicatesAreCountedOnceAndGetTheirSharersState) {
  constexpr uint32_t A = ip(10, 0, 0, 1), B = ip(10, 0, 0, 2);
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> targets;  // server, pass-through
    int duplicates;
    int copied;                  // by propRx from the first target
    std::vector<bool> received;  // which targets got its state
  };
  const Case cases[] = {
      {"A, A, B, A", {{A, 0}, {A, 0}, {B, 0}, {A, 0}}, 3, 2, {false, true, false, true}},
      {"another pass-through does not share", {{A, 0}, {A, 9}, {B, 0}, {A, 0}}, 1, 1, {false, false, false, true}},
      {"nothing shared", {{A, 0}, {B, 0}}, 0, 0, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShcBoard b;
    b.run("probe", [&] {
      TestProbe p;
      std::vector<Place> places;
      for (auto [server, passThru] : c.targets) places.push_back({server, 80, 3});
      ShcProbeTargetMasterListEntry* e = addGroup(p, kSg, places);
      std::vector<ShcProbeTarget*> t = targetsOf(e);
      for (size_t i = 0; i < t.size(); ++i) t[i]->passThruAddress = c.targets[i].second;
      ShcProbeDuplicateIpAddressInfo info{9, 9};
      int count = -1;
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_RESET, &info, nullptr, nullptr, &count), 1);
      EXPECT_EQ(info.initialized, 0u);
      EXPECT_EQ(info.duplicates, 0u);
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_PROP_RX, &info, t[0], t[0], &count), 0);  // not initialized
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_INITIALIZE, &info, nullptr, nullptr, &count), 0);
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_INITIALIZE, &info, t[0], nullptr, &count), 1);
      EXPECT_EQ(count, c.duplicates);
      EXPECT_EQ(info.duplicates, static_cast<uint32_t>(c.duplicates));
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_INITIALIZE, &info, t[0], nullptr, &count), 0);  // once
      EXPECT_EQ(count, 0);
      // The first target's transmit and receive state.
      t[0]->onTheWire = 1;
      t[0]->issueTime = 1000;
      t[0]->issueSequence = 44;
      t[0]->sendTime = {1000, 5};
      t[0]->status = 2;
      t[0]->latency = 1234;
      t[0]->receiveTime = {1000, 1239};
      const int done = c.duplicates ? 1 : 0;
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_PROP_RX, &info, t[0], t[0], &count), done);
      EXPECT_EQ(count, c.copied);
      for (size_t i = 1; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        const bool got = c.received[i];
        EXPECT_EQ(t[i]->status, got ? 2u : 0u);
        EXPECT_EQ(t[i]->latency, got ? 1234u : 0u);
        EXPECT_EQ(t[i]->receiveTime.micros, got ? 1239 : 0);
        EXPECT_EQ(t[i]->issueSequence, got ? 44u : 0u);
        EXPECT_EQ(t[i]->sendTime.micros, got ? 5 : 0);
      }
      // propTx gives the transmit state only.
      t[0]->issueTime = 2000;
      t[0]->status = 0;
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_PROP_TX, &info, t[0], t[0], &count), done);
      EXPECT_EQ(count, c.copied);
      for (size_t i = 1; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i]->issueTime, c.received[i] ? 2000u : 0u);
        EXPECT_EQ(t[i]->status, c.received[i] ? 2u : 0u);
      }
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_PROP_RX, &info, nullptr, t[0], &count), 0);
      EXPECT_EQ(shc_DuplicateIpAddressInfo(999, &info, t[0], t[0], &count), 0);
      EXPECT_EQ(shc_DuplicateIpAddressInfo(SHC_DUP_RESET, nullptr, t[0], t[0], &count), 0);
      EXPECT_EQ(count, 0);
      freeGroups(p);
    });
  }
}

}  // namespace
