// The stack's start and end in a socket-layer block, and how every routine
// finds its block's record, port and socket layer.
#include <cstring>

#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"
#include "loadmod/memory.h"
#include "netstack/stack.h"
#include "trace.h"
#include "utils/dbgprintf.h"

namespace bsd {

namespace {

constexpr uint32_t kSbufPages = 104;
constexpr uint32_t kPageBytes = 4096;
constexpr const char* kSbufRegion = "BSD Socket Sbuf Region";

template <typename T>
T* envPointer(ose::PROCESS id, const char* name) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(ose::get_envp(id, name)));
}

ose::PROCESS myBlock() { return ose::get_bid(ose::current_process()); }

// Ends a port's stack and gives back all it holds.
void release(Port* port) {
  // The stack frees the loopback it made; "eth" is the port's.
  void* eth = envPointer<void>(port->block, "eth");
  sys::destroy(port->stack);
  port->stack = nullptr;
  sys::free(eth);
  ose::set_envp(port->block, "eth", 0);
  ose::set_envp(port->block, "lo", 0);
  for (const Port::Region& r : port->regions) freeMmsMemory(r.address, port->block);
  port->regions.clear();
  if (port->sbufRegion) freeMmsMemory(port->sbufRegion, port->block);
  sys::free(port->mclrange);
  sys::destroy(port);
}

}  // namespace

BSD_GVARS* blockGvars() { return envPointer<BSD_GVARS>(myBlock(), "BSD_GVARS"); }

Port* blockPort() {
  BSD_GVARS* g = blockGvars();
  return g ? g->port : nullptr;
}

SockLink* sockLink() {
  if (auto* link = envPointer<SockLink>(ose::current_process(), "SOCK_OBJ")) return link;
  return envPointer<SockLink>(myBlock(), "SOCK_OBJ");
}

BSD_GVARS* bsdGvarsNew() {
  void* p = sys::malloc(sizeof(BSD_GVARS));
  if (p) std::memset(p, 0, sizeof(BSD_GVARS));
  return static_cast<BSD_GVARS*>(p);
}

void bsdInit() {
  BSD_GVARS* g = blockGvars();
  if (!g || g->port) return;
  ose::PROCESS block = myBlock();
  splinit(g);
  g->outOfMbufs = 0;
  uint32_t sbuf = allocateMmsMemory(kSbufPages * kPageBytes, 0, kSbufRegion, block, 1);
  if (!sbuf) return;
  Port* port = sys::make<Port>(g, block);
  if (!port) {
    freeMmsMemory(sbuf, block);
    return;
  }
  port->sbufRegion = sbuf;
  port->randomState = ose::calendar_seconds() | 1;
  port->stack = sys::make<netstack::Stack>(port->host);
  bsdIfSet(kIfEth, nullptr);
  bsdIfSet(kIfLo, nullptr);
  // The stack reaches its port through its Host while it starts; the block
  // sees it only once it has started.
  if (!port->stack || !port->stack->init()) {
    release(port);
    DBGPRINTF(5, "%s: panic: mbinit\n", ProcName(ose::current_process()).c_str());
    portStop(kStopStackPanic);
  }
  g->port = port;
  bsdIfCreate(netstack::INADDR_LOOPBACK, "lo");
}

void bsdStop(BSD_GVARS* g) {
  if (!g) return;
  if (Port* port = g->port) {
    g->port = nullptr;
    release(port);
  }
  for (ose::SEMAPHORE*& s : g->semaphores)
    if (s) ose::kill_sem(s), s = nullptr;
  if (g->guard) ose::kill_sem(g->guard);
  ose::PROCESS block = myBlock();
  if (blockGvars() == g) ose::set_envp(block, "BSD_GVARS", 0);
  sys::free(g);
}

netstack::Stack* bsdStack() {
  Port* port = blockPort();
  return port ? port->stack : nullptr;
}

void bsdSoftclock(int n) {
  if (netstack::Stack* st = bsdStack()) st->kern.softclock(n);
}

}  // namespace bsd
