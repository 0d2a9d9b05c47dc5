// The client core: library state, the agent hunt and the calling patterns.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "halapi_private.h"
#include "loadmod/dize.h"
#include "utils/cfgutil.h"
#include "utils/dbgprintf.h"
#include "utils/sysalloc.h"

namespace hal::detail {

namespace {
constexpr char kTag = 0;
constexpr char kFakeKey[] = "FAKE_OUT_HAL";
constexpr const char* kAgentNames[] = {"halagent:0.0",   "halagent",       "halagent:255.0",
                                       "halagent:255.1", "halagent:255.2", "halagent:255.3"};

// The key's value, low 8 bits; false when the key is absent.
bool read_fake(uint8_t* value) {
  char text[9];
  uint32_t length = sizeof text;
  if (cfgUtilGetField(nullptr, kFakeKey, text, &length) != CFG_UTIL_SUCCESS) return false;
  *value = static_cast<uint8_t>(std::strtoul(text, nullptr, 0));
  return true;
}
}  // namespace

State* state() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx) return nullptr;
  std::shared_ptr<void>& slot = ctx->libraries[&kTag];
  if (!slot) slot = std::make_shared<State>();
  return static_cast<State*>(slot.get());
}

bool faking() {
  State* s = state();
  return s && s->fake_out_hal_agent != 0;
}

ose::SIGNAL* build(uint32_t size, ose::SIGSELECT no, uint32_t handle) {
  ose::SIGNAL* s = nalloc(size, no);
  if (!s) return nullptr;
  std::memset(ose::bytes(s) + 4, 0, size - 4);
  put32(s, kZero32, 0);
  put8(s, kZero8, 0);
  put32(s, kHandle, handle);
  return s;
}

ose::SIGNAL* request(ose::PROCESS hal, uint32_t size, ose::SIGSELECT no, uint32_t handle) {
  if (hal == 0) return nullptr;
  return build(size, no, handle);
}

int fire(ose::SIGNAL* s, ose::PROCESS hal) {
  ose::send(&s, hal);
  return 0;
}

namespace {
// The longest tag a request has: the handle and the first entry of the MAC requests.
constexpr uint32_t kMaxTag = 32;
// The agent's reply to this request: it echoes the request's tag.
bool answers(ose::SIGNAL* r, const uint8_t* tag, uint32_t n) {
  return ose::sigsize(&r) >= kHandle + n && std::memcmp(ose::bytes(r) + kHandle, tag, n) == 0;
}
}  // namespace

int wait(ose::SIGNAL* s, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died, ose::SIGNAL** reply,
         uint32_t minReply, uint32_t tagEnd) {
  const ose::SIGSELECT replyNo = ose::sig_no(s) + 1;
  const ose::SIGSELECT sel[] = {3, replyNo, diedSig, hal::kWaitGuard};
  uint32_t end = std::min<uint32_t>({tagEnd, ose::sigsize(&s), kHandle + kMaxTag});
  uint8_t tag[kMaxTag];
  uint32_t tagLength = end > kHandle ? end - kHandle : 0;
  std::memcpy(tag, ose::bytes(s) + kHandle, tagLength);
  ose::SIGNAL* guard = nalloc(4, hal::kWaitGuard);
  ose::OSATTREF guardRef = guard ? ose::attach(&guard, hal) : 0;
  ose::send(&s, hal);
  std::vector<ose::SIGNAL*, sys::StdAllocator<ose::SIGNAL*>> stale;
  ose::SIGNAL* r = nullptr;
  bool gone = false, ended = false;
  for (;;) {
    r = ose::receive_from(ose::OS_NO_TMO, sel, hal);
    if (!r) {
      ended = true;  // the caller is being ended: nothing more comes
      break;
    }
    if (ose::sig_no(r) != replyNo) {
      gone = true;
      if (ose::sig_no(r) == hal::kWaitGuard) guardRef = 0;
      ose::free_buf(&r);
      break;
    }
    if (answers(r, tag, tagLength)) break;
    stale.push_back(r);
  }
  if (guardRef) {
    // A guard that fired while something else ended the wait is still queued.
    ose::detach(&guardRef);
    static const ose::SIGSELECT guardSel[] = {1, hal::kWaitGuard};
    while (ose::SIGNAL* g = ose::receive_from(0, guardSel, hal)) ose::free_buf(&g);
  }
  for (ose::SIGNAL* old : stale) ose::send_w_s(&old, hal, ose::current_process());
  if (ended) return 1;
  if (gone) {
    if (died) *died = true;
    State* st = state();
    if (st && st->hal_pid == hal) st->hal_pid = 0;  // hunted again by the next halapi_init
    return 1;
  }
  // A reply too short for its outputs counts as failed rather than being read past its end.
  if (ose::sigsize(&r) <= kStatus || ose::wire::get8(r, kStatus) != 0 || ose::sigsize(&r) < minReply) {
    ose::free_buf(&r);
    return 1;
  }
  if (reply)
    *reply = r;
  else
    ose::free_buf(&r);
  return 0;
}

int answer_locally(ose::SIGNAL* s) {
  ose::set_sig_no(s, ose::sig_no(s) + 1);
  put8(s, kStatus, 0);
  ose::send(&s, ose::current_process());
  return 0;
}

}  // namespace hal::detail

using namespace hal::detail;

uint8_t halapi_test_fake() {
  uint8_t v = 0;
  return read_fake(&v) ? v : 0;
}

int halapi_init(unsigned* pid) {
  if (pid) *pid = 0;
  State* st = state();
  uint8_t v = 0;
  if (st && read_fake(&v)) st->fake_out_hal_agent = v;
  if (st && st->fake_out_hal_agent) {
    dbgprintf("halapi_init: Faking out HAL AGENT\n");
    return 0;
  }
  dbgprintf("halapi_init: Expecting real HAL AGENT\n");
  if (!halapi_hunt_for_hal() || !st) return 1;
  if (pid) *pid = st->hal_pid;
  return 0;
}

bool halapi_name_hunt_for_hal(const char* name, unsigned* pid) {
  if (!name || !pid) return false;
  ose::PROCESS found = 0;
  ose::hunt(name, 0, &found, nullptr);
  *pid = found;
  return found != 0;
}

bool halapi_hunt_for_hal() {
  State* st = state();
  if (!st) return false;
  if (st->hal_pid) {
    // Still the agent of that name, or it ended and the hunt starts again.
    unsigned now = 0;
    if (st->hal_name && halapi_name_hunt_for_hal(st->hal_name, &now) && now == st->hal_pid) return true;
    st->hal_pid = 0;
  }
  unsigned pid = 0;
  const char* found = nullptr;
  for (const char* name : kAgentNames)
    if (halapi_name_hunt_for_hal(name, &pid)) {
      found = name;
      break;
    }
  if (!pid) return false;
  st->hal_pid = pid;
  st->hal_name = found;
  ose::SIGNAL* gone = nalloc(4, hal::kAgentGone);
  if (!gone) return false;
  ose::attach(&gone, pid);
  return true;
}
