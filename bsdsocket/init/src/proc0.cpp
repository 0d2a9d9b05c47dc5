// A proxy's stack process: what the stack keeps once for its process 0,
// filled in the proxy's own "PROXY_GVARS" so every proxy is a process 0 of
// its own whose credential carries the proxy's process id.
#include <cstring>

#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"
#include "loadmod/memory.h"
#include "netstack/stack.h"
#include "trace.h"

namespace bsd {

namespace {

constexpr uint16_t kCreationMask = 022;
constexpr uint32_t kPageBytes = 4096;

void fillLimits(netstack::plimit& l) {
  for (netstack::rlimit& r : l.pl_rlimit) r = {netstack::RLIM_INFINITY, netstack::RLIM_INFINITY};
  l.pl_rlimit[netstack::RLIMIT_NOFILE] = {netstack::maxfiles, netstack::maxfiles};
  l.pl_rlimit[netstack::RLIMIT_NPROC] = {netstack::maxproc, netstack::maxproc};
  // Free memory is rounded down to whole pages: 10000 bytes give 2 pages, 8192 bytes, and a
  // current MEMLOCK limit of 2730. The 64-bit product is capped before it is narrowed to int32_t.
  uint64_t bytes = uint64_t{get_mms_free() / kPageBytes} * kPageBytes;
  auto memory = static_cast<int32_t>(bytes < uint64_t{netstack::RLIM_INFINITY} ? bytes : netstack::RLIM_INFINITY);
  l.pl_rlimit[netstack::RLIMIT_RSS].rlim_max = memory;
  l.pl_rlimit[netstack::RLIMIT_MEMLOCK].rlim_max = memory;
  l.pl_rlimit[netstack::RLIMIT_MEMLOCK].rlim_cur = memory / 3;
  l.p_refcnt = 1;
}

}  // namespace

ProxyGvars* proxyGvarsNew() {
  void* p = sys::malloc(sizeof(ProxyGvars));
  if (p) std::memset(p, 0, sizeof(ProxyGvars));
  return static_cast<ProxyGvars*>(p);
}

void proxyGvarsFree(ProxyGvars* g) { sys::free(g); }

// The caller must have "PROXY_GVARS" set and its block's stack running. portStop does not return,
// so the pointers are valid below the check.
void proc0_init(netstack::proc* record) {
  Port* port = blockPort();
  auto* g = reinterpret_cast<ProxyGvars*>(
      static_cast<uintptr_t>(ose::get_envp(ose::current_process(), "PROXY_GVARS")));
  if (!port || !port->stack || !g) portStop(kStopNoStack);
  ose::PROCESS me = ose::current_process();

  // These records point at each other and at the caller's record, so g must stay in place for as
  // long as the record is in use.
  g->session = {1, record};
  g->pgrp = {nullptr, nullptr, &g->session, 0};
  g->ucred = {};
  g->ucred.cr_uid = me;
  g->ucred.cr_ngroups = 1;
  g->ucred.cr_ref = 1;
  g->pcred = {&g->ucred, 0, 0, 1};
  g->fd = {};
  // The table starts on the slots built into the record. The pointers are set after the clearing
  // above, which would wipe them, and -1 says that no descriptor is open yet.
  g->fd.fd_ofiles = g->fd.fd_dfiles;
  g->fd.fd_ofileflags = g->fd.fd_dfileflags;
  g->fd.fd_nfiles = netstack::NDFILE;
  g->fd.fd_lastfile = -1;
  g->fd.fd_cmask = kCreationMask;
  g->fd.fd_refcnt = 1;
  fillLimits(g->limit);

  record->p_flag = netstack::P_INMEM | netstack::P_SYSTEM;
  record->p_stat = netstack::SRUN;
  record->p_nice = 0;
  record->p_priority = 0;
  std::strcpy(record->p_comm, "swapper");
  record->p_cred = &g->pcred;
  record->p_fd = &g->fd;
  record->p_limit = &g->limit;
  record->p_pgrp = &g->pgrp;
  record->p_ospid = me;

  netstack::Stack& st = *port->stack;
  // The record is complete before it joins the process list, which the whole block shares; the
  // level keeps other processes out while the list changes.
  int s = st.splhigh();
  st.kern.procInsert(record);
  st.splx(s);
  bsdsetcurproc(record);
}

void proc0_delete(netstack::proc* record) {
  Port* port = blockPort();
  if (port && port->stack) {
    netstack::Stack& st = *port->stack;
    int s = st.splhigh();
    st.kern.procRemove(record);
    // The count only drops. The credential lies inside the proxy's ProxyGvars and its memory goes
    // with proxyGvarsFree.
    if (record->p_cred && record->p_cred->pc_ucred) --record->p_cred->pc_ucred->cr_ref;
    st.splx(s);
  }
  // A process that deletes another's record keeps its own current one.
  if (bsdcurproc() == record) bsdsetcurproc(nullptr);
}

}  // namespace bsd
