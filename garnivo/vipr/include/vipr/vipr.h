// The IP layer process of a virtual router ("ip.%r"): its Vipr layer, which is
// the router itself; each ViprDnlink, an IP interface stacked on a VLAN, a
// LAG, a port, the management port, the loopback layer, a service-address
// layer or another router's IP layer; the one ViprUplink towards the socket
// layer; and the Loopback layer with its uplink, which live in the same
// process. The management tables are in vipr/vipr_tables.h, the services that
// run inside the process (ICMP, ARP, ACLs, ping, traceroute, VRRP, routes) in
// vipr/vipr_services.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "embmgt/smf_signal.h"
#include "layer/layer.h"
#include "layer/layer_if.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_acldl.h"
#include "vipr/vipr_addr.h"
#include "vipr/vipr_events.h"
#include "vipr/vipr_vrrp.h"

class Vipr;
class ViprDnlink;
class ViprUplink;
class Loopback;
class LoopbackUplink;
class Icmp;
class ViprVrrpHost;
namespace vrrp {
class Vrrp;
}
class ArpCache;
class PingTbl;
class TraceRtTbl;
class ViprRtTbl;
class ViprPolRtTbl;
struct ViprIp;
enum class ViprIpCheck;
// The table objects (vipr/vipr_tables.h).
class ipCfgTable;
class ipStatusTable;
class ipCtrsTable;
class ipDosAttackCtrsTable;
class ipIfAddTable;
class ipIfCfgTable;
class ipIfStatusTable;
class ipIfAddrTable;
class ipRedirectTrafficTable;
class ipAddrMibTable;
class ipPingTable;
class webIpPingTable;
class systemPingTable;
class systemWebPingTable;
class ipResolverTable;
class ipTraceRtTable;
class webIpTraceRtTable;
class ipRealmConfigTable;
class ipSubscriberConfigTable;
class ip_ifCfgTable;
class ip_if_acl_cfgTable;
class em_Table;
struct ViprArpTables;
struct ViprAclTables;

namespace vipr::acl {
class AclTbl;
class Acl;
}

namespace vipr {
// IP-layer control signals: the common header carries the destination
// index at 12 (its LayerId at 12, its LayerIfId at 14) and the source at 16.
constexpr ose::SIGSELECT kLcmFirst = 0xF01, kLcmLast = 0xFFF;
constexpr ose::SIGSELECT kProtoReg = 0xF01, kProtoReged = 0xF02, kSetPolRts = 0xF03, kPolRtsAck = 0xF04,
                         kRmPolRts = 0xF05, kArpTmo = 0xF06, kAddAddr = 0xF07, kRemAddr = 0xF08, kPingTmo = 0xF09,
                         kTraceRtTmo = 0xF0A, kIfRqst = 0xF0B, kIfRsp = 0xF0C, kAddrRqst = 0xF0D, kAddrRsp = 0xF0E,
                         kSetRts = 0xF0F, kSetRtsAck = 0xF10, kGatedGone = 0xF11, kGatedQueryGone = 0xF12,
                         kAddNatRange = 0xF13, kNatRangeRsp = 0xF14, kRmNatRange = 0xF15, kPurgeRqst = 0xF16,
                         kPurgeRsp = 0xF17, kGblRqst = 0xF18, kGblRsp = 0xF19, kChangePolRts = 0xF1A,
                         kAclTmo = 0xF1B, kAppArp = 0xF1C, kAppArpAttach = 0xF1D;
constexpr size_t kLcmDest = 12, kLcmDestIf = 14, kLcmSource = 16, kLcmBody = 20;
// 0xF02: +20 u8 1. 0xF07 and 0xF08: +20 u16 count (1), +24 the address.
constexpr size_t kProtoRegedSize = 24, kProtoRegedFlag = 20;
constexpr size_t kAddrCount = 20, kAddrValue = 24, kAddrMsgSize = 28;
// General signals, without a destination check.
constexpr ose::SIGSELECT kSaLookup = 0x5001, kSaReply = 0x5002, kSysPingRetry = 0x5003, kEchoAttach = 0x5004,
                         kPktToken = 0x5005;
constexpr size_t kSaDest = 12, kSaSource = 16, kSaId = 20, kSaSize = 24;
constexpr size_t kPktTokenCount = 12, kPktTokenSize = 16;
constexpr size_t kSysPingRetrySize = 12;
constexpr uint32_t kSysPingRetryMs = 5000;
// HAL replies the router takes: +12 status.
constexpr ose::SIGSELECT kHalAddIfRsp = 0x1141, kHalRmIfRsp = 0x1143, kHalGlobalStatsRsp = 0x1151,
                         kHalAddRealmRsp = 0x1155, kHalPolicyAddRsp = 0x12E1, kHalPolicyRmRsp = 0x12E3,
                         kHalPolicyDownloadRsp = 0x12E5, kHalPolicyStatsRsp = 0x12E9;
constexpr size_t kHalRspStatus = 12;
// The number the add-realm request carries, sent as it is.
constexpr uint32_t kAddRealmArg = 120;
// Receive credits go back to the HAL agent and the management port 20 at a time.
constexpr uint32_t kCreditBatch = 20;
// The IP layer's own result codes.
constexpr uint32_t kOk = 0, kNotFound = 0x20000, kExists = 0x30000, kInvalid = 0x40000, kNotSent = 0x50000;
// The HAL policy service.
constexpr char kPolicyService[] = "HALAGENT_POLICY";
// The software counters, in the order of the ipCtrs fields.
enum IpCtr : uint32_t {
  IPC_IN_RECEIVES, IPC_IN_HDR_ERRORS, IPC_IN_ADDR_ERRORS, IPC_FORW_DATAGRAMS, IPC_UNKNOWN_PROTS, IPC_IN_DISCARDS,
  IPC_IN_DELIVERS, IPC_OPTIONS_SET, IPC_OUT_REQUESTS, IPC_OUT_DISCARDS, IPC_OUT_NO_ROUTES, IPC_REASM_TIMEOUT,
  IPC_REASM_REQDS, IPC_REASM_OKS, IPC_REASM_FAILS, IPC_FRAG_OKS, IPC_FRAG_FAILS, IPC_FRAG_CREATES, IPC_ARP_TOTAL_QUE,
  IPC_ARP_TOTAL_QUE_OVERFLOW, IPC_COUNT
};
// The DoS counters, in the order of the ipDosAttackCtrs fields.
enum IpDosCtr : uint32_t {
  IPD_BAD_HDR_CHECKSUM, IPD_MARTIAN_ADDRS, IPD_DROPPED_FRAGS, IPD_COMPLETED_PKTS_BAD, IPD_COMPLETED_PKTS_DROPPED,
  IPD_INCOMPLETE_PKTS_TIMEOUT, IPD_FRAG_LEN_BELOW_IPHL, IPD_FRAG_LEN_EXCEEDS_IPHL, IPD_TINY_FRAG, IPD_PING_OF_DEATH,
  IPD_FRAG_NO_MEMORY, IPD_COUNT
};
}  // namespace vipr

