// Events of a booted module: records and their slots, the early-event queue,
// format registration with the log manager and event credit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hestrung/module.h"
#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/app_manager.h"
#include "peers/event_manager.h"
#include "peers/log_manager.h"
#include "peers/memory_server.h"
#include "peers/name_server.h"
#include "peers/platform_process.h"
#include "peers/reserve_pool.h"
#include "peers/smf_broker.h"

using namespace ose;
using wire::get32;

namespace {

constexpr EventArg slot_args[] = {evt::value(80, 1), evt::value(84, 2), evt::string(88, 8), evt::value(96, 4)};
const EventRecord test_slots = evt::record(0x7F0001, 100, 5, "%d %d %s %x", slot_args);
constexpr EventArg mixed_args[] = {evt::value(80, 4), evt::value(84, 4, false), evt::value(88, 4)};
const EventRecord test_mixed = evt::record(0x7F0002, 92, 6, "only %u", mixed_args);
constexpr EventArg quiet_args[] = {evt::value(80, 4, false)};
const EventRecord test_quiet = evt::record(0x7F0003, 84, 7, nullptr, quiet_args);
const EventRecord test_bare = evt::record(0x7F0004, 80, 4, "0123456789");
EVENT_RECORD_UNIT(test_events, &test_slots, &test_mixed, &test_quiet, &test_bare)

size_t loggable_records() {
  size_t n = 0;
  for (const EventRecordUnit* u = EventRecordList; u; u = u->link)
    for (const EventRecord* const* r = u->records; *r; ++r) n += (*r)->format != nullptr;
  return n;
}

// A booted Hestrung whose managers the test brings up and takes down.
struct Events : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::PlatformProcess plat{k, peers::boards::talvern()};
  peers::AppManager am{k};
  peers::SmfBroker broker{k};
  std::optional<peers::LogManager> logmgr;
  std::optional<peers::EventManager> evm;
  PROCESS mgmt = 0;

  void boot() {
    peers::NameServer::start(k);
    const LoadModuleImage& img = hestrung_image();
    PROCESS ka = k.load_module(img.block, img.size, img.main);
    ASSERT_NE(ka, 0u);
    mgmt = am.start_mgmt(ka, "HestrungMgmt");
    ASSERT_NE(mgmt, 0u);
    k.run();
    // The filter tables are replayed; the owner's switch row says the default filters exist.
    broker.owner_change("eventFilterConfig", peers::smfw::kModify, {{0x100, {1}}});
    k.run();
  }
  ModuleContext* ctx() { return static_cast<ModuleContext*>(k.module_data("Hestrung")); }
  void managers(peers::EventManagerOptions options = {}) {
    evm.emplace(k, options);
    logmgr.emplace(k);
    k.run_for(2000);
  }

  // A process of the module that runs `body` once; started with the given
  // environment.
  PROCESS raise_in(const char* name, std::function<void()> body, OSPRIORITY prio = 16,
                   std::vector<std::pair<const char*, const char*>> env = {}) {
    PROCESS p = k.spawn(name, std::move(body), prio, k.module_block("Hestrung"), false);
    for (auto& [var, value] : env) set_env(p, var, value);
    start(p);
    k.run();
    return p;
  }
  std::vector<const peers::Reply*> received(u32 id) {
    std::vector<const peers::Reply*> out;
    for (const peers::Reply& r : evm->events())
      if (r.u32(evt::kId) == id) out.push_back(&r);
    return out;
  }
};

