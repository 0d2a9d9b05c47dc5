// The hardware's frame path: the transmit road, a cable between two ports,
// frames handed up, the pcap file, and ports backed by TAP devices.
#include "peers/frame_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "handed_up.h"
#include "own_namespace.h"
#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t if_of(uint32_t port) { return 0x80000000u | port << 16; }

// A frame to `dst` of `type` with `payload` bytes of 0x5A.
Bytes frame(const Bytes& dst, uint16_t type, size_t payload = 46) {
  Bytes f(dst);
  for (uint8_t b : {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}) f.push_back(b);
  f.push_back(static_cast<uint8_t>(type >> 8));
  f.push_back(static_cast<uint8_t>(type));
  f.insert(f.end(), payload, 0x5A);
  return f;
}
const Bytes kBroadcast(6, 0xFF), kBpduGroup = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// A 0xD00 as a layer sends it to the agent: the frame's link header of
// `link` bytes in front of the network header at `net` (+40).
Bytes packet(uint32_t destIf, const Bytes& f, uint8_t link = 14, uint8_t net = 20) {
  Bytes p(halw::kPacketData + net - link + f.size() + 4, 0);
  wire::put32(p.data(), 0, halw::kPacket);
  wire::put32(p.data(), halw::kPktDest, destIf);
  p[halw::kPktLinkLen] = link;
  p[halw::kPktNet] = net;
  wire::put32(p.data(), halw::kPktEnd, static_cast<uint32_t>(net - link + f.size()));
  std::copy(f.begin(), f.end(), p.begin() + halw::kPacketData + (net - link));
  return p;
}

struct Board {
  explicit Board(KernelConfig cfg = {.system_name = "rack_1", .echo_errors = false}) : k{cfg} {}
  Kernel k;
  PROCESS server = NameServer::start(k);
  HalAgent hal{k, boards::talvern()};
  Recorder driver{k, "ethDriver"};
  Recorder ip{k, "ip.0"}, vlan{k, "vlan.0"};
  std::vector<std::pair<uint32_t, Bytes>> seen;  // port, frame; sent ones with the port negated
  size_t watch = hal.watch_frames([this](uint32_t port, HalAgent::FrameDir d, const uint8_t* f, size_t n) {
    seen.emplace_back(d == HalAgent::FrameDir::Sent ? 1000 + port : port, Bytes(f, f + n));
  });

  Reply ask(uint32_t port, SIGSELECT no, uint32_t size, std::vector<std::pair<size_t, uint32_t>> words) {
    Bytes b(size, 0);
    wire::put32(b.data(), 0, no);
    for (auto [off, v] : words) wire::put32(b.data(), off, v);
    driver.send(hal.pid(hal.agent_of_port(port)), b);
    auto r = driver.wait_for(no + 1);
    EXPECT_TRUE(r);
    return r.value_or(Reply{});
  }
  // Registered and enabled, as the port driver leaves a port it runs.
  void run_port(uint32_t port) {
    EXPECT_EQ(ask(port, 0x1182, 36, {{24, if_of(port)}, {28, halw::kHandleBase + port}, {32, if_of(port)}}).u8(12), 0);
    EXPECT_EQ(ask(port, 0x1188, 36, {{24, if_of(port)}, {28, if_of(port)}}).u8(12), 0);
  }
  void transmit(const Bytes& p) {
    driver.send(hal.pid(), p);
    k.run();
  }
};

Bytes data_of(const Reply& r) {
  uint32_t end = r.u32(halw::kPktEnd);
  return Bytes(r.bytes.begin() + halw::kPacketData, r.bytes.begin() + halw::kPacketData + end);
}

