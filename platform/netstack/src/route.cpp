// The route table: a short list searched for the most specific match, and
// the route domain, which serves no requests.
#include "netstack/stack.h"

namespace netstack {

namespace {

constexpr int kEsrch = 3, kEexist = 17;

int rts_notsupp(Stack&, socket*) { return err::OPNOTSUPP; }
// Since attach refuses, socreate frees the new socket and returns this error, so no routing socket
// comes into being.
int rts_attach(Stack&, socket*, int, proc*) { return err::OPNOTSUPP; }
int rts_addr(Stack&, socket*, const sockaddr_in*, proc*) { return err::OPNOTSUPP; }
int rts_listen(Stack&, socket*, proc*) { return err::OPNOTSUPP; }
int rts_sin(Stack&, socket*, sockaddr_in*) { return err::OPNOTSUPP; }
int rts_rcvd(Stack&, socket*, int) { return err::OPNOTSUPP; }
int rts_send(Stack& st, socket*, int, mbuf* m, const sockaddr_in*, mbuf* control, proc*) {
  // The send request owns both chains, so they are freed even though nothing is sent.
  st.mb.m_freem(m);
  st.mb.m_freem(control);
  return err::OPNOTSUPP;
}

// Nothing in this system speaks routing sockets.
const pr_usrreqs route_usrreqs = {rts_attach,  rts_notsupp, rts_addr, rts_addr,    rts_notsupp, rts_listen, rts_sin,
                                  rts_notsupp, rts_rcvd,    rts_send, rts_notsupp, rts_sin,     rts_sin};

}  // namespace

domain* Inet::routedomain() {
  routesw_[0] = protosw{};
  routesw_[0].pr_type = SOCK_RAW;
  routesw_[0].pr_domain = &routedomain_;
  routesw_[0].pr_flags = PR_ATOMIC | PR_ADDR;
  routesw_[0].pr_usrreqs = &route_usrreqs;
  routedomain_.dom_family = PF_ROUTE;
  routedomain_.dom_name = "route";
  routedomain_.dom_protosw = routesw_;
  routedomain_.dom_protoswNPROTOSW = routesw_ + 1;
  return &routedomain_;
}

void Inet::rtinit() {
  while (rthead) rtdelete(rthead);
}

// Unlinks rt; it is freed once no one holds it.
void Inet::rtdelete(rtentry* rt) {
  for (rtentry** p = &rthead; *p; p = &(*p)->rt_next)
    if (*p == rt) {
      *p = rt->rt_next;
      break;
    }
  rt->rt_next = nullptr;
  rt->rt_flags &= ~RTF_UP;
  // The table holds no count of its own; RTF_UP stands for its hold. Taking a count here lets
  // rtfree do the release: an unheld route goes 0, 1, 0 and is freed, while one with a holder goes
  // 1, 2, 1 and lives until that holder calls rtfree.
  ++rt->rt_refcnt;
  rtfree(rt);
}

int Inet::rtrequest(int req, uint32_t dst, uint32_t mask, uint32_t gateway, int flags, rtentry** out) {
  int s = st_.splnet();
  int error = rtchange(req, dst, mask, gateway, flags, out);
  st_.splx(s);
  return error;
}

int Inet::rtchange(int req, uint32_t dst, uint32_t mask, uint32_t gateway, int flags, rtentry** out) {
  dst &= mask;
  rtentry* rt = rthead;
  while (rt && !(rt->rt_dst == dst && rt->rt_mask == mask)) rt = rt->rt_next;
  if (req == RTM_DELETE) {
    if (!rt) return kEsrch;
    // The caller's count is taken before the unlink, or rtdelete could free the entry being handed
    // back. The caller ends it with rtfree.
    if (out) {
      ++rt->rt_refcnt;
      *out = rt;
    }
    rtdelete(rt);
    return 0;
  }
  if (req != RTM_ADD) return err::OPNOTSUPP;
  if (rt) return kEexist;
  ifaddr* ifa = nullptr;
  if (flags & RTF_GATEWAY) {
    // Through the interface that reaches the gateway.
    rtentry* via = rtalloc1(gateway);
    if (via) {
      // The gateway must be directly reachable: a route that itself goes through a gateway gives
      // no interface, and the request ends in NETUNREACH.
      if (!(via->rt_flags & RTF_GATEWAY)) ifa = via->rt_ifa;
      rtfree(via);
    }
  } else {
    ifa = ifa_ifwithaddr(gateway);
  }
  if (!ifa) return err::NETUNREACH;
  rt = static_cast<rtentry*>(st_.host.malloc(sizeof(rtentry), M_NOWAIT));
  if (!rt) return err::NOBUFS;
  rt->rt_dst = dst;
  rt->rt_mask = mask;
  rt->rt_gateway = gateway;
  rt->rt_flags = flags | RTF_UP | (mask == INADDR_BROADCAST ? RTF_HOST : 0);
  rt->rt_ifa = ifa;
  ++ifa->ifa_refcnt;
  rt->rt_ifp = ifa->ifa_ifp;
  rt->rt_next = rthead;
  rthead = rt;
  if (out) {
    ++rt->rt_refcnt;
    *out = rt;
  }
  return 0;
}

rtentry* Inet::rtalloc1(uint32_t dst) {
  rtentry* best = nullptr;
  for (rtentry* rt = rthead; rt; rt = rt->rt_next)
    if ((dst & rt->rt_mask) == rt->rt_dst && (!best || rt->rt_mask > best->rt_mask)) best = rt;
  if (best) ++best->rt_refcnt;
  return best;
}

void Inet::rtfree(rtentry* rt) {
  if (!rt) return;
  if (--rt->rt_refcnt > 0 || (rt->rt_flags & RTF_UP)) return;
  ifafree(rt->rt_ifa);
  st_.host.free(rt);
}

}  // namespace netstack