TEST_F(Events, EarlyEventsArriveAfterTheFlushInOrderWithTheirTimeAndProcess) {
  boot();
  k.run_for(3000);
  std::vector<PROCESS> raisers;
  for (u32 i = 0; i < 3; ++i) {
    raisers.push_back(raise_in("early", [i] { EXPECT_EQ(genevent(&test_slots, i, i, "early", i), 1); }));
    k.run_for(1000);
  }
  raise_in("early", [] { EXPECT_EQ(genevent(&test_quiet, 7u), 1); });
  u32 raised_at = calendar_seconds();
  // The event manager alone is no flush point: formats are not registered.
  evm.emplace(k);
  k.run_for(5000);
  EXPECT_TRUE(evm->events().empty());
  size_t formats_at_first_event = 0;
  evm->on_event([&](const peers::Reply&) {
    if (!formats_at_first_event) formats_at_first_event = logmgr->registrations().size();
  });
  logmgr.emplace(k);
  k.run_for(3000);
  EXPECT_EQ(formats_at_first_event, loggable_records());
  auto early = received(test_slots.id);
  ASSERT_EQ(early.size(), 3u);
  EXPECT_NE(ctx()->dize_address, 0u);
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(early[i]->u32(evt::kPid), raisers[i]);
    EXPECT_EQ(early[i]->u32(evt::kTime), k.config().calendar_start + 3 + i);
    EXPECT_EQ(early[i]->u32(80) >> 24, i);
    EXPECT_EQ(early[i]->sender, mgmt);  // sent on by the flush
    EXPECT_EQ(early[i]->u32(evt::kNode), ctx()->dize_address);
    EXPECT_EQ(wire::get64(early[i]->bytes.data(), evt::kMask), ~uint64_t{0});
  }
  // Filtered at the flush, though not loggable.
  auto quiet = received(test_quiet.id);
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0]->u32(evt::kSeverity), evt::kNoSeverity);
  EXPECT_EQ(quiet[0]->u8(evt::kLoggable), 0);
  EXPECT_EQ(quiet[0]->u32(evt::kTime), raised_at);
  EXPECT_EQ(wire::get64(quiet[0]->bytes.data(), evt::kMask), ~uint64_t{0});
  // The module's own start-up events came first, in the order raised.
  ASSERT_GE(evm->events().size(), 6u);
  EXPECT_EQ(evm->events()[0].u32(evt::kId), amcpevt_dize_started.id);
  EXPECT_EQ(evm->events()[1].u32(evt::kId), amcpevt_build_info.id);
  EXPECT_TRUE(ctx()->events.pending_events.empty());
  // Ready now: an event goes straight out, from its own process; one without a
  // format carries mask 0.
  evm->clear();
  PROCESS now = raise_in("now", [] {
    genevent(&test_quiet, 1u);
    genevent(&test_bare);
  });
  ASSERT_EQ(evm->events().size(), 2u);
  EXPECT_EQ(evm->events()[0].sender, now);
  EXPECT_EQ(wire::get64(evm->events()[0].bytes.data(), evt::kMask), 0u);
  EXPECT_EQ(wire::get64(evm->events()[1].bytes.data(), evt::kMask), ~uint64_t{0});
  EXPECT_EQ(evm->events()[1].u32(evt::kSeverity), 4u);
  EXPECT_EQ(evm->events()[1].u8(evt::kLoggable), 1);
  EXPECT_EQ(evm->events()[1].u32(evt::kVersion), 2u);
}

TEST_F(Events, SlotsTruncateAndTheRealmIsItsLowByte) {
  boot();
  managers();
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    const char* text;
    u8 subscriber, realm;
    const char* slot;
  };
  const Case cases[] = {
      {"no environment", {}, "short", 0, 0, "short"},
      {"realm 261", {{"DIZE_REALM", "261"}, {"DIZE_SUBSCRIBER", "3"}}, "exactly8", 3, 5, "exactly"},
      {"long text", {{"DIZE_REALM", "255"}}, "a much longer text", 0, 255, "a much "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    evm->clear();
    const char* text = c.text;
    raise_in("slots", [text] { genevent(&test_slots, 0x1234ABCDu, 0x1234ABCDu, text, 0xCAFEF00Du); }, 16, c.env);
    ASSERT_EQ(evm->events().size(), 1u);
    const peers::Reply& e = evm->events()[0];
    EXPECT_EQ(e.u8(evt::kSubscriber), c.subscriber);
    EXPECT_EQ(e.u8(evt::kRealm), c.realm);
    EXPECT_EQ(e.u32(8) >> 16, 0u);        // the reserved half-word
    EXPECT_EQ(e.u8(80), 0xCD);             // a 1-byte slot keeps the lowest byte
    EXPECT_EQ(e.u32(84) >> 16, 0xABCDu);   // a 2-byte slot the lowest two
    EXPECT_EQ(e.str(88, 8), c.slot);       // at most 7 characters and a NUL
    EXPECT_EQ(e.u8(88 + strlen(c.slot)), 0);  // the rest of a short one's slot is not written
    EXPECT_EQ(e.u32(96), 0xCAFEF00Du);
    // A narrow slot is unsigned: an address byte of 205 reads 205.
    EXPECT_EQ(logmgr->render(e.bytes).value_or("?"),
              std::string("205 43981 ") + c.slot + " cafef00d");
  }
  // The given subscriber and realm of the other calls.
  evm->clear();
  raise_in("given", [] {
    genevent_sr(&test_bare, 7, 9);
    genevent_r_ack(5, &test_bare, 10);
  }, 16, {{"DIZE_SUBSCRIBER", "2"}});
  ASSERT_EQ(evm->events().size(), 2u);
  EXPECT_EQ(evm->events()[0].u8(evt::kSubscriber), 7);
  EXPECT_EQ(evm->events()[0].u8(evt::kRealm), 9);
  EXPECT_EQ(evm->events()[1].u8(evt::kSubscriber), 2);
  EXPECT_EQ(evm->events()[1].u8(evt::kRealm), 10);
  EXPECT_EQ(evm->events()[1].u32(evt::kAck), 5u);
}

