// Moving a socket between two proxies of one block: its descriptor leaves
// the giving proxy's table without the socket being closed, and the same
// socket enters the receiving proxy's table under a new descriptor.
#pragma once

#include "netstack/kern.h"
#include "netstack/socket.h"

namespace bsd {

// Removes descriptor fd from p's table; the socket stays open. 0, or 9 for a
// descriptor beyond the table or an empty slot (nothing changes).
int bsdclose_half(netstack::proc* p, int fd);
// Installs so in p's table at the lowest free descriptor at or above
// minimum (*fp and *fd the new file and descriptor): 0, 23 when the stack's
// file table is full (nothing changes), or the descriptor allocation's error.
int falloc_socket(netstack::proc* p, netstack::file** fp, int* fd, int minimum, netstack::socket* so);

}  // namespace bsd
