// The management port's tables: its configuration row, taken to the driver
// at once, and its state, asked of the driver and answered when it replies.
#include <cstring>
#include <new>

#include "eth/eth_mgmt.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/oshelp.h"

namespace {
enum : uint8_t { kMsgNotUnicast = 1 };
}  // namespace

ethMgmtConfigTable::ethMgmtConfigTable(unsigned emh, EthMgmt& port)
    : ethMgmtConfigBaseTable(emh, em_Owner, 0xFF00), port_(port) {}

smf_err ethMgmtConfigTable::modify_imp() {
  if (port_.descr->type != LT_ETHMGMT) return SMF_NO_SUCH_ROW;
  bool mac = isPresent(f_adminMac), spd = isPresent(f_physpeed), dup = isPresent(f_phyduplex);
  // Every value is checked before any is applied: a refused row changes nothing.
  if (mac && !ethMacIsZero(adminMac.addr) && (adminMac.addr[0] & 1)) {
    setMessage(kMsgNotUnicast);
    setError(f_adminMac);
    return SMF_ERROR;
  }
  if (spd && physpeed != 0 && physpeed != 1 && physpeed != 3) {
    setError(f_physpeed);
    return SMF_ERROR;
  }
  if (dup && phyduplex != 0 && phyduplex != 1) {
    setError(f_phyduplex);
    return SMF_ERROR;
  }
  if (mac) port_.setMac(adminMac.addr);
  if (spd) {
    port_.autoNeg = physpeed == 3 ? 1 : 0;
    if (physpeed != 3) port_.speed = static_cast<uint8_t>(physpeed);
  }
  if (dup) port_.duplex = static_cast<uint8_t>(phyduplex);
  if ((spd || dup) && !port_.isSimulated()) port_.sendPhy();
  return SMF_OK;
}

ethMgmtOperTable::ethMgmtOperTable(unsigned emh, EthMgmt& port)
    : ethMgmtOperBaseTable(emh, em_Owner, 0xFF00), port_(port) {}

smf_err ethMgmtOperTable::get_imp() {
  if (port_.descr->type != LT_ETHMGMT) return SMF_NO_SUCH_ROW;
  clearValues();
  ifIndex = static_cast<int>(port_.ifIndex);
  ifindexNum = port_.ifIndex;
  setPresent(f_ifIndex);
  setPresent(f_ifindexNum);
  if (port_.isSimulated()) {
    port_.dorvikLinkTesting(*this);
    return SMF_OK;
  }
  uint32_t id = request() ? smf::get32(request(), smf::kRequestId) : 0;
  // An id of 0 would read as a link report, one already waiting could not
  // be told apart: such a row is answered with its index alone.
  if (!port_.drvCtlPid || !id || port_.pendingOper.count(id)) return SMF_OK;
  ose::SIGNAL* q = bnalloc(ethmgmt::kOperSize, ethmgmt::kOper);
  if (!q) return SMF_OK;
  try {
    port_.pendingOper[id] = nullptr;
  } catch (const std::bad_alloc&) {
    ose::free_buf(&q);
    return SMF_OK;
  }
  port_.pendingOper[id] = takeRequest();
  ose::wire::put16(q, ethmgmt::kLayerA, port_.layerId);
  ose::wire::put16(q, ethmgmt::kLayerB, port_.layerId);
  ose::wire::put32(q, ethmgmt::kRequestId, id);
  ose::send(&q, port_.drvCtlPid);
  return SMF_DEFERRED;
}
