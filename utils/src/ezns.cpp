#include "utils/ezns.h"

#include <cstring>
#include <new>
#include <string_view>

#include "ose/wire.h"
#include "utils/dbgprintf.h"
#include "utils/dispatch.h"
#include "utils/handles.h"
#include "utils/platform.h"
#include "utils/sysmem.h"

using ose::SIGNAL;
using ose::wire::get32;
using ose::wire::put32;

namespace {

constexpr uint32_t kMagic = 0xFEEDFACE;
constexpr uint32_t kDead = 0xDEADBEEF;
constexpr char kServerName[] = "ose_ns";
constexpr char kNoSystemName[] = "<no-system-name>";
constexpr size_t kSuffixAt = 4;  // behind the buffer's number word

// Name-server signals.
constexpr ose::SIGSELECT kAdd = 0x7B70, kAddReply = 0x7B71;              // +4 name; +4 status, +8 name
constexpr ose::SIGSELECT kRemove = 0x7B72, kRemoveReply = 0x7B73;        // as add
constexpr ose::SIGSELECT kSubscribe = 0x7B78, kSubscribeReply = 0x7B7A;  // +8 path; +4 id, +12 path
constexpr ose::SIGSELECT kAdded = 0x7B7B, kRemoved = 0x7B7C;             // +4 id, +8 and +12 offsets into +16
constexpr ose::SIGSELECT kCancel = 0x7B7F, kCancelReply = 0x7B80;        // +4 id; +4 id
constexpr ose::SIGSELECT kServerFound = 0xB00, kServerGone = 0xB01;

}  // namespace

const ose::SIGSELECT eznsSigSel[] = {8, kAddReply, kRemoveReply, kSubscribeReply, kCancelReply,
                                     kAdded, kRemoved, kServerFound, kServerGone};

