#include "peers/name_server.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "ose/wire.h"

namespace peers {

namespace {

using ose::PROCESS;
using ose::SIGNAL;
using ose::SIGSELECT;

// Attach signal: its sender is the peer that died.
constexpr SIGSELECT kPeerGone = 0x7BFE;

// A path names exactly one service name: subscribers ask for the service they
// will hunt.
bool matches(std::string_view path, std::string_view name) { return path == name; }

// The NUL-terminated text at off when it ends inside the signal, else null.
const char* text_at(SIGNAL* s, size_t off) {
  size_t size = ose::sigsize(&s);
  if (size <= off) return nullptr;
  const uint8_t* p = ose::bytes(s) + off;
  return memchr(p, 0, size - off) ? reinterpret_cast<const char*>(p) : nullptr;
}

void put_text(SIGNAL* s, size_t off, std::string_view text) {
  memcpy(ose::bytes(s) + off, text.data(), text.size());
  ose::bytes(s)[off + text.size()] = 0;
}

class Registry {
 public:
  void handle(SIGNAL* s) {
    PROCESS from = ose::sender(&s);
    switch (ose::sig_no(s)) {
      case ns::kAdd: add(s, from); break;
      case ns::kRemove: remove(s, from); break;
      case ns::kSubscribe: subscribe(s, from); break;
      case ns::kCancel: cancel(s, from); break;
      case kPeerGone: gone(from); break;
      default: break;  // not ours: dropped
    }
  }

 private:
  struct Subscription {
    PROCESS owner;
    std::string path;
  };

  void add(SIGNAL* s, PROCESS from) {
    const char* name = text_at(s, ns::kName);
    if (!name || !*name) return answer(ns::kAddReply, from, ns::kMalformed, "");
    auto [it, fresh] = names_.try_emplace(name, from);
    if (!fresh) return answer(ns::kAddReply, from, it->second == from ? ns::kOk : ns::kHeldByOther, name);
    watch(from);
    answer(ns::kAddReply, from, ns::kOk, name);
    indicate(ns::kAdded, it->first);
  }

  // A name nobody holds is already removed: that is success too.
  void remove(SIGNAL* s, PROCESS from) {
    const char* name = text_at(s, ns::kName);
    if (!name || !*name) return answer(ns::kRemoveReply, from, ns::kMalformed, "");
    auto it = names_.find(name);
    if (it != names_.end() && it->second != from) return answer(ns::kRemoveReply, from, ns::kHeldByOther, name);
    answer(ns::kRemoveReply, from, ns::kOk, name);
    if (it == names_.end()) return;
    std::string removed = it->first;
    names_.erase(it);
    indicate(ns::kRemoved, removed);
  }

  // Without a path there is nothing to answer to: dropped.
  void subscribe(SIGNAL* s, PROCESS from) {
    const char* path = text_at(s, ns::kPath);
    if (!path || !*path) return;
    uint32_t id = next_id_++;
    const Subscription& sub = subs_.emplace(id, Subscription{from, path}).first->second;
    watch(from);
    size_t len = sub.path.size();
    SIGNAL* r = ose::alloc(static_cast<ose::OSBUFSIZE>(ns::kReplyPath + len + 1), ns::kSubscribeReply);
    ose::wire::put32(r, ns::kId, id);
    put_text(r, ns::kReplyPath, sub.path);
    ose::send(&r, from);
    for (const auto& [name, holder] : names_)
      if (matches(sub.path, name)) notify(ns::kAdded, id, sub, name);
  }

  // Only the owner ends a subscription; the id is echoed either way.
  void cancel(SIGNAL* s, PROCESS from) {
    if (ose::sigsize(&s) < ns::kId + 4) return;
    uint32_t id = ose::wire::get32(s, ns::kId);
    auto it = subs_.find(id);
    if (it != subs_.end() && it->second.owner == from) subs_.erase(it);
    SIGNAL* r = ose::alloc(ns::kId + 4, ns::kCancelReply);
    ose::wire::put32(r, ns::kId, id);
    ose::send(&r, from);
  }

  // A dead peer's subscriptions go quietly; its names are removed for all.
  void gone(PROCESS peer) {
    watched_.erase(peer);
    std::erase_if(subs_, [&](const auto& e) { return e.second.owner == peer; });
    for (auto it = names_.begin(); it != names_.end();) {
      if (it->second != peer) {
        ++it;
        continue;
      }
      std::string removed = it->first;
      it = names_.erase(it);
      indicate(ns::kRemoved, removed);
    }
  }

  void watch(PROCESS peer) {
    if (!watched_.insert(peer).second) return;
    SIGNAL* a = ose::alloc(4, kPeerGone);
    ose::attach(&a, peer);
  }

  void answer(SIGSELECT number, PROCESS to, uint32_t status, std::string_view name) {
    SIGNAL* r = ose::alloc(static_cast<ose::OSBUFSIZE>(ns::kReplyName + name.size() + 1), number);
    ose::wire::put32(r, ns::kStatus, status);
    put_text(r, ns::kReplyName, name);
    ose::send(&r, to);
  }

  void indicate(SIGSELECT number, const std::string& name) {
    for (const auto& [id, sub] : subs_)
      if (matches(sub.path, name)) notify(number, id, sub, name);
  }

  void notify(SIGSELECT number, uint32_t id, const Subscription& sub, std::string_view name) {
    size_t path_at = name.size() + 1;
    SIGNAL* r = ose::alloc(static_cast<ose::OSBUFSIZE>(ns::kStrings + path_at + sub.path.size() + 1), number);
    ose::wire::put32(r, ns::kId, id);
    ose::wire::put32(r, ns::kNameOffset, 0);
    ose::wire::put32(r, ns::kPathOffset, static_cast<uint32_t>(path_at));
    put_text(r, ns::kStrings, name);
    put_text(r, ns::kStrings + path_at, sub.path);
    ose::send(&r, sub.owner);
  }

  std::map<std::string, PROCESS, std::less<>> names_;  // name -> the process that published it
  std::map<uint32_t, Subscription> subs_;
  std::set<PROCESS> watched_;  // peers attached to, once each
  uint32_t next_id_ = 1;
};

}  // namespace

PROCESS NameServer::start(ose::Kernel& kernel, ose::OSPRIORITY priority) {
  return kernel.spawn(kProcessName, [] {
    static const SIGSELECT any[] = {0};
    Registry registry;
    for (;;) {
      SIGNAL* s = ose::receive(any);
      registry.handle(s);
      ose::free_buf(&s);
    }
  }, priority);
}

}  // namespace peers
