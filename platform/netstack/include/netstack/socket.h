// Sockets, their buffers, the protocol switch with its domains, and the
// system calls a proxy runs for its application. Socket addresses are as
// applications give them: BSD's 16-byte form, port and address in network
// byte order.
#pragma once

#include <cstdint>

#include "netstack/mbuf.h"

namespace netstack {

class Stack;
struct proc;
struct file;

constexpr int AF_UNSPEC = 0, AF_INET = 2, AF_ROUTE = 17;
constexpr int PF_INET = AF_INET, PF_ROUTE = AF_ROUTE;
constexpr int SOCK_STREAM = 1, SOCK_DGRAM = 2, SOCK_RAW = 3;
constexpr int IPPROTO_IP = 0, IPPROTO_ICMP = 1, IPPROTO_TCP = 6, IPPROTO_UDP = 17, IPPROTO_RAW = 255;

struct sockaddr {
  uint8_t sa_len;
  uint8_t sa_family;
  char sa_data[14];
};
struct sockaddr_in {
  uint8_t sin_len;  // 16
  uint8_t sin_family;
  uint8_t sin_port[2];  // network byte order
  uint8_t sin_addr[4];  // network byte order
  uint8_t sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "the BSD internet socket address");
// Host-order views of a sockaddr_in.
uint32_t sin_addr_of(const sockaddr_in& s);
uint16_t sin_port_of(const sockaddr_in& s);
sockaddr_in make_sin(uint32_t addr, uint16_t port);

// Socket buffer sizes of this system.
constexpr uint32_t sb_max_default = 262144;
constexpr uint32_t udp_sendspace = 9216, udp_recvspace = 41600;
constexpr uint32_t rip_sendspace = 8192, rip_recvspace = 131072;
constexpr uint32_t tcp_sendspace = 16384, tcp_recvspace = 16384;

// sb_flags
constexpr int SB_LOCK = 0x01, SB_WANT = 0x02, SB_WAIT = 0x04, SB_SEL = 0x08, SB_ASYNC = 0x10,
              SB_NOINTR = 0x40;
struct sockbuf {
  uint32_t sb_cc;     // bytes held
  uint32_t sb_hiwat;  // most bytes held
  uint32_t sb_mbcnt;  // mbuf room used
  uint32_t sb_mbmax;
  int32_t sb_lowat;
  mbuf* sb_mb;        // the first record
  mbuf* sb_lastrecord;
  int sb_flags;
  int sb_timeo;       // ticks
  int sb_sel;         // selecting processes (counted; select waits collide)
};

// so_options
constexpr int SO_DEBUG = 0x0001, SO_ACCEPTCONN = 0x0002, SO_REUSEADDR = 0x0004, SO_KEEPALIVE = 0x0008,
              SO_DONTROUTE = 0x0010, SO_BROADCAST = 0x0020, SO_LINGER = 0x0080, SO_OOBINLINE = 0x0100,
              SO_REUSEPORT = 0x0200;
constexpr int SO_SNDBUF = 0x1001, SO_RCVBUF = 0x1002, SO_SNDLOWAT = 0x1003, SO_RCVLOWAT = 0x1004,
              SO_SNDTIMEO = 0x1005, SO_RCVTIMEO = 0x1006, SO_ERROR = 0x1007, SO_TYPE = 0x1008;
constexpr int SOL_SOCKET = 0xFFFF;
// so_state
constexpr int SS_NOFDREF = 0x001, SS_ISCONNECTED = 0x002, SS_ISCONNECTING = 0x004,
              SS_ISDISCONNECTING = 0x008, SS_CANTSENDMORE = 0x010, SS_CANTRCVMORE = 0x020,
              SS_RCVATMARK = 0x040, SS_NBIO = 0x100, SS_ASYNC = 0x200, SS_ISCONFIRMING = 0x400;
// send and receive flags
constexpr int MSG_OOB = 0x1, MSG_PEEK = 0x2, MSG_DONTROUTE = 0x4, MSG_EOR = 0x8, MSG_TRUNC = 0x10,
              MSG_CTRUNC = 0x20, MSG_WAITALL = 0x40, MSG_DONTWAIT = 0x80;

struct protosw;
struct socket {
  int16_t so_type;
  int16_t so_options;
  int16_t so_linger;
  int16_t so_state;
  void* so_pcb;
  const protosw* so_proto;
  socket* so_head;  // listening socket, for queued connections
  socket* so_incomp;
  socket* so_comp;
  socket* so_list;
  int16_t so_qlen, so_incqlen, so_qlimit;
  int16_t so_timeo;
  uint16_t so_error;
  uint32_t so_route;  // the latest connect's or sendto's route word
  uint32_t so_uid;    // the creator's credential (its proxy's process)
  sockbuf so_rcv;
  sockbuf so_snd;
  // Called on every wakeup of either buffer (third argument M_DONTWAIT).
  void (*so_upcall)(socket*, void*, int);
  void* so_upcallarg;
  // On the stack's list of open sockets.
  socket* so_allnext;
  socket* so_allprev;
};

// User requests of a protocol (the subset this stack's protocols serve).
struct pr_usrreqs {
  int (*pru_attach)(Stack&, socket*, int proto, proc*);
  int (*pru_detach)(Stack&, socket*);
  int (*pru_bind)(Stack&, socket*, const sockaddr_in*, proc*);
  int (*pru_connect)(Stack&, socket*, const sockaddr_in*, proc*);
  int (*pru_disconnect)(Stack&, socket*);
  int (*pru_listen)(Stack&, socket*, proc*);
  int (*pru_accept)(Stack&, socket*, sockaddr_in*);
  int (*pru_shutdown)(Stack&, socket*);
  int (*pru_rcvd)(Stack&, socket*, int flags);
  // Takes m (and control) whatever it returns.
  int (*pru_send)(Stack&, socket*, int flags, mbuf* m, const sockaddr_in* to, mbuf* control, proc*);
  int (*pru_abort)(Stack&, socket*);
  int (*pru_sockaddr)(Stack&, socket*, sockaddr_in*);
  int (*pru_peeraddr)(Stack&, socket*, sockaddr_in*);
};
// pr_flags
constexpr int PR_ATOMIC = 0x01, PR_ADDR = 0x02, PR_CONNREQUIRED = 0x04, PR_WANTRCVD = 0x08,
              PR_RIGHTS = 0x10;
struct domain;
struct protosw {
  int16_t pr_type;
  domain* pr_domain;
  int16_t pr_protocol;
  int16_t pr_flags;
  // Packet input from IP: the chain and the IP header's length.
  void (*pr_input)(Stack&, mbuf*, int hlen);
  int (*pr_ctloutput)(Stack&, socket*, int dir, int level, int name, void* val, int* len);
  void (*pr_init)(Stack&);
  void (*pr_fasttimo)(Stack&);
  void (*pr_slowtimo)(Stack&);
  const struct pr_usrreqs* pr_usrreqs;
};
constexpr int PRCO_GETOPT = 0, PRCO_SETOPT = 1;
struct domain {
  int dom_family;
  const char* dom_name;
  void (*dom_init)(Stack&);
  const protosw* dom_protosw;
  const protosw* dom_protoswNPROTOSW;
  domain* dom_next;
};

// Sleep priority of the socket waits; PCATCH: a dying application ends them.
constexpr int PSOCK = 24, PCATCH = 0x100;

// setsockopt/getsockopt value of SO_LINGER.
struct linger {
  int32_t l_onoff;
  int32_t l_linger;  // seconds
};
// fcntl and ioctl requests of a socket descriptor.
constexpr int F_GETFD = 1, F_SETFD = 2, F_GETFL = 3, F_SETFL = 4;
constexpr int FD_CLOEXEC = 1;
// File-status flags as applications give them to F_SETFL: non-blocking 0x20
// (BSD's own 0x0004 is taken as non-blocking too), asynchronous 0x2000;
// F_SETFL keeps only the bits of O_SETFL_KEEP.
constexpr int O_NONBLOCK = 0x0020, O_FNONBLOCK_BSD = 0x0004, O_ASYNC = 0x2000;
constexpr int O_SETFL_KEEP = 0x0004 | 0x0020 | 0x2000 | 0x4000 | 0x8000;
constexpr uint32_t FIOASYNC = 0x8004667D, FIONBIO = 0x8004667E, FIONREAD = 0x4004667F;
constexpr int SHUT_RD = 0, SHUT_WR = 1, SHUT_RDWR = 2;
constexpr int SOMAXCONN = 128;

// 1024-descriptor sets: bit i of word i/32 is descriptor i.
constexpr int kFdSetSize = 1024;
struct fd_set {
  uint32_t fds_bits[kFdSetSize / 32];
};
struct timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

class Sockets {
 public:
  explicit Sockets(Stack& st) : st_(st) {}

