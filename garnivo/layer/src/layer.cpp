// The layer object: construction, destruction, logging and the main loop.
#include "layer/layer.h"

#include <cstdio>
#include <cstring>

#include "layer/layer_if.h"
#include "layer_private.h"
#include "embmgt/smf_signal.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/dbgprintf.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/platform.h"
#include "utils/sysmem.h"

const ose::SIGSELECT Layer::kPrioSel[] = {static_cast<ose::SIGSELECT>(-1), lcm::kPdu};
const ose::SIGSELECT Layer::kAnySel[] = {0};

void Layer::l_setRecvSel(const ose::SIGSELECT* prio, const ose::SIGSELECT* any) {
  prioSel = prio ? prio : kPrioSel;
  anySel = any ? any : kAnySel;
}

namespace layer_detail {

int logevt(int pri, bool trace, int32_t level, const char* fmt, va_list args) {
  if (pri == 8 ? !trace : pri > level) return 0;
  char text[200];
  sys::vsnprintf(text, sizeof text, fmt, args);  // a longer text is cut to 199 characters
  if (pri == 6)
    genevent(&layer_evt_info_msg, text);
  else if (pri == 7)
    genevent(&layer_evt_debug_msg, text);
  else if (pri == 8)
    genevent(&layer_evt_trace_msg, text);
  return 1;
}

}  // namespace layer_detail

bool LayerMgtHooks::isReplayedRequest(const void* cookie) const {
  return cookie && (smf::flags(static_cast<const smf_Signal_t*>(cookie)) & smf::FLAG_REPLAYED);
}

// ---- the time-out accounting -----------------------------------------------------------

int64_t LayerTmoAccount::beforeReceive(uint64_t now) {
  t0 = now;
  if (!hadSignal) return -1;
  hadSignal = false;
  proc = static_cast<uint32_t>(t0 - t1);
  delta = int64_t{T} - (int64_t{waited} + proc + acc);
  if (delta > 0) {
    acc += waited + proc;
    wait = static_cast<uint32_t>(delta);
    return -1;
  }
  acc = 0;
  wait = T;
  return proc / T;
}

int64_t LayerTmoAccount::afterReceive(uint64_t now, bool gotSignal) {
  t1 = now;
  if (gotSignal) {
    waited = static_cast<uint32_t>(t1 - t0);
    hadSignal = true;
    return -1;
  }
  acc = 0;
  wait = T;
  return static_cast<int64_t>((t1 - t0) / T);
}

// ---- construction ------------------------------------------------------------------------

Layer::Layer(LayerDescr* d, uint16_t instance, uint8_t vSwitch_, uint8_t vRouter_, uint32_t dispatcher_,
             uint32_t ezns_)
    : layerId(lid_make(d->type, instance)),
      vSwitch(vSwitch_),
      vRouter(vRouter_),
      descr(d),
      ifIndex(uint32_t{lid_make(d->type, instance)} << 16) {
  ifName = LayerDescr::ld_allocIfName(ifIndex);
  if (ose::PCB* pcb = ose::get_pcb(ose::current_process())) {
    size_t n = strlen(pcb->name) + 1;
    ownProcNameCopy_ = static_cast<char*>(sys::malloc(n));
    if (ownProcNameCopy_) memcpy(ownProcNameCopy_, pcb->name, n);
    ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(pcb);
    ose::free_buf(&s);
  }
  procName = ownProcNameCopy_ ? ownProcNameCopy_ : "";
  char* expected = LayerDescr::ld_allocLayerProcName(ifIndex);
  if (expected && strcmp(expected, procName) != 0 && d->type != LT_VLAN)
    LAYER_EVT(logLevel, 4, layer_evt_bad_procname, ifName, procName, expected);
  sys::free(expected);

  if (dispatcher_) {
    dispatcher = dispatcher_;
  } else if (dispatch_Init(&dispatcher) != DISPATCH_OK) {
    ose::stop(ose::current_process());
  } else {
    ownDispatcher_ = true;
  }
  LOGEVT(6, "Layer %s CREATED, ifIndex 0x%x vSwitch %d vRouter %d process %s", ifName, ifIndex, vSwitch, vRouter,
         procName);
  if (ezns_) {
    ezns = ezns_;
  } else if (ezns_Init(&ezns, dispatcher) != EZNS_OK) {
    ose::stop(ose::current_process());
  } else {
    ownEzns_ = true;
  }
  // The retry timer's signal, had while memory is plentiful.
  retryTmo_ = lcm::make_connTmo(ifIndex, 0);
  ose::PoolInfo pool{};
  if (ose::get_pool_info(ose::current_process(), &pool)) poolRoomAtStart_ = pool.room;
}

Layer::~Layer() {
  l_updateState(LS_DOWN);
  for (IfMap* m : {&downlinks, &uplinks}) {
    IfMap taken;
    taken.swap(*m);
    for (auto& [id, lif] : taken) sys::destroy(lif);
  }
  l_deRegMgt();
  attachments.clear();
  for (ose::OSATTREF* ref : {&halAttach, &evtMgrAttach, &vsrpAttach})
    if (*ref) ose::detach(ref);
  if (retryRef_) retryTmo_ = ose::cancel_tmo(&retryRef_);
  if (retryTmo_) ose::free_buf(&retryTmo_);
  sys::free(halProcName);
  sys::free(halServiceName);
  if (ownEzns_) ezns_Cleanup(ezns);
  if (ownDispatcher_) dispatch_Cleanup(dispatcher);
  sys::free(ifName);
  sys::free(ownProcNameCopy_);
}

