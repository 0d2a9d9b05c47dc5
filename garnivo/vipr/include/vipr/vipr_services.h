// The services that run inside the IP layer process: ICMP, VRRP (its own
// library, vrrp/vrrp.h), the ARP cache of an interface, the ACL, ping and
// traceroute tables, the route and policy-route tables.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "embmgt/smf_signal.h"
#include "layer/lcm.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_icmp.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_ping.h"
#include "vipr/vipr_polrt.h"
#include "vipr/vipr_rttbl.h"
#include "vipr/vipr_tracert.h"
#include "vrrp/vrrp.h"

class Vipr;
class ViprDnlink;
class ipPingTable;
class webIpPingTable;
class systemPingTable;
class systemWebPingTable;
class ipTraceRtTable;
class webIpTraceRtTable;
