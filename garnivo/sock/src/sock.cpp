// The socket layer's descriptor, its process, its start-up and end, its
// clock and its log.
#include "sock/sock.h"

#include "utils/fmt.h"

#include "loadmod/dize.h"
#include "sock/sock_disp.h"
#include "sock/sock_events.h"
#include "sock/sock_tables.h"
#include "utils/sysalloc.h"

namespace {

const LayerType sockAllowedUplinks[] = {0};
const LayerType sockAllowedDnlinks[] = {LT_IP, 0};
constexpr char sockInfo[] =
    "The Socket layer supports unreliable UDP datagram transport and reliable TCP stream transport for applications "
    "which need to communicate over the network.";

// The stack's clock: one tick per period.
constexpr uint32_t kTickMs = 100;
constexpr uint32_t kPrioRunLimit = 5;
constexpr int32_t kEventLevel = 6;
constexpr ose::OSERRCODE kNoAddrList = 0x5100001;

void sockLayerMain(int argc, char** argv) { sock_main(argc, argv); }

class SockDescr : public LayerDescr {
 public:
  SockDescr()
      : LayerDescr(LT_SOCK, "sock", 1, false, false, false, sockAllowedUplinks, sockAllowedDnlinks, sockLayerMain,
                   sockInfo) {
    LOGEVT(7, "Sock Layer Descriptor created");
  }
};
SockDescr glbSockDescr;

}  // namespace

LayerDescr* sockDescr() { return &glbSockDescr; }

Sock::Sock(uint8_t vSwitch_, uint8_t vRouter_) : Layer(&glbSockDescr, vRouter_, vSwitch_, vRouter_) {
  logLevel = kEventLevel;
  dnlink = sys::make<SockDnlink>(*this);
  if (dnlink) {
    downlinks[1] = dnlink;
    dnlink->lif_stack(LT_IP, vRouter_, LIF_UPLINK, 1);
  }
  if (!addrs.init()) ose::error(kNoAddrList);
  sockInitSockLayer(vRouter_, this);
  disp = sys::make<sock::SockDisp>(ezns);
  ownPid = ose::current_process();
  lookupId = 0;
  l_recvTmo = kTickMs;
  prioRunLimit = kPrioRunLimit;
  if (dnlink) dnlink->unacked = 1;
}

Sock::~Sock() {
  // The tables go while the agent they are registered on lives.
  sock::sockFreeTables(*this);
  // The proxies go before the stack they run in.
  sys::destroy(disp);
  disp = nullptr;
  sockStopSockLayer(this);
  // The interface goes before the tables it reports to.
  l_removeDownlinks();
  dnlink = nullptr;
}

void Sock::l_initMgt() {
  Layer::l_initMgt();
  sock::sockInitTables(*this);
}

void Sock::l_handleTmo() { sockSoftclock(this); }

int Sock::vLOGEVT(int pri, const char* fmt, va_list args) {
  if (pri == 8 ? !pktTrace : pri > logLevel) return 0;
  char text[200];
  sys::vsnprintf(text, sizeof text, fmt, args);
  if (pri == 6)
    genevent(&sock_evt_info_msg, text);
  else if (pri == 7)
    genevent(&sock_evt_debug_msg, text);
  else if (pri == 8)
    genevent(&sock_evt_trace_msg, text);
  return 1;
}

int Sock::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vLOGEVT(pri, fmt, ap);
  va_end(ap);
  return r;
}

int SockDnlink::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = mySock.vLOGEVT(pri, fmt, ap);
  va_end(ap);
  return r;
}

ose::PROCESS Sock::getRemPid() const {
  return dnlink && dnlink->lif_connState == LCS_CONNECTED ? dnlink->lif_remPid : 0;
}

LayerIfIndex Sock::getRemIf() const { return dnlink ? dnlink->lif_remIf : 0; }

int sock_main(int, char**) {
  int instance = 0, slot = 0;
  uint8_t vSwitch = 0, vRouter = 0;
  if (!Layer::l_getEnv(instance, vSwitch, vRouter, slot)) {
    ose::stop(ose::current_process());
    return 0;
  }
  Sock* s = sys::make<Sock>(vSwitch, vRouter);
  if (!s) {
    ose::stop(ose::current_process());
    return 0;
  }
  // A killed process unwinds: the layer goes with it.
  struct Owner {
    Sock* s;
    ~Owner() { sys::destroy(s); }
  } owner{s};
  s->l_main();
  return 0;
}