// A router address: an address of the router that belongs to no interface.
struct IpRtrAddr {
  uint32_t address = 0;
  uint8_t flags = 0;  // bit 0: a system address
};

// A management request waiting for the stacking of a new IP interface; for
// an ipIfAddr create, the address to put on it once it is connected.
struct ViprAddrOrIntfRequest {
  IpIfAddr* addr = nullptr;  // owned; none for an ipIfAdd create
  smf_Signal_t* rqst = nullptr;
};

// A management request waiting for a HAL reply: 1 ipCtrs, 2 ipDosAttackCtrs.
struct ViprHalRequest {
  uint32_t kind = 0;
  smf_Signal_t* rqst = nullptr;
};

class Vipr : public Layer {
 public:
  template <class K, class V>
  using Map = std::map<K, V, std::less<K>, sys::StdAllocator<std::pair<const K, V>>>;
  using RtrAddrList = std::list<IpRtrAddr, sys::StdAllocator<IpRtrAddr>>;

  Vipr(unsigned char subscriber, unsigned char realm);
  ~Vipr() override;

  // ---- layer slots ----
  void l_subscribeHal(const char* name) override;
  void l_initHal() override;
  void l_initMgt() override;
  LayerIf* l_findIfConn(LayerIfIndex lower) override;
  LayerIf* l_newIf(LayerIfId id) override;
  int l_getIfStats(if_statTable& row) override;
  LayerState l_selfTest() override;
  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_smfInited(LCM_smfInited* m) override;

  // Free text as "vipr.evt" info (6), debug (7) or trace (8) events; 1 when
  // it passed the filter.
  int LOGEVT(int pri, const char* fmt, ...);

  // ---- start-up ----
  void vipr_subscribePolicy();
  void vipr_initIp();
  void vipr_initDefStack();
  void vipr_RegisterSystemPing();
  void vipr_registerPolicy();

  // ---- configuration and statistics ----
  smf_err vipr_setIpCfg(ipCfgTable& row);
  smf_err vipr_getIpStatus(ipStatusTable& row);
  smf_err vipr_updateIpStats(ose::SIGNAL* reply);
  smf_err vipr_updateIpDosAttackStats(ose::SIGNAL* reply);
  void vipr_setIpCtrs();
  void vipr_setIpDosAttackCtrs();

  // ---- interfaces and addresses ----
  smf_err vipr_addIf(LayerIfIndex lower, const IpIfAddr* addr);
  smf_err vipr_rmIf(LayerIfIndex lower, bool aclDone);
  smf_err vipr_addIfAddr(ipIfAddrTable& row);
  smf_err vipr_setIfAddr(ipIfAddrTable& row);
  // The layer result code of the removal (0, 0x20000 none).
  uint32_t vipr_rmIfAddr(uint32_t addr);
  smf_err vipr_finalizeIfAddr(IpIfAddr& rec, ViprDnlink* lif);
  bool vipr_rmIfAddrs(LayerIfIndex ifIndex);
  uint32_t vipr_numIfAddrs(LayerIfIndex ifIndex) const;
  void vipr_getIfAddrs();
  // Lookups over all interfaces.
  ViprDnlink* vipr_findIfAddr(uint32_t addr, IpIfAddr** rec = nullptr) const;
  ViprDnlink* vipr_findIfSubnet(uint32_t addr, uint32_t mask, IpIfAddr** rec = nullptr,
                                const LayerId* skip = nullptr) const;
  ViprDnlink* vipr_locDirBcast(uint32_t addr, IpIfAddr** rec = nullptr) const;
  ViprDnlink* vipr_locSubnet(uint32_t addr) const;
  ViprDnlink* vipr_matchIfAddr(uint32_t addr, IpIfAddr** rec = nullptr) const;
  ViprDnlink* vipr_locMac(const uint8_t mac[6]) const;
  ViprDnlink* vipr_rtrMac(const uint8_t mac[6]) const;
  bool vipr_addrValidForIf(uint32_t addr, LayerIfIndex lower) const;
  uint32_t vipr_getLowIfAddr(LayerIfIndex lower) const;
  uint32_t vipr_getNextIfAddr(LayerIfIndex lower, uint32_t addr) const;
  // For the ipAddrMib table: the record and the lower interface's index.
  bool vipr_getIpAddr(uint32_t addr, IpIfAddr** rec, uint32_t* ifIndex) const;
  bool vipr_getNextIpAddr(uint32_t addr, IpIfAddr** rec, uint32_t* ifIndex) const;
  const IpRtrAddr* vipr_myRtrAddr(uint32_t addr) const;
  uint32_t vipr_addRtrAddr(const IpRtrAddr& rtr);
  uint32_t vipr_rmRtrAddr(uint32_t addr);
  uint32_t vipr_numEthMgmtIntf() const;
  uint32_t vipr_numIrIntf() const;
  uint32_t vipr_numEthNpIntf() const;
  uint32_t vipr_ifCnfmRequired(LayerIfIndex lower) const;
  void vipr_checkIntfTypes();
  // The outcome of stacking a requested interface; the answer code.
  smf_err vipr_if_cb(uint32_t result, smf_Signal_t* rqst);
  // The router's interfaces in downlink-id order.
  ViprDnlink* firstIf() const;
  ViprDnlink* nextIf(const ViprDnlink* after) const;

