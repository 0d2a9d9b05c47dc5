// The hardware-abstraction client: one signal per request to a HAL agent.
//
// Every request starts with the common header (big-endian): +0 the request's
// number, +4 u32 0, +8 u8 0, +12 the reply's status byte (0 success), +24 the
// correlation handle that the reply echoes; its own fields follow from +28.
// The reply carries the request's number + 1.
//
// Results: 0 done, 1 failed (no HAL agent, i.e. process id 0; no signal
// memory; a failed reply; the agent's end during a waiting request). The
// library raises no events and keeps no error state.
//
// Fire-and-forget requests return once sent; their reply arrives in the
// caller's own receive loop. Waiting requests block without a time limit until
// the agent's reply to this request (from the agent, echoing the request's
// handle and key fields) or the agent's end, and leave every other signal
// queued; diedSig is the death notice the caller armed on the agent, and
// *died reports the agent's end (diedSig from the agent is consumed and
// freed; an agent that ended unwatched, or before the call, counts the same).
//
// In simulation mode (configuration key "FAKE_OUT_HAL" non-zero, read by
// halapi_init) the VLAN and link-aggregation requests are answered locally:
// their reply is sent to the calling process itself.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

// Header offsets.
constexpr size_t kZero32 = 4, kZero8 = 8, kStatus = 12, kHandle = 24, kFields = 28;
constexpr uint32_t kConstHandle = 1234;

// The death notice the library arms on the agent it hunted, and the one it
// arms on the agent for the length of a waiting request.
constexpr ose::SIGSELECT kAgentGone = 0x1A0A, kWaitGuard = 0x1A0B;

// Request numbers; each reply is the number + 1.
enum : ose::SIGSELECT {
  kViprAddIf = 0x1140,
  kViprRmIf = 0x1142,
  kViprAddFwd = 0x1144,
  kViprRmFwd = 0x1146,
  kViprQueryFwd = 0x1148,
  kViprAddArp = 0x114A,
  kViprRmArp = 0x114C,
  kViprIpGlobalStats = 0x1150,
  kViprIntfStats = 0x1152,
  kViprAddRealm = 0x1154,
  kViprRmRealm = 0x1156,
  kVridUpdateState = 0x1158,
  kViprCredit = 0x115D,
  kVlanAdd = 0x1160,
  kVlanRm = 0x1162,
  kVlanAddIf = 0x1164,
  kVlanRmIf = 0x1166,
  kVlanSetIf = 0x1168,
  kVlanQueryIf = 0x116A,
  kEthQuery = 0x1180,
  kEthReg = 0x1182,
  kEthDereg = 0x1184,
  kEthConfigure = 0x1186,
  kEthEnable = 0x1188,
  kEthDisable = 0x118A,
  kEthRxStats = 0x118C,
  kEthTxStats = 0x118E,
  kEthPortState = 0x1192,
  kLagAdd = 0x1240,
  kLagRm = 0x1242,
  kLagEna = 0x1244,
  kLagDis = 0x1246,
  kLagAddIf = 0x1248,
  kLagRmIf = 0x124A,
  kPolicerAdd = 0x1264,
  kPolicerRm = 0x1266,
  kPolicerStats = 0x126A,
  kUmacAdd = 0x12A0,
  kUmacRemove = 0x12A2,
  kUmacQuery = 0x12A4,
  kUmacPurge = 0x12A6,
  kMmacAdd = 0x12A8,
  kMmacRemove = 0x12AA,
  kMmacQuery = 0x12AC,
  kBridgeAdd = 0x12AE,
  kBridgeRemove = 0x12B0,
  kL2amCredit = 0x12BD,
  kPolicyAddRule = 0x12E0,
  kPolicyRmRule = 0x12E2,
  kPolicyDownload = 0x12E4,
  kPolicyQueryRule = 0x12E6,
  kPolicyStats = 0x12E8,
  kPolicySubLimits = 0x12EC,
};

// Names of replies the layers handle in their receive loops.
enum : ose::SIGSELECT {
  HalViprQueryIpIntfStatsSig = 0x1153,
  HalVlanQueryIfSig = 0x116B,
  HalEthIfQuerySig = 0x1181,
  HalEthIfQueryRxStatsSig = 0x118D,
  HalEthIfQueryTxStatsSig = 0x118F,
  HalEthIfQueryPortStateSig = 0x1193,
  HalTmPolicerStatsSig = 0x126B,
};

// The VLAN query reply's u64 counters.
constexpr size_t kVlanRxFrames = 40, kVlanTxFrames = 48, kVlanRxDiscards = 56, kVlanMtuExceeded = 64;

}  // namespace hal