// A packet a layer hands to the agent leaves by its port, crosses the cable
// and is handed up at the other end as the hardware hands up what it does
// not forward; the other direction works the same.
TEST(HalFrames, ACableCarriesWhatAPortSendsToTheOtherPort) {
  Board b;
  b.run_port(5);
  b.run_port(30);  // on the other network processor
  HalAgent::cable(b.hal, 5, b.hal, 30);
  Bytes arp = frame(kBroadcast, 0x0806, 28);
  b.transmit(packet(if_of(5), arp));
  auto up = b.ip.wait_for(halw::kPacket, 0);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->sender, b.hal.pid("HALAGENT_L2L3"));
  EXPECT_EQ(up->u32(halw::kPktDest), 0u);  // the IP layer finds its interface for an ARP
  EXPECT_EQ(up->u32(20), halw::kPacketSource | 30);
  EXPECT_EQ(up->u32(24), 0u);  // "ARP"
  EXPECT_EQ(up->u8(halw::kPktLinkLen), 14);
  EXPECT_EQ(up->u8(halw::kPktNet), 14);
  EXPECT_EQ(up->u32(halw::kPktFlags), halw::kPktArp);
  EXPECT_EQ(data_of(*up), arp);
  // The layers' guard word follows the data, whose end counts from the data area.
  EXPECT_EQ(up->u32(halw::kPacketData + arp.size()), halw::kPacketGuard);
  EXPECT_EQ(b.seen, (std::vector<std::pair<uint32_t, Bytes>>{{1005, arp}, {30, arp}}));

  Bytes back = frame(kBroadcast, 0x0806, 30);
  b.transmit(packet(if_of(30), back));
  up = b.ip.wait_for(halw::kPacket, 0);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->u32(20), halw::kPacketSource | 5);
  EXPECT_EQ(data_of(*up), back);
  EXPECT_EQ(b.hal.frame_stats().sent, 2u);
  EXPECT_EQ(b.hal.frame_stats().handedUp, 2u);
}

