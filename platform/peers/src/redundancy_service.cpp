#include "peers/redundancy_service.h"

#include <cstdio>

#include "ose/wire.h"
#include "peers/if_names.h"
#include "peers/name_server.h"
#include "publish.h"

namespace peers {

namespace {
const ose::SIGSELECT kAny[] = {0};
}  // namespace

struct RedundancyService::State {
  uint16_t state = vsrp::kStandby;
  std::vector<VsrpReport> reports;
  size_t requests = 0, malformed = 0;
  uint8_t last_vswitch = 0;

  // Answers in the request's own buffer; false when it is too short to be one.
  bool answer(ose::SIGNAL* s) {
    if (ose::sigsize(&s) < vsrp::kRequestSize) return false;
    ++requests;
    last_vswitch = ose::wire::get8(s, vsrp::kVSwitch);
    ose::set_sig_no(s, vsrp::kStateReply);
    ose::wire::put16(s, vsrp::kState, state);
    ose::send(&s, ose::sender(&s));
    return true;
  }

  bool keep(ose::SIGNAL* s) {
    if (ose::sigsize(&s) < vsrp::kReportSize) return false;
    reports.push_back({ose::sender(&s), ose::wire::get32(s, vsrp::kIfIndex), ose::wire::get8(s, vsrp::kVrid),
                       ose::wire::get16(s, vsrp::kInstance), ose::wire::get32(s, vsrp::kVrrpState)});
    return true;
  }
};

RedundancyService::RedundancyService(ose::Kernel& kernel, ose::OSPRIORITY priority)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  pid_ = kernel_.spawn(kProcessName, [st = state_] {
    ose::PROCESS ns = 0;
    if (ose::hunt(NameServer::kProcessName, 0, &ns, nullptr)) detail::publish_service(kProcessName);
    for (;;) {
      ose::SIGNAL* s = ose::receive(kAny);
      switch (ose::sig_no(s)) {
        case vsrp::kStateRequest:
          if (st->answer(s)) continue;
          ++st->malformed;
          break;
        case vsrp::kReport:
          if (!st->keep(s)) ++st->malformed;
          break;
        default:  // the name server's answers, anything else
          break;
      }
      ose::free_buf(&s);
    }
  }, priority);
}

RedundancyService::~RedundancyService() {
  if (ose::Kernel::current() == &kernel_) kill();
}

bool RedundancyService::alive() const { return kernel_.alive(pid_); }

void RedundancyService::kill() {
  if (kernel_.alive(pid_)) ose::kill_proc(pid_);
}

void RedundancyService::remove_name() {
  if (kernel_.alive(pid_)) detail::remove_service(kProcessName, pid_);
}

void RedundancyService::set_state(uint16_t state) { state_->state = state; }
uint16_t RedundancyService::state() const { return state_->state; }
const std::vector<VsrpReport>& RedundancyService::reports() const { return state_->reports; }
void RedundancyService::clear_reports() { state_->reports.clear(); }
size_t RedundancyService::requests() const { return state_->requests; }
uint8_t RedundancyService::last_vswitch() const { return state_->last_vswitch; }
size_t RedundancyService::malformed() const { return state_->malformed; }

std::string RedundancyService::show_reports() const {
  static const char* const kNames[] = {"?", "left initialize", "backup stopped", "master stopped",
                                       "became master", "master to backup", "router deleted"};
  std::string out;
  for (const VsrpReport& r : state_->reports) {
    char line[160];
    snprintf(line, sizeof line, "%-12s vrid %-3u instance %-4u %u %s\n", if_text(r.ifIndex).c_str(), r.vrid,
             r.instance, r.state, kNames[r.state < 7 ? r.state : 0]);
    out += line;
  }
  if (out.empty()) out = "no reports\n";
  return out;
}

}  // namespace peers
