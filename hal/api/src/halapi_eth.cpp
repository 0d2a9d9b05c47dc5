// Requests of Ethernet ports, link aggregation and policers.
#include "halapi_private.h"

using namespace hal;
using namespace hal::detail;

namespace {
// A port request whose fields are the interface index, again.
int port_request(ose::SIGSELECT no, uint32_t size, uint32_t handle, uint32_t ifIndex, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, size, no, handle);
  if (!s) return 1;
  put32(s, 28, ifIndex);
  return fire(s, hal);
}

// Link-aggregation requests go to the agent, or come back as their own reply
// in simulation mode, where no agent is needed.
ose::SIGNAL* lag_request(ose::PROCESS hal, uint32_t size, ose::SIGSELECT no, uint32_t lagIfIndex) {
  ose::SIGNAL* s = faking() ? build(size, no, 0) : request(hal, size, no, 0);
  if (s) put32(s, 28, lagIfIndex);
  return s;
}
int lag_send(ose::SIGNAL* s, ose::PROCESS hal) { return faking() ? answer_locally(s) : fire(s, hal); }

int lag_simple(ose::SIGSELECT no, uint32_t lagIfIndex, ose::PROCESS hal) {
  ose::SIGNAL* s = lag_request(hal, 32, no, lagIfIndex);
  return s ? lag_send(s, hal) : 1;
}

int lag_member(ose::SIGSELECT no, uint32_t lagIfIndex, uint32_t memberIfIndex, uint16_t weight, uint8_t floodPort,
               ose::PROCESS hal) {
  ose::SIGNAL* s = lag_request(hal, 44, no, lagIfIndex);
  if (!s) return 1;
  put16(s, 32, 1);
  put32(s, 36, memberIfIndex);
  put16(s, 40, weight);
  put8(s, 42, floodPort);
  return lag_send(s, hal);
}
}  // namespace

int halapi_eth_query(ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 44, kEthQuery, 0);
  return s ? fire(s, hal) : 1;
}

int halapi_eth_reg(uint32_t halPort, uint32_t ifIndex, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 36, kEthReg, ifIndex);
  if (!s) return 1;
  put32(s, 28, halPort);
  put32(s, 32, ifIndex);
  return fire(s, hal);
}

int halapi_eth_dereg(uint32_t ifIndex, ose::PROCESS hal) { return port_request(kEthDereg, 32, ifIndex, ifIndex, hal); }

int halapi_eth_configure(uint32_t ifIndex, const hal_eth_if_config_s* config, ose::PROCESS hal) {
  if (hal == 0 || !config) return 1;
  ose::SIGNAL* s = request(hal, 80, kEthConfigure, ifIndex);
  if (!s) return 1;
  put32(s, 28, ifIndex);
  put_bytes(s, 32, config->bytes, sizeof config->bytes);
  return fire(s, hal);
}

int halapi_eth_enable(uint32_t ifIndex, ose::PROCESS hal) { return port_request(kEthEnable, 32, ifIndex, ifIndex, hal); }
int halapi_eth_disable(uint32_t ifIndex, ose::PROCESS hal) {
  return port_request(kEthDisable, 32, ifIndex, ifIndex, hal);
}
int halapi_eth_query_rx_stats(uint32_t ifIndex, ose::PROCESS hal, uint32_t handle) {
  return port_request(kEthRxStats, 116, handle, ifIndex, hal);
}
int halapi_eth_query_tx_stats(uint32_t ifIndex, ose::PROCESS hal, uint32_t handle) {
  return port_request(kEthTxStats, 128, handle, ifIndex, hal);
}
int halapi_eth_query_portState(uint32_t ifIndex, ose::PROCESS hal, uint32_t handle) {
  return port_request(kEthPortState, 48, handle, ifIndex, hal);
}

int halapi_lag_add(uint32_t lagIfIndex, ose::PROCESS hal) { return lag_simple(kLagAdd, lagIfIndex, hal); }
int halapi_lag_rm(uint32_t lagIfIndex, ose::PROCESS hal) { return lag_simple(kLagRm, lagIfIndex, hal); }
int halapi_lag_ena(uint32_t lagIfIndex, ose::PROCESS hal) { return lag_simple(kLagEna, lagIfIndex, hal); }
int halapi_lag_dis(uint32_t lagIfIndex, ose::PROCESS hal) { return lag_simple(kLagDis, lagIfIndex, hal); }
int halapi_lag_add_if(uint32_t lagIfIndex, uint32_t memberIfIndex, uint16_t weight, uint8_t floodPort,
                      ose::PROCESS hal) {
  return lag_member(kLagAddIf, lagIfIndex, memberIfIndex, weight, floodPort, hal);
}
int halapi_lag_rm_if(uint32_t lagIfIndex, uint32_t memberIfIndex, ose::PROCESS hal) {
  return lag_member(kLagRmIf, lagIfIndex, memberIfIndex, 0, 0, hal);
}

int halapi_tm_policer_add(uint8_t policer, uint32_t ifIndex, hal_tm_policer_params_s parameters, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 56, kPolicerAdd, ifIndex);
  if (!s) return 1;
  put8(s, 28, policer);
  put32(s, 32, ifIndex);
  put_bytes(s, 36, parameters.bytes, sizeof parameters.bytes);
  return fire(s, hal);
}

int halapi_tm_policer_rm(uint8_t policer, uint32_t ifIndex, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 36, kPolicerRm, ifIndex);
  if (!s) return 1;
  put8(s, 28, policer);
  put32(s, 32, ifIndex);
  return fire(s, hal);
}

int halapi_tm_policer_stats(uint8_t policer, uint32_t ifIndex, uint8_t kind, ose::PROCESS hal, uint32_t handle) {
  ose::SIGNAL* s = request(hal, 104, kPolicerStats, handle);
  if (!s) return 1;
  put8(s, 28, 0);
  put8(s, 32, policer);
  put32(s, 36, ifIndex);
  put8(s, 40, kind);
  return fire(s, hal);
}
