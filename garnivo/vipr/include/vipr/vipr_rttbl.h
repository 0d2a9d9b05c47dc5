// The route table of a virtual router: the routes the routing daemon pushes
// and those of the router's own addresses, each attached to the IP interface
// that carries it and usable exactly while that interface is up; usable
// routes are mirrored into the network processor's forwarding table, with
// the broadcast and network addresses of connected subnets sent to the
// control processor. Lookups, interface changes and removals go through
// indexes, never a walk of the whole table.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "utils/sysalloc.h"
#include "vipr/vipr_addr.h"
#include "vipr/vipr_rtlpm.h"
#include "vipr/vipr_rtmap.h"

class Vipr;
class ViprDnlink;
class ViprRtTbl;

// A route's configuration as the routing daemon exchanges it (48 bytes).
struct IpRtCfg {
  uint32_t destination = 0;
  uint32_t mask = 0;
  uint32_t zero = 0;  // must be 0
  uint32_t gateway = 0;  // 0: directly connected
  uint32_t interface = 0;  // the IP interface's own index; 0 none given
  uint32_t type = 0;       // 1 internal, 2 reject, 3 local, other normal
  uint32_t opaque[6] = {};  // the daemon's, kept as they come
};
using IpRtProto = uint32_t;

namespace viprrt {
constexpr uint32_t kInternal = 1, kReject = 2, kLocal = 3;
// Route states, as the routing daemon's acknowledgement carries them: a route
// on an up interface whose forwarding entries the hardware refused is not
// programmed (tried again by the table's timer) and never reported active.
constexpr uint32_t kInactive = 2, kNotProgrammed = 3, kActive = 4;
// Protocols of the routes the router makes: a system address's host route, the others.
constexpr IpRtProto kProtoSystem = 1, kProtoRouter = 2;
// The retry timer of routes not programmed: its signal (sent to itself) and period.
constexpr uint32_t kRetrySig = 0x5006, kRetrySize = 12, kRetryMs = 5000;
// Routes tried again per timer run.
constexpr uint32_t kRetryBatch = 64;
}  // namespace viprrt

class ViprRt {
 public:
  // The host route of a router address (internal), and the subnet route of an
  // interface address (local).
  ViprRt(ViprRtTbl& tbl, unsigned int addr, ViprDnlink* lif);
  ViprRt(ViprRtTbl& tbl, unsigned int addr, unsigned int mask, ViprDnlink* lif);
  ViprRt(ViprRtTbl& tbl, IpRtCfg& cfg, IpRtProto proto, ViprDnlink* lif);
  // Detached first: a programmed route leaves the hardware.
  ~ViprRt();
  ViprRt(const ViprRt&) = delete;
  ViprRt& operator=(const ViprRt&) = delete;

  // Follows the interface: usable while attached to an up interface.
  void updateState();
  // Programs the route (and a local route's broadcast entries): 0, or the
  // failing request's code.
  uint32_t halReg();
  // Removes what halReg programmed: 0, or the last failing removal's code.
  uint32_t halDereg();
  uint32_t viprRt_addBcastRts(unsigned char);
  const char* rtTypeStr() const;
  // Destination, mask, the word at 8 and gateway against cfg's: 1 greater, -1 smaller, 0 equal.
  int cmp(const IpRtCfg& cfg) const;

  IpRtKey key() const { return {rtCfg.destination, rtCfg.mask}; }
  uint16_t prefixLen() const { return ipMaskLen(rtCfg.mask); }
  // Active or not programmed: on an up interface, answered by lookups.
  bool usable() const { return state != viprrt::kInactive; }

  ViprRtTbl& rtTbl;
  IpRtCfg rtCfg;
  ViprDnlink* rtIf = nullptr;
  uint32_t state = viprrt::kInactive;
  IpRtProto proto = viprrt::kProtoRouter;

