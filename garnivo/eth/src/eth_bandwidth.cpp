#include "eth/eth_bandwidth.h"

#include <new>

#include "utils/sysmem.h"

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
      {maxRate < minRate, f_maxRate, kMsgRateBelowMin},
      {minBurst == 0, f_minBurst, kMsgZero},
      {maxBurst < minBurst, f_maxBurst, kMsgBurstBelowMin},
  };
  for (const Check& c : checks)
    if (c.fails) {
      setError(c.field);
      setMessage(c.message);
      return false;
    }
  return true;
}

bandwidthResource_t* portBandwidthResourceTable::resource() {
  return ifIndex == portIfIndex_ ? port_.findBandwidthResource(getSubscriber()) : nullptr;
}

smf_err portBandwidthResourceTable::create_imp() {
  if (ifIndex != portIfIndex_) return SMF_NO_SUCH_ROW;
  if (resource()) return SMF_ROW_EXISTS;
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
