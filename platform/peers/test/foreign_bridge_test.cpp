// The scripted foreign bridge: its BPDUs on the wire, handed up as the
// hardware hands up BPDUs, heard back from the board, and in a pcap file that
// tshark reads as 802.1D.
#include "peers/foreign_bridge.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "own_namespace.h"
#include "ose/wire.h"
#include "peers/frame_io.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

using Bytes = std::vector<uint8_t>;

// Port 5 gives 0x80050000: the shift binds tighter than the or.
uint32_t if_of(uint32_t port) { return 0x80000000u | port << 16; }

// A board with one hardware agent, and recorders in place of the port driver and the VLAN process.
// Members are built in this order and destroyed in reverse, so the kernel outlives everything that
// refers to it.
struct Board {
  Kernel k{KernelConfig{.system_name = "rack_1", .echo_errors = false}};
  PROCESS server = NameServer::start(k);
  HalAgent hal{k, boards::talvern()};
  Recorder driver{k, "ethDriver"};
  Recorder vlan{k, "vlan.0"};

  // Sends a 36-byte request with `words` put at their byte offsets, so 32 is the highest offset
  // that fits, and expects the answer numbered one above the request.
  void ask(uint32_t port, SIGSELECT no, std::vector<std::pair<size_t, uint32_t>> words) {
    Bytes b(36, 0);
    wire::put32(b.data(), 0, no);
    for (auto [off, v] : words) wire::put32(b.data(), off, v);
    driver.send(hal.pid(hal.agent_of_port(port)), b);
    EXPECT_TRUE(driver.wait_for(no + 1));
  }
  // Registered and enabled, as the port driver leaves a port it runs.
  void run_port(uint32_t port) {
    ask(port, 0x1182, {{24, if_of(port)}, {28, halw::kHandleBase + port}, {32, if_of(port)}});
    ask(port, 0x1188, {{24, if_of(port)}, {28, if_of(port)}});
  }
};

ForeignBpdu superior() {
  ForeignBpdu b;
  b.flags = 0x01;
  b.root = foreign_bridge_id(0x1000, 0x000001);
  b.cost = 19;
  b.bridge = foreign_bridge_id(0x2000, 0x000002);
  b.port = 0x8003;
  // Times count in 1/256 s, so 256 is one second; tshark shows these four as 1, 10, 1 and 6 below.
  b.messageAge = 1 * 256;
  b.maxAge = 10 * 256;
  b.hello = 1 * 256;
  b.forwardDelay = 6 * 256;
  return b;
}

TEST(ForeignBridge, ItsFramesAre8023LlcBpdusUntaggedOrTagged) {
  Bytes f = ForeignBridge::frame(superior(), 0);
  ASSERT_EQ(f.size(), 60u);
  // The length 0x0026 is 38: 3 LLC bytes and a 35-byte configuration BPDU. With the 14-byte header
  // that makes 52, and padding brings the frame to 60.
  const Bytes head = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00, 0x02, 0xAB, 0x00, 0x00, 0x00, 0x01, 0x00, 0x26,
                      0x42, 0x42, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x02, 0xAB, 0x00};
  EXPECT_EQ(Bytes(f.begin(), f.begin() + head.size()), head);
  Bytes t = ForeignBridge::frame(superior(), 20);
  EXPECT_EQ(wire::get16(t.data(), 12), 0x8100);
  EXPECT_EQ(wire::get16(t.data(), 14), 20);
  for (const Bytes& x : {f, t}) {
    ForeignBpdu d;
    ASSERT_TRUE(ForeignBridge::decode(x.data(), x.size(), &d));
    EXPECT_EQ(d.root, superior().root);
    EXPECT_EQ(d.bridge, superior().bridge);
    EXPECT_EQ(d.cost, 19u);
    EXPECT_EQ(d.port, 0x8003);
    EXPECT_EQ(d.maxAge, 10 * 256);
    EXPECT_EQ(d.flags, 0x01);
  }
  ForeignBpdu tcn;
  tcn.tcn = true;
  Bytes n = ForeignBridge::frame(tcn, 0);
  // 3 LLC bytes and the 4 of a topology change notice; its type byte sits at 14 + 3 + 3 = 20, so a
  // length of 20 below ends just before it.
  EXPECT_EQ(n[13], 7);
  EXPECT_EQ(n[20], 0x80);
  ForeignBpdu d;
  EXPECT_TRUE(ForeignBridge::decode(n.data(), n.size(), &d));
  EXPECT_TRUE(d.tcn);
  EXPECT_FALSE(ForeignBridge::decode(n.data(), 20, &d));  // cut inside the BPDU
}

