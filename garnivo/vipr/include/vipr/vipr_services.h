// The services that run inside the IP layer process, as far as the router
// needs them now: ICMP, VRRP, the ARP cache of an interface, the ACL, ping
// and traceroute tables, the route and policy-route tables. Each keeps only
// what the router and its interfaces ask of it; the libraries of those
// services replace them.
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

class Vipr;
class ViprDnlink;
class ipPingTable;
class webIpPingTable;
class systemPingTable;
class systemWebPingTable;
class ipTraceRtTable;
class webIpTraceRtTable;

class Vrrp {
 public:
  explicit Vrrp(Vipr& r) : router(r) {}

  // Advertisements taken, and the lower interface of the last.
  uint64_t received = 0;
  LayerIfIndex lastLower = 0;
  // What the router told VRRP: the calls of each kind, and the lower
  // interface of the last interface event of each.
  enum Told : uint32_t { IfUp, IfDown, IfDeleted, EvtMgrAttached, EvtMgrDied, VsrpAttached, VsrpDied, kTold };
  uint32_t told[kTold] = {};
  LayerIfIndex toldIf[IfDeleted + 1] = {};
  Vipr& router;
};
Vrrp* vrrp_create(Vipr* router);
void vrrp_destroy(Vrrp* vrrp);
// The interface of that lower index came up, went down, or is gone.
void vrrp_handleIfUp(Vrrp* vrrp, LayerIfIndex lower);
void vrrp_handleIfDown(Vrrp* vrrp, LayerIfIndex lower);
void vrrp_handleIfDeleted(Vrrp* vrrp, LayerIfIndex lower);
// The event manager and the redundancy service came or went.
void vrrp_handleEvtMgrAttached(Vrrp* vrrp);
void vrrp_handleEvtMgrDied(Vrrp* vrrp);
void vrrp_handleVsrpAttached(Vrrp* vrrp);
void vrrp_handleVsrpDied(Vrrp* vrrp);
// A VRRP packet received on the interface of that lower index: taken (1).
inline uint32_t vrrp_rxPdu(Vrrp* vrrp, PduSig* p, LayerIfIndex lower) {
  if (!vrrp) return 0;
  ++vrrp->received;
  vrrp->lastLower = lower;
  ose::free_buf(&p);
  return 1;
}

// An ACL rule as the management port's software filter reads it, and where
// the policy service holds it.
struct AclRule {
  enum Class : uint32_t { Protocol = 1, Udp = 2, Tcp = 3 };
  using Handles =
      std::map<uint32_t, uint32_t, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, uint32_t>>>;
  uint32_t index = 0;
  uint32_t srcLow = 0, srcHigh = 0, dstLow = 0, dstHigh = 0;  // a lower bound 0: any
  uint32_t protoClass = 0, protocol = 0;
  uint16_t srcPort = 0, dstPort = 0;  // 0: any
  bool established = false;
  uint8_t icmpType = 0, icmpCode = 0;
  // Tests on the first and second octet of the IP data, each made when its value is not 0.
  uint8_t payload1Value = 0, payload1Mask = 0, payload2Value = 0, payload2Mask = 0;
  bool deny = false;
  uint32_t overlappedBy = 0;  // the rule that overlaps this one; 0 none
  uint64_t hits[2] = {};      // inbound, outbound
  // The policy service's handles of the rule per in-band interface (by its
  // own index), inbound and outbound.
  Handles installed[2];
};

