// The console's redundancy-service and event-manager commands against the
// simulated peers: what a line changes, what it sends to a subscriber, and
// the clear refusal of a line that does not read; then on the board, virtual
// routers made, seen and boosted through them and the tables.
#include "vrrp_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_output.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

namespace {

// The first two ids are the ones "vsrp state" sends. The third is never sent by it, so an event
// with that id can only come from an "evtmgr event" line.
constexpr uint32_t kBecameActive = 0x4C000D, kBecameStandby = 0x4C000F, kSwitchActive = 0x4C000E;

// A line the console cannot split fails the test here, before any command gets a wrong list of
// words.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  EXPECT_TRUE(console_split(line, &w));
  return w;
}

// The recorder named ip.0 plays the subscriber: it registers for events, takes them and asks for
// the state by message, so the tests see what a command does from the receiving side. The kernel
// is declared first because the server and the peers are built on it, and members are destroyed in
// reverse order, so it outlives them. The console comes last since it is built from the two peers
// it drives.
struct VrrpConsoleTest : ::testing::Test {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  ose::PROCESS server = peers::NameServer::start(k);
  peers::EventManager evm{k};
  peers::RedundancyService vsrp{k};
  peers::Recorder ip{k, "ip.0"};
  VrrpConsole console{vsrp, evm};

  // Registers the recorder for the three ids, with one 20-byte message each: the message number at
  // offset 0, the event id at kRegId.
  void SetUp() override {
    for (uint32_t id : {kBecameActive, kBecameStandby, kSwitchActive}) {
      std::vector<uint8_t> reg(20, 0);
      ose::wire::put32(reg.data(), 0, peers::evtmgr::kRegister);
      ose::wire::put32(reg.data(), peers::evtmgr::kRegId, id);
      ip.send(evm.pid(), reg);
    }
    // The registrations must be handled before a test sends an event, or the event would count no
    // subscriber. Clearing the log afterwards lets each test start with an empty one.
    k.run();
    ip.clear();
  }
  // Runs a line as the console would: the first word picks the command and is taken off, because
  // the handlers expect only the arguments. Anything but "vsrp" goes to evtmgr. Running the kernel
  // before returning lets the events the command sent reach the recorder, so a test can look at
  // them at once.
  Console::Reply run(const std::string& line) {
    std::vector<std::string> w = words(line);
    const std::string name = w.front();
    w.erase(w.begin());
    Console::Reply r = name == "vsrp" ? console.vsrp(w) : console.evtmgr(w);
    k.run();
    return r;
  }
  // The ids and virtual switches of the events the subscriber got.
  std::vector<std::pair<uint32_t, uint32_t>> events() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const peers::Reply& r : ip.log())
      if (r.number == peers::evtmgr::kEvent) out.emplace_back(r.u32(peers::evtmgr::kId), r.u32(peers::evtmgr::kVSwitch));
    // Reading empties the log, so each call returns only what came since the last one. Messages of
    // other numbers are dropped with it.
    ip.clear();
    return out;
  }
  // Asks the service by message, as a client does, instead of looking into the peer object. It
  // needs a running service: with no reply the expectation fails and 0 is returned. It also clears
  // the log, so events still of interest must be read with events() first.
  uint16_t replied_state() {
    std::vector<uint8_t> req(peers::vsrp::kRequestSize, 0);
    ose::wire::put32(req.data(), 0, peers::vsrp::kStateRequest);
    ip.send(vsrp.pid(), req);
    auto r = ip.wait_for(peers::vsrp::kStateReply, 0);
    EXPECT_TRUE(r);
    ip.clear();
    return r ? ose::wire::get16(r->bytes.data(), peers::vsrp::kState) : 0;
  }
};

TEST_F(VrrpConsoleTest, AStateIsRepliedFromNowOnAndSentAsTheSystemsEvent) {
  struct Case {
    const char* line;
    uint16_t state;
    uint32_t event;
    const char* text;
  };
  // Only 1 counts as active. 0x1 is the same number in hexadecimal, and 65535, the largest
  // allowed, comes back whole in the reply while its event is the standby one.
  for (const Case& c : {
           Case{"vsrp state 1", 1, kBecameActive, "redundancy state 1 (active)\nevent 0x4c000d vswitch 0 sent to 1 subscriber\n"},
           Case{"vsrp state 2", 2, kBecameStandby, "redundancy state 2 (standby)\nevent 0x4c000f vswitch 0 sent to 1 subscriber\n"},
           Case{"vsrp state 0x1", 1, kBecameActive, "redundancy state 1 (active)\nevent 0x4c000d vswitch 0 sent to 1 subscriber\n"},
           Case{"vsrp state 65535", 65535, kBecameStandby, "redundancy state 65535 (standby)\nevent 0x4c000f vswitch 0 sent to 1 subscriber\n"},
       }) {
    SCOPED_TRACE(c.line);
    Console::Reply r = run(c.line);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(events(), (std::vector<std::pair<uint32_t, uint32_t>>{{c.event, 0}}));
    EXPECT_EQ(replied_state(), c.state);
  }
}

