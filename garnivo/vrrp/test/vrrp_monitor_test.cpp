// The redundancy monitor: its registrations at the event manager, the state
// request to the redundancy service, the redundancy state it follows, the
// peers coming and going, and peer signals too short for their fields, with
// both peers as processes that keep what they are sent, and with the
// simulated event manager and redundancy service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ose/zorl_pool_info.h"
#include "peers/event_manager.h"
#include "peers/name_server.h"
#include "peers/redundancy_service.h"
#include "vrrp_fake_host.h"

namespace {

using namespace vrrp;
using namespace vrrp::test;
using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;

// Differs from FakeHost's default of 1, so a 3 seen in a state request can't be that default.
constexpr uint8_t kSwitch = 3;
// The transition events' fields: the name, then old state, event, new state.
constexpr size_t kName = 80, kOld = 96, kEv = 97, kNew = 98;

using Entry = bool (*)(Vrrp*, void*);

// Drives the monitor by hand. The sinks in World record what they get but don't answer, and Node's
// process frees peer signals without passing them to the engine, so a test makes each
// acknowledgement, event and reply itself and calls the engine's entry point through peer(). World
// comes first because n refers to a node inside it.
struct Monitor {
  World w;
  Node& n = w.node();

  Monitor() {
    // w.node() has already created the engine, with both pids still 0 and the switch still 1.
    // These values reach the monitor because it asks the host for them when it needs them, not at
    // creation.
    n.host.evtMgr = w.evtMgr.pid;
    n.host.vsrp = w.vsrp.pid;
    n.host.vswitch = kSwitch;
  }
  VsrpMonitor& m() { return n.v->monitor; }

  void attachEvtMgr() { n.in([&] { vrrp_handleEvtMgrAttached(n.v); }); }
  void attachVsrp() { n.in([&] { vrrp_handleVsrpAttached(n.v); }); }
  void evtMgrDied() { n.in([&] { vrrp_handleEvtMgrDied(n.v); }); }
  void vsrpDied() { n.in([&] { vrrp_handleVsrpDied(n.v); }); }

