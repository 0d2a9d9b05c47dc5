// Socket hand-over between two proxies of one socket layer: a setsockopt
// with option 0x1009 (any level) whose value names the receiving
// application. The dispatcher puts the receiving application's proxy in the
// value; the giving proxy takes the socket out of its own table (the socket
// stays open) and sends the request on, the socket's reference in the
// errno word (+16); the receiving proxy installs the socket at the lowest
// free descriptor at or above the request's and answers the giving
// application.
//
// The reference is the address of a socket of the block's stack. The
// receiving proxy never follows a word it is sent: it takes only a socket
// the giving proxy recorded here for it, once.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "netstack/socket.h"
#include "ose/ose.h"
#include "utils/sysalloc.h"

namespace sock {

class ApiRequest;
class AsyncSet;
class SocketList;
class SockDisp;
struct ProxyCtx;

// The 32-bit word that carries a socket's reference.
uint32_t socketWord(const netstack::socket* so);

// The sockets on their way from one proxy to another.
class HandOvers {
 public:
  // so given by application giver to proxy receiver; false (nothing kept)
  // when there is no memory for it.
  bool give(netstack::socket* so, ose::PROCESS receiver, ose::PROCESS giver);
  // The socket that word names when giver gave it to receiver, taken out;
  // null for any other word.
  netstack::socket* claim(uint32_t word, ose::PROCESS receiver, ose::PROCESS giver);
  // The next socket still on its way to receiver, taken out; null none.
  netstack::socket* abandon(ose::PROCESS receiver);
  size_t size() const { return flights_.size(); }

 private:
  struct Flight {
    netstack::socket* so;
    ose::PROCESS giver;
  };
  using Key = std::pair<ose::PROCESS, uint32_t>;  // receiver, word
  std::map<Key, Flight, std::less<Key>, sys::StdAllocator<std::pair<const Key, Flight>>> flights_;
};

// What a hand-over changes in a proxy.
struct ProxyOwn {
  SocketList& sockets;
  AsyncSet& async;
};

// The giving proxy's part, for a listed descriptor: true when the request
// went on to the receiving proxy (sig taken, no reply of its own); false
// with the refusal written into r (the socket stays).
bool handOverGive(const ProxyCtx& c, ProxyOwn own, SockDisp* disp, ose::PROCESS app, ose::SIGNAL*& sig,
                  ApiRequest& r);
// The receiving proxy's part: the socket sent by application giver adopted
// and the answer written into r. False (nothing written) when the request
// carries no socket given to this proxy by that application.
bool handOverAdopt(const ProxyCtx& c, ProxyOwn own, SockDisp* disp, ose::PROCESS giver, ApiRequest& r);

}  // namespace sock