  // ---- control signals ----
  int vipr_protoReg(LCM_SIGNAL* sig);
  int vipr_arpTmo(LCM_SIGNAL* sig);
  int vipr_rxSaLookup(LCM_SIGNAL* sig);
  void vipr_handleUpLinkToken(LCM_SIGNAL* sig);
  void vipr_handleAddRealmRsp(LCM_SIGNAL* sig);
  void vipr_handleGlobalIpRsp(LCM_SIGNAL* sig);

  // ---- the routing daemon (vipr_gated.cpp, vipr_query.cpp) ----
  // Tells the daemon that something changed; nothing while none runs.
  void vipr_gatedWakeUp();
  // Asks the daemon to purge before a forwarding change: 1 sent; 0 no
  // daemon, and the configured forwarding is in effect at once.
  uint32_t vipr_gatedPurge();
  int vipr_purgeRsp(LCM_SIGNAL* sig);
  // The daemon's route for dest: 1 with next hop and interface, 0 none.
  uint32_t vipr_gatedQueryRt(uint32_t dest, uint32_t& nextHop, LayerIfIndex& lif);
  // Handlers of the daemon's signals: nonzero when they kept the signal.
  int vipr_setRts(LCM_SIGNAL* sig, ose::PROCESS from);
  int vipr_ifRqst(LCM_SIGNAL* sig, ose::PROCESS from);
  int vipr_addrRqst(LCM_SIGNAL* sig, ose::PROCESS from);
  int vipr_gblRqst(LCM_SIGNAL* sig, ose::PROCESS from);
  // The daemon's answer to a wake-up (signal 31), and its death (0xF11).
  void vipr_gatedAnswered(ose::PROCESS from);
  void vipr_gatedGone();

  // ---- policy routes and the service-address layer's policy messages
  // (vipr_polrt.cpp) ----
  // The service-address layer's set (0xF03), remove (0xF05) and change
  // (0xF1A) of policies, for the IP interface at +14: handed to it, or, for
  // none or a signal shorter than its entries, reported. Nonzero when kept.
  int vipr_setPolRts(LCM_SIGNAL* sig);
  int vipr_rmPolRts(LCM_SIGNAL* sig);
  int vipr_changePolRts(LCM_SIGNAL* sig);

  // ---- NAT ranges and application ARP entries (vipr_nat.cpp) ----
  // A NAT range holds at most this many addresses: each becomes a host
  // address of its interface, so a larger one is refused.
  static constexpr uint32_t kNatRangeMax = 4096;
  // All ranges together hold at most this many: a range past it is refused.
  static constexpr uint32_t kNatAddrsMax = 4 * kNatRangeMax;
  struct IpNatRange {
    uint32_t first = 0, last = 0;
    uint16_t ifId = 0;  // the downlink id of the interface it was added on
  };
  // 0xF13 (answered with 0xF14 to `from`) and 0xF15; 0, the signal is the dispatch's.
  int vipr_addNatRange(LCM_SIGNAL* sig, ose::PROCESS from);
  int vipr_rmNatRange(LCM_SIGNAL* sig);
  // addr lies inside some NAT range.
  bool vipr_withinNatRange(uint32_t addr) const;
  // 0xF1C: the entries done, the signal back to its sender (1, kept); 0 a
  // short one, dropped.
  int handle_app_arp(LCM_SIGNAL* sig);
  // 0xF1D: the owner's attach fired, its entries go; 0.
  int handle_app_arp_attach(LCM_SIGNAL* sig, ose::PROCESS from);
  // 0 installed or waiting for an interface, -1 the ARP cache refused.
  int vipr_addAppArpEntry(uint32_t addr, LayerIfIndex lower, ose::PROCESS owner, LayerIfIndex rqDest,
                          LayerIfIndex rqSrc);
  // 0 deleted, -1 no such entry.
  int vipr_deleteAppArpEntry(uint32_t addr, ose::PROCESS owner);
  // Installs waiting entries on an up, connected interface of their subnet
  // and takes installed ones off an interface that is no longer either.
  void vipr_updateAppArpEntry();

  struct AppArpId {
    uint32_t addr = 0;
    ose::PROCESS owner = 0;
    // By address, then by process (both unsigned).
    friend bool operator<(const AppArpId& a, const AppArpId& b) {
      return a.addr != b.addr ? a.addr < b.addr : a.owner < b.owner;
    }
  };
  struct AppArpEntry {
    // The lower index of the interface whose ARP cache holds it; 0 waiting.
    LayerIfIndex lower = 0;
  };
  // An application that owns entries: its addresses, and the attach that
  // tells of its death (0 none could be had); `key` marks that attach's signal.
  struct AppArpOwner {
    std::set<uint32_t, std::less<uint32_t>, sys::StdAllocator<uint32_t>> addrs;
    ose::OSATTREF attach = 0;
    uint32_t key = 0;
  };
  // The owners by process; the attaches of those left go with the router.
  struct AppArpOwners : Map<ose::PROCESS, AppArpOwner> {
    ~AppArpOwners() {
      for (auto& [pid, o] : *this)
        if (o.attach) ose::detach(&o.attach);
    }
  };
  // The addresses the ranges cover, as segments that do not overlap, by
  // first address: each with its last address and how many ranges hold it.
  struct NatSeg {
    uint32_t last = 0, count = 0;
  };
  Map<uint32_t, IpNatRange> vipr_natRanges;
  Map<uint32_t, NatSeg> vipr_natCover;
  uint32_t vipr_natAddrs = 0;  // the sizes of the ranges, added up
  // While a range's addresses come and go, the entries are looked at once
  // at its end rather than for each address.
  bool vipr_appArpHeld = false, vipr_appArpDue = false;
  Map<AppArpId, AppArpEntry> vipr_appArps;
  AppArpOwners vipr_appArpOwners;
  uint32_t vipr_appArpKey = 0;

