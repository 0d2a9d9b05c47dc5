// The socket API: BSD-style socket calls that any application process makes
// on the socket layer "sock.<realm>" of its virtual router. Each call becomes
// one request signal; the caller waits for the same buffer to come back.
//
// Every call exists as a plain function on the calling process's environment
// (process variable SOCK_ENV, looked up and connected on demand) and as a
// kepo_env_ function on an explicit environment, which is never looked up.
// Results follow the BSD calls: -1 on error with the error number in the
// calling process's cell (kepo_errno()).
#pragma once

#include <cstdint>

#include "ose/ose.h"

// ---- BSD numbers and layouts as applications see them -------------------------
enum : int {
  KEPO_EINTR = 4,  // no socket layer: none found, it died, or it answered unexpectedly
  KEPO_EBADF = 9,
  KEPO_EINVAL = 22,  // bad arguments
  KEPO_ENFILE = 23,
  KEPO_EMFILE = 24,
  KEPO_EWOULDBLOCK = 35,  // also: no proxy could be given to the application
  KEPO_EINPROGRESS = 36,
  KEPO_EALREADY = 37,
  KEPO_ENETUNREACH = 51,
  KEPO_EISCONN = 56,
};

enum : int {
  KEPO_AF_INET = 2,
  KEPO_SOCK_STREAM = 1,
  KEPO_SOCK_DGRAM = 2,
  KEPO_SOCK_RAW = 3,
  KEPO_SOL_SOCKET = 0xFFFF,
  KEPO_SO_REUSEADDR = 4,
  KEPO_SO_ASYNC = 1024,      // the proxy pushes arriving data and end of file
  KEPO_SO_HANDOVER = 0x1009,  // hand the socket to the application whose pid is the value
};

// What the socket layer pushes to the application for a socket made
// asynchronous (KEPO_SO_ASYNC), 228 bytes, words big-endian: +8 the
// descriptor, +12 the bytes carried (at most 200; 0 in KEPO_SIG_asyncEof),
// +24 the data. The descriptor is ordinary again after its end of file.
constexpr ose::SIGSELECT KEPO_SIG_asyncData = 0x171F;
constexpr ose::SIGSELECT KEPO_SIG_asyncEof = 0x1721;
enum : uint32_t {
  KEPO_ASYNC_SIZE = 228,
  KEPO_ASYNC_FD = 8,
  KEPO_ASYNC_COUNT = 12,
  KEPO_ASYNC_DATA = 24,
  KEPO_ASYNC_ROOM = 200,
};

// fcntl commands and the stack's non-blocking flag.
enum : int {
  KEPO_F_DUPFD = 0,
  KEPO_F_GETFD = 1,
  KEPO_F_SETFD = 2,
  KEPO_F_GETFL = 3,
  KEPO_F_SETFL = 4,
  KEPO_F_GETOWN = 5,
  KEPO_F_SETOWN = 6,
  KEPO_O_NONBLOCK = 0x20,
};

// ioctl requests: bit 31 input, bit 30 output, bits 16..22 the parameter length.
constexpr uint32_t KEPO_IOC_IN = 0x80000000u;
constexpr uint32_t KEPO_IOC_OUT = 0x40000000u;
constexpr uint32_t KEPO_FIONBIO = 0x8004667Eu;
constexpr uint32_t KEPO_FIOASYNC = 0x8004667Du;
constexpr uint32_t KEPO_FIOSETOWN = 0x8004667Cu;

// Address and port are in network byte order (first byte first in memory).
struct kepo_in_addr {
  uint32_t s_addr;
};
struct kepo_sockaddr_in {
  uint8_t sin_len;  // 16
  uint8_t sin_family;  // KEPO_AF_INET
  uint16_t sin_port;
  kepo_in_addr sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(kepo_sockaddr_in) == 16, "the BSD internet socket address");

struct kepo_sockaddr {
  uint8_t sa_len;
  uint8_t sa_family;
  char sa_data[14];
};