TEST_F(Events, TimeStampsComeFromTheBoardsClockSoRunsRepeat) {
  std::vector<u32> stamps[2];
  for (auto& run : stamps) {
    Kernel kernel{KernelConfig{.echo_errors = false}};
    peers::MemoryServer memory{kernel};
    peers::PlatformProcess platform{kernel, peers::boards::talvern()};
    peers::AppManager appmgr{kernel};
    peers::SmfBroker smf{kernel};
    peers::NameServer::start(kernel);
    peers::EventManager events{kernel};
    peers::LogManager log{kernel};
    const LoadModuleImage& img = hestrung_image();
    PROCESS ka = kernel.load_module(img.block, img.size, img.main);
    appmgr.start_mgmt(ka, "HestrungMgmt");
    kernel.run_for(3000);
    smf.owner_change("eventFilterConfig", peers::smfw::kModify, {{0x100, {1}}});
    kernel.run_for(1321);
    for (const peers::Reply& r : events.events()) run.push_back(r.u32(evt::kTime));
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.front(), kernel.config().calendar_start);
  }
  EXPECT_EQ(stamps[0], stamps[1]);
}

TEST_F(Events, FormatsAreRegisteredOneAtATimeWithAcknowledgement) {
  boot();
  evm.emplace(k);
  logmgr.emplace(k, peers::LogManagerOptions{.hold_answers = true});
  k.run_for(5000);
  ASSERT_EQ(logmgr->registrations().size(), 1u);  // waiting for its answer
  logmgr->answer_held();
  k.run();
  ASSERT_EQ(logmgr->registrations().size(), 2u);
  logmgr->hold_answers(false);
  logmgr->answer_held();
  k.run_for(2000);
  const auto& regs = logmgr->registrations();
  ASSERT_EQ(regs.size(), loggable_records());
  for (const auto& r : regs) {
    EXPECT_TRUE(r.ack);
    EXPECT_EQ(r.sender, mgmt);
  }
  EXPECT_EQ(logmgr->format(test_quiet.id), nullptr);  // not loggable: never registered
  // Printed, unprinted, printed: only the leading printed one is registered.
  const peers::EventFormat* mixed = logmgr->format(test_mixed.id);
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->offsets, std::vector<u32>{0});
  EXPECT_EQ(mixed->sizes, std::vector<u32>{4});
  const peers::EventFormat* created = logmgr->format(amcpevt_process_created.id);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->offsets, (std::vector<u32>{0, 4, 32, 36, 40, 44, 48, 52, 56}));
  EXPECT_EQ(created->sizes, (std::vector<u32>{4, 25, 4, 4, 1, 4, 4, 2, 4}));
  // The report of lost events has its format like every other framework record.
  const peers::EventFormat* lost = logmgr->format(amcpevt_events_lost.id);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->sizes, std::vector<u32>{4});
  EXPECT_TRUE(ctx()->events_registered);
  // A restarted log manager gets everything again; events flow meanwhile.
  logmgr.emplace(k, peers::LogManagerOptions{.hold_answers = true});
  k.run_for(100);
  EXPECT_EQ(logmgr->registrations().size(), 1u);
  evm->clear();
  raise_in("meanwhile", [] { genevent(&test_bare); });
  EXPECT_EQ(evm->events().size(), 1u);
}