// An ACL: its rules and where it is bound. On the management port a binding
// is the software filter's alone; on an in-band interface its rules go to
// the policy service as one download, and the binding holds once the
// download completed. The full ACL service replaces this.
class Acl {
 public:
  using Rules = std::map<uint32_t, AclRule, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, AclRule>>>;
  static constexpr uint32_t kDisabled = 3;
  // The implicit last rule of every in-band table: deny everything.
  static constexpr uint32_t kFinalRule = 4096;
  // Results of addIf and remIf.
  static constexpr uint32_t kDone = 0, kPending = 3, kNotBound = 36, kBusy = 42;
  uint32_t getState() const { return state; }
  // The first rule of an index above `index` (below 4096), or none.
  AclRule* nextRule(uint32_t index) {
    auto it = rules.upper_bound(index);
    return it == rules.end() || it->first >= kFinalRule ? nullptr : &it->second;
  }
  AclRule* firstRule() {
    auto it = rules.begin();
    return it == rules.end() ? nullptr : &it->second;
  }
  // The rule of that index: true and its position.
  bool findRule(uint32_t index, Rules::iterator& it) {
    it = rules.find(index);
    return it != rules.end();
  }
  // Binds the ACL to the interface in a direction: 0 done, 3 pending in the
  // policy service (the router's pending operation is answered when the
  // download ends), 42 another download runs.
  uint32_t addIf(ViprDnlink* lif, bool inbound);
  // Unbinds it: 0 done (the interface's slot cleared), 3 pending (the slot is
  // cleared and `replacement`, when given, bound once the rules are out), 36
  // not bound there, 42 another download runs.
  uint32_t remIf(ViprDnlink* lif, bool inbound, Acl* replacement);
  // Stores an ACL that a binding created (recorded until the ACL tables come).
  void save() { saved = true; }

  char name[32] = {};
  char description[64] = {};
  uint32_t state = 1;
  bool saved = false;
  Rules rules;
  // The implicit last rule (index 4096, deny), in every in-band table.
  AclRule finalRule{.index = kFinalRule, .deny = true};
};

class AclTbl {
 public:
  explicit AclTbl(Vipr& r) : router(r) {}
  // The callback records of rule requests still out go with the table.
  ~AclTbl();
  AclTbl(const AclTbl&) = delete;
  AclTbl& operator=(const AclTbl&) = delete;
  // The ACL of exactly that name, or none.
  Acl* getAcl(const char* name);
  // Creates an ACL (none: the name is empty, too long or taken).
  Acl* addAcl(const char* name, const char* description, bool enabled);
  // The ACL timer (0xF1B) while a download is pending: asks for the policy
  // statistics, pushes progress and re-arms itself (1, kept); a download
  // past its deadline is answered as failed; 0 (not kept) otherwise.
  int aclTimerExpired(LCM_SIGNAL* sig);
  // The router's pending operation failed: a binding it was making is undone.
  void opFailed();
  // The router's pending operation ended: the download's own state goes.
  void opEnded();

  // What the running download does: which ACL comes onto or leaves which
  // interface (by its own index) in which direction, the ACL bound in its
  // place once the rules are out, whether a rule request was refused, and
  // whether its bracket is open.
  struct Op {
    Acl* acl = nullptr;
    LayerIfIndex lif = 0;
    bool inbound = false, adding = false, failed = false, bracket = false;
    Acl* replacement = nullptr;
  };
  // Starts the router's pending operation with the download of a binding
  // (adding) or an unbinding: 3 pending, 0 nothing to send, 36 not sent.
  uint32_t start(Acl& acl, ViprDnlink& lif, bool inbound, bool adding, Acl* replacement);

  Vipr& router;
  Op op;
  bool timerArmed = false;

 private:
  // The answer to one rule request of the running download.
  static void ruleDone(Vipr* router, void* arg, uint32_t handle, uint32_t value);
  // The rule requests of a binding or unbinding inside the running
  // download's bracket (opened first); results as start's.
  uint32_t send(Acl& acl, ViprDnlink& lif, bool inbound, bool adding, Acl* replacement);
  // Every request of the binding was answered: the next step, or the bracket's end.
  void bindingDone();
  // The next step of an interface's removal, once a direction's rules are out: 3 pending.
  uint32_t removingIf(ViprDnlink& lif);
  // The bracket's end, its reply carrying the cookie (0: of no operation).
  void endBracket(uint32_t cookie);
  // Removes the rule from the interface's table, outside any download.
  static void takeOut(Vipr& r, Acl& acl, uint32_t index, LayerIfIndex lif, bool inbound);
  void armTimer();
  std::list<Acl, sys::StdAllocator<Acl>> acls_;
};
