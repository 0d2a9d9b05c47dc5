// The TCP and UDP management tables of the socket layer, read from its stack
// through the stack's statistics copies and ordered connection walks.
#include "sock/sock_tables.h"

#include <cstdint>

#include "bsdsocket/port.h"
#include "netstack/stack.h"
#include "sock/sock.h"
#include "utils/sysalloc.h"

namespace sock {

namespace {

// The time-out algorithms a "tcp" row can name (other .. vanj).
constexpr int32_t kRtoAlgorithmFirst = 1, kRtoAlgorithmLast = 4;

// Field numbers must run from 0 without gaps, and last is included. Callers pass the number of
// their last column, so a column added after it needs that argument changed.
template <class T>
void setAllPresent(T& t, unsigned last) {
  for (unsigned f = 0; f <= last; ++f) t.setPresent(f);
}

template <class T>
T* make(Sock& s) {
  T* t = sys::make<T>(s.agent);
  if (!t) return nullptr;
  t->fresh();
  t->registerRows();
  t->fresh();
  return t;
}

// Takes the pointer by reference so that the owner's copy becomes null too.
template <class T>
void destroy(T*& t) {
  sys::destroy(t);
  t = nullptr;
}

}  // namespace

// Asked anew for each request, so a table keeps no pointer to a stack that may not be running. As
// a template member defined in this source file, it needs an explicit instantiation here before
// other source files can rely on it.
template <class Base>
netstack::Stack* SockTable<Base>::stack() {
  return bsd::bsdStack();
}

// ---- tcp ----------------------------------------------------------------------------------

smf_err tcpTable::get_imp() {
  netstack::Stack* st = stack();
  if (!st) return SMF_NO_SUCH_ROW;
  netstack::tcpstat s{};
  // The figures are copied once into s, and the whole row is filled from that copy.
  st->tcp.tcp_getstats(&s);
  tcpRtoAlgorithm = s.tcps_rtoalgorithm;
  tcpRtoMin = s.tcps_rtomin;
  tcpRtoMax = s.tcps_rtomax;
  tcpMaxConn = s.tcps_maxconn;
  tcpActiveOpens = s.tcps_activeopens;
  tcpPassiveOpens = s.tcps_passiveopens;
  tcpAttemptFails = s.tcps_attemptfails;
  tcpEstabResets = s.tcps_estabresets;
  tcpCurrEstab = s.tcps_currestab;
  tcpInSegs = s.tcps_insegs;
  tcpOutSegs = s.tcps_outsegs;
  tcpRetransSegs = s.tcps_retranssegs;
  // Segments that tcp_rxPdu drops for a bad checksum do not reach the stack; they are counted in
  // pkts.tcpCksum and not here.
  tcpInErrs = s.tcps_inerrs;
  tcpOutRsts = s.tcps_outrsts;
  tcpNoPorts = s.tcps_noport;
  // Must come before the range check, which takes one mark away again. An algorithm of 0 or 5
  // leaves that column absent while the other columns are still answered.
  setAllPresent(*this, f_tcpNoPorts);
  // A value outside the enumeration is not shown as one of it.
  if (tcpRtoAlgorithm < kRtoAlgorithmFirst || tcpRtoAlgorithm > kRtoAlgorithmLast) clearPresent(f_tcpRtoAlgorithm);
  return SMF_OK;
}

// ---- tcpConn ------------------------------------------------------------------------------

namespace {

// Writes the key columns as well as the state, because after a next lookup the connection found
// has another key than the one asked for. Without a connection the row stays as it was. The state
// column is one above the stack's value, 0 becoming 1.
smf_err answerConn(tcpConnBaseTable& t, const netstack::tcpconn* c) {
  if (!c) return SMF_NO_SUCH_ROW;
  t.tcpConnLocalAddress = c->laddr;
  t.tcpConnLocalPort = c->lport;
  t.tcpConnRemAddress = c->faddr;
  t.tcpConnRemPort = c->fport;
  t.tcpConnState = c->state + 1;
  setAllPresent(t, tcpConnBaseTable::f_tcpConnState);
  return SMF_OK;
}

using TcpLookup = const netstack::tcpconn* (netstack::Tcp::*)(netstack::tcpconn*, uint32_t, uint32_t, uint32_t,
                                                                uint32_t);

// Get and next differ only in the member function passed as look. The row's four key columns go in
// by value before answerConn overwrites them. The local c is the room lent to the lookup and lives
// until answerConn has copied the result.
smf_err lookUpConn(tcpConnBaseTable& t, netstack::Stack* st, TcpLookup look) {
  if (!st) return SMF_NO_SUCH_ROW;
  netstack::tcpconn c{};
  return answerConn(t, (st->tcp.*look)(&c, t.tcpConnLocalAddress, t.tcpConnLocalPort, t.tcpConnRemAddress,
                                        t.tcpConnRemPort));
}

}  // namespace

// Get wants the connection with exactly this key; next takes the key as a position in the ordered
// walk and answers with the one after it.
smf_err tcpConnTable::get_imp() { return lookUpConn(*this, stack(), &netstack::Tcp::tcp_getconn); }
smf_err tcpConnTable::next_imp() { return lookUpConn(*this, stack(), &netstack::Tcp::tcp_getnextconn); }

// ---- udp ----------------------------------------------------------------------------------

smf_err udpTable::get_imp() {
  netstack::Stack* st = stack();
  if (!st) return SMF_NO_SUCH_ROW;
  netstack::udpstat s{};
  netstack::udp_getstats(*st, &s);
  udpInDatagrams = s.udps_ipackets;
  // The stack counts datagrams without a listener separately for unicast, broadcast and multicast;
  // the table has one column for their sum.
  udpNoPorts = s.udps_noport + s.udps_noportbcast + s.udps_noportmcast;
  // Sums five reasons for discarding. Datagrams from the IP layer that udp_rxPdu drops for length
  // or checksum are counted in pkts and do not reach these counters.
  udpInErrors = s.udps_hdrops + s.udps_badsum + s.udps_nosum + s.udps_badlen + s.udps_fullsock;
  udpOutDatagrams = s.udps_opackets;
  setAllPresent(*this, f_udpOutDatagrams);
  return SMF_OK;
}

// ---- udpConn ------------------------------------------------------------------------------

namespace {

using UdpLookup = const netstack::udpconn* (*)(netstack::Stack&, netstack::udpconn*, uint32_t, uint32_t);

// The UDP counterpart of lookUpConn, with a key of local address and port only. The key is written
// back from what was found, so that a next request can go on from there; on a miss it is
// unchanged.
smf_err lookUpUdp(udpConnBaseTable& t, netstack::Stack* st, UdpLookup look) {
  if (!st) return SMF_NO_SUCH_ROW;
  netstack::udpconn c{};
  const netstack::udpconn* found = look(*st, &c, t.udpLocalAddress, t.udpLocalPort);
  if (!found) return SMF_NO_SUCH_ROW;
  t.udpLocalAddress = found->laddr;
  t.udpLocalPort = found->lport;
  setAllPresent(t, udpConnBaseTable::f_udpLocalPort);
  return SMF_OK;
}

}  // namespace

smf_err udpConnTable::get_imp() { return lookUpUdp(*this, stack(), netstack::udp_getconn); }
smf_err udpConnTable::next_imp() { return lookUpUdp(*this, stack(), netstack::udp_getnextconn); }

// ---- registration -------------------------------------------------------------------------

void sockInitTables(Sock& s) {
  // Without an agent nothing can be served; the tables are made once.
  if (!s.agent || s.tcpTbl) return;
  s.LOGEVT(7, "%s registering with SMF for TCP Mgt", s.ifName);
  // This pointer also marks the tables as made: the check at the top returns early once it is set.
  s.tcpTbl = make<tcpTable>(s);
  s.tcpConnTbl = make<tcpConnTable>(s);
  s.LOGEVT(7, "%s registering with SMF for UDP Mgt", s.ifName);
  s.udpTbl = make<udpTable>(s);
  s.udpConnTbl = make<udpConnTable>(s);
}

// Since destroy clears each pointer, a later sockInitTables makes all four tables again.
void sockFreeTables(Sock& s) {
  destroy(s.tcpTbl);
  destroy(s.tcpConnTbl);
  destroy(s.udpTbl);
  destroy(s.udpConnTbl);
}

}  // namespace sock