TEST_F(Events, TheRegistrationSignalsLayout) {
  SIGNAL* bare = evt_build_format_registration(&test_bare, true);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(sigsize(&bare), 203u);  // 192 + the 10 characters and their NUL
  EXPECT_EQ(wire::get8(bare, evt::kRegAck), 1);
  EXPECT_EQ(get32(bare, evt::kRegId), test_bare.id);
  EXPECT_EQ(get32(bare, evt::kRegSeverity), 4u);
  EXPECT_EQ(get32(bare, evt::kRegLength), 11u);
  EXPECT_EQ(get32(bare, 4), 0u);  // the reserved word and byte, written though the pool leaves them
  EXPECT_EQ(wire::get8(bare, 16), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes(bare) + evt::kRegFormat), "0123456789");
  for (u32 i = 0; i < 40; ++i) EXPECT_EQ(get32(bare, evt::kRegOffsets + 4 * i), 0u);
  free_buf(&bare);
  SIGNAL* slots = evt_build_format_registration(&test_slots, false);
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(wire::get8(slots, evt::kRegAck), 0);
  const u32 offsets[] = {0, 4, 8, 16, 0}, sizes[] = {1, 2, 8, 4, 0};
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(get32(slots, evt::kRegOffsets + 4 * i), offsets[i]);
    EXPECT_EQ(get32(slots, evt::kRegSizes + 4 * i), sizes[i]);
  }
  free_buf(&slots);
  EXPECT_EQ(evt_build_format_registration(&test_quiet, true), nullptr);
}

TEST_F(Events, WithoutPacingTheWalkDoesNotWait) {
  boot();
  ctx()->dize_disable_format_pacing = 1;  // as for a module with a class "sysLogger"
  evm.emplace(k);
  logmgr.emplace(k, peers::LogManagerOptions{.hold_answers = true});
  k.run();
  EXPECT_EQ(logmgr->registrations().size(), loggable_records());
  for (const auto& r : logmgr->registrations()) EXPECT_FALSE(r.ack);
}

TEST_F(Events, ALogManagerDyingDuringAPacedWalkEndsItUnflushed) {
  boot();
  evm.emplace(k);
  logmgr.emplace(k, peers::LogManagerOptions{.hold_answers = true});
  k.run_for(1000);
  ASSERT_EQ(logmgr->registrations().size(), 1u);
  logmgr.reset();  // dies while the walk waits for its answer
  k.run_for(5000);
  EXPECT_EQ(ctx()->dize_logmgr_pid, 0u);
  EXPECT_FALSE(ctx()->events_registered);
  EXPECT_TRUE(evm->events().empty());
  EXPECT_FALSE(ctx()->events.pending_events.empty());
  // The next log manager gets all formats, and then the queue goes.
  logmgr.emplace(k);
  k.run_for(3000);
  EXPECT_EQ(logmgr->registrations().size(), loggable_records());
  EXPECT_TRUE(ctx()->events_registered);
  EXPECT_FALSE(evm->events().empty());
  EXPECT_TRUE(ctx()->events.pending_events.empty());
}

TEST_F(Events, AnEventManagerThatComesBackGetsLaterEventsAtTheNextFlush) {
  boot();
  managers();
  PROCESS first = ctx()->dize_evtmgr_pid;
  EXPECT_EQ(first, evm->pid());
  evm.reset();
  k.run();
  EXPECT_EQ(ctx()->dize_evtmgr_pid, 0u);
  // A finished event signal of a caller's own is queued the same way.
  auto own_event = [] {
    SIGNAL* own = alloc(84, evt::kEventSignal);
    wire::put32(own, evt::kId, test_quiet.id);
    int queued = dize_evt_save_early_event(own);
    free_buf(&own);
    return queued;
  };
  raise_in("away", [&] {
    EXPECT_EQ(genevent(&test_bare), 1);
    EXPECT_EQ(own_event(), 1);
  });
  EXPECT_EQ(ctx()->events.pending_events.size(), 2u);
  evm.emplace(k);
  k.run_for(2000);
  EXPECT_NE(ctx()->dize_evtmgr_pid, first);
  EXPECT_TRUE(evm->events().empty());  // its arrival is no flush point
  logmgr.emplace(k);  // a log manager's walk is
  k.run_for(3000);
  EXPECT_EQ(received(test_bare.id).size(), 1u);
  EXPECT_EQ(received(test_quiet.id).size(), 1u);
  raise_in("ready", [&] { EXPECT_EQ(own_event(), 0); });  // the caller sends it itself
  EXPECT_TRUE(ctx()->events.pending_events.empty());
}