// Running, it sends every hello time; the hardware hands each BPDU up to the
// VLAN process for the port; what the board sends on the port it hears.
TEST(ForeignBridge, SendsEveryHelloTimeAndHearsTheBoard) {
  Board b;
  b.run_port(5);
  ForeignBridge fb(b.k, b.hal, 5);
  fb.set(superior());
  fb.start();
  b.k.run_for(3500);
  fb.stop();
  // A hello timer still running would add about three more BPDUs here and break the count of 4.
  b.k.run_for(3000);
  size_t n = 0;
  while (auto up = b.vlan.wait_for(halw::kPacket, 0)) {
    ++n;
    EXPECT_EQ(up->u32(halw::kPktDest), if_of(5));
  }
  EXPECT_EQ(n, 4u);  // at 0, 1, 2 and 3 s
  EXPECT_TRUE(fb.send_tcn());
  EXPECT_TRUE(b.vlan.wait_for(halw::kPacket, 0));

  Bytes own = ForeignBridge::frame(superior(), 0);
  // Sixty 0xFF bytes are no BPDU, so this frame goes to other_frames() and not to heard().
  Bytes arp(60, 0xFF);
  EXPECT_TRUE(b.hal.send_frame(5, own.data(), own.size()));
  EXPECT_TRUE(b.hal.send_frame(5, arp.data(), arp.size()));
  ASSERT_EQ(fb.heard().size(), 1u);
  EXPECT_EQ(fb.heard()[0].port, 0x8003);
  EXPECT_EQ(fb.heard()[0].atUs, b.k.now_us());
  EXPECT_EQ(fb.other_frames(), 1u);
}

TEST(ForeignBridge, ItsBpdusInThePcapFileDecodeAs8021dInTshark) {
  if (!peers_test::have_tshark()) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh)";
  std::string path = ::testing::TempDir() + "/foreign" + std::to_string(getpid()) + ".pcap";
  Board b;
  b.run_port(5);
  {
    // The capture and both bridges end with this scope, before tshark reads the file.
    PcapFile pcap(b.hal, path);
    // Port 6 was not run, yet its tagged frame is expected in the file: the capture holds what
    // arrives, not just what is handed up.
    ForeignBridge untagged(b.k, b.hal, 5), tagged(b.k, b.hal, 6, 20);
    untagged.set(superior());
    tagged.set(superior());
    EXPECT_TRUE(untagged.send_config());
    untagged.send_tcn();
    tagged.send_config();
  }
  std::string s = peers_test::tshark_protocols(path);
  EXPECT_EQ(s, "eth:llc:stp\t\neth:llc:stp\t\neth:ethertype:vlan:llc:stp\t\n");
  std::string out = path + ".f";
  std::string cmd = "tshark -r " + path + " -T fields -E separator=, -e stp.type -e stp.root.cost -e stp.port" +
                    " -e stp.msg_age -e stp.max_age -e stp.hello -e stp.forward -e stp.flags.tc > " + out + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string fields = peers_test::file_text(out);
  // The middle row is the topology change notice, which has a type and nothing after it, so its
  // other seven fields are empty.
  EXPECT_EQ(fields, "0x00,19,0x8003,1,10,1,6,1\n0x80,,,,,,,\n0x00,19,0x8003,1,10,1,6,1\n") << fields;
  std::remove(out.c_str());
  std::remove(path.c_str());
}

}  // namespace