  // A peer's signal of `size` bytes in a buffer that holds all of `b`: any
  // bytes past its size are there, but are not the signal's.
  void peer(Entry entry, const std::vector<uint8_t>& b, size_t size) {
    // Capturing by reference holds because in() runs the kernel before it returns, so the lambda
    // is done while entry, b and size still exist.
    n.in([&] {
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), get32(b.data(), 0));
      memcpy(ose::bytes(s), b.data(), b.size());
      // The size is cut after the copy, so a handler that ignores the signal's size would find
      // believable field values behind it instead of noise. That is what the short-signal test
      // depends on.
      ASSERT_TRUE(ose::set_sigsize(&s, static_cast<ose::OSBUFSIZE>(size)));
      EXPECT_FALSE(entry(n.v, s));  // the caller frees
      ose::free_buf(&s);
    });
  }
  static std::vector<uint8_t> ackBytes(uint32_t id, uint32_t no = sig::kEvtRegAck) {
    std::vector<uint8_t> b(mon::kAckMin);
    put32(b.data(), 0, no);
    put32(b.data(), mon::kAckId, id);
    return b;
  }
  // Built long enough for the switch field even when the id is one whose switch doesn't matter, so
  // one builder serves all four ids.
  static std::vector<uint8_t> eventBytes(uint32_t id, uint32_t vswitch) {
    std::vector<uint8_t> b(mon::kEventVswitchMin);
    put32(b.data(), 0, sig::kEvent);
    put32(b.data(), mon::kEventId, id);
    put32(b.data(), mon::kEventVswitch, vswitch);
    return b;
  }
  static std::vector<uint8_t> replyBytes(uint16_t state) {
    std::vector<uint8_t> b(mon::kStateRspMin);
    put32(b.data(), 0, sig::kVsrpStateRsp);
    put16(b.data(), mon::kStateRspState, state);
    return b;
  }
  void ack(uint32_t id, uint32_t no = sig::kEvtRegAck) { peer(vrrp_handleEvtMgrAck, ackBytes(id, no), mon::kAckMin); }
  void event(uint32_t id, uint32_t vswitch = kSwitch) {
    peer(vrrp_handleEvent, eventBytes(id, vswitch), mon::kEventVswitchMin);
  }
  void reply(uint16_t state) { peer(vrrp_handleVsrpRsp, replyBytes(state), mon::kStateRspMin); }

  // Both peers attached and every registration but the last acknowledged.
  void allButLastAck() {
    // Event manager first, so a trail taken from here begins 1, 3. The three acknowledgements then
    // leave the monitor in kWaitingAcks with kRegOrder[3] still open.
    attachEvtMgr();
    attachVsrp();
    for (int i = 0; i < 3; ++i) ack(sig::kRegOrder[i]);
  }
  // Following, with the redundancy state the reply gave.
  void following(uint16_t replied = 2) {
    // Reply 1 gives active and any other value standby, so the default of 2 starts a test in
    // standby. The closing ASSERT leaves just this helper when it fails; the test itself runs on.
    allButLastAck();
    ack(sig::kRegOrder[3]);
    reply(replied);
    ASSERT_EQ(m().state, VsrpMonitor::kFollowing);
  }

  // The monitor's states, one a step, from its transition events.
  std::vector<uint32_t> trail() {
    // Reads the module's event queue, which keeps everything since the start or the last
    // clearEvents(). A step that ends in the state it began in is listed too, so repeated numbers
    // are expected.
    std::vector<uint32_t> out;
    for (const RaisedEvent& e : w.events(vrrpevt_state_transition, n.pid))
      if (e.str(kName) == "vsrpMon") out.push_back(e.u8(kNew));
    return out;
  }
  // The unexpected reports, as "old,event,new".
  std::vector<std::string> unexpected() {
    std::vector<std::string> out;
    for (const RaisedEvent& e : w.events(vrrpevt_unexpected_state_transition, n.pid))
      if (e.str(kName) == "vsrpMon")
        out.push_back(std::to_string(e.u8(kOld)) + "," + std::to_string(e.u8(kEv)) + "," + std::to_string(e.u8(kNew)));
    return out;
  }
  // The event ids of the registrations the event manager got, in order.
  std::vector<uint32_t> registrations() {
    // Also checks the size and the zero words at offsets 4 and 12 of every registration it meets.
    // The sink keeps old signals, so a test that wants just the new ones clears evtMgr.got first.
    std::vector<uint32_t> out;
    for (const auto& b : w.evtMgr.got)
      if (get32(b.data(), 0) == sig::kEvtReg) {
        EXPECT_EQ(b.size(), mon::kRegSize);
        EXPECT_EQ(get32(b.data(), 4), 0u);
        EXPECT_EQ(get32(b.data(), 12), 0u);
        out.push_back(get32(b.data(), mon::kRegId));
      }
    return out;
  }
  size_t stateRequests() { return w.vsrp.count(sig::kVsrpStateReq); }
};

// The ids in the order they are sent, which is not numeric: 0x4C000D, 0x4C000F, 0x4C000E,
// 0x4C0010.
const std::vector<uint32_t> kAllFour(std::begin(sig::kRegOrder), std::end(sig::kRegOrder));