namespace {

// Clients of every process of this host thread's kernel.
HandleTable& handles() {
  thread_local HandleTable table;
  return table;
}

EZNS* client(uint32_t handle) {
  auto* c = static_cast<EZNS*>(handles().find(handle));
  return c && c->magic1 == kMagic && c->magic2 == kMagic ? c : nullptr;
}

void destroy(uint32_t handle, EZNS* c) {
  handles().remove(handle);
  c->magic1 = c->magic2 = kDead;
  sys::destroy(c);
}

void hunt_server() {
  SIGNAL* s = ose::alloc(4, kServerFound);
  ose::hunt(kServerName, 0, nullptr, &s);
}

void send_text(const EZNS* c, ose::SIGSELECT number, size_t size_beyond, size_t off, std::string_view text) {
  auto size = static_cast<ose::OSBUFSIZE>(text.size() + size_beyond);
  SIGNAL* s = ose::alloc(size, number);
  std::memset(ose::bytes(s) + 4, 0, size - 4);  // the fields around the text and its terminator
  std::memcpy(ose::bytes(s) + off, text.data(), text.size());
  ose::send(&s, c->server);
}

void send_add(const EZNS* c, std::string_view name) { send_text(c, kAdd, 8, 4, name); }
void send_remove(const EZNS* c, std::string_view name) { send_text(c, kRemove, 8, 4, name); }
void send_subscribe(const EZNS* c, std::string_view path) { send_text(c, kSubscribe, 12, 8, path); }

void send_cancel(const EZNS* c, uint32_t id) {
  SIGNAL* s = ose::alloc(8, kCancel);
  put32(s, 4, id);
  ose::send(&s, c->server);
}

// The NUL-terminated text at off when it ends inside the signal, else null.
const char* text_at(SIGNAL* s, uint32_t off) {
  uint32_t size = ose::sigsize(&s);
  if (off >= size) return nullptr;
  const uint8_t* p = ose::bytes(s) + off;
  return std::memchr(p, 0, size - off) ? reinterpret_cast<const char*>(p) : nullptr;
}

uint8_t drop(SIGNAL* s, const char* why) {
  dbgprintf("EZNS: dropped signal 0x%x of %u bytes from 0x%x: %s\n", ose::sig_no(s), ose::sigsize(&s),
            ose::sender(&s), why);
  return 0;
}

// The handlers leave every signal to the dispatcher's caller.

uint8_t on_add_reply(SIGNAL* s, uint32_t user) {
  EZNS* c = client(user);
  if (!c) return 0;
  const char* name = ose::sigsize(&s) >= 8 ? text_at(s, 8) : nullptr;
  if (!name) return drop(s, "no name");
  if (get32(s, 4) != 0) return 0;  // waits for the next server
  auto it = c->registrations.find(name);
  if (it != c->registrations.end() && it->second.state == EZNS_SENT) it->second.state = EZNS_CONFIRMED;
  return 0;
}

uint8_t on_remove_reply(SIGNAL* s, uint32_t user) {
  EZNS* c = client(user);
  if (!c) return 0;
  const char* name = ose::sigsize(&s) >= 8 ? text_at(s, 8) : nullptr;
  if (!name) return drop(s, "no name");
  if (get32(s, 4) != 0) return 0;
  auto it = c->registrations.find(name);
  if (it != c->registrations.end() && it->second.state == EZNS_REMOVE_SENT) c->registrations.erase(it);
  return 0;
}

uint8_t on_subscribe_reply(SIGNAL* s, uint32_t user) {
  EZNS* c = client(user);
  if (!c) return 0;
  const char* path = ose::sigsize(&s) >= 8 ? text_at(s, 12) : nullptr;
  if (!path) return drop(s, "no path");
  auto it = c->subscriptions.find(path);
  if (it == c->subscriptions.end()) return 0;
  EZNSSubInfo& sub = it->second;
  if (sub.state == EZNS_SENT) {
    sub.state = EZNS_CONFIRMED;
    sub.id = get32(s, 4);
  } else if (sub.state == EZNS_REMOVE_WANTED) {
    // Unsubscribed before the id was known: the cancel goes out now.
    sub.id = get32(s, 4);
    if (c->server) {
      send_cancel(c, sub.id);
      sub.state = EZNS_REMOVE_SENT;
    }
  }
  return 0;
}

uint8_t on_cancel_reply(SIGNAL* s, uint32_t user) {
  EZNS* c = client(user);
  if (!c) return 0;
  if (ose::sigsize(&s) < 8) return drop(s, "no subscription id");
  uint32_t id = get32(s, 4);
  for (auto it = c->subscriptions.begin(); it != c->subscriptions.end(); ++it) {
    if (it->second.id == id && it->second.state == EZNS_REMOVE_SENT) {
      c->subscriptions.erase(it);
      break;
    }
  }
  return 0;
}

// Both strings lie in the string area at +16; their offsets come from the
// server and are checked against the signal before anything is read.
uint8_t indication(SIGNAL* s, uint32_t user, bool added) {
  EZNS* c = client(user);
  if (!c) return 0;
  constexpr uint32_t kStrings = 16;
  uint32_t size = ose::sigsize(&s);
  if (size < kStrings) return drop(s, "short service indication");
  uint32_t name_off = get32(s, 8), path_off = get32(s, 12);
  const char* service = name_off < size - kStrings ? text_at(s, kStrings + name_off) : nullptr;
  const char* path = path_off < size - kStrings ? text_at(s, kStrings + path_off) : nullptr;
  if (!service || !path) return drop(s, "string offsets outside the signal");
  auto it = c->subscriptions.find(path);
  if (it == c->subscriptions.end()) return 0;
  const EZNSSubInfo& sub = it->second;
  if (sub.id != get32(s, 4) || sub.state != EZNS_CONFIRMED) return 0;
  // The callback may change the subscriptions; it gets copies of what it needs.
  EznsCallback cb = added ? sub.added : sub.removed;
  uint32_t cookie = sub.user;
  cb(path, service, cookie);
  return 0;
}

uint8_t on_added(SIGNAL* s, uint32_t user) { return indication(s, user, true); }
uint8_t on_removed(SIGNAL* s, uint32_t user) { return indication(s, user, false); }

// Every client of a process may see every found and gone notice when several
// share one dispatcher. A client takes the first found notice while it has no
// server and only the gone notice of its own server, so that it attaches and
// hunts once per server instead of once per client and notice.
uint8_t on_found(SIGNAL* s, uint32_t user) {
  EZNS* c = client(user);
  if (!c || c->server) return 0;
  c->server = ose::sender(&s);
  SIGNAL* gone = ose::alloc(4, kServerGone);
  c->server_attach = ose::attach(&gone, c->server);
  for (auto& [name, reg] : c->registrations) {
    if (reg.state == EZNS_WANTED) {
      send_add(c, name);
      reg.state = EZNS_SENT;
    } else if (reg.state == EZNS_REMOVE_WANTED) {
      send_remove(c, name);
      reg.state = EZNS_REMOVE_SENT;
    }
  }
  for (auto& [path, sub] : c->subscriptions) {
    if (sub.state == EZNS_WANTED) {
      send_subscribe(c, path);
      sub.state = EZNS_SENT;
    } else if (sub.state == EZNS_REMOVE_WANTED && sub.id) {
      send_cancel(c, sub.id);
      sub.state = EZNS_REMOVE_SENT;
    }
  }
  return 0;
}

// What the server held is gone with it: wanted records wait for the next one,
// removals are done.
template <typename Map>
void forget_server_state(Map& records) {
  for (auto it = records.begin(); it != records.end();) {
    if (it->second.state == EZNS_REMOVE_WANTED || it->second.state == EZNS_REMOVE_SENT) {
      it = records.erase(it);
      continue;
    }
    it->second.state = EZNS_WANTED;
    ++it;
  }
}

// The attach to the server is gone (it fired, or died with its process).
void lose_server(EZNS* c) {
  c->server = 0;
  c->server_attach = 0;
  hunt_server();
  forget_server_state(c->registrations);
  forget_server_state(c->subscriptions);
  for (auto& [path, sub] : c->subscriptions) sub.id = 0;
}

uint8_t on_gone(SIGNAL* s, uint32_t user) {
  EZNS* c = client(user);
  if (!c || !c->server || ose::sender(&s) != c->server) return 0;
  lose_server(c);
  return 0;
}

}  // namespace