// 1024 descriptors, bit i of word i/32 for descriptor i.
constexpr int KEPO_FD_SETSIZE = 1024;
struct kepo_fd_set {
  uint32_t fds_bits[KEPO_FD_SETSIZE / 32];
};
static_assert(sizeof(kepo_fd_set) == 128, "a descriptor set is 128 bytes");
inline void KEPO_FD_ZERO(kepo_fd_set* s) {
  for (uint32_t& w : s->fds_bits) w = 0;
}
inline void KEPO_FD_SET(int fd, kepo_fd_set* s) { s->fds_bits[fd / 32] |= 1u << (fd % 32); }
inline void KEPO_FD_CLR(int fd, kepo_fd_set* s) { s->fds_bits[fd / 32] &= ~(1u << (fd % 32)); }
inline bool KEPO_FD_ISSET(int fd, const kepo_fd_set* s) { return (s->fds_bits[fd / 32] >> (fd % 32)) & 1u; }

struct kepo_timeval {
  uint32_t tv_sec;
  uint32_t tv_usec;
};

using kepo_callback_t = void (*)(uint32_t argument);

// ---- The API environment ----------------------------------------------------------
// One per process (or one per realm, swapped into SOCK_ENV before each call).
struct SOCK_ENV {
  ose::PROCESS owner;       // the process that looked it up last
  uint32_t realm;           // DIZE_REALM of the process, else of its block, else 0
  uint32_t subscriber;      // DIZE_SUBSCRIBER the same way
  uint8_t localHunt;        // 1 hunt sock.<realm>; 0 through the name service
  ose::PROCESS sockPid;     // the socket layer in use; 0 none known
  ose::OSATTREF attachRef;  // supervises sockPid
  uint32_t registration;    // of the two handlers in the dispatcher (kepo_Init)
  uint8_t burstMode;
  uint32_t nsClient;        // name-service client; 0 none
  uint8_t nameWatch;        // cleared when the name service removes the name
  kepo_callback_t diedCallback;
  uint32_t diedArgument;
  kepo_callback_t foundCallback;
  uint32_t foundArgument;
  int32_t huntLimit;        // 1-second hunt retries a lookup may spend; -1 no limit
  uint32_t appDispatcher;   // when set, calls wait through kepo_dispatch
  ose::SIGSELECT* appSelect;  // {n + 2, two free slots, the application's numbers}
  uint8_t receiveFrom;      // 1 wait for replies from sockPid only

  uint32_t dispatcher;      // the dispatcher the handlers are registered in
};

