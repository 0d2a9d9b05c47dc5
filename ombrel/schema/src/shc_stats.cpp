// The statistics tables of the results process: rows of what its database
// holds, read by their two names and walked in the order of their keys.
#include <string>
#include <utility>

#include "ombrel/schema/shc_tables.h"

namespace {

std::string nameOf(const smf_NamedIndex_t& n) { return n.named() ? n.name() : ""; }

// The row after (first, second), or with exactly those keys; null when none.
// `keys` gives a row's keys in the table's order.
template <class Keys>
const ShcRealServiceStats* locate(const std::list<ShcRealServiceStats>& rows, const std::string& first,
                                  const std::string& second, bool exact, Keys keys) {
  const std::pair<std::string, std::string> asked{first, second};
  const ShcRealServiceStats* best = nullptr;
  for (const ShcRealServiceStats& r : rows) {
    auto k = keys(r);
    if (exact ? k == asked : k > asked) {
      if (exact) return &r;
      if (!best || k < keys(*best)) best = &r;
    }
  }
  return best;
}

template <class Row>
void fill(Row& row, const ShcRealServiceStats& s) {
  row.Status = s.status;
  row.LastLatency = s.lastLatency;
  row.AverageLatency = s.averageLatency;
  row.Weight = s.weight;
  for (unsigned f : {Row::f_Status, Row::f_LastLatency, Row::f_AverageLatency, Row::f_Weight}) row.setPresent(f);
}

auto rsKeys = [](const ShcRealServiceStats& r) { return std::make_pair(r.realService, r.serviceGroup); };
auto sgKeys = [](const ShcRealServiceStats& r) { return std::make_pair(r.serviceGroup, r.realService); };

}  // namespace

ServerHealthCheckStatsForRSTable::ServerHealthCheckStatsForRSTable(em_Lib* agent, ShcStatsSource source)
    : ServerHealthCheckStatsForRSBaseTable(shc_agentHandle(agent)), source_(std::move(source)) {}

smf_err ServerHealthCheckStatsForRSTable::answer(bool exact) {
  if (!source_) return SMF_NO_SUCH_ROW;
  const ShcRealServiceStats* s = locate(source_(), RealServiceName, ServiceGroupName, exact, rsKeys);
  if (!s) return SMF_NO_SUCH_ROW;
  RealServiceName = s->realService;
  ServiceGroupName = s->serviceGroup;
  fill(*this, *s);
  return SMF_OK;
}

ServerHealthCheckStatsForSGTable::ServerHealthCheckStatsForSGTable(em_Lib* agent, ShcStatsSource source)
    : ServerHealthCheckStatsForSGBaseTable(shc_agentHandle(agent)), source_(std::move(source)) {}

smf_err ServerHealthCheckStatsForSGTable::answer(bool exact) {
  if (!source_) return SMF_NO_SUCH_ROW;
  const ShcRealServiceStats* s =
      locate(source_(), nameOf(ServiceGroupName), nameOf(RealServiceName), exact, sgKeys);
  if (!s) return SMF_NO_SUCH_ROW;
  ServiceGroupName.cleanup();
  ServiceGroupName.setName(s->serviceGroup.c_str());
  RealServiceName.cleanup();
  RealServiceName.setName(s->realService.c_str());
  fill(*this, *s);
  return SMF_OK;
}