// Records the calling layers fill; the library copies them as they are.
struct hal_route_entry_s { uint8_t bytes[20]; };        // forwarding entry
struct hal_prefix_s { uint8_t bytes[8]; };              // u32 address, u32 prefix length
struct hal_arp_entry_s { uint8_t bytes[16]; };          // bytes 8 to 13 the MAC address
struct hal_arp_key_s { uint8_t bytes[8]; };
struct hal_policy_rule_s { uint8_t bytes[64]; };
struct hal_eth_if_config_s { uint8_t bytes[48]; };      // first word: the mask of settings carried
struct hal_tm_policer_params_s { uint8_t bytes[20]; };
// MAC entry: +0 MAC (6 bytes), +6 two zero bytes, +8 u32 VLAN id, +12 u16 the
// VLAN layer's value, +14 u16 0, +16 u32 (1 once added as a unicast entry).
struct hal_l2am_mac_entry_s { uint8_t bytes[20]; };

// ---- core ----------------------------------------------------------------------
// Reads "FAKE_OUT_HAL"; in simulation mode 0 with *pid 0, otherwise hunts the
// agent: 0 with *pid the agent, or 1 when none was found. An agent found
// before that has ended since is forgotten and the hunt starts again.
int halapi_init(unsigned* pid);
// The value of "FAKE_OUT_HAL" (low 8 bits), 0 without the key; changes nothing.
uint8_t halapi_test_fake();
// Finds the agent once per module (again once it ended) and arms 0x1A0A on it
// for the caller.
bool halapi_hunt_for_hal();
// One look-up of the name without waiting.
bool halapi_name_hunt_for_hal(const char* name, unsigned* pid);

// ---- virtual router --------------------------------------------------------------
int halapi_vipr_add_if(uint32_t vRouter, uint32_t lowerIfIndex, uint32_t mode, uint32_t mtu, uint8_t flag,
                       uint32_t ifIndex, ose::PROCESS hal);
int halapi_vipr_rm_if(uint32_t vRouter, uint32_t lowerIfIndex, ose::PROCESS hal);
int halapi_vipr_add_fwd(uint32_t vRouter, const hal_route_entry_s* route, ose::PROCESS hal, uint32_t handle,
                        ose::SIGSELECT diedSig, bool* died);
int halapi_vipr_rm_fwd(uint32_t vRouter, const hal_prefix_s* prefix, ose::PROCESS hal, uint32_t handle,
                       ose::SIGSELECT diedSig, bool* died);
// With reply given, waits and hands the reply signal (0x1149) to the caller,
// who frees it; without, returns once sent.
int halapi_vipr_query_fwd(uint32_t vRouter, uint32_t address, uint16_t prefixLength, ose::SIGNAL** reply,
                          uint32_t flag, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died);
int halapi_vipr_add_arp(uint32_t vRouter, const hal_arp_entry_s* entry, ose::PROCESS hal, ose::SIGSELECT diedSig,
                        bool* died);
int halapi_vipr_rm_arp(uint32_t vRouter, const hal_arp_key_s* key, ose::PROCESS hal, ose::SIGSELECT diedSig,
                       bool* died);
int halapi_vipr_get_ip_global_stats(uint32_t vRouter, uint8_t kind, uint32_t handle, ose::PROCESS hal);
int halapi_vipr_get_intf_stats(uint32_t ifIndex, uint8_t kind, uint32_t handle, ose::PROCESS hal);
int halapi_vipr_add_realm(uint8_t a, uint32_t b, uint32_t c, uint32_t d, ose::PROCESS hal);
int halapi_vipr_rm_realm(uint32_t a, ose::PROCESS hal);
int halapi_vrid_update_state(uint32_t vRouter, uint32_t lowerIfIndex, uint8_t vrid, uint8_t forwarding,
                             ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died);
int halapi_vipr_send_credit(uint32_t vRouter, uint32_t credits, ose::PROCESS hal);
// Sends the caller's prepared packet unchanged (*signal cleared); with process
// id 0 the caller keeps it and the result is 1.
int halapi_vipr_send_packet(ose::SIGNAL** signal, ose::PROCESS hal);

// ---- policy ----------------------------------------------------------------------------
// The cookie comes back at +24 of the reply; the add reply carries the rule's
// handle at +108, which its removal names.
int halapi_policy_add_rule(uint8_t vSwitch, uint32_t vRouter, const hal_policy_rule_s* rule, ose::PROCESS hal,
                           uint32_t cookie, uint8_t option, uint32_t value);
int halapi_policy_rm_rule(uint8_t vSwitch, uint32_t ruleHandle, ose::PROCESS hal, uint32_t cookie, uint8_t option);
int halapi_policy_manage_download(uint8_t vSwitch, uint32_t vRouter, uint8_t start, ose::PROCESS hal,
                                  uint32_t handle);
// counters: two words, filled only on success.
int halapi_policy_query_rule(uint32_t ruleId, uint8_t flag, uint32_t counters[2], ose::PROCESS hal,
                             ose::SIGSELECT diedSig, bool* died);
int halapi_policy_get_stats(ose::PROCESS hal);
int halapi_policy_set_sub_limits(uint8_t a, uint16_t b, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died);

