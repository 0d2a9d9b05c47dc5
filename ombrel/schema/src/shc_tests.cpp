// The profile test actions: each test is queued for the realm master, which
// runs it as a one-shot service group (or, for a profile it cannot run, ends
// it at once) and reports it done. The command-line test is answered at
// once, its outcome pushed as lines; the web test is answered when it is
// done, with its report and status.
#include <cstring>

#include "ombrel/schema/shc_tables.h"

namespace {

// smf_ok_extended of a web test that failed.
constexpr int kTestFailed = 46;

template <class Row>
HealthCheckTest testOf(const Row& row, bool web) {
  HealthCheckTest t;
  t.profile = row.name.named() ? row.name.name() : "";
  if (row.isPresent(Row::f_realServerAddress)) t.address = row.realServerAddress;
  if (row.isPresent(Row::f_realServerPort)) t.port = row.realServerPort;
  if (row.isPresent(Row::f_vrouter) && row.vrouter.named()) t.vRouter = row.vrouter.name();
  t.web = web;
  return t;
}

}  // namespace

ShcTestTable::ShcTestTable(em_Lib* agent, ServerHealthCheckTest& tests)
    : ShcTestBaseTable(shc_agentHandle(agent)), tests_(tests) {}

smf_err ShcTestTable::create_imp() {
  // Every test is queued, one of an unknown profile too: the realm master
  // answers it as failed.
  HealthCheckTest t = testOf(*this, false);
  t.requester = getMgmtAppPid();
  tests_.queue(std::move(t));
  // The outcome follows as pushed lines.
  return SMF_PUSH_FOLLOWS;
}

WebShcTestTable::WebShcTestTable(em_Lib* agent, ServerHealthCheckTest& tests)
    : WebShcTestBaseTable(shc_agentHandle(agent)), tests_(tests) {}

smf_err WebShcTestTable::create_imp() {
  HealthCheckTest t = testOf(*this, true);
  t.pending = takeRequest();
  tests_.queue(std::move(t));
  return SMF_DEFERRED;
}

void WebShcTestTable::answer(smf_Signal_t** request, const std::string& profile, const char* text, int status) {
  present_.reset();
  error_.reset();
  name.cleanup();
  if (!profile.empty()) name.setName(profile.c_str());
  setPresent(f_name);
  result = text ? text : "";
  setPresent(f_result);
  smf_ok_extended = status;
  setPresent(f_smf_ok_extended);
  sendResponse(request, SMF_OK, 0);
  if (*request) smf_free_buf(request);
}

ServerHealthCheckTest::ServerHealthCheckTest(em_Lib* agent, const ServerHealthCheckConfig& profiles)
    : agent_(agent), profiles_(profiles), cli_(agent, *this), web_(agent, *this) {
  registered_ = cli_.registerRows() == SMF_OK && web_.registerRows() == SMF_OK;
}

ServerHealthCheckTest::~ServerHealthCheckTest() {
  for (HealthCheckTest& t : tests_)
    if (t.pending) smf_free_buf(&t.pending);
}

smf_err ServerHealthCheckTest::queue(HealthCheckTest test) {
  test.serviceGroup = nextGroup_;
  tests_.push_back(std::move(test));
  changed_ = &tests_.back();
  return SMF_OK;
}

unsigned ServerHealthCheckTest::TestDone(uint32_t serviceGroup, uint32_t status, std::string& vRouter,
                                         const char* text) {
  auto it = tests_.begin();
  while (it != tests_.end() && it->serviceGroup != serviceGroup) ++it;
  if (it == tests_.end()) return 1;
  vRouter = it->vRouter;
  const bool passed = status == 1;
  if (it->web) {
    web_.answer(&it->pending, it->profile, text, passed ? 0 : kTestFailed);
  } else if (passed) {
    em_appPushMessage(agent_, it->requester, "Health check test succeeded\n", SMF_OK, 0);
  } else {
    em_appPushMessage(agent_, it->requester, "Error! Health check test failed\n", SMF_PUSH_FOLLOWS, 0);
    em_appPushMessage(agent_, it->requester, text ? text : "", SMF_OK, 0);
  }
  const HealthCheckConfigRecord* done = profiles_.SearchForProfile(nullptr, it->profile.c_str());
  const uint32_t type = done ? done->type() : 0;
  const std::string router = it->vRouter;
  if (changed_ == &*it) changed_ = nullptr;
  tests_.erase(it);
  for (const HealthCheckTest& t : tests_) {
    const HealthCheckConfigRecord* p = profiles_.SearchForProfile(nullptr, t.profile.c_str());
    if (p && p->type() == type && t.vRouter == router) return 0;
  }
  return 1;
}
