// TCP between two stacks over a wire that loses, duplicates, delays and
// reorders, on the virtual clock.
#include "tcp_pair.h"

#include <algorithm>

namespace netstack::test {
namespace {

// ---- the wire itself, with datagrams: what each impairment does ------------

struct WireCase {
  const char* name;
  std::function<void(Impair&)> set;
  std::vector<int> arrived;  // datagram numbers B reads, in order
  int ticks;                 // when the last one is readable at the earliest
};

class Wire : public ::testing::TestWithParam<WireCase> {};

TEST_P(Wire, DeliversAsSet) {
  const WireCase& c = GetParam();
  TcpPair p;
  c.set(p.wire[kAtoB]);
  int rx = -1, tx = -1;
  ASSERT_EQ(p.b.st->so.sys_socket(&p.b.pr, AF_INET, SOCK_DGRAM, 0, &rx), 0);
  sockaddr_in sin = make_sin(INADDR_ANY, 9000);
  ASSERT_EQ(p.b.st->so.sys_bind(&p.b.pr, rx, reinterpret_cast<const sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(p.a.st->so.sys_socket(&p.a.pr, AF_INET, SOCK_DGRAM, 0, &tx), 0);
  sockaddr_in to = make_sin(kAddrB, 9000);
  for (uint8_t i = 1; i <= 6; ++i) {
    int n = 0;
    ASSERT_EQ(p.a.st->so.sys_sendto(&p.a.pr, tx, &i, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to, 0,
                                    &n),
              0);
  }
  std::vector<int> got;
  auto readAll = [&] {
    uint8_t v = 0;
    int n = 0;
    while (p.b.st->so.sys_recvfrom(&p.b.pr, rx, &v, 1, MSG_DONTWAIT, nullptr, nullptr, &n) == 0 && n == 1)
      got.push_back(v);
    return got.size() >= c.arrived.size();
  };
  if (c.ticks > 0) {
    p.run(c.ticks - 1);
    readAll();
    EXPECT_LT(got.size(), c.arrived.size()) << "arrived too early";
  }
  EXPECT_TRUE(p.runUntil(readAll, 50));
  p.run(20);
  readAll();
  EXPECT_EQ(got, c.arrived);
  ASSERT_EQ(p.log.size(), 6u);
  EXPECT_EQ(p.log[0].proto, IPPROTO_UDP);
  EXPECT_EQ(p.inFlight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, Wire,
    ::testing::Values(
        WireCase{"clean", [](Impair&) {}, {1, 2, 3, 4, 5, 6}, 1},
        WireCase{"dropNth", [](Impair& w) { w.dropNth = {2, 5}; }, {1, 3, 4, 6}, 1},
        WireCase{"dropEvery3", [](Impair& w) { w.dropEvery = 3; }, {1, 2, 4, 5}, 1},
        WireCase{"dropIf", [](Impair& w) { w.dropIf = [](const WireSeg& s) { return s.n > 4; }; }, {1, 2, 3, 4}, 1},
        WireCase{"cut", [](Impair& w) { w.cut = true; }, {}, 0},
        WireCase{"dupEvery2", [](Impair& w) { w.dupEvery = 2; }, {1, 2, 2, 3, 4, 4, 5, 6, 6}, 1},
        WireCase{"delay7", [](Impair& w) { w.delay = 7; }, {1, 2, 3, 4, 5, 6}, 7},
        WireCase{"reorderEvery2", [](Impair& w) { w.reorderEvery = 2; }, {1, 3, 2, 5, 4, 6}, 1},
        WireCase{"reorderLast", [](Impair& w) { w.reorderEvery = 6; w.holdMax = 4; }, {1, 2, 3, 4, 5, 6}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wire, SeededLossRepeats) {
  auto pattern = [](uint32_t seed) {
    TcpPair p;
    p.seed(seed);
    p.wire[kAtoB].lossPercent = 30;
    int tx = -1;
    EXPECT_EQ(p.a.st->so.sys_socket(&p.a.pr, AF_INET, SOCK_DGRAM, 0, &tx), 0);
    sockaddr_in to = make_sin(kAddrB, 9000);
    uint8_t v = 0;
    int n = 0;
    for (int i = 0; i < 100; ++i)
      p.a.st->so.sys_sendto(&p.a.pr, tx, &v, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to, 0, &n);
    std::vector<bool> lost;
    for (const WireSeg& s : p.log) lost.push_back(s.dropped);
    return lost;
  };
  std::vector<bool> one = pattern(7), again = pattern(7), other = pattern(8);
  EXPECT_EQ(one, again);
  EXPECT_NE(one, other);
  long n = std::count(one.begin(), one.end(), true);
  EXPECT_GT(n, 15);
  EXPECT_LT(n, 45);
}

}  // namespace
}  // namespace netstack::test
