/*
 * Runs a simulated event manager against two recorder processes that subscribe to events, each
 * case once with the phantom option off and once with it on. Registrations travel as raw signals;
 * the manager's replies land in the recorders' logs, which the tests compare with the manager's
 * own counters and registration list. The logs are read after k.run() has let the kernel deliver
 * what is pending.
 */
#include "peers/event_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

constexpr uint32_t kActive = 0x4C000D, kStandby = 0x4C000F, kSwitchActive = 0x4C000E;

// The buffer is filled at its full 20 bytes and cut afterwards, so both words can be written
// whatever `size` is. A size of kRegId + 3 leaves three of the id's four bytes.
std::vector<uint8_t> registration(uint32_t id, size_t size = 20) {
  std::vector<uint8_t> b(20, 0);
  wire::put32(b.data(), 0, evtmgr::kRegister);
  wire::put32(b.data(), evtmgr::kRegId, id);
  b.resize(size);
  return b;
}

// Acknowledged ids in arrival order, each from `from`.
std::vector<uint32_t> acks(const Recorder& r, SIGSELECT number, PROCESS from) {
  std::vector<uint32_t> out;
  for (const Reply& x : r.log())
    if (x.number == number) {
      EXPECT_EQ(x.sender, from);
      out.push_back(x.u32(evtmgr::kRegId));
    }
  return out;
}

struct EventManagerTest : ::testing::TestWithParam<bool> {  // phantom or not
  Kernel k{KernelConfig{.echo_errors = false}};
  PROCESS server = NameServer::start(k);  // the manager publishes its name first
  EventManager evm{k, {.phantom = GetParam()}};
  Recorder a{k, "a"}, b{k, "b"};
};

TEST_P(EventManagerTest, AcknowledgesRegistrationsAsSetAndHeld) {
  a.send(evm.pid(), registration(kActive));
  a.send(evm.pid(), registration(kActive));  // again: kept once
  // The two requests above must still be answered with kRegistered, although k.run() comes later,
  // so this call has to stay between the sends.
  evm.set_ack(evtmgr::kRegisteredOther);
  a.send(evm.pid(), registration(kStandby));
  evm.hold_acks(true);
  b.send(evm.pid(), registration(kActive));
  b.send(evm.pid(), registration(kSwitchActive, evtmgr::kRegId + 3));  // no whole id
  k.run();
  EXPECT_EQ(acks(a, evtmgr::kRegistered, evm.pid()), (std::vector<uint32_t>{kActive, kActive}));
  EXPECT_EQ(acks(a, evtmgr::kRegisteredOther, evm.pid()), (std::vector<uint32_t>{kStandby}));
  EXPECT_TRUE(b.log().empty());
  // Five signals were sent: the repeated one counts as a request, the cut one only as malformed.
  EXPECT_EQ(evm.registration_requests(), 4u);
  EXPECT_EQ(evm.malformed(), 1u);
  EXPECT_EQ(evm.registrations(), (std::vector<EventRegistration>{
                                     {a.pid(), kActive}, {a.pid(), kStandby}, {b.pid(), kActive}}));
  // The registration is already listed above while its acknowledgement is held; releasing it
  // yields one reply with the number set by set_ack, and none for the cut signal.
  evm.answer_acks();
  k.run();
  EXPECT_EQ(acks(b, evtmgr::kRegisteredOther, evm.pid()), (std::vector<uint32_t>{kActive}));
  EXPECT_EQ(b.log().size(), 1u);
}

TEST_P(EventManagerTest, SendsAnEventToItsRegisteredProcessesOnly) {
  a.send(evm.pid(), registration(kActive));
  a.send(evm.pid(), registration(kSwitchActive));
  b.send(evm.pid(), registration(kSwitchActive));
  k.run();
  // Drops the acknowledgements, so that index 0 below is the first event.
  a.clear();
  b.clear();
  EXPECT_EQ(evm.send_event(kSwitchActive, 5), 2u);
  EXPECT_EQ(evm.send_event(kStandby), 0u);
  EXPECT_EQ(evm.send_event(kActive), 1u);
  k.run();
  ASSERT_EQ(a.log().size(), 2u);
  ASSERT_EQ(b.log().size(), 1u);
  const Reply& e = a.log()[0];
  EXPECT_EQ(e.number, evtmgr::kEvent);
  EXPECT_EQ(e.sender, evm.pid());
  EXPECT_EQ(e.bytes.size(), evtmgr::kRaisedSize);
  EXPECT_EQ(e.u32(evtmgr::kId), kSwitchActive);
  EXPECT_EQ(e.u32(evtmgr::kVSwitch), 5u);
  EXPECT_EQ(e.u8(evtmgr::kSubscriber), 5);
  EXPECT_EQ(b.log()[0].bytes, e.bytes);
  EXPECT_EQ(a.log()[1].u32(evtmgr::kId), kActive);
  EXPECT_EQ(a.log()[1].u32(evtmgr::kVSwitch), 0u);

  // A dead subscriber gets nothing; a dead manager sends nothing and forgets.
  kill_proc(b.pid());
  EXPECT_EQ(evm.send_event(kSwitchActive, 1), 1u);
  evm.kill();
  EXPECT_EQ(evm.send_event(kSwitchActive, 1), 0u);
  EXPECT_TRUE(evm.registrations().empty());
}

INSTANTIATE_TEST_SUITE_P(EventManager, EventManagerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Phantom" : "Local"; });

}  // namespace
