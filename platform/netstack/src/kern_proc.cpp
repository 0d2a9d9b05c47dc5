// The stack's processes: one per proxy, each its own process 0, and the
// kernel side's start and end.
#include "netstack/stack.h"

#include <cstring>


namespace netstack {

void Kern::init() {
  ticks = 0;
  for (callout*& b : wheel_) b = nullptr;
  sleepq_ = nullptr;
  allproc = nullptr;
  pgrphash[0] = nullptr;
  nfiles = 0;
  filehead = nullptr;
  selwait = 0;
}

void Kern::teardown() {
  while (file* fp = filehead) {
    filehead = fp->f_list;
    st_.host.free(fp);
  }
  nfiles = 0;
}

void Kern::procInsert(proc* p) {
  int s = st_.splhigh();
  p->p_kern = this;
  p->p_list = allproc;
  allproc = p;
  if (pgrp* pg = p->p_pgrp) {
    pg->pg_members = p;
    p->p_pglist = nullptr;
    pg->pg_hnext = pgrphash[0];
    pgrphash[0] = pg;
    if (session* ss = pg->pg_session) {
      ss->s_count = 1;
      ss->s_leader = p;
    }
  }
  p->p_flag = P_INMEM | P_SYSTEM;
  p->p_stat = SRUN;
  p->p_nice = 0;
  p->p_priority = 0;
  std::memset(p->p_comm, 0, sizeof p->p_comm);
  std::memcpy(p->p_comm, "swapper", 7);
  if (filedesc* fdp = p->p_fd; fdp && !fdp->fd_ofiles) {
    fdp->fd_ofiles = fdp->fd_dfiles;
    fdp->fd_ofileflags = fdp->fd_dfileflags;
    fdp->fd_nfiles = NDFILE;
    fdp->fd_lastfile = -1;
    fdp->fd_freefile = 0;
    fdp->fd_refcnt = 1;
  }
  st_.splx(s);
}

void Kern::procRemove(proc* p) {
  int s = st_.splhigh();
  if (p->p_wchan) sleepqRemove(p);
  if (pgrp* pg = p->p_pgrp) {
    for (proc** link = &pg->pg_members; *link; link = &(*link)->p_pglist)
      if (*link == p) {
        *link = p->p_pglist;
        break;
      }
    for (pgrp** link = &pgrphash[0]; *link; link = &(*link)->pg_hnext)
      if (*link == pg) {
        *link = pg->pg_hnext;
        break;
      }
    pg->pg_hnext = nullptr;
  }
  p->p_pglist = nullptr;
  for (proc** link = &allproc; *link; link = &(*link)->p_list)
    if (*link == p) {
      *link = p->p_list;
      break;
    }
  p->p_list = nullptr;
  // A table grown past its built-in slots was the stack's memory.
  if (filedesc* fdp = p->p_fd; fdp && fdp->fd_ofiles && fdp->fd_ofiles != fdp->fd_dfiles) {
    st_.host.free(fdp->fd_ofiles);
    fdp->fd_ofiles = nullptr;
    fdp->fd_ofileflags = nullptr;
    fdp->fd_nfiles = 0;
  }
  st_.splx(s);
}

}  // namespace netstack