  // ---- VRRP, redirect and service hooks (vipr_hooks.cpp) ----
  // VRRP names interfaces by their lower index; without an IP interface on
  // it each of these does nothing and answers 0 (false).
  // A virtual router's forwarding state: announced, then the interface's result.
  uint32_t vipr_vrrpRouterState(uint32_t vrid, LayerIfIndex lower, VrrpFwdState state);
  // Virtual addresses added and removed, under the virtual MAC of the
  // virtual router (its byte 5 the VRID).
  void vipr_vrrpAddressUpdate(LayerIfIndex lower, const uint8_t mac[6], const uint32_t* added, size_t nAdded,
                              const uint32_t* removed, size_t nRemoved);
  uint32_t vipr_vrrpIcmpState(uint32_t vrid, LayerIfIndex lower, bool on);
  bool vipr_vrrpIsIfUp(LayerIfIndex lower);
  void vipr_vrrpIfUp(LayerIfIndex lower);
  void vipr_vrrpIfDown(LayerIfIndex lower);
  void vipr_vrrpIfDeleted(LayerIfIndex lower);
  // Gratuitous ARP on `on` for the addresses of every service-address
  // interface, as that VRID and state call for.
  void vipr_sendGratuitousArpVIP(uint8_t vrid, VrrpFwdState state, ViprDnlink* on);
  // The same on every other interface, per VRRP entry (VRID 0, state 0 without one).
  void vipr_sendGratuitousArpVIP();
  // The address of redirected redundancy-service traffic, chosen again.
  void vipr_updateRedirectTraffic();
  // The HAL's answer to an interface's registration (0x1141).
  void handle_hal_addIfRsp(LCM_SIGNAL* sig);
  // The framework's watch on the event manager and the redundancy service.
  void l_evtMgrAttached() override;
  void l_evtMgrDied() override;
  void l_vsrpAttached() override;
  void l_vsrpDied() override;
  void l_vsrpServiceRemoved() override;
  // A multicast group the router listens to.
  bool vipr_localMulticast(uint32_t addr) const;
  // Whether the options area of `length` bytes holds an option of that type.
  static bool vipr_optionSet(const uint8_t* options, uint8_t type, uint32_t length);
  // The interface holding addr as a VRRP virtual address; none.
  ViprDnlink* vipr_matchVrrpAddr(uint32_t addr) const;

  // ---- the ARP tables (vipr_arp_tbl.cpp) ----
  // Makes and registers them, then replays the stored settings and static
  // entries onto the interfaces' caches.
  void vipr_registerArpTables();
  void vipr_destroyArpTables();
  ViprArpTables* arpTables = nullptr;

  // ---- the ACL tables (vipr_tables_aclcfg.cpp) ----
  // Makes and registers them, and replays the stored lists, then their
  // rules, then the bindings; a held request of theirs is answered through
  // them.
  void vipr_registerAclTables();
  void vipr_destroyAclTables();
  // Deletes the stored binding of the interface keyed `key` in direction dir.
  void vipr_rmIfAclRow(LayerIfIndex key, int dir);
  ip_if_acl_cfgTable* ipIfAclCfg = nullptr;
  // Every ACL table object, the binding table's too (vipr_tables_acl.h).
  ViprAclTables* aclTables = nullptr;
  // The ipIfAdd message of the last interface removed once its bindings'
  // download ended, for that download's answer; 0 none.
  uint8_t vipr_rmIfAclMsg = 0;
  // While a replayed binding downloads, creates wait (and, in the priority
  // selection, packets too), so that the next stored rows find it done.
  static const ose::SIGSELECT kAclPrioSel[];
  static const ose::SIGSELECT kAclAnySel[];

  // ---- HAL policy replies and the pending ACL operation (vipr_halpol.cpp) ----
  // The policy service's replies (0x12E1, 0x12E3, 0x12E5, 0x12E9); the
  // dispatch frees the reply.
  void handle_hal_policyAddRsp(ose::SIGNAL* reply);
  void handle_hal_policyRmRsp(ose::SIGNAL* reply);
  void handle_hal_policyDownloadRsp(ose::SIGNAL* reply);
  void handle_hal_policyQueryStatsRsp(ose::SIGNAL* reply);
  // A policy callback record: the reply to the rule request that carried its
  // cookie calls cb(router, arg, rule handle, value) once. An add passes
  // value 0; a refused request passes handle 0 and the reply's status.
  struct PolicyCb {
    void (*cb)(Vipr* router, void* arg, uint32_t handle, uint32_t value) = nullptr;
    void* arg = nullptr;
  };
  // Registers a record; the cookie (never 0) its rule request carries.
  uint32_t vipr_policyCbAdd(const PolicyCb& rec);
  // Forgets a record whose request was not sent.
  void vipr_policyCbDrop(uint32_t cookie);
  // The kinds of the pending ACL operation (whichRqst).
  enum AclRqstKind : uint32_t { ACLRQ_NONE = 0, ACLRQ_RULE = 1, ACLRQ_ACL = 2, ACLRQ_IF_ACL = 3, ACLRQ_IF_ADD = 4 };
  // How the waiting request of kinds 1 to 3 is answered: the kind's table
  // fills the row (and, failed, its HAL_FAILURE message, error 36) and sends
  // it; set by the code that registers that table. A kind without one frees
  // its request unanswered.
  using AclAnswer = void (*)(Vipr& router, smf_Signal_t** rqst, bool ok);
  AclAnswer vipr_aclAnswers[ACLRQ_IF_ADD] = {};
  // The policy service went (its name removed, or it died): a waiting
  // request fails and the pending callback records go.
  void vipr_policyGone();
  // The pending callback records by cookie, and the next cookie to give.
  Map<uint32_t, PolicyCb> vipr_policyCbs;
  uint32_t vipr_nextPolicyCookie = 1;