TEST_F(Events, TheEarlyQueueIsBoundedAndReportsWhatItDropped) {
  boot();
  size_t startup = ctx()->events.pending_events.size();
  const u32 n = static_cast<u32>(evt::kEarlyEventBound) + 10;
  raise_in("flood", [n] {
    for (u32 i = 0; i < n; ++i) genevent(&test_slots, 0u, 0u, "", i);
  });
  EXPECT_EQ(ctx()->events.pending_events.size(), evt::kEarlyEventBound);
  const u32 dropped = static_cast<u32>(startup) + 10;
  EXPECT_EQ(ctx()->events.dropped, dropped);
  managers();
  k.run_for(2000);
  auto flood = received(test_slots.id);
  ASSERT_EQ(flood.size(), evt::kEarlyEventBound);
  EXPECT_EQ(flood.front()->u32(96), 10u);  // the oldest went first
  EXPECT_EQ(flood.back()->u32(96), n - 1);
  auto report = received(amcpevt_early_events_dropped.id);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]->u32(80), dropped);
  EXPECT_EQ(&evm->events().back(), report[0]);
  EXPECT_EQ(logmgr->render(report[0]->bytes).value_or("?"),
            "Early-event queue full: " + std::to_string(dropped) + " oldest events dropped");
  EXPECT_EQ(ctx()->events.dropped, 0u);
}

// The event manager dies while a process of higher priority than the
// management process still raises events: they wait for the next flush
// instead of going to the dead process.
TEST_F(Events, EventsRaisedBeforeTheManagersDeathIsSeenWaitForTheNextFlush) {
  boot();
  managers();
  raise_in("late", [this] {
    evm->kill();  // its death notice waits behind this process
    EXPECT_EQ(genevent(&test_bare), 1);
    send_saved_early_events();  // a flush now keeps it too
  }, 5);
  EXPECT_EQ(ctx()->events.pending_events.size(), 1u);
  k.run();
  EXPECT_EQ(ctx()->dize_evtmgr_pid, 0u);
  evm.emplace(k);
  logmgr.emplace(k);
  k.run_for(3000);
  EXPECT_EQ(received(test_bare.id).size(), 1u);
  EXPECT_TRUE(ctx()->events.pending_events.empty());
}

// Events lost at a flush or at a direct send for want of a buffer are counted
// and reported with the next event that goes out; a lost report counts itself.
TEST_F(Events, EventsLostForWantOfABufferAreCountedAndReportedOnceOneGoesOut) {
  peers::ReservePool pool{k};
  boot();
  managers();
  raise_in("late", [this] {
    evm->kill();
    genevent(&test_bare);
    genevent(&test_bare);
  }, 5);
  k.run();
  evm.emplace(k);
  k.run_for(2000);  // its arrival is no flush point
  ASSERT_EQ(ctx()->events.pending_events.size(), 2u);
  pool.refuse(true);
  raise_in("flush", [] { send_saved_early_events(); });
  EXPECT_TRUE(ctx()->events.pending_events.empty());
  raise_in("direct", [] { EXPECT_EQ(genevent(&test_bare), 0); });
  EXPECT_TRUE(evm->events().empty());
  pool.refuse(false);
  raise_in("after", [] { EXPECT_EQ(genevent(&test_bare), 1); });
  auto report = received(amcpevt_events_lost.id);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]->u32(80), 4u);  // two at the flush, its report, the direct one
  EXPECT_EQ(received(test_bare.id).size(), 1u);
  EXPECT_EQ(ctx()->events.lost, 0u);
}

// ---- event credit with a remote event manager ------------------------------------------

