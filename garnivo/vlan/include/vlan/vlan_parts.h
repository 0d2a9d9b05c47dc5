// What the VLAN process needs of the libraries above it: the VLAN tables and
// spanning tree. Each is a small abstract class that the higher library fills
// in; vlanParts() (vlan_parts.cpp) names the ones the module links, so the
// process runs without either (no rows, no spanning tree) as well as with both.
#pragma once

#include <cstdint>

#include "embmgt/smf_signal.h"
#include "layer/descr.h"
#include "layer/lcm.h"

class Vlan;
class VlanMod;
class VlanDnlink;

// The management rows of the process, its VLANs and their interfaces. Every
// call names the object whose rows it concerns; a request handed to a hook
// is owned by the hook afterwards.
class VlanMgt {
 public:
  virtual ~VlanMgt() = default;
  // The vlanId table and the shared table objects; the vlanId table's index
  // that the end of its replay carries (0: no replay, the process goes on at once).
  virtual uint32_t modInitMgt(VlanMod&) { return 0; }
  // Starts the replay of the vlanId rows with `done`, which comes back to
  // the process; false when it did not start (the caller frees `done`).
  virtual bool modReplay(VlanMod&, ose::SIGNAL*) { return false; }
  // After the vlanId replay: the realm and subscriber tables.
  virtual void modReplayed(VlanMod&) {}
  virtual void modDeRegMgt(VlanMod&) {}

  // The seven rows of a VLAN; the vlanCfg table's index.
  virtual uint32_t vlanInitMgt(Vlan&) { return 0; }
  virtual bool vlanReplayCfg(Vlan&, ose::SIGNAL*) { return false; }
  // The vlanIfAdd and vlanStaticAddrs replays of the VLAN.
  virtual void vlanReplayMembers(Vlan&) {}
  virtual void vlanDeRegMgt(Vlan&) {}
  // Removes the member's vlanIfAdd row in the broker and runs the table's
  // removal of the member (its static addresses, the two unstackings).
  virtual void vlanRemoveMember(Vlan&, VlanDnlink&) {}
  // Removes the VLAN's spanning-tree configuration row.
  virtual void vlanRemoveStpCfg(Vlan&) {}
  // Removes the VLAN's configuration row.
  virtual void vlanRemoveCfg(Vlan&) {}
  // Deferred answers of the VLAN's rows (error 0 fills the row).
  virtual void answerStats(Vlan&, smf_Signal_t* request, uint64_t in, uint64_t out, uint64_t discards);
  // A learned address (port null for a permanent one), or err without one.
  virtual void answerAddr(Vlan& v, smf_Signal_t* request, smf_err err, const uint8_t* mac, const uint32_t* port,
                          uint32_t type);
  // A stack result translated (vlanIfAddTable::stackConnectResp); answered when not 0.
  virtual smf_err answerStack(Vlan&, uint32_t result, uint32_t requestId);
  // The keys of a following VLAN's vlanAddrs row.
  virtual void keyAddrRow(Vlan&) {}

  // The rows of one member: registered, and the vlanIfCfg table's index.
  virtual uint32_t ifInitMgt(VlanDnlink&) { return 0; }
  virtual bool ifReplayCfg(VlanDnlink&, ose::SIGNAL*) { return false; }
  virtual void ifDeRegMgt(VlanDnlink&) {}
  virtual smf_err ifWriteCfg(VlanDnlink&) { return SMF_OK; }
  // Removes the member's configuration row; releases the port's default VLAN
  // when it is the member's VLAN.
  virtual smf_err ifRemoveCfg(VlanDnlink&) { return SMF_OK; }
  // Removes the vlanStaticAddrs row of an address of the member's port.
  virtual void ifRemoveStMacRow(VlanDnlink&, const uint8_t*) {}
  // Answers the vlanIfAdd create that waited for the member.
  virtual void ifAnswerCreate(VlanDnlink&, smf_Signal_t* request);
  // Stores the member's vlanIfAdd row when it is not stored.
  virtual void ifWriteAddRow(VlanDnlink&) {}
  virtual void ifAnswerStats(VlanDnlink&, smf_Signal_t* request, smf_err err, uint64_t in, uint64_t out,
                             uint64_t discards, uint64_t mtu);
};

// Spanning tree as a VLAN sees it: one bridge per VLAN.
class VlanBridgeStp {
 public:
  virtual ~VlanBridgeStp() = default;
  virtual void enable() {}
  virtual void disable() {}
  virtual void shutdown() {}
  virtual void timerExpired(uint8_t) {}
  virtual int smfInited(LCM_smfInited*) { return 0; }
  // The VLAN is deleted.
  virtual void removeCfg() {}
};

// And one port per VLAN interface.
class VlanPortStp {
 public:
  virtual ~VlanPortStp() = default;
  virtual void initMgt() {}
  virtual int smfInited(LCM_smfInited*) { return 0; }
  // The member went up or down.
  virtual void interfaceChanged() {}
  // The member was registered with the hardware.
  virtual void registered() {}
  virtual void disableInterface() {}
  virtual void rxLinkState(LCM_linkState*) {}
  // A received BPDU; 1 consumed.
  virtual int rxPdu(PduSig*) { return 0; }
  virtual void timerExpired(uint8_t) {}
  // The member is removed: its stored configuration row goes.
  virtual void removeCfg() {}
};

class VlanStpFactory {
 public:
  virtual ~VlanStpFactory() = default;
  virtual VlanBridgeStp* newBridge(Vlan&) { return nullptr; }
  virtual VlanPortStp* newPort(VlanDnlink&) { return nullptr; }
  virtual void destroy(VlanBridgeStp*) {}
  virtual void destroy(VlanPortStp*) {}
};

// The hooks of one process, made when it starts and destroyed with it.
struct VlanParts {
  VlanMgt* (*makeMgt)(VlanMod&) = nullptr;
  void (*destroyMgt)(VlanMgt*) = nullptr;
  VlanStpFactory* stp = nullptr;  // one for the module
};

// The parts the module links (vlan_parts.cpp).
VlanParts vlanParts();