  // ---- the ACL lists and their download (vipr_acltbl.cpp, vipr_acl_bindl.cpp, vipr_acl_ruledl.cpp) ----
  vipr::acl::AclTbl* aclTable = nullptr;
  vipr::acl::AclDownload aclDl;
  // Takes the request `table` is handling over as the download's held
  // request of that kind (it answers 3): its push session when one can be
  // set up; a replayed binding row holds back creates until it is answered.
  // False when a request is held already (the table keeps this one).
  bool vipr_aclHold(uint32_t kind, em_Table& table);
  // Answers the held request by its kind: 0, or 36 with its table's
  // HAL_FAILURE message; "\n" with that code to the push session.
  void vipr_aclAnswerHeld(bool ok);
  // The one end of a download that cannot complete (a failed download tag,
  // a refused or unsendable request, the agent's death, a push answered 47,
  // an agent that fell silent): closes an open bracket, has the lists match
  // what the agent holds (a binding whose rules are not all there is
  // inactive with none there), clears the download state and answers the
  // held request with 36. Nothing when no download runs or is held. `lost`:
  // the agent dropped what the download had added (a failed download).
  void vipr_aclFail(bool lost = false);
  // A progress or final text to the download's push session: the push's
  // answer; 47 (the session is gone) ends the download (vipr_aclFail).
  smf_err vipr_aclPushHeld(const char* text, smf_err err);

  // ---- the packet path (vipr_pkt.cpp) ----
  // Every packet to the process: the receive credits, and an interface for
  // a HAL packet that names none; 1, consumed.
  int l_rxPdu(PduSig* p) override;
  // A packet an IP interface accepted: forwarded, delivered locally or
  // dropped (1); 0 the socket layer did not take it, the caller keeps it.
  int l_rxDnlinkPdu(LayerIf* dnlink, PduSig* p) override;
  // Local delivery to ICMP, VRRP or the socket layer: 1 consumed, 0 not taken.
  uint32_t vipr_rxIntPdu(ViprDnlink* dnlink, PduSig* p);
  // After the TTL was lowered: 1 expired (answered and freed), 0 send it.
  uint32_t vipr_sendChecks(ViprDnlink* dnlink, PduSig* p);
  // A packet the router forwards out of `out`, once per hop: its TTL one
  // lower and its header checksum adjusted; 1 expired (answered and freed),
  // 0 send it.
  uint32_t vipr_fwdTtl(ViprDnlink* out, PduSig* p);
  // A locally originated packet: 1 taken (sent, queued or looped back); 0
  // not taken, the caller frees it.
  uint32_t vipr_sendPdu(PduSig* p);
  // Fills the outgoing interface (+8) and next hop (+12): 0 found, 2 no route.
  uint32_t vipr_fwdLookup(PduSig* p);
  // The source address the router uses toward dest; 0 none.
  uint32_t vipr_saLookup(uint32_t dest);
  // The Internet checksum of `count` big-endian 16-bit words: 0 over a
  // header whose checksum is right, the value to store over one whose field is 0.
  static uint16_t vipr_cksum(const uint8_t* data, uint32_t count);
  // The credit returns to the HAL agent and the management port, each while
  // 20 are due and fewer than 20 packets wait in the socket layer.
  void vipr_halCredit();
  void vipr_mgmtCredit();

  // ---- helpers of the router's own files ----
  bool simulatedPlatform() const;
  // The management port of a slot (type 7, slot in bits 27-24).
  static LayerIfIndex mgmtPortIndex(uint32_t slot);
  // The IP configuration has been replayed: the provisioning rows, the
  // policies, and the layer's state.
  void vipr_ipReplayed();
  // A global statistics reply that holds every counter and succeeded; the
  // warning otherwise.
  bool vipr_goodStatsReply(ose::SIGNAL* reply);
  // Validates an address and mask for the row: 0, or 35 with the row marked.
  smf_err vipr_valIfAddr(IpIfAddr& rec, ipIfAddrTable& row);
  // Keeps the address index right after an interface gained or lost addr
  // (the interface's list decides); every path that changes an interface's
  // addresses tells it.
  void vipr_addrIndexed(uint32_t addr, ViprDnlink* lif);
  // The rules' view of where the router stands.
  ViprSite vipr_site() const;

  // ---- members ----
  RtrAddrList rtrAddrs;
  ViprUplink* uplink = nullptr;
  uint32_t ttl = 64;
  bool vipr_forwarding = true;
  bool vipr_forwardingCfg = true;
  bool tcpEchoAdmin = false;
  uint32_t tcpEchoPort = 7;
  bool udpEchoAdmin = false;
  uint32_t udpEchoPort = 7;
  uint32_t numEthMgmtIfs = 0;  // the interface-kind counts
  uint32_t numIrIfs = 0;
  uint32_t vipr_halCredits = 1;
  uint32_t vipr_mgmtCredits = 1;
  uint32_t vipr_sockPkts = 0;
  Map<uint32_t, ViprHalRequest> vipr_halRqsts;
  Loopback* loopback = nullptr;
  Icmp* icmp = nullptr;
  ViprRtTbl* vipr_rtTbl = nullptr;
  ViprPolRtTbl* vipr_polRtTbl = nullptr;
  PingTbl* vipr_pingTbl = nullptr;
  TraceRtTbl* vipr_traceRtTbl = nullptr;
  uint64_t swCtrs[vipr::IPC_COUNT] = {};
  uint64_t totCtrs[vipr::IPC_COUNT] = {};
  uint64_t dosCtrs[vipr::IPD_COUNT] = {};
  uint16_t nextIpId = 1;
  bool vipr_ipTablesReady = false;