// Each port counts the frames and bytes it sends out on its wire and takes
// in; what it drops (not enabled, not a frame) it does not count.
TEST(HalFrames, PortsCountWhatTheySendAndTakeIn) {
  Board b;
  b.run_port(5);
  b.run_port(30);
  b.ask(6, 0x1182, 36, {{24, if_of(6)}, {28, halw::kHandleBase + 6}, {32, if_of(6)}});  // not enabled
  HalAgent::cable(b.hal, 5, b.hal, 30);
  b.transmit(packet(if_of(5), frame(kBroadcast, 0x0806, 28)));  // 42 bytes
  b.transmit(packet(if_of(5), frame(kBroadcast, 0x88B5, 46)));  // 60
  b.transmit(packet(if_of(30), frame(kBroadcast, 0x88B5, 86)));  // 100
  b.transmit(packet(if_of(6), frame(kBroadcast, 0x88B5)));       // dropped: not enabled
  b.transmit(packet(if_of(5), Bytes(13, 0xFF)));                 // dropped: a runt
  Bytes f = frame(kBroadcast, 0x88B5, 50);
  b.hal.receive(6, f.data(), f.size());
  struct Case {
    uint32_t port;
    uint64_t framesIn, bytesIn, framesOut, bytesOut;
  } cases[] = {{5, 1, 100, 2, 102}, {30, 2, 102, 1, 100}, {6, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const HalPort& p = b.hal.state().ports.at(c.port - 1);
    EXPECT_EQ(p.framesIn, c.framesIn);
    EXPECT_EQ(p.bytesIn, c.bytesIn);
    EXPECT_EQ(p.framesOut, c.framesOut);
    EXPECT_EQ(p.bytesOut, c.bytesOut);
  }
  std::string ports = b.hal.show("ports");
  size_t at = ports.find("port 5 ");
  ASSERT_NE(at, std::string::npos);
  std::string line = ports.substr(at, ports.find('\n', at) - at);
  EXPECT_NE(line.find(" counters: in=1/100 out=2/102"), std::string::npos) << line;
}

// Two boards joined by a cable; the one that goes away cuts it.
TEST(HalFrames, ACableJoinsTwoBoards) {
  Board b;
  b.run_port(5);
  auto other = std::make_unique<HalAgent>(b.k, boards::quellan(), "");
  HalAgent::cable(b.hal, 5, *other, 2);
  std::vector<uint32_t> arrived;
  other->watch_frames([&](uint32_t port, HalAgent::FrameDir d, const uint8_t*, size_t) {
    if (d == HalAgent::FrameDir::Received) arrived.push_back(port);
  });
  b.transmit(packet(if_of(5), frame(kBroadcast, 0x88B5)));
  EXPECT_EQ(arrived, std::vector<uint32_t>{2});
  other.reset();
  b.transmit(packet(if_of(5), frame(kBroadcast, 0x88B5)));
  EXPECT_EQ(b.hal.frame_stats().sent, 2u);
}

// A packet whose header does not hold together, or that names no running
// port, never reaches the wire.
TEST(HalFrames, TheTransmitRoadChecksThePacketBeforeItReadsTheFrame) {
  Board b;
  b.run_port(5);
  b.ask(6, 0x1182, 36, {{24, if_of(6)}, {28, halw::kHandleBase + 6}, {32, if_of(6)}});  // registered, not enabled
  Bytes f = frame(kBroadcast, 0x88B5);
  struct Case {
    const char* what;
    Bytes p;
  };
  Bytes beyond = packet(if_of(5), f);
  wire::put32(beyond.data(), halw::kPktEnd, static_cast<uint32_t>(beyond.size()));  // past the signal
  Bytes longLink = packet(if_of(5), f);
  longLink[halw::kPktLinkLen] = 21;  // more than the network offset
  Bytes netPastEnd = packet(if_of(5), f);
  wire::put32(netPastEnd.data(), halw::kPktEnd, 10);
  Bytes header(halw::kPacketData - 1, 0);
  wire::put32(header.data(), 0, halw::kPacket);
  wire::put32(header.data(), halw::kPktDest, if_of(5));
  for (const Case& c : {Case{"no such port", packet(if_of(7), f)}, Case{"not enabled", packet(if_of(6), f)},
                        Case{"end past the signal", beyond}, Case{"link header too long", longLink},
                        Case{"network header past the end", netPastEnd}, Case{"short header", header},
                        Case{"runt", packet(if_of(5), Bytes(13, 0xFF))},
                        Case{"too long", packet(if_of(5), frame(kBroadcast, 0x88B5, halw::kMaxUntagged - 13))}}) {
    SCOPED_TRACE(c.what);
    uint64_t dropped = b.hal.frame_stats().dropped;
    b.transmit(c.p);
    EXPECT_TRUE(b.seen.empty());
    EXPECT_EQ(b.hal.frame_stats().dropped, dropped + 1);
  }
  // The too long one is counted at the port that could not send it.
  EXPECT_EQ(b.hal.state().ports[4].txStats[halw::kTxLong], 1u);
  EXPECT_EQ(b.hal.state().ports[4].dropsOut, 1u);
  // No frame shorter than its Ethernet header leaves a port.
  Bytes runt(halw::kMinFrame - 1, 0x02);
  EXPECT_FALSE(b.hal.send_frame(5, runt.data(), runt.size()));
  EXPECT_TRUE(b.seen.empty());
  // The longest frame goes.
  b.transmit(packet(if_of(5), frame(kBroadcast, 0x88B5, halw::kMaxUntagged - 14)));
  ASSERT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(b.seen[0].second.size(), halw::kMaxUntagged);
}

// What the hardware hands up of the frames that arrive at a port, and to whom.
TEST(HalFrames, ArrivingFramesAreHandedUpByKind) {
  Board b;
  b.run_port(5);
  b.ask(6, 0x1182, 36, {{24, if_of(6)}, {28, halw::kHandleBase + 6}, {32, if_of(6)}});  // not enabled
  // An IP interface of router 0 stacked on port 5.
  b.ask(1, 0x1140, 56, {{24, 0x40010001}, {28, 0}, {32, if_of(5)}, {36, 1}, {40, 1500}, {48, 0x40010001}});
  Bytes tagged = frame(kBroadcast, 0x8100, 4);
  tagged[14] = 0x00, tagged[15] = 0x64, tagged[16] = 0x08, tagged[17] = 0x06;
  struct Case {
    const char* what;
    uint32_t port;
    Bytes f;
    Recorder* to;  // null: not handed up
    uint32_t dest, reason, flags;
    uint8_t link;
  };
  for (const Case& c : {
           Case{"BPDU", 5, frame(kBpduGroup, 0x0026), &b.vlan, if_of(5), 0, 0, 14},
           Case{"ARP", 5, frame(kBroadcast, 0x0806), &b.ip, 0, 0, halw::kPktArp, 14},
           Case{"tagged ARP", 5, tagged, &b.ip, 0, 0, halw::kPktArp, 18},
           Case{"IPv4 for the router", 5, frame({0x02, 0, 0, 0, 0, 9}, 0x0800), &b.ip, 0x40010001, 11, halw::kPktIp, 14},
           Case{"IPv6: forwarded in hardware", 5, frame(kBroadcast, 0x86DD), nullptr, 0, 0, 0, 0},
           Case{"port not enabled", 6, frame(kBroadcast, 0x0806), nullptr, 0, 0, 0, 0},
           Case{"no IP interface on the port", 6, frame({0x02, 0, 0, 0, 0, 9}, 0x0800), nullptr, 0, 0, 0, 0},
           Case{"tag without its type", 5, Bytes(tagged.begin(), tagged.begin() + 16), nullptr, 0, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(b.hal.receive(c.port, c.f.data(), c.f.size()), c.to != nullptr);
    b.k.run();
    for (Recorder* r : {&b.ip, &b.vlan}) {
      auto up = r->wait_for(halw::kPacket, 0);
      ASSERT_EQ(up.has_value(), r == c.to);
      if (up) peers_test::expect_handed_up(*up, c.dest, c.port, c.reason, c.flags, c.link, c.f);
    }
  }
  // A runt is no frame: not seen. An over-long frame is seen arriving. Neither
  // goes up; the port counts both as dropped, the long one as long.
  b.seen.clear();
  const HalPort& p5 = b.hal.state().ports[4];
  uint32_t shorts = p5.rxStats[halw::kRxShort];
  Bytes runt(halw::kMinFrame - 1, 0xFF), giant = frame(kBroadcast, 0x0806, halw::kMaxUntagged - 13);
  EXPECT_FALSE(b.hal.receive(5, runt.data(), runt.size()));
  EXPECT_FALSE(b.hal.receive(5, giant.data(), giant.size()));
  EXPECT_FALSE(b.hal.receive(99, runt.data(), 0));
  EXPECT_EQ(b.seen, (std::vector<std::pair<uint32_t, Bytes>>{{5, giant}}));
  b.k.run();
  EXPECT_FALSE(b.ip.wait_for(halw::kPacket, 0));
  EXPECT_EQ(p5.rxStats[halw::kRxShort], shorts + 1);
  EXPECT_EQ(p5.rxStats[halw::kRxLong], 1u);
  EXPECT_EQ(p5.dropsIn, 2u);
}

TEST(TapSpecs, TheOptionNamesAPortAndAPlainDeviceName) {
  std::string err;
  auto s = parse_tap_spec("eth.1.5=tap5", &err);
  ASSERT_TRUE(s) << err;
  EXPECT_EQ(s->slot, 1u);
  EXPECT_EQ(s->port, 5u);
  EXPECT_EQ(s->device, "tap5");
  EXPECT_EQ(parse_tap_spec("eth.2.44=lab-0_a.b", &err)->device, "lab-0_a.b");
  for (const char* bad : {"", "eth.1.5", "eth.1.5=", "eth.1=tap5", "eth.0.5=tap5", "eth.1.0=tap5", "eth.1.1234=tap5",
                          "lag.1.5=tap5", "eth.1.5=tap 5", "eth.1.5=../x", "eth.1.5=a/b", "eth.1.5=..",
                          "eth.1.5=sixteen_chars_xx", "eth.1.5x=tap5", "eth.-1.5=tap5"}) {
    err.clear();
    EXPECT_FALSE(parse_tap_spec(bad, &err)) << bad;
    EXPECT_NE(err.find("--tap"), std::string::npos) << bad;
  }
}

// Netlink datagrams as the kernel sends them, and ones that lie about their lengths.
TEST(TapLinks, TheLinkStateIsReadFromCheckedNetlinkMessages) {
  auto msg = [](uint16_t type, int index, unsigned flags, uint32_t len = 0) {
    Bytes m(NLMSG_ALIGN(sizeof(nlmsghdr) + sizeof(ifinfomsg)), 0);
    nlmsghdr h{};
    h.nlmsg_len = len ? len : static_cast<uint32_t>(m.size());
    h.nlmsg_type = type;
    ifinfomsg i{};
    i.ifi_index = index;
    i.ifi_flags = flags;
    std::memcpy(m.data(), &h, sizeof h);
    std::memcpy(m.data() + sizeof h, &i, sizeof i);
    return m;
  };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const unsigned up = IFF_UP | IFF_RUNNING;
  Bytes whole = msg(RTM_NEWLINK, 7, up);
  struct Case {
    const char* what;
    Bytes m;
    int state;
  };
  for (const Case& c : {
           Case{"up and running", msg(RTM_NEWLINK, 7, up), 1},
           Case{"up without carrier", msg(RTM_NEWLINK, 7, IFF_UP), 0},
           Case{"down", msg(RTM_NEWLINK, 7, IFF_RUNNING), 0},
           Case{"removed", msg(RTM_DELLINK, 7, up), 0},
           Case{"another interface", msg(RTM_NEWLINK, 8, up), -1},
           Case{"another message", msg(RTM_NEWADDR, 7, up), -1},
           Case{"the last one counts", cat(msg(RTM_NEWLINK, 7, up), msg(RTM_NEWLINK, 7, 0)), 0},
           Case{"length past the datagram", msg(RTM_NEWLINK, 7, up, 4096), -1},
           Case{"length shorter than a header", msg(RTM_NEWLINK, 7, up, 8), -1},
           Case{"too short for the link", msg(RTM_NEWLINK, 7, up, sizeof(nlmsghdr) + 4), -1},
           Case{"cut", Bytes(whole.begin(), whole.begin() + 20), -1},
           Case{"empty", Bytes(), -1},
       }) {
    EXPECT_EQ(netlink_link_state(c.m.data(), c.m.size(), 7), c.state) << c.what;
  }
}

std::string temp_path(const char* name) {
  return (::testing::TempDir() + "/" + name + std::to_string(getpid()));
}

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every frame a port sends or receives, with the board's clock.
TEST(PcapFiles, HoldEveryFrameThePortsSendOrReceive) {
  std::string path = temp_path("frames.pcap");
  Board b;
  b.run_port(5);
  b.run_port(6);
  HalAgent::cable(b.hal, 5, b.hal, 6);
  {
    PcapFile pcap(b.hal, path);
    ASSERT_TRUE(pcap.ok()) << pcap.error();
    b.k.run_for(1500);
    Bytes f = frame(kBroadcast, 0x0806, 28);
    b.transmit(packet(if_of(5), f));
    EXPECT_EQ(pcap.frames(), 2u);  // sent by 5, received by 6
  }
  Bytes file = file_bytes(path);
  ASSERT_EQ(file.size(), 24u + 2 * (16 + 42));
  EXPECT_EQ(wire::get32(file.data(), 0), 0xA1B2C3D4u);
  EXPECT_EQ(wire::get16(file.data(), 4), 2);
  EXPECT_EQ(wire::get16(file.data(), 6), 4);
  EXPECT_EQ(wire::get32(file.data(), 20), 1u);  // Ethernet
  uint32_t start = b.k.config().calendar_start;
  for (size_t at : {size_t{24}, size_t{24 + 16 + 42}}) {
    EXPECT_EQ(wire::get32(file.data(), at), start + 1);
    EXPECT_EQ(wire::get32(file.data(), at + 4) / 1000, 500u);  // the board's 1.5 s, in microseconds
    EXPECT_EQ(wire::get32(file.data(), at + 8), 42u);
    EXPECT_EQ(wire::get32(file.data(), at + 12), 42u);
  }
  std::remove(path.c_str());
  PcapFile nowhere(b.hal, "/nonexistent-dir/x.pcap");
  EXPECT_FALSE(nowhere.ok());
  EXPECT_NE(nowhere.error().find("/nonexistent-dir/x.pcap"), std::string::npos);
}

// The file of a run decodes cleanly in tshark: every frame, no malformed one.
TEST(PcapFiles, DecodeCleanlyInTshark) {
  if (!peers_test::have_tshark()) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh)";
  std::string path = temp_path("tshark.pcap");
  Board b;
  b.run_port(5);
  b.run_port(6);
  HalAgent::cable(b.hal, 5, b.hal, 6);
  {
    PcapFile pcap(b.hal, path);
    Bytes arp = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 1, 0x08, 0x06,  // Ethernet
                 0, 1, 8, 0, 6, 4, 0, 1, 0x02, 0, 0, 0, 0, 1, 192, 0, 2, 1,           // who has
                 0, 0, 0, 0, 0, 0, 192, 0, 2, 2};                                     // 192.0.2.2
    arp.resize(60, 0);
    b.transmit(packet(if_of(5), arp));
    b.transmit(packet(if_of(6), frame(kBpduGroup, 0x0026)));
  }
  std::string s = peers_test::tshark_protocols(path);
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 4) << s;
  EXPECT_NE(s.find("eth:ethertype:arp"), std::string::npos) << s;
  std::remove(path.c_str());
}

