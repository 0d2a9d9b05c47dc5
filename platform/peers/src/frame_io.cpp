/*
 * Joins a board port to a host TAP device, and separately records the board's frames in a capture
 * file. TapPort opens the device and a netlink socket, then runs a process that wakes when either
 * is readable: frames go to the HAL port and link messages become carrier changes. Frames the
 * other way go from the HAL's wire callback straight to the device. PcapFile hangs on the HAL's
 * frame watch and appends each frame it is shown. Setup errors in both are kept as text in error_.
 */
#include "peers/frame_io.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ose/wire.h"

namespace peers {

namespace {

const ose::SIGSELECT kAny[] = {0};
constexpr ose::SIGSELECT kTapReadable = 0x7A01, kLinksReadable = 0x7A02;
constexpr int kFramesPerWake = 64;  // then the others get the processor
constexpr size_t kReadRoom = 65536;  // a read longer than any frame shows it was too long

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// A decimal number of 1 to 3 digits at *p, not 0; moves *p past it.
bool small_number(const char** p, uint32_t* out) {
  uint32_t v = 0;
  int digits = 0;
  while (**p >= '0' && **p <= '9' && digits < 4) v = v * 10 + static_cast<uint32_t>(*(*p)++ - '0'), ++digits;
  // The loop stops after a fourth digit, so 1234 is refused and the value cannot overflow. 007
  // passes as 7. On failure *p has still moved past the digits read.
  if (digits == 0 || digits > 3 || v == 0) return false;
  *out = v;
  return true;
}

// Asks for a signal when fd has input. serve() calls this again after handling each one.
void watch(int fd, ose::SIGSELECT no) {
  ose::SIGNAL* s = ose::alloc(sizeof(ose::SIGSELECT), no);
  ose::fd_watch(fd, POLLIN, &s);
}

}  // namespace

// For example, eth.1.12=tap0 gives slot 1, port 12 and device tap0. On failure the reason goes to
// *error, which may be null.
std::optional<TapSpec> parse_tap_spec(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<TapSpec> {
    if (error) *error = "--tap " + text + ": " + why;
    return std::nullopt;
  };
  TapSpec spec;
  const char* p = text.c_str();
  if (std::strncmp(p, "eth.", 4) != 0) return fail("the port is eth.<slot>.<port>");
  p += 4;
  // The tests stop at the first mismatch, so a text that ends early is never read beyond its
  // terminating zero.
  if (!small_number(&p, &spec.slot) || *p++ != '.' || !small_number(&p, &spec.port) || *p++ != '=')
    return fail("the port is eth.<slot>.<port>, then =<device>");
  spec.device = p;
  // IFNAMSIZ is 16 and includes the terminating zero, hence at most 15 characters.
  if (spec.device.empty() || spec.device.size() >= IFNAMSIZ || spec.device == "." || spec.device == "..")
    return fail("the device name has 1 to 15 characters");
  for (char c : spec.device)
    if (!name_char(c)) return fail("the device name has only letters, digits, '_', '-' and '.'");
  return spec;
}

// Walks all messages in one datagram and returns the last state given for ifindex: 1 if up and
// running, 0 if not or if deleted, -1 if the interface is not mentioned.
int netlink_link_state(const uint8_t* msg, size_t size, int ifindex) {
  int state = -1;
  size_t at = 0;
  while (size - at >= sizeof(nlmsghdr)) {
    nlmsghdr h;
    std::memcpy(&h, msg + at, sizeof h);
    // A length shorter than the header must end the walk, since a length of 0 would never advance
    // it.
    if (h.nlmsg_len < sizeof h || h.nlmsg_len > size - at) break;
    if ((h.nlmsg_type == RTM_NEWLINK || h.nlmsg_type == RTM_DELLINK) && h.nlmsg_len >= sizeof h + sizeof(ifinfomsg)) {
      ifinfomsg info;
      std::memcpy(&info, msg + at + sizeof h, sizeof info);
      if (info.ifi_index == ifindex)
        state = h.nlmsg_type == RTM_NEWLINK && (info.ifi_flags & IFF_UP) && (info.ifi_flags & IFF_RUNNING) ? 1 : 0;
    }
    // Messages start on 4-byte boundaries, so a length of 30 advances by 32. The last one may lack
    // its padding, and the check below then stops before at exceeds size.
    size_t step = NLMSG_ALIGN(h.nlmsg_len);
    if (step > size - at) break;
    at += step;
  }
  return state;
}

TapPort::TapPort(ose::Kernel& kernel, HalAgent& hal, uint32_t port, const std::string& device)
    : kernel_(kernel), hal_(hal), port_(port), device_(device), buf_(kReadRoom) {
  start();
}

// The order matters: the wire and the process come last, once all they use is ready. After a
// failure, descriptors already open stay for the destructor to close.
void TapPort::start() {
  const std::string& device = device_;
  HalAgent& hal = hal_;
  auto fail = [&](const std::string& what) {
    error_ = device + ": " + what + (errno ? std::string(": ") + std::strerror(errno) : std::string());
  };
  // fail() appends the system's reason when errno is set, so an old value must not linger.
  errno = 0;
  // Ports count from 1, so the number of ports is itself valid.
  if (port_ == 0 || port_ > hal.state().ports.size()) {
    error_ = device + ": the board has no port " + std::to_string(port_);
    return;
  }
  if (device.empty() || device.size() >= IFNAMSIZ) {
    error_ = "a device name has 1 to 15 characters";
    return;
  }
  tap_ = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (tap_ < 0) return fail("cannot open /dev/net/tun");
  ifreq req{};
  // The request is zeroed and the name is shorter than the field, so a terminating zero remains.
  std::memcpy(req.ifr_name, device.data(), device.size());
  // Without IFF_NO_PI each frame would carry a 4-byte prefix ahead of its Ethernet header.
  req.ifr_flags = IFF_TAP | IFF_NO_PI;
  // Creates the device, or joins an existing TAP of that name; any other kind of
  // interface of that name is refused by the kernel.
  if (::ioctl(tap_, TUNSETIFF, &req) < 0) return fail("not a TAP device that can be opened");
  netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (netlink_ < 0) return fail("no netlink socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Joining the link group before the query below means a change in between is not missed.
  local.nl_groups = RTMGRP_LINK;
  if (::bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) return fail("netlink bind");
  if (::ioctl(netlink_, SIOCGIFINDEX, &req) < 0) return fail("no interface index");
  ifindex_ = req.ifr_ifindex;
  // The device's present state comes as the answer to this query, on the same road as its changes.
  struct {
    nlmsghdr h;
    ifinfomsg info;
  } ask{};
  ask.h.nlmsg_len = sizeof ask;
  ask.h.nlmsg_type = RTM_GETLINK;
  ask.h.nlmsg_flags = NLM_F_REQUEST;
  ask.info.ifi_family = AF_UNSPEC;
  ask.info.ifi_index = ifindex_;
  if (::send(netlink_, &ask, sizeof ask, 0) < 0) return fail("netlink query");
  hal.set_wire(port_, [fd = tap_](const uint8_t* f, size_t n) {
    // A device that cannot take the frame now loses it, as a full link would.
    [[maybe_unused]] ssize_t w = ::write(fd, f, n);
  });
  pid_ = kernel_.spawn(("tap:" + device).c_str(), [this] { serve(); }, 14, 0, true, 16384);
}

// The process goes first because it uses this object. The wire callback holds the descriptor's
// number, so it is removed before the close; otherwise it could write to whatever next gets that
// number.
TapPort::~TapPort() {
  if (running()) ose::kill_proc(pid_);
  if (ok()) hal_.set_wire(port_, {});
  if (netlink_ >= 0) ::close(netlink_);
  if (tap_ >= 0) ::close(tap_);
}

bool TapPort::running() const { return pid_ && kernel_.alive(pid_); }

void TapPort::serve() {
  watch(tap_, kTapReadable);
  watch(netlink_, kLinksReadable);
  for (;;) {
    ose::SIGNAL* s = ose::receive(kAny);
    ose::SIGSELECT no = ose::sig_no(s);
    ose::free_buf(&s);
    if (no == kTapReadable) {
      read_frames();
      // Polling reports input that is still there, so frames left after a full batch cause another
      // wake.
      watch(tap_, kTapReadable);
    } else if (no == kLinksReadable) {
      read_links();
      watch(netlink_, kLinksReadable);
    }
  }
}

void TapPort::read_frames() {
  std::vector<uint8_t>& buf = buf_;
  for (int i = 0; i < kFramesPerWake; ++i) {
    ssize_t n = ::read(tap_, buf.data(), buf.size());
    // Also the normal end of a batch, as the non-blocking read fails when no frame is waiting.
    if (n < 0) return;
    // The port takes every frame, and counts what it drops.
    hal_.receive(port_, buf.data(), static_cast<size_t>(n));
  }
}

void TapPort::read_links() {
  std::vector<uint8_t>& buf = buf_;
  for (;;) {
    ssize_t n = ::recv(netlink_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0) return;
    int state = netlink_link_state(buf.data(), static_cast<size_t>(n), ifindex_);
    // -1 means the datagram said nothing of this device, so the carrier is left alone.
    if (state >= 0) hal_.carrier(port_, state == 1);
  }
}

// Opening with "wb" empties a file that already exists.
PcapFile::PcapFile(HalAgent& hal, const std::string& path) : hal_(hal) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    error_ = path + ": " + std::strerror(errno);
    return;
  }
  // The big-endian form of the classic header: version 2.4, zone 0, accuracy
  // 0, snap length 65535, link type 1 (Ethernet).
  uint8_t h[24];
  // Readers take the byte order from this word, so the record headers in write() must be
  // big-endian too.
  ose::wire::put32(h, 0, 0xA1B2C3D4);
  ose::wire::put16(h, 4, 2);
  ose::wire::put16(h, 6, 4);
  ose::wire::put32(h, 8, 0);
  ose::wire::put32(h, 12, 0);
  ose::wire::put32(h, 16, 65535);
  ose::wire::put32(h, 20, 1);
  if (std::fwrite(h, sizeof h, 1, file_) != 1 || std::fflush(file_) != 0) {
    error_ = path + ": cannot write";
    return;
  }
  // Registered only after the header is written, so no record can come before it. Port and
  // direction are ignored, so the frames form one stream.
  watch_ = hal.watch_frames([this](uint32_t, HalAgent::FrameDir, const uint8_t* f, size_t n) { write(f, n); });
}

PcapFile::~PcapFile() {
  if (watch_) hal_.unwatch_frames(watch_);
  if (file_) std::fclose(file_);
}

// The two length words, bytes stored and bytes on the wire, are equal because frames are never
// cut. frames_ counts only records written and flushed in full.
void PcapFile::write(const uint8_t* frame, size_t size) {
  uint8_t r[16];
  ose::wire::put32(r, 0, ose::calendar_seconds());
  ose::wire::put32(r, 4, ose::calendar_micros());
  ose::wire::put32(r, 8, static_cast<uint32_t>(size));
  ose::wire::put32(r, 12, static_cast<uint32_t>(size));
  // Flushed per frame: the file is read while the board runs.
  if (std::fwrite(r, sizeof r, 1, file_) == 1 && std::fwrite(frame, size, 1, file_) == 1 && std::fflush(file_) == 0)
    ++frames_;
}

}  // namespace peers
