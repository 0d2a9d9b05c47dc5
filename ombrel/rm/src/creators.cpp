// Probe-process creation: each creator finds or creates its type's process
// for a service group, gives it its environment before it runs, watches it
// with the type's death signal and records it in the group's entry.
#include <cstdio>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_util.h"
#include "shcrm/realm_master.h"
#include "shcrm/signals.h"

namespace {

bool sharing() {
  const ShcEnv* env = shc_env();
  return !env || env->procShare != 0;
}
ose::OSPRIORITY priority() {
  const ShcEnv* env = shc_env();
  return static_cast<ose::OSPRIORITY>(env ? env->procPriority & 0xFF : 20);
}
bool testGroup(uint32_t sg) { return sg >= kShcFirstTestGroup; }

// The process name of a kind for the group in the current mode.
void formName(char* out, size_t room, const ShcProbeKind& kind, uint32_t sg, uint8_t vRouter, bool share) {
  if (share)
    snprintf(out, room, testGroup(sg) ? "%s.test.%d" : "%s.x.%d", kind.prefix, vRouter);
  else if (testGroup(sg))
    snprintf(out, room, "%s.test.%u.%d", kind.prefix, sg, vRouter);
  else
    snprintf(out, room, "%s.%u.%d", kind.prefix, sg, vRouter);
}

ose::PROCESS hunted(const char* name) {
  ose::PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

}  // namespace

// Creates (not starts) a process of the kind with its environment.
ose::PROCESS ShcRealmMaster::NewProbeProcess(const ShcProbeKind& kind, const char* name, uint32_t sg) {
  ose::PROCESS self = ose::current_process();
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, kind.entry, kind.stack, priority(), 0,
                                         ose::get_bid(self), nullptr, 0, 0);
  if (!pid) return 0;
  shcProcessEnvInit(pid, kind.label);
  ose::set_envp(pid, kShcResultsVar, testGroup(sg) ? self : resultsPid_);
  ose::set_envp(pid, kShcRealmMasterVar, self);
  return pid;
}

// The group's process of the kind: the shared one when sharing finds it, else
// a new one (not started: *created tells the caller to start it).
ose::PROCESS ShcRealmMaster::FindOrNewProbe(const ShcProbeKind& kind, uint32_t sg, uint8_t vRouter, bool share,
                                            const char* tag, bool* created) {
  char name[80];
  formName(name, sizeof name, kind, sg, vRouter, share);
  if (kind.type == SHC_TYPE_ICMP_RECEIVE && !share && testGroup(sg))
    snprintf(name, sizeof name, "%s.test.%d", kind.prefix, vRouter);
  *created = false;
  if (share) {
    shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::%s: %sSharing proc/sg\n", kind.label, tag);
    if (ose::PROCESS pid = hunted(name)) {
      if (kind.type == SHC_TYPE_SCRIPT)
        shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::%s: 'share' proc/sg\n", kind.label);
      else
        shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::%s: %sproc 'share' proc/sg\n", kind.label, tag);
      return pid;
    }
    shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::%s: must create proc/sg\n", kind.label);
  }
  *created = true;
  return NewProbeProcess(kind, name, sg);
}

// Watches pid for the group with the kind's death signal and records it.
void ShcRealmMaster::Watch(ShcProbeProcessListEntry* entry, const ShcProbeKind& kind, ose::PROCESS pid) {
  ose::SIGNAL* death = SHC_SIGALLOC_ZERO(shcrm::kProbeDeathSize, kind.death);
  if (!death) return;
  ose::wire::put32(death, shcrm::kDeathGroup, entry->serviceGroup);
  ose::wire::put8(death, shcrm::kDeathVrouter, entry->realm);
  ose::OSATTREF ref = ose::attach(&death, pid);
  AddAttachReference(ref, entry->attachRefs);
  AddProcessIdToProbeProcessListEntry(kind.type, pid, entry->probes);
}

ShcProbeProcessListEntry* ShcRealmMaster::EntryFor(uint32_t sg, uint8_t vRouter) {
  ShcProbeProcessListEntry* e = probes_.LookupProbeListEntry(sg);
  return e ? e : probes_.AddProbeListEntry(sg, vRouter);
}

