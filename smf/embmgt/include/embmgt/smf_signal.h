// Management signals: the 76-byte big-endian header every exchange with the
// management broker starts with, its flags and error codes, and the signal
// library that agents, tables and clients use instead of the raw OS calls.
//
// A management signal is either a pool signal or, for the fragmentable
// numbers 0xA00 to 0xA08, a heap-backed image larger than any pool signal.
// Callers hold both as smf_Signal_t* and hand them only to the smf_ calls.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "ose/wire.h"

// Opaque: the bytes of the management signal start at the pointer itself.
struct smf_Signal_t;

enum smf_err : uint32_t {
  SMF_OK = 0,
  SMF_QUESTION = 1,          // the response carries a question entry (tag 18)
  SMF_DEFERRED = 3,          // answered later with em_Table::sendResponse
  SMF_PUSH_FOLLOWS = 4,      // push messages follow
  SMF_PUSH_ELSEWHERE = 5,    // push messages come from the process at +16
  SMF_BUSY = 6,
  SMF_UNREGISTERED_TABLE = 33,
  SMF_ERROR = 35,            // message id (tag 2) or fields in error (tag 9); undecodable request
  SMF_NOT_SUPPORTED = 36,
  SMF_NO_SUCH_ROW = 37,
  SMF_ROW_EXISTS = 38,
  SMF_READ_ONLY = 40,
  SMF_NO_MEMORY = 41,
  SMF_IF_CONNECTED = 42,
  SMF_REASSEMBLY_FAILED = 44,  // continuation missing for 60 s, or the broker was lost
  SMF_NOT_ATTACHED = 45,
  SMF_NO_PUSH_CONTEXT = 47,
};

namespace smf {

// ---- header layout (byte offsets, big-endian) -----------------------------------------
constexpr uint32_t kSigNo = 0;
constexpr uint32_t kVersion = 4;
constexpr uint32_t kSubRealm = 8;       // bits 15-8 subscriber, 7-0 realm
constexpr uint32_t kRequestId = 12;
constexpr uint32_t kMgmtApp = 16;       // process of the management application, 0 when none
constexpr uint32_t kAppRequestId = 20;
constexpr uint32_t kTableId = 24;       // the broker's table id
constexpr uint32_t kTableVersion = 28;
constexpr uint32_t kError = 32;         // smf_err; the push-message cookie in a push response
constexpr uint32_t kFlags = 36;         // u16
constexpr uint32_t kReserved = 38;      // 34 reserved bytes up to the payload length
constexpr uint32_t kPayloadLength = 72;
constexpr uint32_t kHeaderSize = 76;    // the payload starts here
// A heap-backed signal always holds this many bytes past its payload.
constexpr uint32_t kImageSlack = 4;

constexpr uint32_t kVersionCurrent = 6;
constexpr uint32_t kVersionReplay = 7;
constexpr uint32_t kOwnSubRealm = 0xFF00;  // stands for the agent's own sub-realm

// Header flags.
enum : uint16_t {
  FLAG_OBSERVER = 0x0001,
  FLAG_REG_OPTION = 0x0004,
  FLAG_NO_ANSWER = 0x0008,      // replayed row or observer notice: no response
  FLAG_INTERACTIVE = 0x0010,
  FLAG_PUSH_WANTED = 0x0020,
  FLAG_INTERNALIZING = 0x0080,
  FLAG_REPLAYED = 0x0100,
  FLAG_MORE_FRAGMENTS = 0x0200,
  FLAG_HEAP_BACKED = 0x0400,    // local marker, never sent
};

// Signal numbers.
enum : uint32_t {
  SIG_GET = 0xA00,
  SIG_NEXT = 0xA01,
  SIG_CREATE = 0xA02,
  SIG_MODIFY = 0xA03,
  SIG_DELETE = 0xA04,
  SIG_RESPONSE = 0xA05,
  SIG_EXTERNALIZE = 0xA06,
  SIG_UPGRADE = 0xA07,
  SIG_DOWNGRADE = 0xA08,
  SIG_REGISTER = 0xA09,
  SIG_DEREGISTER = 0xA0A,
  SIG_REGISTER_RSP = 0xA0B,
  SIG_REPLAY = 0xA0E,
  SIG_REPLAY_RSP = 0xA0F,
  SIG_PURGE = 0xA10,
  SIG_PUSH_MESSAGE = 0xA11,
  SIG_RESOLVE_NAME = 0xA12,
  SIG_RESOLVE_INDEX = 0xA13,
  SIG_RESOLVE = 0xA14,
  SIG_HUNT = 0xA16,
  SIG_ATTACH = 0xA17,
  SIG_RETRY_TIMER = 0xA1A,
  SIG_CONTINUATION = 0xA1C,
  SIG_ROW_COUNT = 0xA1D,
  SIG_ROW_COUNT_RSP = 0xA1E,
};

// Fragment continuation 0xA1C.
constexpr uint32_t kContError = 8;
constexpr uint32_t kContMore = 12;   // u8
constexpr uint32_t kContLength = 16;
constexpr uint32_t kContHeader = 20;

constexpr uint32_t kMaxPoolSignal = 8192;     // larger pool sizes are never used
constexpr uint32_t kReassemblyTimeout = 60000;  // ms per awaited continuation
// Outside a load module no reassembled signal is larger (inside one, the
// module's heap limit holds).
constexpr uint32_t kMaxReassembledOutside = 16u << 20;

// ---- header access -----------------------------------------------------------------------
inline uint8_t* bytes(smf_Signal_t* s) { return reinterpret_cast<uint8_t*>(s); }
inline const uint8_t* bytes(const smf_Signal_t* s) { return reinterpret_cast<const uint8_t*>(s); }
inline ose::SIGNAL* os(smf_Signal_t* s) { return reinterpret_cast<ose::SIGNAL*>(s); }
inline ose::SIGNAL** os(smf_Signal_t** s) { return reinterpret_cast<ose::SIGNAL**>(s); }
inline smf_Signal_t* as_smf(ose::SIGNAL* s) { return reinterpret_cast<smf_Signal_t*>(s); }

inline uint32_t get32(const smf_Signal_t* s, uint32_t off) { return ose::wire::get32(bytes(s), off); }
inline void put32(smf_Signal_t* s, uint32_t off, uint32_t v) { ose::wire::put32(bytes(s), off, v); }
inline uint32_t sig_no(const smf_Signal_t* s) { return get32(s, kSigNo); }
inline uint16_t flags(const smf_Signal_t* s) { return ose::wire::get16(bytes(s), kFlags); }
inline void set_flags(smf_Signal_t* s, uint16_t f) { ose::wire::put16(bytes(s), kFlags, f); }
inline uint32_t error(const smf_Signal_t* s) { return get32(s, kError); }
inline void set_error(smf_Signal_t* s, uint32_t e) { put32(s, kError, e); }
inline uint32_t payload_length(const smf_Signal_t* s) { return get32(s, kPayloadLength); }
inline void set_payload_length(smf_Signal_t* s, uint32_t n) { put32(s, kPayloadLength, n); }
inline uint8_t* payload(smf_Signal_t* s) { return bytes(s) + kHeaderSize; }
inline const uint8_t* payload(const smf_Signal_t* s) { return bytes(s) + kHeaderSize; }

// Turns a request (or any management signal) into an empty response in place:
// 0xA05, version 6, the error, byte 38 zero, no payload (every byte past the
// header zero). The other header fields stay.
void make_empty_response(smf_Signal_t* s, uint32_t err);
// Interactive requests may carry answers to questions, passwords among them:
// their bytes are wiped before the signal is freed.
bool carries_answers(const smf_Signal_t* s);
// Zeroes every byte past the header.
void wipe_payload(smf_Signal_t* s);

}  // namespace smf

