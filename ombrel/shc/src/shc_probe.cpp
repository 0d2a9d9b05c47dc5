#include "shc/shc_probe.h"

#include <cstring>
#include <exception>

#include "shc/shc_alloc.h"
#include "shc/shc_env.h"

ShcProbeTargetMasterListEntry* shc_newMasterListEntry(uint32_t serviceGroup) {
  auto* e = static_cast<ShcProbeTargetMasterListEntry*>(SHC_BMALLOC(sizeof(ShcProbeTargetMasterListEntry)));
  if (!e) return nullptr;
  e->serviceGroup = serviceGroup;
  e->icmpSocket = -1;
  return e;
}

ShcProbeTarget* shc_newProbeTarget(uint32_t serviceGroup, uint32_t server, uint16_t port, uint32_t realm) {
  auto* t = static_cast<ShcProbeTarget*>(SHC_BMALLOC(sizeof(ShcProbeTarget)));
  if (!t) return nullptr;
  t->serviceGroup = serviceGroup;
  t->server = server;
  t->realm = realm;
  t->socket = -1;
  t->enabled = 1;
  t->serverAddress.family = 2;
  t->serverAddress.port = port;
  t->serverAddress.addr = server;
  t->passThruSockAddress.family = 2;
  return t;
}

ShcProbe::ShcProbe() = default;

ShcProbe::~ShcProbe() noexcept(false) {
  shc_debug(SHC_DBG_ERROR, "~ShcProbe: destructore called\n\n");
  shc_ReleaseSocketEnvs();
  SHC_FREE(sockEnv_);
  sockEnv_ = nullptr;
  if (std::uncaught_exceptions() == 0) ose::kill_proc(ose::current_process());
}

bool ShcProbe::setSockEnv(uint32_t realm, SOCK_ENV* env) {
  if (realm >= kRealms) return false;
  if (!sockEnv_) {
    if (!env) return true;
    sockEnv_ = static_cast<SOCK_ENV**>(SHC_BMALLOC(kRealms * sizeof(SOCK_ENV*)));
    if (!sockEnv_) return false;
  }
  sockEnv_[realm] = env;
  return true;
}

uint32_t ShcProbe::Initialize() {
  const ose::PROCESS rm = ose::get_envp(ose::current_process(), kShcRealmMasterVar);
  if (!rm) {
    shc_debug(SHC_DBG_ERROR, "\nShcProbe::Initialize: No environment, bailing out...");
    return 0;
  }
  realmMasterProcId = rm;
  ose::SIGNAL* death = SHC_SIGALLOC(4, shcsig::kRealmMasterDeath);
  if (death) ose::attach(&death, rm);
  resultsProcId = 0;
  return 1;
}

uint32_t ShcProbe::InitializeNetworkInterface(ShcProbeTargetMasterListEntry*) { return 1; }

uint32_t ShcProbe::ModifyTarget(ShcProbeTarget*, HealthCheckConfigRecord*) { return 1; }

ose::SIGNAL* ShcProbe::shc_probeReceive(unsigned int probeType) { return shc_probeReceive(probeType, 0, 0); }

ose::SIGNAL* ShcProbe::shc_probeReceive(unsigned int, unsigned int timeout, unsigned int) {
  static const ose::SIGSELECT state[] = {3, shcsig::kProbeAbort, shcsig::kProbeSuspend, shcsig::kProbeResume};
  static const ose::SIGSELECT priority[] = {2, shcsig::kProbeConfig, shcsig::kActivityReport};
  static const ose::SIGSELECT any[] = {0};
  if (ose::SIGNAL* s = ose::receive_w_tmo(0, state)) return s;
  if (ose::SIGNAL* s = ose::receive_w_tmo(0, priority)) return s;
  return timeout ? ose::receive_w_tmo(timeout, any) : ose::receive(any);
}

void ShcProbe::Run(unsigned int) {}
