// The ACL stand-in: ACLs by name, their bindings to the router's interfaces
// and, on an in-band interface, the download of their rules to the policy
// service.
#include <cstring>

#include "vipr/vipr.h"
#include "vipr/vipr_services.h"

Acl* AclTbl::getAcl(const char* name) {
  if (!name) return nullptr;
  for (Acl& a : acls_)
    if (std::strcmp(a.name, name) == 0) return &a;
  return nullptr;
}

Acl* AclTbl::addAcl(const char* name, const char* description, bool enabled) {
  if (!name || !*name || std::strlen(name) >= sizeof(Acl::name) || getAcl(name)) return nullptr;
  Acl& a = acls_.emplace_back();
  std::strcpy(a.name, name);
  if (description) std::strncpy(a.description, description, sizeof a.description - 1);
  a.state = enabled ? 1 : Acl::kDisabled;
  return &a;
}

int AclTbl::aclTimerExpired(LCM_SIGNAL*) {
  timerArmed = false;
  return 0;
}

void AclTbl::armTimer() {}

uint32_t Acl::addIf(ViprDnlink* lif, bool inbound) {
  if (!lif) return kNotBound;
  (inbound ? lif->vdl_inAcl : lif->vdl_outAcl) = this;
  return kDone;
}

uint32_t Acl::remIf(ViprDnlink* lif, bool inbound, Acl* replacement) {
  if (!lif) return kNotBound;
  Acl*& slot = inbound ? lif->vdl_inAcl : lif->vdl_outAcl;
  if (slot != this) return kNotBound;
  slot = nullptr;
  return replacement ? replacement->addIf(lif, inbound) : kDone;
}
