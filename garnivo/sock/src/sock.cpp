// The socket layer's stand-in: its descriptor, its process, its downlink on
// the IP layer and what the IP layer tells it.
#include "sock/sock.h"

#include "layer/if_tables.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/oshelp.h"
#include "utils/sysalloc.h"

using ose::wire::get32;

namespace {

const LayerType sockAllowedUplinks[] = {0};
const LayerType sockAllowedDnlinks[] = {LT_IP, 0};
constexpr char sockInfo[] =
    "The Socket layer stand-in registers UDP and TCP with the IP layer of its virtual router and records the "
    "addresses the router announces; it has no network stack, so the packets it is given are dropped.";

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

// ---- the downlink ------------------------------------------------------------------------

SockDnlink::SockDnlink(Sock& sock) : LayerIf(sock, LIF_DNLINK, 1), mySock(sock) {}

LayerIfState SockDnlink::lif_selfTest() {
  if (lif_connState == LCS_CONNECTED && regState == 0) {
    LOGEVT(7, "%s State Down: IP protocol registration incomplete", lif_name);
    return LS_DOWN;
  }
  return LayerIf::lif_selfTest();
}

void SockDnlink::lif_connStateChanged() {
  LayerIf::lif_connStateChanged();
  regState = 0;
  unacked = 1;
  // A new connection announces every address again; what the last one said
  // may be gone with it.
  mySock.addrs.clear();
  if (lif_connState != LCS_CONNECTED) return;
  ose::SIGNAL* reg = nalloc(sock::kProtoRegSize, sock::kProtoReg);
  if (!reg) return;
  sock::writeProtoReg(reinterpret_cast<uint8_t*>(reg), lif_remIf, lif_ifIndex);
  LOGEVT(7, "LayerIf %s registering tcp/udp with %s", lif_name, lif_remName);
  lif_layer.l_sendCtl(&reg, sock::kProtoRegSize, lif_remPid);
}

int SockDnlink::lif_getIfStats(if_statTable& row) {
  int r = LayerIf::lif_getIfStats(row);
  row.descr = mySock.sock_describe();
  return r;
}

// ---- the layer ---------------------------------------------------------------------------

Sock::Sock(uint8_t vSwitch_, uint8_t vRouter_) : Layer(&glbSockDescr, vRouter_, vSwitch_, vRouter_) {
  dnlink = sys::make<SockDnlink>(*this);
  if (!dnlink) return;
  downlinks[1] = dnlink;
  dnlink->lif_stack(LT_IP, vRouter_, LIF_UPLINK, 1);
}

Sock::~Sock() {
  // The interface goes before the tables it reports to.
  l_removeDownlinks();
  dnlink = nullptr;
}

int Sock::l_rxCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  // An application's socket call would otherwise wait forever for its reply.
  if (sock::isApiRequest(no)) {
    if (sock::refuseApiRequest(reinterpret_cast<uint8_t*>(sig), ose::sigsize(&sig))) {
      ose::PROCESS from = ose::sender(&sig);
      ose::send(&sig, from);
    } else {
      ose::free_buf(&sig);
    }
    return 0;
  }
  if (no < sock::kLcmFirst || no > sock::kLcmLast) return Layer::l_rxCtl(sig);
  sock::Receiver r;
  if (dnlink) {
    r.own = dnlink->lif_ifIndex;
    r.peer = dnlink->lif_remIf;
    r.fromPeerProcess = dnlink->lif_connState == LCS_CONNECTED && ose::sender(&sig) == dnlink->lif_remPid;
  }
  sock::Notice n;
  size_t size = ose::sigsize(&sig);
  sock::Verdict v = dnlink ? sock::readNotice(reinterpret_cast<const uint8_t*>(sig), size, r, &n)
                           : sock::Verdict::NotForUs;
  if (v != sock::Verdict::Ok) {
    ++refusedSigs;
    LOGEVT(6, "%s dropping IP LCM 0x%x of %u bytes to i/f 0x%0x from i/f 0x%0x: %s", ifName, no,
           static_cast<unsigned>(size), size >= sock::kLcmHeaderSize ? get32(sig, sock::kLcmDest) : 0u,
           size >= sock::kLcmHeaderSize ? get32(sig, sock::kLcmSource) : 0u, sock::verdictText(v));
  } else if (n.no == sock::kProtoReged) {
    LOGEVT(7, "%s rxd proto-reged msg", dnlink->lif_name);
    dnlink->regState = n.registered ? 2 : 1;
    dnlink->lif_updateState(LS_UP);
  } else {
    sock::applyNotice(n, addrs, &refusedAddrs);
    for (uint16_t i = 0; i < n.count; ++i)
      LOGEVT(7, "%s address %s %s", ifName, ipAddrToChar(n.addr(i)), n.no == sock::kAddAddr ? "added" : "removed");
  }
  ose::free_buf(&sig);
  return 0;
}

int Sock::l_rxDnlinkPdu(LayerIf*, PduSig* p) {
  // No stack takes the packet; its receive credit goes back all the same, 20
  // at a time, or the IP layer would stop receiving.
  ++pktsTaken;
  sock::Packet k;
  if (!sock::readPacket(reinterpret_cast<const uint8_t*>(p), ose::sigsize(&p), &k)) {
    ++badPkts;
  } else {
    ++(k.proto == 6 ? tcpPkts : k.proto == 17 ? udpPkts : otherPkts);
    lastPkt = k;
  }
  ose::free_buf(&p);
  if (!dnlink) return 1;
  if (dnlink->unacked >= sock::kTokenBatch && dnlink->lif_remPid) {
    if (ose::SIGNAL* t = nalloc(sock::kPktTokenSize, sock::kPktToken)) {
      sock::writePktToken(reinterpret_cast<uint8_t*>(t), sock::kTokenBatch);
      ose::send(&t, dnlink->lif_remPid);
      dnlink->unacked -= sock::kTokenBatch;
    }
  }
  ++dnlink->unacked;
  return 1;
}

std::string Sock::sock_describe() const {
  std::string out = "socket layer stand-in; IP registration ";
  uint8_t reg = dnlink ? dnlink->regState : 0;
  out += reg == 2 ? "done" : reg == 1 ? "answered, not registered" : "waiting";
  out += "; addresses";
  if (addrs.size() == 0) out += " none";
  for (uint32_t i = 0; i < addrs.size(); ++i) {
    out += i ? ", " : " ";
    out += ipAddrToChar(addrs.at(i));
  }
  out += "; packets dropped " + std::to_string(pktsTaken);
  out += "; notices refused " + std::to_string(refusedSigs + refusedAddrs);
  if (pktsTaken) {
    out += "; taken tcp " + std::to_string(tcpPkts) + ", udp " + std::to_string(udpPkts) + ", other " +
           std::to_string(otherPkts) + ", unreadable " + std::to_string(badPkts);
    out += std::string("; last protocol ") + std::to_string(lastPkt.proto) + " from " + ipAddrToChar(lastPkt.src);
    out += std::string(" to ") + ipAddrToChar(lastPkt.dst) + " port " + std::to_string(lastPkt.dstPort);
  }
  return out;
}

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
