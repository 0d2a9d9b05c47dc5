// The bandwidth one virtual switch gets on one port (a policer in the port's
// network processor) and its management row, portBandwidthResource.
#pragma once

#include <cstdint>

#include "hal/halapi.h"
#include "switchProvisioning_vext.h"

struct bandwidthResource_t {
  uint32_t vSwitch = 0;  // the low byte is the key
  uint32_t committedPct = 100;
  uint32_t peakPct = 100;
  uint32_t committedBurst = 65534;
  uint32_t peakBurst = 65535;
  uint32_t installed = 0;  // the agent confirmed the policer
  uint8_t autoCreated = 0;  // made for a LAG or a shared uplink, not by a row
};

// Rates are percentages of the port's speed.
constexpr uint32_t kMaxRatePct = 100;

// The policer add's five words: 2, the committed and peak rates (76000 and
// 98800 at 100 percent, ten times that on a gigabit port), the two bursts.
// A percentage beyond 100 counts as 100.
hal_tm_policer_params_s ethPolicerParams(const bandwidthResource_t& r, bool gigabit);

// What the table needs of its port; the port fills it in.
class EthBandwidthPort {
 public:
  virtual ~EthBandwidthPort() = default;
  virtual bandwidthResource_t* findBandwidthResource(unsigned char vSwitch) = 0;
  // Stores a resource made with sys::malloc (the port then owns it), or
  // applies a stored one again; installs its policer.
  virtual void addBandwidthResource(bandwidthResource_t* r) = 0;
  virtual int rmBandwidthResource(unsigned char vSwitch, bool erase) = 0;
  // The replay of the port's portBandwidthResource rows has finished.
  virtual bool pbwInited() const = 0;
};

class portBandwidthResourceTable : public portBandwidthResourceBaseTable {
 public:
  enum : uint8_t { kMsgZero = 1, kMsgRateBelowMin = 2, kMsgBurstBelowMin = 3 };

  portBandwidthResourceTable(unsigned emh, EthBandwidthPort& port, int portIfIndex);

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  // The request's four values, an absent one taken from `current`; false
  // (with the message and the field in error set) when they do not hold.
  bool valuesHold(const bandwidthResource_t& current);
  // The resource of the request's virtual switch on this port, or null (also
  // for a row of another port).
  bandwidthResource_t* resource();

  EthBandwidthPort& port_;
  int portIfIndex_;
};