TEST(VsrpMonitor, AllAcksWhileUnknownAskTheStateThenFollow) {
  // Either peer may come first; both 0x502 and 0x504 acknowledge.
  for (bool evtMgrFirst : {true, false}) {
    SCOPED_TRACE(evtMgrFirst ? "event manager first" : "service first");
    Monitor t;
    if (evtMgrFirst) t.attachEvtMgr();
    else t.attachVsrp();
    // One peer alone isn't enough: registrations go out when the second one attaches.
    EXPECT_TRUE(t.registrations().empty());
    if (evtMgrFirst) t.attachVsrp();
    else t.attachEvtMgr();
    EXPECT_EQ(t.registrations(), (std::vector<uint32_t>{0x4C000D, 0x4C000F, 0x4C000E, 0x4C0010}));
    EXPECT_EQ(t.m().state, VsrpMonitor::kRegistering);

    t.ack(0x4C000D);
    // The other answer number counts like the normal one; if it didn't, the fourth answer below
    // couldn't complete the set.
    t.ack(0x4C000F, sig::kEvtRegNak);
    t.ack(0x4C000E);
    EXPECT_EQ(t.m().state, VsrpMonitor::kWaitingAcks);
    EXPECT_EQ(t.stateRequests(), 0u);
    EXPECT_EQ(t.m().registered, 0);

    t.ack(0x4C0010);
    EXPECT_EQ(t.m().state, VsrpMonitor::kStateRequested);
    EXPECT_EQ(t.m().registered, 1);
    ASSERT_EQ(t.stateRequests(), 1u);
    // The sink holds the signal's image from offset 0, so the offsets here include the signal
    // number in the first four bytes.
    const std::vector<uint8_t>& req = t.w.vsrp.got.back();
    ASSERT_EQ(req.size(), mon::kStateReqSize);
    EXPECT_EQ(get32(req.data(), 4), 0u);
    EXPECT_EQ(get32(req.data(), 8), 0u);
    EXPECT_EQ(get16(req.data(), 12), 0u);
    EXPECT_EQ(req[mon::kStateReqVswitch], kSwitch);
    EXPECT_EQ(t.m().redundancyState, kRedUnknown);

    t.reply(1);
    EXPECT_EQ(t.m().state, VsrpMonitor::kFollowing);
    EXPECT_EQ(t.m().redundancyState, kRedActive);
    t.event(0x4C000F);
    EXPECT_EQ(t.m().redundancyState, kRedStandby);
    t.event(0x4C000D);
    EXPECT_EQ(t.m().redundancyState, kRedActive);
    // Traced: 1 or 2 for the first peer, 3 for the second, a 4 for each of the four
    // acknowledgements, then a separate step to 5 when the state is asked for, 6 for the reply and
    // 6 again for each of the two events.
    EXPECT_EQ(t.trail(), (std::vector<uint32_t>{evtMgrFirst ? 1u : 2u, 3, 4, 4, 4, 4, 5, 6, 6, 6}));
    EXPECT_TRUE(t.unexpected().empty());
  }
}

TEST(VsrpMonitor, ReplyOtherThanActiveIsStandby) {
  // 0x101 has 1 in its low byte, so it shows that the whole 16-bit field is compared. The first
  // element spells out std::pair so that the others can be bare braces.
  for (auto [replied, want] : {std::pair{1, kRedActive}, {2, kRedStandby}, {0, kRedStandby}, {0x101, kRedStandby}}) {
    SCOPED_TRACE(replied);
    Monitor t;
    t.following(static_cast<uint16_t>(replied));
    EXPECT_EQ(t.m().redundancyState, want);
  }
}

TEST(VsrpMonitor, ActiveEventBeforeLastAckFollowsWithoutRequest) {
  Monitor t;
  t.allButLastAck();
  // An event that arrives while acknowledgements are outstanding already tells the redundancy
  // state, so the last acknowledgement has nothing left to ask for and leads straight to
  // kFollowing.
  t.event(0x4C000D);
  EXPECT_EQ(t.m().state, VsrpMonitor::kWaitingAcks);
  EXPECT_EQ(t.m().redundancyState, kRedActive);
  t.ack(sig::kRegOrder[3]);
  EXPECT_EQ(t.m().state, VsrpMonitor::kFollowing);
  EXPECT_EQ(t.stateRequests(), 0u);
  // Three acknowledgements, the event and the last acknowledgement make five 4s; the 6 follows
  // with no 5 between.
  EXPECT_EQ(t.trail(), (std::vector<uint32_t>{1, 3, 4, 4, 4, 4, 4, 6}));
}

TEST(VsrpMonitor, SwitchEventsCountOnlyForThisSwitch) {
  // Where the event must count, the starting state is the opposite of the wanted one; where it
  // must be ignored, the two agree. 0x4C000E and 0x4C0010 depend on the switch number, 0x4C000D
  // and 0x4C000F don't. 0x100 + kSwitch is 0x103, whose low byte is 3, so a comparison cut to one
  // byte would wrongly accept it.
  struct Case {
    uint32_t from;  // the reply's state before the event
    uint32_t id, vswitch;
    RedundancyState want;
  } cases[] = {
      {2, 0x4C000E, kSwitch, kRedActive},       {2, 0x4C000E, kSwitch + 1, kRedStandby},
      {2, 0x4C000E, 0x100 + kSwitch, kRedStandby}, {1, 0x4C0010, kSwitch, kRedStandby},
      {1, 0x4C0010, 0, kRedActive},             {1, 0x4C000F, kSwitch + 1, kRedStandby},
      {2, 0x4C000D, kSwitch + 1, kRedActive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " for switch " + std::to_string(c.vswitch));
    Monitor t;
    t.following(static_cast<uint16_t>(c.from));
    t.event(c.id, c.vswitch);
    EXPECT_EQ(t.m().redundancyState, c.want);
    EXPECT_EQ(t.m().state, VsrpMonitor::kFollowing);
  }
}