ShcProbeProcessListEntry* ShcRealmMaster::CreateProbe(const ShcProbeKind& kind, uint32_t sg, uint8_t vRouter) {
  bool share = sharing();
  if (!share) shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::%s: individual proc/sg\n", kind.label);
  bool created = false;
  ose::PROCESS pid = FindOrNewProbe(kind, sg, vRouter, share, "", &created);
  if (!pid) return nullptr;
  if (created) ose::start(pid);
  ShcProbeProcessListEntry* entry = EntryFor(sg, vRouter);
  if (!entry) return nullptr;
  Watch(entry, kind, pid);
  return entry;
}

// The ICMP sender and its receive process. Both have their environment,
// the sender the receive process's id too, before either runs.
ShcProbeProcessListEntry* ShcRealmMaster::CreatePair(uint32_t sg, uint8_t vRouter) {
  const ShcProbeKind& tx = *shcProbeKindOfType(SHC_TYPE_ICMP);
  const ShcProbeKind& rx = *shcProbeKindOfType(SHC_TYPE_ICMP_RECEIVE);
  bool share = sharing();
  if (!share) shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::%s: individual proc/sg\n", tx.label);
  bool txNew = false, rxNew = false;
  ose::PROCESS sender = FindOrNewProbe(tx, sg, vRouter, share, "L3-TX, ", &txNew);
  ose::PROCESS receiver = FindOrNewProbe(rx, sg, vRouter, share, "L3-RX, ", &rxNew);
  if (!sender || !receiver) {
    if (sender && txNew) ose::kill_proc(sender);
    if (receiver && rxNew) ose::kill_proc(receiver);
    return nullptr;
  }
  ose::set_envp(sender, kShcL3ReceiveVar, receiver);
  if (txNew) ose::start(sender);
  if (rxNew) ose::start(receiver);
  ShcProbeProcessListEntry* entry = EntryFor(sg, vRouter);
  if (!entry) return nullptr;
  Watch(entry, tx, sender);
  Watch(entry, rx, receiver);
  return entry;
}

ShcProbeProcessListEntry* ShcRealmMaster::CreateForType(uint32_t type, uint32_t sg, uint8_t vRouter) {
  if (type == SHC_TYPE_ICMP || type == SHC_TYPE_ICMP_RECEIVE) return CreatePair(sg, vRouter);
  const ShcProbeKind* kind = shcProbeKindOfType(type);
  return kind ? CreateProbe(*kind, sg, vRouter) : nullptr;
}

#define SHC_CREATOR(fn, type) \
  ShcProbeProcessListEntry* ShcRealmMaster::fn(uint32_t sg, uint8_t vRouter) { return CreateForType(type, sg, vRouter); }
SHC_CREATOR(CreateL3HealthCheck, SHC_TYPE_ICMP)
SHC_CREATOR(CreateL4HealthCheck, SHC_TYPE_TCP)
SHC_CREATOR(CreateHttpHealthCheck, SHC_TYPE_HTTP)
SHC_CREATOR(CreateFtpHealthCheck, SHC_TYPE_FTP)
SHC_CREATOR(CreateUDnsHealthCheck, SHC_TYPE_DNS_UDP)
SHC_CREATOR(CreateTDnsHealthCheck, SHC_TYPE_DNS_TCP)
SHC_CREATOR(CreateRadiusHealthCheck, SHC_TYPE_RADIUS)
SHC_CREATOR(CreateURawHealthCheck, SHC_TYPE_RAW_UDP)
SHC_CREATOR(CreateTRawHealthCheck, SHC_TYPE_RAW_TCP)
SHC_CREATOR(CreateRtspHealthCheck, SHC_TYPE_RTSP)
SHC_CREATOR(CreateScriptHealthCheck, SHC_TYPE_SCRIPT)
SHC_CREATOR(CreatePop3HealthCheck, SHC_TYPE_POP3)
SHC_CREATOR(CreateSmtpHealthCheck, SHC_TYPE_SMTP)
SHC_CREATOR(CreateImap4HealthCheck, SHC_TYPE_IMAP4)
SHC_CREATOR(CreateTPassThruHealthCheck, SHC_TYPE_ECHO_TCP)
SHC_CREATOR(CreateUPassThruHealthCheck, SHC_TYPE_ECHO_UDP)
SHC_CREATOR(CreateLdap3HealthCheck, SHC_TYPE_LDAP3)
