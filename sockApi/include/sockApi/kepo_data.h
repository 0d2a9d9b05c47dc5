// The data calls of the socket API: send, sendto, write, recv, recvfrom,
// read, sendmsg and recvmsg, with their route-word, zero-copy and burst-mode
// variants. As the control calls, each plain function works on the calling
// process's environment (looked up first) and each kepo_env_ function on the
// one given.
//
// Zero-copy: an _alloc call makes a request and hands out a pointer to its
// payload room; the caller fills it and passes the request to the matching
// _nc call, which always consumes it. The _nc receives hand out the reply
// itself and a pointer to the data inside it; the caller frees the reply.
//
// Burst mode (the environment's flag): sends return 0 as soon as they are
// sent and wait for nothing; receives first take a reply of their number
// already queued for the process, whichever request it answers.
//
// Every length and count a reply gives is checked against the reply and the
// caller's buffers before anything is copied out; a reply that does not fit
// fails the call with error number 4 and changes none of the caller's buffers.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "sockApi/kepo.h"

struct kepo_iovec {
  void* iov_base;
  uint32_t iov_len;
};
static_assert(sizeof(kepo_iovec) == 8, "an iovec entry is 8 bytes");

struct kepo_msghdr {
  void* msg_name;
  uint32_t msg_namelen;
  kepo_iovec* msg_iov;
  int msg_iovlen;
  void* msg_control;
  uint32_t msg_controllen;
  int msg_flags;
};
static_assert(sizeof(kepo_msghdr) == 28, "a message header is 28 bytes");

extern "C" {

// ---- Sending ----------------------------------------------------------------------------
int kepo_sendto(int s, const void* data, int length, int flags, const kepo_sockaddr* to, int toLength);
int kepo_env_sendto(SOCK_ENV* env, int s, const void* data, int length, int flags, const kepo_sockaddr* to,
                    int toLength);
int kepo_sendto_routeto(int s, const void* data, int length, int flags, const kepo_sockaddr* to, int toLength,
                        uint32_t route);
int kepo_env_sendto_routeto(SOCK_ENV* env, int s, const void* data, int length, int flags, const kepo_sockaddr* to,
                            int toLength, uint32_t route);
// sendto with the address {length 16, family 2, port 0, 0.0.0.0}.
int kepo_send(int s, const void* data, int length, int flags);
int kepo_env_send(SOCK_ENV* env, int s, const void* data, int length, int flags);
int kepo_send_routeto(int s, const void* data, int length, int flags, uint32_t route);
int kepo_env_send_routeto(SOCK_ENV* env, int s, const void* data, int length, int flags, uint32_t route);
int kepo_write(int s, const void* data, int length);
int kepo_env_write(SOCK_ENV* env, int s, const void* data, int length);

// Zero-copy requests. They send nothing and use no environment (only the
// burst-mode flag of the current one); on failure *request is null.
int kepo_sendto_alloc(int s, ose::SIGNAL** request, void** payload, int length, int flags, const kepo_sockaddr* to,
                      int toLength);
int kepo_env_sendto_alloc(SOCK_ENV* env, int s, ose::SIGNAL** request, void** payload, int length, int flags,
                          const kepo_sockaddr* to, int toLength);
int kepo_sendto_alloc_routeto(int s, ose::SIGNAL** request, void** payload, int length, int flags,
                              const kepo_sockaddr* to, int toLength, uint32_t route);
int kepo_env_sendto_alloc_routeto(SOCK_ENV* env, int s, ose::SIGNAL** request, void** payload, int length,
                                  int flags, const kepo_sockaddr* to, int toLength, uint32_t route);
int kepo_send_alloc(int s, ose::SIGNAL** request, void** payload, int length, int flags);
int kepo_env_send_alloc(SOCK_ENV* env, int s, ose::SIGNAL** request, void** payload, int length, int flags);
int kepo_send_alloc_routeto(int s, ose::SIGNAL** request, void** payload, int length, int flags, uint32_t route);
int kepo_env_send_alloc_routeto(SOCK_ENV* env, int s, ose::SIGNAL** request, void** payload, int length, int flags,
                                uint32_t route);
// Length 0 makes no request, sets no output and gives 0.
int kepo_write_alloc(int s, ose::SIGNAL** request, void** payload, int length);
// Send a prepared request (consumed in every case) and give the call's result.
int kepo_sendto_nc(ose::SIGNAL* request);
int kepo_env_sendto_nc(SOCK_ENV* env, ose::SIGNAL* request);
int kepo_send_nc(ose::SIGNAL* request);
int kepo_env_send_nc(SOCK_ENV* env, ose::SIGNAL* request);
int kepo_write_nc(ose::SIGNAL* request);
int kepo_env_write_nc(SOCK_ENV* env, ose::SIGNAL* request);

// ---- Receiving --------------------------------------------------------------------------
int kepo_recvfrom(int s, void* buffer, int length, int flags, kepo_sockaddr* from, int* fromLength);
int kepo_env_recvfrom(SOCK_ENV* env, int s, void* buffer, int length, int flags, kepo_sockaddr* from,
                      int* fromLength);
// The caller's address buffer is not filled: the reply holds the address.
int kepo_recvfrom_nc(int s, ose::SIGNAL** reply, void** data, int length, int flags, kepo_sockaddr* from,
                     int* fromLength);
int kepo_env_recvfrom_nc(SOCK_ENV* env, int s, ose::SIGNAL** reply, void** data, int length, int flags,
                         kepo_sockaddr* from, int* fromLength);
int kepo_recv(int s, void* buffer, int length, int flags);
int kepo_env_recv(SOCK_ENV* env, int s, void* buffer, int length, int flags);
int kepo_recv_nc(int s, ose::SIGNAL** reply, void** data, int length, int flags);
int kepo_env_recv_nc(SOCK_ENV* env, int s, ose::SIGNAL** reply, void** data, int length, int flags);
int kepo_read(int s, void* buffer, int length);
int kepo_env_read(SOCK_ENV* env, int s, void* buffer, int length);
int kepo_read_nc(int s, ose::SIGNAL** reply, void** data, int length);
int kepo_env_read_nc(SOCK_ENV* env, int s, ose::SIGNAL** reply, void** data, int length);

// ---- Scatter and gather -------------------------------------------------------------------
int kepo_recvmsg(int s, kepo_msghdr* message, int flags);
int kepo_env_recvmsg(SOCK_ENV* env, int s, kepo_msghdr* message, int flags);
int kepo_sendmsg(int s, const kepo_msghdr* message, int flags);
int kepo_env_sendmsg(SOCK_ENV* env, int s, const kepo_msghdr* message, int flags);

}  // extern "C"