extern "C" {

// ---- Environment, lookup and supervision --------------------------------------------
SOCK_ENV* sockSockGetEnv();
void sockSockInit(SOCK_ENV* env);
void sockSockCleanup(SOCK_ENV* env);
uint8_t sockSockAttachSock(ose::SIGNAL* sig, uint32_t env);
uint8_t sockSockHuntSock(ose::SIGNAL* sig, uint32_t env);
uint8_t sockSockGetBurstMode();
void sockSockSetBurstMode(uint8_t on);

int kepo_Init(uint32_t dispatcher, int setRealm, uint32_t realm, uint8_t burst, kepo_callback_t diedCallback,
              uint32_t diedArgument, int32_t huntLimit, kepo_callback_t foundCallback, uint32_t foundArgument,
              const ose::SIGSELECT* selectList);
int kepo_env_Init(uint32_t dispatcher, int setRealm, uint32_t realm, uint8_t burst, kepo_callback_t diedCallback,
                  uint32_t diedArgument, int32_t huntLimit, SOCK_ENV** envOut, kepo_callback_t foundCallback,
                  uint32_t foundArgument, const ose::SIGSELECT* selectList);
int kepo_Cleanup(uint32_t dispatcher);
int kepo_env_Cleanup(SOCK_ENV* env, uint32_t dispatcher);

// A process that serves several virtual routers keeps an environment per
// realm and points SOCK_ENV at the one it calls through: the current one
// (null: none yet) and the switch.
SOCK_ENV* kepo_env_Current();
void kepo_env_SetCurrent(SOCK_ENV* env);
// A zero-filled environment of `realm` whose lookups spend at most
// `huntLimit` one-second retries (-1: no limit); null without memory. It
// becomes current only when set so.
SOCK_ENV* kepo_env_New(uint32_t realm, int32_t huntLimit);
// Ends the environment's supervision of its socket layer and frees it;
// SOCK_ENV no longer names it. For environments without a dispatcher
// registration (kepo_env_Cleanup releases those).
void kepo_env_Free(SOCK_ENV* env);

// Waits for one of the two wanted numbers ({2, a, b}), handing the select
// list's other signals to the dispatcher meanwhile; null on a bad wanted list.
ose::SIGNAL* kepo_dispatch(uint32_t dispatcher, ose::SIGSELECT* selectList, const ose::SIGSELECT* wanted);

// ---- Error number and address helpers --------------------------------------------------
uint32_t* kepo_errno();
// The address as "%d.%d.%d.%d" in a buffer of the calling process, overwritten
// by its next call.
const char* kepo_ntoa(kepo_in_addr in);
// First part in the most significant byte; 0xFFFFFFFF for anything but four
// decimal parts.
uint32_t kepo_inet_addr(const char* text);

// ---- Control calls ------------------------------------------------------------------------
int kepo_socket(int domain, int type, int protocol);
int kepo_env_socket(SOCK_ENV* env, int domain, int type, int protocol);
int kepo_bind(int s, const kepo_sockaddr* address, int length);
int kepo_env_bind(SOCK_ENV* env, int s, const kepo_sockaddr* address, int length);
int kepo_listen(int s, int backlog);
int kepo_env_listen(SOCK_ENV* env, int s, int backlog);
int kepo_accept(int s, kepo_sockaddr* address, int* length);
int kepo_env_accept(SOCK_ENV* env, int s, kepo_sockaddr* address, int* length);
int kepo_connect(int s, const kepo_sockaddr* address, int length);
int kepo_env_connect(SOCK_ENV* env, int s, const kepo_sockaddr* address, int length);
int kepo_connect_routeto(int s, const kepo_sockaddr* address, int length, uint32_t route);
int kepo_env_connect_routeto(SOCK_ENV* env, int s, const kepo_sockaddr* address, int length, uint32_t route);
int kepo_socketpair(int domain, int type, int protocol, int sv[2]);
int kepo_env_socketpair(SOCK_ENV* env, int domain, int type, int protocol, int sv[2]);
int kepo_getsockname(int s, kepo_sockaddr* address, int* length);
int kepo_env_getsockname(SOCK_ENV* env, int s, kepo_sockaddr* address, int* length);
int kepo_getpeername(int s, kepo_sockaddr* address, int* length);
int kepo_env_getpeername(SOCK_ENV* env, int s, kepo_sockaddr* address, int* length);
int kepo_fcntl(int s, int command, ...);
int kepo_env_fcntl(SOCK_ENV* env, int s, int command, ...);
int kepo_ioctl(int s, uint32_t request, ...);
int kepo_env_ioctl(SOCK_ENV* env, int s, uint32_t request, ...);
int kepo_select(int nfds, kepo_fd_set* readSet, kepo_fd_set* writeSet, kepo_fd_set* exceptSet,
                kepo_timeval* timeout);
int kepo_env_select(SOCK_ENV* env, int nfds, kepo_fd_set* readSet, kepo_fd_set* writeSet, kepo_fd_set* exceptSet,
                    kepo_timeval* timeout);
int kepo_shutdown(int s, int how);
int kepo_env_shutdown(SOCK_ENV* env, int s, int how);
int kepo_close(int s);
int kepo_env_close(SOCK_ENV* env, int s);
int kepo_getsockopt(int s, int level, int name, void* value, int* length);
int kepo_env_getsockopt(SOCK_ENV* env, int s, int level, int name, void* value, int* length);
int kepo_setsockopt(int s, int level, int name, const void* value, int length);
int kepo_env_setsockopt(SOCK_ENV* env, int s, int level, int name, const void* value, int length);

}  // extern "C"
