// The base of every probe process object (and of the realm master): the
// process ids it reports to and watches, its service groups with their
// targets, its profiles, one socket-API environment per virtual router, and
// the priority receive of its signal loop. The object lives on its process's
// stack for the life of the process.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ombrel/schema/shc_record.h"
#include "ose/ose.h"
#include "shc/shc_timer.h"
#include "shc/shc_util.h"

struct SOCK_ENV;                 // a socket-API environment (the socket API)

struct ShcSockAddrIn {
  uint8_t len;
  uint8_t family;  // 2
  uint16_t port;
  uint32_t addr;
  uint8_t zero[8];
};
static_assert(sizeof(ShcSockAddrIn) == 16);

struct ShcTimeVal {
  int32_t seconds;
  int32_t micros;
};

// One real service probed by the process; zero-filled from the tracked heap.
struct ShcProbeTarget {
  ShcProbeTarget* prev;
  ShcProbeTarget* next;
  uint32_t realServiceId;
  uint32_t serviceGroup;
  uint32_t realm;   // virtual router the server is reached through
  uint32_t server;  // IPv4 address
  uint32_t probeType;
  int32_t socket;  // -1: none (0 is a socket)
  ShcSockAddrIn serverAddress;
  uint32_t passThruAddress;  // 0: probe the server directly
  ShcSockAddrIn passThruSockAddress;
  uint8_t md5HashResult[5][16];
  int32_t scriptStatus;
  uint32_t enabled;  // 1 at creation
  uint32_t latency;  // microseconds
  uint32_t status;   // 0 not good, 2 good, 3 connecting
  ShcTimeVal startTime;
  uint32_t issueTime;  // calendar seconds
  uint8_t onTheWire;
  uint8_t retriesUsed;
  // Copied between targets that share an address (shc_DuplicateIpAddressInfo).
  uint32_t issueSequence;
  ShcTimeVal sendTime;
  ShcTimeVal receiveTime;
};
static_assert(std::is_trivial_v<ShcProbeTarget>);

// One service group served by the process; zero-filled from the tracked heap.
struct ShcProbeTargetMasterListEntry {
  ShcProbeTargetMasterListEntry* next;
  ShcProbeTargetMasterListEntry* prev;
  ShcProbeTarget* shcProbeTargetListHead;
  ShcProbeTarget* shcProbeTargetListTail;
  uint32_t serviceGroup;
  uint32_t targetCount;
  int32_t icmpSocket;  // -1 at creation
  char profileName[64];
  HealthCheckConfigRecord* profile;
  uint32_t transactionId;
  uint32_t activeCycles;
  uint32_t successivePassiveCycles;
  uint32_t failedActivityUpdates;
  uint32_t activityUpdateTime;
  uint32_t minimumActivityTime;
  uint32_t lastPoll;  // 11 all good, 22 one not good, 33 passive
  uint32_t numRsRealms;
  uint32_t currentRealmIndex;
  uint32_t currentRealm;
};
static_assert(std::is_trivial_v<ShcProbeTargetMasterListEntry>);

// A group entry from the tracked heap with its creation values, or null.
ShcProbeTargetMasterListEntry* shc_newMasterListEntry(uint32_t serviceGroup);
// A target from the tracked heap with its creation values, or null.
ShcProbeTarget* shc_newProbeTarget(uint32_t serviceGroup, uint32_t server, uint16_t port, uint32_t realm);

// ---- Address sharing (shc_probe_realms.cpp) ----
// The ICMP probe's record of address sharing among the targets of one group.
struct ShcProbeDuplicateIpAddressInfo {
  uint32_t initialized;  // initializations done; 0 = not initialized
  uint32_t duplicates;
};
enum : int {
  SHC_DUP_RESET = 101,
  SHC_DUP_INITIALIZE = 102,
  SHC_DUP_PROP_TX = 201,
  SHC_DUP_PROP_RX = 301,
};
// Targets share an address when server and pass-through address are equal.
// Reset clears `info`; initialize counts the sharing pairs of the list once;
// propTx / propRx copy `entry`'s transmit (and receive) state to every other
// target sharing its address. 1 done, 0 not done; `count` (when given) gets
// the duplicates this call found or copied to, 0 when not done.
int shc_DuplicateIpAddressInfo(int operation, ShcProbeDuplicateIpAddressInfo* info, ShcProbeTarget* head,
                               ShcProbeTarget* entry, int* count);