struct Credit : Events {
  void SetUp() override {
    boot();
    managers({.phantom = true, .priority = 10});
    ASSERT_TRUE(ctx()->events.enable_event_pacing);
    evm->hold_credit(true);
    evm->clear();
  }
  int credits() { return get_sem(ctx()->events.fc_sem); }
  // Raises n events from a process of the module; its results in *results.
  PROCESS sender(u32 n, std::vector<int>* results, OSPRIORITY prio = 16) {
    return raise_in("sender", [n, results] {
      for (u32 i = 0; i < n; ++i) results->push_back(genevent(&test_bare));
    }, prio);
  }
};

TEST_F(Credit, OneRequestWhenSixteenCreditsRemain) {
  EXPECT_EQ(credits(), 32);  // the management process's flush took none
  std::vector<int> results;
  sender(16, &results);
  EXPECT_EQ(credits(), 16);
  EXPECT_EQ(evm->credit_requests(), 0u);
  sender(1, &results);
  EXPECT_EQ(credits(), 15);
  EXPECT_EQ(evm->credit_requests(), 1u);
  EXPECT_EQ(ctx()->events.fc_ack_sig.load(), nullptr);
  // Two senders of their own priorities find the request gone.
  sender(5, &results, 12);
  sender(5, &results, 20);
  EXPECT_EQ(credits(), 5);
  EXPECT_EQ(evm->credit_requests(), 1u);
  evm->answer_credit();
  k.run();
  EXPECT_EQ(credits(), 21);
  EXPECT_NE(ctx()->events.fc_ack_sig.load(), nullptr);
  sender(6, &results);
  EXPECT_EQ(evm->credit_requests(), 2u);
  EXPECT_EQ(received(test_bare.id).size(), 33u);
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 33);
}

TEST_F(Credit, ASenderWithoutCreditWaitsForTheReplyOrLosesItsEventWhenTheManagerGoes) {
  std::vector<int> results;
  sender(32, &results);
  EXPECT_EQ(credits(), 0);
  PROCESS waiting = sender(2, &results);
  EXPECT_NE(k.status(waiting) & OS_SEMAPHORE, 0u);
  EXPECT_EQ(results.size(), 32u);
  evm->answer_credit();
  k.run();
  EXPECT_EQ(results.size(), 34u);
  EXPECT_EQ(credits(), 14);
  // Use the rest up, then let the manager go while a sender waits.
  sender(14, &results);
  PROCESS blocked = sender(1, &results);
  EXPECT_NE(k.status(blocked) & OS_SEMAPHORE, 0u);
  evm->kill();
  k.run();
  ASSERT_EQ(results.size(), 49u);
  EXPECT_EQ(results.back(), 0);
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 48);
}

// Between the management process's death and its successor's start, senders
// go on without the dead one's request signal, which went with its buffers;
// the successor's refill wakes any that ran out.
TEST_F(Credit, SendersBetweenTwoManagementProcessesLeaveTheDeadOnesRequestAlone) {
  std::vector<int> results;
  raise_in("sender", [this, &results] {
    kill_proc(mgmt);
    for (int i = 0; i < 20; ++i) results.push_back(genevent(&test_bare));
  }, 2);
  EXPECT_EQ(results, std::vector<int>(20, 1));
  EXPECT_EQ(k.error_reports(), std::vector<std::string>{});
  EXPECT_EQ(evm->credit_requests(), 0u);
  k.run_for(2000);
  std::vector<int> later;
  sender(17, &later);
  EXPECT_EQ(later, std::vector<int>(17, 1));
  EXPECT_EQ(evm->credit_requests(), 1u);
}

// The request signal was the dead management process's: its successor makes
// a new one instead of handing out a freed buffer.
TEST_F(Credit, ARestartedManagementProcessHoldsAFreshRequest) {
  kill_proc(mgmt);
  k.run();
  PROCESS again = 0;
  ASSERT_TRUE(hunt("HestrungMgmt", 0, &again, nullptr));
  ASSERT_NE(again, mgmt);
  k.run_for(2000);  // it finds both managers again and registers the formats anew
  std::vector<int> results;
  PROCESS s = sender(17, &results);
  EXPECT_EQ(results, std::vector<int>(17, 1));
  EXPECT_TRUE(k.error_reports().empty());
  EXPECT_FALSE(k.alive(s) && (k.status(s) & OS_SEMAPHORE));
  EXPECT_EQ(evm->credit_requests(), 1u);
  evm->answer_credit();
  k.run();
  EXPECT_EQ(credits(), 31);  // the reply reached the new management process
}

}  // namespace
