// The management tables a socket layer serves about its network stack:
// "tcp" and "udp" (counters, one row each), "tcpConn" (every TCP socket with
// a control block by local and remote address and port) and "udpConn" (every
// bound UDP socket by local address and port). They answer get and next,
// nothing else; each request reads the stack of the calling process's block.
#pragma once

#include "sock_tcp_vext.h"

namespace netstack {
class Stack;
}
class Sock;

namespace sock {

// What every handler shares: the stack it reads, found when a request comes
// (null while none runs: every request answers no such row).
template <class Base>
class SockTable : public Base {
 public:
  explicit SockTable(unsigned emh) : Base(emh, em_Owner, 0xFF00) {}

 protected:
  static netstack::Stack* stack();
};

class tcpTable : public SockTable<tcpBaseTable> {
 public:
  using SockTable::SockTable;

 protected:
  smf_err get_imp() override;
};

class tcpConnTable : public SockTable<tcpConnBaseTable> {
 public:
  using SockTable::SockTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class udpTable : public SockTable<udpBaseTable> {
 public:
  using SockTable::SockTable;

 protected:
  smf_err get_imp() override;
};

class udpConnTable : public SockTable<udpConnBaseTable> {
 public:
  using SockTable::SockTable;

 protected:
  smf_err get_imp() override;
  // In the stack's signed order, from the all-zero key (no socket's) on.
  smf_err next_imp() override;
};

// The layer's four tables made and registered on its agent, in the order
// "tcp", "tcpConn", "udp", "udpConn"; and their end.
void sockInitTables(Sock& s);
void sockFreeTables(Sock& s);

}  // namespace sock
