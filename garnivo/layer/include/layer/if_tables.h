// The interfaces tables (state and counters, configuration, receive address,
// connection map) and the interfaces-stack tables and actions of a layer.
// Whichever object a request reaches, the answer comes from the owning
// layer's current interfaces; objects of one layer differ only in the rows
// they registered.
#pragma once

#include <map>
#include <memory>

#include "ifStack_vext.h"
#include "ifTable_vext.h"
#include "layer/layer.h"
#include "layer/layer_if.h"

// A generated table class bound to the layer whose interfaces it shows.
template <typename Base>
class LayerTable : public Base {
 public:
  LayerTable(unsigned emh, Layer& layer) : Base(emh), layer_(layer) {}

 protected:
  Layer& layer_;
};

class if_statTable : public LayerTable<if_statBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err fill(LayerIf* lif);
};

class if_cfgTable : public LayerTable<if_cfgBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  // 0 when the requested MTU may be passed on, else the message number.
  uint8_t mtuRefusal(LayerIf* lif) const;
  smf_err outOfRange_imp() override;
};

class ifRcvAddressTable : public LayerTable<ifRcvAddressBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  void fill(const LayerIf& lif);
};

class if_conn_mapTable : public LayerTable<if_conn_mapBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class if_stack_cfgTable : public LayerTable<if_stack_cfgBaseTable> {
 public:
  using LayerTable::LayerTable;
  smf_err if_stack_cfg_resp(unsigned int result);

 protected:
  smf_err create_imp() override;
  smf_err remove_imp() override;
};

class if_stack_statusTable : public LayerTable<if_stack_statusBaseTable> {
 public:
  using LayerTable::LayerTable;
  void copy_values(LayerIf* lif, LayerIfIndex higher, LayerIfIndex lower);

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class if_stack_mapTable : public LayerTable<if_stack_mapBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  void fill(const LayerIf& lif);
};

class if_stack_dnlinksTable : public LayerTable<if_stack_dnlinksBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  void fill();
};

class if_stack_connectTable : public LayerTable<if_stack_connectBaseTable> {
 public:
  using LayerTable::LayerTable;
  smf_err if_stack_connect_resp(unsigned int result);

 protected:
  smf_err create_imp() override;
};

class if_stack_disconnectTable : public LayerTable<if_stack_disconnectBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  smf_err create_imp() override;
};

// Stacking callbacks: the deferred answer goes out through the object of the
// interface that stacked.
void if_stack_cfg_cb(LayerIf* lif, uint32_t result, void* request);
void if_stack_connect_cb(LayerIf* lif, uint32_t result, void* request);

// The table objects of one layer and of each of its downlinks, registered
// with the agent: the layer supplies them as its management hooks.
class IfTables : public LayerMgtHooks {
 public:
  struct Objects {
    Objects(unsigned emh, Layer& l);
    if_statTable stat;
    if_cfgTable cfg;
    if_conn_mapTable connMap;
    ifRcvAddressTable rcvAddress;
    if_stack_cfgTable stackCfg;
    if_stack_statusTable stackStatus;
    if_stack_mapTable stackMap;
    if_stack_dnlinksTable dnlinks;
    if_stack_connectTable connect;
    if_stack_disconnectTable disconnect;
    // The receive-address row, registered once a link is up with an address.
    bool rcvRegistered = false;
    smf_MacAddress_t rcvAddress_{};
    // Drops every registration of the objects.
    void deregister(em_Lib* agent);
  };

  // Registers the layer's own rows.
  IfTables(em_Lib* agent, Layer& layer);
  ~IfTables() override;

  // The objects that answer for an interface (the layer's own for none or
  // an interface without objects of its own).
  Objects& objectsOf(const LayerIf* lif);
  static IfTables* of(Layer& layer);

  bool saveIfStack(LayerIfIndex higher, LayerIfIndex lower, bool clear) override;
  uint32_t saveIfCfg(const IfCfgRow& row) override;
  void removeIfCfg(LayerIfIndex ifIndex) override;
  void connMapRow(LayerIfIndex layer, LayerIfIndex peer, bool registered) override;
  void ifInitMgt(LayerIf& lif) override;
  void ifDeRegMgt(LayerIf& lif) override;
  void rcvAddressRow(LayerIfIndex ifIndex, const uint8_t* mac) override;
  // The stored configuration row of `owner`, or its stacking rows, replayed
  // by the broker; `done` comes back once they are in.
  void replay(LayerIfIndex owner, LayerMgtTable t, ose::SIGNAL* done) override;
  uint32_t tableIndex(LayerMgtTable t) const override;

 private:
  em_Lib* agent_;
  Layer& layer_;
  Objects own_;
  std::map<LayerIfId, std::unique_ptr<Objects>> ifs_;
  std::map<LayerIfId, std::unique_ptr<Objects>> retired_;
};