// ---- Configuration and results (shc_probe_config.cpp, shc_probe_results.cpp) ----
// One profile known to the process: its own copy of the record, whose list
// words (its first 8 bytes) are kept 0; the links are the entry's.
struct ShcProfileListEntry {
  ShcProfileListEntry* next;
  ShcProfileListEntry* prev;
  HealthCheckConfigRecord record;
};

// A real service as a service-group message carries it.
struct ShcRealServiceInfo {
  uint32_t id;
  uint32_t server;
  uint32_t realm;
  uint16_t port;
  uint32_t farEnd;  // pass-through destination, 0 none
};

// Wire layouts of the configuration, results and activity signals (big-endian).
namespace shcwire {
// Configuration message 3089: +4 kind (0 profile, 1000 group), +8 operation.
// A profile message carries the record at +12 (648 bytes in all); a group
// message its image at +12: a 156-byte header, then 92-byte real services,
// then 108 unused bytes.
constexpr uint32_t kKind = 4, kOperation = 8, kBody = 12;
constexpr uint32_t kProfileMsgMin = kBody + HealthCheckConfigRecord::kSize;
namespace grp {
constexpr uint32_t kCount = 4, kType = 8, kGroup = 12, kTtId = 16, kName = 20, kProfile = 85, kNameWidth = 65,
                   kStandby = 152, kHeader = 156, kService = 92, kUnused = 108;
constexpr uint32_t kBase = kBody + kHeader + kUnused;  // 276
// Real services a group message of `size` bytes holds.
constexpr uint32_t room(uint32_t size) { return size < kBase ? 0 : (size - kBase) / kService; }
namespace rs {
constexpr uint32_t kId = 0, kAddress = 4, kRealm = 8, kPort = 10, kName = 16, kNameWidth = 68, kFarEnd = 84;
}
}  // namespace grp
// Results fragment 3075.
constexpr ose::SIGSELECT kResults = 3075;
constexpr uint32_t kResultsSize = 6068, kResType = 4, kResPid = 8, kResGroup = 12, kResActivityTime = 16,
                   kResMinActivity = 20, kResPassive = 24, kResFailedUpdates = 28, kResFragment = 32,
                   kResFragments = 36, kResCount = 40, kResEntries = 44, kEntrySize = 24, kMaxEntries = 250;
namespace entry {
constexpr uint32_t kServer = 0, kPort = 4, kLatency = 8, kStatus = 12, kIssueTime = 16, kScriptStatus = 20;
}
constexpr uint32_t kStatusGood = 2, kStatusPassiveUp = 104;
// Activity request 3114 (20 bytes) and report 3115 (24 bytes).
constexpr ose::SIGSELECT kActivityRequest = 3114, kActivityReport = 3115;
constexpr uint32_t kRequestSize = 20, kReportSize = 24, kTransaction = 8, kActGroup = 12, kReqFailed = 16,
                   kRepMinActivity = 16;
}  // namespace shcwire

// Last poll of a group: its last report all good, one not good, passive.
enum : uint32_t { SHC_POLL_GOOD = 11, SHC_POLL_BAD = 22, SHC_POLL_PASSIVE = 33 };

class ShcProbe : public ShcTimer {
 public:
  static constexpr uint32_t kRealms = 256;

  ShcProbe();
  // Ends the calling process (the object lives on its stack), unless the
  // process is ending already.
  ~ShcProbe() noexcept(false);
  ShcProbe(const ShcProbe&) = delete;
  ShcProbe& operator=(const ShcProbe&) = delete;

  // Reads RealmMasterProcId and attaches 3078 to it: 1 attached, 0 when the
  // process has no realm master.
  virtual uint32_t Initialize();
  virtual uint32_t InitializeNetworkInterface(ShcProbeTargetMasterListEntry* entry);
  // Closes the group's target sockets (every one but -1), each in its
  // realm's environment.
  virtual void CloseNetworkInterface(ShcProbeTargetMasterListEntry* entry);
  virtual uint32_t InitializeTarget(unsigned int server, unsigned int serviceGroup, unsigned short port);
  virtual uint32_t ModifyTarget(ShcProbeTarget* target, HealthCheckConfigRecord* profile);
  virtual uint32_t ModifyTargetList(ShcProbeTargetMasterListEntry* entry);
  virtual void HandleSignal() = 0;

