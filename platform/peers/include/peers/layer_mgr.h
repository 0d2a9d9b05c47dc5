// The layer manager "layerMgr": takes the status reports (0xD0A) that layers
// send on every change of their state and in answer to its status requests
// (0xD09), and keeps the last known state of every layer and interface.
// Stand-ins for other services name a process and publish its service name,
// so that layers waiting for them can become ready.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ose/kernel.h"

namespace peers {

namespace lm {
constexpr ose::SIGSELECT kGetStatus = 0xD09, kLayerStatus = 0xD0A;
constexpr uint16_t kAllInterfaces = 0xFFFF;
}  // namespace lm

struct LayerIfReport {
  uint16_t id = 0;
  uint8_t admin = 0;
  uint32_t state = 0, mtu = 0, speed = 0, lastChange = 0;
  uint32_t peerPid = 0, peerIf = 0, peerState = 1;
};

struct LayerReport {
  uint32_t ifIndex = 0;
  ose::PROCESS from = 0;
  uint8_t admin = 0;
  uint32_t state = 0, lastChange = 0;
  uint8_t vSwitch = 0, vRouter = 0;
  std::vector<LayerIfReport> interfaces;  // as reported in this signal
};

// The last known state of one layer: its header, and each interface by id as
// last reported (a report for one interface updates only that one).
struct LayerView {
  LayerReport layer;
  std::map<uint16_t, LayerIfReport> interfaces;
};

class LayerMgr {
 public:
  static constexpr char kProcessName[] = "layerMgr";
  explicit LayerMgr(ose::Kernel& kernel, ose::OSPRIORITY priority = 16);
  ~LayerMgr();
  LayerMgr(const LayerMgr&) = delete;
  LayerMgr& operator=(const LayerMgr&) = delete;

  ose::PROCESS pid() const { return pid_; }
  bool alive() const;
  // Asks the layer process for the status of `layerIndex` (its upper half)
  // and the interface id in its lower half (0 the layer, 0xFFFF all).
  void request(ose::PROCESS layer, uint32_t layerIndex) const;

  // Every report in arrival order, and the view of each layer by its index.
  const std::vector<LayerReport>& reports() const;
  const std::map<uint32_t, LayerView>& layers() const;
  std::optional<LayerView> layer(uint32_t ifIndex) const;
  // One line per layer and one per interface: names, states and peers.
  std::string show() const;

 private:
  struct State;
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0;
};

// A process of the given name that publishes `service` with the name server
// (when there is one) and swallows what it receives; its death is the
// service's death.
class ServiceStandIn {
 public:
  ServiceStandIn(ose::Kernel& kernel, const char* processName, const char* service, ose::OSPRIORITY priority = 16);
  ~ServiceStandIn();
  ServiceStandIn(const ServiceStandIn&) = delete;
  ServiceStandIn& operator=(const ServiceStandIn&) = delete;
  ose::PROCESS pid() const { return pid_; }
  bool alive() const;
  void kill();

 private:
  ose::Kernel& kernel_;
  ose::PROCESS pid_ = 0;
};

}  // namespace peers
