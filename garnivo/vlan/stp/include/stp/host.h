// What the spanning tree needs of the VLAN it runs in and of each VLAN
// interface that holds a port, kept small so that the bridge and the ports
// run, and are tested, without the VLAN layer: the VLAN and each interface
// implement these and raise the events in the VLAN's event list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "ose/ose.h"
#include "stp/bridge_id.h"

namespace stp {

// The spanning-tree events, by their row in the VLAN's event list.
enum class Evt : uint8_t {
  IfTimerStart = 0x09, TimerStart = 0x0A, IfTimerStop = 0x0B, TimerStop = 0x0C,
  NoResource = 0x0F, IfNoResource = 0x10, TimerNoResource = 0x11, IfTimerNoResource = 0x12,
  CbpduNoSend = 0x13, TbpduNoSend = 0x14,
  SmfStpReplay = 0x30, Enabled = 0x31, Disabled = 0x32, Shutdown = 0x33, Fwd = 0x34, PortBlock = 0x35,
  UpdateBridgeId = 0x36, Root = 0x37, NewRootPort = 0x38, RootPortChange = 0x39, TopChange = 0x3A,
  BadMaxAge = 0x3B, BadHelloTime = 0x3C, BadFwdDelay = 0x3D, TopChangeAck = 0x3E, HelloTimerExpired = 0x3F,
  TcnTimerExpired = 0x40, TcTimerExpired = 0x41, SmfStpPortReplay = 0x42, PortEnabled = 0x43, PortDisabled = 0x44,
  HoldTimerExpired = 0x45, FwdDelayTimerExpired = 0x46, MsgAgeTimerExpired = 0x47, StateChange = 0x48,
  SendConfigBpdu = 0x49, SendTcnBpdu = 0x4A, RcvRootId = 0x4B, RcvCost = 0x4C, RcvBridgeId1 = 0x4D,
  RcvBridgeId2 = 0x4E, RcvPort = 0x4F, BetterBpdu = 0x50, BetterRootBridge = 0x51, RcvTcnBpdu = 0x52,
  BadProtId = 0x53, BadVer = 0x54, BadCbpduFlags = 0x55, BadBpduType = 0x56, RootInconsistent = 0x58,
  RootConsistent = 0x59, BpduGuard = 0x5A, AddrFlush = 0x5B, NewBridgeId = 0x5D, LagLoopback = 0x5E,
  LagBadConfig = 0x5F, InvalidPathCost = 0x61,
};
// The event's severity, and the log level it needs to be raised (0: always).
unsigned severity(Evt e);
unsigned levelNeeded(Evt e);
extern const std::array<uint8_t, 256> kLevelNeeded;

// One argument as the event list's format takes it: a number, a text, or an
// identifier (eight byte arguments).
struct Arg {
  enum Kind : uint8_t { Value, Text, Id } kind;
  uint32_t value = 0;
  const char* text = nullptr;
  const BridgeId* id = nullptr;
  Arg(uint32_t v) : kind(Value), value(v) {}  // NOLINT: arguments read as the event's
  Arg(const char* t) : kind(Text), text(t) {}  // NOLINT
  Arg(const BridgeId& i) : kind(Id), id(&i) {}  // NOLINT
};

enum class Trap : uint8_t { NewRoot, TopologyChange };

// The object that keys a timer's expiry signal and gates its events.
class Owner {
 public:
  virtual uint32_t stpKey() const = 0;  // a LayerIfIndex
  virtual unsigned stpLogLevel() const = 0;
  virtual void stpEvent(Evt e, std::span<const Arg> args) = 0;
  // A timer's expiry signal from the process's pool; null when none can be
  // had: the timer then stays idle and the process lives on.
  virtual ose::SIGNAL* stpAllocTimer(ose::OSBUFSIZE size, ose::SIGSELECT no) = 0;

 protected:
  ~Owner() = default;
};

// The VLAN.
class VlanHost : public Owner {
 public:
  virtual uint16_t stpVlanId() const = 0;
  virtual bool stpVlanUp() const = 0;
  virtual void stpTrap(Trap t) = 0;
  // Drops the VLAN's learned addresses.
  virtual void stpFlush() = 0;
  // Registers (or removes) the VLAN as a bridge with the hardware.
  virtual void stpHalBridge(bool add) = 0;

 protected:
  ~VlanHost() = default;
};

// A VLAN interface: the membership of a port or aggregation group in the VLAN.
class IfHost : public Owner {
 public:
  virtual uint16_t stpIfId() const = 0;  // the low 12 bits of its interface id
  virtual const uint8_t* stpMac() const = 0;
  virtual bool stpTagged() const = 0;
  virtual bool stpIfUp() const = 0;
  virtual bool stpOnLag() const = 0;  // connected to an aggregation group
  virtual bool stpRegistered() const = 0;  // registered with the hardware
  virtual const char* stpName() const = 0;  // of the connected lower interface
  virtual uint32_t stpLowerIfIndex() const = 0;
  // Sends a whole frame; false when no buffer could be had or it was not taken.
  virtual bool stpTransmit(const uint8_t* frame, size_t len) = 0;
  // Programs the member's learning and forwarding in the hardware.
  virtual void stpProgram(bool learn, bool forward) = 0;

 protected:
  ~IfHost() = default;
};

// Raises an event when the owner's log level lets it through.
void raise(Owner& o, Evt e, std::initializer_list<Arg> args);
inline bool wanted(Owner& o, Evt e) { return o.stpLogLevel() >= kLevelNeeded[static_cast<uint8_t>(e)]; }
// The same, its arguments not even gathered when the level filters it out:
// most events are debugging that every BPDU would otherwise pay for.
#define STP_RAISE(owner, e, ...)                                   \
  do {                                                             \
    if (::stp::wanted(owner, e)) ::stp::raise(owner, e, __VA_ARGS__); \
  } while (0)

}  // namespace stp