// ---- the signal library ----------------------------------------------------------------------
// Signals are taken by the address of the caller's pointer where the OS does the
// same; a call that consumes a signal sets the caller's pointer to null.

// 0xA00 to 0xA08: the only numbers that can be heap-backed or fragmented.
bool fragmentable_smfsig(uint32_t signo);
// Fragmentable and marked heap-backed.
bool mallocedsignal(const smf_Signal_t* sig);

// A new signal, zero-filled with the number in place and a clear flags word, or
// null. Fragmentable numbers above 80 bytes take a pool signal up to 8192
// bytes and a heap-backed one beyond (or when the pool refuses).
smf_Signal_t* smf_nalloc(uint32_t size, uint32_t signo);
uint32_t smf_sigsize(smf_Signal_t* const* sig);
// Heap-backed signals only shrink (false for a size that is not smaller).
bool smf_set_sigsize(smf_Signal_t** sig, uint32_t size);
// Copies n bytes; a fragmentable destination keeps its own heap-backed marker.
void smf_sigcpy(smf_Signal_t* dst, const smf_Signal_t* src, uint32_t n);
void smf_free_buf(smf_Signal_t** sig);
// The sender: of the companion signal for a heap-backed one, 0 without one.
ose::PROCESS smf_sender(smf_Signal_t* const* sig);
// The largest pool signal of at least min bytes (and at most 8192) that can be
// had now; its size is smf_sigsize. Null when none.
smf_Signal_t* smf_nalloc_largest_available(uint32_t min, uint32_t signo);
// The best pool signal for a fragment of `wanted` bytes: its size, 0 and no
// signal when nothing above min(wanted, floor) can be had.
uint32_t alloc_avail_sz(uint32_t wanted, uint32_t floor, smf_Signal_t** out, uint32_t signo);

// Sends, fragmenting a heap-backed signal into a first fragment and 0xA1C
// continuations when it does not fit one pool signal. Consumes *sig whatever
// happens. 0, or 41 when signal memory ran out (the receiver then gets a final
// continuation with error 41 if part of the signal went out).
smf_err smf_send(smf_Signal_t** sig, ose::PROCESS to);
smf_err smf_send_w_s(smf_Signal_t** sig, ose::PROCESS from, ose::PROCESS to);

// Receiving with reassembly. A first fragment (flag 0x0200) is completed from
// its sender's continuations, waiting up to 60 s for each; 44 when one does
// not come or the broker's attach signal 0xA17 arrives instead (that signal is
// queued to the caller again), 41 when the heap cannot hold the signal or its
// announced size passes the limit (kMaxReassembledOutside, inside a module its
// heap's) (a response is then delivered with error 41, any other request
// answered with 41). The select list has the OS form. The first three clear *out first.
smf_err smf_receive(const ose::SIGSELECT* sel, smf_Signal_t** out);  // until a signal is delivered
smf_err smf_receive_w_tmo(ose::OSTIME ms, const ose::SIGSELECT* sel, smf_Signal_t** out);
smf_err smf_receive_from(ose::OSTIME ms, const ose::SIGSELECT* sel, ose::PROCESS from, smf_Signal_t** out);
// Completes a signal the caller received from the OS itself.
smf_err smf_receive_frags(const ose::SIGSELECT* sel, smf_Signal_t** sig);