TEST(VsrpMonitor, UnknownEventIsReportedAndChangesNothing) {
  Monitor t;
  t.following(1);
  t.event(0x4C0011);
  EXPECT_EQ(t.m().redundancyState, kRedActive);
  EXPECT_EQ(t.m().state, VsrpMonitor::kFollowing);
  EXPECT_EQ(t.w.debugTexts(t.n.pid), (std::vector<std::string>{"Received an unexpected event from the event manager"}));
}

TEST(VsrpMonitor, ServiceRestartAsksAgainWithoutRegistering) {
  Monitor t;
  t.following(1);
  // Both records are emptied so that registrations() and trail() show just what the restart
  // causes. vsrp.got is kept, which is why the request count below is 2.
  t.w.evtMgr.got.clear();
  t.w.clearEvents();
  t.vsrpDied();
  EXPECT_EQ(t.m().state, VsrpMonitor::kEvtMgrUp);
  EXPECT_EQ(t.m().redundancyState, kRedUnknown);
  t.attachVsrp();
  EXPECT_EQ(t.m().state, VsrpMonitor::kStateRequested);
  EXPECT_EQ(t.stateRequests(), 2u);
  EXPECT_TRUE(t.registrations().empty());
  t.reply(2);
  EXPECT_EQ(t.m().redundancyState, kRedStandby);
  // The registrations outlive the service, so the monitor passes from 3 straight to 5 with no 4s
  // for acknowledgements.
  EXPECT_EQ(t.trail(), (std::vector<uint32_t>{1, 3, 5, 6}));
}

TEST(VsrpMonitor, EventManagerRestartRegistersAgain) {
  Monitor t;
  t.following(1);
  t.w.evtMgr.got.clear();
  t.evtMgrDied();
  EXPECT_EQ(t.m().state, VsrpMonitor::kVsrpUp);
  EXPECT_EQ(t.m().redundancyState, kRedUnknown);
  // Unlike a restart of the service, losing the event manager voids the registrations, so all four
  // must be sent and acknowledged again before the state is asked for.
  EXPECT_EQ(t.m().registered, 0);
  t.attachEvtMgr();
  EXPECT_EQ(t.registrations(), kAllFour);
  for (uint32_t id : kAllFour) t.ack(id);
  EXPECT_EQ(t.m().state, VsrpMonitor::kStateRequested);
  EXPECT_EQ(t.stateRequests(), 2u);
  // Losing both goes back to idle.
  t.evtMgrDied();
  t.vsrpDied();
  EXPECT_EQ(t.m().state, VsrpMonitor::kIdle);
}

TEST(VsrpMonitor, UnknownPeerProcessIsSentNothing) {
  Monitor t;
  t.n.host.evtMgr = 0;
  t.n.host.vsrp = 0;
  t.attachEvtMgr();
  t.attachVsrp();
  // A pid of 0 suppresses the sending but not the transition; the pending list must stay empty as
  // well.
  EXPECT_EQ(t.m().state, VsrpMonitor::kRegistering);
  EXPECT_TRUE(t.w.evtMgr.got.empty());
  EXPECT_TRUE(t.m().pending.empty());
}

