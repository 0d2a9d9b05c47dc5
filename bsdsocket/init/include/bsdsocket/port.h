// The port that hosts the network stack in a socket layer's block: the
// block's level-lock record, the stack's start and end, and the entry points
// the socket layer calls. Every routine finds its block's objects through the
// calling process's environment ("SOCK_OBJ", "BSD_GVARS", "ACTIVE_ADDR"), so
// the socket layer and its proxies reach the same stack.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace netstack {
class Stack;
}

namespace bsd {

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
// region cannot be had.
void bsdInit();
// The socket layer's end: frees its block's stack, record and semaphores.
void bsdStop(BSD_GVARS* g);
// The calling block's stack; null while unstarted.
netstack::Stack* bsdStack();

// A packet from the IP layer into the stack's IP input (receiving interface
// "eth"), and a looped-back one (receiving interface "lo").
void bsdIfInput(const uint8_t* packet, int length);
void bsdIfLoopbackInput(const uint8_t* packet, int length);
// The stack's clock, from the socket layer's 100 ms timer.
void bsdSoftclock(int n);

}  // namespace bsd