// ---- Ethernet ports -----------------------------------------------------------------
int halapi_eth_query(ose::PROCESS hal);
int halapi_eth_reg(uint32_t halPort, uint32_t ifIndex, ose::PROCESS hal);
int halapi_eth_dereg(uint32_t ifIndex, ose::PROCESS hal);
int halapi_eth_configure(uint32_t ifIndex, const hal_eth_if_config_s* config, ose::PROCESS hal);
int halapi_eth_enable(uint32_t ifIndex, ose::PROCESS hal);
int halapi_eth_disable(uint32_t ifIndex, ose::PROCESS hal);
int halapi_eth_query_rx_stats(uint32_t ifIndex, ose::PROCESS hal, uint32_t handle);
int halapi_eth_query_tx_stats(uint32_t ifIndex, ose::PROCESS hal, uint32_t handle);
int halapi_eth_query_portState(uint32_t ifIndex, ose::PROCESS hal, uint32_t handle);

// ---- link aggregation (answered locally in simulation mode) ----------------------------
int halapi_lag_add(uint32_t lagIfIndex, ose::PROCESS hal);
int halapi_lag_rm(uint32_t lagIfIndex, ose::PROCESS hal);
int halapi_lag_ena(uint32_t lagIfIndex, ose::PROCESS hal);
int halapi_lag_dis(uint32_t lagIfIndex, ose::PROCESS hal);
int halapi_lag_add_if(uint32_t lagIfIndex, uint32_t memberIfIndex, uint16_t weight, uint8_t floodPort,
                      ose::PROCESS hal);
int halapi_lag_rm_if(uint32_t lagIfIndex, uint32_t memberIfIndex, ose::PROCESS hal);

// ---- policers -----------------------------------------------------------------------------
int halapi_tm_policer_add(uint8_t policer, uint32_t ifIndex, hal_tm_policer_params_s parameters, ose::PROCESS hal);
int halapi_tm_policer_rm(uint8_t policer, uint32_t ifIndex, ose::PROCESS hal);
int halapi_tm_policer_stats(uint8_t policer, uint32_t ifIndex, uint8_t kind, ose::PROCESS hal, uint32_t handle);

// ---- VLANs (answered locally in simulation mode) -------------------------------------------
int halapi_vlan_add_req(uint8_t vSwitch, uint32_t vRouter, uint32_t vlanIfIndex, uint32_t vlanId, uint8_t option1,
                        uint8_t option2, ose::PROCESS hal);
int halapi_vlan_rm_req(uint32_t vlanIfIndex, ose::PROCESS hal);
int halapi_vlan_add_if_req(uint32_t vlanIfIndex, uint32_t lowerIfIndex, uint32_t memberIfIndex, uint8_t flag,
                           uint8_t option, ose::PROCESS hal);
int halapi_vlan_rm_if_req(uint32_t vlanIfIndex, uint32_t lowerIfIndex, ose::PROCESS hal);
int halapi_vlan_set_if_req(uint32_t vlanIfIndex, uint32_t lowerIfIndex, uint8_t learning, uint8_t forwarding,
                           ose::PROCESS hal);
int halapi_vlan_query_if(uint8_t counterSet, uint8_t unregistering, uint32_t vlanIfIndex, uint32_t memberIfIndex,
                         uint32_t handle, ose::PROCESS hal);

// ---- layer-2 address manager -------------------------------------------------------------
// count entries at `entries`; a null array with a non-zero count gives 1.
int halapi_umac_add_req(uint32_t vRouter, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS hal,
                        ose::SIGSELECT diedSig, bool* died);
int halapi_umac_remove_req(uint32_t vRouter, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS hal,
                           ose::SIGSELECT diedSig, bool* died);
int halapi_mmac_add_req(uint32_t vRouter, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS hal,
                        ose::SIGSELECT diedSig, bool* died);
int halapi_mmac_remove_req(uint32_t vRouter, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS hal,
                           ose::SIGSELECT diedSig, bool* died);
int halapi_umac_query_req(uint32_t vRouter, uint8_t kind, uint8_t next, const hal_l2am_mac_entry_s* key,
                          uint32_t handle, ose::PROCESS hal, uint32_t vlanIfIndex);
int halapi_mmac_query_req(uint32_t vRouter, uint8_t kind, uint8_t next, const hal_l2am_mac_entry_s* key,
                          uint32_t handle, ose::PROCESS hal, uint32_t vlanIfIndex);
int halapi_umac_purge_req(uint32_t vlanId, uint32_t ifIndex, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died);
int halapi_bridge_add_req(uint32_t vRouter, uint32_t ifIndex, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died);
int halapi_bridge_remove_req(uint32_t vRouter, uint32_t ifIndex, ose::PROCESS hal, ose::SIGSELECT diedSig,
                             bool* died);
int halapi_l2am_send_credit(uint32_t credits, ose::PROCESS hal);
