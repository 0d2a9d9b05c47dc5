// The stack's two interfaces, kept in the block's slots "eth" and "lo":
// made on first use, each address a /32 of its own.
#include <cstring>

#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"
#include "if_eth.h"
#include "netstack/stack.h"
#include "trace.h"

namespace bsd {

namespace {

constexpr int kNoBuffers = 55;  // the stack's ENOBUFS

const char* slotName(int index) { return index == kIfEth ? "eth" : index == kIfLo ? "lo" : nullptr; }

// Returns only 1 or 2; a null or unknown name ends in portStop, so callers use the result
// unchecked.
int slotOf(const char* name) {
  if (name && !std::strcmp(name, "eth")) return kIfEth;
  if (name && !std::strcmp(name, "lo")) return kIfLo;
  portStop(kStopBadIfName);
}

netstack::Stack& stackOrStop() {
  Port* port = blockPort();
  if (!port || !port->stack) portStop(kStopNoStack);
  return *port->stack;
}

// Adding and removing differ only in cmd; the lock is held across in_control so that no other
// process sees the address list half changed.
int ifAddr(uint32_t addr, netstack::ifnet* ifp, uint32_t cmd) {
  netstack::Stack& st = stackOrStop();
  int s = st.splnet();
  int e = st.in.in_control(cmd, addr, ifp);
  st.splx(s);
  return e;
}

}  // namespace

// The slot is an environment entry of the block, not of the process, holding the pointer as an
// integer; thus the socket layer and its proxies find the same interface.
netstack::ifnet* bsdIfGet(int index) {
  const char* name = slotName(index);
  if (!name) return nullptr;
  return reinterpret_cast<netstack::ifnet*>(
      static_cast<uintptr_t>(ose::get_envp(ose::get_bid(ose::current_process()), name)));
}

void bsdIfSet(int index, netstack::ifnet* ifp) {
  if (const char* name = slotName(index))
    ose::set_envp(ose::get_bid(ose::current_process()), name,
                  static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(ifp)));
}

// Any name but "lo" yields "eth", so bsdIfCreate has slotOf reject others first. The unit matters
// only to "eth".
netstack::ifnet* bsdIfCreateTap(int, int unit, const char* name) {
  netstack::Stack& st = stackOrStop();
  int s = st.splimp();
  netstack::ifnet* ifp = nullptr;
  if (!std::strcmp(name, "lo")) {
    ifp = st.in.loopattach();
    // Routes loopback output through the socket layer as a PDU.
    if (ifp) ifp->if_output = bsdIfLoopbackOutput;
  } else {
    ifp = ethAttach(st, unit);
  }
  st.splx(s);
  return ifp;
}

// The slot is filled before the address is added: if adding fails, the interface stays and the
// next call reuses it. When attaching fails, the slot stays empty and 55 is returned, so a later
// call tries again.
int bsdIfCreate(uint32_t addr, const char* name) {
  int slot = slotOf(name);
  netstack::ifnet* ifp = bsdIfGet(slot);
  if (!ifp) {
    ifp = bsdIfCreateTap(1, 1, name);
    if (!ifp) return kNoBuffers;
    bsdIfSet(slot, ifp);
  }
  return bsdIfAddAddr(addr, ifp);
}

// Removes just the address; the interface stays in its slot, even without addresses, for a later
// bsdIfCreate.
int bsdIfDelete(uint32_t addr, const char* name) {
  netstack::ifnet* ifp = bsdIfGet(slotOf(name));
  if (!ifp) portStop(kStopNoInterface);
  return bsdIfRemAddr(addr, ifp);
}

int bsdIfAddAddr(uint32_t addr, netstack::ifnet* ifp) { return ifAddr(addr, ifp, netstack::SIOCALIFADDR); }
int bsdIfRemAddr(uint32_t addr, netstack::ifnet* ifp) { return ifAddr(addr, ifp, netstack::SIOCDLIFADDR); }

}  // namespace bsd