  // The table objects, absent until made.
  ipCfgTable* ipCfg = nullptr;
  ipStatusTable* ipStatus = nullptr;
  ipCtrsTable* ipCtrs = nullptr;
  ipDosAttackCtrsTable* ipDosAttackCtrs = nullptr;
  ipIfAddTable* ipIfAdd = nullptr;
  ipIfCfgTable* ipIfCfg = nullptr;
  ipIfStatusTable* ipIfStatus = nullptr;
  ipIfAddrTable* ipIfAddr = nullptr;
  ipRedirectTrafficTable* ipRedirectTraffic = nullptr;
  ipAddrMibTable* ipAddrMib = nullptr;
  ipPingTable* ipPing = nullptr;
  webIpPingTable* webIpPing = nullptr;
  systemPingTable* systemPing = nullptr;
  systemWebPingTable* systemWebPing = nullptr;
  ipResolverTable* ipResolver = nullptr;
  ipTraceRtTable* ipTraceRt = nullptr;
  webIpTraceRtTable* webIpTraceRt = nullptr;
  ipRealmConfigTable* ipRealmConfig = nullptr;
  ipSubscriberConfigTable* ipSubscriberConfig = nullptr;
  ip_ifCfgTable* vlanIfCfgTbl = nullptr;  // sub-realm 0xFF00, VLANs under IP interfaces
  ip_ifCfgTable* lagIfCfgTbl = nullptr;   // sub-realm 0, LAGs under IP interfaces

  // ARP settings of every cache of the router.
  uint32_t arpRetries = 2, arpTimeout = 2, arpAging = 300;
  bool arpDupMacCheck = true;
  uint64_t arpQueued = 0;  // packets waiting in the ARP queues of all its interfaces

  Map<uint32_t, ViprAddrOrIntfRequest*> vipr_ifRqsts;
  ose::PROCESS vipr_gatedPid = 0, vipr_gatedQueryPid = 0;
  uint32_t vipr_gatedWakeState = 0;
  // VRRP, and what it sees of this router (vipr_vrrp_host.cpp).
  vrrp::Vrrp* vrrp = nullptr;
  ViprVrrpHost* vrrpHost = nullptr;
  void vipr_createVrrp();
  void vipr_destroyVrrp();
  uint32_t vipr_redirectAddr = 0;
  bool policyTablesRegistered = false;
  ose::PROCESS vipr_policyPid = 0;
  ose::PROCESS mgmtPortPid = 0;

 private:
  // Interface addresses by address: the downlink id of the interface holding each.
  Map<uint32_t, uint16_t> addrIndex_;
  // One system-ping retry at a time, however many replays end meanwhile.
  bool sysPingRetryArmed_ = false;
};

class ViprDnlink : public LayerIf {
 public:
  using AddrList = std::list<IpIfAddr, sys::StdAllocator<IpIfAddr>>;

  ViprDnlink(Vipr& router, unsigned short downlinkId);
  ~ViprDnlink() override;

