// The dispatcher of the socket service: the application list, the proxies'
// creation and supervision, the forwarding of requests and the hand-over's
// rewrite.
#include "sock/sock_disp.h"

#include <cstring>

#include "ose/wire.h"
#include "sock/sock_proxy.h"
#include "sock/sock_shell.h"
#include "sock/sock_signals.h"
#include "utils/dbgprintf.h"
#include "utils/ezns.h"
#include "utils/fmt.h"

using ose::wire::get32;
using ose::wire::put32;

namespace sock {

namespace {

constexpr const char* kDispVar = "SOCK_DISP";
constexpr uint32_t kNoProxy = 35, kBadRequest = 22;

bool hasEnded(ose::PROCESS pid) {
  const ose::PROCESS_TYPE t = ose::get_ptype(pid);
  return t == ose::OS_ZOOMBIE || t == ose::OS_ILLEGAL;
}

void ownName(char* out, size_t room) {
  out[0] = 0;
  if (ose::PCB* pcb = ose::get_pcb(ose::current_process())) {
    sys::snprintf(out, room, "%s", pcb->name ? pcb->name : "");
    ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(pcb);
    ose::free_buf(&s);
  }
}

}  // namespace

SockDisp* sockDispOfBlock(ose::PROCESS block) {
  return reinterpret_cast<SockDisp*>(static_cast<uintptr_t>(ose::get_envp(block, kDispVar)));
}

SockDisp::SockDisp(uint32_t ezns) {
  const ose::PROCESS me = ose::current_process();
  if (char* r = ose::get_env(ose::get_bid(me), "REALM")) {
    sys::snprintf(realm_, sizeof realm_, "%s", r);
    ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(r);
    ose::free_buf(&s);
  }
  sockRegShellCmds(realm_);
  std::memset(trace_, 0, sizeof trace_);
  traceIndex_ = 0;
  ownName(procName_, sizeof procName_);
  ose::set_envp(ose::get_bid(me), kDispVar, static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(this)));
  char service[40];
  sys::snprintf(service, sizeof service, "%s:%s", "socketService", realm_);
  const uint32_t status = ezns ? ezns_RegisterName(ezns, service) : EZNS_BAD_HANDLE;
  if (status == EZNS_OK)
    DBGPRINTF(3, "%s: sockSockRegService: Registered %s service on Name Server\n", procName_, service);
  else
    DBGPRINTF(5, "%s: sockSockRegService: Couldn't register %s service on Name Server, ezns status %d\n", procName_,
              service, static_cast<int>(status));
}

SockDisp::~SockDisp() {
  const ose::PROCESS block = ose::get_bid(ose::current_process());
  if (sockDispOfBlock(block) == this) ose::set_envp(block, kDispVar, 0);
  // A proxy asleep in the stack would wake into a stack that is gone.
  for (auto& [app, e] : list_) {
    ose::detach(&e.attach);
    if (!hasEnded(e.proxy)) ose::kill_proc(e.proxy);
  }
  list_.clear();
  proxies_.clear();
}

int SockDisp::main(ose::SIGNAL* sig) {
  const ose::SIGSELECT no = ose::sig_no(sig);
  if (isForwarded(no)) {
    forward(sig);
    return 1;
  }
  switch (no) {
    case kProxyDied:
      proxyDied(sig);
      return 1;
    case kProxyExit:
      proxyExit(sig);
      return 1;
    case ose::OS_ATTACH_SIG:
      // A death notice is the kernel's only once its sender has ended.
      if (!hasEnded(ose::sender(&sig))) {
        DBGPRINTF(4, "%s sockProxyDispMain: death notice from the live process 0x%08x dropped.\n", procName_,
                  ose::sender(&sig));
        ose::free_buf(&sig);
        return 1;
      }
      DBGPRINTF(4, "%s sockProxyDispMain: SOCK Monitor process died.\n", procName_);
      ose::free_buf(&sig);
      ose::kill_proc(ose::current_process());
      return 1;
    default:
      return 0;
  }
}

void SockDisp::answer(ose::SIGNAL* sig, uint32_t err) {
  const size_t size = ose::sigsize(&sig);
  if (size < kApiHeaderSize) {
    ose::free_buf(&sig);
    return;
  }
  // A burst-mode send waits for nothing: an answer would stay queued.
  const uint32_t no = ose::sig_no(sig);
  if (ose::bytes(sig)[kApiNoReply] && (no == kApiSendto || no == kApiWrite)) {
    ose::free_buf(&sig);
    return;
  }
  put32(sig, kApiResult, 0xFFFFFFFFu);
  put32(sig, kApiErrno, err);
  ose::PROCESS from = ose::sender(&sig);
  ose::send(&sig, from);
}

void SockDisp::forward(ose::SIGNAL* sig) {
  const ose::PROCESS app = ose::sender(&sig);
  if (ose::sigsize(&sig) < kApiHeaderSize) {
    DBGPRINTF(4, "%s sockProxyDispMain: request 0x%x of %u bytes from 0x%08x dropped.\n", procName_,
              ose::sig_no(sig), static_cast<unsigned>(ose::sigsize(&sig)), app);
    ose::free_buf(&sig);
    return;
  }
  const ose::PROCESS proxy = findProxy(app);
  if (!proxy) {
    answer(sig, kNoProxy);
    return;
  }
  if (ose::sig_no(sig) == kApiSetsockopt && ose::sigsize(&sig) >= kSetsockoptValue + 4 &&
      get32(sig, kSetsockoptName) == kHandOverOption && !rewriteHandOver(sig))
    return;
  ose::send_w_s(&sig, app, proxy);
}

