// The client library of the schema-document service: open, read, seek and
// close over the service's signals, in the calling process.
#include <algorithm>
#include <cstring>

#include "loadmod/vext.h"
#include "ose/wire.h"
#include "vext_state.h"

using ose::wire::get32;
using ose::wire::put32;

namespace {

// The error stays readable through vext_last_error() until the next failure; a success does not
// clear it.
int fail(u32 error) {
  if (VextState* st = vext_state()) st->vext_error = error;
  return -1;
}

VextClientEntry* entry_of(int fd) {
  VextState* st = vext_state();
  if (!st || fd < 0 || fd >= static_cast<int>(vext::kDescriptors) || !st->fdmap[fd].server) return nullptr;
  return &st->fdmap[fd];
}

ose::SIGNAL* request(ose::SIGSELECT no, int fd) {
  ose::SIGNAL* s = nalloc(vext::kRequestSize, no);
  if (s) put32(s, vext::kDescriptor, static_cast<u32>(fd));
  return s;
}

// The reply from the server, or its death notice (the entry is then freed).
ose::SIGNAL* await(VextClientEntry* e, ose::SIGSELECT reply) {
  // The first element is how many signal numbers follow. The wait has no time limit, so only the
  // death notice ends it when the server goes: the attach must be in place before.
  const ose::SIGSELECT sel[] = {2, reply, vext::kServerDied};
  ose::SIGNAL* r = ose::receive_from(ose::OS_NO_TMO, sel, e->server);
  if (ose::sig_no(r) == vext::kServerDied) {
    ose::free_buf(&r);
    *e = {};
    return nullptr;
  }
  return r;
}

}  // namespace

ose::PROCESS dize_timed_hunt(const char* name, ose::OSTIME ms) {
  ose::SIGNAL* s = nalloc(vext::kRequestSize, vext::kTimedHunt);
  if (!s) return 0;
  ose::hunt(name, 0, nullptr, &s);
  if (s) ose::free_buf(&s);
  static const ose::SIGSELECT sel[] = {1, vext::kTimedHunt};
  ose::SIGNAL* found = ose::receive_w_tmo(ms, sel);
  if (!found) return 0;
  ose::PROCESS pid = ose::sender(&found);
  ose::free_buf(&found);
  return pid;
}

// err is written only for a number out of range; a free entry gives 0 and leaves it alone.
ose::PROCESS fd2pid(int fd, int* err) {
  if (fd < 0 || fd >= static_cast<int>(vext::kDescriptors)) {
    if (err) *err = static_cast<int>(vext::kBadDescriptor);
    return 0;
  }
  VextState* st = vext_state();
  return st ? st->fdmap[fd].server : 0;
}

uint32_t vext_last_error() {
  VextState* st = vext_state();
  return st ? st->vext_error : 0;
}

int vext_open(const char* server, const char* file) {
  if (!vext_state()) return -1;
  ose::PROCESS pid = dize_timed_hunt(server, 5000);
  if (!pid) return fail(vext::kNoDocument);
  // A name of exactly kNameField characters passes; the server allows for its NUL on the byte
  // after.
  if (strlen(file) > vext::kNameField) return fail(vext::kNameTooLong);
  ose::SIGNAL* notice = nalloc(16, vext::kServerDied);
  if (!notice) return fail(vext::kNoBuffer);
  ose::SIGNAL* open = nalloc(vext::kRequestSize, vext::kOpen);
  if (!open) {
    ose::free_buf(&notice);
    return fail(vext::kNoBuffer);
  }
  // Both buffers are in hand before the attach, so a shortage leaves no watch behind. Attaching
  // before the send means that a server already dead still ends the wait, through its notice.
  VextClientEntry e{pid, ose::attach(&notice, pid)};
  ose::wire::putstr(open, vext::kName, vext::kRequestSize - vext::kName, file);
  ose::send(&open, pid);
  ose::SIGNAL* r = await(&e, vext::kOpenReply);
  if (!r) return fail(vext::kNoDocument);
  u32 status = get32(r, vext::kStatus);
  u32 fd = get32(r, vext::kDescriptor);
  ose::free_buf(&r);
  // The number comes from the server and becomes an index into fdmap, so its range is checked
  // here. A refused open keeps no entry, and its watch has to be taken off.
  if (status != vext::kDone || fd >= vext::kDescriptors) {
    ose::detach(&e.attach);
    return fail(status != vext::kDone ? status : vext::kBadDescriptor);
  }
  vext_state()->fdmap[fd] = e;
  return static_cast<int>(fd);
}

