// The proxy process: its start, its set-up as a stack process, its loop over
// the application's requests and the supervision both ways (the application
// and the socket layer).
#include "sock/sock_proxy.h"

#include <cstring>

#include "bsdsocket/port.h"
#include "loadmod/memory.h"
#include "netstack/stack.h"
#include "ose/wire.h"
#include "sock/sock_async.h"
#include "sock/sock_disp.h"
#include "sock/sock_handover.h"
#include "sock/sock_signals.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"
#include "utils/sysalloc.h"

using ose::wire::put32;

namespace sock {

namespace {

constexpr ose::SIGSELECT kSaReplyNo = 0x5002;
// What a request in hand gets when the proxy cannot be set up: no proxy
// could be given to the application.
constexpr uint32_t kNoProxy = 35;
constexpr ose::OSERRCODE kStopNoList = 0x5100001;

bool hasEnded(ose::PROCESS pid) {
  const ose::PROCESS_TYPE t = ose::get_ptype(pid);
  return t == ose::OS_ZOOMBIE || t == ose::OS_ILLEGAL;
}

// Burst-mode sends wait for nothing; every other request is answered.
bool quiet(const ApiRequest& r) { return r.noReply() && (r.no() == kApiSendto || r.no() == kApiWrite); }

// setsockopt: +28 the descriptor, +44 the option name, +52 the value, +60
// its length.
constexpr unsigned kOptNameSlot = 2, kOptValueSlot = 3, kOptLenSlot = 4;
uint32_t optionOf(const ApiRequest& r) {
  return r.no() == kApiSetsockopt && r.holds(kOptLenSlot + 1) ? r.arg(kOptNameSlot) : 0;
}

class Proxy {
 public:
  Proxy(ose::PROCESS app, ose::PROCESS disp, const char* name) : app_(app), disp_(disp) {
    me_ = ose::current_process();
    sys::snprintf(name_, sizeof name_, "%s", name);
  }

  [[noreturn]] void run() {
    for (;;) {
      // With asynchronous sockets a pass runs whenever no signal came
      // within 100 ms.
      ose::SIGNAL* s = async_.count() ? ose::receive_w_tmo(kAsyncWaitMs, nullptr) : ose::receive(nullptr);
      if (!s) {
        asyncPass();
        continue;
      }
      if (!ready_ && !setUp(s)) exitOrderly();
      handle(s);
    }
  }

 private:
  // The stack process and the socket list; false (the signal in hand
  // answered when it is a request) when they cannot be had.
  bool setUp(ose::SIGNAL*& s) {
    ose::attach(nullptr, app_);
    const char* failure = nullptr;
    if (!bsd::bsdStack()) {
      failure = "KEPO: %s  The socket layer has no stack.\n";
    } else if (!(gvars_ = bsd::proxyGvarsNew())) {
      failure = "KEPO: %s  Couldn't allocate memory for gvars.\n";
    } else if (!(proc_ = static_cast<netstack::proc*>(sys::malloc(sizeof(netstack::proc))))) {
      failure = "KEPO: %s  Couldn't allocate memory for proxyProc.\n";
    }
    if (failure) {
      DBGPRINTF(4, failure, name_);
      if (gvars_) bsd::proxyGvarsFree(gvars_);
      gvars_ = nullptr;
      if (isForwarded(ose::sig_no(s)) && ose::sigsize(&s) >= kApiHeaderSize) {
        ApiRequest r(ose::bytes(s), ose::sigsize(&s));
        r.answer(-1, kNoProxy);
        reply(s, r, !quiet(r));
      } else {
        ose::free_buf(&s);
      }
      return false;
    }
    std::memset(static_cast<void*>(proc_), 0, sizeof *proc_);
    ose::set_envp(me_, "PROXY_GVARS", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(gvars_)));
    proc_->p_apppid = app_;
    bsd::proc0_init(proc_);
    if (!sockets_.init(kMaxSockets)) ose::error(kStopNoList);
    ose::set_envp(me_, "PROXY_LIST", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(&sockets_)));
    ready_ = true;
    return true;
  }