// A board on the real clock (the TAP's frames and links are host events)
// with port 5 backed by TAP "tap5" in a namespace of the test's own.
struct TapBoard : ::testing::Test {
  peers_test::OwnNamespace ns;
  std::unique_ptr<Board> b;
  std::unique_ptr<TapPort> tap;
  int raw = -1;  // the Linux side of the TAP

  void SetUp() override {
    if (!ns.why.empty()) GTEST_SKIP() << "TAP tests skipped: " << ns.why;
    b = std::make_unique<Board>(KernelConfig{.clock = Clock::Real, .system_name = "rack_1", .echo_errors = false});
    tap = std::make_unique<TapPort>(b->k, b->hal, 5, "tap5");
    if (!tap->ok()) {
      std::string e = tap->error();
      tap.reset();
      GTEST_SKIP() << "TAP tests skipped: " << e;
    }
    raw = ns.packet_socket(tap->ifindex());
    ASSERT_GE(raw, 0) << strerror(errno);
    b->run_port(5);
  }
  void TearDown() override {
    if (raw >= 0) close(raw);
    tap.reset();
    b.reset();
  }
  bool link_up() {
    EXPECT_EQ(ns.ip("link set tap5 up"), 0);
    auto e = b->driver.wait_for(halw::kLinkEvent, 5000);
    // The packet socket was bound while the device was down: that error waits on it.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(raw, SOL_SOCKET, SO_ERROR, &err, &len);
    return e && e->u8(32) == 1;
  }
};