extern "C" {

uint32_t ezns_Init(uint32_t* handle, uint32_t dispatcher) {
  if (!handle) return EZNS_BAD_ARGUMENT;
  *handle = 0;
  if (!dispatcher) return EZNS_BAD_ARGUMENT;
  auto* c = sys::make<EZNS>();
  if (!c) return EZNS_NO_MEMORY;
  uint32_t h = handles().add(c);
  try {
    c->suffix = zorl_get_namespace_suffix();
  } catch (const std::bad_alloc&) {
    handles().remove(h);
    h = 0;
  }
  if (!h) {
    sys::destroy(c);
    return EZNS_NO_MEMORY;
  }
  c->magic1 = c->magic2 = kMagic;
  c->dispatcher = dispatcher;
  static const dispatch_map_s rows[] = {
      {kAddReply, on_add_reply}, {kRemoveReply, on_remove_reply}, {kSubscribeReply, on_subscribe_reply},
      {kCancelReply, on_cancel_reply}, {kAdded, on_added}, {kRemoved, on_removed},
      {kServerFound, on_found}, {kServerGone, on_gone},
  };
  if (dispatch_Register(dispatcher, rows, sizeof rows / sizeof rows[0], &c->registration, h) != DISPATCH_OK) {
    destroy(h, c);
    return EZNS_DISPATCH_REFUSED;
  }
  hunt_server();
  *handle = h;
  return EZNS_OK;
}

uint32_t ezns_Cleanup(uint32_t handle) {
  EZNS* c = client(handle);
  if (!c) return EZNS_BAD_HANDLE;
  uint32_t status = dispatch_Deregister(c->dispatcher, c->registration) == DISPATCH_OK
                        ? EZNS_OK
                        : EZNS_DISPATCH_REMOVE_FAILED;
  if (c->server_attach) ose::detach(&c->server_attach);
  destroy(handle, c);
  return status;
}

uint32_t ezns_TakeOver(uint32_t handle) {
  EZNS* c = client(handle);
  if (!c) return EZNS_BAD_HANDLE;
  // The server forgot what the process before held, as a server restart would.
  lose_server(c);
  return EZNS_OK;
}

EZNS* ezns_Client(uint32_t handle) { return client(handle); }

uint32_t ezns_RegisterName(uint32_t handle, const char* name) {
  EZNS* c = client(handle);
  if (!c) return EZNS_BAD_HANDLE;
  if (!name) return EZNS_BAD_ARGUMENT;
  auto [it, fresh] = c->registrations.try_emplace(name + c->suffix, EZNSRegInfo{EZNS_WANTED});
  EZNSRegInfo& reg = it->second;
  if (!fresh) {
    switch (reg.state) {
      case EZNS_REMOVE_SENT: reg.state = EZNS_WANTED; break;
      case EZNS_REMOVE_WANTED: reg.state = EZNS_CONFIRMED; return EZNS_OK;  // the removal never went out
      case EZNS_WANTED: case EZNS_SENT: case EZNS_CONFIRMED: return EZNS_OK;
      default: return EZNS_BAD_STATE;
    }
  }
  if (c->server) {
    send_add(c, it->first);
    reg.state = EZNS_SENT;
  }
  return EZNS_OK;
}

uint32_t ezns_DeregisterName(uint32_t handle, const char* name) {
  EZNS* c = client(handle);
  if (!c) return EZNS_BAD_HANDLE;
  if (!name) return EZNS_BAD_ARGUMENT;
  auto it = c->registrations.find(name + c->suffix);
  if (it == c->registrations.end()) return EZNS_OK;
  EZNSRegInfo& reg = it->second;
  switch (reg.state) {
    case EZNS_WANTED: c->registrations.erase(it); return EZNS_OK;
    case EZNS_REMOVE_WANTED: case EZNS_REMOVE_SENT: return EZNS_OK;
    case EZNS_SENT: case EZNS_CONFIRMED: break;
    default: return EZNS_BAD_STATE;
  }
  reg.state = EZNS_REMOVE_WANTED;
  if (c->server) {
    send_remove(c, it->first);
    reg.state = EZNS_REMOVE_SENT;
  }
  return EZNS_OK;
}

uint32_t ezns_SubscribeName(uint32_t handle, const char* path, EznsCallback added, EznsCallback removed,
                            uint32_t user) {
  EZNS* c = client(handle);
  if (!c) return EZNS_BAD_HANDLE;
  if (!path || !added || !removed) return EZNS_BAD_ARGUMENT;
  const EZNSSubInfo wanted{EZNS_WANTED, added, removed, user, 0};
  auto [it, fresh] = c->subscriptions.try_emplace(path + c->suffix, wanted);
  EZNSSubInfo& sub = it->second;
  if (!fresh) {
    switch (sub.state) {
      case EZNS_REMOVE_SENT: sub = wanted; break;
      case EZNS_REMOVE_WANTED:  // the cancel never went out
        sub = EZNSSubInfo{EZNS_CONFIRMED, added, removed, user, sub.id};
        return EZNS_OK;
      case EZNS_WANTED: case EZNS_SENT: case EZNS_CONFIRMED: return EZNS_OK;
      default: return EZNS_BAD_STATE;
    }
  }
  if (c->server) {
    send_subscribe(c, it->first);
    sub.state = EZNS_SENT;
  }
  return EZNS_OK;
}

uint32_t ezns_UnsubscribeName(uint32_t handle, const char* path) {
  EZNS* c = client(handle);
  if (!c) return EZNS_BAD_HANDLE;
  if (!path) return EZNS_BAD_ARGUMENT;
  auto it = c->subscriptions.find(path + c->suffix);
  if (it == c->subscriptions.end()) return EZNS_OK;
  EZNSSubInfo& sub = it->second;
  switch (sub.state) {
    case EZNS_WANTED: c->subscriptions.erase(it); return EZNS_OK;
    case EZNS_REMOVE_WANTED: case EZNS_REMOVE_SENT: return EZNS_OK;
    case EZNS_SENT: case EZNS_CONFIRMED: break;
    default: return EZNS_BAD_STATE;
  }
  sub.state = EZNS_REMOVE_WANTED;
  if (c->server && sub.id) {
    send_cancel(c, sub.id);
    sub.state = EZNS_REMOVE_SENT;
  }
  return EZNS_OK;
}

}  // extern "C"