  void handle(ose::SIGNAL* s) {
    const ose::SIGSELECT no = ose::sig_no(s);
    const ose::PROCESS from = ose::sender(&s);
    // A hand-over comes from the giving application's proxy, shown as sent
    // by that application.
    if (isForwarded(no) && from != app_ && ose::sigsize(&s) >= kApiHeaderSize && adopt(s, from)) return;
    // Requests come from the application, forwarded by the dispatcher.
    if (isForwarded(no) && from == app_) {
      request(s);
    } else if (no == ose::OS_ATTACH_SIG && from == app_ && hasEnded(app_)) {
      ose::free_buf(&s);
      applicationDied();
    } else if (no == kProxyDied && from == disp_ && hasEnded(disp_)) {
      DBGPRINTF(3, "KEPO: %s SOCK Monitor process died.\n", name_);
      ose::free_buf(&s);
      ose::kill_proc(me_);
    } else if (no >= kUnixSigFirst && no <= kUnixSigLast && from == app_) {
      if (DBGPRINTF_TEST_PRI(2)) DBGPRINTF(2, "KEPO: %s received Unix signal (0x%x).\n", name_, no);
      bsd::bsdSigAck(proc_, static_cast<int>(no - 0x2F00));
      ose::free_buf(&s);
    } else if (no == kSaReplyNo) {
      if (DBGPRINTF_TEST_PRI(2) && ose::sigsize(&s) >= kSaSize)
        DBGPRINTF(2, "KEPO: %s received SA lookup response dest 0x%x src 0x%x id %d.\n", name_,
                  ose::wire::get32(s, kSaDest), ose::wire::get32(s, kSaSource),
                  static_cast<int>(ose::wire::get32(s, kSaId)));
      ose::free_buf(&s);
    } else {
      DBGPRINTF(4, "KEPO: %s Received unknown signal (0x%08x)\n", name_, no);
      ose::free_buf(&s);
    }
  }

  ProxyCtx ctx() { return ProxyCtx{bsd::bsdStack(), proc_, me_, name_}; }

  __attribute__((noinline)) void asyncPass() {
    const ProxyCtx c = ctx();
    if (ready_ && async_.count() && c.st) sockProxyAsyncMode(c, app_, async_);
  }
  SockDisp* dispatcher() const { return sockDispOfBlock(ose::get_bid(me_)); }

  // A hand-over sent on by a giving proxy (also this one): adopted and
  // answered to the giving application; false when s is none.
  // Out of line, as setAsync and handOver: the proxy's stack is small.
  __attribute__((noinline)) bool adopt(ose::SIGNAL* s, ose::PROCESS giver) {
    ApiRequest r(ose::bytes(s), ose::sigsize(&s));
    const ProxyCtx c = ctx();
    if (!c.st || optionOf(r) != kHandOverOption) return false;
    if (!handOverAdopt(c, ProxyOwn{sockets_, async_}, dispatcher(), giver, r)) return false;
    if (DBGPRINTF_TEST_PRI(2)) DBGPRINTF(2, "KEPO: %s setsockopt() returning %d errno %d.\n", name_,
                                         static_cast<int>(ose::wire::get32(s, kApiResult)),
                                         static_cast<int>(ose::wire::get32(s, kApiErrno)));
    reply(s, r, true, giver);
    return true;
  }

  // setsockopt 1024: the descriptor asynchronous (value non-zero) or
  // ordinary again; no stack call.
  __attribute__((noinline)) void setAsync(ApiRequest& r) {
    const int d = static_cast<int>(r.arg(0));
    if (DBGPRINTF_TEST_PRI(2))
      DBGPRINTF(2, "KEPO: %s setsockopt() called with socket %d, level %d name %d.\n", name_, d,
                static_cast<int>(r.arg(1)), static_cast<int>(kAsyncOption));
    bool bad = false;
    const uint8_t* value = r.ref(kOptValueSlot, 4, &bad);
    int32_t result = 0;
    uint32_t err = 0;
    if (bad || !value || r.arg(kOptLenSlot) < 4) {
      result = -1, err = static_cast<uint32_t>(netstack::err::INVAL);
    } else if (ose::wire::get32(value, 0) == 0) {
      async_.remove(d);
    } else if (d < 0 || d >= kAsyncFds) {
      // The set has no bit for it: counted alone it would keep the proxy
      // polling for ever.
      result = -1, err = static_cast<uint32_t>(netstack::err::INVAL);
    } else if (!sockets_.has(d)) {
      // Every pass's select would fail on it, for every other socket too.
      result = -1, err = static_cast<uint32_t>(netstack::err::BADF);
    } else if (!async_.add(d)) {
      DBGPRINTF(4, "KEPO: %s setsockopt(): Could not make socket %d aynchronous\n", name_, d);
    }
    r.answer(result, err);
    if (DBGPRINTF_TEST_PRI(2))
      DBGPRINTF(2, "KEPO: %s setsockopt() returning %d errno %d.\n", name_, static_cast<int>(result),
                static_cast<int>(err));
  }

