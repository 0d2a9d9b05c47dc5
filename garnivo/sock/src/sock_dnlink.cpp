// The socket layer's downlink on the IP layer: the protocol registration on
// every new connection, the state held down until it is answered, and the
// packet tokens.
#include "layer/if_tables.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "sock/sock.h"
#include "utils/dbgprintf.h"

SockDnlink::SockDnlink(Sock& sock) : LayerIf(sock, LIF_DNLINK, 1), mySock(sock) {}

LayerIfState SockDnlink::lif_selfTest() {
  if (regState == 0) {
    LOGEVT(7, "%s State Down: VIPR protocol registraton incomplete", lif_name);
    return LS_DOWN;
  }
  return LayerIf::lif_selfTest();
}

void SockDnlink::lif_connStateChanged() {
  LayerIf::lif_connStateChanged();
  if (lif_connState != LCS_CONNECTED) {
    // Whatever the last peer answered went with it.
    regState = 0;
    return;
  }
  regState = 0;
  if (lii_type(lif_remIf) != LT_IP) {
    dbgprintf("\n\n*** ASSERTION FAILED in %s line %d ***\n\n", __FILE__, __LINE__);
    ose::assertion_failed("the downlink's peer is an IP layer", __FILE__, __LINE__);
  }
  LOGEVT(7, "LayerIf %s registering tcp/udp with vipr", lif_name);
  ose::SIGNAL* reg = nalloc(sock::kProtoRegSize, sock::kProtoReg);
  if (!reg) return;
  sock::writeProtoReg(ose::bytes(reg), lif_remIf, lif_ifIndex);
  lif_layer.l_sendCtl(&reg, sock::kProtoRegSize, lif_remPid);
}

void SockDnlink::sdl_protoReged(const sock::Notice& n) {
  LOGEVT(7, "%s rxd proto-reged msg", lif_name);
  regState = n.registered ? 2 : 1;
  lif_updateState(LS_UP);
}

int SockDnlink::lif_rxPdu(PduSig* p) {
  if (unacked >= sock::kTokenBatch && lif_remPid) {
    if (ose::SIGNAL* t = nalloc(sock::kPktTokenSize, sock::kPktToken)) {
      sock::writePktToken(ose::bytes(t), sock::kTokenBatch);
      ose::send(&t, lif_remPid);
      unacked -= sock::kTokenBatch;
      ++tokensSent;
    }
  }
  ++unacked;
  ++received;
  return LayerIf::lif_rxPdu(p);
}

int SockDnlink::lif_getIfStats(if_statTable& row) {
  int r = LayerIf::lif_getIfStats(row);
  row.descr = mySock.sock_describe();
  return r;
}
