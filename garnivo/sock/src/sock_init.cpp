// The network stack's start in the socket layer's block: the block's
// variables through which the port and every proxy of the realm find the
// socket layer, the stack and the active address.
// The port's header first: the stack's names stand before any system header's.
#include "bsdsocket/kernel.h"
#include "bsdsocket/port.h"

#include "sock/sock.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"
#include "utils/sysalloc.h"

namespace {

// Debug prints of this priority and above appear for the block.
constexpr int kBlockDebugFilter = 4;
constexpr int kStartPri = 4;

ose::PROCESS ownBlock() { return ose::get_bid(ose::current_process()); }

// What the port sees of the socket layer of its block.
class SockPortLink : public bsd::SockLink {
 public:
  explicit SockPortLink(Sock& s) : sock_(s) {}
  ose::SIGNAL* ipAllocPdu(uint16_t length, uint8_t** data, int flags, uint32_t route) override {
    return sock_.ipAllocPdu(length, data, flags, route);
  }
  void ipSendPdu(ose::SIGNAL* pdu) override { sock_.ipSendPdu(pdu); }
  void ipSendLoopbackPdu(ose::SIGNAL* pdu) override { sock_.ipSendLoopbackPdu(pdu); }
  uint32_t ipSaLookup(uint32_t dst) override { return sock_.ipSaLookup(dst); }
  uint16_t udpCksum(uint8_t* ip) override { return sock_.udpCksum(ip); }

 private:
  Sock& sock_;
};

}  // namespace

void sockStopSockLayer(Sock* sock) {
  const ose::PROCESS block = ownBlock();
  // The stack goes first: it may still hand packets to the socket layer.
  if (sock->gvars) bsd::bsdStop(sock->gvars);
  sock->gvars = nullptr;
  ose::set_envp(block, "BSD_GVARS", 0);
  ose::set_envp(block, "SOCK_OBJ", 0);
  ose::set_envp(block, "ACTIVE_ADDR", 0);
  if (sock->link) sys::destroy(sock->link);
  sock->link = nullptr;
}

void sockInitSockLayer(uint8_t realm, Sock* sock) {
  const ose::PROCESS block = ownBlock();
  char realmText[4];
  sys::snprintf(realmText, sizeof realmText, "%u", unsigned{realm});
  ose::set_env(block, "REALM", realmText);
  sock->link = sys::make<SockPortLink>(*sock);
  ose::set_envp(block, "SOCK_OBJ", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(sock->link)));
  DBGPRINTF_SET_PRI(block, kBlockDebugFilter);
  bsd::BSD_GVARS* g = sock->link ? bsd::bsdGvarsNew() : nullptr;
  if (!g) {
    DBGPRINTF(kStartPri, "BSD Socket layer could not be initialized in realm %s.\n", realmText);
    return;
  }
  ose::set_envp(block, "BSD_GVARS", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(g)));
  sock->gvars = g;
  bsd::bsdInit();
  DBGPRINTF(kStartPri, "Starting BSD Socket layer in realm %s.\n", realmText);
}

void sockShutdownSockLayer(uint8_t) {}

void sockAddAddress(uint32_t addr) {
  ose::set_envp(ownBlock(), "ACTIVE_ADDR", addr);
  // Without a stack the address only waits for the next start.
  if (!bsd::bsdStack()) return;
  bsd::bsdIfCreate(addr, "eth");
  bsd::bsdRtAddDf(addr);
}

void sockRemAddress(uint32_t addr) {
  if (bsd::bsdStack()) {
    bsd::bsdRtRemDf(addr);
    bsd::bsdIfDelete(addr, "eth");
  }
  ose::set_envp(ownBlock(), "ACTIVE_ADDR", 0);
}

bool sockStackRunning(const Sock* sock) { return sock->gvars && bsd::bsdStack(); }

void sockSoftclock(Sock* sock) {
  if (sockStackRunning(sock)) bsd::bsdSoftclock(1);
}
