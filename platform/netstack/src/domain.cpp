// The protocol switch: the stack's list of domains and the look-up of a
// protocol by type or number.
#include "netstack/stack.h"

namespace netstack {

void Sockets::domainClear() { domains = nullptr; }

void Sockets::domainAdd(domain* d) {
  domain** tail = &domains;
  for (; *tail; tail = &(*tail)->dom_next)
    if (*tail == d) return;  // already listed: a second link would make a loop
  d->dom_next = nullptr;
  *tail = d;
}

void Sockets::domaininit() {
  for (domain* d = domains; d; d = d->dom_next) {
    if (d->dom_init) d->dom_init(st_);
    for (const protosw* pr = d->dom_protosw; pr < d->dom_protoswNPROTOSW; ++pr)
      if (pr->pr_init) pr->pr_init(st_);
  }
}

const domain* Sockets::pffinddomain(int family) const {
  for (const domain* d = domains; d; d = d->dom_next)
    if (d->dom_family == family) return d;
  return nullptr;
}

const protosw* Sockets::pffindtype(int family, int type) const {
  const domain* d = pffinddomain(family);
  if (!d) return nullptr;
  for (const protosw* pr = d->dom_protosw; pr < d->dom_protoswNPROTOSW; ++pr)
    if (pr->pr_type && pr->pr_type == type) return pr;
  return nullptr;
}

const protosw* Sockets::pffindproto(int family, int protocol, int type) const {
  if (family == AF_UNSPEC) return nullptr;
  const domain* d = pffinddomain(family);
  if (!d) return nullptr;
  const protosw* maybe = nullptr;
  for (const protosw* pr = d->dom_protosw; pr < d->dom_protoswNPROTOSW; ++pr) {
    if (pr->pr_protocol == protocol && pr->pr_type == type) return pr;
    // A raw socket of an unknown protocol goes to the wildcard raw entry.
    if (type == SOCK_RAW && pr->pr_type == SOCK_RAW && pr->pr_protocol == 0 && !maybe) maybe = pr;
  }
  return maybe;
}

}  // namespace netstack
