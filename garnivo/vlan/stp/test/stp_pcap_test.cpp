// The BPDUs the bridge sends, written to the simulated hardware's pcap file,
// read by tshark as 802.1D and by the scripted foreign bridge.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "own_namespace.h"
#include "peers/foreign_bridge.h"
#include "peers/frame_io.h"
#include "peers/hal_agent.h"
#include "stp_fixture.h"

namespace stp::test {
namespace {

TEST_F(StpFixture, TheBridgesBpdusDecodeAs8021dInTsharkAndAtTheForeignBridge) {
  if (!peers_test::have_tshark()) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh)";
  std::string path = ::testing::TempDir() + "/stp" + std::to_string(getpid()) + ".pcap";
  peers::HalAgent hal(w.k, peers::boards::talvern());
  std::vector<peers::ForeignBpdu> read;
  {
    peers::PcapFile pcap(hal, path);
    FakeIf& f1 = w.iface(v, 1, 1);
    FakeIf& f2 = w.iface(v, 2, 2);
    f2.tagged = true;
    // What the interfaces send arrives at ports 5 and 6 of the hardware.
    auto into = [&](uint32_t port) {
      return [&hal, &read, port](const uint8_t* f, size_t n) {
        peers::ForeignBpdu b;
        if (peers::ForeignBridge::decode(f, n, &b)) read.push_back(b);
        hal.receive(port, f, n);
      };
    };
    f1.tap = into(5);
    f2.tap = into(6);
    upPort(f1);
    upPort(f2);
    enableStp();
    w.advance(2000);
    // A foreign root on port 1: we send a TCN as port 2's forwarding is a change.
    bpdu::Config c = rootConfig(bid(0x1000, 1), 0, nullptr, 0x8001, 0, 20);
    for (int i = 0; i < 31; ++i) {
      w.deliver(f1, configFrame(c));
      w.advance(1000);
    }
  }
  std::string s = peers_test::tshark_protocols(path);
  size_t lines = std::count(s.begin(), s.end(), '\n');
  EXPECT_GE(lines, 5u) << s;
  EXPECT_EQ(s.find("eth:llc:stp"), 0u) << s;
  EXPECT_NE(s.find("eth:ethertype:vlan:llc:stp"), std::string::npos) << s;
  for (size_t at = 0; at < s.size(); at = s.find('\n', at) + 1) EXPECT_NE(s.find("stp", at), std::string::npos);
  std::string out = path + ".f", cmd = "tshark -r " + path + " -T fields -E separator=, -e stp.type -e stp.max_age -e stp.forward > " + out + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string fields = peers_test::file_text(out);
  EXPECT_NE(fields.find("0x00,20,15\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("0x80,,\n"), std::string::npos) << fields;
  std::remove(out.c_str());
  std::remove(path.c_str());
  // Every frame sent, read back by a bridge of its own encoding.
  size_t sent = 0;
  for (const auto& f : w.ifs) sent += f->sent.size();
  EXPECT_EQ(read.size(), sent);
  EXPECT_EQ(lines, sent);
  bool tcn = false, relayed = false;
  for (const auto& b : read) {
    tcn |= b.tcn;
    if (!b.tcn && (b.root >> 48) == 0x1000) relayed |= b.cost == 4 && b.messageAge >= 256 && b.messageAge <= 512;
  }
  EXPECT_TRUE(tcn);
  EXPECT_TRUE(relayed);
}

}  // namespace
}  // namespace stp::test