TEST_F(TapBoard, AFrameWrittenToTheTapIsHandedUpAtThePort) {
  ASSERT_TRUE(link_up());
  Bytes arp = frame(kBroadcast, 0x0806, 46);
  ASSERT_EQ(send(raw, arp.data(), arp.size(), 0), static_cast<ssize_t>(arp.size())) << strerror(errno);
  // The Linux side may send frames of its own (IPv6 neighbour discovery); only ARP is handed up here.
  auto up = b->ip.wait_for(halw::kPacket, 5000);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->u32(20), halw::kPacketSource | 5);
  EXPECT_EQ(data_of(*up), arp);
}

// A frame longer than the port takes, read from the TAP, is counted at the
// port as long and dropped; the frame after it goes up. (Linux sends no
// runts: those are dropped where any frame arrives at a port, above.)
TEST_F(TapBoard, FramesFromTheTapAreBounded) {
  ASSERT_EQ(ns.ip("link set tap5 mtu 9000"), 0);
  ASSERT_TRUE(link_up());
  Bytes giant = frame(kBroadcast, 0x0806, 2000), arp = frame(kBroadcast, 0x0806, 46);
  for (const Bytes* f : {&giant, &arp})
    ASSERT_EQ(send(raw, f->data(), f->size(), 0), static_cast<ssize_t>(f->size())) << strerror(errno);
  auto up = b->ip.wait_for(halw::kPacket, 5000);
  ASSERT_TRUE(up);
  EXPECT_EQ(data_of(*up), arp);
  const HalPort& p5 = b->hal.state().ports[4];
  EXPECT_EQ(p5.rxStats[halw::kRxLong], 1u);
  EXPECT_EQ(p5.dropsIn, 1u);
}

