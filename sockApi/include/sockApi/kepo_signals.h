// The request and reply signals of the socket API and the transport every
// call uses: build a request, send it to the socket layer, wait for the same
// buffer to come back (or for the socket layer's death), read the reply
// within its size.
//
// Common header of every request and reply 0x1702..0x1718 (big-endian words):
//   +0 signal number, +4 0, +8 0, +12 result, +16 error number,
//   +20 own address (the buffer's address when its pointer slots were written),
//   +24 no-reply byte (burst mode of the data calls), +25 3 bytes 0,
//   +28 argument record: one 8-byte slot per argument, value in the first 4.
// Pointer slots point into the same buffer. A reader adds (the buffer's
// address now - the own-address word) to every non-null slot it follows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"
#include "sockApi/kepo.h"

namespace kepo {

using ose::SIGNAL;
using ose::SIGSELECT;

// ---- Signal numbers ----------------------------------------------------------------
constexpr SIGSELECT SIG_died = 0x1700;  // attach: back from the socket layer when it dies
constexpr SIGSELECT SIG_hunt = 0x1701;  // hunt: back from the socket layer once it exists
constexpr SIGSELECT SIG_socket = 0x1702;
constexpr SIGSELECT SIG_bind = 0x1703;
constexpr SIGSELECT SIG_listen = 0x1704;
constexpr SIGSELECT SIG_accept = 0x1705;
constexpr SIGSELECT SIG_connect = 0x1706;
constexpr SIGSELECT SIG_socketpair = 0x1707;
constexpr SIGSELECT SIG_getsockname = 0x1708;
constexpr SIGSELECT SIG_getpeername = 0x1709;
constexpr SIGSELECT SIG_fcntl = 0x170A;
constexpr SIGSELECT SIG_ioctl = 0x170B;
constexpr SIGSELECT SIG_select = 0x170C;
constexpr SIGSELECT SIG_shutdown = 0x170D;
constexpr SIGSELECT SIG_close = 0x170E;
constexpr SIGSELECT SIG_sendto = 0x170F;  // also send
constexpr SIGSELECT SIG_write = 0x1711;
constexpr SIGSELECT SIG_recvfrom = 0x1712;  // also recv
constexpr SIGSELECT SIG_read = 0x1714;
constexpr SIGSELECT SIG_getsockopt = 0x1715;
constexpr SIGSELECT SIG_setsockopt = 0x1716;
constexpr SIGSELECT SIG_recvmsg = 0x1717;
constexpr SIGSELECT SIG_sendmsg = 0x1718;

// ---- Header offsets ----------------------------------------------------------------
constexpr size_t kOffResult = 12;
constexpr size_t kOffErrno = 16;
constexpr size_t kOffOwnAddress = 20;
constexpr size_t kOffNoReply = 24;
constexpr size_t kOffArgs = 28;
constexpr size_t kSlotSize = 8;
// Offset of argument slot i (0 first).
constexpr size_t slot(unsigned i) { return kOffArgs + kSlotSize * i; }
constexpr size_t kOffHuntEnv = 8;  // the hunting environment in 0x1701

// ---- Sizes -----------------------------------------------------------------------------
constexpr uint32_t kSizeDied = 8;
constexpr uint32_t kSizeHunt = 12;
constexpr uint32_t kSizeSocket = 52;
constexpr uint32_t sizeBind(uint32_t nameLength) { return 56 + nameLength; }
constexpr uint32_t kSizeListen = 44;
constexpr uint32_t sizeAccept(uint32_t addressLength) { return 60 + addressLength; }
constexpr uint32_t sizeConnect(uint32_t nameLength) { return 60 + nameLength; }
constexpr uint32_t kSizeSocketpair = 72;
constexpr uint32_t sizeGetname(uint32_t nameLength) { return 60 + nameLength; }  // getsockname, getpeername
constexpr uint32_t kSizeFcntl = 52;
constexpr uint32_t kSizeIoctl = 56;
constexpr uint32_t kSizeSelect = 464;
constexpr uint32_t kSizeShutdown = 48;
constexpr uint32_t kSizeClose = 36;
constexpr uint32_t sizeSendto(uint32_t addressLength, uint32_t dataLength) { return 84 + addressLength + dataLength; }
constexpr uint32_t sizeWrite(uint32_t dataLength) { return 56 + dataLength + dataLength % 4; }
constexpr uint32_t sizeRecvfrom(uint32_t dataLength, uint32_t addressLength) {
  return 84 + dataLength + addressLength;
}
constexpr uint32_t sizeRead(uint32_t dataLength) { return 56 + dataLength; }
constexpr uint32_t sizeGetsockopt(uint32_t valueLength) { return 76 + valueLength; }
constexpr uint32_t sizeSetsockopt(uint32_t valueLength) { return 72 + valueLength; }

// Data-room offsets the control calls use.
constexpr size_t kSelectReadSet = 68;
constexpr size_t kSelectWriteSet = 196;
constexpr size_t kSelectExceptSet = 324;
constexpr size_t kSelectTimeout = 452;
constexpr uint32_t kFdSetBytes = 128;

// ---- Building a request ----------------------------------------------------------
// A zero-filled request of `size` bytes numbered `no`, its own address at +20.
SIGNAL* newRequest(uint32_t size, SIGSELECT no);
// Slot value (first 4 bytes; the last 4 stay 0).
void putArg(SIGNAL* request, size_t slotOffset, uint32_t value);
// Slot pointing at `target`, an offset of the same buffer.
void putRef(SIGNAL* request, size_t slotOffset, size_t target);

// ---- Reading a reply, within its size ------------------------------------------------
bool replyHolds(const SIGNAL* reply, uint32_t size);
// The relocated target of a pointer slot when the slot lies in the reply and
// `need` bytes from its target do too; null for an absent slot or one that
// points elsewhere.
uint8_t* replyRef(SIGNAL* reply, size_t slotOffset, uint32_t need);

// ---- Transport ---------------------------------------------------------------------------
// True when pid no longer runs: a death signal is believed only then.
bool hasEnded(ose::PROCESS pid);
// Stores err as the error number and gives -1.
int fail(int err);
// True when env can take a request now. Otherwise the error number is 4 and
// nothing was sent: no environment, no socket layer known, or its socket
// layer was found dead while another environment's call waited (which makes
// the next lookup hunt again).
bool usable(SOCK_ENV* env);
// Sends request to env's socket layer and waits for the reply `no` of its own
// number or the socket layer's death. Gives the reply when it comes back at
// least as large as sent; null otherwise, with the error number 4, the
// message printed ("<process>: <name>: socket layer died." or "unknown
// signal") and every buffer freed. The death of another environment's socket
// layer is kept for that environment and the wait goes on.
SIGNAL* call(SOCK_ENV* env, SIGNAL* request, const char* name);
// Sends without waiting (burst mode).
void sendOnly(SOCK_ENV* env, SIGNAL* request);
// Takes a reply `no` (or the death) already queued, without waiting; null
// with *died false when none is queued, null with *died true (and the death
// handled as in call) when the socket layer died.
SIGNAL* pollReply(SOCK_ENV* env, SIGSELECT no, const char* name, bool* died);
// Waits for the reply `no` of a request already sent (as call does after sending).
SIGNAL* awaitReply(SOCK_ENV* env, SIGSELECT no, uint32_t sentSize, const char* name);
// Stores +16 as the error number, takes +12 as the result and frees the reply.
int finish(SIGNAL* reply);
// A reply whose lengths do not fit: error number 4, -1, printed and freed.
int refuse(SIGNAL* reply, const char* name);

}  // namespace kepo