  // ---- domains
  // Empties the list; then the inet and route domains are added and inited.
  void domainClear();
  void domainAdd(domain* d);
  void domaininit();
  const domain* pffinddomain(int family) const;
  const protosw* pffindtype(int family, int type) const;
  const protosw* pffindproto(int family, int protocol, int type) const;
  domain* domains = nullptr;
  // Frees every socket still open (the stack's end).
  void teardown();

  // ---- sockets
  int socreate(int dom, socket** out, int type, int proto, proc* p);
  int sobind(socket* so, const sockaddr_in* nam, proc* p);
  int solisten(socket* so, int backlog, proc* p);
  int soconnect(socket* so, const sockaddr_in* nam, proc* p);
  int sodisconnect(socket* so);
  int soclose(socket* so);
  void sofree(socket* so);
  int soabort(socket* so);
  int soshutdown(socket* so, int how);
  // uio-less forms: the bytes of buf; *done gets how many moved.
  int sosend(socket* so, const sockaddr_in* to, const uint8_t* buf, int len, int flags, proc* p, int* done);
  int soreceive(socket* so, sockaddr_in* from, uint8_t* buf, int len, int* flags, int* done);
  int sosetopt(socket* so, int level, int name, const void* val, int len);
  int sogetopt(socket* so, int level, int name, void* val, int* len);
  // Connection state changes the protocols report.
  // A connection arriving at listening socket head: a new socket on its
  // queue of incomplete connections (connstatus 0) or, connected, on its
  // queue of completed ones; null when the queues are full or memory short.
  socket* sonewconn(socket* head, int connstatus);
  // The accepted socket's peer, through the protocol.
  int soaccept(socket* so, sockaddr_in* nam);
  void soisconnecting(socket* so);
  void soisconnected(socket* so);
  void soisdisconnecting(socket* so);
  void soisdisconnected(socket* so);
  void socantsendmore(socket* so);
  void socantrcvmore(socket* so);
  // Readiness for select.
  bool soreadable(const socket* so) const;
  bool sowriteable(const socket* so) const;