  // setsockopt 0x1009 from the application: given away when listed;
  // unlisted, it may be this application's own hand-over coming back.
  __attribute__((noinline)) void handOver(const ProxyCtx& c, ose::SIGNAL* s, ApiRequest& r) {
    const int d = static_cast<int>(r.arg(0));
    if (DBGPRINTF_TEST_PRI(2))
      DBGPRINTF(2, "KEPO: %s setsockopt() called with socket %d, level %d name %d.\n", name_, d,
                static_cast<int>(r.arg(1)), static_cast<int>(kHandOverOption));
    if (!sockets_.has(d)) {
      if (adopt(s, app_)) return;
      r.answer(-1, static_cast<uint32_t>(netstack::err::BADF));
    } else if (handOverGive(c, ProxyOwn{sockets_, async_}, dispatcher(), app_, s, r)) {
      return;
    }
    if (DBGPRINTF_TEST_PRI(2))
      DBGPRINTF(2, "KEPO: %s setsockopt() returning %d errno %d.\n", name_, -1,
                static_cast<int>(ose::wire::get32(s, kApiErrno)));
    reply(s, r, true);
  }

  void request(ose::SIGNAL* s) {
    if (DBGPRINTF_TEST_PRI(2)) DBGPRINTF(2, "KEPO: %s received message time: %u.\n", name_, ose::get_milliseconds());
    ApiRequest r(ose::bytes(s), ose::sigsize(&s));
    CallEffect e;
    ProxyCtx c = ctx();
    const uint32_t option = r.size() >= kApiHeaderSize ? optionOf(r) : 0;
    if (c.st && option == kAsyncOption) {
      setAsync(r);
      reply(s, r, true);
      return;
    }
    if (c.st && option == kHandOverOption) {
      handOver(c, s, r);
      return;
    }
    if (!c.st || !runRequest(c, r, &e)) {
      DBGPRINTF(4, "KEPO: %s Received unknown signal (0x%08x)\n", name_, ose::sig_no(s));
      ose::free_buf(&s);
      return;
    }
    if (e.opened >= 0) listSocket(r, e.opened, e.accepted ? "accept()" : "socket()");
    if (e.closed >= 0) unlistSocket(e.closed, "close()");
    reply(s, r, !quiet(r));
  }

  // Socket, accept: the new descriptor is the application's.
  void listSocket(ApiRequest& r, int d, const char* call) {
    if (!sockets_.append(d)) {
      DBGPRINTF(4, "KEPO: %s %s: Could not add socket %d to the Socket List: %s\n", name_, call, d, "list full");
      bsd::bsdStack()->so.sys_close(proc_, d);
      r.answer(-1, static_cast<uint32_t>(netstack::err::MFILE));
    }
  }

  void unlistSocket(int d, const char* call) {
    if (sockets_.remove(d)) {
      async_.remove(d);
      return;
    }
    DBGPRINTF(4, "KEPO: %s %s: Could not remove socket %d from the Socket List: %s\n", name_, call, d, "not found");
  }

  // In the request's own buffer, shown as sent by the socket layer, to the
  // application or (a hand-over) the giving one.
  void reply(ose::SIGNAL* s, ApiRequest& r, bool send, ose::PROCESS to = 0) {
    if (!to) to = app_;
    if (!send) {
      if (DBGPRINTF_TEST_PRI(2))
        DBGPRINTF(2, "KEPO: %s not replying to 0x%x from 0x%x time: %u.\n", name_, to, disp_,
                  ose::get_milliseconds());
      ose::free_buf(&s);
      return;
    }
    if (DBGPRINTF_TEST_PRI(2))
      DBGPRINTF(2, "KEPO: %s sending message to 0x%x from 0x%x time: %u.\n", name_, to, disp_,
                ose::get_milliseconds());
    r.relocate();
    ose::send_w_s(&s, disp_, to);
  }

