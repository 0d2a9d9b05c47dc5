// The port that hosts the network stack in a socket layer's block: the
// block's level-lock record, the stack's start and end, and the entry points
// the socket layer and its proxies call. Every routine finds its block's
// objects through the calling process's environment ("SOCK_OBJ",
// "BSD_GVARS", "ACTIVE_ADDR"), so the socket layer and its proxies reach the
// same stack, and two blocks' stacks never meet.
#pragma once

#include <cstdint>

#include "netstack/kern.h"
#include "ose/ose.h"

namespace netstack {
class Stack;
}

namespace bsd {

// Wakes a stack process sleeping in bsdPendProc (8 bytes).
constexpr ose::SIGSELECT KEPO_SIG_resume = 0x171A;
// The socket layer has died: its proxies end.
constexpr ose::SIGSELECT KEPO_SIG_proxyDied = 0x1719;

// Stops of the port (the operating system's error call; they end the caller).
constexpr ose::OSERRCODE kStopUnsupportedLevel = 0x5100000;  // splvm, splstatclock
constexpr ose::OSERRCODE kStopStackPanic = 0x5100001;        // the stack met an impossible state ("mbinit")
constexpr ose::OSERRCODE kStopClusterUnknown = 0x5100002;    // mtocl_c: address in no cluster
constexpr ose::OSERRCODE kStopClusterTableFull = 0x5100003;  // getfreeclentry: no entry free
constexpr ose::OSERRCODE kStopNoStack = 0x5100004;           // a proxy's call without a started stack
constexpr ose::OSERRCODE kStopBadIfName = 0x5100005;         // bsdIfCreate/bsdIfDelete: not "eth" or "lo"
constexpr ose::OSERRCODE kStopNoInterface = 0x5100006;       // bsdIfDelete on an empty slot

// What the port needs of the socket layer of its block; "SOCK_OBJ" holds a
// pointer to one. Every call runs in whichever process of the block is
// executing the stack.
class SockLink {
 public:
  virtual ~SockLink() = default;
  // A packet signal for length data bytes, *data its first byte; flags is
  // the first mbuf's flag word (0x2000: out of the source's interface) and a
  // non-zero route word is carried with it. Null when none can be had.
  virtual ose::SIGNAL* ipAllocPdu(uint16_t length, uint8_t** data, int flags, uint32_t route) = 0;
  // To the IP layer; the signal is taken (freed when refused).
  virtual void ipSendPdu(ose::SIGNAL* pdu) = 0;
  // Back to the socket-layer process as a loopback packet; taken.
  virtual void ipSendLoopbackPdu(ose::SIGNAL* pdu) = 0;
  // The IP layer's source address toward dst; 0 none (waits up to 500 ms).
  virtual uint32_t ipSaLookup(uint32_t dst) = 0;
  // The UDP checksum of the datagram whose IPv4 header is at ip.
  virtual uint16_t udpCksum(uint8_t* ip) = 0;
};

struct Port;

// The level-lock record of a socket-layer block ("BSD_GVARS"), allocated
// zeroed by the socket layer before the stack starts.
struct BSD_GVARS {
  ose::SEMAPHORE* guard;
  uint32_t owner;  // process holding the lock, 0 free
  uint32_t level;  // 1..8, 0 free
  uint32_t waiters[9];
  ose::SEMAPHORE* semaphores[9];
  uint32_t outOfMbufs;
  uint32_t depth;  // the owner's sections open
  Port* port;      // this block's stack and its port state; null until started
};

// A zeroed record from the module heap; null when there is no memory.
BSD_GVARS* bsdGvarsNew();
// Starts the stack in the calling socket-layer process (its block's
// "REALM", "SOCK_OBJ" and "BSD_GVARS" set). Unstarted when the send-file
// region cannot be had; a stack that cannot get its mbufs stops the caller
// with kStopStackPanic.
void bsdInit();
// The socket layer's end: frees its block's stack, regions, record and
// semaphores, and clears the block's "BSD_GVARS" when it names g.
void bsdStop(BSD_GVARS* g);
// The calling block's stack; null while unstarted.
netstack::Stack* bsdStack();

// A packet from the IP layer into the stack's IP input (receiving interface
// "eth"), and a looped-back one (receiving interface "lo"). The bytes are
// copied; a packet longer than one header mbuf goes in as a chain.
void bsdIfInput(const uint8_t* packet, int length);
void bsdIfLoopbackInput(const uint8_t* packet, int length);
// The stack's clock, from the socket layer's 100 ms timer.
void bsdSoftclock(int n);

// ---- a proxy's stack process --------------------------------------------------------

// What the stack keeps once for its process 0, one copy per proxy
// ("PROXY_GVARS"): session, process group, credentials, descriptor table
// with its built-in slots, limits.
struct ProxyGvars {
  netstack::session session;
  netstack::pgrp pgrp;
  netstack::pcred pcred;
  netstack::ucred ucred;
  netstack::filedesc fd;
  netstack::plimit limit;
};
// A zeroed block from the module heap; null when there is no memory.
ProxyGvars* proxyGvarsNew();
void proxyGvarsFree(ProxyGvars* g);

// Makes record the calling proxy's stack process: filled from the process's
// "PROXY_GVARS" (uid = the proxy's process id), entered in the block's
// stack, set as "PROXY_PROC". Stops with kStopNoStack when the block has no
// started stack or the process no "PROXY_GVARS".
void proc0_init(netstack::proc* record);
// Undoes proc0_init when the proxy ends.
void proc0_delete(netstack::proc* record);

// The calling process's stack process ("PROXY_PROC"); null in the
// socket-layer process.
netstack::proc* bsdcurproc();
void bsdsetcurproc(netstack::proc* record);

// UNIX signal sig (1..31) to record's application: at most one of each
// number in flight; one raised meanwhile is held until the acknowledgement.
int bsdSendSig(netstack::proc* record, int sig);
// The application has handled sig: the next one may go, a held one goes now.
void bsdSigAck(netstack::proc* record, int sig);

}  // namespace bsd
