// Every call on a buffer checks that the caller holds it: a buffer that is
// queued, someone else's or the kernel's is refused and stays where it is.
#include <functional>

#include "fixture.h"

using namespace ose;
using namespace ose::test;

namespace {

struct Ownership : Fixture {
  PROCESS idle = k.spawn("idle", [] {
    const SIGSELECT never[] = {1, 0x999};
    receive(never);
  });
  PROCESS other_owner = 0;
  SIGNAL* others = nullptr;  // a buffer that the process "holder" owns

  void SetUp() override {
    other_owner = k.spawn("holder", [this] {
      others = alloc(16, 0x55);
      const SIGSELECT never[] = {1, 0x999};
      receive(never);
    });
  }

  // The call is refused with OSE_ENOT_OWNER (an error of the driver here).
  void refused(const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "not refused";
    } catch (const KernelError& e) {
      EXPECT_NE(std::string(e.what()).find("0x80000011"), std::string::npos) << e.what();
    }
  }
};

TEST_F(Ownership, ASentBufferCannotBeSentFreedOrRestoredAgain) {
  SIGNAL* s = alloc(16, 7);
  SIGNAL* kept = s;
  send(&s, idle);
  PROCESS me = current_process();
  refused([&] { send(&kept, me); });
  refused([&] { free_buf(&kept); });
  refused([&] { sigsize(&kept); });
  refused([&] { restore(kept); });
  EXPECT_EQ(k.queue(idle), std::vector<SIGSELECT>{7});  // still where it went
  EXPECT_EQ(k.queue(me), std::vector<SIGSELECT>{});
  // Another process's buffer: only restore takes it over.
  refused([&] { free_buf(&others); });
  restore(others);
  SigInfo info{};
  ASSERT_EQ(get_sig_info(others, &info), 0);
  EXPECT_EQ(info.owner, me);
  free_buf(&others);
}

TEST_F(Ownership, BuffersTheKernelHoldsAreRefusedAndNeverHandedOutTwice) {
  const SIGSELECT tmo_sel[] = {1, 0x70};
  SIGNAL* t = alloc(16, 0x70);
  SIGNAL* in_tmo = t;
  OSADDRESS ref = request_tmo(10, &t);
  SIGNAL* a = alloc(16, 0x71);
  SIGNAL* in_attach = a;
  attach(&a, idle);
  SIGNAL* h = alloc(16, 0x72);
  SIGNAL* in_hunt = h;
  hunt("nobody yet", 0, nullptr, &h);
  for (SIGNAL* held : {in_tmo, in_attach, in_hunt}) {
    refused([&] { free_buf(&held); });
    refused([&] { send(&held, idle); });
    refused([&] { restore(held); });
    refused([&] { request_tmo(5, &held); });
  }
  // Had the free gone through, this would be the same address.
  SIGNAL* fresh = alloc(16, 0x73);
  EXPECT_NE(fresh, in_tmo);
  free_buf(&fresh);
  k.run_for(20);
  SIGNAL* r = receive_w_tmo(0, tmo_sel);
  ASSERT_EQ(r, in_tmo);
  EXPECT_EQ(sig_no(r), 0x70u);
  EXPECT_EQ(cancel_tmo(&ref), nullptr);
  free_buf(&r);
  EXPECT_EQ(k.queue(current_process()), std::vector<SIGSELECT>{});
}

}  // namespace
