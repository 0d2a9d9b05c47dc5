// The policy service's rule downloads: their brackets, their ids and their
// outcome as the statistics report it.
#include <algorithm>

#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace peers {

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put8;

namespace {
constexpr size_t kStatus = 12;
// Request sizes: the download bracket and the statistics.
constexpr uint32_t kBracket = 40, kStats = halw::kLastFailed + 4;

void decide(HalDownload& d) {
  d.state = d.fail ? HalDownload::State::Failed : HalDownload::State::Completed;
}
}  // namespace

bool hal_answer_policy(HalState& hw, ose::SIGSELECT no, const uint8_t* b, uint32_t size, uint8_t* out,
                       ose::PROCESS from, unsigned polls, unsigned& failNext) {
  if (no != 0x12E4 && no != 0x12E8) return false;
  if (size < (no == 0x12E4 ? kBracket : kStats)) {
    put8(out, kStatus, 1);
    return true;
  }
  if (no == 0x12E4) {
    const uint32_t vRouter = get32(b, 28);
    if (get8(b, halw::kDownloadStart)) {
      hw.downloading.insert(vRouter);
      put32(out, halw::kDownloadId, 0);
      return true;
    }
    hw.downloading.erase(vRouter);
    do hw.lastDownloadId = hw.lastDownloadId == UINT32_MAX ? 1 : hw.lastDownloadId + 1;
    while (hw.downloads.count(hw.lastDownloadId));
    HalDownload& d = hw.downloads[hw.lastDownloadId];
    d.vRouter = vRouter;
    d.owner = from;
    if (failNext) {
      d.fail = true;
      --failNext;
    }
    if (polls == 0) decide(d);
    put32(out, halw::kDownloadId, hw.lastDownloadId);
    return true;
  }
  // Statistics: a poll of every download the process is applying.
  uint32_t completed = 0, failed = 0;
  for (auto& [id, d] : hw.downloads) {
    if (d.owner != from) continue;
    if (d.state == HalDownload::State::Applying && ++d.polls >= polls) decide(d);
    if (d.state == HalDownload::State::Completed) completed = std::max(completed, id);
    if (d.state == HalDownload::State::Failed) failed = std::max(failed, id);
  }
  put32(out, halw::kLastCompleted, completed);
  put32(out, halw::kLastFailed, failed);
  return true;
}

}  // namespace peers
