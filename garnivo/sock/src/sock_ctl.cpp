// The control signals the socket layer takes: the IP layer's registration
// answer and address notices, checked whole before any of them is applied.
#include "ose/wire.h"
#include "sock/sock.h"
#include "sock/sock_disp.h"
#include "sock/sock_events.h"
#include "utils/oshelp.h"

namespace {
constexpr int32_t kEventMin = 4;
}

int Sock::l_rxCtl(LCM_SIGNAL* sig) {
  if (disp && disp->main(sig)) return 0;
  const ose::SIGSELECT no = ose::sig_no(sig);
  // What the dispatcher does not take would otherwise wait forever for its reply.
  if (sock::isApiRequest(no)) {
    if (sock::refuseApiRequest(ose::bytes(sig), ose::sigsize(&sig))) {
      ose::PROCESS from = ose::sender(&sig);
      ose::send(&sig, from);
    } else {
      ose::free_buf(&sig);
    }
    return 0;
  }
  if (no < sock::kLcmFirst || no > sock::kLcmLast) return Layer::l_rxCtl(sig);
  sock::Receiver r;
  r.own = lii_make(layerId, dnlink ? dnlink->lif_id : lifid_make(LIF_DNLINK, 1));
  if (dnlink) {
    r.peer = dnlink->lif_remIf;
    r.fromPeerProcess = dnlink->lif_connState == LCS_CONNECTED && ose::sender(&sig) == dnlink->lif_remPid;
  }
  sock::Notice n;
  const size_t size = ose::sigsize(&sig);
  const sock::Verdict v = sock::readNotice(ose::bytes(sig), size, r, &n);
  if (v != sock::Verdict::Ok || !dnlink)
    sock_refuse(v, n, size);
  else if (n.no == sock::kProtoReged)
    dnlink->sdl_protoReged(n);
  else if (n.no == sock::kAddAddr)
    sock_addAddr(n);
  else
    sock_remAddr(n);
  ose::free_buf(&sig);
  return 0;
}

void Sock::sock_refuse(sock::Verdict v, const sock::Notice& n, size_t size) {
  ++refusedSigs;
  const bool raise = logLevel >= kEventMin;
  switch (v) {
    case sock::Verdict::NotForLayer:
      if (raise) genevent(&sock_evt_bad_lcm, ifName, n.no, n.dest, n.source);
      return;
    case sock::Verdict::Unknown:
      if (raise) genevent(&sock_evt_unknown_lcm, ifName, n.no, n.dest, n.source);
      return;
    case sock::Verdict::NotForIf:
    case sock::Verdict::NotFromPeer:
      if (!raise) return;
      if (n.no == sock::kAddAddr)
        genevent(&sock_evt_bad_add_addr_lcm, ifName, n.dest, n.source);
      else if (n.no == sock::kRemAddr)
        genevent(&sock_evt_bad_rm_addr_lcm, ifName, n.dest, n.source);
      else if (v == sock::Verdict::NotForIf)
        genevent(&sock_evt_bad_protoreg_lcm, ifName, n.dest, n.source);
      else
        genevent(&sock_evt_bad_protoreg, dnlink ? dnlink->lif_name : ifName, n.source);
      return;
    case sock::Verdict::Short:
    case sock::Verdict::Ok:
      LOGEVT(6, "%s dropping IP LCM 0x%x of %u bytes: %s", ifName, n.no, static_cast<unsigned>(size),
             sock::verdictText(v));
      return;
  }
}

void Sock::sock_addAddr(const sock::Notice& n) {
  for (uint16_t i = 0; i < n.count; ++i) {
    const uint32_t a = n.addr(i);
    const sock::AddrBook::Result r = addrs.add(a);
    switch (r.outcome) {
      case sock::AddrBook::Outcome::NoElement:
        ++refusedAddrs;
        if (logLevel >= kEventMin) genevent(&sock_evt_malloc_addr_failed, ifName, a);
        break;
      case sock::AddrBook::Outcome::Refused:
        ++refusedAddrs;
        if (logLevel >= kEventMin) genevent(&sock_evt_add_addr_failed, ifName, a, sllHdlError(r.code));
        break;
      case sock::AddrBook::Outcome::Activated:
        LOGEVT(7, "%s address %s added, active", ifName, ipAddrToChar(a));
        sockAddAddress(a);
        break;
      case sock::AddrBook::Outcome::Added:
        LOGEVT(7, "%s address %s added", ifName, ipAddrToChar(a));
        break;
      default: break;  // listed already
    }
  }
}

void Sock::sock_remAddr(const sock::Notice& n) {
  for (uint16_t i = 0; i < n.count; ++i) {
    const uint32_t a = n.addr(i);
    const sock::AddrBook::Result r = addrs.remove(a);
    if (r.outcome == sock::AddrBook::Outcome::NotFound) {
      ++refusedAddrs;
      if (logLevel >= kEventMin) genevent(&sock_evt_rm_addr_failed, ifName, a, sllHdlError(r.code));
      continue;
    }
    LOGEVT(7, "%s address %s removed", ifName, ipAddrToChar(a));
    if (r.outcome != sock::AddrBook::Outcome::Deactivated) continue;
    sockRemAddress(a);
    if (addrs.active()) sockAddAddress(addrs.active());
  }
}
