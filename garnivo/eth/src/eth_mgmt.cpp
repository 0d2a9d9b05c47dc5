// The management port's process and layer: the driver's two processes, the
// frames from the driver classified and passed up under the IP layer's
// credits, the frames from IP sent out, and the driver's link reports.
#include "eth/eth_mgmt.h"

#include <climits>
#include <cstring>
#include <new>

#include "eth/eth_port.h"
#include "layer/if_tables.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/oshelp.h"
#include "utils/platform.h"
#include "utils/sysmem.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;

namespace {

const LayerType mgmtAllowedUplinks[] = {LT_IP, 0};
const LayerType mgmtAllowedDnlinks[] = {0};
const char mgmtInfo[] =
    "The Ethernet Management layer respresents an out-of-band Ethernet datalink and port. The Ethernet management "
    "port is restricted to the System Mgt Realm";

void mgmtLayerMain(int argc, char** argv) { ethMgmt_main(argc, argv); }


}  // namespace

class EthMgmtDescr : public LayerDescr {
 public:
  EthMgmtDescr()
      : LayerDescr(LT_ETHMGMT, "ethMgmt", 4, false, false, false, mgmtAllowedUplinks, mgmtAllowedDnlinks,
                   mgmtLayerMain, mgmtInfo) {
    LOGEVT(7, "EthManagement Layer Descriptor created");
  }
};
EthMgmtDescr glbEthMgmtDescr;
LayerDescr* ethMgmtDescr() { return &glbEthMgmtDescr; }

// ---- frames --------------------------------------------------------------------------------

namespace ethmgmt {

bool frameBounds(const uint8_t* sig, size_t size, size_t* start, size_t* length) {
  namespace pdu = lcm::pdu;
  if (size < pdu::kData) return false;
  uint32_t end = get32(sig, pdu::kEnd);
  uint32_t first = get8(sig, kLinkOffset);
  if (end > size - pdu::kData || first > end) return false;
  *start = pdu::kData + first;
  *length = end - first;
  return true;
}

bool frameOf(ose::SIGNAL* p, uint8_t** frame, size_t* length) {
  size_t start = 0;
  if (!frameBounds(ose::bytes(p), ose::sigsize(&p), &start, length)) return false;
  *frame = ose::bytes(p) + start;
  return true;
}

Classified classify(const uint8_t* f, size_t n, const uint8_t* ownMac) {
  Classified c;
  if (n < kEtherHeader) {
    c.runt = true;
    return c;
  }
  static const uint8_t allOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (memcmp(f, allOnes, 6) == 0)
    c.flags = kBroadcast;
  else if (f[0] & 1)
    c.flags = kMulticast;
  c.forUs = c.flags != 0 || memcmp(f, ownMac, 6) == 0;
  uint16_t t = get16(f, 12);
  if (t > 1500 && t != kEtherVlan) {
    c.protocol = t;
  } else if (t == kEtherVlan) {
    if (n >= 18 && get16(f, 16) > 1500) c.protocol = get16(f, 16);
  } else if (n >= 22 && f[14] == 0xAA && f[15] == 0xAA && f[16] == 0x03) {
    c.protocol = get16(f, 20);
  }
  return c;
}

}  // namespace ethmgmt

// ---- process start -------------------------------------------------------------------------

int ethMgmt_main(int, char**) {
  int instance = 0, slot = 0;
  uint8_t vSwitch = 0, vRouter = 0;
  if (!Layer::l_getEnv(instance, vSwitch, vRouter, slot)) {
    ose::stop(ose::current_process());
    return 0;
  }
  PlatInfo* info = platGetInfo();
  const uint8_t* board = info ? platGetMacAddress(info) : nullptr;
  EthMac mac = board && !ethMacIsZero(board) ? EthMac(board) : ethFallbackMac();
  LayerId id = lid_make(LT_ETHMGMT, (static_cast<uint32_t>(slot) & 0xF) << 8);
  uint8_t bytes[6];
  mac.cpy(bytes);
  EthMgmt* m = sys::make<EthMgmt>(id, vSwitch, vRouter, bytes);
  if (!m) return 0;
  // A killed process unwinds: the layer goes with it.
  struct Owner {
    EthMgmt* m;
    ~Owner() { sys::destroy(m); }
  } owner{m};
  m->l_main();
  return 0;
}

