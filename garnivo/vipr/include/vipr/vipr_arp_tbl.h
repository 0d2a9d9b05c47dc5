// The ARP tables of a virtual router: the entries of every IP interface's
// cache, static entries, per-interface statistics, the router's ARP settings
// and the flush action. Each handler checks that it serves an IP router and
// works on the caches of its interfaces; the router makes, registers and
// replays the tables.
#pragma once

#include "arp_vext.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_tables.h"

// The messages of ip_arp_static.
enum : uint8_t { ARPTBL_NO_INTF = 1, ARPTBL_NO_MAC = 2 };
// ipNetToMediaType and ipNetToMediaTypeSnmp.
enum : int { ARPTBL_DYNAMIC = 3, ARPTBL_STATIC = 4, ARPTBL_APPLICATION = 5 };

// The interface on lower when it has a cache; none otherwise.
ViprDnlink* arpTbl_cacheIf(Vipr& r, LayerIfIndex lower);
// The first interface with a cache whose lower index is above `after`.
ViprDnlink* arpTbl_nextCacheIf(Vipr& r, LayerIfIndex after);
// A lower index as the tables answer it: an IP layer's without its interface number.
LayerIfIndex arpTbl_key(LayerIfIndex lower);

class ip_arp_dynamicTable : public ViprTable<ip_arp_dynamicBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  void fill(const ArpAddr& a);
};

class ip_arp_staticTable : public ViprTable<ip_arp_staticBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

class ip_arp_statsTable : public ViprTable<ip_arp_statsBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  void fill(const ArpCache& c);
};

class ip_arp_settingsTable : public ViprTable<ip_arp_settingsBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

class arp_flushTable : public ViprTable<arp_flushBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  smf_err create_imp() override;
};

// The router's table objects.
struct ViprArpTables {
  ip_arp_dynamicTable* dynamic = nullptr;
  ip_arp_staticTable* statics = nullptr;
  ip_arp_statsTable* stats = nullptr;
  ip_arp_settingsTable* settings = nullptr;
  arp_flushTable* flush = nullptr;
};
