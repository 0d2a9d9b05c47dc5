// The VRRP management tables of one IP process: the handlers of the VRRP
// document's eight tables on the engine's routers, its counters and the
// redundancy monitor. vrrp_initialize makes, registers and replays them.
#pragma once

#include <cstdint>

#include "vrrp/vrrp.h"
#include "vrrp_vext.h"

namespace vrrp {

// The messages of VirtualRouterConfig (and AssoIpAddr's refusal of a 256th
// address, which names the same limit).
enum : uint8_t { kMsgNoMemory = 1, kMsgBadPrimary = 2, kMsgAddrNotOnIf = 3, kMsgNoIpIf = 4, kMsgTooManyAddrs = 5 };

// The first router after the keys in map order (interface index, then
// VRID); a VRID past 255 is past every router of its interface.
VrrpVirtRouter* routerAfter(Vrrp& v, int32_t ifIndex, uint32_t vrId);
// The router of the keys; none for a VRID past 255.
VrrpVirtRouter* routerAt(Vrrp& v, int32_t ifIndex, uint32_t vrId);

// What every handler shares: the engine it serves.
template <class Base>
class VrrpTable : public Base {
 public:
  VrrpTable(Vrrp* v, unsigned emh, em_RegType_t regType = em_Owner, unsigned subRealm = 0xFF00)
      : Base(emh, regType, subRealm), vrrp_(v) {}

 protected:
  Vrrp* vrrp_;
};

class VirtualRouterCfg : public VrrpTable<VirtualRouterConfigBaseTable> {
 public:
  using VrrpTable::VrrpTable;

 protected:
  smf_err create_imp() override;
  // Every check before any change: a refused modify leaves the router as it was.
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  // The checks of the present addresses and primary address that create and
  // modify share; 0 or the refusal with its message and field marked.
  smf_err checkFields();
};

class VirtualRouterStatus : public VrrpTable<VirtualRouterStatusBaseTable> {
 public:
  using VrrpTable::VrrpTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  void fill(const VrrpVirtRouter& r);
};

class VirtualRouterStats : public VrrpTable<VirtualRouterStatsBaseTable> {
 public:
  using VrrpTable::VrrpTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  void fill(const VrrpVirtRouter& r);
};

// The routers of this process for a walk over every process's: the realm
// is the first key, set before the rows are registered.
class sysVirtualRouterStatus : public VrrpTable<sysVirtualRouterStatusBaseTable> {
 public:
  using VrrpTable::VrrpTable;
  // The low byte of DIZE_REALM of the calling process.
  static uint8_t ownRealm();
  // Keys the registration with the own realm.
  void keyRealm();

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  void fill(const VrrpVirtRouter& r);
  uint8_t realm_ = 0;
};

class VrrpStats : public VrrpTable<VrrpStatsBaseTable> {
 public:
  using VrrpTable::VrrpTable;

 protected:
  smf_err get_imp() override;
};

// A create does what a modify does; a remove changes nothing.
class VrrpProtocolConfig : public VrrpTable<VrrpProtocolConfigBaseTable> {
 public:
  using VrrpTable::VrrpTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override { return SMF_OK; }
};

class VrrpProtocolStatus : public VrrpTable<VrrpProtocolStatusBaseTable> {
 public:
  using VrrpTable::VrrpTable;

 protected:
  smf_err get_imp() override;
};

// The running routers' addresses one by one; a change is not stored with
// the router's configuration row.
class VrrpAssoIpAddr : public VrrpTable<AssoIpAddrBaseTable> {
 public:
  using VrrpTable::VrrpTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
  smf_err create_imp() override;
  smf_err remove_imp() override;
};

// The engine's table objects, in the engine's order.
struct VrrpTables {
  VirtualRouterCfg* cfg = nullptr;
  VirtualRouterStats* stats = nullptr;
  VirtualRouterStatus* status = nullptr;
  sysVirtualRouterStatus* sysStatus = nullptr;
  VrrpStats* vrrpStats = nullptr;
  VrrpProtocolConfig* protoCfg = nullptr;
  VrrpProtocolStatus* protoStatus = nullptr;
  VrrpAssoIpAddr* assoIpAddr = nullptr;
};

}  // namespace vrrp
