// The management tables of a router's ICMP handler: a modify of icmp_cfg sets
// the switches it carries, a get of icmp_stats copies the counters.
#include "vipr/vipr_icmp_tbl.h"

#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_icmp.h"

namespace {

using Cfg = icmp_cfgBaseTable;
using Stats = icmp_statsBaseTable;

// Each field of icmp_cfg and the handler's switch of the same name.
struct Switch {
  unsigned tag;
  bool Cfg::*field;
  bool Icmp::*on;
};
constexpr Switch kSwitches[] = {
    {Cfg::f_replyToEchos, &Cfg::replyToEchos, &Icmp::replyToEchos},
    {Cfg::f_sendDestUnreachs, &Cfg::sendDestUnreachs, &Icmp::sendDestUnreachs},
    {Cfg::f_sendTimeExceeds, &Cfg::sendTimeExceeds, &Icmp::sendTimeExceeds},
    {Cfg::f_sendParamProbs, &Cfg::sendParamProbs, &Icmp::sendParamProbs},
    {Cfg::f_replyToMasks, &Cfg::replyToMasks, &Icmp::replyToMasks},
};

// Each field of icmp_stats and the handler's counter it shows.
enum class From { InMsgs, InErrors, InType, OutMsgs, OutErrors, OutType };
struct Counter {
  unsigned tag;
  unsigned int Stats::*field;
  From from;
  uint8_t type = 0;  // of InType and OutType
};
constexpr Counter kCounters[] = {
    {Stats::f_IcmpInMsgs, &Stats::IcmpInMsgs, From::InMsgs},
    {Stats::f_IcmpInErrors, &Stats::IcmpInErrors, From::InErrors},
    {Stats::f_IcmpInDestUnreachs, &Stats::IcmpInDestUnreachs, From::InType, Icmp::kDestUnreach},
    {Stats::f_IcmpInTimeExcds, &Stats::IcmpInTimeExcds, From::InType, Icmp::kTimeExceeded},
    {Stats::f_IcmpInParamProbs, &Stats::IcmpInParamProbs, From::InType, Icmp::kParamProblem},
    {Stats::f_IcmpInSrcQuenchs, &Stats::IcmpInSrcQuenchs, From::InType, Icmp::kSrcQuench},
    {Stats::f_IcmpInRedirects, &Stats::IcmpInRedirects, From::InType, Icmp::kRedirect},
    {Stats::f_IcmpInEchos, &Stats::IcmpInEchos, From::InType, Icmp::kEchoRequest},
    {Stats::f_IcmpInEchoReps, &Stats::IcmpInEchoReps, From::InType, Icmp::kEchoReply},
    {Stats::f_IcmpInTimestamps, &Stats::IcmpInTimestamps, From::InType, Icmp::kTimestamp},
    {Stats::f_IcmpInTimestampReps, &Stats::IcmpInTimestampReps, From::InType, Icmp::kTimestampReply},
    {Stats::f_IcmpInAddrMasks, &Stats::IcmpInAddrMasks, From::InType, Icmp::kMaskRequest},
    {Stats::f_IcmpInAddrMaskReps, &Stats::IcmpInAddrMaskReps, From::InType, Icmp::kMaskReply},
    {Stats::f_IcmpInRtrAdverts, &Stats::IcmpInRtrAdverts, From::InType, Icmp::kRtrAdvert},
    {Stats::f_IcmpInRtrSolicits, &Stats::IcmpInRtrSolicits, From::InType, Icmp::kRtrSolicit},
    {Stats::f_IcmpOutMsgs, &Stats::IcmpOutMsgs, From::OutMsgs},
    {Stats::f_IcmpOutErrors, &Stats::IcmpOutErrors, From::OutErrors},
    {Stats::f_IcmpOutDestUnreachs, &Stats::IcmpOutDestUnreachs, From::OutType, Icmp::kDestUnreach},
    {Stats::f_IcmpOutTimeExcds, &Stats::IcmpOutTimeExcds, From::OutType, Icmp::kTimeExceeded},
    {Stats::f_IcmpOutParamProbs, &Stats::IcmpOutParamProbs, From::OutType, Icmp::kParamProblem},
    {Stats::f_IcmpOutSrcQuenchs, &Stats::IcmpOutSrcQuenchs, From::OutType, Icmp::kSrcQuench},
    {Stats::f_IcmpOutRedirects, &Stats::IcmpOutRedirects, From::OutType, Icmp::kRedirect},
    {Stats::f_IcmpOutEchos, &Stats::IcmpOutEchos, From::OutType, Icmp::kEchoRequest},
    {Stats::f_IcmpOutEchoReps, &Stats::IcmpOutEchoReps, From::OutType, Icmp::kEchoReply},
    {Stats::f_IcmpOutTimestamps, &Stats::IcmpOutTimestamps, From::OutType, Icmp::kTimestamp},
    {Stats::f_IcmpOutTimestampReps, &Stats::IcmpOutTimestampReps, From::OutType, Icmp::kTimestampReply},
    {Stats::f_IcmpOutAddrMasks, &Stats::IcmpOutAddrMasks, From::OutType, Icmp::kMaskRequest},
    {Stats::f_IcmpOutAddrMaskReps, &Stats::IcmpOutAddrMaskReps, From::OutType, Icmp::kMaskReply},
    {Stats::f_IcmpOutRtrAdverts, &Stats::IcmpOutRtrAdverts, From::OutType, Icmp::kRtrAdvert},
    {Stats::f_IcmpOutRtrSolicits, &Stats::IcmpOutRtrSolicits, From::OutType, Icmp::kRtrSolicit},
};

uint32_t valueOf(const Icmp& h, const Counter& c) {
  switch (c.from) {
    case From::InMsgs: return h.inMsgs;
    case From::InErrors: return h.inErrors;
    case From::InType: return h.inType[c.type];
    case From::OutMsgs: return h.outMsgs;
    case From::OutErrors: return h.outErrors;
    case From::OutType: return h.outType[c.type];
  }
  return 0;
}

}  // namespace

smf_err icmp_cfgTable::modify_imp() {
  Vipr* r = router();
  if (!r || !r->icmp) return SMF_NO_SUCH_ROW;
  Icmp& h = *r->icmp;
  for (const Switch& s : kSwitches)
    if (isPresent(s.tag)) h.*s.on = this->*s.field;
  for (const Switch& s : kSwitches) {
    this->*s.field = h.*s.on;
    setPresent(s.tag);
  }
  return SMF_OK;
}

smf_err icmp_statsTable::get_imp() {
  Vipr* r = router();
  if (!r || !r->icmp) return SMF_NO_SUCH_ROW;
  for (const Counter& c : kCounters) {
    this->*c.field = valueOf(*r->icmp, c);
    setPresent(c.tag);
  }
  return SMF_OK;
}

void Icmp::icmp_initMgt() {
  if (!router.agent) return;
  if (!tables_.cfg) tables_.cfg = sys::make<icmp_cfgTable>(router.agent, &router);
  if (!tables_.stats) tables_.stats = sys::make<icmp_statsTable>(router.agent, &router);
  if (tables_.stats) tables_.stats->registerRows();
  if (!tables_.cfg) return;
  tables_.cfg->fresh();
  tables_.cfg->registerRows();
  tables_.cfg->replay();
}

Icmp::Tables::~Tables() {
  if (cfg) sys::destroy(cfg);
  if (stats) sys::destroy(stats);
}