TEST(VsrpMonitor, SignalsThatCannotBeHadAreSkipped) {
  // The reserve pool refuses while `starve` is set: the monitor goes on
  // without the registration or request instead of ending the process.
  Monitor t;
  bool starve = true;
  // Stands in for the reserve pool: a null buffer with result 0 is a refusal, a buffer with result
  // 1 a grant. The flag is captured by reference, so the test can switch between the two midway.
  t.w.k.bios_install(ZORL_POOL_INFO_SERVICE, [&](uintptr_t a0, uintptr_t, uintptr_t) -> uint32_t {
    auto* rq = reinterpret_cast<ZORL_POOL_INFO*>(a0);
    rq->buffer = starve ? nullptr : ose::alloc(rq->size, 0);
    rq->result = starve ? 0 : 1;
    return 0u;
  });
  t.attachEvtMgr();
  t.attachVsrp();
  EXPECT_EQ(t.m().state, VsrpMonitor::kRegistering);
  EXPECT_TRUE(t.registrations().empty());
  EXPECT_TRUE(t.m().pending.empty());

  // Registered, then the service restarts while nothing can be had.
  t.evtMgrDied();
  // The service is still attached, so bringing back the event manager alone is enough to register,
  // this time with signals to be had.
  starve = false;
  t.attachEvtMgr();
  for (uint32_t id : kAllFour) t.ack(id);
  t.reply(2);
  ASSERT_EQ(t.m().state, VsrpMonitor::kFollowing);
  const size_t asked = t.stateRequests();
  t.vsrpDied();
  starve = true;
  t.attachVsrp();
  // The state moves on although no request left, as the unchanged count shows.
  EXPECT_EQ(t.m().state, VsrpMonitor::kStateRequested);
  EXPECT_EQ(t.stateRequests(), asked);
}

TEST(VsrpMonitor, SignalsTheTableDoesNotExpectAreReported) {
  {
    Monitor t;  // an acknowledgement while idle
    t.ack(0x4C000D);
    EXPECT_EQ(t.m().state, VsrpMonitor::kIdle);
    EXPECT_EQ(t.unexpected(), (std::vector<std::string>{"0,2,0"}));
  }
  {
    Monitor t;  // an event while registering, a reply while following
    t.attachEvtMgr();
    t.attachVsrp();
    t.event(0x4C000D);
    // An unexpected event is reported and its content dropped, so the active state it carried must
    // not show up later.
    EXPECT_EQ(t.m().redundancyState, kRedUnknown);
    for (uint32_t id : kAllFour) t.ack(id);
    t.reply(2);
    t.reply(1);
    EXPECT_EQ(t.m().redundancyState, kRedStandby);
    // Each entry reads old state, event, new state: 3,8,3 is the event while registering and 6,4,6
    // the second reply while following. Old and new are equal because the signal moved nothing.
    EXPECT_EQ(t.unexpected(), (std::vector<std::string>{"3,8,3", "6,4,6"}));
  }
}

