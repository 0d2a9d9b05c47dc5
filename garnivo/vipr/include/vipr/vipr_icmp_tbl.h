// The management tables of a router's ICMP handler: icmp_cfg sets its five
// switches, icmp_stats reads its counters. Each has one row per virtual
// router and no key; the handler makes, registers and replays them.
#pragma once

#include "icmp_vext.h"
#include "vipr/vipr_tables.h"

class icmp_cfgTable : public ViprTable<icmp_cfgBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  // The switches the request carries, the others as they are; the answer
  // holds all five, so that the stored row does.
  smf_err modify_imp() override;
};

class icmp_statsTable : public ViprTable<icmp_statsBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  // The 30 counters as they are at the request.
  smf_err get_imp() override;
};