  LayerIfState lif_selfTest() override;
  void lif_stateChanged() override;
  int lif_getIfStats(if_statTable& row) override;
  int lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace, bool save,
                   int mtu) override;
  int lif_hunt(LCM_hunt* h, ose::PROCESS sender) override;
  int lif_smfInited(LCM_smfInited* m) override;
  int lif_connRqst(LCM_connRqst* rq, ose::PROCESS sender) override;
  int lif_disconnect(LCM_disconnect* d) override;
  using LayerIf::lif_disconnect;

  int LOGEVT(int pri, const char* fmt, ...);

  // ---- HAL ----
  uint32_t vdl_halRegIf();
  uint32_t vdl_halDeregIf();
  // The router's HAL is initialised: a registration that could not be sent
  // is tried again.
  void vdl_halReady();
  // The address's redirect rule: 0 sent, 0x50000 not sent.
  uint32_t vdl_addHalIpRedirectRule(uint32_t addr, uint8_t protocol, uint16_t priority);
  uint32_t vdl_rmHalIPRule(uint32_t handle);
  uint32_t vdl_addPoliciesToHal();

  // ---- management ----
  int vdl_initMgt();
  // The management request that waits for the new interface: answered once
  // its rows are registered, at once when they already are.
  void vdl_setPendingRqst(smf_Signal_t* rqst);
  smf_err vdl_getStatus(ipIfStatusTable& row);

  // ---- addresses ----
  uint32_t vdl_addIfAddr(const IpIfAddr& rec, bool, bool notify);
  uint32_t vdl_rmIfAddr(uint32_t addr, bool notify);
  uint32_t vdl_useEEpromIpAddr();
  bool vdl_myIfAddr(uint32_t addr) const;
  IpIfAddr* vdl_findIfAddr(uint32_t addr);
  IpIfAddr* vdl_findIfSubnet(uint32_t addr, uint32_t mask);
  uint32_t vdl_locSubnet(uint32_t addr, IpIfAddr** rec = nullptr);
  IpIfAddr* vdl_locDirBcast(uint32_t addr);
  // Whether the interface answers an ARP request for target from sender;
  // *mac the MAC to answer with, none for the interface's own.
  uint32_t vdl_arpReply(uint32_t target, uint32_t sender, const uint8_t** mac);

  // ---- packets (vipr_dnlink_pkt.cpp) ----
  // Every packet for the interface, from the HAL agent or the lower layer's
  // process: 1, consumed (delivered, queued, sent or freed).
  int lif_rxPdu(PduSig* p) override;
  // Puts a finished frame out to the lower layer's process or through the
  // HAL: true sent; false not sent, the caller keeps the packet.
  bool lif_txPdu(PduSig* p) override;
  // The two inbound roads of IP packets: 1, consumed.
  uint32_t vdl_rxIpFromHal(PduSig* p);
  uint32_t vdl_rxIpFromCp(PduSig* p);
  // Options are not processed: a packet with options is answered with a
  // parameter problem and refused (1).
  uint32_t vdl_doOptions(PduSig* p);
  // The management port's software ACL of the direction: 1 drop, 0 pass.
  uint32_t vdl_filterPdu(PduSig* p, uint32_t src, uint32_t dst, bool inbound);
  // A routed or locally originated packet out of this interface on the
  // software road: non-zero taken (sent, queued or freed); 0 not sent, the
  // caller keeps it.
  uint32_t vdl_sendPdu(PduSig* p, uint32_t src, uint32_t dst, uint32_t nextHop);
  // A locally originated packet through the HAL: 1 sent, 0 not (the caller keeps it).
  uint32_t vdl_sendHalPdu(PduSig* p, uint32_t dst);

  // The lower layer type (the connected peer's type nibble), and the key of
  // the interface's rows: the peer's index, for a lower IP layer its layer's.
  LayerType lowerType() const { return lii_type(lowerIndex()); }
  LayerIfIndex rowKey() const;
  // The lower interface's index (an uplink's by its layer), also after a disconnect.
  LayerIfIndex lowerIndex() const;

  // ---- policy routes of the service-address layer (vipr_dnlink_pol.cpp) ----
  // Fills rec as an address the system put on the interface (bit 0 of
  // standby its standby flag) and adds it: 0 added, 0x30000 the interface
  // has that subnet with that mask already (rec is not added).
  uint32_t vdl_setPolRts_addif(IpIfAddr* rec, uint32_t addr, uint32_t mask, uint32_t, uint16_t protocol,
                               uint16_t standby);
  // Removes the address when the interface has that subnet with that mask: 0, else 0x20000.
  uint32_t vdl_rmPolRts_rmif(uint32_t addr, uint32_t mask);
  // The policy messages of the service-address layer below, whose entries
  // the router checked against the signal's size: taken only from the
  // connected lower interface's process and index, each policy acknowledged
  // (0xF04, to that process). Always 0: the caller frees the signal.
  uint32_t vdl_setPolRts(LCM_SIGNAL* sig);
  uint32_t vdl_rmPolRts(LCM_SIGNAL* sig);
  uint32_t vdl_changePolRts(LCM_SIGNAL* sig);
  // The address each policy installed (address and mask), by policy id.
  struct PolRtAddr {
    uint32_t address = 0, mask = 0;
  };
  Vipr::Map<uint64_t, PolRtAddr> vdl_polRtAddrs;

  // ---- ACL groups (vipr_dnlink_acl.cpp) ----
  // Binds the row's ACL (by name, made when there is none) in its direction:
  // the row's answer, 0 done, 3 answered when the policy service has the
  // rules, 35, 38, 41 or 42 (the row's message and fields in error set).
  uint32_t vdl_setIfAcl(ip_if_acl_cfgTable& row, bool isCreate);
  // Unbinds it: the answer as for a binding, 37 when nothing is bound there.
  uint32_t vdl_rmIfAcl(ip_if_acl_cfgTable& row);
  // Unbinds both directions before the interface goes: 0 nothing was bound,
  // 1 done, 2 an unbinding waits for the policy service, 3 refused while
  // another download runs (unless `force`).
  uint32_t vdl_rmAclGroups(bool force);
  // The interface registered with the hardware (or removed from it): its
  // inbound, then its outbound list is activated (deactivated) there.
  void vdl_aclRegistered(bool registered);
  // The interface goes: its bindings and the rules' records of it go with it.
  void vdl_aclForget();

  // ---- VRRP entries and virtual addresses (vipr_dnlink_vrrp.cpp) ----
  using VrrpList = std::list<IpVrrpEntry, sys::StdAllocator<IpVrrpEntry>>;
  // 0, or 0x50000 when the HAL refused (the entry keeps its state).
  uint32_t vdl_updateVrrpState(uint8_t vrid, VrrpFwdState state);
  // 0, 0x20000 no entry of vrid, 0x30000 the /32 is there already, or the
  // address add's result. An address is held once, and announced only while
  // the VRID is master.
  uint32_t vdl_addVrrpAddr(uint32_t addr, uint8_t vrid, const uint8_t mac[6]);
  uint32_t vdl_rmVrrpAddr(uint32_t addr, uint8_t vrid);
  uint32_t vdl_vrrpIcmpChange(uint32_t vrid, bool enable);
  // Gratuitous ARP on this interface for the addresses of `other` in its
  // subnets (with a state, those of the VRID's subnets); 0.
  uint32_t vdl_sendGratuitousArpVIP(uint8_t vrid, VrrpFwdState state, ViprDnlink* other);
  // The virtual MAC of the first virtual address that agrees with addr
  // under mask (and its entry); none.
  const uint8_t* vdl_findVrrpEntry(uint32_t addr, uint32_t mask, IpVrrpEntry** entry = nullptr);
  // The virtual MAC of the virtual address addr, whatever its state; none.
  const uint8_t* vdl_myVrrpAddr(uint32_t addr);
  VrrpFwdState vdl_getVrrpState(uint8_t vrid) const;
  IpVrrpEntry* vdl_vrrpEntry(uint8_t vrid);
  // The entries in words, for the interface's if_stat row: "" without one.
  std::string vdl_vrrpDescribe() const;
  // A packet from a service address sent here: true held back (the virtual
  // router of its subnet is backup); *mac the virtual MAC to send from when
  // it is master, else none.
  bool vdl_vrrpHoldsBack(uint32_t src, uint32_t dst, const uint8_t** mac);
  // A VRRP advertisement leaves from its VRID's virtual MAC: true with that
  // MAC in mac; false for any other packet.
  bool vdl_vrrpAdvertMac(PduSig* p, uint8_t mac[6]);
  // The ARP answer for a virtual address of this interface: 1 answered (*mac
  // the virtual MAC), 0 not (its virtual router is backup); -1 not one.
  int vdl_vrrpArpReply(uint32_t target, const uint8_t** mac);
  // The ARP answer for a service address asked from sender: true answered
  // (*mac the virtual MAC of the sender's subnet when its virtual router is
  // master), false when that one is backup.
  bool vdl_vrrpServiceArp(uint32_t sender, const uint8_t** mac);
  VrrpList vdl_vrrpEntries;

  AddrList vdl_ifAddrs;
  Vipr& myVipr;
  bool vdl_ipIfCfgInited = false;
  bool vdl_eepromAddrUsed = false;
  ArpCache* arpCache = nullptr;
  smf_Signal_t* vdl_pendingRqst = nullptr;
  uint32_t vdl_halIfIndex = 0;
  bool vdl_halRegRetry = false;
  // The lists bound in each direction (none when unbound).
  vipr::acl::Acl* vdl_inAcl = nullptr;
  vipr::acl::Acl* vdl_outAcl = nullptr;
  vipr::acl::Acl*& vdl_acl(bool inbound) { return inbound ? vdl_inAcl : vdl_outAcl; }
  ip_ifCfgTable* vdl_vlanIfCfgTbl = nullptr;
  ip_ifCfgTable* vdl_lagIfCfgTbl = nullptr;
  // The key the ipIfCfg and ipIfStatus rows were registered under; 0 none.
  LayerIfIndex vdl_rowsKey = 0;

 private:
  // Registers with the HAL again under the current MTU; false when not sent.
  bool sendAddIf();
  void addIfFailed();
  // What follows every change of the address list.
  void addrsChanged();
  // The management request that waited for the interface's rows, answered.
  void answerPending();
  // The board's stored management address and mask; false when it has none.
  bool boardAddr(uint32_t* addr = nullptr, uint32_t* mask = nullptr) const;
  // Packets (vipr_dnlink_pkt.cpp).
  const char* peerName() const;
  void count(uint32_t ctr);
  // A header that fails the length checks: counted, reported and dropped (1).
  uint32_t badHeader(PduSig* p, ViprIpCheck check, const ViprIp& ip);
  // The destination checks of a packet for the router, then the router's packet path.
  uint32_t deliver(PduSig* p, const ViprIp& ip);
  void icmpError(PduSig* p, uint8_t type, uint8_t code);
};