// ---- construction --------------------------------------------------------------------------

EthMgmtUplink::EthMgmtUplink(EthMgmt& port_) : LayerIf(port_, LIF_UPLINK, 1), port(port_) {
  lif_speed = 100;
}

EthMgmtUplink::~EthMgmtUplink() = default;

EthMgmt::EthMgmt(LayerId id, unsigned char vSwitch_, unsigned char vRouter_, const unsigned char* mac_)
    : Layer(&glbEthMgmtDescr, static_cast<uint16_t>(id & 0xFFF), vSwitch_, vRouter_), mac(mac_), defaultMac(mac_) {
  PlatInfo* info = platGetInfo();
  platType = info ? platGetPlatType(info) : 0;
  uplink = sys::make<EthMgmtUplink>(*this);
  if (uplink) {
    try {
      uplinks[1] = uplink;
    } catch (const std::bad_alloc&) {
      sys::destroy(uplink);
      uplink = nullptr;
    }
  }
  // The driver's processes share its name and are found in the order they
  // were made: control first, then transmit. Looked for once.
  if (ose::hunt(kDriverName, 0, &drvCtlPid, nullptr))
    if (!ose::hunt_after(kDriverName, drvCtlPid, &drvTxPid)) drvTxPid = 0;
  // Queries wait on the control process: its end must be known.
  if (ose::SIGNAL* watch = drvCtlPid ? bnalloc(ethmgmt::kGoneSize, ethmgmt::kDriverGone) : nullptr) {
    put32(watch, ethmgmt::kGonePid, drvCtlPid);
    drvAttach = ose::attach(&watch, drvCtlPid);
  }
  l_allocatePdus(40);
}

EthMgmt::~EthMgmt() {
  if (drvAttach) ose::detach(&drvAttach);
  for (auto& [id, rq] : pendingOper) {
    smf_Signal_t* r = rq;
    if (operTable) operTable->sendResponse(&r, SMF_NO_SUCH_ROW, 0);
    if (r) smf_free_buf(&r);  // not answered: no table, or no buffer for the answer
  }
  pendingOper.clear();
  sys::destroy(operTable);
  sys::destroy(cfgTable);
  operTable = nullptr;
  cfgTable = nullptr;
  uplink = nullptr;  // the layer's map owns it
}

void EthMgmt::l_initMgt() {
  Layer::l_initMgt();
  if (!agent) return;
  cfgTable = sys::make<ethMgmtConfigTable>(agent, *this);
  if (cfgTable && cfgTable->registerRows() == SMF_OK)
    LOGEVT(7, "%s registering with SMF for ethMgmtConfig, handle 0x%x ", ifName, cfgTable->tableIndex());
  operTable = sys::make<ethMgmtOperTable>(agent, *this);
  if (operTable && operTable->registerRows() == SMF_OK)
    LOGEVT(7, "%s registering with SMF for ethMgmtOper, handle 0x%x ", ifName, operTable->tableIndex());
  if (!cfgTable) return;
  ose::SIGNAL* done = lcm::make_smfInited(ifIndex, cfgTable->tableIndex());
  bool waits = done != nullptr;
  cfgTable->replay(done ? &done : nullptr);
  if (done) ose::free_buf(&done);
  // Without its continuation the replay's end is never known: none is waited for.
  if (!waits) {
    LCM_smfInited* now = lcm::make_smfInited(ifIndex, cfgTable->tableIndex());
    if (now) ose::send(&now, ose::current_process());
  }
}

