// The loop every echo responder runs: the IP layer's death, the wait for
// data on its sockets, and its configuration read from its own environment.
#include "ose/wire.h"
#include "utils/dbgprintf.h"
#include "utils/oshelp.h"
#include "vipr_echo_priv.h"

using namespace vipr::echo;

namespace {

uint32_t nowSeconds() { return static_cast<uint32_t>(ose::get_milliseconds() / 1000); }

// The block's signal number: never sent, only read through its address.
constexpr ose::SIGSELECT kBlockSig = 0x50E0;

}  // namespace

ViprEchoResponder::ViprEchoResponder(int32_t kind_, uint32_t counters) : kind(kind_) {
  pid = ose::current_process();
  get_proc_name(pid, name, sizeof name);
  // The counters sit in a buffer of this process, after its number word, so
  // that the IP layer can have the kernel vouch for what it reads.
  block_ = bnalloc(static_cast<uint32_t>(4 + 4 * counters), kBlockSig);
  counters_ = block_ ? reinterpret_cast<uint32_t*>(ose::bytes(block_) + 4) : spare_;
  if (block_)
    ose::set_envp(pid, kind == kUdp ? kEnvUdpCounters : kEnvTcpCounters,
                  static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(counters_)));
  // Calls fail at once while the router has no socket layer, so that the
  // loop still sees its configuration and the IP layer's death.
  env_ = kepo_env_New(static_cast<uint32_t>(ose::get_envp(pid, kEnvRealm)), 0);
  if (env_) kepo_env_SetCurrent(env_);
  parentPid = static_cast<ose::PROCESS>(ose::get_envp(pid, kEnvParent));
  if (parentPid) vipr_EchoResponder_AttachToProc(parentPid, kAttachParent);
}

ViprEchoResponder::~ViprEchoResponder() {
  if (env_) kepo_env_Free(env_);
  if (block_) {
    ose::set_envp(pid, kind == kUdp ? kEnvUdpCounters : kEnvTcpCounters, 0);
    ose::free_buf(&block_);
  }
}

void ViprEchoResponder::run() {
  for (;;) {
    attachCheck();
    waitForData();
    lastLoop = nowSeconds();
    configCheck();
  }
}

void ViprEchoResponder::attachCheck() {
  static const ose::SIGSELECT sel[] = {1, kAttachSig};
  while (ose::SIGNAL* s = ose::receive_w_tmo(0, sel)) {
    // Only the IP layer's own death ends the responder.
    const bool parentDied = ose::sigsize(&s) >= kAttachSize && parentPid != 0 && ose::sender(&s) == parentPid &&
                            ose::wire::get32(s, kAttachKind) == kAttachParent &&
                            ose::wire::get32(s, kAttachPid) == parentPid;
    ose::free_buf(&s);
    if (parentDied) vipr_EchoResponder_Delete(pid, kind);
  }
}

void ViprEchoResponder::waitForData() {
  kepo_fd_set ready;
  KEPO_FD_ZERO(&ready);
  const int highest = readSet(ready);
  if (highest < 0) {
    // A set-up that is due (the first at once) does not wait out the idle delay.
    if (!configDue()) ose::delay(kIdleMs);
    return;
  }
  kepo_fd_set none;
  KEPO_FD_ZERO(&none);
  kepo_timeval tmo{kSelectS, 0};
  const int n = kepo_select(highest + 1, &ready, &none, nullptr, &tmo);
  if (n > 0) {
    handle(ready, highest);
  } else if (n < 0) {
    // The descriptors are gone with the socket layer that gave them (or
    // were never good): the next configuration check sets up anew.
    closeAll();
  }
}

bool ViprEchoResponder::configDue() const {
  const uint32_t now = nowSeconds();
  // A clock that went backwards counts as past the period.
  return !checked_ || now < lastConfigCheck || now - lastConfigCheck >= kConfigPeriodS;
}

void ViprEchoResponder::configCheck() {
  if (!configDue()) return;
  const uint32_t now = nowSeconds();
  checked_ = true;
  lastConfigCheck = now;
  if (uint32_t v = static_cast<uint32_t>(ose::get_envp(pid, kEnvAdmin))) adminState = v;
  if (uint32_t v = static_cast<uint32_t>(ose::get_envp(pid, kEnvPort))) port = v;
  apply();
}

void ViprEchoResponder::apply() {
  if (adminState != kAdminUp) {
    vipr_EchoResponder_Delete(pid, kind);
    return;
  }
  if (!isOpen() || appliedPort != port) {
    closeAll();
    setUp();
  }
}

int ViprEchoResponder::openBound(int type, int protocol, int* s) {
  appliedAdminState = adminState;
  appliedPort = port;
  *s = kepo_socket(KEPO_AF_INET, type, protocol);
  if (*s < 0) {
    *s = -1;
    return 1;
  }
  int step = 0;
  const int on = 1;
  const kepo_sockaddr_in any{16, KEPO_AF_INET, 0, {0}, {}};
  kepo_sockaddr_in at = any;
  ose::wire::put16(&at.sin_port, 0, static_cast<uint16_t>(appliedPort));
  if (kepo_fcntl(*s, KEPO_F_SETFL, KEPO_O_NONBLOCK) < 0) step = 2;
  else if (kepo_setsockopt(*s, KEPO_SOL_SOCKET, KEPO_SO_REUSEADDR, &on, sizeof on) < 0) step = 3;
  else if (kepo_bind(*s, reinterpret_cast<const kepo_sockaddr*>(&at), sizeof at) < 0) step = 4;
  if (step) {
    const uint32_t err = *kepo_errno();
    kepo_close(*s);
    *kepo_errno() = err;
    *s = -1;
  }
  return step;
}

void ViprEchoResponder::setUpFailed(const char* who, int step) {
  dbgprintf("%s: proc: %s %08x SetUpSocekt Failed rv: %d, errId %d, errno %lu\n", who, name,
            static_cast<unsigned>(pid), -1, step, static_cast<unsigned long>(*kepo_errno()));
}

// ---- entries -----------------------------------------------------------------------------------

void vipr_TcpEchoResponder_Task() {
  ViprTcpEchoResponder r;
  r.run();
}

void vipr_UdpEchoResponder_Task() {
  ViprUdpEchoResponder r;
  r.run();
}