  // ---- socket buffers
  uint32_t sb_max = sb_max_default;
  int soreserve(socket* so, uint32_t sndcc, uint32_t rcvcc);
  bool sbreserve(sockbuf* sb, uint32_t cc);
  void sbrelease(sockbuf* sb);
  int sbspace(const sockbuf* sb) const;
  void sbappend(sockbuf* sb, mbuf* m);
  void sbappendrecord(sockbuf* sb, mbuf* m);
  // A datagram and its sender; false (nothing taken) when there is no room.
  bool sbappendaddr(sockbuf* sb, const sockaddr_in* from, mbuf* m, mbuf* control);
  void sbdrop(sockbuf* sb, int len);
  void sbdroprecord(sockbuf* sb);
  void sbflush(sockbuf* sb);
  int sbwait(sockbuf* sb);
  // Wakes the buffer's sleepers and selects (sorwakeup, sowwakeup).
  void sowakeup(socket* so, sockbuf* sb);
  void sorwakeup(socket* so) { sowakeup(so, &so->so_rcv); }
  void sowwakeup(socket* so) { sowakeup(so, &so->so_snd); }

  // ---- system calls of a stack process: 0 or the error number; results
  // through the out arguments. A route word is stored in the socket before
  // the protocol runs.
  int sys_socket(proc* p, int domain, int type, int protocol, int* fd);
  int sys_bind(proc* p, int fd, const sockaddr* name, int namelen);
  int sys_listen(proc* p, int fd, int backlog);
  // The first completed connection of listening socket fd in a new
  // descriptor (*newfd), its peer in name (cut to *namelen, which gets the
  // length) when name is given; waits unless the socket is non-blocking.
  int sys_accept(proc* p, int fd, sockaddr* name, int* namelen, int* newfd);
  // Addresses are 16 bytes (else EINVAL) of the internet family (else
  // EAFNOSUPPORT); a datagram socket connected to AF_UNSPEC loses its peer.
  int sys_connect(proc* p, int fd, const sockaddr* name, int namelen, uint32_t route);
  int sys_sendto(proc* p, int fd, const uint8_t* buf, int len, int flags, const sockaddr* to, int tolen,
                 uint32_t route, int* sent);
  int sys_recvfrom(proc* p, int fd, uint8_t* buf, int len, int flags, sockaddr* from, int* fromlen, int* got);
  int sys_write(proc* p, int fd, const uint8_t* buf, int len, int* sent);
  int sys_read(proc* p, int fd, uint8_t* buf, int len, int* got);
  int sys_shutdown(proc* p, int fd, int how);
  int sys_setsockopt(proc* p, int fd, int level, int name, const void* val, int len);
  int sys_getsockopt(proc* p, int fd, int level, int name, void* val, int* len);
  int sys_getsockname(proc* p, int fd, sockaddr* name, int* namelen);
  int sys_getpeername(proc* p, int fd, sockaddr* name, int* namelen);
  // Sets are changed in place (untouched on an error: EINVAL past kFdSetSize
  // or for a bad time-out, EBADF for a descriptor that is no socket); a null
  // timeout waits for ever, a passed one gives 0 ready. *nready the count.
  int sys_select(proc* p, int nfds, fd_set* in, fd_set* ou, fd_set* ex, const timeval* tv, int* nready);
  // F_GETFD/F_SETFD (close-on-exec), F_GETFL/F_SETFL; others EINVAL.
  int sys_fcntl(proc* p, int fd, int cmd, int arg, int* result);
  // FIONBIO, FIOASYNC (int in), FIONREAD (int out: the receive buffer's
  // bytes, datagrams' addresses included); others 25 (not a typewriter).
  int sys_ioctl(proc* p, int fd, uint32_t cmd, void* data);
  int sys_close(proc* p, int fd);

  // Sockets open in the stack.
  socket* allsockets = nullptr;
  int nsockets = 0;

 private:
  // A zeroed socket of protocol prp on the stack's list.
  socket* soalloc(const protosw* prp, uint32_t uid);
  int sblock(sockbuf* sb, bool wait);
  void sbunlock(sockbuf* sb);
  void sbcompress(sockbuf* sb, mbuf* m, mbuf* n);
  // Takes m (the buffer's first mbuf) out of the count, frees it, returns its successor.
  mbuf* sbfreeone(sockbuf* sb, mbuf* m);
  void sbFixLast(sockbuf* sb);
  void sorflush(socket* so);
  int selscan(proc* p, int nfds, fd_set* const sets[3], fd_set out[3], int* nready);
  int sockOf(proc* p, int fd, file** fpp, socket** sop);
  Stack& st_;
};

}  // namespace netstack