// The HAL policy service's reply to a rule add (0x12E1) or removal (0x12E3)
// without a cookie, which only an interface's redirect rule sends; false for
// a reply with a cookie, which belongs to another sender.
bool vdl_halPolicyAddRsp(Vipr& router, ose::SIGNAL* reply);
bool vdl_halPolicyRmRsp(Vipr& router, ose::SIGNAL* reply);

// The name of a HAL reason code of a handed-up packet; "UNKONOWN" for a code without one.
const char* halCodeStr(unsigned int code);

// Free text of an IP-layer object as the info (6), debug (7) or trace (8)
// record of `texts` (in that order): trace only with the trace flag, the
// others up to the log level; priorities below 6 are formatted but not sent.
// 1 when the text passed the filter.
int vipr_logText(const EventRecord* const texts[3], int pri, bool trace, int32_t level, const char* fmt, va_list ap);
extern const EventRecord* const vipr_textEvents[3];
// A fixed event of an object at that log level, raised only when the level
// reaches the event's severity (vipr_raiseAt: reaches `min`).
template <typename... Args>
void vipr_raise(int32_t level, const EventRecord& rec, Args... args) {
  if (level >= static_cast<int32_t>(rec.severity)) genevent(&rec, args...);
}
template <typename... Args>
void vipr_raiseAt(int32_t level, int32_t min, const EventRecord& rec, Args... args) {
  if (level >= min) genevent(&rec, args...);
}

// The router's one uplink, to the socket layer of the same virtual router.
class ViprUplink : public LayerIf {
 public:
  ViprUplink(Vipr& router, uint16_t id);
  ~ViprUplink() override = default;
  int lif_rxPdu(PduSig* p) override;
  bool lif_txPdu(PduSig* p) override;
  int lif_connRqst(LCM_connRqst* rq, ose::PROCESS sender) override;

  int vul_protoReg(LCM_SIGNAL* sig);
  uint32_t vul_addAddr(uint32_t addr);
  uint32_t vul_remAddr(uint32_t addr);
  int LOGEVT(int pri, const char* fmt, ...);

  Vipr& myVipr;

 private:
  void announce(ose::SIGSELECT no, uint32_t addr, const EventRecord& sent);
};

// The loopback layer of the router: no lower interface; up exactly when the
// IP interface stacked on its uplink is.
class Loopback : public Layer {
 public:
  Loopback(unsigned char subscriber, unsigned char realm, Vipr& router, unsigned int dispatch, unsigned int ezns);
  ~Loopback() override;
  void l_initMgt() override;
  LayerState l_selfTest() override;
  void l_connStateChanged(LayerIf* lif) override;
  int LOGEVT(int pri, const char* fmt, ...);

  Vipr& myVipr;
  LoopbackUplink* uplink = nullptr;
};

class LoopbackUplink : public LayerIf {
 public:
  LoopbackUplink(Loopback& loopback, uint16_t id);
  ~LoopbackUplink() override = default;
  LayerIfState lif_selfTest() override;
  int lif_rxLinkState(LCM_linkState* m) override;
  int LOGEVT(int pri, const char* fmt, ...);

  Loopback& myLoopback;
};

// The loopback layer's text events (facility 0x2E, outside "vipr.evt").
extern const EventRecord loopback_evt_trace_msg, loopback_evt_debug_msg, loopback_evt_info_msg;

// The descriptors of the IP and loopback layer types.
LayerDescr* viprDescr();
LayerDescr* loopbackDescr();

// The process entry of class "ip".
int vipr_main(int argc, char** argv);
// The stacking callback of a requested interface; the cookie is the request.
void ip_if_cb(LayerIf* lif, uint32_t result, void* request);
