// The virtual router's state table: initialize, backup and master under the
// events stop, start, become master and become backup.
#include "vrrp/vrrp.h"
#include "vrrp/vrrp_events.h"

namespace vrrp {

namespace {

constexpr size_t kIfNameSize = 24;  // the event carries 20

const char* stateName(uint32_t s) {
  switch (s) {
    case kInitialize: return "initialize";
    case kBackup: return "backup";
    case kMaster: return "master";
    default: return "";
  }
}

// Whether the action reports a change of state, given the old one.
bool reportsChange(uint32_t action, uint32_t from, uint32_t to) {
  switch (action) {
    case VrrpStt::kBackupDown:
    case VrrpStt::kMasterDown:
    case VrrpStt::kMasterToBackup: return true;
    case VrrpStt::kBecomingMaster: return from != kMaster;
    case VrrpStt::kReportBackup: return from == kInitialize && to == kBackup;
    default: return false;
  }
}

}  // namespace

// Each row: stop, start, become master, become backup.
// clang-format off
const VrrpStt::Cell VrrpStt::stt[3][4] = {
    /* initialize */ {{kInitialize, kReportBackup}, {kInitialize, kInitAction},
                      {kMaster, kBecomingMaster},   {kBackup, kReportBackup}},
    /* backup */     {{kInitialize, kBackupDown},   {kBackup, kUnexpected},
                      {kMaster, kBecomingMaster},   {kBackup, kUnexpected}},
    /* master */     {{kInitialize, kMasterDown},   {kMaster, kUnexpected},
                      {kMaster, kUnexpected},       {kBackup, kMasterToBackup}},
};
// clang-format on

void VrrpStt::executeTransition(VrrpVirtRouter& r, event_t ev) {
  if (r.state > kMaster || ev > kBecomeBackup) return;
  const uint32_t from = r.state;
  const Cell& c = stt[from][ev];
  r.state = c.next;
  char name[kIfNameSize];
  r.getIfName(name, sizeof name);
  if (reportsChange(c.action, from, c.next))
    genevent(&vrrpevt_state_change, uint32_t{r.vrId}, name, stateName(from), stateName(c.next));
  Vrrp& v = r.vrrp;
  switch (c.action) {
    case kInitAction: v.initAction(r); break;
    case kBackupDown: v.backupDown(r); break;
    case kMasterDown: v.masterDown(r); break;
    case kBecomingMaster: v.becomingMaster(r); break;
    case kMasterToBackup: v.masterToBackup(r); break;
    case kUnexpected:
      genevent(&vrrpevt_unexpected_state_transition, "vrrp", from, uint32_t{ev}, c.next);
      break;
    default: break;  // the report above was all
  }
}

}  // namespace vrrp
