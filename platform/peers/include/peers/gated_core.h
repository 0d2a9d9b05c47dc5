// The simulated routing daemon of one virtual router, "gatedCore:%d.%d" with
// the router's vSwitch and vRouter. Woken by POSIX signal 31 (0x2F1F) it
// pulls the router's interfaces (0xF0B, pages 0xF0C), their addresses (0xF0D,
// pages 0xF0E) and the forwarding setting (0xF18, reply 0xF19), asking for
// each next page until the last, and then answers the wake-up with signal 31.
// It pushes the routes a test gives it (0xF0F) and records the
// acknowledgements (0xF10), answers purge requests (0xF16) with 0xF17, and
// answers route queries (0x2E04) with the routes a test set, at once or late,
// or not at all for a destination it has no route of. A test can hold its
// answers back, slow or stop its pulls, and make it ask as any requester.
// Every signal it takes is checked against its size; the rest are counted.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ose/kernel.h"

namespace peers {

namespace gatedw {
constexpr ose::SIGSELECT kWake = 0x2F1F, kRtQuery = 0x2E04;
constexpr ose::SIGSELECT kIfRqst = 0xF0B, kIfRsp = 0xF0C, kAddrRqst = 0xF0D, kAddrRsp = 0xF0E, kSetRts = 0xF0F,
                         kSetRtsAck = 0xF10, kPurgeRqst = 0xF16, kPurgeRsp = 0xF17, kGblRqst = 0xF18,
                         kGblRsp = 0xF19;
// The tag the daemon puts at +16 of its requests.
constexpr uint32_t kTag = 0x6A7E0001;
}  // namespace gatedw

struct GatedIf {
  uint32_t lower = 0, state = 0;
  uint16_t mtu = 0;
  std::array<uint8_t, 6> mac{};
};
struct GatedAddr {
  uint32_t lower = 0, state = 0, address = 0, mask = 0;
  uint8_t protocol = 0;
  uint32_t handle = 0, flags = 0;
};
// A route entry of a push: the 48-byte route, the protocol, and add
// (nonzero) or remove (0); in an acknowledgement `add` holds the state.
struct GatedRoute {
  uint32_t destination = 0, mask = 0, zero = 0, gateway = 0, ifIndex = 0, type = 4;
  std::array<uint32_t, 6> opaque{};
  uint32_t proto = 0, add = 1;
};
// A reply page as it came: its number, sender, entries, last flag and time (ms).
struct GatedPage {
  ose::SIGSELECT no = 0;
  ose::PROCESS from = 0;
  uint32_t count = 0;
  bool last = false;
  uint64_t atMs = 0;
  uint32_t dest = 0;  // its +12, the request's tag
};
struct GatedAck {
  ose::PROCESS from = 0;
  uint32_t dest = 0, source = 0;
  std::vector<GatedRoute> routes;
};
// A route query answer: next hop and interface (0: no route), sent that long
// after the query.
struct GatedAnswer {
  uint32_t nextHop = 0, ifIndex = 0;
  ose::OSTIME delayMs = 0;
};

class GatedCore {
 public:
  // The daemon of router vSwitch.vRouter, whose IP layer's index is ipLayer.
  GatedCore(ose::Kernel& kernel, uint8_t vSwitch, uint8_t vRouter, uint32_t ipLayer, ose::OSPRIORITY priority = 16);
  ~GatedCore();
  GatedCore(const GatedCore&) = delete;
  GatedCore& operator=(const GatedCore&) = delete;

  ose::PROCESS pid() const { return pid_; }
  bool alive() const;
  void kill();

  // ---- behaviour ----
  // Held wake-up answers go out with answerWake (one each), held purge
  // answers with answerPurge.
  void holdWakeAnswers(bool hold);
  void answerWake();
  void holdPurgeAnswers(bool hold);
  void answerPurge();
  // A pull abandons its walk after that many pages (0: never); each next
  // page is asked for after `ms`.
  void stopAfterPages(uint32_t pages);
  void continueAfter(ose::OSTIME ms);
  // The route query answer of a destination.
  void setRoute(uint32_t dest, GatedAnswer answer);

  // ---- what it sends on its own ----
  // Pushes routes to the router's process, asking for the acknowledgement when `ack`.
  void pushRoutes(ose::PROCESS ip, const std::vector<GatedRoute>& routes, bool ack);
  // Sends a query as a pull would (0xF0B, 0xF0D with the index asked for, or
  // 0xF18), continued page by page like a pull's.
  void ask(ose::PROCESS ip, ose::SIGSELECT no, uint32_t asked);
  // Sends raw bytes (number included) to the router's process as the daemon.
  void sendRaw(ose::PROCESS ip, const std::vector<uint8_t>& bytes);

  // ---- records ----
  uint32_t wakes() const;        // signal 31 received
  uint32_t wakeAnswers() const;  // signal 31 sent back
  uint32_t pulls() const;        // pulls completed
  uint32_t purges() const;
  uint32_t bad() const;  // signals dropped: short, malformed or unknown
  const std::vector<GatedPage>& pages() const;
  // Of the last complete interface and address walks.
  const std::vector<GatedIf>& interfaces() const;
  const std::vector<GatedAddr>& addresses() const;
  // The forwarding setting of the last global reply; -1 before any.
  int forwarding() const;
  const std::vector<GatedAck>& acks() const;
  const std::vector<uint32_t>& queries() const;  // route query destinations

  struct State;

 private:
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0;
};

}  // namespace peers
