// The IP layer's management tables: the handlers of the IP document's tables
// and actions, of the virtual router's and virtual switch's provisioning rows
// and of the if_cfg rows of the VLANs and LAGs under the IP interfaces. Each
// handler checks that it knows an IP router and forwards the work to it; the
// router creates, registers and replays the table objects.
#pragma once

#include <cstdint>

#include "ifTable_vext.h"
#include "ip_vext.h"
#include "switchProvisioning_vext.h"
#include "vipr/vipr.h"

// What every handler shares: the router it serves and its guard.
template <class Base>
class ViprTable : public Base {
 public:
  ViprTable(unsigned emh, Vipr* router, em_RegType_t regType = em_Owner, unsigned subRealm = 0xFF00)
      : Base(emh, regType, subRealm), vipr_(router) {}

  // The router, none unless the reference is an IP layer's.
  Vipr* router() const { return vipr_ && lii_type(lii_make(vipr_->layerId, 0)) == LT_IP ? vipr_ : nullptr; }

 protected:
  Vipr* vipr_;
};

// ---- the router's configuration, state and counters ---------------------------------------

class ipCfgTable : public ViprTable<ipCfgBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err modify_imp() override;
};

class ipStatusTable : public ViprTable<ipStatusBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
};

// Both counter tables ask the HAL for its global statistics and answer when
// the reply is in; without a HAL request they answer with the row as it is.
class ipCtrsTable : public ViprTable<ipCtrsBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
};

class ipDosAttackCtrsTable : public ViprTable<ipDosAttackCtrsBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
};

// The address redirected traffic goes to: one row at most, held by the router.
class ipRedirectTrafficTable : public ViprTable<ipRedirectTrafficBaseTable> {
 public:
  using ViprTable::ViprTable;
  // The router's redirect address changed to addr: stored and written to the broker.
  void update_imp(unsigned int addr);

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
  smf_err create_imp() override { return router() ? SMF_OK : SMF_NO_SUCH_ROW; }
  smf_err modify_imp() override { return router() ? SMF_OK : SMF_NO_SUCH_ROW; }
};

// Resolves the router's number to its name through the broker; the rows
// themselves need nothing here.
class ipResolverTable : public ViprTable<ipResolverBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override { return served(); }
  smf_err create_imp() override { return served(); }
  smf_err modify_imp() override { return served(); }
  smf_err remove_imp() override { return served(); }

 private:
  smf_err served() const { return router() ? SMF_OK : SMF_NO_SUCH_ROW; }
};

// ---- interfaces and addresses -------------------------------------------------------------

class ipIfAddTable : public ViprTable<ipIfAddBaseTable> {
 public:
  using ViprTable::ViprTable;

  // The answer to a stacking result of the layer framework: 0 (none yet or
  // done), 37, or 35 with the message and loLayer in error set on the table.
  smf_err stackConnectResp(unsigned int result);
  // The creation and the removal of the interface on loLayer, as a create or
  // remove request does them, for the router's own rows.
  smf_err defaultCreate() { return create_imp(); }
  smf_err removeIf() { return remove_imp(); }

 protected:
  smf_err create_imp() override;
  smf_err remove_imp() override;
};

// Rows for registration and replay only: what is configured goes through
// the interfaces' own if_cfg rows.
class ipIfCfgTable : public ViprTable<ipIfCfgBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override { return router() ? SMF_NOT_SUPPORTED : SMF_NO_SUCH_ROW; }
  smf_err remove_imp() override { return router() ? SMF_NOT_SUPPORTED : SMF_NO_SUCH_ROW; }
};

class ipIfStatusTable : public ViprTable<ipIfStatusBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class ipIfAddrTable : public ViprTable<ipIfAddrBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

// The IP-MIB view of the router's addresses; on the management router only
// the addresses SNMP may see through the management port.
class ipAddrMibTable : public ViprTable<ipAddrMibBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  // Whether SNMP of this router may see addr; *err the answer when the
  // stored row cannot be read.
  bool visible(Vipr& r, uint32_t addr, smf_err* err);
  smf_err fill(uint32_t addr, const IpIfAddr& rec, uint32_t ifIdx, bool withKey);
};

// An if_cfg row of a VLAN or LAG under one of the router's interfaces,
// observed: its removal (the VLAN or LAG deleted) removes the IP interface.
class ip_ifCfgTable : public ViprTable<if_cfgBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override { return SMF_OK; }
  smf_err modify_imp() override { return SMF_OK; }
  smf_err remove_imp() override;
};

// ---- ping and traceroute ------------------------------------------------------------------

class ipPingTable : public ViprTable<ipPingBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override;
};

class webIpPingTable : public ViprTable<webIpPingBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override;
};

// The system-level ping names the router to run from; every router's process
// registers it and only the one named takes the run.
class systemPingTable : public ViprTable<systemPingBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override;
};

class systemWebPingTable : public ViprTable<systemWebPingBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override;
};

class ipTraceRtTable : public ViprTable<ipTraceRtBaseTable> {
 public:
  using ViprTable::ViprTable;
  // The argument checks: 0 valid, else the answer (messages set on the table).
  uint32_t test_values();

 protected:
  smf_err create_imp() override;
};

class webIpTraceRtTable : public ViprTable<webIpTraceRtBaseTable> {
 public:
  using ViprTable::ViprTable;
  // As ipTraceRtTable's, with the question before a long search.
  uint32_t test_values();

 protected:
  smf_err create_imp() override;
};

// ---- the virtual router's and virtual switch's provisioning rows --------------------------

class ipRealmConfigTable : public ViprTable<realmConfigBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override { return SMF_OK; }
  smf_err modify_imp() override;
  smf_err remove_imp() override { return SMF_OK; }
};

class ipSubscriberConfigTable : public ViprTable<subscriberConfigBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override { return SMF_OK; }
  smf_err modify_imp() override;
  smf_err remove_imp() override { return SMF_OK; }
};
