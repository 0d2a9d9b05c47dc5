// Socket hand-over: a socket given by one application's proxy and adopted by another's.
#include "sock/sock_handover.h"

#include "bsdsocket/handover.h"
#include "netstack/stack.h"
#include "ose/wire.h"
#include "sock/sock_async.h"
#include "sock/sock_disp.h"
#include "sock/sock_proxy.h"
#include "sock/sock_signals.h"
#include "utils/dbgprintf.h"

namespace sock {

namespace {

constexpr uint32_t kBadRequest = 22, kNoProxy = 35;
constexpr unsigned kValueSlot = 3, kValueLenSlot = 4;

// The registry is shared by the block's proxies; the stack's level lock
// keeps their turns apart.
class Locked {
 public:
  explicit Locked(netstack::Stack* st) : st_(st), s_(st->splnet()) {}
  ~Locked() { st_->splx(s_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  netstack::Stack* st_;
  int s_;
};

void closeLost(const ProxyCtx& c, netstack::socket* so) {
  Locked l(c.st);
  c.st->so.soclose(so);
}

}  // namespace

uint32_t socketWord(const netstack::socket* so) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(so)); }

bool HandOvers::give(netstack::socket* so, ose::PROCESS receiver, ose::PROCESS giver) {
  try {
    return flights_.emplace(Key{receiver, socketWord(so)}, Flight{so, giver}).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

netstack::socket* HandOvers::claim(uint32_t word, ose::PROCESS receiver, ose::PROCESS giver) {
  auto it = flights_.find(Key{receiver, word});
  if (it == flights_.end() || it->second.giver != giver) return nullptr;
  netstack::socket* so = it->second.so;
  flights_.erase(it);
  return so;
}

netstack::socket* HandOvers::abandon(ose::PROCESS receiver) {
  auto it = flights_.lower_bound(Key{receiver, 0});
  if (it == flights_.end() || it->first.first != receiver) return nullptr;
  netstack::socket* so = it->second.so;
  flights_.erase(it);
  return so;
}

bool handOverGive(const ProxyCtx& c, ProxyOwn own, SockDisp* disp, ose::PROCESS app, ose::SIGNAL*& sig,
                  ApiRequest& r) {
  const int d = static_cast<int>(r.arg(0));
  bool bad = false;
  const uint8_t* value = r.ref(kValueSlot, 4, &bad);
  if (bad || !value || r.arg(kValueLenSlot) < 4) {
    r.answer(-1, kBadRequest);
    return false;
  }
  // The dispatcher wrote a proxy of this layer there; an application that
  // wrote its own proxy a request names no other process through it.
  const ose::PROCESS receiver = ose::wire::get32(value, 0);
  if (!disp || !disp->isProxy(receiver)) {
    r.answer(-1, kNoProxy);
    return false;
  }
  netstack::file* fp = c.st->kern.getfile(c.p, d);
  netstack::socket* so = fp && fp->f_type == netstack::DTYPE_SOCKET ? fp->f_data : nullptr;
  if (!so) {
    r.answer(-1, static_cast<uint32_t>(netstack::err::BADF));
    return false;
  }
  bool kept;
  {
    Locked l(c.st);
    kept = disp->handOvers.give(so, receiver, app);
  }
  if (!kept) {
    r.answer(-1, static_cast<uint32_t>(netstack::err::NOBUFS));
    return false;
  }
  own.sockets.remove(d);
  ose::wire::put32(r.bytes(), kApiErrno, socketWord(so));
  bsd::bsdclose_half(c.p, d);
  own.async.remove(d);
  if (DBGPRINTF_TEST_PRI(2))
    DBGPRINTF(2, "KEPO: %s setsockopt(): socket %d handed to 0x%x.\n", c.name, d, receiver);
  r.relocate();
  ose::send_w_s(&sig, app, receiver);
  return true;
}

bool handOverAdopt(const ProxyCtx& c, ProxyOwn own, SockDisp* disp, ose::PROCESS giver, ApiRequest& r) {
  if (!disp) return false;
  netstack::socket* so;
  {
    Locked l(c.st);
    so = disp->handOvers.claim(ose::wire::get32(r.bytes(), kApiErrno), c.self, giver);
  }
  if (!so) return false;
  const int minimum = static_cast<int>(r.arg(0));
  netstack::file* fp = nullptr;
  int fd = -1;
  if (int err = bsd::falloc_socket(c.p, &fp, &fd, minimum < 0 ? 0 : minimum, so)) {
    // In no proxy's table, nobody could ever close it.
    closeLost(c, so);
    r.answer(-1, static_cast<uint32_t>(err));
    return true;
  }
  if (!own.sockets.append(fd)) {
    DBGPRINTF(4, "KEPO: %s setsockopt(): Could not add socket %d to the Socket List: %s\n", c.name, fd,
              "list full");
    c.st->so.sys_close(c.p, fd);
    r.answer(-1, static_cast<uint32_t>(netstack::err::MFILE));
    return true;
  }
  if (DBGPRINTF_TEST_PRI(2)) DBGPRINTF(2, "KEPO: %s setsockopt(): socket %d adopted.\n", c.name, fd);
  // The socket's address stays in the block: the giver sees the plain result.
  r.answer(0, 0);
  return true;
}

}  // namespace sock
