#include "netstack/stack.h"

namespace netstack {

// The protocols' state first: it holds mbufs and files of the pools below.
Stack::~Stack() {
  so.teardown();
  tcp.teardown();
  in.teardown();
  kern.teardown();
  mb.teardown();
}

bool Stack::init() {
  if (!mb.mbinit()) return false;
  kern.init();
  so.domainClear();
  so.domainAdd(in.inetdomain());
  so.domainAdd(in.routedomain());
  so.domaininit();
  in.rtinit();
  return true;
}

}  // namespace netstack