  // The receive of every probe loop: a state signal (3106 to 3108) first,
  // then 3089 or 3115, then anything in arrival order; waits without limit
  // for timeout 0, else at most `timeout` ms (null when it expires).
  ose::SIGNAL* shc_probeReceive(unsigned int probeType);
  ose::SIGNAL* shc_probeReceive(unsigned int probeType, unsigned int timeout, unsigned int);
  void Run(unsigned int serviceGroup);

  // ---- Connections and realms (shc_probe_realms.cpp) ----
  // A socket layer a realm's environment cannot find within this many
  // 1-second retries fails that realm's calls for the cycle.
  static constexpr int32_t kRealmHuntLimit = 0;
  // A non-blocking socket in `t` (datagram for raw UDP, else stream): 1, or
  // 0 after 10 failed attempts 5 ms apart.
  uint32_t InitializeSocket(ShcProbeTarget* t);
  // A socket and a connect under way (status 3, start time now): 1, else 0.
  uint32_t InitiateConnection(ShcProbeTarget* t);
  // Polls the connect every 5 ms until it is established (status 2 with its
  // latency: 1) or `timeoutSeconds` pass (status 0: 0); closes the socket
  // either way when `closeWhenDone`.
  uint32_t ValidateConnection(ShcProbeTarget* t, unsigned int timeoutSeconds, unsigned int closeWhenDone);
  // Connects to the server, or to the pass-through address with the server
  // as the route word: 1, 0 without `t`.
  uint32_t shc_connect(ShcProbeTarget* t);
  // The send / sendto call's result (through the server as route word for a
  // pass-through target); 0 without `t` or `data`.
  int shc_send(ShcProbeTarget* t, const void* data, int length, int flags);
  int shc_sendto(ShcProbeTarget* t, const void* data, int length, int flags);

  // Realm runs of the group's targets in list order (counted once after
  // each group change); 0 for an unknown group.
  uint32_t shc_CountRealms(unsigned int serviceGroup);
  // Realm of the index-th run (from 1); 0 when none.
  uint32_t shc_GetRealmIdForIndex(unsigned int serviceGroup, unsigned int index);
  // Selects the index-th run's realm: the realm, 0 on bad arguments.
  uint32_t shc_SetRealmIndex(unsigned int serviceGroup, unsigned int index);
  // Keeps the current socket environment in its realm's slot and points the
  // process's own DIZE_REALM and SOCK_ENV at `realm` (1 to 254); a realm
  // used for the first time gets an environment with a finite hunt limit.
  // `realm` when selected, 0 on failure (nothing changed).
  uint32_t shc_SetRealmInfo(unsigned int serviceGroup, unsigned int realm, unsigned int index);
  // The first target at or after `from` whose realm is `realm`, or null.
  ShcProbeTarget* shc_GetRealmTarget(ShcProbeTarget* from, unsigned int realm);
  // The pass-through address and socket address the profile gives `t` this
  // cycle: 1, 0 when an argument is absent.
  uint32_t shc_Init_ProbeTarget_PassThru(ShcProbeTarget* t, HealthCheckConfigRecord* profile);
  // Frees the process's socket environments (its heap outlives it) and
  // leaves SOCK_ENV empty.
  void shc_ReleaseSocketEnvs();

  // ---- Configuration (shc_probe_config.cpp) ----
  // Configuration message 3089: kind 0 to HandleHealthCheckConfigUpdate,
  // 1000 to HandleGroupConfigUpdate; frees it (any other kind too). 1.
  uint32_t shc_HandleConfigMessage(ose::SIGNAL* sig);
  // Applies a profile message and frees it; a message too short for its
  // record changes nothing. 1.
  uint32_t HandleHealthCheckConfigUpdate(ose::SIGNAL* sig);
  // Appends a copy of `rec` (list words cleared): 1, 0 out of memory.
  uint32_t AddServerHealthCheckRecord(const HealthCheckConfigRecord* rec);
  // Overwrites oldRec with newRec; a changed interval re-arms the first group
  // of the profile. 1.
  uint32_t ModifyServerHealthCheckRecord(const HealthCheckConfigRecord* newRec, HealthCheckConfigRecord* oldRec);
  HealthCheckConfigRecord* LookupServerHealthCheckRecord(const char* name) const;
  // Unlinks the profile from its groups (timers cancelled, targets kept) and
  // frees it: 1, 0 when not found.
  uint32_t RemoveServerHealthCheckRecord(const char* name);