 private:
  friend class ViprRtTbl;
  // A route not programmed that the retry programmed.
  void programmed();
  // The HAL interface index of the route's entry.
  uint32_t halIndex() const;
  uint32_t addEntry(uint32_t dest, uint32_t len, uint32_t nextHop, uint32_t idx);
  uint32_t rmEntry(uint32_t dest, uint32_t len);
  // What of the route is in the hardware now: removal takes exactly that,
  // whatever the forwarding setting has become since.
  bool fwdProgrammed_ = false, bcastProgrammed_ = false;
  bool filtered_ = false;  // left out of the hardware while forwarding was off
  bool wasActive_ = false;
  ViprDnlink* onIf_ = nullptr;  // the interface it became usable on, for its events
  ViprRt *ifPrev_ = nullptr, *ifNext_ = nullptr;  // the routes attached to the same interface
};

class ViprRtTbl {
 public:
  template <class K>
  using Set = std::set<K, std::less<K>, sys::StdAllocator<K>>;

  explicit ViprRtTbl(Vipr& r);
  ~ViprRtTbl();
  ViprRtTbl(const ViprRtTbl&) = delete;
  ViprRtTbl& operator=(const ViprRtTbl&) = delete;

  // Routes of the router's own addresses.
  uint32_t addIntRt(ViprDnlink* lif, IpIfAddr& rec);
  uint32_t rmIntRt(IpIfAddr& rec);
  // Routes of the routing daemon; checkOnly runs the checks alone. A refused
  // configuration comes back with the offending fields changed.
  uint32_t addIpRt(IpRtCfg& cfg, IpRtProto proto, bool checkOnly);
  uint32_t rmIpRt(IpRtCfg& cfg);
  ViprRt* getRt(IpRtCfg& cfg);
  ViprRt* nextRt(IpRtCfg& cfg);
  // The usable route of the longest prefix holding addr; none.
  ViprRt* findBestRt(unsigned int addr);
  void rtIfUp(ViprDnlink* lif);
  void rtIfDown(ViprDnlink* lif);
  // The retry timer came back: routes not programmed are tried again.
  void rtRetryTmo();
  // The router's forwarding takes `on`: the routes of its own addresses
  // leave the hardware as programmed under the old setting and are
  // programmed again under the new one (the daemon's are purged and pushed
  // again by the daemon).
  void setForwarding(bool on);

  size_t size() const { return rts_.size(); }
  size_t notProgrammed() const { return retry_.size(); }
  // Routes in map order.
  const ViprRtMap& routes() const { return rts_; }

  Vipr& router;

 private:
  friend class ViprRt;
  // The table's indexes follow a route's attachment and usability.
  void attach(ViprRt* rt, ViprDnlink* lif);
  void detach(ViprRt* rt);
  void listAdd(ViprRt* rt);
  void listRm(ViprRt* rt);
  std::vector<ViprRt*> routesOf(const ViprDnlink* lif) const;
  void unattachedAdd(ViprRt* rt);
  void unattachedRm(ViprRt* rt);
  void usableChanged(ViprRt* rt);
  void programmedChanged(ViprRt* rt);
  void armRetry();
  uint32_t insert(ViprRt* rt);
  void remove(const IpRtKey& k);
  void remove(ViprRt* rt);
  // Whether rtIfUp attaches the unattached route to lif.
  bool attachesTo(const ViprRt& rt, const ViprDnlink* lif) const;

  ViprRtMap rts_;
  ViprLpm<ViprRt> lpm_;  // usable routes
  using WordKey = std::pair<uint32_t, IpRtKey>;
  // The routes attached to an interface, as a list through them.
  std::map<const ViprDnlink*, ViprRt*, std::less<const ViprDnlink*>,
           sys::StdAllocator<std::pair<const ViprDnlink* const, ViprRt*>>>
      byIf_;
  Set<WordKey> byIfIndex_;    // unattached routes naming an interface, by its index
  Set<WordKey> byGateway_;    // unattached routes naming none, by gateway
  Set<IpRtKey> retry_;        // routes not programmed
  IpRtKey retryFrom_;         // where the next timer run starts, so that none waits behind others
  bool retryArmed_ = false;
  bool closing_ = false;
};