  // Every socket of the application closed, the stack process undone, then
  // the orderly exit.
  [[noreturn]] void applicationDied() {
    if (DBGPRINTF_TEST_PRI(2))
      DBGPRINTF(2, "KEPO: %s Application process (pid 0x%x) died - killing ourselves (pid 0x%x).\n", name_, app_,
                me_);
    if (ready_) {
      netstack::Stack* st = bsd::bsdStack();
      while (!sockets_.empty()) {
        const int d = sockets_.front();
        if (DBGPRINTF_TEST_PRI(2)) DBGPRINTF(2, "KEPO: %s close() called with socket %d.\n", name_, d);
        if (st) st->so.sys_close(proc_, d);
        async_.remove(d);
        sockets_.remove(d);
      }
      // Sockets handed to this proxy and not yet adopted have no other owner.
      if (SockDisp* disp = dispatcher(); disp && st) {
        for (;;) {
          const int s = st->splnet();
          netstack::socket* so = disp->handOvers.abandon(me_);
          if (so) st->so.soclose(so);
          st->splx(s);
          if (!so) break;
        }
      }
      bsd::proc0_delete(proc_);
      sys::free(proc_);
      proc_ = nullptr;
      ose::set_envp(me_, "PROXY_GVARS", 0);
      ose::set_envp(me_, "PROXY_LIST", 0);
      bsd::proxyGvarsFree(gvars_);
      gvars_ = nullptr;
    }
    exitOrderly();
  }

  [[noreturn]] void exitOrderly() {
    ose::SIGNAL* bye = ose::alloc(kProxyNoticeSize, kProxyExit);
    put32(bye, 4, 0);
    put32(bye, kProxyNoticeApp, app_);
    ose::send(&bye, disp_);
    ose::kill_proc(me_);
    for (;;) ose::receive(nullptr);
  }

  ose::PROCESS app_, disp_, me_ = 0;
  char name_[101] = {};
  bool ready_ = false;
  bsd::ProxyGvars* gvars_ = nullptr;
  netstack::proc* proc_ = nullptr;
  SocketList sockets_;
  AsyncSet async_;
};

}  // namespace

SocketList::~SocketList() { sys::free(links_); }

bool SocketList::init(uint32_t capacity) {
  sys::free(links_);
  links_ = static_cast<Link*>(sys::malloc(sizeof(Link) * capacity));
  cap_ = links_ ? capacity : 0;
  n_ = 0;
  head_ = tail_ = -1;
  for (uint32_t i = 0; i < cap_; ++i) links_[i] = {-1, -1, false};
  return links_ != nullptr;
}

bool SocketList::has(int d) const { return d >= 0 && static_cast<uint32_t>(d) < cap_ && links_[d].in; }

bool SocketList::append(int d) {
  if (d < 0 || static_cast<uint32_t>(d) >= cap_ || links_[d].in) return false;
  links_[d] = {tail_, -1, true};
  if (tail_ >= 0)
    links_[tail_].next = d;
  else
    head_ = d;
  tail_ = d;
  ++n_;
  return true;
}

bool SocketList::remove(int d) {
  if (!has(d)) return false;
  Link& l = links_[d];
  if (l.prev >= 0)
    links_[l.prev].next = l.next;
  else
    head_ = l.next;
  if (l.next >= 0)
    links_[l.next].prev = l.prev;
  else
    tail_ = l.prev;
  l = {-1, -1, false};
  --n_;
  return true;
}

void sockProxyMain() {
  dize_set_heap_return(0);
  const ose::PROCESS me = ose::current_process();
  char name[101] = "?";
  if (ose::PCB* pcb = ose::get_pcb(me)) {
    sys::snprintf(name, sizeof name, "%s", pcb->name ? pcb->name : "?");
    ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(pcb);
    ose::free_buf(&s);
  }
  const auto app = static_cast<ose::PROCESS>(ose::get_envp(me, "PROXY_APP_PID"));
  ose::PROCESS disp = 0;
  while (!disp) {
    ose::SIGNAL* s = ose::receive(nullptr);
    if (!s) continue;
    if (ose::sig_no(s) == kProxyInit) {
      disp = ose::sender(&s);
    } else {
      DBGPRINTF(4, "KEPO: %s Received unknown signal (0x%08x) before init signal.\n", name, ose::sig_no(s));
    }
    ose::free_buf(&s);
  }
  // The socket layer's death ends the proxy.
  ose::SIGNAL* watch = ose::alloc(kProxyNoticeSize, kProxyDied);
  std::memset(ose::bytes(watch) + 4, 0, kProxyNoticeSize - 4);
  ose::attach(&watch, disp);
  Proxy(app, disp, name).run();
}

}  // namespace sock
