// The source-address lookup: the IP layer's choice of source toward a
// destination, asked by the stack in whichever process of the block runs it.
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "sock/sock.h"

using ose::wire::get32;

namespace {
constexpr ose::OSTIME kLookupWaitMs = 500;
}

uint32_t Sock::ipSaLookup(uint32_t dst) {
  ++lookups.asked;
  const ose::PROCESS ip = getRemPid();
  ose::SIGNAL* rq = ip ? nalloc(sock::kSaSize, sock::kSaLookup) : nullptr;
  if (!rq) {
    ++lookups.unanswered;
    return 0;
  }
  const uint32_t id = getIncrId();
  sock::writeSaLookup(ose::bytes(rq), dst, id);
  ose::send(&rq, ip);
  // Only the IP layer's answer ends the wait; every other signal stays
  // queued. An answer to an earlier lookup of this process that gave up
  // waiting may come first: it is dropped, and the wait goes on.
  static const ose::SIGSELECT kReply[] = {1, sock::kSaReply};
  const uint64_t until = ose::get_milliseconds() + kLookupWaitMs;
  uint32_t src = 0;
  for (uint64_t now = ose::get_milliseconds(); now < until; now = ose::get_milliseconds()) {
    ose::SIGNAL* reply = ose::receive_from(static_cast<ose::OSTIME>(until - now), kReply, ip);
    if (!reply) break;
    const bool ours = ose::sigsize(&reply) >= sock::kSaSize && get32(reply, sock::kSaId) == id;
    if (ours && get32(reply, sock::kSaDest) == dst) src = get32(reply, sock::kSaSource);
    ose::free_buf(&reply);
    if (ours) break;
    ++lookups.late;
  }
  ++(src ? lookups.answered : lookups.unanswered);
  return src;
}
