// The proxy process: its start, its set-up as a stack process, its loop over
// the application's requests and the supervision both ways (the application
// and the socket layer).
#include "sock/sock_proxy.h"

#include <cstring>
#include <vector>

#include "bsdsocket/port.h"
#include "loadmod/memory.h"
#include "netstack/stack.h"
#include "ose/wire.h"
#include "sock/sock_disp.h"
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

using SocketList = std::vector<int, sys::StdAllocator<int>>;

class Proxy {
 public:
  Proxy(ose::PROCESS app, ose::PROCESS disp, const char* name) : app_(app), disp_(disp) {
    me_ = ose::current_process();
    sys::snprintf(name_, sizeof name_, "%s", name);
  }

  [[noreturn]] void run() {
    for (;;) {
      ose::SIGNAL* s = ose::receive(nullptr);
      if (!s) continue;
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
    try {
      sockets_.reserve(kMaxSockets);
    } catch (const std::bad_alloc&) {
      ose::error(kStopNoList);
    }
    ose::set_envp(me_, "PROXY_LIST", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(&sockets_)));
    ready_ = true;
    return true;
  }

  void handle(ose::SIGNAL* s) {
    const ose::SIGSELECT no = ose::sig_no(s);
    const ose::PROCESS from = ose::sender(&s);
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

  void request(ose::SIGNAL* s) {
    if (DBGPRINTF_TEST_PRI(2)) DBGPRINTF(2, "KEPO: %s received message time: %u.\n", name_, ose::get_milliseconds());
    ApiRequest r(ose::bytes(s), ose::sigsize(&s));
    CallEffect e;
    ProxyCtx c{bsd::bsdStack(), proc_, me_, name_};
    if (!c.st || !runRequest(c, r, &e)) {
      DBGPRINTF(4, "KEPO: %s Received unknown signal (0x%08x)\n", name_, ose::sig_no(s));
      ose::free_buf(&s);
      return;
    }
    if (e.opened >= 0) listSocket(r, e.opened);
    if (e.closed >= 0) unlistSocket(e.closed, "close()");
    reply(s, r, !quiet(r));
  }

  // Socket, accept: the new descriptor is the application's.
  void listSocket(ApiRequest& r, int d) {
    if (sockets_.size() >= kMaxSockets) {
      DBGPRINTF(4, "KEPO: %s socket(): Could not add socket %d to the Socket List: %s\n", name_, d, "list full");
      bsd::bsdStack()->so.sys_close(proc_, d);
      r.answer(-1, static_cast<uint32_t>(netstack::err::MFILE));
      return;
    }
    sockets_.push_back(d);
  }

  void unlistSocket(int d, const char* call) {
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it)
      if (*it == d) {
        sockets_.erase(it);
        return;
      }
    DBGPRINTF(4, "KEPO: %s %s: Could not remove socket %d from the Socket List: %s\n", name_, call, d, "not found");
  }

  // In the request's own buffer, shown as sent by the socket layer.
  void reply(ose::SIGNAL* s, ApiRequest& r, bool send) {
    if (!send) {
      if (DBGPRINTF_TEST_PRI(2))
        DBGPRINTF(2, "KEPO: %s not replying to 0x%x from 0x%x time: %u.\n", name_, app_, disp_,
                  ose::get_milliseconds());
      ose::free_buf(&s);
      return;
    }
    if (DBGPRINTF_TEST_PRI(2))
      DBGPRINTF(2, "KEPO: %s sending message to 0x%x from 0x%x time: %u.\n", name_, app_, disp_,
                ose::get_milliseconds());
    r.relocate();
    ose::send_w_s(&s, disp_, app_);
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
        sockets_.erase(sockets_.begin());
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
};

}  // namespace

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