TEST_F(VrrpConsoleTest, ALineThatDoesNotReadIsRefusedAndChangesNothing) {
  // Puts the service in a known state and drains the event this causes, so that the empty log and
  // the reply of 1 at the end prove that no refused line got through.
  run("vsrp state 1");
  events();
  // The bad numbers fail at different checks: 65536 is one over the 16-bit limit, the 20-digit
  // number is longer than the 12 characters allowed, and 0x1FFFFFFFF, with 11 characters, passes
  // that length but exceeds 32 bits. "vsrp die now" must be refused for its extra word before
  // anything ends, which the alive() check after the loop confirms.
  for (const char* line : {"vsrp", "vsrp state", "vsrp state 65536", "vsrp state -1", "vsrp state 1x", "vsrp state 1 2",
                           "vsrp state 99999999999999999999", "vsrp reports all", "vsrp die now", "vsrp start",
                           "evtmgr", "evtmgr event", "evtmgr event x", "evtmgr event 0x1FFFFFFFF", "evtmgr event 1 vswitch",
                           "evtmgr event 1 vswitch 256", "evtmgr event 1 realm 2", "evtmgr send 1"}) {
    SCOPED_TRACE(line);
    Console::Reply r = run(line);
    EXPECT_FALSE(r.ok);
    // Every usage text contains " takes ", which tells a refused line from the "is not running"
    // answer.
    EXPECT_NE(r.text.find(" takes "), std::string::npos) << r.text;
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(replied_state(), 1);
  EXPECT_TRUE(vsrp.alive());
}

TEST_F(VrrpConsoleTest, EventsGoToTheirSubscribersWithTheVirtualSwitch) {
  Console::Reply r = run("evtmgr event 0x4C000E vswitch 3");
  EXPECT_EQ(r.text, "event 0x4c000e vswitch 3 sent to 1 subscriber\n");
  EXPECT_EQ(events(), (std::vector<std::pair<uint32_t, uint32_t>>{{kSwitchActive, 3}}));
  r = run("evtmgr event 4980752");  // 0x4C0010: nobody registered for it
  // An event without a subscriber is still a good command: it succeeds and reports a count of 0.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "event 0x4c0010 vswitch 0 sent to 0 subscribers\n");
  EXPECT_TRUE(events().empty());
}

TEST_F(VrrpConsoleTest, TheServiceDiesOrLosesItsNameOnceAndShowsItsReports) {
  std::vector<uint8_t> report(peers::vsrp::kReportSize, 0);
  ose::wire::put32(report.data(), 0, peers::vsrp::kReport);
  ose::wire::put32(report.data(), peers::vsrp::kIfIndex, 0x500A0000);  // vlan.10
  report[peers::vsrp::kVrid] = 7;
  ose::wire::put32(report.data(), peers::vsrp::kVrrpState, 4);
  ip.send(vsrp.pid(), report);
  k.run();
  std::string shown = run("vsrp reports").text;
  EXPECT_NE(shown.find("vlan.10"), std::string::npos) << shown;
  EXPECT_NE(shown.find("vrid 7"), std::string::npos) << shown;
  EXPECT_NE(shown.find("became master"), std::string::npos) << shown;

  // The name goes first because both commands need a running service. Losing the name leaves the
  // process alive, so "die" still works after it, while the reverse order would be refused.
  EXPECT_EQ(run("vsrp unname").text, "VSRP_service removed its name\n");
  EXPECT_TRUE(vsrp.alive());
  EXPECT_EQ(run("vsrp die").text, "VSRP_service ended\n");
  EXPECT_FALSE(vsrp.alive());
  for (const char* line : {"vsrp die", "vsrp unname"}) {
    Console::Reply r = run(line);
    EXPECT_FALSE(r.ok) << line;
    EXPECT_EQ(r.text, "VSRP_service is not running\n");
  }
}

// The console's answer to the last line `asked`: what it printed up to the next prompt.
std::string answer_to(const std::string& out, const std::string& asked) {
  size_t at = out.rfind("smf> " + asked + "\n");
  if (at == std::string::npos) return "";
  // Skips the echoed line: 5 characters of prompt, the command and its newline. For "vsrp die"
  // that is 8 + 6 = 14.
  at += asked.size() + 6;
  size_t end = out.find("smf> ", at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// An owner of its address is master at once and a router of priority 100 a
// backup; the redundancy state the service gives moves their actual priority
// by the boost (an owner's only to 254), and its death makes it unknown.
TEST(ConsoleScript, VirtualRoutersAreMadeSeenAndBoostedByTheRedundancyState) {
  const std::string head =
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\ncreate ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\n"
      "modify VrrpProtocolConfig priorityBoost=20\n"
      "create VirtualRouterConfig ifIndex=vlan.10 vrId=7 ipAddresses=10.1.1.1 adminState=up priority=255\n"
      "create VirtualRouterConfig ifIndex=vlan.10 vrId=8 ipAddresses=10.1.1.254 adminState=up\n";
  // Router 8 is asked for three times: while active, while standby, and after the service died and
  // "vsrp state 1" was given again.
  const std::string out = boardtest::board(
      head +
      "walk VirtualRouterStatus\nget VirtualRouterStats ifIndex=vlan.10 vrId=7\nget VrrpProtocolStatus\n"
      "vsrp state 1\nget VrrpProtocolStatus\nget VirtualRouterStatus ifIndex=vlan.10 vrId=8\n"
      "get VirtualRouterStatus ifIndex=vlan.10 vrId=7\nvsrp reports\nhardware vrids\n"
      "vsrp state 2\nget VirtualRouterStatus ifIndex=vlan.10 vrId=8\n"
      "vsrp die\nget VrrpProtocolStatus\nvsrp state 1\nget VirtualRouterStatus ifIndex=vlan.10 vrId=8\nquit\n");
  const std::string status = "VirtualRouterStatus ifIndex=vlan.10 vrId=", eight = "get VirtualRouterStatus ifIndex=vlan.10 vrId=8";
  struct Seen {
    std::string asked, shown;
    size_t nth = 0;  // of the asked lines, from the last back
  };
  // The three answers for router 8 are picked by nth 2, 1 and 0. While active it shows 100 + 20 =
  // 120, otherwise 100. The second walk entry begins with the end of router 7's row, so it also
  // checks that router 8's row follows directly.
  for (const Seen& c : {
           Seen{"walk VirtualRouterStatus", status + "7 virtualMacAddr=00:00:5e:00:01:07 state=master ipAddrCount=1 "},
           Seen{"walk VirtualRouterStatus", " actualPriority=255\n" + status + "8 virtualMacAddr=00:00:5e:00:01:08 state=backup "},
           Seen{"get VirtualRouterStats ifIndex=vlan.10 vrId=7", " becomeMaster=1 "},
           Seen{"vsrp state 1", "redundancy state 1 (active)\nevent 0x4c000d vswitch 0 sent to 1 subscriber\n", 1},
           Seen{"get VirtualRouterStatus ifIndex=vlan.10 vrId=7", " state=master ", 0},
           Seen{"get VirtualRouterStatus ifIndex=vlan.10 vrId=7", " actualPriority=254\n"},
           Seen{"vsrp reports", "vlan.10      vrid 7   instance 0    4 became master\n"},
           Seen{"hardware vrids", "vrid vRouter=0 if=vlan.10 vrid=7 forwarding\n"},
           Seen{eight, " actualPriority=120\n", 2},
           Seen{eight, " actualPriority=100\n", 1},
           Seen{"vsrp die", "VSRP_service ended\n"},
           // The service gone, the state is unknown and an event alone does not boost.
           Seen{eight, " actualPriority=100\n", 0},
       }) {
    SCOPED_TRACE(c.asked + " (" + std::to_string(c.nth) + ")");
    // The nth answer to that line from the last back.
    std::string cut = out;
    // Each turn cuts the output off at the last prompt with that command, so the search in
    // answer_to then finds the one before. With nth 2, the answers after the death and in standby
    // are gone and the active one is left.
    for (size_t n = 0; n < c.nth; ++n) cut = cut.substr(0, cut.rfind("smf> " + c.asked + "\n"));
    EXPECT_NE(answer_to(cut, c.asked).find(c.shown), std::string::npos) << c.shown << "\n" << out;
  }
  // The protocol's redundancy state through the changes: standby until set, active, unknown once the service died.
  std::vector<std::string> states;
  // The echoed "get VrrpProtocolStatus" lines do not match, since the name there is not followed
  // by a version.
  const std::string field = "VrrpProtocolStatus version=2 redundancyState=";
  for (size_t at = out.find(field); at != std::string::npos; at = out.find(field, at)) {
    at += field.size();
    states.push_back(out.substr(at, out.find('\n', at) - at));
  }
  // Comparing the whole list checks the order and also that exactly three answers came.
  EXPECT_EQ(states, (std::vector<std::string>{"standby", "active", "unknown"})) << out;
}

}  // namespace
