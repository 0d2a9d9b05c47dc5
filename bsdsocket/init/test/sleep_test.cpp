// Sleep and wakeup by signals, and UNIX signals to a proxy's application.
#include "port_board.h"

namespace bsdtest {
namespace {

struct Sleep : LockBoard {
  Actor& sleeper = actor("proxy");
  Actor& waker = actor("sock");
  netstack::proc rec{};
  Sleep() { rec.p_ospid = sleeper.pid; }
  void resume() {
    post(waker, [this] { bsd::bsdResumeProc(&rec); });
  }
  void pend() {
    post(sleeper, [this] { bsd::bsdPendProc(&rec); });
  }
};

TEST_F(Sleep, AResumeIsNeverLostAndASpareOneOnlyEndsALaterSleepEarly) {
  resume();
  pend();
  EXPECT_TRUE(sleeper.idle()) << "the resume queued before the pend";
  resume();
  resume();
  pend();
  EXPECT_TRUE(sleeper.idle());
  pend();
  EXPECT_TRUE(sleeper.idle()) << "the spare resume";
  pend();
  EXPECT_FALSE(sleeper.idle()) << "no resume left";
  resume();
  EXPECT_TRUE(sleeper.idle());
  EXPECT_TRUE(k.queue(sleeper.pid).empty()) << "resumes are freed";
  EXPECT_EQ(rec.p_flag & netstack::P_WEXIT, 0);
}

TEST_F(Sleep, ADeathEndsTheSleepAndStaysQueuedForTheProxy) {
  const ose::SIGSELECT deaths[] = {ose::OS_ATTACH_SIG, bsd::KEPO_SIG_proxyDied};
  for (ose::SIGSELECT death : deaths) {
    SCOPED_TRACE(death);
    Actor& proxy = actor("proxy");
    Actor& app = actor("app");
    netstack::proc r{};
    r.p_ospid = proxy.pid;
    post(proxy, [&] { bsd::bsdPendProc(&r); });
    ASSERT_FALSE(proxy.idle());
    post(app, [&] {
      ose::SIGNAL* s = ose::alloc(8, death);
      ose::send(&s, proxy.pid);
    });
    EXPECT_TRUE(proxy.idle());
    EXPECT_NE(r.p_flag & netstack::P_WEXIT, 0);
    EXPECT_EQ(k.queue(proxy.pid), std::vector<ose::SIGSELECT>{death}) << "left for the proxy's loop";
    // Every later sleep returns at once and leaves the death where it is.
    post(proxy, [&] { bsd::bsdPendProc(&r); });
    EXPECT_TRUE(proxy.idle());
    ose::PROCESS from = 0;
    post(proxy, [&] {
      const ose::SIGSELECT sel[] = {1, death};
      ose::SIGNAL* s = ose::receive(sel);
      from = ose::sender(&s);
      ose::free_buf(&s);
    });
    EXPECT_EQ(from, app.pid) << "sent back unchanged";
  }
}

TEST_F(Sleep, TracePrintsAtPriorityTwo) {
  resume();
  pend();
  EXPECT_TRUE(printed("proxy: bsdPendProc\n")) << ring.text();
  EXPECT_TRUE(printed("sock: bsdResumeSem: resuming process proxy\n")) << ring.text();
}

// The application: logs the UNIX signals it gets with their senders.
struct Signals : LockBoard {
  std::vector<std::pair<ose::SIGSELECT, ose::PROCESS>> got;
  ose::PROCESS app = k.spawn("app", [this] {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
      ose::SIGNAL* s = ose::receive(any);
      got.emplace_back(ose::sig_no(s), ose::sender(&s));
      ose::free_buf(&s);
    }
  });
  Actor& proxy = actor("proxy");
  netstack::proc rec{};
  Signals() {
    rec.p_ospid = proxy.pid;
    rec.p_apppid = app;
  }
  void send(int sig) {
    post(proxy, [this, sig] { bsd::bsdSendSig(&rec, sig); });
  }
  void ack(int sig) {
    post(proxy, [this, sig] { bsd::bsdSigAck(&rec, sig); });
  }
};

TEST_F(Signals, OneOfEachNumberInFlightAndTheHeldOneAfterTheAcknowledgement) {
  send(14);
  send(14);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 0x2F00u + 14);
  EXPECT_EQ(got[0].second, proxy.pid) << "sent as the proxy";
  EXPECT_TRUE(printed("proxy: bsdSendSig: sending signal 0xe to app\n")) << ring.text();
  EXPECT_TRUE(printed("proxy: bsdSendSig: NOT sending signal 0xe to app.  Previous signal not handled yet\n"));
  send(2);
  EXPECT_EQ(got.size(), 2u) << "another number goes at once";
  ack(14);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].first, 0x2F00u + 14);
  EXPECT_EQ(rec.p_sigheld, 0u);
  ack(14);
  EXPECT_EQ(got.size(), 3u) << "nothing held any more";
  send(14);
  EXPECT_EQ(got.size(), 4u);
}

TEST_F(Signals, NumbersOutsideOneToThirtyOneAreNeverSent) {
  for (int sig : {0, 32, 33, -1, 64}) send(sig);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(rec.p_sigsent | rec.p_sigheld, 0u);
}

}  // namespace
}  // namespace bsdtest