  // Applies a service-group message and frees it; a message that does not
  // hold the real services it claims changes nothing. 1.
  uint32_t HandleGroupConfigUpdate(ose::SIGNAL* sig);
  ShcProbeTargetMasterListEntry* AddProbeTargetMasterListEntry(unsigned int serviceGroup);
  ShcProbeTargetMasterListEntry* LookupProbeTargetMasterListEntry(unsigned int serviceGroup) const;
  ShcProbeTargetMasterListEntry* LookupProbeTargetMasterListEntry(const char* profileName) const;
  // Unlinks and frees the entry (and any target it still holds): 1, 0 none.
  uint32_t RemoveProbeTargetMasterListEntry(unsigned int serviceGroup);
  // Completes the group's target of rs's server and port with its realm, id
  // and pass-through address: 1, 0 when there is none.
  uint32_t InitializeTargetInfo(unsigned int serviceGroup, const ShcRealServiceInfo& rs);
  // The group's first target of that server (any port), or null.
  ShcProbeTarget* LookupTarget(unsigned int server, unsigned int serviceGroup) const;
  // Unlinks and frees the group's first target of that server (its socket is
  // left to the caller): 1, 0 none.
  uint32_t RemoveTarget(unsigned int server, unsigned int serviceGroup);
  // Removes every target of the group: the number removed.
  uint32_t RemoveTargetsByServiceGroupId(unsigned int serviceGroup);
  // The process's profiles and groups on the shell's output, passwords
  // masked. 0.
  uint32_t PrintServerCheckInfo() const;

  // ---- Results and passive probing (shc_probe_results.cpp) ----
  static uint32_t get_GatherProbeDataMaxFragId(int targets);
  // A new zero-filled 3075 with its header (no entries); waits for memory.
  ose::SIGNAL* get_GatherProbeDataSignal(ShcProbeTargetMasterListEntry* entry, int fragment, int fragments);
  // The group's report after an active cycle (targets' latency and status
  // reset), or after a passive one (every target up without probing).
  void GatherProbeData(unsigned int serviceGroup);
  void GatherProbePassiveData(unsigned int serviceGroup);
  void RunPassiveProbe(unsigned int serviceGroup);
  // 1 when the group's next cycle may be passive, else 0; counted when
  // `record` is not 0.
  uint32_t CheckForPassiveProbe(unsigned int serviceGroup, int record);
  // Sends 3114 and, with timeoutMs, applies each 3115 that comes within
  // timeoutMs of the one before until the group's own: 1 sent, 0 not.
  uint32_t Send_PassiveProbeUpdateRequest(unsigned int serviceGroup, ShcProbeTargetMasterListEntry* entry, int,
                                          int timeoutMs);
  // Applies a 3115 (read within its size; the caller frees it): 1, 0 not.
  uint32_t shc_HandleActivityUpdateReport(ose::SIGNAL* report);

  // The socket-API environment of a realm (null when none or out of range).
  SOCK_ENV* sockEnv(uint32_t realm) const { return sockEnv_ && realm < kRealms ? sockEnv_[realm] : nullptr; }
  // False when the table cannot be had.
  bool setSockEnv(uint32_t realm, SOCK_ENV* env);

  ose::PROCESS resultsProcId = 0;
  ose::PROCESS realmMasterProcId = 0;
  uint32_t probeType = 0;
  uint32_t dispatcher = 0;
  uint8_t firstCycle = 1;
  char debugProcessName[60] = {};
  uint32_t schedulerState[2] = {};
  uint32_t suspended = 0;
  uint32_t probeCount = 0;
  ShcProbeTargetMasterListEntry* shcProbeTargetMasterListHead = nullptr;
  ShcProbeTargetMasterListEntry* shcProbeTargetMasterListTail = nullptr;
  ShcProfileListEntry* healthCheckConfigRecordListHead = nullptr;
  ShcProfileListEntry* healthCheckConfigRecordListTail = nullptr;

 private:
  // Connections and realms (shc_probe_realms.cpp).
  SOCK_ENV* shc_envForRealm(uint32_t realm) const;
  // Closes the target's socket in its realm's environment; socket -1 after.
  void shc_closeSocket(ShcProbeTarget* t);

  // One slot per realm, from the tracked heap at the first use: the object
  // lives on its process's stack, which the probe's cycle needs whole.
  SOCK_ENV** sockEnv_ = nullptr;
};
