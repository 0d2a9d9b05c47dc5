// The router's addresses as the socket layer lists them, and the active one.
#include "sock/sock_addrs.h"

#include "ose/wire.h"
#include "sock/sock_signals.h"
#include "utils/oshelp.h"

namespace sock {

namespace {

constexpr uint32_t kKeySize = 4;

struct Key {
  uint8_t bytes[kKeySize];
  explicit Key(uint32_t addr) { ose::wire::put32(bytes, 0, addr); }
};

uint32_t addrOf(const void* entry) { return ose::wire::get32(static_cast<const uint8_t*>(entry), 0); }

void freeEntry(void* entry, void* list) {
  void* taken = nullptr;
  sllHdlRemove(static_cast<SllHdlList*>(list), entry, &taken);
  bfree(taken);
}

}  // namespace

bool AddrBook::init() {
  if (!list_) list_ = sllHdlInit(kMaxAddrs, kKeySize, SLL_HDL_DBG_FAILURE);
  return list_ != nullptr;
}

AddrBook::~AddrBook() {
  if (!list_) return;
  sllHdlForEach(list_, freeEntry, list_);
  sllHdlDestroy(list_);
}

AddrBook::Result AddrBook::add(uint32_t addr) {
  Key key(addr);
  if (sllHdlLookup(list_, key.bytes)) return {Outcome::Held};
  void* entry = bmalloc(kKeySize);
  if (!entry) return {Outcome::NoElement};
  ose::wire::put32(static_cast<uint8_t*>(entry), 0, addr);
  if (uint32_t rc = sllHdlAdd(list_, entry); rc != SLL_HDL_OK) {
    bfree(entry);
    return {Outcome::Refused, rc};
  }
  if (active_) return {Outcome::Added};
  active_ = addr;
  return {Outcome::Activated};
}

AddrBook::Result AddrBook::remove(uint32_t addr) {
  Key key(addr);
  void* entry = nullptr;
  if (uint32_t rc = sllHdlRemove(list_, key.bytes, &entry); rc != SLL_HDL_OK) return {Outcome::NotFound, rc};
  bfree(entry);
  if (addr != active_) return {Outcome::Removed};
  const void* oldest = sllHdlFirst(list_);
  active_ = oldest ? addrOf(oldest) : 0;
  return {Outcome::Deactivated};
}

uint32_t AddrBook::size() const { return list_ ? list_->curListSize : 0; }

uint32_t AddrBook::at(uint32_t i) const {
  struct Walk {
    uint32_t want, seen = 0, addr = 0;
  } w{i};
  sllHdlForEach(
      list_,
      [](void* entry, void* arg) {
        auto* w = static_cast<Walk*>(arg);
        if (w->seen++ == w->want) w->addr = addrOf(entry);
      },
      &w);
  return w.addr;
}

bool AddrBook::holds(uint32_t addr) const {
  Key key(addr);
  return sllHdlLookup(list_, key.bytes) != nullptr;
}

}  // namespace sock