TEST_F(TapBoard, AFrameThePortSendsLeavesThroughTheTap) {
  ASSERT_TRUE(link_up());
  Bytes f = frame(kBroadcast, 0x88B5, 50);
  b->driver.send(b->hal.pid(), packet(if_of(5), f));
  bool found = false;
  Bytes buf(2048);
  for (int i = 0; i < 50 && !found; ++i) {
    b->k.run_for(20);
    pollfd p{raw, POLLIN, 0};
    while (!found && poll(&p, 1, 0) > 0) {
      ssize_t n = recv(raw, buf.data(), buf.size(), 0);
      found = n == static_cast<ssize_t>(f.size()) && std::equal(f.begin(), f.end(), buf.begin());
    }
  }
  EXPECT_TRUE(found);
}

// The TAP's carrier is the port's link: the registered port's agent sends
// the link events, and the hardware holds the link for the port-state query.
TEST_F(TapBoard, SettingTheTapDownAndUpDownsAndRaisesThePortsLink) {
  ASSERT_TRUE(link_up());
  EXPECT_EQ(b->ask(5, 0x1192, 48, {{28, if_of(5)}}).u8(halw::kPortLink), 1);
  ASSERT_EQ(ns.ip("link set tap5 down"), 0);
  auto down = b->driver.wait_for(halw::kLinkEvent, 5000);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->u32(24), if_of(5));
  EXPECT_EQ(down->u8(32), 0);
  EXPECT_EQ(b->ask(5, 0x1192, 48, {{28, if_of(5)}}).u8(halw::kPortLink), 0);
  EXPECT_TRUE(link_up());
  EXPECT_FALSE(b->driver.wait_for(halw::kLinkEvent, 0));  // one event per change
}