// Sends one request and gathers the chunks it brings until one says that no more follow. The
// result can be less than count near the document's end, and 0 at it. A negative count is treated
// as 0, which still costs a round trip.
int vext_read(int fd, void* buf, int count) {
  VextClientEntry* e = entry_of(fd);
  if (!e) return fail(vext::kBadDescriptor);
  ose::SIGNAL* s = request(vext::kRead, fd);
  if (!s) return fail(vext::kNoBuffer);
  put32(s, vext::kWanted, static_cast<u32>(count < 0 ? 0 : count));
  ose::send(&s, e->server);
  auto* out = static_cast<uint8_t*>(buf);
  u32 copied = 0, room = static_cast<u32>(count < 0 ? 0 : count);
  for (;;) {
    ose::SIGNAL* chunk = await(e, vext::kReadChunk);
    // await() has already cleared the entry in fdmap, so the descriptor is unusable from here on.
    if (!chunk) return fail(vext::kServerGone);
    u32 status = get32(chunk, vext::kStatus);
    // What the chunk says it holds, within the chunk and the caller's room.
    u32 size = ose::sigsize(&chunk);
    // With 100 bytes of room, 80 of them filled, a chunk claiming 50 gives only 20.
    u32 n = size > vext::kText ? std::min<u32>({get32(chunk, vext::kCopied), size - vext::kText, room - copied}) : 0;
    bool more = ose::sigsize(&chunk) >= vext::kMore + 4 && get32(chunk, vext::kMore);
    if (status == vext::kDone) memcpy(out + copied, ose::bytes(chunk) + vext::kText, n), copied += n;
    ose::free_buf(&chunk);
    if (status != vext::kDone) return fail(status);
    if (!more) return static_cast<int>(copied);
  }
}

int vext_seek(int fd, int offset) {
  if (offset < 0) return fail(vext::kNegativeOffset);
  VextClientEntry* e = entry_of(fd);
  if (!e) return fail(vext::kBadDescriptor);
  ose::SIGNAL* s = request(vext::kSeek, fd);
  if (!s) return fail(vext::kNoBuffer);
  put32(s, vext::kOffset, static_cast<u32>(offset));
  ose::send(&s, e->server);
  ose::SIGNAL* r = await(e, vext::kSeekReply);
  if (!r) return fail(vext::kServerGone);
  u32 status = get32(r, vext::kStatus);
  ose::free_buf(&r);
  // The offset comes back as asked for, even where the server has stopped at the document's end.
  return status == vext::kDone ? offset : fail(status);
}

int vext_close(int fd) {
  VextClientEntry* e = entry_of(fd);
  if (!e) return fail(vext::kBadDescriptor);
  ose::SIGNAL* s = request(vext::kClose, fd);
  if (!s) return fail(vext::kNoBuffer);
  ose::send(&s, e->server);
  ose::SIGNAL* r = await(e, vext::kCloseReply);
  if (!r) return fail(vext::kServerGone);
  u32 status = get32(r, vext::kStatus);
  ose::free_buf(&r);
  // Kept until the reply is in, since the notice is what would end the wait.
  ose::detach(&e->attach);
  if (status != vext::kDone) return fail(status);
  *e = {};
  return 0;
}
