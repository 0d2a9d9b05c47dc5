#include "eth/eth_bandwidth.h"

#include <new>

#include "ose/wire.h"
#include "utils/sysmem.h"

hal_tm_policer_params_s ethPolicerParams(const bandwidthResource_t& r, bool gigabit) {
  // In 64 bits: the product of a percentage and a rate does not fit 32.
  auto rate = [&](uint32_t pct, uint64_t full) {
    uint64_t p = pct < kMaxRatePct ? pct : kMaxRatePct;
    return static_cast<uint32_t>(p * full / 100 * (gigabit ? 10 : 1));
  };
  hal_tm_policer_params_s out{};
  const uint32_t words[5] = {2, rate(r.committedPct, 76000), rate(r.peakPct, 98800), r.committedBurst, r.peakBurst};
  for (size_t i = 0; i < 5; ++i) ose::wire::put32(out.bytes, 4 * i, words[i]);
  return out;
}

portBandwidthResourceTable::portBandwidthResourceTable(unsigned emh, EthBandwidthPort& port, int portIfIndex)
    : portBandwidthResourceBaseTable(emh, em_Owner, 0xFE00), port_(port), portIfIndex_(portIfIndex) {}

bool portBandwidthResourceTable::valuesHold(const bandwidthResource_t& current) {
  // A member keeps an earlier request's value when its field is absent.
  if (!isPresent(f_minRate)) minRate = current.committedPct;
  if (!isPresent(f_maxRate)) maxRate = current.peakPct;
  if (!isPresent(f_minBurst)) minBurst = current.committedBurst;
  if (!isPresent(f_maxBurst)) maxBurst = current.peakBurst;
  struct Check {
    bool fails;
    unsigned field;
    uint8_t message;
  } checks[] = {
      {minRate == 0, f_minRate, kMsgZero},
      {minRate > kMaxRatePct, f_minRate, 0},
      {maxRate < minRate, f_maxRate, kMsgRateBelowMin},
      {maxRate > kMaxRatePct, f_maxRate, 0},
      {minBurst == 0, f_minBurst, kMsgZero},
      {maxBurst < minBurst, f_maxBurst, kMsgBurstBelowMin},
  };
  for (const Check& c : checks)
    if (c.fails) {
      setError(c.field);
      if (c.message) setMessage(c.message);
      return false;
    }
  return true;
}

bandwidthResource_t* portBandwidthResourceTable::resource() {
  return ifIndex == portIfIndex_ ? port_.findBandwidthResource(getSubscriber()) : nullptr;
}

smf_err portBandwidthResourceTable::create_imp() {
  if (ifIndex != portIfIndex_) return SMF_NO_SUCH_ROW;
  if (bandwidthResource_t* r = resource()) {
    if (port_.pbwInited()) return SMF_ROW_EXISTS;
    // The port made this resource itself before its rows came back (a member
    // rebuilt first): the stored row is that resource's, with its values.
    bool automatic = isPresent(f_flag) && flag == 1;
    smf_err e = modify_imp();
    if (e != SMF_OK) return e;
    r->autoCreated = automatic ? 1 : 0;
    flag = r->autoCreated;
    return SMF_OK;
  }
  bandwidthResource_t none{};
  none.committedPct = none.peakPct = none.committedBurst = none.peakBurst = 0;
  if (!valuesHold(none)) return SMF_ERROR;
  void* block = sys::malloc(sizeof(bandwidthResource_t));
  if (!block) return SMF_NO_MEMORY;
  auto* r = new (block) bandwidthResource_t{};
  r->vSwitch = getSubscriber();
  r->committedPct = minRate;
  r->peakPct = maxRate;
  r->committedBurst = minBurst;
  r->peakBurst = maxBurst;
  // A row stored for an automatic resource keeps it automatic while the
  // port's rows are replayed.
  r->autoCreated = isPresent(f_flag) && flag == 1 && !port_.pbwInited() ? 1 : 0;
  port_.addBandwidthResource(r);
  flag = r->autoCreated;
  setPresent(f_flag);
  return SMF_OK;
}

smf_err portBandwidthResourceTable::modify_imp() {
  bandwidthResource_t* r = resource();
  if (!r) return SMF_NO_SUCH_ROW;
  if (!valuesHold(*r)) return SMF_ERROR;
  r->autoCreated = 0;
  flag = 0;
  setPresent(f_flag);
  if (r->committedPct != minRate || r->peakPct != maxRate || r->committedBurst != minBurst ||
      r->peakBurst != maxBurst) {
    r->committedPct = minRate;
    r->peakPct = maxRate;
    r->committedBurst = minBurst;
    r->peakBurst = maxBurst;
    port_.addBandwidthResource(r);
  }
  return SMF_OK;
}

smf_err portBandwidthResourceTable::remove_imp() {
  if (!resource()) return SMF_NO_SUCH_ROW;
  port_.rmBandwidthResource(getSubscriber(), true);
  return SMF_OK;
}
