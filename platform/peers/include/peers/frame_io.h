// Real frames for the simulated hardware: a host TAP device behind a front
// port, and a pcap file of every frame the ports send or receive.
//
// A TAP lives in the network namespace of the thread that opens it; the main
// program and the tests open theirs only in namespaces they made themselves
// (or in the one they run in), never to join the host's own network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "peers/hal_agent.h"

namespace peers {

// "eth.<slot>.<port>=<device>" of the main program's --tap option.
struct TapSpec {
  uint32_t slot = 0, port = 0;
  std::string device;
};
// Empty with the reason in *error when the text is not of that form or the
// device name is not a plain interface name (1 to 15 of [A-Za-z0-9_.-]).
std::optional<TapSpec> parse_tap_spec(const std::string& text, std::string* error);

// The link of interface `ifindex` that a netlink route datagram reports: 1 up
// (administratively up and running), 0 down, -1 when no message of it is about
// that interface's link. The datagram is outside input: every length is checked.
int netlink_link_state(const uint8_t* msg, size_t size, int ifindex);

// A host TAP device (IFF_TAP, no packet information), created when missing,
// joined to one port of the hardware: what the port sends is written to the
// device, frames read from it arrive at the port, and its carrier (up and
// running) is the port's link, watched through netlink. Its process waits
// on the kernel's descriptor watch, so the board never blocks on the device.
// It must not outlive the hardware it is joined to.
class TapPort {
 public:
  TapPort(ose::Kernel& kernel, HalAgent& hal, uint32_t port, const std::string& device);
  ~TapPort();
  TapPort(const TapPort&) = delete;
  TapPort& operator=(const TapPort&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int ifindex() const { return ifindex_; }
  const std::string& device() const { return device_; }

 private:
  ose::Kernel& kernel_;
  HalAgent& hal_;
  uint32_t port_;
  std::string device_, error_;
  int tap_ = -1, netlink_ = -1, ifindex_ = 0;
  ose::PROCESS pid_ = 0;
  std::vector<uint8_t> buf_;  // one read's room
  void start();
  void serve();
  void read_frames();
  void read_links();
  bool running() const;
};

// A pcap file (link type Ethernet, microsecond stamps of the board's clock)
// of every frame any port of the hardware sends or receives; it must not
// outlive that hardware.
class PcapFile {
 public:
  PcapFile(HalAgent& hal, const std::string& path);
  ~PcapFile();
  PcapFile(const PcapFile&) = delete;
  PcapFile& operator=(const PcapFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  uint64_t frames() const { return frames_; }

 private:
  HalAgent& hal_;
  std::FILE* file_ = nullptr;
  size_t watch_ = 0;
  uint64_t frames_ = 0;
  std::string error_;
  void write(const uint8_t* frame, size_t size);
};

}  // namespace peers
