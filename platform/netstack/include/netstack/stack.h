// One instance of the network stack: what a socket layer hosts. It holds
// every piece of the stack's state, so two virtual routers' stacks never
// share any; the host gives it memory, the lock and the processes.
#pragma once

#include "netstack/host.h"
#include "netstack/inet.h"
#include "netstack/kern.h"
#include "netstack/mbuf.h"
#include "netstack/socket.h"
#include "netstack/tcp.h"

namespace netstack {

class Stack {
 public:
  explicit Stack(Host& h) : host(h), mb(*this), kern(*this), so(*this), in(*this), tcp(*this) {}
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack();

  // Mbufs, run queues, process tables, sleep queue, callouts, then the
  // inet and route domains and the route table; false when the mbufs could
  // not be had ("mbinit").
  bool init();

  // The level names of the stack's code.
  int splnet() { return host.spl(3); }
  int splimp() { return host.spl(6); }
  int splhigh() { return host.spl(8); }
  int splsoftclock() { return host.spl(2); }
  void splx(int s) { host.splx(s); }

  Host& host;
  Mbufs mb;
  Kern kern;
  Sockets so;
  Inet in;
  Tcp tcp;
};

}  // namespace netstack
