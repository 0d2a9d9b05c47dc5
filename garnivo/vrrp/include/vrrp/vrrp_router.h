// One VRRP virtual router on one IP interface, and the state table that
// moves it between initialize, backup and master.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>

#include "layer/layer.h"
#include "ose/ose.h"
#include "vrrp/vrrp_types.h"

namespace vrrp {

class Vrrp;

class VrrpVirtRouter {
 public:
  static constexpr uint8_t macAddrPrefix[5] = {0x00, 0x00, 0x5E, 0x00, 0x01};
  static constexpr uint32_t macAddrPrefixLen = 5;
  static constexpr size_t kMaxAddrs = 255;

  // Built in initialize with adminState 2; tells the IP layer forwarding
  // state 1.
  VrrpVirtRouter(Vrrp& owner, LayerIfIndex ifIndex, uint8_t vrId, const std::list<uint32_t>& ipAddrs,
                 uint32_t primaryIpAddr, uint8_t priority, uint16_t advInterval, uint32_t preemptMode, bool icmpEnabled);
  ~VrrpVirtRouter();
  VrrpVirtRouter(const VrrpVirtRouter&) = delete;
  VrrpVirtRouter& operator=(const VrrpVirtRouter&) = delete;

  void setPriority(uint8_t p);         // with skew time and master-down interval
  void setAdvInterval(uint16_t secs);  // with the master-down interval
  uint8_t getActualPriority() const;
  bool ipAddrInList(uint32_t addr) const;
  // The first address above `addr`; 0 none.
  uint32_t findNextIpAddr(uint32_t addr) const;
  void getMacAddr(uint8_t out[6]) const;
  // The IP layer is told of added and removed addresses only while master.
  void addIpAddr(uint32_t addr);
  void removeIpAddr(uint32_t addr);
  void modifyIpAddresses(const std::list<uint32_t>& addrs);
  // The interface's name, or its index as "%x".
  const char* getIfName(char* out, size_t size) const;

  // One running timer: its time-out reference and the signal it holds.
  struct TimerSlot {
    ose::OSADDRESS ref = 0;
    ose::SIGNAL* armed = nullptr;
  };

  LayerIfIndex ifIndex = 0;
  uint8_t vrId = 0;
  uint8_t priority = 100;
  std::list<uint32_t> ipAddrs;  // ascending
  uint16_t advInterval = 1;
  uint16_t skewTime = 0;
  uint32_t masterDownInterval = 0;
  uint32_t preemptMode = kTrue;
  uint32_t becomeMaster = 0, advertiseRcvd = 0, advIntervalErrors = 0, authFailures = 0, ipTtlErrors = 0,
           priorityZeroRcvd = 0, priorityZeroSent = 0, invalidTypeRcvd = 0, addressListErrors = 0, invalidAuthType = 0,
           authTypeMismatch = 0, packetLengthErrors = 0;
  std::tm upTime{};
  uint32_t primaryIpAddr = 0;
  uint32_t masterIpAddr = 0;
  uint8_t macAddr[6] = {};
  Vrrp& vrrp;
  uint32_t state = kInitialize;
  uint32_t adminState = 2;
  bool icmpEnabled = false;
  TimerSlot timer;
};

class VrrpStt {
 public:
  enum event_t : uint32_t { kStop = 0, kStart = 1, kBecomeMaster = 2, kBecomeBackup = 3 };
  enum action_t : uint32_t {
    kInitAction = 0, kBackupDown = 1, kMasterDown = 2, kBecomingMaster = 3, kMasterToBackup = 4, kUnexpected = 5,
    kReportBackup = 6
  };
  struct Cell {
    uint32_t next, action;
  };
  static const Cell stt[3][4];
  // The state is set before the action runs.
  static void executeTransition(VrrpVirtRouter& r, event_t ev);
};

}  // namespace vrrp
