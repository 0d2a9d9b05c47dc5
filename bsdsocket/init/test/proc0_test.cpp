// A proxy's stack process: its process 0 in its own "PROXY_GVARS".
#include "stack_board.h"

namespace bsdtest {
namespace {

struct Proc0 : StackBoard {
  Proc0() { EXPECT_TRUE(start()); }
};

TEST_F(Proc0, AProxyIsAProcessZeroOfItsOwnCarryingItsProcessId) {
  mms.free_figure(1000 * 4096 + 123);
  Proxy& p = proxy("proxy");
  Proxy& q = proxy("proxy2");
  const netstack::proc& r = p.rec;
  EXPECT_EQ(r.p_ospid, p.actor->pid);
  ASSERT_NE(r.p_cred, nullptr);
  EXPECT_EQ(r.p_cred->pc_ucred->cr_uid, p.actor->pid) << "every socket carries its proxy";
  EXPECT_EQ(q.rec.p_cred->pc_ucred->cr_uid, q.actor->pid);
  EXPECT_EQ(r.p_cred->pc_ucred->cr_ref, 1);
  EXPECT_EQ(r.p_flag, netstack::P_INMEM | netstack::P_SYSTEM);
  EXPECT_STREQ(r.p_comm, "swapper");
  ASSERT_EQ(r.p_fd, &p.gvars->fd);
  EXPECT_EQ(r.p_fd->fd_nfiles, netstack::NDFILE);
  EXPECT_EQ(r.p_fd->fd_ofiles, r.p_fd->fd_dfiles);
  ASSERT_EQ(r.p_limit, &p.gvars->limit);
  const netstack::rlimit* l = r.p_limit->pl_rlimit;
  EXPECT_EQ(l[netstack::RLIMIT_NOFILE].rlim_cur, netstack::maxfiles);
  EXPECT_EQ(l[netstack::RLIMIT_NOFILE].rlim_max, netstack::maxfiles);
  EXPECT_EQ(l[netstack::RLIMIT_NPROC].rlim_max, netstack::maxproc);
  EXPECT_EQ(l[netstack::RLIMIT_RSS].rlim_max, 1000 * 4096);
  EXPECT_EQ(l[netstack::RLIMIT_RSS].rlim_cur, netstack::RLIM_INFINITY);
  EXPECT_EQ(l[netstack::RLIMIT_MEMLOCK].rlim_max, 1000 * 4096);
  EXPECT_EQ(l[netstack::RLIMIT_MEMLOCK].rlim_cur, 1000 * 4096 / 3);
  EXPECT_EQ(l[0].rlim_cur, netstack::RLIM_INFINITY);
  EXPECT_EQ(r.p_pgrp->pg_session->s_leader, &p.rec);
  netstack::proc* cur = nullptr;
  post(*p.actor, [&] { cur = bsd::bsdcurproc(); });
  EXPECT_EQ(cur, &p.rec);
  post(sock, [&] { cur = bsd::bsdcurproc(); });
  EXPECT_EQ(cur, nullptr) << "the socket layer runs without a process";

  auto listed = [this](const netstack::proc* x) {
    for (netstack::proc* it = stack().kern.allproc; it; it = it->p_list)
      if (it == x) return true;
    return false;
  };
  EXPECT_TRUE(listed(&p.rec));
  post(*p.actor, [&] {
    bsd::proc0_delete(&p.rec);
    cur = bsd::bsdcurproc();
  });
  p.up = false;
  EXPECT_FALSE(listed(&p.rec));
  EXPECT_TRUE(listed(&q.rec));
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(p.gvars->ucred.cr_ref, 0) << "the credential released";
}

}  // namespace
}  // namespace bsdtest