int EthMgmt::l_smfInited(LCM_smfInited* m) {
  if (!cfgTable || get32(m, lcm::smfInited::kOwn) != ifIndex ||
      get32(m, lcm::smfInited::kTable) != cfgTable->tableIndex())
    return Layer::l_smfInited(m);
  if (!ethMacIsZero(mac.bytes())) {
    const unsigned char* b = mac.bytes();
    LOGEVT(6, "EthMgmt using MAC %02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    if (uplink) mac.cpy(uplink->lif_mac);
    sendMac();
  } else if (logLevel > 3) {
    genevent(&eth_evt_mac_not_set, ifName);
  }
  mgmtReady = 1;
  l_updateState(LS_UP);
  return 0;
}

// ---- state ---------------------------------------------------------------------------------

LayerState EthMgmt::l_selfTest() {
  if (!drvCtlPid || !drvTxPid) {
    LOGEVT(7, "%s State Uninitialized: driver not found", ifName);
    return LS_UNINIT;
  }
  if (!mgmtReady) {
    LOGEVT(7, "%s State Uninitialized: ethernet management port not inited", ifName);
    return LS_UNINIT;
  }
  if (!link) return LS_DOWN;
  LayerState s = Layer::l_selfTest();
  if (s == LS_UP) sendEthMgmtPktToken();
  return s;
}

void EthMgmt::l_connStateChanged(LayerIf* lif) {
  if (lif == uplink && lif->lif_connState == LCS_CONNECTED) upCredits = ethmgmt::kFirstCredit;
}

void EthMgmt::handleLinkChange(ose::SIGNAL* sig) {
  link = get8(sig, ethmgmt::kLinkByte);
  if (link)
    linkUp();
  else
    linkDown();
}

void EthMgmt::linkUp() {
  l_updateState(l_selfTest());
  if (logLevel >= 6) genevent(&eth_evt_link_up, ifName, ifIndex);
}

void EthMgmt::linkDown() {
  l_updateState(LS_DOWN);
  if (logLevel >= 6) genevent(&eth_evt_link_down, ifName, ifIndex);
}

int EthMgmt::l_getIfStats(if_statTable& row) {
  Layer::l_getIfStats(row);
  memcpy(row.physAddress.addr, mac.bytes(), 6);
  row.connPresent = 1;
  row.speed = 100000;
  row.type = 62;
  using T = if_statTable;
  for (unsigned f : {T::f_physAddress, T::f_connPresent, T::f_speed, T::f_type}) row.setPresent(f);
  // Of its own the port counts only the frames it had no credit for.
  row.inOctets = row.inUcastPkts = row.inNucastPkts = row.inErrors = row.inUnknownProtos = 0;
  row.inDiscards = dropped;
  row.outOctets = row.outUcastPkts = row.outNucastPkts = row.outDiscards = row.outErrors = 0;
  row.inOctets64 = row.inUcastPkts64 = row.outOctets64 = row.outUcastPkts64 = 0;
  for (unsigned f : {T::f_inOctets, T::f_inUcastPkts, T::f_inNucastPkts, T::f_inDiscards, T::f_inErrors,
                     T::f_inUnknownProtos, T::f_outOctets, T::f_outUcastPkts, T::f_outNucastPkts, T::f_outDiscards,
                     T::f_outErrors, T::f_inOctets64, T::f_inUcastPkts64, T::f_outOctets64, T::f_outUcastPkts64})
    row.setPresent(f);
  return 0;
}

// ---- the driver ------------------------------------------------------------------------------

void EthMgmt::toDriver(ose::SIGNAL* sig) {
  if (!sig) return;
  if (!drvCtlPid) {
    ose::free_buf(&sig);
    return;
  }
  ose::send(&sig, drvCtlPid);
}

void EthMgmt::sendEthMgmtPktToken() {
  if (!drvCtlPid) return;
  ose::SIGNAL* t = bnalloc(ethmgmt::kTokenSize, ethmgmt::kPktToken);
  if (!t) return;  // the next frame asks again
  put32(t, ethmgmt::kTokens, ethmgmt::kGrant);
  toDriver(t);
  framesSinceGrant = 0;
}

void EthMgmt::sendMac() {
  if (!drvCtlPid) return;
  ose::SIGNAL* s = bnalloc(ethmgmt::kSetMacSize, ethmgmt::kSetMac);
  if (s) mac.cpy(ose::bytes(s) + ethmgmt::kMac);
  toDriver(s);
}

void EthMgmt::sendPhy() {
  if (!drvCtlPid) return;
  ose::SIGNAL* s = bnalloc(ethmgmt::kSetPhySize, ethmgmt::kSetPhy);
  if (!s) return;
  uint8_t* b = ose::bytes(s);
  b[ethmgmt::kAutoNeg] = autoNeg;
  b[ethmgmt::kSpeed] = speed;
  b[ethmgmt::kDuplex] = duplex;
  b[ethmgmt::kAdvDuplex] = advDuplex;
  b[ethmgmt::kAdvSpeed] = advSpeed;
  toDriver(s);
}

void EthMgmt::setMac(const unsigned char* m) {
  mac = ethMacIsZero(m) ? defaultMac : EthMac(m);
  if (!mgmtReady) return;
  if (uplink) mac.cpy(uplink->lif_mac);
  l_updateState(LS_DOWN);
  l_updateState(LS_UP);
  sendMac();
}

// ---- frames in -----------------------------------------------------------------------------

int EthMgmt::l_rxPdu(PduSig* p) {
  if (ose::sig_no(p) != lcm::kPdu) return 0;
  if (!lcm::fits(p, lcm::pdu::kSource + 4) || (get32(p, lcm::pdu::kSource) >> 16) != ethmgmt::kFromDriver)
    return Layer::l_rxPdu(p);
  // Only the driver's own processes hand frames up as the driver.
  if (!fromDriver(ose::sender(&p))) {
    LOGEVT(8, "%s dropping driver PDU from process 0x%x", ifName, ose::sender(&p));
    ose::free_buf(&p);
    return 1;
  }
  if (framesSinceGrant >= static_cast<int32_t>(ethmgmt::kGrant)) sendEthMgmtPktToken();
  ++framesSinceGrant;
  return rxPduFromDrv(p);
}

bool EthMgmt::fromIp(ose::PROCESS pid) const {
  return pid && uplink && uplink->lif_connState == LCS_CONNECTED && uplink->lif_remPid == pid;
}

void EthMgmt::addCredits(uint32_t tokens) {
  int64_t sum = int64_t{upCredits} + tokens;
  upCredits = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

void EthMgmt::pollCredit() {
  ose::set_pri(ose::get_pri(ose::current_process()));
  static const ose::SIGSELECT tokenSel[] = {1, ethmgmt::kPktToken};
  ose::SIGNAL* t = ose::receive_w_tmo(0, tokenSel);
  if (!t) return;
  if (fromIp(ose::sender(&t)) && lcm::fits(t, ethmgmt::kTokenSize)) addCredits(get32(t, ethmgmt::kTokens));
  ose::free_buf(&t);
}

int EthMgmt::rxPduFromDrv(PduSig* p) {
  if (upCredits <= 0) {
    ++dropped;
    ose::free_buf(&p);
    return 1;
  }
  if (upCredits == 1) pollCredit();
  // Nothing of the frame is read before its bounds are known to lie inside the signal.
  uint8_t* frame = nullptr;
  size_t length = 0;
  if (!ethmgmt::frameOf(p, &frame, &length)) {
    LOGEVT(8, "%s dropping rx pkt, frame outside its signal", ifName);
    ose::free_buf(&p);
    return 1;
  }
  put32(p, ethmgmt::kIfIndex, ifIndex);
  put32(p, ethmgmt::kFlags, 0);
  ethmgmt::Classified c = ethmgmt::classify(frame, length, mac.bytes());
  if (c.runt) {
    LOGEVT(8, "%s dropping rx pkt, runt of %u bytes", ifName, static_cast<unsigned>(length));
    ose::free_buf(&p);
    return 1;
  }
  if (!c.forUs) {
    ose::free_buf(&p);
    return 1;
  }
  const char* what = nullptr;
  uint32_t flag = 0;
  if (c.protocol == ethmgmt::kEtherIp) {
    what = "IP";
    flag = ethmgmt::kIp;
  } else if (c.protocol == ethmgmt::kEtherArp) {
    what = "ARP";
    flag = ethmgmt::kArp;
  } else {
    LOGEVT(8, "%s dropping rx pkt, unknown proto %d", ifName, int{c.protocol});
    ose::free_buf(&p);
    return 1;
  }
  put32(p, ethmgmt::kFlags, c.flags | flag);
  if (uplink && uplink->lif_txPdu(p)) {
    --upCredits;
    return 1;
  }
  LOGEVT(8, "%s unable to send %s pkt up to %s Interface not UP", ifName, what,
         uplink && uplink->lif_remName ? uplink->lif_remName : "<none>");
  ose::free_buf(&p);
  return 1;
}

// ---- frames out ----------------------------------------------------------------------------

int EthMgmt::l_rxUplinkPdu(LayerIf*, PduSig* p) {
  LOGEVT(8, "%s sending PDU out driver ", ifName);
  uint8_t* frame = nullptr;
  size_t length = 0;
  if (!ethmgmt::frameOf(p, &frame, &length) || length < ethmgmt::kEtherHeader || !drvTxPid) {
    LOGEVT(8, "%s dropping tx pkt of %u bytes", ifName, static_cast<unsigned>(length));
    ose::free_buf(&p);
    return 1;
  }
  if (ethMacIsZero(frame + 6)) mac.cpy(frame + 6);
  ose::send(&p, drvTxPid);
  return 1;
}

// ---- control signals -------------------------------------------------------------------------

int EthMgmt::l_rxCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  if (no <= lcm::kEnd || no >= 0xF00) return Layer::l_rxCtl(sig);
  ose::PROCESS from = ose::sender(&sig);
  if (no == ethmgmt::kOper) {
    // Answers and link reports come from the driver's control process alone.
    if (from == drvCtlPid && drvCtlPid && lcm::fits(sig, ethmgmt::kOperSize)) {
      if (get32(sig, ethmgmt::kRequestId))
        fillInPortConfigOper(sig);
      else
        handleLinkChange(sig);
    }
  } else if (no == ethmgmt::kPktToken) {
    if (fromIp(from) && lcm::fits(sig, ethmgmt::kTokenSize)) addCredits(get32(sig, ethmgmt::kTokens));
  } else if (no == ethmgmt::kDriverGone && lcm::fits(sig, ethmgmt::kGoneSize)) {
    driverLost(sig);
  } else if (logLevel > 3) {
    uint32_t a = lcm::fits(sig, 12) ? get32(sig, 8) : 0, b = lcm::fits(sig, 16) ? get32(sig, 12) : 0;
    bool ours = lcm::fits(sig, 10) && get16(sig, 8) == layerId;
    genevent(ours ? &eth_evt_unknown_lcm : &eth_evt_bad_lcm, ifName, no, a, b);
  }
  ose::free_buf(&sig);
  return 0;
}

void EthMgmt::driverLost(ose::SIGNAL* sig) {
  ose::PROCESS dead = get32(sig, ethmgmt::kGonePid);
  ose::PROCESS_TYPE t = ose::get_ptype(dead);
  // Only the kernel returns the watch, from the process that ended.
  if (!dead || dead != drvCtlPid || ose::sender(&sig) != dead || (t != ose::OS_ZOOMBIE && t != ose::OS_ILLEGAL))
    return;
  drvAttach = 0;
  drvCtlPid = drvTxPid = 0;
  decltype(pendingOper) pending;
  pending.swap(pendingOper);
  for (auto& [id, rq] : pending) {
    smf_Signal_t* r = rq;
    if (operTable) operTable->sendResponse(&r, SMF_NOT_ATTACHED, 0);
    if (r) smf_free_buf(&r);
  }
  l_updateState(l_selfTest());
}

// ---- operational state ------------------------------------------------------------------------

void EthMgmt::fillOperRow(ethMgmtOperTable& row, bool up) const {
  using T = ethMgmtOperTable;
  row.ifIndex = static_cast<int>(ifIndex);
  row.ifindexNum = ifIndex;
  row.linkStatus = up ? 1 : 0;
  row.portType = 1;
  row.operStatus = 1;
  memcpy(row.operMac.addr, mac.bytes(), 6);
  for (unsigned f : {T::f_ifIndex, T::f_ifindexNum, T::f_linkStatus, T::f_portType, T::f_operStatus, T::f_operMac})
    row.setPresent(f);
}

void EthMgmt::fillInPortConfigOper(ose::SIGNAL* sig) {
  auto it = pendingOper.find(get32(sig, ethmgmt::kRequestId));
  if (it == pendingOper.end() || !operTable) return;
  smf_Signal_t* rq = it->second;
  pendingOper.erase(it);
  ethMgmtOperTable& row = *operTable;
  using T = ethMgmtOperTable;
  row.clearValues();
  if (autoNeg) {
    if (get32(sig, ethmgmt::kANegDone)) {
      row.aNegStatus = 0;
      row.aNegDuplex = get32(sig, ethmgmt::kANegDuplex) ? 1 : 0;
      row.aNegSpeed = get32(sig, ethmgmt::kANegSpeed) ? 1 : 0;
      row.setPresent(T::f_aNegDuplex);
      row.setPresent(T::f_aNegSpeed);
    } else {
      row.aNegStatus = 1;
    }
    row.setPresent(T::f_aNegStatus);
  }
  fillOperRow(row, get32(sig, ethmgmt::kLink) != 0);
  struct Counter {
    unsigned int T::*field;
    unsigned f;
    size_t at;
  };
  static const Counter counters[] = {
      {&T::RXframes, T::f_RXframes, ethmgmt::kRxFrames},
      {&T::TXframes, T::f_TXframes, ethmgmt::kTxFrames},
      {&T::excessColl, T::f_excessColl, ethmgmt::kExcessColl},
      {&T::lateColl, T::f_lateColl, ethmgmt::kLateColl},
      {&T::lostCarrier, T::f_lostCarrier, ethmgmt::kLostCarrier},
      {&T::txDeferred, T::f_txDeferred, ethmgmt::kTxDeferred},
      {&T::txSingleCollision, T::f_txSingleCollision, ethmgmt::kSingleColl},
      {&T::txMultipleCollision, T::f_txMultipleCollision, ethmgmt::kMultiColl},
      {&T::fcsError, T::f_fcsError, ethmgmt::kFcsErrors},
      {&T::alignErrors, T::f_alignErrors, ethmgmt::kAlignErrors},
  };
  for (const Counter& c : counters) {
    row.*c.field = get32(sig, c.at);
    row.setPresent(c.f);
  }
  row.sendResponse(&rq, SMF_OK, 0);
  if (rq) smf_free_buf(&rq);
  row.clearValues();
}

void EthMgmt::dorvikLinkTesting(ethMgmtOperTable& row) {
  char* flag = ose::get_env(ose::current_process(), "ethMgmt.1");
  bool up = flag != nullptr;
  free_env(flag);
  using T = ethMgmtOperTable;
  if (autoNeg) {
    row.aNegStatus = up ? 0 : 1;
    row.setPresent(T::f_aNegStatus);
    if (up) {
      row.aNegDuplex = advDuplex ? 1 : 0;
      row.aNegSpeed = advSpeed ? 1 : 0;
      row.setPresent(T::f_aNegDuplex);
      row.setPresent(T::f_aNegSpeed);
    }
  }
  fillOperRow(row, up);
  row.RXframes = row.TXframes = 0;
  row.setPresent(T::f_RXframes);
  row.setPresent(T::f_TXframes);
}
