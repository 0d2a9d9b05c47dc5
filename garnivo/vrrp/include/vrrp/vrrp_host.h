// What VRRP needs of the IP layer it runs in, and nothing more: the IP layer
// fills this in, tests fill in a fake.
#pragma once

#include <cstdint>
#include <vector>

#include "layer/layer.h"
#include "ose/ose.h"
#include "vrrp/vrrp_types.h"

namespace vrrp {

class VrrpHost {
 public:
  virtual ~VrrpHost() = default;
  virtual bool ifExists(LayerIfIndex lower) = 0;
  virtual bool ifUp(LayerIfIndex lower) = 0;
  virtual bool addrValidForIf(uint32_t addr, LayerIfIndex lower) = 0;
  // The interface's next address above `addr` (0: the first); 0 none.
  virtual uint32_t nextIfAddr(LayerIfIndex lower, uint32_t addr) = 0;
  virtual PduSig* allocPdu(uint32_t len, uint32_t headroom) = 0;
  // False: refused, the caller frees the PDU.
  virtual bool sendPdu(PduSig* p) = 0;
  virtual void routerState(uint8_t vrid, LayerIfIndex lower, VrrpFwdState fwdState) = 0;
  virtual void icmpState(uint8_t vrid, LayerIfIndex lower, bool on) = 0;
  virtual void addressUpdate(LayerIfIndex lower, const uint8_t mac[6], const std::vector<uint32_t>& added,
                             const std::vector<uint32_t>& removed) = 0;
  virtual ose::PROCESS evtMgrPid() = 0;
  virtual ose::PROCESS vsrpPid() = 0;
  virtual uint8_t vSwitch() = 0;
  virtual uint32_t instance() = 0;
  virtual uint32_t agent() = 0;
  virtual uint32_t logLevel() = 0;
  virtual void endProcess() = 0;
};

}  // namespace vrrp