bool SockDisp::rewriteHandOver(ose::SIGNAL* sig) {
  uint8_t* b = ose::bytes(sig);
  const uint32_t size = ose::sigsize(&sig);
  const uint32_t here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
  const uint32_t value = get32(b, kSetsockoptValue);
  const uint32_t offset = value - get32(b, kApiOwn);
  if (!value || offset > size || size - offset < 4) {
    answer(sig, kBadRequest);
    return false;
  }
  put32(b, kSetsockoptValue, here + offset);
  put32(b, kApiOwn, here);
  const ose::PROCESS target = get32(b, offset);
  const ose::PROCESS proxy = findProxy(target);
  if (!proxy) {
    answer(sig, kNoProxy);
    return false;
  }
  put32(b, offset, proxy);
  return true;
}

ose::PROCESS SockDisp::proxyOf(ose::PROCESS app) const {
  auto it = list_.find(app);
  return it == list_.end() ? 0 : it->second.proxy;
}

ose::PROCESS SockDisp::findProxy(ose::PROCESS app) {
  if (ose::PROCESS p = proxyOf(app)) return p;
  if (list_.size() >= capacity_) {
    DBGPRINTF(4, "sockFindProxy: Could not add application 0x%x to the Application List: %s.\n", app,
              "the list is full");
    return 0;
  }
  char name[48];
  sys::snprintf(name, sizeof name, "%s:%s.0x%x", "sockPxy", realm_, app);
  const ose::PROCESS me = ose::current_process();
  const ose::PROCESS proxy = ose::create_process(ose::OS_PRI_PROC, name, sockProxyMain, kProxyStack, kProxyPriority,
                                                 0, ose::get_bid(me), nullptr, 0, 0);
  if (!proxy) {
    DBGPRINTF(4, "sockFindProxy: Failed to create the proxy of app pid 0x%x.\n", app);
    return 0;
  }
  if (DBGPRINTF_TEST_PRI(2))
    DBGPRINTF(2, "sockFindProxy: Creating application proxy %s pid 0x%x for app pid 0x%x.\n", name, proxy, app);
  ose::set_envp(proxy, "PROXY_APP_PID", app);
  ose::SIGNAL* died = ose::alloc(kProxyNoticeSize, kProxyDied);
  put32(died, 4, 0);
  put32(died, kProxyNoticeApp, app);
  Entry e{proxy, ose::attach(&died, proxy)};
  if (DBGPRINTF_TEST_PRI(2)) DBGPRINTF(2, "sockFindProxy: attachRef 0x%x.\n", e.attach);
  try {
    proxies_.emplace(proxy, app);
    list_.emplace(app, e);
  } catch (const std::bad_alloc&) {
    proxies_.erase(proxy);
    DBGPRINTF(4,
              "sockFindProxy: Could not add application 0x%x to the Application List: %s.  Detaching with "
              "attachRef 0x%x.\n",
              app, "no memory", e.attach);
    ose::detach(&e.attach);
    ose::kill_proc(proxy);
    return 0;
  }
  ose::SIGNAL* init = ose::alloc(kProxyInitSize, kProxyInit);
  put32(init, 4, 0);
  ose::send(&init, proxy);
  ose::start(proxy);
  return proxy;
}

void SockDisp::proxyDied(ose::SIGNAL* sig) {
  const ose::PROCESS dead = ose::sender(&sig);
  const ose::PROCESS app = ose::sigsize(&sig) >= kProxyNoticeSize ? get32(sig, kProxyNoticeApp) : 0;
  // Only the kernel's notice of a listed proxy's end counts; an orderly exit
  // was detached before its notice could matter.
  if (proxyOf(app) != dead || !hasEnded(dead)) {
    DBGPRINTF(4, "%s sockProxyDispMain: notice 0x%x from 0x%08x for application 0x%08x dropped.\n", procName_,
              kProxyDied, dead, app);
    ose::free_buf(&sig);
    return;
  }
  DBGPRINTF(4, "%s sockProxyDispMain: Application proxy (pid 0x%08x) died.\n", procName_, dead);
  ose::free_buf(&sig);
  list_.erase(app);
  proxies_.erase(dead);
  ose::kill_proc(ose::current_process());
}

void SockDisp::proxyExit(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  const ose::PROCESS app = ose::sigsize(&sig) >= kProxyNoticeSize ? get32(sig, kProxyNoticeApp) : 0;
  auto it = list_.find(app);
  if (it == list_.end() || it->second.proxy != from) {
    DBGPRINTF(4, "%s sockProxyDispMain: Could not remove application (pid 0x%08x) from the Application List: %s.\n",
              procName_, app, it == list_.end() ? "not found" : "not its proxy");
    ose::free_buf(&sig);
    return;
  }
  if (DBGPRINTF_TEST_PRI(2))
    DBGPRINTF(2,
              "%s sockProxyDispMain: Application proxy (pid 0x%08x) for application (pid 0x%08x) exited.  "
              "Detaching with attachRef 0x%x.\n",
              procName_, from, app, it->second.attach);
  ose::detach(&it->second.attach);
  proxies_.erase(from);
  list_.erase(it);
  ose::free_buf(&sig);
}

}  // namespace sock