// A short signal must be reported as unexpected and change nothing, even though the missing bytes
// sit in the buffer. Sending the same bytes at full size afterwards proves the content would have
// counted, so the first result is due to the size alone.
TEST(VsrpMonitor, ShortSignalsReadNothing) {
  // Each signal is one byte short of a field that is in its buffer, holding
  // what would move the monitor on.
  struct Case {
    const char* what;
    Entry entry;
    std::vector<uint8_t> bytes;
    size_t size;
    uint32_t event;
  } cases[] = {
      {"acknowledgement", vrrp_handleEvtMgrAck, Monitor::ackBytes(0x4C0010), mon::kAckMin - 1, kRegRsp},
      {"bare acknowledgement", vrrp_handleEvtMgrAck, Monitor::ackBytes(0x4C0010), 4, kRegRsp},
      {"event", vrrp_handleEvent, Monitor::eventBytes(0x4C000D, kSwitch), mon::kEventMin - 1, kVsrpEvent},
      {"switch event", vrrp_handleEvent, Monitor::eventBytes(0x4C000E, kSwitch), mon::kEventVswitchMin - 1,
       kVsrpEvent},
      {"reply", vrrp_handleVsrpRsp, Monitor::replyBytes(1), mon::kStateRspMin - 1, kVsrpState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Monitor t;
    t.allButLastAck();
    // A reply is expected only once the state has been requested, so this case needs the fourth
    // acknowledgement first. The others start in kWaitingAcks.
    if (c.event == kVsrpState) t.ack(sig::kRegOrder[3]);
    const uint32_t before = t.m().state;
    const uint8_t registered = t.m().registered;
    t.peer(c.entry, c.bytes, c.size);
    EXPECT_EQ(t.m().state, before);
    EXPECT_EQ(t.m().redundancyState, kRedUnknown);
    EXPECT_EQ(t.m().registered, registered);
    EXPECT_EQ(t.unexpected(), (std::vector<std::string>{std::to_string(before) + "," + std::to_string(c.event) + "," +
                                                        std::to_string(before)}));
    // The whole signal then counts.
    t.peer(c.entry, c.bytes, c.bytes.size());
    // The acknowledgement cases set registered, being the last one missing; the events and the
    // reply set the redundancy state instead.
    EXPECT_TRUE(t.m().registered != registered || t.m().redundancyState != kRedUnknown);
  }
}

// An IP process that hands the peers' signals to the engine, as the IP layer
// does, with the simulated event manager and redundancy service.
struct WithPeers {
  // The name server and both simulated peers start on this kernel, so it must be declared before
  // them.
  World w;
  ose::PROCESS names = peers::NameServer::start(w.k);
  peers::EventManager em{w.k};
  peers::RedundancyService rs{w.k};
  // Its world pointer stays null, so a packet sent through it would be recorded but not delivered
  // to any node.
  FakeHost host;
  Vrrp* v = nullptr;
  ose::PROCESS pid = 0;
  std::deque<std::function<void()>> calls;

  WithPeers() {
    host.evtMgr = em.pid();
    host.vsrp = rs.pid();
    host.vswitch = kSwitch;
    // The handlers' results are ignored because these entry points leave the signal to the caller,
    // and the loop frees each one after the switch. Timer signals fall to the default case and are
    // freed without reaching the engine.
    pid = w.k.spawn("ip.3", [this] {
      static const ose::SIGSELECT any[] = {0};
      for (;;) {
        ose::SIGNAL* s = ose::receive(any);
        switch (ose::sig_no(s)) {
          case kCall:
            while (!calls.empty()) {
              auto f = std::move(calls.front());
              calls.pop_front();
              f();
            }
            break;
          case sig::kEvtRegAck:
          case sig::kEvtRegNak: vrrp_handleEvtMgrAck(v, s); break;
          case sig::kEvent: vrrp_handleEvent(v, s); break;
          case sig::kVsrpStateRsp: vrrp_handleVsrpRsp(v, s); break;
          default: break;
        }
        ose::free_buf(&s);
      }
    });
    in([this] { v = vrrp_create(&host); });
  }
  ~WithPeers() {
    // The engine is destroyed inside its own process, as it was created, while host and the kernel
    // still exist.
    in([this] { vrrp_destroy(v); });
  }
  void in(std::function<void()> f) {
    calls.push_back(std::move(f));
    ose::SIGNAL* s = ose::alloc(8, kCall);
    ose::send(&s, pid);
    w.k.run();
  }
  VsrpMonitor& m() { return v->monitor; }
};

TEST(VsrpMonitor, FollowsTheSimulatedPeers) {
  for (ose::SIGSELECT ack : {sig::kEvtRegAck, sig::kEvtRegNak}) {
    SCOPED_TRACE(ack);
    WithPeers t;
    t.em.set_ack(ack);
    t.rs.set_state(peers::vsrp::kActive);
    // Both attachments run in one call. The kernel then carries the registrations,
    // acknowledgements, request and reply between the processes before in() returns, so the
    // monitor is already following at the next line.
    t.in([&] {
      vrrp_handleVsrpAttached(t.v);
      vrrp_handleEvtMgrAttached(t.v);
    });
    ASSERT_EQ(t.m().state, VsrpMonitor::kFollowing);
    EXPECT_EQ(t.m().redundancyState, kRedActive);
    std::vector<uint32_t> ids;
    for (const peers::EventRegistration& r : t.em.registrations()) {
      EXPECT_EQ(r.process, t.pid);
      ids.push_back(r.id);
    }
    EXPECT_EQ(ids, kAllFour);
    EXPECT_EQ(t.rs.requests(), 1u);
    EXPECT_EQ(t.rs.last_vswitch(), kSwitch);

    t.em.send_event(0x4C000F, kSwitch);
    t.w.k.run();
    EXPECT_EQ(t.m().redundancyState, kRedStandby);
    // Switch 4 is not this one, so the standby state must hold; the same id for switch 3 then
    // turns it active.
    t.em.send_event(0x4C000E, kSwitch + 1);
    t.w.k.run();
    EXPECT_EQ(t.m().redundancyState, kRedStandby);
    t.em.send_event(0x4C000E, kSwitch);
    t.w.k.run();
    EXPECT_EQ(t.m().redundancyState, kRedActive);
    EXPECT_EQ(t.em.malformed() + t.rs.malformed(), 0u);
  }
}

}  // namespace