// Three TAP-backed ports on the real clock, 5 and 6 untagged in VLAN 10 and 7
// in VLAN 20, each TAP's Linux side a packet socket: what one side of VLAN 10
// writes comes out of the other, tagged or not as the member is, never out of
// VLAN 20's port.
TEST(TapVlans, TwoTapPortsOfAVlanReachEachOtherAndNotAPortOfAnotherVlan) {
  peers_test::OwnNamespace ns;
  if (!ns.why.empty()) GTEST_SKIP() << "TAP tests skipped: " << ns.why;
  Board b(KernelConfig{.clock = Clock::Real, .system_name = "rack_1", .echo_errors = false});
  const uint32_t ports[] = {5, 6, 7};
  std::vector<std::unique_ptr<TapPort>> taps;
  std::vector<int> raw;
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds) close(fd);
    }
  } closer{raw};
  for (uint32_t port : ports) {
    ns.enter();  // each TAP and its socket in the test's namespace
    taps.push_back(std::make_unique<TapPort>(b.k, b.hal, port, "tap" + std::to_string(port)));
    if (!taps.back()->ok()) GTEST_SKIP() << "TAP tests skipped: " << taps.back()->error();
    raw.push_back(ns.packet_socket(taps.back()->ifindex()));
    ASSERT_GE(raw.back(), 0) << strerror(errno);
  }
  HalState& hw = b.hal.state();
  for (uint32_t id : {10u, 20u}) hw.vlan_add(0x50000000u | id << 16, id).option1 = 1;
  for (uint32_t port : ports) {
    b.run_port(port);
    uint32_t id = port == 7 ? 20 : 10;
    wire::put32(hw.ports[port - 1].config.data(), 36, id);
    HalVlanMember* m = hw.member_add(0x50000000u | id << 16, if_of(port));
    m->flag = 1;
    m->learning = m->forwarding = 1;
    ASSERT_EQ(ns.ip("link set tap" + std::to_string(port) + " up"), 0);
    auto e = b.driver.wait_for(halw::kLinkEvent, 5000);
    ASSERT_TRUE(e && e->u8(32) == 1);
  }
  for (int fd : raw) {  // bound while the device was down: that error waits on the socket
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  }
  // The frames each Linux side reads while the board runs a while; the Linux
  // sides send frames of their own too (IPv6 neighbour discovery).
  auto read_all = [&](const Bytes& want) {
    std::vector<bool> seen(raw.size());
    Bytes buf(2048);
    for (int i = 0; i < 25; ++i) {
      b.k.run_for(20);
      for (size_t s = 0; s < raw.size(); ++s) {
        pollfd p{raw[s], POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
          ssize_t n = recv(raw[s], buf.data(), buf.size(), 0);
          if (n == static_cast<ssize_t>(want.size()) && std::equal(want.begin(), want.end(), buf.begin())) seen[s] = true;
        }
      }
    }
    return seen;
  };
  Bytes hello = frame(kBroadcast, 0x88B5, 50);  // from 02:00:00:00:00:01
  hello[6 + 5] = 0x55;
  ASSERT_EQ(send(raw[0], hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size())) << strerror(errno);
  EXPECT_EQ(read_all(hello), (std::vector<bool>{false, true, false}));  // a socket does not read what it sent
  // The answer comes back; the source was learned on its port.
  Bytes back = frame({0x02, 0, 0, 0, 0, 0x55}, 0x88B5, 50);
  ASSERT_EQ(send(raw[1], back.data(), back.size(), 0), static_cast<ssize_t>(back.size())) << strerror(errno);
  EXPECT_EQ(read_all(back), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(hw.unicast.at(HalMac{{0x02, 0, 0, 0, 0, 0x55}, 10}).port, if_of(5));
  // VLAN 20's port reaches nobody.
  Bytes other = frame(kBroadcast, 0x88B5, 52);
  ASSERT_EQ(send(raw[2], other.data(), other.size(), 0), static_cast<ssize_t>(other.size())) << strerror(errno);
  EXPECT_EQ(read_all(other), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(hw.unicast.at(HalMac{{0x02, 0, 0, 0, 0, 1}, 20}).port, if_of(7));  // it did arrive
}

}  // namespace