bool Layer::l_getEnv(int& instance, uint8_t& subscriber, uint8_t& realm, int& slot) {
  ose::PROCESS me = ose::current_process();
  subscriber = static_cast<uint8_t>(ose::get_envp(me, "DIZE_SUBSCRIBER"));
  realm = static_cast<uint8_t>(ose::get_envp(me, "DIZE_REALM"));
  PlatInfo* info = platGetInfo();
  if (!info) return false;
  slot = platGetSlot(info) + 1;
  if (ose::get_envp(me, "LAYER_MGR")) {
    slot = static_cast<int>(ose::get_envp(me, "SLOT"));
    instance = 0;
    return true;
  }
  char* text = ose::get_env(ose::get_bid(me), "DIZE_STANDALONE");
  if (!text) return false;
  instance = atoi(text);
  dize_freeenv(text);
  return true;
}


int Layer::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = layer_detail::logevt(pri, pktTrace, logLevel, fmt, ap);
  va_end(ap);
  return r;
}

ose::OSADDRESS Layer::l_errHand(ose::OSBOOLEAN userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  dbgprintf("Layer Error Handler: userCalled %d code %d extra %d\n", userCalled, code, extra);
  // A refused buffer is survived where the call can return without one: the
  // layer retries on its timer.
  return code == ose::OSE_ENO_BUFFER || code == ose::OSE_ETOO_LARGE ? 1 : 0;
}

// ---- the main loop -----------------------------------------------------------------------

void Layer::dispatchOne(ose::SIGNAL* sig, bool& stop) {
  int r = l_rxCtl(sig);
  if (r == 0) return;
  if (r == 2) {
    stop = true;
    return;
  }
  uint8_t kept = 0;
  if (dispatch_DispatchSignal(dispatcher, sig, &kept) == DISPATCH_OK) {
    if (!kept) ose::free_buf(&sig);
    return;
  }
  if (l_rxPdu(sig)) return;
  if (l_rxSig(sig)) return;
  ose::free_buf(&sig);
}

void Layer::l_runTmo(int64_t n, uint32_t instance, const LayerTmoAccount& a, ose::SIGNAL* lastSig,
                     uint32_t lastSigNo) {
  int64_t calls = n < 1 ? 1 : n;
  if (n > 1200) calls = 1;
  for (int64_t i = 0; i < calls; ++i) l_handleTmo();
  if (n <= 1200) return;
  char start[24], end[24];
  snprintf(start, sizeof start, "%llu", static_cast<unsigned long long>(a.t0));
  snprintf(end, sizeof end, "%llu", static_cast<unsigned long long>(a.t1));
  static const char* const text =
      "incrVal is greater than 120 seconds (instance %d).  timeRunning %d, timeWait %d, sig 0x%x, sigNo 0x%x, "
      "delta %d, l_recvTmo %d, timeLeft %d, start %s, end %s, incVal %d, i %d.\n";
  auto sigWord = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lastSig));
  auto delta = static_cast<int32_t>(a.delta);
  auto incVal = static_cast<uint32_t>(n);
  genevent(&layer_evt_time_running_too_high, instance, a.proc, a.waited, sigWord, lastSigNo, delta, a.T, a.wait,
           start, end, incVal, 0u);
  dbgprintf(text, instance, a.proc, a.waited, sigWord, lastSigNo, delta, a.T, a.wait, start, end, incVal, 0u);
}

void Layer::l_main() {
  ose::create_error_handler(ose::current_process(), l_errHand, 200);
  l_huntLayerMgr();
  if (useHal) l_huntHal();
  if (useEvtMgr) l_huntEvtMgr();
  if (useVsrp) l_huntVsrp();
  l_initMgt();
  l_initIfMgt();
  dispatch_InitReceive(dispatcher, static_cast<int32_t>(pdusPerYield), static_cast<int32_t>(prioRunLimit));
  bool stop = false;
  if (l_recvTmo == 0) {
    while (!stop) {
      ose::SIGNAL* sig = nullptr;
      dispatch_receive(dispatcher, &sig, prioSel, anySel);
      if (sig) dispatchOne(sig, stop);
    }
    return;
  }
  LayerTmoAccount a(l_recvTmo);
  ose::SIGNAL* lastSig = nullptr;
  uint32_t lastSigNo = 0;
  while (!stop) {
    int64_t n = a.beforeReceive(ose::get_milliseconds());
    if (n >= 0) l_runTmo(n, 1, a, lastSig, lastSigNo);
    ose::SIGNAL* sig = nullptr;
    dispatch_receive_w_tmo(dispatcher, &sig, a.wait, prioSel, anySel);
    n = a.afterReceive(ose::get_milliseconds(), sig != nullptr);
    if (sig) {
      lastSig = sig;
      lastSigNo = ose::sig_no(sig);
      dispatchOne(sig, stop);
    } else {
      l_runTmo(n, 2, a, lastSig, lastSigNo);
    }
  }
}