const char* zorl_get_namespace_suffix() {
  ose::PROCESS me = ose::current_process();
  if (ose::OSADDRESS kept = ose::get_envp(me, "NS_SUFFIX"))
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(kept));
  const char* system = platGetLocalSystemName();
  if (!system) return kNoSystemName;  // not kept: the next call tries again
  size_t length = std::strlen(system);
  // A buffer the process owns goes with it, wherever the process runs.
  ose::SIGNAL* kept_buf = ose::alloc(static_cast<ose::OSBUFSIZE>(kSuffixAt + length + 2), 0);
  char* suffix = reinterpret_cast<char*>(ose::bytes(kept_buf) + kSuffixAt);
  suffix[0] = '-';
  std::memcpy(suffix + 1, system, length + 1);
  ose::set_envp(me, "NS_SUFFIX", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(suffix)));
  return suffix;
}

int zorl_add_namespace(char* out, uint32_t size, const char* name) {
  if (!out || !name) return -1;
  const char* suffix = zorl_get_namespace_suffix();
  size_t n = std::strlen(name), s = std::strlen(suffix);
  if (n + s + 1 > size) return -1;
  std::memcpy(out, name, n);
  std::memcpy(out + n, suffix, s + 1);
  return static_cast<int>(n + s);
}

char* zorl_strip_namespace(char* name) {
  if (!name) return name;
  const char* suffix = zorl_get_namespace_suffix();
  size_t n = std::strlen(name), s = std::strlen(suffix);
  if (n > s && std::memcmp(name + n - s, suffix, s) == 0) name[n - s] = '\0';
  return name;
}
