// The policy-route table of a virtual router: named routes that send packets
// matching a selector (source and destination prefix, protocol, ports) to a
// next hop or out of an IP interface before the route table is asked. Routes
// are kept in name order; host routes (a mask of 255.255.255.255 on the
// source or the destination) are also found by that address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string_view>

#include "layer/descr.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_pdu.h"

class Vipr;
class ViprPolRtTbl;

// The service-address layer's policy messages (0xF03 set, 0xF05 remove,
// 0xF1A change) and their acknowledgement 0xF04; offsets from the signal's start.
namespace vipr::pol {
// +20 u16 entry count, entries from +24: 40-byte policies (set, change) or
// 8-byte policy ids (remove).
constexpr size_t kCount = 20, kEntries = 24, kEntry = 40, kId = 8;
// In a policy: +0 u64 id, +20 address, +24 mask (0: no address), +29 the
// address's protocol byte, +34 u16 standby (bit 0), +36 a word passed along.
constexpr size_t kPolId = 0, kPolAddr = 20, kPolMask = 24, kPolProto = 29, kPolStandby = 34, kPolPassed = 36;
// The acknowledgement: +12 the lower interface's index, +16 the IP
// interface's, +20 u16 count, 16-byte entries from +24 {u64 id, u32 status,
// u32 0}, then 16 bytes of 0.
constexpr size_t kAckFixed = 40, kAckEntry = 16, kAckStatus = 8;
constexpr uint32_t kApplied = 4, kRefused = 0;
}  // namespace vipr::pol

// What a route matches. The input interface (its low 12 bits a downlink's id,
// 0 none) only decides whether the route is active, never the match.
struct IpPolRtSel {
  uint32_t inIf = 0;
  uint32_t srcAddr = 0, srcMask = 0;
  uint32_t dstAddr = 0, dstMask = 0;
  uint16_t protocol = 0;
  uint16_t srcPort = 0, dstPort = 0;  // 0: any
};

// Where a matching packet goes: the next hop (0 none) and the outgoing IP
// interface's id (0 none).
struct IpPolRtDst {
  uint32_t nextHop = 0;
  LayerIfId ifId = 0;
};

class ViprPolRt {
 public:
  static constexpr uint32_t kInactive = 2, kActive = 4;

  // Takes `name`, a copy on the system's malloc, and frees it.
  ViprPolRt(ViprPolRtTbl& t, char* name, const IpPolRtSel& s, const IpPolRtDst& d, bool dyn)
      : table(t), name(name), sel(s), dst(d), dynamic(dyn) {}
  ~ViprPolRt();
  ViprPolRt(const ViprPolRt&) = delete;
  ViprPolRt& operator=(const ViprPolRt&) = delete;

  // Whether the packet matches: both prefixes, the protocol exactly, and each
  // port that is not 0 (a packet without its transport header has no port).
  bool matches(const ViprIp& ip) const;
  // The more specific of this route and `other`: source masks, destination
  // masks, protocols, source and destination ports compared in that order,
  // the greater winning; `other` when all are equal.
  ViprPolRt* moreSpec(ViprPolRt* other);
  // The route in words, on the system's malloc (the caller frees it with
  // sys::free); none without memory.
  char* allocDescr() const;

  ViprPolRtTbl& table;
  char* name;
  IpPolRtSel sel;
  IpPolRtDst dst;
  bool dynamic;
  uint32_t state = kInactive;
};

class ViprPolRtTbl {
 public:
  // Routes by name, in byte order of their names: the map is the list.
  using Routes = std::map<std::string_view, ViprPolRt*, sys::TextLess,
                          sys::StdAllocator<std::pair<const std::string_view, ViprPolRt*>>>;
  using HostList = std::list<ViprPolRt*, sys::StdAllocator<ViprPolRt*>>;
  using HostMap =
      std::map<uint32_t, HostList, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, HostList>>>;

  explicit ViprPolRtTbl(Vipr& r);
  ~ViprPolRtTbl();
  ViprPolRtTbl(const ViprPolRtTbl&) = delete;
  ViprPolRtTbl& operator=(const ViprPolRtTbl&) = delete;

  // Adds an inactive route (active from the next rehash); the selector's
  // addresses are reduced to their prefixes in place. 0 added (or, with
  // checkOnly, would be), 0x30000 name in use, 0x40000 neither a source nor a
  // destination prefix, 0x50000 no memory.
  uint32_t addPolRt(const char* name, IpPolRtSel& sel, IpPolRtDst& dst, bool dynamic, bool checkOnly);
  // 0 removed, 0x20000 no such route.
  uint32_t rmPolRt(const char* name);
  // The route of that name or none; `pos` the route, or where it would go.
  ViprPolRt* findPolRt(const char* name);
  ViprPolRt* findPolRt(const char* name, Routes::iterator* pos);
  // The same answer as findPolRt.
  ViprPolRt* nextPolRt(const char* name);
  // The route's selector; false when there is no such route.
  bool getPolRt(const char* name, IpPolRtSel& out);
  // The best route for a checked header: the host routes of its source and
  // destination first; only when none matches, every route in name order.
  ViprPolRt* bestPolRt(const ViprIp& ip);
  // Each route active while the router and the interfaces it names are up,
  // else inactive; the number of routes whose state changed.
  uint32_t rehash();

  const Routes& routes() const { return routes_; }
  const HostMap& bySrc() const { return bySrc_; }
  const HostMap& byDst() const { return byDst_; }

  Vipr& router;

 private:
  static void unlist(HostMap& m, uint32_t key, const ViprPolRt* rt);
  // Whether the interface of that id exists and is up.
  bool ifUp(LayerIfId id) const;

  Routes routes_;
  HostMap bySrc_, byDst_;
};
