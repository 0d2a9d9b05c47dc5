// Test helpers of real frames: a network namespace of the test's own for its
// TAP devices, and tshark's reading of a pcap file.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace peers_test {

// A network namespace of the test's own, entered by this thread while it
// opens its TAP and sockets, so that nothing joins the host's network. `why`
// says why the test cannot have one.
struct OwnNamespace {
  std::string name = "scptap" + std::to_string(getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
  int home = -1, own = -1;
  bool made = false;
  std::string why;
  OwnNamespace() {
    if (name.size() > 40) name.resize(40);
    if (access("/dev/net/tun", R_OK | W_OK) != 0) {
      why = "no /dev/net/tun";
      return;
    }
    if (std::system(("ip netns add " + name + " >/dev/null 2>&1").c_str()) != 0) {
      why = "cannot make a network namespace (ip netns add; needs root)";
      return;
    }
    made = true;
    home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    own = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || own < 0 || setns(own, CLONE_NEWNET) != 0) why = "cannot enter the network namespace";
  }
  OwnNamespace(const OwnNamespace&) = delete;
  OwnNamespace& operator=(const OwnNamespace&) = delete;
  void leave() {
    if (home >= 0) setns(home, CLONE_NEWNET);
  }
  // Back in, for a further socket.
  void enter() {
    if (own >= 0) setns(own, CLONE_NEWNET);
  }
  ~OwnNamespace() {
    leave();
    if (home >= 0) close(home);
    if (own >= 0) close(own);
    if (!made) return;
    if (std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str()) != 0) ADD_FAILURE() << "netns " << name;
  }
  // The Linux side of interface `ifindex` of the namespace: a packet socket
  // bound to it, opened inside before the thread leaves; -1 when refused.
  int packet_socket(int ifindex) {
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    leave();
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = ifindex;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(fd);
      fd = -1;
    }
    return fd;
  }
  int ip(const std::string& args) { return std::system(("ip -n " + name + " " + args + " >/dev/null 2>&1").c_str()); }
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each frame's protocols as tshark decodes the pcap file, a line a frame;
// fails the test when tshark fails, complains (beyond running as root) or
// finds a malformed frame.
inline std::string tshark_protocols(const std::string& path) {
  std::string out = path + ".txt", err = path + ".err";
  std::string cmd = "tshark -r " + path + " -T fields -e frame.protocols -e _ws.malformed > " + out + " 2> " + err;
  int rc = std::system(cmd.c_str());
  std::string s = file_text(out), e = file_text(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  EXPECT_EQ(rc, 0) << s << e;
  // Its only remark may be that it runs as root.
  for (size_t at = 0; at < e.size(); at = e.find('\n', at) + 1) {
    EXPECT_EQ(e.compare(at, 8, "Running "), 0) << e;
    if (e.find('\n', at) == std::string::npos) break;
  }
  EXPECT_EQ(s.find("alformed"), std::string::npos) << s;
  return s;
}

inline bool have_tshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

}  // namespace peers_test
